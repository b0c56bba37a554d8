#include "utils/images/encode.h"

#include <zlib.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/png_file.h"
#include "utils/images/decode.h"

namespace zevo::utils::images {
namespace {

// A small image with a distinct value in every sample.
Image Pattern(PixelFormat f, int w = 7, int h = 5) {
    Image img(w, h, f);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w * img.Channels(); ++x) img.Row(y)[x] = static_cast<std::uint8_t>(x * 37 + y * 11);
    return img;
}

// The colour-type byte of the PNG header.
int PngColourType(const std::string& png) { return static_cast<unsigned char>(png[25]); }

// The bytes of one scanline, filter byte included, by the PNG header.
std::size_t LineBytes(const std::string& png) {
    const auto* b = reinterpret_cast<const unsigned char*>(png.data());
    const std::size_t w = std::size_t{b[16]} << 24 | std::size_t{b[17]} << 16 | std::size_t{b[18]} << 8 | b[19];
    const std::size_t channels[] = {1, 0, 3, 1, 2, 0, 4};
    return (w * channels[b[25]] * b[24] + 7) / 8 + 1;
}

// The component count of the JPEG frame header.
int JpegComponents(const std::string& jpeg) {
    const auto sof = jpeg.find("\xFF\xC0");
    return sof == std::string::npos ? -1 : static_cast<unsigned char>(jpeg[sof + 9]);
}

TEST(EncodePNG, RoundTripsEveryLayoutExactly) {
    struct Case {
        PixelFormat f;
        int colour_type;
    };
    const Case cases[] = {{PixelFormat::Gray, 0}, {PixelFormat::GrayAlpha, 4}, {PixelFormat::RGB, 2}, {PixelFormat::RGBA, 6}};
    for (const Case& c : cases) {
        const Image img = Pattern(c.f);
        auto png = EncodePNG(img);
        ASSERT_TRUE(png) << png.error().Message();
        EXPECT_EQ(PngColourType(*png), c.colour_type);
        auto back = Decode(*png);
        ASSERT_TRUE(back);
        ASSERT_EQ(back->image.Format(), c.f);
        for (int y = 0; y < img.Height(); ++y)
            for (int x = 0; x < img.Width(); ++x) ASSERT_EQ(back->image.At(x, y), img.At(x, y)) << x << "," << y;
    }
}

// Smooth ramps with noise (where filtering pays) and transparent columns.
Image Ramp(int w, int h) {
    Image ramp(w, h, PixelFormat::RGBA);
    std::uint32_t seed = 12345;
    for (int y = 0; y < ramp.Height(); ++y)
        for (int x = 0; x < ramp.Width(); ++x) {
            seed = seed * 1103515245u + 12345u;
            std::uint8_t* p = ramp.Row(y) + x * 4;
            p[0] = static_cast<std::uint8_t>(x / 3 + (seed >> 29));
            p[1] = static_cast<std::uint8_t>(y / 2);
            p[2] = static_cast<std::uint8_t>((x + y) / 5);
            p[3] = static_cast<std::uint8_t>(x < 20 ? 0 : 255);
        }
    return ramp;
}

// Hard-edged blocks of a few colours (where no filtering wins).
Image Blocks(int w, int h) {
    Image blocks(w, h, PixelFormat::RGB);
    const std::uint8_t palette[4][3] = {{255, 255, 255}, {0, 0, 0}, {200, 30, 30}, {30, 30, 200}};
    for (int y = 0; y < blocks.Height(); ++y)
        for (int x = 0; x < blocks.Width(); ++x)
            std::memcpy(blocks.Row(y) + x * 3, palette[((x / 7) ^ (y / 5) ^ (x * y / 97)) & 3], 3);
    return blocks;
}

// The zlib stream of a PNG's IDAT chunks, inflated by zlib itself: it checks every
// block and the checksum at the end. Empty when the stream is not valid.
std::string InflateIDAT(const std::string& png) {
    std::string z;
    for (const auto& [type, data] : zevo::testing::PNGChunks(png))
        if (type == "IDAT") z += data;
    z_stream s{};
    if (inflateInit(&s) != Z_OK) return {};
    std::string out(std::size_t{64} << 20, '\0');
    s.next_in = reinterpret_cast<Bytef*>(z.data());
    s.avail_in = static_cast<uInt>(z.size());
    s.next_out = reinterpret_cast<Bytef*>(out.data());
    s.avail_out = static_cast<uInt>(out.size());
    const int rc = inflate(&s, Z_FINISH);
    out.resize(s.total_out);
    const bool whole = rc == Z_STREAM_END && s.avail_in == 0;
    inflateEnd(&s);
    return whole ? out : std::string();
}

// Pictures large enough for the trial path, where filtering pays and where it does
// not, and ones past the size that is compressed in pieces on several threads: all
// decode back to the same pixels, their zlib stream is whole and valid, and a second
// encoding gives the same bytes.
TEST(EncodePNG, LargeImagesRoundTripWhicheverFilteringWins) {
    const Image images[] = {Ramp(600, 500), Blocks(700, 400), Ramp(1264, 1680), Blocks(1500, 1300)};
    for (const Image& image : images) {
        const Image* img = &image;
        SCOPED_TRACE(::testing::Message() << img->Width() << "x" << img->Height());
        auto png = EncodePNG(*img);
        ASSERT_TRUE(png) << png.error().Message();
        auto again = EncodePNG(*img);
        ASSERT_TRUE(again);
        EXPECT_EQ(*png, *again);
        auto back = Decode(*png);
        ASSERT_TRUE(back) << back.error().Message();
        ASSERT_EQ(back->image.Format(), img->Format());
        for (int y = 0; y < img->Height(); ++y)
            ASSERT_EQ(std::memcmp(back->image.Row(y), img->Row(y), static_cast<std::size_t>(img->Width()) * img->Channels()), 0)
                << "row " << y;
        EXPECT_LT(png->size(), static_cast<std::size_t>(img->Width()) * img->Height() * img->Channels() / 2);
        const std::string lines = InflateIDAT(*png);
        EXPECT_EQ(lines.size(), LineBytes(*png) * img->Height());
    }
}

// A w x h image of the given layout whose pixels take their colours from `colours`
// in a pattern that uses each of them.
Image OfColours(PixelFormat f, int w, int h, const std::vector<RGBA8>& colours) {
    Image img(w, h, f);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const RGBA8 c = colours[static_cast<std::size_t>((x / 3 + y * 7 + x * y) % static_cast<int>(colours.size()))];
            const std::uint8_t px[4] = {c.r, c.g, c.b, c.a};
            std::uint8_t* p = img.Row(y) + x * img.Channels();
            switch (f) {
                case PixelFormat::Gray: p[0] = c.r; break;
                case PixelFormat::GrayAlpha: p[0] = c.r, p[1] = c.a; break;
                default: std::memcpy(p, px, static_cast<std::size_t>(img.Channels()));
            }
        }
    return img;
}

std::vector<RGBA8> Greys(std::initializer_list<int> levels, int alpha = 255) {
    std::vector<RGBA8> out;
    for (int v : levels) out.push_back({static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(alpha)});
    return out;
}

// Many colours: every level of a ramp with the given alpha pattern.
std::vector<RGBA8> Ramp300(bool grey, bool alpha) {
    std::vector<RGBA8> out;
    for (int i = 0; i < 300; ++i) {
        const auto v = static_cast<std::uint8_t>(i % 256);
        out.push_back({v, grey ? v : static_cast<std::uint8_t>(i / 2), v, static_cast<std::uint8_t>(alpha ? i % 7 * 40 : 255)});
    }
    return out;
}

// The writer stores a raster in the smallest colour type and depth that holds it
// exactly, and every pixel reads back as it was.
TEST(EncodePNG, ChoosesTheSmallestLayoutThatHoldsThePixels) {
    struct Case {
        const char* name;
        PixelFormat f;
        int w, h;
        std::vector<RGBA8> colours;
        int colour_type, depth;
        bool trns;
    };
    const std::vector<RGBA8> four = {{255, 255, 255, 255}, {0, 0, 0, 255}, {200, 30, 30, 255}, {30, 30, 200, 255}};
    const std::vector<RGBA8> with_clear = {{255, 0, 0, 255}, {0, 0, 0, 0}, {9, 8, 7, 0}, {0, 255, 0, 128}};
    const Case cases[] = {
        {"opaque RGBA photo", PixelFormat::RGBA, 64, 40, Ramp300(false, false), 2, 8, false},
        {"RGBA with alpha", PixelFormat::RGBA, 64, 40, Ramp300(false, true), 6, 8, false},
        {"four colours", PixelFormat::RGB, 64, 40, four, 3, 2, false},
        {"one colour, opaque RGBA", PixelFormat::RGBA, 16, 16, {{10, 20, 30, 255}}, 3, 1, false},
        {"transparent colours keep their own", PixelFormat::RGBA, 64, 40, with_clear, 3, 2, true},
        {"black and white in RGB", PixelFormat::RGB, 64, 40, Greys({0, 255}), 0, 1, false},
        {"grey levels of 2 bits", PixelFormat::Gray, 64, 40, Greys({0, 85, 170, 255}), 0, 2, false},
        {"grey levels of 4 bits", PixelFormat::RGB, 64, 40, Greys({0, 17, 34, 51, 68, 255}), 0, 4, false},
        {"few odd grey levels", PixelFormat::Gray, 64, 40, Greys({3, 100, 201}), 3, 2, false},
        {"many grey levels", PixelFormat::RGB, 64, 40, Ramp300(true, false), 0, 8, false},
        {"grey with alpha", PixelFormat::GrayAlpha, 64, 40, Ramp300(true, true), 4, 8, false},
        {"grey RGBA with alpha", PixelFormat::RGBA, 64, 40, Ramp300(true, true), 4, 8, false},
        {"opaque grey with alpha channel", PixelFormat::GrayAlpha, 64, 40, Ramp300(true, false), 0, 8, false},
        {"tiny image keeps its layout", PixelFormat::RGB, 3, 2, four, 2, 8, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Image img = OfColours(c.f, c.w, c.h, c.colours);
        auto png = EncodePNG(img);
        ASSERT_TRUE(png) << png.error().Message();
        EXPECT_EQ(PngColourType(*png), c.colour_type);
        EXPECT_EQ(static_cast<unsigned char>((*png)[24]), c.depth);
        EXPECT_EQ(png->find("tRNS") != std::string::npos, c.trns);
        auto back = Decode(*png);
        ASSERT_TRUE(back) << back.error().Message();
        for (int y = 0; y < img.Height(); ++y)
            for (int x = 0; x < img.Width(); ++x) ASSERT_EQ(back->image.At(x, y), img.At(x, y)) << x << "," << y;
    }
}

TEST(EncodeJPEG, GreyIsOneComponentAndNoJFIFHeaderIsWritten) {
    struct Case {
        PixelFormat f;
        int components;
    };
    const Case cases[] = {{PixelFormat::Gray, 1}, {PixelFormat::GrayAlpha, 1}, {PixelFormat::RGB, 3}, {PixelFormat::RGBA, 3}};
    for (const Case& c : cases) {
        Image img(16, 16, c.f);
        img.Fill({90, 90, 90, 255});
        auto jpeg = EncodeJPEG(img, 90);
        ASSERT_TRUE(jpeg) << jpeg.error().Message();
        EXPECT_EQ(JpegComponents(*jpeg), c.components);
        ASSERT_GE(jpeg->size(), 4u);
        EXPECT_EQ(jpeg->substr(0, 2), "\xFF\xD8");
        EXPECT_NE(jpeg->substr(2, 2), "\xFF\xE0") << "libjpeg's own JFIF segment must stay off";
        EXPECT_EQ(jpeg->find("JFIF"), std::string::npos);
        auto back = Decode(*jpeg);
        ASSERT_TRUE(back);
        EXPECT_NEAR(back->image.At(8, 8).g, 90, 2);
    }
}

TEST(EncodeJPEG, AlphaIsFlattenedOntoWhite) {
    Image img(16, 16, PixelFormat::RGBA);
    img.Fill({0, 0, 0, 0});
    auto jpeg = EncodeJPEG(img, 90);
    ASSERT_TRUE(jpeg);
    auto back = Decode(*jpeg);
    ASSERT_TRUE(back);
    EXPECT_GE(back->image.At(8, 8).r, 253);
}

TEST(EncodeJPEG, QualityChangesTheSizeAndIsClamped) {
    const Image img = Pattern(PixelFormat::RGB, 64, 64);
    auto low = EncodeJPEG(img, 10), high = EncodeJPEG(img, 95), over = EncodeJPEG(img, 1000), top = EncodeJPEG(img, 100);
    ASSERT_TRUE(low && high && over && top);
    EXPECT_LT(low->size(), high->size());
    EXPECT_EQ(*over, *top);
}

TEST(Encode, EmptyImagesAreErrors) {
    EXPECT_FALSE(EncodePNG(Image()));
    EXPECT_FALSE(EncodeJPEG(Image(), 80));
}

}  // namespace
}  // namespace zevo::utils::images
