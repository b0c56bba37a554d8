/*
 * Checks how the margins of the html and body styles end up on the page style, and which font size
 * em margins on the page resolve against.
 */
#include <gtest/gtest.h>

#include "convert/pdf/styles/resolver.h"
#include "convert/pdf/styles/testing.h"

namespace zevo::convert::pdf::styles {
namespace {

using testing::ResolverFor;

TEST(PDFPageStyleTest, RootMarginsFeedThePage) {
    const auto defaults = ResolverFor({});
    const auto plain = defaults->pageStyle();
    EXPECT_EQ(plain.MarginLeft, 0);
    EXPECT_EQ(plain.SpaceBefore, 0);
    EXPECT_EQ(defaults->rootHorizontalMargins(), (std::pair<double, double>{0, 0}));

    const auto r = ResolverFor({"html { margin-left: 10pt; margin-top: 6pt } body { margin-top: 12pt; margin-right: 1em }"});
    const auto page = r->pageStyle();
    EXPECT_EQ(page.MarginLeft, 10);
    // 1em on body is 8.4, the default font size, as no rule here changes it.
    EXPECT_DOUBLE_EQ(page.MarginRight, 8.4);
    // Top margins of html and body add up: 6 + 12 = 18.
    EXPECT_EQ(page.SpaceBefore, 18);
    EXPECT_EQ(page.SpaceAfter, 0);
    EXPECT_EQ(r->rootHorizontalMargins(), (std::pair<double, double>{10, 8.4}));

    // an explicit top margin of 0 adds nothing; one equal to the default still counts
    const auto zero = ResolverFor({"html { margin-top: 0 }"});
    EXPECT_EQ(zero->pageStyle().SpaceBefore, 0);
}

TEST(PDFPageStyleTest, PageMarginsInEmUseThePageFontSize) {
    auto r = ResolverFor({"html { font-size: 20pt }"});
    auto page = r->styles.at("__page__");
    page.MarginLeft = 20;
    // The spec takes precedence over the plain 20 above. 2em gives 2 * 8.4 = 16.8; the 20pt font
    // of html would have given 40.
    page.MarginLeftSpec = {2, "em", "", true};
    page.SpaceAfter = 5;
    page.HasSpaceAfter = true;
    r->styles["__page__"] = page;
    const auto got = r->pageStyle();
    EXPECT_DOUBLE_EQ(got.MarginLeft, 16.8);
    EXPECT_EQ(got.SpaceAfter, 5);
}

}  // namespace
}  // namespace zevo::convert::pdf::styles
