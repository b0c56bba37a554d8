#include "utils/images/png.h"

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/png_file.h"
#include "support/scratch.h"
#include "utils/images/decode.h"
#include "utils/images/encode.h"

namespace zevo::utils::images {
namespace {

using zevo::testing::MakePNG;
using zevo::testing::PNGSpec;

struct Header {
    int colour = -1, depth = -1, interlace = -1;
};

Header HeaderOf(const std::string& png) {
    if (png.size() < 29) return {};
    return {static_cast<unsigned char>(png[25]), static_cast<unsigned char>(png[24]), static_cast<unsigned char>(png[28])};
}

// The chunk types of a PNG file in order.
std::vector<std::string> ChunkTypes(const std::string& png) {
    std::vector<std::string> out;
    for (const auto& [type, data] : zevo::testing::PNGChunks(png)) out.push_back(type);
    return out;
}

// The joined data of the IDAT chunks.
std::string ImageData(const std::string& png) {
    std::string out;
    for (const auto& [type, data] : zevo::testing::PNGChunks(png))
        if (type == "IDAT") out += data;
    return out;
}

void ExpectSamePixels(const std::string& got, const std::string& want) {
    auto a = Decode(got), b = Decode(want);
    ASSERT_TRUE(a) << a.error().Message();
    ASSERT_TRUE(b) << b.error().Message();
    ASSERT_EQ(a->image.Format(), b->image.Format());
    ASSERT_EQ(a->image.Width(), b->image.Width());
    ASSERT_EQ(a->image.Height(), b->image.Height());
    for (int y = 0; y < a->image.Height(); ++y)
        for (int x = 0; x < a->image.Width(); ++x) ASSERT_EQ(a->image.At(x, y), b->image.At(x, y)) << x << "," << y;
}

struct Kind {
    const char* name;
    int colour, depth;
    int palette = 0;  // entries
    int transparent = 0;  // tRNS entries of a palette
};

PNGSpec SpecOf(const Kind& k, int level, int w = 61, int h = 37) {
    PNGSpec s;
    s.width = w;
    s.height = h;
    s.colour = k.colour;
    s.depth = k.depth;
    s.level = level;
    if (k.palette) {
        s.chunks.push_back({"PLTE", zevo::testing::PNGPalette(k.palette)});
        if (k.transparent) {
            std::string t;
            for (int i = 0; i < k.transparent; ++i) t.push_back(static_cast<char>(i * 60));
            s.chunks.push_back({"tRNS", t});
        }
    }
    s.chunks.push_back({"tEXt", std::string("Comment\0made for a test, and long enough to matter", 50)});
    s.rows = zevo::testing::PNGPatternRows(s, k.palette ? k.palette : 256);
    return s;
}

const Kind kKinds[] = {
    {"grey 1-bit", 0, 1},          {"grey 2-bit", 0, 2},           {"grey 4-bit", 0, 4},
    {"grey 8-bit", 0, 8},          {"grey 16-bit", 0, 16},         {"grey and alpha", 4, 8},
    {"grey and alpha 16-bit", 4, 16}, {"RGB", 2, 8},               {"RGB 16-bit", 2, 16},
    {"RGBA", 6, 8},                {"RGBA 16-bit", 6, 16},         {"palette 1-bit", 3, 1, 2},
    {"palette 2-bit", 3, 2, 4},    {"palette 4-bit", 3, 4, 16},    {"palette 8-bit", 3, 8, 200},
    {"palette with transparency", 3, 8, 40, 3}, {"4-bit palette with transparency", 3, 4, 9, 2},
};

// Every colour type and depth reads into its stored form and writes back as the same
// kind of file with the same samples; the palette and its transparency stay.
TEST(PNGPicture, EveryKindRoundTripsAsItIsStored) {
    for (const Kind& k : kKinds) {
        SCOPED_TRACE(k.name);
        const PNGSpec spec = SpecOf(k, 0);
        const std::string file = MakePNG(spec);
        auto picture = DecodePNGPicture(file);
        ASSERT_TRUE(picture) << picture.error().Message();
        EXPECT_EQ(static_cast<int>(picture->colour), k.colour);
        EXPECT_EQ(picture->bit_depth, k.depth);
        EXPECT_EQ(picture->rows, spec.rows);
        EXPECT_FALSE(picture->animated);
        auto again = EncodePNG(*picture);
        ASSERT_TRUE(again) << again.error().Message();
        EXPECT_EQ(HeaderOf(*again).colour, k.colour);
        EXPECT_EQ(HeaderOf(*again).depth, k.depth);
        std::vector<std::string> want = {"IHDR"};
        if (k.palette) want.push_back("PLTE");
        if (k.transparent) want.push_back("tRNS");
        want.insert(want.end(), {"IDAT", "IEND"});
        EXPECT_EQ(ChunkTypes(*again), want);
        ExpectSamePixels(*again, file);
        // Stored data is beaten by far, and the recompression takes it.
        auto smaller = RecompressPNG(*picture, file);
        ASSERT_TRUE(smaller) << smaller.error().Message();
        EXPECT_LT(smaller->size(), file.size() * 3 / 4);
        EXPECT_EQ(HeaderOf(*smaller).colour, k.colour);
        ExpectSamePixels(*smaller, file);
    }
}

TEST(PNGPicture, InterlacedFileIsReadInRowOrder) {
    const std::string file = zevo::testing::ReadFileBytes(std::string(ZEVO_TEST_FIXTURES) + "/images/png-interlaced.png");
    ASSERT_EQ(HeaderOf(file).interlace, 1);
    auto picture = DecodePNGPicture(file);
    ASSERT_TRUE(picture) << picture.error().Message();
    auto again = EncodePNG(*picture);
    ASSERT_TRUE(again);
    EXPECT_EQ(HeaderOf(*again).interlace, 0);
    ExpectSamePixels(*again, file);
    // Where the file's own data stays, so does its interlacing.
    auto kept = RecompressPNG(*picture, file);
    ASSERT_TRUE(kept);
    ExpectSamePixels(*kept, file);
    if (ImageData(*kept) == ImageData(file)) {
        EXPECT_EQ(HeaderOf(*kept).interlace, 1);
    }
}

// The chunks that decide how samples look stay, in file order; text, time, physical
// size and a kept kind of chunk with a wrong CRC go. An animation is reported.
TEST(PNGPicture, KeepsColourChunksOnly) {
    PNGSpec s = SpecOf({"RGB", 2, 8}, 9);
    s.chunks = {{"gAMA", std::string("\0\0\xB1\x8F", 4)},
                {"sRGB", std::string("\0", 1)},
                {"pHYs", std::string("\0\0\x0B\x13\0\0\x0B\x13\x01", 9)},
                {"tIME", std::string("\x07\xE8\x01\x02\x03\x04\x05", 7)},
                {"iCCP", std::string("icc\0\0\x78\x9C\x03\0\0\0\0\x01", 13)}};
    std::string file = MakePNG(s);
    auto picture = DecodePNGPicture(file);
    ASSERT_TRUE(picture) << picture.error().Message();
    std::string want;
    zevo::testing::AppendPNGChunk(want, "gAMA", s.chunks[0].second);
    zevo::testing::AppendPNGChunk(want, "sRGB", s.chunks[1].second);
    zevo::testing::AppendPNGChunk(want, "iCCP", s.chunks[4].second);
    EXPECT_EQ(picture->chunks, want);

    // A cHRM chunk whose CRC is wrong is left out; an acTL chunk marks an animation.
    PNGSpec t = SpecOf({"RGB", 2, 8}, 9);
    t.chunks = {{"cHRM", std::string(32, '\x01')}, {"acTL", std::string("\0\0\0\x02\0\0\0\0", 8)}};
    file = MakePNG(t);
    const std::size_t chrm = file.find("cHRM");
    file[chrm + 4 + 32] ^= 1;  // last CRC byte follows the 32 data bytes
    picture = DecodePNGPicture(file);
    ASSERT_TRUE(picture) << picture.error().Message();
    EXPECT_EQ(picture->chunks, "");
    EXPECT_TRUE(picture->animated);
}

// A file our writer made already (its data at the writer's filter and level) keeps its
// own image data when recompressed; only the dropped chunks make it smaller.
TEST(RecompressPNG, KeepsTheFilesOwnDataWhereItCannotWin) {
    for (const Kind& k : {kKinds[3], kKinds[7], kKinds[14], kKinds[15]}) {
        SCOPED_TRACE(k.name);
        const PNGSpec spec = SpecOf(k, 0, 300, 200);
        auto picture = DecodePNGPicture(MakePNG(spec));
        ASSERT_TRUE(picture);
        auto ours = EncodePNG(*picture);
        ASSERT_TRUE(ours);
        // The same file with a text chunk after the header.
        std::string file = ours->substr(0, 33);
        zevo::testing::AppendPNGChunk(file, "tEXt", std::string("Software\0test", 13));
        file += ours->substr(33);
        auto again = RecompressPNG(*picture, file);
        ASSERT_TRUE(again) << again.error().Message();
        EXPECT_EQ(ImageData(*again), ImageData(*ours));
        EXPECT_EQ(*again, *ours);
    }
}

// DecodePNGPicture reads what Decode reads and fails where it fails, with its message.
TEST(DecodePNGPicture, FailsWhereDecodeFails) {
    const std::string good = MakePNG(SpecOf({"palette 8-bit", 3, 8, 200}, 9));
    const std::size_t idat = good.find("IDAT");
    std::string bad_crc = good;
    bad_crc[idat + 6] ^= 0x40;
    std::string bad_zlib = good;
    bad_zlib[idat + 4] = '\x7F';  // zlib header byte
    std::string no_palette = MakePNG([] {
        PNGSpec s;
        s.width = s.height = 4;
        s.colour = 3;
        s.rows.assign(16, 0);
        return s;
    }());
    const std::string too_large = MakePNG([] {
        PNGSpec s;
        s.width = 20000;
        s.height = 6000;
        s.colour = 0;
        s.depth = 1;
        s.rows.assign(zevo::testing::PNGRowBytes(s.width, 0, 1) * s.height, 0);
        return s;
    }());
    struct Case {
        const char* name;
        std::string data;
        bool ok;
    };
    const Case cases[] = {
        {"whole", good, true},
        {"cut in the header", good.substr(0, 30), false},
        {"cut in the image data", good.substr(0, idat + 20), false},
        {"image data CRC", bad_crc, false},
        {"zlib header", bad_zlib, false},
        {"palette missing", no_palette, false},
        {"over the pixel limit", too_large, false},
        {"signature only", "\x89PNG\r\n\x1A\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto want = Decode(c.data);
        auto got = DecodePNGPicture(c.data);
        ASSERT_EQ(want.has_value(), c.ok);
        ASSERT_EQ(got.has_value(), c.ok);
        if (!c.ok) {
            EXPECT_EQ(got.error().Message(), want.error().Message());
        }
    }
    EXPECT_FALSE(DecodePNGPicture(std::string("GIF89a") + std::string(20, '\0')));
}

}  // namespace
}  // namespace zevo::utils::images
