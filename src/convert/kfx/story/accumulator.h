// The text chunks of a book: every entry's text is appended to one accumulator, which
// cuts the texts into chunks named "content_%d" (content_1, content_2, ...), each written
// as one $145 content fragment; an entry cites its text by chunk name and position.
//
// A chunk that already holds text is closed before an addition would take it past
// 8192 bytes, so only a single text longer than that makes a larger chunk, which then
// holds that text alone. Texts can be replaced in place; a replacement never re-splits.
//
// A chunk keeps its texts in one string with a span per text, so that a book of many
// short entries costs its bytes and eight more per text, not a string object per text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "convert/kfx/model/fragment.h"

namespace zevo::convert::kfx::story {

inline constexpr std::size_t kContentChunkLimit = 8192;

// The texts of one chunk, in order, held in one string.
class ChunkTexts {
public:
    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = std::string_view;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = std::string_view;

        const_iterator() = default;
        const_iterator(const ChunkTexts* texts, std::size_t at) : texts_(texts), at_(at) {}
        std::string_view operator*() const { return (*texts_)[at_]; }
        const_iterator& operator++() {
            ++at_;
            return *this;
        }
        const_iterator operator++(int) {
            const_iterator was = *this;
            ++at_;
            return was;
        }
        bool operator==(const const_iterator& o) const { return at_ == o.at_; }

    private:
        const ChunkTexts* texts_ = nullptr;
        std::size_t at_ = 0;
    };

    std::size_t size() const { return spans_.size(); }
    bool empty() const { return spans_.empty(); }
    std::string_view operator[](std::size_t i) const { return {bytes_.data() + spans_[i].begin, spans_[i].size}; }
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, spans_.size()}; }

    void push_back(std::string_view text);
    // Sets text i; a longer text than the one it replaces goes to the end of the bytes,
    // unless it was the last there. The views handed out before are no longer valid.
    void Replace(std::size_t i, std::string_view text);
    void reserve(std::size_t bytes) { bytes_.reserve(bytes); }
    // Gives back the room reserved beyond what the texts hold.
    void shrink_to_fit();
    // The texts as strings.
    std::vector<std::string> Strings() const { return {begin(), end()}; }

private:
    struct Span {
        std::uint32_t begin = 0;
        std::uint32_t size = 0;
    };
    std::string bytes_;
    std::vector<Span> spans_;
};

class ContentAccumulator {
public:
    struct Chunk {
        std::string name;
        ChunkTexts texts;
    };

    // An empty accumulator filling the chunk numbered startCounter.
    explicit ContentAccumulator(std::int64_t startCounter);

    // Appends a text; gives the chunk name and the text's position in that chunk.
    std::pair<std::string, std::int64_t> Add(std::string_view text);
    // Replaces the text at a position of a chunk; true when it differed.
    bool Replace(std::string_view name, std::int64_t offset, std::string_view text);
    // Every closed chunk, plus the chunk being filled when it holds a text (copies).
    std::map<std::string, std::vector<std::string>> Snapshot() const;
    // Files the chunk being filled when it holds a text (the counter does not advance).
    void Finish();
    // Finish, then hands over every chunk in number order, leaving the accumulator empty.
    std::vector<Chunk> TakeChunks();
    // The text at a position of a chunk, or nothing. The view is valid until the next
    // Add or Replace.
    std::optional<std::string_view> Text(std::string_view name, std::int64_t offset) const;

    // The closed chunks, in the order they were closed.
    const std::vector<Chunk>& Chunks() const { return closed_; }
    const std::string& CurrentName() const { return current_.name; }
    std::size_t CurrentSize() const { return currentSize_; }

private:
    void closeCurrent();
    void file(Chunk c);
    void startCurrent();

    std::int64_t counter_;
    Chunk current_;
    std::size_t currentSize_ = 0;
    std::vector<Chunk> closed_;
    std::unordered_map<std::string, std::size_t> closedIndex_;  // name to position in closed_
};

ContentAccumulator NewContentAccumulator(std::int64_t startCounter);

// The $145 fragment of one chunk: named by it, {"$146": the texts as strings, "name":
// the chunk name as a symbol}.
model::Fragment NewContentChunkFragment(const std::string& name, const ChunkTexts& texts);
// As above; the texts are let go once copied, so that a run over every chunk holds one
// chunk's texts twice at most.
model::Fragment NewContentChunkFragment(const std::string& name, ChunkTexts&& texts);
model::Fragment NewContentChunkFragment(const std::string& name, const std::vector<std::string>& texts);

}  // namespace zevo::convert::kfx::story
