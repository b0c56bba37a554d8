#include "utils/images/resample.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace zevo::utils::images {
namespace {

using ::testing::HasSubstr;

const ResampleFilter kFilters[] = {ResampleFilter::Lanczos, ResampleFilter::Linear};

// A smooth wave across an axis: the value at normalised position t in [0, 1], with
// `cycles` periods. It is steep enough that a window misplaced by half a pixel shows.
double Wave(double t, double cycles) { return 128.0 + 100.0 * std::sin(2.0 * std::numbers::pi * cycles * t); }

// One period per 32 pixels of the coarser of the source and target grids.
double Cycles(int a, int b) { return std::min(a, b) / 32.0; }

// RGB image whose red waves across, green waves down and blue is constant.
Image WaveImage(int w, int h, double cx, double cy) {
    Image img(w, h, PixelFormat::RGB);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint8_t* p = img.Row(y) + x * 3;
            p[0] = static_cast<std::uint8_t>(std::lround(Wave((x + 0.5) / w, cx)));
            p[1] = static_cast<std::uint8_t>(std::lround(Wave((y + 0.5) / h, cy)));
            p[2] = 77;
        }
    return img;
}

TEST(Resize, SizesIncludingTheAspectRatioRule) {
    struct Case {
        int sw, sh, w, h, want_w, want_h;
    };
    const Case cases[] = {
        {400, 300, 100, 50, 100, 50},     // exact size, aspect ignored
        {400, 300, 0, 150, 200, 150},     // width follows
        {400, 300, 100, 0, 100, 75},      // height follows
        {3, 1000, 0, 10, 1, 10},          // follows, but never below 1
        {10, 7, 0, 5, 7, 5},              // 7.14 rounds to 7
        {10, 7, 15, 0, 15, 11},           // 10.5 rounds half up
        {50, 40, 120, 90, 120, 90},       // enlarging
        {8192, 2, 8192, 1, 8192, 1},      // the largest side allowed
    };
    for (const Case& c : cases)
        for (ResampleFilter f : kFilters) {
            Image src(c.sw, c.sh, PixelFormat::Gray);
            src.Fill({128, 128, 128, 255});
            auto got = Resize(src, c.w, c.h, f);
            ASSERT_TRUE(got) << got.error().Message();
            EXPECT_EQ(got->Width(), c.want_w) << c.sw << "x" << c.sh << " -> " << c.w << "x" << c.h;
            EXPECT_EQ(got->Height(), c.want_h) << c.sw << "x" << c.sh << " -> " << c.w << "x" << c.h;
            EXPECT_EQ(got->Format(), PixelFormat::Gray);
        }
}

TEST(Resize, RefusesBadTargets) {
    Image src(100, 50, PixelFormat::RGB);
    src.Fill({1, 2, 3, 255});
    struct Case {
        int w, h;
        const char* message;
    };
    const Case cases[] = {
        {0, 0, "resize: invalid target size 0x0"},
        {-5, 10, "resize: invalid target size -5x10"},
        {8193, 10, "resize: target size 8193x10 exceeds 8192 pixels a side"},
        {0, 5000, "resize: target size 10000x5000 exceeds 8192 pixels a side"},  // by the aspect rule
    };
    for (const Case& c : cases) {
        auto got = Resize(src, c.w, c.h, ResampleFilter::Lanczos);
        ASSERT_FALSE(got) << c.w << "x" << c.h;
        EXPECT_EQ(got.error().Message(), c.message);
    }
    auto empty = Resize(Image(), 10, 10, ResampleFilter::Linear);
    ASSERT_FALSE(empty);
    EXPECT_THAT(empty.error().Message(), HasSubstr("empty source image"));
}

// Downscaling, upscaling and mixed scaling keep a smooth gradient within a couple of
// levels of the analytic one at every output pixel centre (away from the borders,
// where the clamped window legitimately bends it). The large case runs on several
// threads, so a seam between thread chunks would show as well.
TEST(Resize, GradientStaysCloseToTheAnalyticOne) {
    struct Case {
        int sw, sh, w, h;
    };
    const Case cases[] = {{640, 480, 200, 150}, {100, 80, 331, 257}, {300, 200, 90, 410}, {2400, 1800, 700, 525}};
    for (const Case& c : cases)
        for (ResampleFilter f : kFilters) {
            SCOPED_TRACE(::testing::Message() << c.sw << "x" << c.sh << " -> " << c.w << "x" << c.h << " filter "
                                              << static_cast<int>(f));
            const double cx = Cycles(c.sw, c.w), cy = Cycles(c.sh, c.h);
            const Image src = WaveImage(c.sw, c.sh, cx, cy);
            auto got = Resize(src, c.w, c.h, f);
            ASSERT_TRUE(got) << got.error().Message();
            double worst = 0;
            const int mx = std::max(6, c.w / 20), my = std::max(6, c.h / 20);
            for (int y = my; y < c.h - my; ++y)
                for (int x = mx; x < c.w - mx; ++x) {
                    const std::uint8_t* p = got->Row(y) + x * 3;
                    worst = std::max(worst, std::fabs(p[0] - Wave((x + 0.5) / c.w, cx)));
                    worst = std::max(worst, std::fabs(p[1] - Wave((y + 0.5) / c.h, cy)));
                    worst = std::max(worst, std::fabs(p[2] - 77.0));
                }
            EXPECT_LE(worst, 2.0);
        }
}

TEST(Resize, FlatColourStaysExact) {
    // Weights that do not add up to one show as a drift of flat areas, borders included.
    for (ResampleFilter f : kFilters)
        for (PixelFormat fmt : {PixelFormat::Gray, PixelFormat::RGB, PixelFormat::RGBA, PixelFormat::GrayAlpha}) {
            Image src(97, 61, fmt);
            src.Fill({201, 13, 250, 255});
            auto got = Resize(src, 40, 143, f);
            ASSERT_TRUE(got);
            EXPECT_EQ(got->Format(), fmt);
            const RGBA8 want = src.At(0, 0);
            for (int y = 0; y < got->Height(); ++y)
                for (int x = 0; x < got->Width(); ++x) ASSERT_EQ(got->At(x, y), want) << x << "," << y;
        }
}

TEST(Resize, TransparentPixelsLendNoColour) {
    // Left half opaque red, right half fully transparent green: filtered with
    // straight alpha, the edge would turn olive; premultiplied, it stays red.
    for (ResampleFilter f : kFilters) {
        Image src(64, 16, PixelFormat::RGBA);
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 64; ++x) {
                std::uint8_t* p = src.Row(y) + x * 4;
                const bool left = x < 32;
                p[0] = left ? 255 : 0;
                p[1] = left ? 0 : 255;
                p[2] = 0;
                p[3] = left ? 255 : 0;
            }
        auto got = Resize(src, 21, 5, f);
        ASSERT_TRUE(got);
        bool saw_edge = false;
        for (int x = 0; x < 21; ++x) {
            const RGBA8 px = got->At(x, 2);
            if (px.a == 0) continue;
            EXPECT_GE(px.r, 250) << x;
            EXPECT_LE(px.g, 2) << x;
            if (px.a < 255) saw_edge = true;
        }
        EXPECT_TRUE(saw_edge);
    }
}

TEST(Resize, SameSizeIsACopy) {
    const Image src = WaveImage(33, 21, 1, 1);
    auto got = Resize(src, 33, 21, ResampleFilter::Lanczos);
    ASSERT_TRUE(got);
    for (int y = 0; y < 21; ++y)
        for (int x = 0; x < 33; ++x) ASSERT_EQ(got->At(x, y), src.At(x, y));
}

}  // namespace
}  // namespace zevo::utils::images
