/*
 * Tests the search for a raw deflate stream's final block by comparing it with zlib. RawDeflate
 * makes streams with chosen block types from the repeatable data of Text and Noise, and Reference
 * finds the same bit positions by running inflate block by block. The first test requires equal
 * positions on valid streams; the second requires refusal of cut, extended or wrongly sized ones,
 * and the same verdict as zlib on damaged ones.
 */
#include "utils/images/deflate_blocks.h"

#include <zlib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace zevo::utils::images::detail {
namespace {

// Raw deflate of data by zlib; with `flush_every` above 0 the stream is cut into
// blocks (and empty stored blocks) that often.
std::vector<std::uint8_t> RawDeflate(const std::string& data, int level, int strategy, std::size_t flush_every = 0) {
    // Zeroing the struct leaves the allocator pointers null, which makes zlib use its own.
    z_stream z{};
    // Negative window bits select raw deflate with a 32 KiB window, without the zlib header and
    // checksum.
    EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, -15, 9, strategy), Z_OK);
    // deflateBound does not allow for the flushes, so 64 bytes per 1000 of input are added. For
    // 40000 bytes flushed every 7000, that is 64 * 41 = 2624 bytes for five flushes.
    std::vector<std::uint8_t> out(deflateBound(&z, static_cast<uLong>(data.size())) + 64 * (data.size() / 1000 + 1));
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    std::size_t at = 0;
    // The body runs at least once, so empty data would still get its Z_FINISH call.
    do {
        const std::size_t n = flush_every ? std::min(flush_every, data.size() - at) : data.size() - at;
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + at));
        z.avail_in = static_cast<uInt>(n);
        at += n;
        // A full flush ends the current block, adds an empty stored block to reach a byte boundary
        // and forgets earlier data. Only the call that takes the last input finishes the stream:
        // 40000 bytes at 7000 give five flushes and a final piece of 5000.
        deflate(&z, at == data.size() ? Z_FINISH : Z_FULL_FLUSH);
    } while (at < data.size());
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// The same answer from zlib's inflate, stopping after each block.
std::optional<FinalBlock> Reference(const std::vector<std::uint8_t>& raw, std::size_t size) {
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) return std::nullopt;
    // The spare byte lets a stream that yields too much push total_out past size, where the check
    // below sees it.
    std::vector<std::uint8_t> out(size + 1);
    z.next_in = const_cast<Bytef*>(raw.data());
    z.avail_in = static_cast<uInt>(raw.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    FinalBlock f;
    bool ended = false;
    int rc = Z_OK;
    // Leaves on the stream's end or on an error; input that runs out gives Z_BUF_ERROR, so a cut
    // stream cannot loop forever.
    while (rc == Z_OK) {
        rc = inflate(&z, Z_BLOCK);
        if (rc == Z_OK && (z.data_type & 128)) {
            // Bit 128 of data_type marks a stop at a block's end, and the low three bits count the
            // unused bits of the last byte read. With 10 bytes read and 3 bits unused, the
            // position is 77.
            const std::uint64_t at = std::uint64_t{z.total_in} * 8 - static_cast<unsigned>(z.data_type & 7);
            // Bit 64 means the block just ended was the final one. Otherwise its end is where the
            // next header starts, and overwriting header_bit each time leaves the start of the
            // final block.
            if (z.data_type & 64) {
                f.end_bit = at;
                ended = true;
            } else {
                f.header_bit = at;
            }
        }
    }
    // Inflate reaching its end is not enough: the output must have the given size, no input may be
    // left over, and the final block must end within the last byte, bits 73 to 80 for a 10-byte
    // stream.
    const bool ok = rc == Z_STREAM_END && ended && z.total_out == size && z.total_in == raw.size() &&
                    f.end_bit > (raw.size() - 1) * 8;
    inflateEnd(&z);
    if (!ok) return std::nullopt;
    return f;
}

// Repetitive rows that compress well; the last one is cut to give exactly n bytes.
std::string Text(std::size_t n) {
    std::string s;
    for (std::size_t i = 0; s.size() < n; ++i) s += "row " + std::to_string(i * 7 % 1000) + " of pixels; ";
    s.resize(n);
    return s;
}

std::string Noise(std::size_t n) {
    std::string s(n, '\0');
    std::uint32_t x = 99;
    // The top byte of a linear congruential generator is used because its low bits repeat quickly.
    // The fixed seed gives the same bytes on each run.
    for (char& c : s) c = static_cast<char>((x = x * 1664525u + 1013904223u) >> 24);
    return s;
}

// Stored, fixed and dynamic blocks, one or many, with and without long codes: the walk
// finds the final block where inflate does.
TEST(FindFinalDeflateBlock, AgreesWithInflate) {
    struct Case {
        const char* name;
        std::string data;
        int level, strategy;
        std::size_t flush_every;
    };
    // The stored case exceeds the 65535 bytes one stored block can hold, so it spans several
    // blocks without any flush. Z_FIXED rules out dynamic codes, and Z_RLE limits matches to
    // distance one.
    const Case cases[] = {
        {"one dynamic block", Text(50000), 6, Z_DEFAULT_STRATEGY, 0},
        {"many dynamic blocks", Text(300000), 9, Z_DEFAULT_STRATEGY, 20000},
        {"fixed codes", Text(40000), 6, Z_FIXED, 7000},
        {"stored", Noise(150000), 0, Z_DEFAULT_STRATEGY, 0},
        {"noise, long codes", Noise(60000) + Text(60000), 9, Z_DEFAULT_STRATEGY, 30000},
        {"runs only", std::string(100000, 'x'), 9, Z_RLE, 0},
        {"one byte", "a", 9, Z_DEFAULT_STRATEGY, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::uint8_t> raw = RawDeflate(c.data, c.level, c.strategy, c.flush_every);
        const auto want = Reference(raw, c.data.size());
        // Guards the comparison itself: two empty results would agree without testing anything.
        ASSERT_TRUE(want.has_value());
        const auto got = FindFinalDeflateBlock(raw.data(), raw.size(), c.data.size());
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(got->header_bit, want->header_bit);
        EXPECT_EQ(got->end_bit, want->end_bit);
    }
}

// A stream cut short, one that gives another size, one with bytes after its end, and
// damaged ones are refused (or, where the damage still reads, agree with inflate).
TEST(FindFinalDeflateBlock, RefusesStreamsThatAreNotWhole) {
    const std::string data = Text(80000);
    const std::vector<std::uint8_t> raw = RawDeflate(data, 6, Z_DEFAULT_STRATEGY, 30000);
    auto cut = raw;
    cut.resize(raw.size() / 2);
    EXPECT_FALSE(FindFinalDeflateBlock(cut.data(), cut.size(), data.size()));
    // The stream is intact here; only the expected size is off by one, in either direction.
    EXPECT_FALSE(FindFinalDeflateBlock(raw.data(), raw.size(), data.size() - 1));
    EXPECT_FALSE(FindFinalDeflateBlock(raw.data(), raw.size(), data.size() + 1));
    auto longer = raw;
    longer.push_back(0);
    EXPECT_FALSE(FindFinalDeflateBlock(longer.data(), longer.size(), data.size()));
    EXPECT_FALSE(FindFinalDeflateBlock(raw.data(), 0, 0));
    for (std::size_t at : {std::size_t{0}, std::size_t{1}, std::size_t{5}, raw.size() / 3, raw.size() - 2}) {
        SCOPED_TRACE(at);
        auto bad = raw;
        // Flips bits 2 and 5 of the byte. In byte 0, bit 2 is the high bit of the first block's
        // type, so that block is read as another kind.
        bad[at] ^= 0x24;
        const auto want = Reference(bad, data.size());
        const auto got = FindFinalDeflateBlock(bad.data(), bad.size(), data.size());
        ASSERT_EQ(got.has_value(), want.has_value());
        if (got) {
            EXPECT_EQ(got->header_bit, want->header_bit);
        }
    }
}

}  // namespace
}  // namespace zevo::utils::images::detail
