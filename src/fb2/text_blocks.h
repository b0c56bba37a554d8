// An append-only store of texts: each text kept is copied into the current block, and
// its view never moves while the store lives (a moved store keeps them). Blocks grow
// with the store, from 4 KiB up to a largest size, so a small book keeps a small store
// and a dense one needs few allocations; a text larger than a block gets its own.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

namespace zevo::fb2 {

class TextBlocks {
public:
    explicit TextBlocks(std::size_t largestBlock) : largest_(largestBlock) {}
    TextBlocks(const TextBlocks&) = delete;
    TextBlocks& operator=(const TextBlocks&) = delete;
    TextBlocks(TextBlocks&& o) noexcept { MoveFrom(o); }
    TextBlocks& operator=(TextBlocks&& o) noexcept {
        if (this != &o) MoveFrom(o);
        return *this;
    }

    // A copy of text in the store; empty for an empty text.
    std::string_view Keep(std::string_view text) {
        if (text.empty()) return {};
        if (text.size() > left_) {
            const std::size_t grown = std::size_t{4096} << std::min<std::size_t>(blocks_.size(), 16);
            const std::size_t size = std::max(text.size(), std::min(grown, largest_));
            blocks_.push_back(std::make_unique_for_overwrite<char[]>(size));
            free_ = blocks_.back().get();
            left_ = size;
        }
        char* at = free_;
        std::memcpy(at, text.data(), text.size());
        free_ += text.size();
        left_ -= text.size();
        return {at, text.size()};
    }

private:
    void MoveFrom(TextBlocks& o) noexcept {
        blocks_ = std::move(o.blocks_);
        o.blocks_.clear();
        free_ = std::exchange(o.free_, nullptr);
        left_ = std::exchange(o.left_, 0);
        largest_ = o.largest_;
    }

    std::vector<std::unique_ptr<char[]>> blocks_;
    char* free_ = nullptr;
    std::size_t left_ = 0;
    std::size_t largest_;
};

}  // namespace zevo::fb2
