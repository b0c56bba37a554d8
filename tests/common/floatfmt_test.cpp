/*
 * Checks two ways of writing a double with the fewest digits that read back as the same value:
 * FormatG, which switches to an exponent for large and small numbers, and FormatShortestPlain,
 * which writes the digits out in full. AppendG adds the FormatG text to a string that already has
 * content.
 */
#include "common/floatfmt.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

using namespace zevo::common;

TEST(FloatFormat, GoG) {
    const double inf = std::numeric_limits<double>::infinity();
    const std::pair<double, const char*> cases[] = {
        {0, "0"},
        {-0.0, "-0"},
        {1, "1"},
        {1.2, "1.2"},
        {-2.5, "-2.5"},
        {14.28, "14.28"},
        {0.1 + 0.2, "0.30000000000000004"},  // shortest, not rounded to six digits
        {1.23456789, "1.23456789"},
        {100000, "100000"},      // exponent 5: still plain
        {123456.5, "123456.5"},
        {1e6, "1e+06"},          // exponent 6: scientific
        {1234567, "1.234567e+06"},
        {1e21, "1e+21"},
        {1e100, "1e+100"},
        {0.0001, "0.0001"},      // exponent -4: still plain
        {0.00012, "0.00012"},
        {0.00001, "1e-05"},      // exponent -5: scientific
        {0.000015, "1.5e-05"},
        {-0.000015, "-1.5e-05"},
        {5e-324, "5e-324"},
        {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
        {inf, "+Inf"},
        {-inf, "-Inf"},
        {std::nan(""), "NaN"},
    };
    for (auto [v, want] : cases) EXPECT_EQ(FormatG(v), want) << v;

    std::string out = "x=";
    AppendG(out, 1e-05);
    EXPECT_EQ(out, "x=1e-05");
}

TEST(FloatFormat, ShortestPlain) {
    // Values that FormatG writes with an exponent stay plain here: 1e-05 becomes "0.00001" and
    // 1e21 a 1 with 21 zeros.
    const std::pair<double, const char*> cases[] = {
        {50, "50"}, {0.5, "0.5"}, {33.333333333333336, "33.333333333333336"}, {1e-05, "0.00001"},
        {1e6, "1000000"}, {-12.25, "-12.25"}, {0, "0"}, {1e21, "1000000000000000000000"},
    };
    for (auto [v, want] : cases) EXPECT_EQ(FormatShortestPlain(v), want) << v;
    // Infinity has no digits to write out, so it keeps its signed name.
    EXPECT_EQ(FormatShortestPlain(std::numeric_limits<double>::infinity()), "+Inf");
}
