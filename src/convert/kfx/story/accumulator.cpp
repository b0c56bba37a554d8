/*
 * Gathers texts into size-bounded chunks and turns a chunk into a content fragment; it also names
 * container kinds. Add fills one open chunk and, before a further text would take it past the
 * limit, files it in a list indexed by name and opens the next number. Finish files a copy while
 * the open chunk can go on filling, so one name may stand in both places: lookups and snapshots
 * then prefer the open chunk, and Replace changes both. TakeChunks hands over the filed chunks and
 * starts afresh.
 */
#include "convert/kfx/story/accumulator.h"

#include <functional>
#include <limits>
#include <stdexcept>
#include <utility>

#include <fmt/format.h>

#include "convert/kfx/story/containers.h"

namespace zevo::convert::kfx::story {

std::string_view String(ContainerKind k) {
    switch (k) {
        case ContainerRoot: return "root";
        case ContainerSection: return "section";
        case ContainerPoem: return "poem";
        case ContainerStanza: return "stanza";
        case ContainerCite: return "cite";
        case ContainerEpigraph: return "epigraph";
        case ContainerFootnote: return "footnote";
        case ContainerTitleBlock: return "title-block";
        case ContainerAnnotation: return "annotation";
    }
    return "unknown";
}

// A chunk's places are 32-bit: a text that would lie past them is refused, never cut.
static void checkChunkRoom(std::size_t used, std::size_t more) {
    // Subtracting keeps the test from wrapping: used never exceeds the 32-bit maximum, as every
    // growth of a chunk passes here first.
    if (more > std::numeric_limits<std::uint32_t>::max() - used)
        throw std::length_error("text chunk: texts too long");
}

void ChunkTexts::push_back(std::string_view text) {
    checkChunkRoom(bytes_.size(), text.size());
    spans_.push_back({static_cast<std::uint32_t>(bytes_.size()), static_cast<std::uint32_t>(text.size())});
    bytes_.append(text);
}

void ChunkTexts::Replace(std::size_t i, std::string_view text) {
    // std::less orders pointers into unrelated storage, which a plain < need not do. A text
    // viewing these bytes is copied first, since the edits below could overwrite or reallocate
    // them; the copy lies elsewhere, so the call recurses only once.
    const std::less<const char*> before;
    if (!text.empty() && !before(text.data(), bytes_.data()) && before(text.data(), bytes_.data() + bytes_.size())) {
        const std::string copy(text);  // a view of these very bytes
        Replace(i, copy);
        return;
    }
    checkChunkRoom(bytes_.size(), text.size());
    Span& span = spans_[i];
    const auto size = static_cast<std::uint32_t>(text.size());
    // Other spans hold fixed offsets, so their bytes are never shifted: with a span of begin 10
    // and size 5, a 3-byte text overwrites bytes 10 to 12 and leaves 13 and 14 unused.
    if (size <= span.size) {
        // In place; the bytes it leaves over stay unused.
        bytes_.replace(span.begin, size, text);
    } else if (span.begin + span.size == bytes_.size()) {
        bytes_.resize(span.begin);
        bytes_.append(text);
    } else {
        span.begin = static_cast<std::uint32_t>(bytes_.size());
        bytes_.append(text);
    }
    span.size = size;
}

void ChunkTexts::shrink_to_fit() {
    bytes_.shrink_to_fit();
    spans_.shrink_to_fit();
}

ContentAccumulator::ContentAccumulator(std::int64_t startCounter) : counter_(startCounter) { startCurrent(); }

ContentAccumulator NewContentAccumulator(std::int64_t startCounter) { return ContentAccumulator(startCounter); }

void ContentAccumulator::startCurrent() {
    current_ = Chunk{fmt::format("content_{}", counter_), {}};
    current_.texts.reserve(kContentChunkLimit);
    currentSize_ = 0;
}

void ContentAccumulator::file(Chunk c) {
    c.texts.shrink_to_fit();
    // A name filed again keeps its place in closed_, so the order of closing holds.
    auto [it, added] = closedIndex_.emplace(c.name, closed_.size());
    if (added)
        closed_.push_back(std::move(c));
    else
        closed_[it->second] = std::move(c);  // filed by Finish before, and filled further since
}

void ContentAccumulator::closeCurrent() {
    if (!current_.texts.empty()) file(std::move(current_));
    // The counter must advance before startCurrent, which builds the new name from it and makes
    // the moved-from current_ usable again.
    ++counter_;
    startCurrent();
}

std::pair<std::string, std::int64_t> ContentAccumulator::Add(std::string_view text) {
    // With 8000 bytes held, a text of 192 still fits (8192), while one of 193 opens a new chunk.
    // The test for a size above 0 lets an overlong text into a chunk without bytes instead of
    // closing that one.
    if (currentSize_ > 0 && currentSize_ + text.size() > kContentChunkLimit) closeCurrent();
    currentSize_ += text.size();
    current_.texts.push_back(text);
    return {current_.name, static_cast<std::int64_t>(current_.texts.size()) - 1};
}

bool ContentAccumulator::Replace(std::string_view name, std::int64_t offset, std::string_view text) {
    if (offset < 0) return false;
    const auto at = static_cast<std::size_t>(offset);
    if (name == current_.name) {
        if (at >= current_.texts.size() || current_.texts[at] == text) return false;
        // The old size has to be read before the text is replaced. The sum may now pass the limit,
        // in which case the next Add opens a new chunk.
        currentSize_ = currentSize_ - current_.texts[at].size() + text.size();
        // A text added since Finish has no place in the filed copy yet, hence the bounds check.
        if (auto it = closedIndex_.find(current_.name); it != closedIndex_.end() && at < closed_[it->second].texts.size())
            closed_[it->second].texts.Replace(at, text);
        current_.texts.Replace(at, text);
        return true;
    }
    auto it = closedIndex_.find(std::string(name));
    if (it == closedIndex_.end()) return false;
    auto& texts = closed_[it->second].texts;
    if (at >= texts.size() || texts[at] == text) return false;
    texts.Replace(at, text);
    return true;
}

std::map<std::string, std::vector<std::string>> ContentAccumulator::Snapshot() const {
    std::map<std::string, std::vector<std::string>> out;
    // emplace keeps the first entry of a name, so the open chunk goes in ahead of its filed copy,
    // which may lack later texts.
    if (!current_.texts.empty()) out.emplace(current_.name, current_.texts.Strings());
    for (const auto& c : closed_) out.emplace(c.name, c.texts.Strings());
    return out;
}

void ContentAccumulator::Finish() {
    if (!current_.texts.empty()) file(current_);
}

std::vector<ContentAccumulator::Chunk> ContentAccumulator::TakeChunks() {
    if (!current_.texts.empty()) {
        file(std::move(current_));
        ++counter_;
        startCurrent();
    }
    // The index holds positions in closed_, which is emptied next.
    closedIndex_.clear();
    return std::exchange(closed_, {});
}

std::optional<std::string_view> ContentAccumulator::Text(std::string_view name, std::int64_t offset) const {
    if (offset < 0) return std::nullopt;
    const auto at = static_cast<std::size_t>(offset);
    const ChunkTexts* texts = nullptr;
    if (name == current_.name) {
        texts = &current_.texts;
    } else if (auto it = closedIndex_.find(std::string(name)); it != closedIndex_.end()) {
        texts = &closed_[it->second].texts;
    }
    if (texts == nullptr || at >= texts->size()) return std::nullopt;
    return (*texts)[at];
}

namespace {

template <typename Texts>
model::Fragment ChunkFragment(const std::string& name, const Texts& texts) {
    model::ListValue list;
    list.Reserve(texts.size());
    for (const std::string_view t : texts) list.AddString(std::string(t));
    return model::NewNamedFragment(model::SymContent, name,
                                   model::StringStruct()
                                       .Set("$146", model::Value(std::move(list)))
                                       .Set("name", model::SymbolByNameValue{name}));
}

}  // namespace

model::Fragment NewContentChunkFragment(const std::string& name, const ChunkTexts& texts) {
    return ChunkFragment(name, texts);
}

model::Fragment NewContentChunkFragment(const std::string& name, ChunkTexts&& texts) {
    // Moving into a local frees the texts on return; the reference alone would leave them with the
    // caller.
    const ChunkTexts taken = std::move(texts);
    return ChunkFragment(name, taken);
}

model::Fragment NewContentChunkFragment(const std::string& name, const std::vector<std::string>& texts) {
    return ChunkFragment(name, texts);
}

}  // namespace zevo::convert::kfx::story
