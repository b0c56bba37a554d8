/*
 * Checks how sources in UTF-8, UTF-16 and UTF-32 are turned into UTF-8. Encode builds a marked
 * source from UTF-8 text, TrickleReader hands it out in small pieces, and Decode reads it back
 * through the reader that SelectReader gives, so a round trip must return the starting text.
 * Malformed input takes the same path through Decode, but from bytes written out by hand. Mark
 * detection, refused kinds and a failing source are tested on the library calls directly.
 */
#include "convert/encoding.h"

#include <gtest/gtest.h>

#include "common/panic.h"
#include "common/utf8.h"

namespace cv = zevo::convert;
using zevo::common::Result;

namespace {

// Hands out its data in pieces of at most `step` bytes, so that every unit of the
// source can be split between reads.
class TrickleReader final : public cv::Reader {
public:
    TrickleReader(std::string data, std::size_t step) : data_(std::move(data)), step_(step) {}
    Result<std::size_t> Read(std::span<char> buf) override {
        // The smallest of the room offered, the step and what is left. Once pos_ reaches the end
        // this is 0, which Decode takes as the end of the data.
        std::size_t n = std::min({buf.size(), step_, data_.size() - pos_});
        std::memcpy(buf.data(), data_.data() + pos_, n);
        pos_ += n;
        return n;
    }

private:
    std::string data_;
    std::size_t step_;
    std::size_t pos_ = 0;
};

// Decodes through reads of `out_step` bytes from a source trickling `in_step` bytes.
std::string Decode(const std::string& data, cv::SrcEncoding kind, std::size_t in_step, std::size_t out_step) {
    TrickleReader src(data, in_step);
    auto r = cv::SelectReader(src, kind);
    std::string out;
    std::string buf(out_step, '\0');
    for (;;) {
        auto n = r->Read(buf);
        EXPECT_TRUE(n) << n.error().Message();
        // EXPECT_TRUE records a failure but does not leave the function, so an error has to end
        // the loop here before *n is used.
        if (!n || *n == 0) break;
        out.append(buf.data(), *n);
    }
    return out;
}

// UTF-8 text in the other forms, with their marks.
std::string Encode(std::string_view utf8, cv::SrcEncoding kind) {
    std::string out;
    // Writes a unit byte by byte, so the result does not depend on the byte order of the host:
    // 0xFEFF gives FE FF in big endian and FF FE in little endian.
    auto put16 = [&](std::uint32_t u, bool be) {
        out += static_cast<char>(be ? u >> 8 : u & 0xFF);
        out += static_cast<char>(be ? u & 0xFF : u >> 8);
    };
    auto put32 = [&](std::uint32_t u, bool be) {
        // Big endian shifts by 24, 16, 8 and 0, little endian by 0, 8, 16 and 24; the cast keeps
        // the low byte. 0xFEFF in big endian becomes 00 00 FE FF.
        for (int k = 0; k < 4; ++k) out += static_cast<char>(u >> (be ? 24 - 8 * k : 8 * k));
    };
    const bool be = kind == cv::encUTF16BigEndian || kind == cv::encUTF32BigEndian;
    const bool wide = kind == cv::encUTF32BigEndian || kind == cv::encUTF32LittleEndian;
    if (kind == cv::encUTF8) out = "\xEF\xBB\xBF";
    else if (wide) put32(0xFEFF, be);
    else put16(0xFEFF, be);
    // Decode sets sz to the length of the character at i, so the loop moves by whole characters; a
    // length of 0 would keep it in place forever.
    for (std::size_t i = 0, sz = 0; i < utf8.size(); i += sz) {
        char32_t r = zevo::common::utf8::Decode(utf8, i, sz);
        if (kind == cv::encUTF8) {
            out.append(utf8.substr(i, sz));
        } else if (wide) {
            put32(r, be);
        } else if (r >= 0x10000) {
            // A character above U+FFFF needs a surrogate pair. For U+1F600 the rest is 0xF600: its
            // upper bits 0x3D give D83D and its lower ten bits 0x200 give DE00.
            put16(0xD800 + ((r - 0x10000) >> 10), be);
            put16(0xDC00 + ((r - 0x10000) & 0x3FF), be);
        } else {
            put16(r, be);
        }
    }
    return out;
}

const cv::SrcEncoding kMarked[] = {cv::encUTF8, cv::encUTF16BigEndian, cv::encUTF16LittleEndian,
                                   cv::encUTF32BigEndian, cv::encUTF32LittleEndian};

}  // namespace

TEST(DetectUTF, ReadsTheMarkTable) {
    // FF FE opens both little endian marks, so the next two bytes decide: 00 00 makes it UTF-32,
    // while the other rows that start this way are UTF-16.
    struct Case {
        std::array<unsigned char, 4> head;
        cv::SrcEncoding kind;
    } cases[] = {
        {{0x00, 0x00, 0xFE, 0xFF}, cv::encUTF32BigEndian},
        {{0xFF, 0xFE, 0x00, 0x00}, cv::encUTF32LittleEndian},
        {{0xEF, 0xBB, 0xBF, '<'}, cv::encUTF8},
        {{0xFE, 0xFF, 0x00, '<'}, cv::encUTF16BigEndian},
        {{0xFF, 0xFE, '<', 0x00}, cv::encUTF16LittleEndian},
        {{0xFF, 0xFE, 0x00, 0x01}, cv::encUTF16LittleEndian},  // a 3-byte source: FF FE 00 + filler
        {{'<', '?', 'x', 'm'}, cv::encUnknown},
        {{0x00, 0x00, 0xFE, 0x01}, cv::encUnknown},
    };
    for (const auto& c : cases) EXPECT_EQ(cv::DetectUTF(c.head), c.kind);

    cv::MemoryReader two("\xFF\xFE");
    std::array<unsigned char, 4> head;
    auto n = cv::ReadMarkBytes(two, head);
    ASSERT_TRUE(n);
    EXPECT_EQ(*n, 2u);
    // The source ended after two bytes and the rest of head is filler. It must not be zero, or FF
    // FE 00 00 would pass for the UTF-32 mark.
    EXPECT_EQ(head[2], 0x01);
    EXPECT_EQ(cv::DetectUTF(head), cv::encUTF16LittleEndian);
}

TEST(DecodingReader, RoundTripsEveryFormAcrossAnySplitOfSourceAndResult) {
    // Holds characters of one, two, three and four UTF-8 bytes; the emoji also needs a surrogate
    // pair in UTF-16.
    std::string text = "<?xml version=\"1.0\"?><p>Привет, мир! 中文 — 😀 ";
    std::string big;
    while (big.size() < 20000) big += text;
    for (cv::SrcEncoding kind : kMarked) {
        SCOPED_TRACE(kind);
        const std::string encoded = Encode(text, kind);
        for (std::size_t in : {1u, 2u, 3u, 7u}) {
            // Results of 1 to 3 bytes are too small for the four-byte emoji, so the reader has to
            // carry the rest of a character over to the next read.
            for (std::size_t out : {1u, 2u, 3u, 5u, 64u}) {
                ASSERT_EQ(Decode(encoded, kind, in, out), text) << "in=" << in << " out=" << out;
            }
        }
        // Past the size of the internal buffers, with odd piece sizes.
        EXPECT_EQ(Decode(Encode(big, kind), kind, 4093, 4097), big);
        EXPECT_EQ(Decode(Encode(big, kind), kind, 65536, 1000), big);
    }
}

TEST(DecodingReader, ReplacesMalformedInputWithReplacementCharacters) {
    const std::string R = "\xEF\xBF\xBD";
    struct Case {
        cv::SrcEncoding kind;
        // Literals are broken after some hex escapes because an escape would swallow a following
        // hex digit such as a or b. Inputs with zero bytes pass their length, or the string would
        // end at the first zero.
        std::string in;
        std::string want;
    } cases[] = {
        {cv::encUTF8, "\xEF\xBB\xBF" "a\xFF" "b", "a" + R + "b"},
        {cv::encUTF8, "\xEF\xBB\xBF" "a\xE2\x82" "b", "a" + R + R + "b"},  // each byte of a broken sequence
        {cv::encUTF8, "\xEF\xBB\xBF" "\xED\xA0\x80", R + R + R},           // an encoded surrogate
        {cv::encUTF8, "\xEF\xBB\xBF" "end\xE2\x82", "end" + R + R},        // truncated at the end
        {cv::encUTF8, "no mark \xEF\xBF\xBD", "no mark " + R},               // a real U+FFFD stays one
        {cv::encUTF16LittleEndian, std::string("\xFF\xFE" "a\0\x00\xD8" "b\0", 8), "a" + R + "b"},  // lone high surrogate
        {cv::encUTF16BigEndian, std::string("\xFE\xFF\xDC\x00\0a", 6), R + "a"},                    // lone low surrogate
        {cv::encUTF16BigEndian, std::string("\xFE\xFF\0a\xD8\x3D", 6), "a" + R},                    // high surrogate at the end
        {cv::encUTF16LittleEndian, std::string("\xFF\xFE" "a\0b", 5), "a" + R},                     // odd trailing byte
        {cv::encUTF32LittleEndian, std::string("\xFF\xFE\0\0" "a\0\0\0" "\0\0\x11\0", 12), "a" + R},  // beyond U+10FFFF
        {cv::encUTF32BigEndian, std::string("\0\0\xFE\xFF\0\0\xD8\0\0\0\0a\0\0", 14), R + "a" + R},  // surrogate; 2 bytes left
    };
    for (const auto& c : cases) {
        // Pieces of one byte split each longer unit between source reads, while 4096 offers the
        // whole input at once; the replacements must come out the same.
        for (std::size_t in : {1u, 4096u}) EXPECT_EQ(Decode(c.in, c.kind, in, 3), c.want) << c.kind << " in=" << in;
    }
}

TEST(DecodingReader, PassesUnmarkedBytesThroughAndRefusesUnknownKinds) {
    const std::string raw = "<?xml \xFF\xFE raw";
    EXPECT_EQ(Decode(raw, cv::encUnknown, 3, 4), raw);
    cv::MemoryReader src("x");
    EXPECT_THROW(cv::DecodingReader(src, static_cast<cv::SrcEncoding>(6)), zevo::common::Panic);

    // UTF-16 must open with its mark, unlike the UTF-8 case above that decodes without one.
    auto missing = cv::DecodeAll("a\0", cv::encUTF16LittleEndian);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().Message(), "missing byte order mark");
}

TEST(DecodingReader, DeliversDecodedTextBeforeASourceFailure) {
    class Failing final : public cv::Reader {
    public:
        Result<std::size_t> Read(std::span<char> buf) override {
            if (done_) return zevo::common::Fail(zevo::common::Error("disk on fire"));
            done_ = true;
            const std::string d = std::string("\xFF\xFE" "a\0b\0", 6);
            std::memcpy(buf.data(), d.data(), d.size());
            return d.size();
        }
        bool done_ = false;
    } src;
    // The reader may already meet the error while filling the first result. It then has to hand
    // out "ab" and keep the error for the next call.
    cv::DecodingReader r(src, cv::encUTF16LittleEndian);
    char buf[16];
    auto first = r.Read(buf);
    ASSERT_TRUE(first);
    EXPECT_EQ(std::string(buf, *first), "ab");
    auto second = r.Read(buf);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().Message(), "disk on fire");
}
