// The built-in artwork (vignettes and the default cover) reads as vector artwork and
// renders as described.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/scratch.h"
#include "utils/images/svg_raster.h"
#include "utils/images/vector_svg.h"

namespace zevo::utils::images {
namespace {

// Reads from the source tree, so the test needs the checkout it was built from. A missing file is
// recorded as a failure but does not stop the caller.
std::string ReadBuiltin(const std::string& name) {
    const std::string path = std::string(ZEVO_SOURCE_DIR "/src/state/builtin/") + name;
    EXPECT_TRUE(std::filesystem::is_regular_file(path)) << name;
    return zevo::testing::ReadFileBytes(path);
}

// The size each drawing is expected to declare, in its own units.
struct Vignette {
    const char* name;
    double width, height;
};

const Vignette kVignettes[] = {
    {"book-title-top", 500, 80},      {"book-title-bottom", 500, 80},    {"chapter-title-top", 300, 20},
    {"chapter-title-bottom", 300, 20}, {"chapter-end", 300, 20},          {"section-title-top", 240, 24},
    {"section-title-bottom", 240, 24}, {"section-end", 240, 24},
};

std::string VignetteSVG(std::string_view name) { return ReadBuiltin("vignettes/" + std::string(name) + ".svg"); }

// ASSERT macros cannot be used in a function that returns a value, so a failed render is recorded
// and yields an empty image. Callers should compare sizes before they index pixels.
Image Render(const std::string& svg, int w, int h, double factor) {
    auto r = RasterizeSVGToTransparentImage(svg, w, h, factor);
    EXPECT_TRUE(r.has_value()) << r.error().Message();
    return r ? std::move(*r) : Image{};
}

// Checks the parsed scene first, then the rendered pixels, since a correct scene could still be
// painted wrongly. The paths must have no fill and an opaque black stroke.
TEST(BuiltinVignettes, AreBlackStrokesOnTransparentGround) {
    for (const Vignette& v : kVignettes) {
        SCOPED_TRACE(v.name);
        std::string svg = VignetteSVG(v.name);
        auto scene = ReadVectorSVG(svg);
        ASSERT_TRUE(scene.has_value()) << scene.error().Message();
        EXPECT_EQ(scene->Width, v.width);
        EXPECT_EQ(scene->Height, v.height);
        for (const VectorSVGPath& p : scene->Paths) {
            EXPECT_FALSE(p.Fill.has_value());
            EXPECT_EQ(p.Stroke, (SVGColor{0, 0, 0, 255}));
        }
        // At its own size, at screen width, and with the stroke factor used for Kindle.
        for (auto [w, factor] : {std::pair{0, 1.0}, std::pair{1264, 1.0}, std::pair{1264, 4.0}}) {
            // With a height of 0 only the width is asked for, and with both at 0 the drawing's own
            // size is used.
            Image img = Render(svg, w, 0, factor);
            ASSERT_EQ(img.Width(), w > 0 ? w : static_cast<int>(v.width));
            long painted = 0;
            bool black = true;
            for (int y = 0; y < img.Height(); ++y)
                for (int x = 0; x < img.Width(); ++x) {
                    RGBA8 px = img.At(x, y);
                    // The colour of a fully transparent pixel is not seen, so only painted ones
                    // are counted and tested for black.
                    if (px.a == 0) continue;
                    ++painted;
                    black = black && px.r == 0 && px.g == 0 && px.b == 0;
                }
            // Loose bounds: at 500 by 80 more than 250 and fewer than 20000 pixels must be
            // painted, which rules out both a blank image and a flooded one.
            EXPECT_GT(painted, img.Width() / 2) << "width " << w;
            EXPECT_LT(painted, static_cast<long>(img.Width()) * img.Height() / 2) << "width " << w;
            EXPECT_TRUE(black) << "width " << w;
        }
    }
}

// Row y of the top drawing is compared with row height - 1 - y of the bottom one. Only alpha
// matters here, as the colour is covered by the test above.
TEST(BuiltinVignettes, BottomIsTopMirrored) {
    for (const char* kind : {"book-title", "chapter-title", "section-title"}) {
        SCOPED_TRACE(kind);
        Image top = Render(VignetteSVG(std::string(kind) + "-top"), 1264, 0, 1);
        Image bottom = Render(VignetteSVG(std::string(kind) + "-bottom"), 1264, 0, 1);
        // Must hold before the loop, which uses the height of one image to index the other.
        ASSERT_EQ(top.Height(), bottom.Height());
        int worst = 0;
        for (int y = 0; y < top.Height(); ++y)
            for (int x = 0; x < top.Width(); ++x)
                worst = std::max(worst, std::abs(top.At(x, y).a - bottom.At(x, top.Height() - 1 - y).a));
        EXPECT_LE(worst, 32);  // anti-aliasing is not exactly symmetric
    }
}

// Both are rendered at their own width of 240, so strokes they share fall on the same pixels and
// no tolerance is needed for them.
TEST(BuiltinVignettes, SectionEndAddsAnArcToSectionTitleBottom) {
    Image bottom = Render(VignetteSVG("section-title-bottom"), 240, 0, 1);
    Image end = Render(VignetteSVG("section-end"), 240, 0, 1);
    ASSERT_EQ(bottom.Height(), end.Height());
    long extra = 0;
    for (int y = 0; y < end.Height(); ++y)
        for (int x = 0; x < end.Width(); ++x) {
            EXPECT_GE(end.At(x, y).a, bottom.At(x, y).a) << x << "," << y;
            // The margin of 64 levels leaves out faint edge differences, so only clearly added ink
            // counts.
            if (end.At(x, y).a > bottom.At(x, y).a + 64) ++extra;
        }
    EXPECT_GT(extra, 150);  // the arc spans most of the width
}

TEST(BuiltinCover, RendersAtScreenSize) {
    std::string svg = ReadBuiltin("default-cover.svg");
    auto scene = ReadVectorSVG(svg);
    ASSERT_TRUE(scene.has_value()) << scene.error().Message();
    EXPECT_EQ(scene->Width, 1264);
    EXPECT_EQ(scene->Height, 1680);

    auto img = RasterizeSVGToImage(svg, 1264, 1680, 0);
    ASSERT_TRUE(img.has_value()) << img.error().Message();
    ASSERT_EQ(img->Width(), 1264);
    ASSERT_EQ(img->Height(), 1680);
    // Packs a pixel as 0xRRGGBB for comparison and checks at each sample that the cover is opaque.
    auto rgb = [&](int x, int y) {
        RGBA8 p = img->At(x, y);
        EXPECT_EQ(p.a, 255);
        return (p.r << 16) | (p.g << 8) | p.b;
    };
    EXPECT_EQ(rgb(0, 0), 0x888888);       // the ground
    EXPECT_EQ(rgb(632, 500), 0x888888);
    // (632, 840) is the centre of the 1264 by 1680 page.
    EXPECT_EQ(rgb(632, 840), 0x111111);   // the medallion's dot
    EXPECT_EQ(rgb(44, 1000), 0x111111);   // the heavy outer frame
    // Mirrors the sample at x = 44: 1263 - 44 = 1219.
    EXPECT_EQ(rgb(1219, 1000), 0x111111);
    // Fitted into a smaller screen it keeps its aspect ratio.
    auto small = SVGImageSize(svg, 600, 600);
    ASSERT_TRUE(small.has_value());
    // The height is the tighter limit: 1264 * 600 / 1680 = 451.4, which gives 451.
    EXPECT_EQ(*small, (SVGSize{451, 600}));
}

}  // namespace
}  // namespace zevo::utils::images
