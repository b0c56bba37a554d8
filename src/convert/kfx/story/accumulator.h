// The text chunks of a book: every entry's text is appended to one accumulator, which
// cuts the texts into chunks named "content_%d" (content_1, content_2, ...), each written
// as one $145 content fragment; an entry cites its text by chunk name and position.
//
// A chunk that already holds text is closed before an addition would take it past
// 8192 bytes, so only a single text longer than that makes a larger chunk, which then
// holds that text alone. Texts can be replaced in place; a replacement never re-splits.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "convert/kfx/model/fragment.h"

namespace zevo::convert::kfx::story {

inline constexpr std::size_t kContentChunkLimit = 8192;

class ContentAccumulator {
public:
    struct Chunk {
        std::string name;
        std::vector<std::string> texts;
    };

    // An empty accumulator filling the chunk numbered startCounter.
    explicit ContentAccumulator(std::int64_t startCounter);

    // Appends a text; gives the chunk name and the text's position in that chunk.
    std::pair<std::string, std::int64_t> Add(std::string text);
    // Replaces the text at a position of a chunk; true when it differed.
    bool Replace(std::string_view name, std::int64_t offset, std::string text);
    // Every closed chunk, plus the chunk being filled when it holds a text (copies).
    std::map<std::string, std::vector<std::string>> Snapshot() const;
    // Files the chunk being filled when it holds a text (the counter does not advance).
    void Finish();
    // Finish, then hands over every chunk in number order, leaving the accumulator empty.
    std::vector<Chunk> TakeChunks();
    // The text at a position of a chunk, or nullptr. The pointer is valid until the next
    // Add or Replace.
    const std::string* Text(std::string_view name, std::int64_t offset) const;

    // The closed chunks, in the order they were closed.
    const std::vector<Chunk>& Chunks() const { return closed_; }
    const std::string& CurrentName() const { return current_.name; }
    std::size_t CurrentSize() const { return currentSize_; }

private:
    void closeCurrent();
    void file(Chunk c);

    std::int64_t counter_;
    Chunk current_;
    std::size_t currentSize_ = 0;
    std::vector<Chunk> closed_;
    std::unordered_map<std::string, std::size_t> closedIndex_;  // name to position in closed_
};

ContentAccumulator NewContentAccumulator(std::int64_t startCounter);

// The $145 fragment of one chunk: named by it, {"$146": the texts as strings, "name":
// the chunk name as a symbol}.
model::Fragment NewContentChunkFragment(const std::string& name, const std::vector<std::string>& texts);
model::Fragment NewContentChunkFragment(const std::string& name, std::vector<std::string>&& texts);

}  // namespace zevo::convert::kfx::story
