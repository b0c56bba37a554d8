/*
 * Covers the density segment of JPEG files and the helpers around it. EnsureJFIFAPP0 is run on
 * handmade byte strings, which it edits in place, so both its result and the changed string are
 * checked. EncodeJPEGWithDPI is then tested on real encoder output, whose header bytes are read at
 * fixed offsets before the file is decoded again. The remaining tests cover the clamping of
 * densities and the search for colour in pixels.
 */
#include "utils/images/jpeg_helpers.h"

#include <gtest/gtest.h>

#include "utils/images/decode.h"

namespace zevo::utils::images {
namespace {

// Taking ints allows values above 127 without a narrowing error, and appending one at a time keeps
// zero bytes that a C string would end at.
std::string Bytes(std::initializer_list<int> b) {
    std::string s;
    for (int v : b) s += static_cast<char>(v);
    return s;
}

TEST(EnsureJFIFAPP0, InsertsTheSegmentAfterTheStartMarker) {
    const std::string rest = Bytes({0xFF, 0xDB, 0x00, 0x43, 0x01, 0x02});
    std::string jpeg = Bytes({0xFF, 0xD8}) + rest;
    auto inserted = EnsureJFIFAPP0(jpeg, DpiPxPerInch, 300, -2);
    ASSERT_TRUE(inserted);
    EXPECT_TRUE(*inserted);
    // The length 0x0010 counts itself but not the marker, so the segment adds 16 + 2 = 18 bytes.
    // Densities are big-endian 16-bit values: 300 is 01 2C and -2 is FF FE.
    const std::string want = Bytes({0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0x00, 0x01, 0x02,
                                    0x01, 0x01, 0x2C, 0xFF, 0xFE, 0x00, 0x00}) +
                             rest;
    EXPECT_EQ(jpeg, want);
    EXPECT_EQ(jpeg.size(), 2 + rest.size() + 18);
}

TEST(EnsureJFIFAPP0, Cases) {
    struct Case {
        const char* name;
        std::string in;
        bool inserted;
        const char* error;  // nullptr when it succeeds
    };
    // Only a marker directly behind the start marker counts as present, and the size is checked
    // before the signature.
    const Case cases[] = {
        {"APP0 right after the start is kept", Bytes({0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x02, 0xFF, 0xD9}), false, nullptr},
        {"APP1 first does not prevent it", Bytes({0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x02}), true, nullptr},
        {"APP0 further on does not prevent it", Bytes({0xFF, 0xD8, 0xFF, 0xDB, 0xFF, 0xE0}), true, nullptr},
        {"exactly four bytes", Bytes({0xFF, 0xD8, 0xFF, 0xD9}), true, nullptr},
        {"three bytes", Bytes({0xFF, 0xD8, 0xFF}), false, "jpeg too small"},
        {"a PNG", std::string("\x89PNG\r\n\x1A\n", 8), false, "not a jpeg"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string data = c.in;
        auto got = EnsureJFIFAPP0(data, DpiNoUnits, 1, 1);
        if (c.error) {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error().Message(), c.error);
            // A refused input must come back unchanged, as the string is edited in place.
            EXPECT_EQ(data, c.in);
            continue;
        }
        ASSERT_TRUE(got);
        EXPECT_EQ(*got, c.inserted);
        EXPECT_EQ(data.size(), c.in.size() + (c.inserted ? 18 : 0));
        // Everything after the two start bytes must survive as the tail, whether or not 18 bytes
        // went in before it.
        EXPECT_EQ(data.substr(data.size() - (c.in.size() - 2)), c.in.substr(2));
    }
}

TEST(EncodeJPEGWithDPI, CarriesTheRequestedDensity) {
    struct Case {
        DpiType unit;
        std::int16_t x, y;
    };
    for (const Case& c : {Case{DpiPxPerInch, 300, 300}, Case{DpiPxPerSm, 118, 59}, Case{DpiNoUnits, 1, 2}}) {
        Image img(10, 6, PixelFormat::RGB);
        img.Fill({50, 100, 150, 255});
        auto jpeg = EncodeJPEGWithDPI(img, 80, c.unit, c.x, c.y);
        ASSERT_TRUE(jpeg) << jpeg.error().Message();
        EXPECT_EQ(jpeg->substr(0, 13), Bytes({0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0x00, 0x01, 0x02}));
        // The unit follows marker (2), length (2), identifier (5) and version (2) after the start
        // marker, hence offset 13.
        EXPECT_EQ(static_cast<unsigned char>((*jpeg)[13]), c.unit);
        // Two densities, high byte first, then a thumbnail size of 0 by 0.
        EXPECT_EQ(jpeg->substr(14, 6), Bytes({c.x >> 8, c.x & 0xFF, c.y >> 8, c.y & 0xFF, 0, 0}));
        auto back = Decode(*jpeg);
        ASSERT_TRUE(back) << back.error().Message();
        EXPECT_EQ(back->image.Width(), 10);
    }
    EXPECT_FALSE(EncodeJPEGWithDPI(Image(), 80, DpiPxPerInch, 300, 300));
}

TEST(JPEGDensityFromDPI, ClampsToTheSegmentRange) {
    // Values below 1 fall back to 300, while large ones stop at 32767, the most a std::int16_t
    // density can hold.
    const std::pair<int, int> cases[] = {{-1, 300}, {0, 300}, {1, 1}, {167, 167}, {32767, 32767}, {32768, 32767}, {1 << 30, 32767}};
    for (auto [dpi, want] : cases) EXPECT_EQ(JPEGDensityFromDPI(dpi), want) << dpi;
}

TEST(IsGrayscale, LooksAtColoursNotLayout) {
    Image gray(4, 4, PixelFormat::Gray);
    gray.Fill({10, 0, 0, 255});
    EXPECT_TRUE(IsGrayscale(gray));
    EXPECT_TRUE(IsGrayscale(Image()));

    // R = G = B everywhere, alpha varying: grey.
    Image rgba(5, 3, PixelFormat::RGBA);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) {
            std::uint8_t* p = rgba.Row(y) + x * 4;
            // The largest value is 4 * 40 + 2 = 162, so nothing wraps.
            p[0] = p[1] = p[2] = static_cast<std::uint8_t>(x * 40 + y);
            p[3] = static_cast<std::uint8_t>(x * 50);
        }
    EXPECT_TRUE(IsGrayscale(rgba));
    // One sample off in the last pixel, in each of the colour channels.
    for (int c = 0; c < 3; ++c) {
        Image img = rgba.Clone();
        // Pixel 4 of row 2 starts at byte 16. Flipping the lowest bit changes one channel by a
        // single level, so no tolerance is allowed; a fresh clone keeps the flips from adding up.
        img.Row(2)[4 * 4 + c] ^= 1;
        EXPECT_FALSE(IsGrayscale(img)) << c;
    }

    Image rgb(3, 2, PixelFormat::RGB);
    rgb.Fill({7, 7, 7, 255});
    EXPECT_TRUE(IsGrayscale(rgb));
    rgb.Row(0)[1] = 8;
    EXPECT_FALSE(IsGrayscale(rgb));
}

}  // namespace
}  // namespace zevo::utils::images
