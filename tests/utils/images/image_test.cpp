/*
 * Checks pixel storage first, then the conversions built on it. Images a few pixels wide are
 * filled with one colour, or written byte by byte through Row, and read back through At, which
 * widens each layout to RGBA8. FlattenOnWhite and ToGray are then compared with hand-worked
 * values, including which layout comes out. A last table pins the name and media type of the image
 * formats.
 */
#include "utils/images/image.h"

#include <gtest/gtest.h>

#include <cstring>

namespace zevo::utils::images {
namespace {

TEST(Image, OpacityFollowsEveryAlphaSample) {
    Image rgb(3, 2, PixelFormat::RGB);
    rgb.Fill({1, 2, 3, 0});  // alpha of the fill colour means nothing without a channel
    EXPECT_TRUE(rgb.IsOpaque());
    EXPECT_EQ(rgb.At(2, 1), (RGBA8{1, 2, 3, 255}));

    for (PixelFormat f : {PixelFormat::RGBA, PixelFormat::GrayAlpha}) {
        Image img(5, 4, f);
        img.Fill({9, 9, 9, 255});
        EXPECT_TRUE(img.IsOpaque());
        // Row 3, column 4 is the bottom right pixel and alpha is its last channel: byte 4 * 4 + 3
        // = 19 for RGBA, 4 * 2 + 1 = 9 for GrayAlpha. A scan that stops one sample early would
        // still report opaque.
        img.Row(3)[4 * img.Channels() + img.Channels() - 1] = 254;  // the very last sample
        EXPECT_FALSE(img.IsOpaque());
    }
    // An empty image has no sample below 255, so it counts as opaque.
    EXPECT_TRUE(Image().IsOpaque());
}

TEST(Image, StrideLeavesPaddingAlone) {
    // Three grey bytes per row in a stride of 16 leave 13 bytes of padding.
    Image img(3, 2, PixelFormat::Gray, 16);
    EXPECT_EQ(img.Stride(), 16u);
    img.Fill({7, 0, 0, 255});
    EXPECT_EQ(img.Row(1) - img.Row(0), 16);
    // Grey takes the red sample of the fill as it is; a luma of (7, 0, 0) would give 2.
    EXPECT_EQ(img.At(2, 1), (RGBA8{7, 7, 7, 255}));
    const Image copy = img.Clone();
    EXPECT_EQ(copy.Stride(), 16u);
    EXPECT_EQ(copy.At(2, 1), img.At(2, 1));
}

TEST(Image, FlattenOnWhiteBlendsByAlpha) {
    struct Case {
        RGBA8 in;
        RGBA8 want;
    };
    // Each channel is c * a / 255 + 255 - a. In the last case a = 51 is one fifth, so 100 becomes
    // 20 + 204 = 224.
    const Case cases[] = {
        {{200, 10, 0, 255}, {200, 10, 0, 255}},    // opaque keeps its colour
        {{200, 10, 0, 0}, {255, 255, 255, 255}},   // transparent becomes white
        {{0, 0, 0, 128}, {127, 127, 127, 255}},    // half black over white
        {{100, 200, 50, 51}, {224, 244, 214, 255}},
    };
    for (const Case& c : cases) {
        Image img(1, 1, PixelFormat::RGBA);
        img.Fill(c.in);
        const Image flat = FlattenOnWhite(img);
        EXPECT_EQ(flat.Format(), PixelFormat::RGB);
        EXPECT_EQ(flat.At(0, 0), c.want) << int(c.in.r) << "," << int(c.in.a);

        Image grey(1, 1, PixelFormat::GrayAlpha);
        grey.Fill(c.in);
        const Image gflat = FlattenOnWhite(std::move(grey));
        EXPECT_EQ(gflat.Format(), PixelFormat::Gray);
        EXPECT_EQ(gflat.At(0, 0).r, c.want.r);
    }
    Image rgb(2, 2, PixelFormat::RGB);
    rgb.Fill({5, 6, 7, 255});
    // Taken before the move, since rgb may not be used for its pixels afterwards.
    const std::uint8_t* pixels = rgb.Data();
    const Image same = FlattenOnWhite(std::move(rgb));
    EXPECT_EQ(same.Data(), pixels);  // nothing to flatten: moved, not copied
}

TEST(Image, ToGrayUsesLumaAndKeepsAlpha) {
    Image img(3, 1, PixelFormat::RGBA);
    // Red gives 0.299 * 255 = 76.2, so 76; green gives 0.587 * 255 = 149.7, so 150.
    const RGBA8 px[3] = {{255, 0, 0, 255}, {0, 255, 0, 10}, {123, 123, 123, 0}};
    // The copy relies on RGBA8 being four bytes in the order r, g, b, a.
    for (int x = 0; x < 3; ++x) std::memcpy(img.Row(0) + x * 4, &px[x], 4);
    const Image g = ToGray(img);
    ASSERT_EQ(g.Format(), PixelFormat::GrayAlpha);
    EXPECT_EQ(g.At(0, 0), (RGBA8{76, 76, 76, 255}));
    EXPECT_EQ(g.At(1, 0), (RGBA8{150, 150, 150, 10}));
    EXPECT_EQ(g.At(2, 0), (RGBA8{123, 123, 123, 0}));  // equal samples stay exact
}

TEST(Image, FormatNamesAndMediaTypes) {
    struct Case {
        ImageFormat f;
        const char* name;
        const char* mime;
    };
    const Case cases[] = {{ImageFormat::Jpeg, "jpeg", "image/jpeg"}, {ImageFormat::Png, "png", "image/png"},
                          {ImageFormat::Gif, "gif", "image/gif"},    {ImageFormat::Bmp, "bmp", "image/bmp"},
                          {ImageFormat::Tiff, "tiff", "image/tiff"}, {ImageFormat::Webp, "webp", "image/webp"}};
    for (const Case& c : cases) {
        EXPECT_EQ(FormatName(c.f), c.name);
        EXPECT_EQ(FormatMimeType(c.f), c.mime);
    }
}

}  // namespace
}  // namespace zevo::utils::images
