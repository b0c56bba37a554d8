/*
 * Renders small SVG documents and checks single pixels, along with the output size rules and the
 * rewriting of stroke widths in source text. Doc wraps a fragment in a root element, Render turns
 * the document into an image, and At reads a pixel as a Px that can be compared and printed.
 * Sample points sit in pixels that a shape covers wholly or not at all, so colours can be compared
 * exactly, while alpha that comes from averaging or opacity gets a tolerance of one step. The
 * tests share constants and helpers but no mutable state, so they can run in any order.
 */
#include "utils/images/svg_raster.h"

#include <gtest/gtest.h>

#include <string>

namespace zevo::utils::images {
namespace {

// The second argument replaces the default view box instead of adding to it, so a caller passing
// other root attributes must write its own viewBox if it needs one. Tests that then render at size
// 0 by 0 get one pixel per unit for a whole-numbered view box, which lets shape coordinates be
// read as pixel positions.
std::string Doc(std::string_view inner, std::string_view root_attrs = "viewBox=\"0 0 100 100\"") {
    return fmt::format("<svg xmlns=\"http://www.w3.org/2000/svg\" {}>{}</svg>", root_attrs, inner);
}

// Channels are plain int, so a failed comparison prints numbers, and the alpha checks can pass
// them straight to EXPECT_NEAR.
struct Px {
    int r, g, b, a;
    friend bool operator==(const Px&, const Px&) = default;
    friend std::ostream& operator<<(std::ostream& o, const Px& p) {
        return o << "(" << p.r << "," << p.g << "," << p.b << "," << p.a << ")";
    }
};

Px At(const Image& img, int x, int y) {
    RGBA8 p = img.At(x, y);
    return {p.r, p.g, p.b, p.a};
}

// Uses EXPECT rather than ASSERT because a function that returns a value cannot contain a fatal
// gtest assertion. A failed render is therefore recorded and an empty image handed back. The
// defaults give a transparent canvas and, with factor 0, stroke widths as written.
Image Render(const std::string& svg, int w, int h, bool white = false, double factor = 0) {
    auto r = rasterizeSVG(svg, w, h, white, factor);
    EXPECT_TRUE(r.has_value()) << r.error().Message();
    return r ? std::move(*r) : Image{};
}

// A transparent pixel is expected to have zero colour as well as zero alpha, so comparing with
// this also catches colour left behind under zero alpha.
constexpr Px kClear{0, 0, 0, 0};
constexpr Px kBlack{0, 0, 0, 255};
constexpr Px kWhite{255, 255, 255, 255};
constexpr Px kRed{255, 0, 0, 255};

TEST(SVGImageDimensions, FollowsTheSizeRules) {
    struct Case {
        int w, h;
        double vw, vh;
        SVGSize want;
    };
    // One given side sets the other by ratio: 1264 wide for 100x50 gives 1264 * 50 / 100 = 632.
    // Two given sides form a box to fit in, so 300x300 becomes 300x150. Negative sides count as
    // not given, and fractions round up (99.2 to 100). Without a usable view box the result is
    // square, 2048 by default. Results stay within 1 to 8192: 20000x10000 shrinks by ratio to
    // 8192x4096, and extreme ratios still leave the short side at 1.
    const Case cases[] = {
        {0, 0, 100, 50, {100, 50}},      {1264, 0, 100, 50, {1264, 632}}, {0, 316, 100, 50, {632, 316}},
        {300, 300, 100, 50, {300, 150}}, {-5, -5, 100, 50, {100, 50}},    {0, 0, 99.2, 10, {100, 10}},
        {0, 0, 0, 0, {2048, 2048}},      {1000, 0, 0, 0, {1000, 1000}},   {0, 0, 20000, 10000, {8192, 4096}},
        {9000, 0, 10, 10, {8192, 8192}}, {0, 0, 1e-6, 1e-6, {1, 1}},      {1, 0, 1000, 1, {1, 1}},
        {0, 0, 1e300, 1, {8192, 1}},     {2000000000, 0, 1e-6, 1e6, {1, 8192}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(svgImageDimensions(c.w, c.h, c.vw, c.vh), c.want) << c.w << "x" << c.h << " " << c.vw << "x" << c.vh;
}

TEST(SVGImageSize, MeasuresViewBoxOrRootSize) {
    struct Case {
        std::string svg;
        int w, h;
        SVGSize want;
    };
    // The view box wins over width and height, which count only without it. An inch is 96 pixels,
    // and a percentage gives no size, so that side alone falls back to 2048. A doctype and foreign
    // attributes or elements do not stop the measuring.
    const Case cases[] = {
        {Doc("", "viewBox=\"0 0 100 50\" width=\"10\" height=\"10\""), 0, 0, {100, 50}},
        {Doc("", "viewBox=\"0 0 100 50\""), 1264, 0, {1264, 632}},
        {Doc("", "width=\"30px\" height=\"1in\""), 0, 0, {30, 96}},
        {Doc("", "width=\"100%\" height=\"40\""), 0, 0, {2048, 40}},
        {Doc("", ""), 0, 0, {2048, 2048}},
        {"<!DOCTYPE svg><svg xmlns:x=\"urn:x\" x:a=\"1\" viewBox=\"0 0 7 3\"><x:b/></svg>", 0, 0, {7, 3}},
    };
    for (const Case& c : cases) {
        auto r = SVGImageSize(c.svg, c.w, c.h);
        ASSERT_TRUE(r.has_value()) << c.svg << ": " << r.error().Message();
        EXPECT_EQ(*r, c.want) << c.svg;
    }
    // Measuring and rasterizing must refuse the same inputs: an unclosed tag, a root that is not
    // svg even though its namespace is right, and empty input.
    for (const char* bad : {"<svg", "<html xmlns=\"http://www.w3.org/2000/svg\"/>", ""}) {
        EXPECT_FALSE(SVGImageSize(bad, 0, 0).has_value()) << bad;
        EXPECT_FALSE(RasterizeSVGToImage(bad, 10, 10, 0).has_value()) << bad;
    }
}

TEST(ScaleSVGStrokeWidth, RewritesAttributesAndDeclarations) {
    struct Case {
        const char* in;
        double factor;
        const char* want;
    };
    // The inputs are fragments, since the rewriting works on text and needs no well-formed XML.
    // Only the number changes, so quotes, spacing, units and even a trailing point survive: "1."
    // doubled becomes "2.". A longer name such as stroke-widths and a value such as inherit are
    // passed over without ending the search. Factors of 1, 0 or below leave the text as it was.
    const Case cases[] = {
        {"<path stroke-width=\"0.25\"/>", 4, "<path stroke-width=\"1\"/>"},
        {"style=\"stroke-width: 2px\"", 4, "style=\"stroke-width: 8px\""},
        {"stroke-width = '1.5' stroke-width:.5;stroke-width:3", 3, "stroke-width = '4.5' stroke-width:1.5;stroke-width:9"},
        {"stroke-width=\"1.\"", 2, "stroke-width=\"2.\""},
        {"stroke-width=\"inherit\" stroke-width=\"1\"", 2, "stroke-width=\"inherit\" stroke-width=\"2\""},
        {"stroke-widths stroke-width\n=\n7", 0.5, "stroke-widths stroke-width\n=\n3.5"},
        {"stroke-width=\"3\"", 1, "stroke-width=\"3\""},
        {"stroke-width=\"3\"", 0, "stroke-width=\"3\""},
        {"stroke-width=\"3\"", -2, "stroke-width=\"3\""},
        // the shortest decimal form, never an exponent
        {"stroke-width=\"1000000\"", 1e6, "stroke-width=\"1000000000000\""},
        {"stroke-width=\"1000001\"", 0.5, "stroke-width=\"500000.5\""},
    };
    for (const Case& c : cases) EXPECT_EQ(ScaleSVGStrokeWidth(c.in, c.factor), c.want) << c.in;
}

TEST(RasterizeSVG, FillsRectangleOnTransparentOrWhiteCanvas) {
    std::string svg = Doc("<rect x=\"2\" y=\"2\" width=\"6\" height=\"6\" fill=\"#f00\"/>", "viewBox=\"0 0 10 10\"");
    Image clear = Render(svg, 0, 0);
    ASSERT_EQ(clear.Width(), 10);
    ASSERT_EQ(clear.Height(), 10);
    EXPECT_EQ(static_cast<int>(clear.Stride()), 40);
    // The rectangle spans units 2 to 8, so pixels 2 to 7 are filled and pixel 8 is the first one
    // outside.
    EXPECT_EQ(At(clear, 2, 2), kRed);
    EXPECT_EQ(At(clear, 7, 7), kRed);
    EXPECT_EQ(At(clear, 1, 5), kClear);
    EXPECT_EQ(At(clear, 8, 5), kClear);

    // A width of 20 alone gives a 20x20 raster at two pixels per unit. Pixel 10,10 is then unit
    // 5,5 inside the rectangle, and pixel 0,0 shows the bare canvas.
    auto white = RasterizeSVGToImage(svg, 20, 0, 0);
    ASSERT_TRUE(white.has_value());
    ASSERT_EQ(white->Width(), 20);
    EXPECT_EQ(At(*white, 0, 0), kWhite);
    EXPECT_EQ(At(*white, 10, 10), kRed);
    auto transparent = RasterizeSVGToTransparentImage(svg, 20, 0, 0);
    ASSERT_TRUE(transparent.has_value());
    EXPECT_EQ(At(*transparent, 0, 0), kClear);
}

TEST(RasterizeSVG, FillRulesMakeHoles) {
    // Two squares wound the same way: even-odd leaves a hole, nonzero does not.
    std::string path = "<path d=\"M0 0H100V100H0Z M25 25H75V75H25Z\" fill-rule=\"";
    // The centre is enclosed twice in the same direction, so its winding number is 2: even, hence
    // a hole under even-odd, but not zero, hence filled under nonzero. Reversing the inner square
    // below makes it 1 - 1 = 0.
    Image evenodd = Render(Doc(path + "evenodd\"/>"), 100, 100);
    Image nonzero = Render(Doc(path + "nonzero\"/>"), 100, 100);
    EXPECT_EQ(At(evenodd, 10, 10), kBlack);
    EXPECT_EQ(At(evenodd, 50, 50), kClear);
    EXPECT_EQ(At(nonzero, 50, 50), kBlack);
    // Wound the other way, the inner square is a hole under nonzero too.
    Image reversed = Render(Doc("<path d=\"M0 0H100V100H0Z M25 25V75H75V25Z\"/>"), 100, 100);
    EXPECT_EQ(At(reversed, 50, 50), kClear);
}

TEST(RasterizeSVG, StrokesDashesCapsAndJoins) {
    // A horizontal line at y 5, 2 wide, dashed 10 on 10 off.
    Image dashed = Render(
        Doc("<path d=\"M0 5H100\" fill=\"none\" stroke=\"black\" stroke-width=\"2\" stroke-dasharray=\"10 10\"/>",
            "viewBox=\"0 0 100 10\""),
        0, 0);
    // Dashes cover 0-10, 20-30, 40-50 and so on, and the samples keep clear of the dash ends. Row
    // 4 spans y 4 to 5, inside the stroke's 4 to 6.
    for (int x : {2, 8, 22, 45, 88}) EXPECT_EQ(At(dashed, x, 4), kBlack) << x;
    for (int x : {12, 18, 35, 71}) EXPECT_EQ(At(dashed, x, 4), kClear) << x;
    EXPECT_EQ(At(dashed, 5, 7), kClear);  // outside the stroke width
    Image offset = Render(
        Doc("<path d=\"M0 5H100\" stroke=\"black\" stroke-width=\"2\" stroke-dasharray=\"10\" stroke-dashoffset=\"10\"/>",
            "viewBox=\"0 0 100 10\""),
        0, 0);
    // A single dash length serves for both dash and gap. The offset of 10 skips the first dash, so
    // the line starts with a gap over 0-10 and paints 10-20.
    EXPECT_EQ(At(offset, 5, 4), kClear);
    EXPECT_EQ(At(offset, 15, 4), kBlack);
    // A pattern far finer than the outline is long is drawn as its average coverage.
    Image fine = Render(Doc("<path d=\"M0 5H100\" stroke=\"black\" stroke-width=\"2\" "
                                "stroke-dasharray=\"0.00001 0.00003\"/>",
                                "viewBox=\"0 0 100 10\""),
                            0, 0);
    // The dash is 0.00001 of a 0.00004 period, a quarter, and 255 / 4 is about 64.
    EXPECT_NEAR(At(fine, 50, 4).a, 64, 1);

    // Caps: butt ends at the end point, square reaches half the width beyond it.
    std::string line = "<line x1=\"10\" y1=\"10\" x2=\"20\" y2=\"10\" stroke=\"red\" stroke-width=\"6\" stroke-linecap=\"";
    Image butt = Render(Doc(line + "butt\"/>", "viewBox=\"0 0 40 20\""), 0, 0);
    Image square = Render(Doc(line + "square\"/>", "viewBox=\"0 0 40 20\""), 0, 0);
    // The line ends at x 20 and half its width is 3, so the square cap fills pixels 20 to 22 and
    // pixel 23 is already clear.
    EXPECT_EQ(At(butt, 21, 10), kClear);
    EXPECT_EQ(At(square, 21, 10), kRed);
    EXPECT_EQ(At(square, 23, 10), kClear);

    // Joins: a sharp corner keeps its miter point only under a large enough limit.
    std::string corner = "<path d=\"M10 30L20 5L30 30\" fill=\"none\" stroke=\"black\" stroke-width=\"4\" ";
    Image miter = Render(Doc(corner + "stroke-miterlimit=\"10\"/>", "viewBox=\"0 0 40 40\""), 0, 0);
    Image bevel = Render(Doc(corner + "stroke-linejoin=\"bevel\"/>", "viewBox=\"0 0 40 40\""), 0, 0);
    // The sides lean 10 across for 25 down, which makes the miter about 2.7 times the stroke
    // width, under the limit of 10, with its tip just above y 0. The bevel stops near y 4.26, so
    // row 3 separates the two.
    EXPECT_EQ(At(miter, 20, 3).a, 255);
    EXPECT_EQ(At(bevel, 20, 3).a, 0);
}

TEST(RasterizeSVG, StrokeFactorWidensStrokes) {
    std::string svg = Doc("<path d=\"M0 10H40\" stroke=\"black\" stroke-width=\"1\"/>", "viewBox=\"0 0 40 20\"");
    // At width 1 the stroke covers y 9.5 to 10.5. The factor of 4 widens it to 8 to 12, which
    // takes in row 8.
    EXPECT_EQ(At(Render(svg, 0, 0), 20, 8), kClear);
    EXPECT_EQ(At(Render(svg, 0, 0, false, 4), 20, 8), kBlack);
}

TEST(RasterizeSVG, AppliesOpacities) {
    std::string two = "<rect width=\"6\" height=\"10\"/><rect x=\"4\" width=\"6\" height=\"10\"/>";
    // Group opacity composites the group first: the overlap is no darker than the rest.
    Image group = Render(Doc("<g opacity=\"0.5\">" + two + "</g>", "viewBox=\"0 0 10 10\""), 0, 0);
    // The rectangles overlap over x 4 to 6, so pixel 1 lies in one of them and pixel 5 in both.
    EXPECT_NEAR(At(group, 1, 5).a, 128, 1);
    EXPECT_NEAR(At(group, 5, 5).a, 128, 1);
    // Fill opacity applies per shape: the overlap is darker.
    Image each = Render(Doc("<g fill-opacity=\"0.5\">" + two + "</g>", "viewBox=\"0 0 10 10\""), 0, 0);
    EXPECT_NEAR(At(each, 1, 5).a, 128, 1);
    // Two layers at half opacity leave 0.5 * 0.5 = 0.25 uncovered, and 0.75 * 255 is about 191.
    EXPECT_NEAR(At(each, 5, 5).a, 191, 1);
    // Straight alpha: the colour stays red where it is translucent.
    Image red = Render(Doc("<rect width=\"10\" height=\"10\" fill=\"red\" fill-opacity=\"0.25\"/>",
                               "viewBox=\"0 0 10 10\""),
                           0, 0);
    EXPECT_EQ(At(red, 5, 5).r, 255);
    EXPECT_NEAR(At(red, 5, 5).a, 64, 1);
    // Deeply nested group opacities still multiply (the deepest fold into the paint).
    std::string nested = "<rect width=\"10\" height=\"10\"/>";
    for (int i = 0; i < 6; ++i) nested = "<g opacity=\"0.5\">" + nested + "</g>";
    Image deep = Render(Doc(nested, "viewBox=\"0 0 10 10\""), 0, 0);
    // Six halvings give 255 / 64, about 4.
    EXPECT_NEAR(At(deep, 5, 5).a, 4, 1);
}

TEST(RasterizeSVG, MapsViewBoxAndNestedTransforms) {
    // The view box is stretched over the whole raster: 99.2 units fill 100 pixels.
    Image wide = Render(Doc("<rect width=\"99.2\" height=\"10\"/>", "viewBox=\"0 0 99.2 10\""), 0, 0);
    ASSERT_EQ(wide.Width(), 100);
    // Unstretched, the rectangle would cover only a fifth of the last pixel and leave it
    // translucent.
    EXPECT_EQ(At(wide, 99, 5), kBlack);
    // A view box origin other than 0,0.
    Image shifted = Render(Doc("<rect x=\"50\" y=\"50\" width=\"5\" height=\"5\"/>", "viewBox=\"50 50 10 10\""), 0, 0);
    EXPECT_EQ(At(shifted, 2, 2), kBlack);
    EXPECT_EQ(At(shifted, 7, 7), kClear);
    // Transforms nest: translate, then scale, then the shape.
    Image nested = Render(Doc("<g transform=\"translate(5 0)\"><g transform=\"scale(2)\">"
                                  "<rect width=\"2\" height=\"2\" fill=\"red\"/></g></g>",
                                  "viewBox=\"0 0 10 10\""),
                              0, 0);
    // The 2x2 square is scaled to 4x4 and then moved to x 5, filling x 5 to 8 and y 0 to 3. In the
    // opposite order the shift would double to 10 and push it off the canvas.
    EXPECT_EQ(At(nested, 5, 0), kRed);
    EXPECT_EQ(At(nested, 8, 3), kRed);
    EXPECT_EQ(At(nested, 4, 1), kClear);
    EXPECT_EQ(At(nested, 9, 4), kClear);
}

TEST(RasterizeSVG, LeavesOutWhatItDoesNotSupport) {
    std::string svg =
        "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><!DOCTYPE svg [<!ENTITY e \"x\">]>"
        "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:i=\"urn:i\" viewBox=\"0 0 10 10\" class=\"c\">"
        "<style>rect { fill: blue }</style><defs><rect width=\"10\" height=\"10\"/></defs>"
        "<text>&e;</text><i:layer><rect width=\"10\" height=\"10\"/></i:layer>"
        "<rect width=\"5\" height=\"10\" fill=\"rgb(0, 100%, 0)\" filter=\"url(#f)\" transform=\"bogus\"/>"
        "<rect x=\"5\" width=\"5\" height=\"10\" fill=\"url(#g) #00f\" style=\"stroke; fill-opacity: 2\"/>"
        "<g display=\"none\"><rect width=\"10\" height=\"10\"/></g>"
        "<rect width=\"10\" height=\"10\" fill=\"url(#g)\"/><rect width=\"-1\" height=\"10\"/>"
        "<path d=\"M0 9.5 H10 L\" stroke=\"red\" fill=\"none\"/><svg><rect width=\"10\" height=\"10\"/></svg>"
        "</svg>";
    // The two half-width rectangles are the expected picture: green despite its filter and bad
    // transform, and blue from the colour after the url, with opacity 2 held to 1. The hidden
    // group, the rectangle with only a url paint and the nested svg come after them, so drawing
    // any of those in black would hide the colours checked here.
    Image img = Render(svg, 0, 0);
    EXPECT_EQ(At(img, 1, 8), (Px{0, 255, 0, 255}));
    EXPECT_EQ(At(img, 8, 1), (Px{0, 0, 255, 255}));
    EXPECT_EQ(At(img, 1, 9), kRed);  // the path drawn up to its error
}

}  // namespace
}  // namespace zevo::utils::images
