/*
 * Drives ReadAll with a fake reader that serves a fixed string in limited pieces and reports a
 * chosen size. A table pairs honest, absent, too small and too large sizes with different piece
 * lengths, and each result is compared with the source bytes. An empty reader then goes through
 * the overload that returns the string.
 */
#include "convert/reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace zevo::convert {
namespace {

// Hands out its bytes a few at a time and claims whatever size it is told to.
class ChunkedReader : public Reader {
public:
    ChunkedReader(std::string data, std::uint64_t hint, std::size_t chunk)
        : data_(std::move(data)), hint_(hint), chunk_(chunk) {}
    // The count is the smallest of the caller's room, the piece limit and what is left, so once
    // pos_ reaches the end further reads return 0.
    common::Result<std::size_t> Read(std::span<char> buf) override {
        const std::size_t n = std::min({buf.size(), chunk_, data_.size() - pos_});
        std::memcpy(buf.data(), data_.data() + pos_, n);
        pos_ += n;
        return n;
    }
    std::uint64_t SizeHint() const override { return hint_; }

private:
    std::string data_;
    std::uint64_t hint_;
    std::size_t chunk_;
    std::size_t pos_ = 0;
};

// Whatever the hint says, everything is read, appended after what out holds.
TEST(ReadAll, ReadsEverythingWhateverTheHint) {
    std::string data(300000, '\0');
    // The i / 251 term breaks the 256-byte period of i * 7, so a lost or repeated block would
    // show.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + i / 251);
    struct Case {
        const char* name;
        std::uint64_t hint;
        std::size_t chunk;
    };
    const Case cases[] = {
        {"true hint, one read", data.size(), data.size()},
        {"true hint, small reads", data.size(), 1000},
        {"no hint", 0, 70000},
        {"hint too small", 10, 65536},
        {"hint too large", data.size() * 3, 4096},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ChunkedReader r(data, c.hint, c.chunk);
        std::string out = "head:";
        ASSERT_TRUE(ReadAll(r, out).has_value());
        EXPECT_EQ(out, "head:" + data);
    }
    ChunkedReader empty("", 0, 10);
    auto got = ReadAll(empty);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, "");
}

}  // namespace
}  // namespace zevo::convert
