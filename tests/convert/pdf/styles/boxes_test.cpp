/*
 * Checks how the content width of a block follows from the width on offer, and that the box width
 * is that content plus the paddings. Margins and paddings come off first, then the block's own
 * width and its limits apply, with a floor of 12 points.
 */
#include "convert/pdf/styles/boxes.h"

#include <gtest/gtest.h>

namespace zevo::convert::pdf::styles {
namespace {

using model::pdfBlockLength;

TEST(BlockContentWidthTest, MarginsPaddingsAndWidths) {
    struct Case {
        const char* name;
        bool hasWidth = false;
        pdfBlockLength width;
        bool hasMin = false;
        pdfBlockLength min;
        bool hasMax = false;
        pdfBlockLength max;
        double want;
    };
    // The space left is 100 - 20 - 10 = 70, and percentages are of that: 50% is 35, and a minimum
    // of 80% lifts it to 56. A minimum of 150%, or 105, is still capped at 70, while a maximum of
    // 10 yields to the floor of 12.
    const Case cases[] = {
        {"no width", false, {}, false, {}, false, {}, 70},
        {"half", true, {50, true}, false, {}, false, {}, 35},
        {"wider than available", true, {200, false}, false, {}, false, {}, 70},
        {"min above width", true, {50, true}, true, {80, true}, false, {}, 56},
        {"max under the floor", false, {}, false, {}, true, {10, false}, 12},
        {"min above available", false, {}, true, {150, true}, false, {}, 70},
    };
    for (const auto& c : cases) {
        model::pdfBlockResolvedStyle s;
        s.MarginLeft = s.MarginRight = 10;
        s.PaddingLeft = s.PaddingRight = 5;
        s.HasWidth = c.hasWidth, s.Width = c.width;
        s.HasMinWidth = c.hasMin, s.MinWidth = c.min;
        s.HasMaxWidth = c.hasMax, s.MaxWidth = c.max;
        EXPECT_DOUBLE_EQ(blockContentWidth(100, s), c.want) << c.name;
        EXPECT_DOUBLE_EQ(blockBoxWidth(100, s), c.want + 10) << c.name;
    }
}

TEST(BlockContentWidthTest, BoxWiderThanThePageKeepsTwelvePoints) {
    model::pdfBlockResolvedStyle s;
    s.MarginLeft = 80;
    s.PaddingRight = 40;
    // Here 100 - 80 - 40 is -20.
    EXPECT_EQ(blockContentWidth(100, s), 12);
    s.HasWidth = true, s.Width = {50, true};
    EXPECT_EQ(blockContentWidth(100, s), 12);
}

}  // namespace
}  // namespace zevo::convert::pdf::styles
