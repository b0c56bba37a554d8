// Path data and shapes compiled into move (0), line (1), quadratic (2), cubic (3) and
// close (4) commands.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "utils/images/svg_parse.h"
#include "utils/images/vector_svg.h"

namespace zevo::utils::images::svg {
namespace {

// t for a quarter-circle cubic: 4/3 tan(pi/8).
constexpr double kK = 0.5522847498307936;

void ExpectCommands(const PathCommands& got, const std::vector<double>& want, const std::string& what,
                    double tol = 1e-9) {
    ASSERT_EQ(got.size(), want.size()) << what << ": " << testing::PrintToString(got);
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], tol) << what << " at " << i;
}

struct PathCase {
    const char* d;
    std::vector<double> want;
};

TEST(PathData, CompilesToKnownCommands) {
    const PathCase cases[] = {
        {"", {}},
        {"M10 20 L30 40", {0, 10, 20, 1, 30, 40}},
        // implicit lineto after a moveto, absolute and relative
        {"M0 0 10 0 10 10", {0, 0, 0, 1, 10, 0, 1, 10, 10}},
        {"m1 1 2 2", {0, 1, 1, 1, 3, 3}},
        // relative commands, H and V, close
        {"m10 20 l5 5 h10 v-5 z", {0, 10, 20, 1, 15, 25, 1, 25, 25, 1, 25, 20, 4}},
        {"M5 5H1V2h3v1", {0, 5, 5, 1, 1, 5, 1, 1, 2, 1, 4, 2, 1, 4, 3}},
        // compact numbers: signs and second points separate them
        {"M0,0L10-5.5.5,1", {0, 0, 0, 1, 10, -5.5, 1, 0.5, 1}},
        {"M1e1 2E-1", {0, 10, 0.2}},
        // drawing after a close starts at the closed subpath's start
        {"M1 1 L10 1 Z L5 5", {0, 1, 1, 1, 10, 1, 4, 0, 1, 1, 1, 5, 5}},
        {"M1 1 L2 2 Z m5 5 l1 0", {0, 1, 1, 1, 2, 2, 4, 0, 6, 6, 1, 7, 6}},
        {"M0 0 Z Z", {0, 0, 0, 4}},
        // cubic and smooth cubic: the first control mirrors the last one
        {"M0 0 C1 2 3 4 5 6 S9 10 11 12", {0, 0, 0, 3, 1, 2, 3, 4, 5, 6, 3, 7, 8, 9, 10, 11, 12}},
        {"m0 0 c1 2 3 4 5 6 s4 4 6 6", {0, 0, 0, 3, 1, 2, 3, 4, 5, 6, 3, 7, 8, 9, 10, 11, 12}},
        {"M0 0 S1 1 2 2", {0, 0, 0, 3, 0, 0, 1, 1, 2, 2}},
        {"M0 0 Q1 1 2 2 S3 3 4 4", {0, 0, 0, 2, 1, 1, 2, 2, 3, 2, 2, 3, 3, 4, 4}},
        // quadratic and smooth quadratic, chained
        {"M0 0 Q5 10 10 0 T20 0 T30 0", {0, 0, 0, 2, 5, 10, 10, 0, 2, 15, -10, 20, 0, 2, 25, 10, 30, 0}},
        {"M0 0 q5 10 10 0 t10 0", {0, 0, 0, 2, 5, 10, 10, 0, 2, 15, -10, 20, 0}},
        {"M0 0 L10 0 T20 0", {0, 0, 0, 1, 10, 0, 2, 10, 0, 20, 0}},
        {"M0 0 C1 1 2 2 3 3 T4 4", {0, 0, 0, 3, 1, 1, 2, 2, 3, 3, 2, 3, 3, 4, 4}},
        // arcs: a zero radius is a line, an arc to the current point draws nothing
        {"M0 0 A0 5 0 0 1 10 10", {0, 0, 0, 1, 10, 10}},
        {"M5 5 A10 10 0 0 1 5 5", {0, 5, 5}},
        // a half circle over (0,0)-(20,0): sweep 1 passes through (10,-10), sweep 0 through (10,10)
        {"M0 0 A10 10 0 0 1 20 0",
         {0, 0, 0, 3, 0, -10 * kK, 10 - 10 * kK, -10, 10, -10, 3, 10 + 10 * kK, -10, 20, -10 * kK, 20, 0}},
        {"M0 0 a10 10 0 0 0 20 0",
         {0, 0, 0, 3, 0, 10 * kK, 10 - 10 * kK, 10, 10, 10, 3, 10 + 10 * kK, 10, 20, 10 * kK, 20, 0}},
        // radii too small are scaled up to reach the end; flags may run together
        {"M0 0 A1 1 0 1020 0",
         {0, 0, 0, 3, 0, 10 * kK, 10 - 10 * kK, 10, 10, 10, 3, 10 + 10 * kK, 10, 20, 10 * kK, 20, 0}},
        // a quarter of an ellipse rotated by 90 degrees: rx lies along y
        {"M0 0 A20 10 90 0 1 10 20", {0, 0, 0, 3, 10 * kK, 0, 10, 20 - 20 * kK, 10, 20}},
    };
    for (const PathCase& c : cases) {
        auto r = CompilePathData(c.d, false);
        ASSERT_TRUE(r.has_value()) << c.d << ": " << r.error().Message();
        ExpectCommands(*r, c.want, c.d, 1e-6);
    }
}

TEST(PathData, LargeArcTakesTheLongWayInQuarterTurns) {
    // Three quarters of the unit circle around (0,0), from (1,0) to (0,-1) the long way.
    auto r = CompilePathData("M1 0 A1 1 0 1 1 0 -1", false);
    ASSERT_TRUE(r.has_value());
    ASSERT_EQ(r->size(), 3u + 3 * 7);
    // Segment ends: (0,1), (-1,0), (0,-1).
    ExpectCommands({(*r)[8], (*r)[9], (*r)[15], (*r)[16], (*r)[22], (*r)[23]}, {0, 1, -1, 0, 0, -1}, "ends", 1e-9);
}

TEST(PathData, StrictErrorsAndLenientPrefix) {
    struct Case {
        const char* d;
        const char* error;
        std::vector<double> lenient;
    };
    const Case cases[] = {
        {"L0 0", "path data must begin with a moveto at offset 0", {}},
        {"M0", "expected a number at offset 2", {}},
        {"M0 0 L10 0 L5", "expected a number at offset 13", {0, 0, 0, 1, 10, 0}},
        {"M0 0 X 1", "unknown path command 'X' at offset 5", {0, 0, 0}},
        {"M0 0 A1 1 0 2 0 5 5", "expected an arc flag at offset 12", {0, 0, 0}},
        {"M0 0 Z 5", "unexpected number after closepath at offset 7", {0, 0, 0, 4}},
        {"M,0 0", "expected a number at offset 1", {}},
    };
    for (const Case& c : cases) {
        auto strict = CompilePathData(c.d, false);
        ASSERT_FALSE(strict.has_value()) << c.d;
        EXPECT_EQ(strict.error().Message(), c.error) << c.d;
        auto lenient = CompilePathData(c.d, true);
        ASSERT_TRUE(lenient.has_value());
        ExpectCommands(*lenient, c.lenient, std::string("lenient ") + c.d);
    }
}

TEST(Shapes, CompileToOutlines) {
    const double kX = 3 * kK, kY = 2 * kK;
    struct Case {
        const char* tag;
        std::vector<GeometryAttr> attrs;
        std::vector<double> want;
    };
    const Case cases[] = {
        {"line", {{"x1", "1"}, {"y1", "2px"}, {"x2", "-3"}, {"y2", "4"}}, {0, 1, 2, 1, -3, 4}},
        {"rect", {{"x", "1"}, {"y", "2"}, {"width", "3"}, {"height", "4"}}, {0, 1, 2, 1, 4, 2, 1, 4, 6, 1, 1, 6, 4}},
        {"rect", {{"width", "3"}, {"height", "0"}}, {}},
        // one corner radius gives the other, limited to half its side: rx 3, ry 2
        {"rect",
         {{"width", "10"}, {"height", "4"}, {"rx", "3"}},
         {0, 3, 0, 1, 7, 0, 3, 7 + kX, 0, 10, 2 - kY, 10, 2, 3, 10, 2 + kY, 7 + kX, 4, 7, 4,
          1, 3, 4, 3, 3 - kX, 4, 0, 2 + kY, 0, 2, 3, 0, 2 - kY, 3 - kX, 0, 3, 0, 4}},
        {"circle",
         {{"cx", "5"}, {"cy", "5"}, {"r", "2"}},
         {0, 7, 5, 3, 7, 5 + 2 * kK, 5 + 2 * kK, 7, 5, 7, 3, 5 - 2 * kK, 7, 3, 5 + 2 * kK, 3, 5,
          3, 3, 5 - 2 * kK, 5 - 2 * kK, 3, 5, 3, 3, 5 + 2 * kK, 3, 7, 5 - 2 * kK, 7, 5, 4}},
        {"ellipse", {{"rx", "2"}}, {}},
        {"polyline", {{"points", ""}}, {}},
    };
    for (const Case& c : cases) {
        auto r = compileSVGVectorShape(c.tag, c.attrs);
        ASSERT_TRUE(r.has_value()) << c.tag << ": " << r.error().Message();
        ExpectCommands(*r, c.want, c.tag);
    }
}

TEST(Shapes, LenientLengthsTakeUnitsAndPercentages) {
    ShapeOptions o;
    o.lenient = true;
    o.viewport_width = 200;
    o.viewport_height = 50;
    std::vector<GeometryAttr> attrs{{"x", "10%"}, {"y", "1in"}, {"width", "50%"}, {"height", "7.5pt"}};
    auto r = compileSVGVectorShape("rect", attrs, o);
    ASSERT_TRUE(r.has_value());
    ExpectCommands(*r, {0, 20, 96, 1, 120, 96, 1, 120, 106, 1, 20, 106, 4}, "lenient rect");
    std::vector<GeometryAttr> bad{{"width", "3em"}, {"height", "1"}};
    EXPECT_FALSE(compileSVGVectorShape("rect", bad, o).has_value());
}

TEST(ToFixedPoint, RoundsToSixtyFourthsAndRefusesOverflow) {
    std::vector<std::int32_t> out;
    ASSERT_TRUE(ToFixedPoint({0, 1.5, -0.25, 1, 0.0078125, 1e6, 4}, out));
    EXPECT_EQ(out, (std::vector<std::int32_t>{0, 96, -16, 1, 1, 64000000, 4}));
    EXPECT_FALSE(ToFixedPoint({0, 4e7, 0}, out));
}

}  // namespace
}  // namespace zevo::utils::images::svg
