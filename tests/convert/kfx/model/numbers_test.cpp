// Numbers: the decimal text of measures, measures, rounding, decimals as doubles, base 36.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "convert/kfx/model/numbers.h"

using namespace zevo::convert::kfx::model;
namespace ion = zevo::convert::kfx::ion;

// Checks the numeric helpers with tables of inputs and exact results. A measure is first written
// as decimal text and then held as a decimal beside its unit, so the expectations for the text and
// for the measure go together. The remaining tests cover rounding to significant digits, turning a
// decimal back into a double, and base 36.
TEST(Numbers, FormatNumber) {
    struct Case {
        double v;
        const char* text;
    };
    // Text is compared digit for digit, including what repeated multiplication by ten leaves
    // behind: 0.07 becomes 0.7000000000000001 and then 7.000000000000001, written with d-2.
    const Case cases[] = {
        // Whole numbers.
        {0, "0."},
        {-0.0, "0."},
        {1, "1."},
        {2, "2."},
        {-3, "-3."},
        {100, "100."},
        {1234567, "1234570."},
        // Below 1: scaled by ten until it reaches 1, rounding as it goes.
        {0.5, "5d-1"},
        {-0.25, "-2.5d-1"},
        {0.0625, "6.25d-2"},
        {0.8333333333333334, "8.33333d-1"},
        {0.0001234567, "1.23457d-4"},
        {0.07, "7.000000000000001d-2"},
        {0.1, "1d-1"},
        {1.234e-17, "0.00012339999999999996d-13"},
        // Above 1.
        {1.5, "1.5"},
        {12.345678, "12.3457"},
        {1.0101010101010102, "1.0101"},
        {-99999.95, "-100000."},
        // What the steps above cannot write: the digits of the rounded value.
        {1e19, "1d19"},
        {-1.5e300, "-1.4999999999999998d300"},
        {1e-20, "1d-20"},
        {1.5e-20, "1.4999999999999998d-20"},
        {5e-324, "5d-324"},
        {std::numeric_limits<double>::quiet_NaN(), "0."},
        {std::numeric_limits<double>::infinity(), "0."},
        {-std::numeric_limits<double>::infinity(), "0."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(formatNumber(c.v), c.text) << c.v;
        // Every text is a decimal.
        EXPECT_TRUE(ion::ParseDecimal(formatNumber(c.v)).has_value()) << c.v;
    }
}

TEST(Numbers, DimensionValue) {
    struct Case {
        double v;
        KFXSymbol unit;
        ion::Decimal d;
    };
    // Coefficient and exponent follow from the text: 7.000000000000001d-2 has 15 digits after the
    // point, so the exponent is -2 - 15 = -17. Infinity becomes a plain zero.
    const Case cases[] = {
        {0, SymUnitEm, {0, 0}},
        {1, SymUnitRem, {1, 0}},
        {0.75, SymUnitRem, {75, -2}},
        {1.0101010101010102, SymUnitLh, {10101, -4}},
        {12.345678, SymUnitPercent, {123457, -4}},
        {0.07, SymUnitEm, {7000000000000001, -17}},
        {std::numeric_limits<double>::infinity(), SymUnitEm, {0, 0}},
    };
    for (const auto& c : cases) {
        const StructValue m = DimensionValue(c.v, c.unit);
        EXPECT_EQ(m.Len(), 2u);
        EXPECT_EQ(m.GetSymbol(SymUnit), c.unit);
        // Stops the test before the next line would dereference a null pointer.
        ASSERT_NE(m.Get(SymValue).As<ion::Decimal>(), nullptr);
        EXPECT_EQ(*m.Get(SymValue).As<ion::Decimal>(), c.d) << c.v;
    }
}

TEST(Numbers, RoundSignificant) {
    EXPECT_EQ(RoundSignificant(0, 6), 0);
    EXPECT_EQ(RoundSignificant(1234567, 6), 1234570);
    EXPECT_EQ(RoundSignificant(0.000123456789, 6), 0.000123457);
    // Halves go away from zero, on both sides.
    EXPECT_EQ(RoundSignificant(2.5, 1), 3);
    EXPECT_EQ(RoundSignificant(-2.5, 1), -3);
    // The double nearest to 0.15 lies slightly below it, yet the result must be 0.2 and not 0.1.
    EXPECT_EQ(RoundSignificant(0.15, 1), 0.2);
    // Finite stays finite at both ends of the range; not finite stays as it is.
    for (double v : {5e-324, 1.2345678e-310, std::numeric_limits<double>::max(), -std::numeric_limits<double>::max()})
        EXPECT_TRUE(std::isfinite(RoundSignificant(v, 6))) << v;
    // Keeping six digits here calls for a factor of 1e315, which is beyond the range of a double,
    // so a single scaling step would overflow.
    EXPECT_DOUBLE_EQ(RoundSignificant(1.2345678e-310, 6), 1.23457e-310);
    EXPECT_TRUE(std::isnan(RoundSignificant(std::nan(""), 6)));
    EXPECT_TRUE(std::isinf(RoundSignificant(HUGE_VAL, 6)));
}

TEST(Numbers, DecimalToFloat64) {
    struct Case {
        ion::Decimal d;
        double v;
    };
    // Too large an exponent gives infinity, not an error, and 5 * 10^-324 gives 0, in line with
    // Pow10(-324) being 0.
    const Case cases[] = {
        {{150, -2}, 1.5},
        {{15, 1}, 150},
        {{-25, -2}, -0.25},
        {{7, -2}, 0.07},
        {{1, 308}, 1e308},
        {{1, 309}, HUGE_VAL},
        {{5, -324}, 0},
        {{INT64_MAX, 0}, 9223372036854775807.0},
        {{123457, -4}, 12.3457},
        {{123456789, -8}, 1.23456789},
        {{123457, -5}, 1.23457},
    };
    // The comparison is exact, so an error in the last bit fails.
    for (const auto& c : cases) EXPECT_EQ(decimalToFloat64(c.d), c.v) << c.d.Text();
    // An integer coefficient cannot hold the sign of zero, so the third member carries it.
    EXPECT_TRUE(std::signbit(decimalToFloat64({0, 0, true})));
    // Rounded once: 2^53 + 1 times 1 is not representable and rounds to even.
    EXPECT_EQ(decimalToFloat64({9007199254740993, 0}), 9007199254740992.0);
    EXPECT_EQ(Pow10(-323), 1e-323);
    EXPECT_EQ(Pow10(-324), 0);
    EXPECT_EQ(Pow10(22), 1e22);
}

TEST(Numbers, Base36) {
    struct Case {
        std::int64_t v;
        const char* text;
    };
    // Negative input gives "0". 55 is 1 * 36 + 19, and digit 19 is J.
    const Case cases[] = {{0, "0"}, {-7, "0"}, {1, "1"}, {35, "Z"}, {36, "10"}, {55, "1J"}, {1295, "ZZ"}};
    for (const auto& c : cases) EXPECT_EQ(toBase36(c.v), c.text);
}
