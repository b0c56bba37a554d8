/*
 * Checks the strict reader, which either turns an SVG document into a list of paths with resolved
 * style, transform and fixed-point outline, or refuses it with a precise message. Refusals are
 * rows of one parameterized table, each compared by exact text and by whether the error wraps
 * ErrUnsupportedSVG. Accepted documents go through MustRead, and the tests then inspect the fields
 * of the resulting scene. The last tests call the number parsers directly, since their limits and
 * messages show up again in the reader's refusals. No state is shared between tests.
 */
#include "utils/images/vector_svg.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "utils/images/svg_parse.h"

namespace zevo::utils::images {
namespace {

// The columns in the expected XML errors count this wrapper's text. With the default view box the
// opening tag takes 62 characters, so in "<g></rect>" the mismatched name starts at column 68.
// Changing the wrapper or its default shifts those numbers.
std::string Doc(std::string_view inner, std::string_view root_attrs = "viewBox=\"0 0 100 100\"") {
    return fmt::format("<svg xmlns=\"http://www.w3.org/2000/svg\" {}>{}</svg>", root_attrs, inner);
}

// A failed read is reported together with its document and yields an empty scene, so an ASSERT on
// the path count can stop a test before it indexes Paths.
VectorSVG MustRead(const std::string& svg) {
    auto r = ReadVectorSVG(svg);
    EXPECT_TRUE(r.has_value()) << r.error().Message() << "\n" << svg;
    return r ? *r : VectorSVG{};
}

// The name becomes part of the gtest test name, so it must be unique in the table and hold only
// letters and digits. Errors from the XML parsing itself set wraps to false, and their messages
// have no "unsupported vector SVG" prefix.
struct RefusalCase {
    const char* name;
    std::string svg;
    std::string message;
    bool wraps = true;  // the error wraps ErrUnsupportedSVG
};

// The fixture holds nothing. It exists to carry the parameter type for the table below.
class ReadVectorSVGRefusal : public testing::TestWithParam<RefusalCase> {};

TEST_P(ReadVectorSVGRefusal, FailsWithExactMessage) {
    const RefusalCase& c = GetParam();
    auto r = ReadVectorSVG(c.svg);
    // This has to be fatal, because the lines after it read the error, which exists only if the
    // read failed.
    ASSERT_FALSE(r.has_value()) << c.svg;
    EXPECT_EQ(r.error().Message(), c.message);
    EXPECT_EQ(r.error().Is(ErrUnsupportedSVG()), c.wraps);
}

// Adds the prefix shared by the refusals that wrap ErrUnsupportedSVG. Rows with wraps set to false
// spell out their whole message instead.
std::string U(std::string_view reason) { return "unsupported vector SVG: " + std::string(reason); }

// Each row breaks one rule in an otherwise plain document, so the message shows which check fired.
// Some limits apply to accumulated values: scale(1000) around scale(1001) makes 1001000, over the
// limit of a million, though neither scale is refused by itself. Property errors quote the name
// and value, whether they came from an attribute or from inline style, as the GradientPaint row
// shows.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadVectorSVGRefusal,
    testing::Values(
        RefusalCase{"NoViewBox", Doc("", "width=\"10\" height=\"10\""), U("missing positive viewBox")},
        RefusalCase{"EmptyInput", "  ", U("missing positive viewBox")},
        RefusalCase{"Text", Doc("hello"), U("text content")},
        RefusalCase{"CDATAText", Doc("<![CDATA[x]]>"), U("text content")},
        RefusalCase{"Doctype", "<!DOCTYPE svg>" + Doc(""), U("XML directive")},
        RefusalCase{"StylesheetPI", "<?xml-stylesheet href=\"a.css\"?>" + Doc(""), U("processing instruction")},
        RefusalCase{"ForeignElement", Doc("<x:a xmlns:x=\"urn:x\"/>"), U("foreign element namespace")},
        RefusalCase{"UnboundPrefix", Doc("<x:rect/>"), U("foreign element namespace")},
        RefusalCase{"ForeignRoot", "<svg xmlns=\"urn:other\" viewBox=\"0 0 1 1\"/>", U("foreign element namespace")},
        RefusalCase{"TitleInShape", Doc("<rect><title>t</title></rect>"), U("nested shape content")},
        RefusalCase{"NestedSVG", Doc("<g><svg/></g>"), U("nested SVG viewport")},
        RefusalCase{"RootNotSVG", "<g xmlns=\"http://www.w3.org/2000/svg\"/>", U("expected one SVG root")},
        RefusalCase{"XlinkHref",
                    Doc("<path xmlns:xlink=\"http://www.w3.org/1999/xlink\" xlink:href=\"#a\"/>"),
                    U("namespaced attribute href")},
        RefusalCase{"XmlBase", Doc("<g xml:base=\"a\"/>"), U("namespaced attribute base")},
        RefusalCase{"ViewBoxThreeNumbers", Doc("", "viewBox=\"0 0 100\""), U("invalid viewBox")},
        RefusalCase{"ViewBoxZeroWidth", Doc("", "viewBox=\"0 0 0 10\""), U("invalid viewBox")},
        RefusalCase{"ViewBoxOffRoot", Doc("<g viewBox=\"0 0 1 1\"/>"), U("invalid viewBox")},
        RefusalCase{"InheritedTransform",
                    Doc("<g transform=\"scale(1000)\"><rect transform=\"scale(1001)\"/></g>"),
                    U("excessive inherited transform")},
        RefusalCase{"AspectValue", Doc("", "viewBox=\"0 0 1 1\" preserveAspectRatio=\"xMinYMin\""),
                    U("preserveAspectRatio")},
        RefusalCase{"AspectOnShape", Doc("<rect preserveAspectRatio=\"none\"/>"), U("preserveAspectRatio")},
        RefusalCase{"StyleWithoutColon", Doc("<rect style=\"fill\"/>"), U("invalid inline style")},
        RefusalCase{"RGBPaint", Doc("<rect fill=\"rgb(1,2,3)\"/>"),
                    U("fill=\"rgb(1,2,3)\": paint is not a named or hexadecimal solid color")},
        RefusalCase{"GradientPaint", Doc("<rect style=\"stroke: url(#g)\"/>"),
                    U("stroke=\"url(#g)\": paint is not a named or hexadecimal solid color")},
        RefusalCase{"ShortHex", Doc("<rect fill=\"#12\"/>"), U("fill=\"#12\": invalid hexadecimal color \"#12\"")},
        RefusalCase{"Opacity", Doc("<g opacity=\"0.5\"/>"),
                    U("opacity=\"0.5\": element/group opacity requires compositing")},
        RefusalCase{"FillRule", Doc("<rect fill-rule=\"inherit\"/>"), U("fill-rule=\"inherit\": unsupported fill rule")},
        RefusalCase{"NegativeStroke", Doc("<rect stroke-width=\"-1\"/>"), U("stroke-width=\"-1\": negative stroke width")},
        RefusalCase{"BadOpacityNumber", Doc("<rect fill-opacity=\"half\"/>"),
                    U("fill-opacity=\"half\": invalid number \"half\"")},
        RefusalCase{"LineCap", Doc("<rect stroke-linecap=\"x\"/>"), U("stroke-linecap=\"x\": unsupported line cap")},
        RefusalCase{"LineJoin", Doc("<rect stroke-linejoin=\"arcs\"/>"),
                    U("stroke-linejoin=\"arcs\": unsupported line join")},
        RefusalCase{"NegativeDash", Doc("<rect stroke-dasharray=\"5,-1\"/>"),
                    U("stroke-dasharray=\"5,-1\": negative dash length")},
        RefusalCase{"MiterLimit", Doc("<rect stroke-miterlimit=\"0.5\"/>"),
                    U("stroke-miterlimit=\"0.5\": invalid miter limit")},
        RefusalCase{"ClassAttribute", Doc("<rect class=\"a\"/>"), U("class=\"a\": unsupported property")},
        RefusalCase{"XOnGroup", Doc("<g x=\"1\"/>"), U("x=\"1\": unsupported property")},
        RefusalCase{"TransformName", Doc("<g transform=\"skew(10)\"/>"), U("transform \"skew\"")},
        RefusalCase{"TransformNoParen", Doc("<g transform=\"translate 10\"/>"), U("invalid transform")},
        RefusalCase{"TransformNoClose", Doc("<g transform=\"translate(10\"/>"), U("invalid transform arguments")},
        RefusalCase{"TransformBigNumber", Doc("<g transform=\"translate(2000000)\"/>"),
                    U("invalid transform arguments")},
        RefusalCase{"MatrixArgs", Doc("<g transform=\"matrix(1 0 0 1)\"/>"), U("matrix arguments")},
        RefusalCase{"TranslateArgs", Doc("<g transform=\"translate(1,2,3)\"/>"), U("translate/scale arguments")},
        RefusalCase{"RotateArgs", Doc("<g transform=\"rotate(1 2)\"/>"), U("rotate arguments")},
        RefusalCase{"SkewArgs", Doc("<g transform=\"skewX()\"/>"), U("skew arguments")},
        RefusalCase{"SingularScale", Doc("<g transform=\"scale(0)\"/>"), U("singular or excessive transform")},
        RefusalCase{"TextElement", Doc("<text/>"), U("element text")},
        RefusalCase{"Defs", Doc("<defs/>"), U("element defs")},
        RefusalCase{"NegativeWidth", Doc("<rect width=\"-1\" height=\"1\"/>"), U("invalid geometry width")},
        RefusalCase{"UnreadableGeometry", Doc("<circle cx=\"a\"/>"), U("invalid geometry cx")},
        RefusalCase{"ExcessiveGeometry", Doc("<line x1=\"2e6\"/>"),
                    U("geometry x1: non-finite or excessive SVG coordinate")},
        RefusalCase{"OddPoints", Doc("<polygon points=\"1 2 3\"/>"), U("invalid polygon points")},
        RefusalCase{"PathCoordinate", Doc("<path d=\"M1e7 0\"/>"),
                    U("path coordinate: non-finite or excessive SVG coordinate")},
        RefusalCase{"PathWithoutMove", Doc("<path d=\"L1 1\"/>"),
                    U("compile path: path data must begin with a moveto at offset 0")},
        RefusalCase{"RelativeOverflow",
                    Doc("<path d=\"M0 0" + [] {
                        // Each step of 1e6 is still an allowed coordinate, but forty relative
                        // steps end at 4e7. In sixty-fourths that is 2.56e9, beyond the 2147483647
                        // a 32-bit integer can hold, so the refusal comes from the conversion and
                        // not from the coordinate check.
                        std::string s;
                        for (int i = 0; i < 40; ++i) s += "l1e6 0";
                        return s;
                    }() + "\"/>"),
                    U("compile path: coordinate out of range")},
        RefusalCase{"Encoding", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" + Doc(""),
                    "parse SVG XML: encoding \"ISO-8859-1\" declared, but only UTF-8 is read", false},
        RefusalCase{"MismatchedTag", Doc("<g></rect>"), "parse SVG XML: line 1, column 68: mismatched tag", false},
        RefusalCase{"BrokenMetadata", Doc("<metadata><a></b></metadata>"),
                    "skip SVG metadata: line 1, column 78: mismatched tag", false}),
    [](const testing::TestParamInfo<RefusalCase>& i) { return std::string(i.param.name); });

TEST(ReadVectorSVG, InheritsGroupStyleAndCompilesFixedPoint) {
    // The view box is written with commas here, which are accepted as separators just like spaces.
    VectorSVG v = MustRead(Doc("<g fill=\"red\"><rect width=\"10\" height=\"5\"/><rect width=\"10\"/></g>",
                               "viewBox=\"1,2,300,400\""));
    EXPECT_EQ(v.X, 1);
    EXPECT_EQ(v.Y, 2);
    EXPECT_EQ(v.Width, 300);
    EXPECT_EQ(v.Height, 400);
    ASSERT_EQ(v.Paths.size(), 2u);
    EXPECT_EQ(v.Paths[0].Fill, (SVGColor{255, 0, 0, 255}));
    EXPECT_FALSE(v.Paths[0].Stroke.has_value());
    // Coordinates are stored in sixty-fourths, so 10 becomes 640 and 5 becomes 320. The command
    // codes between them (0 move, 1 line, 4 close) are not scaled.
    EXPECT_EQ(v.Paths[0].Path, (std::vector<std::int32_t>{0, 0, 0, 1, 640, 0, 1, 640, 320, 1, 0, 320, 4}));
    // A shape that draws nothing still takes its place in the list, so path indexes keep following
    // document order.
    EXPECT_TRUE(v.Paths[1].Path.empty());  // no height: draws nothing
}

TEST(ReadVectorSVG, PolygonBecomesClosedPath) {
    VectorSVG v = MustRead(Doc("<polygon points=\"0,0 10,0 10,10\"/><polyline points=\"1 2 3 4\"/>"));
    ASSERT_EQ(v.Paths.size(), 2u);
    // The polygon ends with a close command (4). The polyline below gets none, although both read
    // their points in the same way.
    EXPECT_EQ(v.Paths[0].Path, (std::vector<std::int32_t>{0, 0, 0, 1, 640, 0, 1, 640, 640, 4}));
    EXPECT_EQ(v.Paths[1].Path, (std::vector<std::int32_t>{0, 64, 128, 1, 192, 256}));
}

TEST(ReadVectorSVG, StyleAttributeWinsOverPresentationAttributes) {
    // Both attribute orders are tried, because the style must win by rank and not by coming last.
    for (const char* rect : {"<rect fill=\"blue\" style=\"fill:red\"/>", "<rect style=\"fill:red\" fill=\"blue\"/>"}) {
        VectorSVG v = MustRead(Doc(rect));
        ASSERT_EQ(v.Paths.size(), 1u);
        EXPECT_EQ(v.Paths[0].Fill, (SVGColor{255, 0, 0, 255})) << rect;
    }
    // A trailing semicolon and spaces around declarations are accepted, and the named blue and the
    // short #00f must resolve to the same colour.
    VectorSVG v = MustRead(Doc("<rect style=\"fill:blue; stroke:#00f;\"/>"));
    EXPECT_EQ(v.Paths[0].Fill, (SVGColor{0, 0, 255, 255}));
    EXPECT_EQ(v.Paths[0].Stroke, (SVGColor{0, 0, 255, 255}));
}

TEST(ReadVectorSVG, ResolvesStyleProperties) {
    VectorSVG v = MustRead(Doc(
        "<path fill=\"none\" stroke=\"#A0b\" stroke-width=\"2px\" stroke-linecap=\"round\" "
        "stroke-linejoin=\"bevel\" stroke-miterlimit=\"7\" fill-rule=\"evenodd\" fill-opacity=\"50%\" "
        "stroke-opacity=\"2\" stroke-dasharray=\"3, 1.5\" stroke-dashoffset=\"1px\" opacity=\"1\"/>"
        "<path stroke-dasharray=\"0 0\" fill=\"DarkSlateGray\"/>"));
    ASSERT_EQ(v.Paths.size(), 2u);
    // The first path sets each property to a value other than its default, apart from opacity,
    // where 1 is the value that needs no compositing and so is not refused.
    const VectorSVGPath& p = v.Paths[0];
    EXPECT_FALSE(p.Fill.has_value());
    // Each digit of a short hexadecimal colour is doubled, in either case: A, 0, b become AA, 00,
    // BB.
    EXPECT_EQ(p.Stroke, (SVGColor{0xAA, 0x00, 0xBB, 255}));
    EXPECT_EQ(p.StrokeWidth, 2);
    EXPECT_EQ(p.Cap, SVGCapRound);
    EXPECT_EQ(p.Join, SVGJoinBevel);
    EXPECT_EQ(p.MiterLimit, 7);
    EXPECT_TRUE(p.EvenOdd);
    // A percentage is turned into a fraction, while the stroke opacity of 2 on the next line is
    // limited to 1 rather than refused.
    EXPECT_EQ(p.FillOpacity, 0.5);
    EXPECT_EQ(p.StrokeOpacity, 1);
    EXPECT_EQ(p.Dash, (std::vector<double>{3, 1.5}));
    EXPECT_EQ(p.DashOffset, 1);
    EXPECT_TRUE(v.Paths[1].Dash.empty());  // no positive length: solid
    // Colour names match without regard to case.
    EXPECT_EQ(v.Paths[1].Fill, (SVGColor{47, 79, 79, 255}));
}

TEST(ReadVectorSVG, AccumulatesTransforms) {
    VectorSVG v = MustRead(Doc("<g transform=\"translate(10 20)\"><g transform=\"scale(2)\">"
                               "<rect transform=\"rotate(90 50 50)\"/></g></g>"
                               "<rect transform=\"matrix(1 2 3 4 5 6) , skewX(45)\"/>"));
    ASSERT_EQ(v.Paths.size(), 2u);
    const SVGMatrix& m = v.Paths[0].Transform;
    // rotate(90 50 50) maps (50, 0) to (100, 50); then scale 2 and translate.
    double x = 50, y = 0;
    // The matrix maps x to A*x + C*y + E and y to B*x + D*y + F. The order of nesting matters:
    // translating before scaling would give 2 * (100 + 10) = 220 for x instead of 210.
    EXPECT_NEAR(m.A * x + m.C * y + m.E, 2 * 100 + 10, 1e-9);
    EXPECT_NEAR(m.B * x + m.D * y + m.F, 2 * 50 + 20, 1e-9);
    const SVGMatrix& k = v.Paths[1].Transform;
    // These four use a tolerance because the tangent of 45 degrees need not come out as exactly 1.
    // A skew has no translation, so E and F stay exactly as the matrix gave them.
    EXPECT_NEAR(k.A, 1, 1e-12);
    EXPECT_NEAR(k.B, 2, 1e-12);
    EXPECT_NEAR(k.C, 1 + 3, 1e-12);  // the skew applies first: c = a*tan45 + c
    EXPECT_NEAR(k.D, 2 + 4, 1e-12);
    EXPECT_EQ(k.E, 5);
    EXPECT_EQ(k.F, 6);
}

TEST(ReadVectorSVG, IgnoresWhatCarriesNoDrawing) {
    // The XML declaration, comments, ignored attributes and metadata of any content.
    std::string svg =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<!-- c -->"
        "<svg:svg xmlns:svg=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
        "id=\"r\" version=\"1.1\" width=\"100%\" height=\"5cm\" viewBox=\"0 0 10 10\" xml:space=\"preserve\" "
        "preserveAspectRatio=\"xMidYMid meet\">\n"
        "  <svg:title>Title</svg:title><desc>text <b/></desc>"
        "  <g><metadata><x:rdf xmlns:x=\"urn:x\" x:a=\"1\">any<?pi?></x:rdf></metadata>"
        "  <svg:circle xml:lang=\"en\" cx=\"5\" cy=\"5\" r=\"2px\"/></g>\n"
        "</svg:svg>";
    // Only the svg prefix is bound to the SVG namespace here, so the plain g, desc and metadata
    // elements are in no namespace at all, yet they are read like the prefixed ones. The root's
    // width in percent and height in cm are ignored, and the aspect ratio passes because it spells
    // out the default.
    VectorSVG v = MustRead(svg);
    ASSERT_EQ(v.Paths.size(), 1u);
    EXPECT_EQ(v.Paths[0].Path.size(), 3u + 4 * 7 + 1);  // move, four cubics, close
}

TEST(ReadVectorSVG, LimitsSceneComplexity) {
    std::string shapes;
    for (int i = 0; i < 10000; ++i) shapes += "<line/>";
    EXPECT_EQ(MustRead(Doc(shapes)).Paths.size(), 10000u);
    // The added group draws nothing and still takes the scene over the limit, so elements are
    // counted, not paths.
    auto over = ReadVectorSVG(Doc(shapes + "<g/>"));
    ASSERT_FALSE(over.has_value());
    EXPECT_EQ(over.error().Message(), U("scene complexity limit"));

    std::string deep;
    // Opening and closing tags are built separately so that content can be placed at the deepest
    // level and the document stays well formed. A refusal can then only come from the depth.
    for (int i = 0; i < 254; ++i) deep += "<g>";
    std::string close;
    for (int i = 0; i < 254; ++i) close += "</g>";
    // The root and 254 groups are open: the line is the 256th open element.
    EXPECT_TRUE(ReadVectorSVG(Doc(deep + "<line/>" + close)).has_value());
    // One more group makes the line the 257th open element, one past what is accepted above.
    auto too_deep = ReadVectorSVG(Doc(deep + "<g><line/></g>" + close));
    ASSERT_FALSE(too_deep.has_value());
    EXPECT_EQ(too_deep.error().Message(), U("scene complexity limit"));
}

// ---- values ----

TEST(SVGNumbers, ReadsListsByTheNumberPattern) {
    struct Case {
        const char* text;
        std::vector<double> want;
    };
    // A sign or a second point starts a new number without a separator, so "1.5.5" reads as 1.5
    // and 0.5. Repeated commas between numbers pass, and empty text is an empty list, not an
    // error. The limit is inclusive: 1e6 is accepted, and 1000001 further down is not.
    for (const Case& c : {Case{"1-2", {1, -2}}, Case{"1.5.5", {1.5, 0.5}}, Case{"", {}}, Case{" 1,,2\t\n3 ", {1, 2, 3}},
                          Case{"+1e2 -.5E-1", {100, -0.05}}, Case{"1e6", {1e6}}}) {
        auto r = svg::svgVectorNumbers(c.text);
        ASSERT_TRUE(r.has_value()) << c.text << ": " << r.error().Message();
        EXPECT_EQ(*r, c.want) << c.text;
    }
    // A sign standing alone, a comma before the first number and an exponent without digits all
    // spoil the whole list. No partial result is returned.
    for (const char* bad : {"1 - 2", ",1", "1e", "abc"}) {
        auto r = svg::svgVectorNumbers(bad);
        ASSERT_FALSE(r.has_value()) << bad;
        EXPECT_EQ(r.error().Message(), "invalid SVG number list") << bad;
    }
    // These are well-formed numbers, so they get the range message. That includes 1e400, which is
    // too large for a double.
    for (const char* big : {"1000001", "1e400", "-2e6"}) {
        auto r = svg::svgVectorNumbers(big);
        ASSERT_FALSE(r.has_value()) << big;
        EXPECT_EQ(r.error().Message(), "non-finite or excessive SVG coordinate") << big;
    }
}

TEST(SVGNumbers, SingleValueMustBeWholeAndBounded) {
    EXPECT_EQ(svg::svgVectorNumberValue("+2.5").value(), 2.5);
    EXPECT_EQ(svg::svgVectorNumberValue("-1e-3").value(), -0.001);
    // The value must fill the whole text. Units such as px are refused here, although the reader
    // accepts them in attributes like stroke-width.
    for (const char* bad : {"", "1 2", "2px", "+-1", "0x10"})
        EXPECT_FALSE(svg::svgVectorNumberValue(bad).has_value()) << bad;
    // The words inf and nan count as numbers that are out of range, so they get the range message
    // and not the one for malformed text.
    for (const char* big : {"inf", "nan", "1e300"})
        EXPECT_EQ(svg::svgVectorNumberValue(big).error().Message(), "non-finite or excessive SVG coordinate") << big;
}

}  // namespace
}  // namespace zevo::utils::images
