#include "convert/kfx/story/accumulator.h"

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

ContentAccumulator::ContentAccumulator(std::int64_t startCounter) : counter_(startCounter) {
    current_.name = fmt::format("content_{}", counter_);
}

ContentAccumulator NewContentAccumulator(std::int64_t startCounter) { return ContentAccumulator(startCounter); }

void ContentAccumulator::file(Chunk c) {
    auto [it, added] = closedIndex_.emplace(c.name, closed_.size());
    if (added)
        closed_.push_back(std::move(c));
    else
        closed_[it->second] = std::move(c);  // filed by Finish before, and filled further since
}

void ContentAccumulator::closeCurrent() {
    if (!current_.texts.empty()) file(std::move(current_));
    ++counter_;
    current_ = Chunk{fmt::format("content_{}", counter_), {}};
    currentSize_ = 0;
}

std::pair<std::string, std::int64_t> ContentAccumulator::Add(std::string text) {
    if (currentSize_ > 0 && currentSize_ + text.size() > kContentChunkLimit) closeCurrent();
    currentSize_ += text.size();
    current_.texts.push_back(std::move(text));
    return {current_.name, static_cast<std::int64_t>(current_.texts.size()) - 1};
}

bool ContentAccumulator::Replace(std::string_view name, std::int64_t offset, std::string text) {
    if (offset < 0) return false;
    const auto at = static_cast<std::size_t>(offset);
    if (name == current_.name) {
        if (at >= current_.texts.size() || current_.texts[at] == text) return false;
        currentSize_ = currentSize_ - current_.texts[at].size() + text.size();
        if (auto it = closedIndex_.find(current_.name); it != closedIndex_.end()) closed_[it->second].texts[at] = text;
        current_.texts[at] = std::move(text);
        return true;
    }
    auto it = closedIndex_.find(std::string(name));
    if (it == closedIndex_.end()) return false;
    auto& texts = closed_[it->second].texts;
    if (at >= texts.size() || texts[at] == text) return false;
    texts[at] = std::move(text);
    return true;
}

std::map<std::string, std::vector<std::string>> ContentAccumulator::Snapshot() const {
    std::map<std::string, std::vector<std::string>> out;
    if (!current_.texts.empty()) out.emplace(current_.name, current_.texts);
    for (const auto& c : closed_) out.emplace(c.name, c.texts);
    return out;
}

void ContentAccumulator::Finish() {
    if (!current_.texts.empty()) file(current_);
}

std::vector<ContentAccumulator::Chunk> ContentAccumulator::TakeChunks() {
    if (!current_.texts.empty()) {
        file(std::move(current_));
        current_ = Chunk{fmt::format("content_{}", ++counter_), {}};
        currentSize_ = 0;
    }
    closedIndex_.clear();
    return std::exchange(closed_, {});
}

const std::string* ContentAccumulator::Text(std::string_view name, std::int64_t offset) const {
    if (offset < 0) return nullptr;
    const auto at = static_cast<std::size_t>(offset);
    const std::vector<std::string>* texts = nullptr;
    if (name == current_.name) {
        texts = &current_.texts;
    } else if (auto it = closedIndex_.find(std::string(name)); it != closedIndex_.end()) {
        texts = &closed_[it->second].texts;
    }
    return texts != nullptr && at < texts->size() ? &(*texts)[at] : nullptr;
}

model::Fragment NewContentChunkFragment(const std::string& name, const std::vector<std::string>& texts) {
    model::ListValue list;
    list.Reserve(texts.size());
    for (const auto& t : texts) list.AddString(t);
    return model::NewNamedFragment(model::SymContent, name,
                                   model::StringStruct()
                                       .Set("$146", model::Value(std::move(list)))
                                       .Set("name", model::SymbolByNameValue{name}));
}

model::Fragment NewContentChunkFragment(const std::string& name, std::vector<std::string>&& texts) {
    model::ListValue list;
    list.Reserve(texts.size());
    for (auto& t : texts) list.AddString(std::move(t));
    return model::NewNamedFragment(model::SymContent, name,
                                   model::StringStruct()
                                       .Set("$146", model::Value(std::move(list)))
                                       .Set("name", model::SymbolByNameValue{name}));
}

}  // namespace zevo::convert::kfx::story
