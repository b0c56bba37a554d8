// SVG forms: the unit-square transform, graphics states for opacities, quadratic
// segments as cubics, stroke settings and painting operators.
#include "convert/pdf/images/svg_form.h"

#include <string>

#include <gtest/gtest.h>

#include "convert/pdf/docwriter/objects.h"
#include "convert/pdf/images/testing.h"

namespace zevo::convert::pdf::images {
namespace {

namespace img = utils::images;

// SVG scenes become PDF form XObjects, and the exact text of their operators and dictionaries is
// compared. Some forms start from SVG source through makePDFSVGForm, others from a scene built by
// hand for pdfSVGFormFromScene, which allows paths that are awkward to write as SVG. Because whole
// strings are compared, a change in number format, operator order or graphics state naming shows
// up here.
std::string Num(double v) {
    std::string s;
    appendPDFSVGNumber(s, v);
    return s;
}

TEST(PDFSVGForm, NumbersHaveTwelveDecimalsAtMost) {
    EXPECT_EQ(Num(0.5), "0.5");
    EXPECT_EQ(Num(2), "2");
    EXPECT_EQ(Num(1.0 / 3), "0.333333333333");
    // A value that rounds to zero must also lose its minus sign, so "-0" is not written.
    EXPECT_EQ(Num(-1e-14), "0");
    EXPECT_EQ(Num(-2.25), "-2.25");
}

TEST(PDFSVGForm, QuadraticPathWithFillOpacity) {
    auto form = makePDFSVGForm(testing::kQuadSVG);
    ASSERT_TRUE(form.has_value()) << form.error().Message();
    // The lower-case ca is the fill opacity of 0.5 and CA the stroke opacity, which stays 1 as
    // nothing sets it.
    EXPECT_EQ(docwriter::Format(form->Dict),
              "<< /BBox [0 0 1 1] /FormType 1 /Resources << /ExtGState << /GS1 << /CA 1 /Type /ExtGState /ca 0.5 >> "
              ">> >> /Subtype /Form /Type /XObject >>");
    // View box 6 x 3 onto the unit square, y upwards; the quadratic's cubic controls
    // are (2, 2) and (4, 2).
    EXPECT_EQ(form->Data,
              "q\n0.166666666667 0 0 -0.333333333333 0 1 cm\n/GS1 gs\n0 0 0 rg\n"
              "0 0 m\n2 2 4 2 6 0 c\nh\nf\nQ\n");
}

TEST(PDFSVGForm, StrokesDashesAndPaintingOperators) {
    img::VectorSVG scene;
    // This box gives the matrix in the expected text: 1/100 and -1/50 as scales, -10/100 = -0.1
    // and 1 + 20/50 = 1.4 as shifts. Its top left corner (10, 20) lands on (0, 1).
    scene.X = 10;
    scene.Y = 20;
    scene.Width = 100;
    scene.Height = 50;
    img::VectorSVGPath both;
    both.Fill = img::SVGColor{255, 0, 0, 255};
    both.Stroke = img::SVGColor{0, 0, 255, 128};
    both.StrokeWidth = 2;
    both.Cap = img::SVGCapRound;
    both.Join = img::SVGJoinBevel;
    both.EvenOdd = true;
    both.Dash = {3, 1.5};
    both.DashOffset = 1;
    // Coordinates are in 64ths, so 64, 128 is written as 1 2 and 640 as 10. The 9 is no named
    // command and must leave nothing in the output.
    both.Path = {img::SVGMoveTo, 64, 128, img::SVGLineTo, 640, 128, 9, img::SVGClose};
    img::VectorSVGPath none;  // neither filled nor stroked
    // With the fill removed and no stroke set, the path is still written but ended with n, which
    // paints nothing.
    none.Fill.reset();
    none.Path = {img::SVGMoveTo, 0, 0};
    img::VectorSVGPath empty;  // no commands: not written, but counted
    img::VectorSVGPath stroke;
    stroke.Fill.reset();
    stroke.Stroke = img::SVGColor{0, 0, 0, 255};
    stroke.StrokeOpacity = 0.25;
    stroke.Path = {img::SVGMoveTo, 0, 0, img::SVGCubicTo, 64, 64, 128, 64, 192, 0};
    // Graphics states are numbered by a path's place in this list. The empty path writes nothing
    // yet takes the third place, so the stroke gets GS4.
    scene.Paths = {both, none, empty, stroke};

    const pdfImageResource form = pdfSVGFormFromScene(scene);
    EXPECT_EQ(form.Data,
              "q\n0.01 0 0 -0.02 -0.1 1.4 cm\n1 0 0 rg\n0 0 1 RG\n2 w\n1 J\n2 j\n4 M\n[3 1.5 ] 1 d\n"
              "1 2 m\n10 2 l\nh\nB*\nQ\n"
              "q\n0.01 0 0 -0.02 -0.1 1.4 cm\n0 0 m\nn\nQ\n"
              "q\n0.01 0 0 -0.02 -0.1 1.4 cm\n/GS4 gs\n0 0 0 RG\n1 w\n0 J\n0 j\n4 M\n[] 0 d\n"
              "0 0 m\n1 1 2 1 3 0 c\nS\nQ\n");
    const docwriter::Object* res = form.Dict.Find("Resources");
    ASSERT_NE(res, nullptr);
    EXPECT_EQ(docwriter::Format(*res), "<< /ExtGState << /GS4 << /CA 0.25 /Type /ExtGState /ca 1 >> >> >>");

    // Alone, this path needs no graphics state: the alpha of 128 in its stroke colour does not
    // create one, and Resources stays empty.
    img::VectorSVG opaque = scene;
    opaque.Paths = {both};
    EXPECT_EQ(docwriter::Format(*pdfSVGFormFromScene(opaque).Dict.Find("Resources")), "<< >>");
}

TEST(PDFSVGForm, RefusedSceneIsTheReadersError) {
    auto form = makePDFSVGForm(testing::kTextSVG);
    ASSERT_FALSE(form.has_value());
    // The reader's error kind must survive, so that a caller can tell an unsupported SVG from
    // other failures.
    EXPECT_TRUE(form.error().Is(img::ErrUnsupportedSVG())) << form.error().Message();
}

}  // namespace
}  // namespace zevo::convert::pdf::images
