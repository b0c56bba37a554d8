// Block images on the page: the slack below the bottom limit, the place by alignment,
// and title content centred between its vignettes by its ink.
#include "convert/pdf/layout/image_blocks.h"

#include <gtest/gtest.h>

namespace zevo::convert::pdf::layout {
namespace {

namespace m = model;

TEST(ImagePlacement, SlackBelowTheBottom) {
    EXPECT_FALSE(pdfBlockImageOverflowsBottom(100, 100, 0));
    EXPECT_FALSE(pdfBlockImageOverflowsBottom(100, 104.28, 0));
    EXPECT_TRUE(pdfBlockImageOverflowsBottom(100, 104.3, 0));
    EXPECT_TRUE(pdfBlockImageOverflowsBottom(100, 60, 50));
}

TEST(ImagePlacement, Alignment) {
    EXPECT_DOUBLE_EQ(pdfBlockImageAlignOffset(m::textAlignCenter, 100, 60), 20);
    EXPECT_DOUBLE_EQ(pdfBlockImageAlignOffset(m::textAlignRight, 100, 60), 40);
    EXPECT_DOUBLE_EQ(pdfBlockImageAlignOffset(m::textAlignLeft, 100, 60), 0);
    EXPECT_DOUBLE_EQ(pdfBlockImageAlignOffset(m::textAlignJustify, 100, 60), 0);
    // Wider than the block: at its left content edge.
    EXPECT_DOUBLE_EQ(pdfBlockImageAlignOffset(m::textAlignCenter, 100, 160), 0);
    EXPECT_DOUBLE_EQ(pdfBlockImageAlignOffset(m::textAlignRight, 100, 160), 0);
}

m::pdfPageLine SerifLine(double y, double size) {
    m::pdfPageLine l;
    l.Y = y;
    l.FontSize = size;
    l.FontKey = {"serif", false, false};
    return l;
}

TEST(TitleVignettes, LineExtentsFromTheFace) {
    // The built-in serif: 1000 units per em, ascent 1069, descent -293.
    std::vector<std::pair<double, double>> got;
    const auto include = [&](double top, double bottom) { got.emplace_back(top, bottom); };
    includePDFLineVisualBounds(include, nullptr, SerifLine(100, 10));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_NEAR(got[0].first, 110.69, 1e-9);
    EXPECT_NEAR(got[0].second, 97.07, 1e-9);

    // Per fragment: an inline image from its shifted baseline up, text by its font;
    // a size not above 0 counts as 8.4.
    m::pdfPageLine l = SerifLine(100, 10);
    m::pdfPageLineFragment image;
    image.ImageID = "i";
    image.ImageHeight = 20;
    image.BaselineShift = 2;
    m::pdfPageLineFragment text;
    text.FontKey = {"serif", true, false};
    text.FontSize = 0;
    l.Fragments = {image, text};
    got.clear();
    includePDFLineVisualBounds(include, nullptr, l);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_DOUBLE_EQ(got[0].first, 122);
    EXPECT_DOUBLE_EQ(got[0].second, 102);
    EXPECT_GT(got[1].first, 100);
    EXPECT_LT(got[1].second, 100);
}

TEST(TitleVignettes, ContentCentredBetweenTheVignettes) {
    auto build = [](m::pdfPage& page, pdfTitleVignetteContentGroup& g) {
        page.Lines.push_back(SerifLine(800, 10));  // before the group: untouched
        page.Images.push_back({"top", "", 0, 700, 50, 20});
        g.start(page, 3, 700);
        page.Lines.push_back(SerifLine(690, 10));
        page.Images.push_back({"heading", "", 0, 650, 50, 20});
        page.Annotations.push_back({{0, 688, 10, 698}, "#x"});
        page.Images.push_back({"bottom", "", 0, 500, 50, 20});  // the bottom vignette, just placed
    };
    {
        m::pdfPage page;
        pdfTitleVignetteContentGroup g;
        build(page, g);
        g.finish(&page, 3, nullptr, 520);
        // Ink from 650 to 700.69, centred on 610 between 700 and 520.
        const double shift = 610 - (700.69 + 650) / 2;
        EXPECT_NEAR(page.Lines[1].Y, 690 + shift, 1e-9);
        EXPECT_NEAR(page.Images[1].Y, 650 + shift, 1e-9);
        EXPECT_NEAR(page.Annotations[0].Rect.Y1, 688 + shift, 1e-9);
        EXPECT_NEAR(page.Annotations[0].Rect.Y2, 698 + shift, 1e-9);
        EXPECT_DOUBLE_EQ(page.Lines[0].Y, 800);
        EXPECT_DOUBLE_EQ(page.Images[0].Y, 700);
        EXPECT_DOUBLE_EQ(page.Images[2].Y, 500);
        EXPECT_FALSE(g.active);
    }
    // Another page, a bottom vignette not below the top one, or a closed group: no move.
    struct Case {
        const char* name;
        int page;
        double bottom;
        bool reset;
    } cases[] = {{"other page", 4, 520, false}, {"not below", 3, 700, false}, {"reset", 3, 520, true}};
    for (const Case& c : cases) {
        m::pdfPage page;
        pdfTitleVignetteContentGroup g;
        build(page, g);
        if (c.reset) g.reset();
        g.finish(&page, c.page, nullptr, c.bottom);
        EXPECT_DOUBLE_EQ(page.Lines[1].Y, 690) << c.name;
        EXPECT_FALSE(g.active) << c.name;
    }
    // Nothing between the vignettes has an extent.
    m::pdfPage page;
    pdfTitleVignetteContentGroup g;
    g.start(page, 0, 700);
    page.Images.push_back({"bottom", "", 0, 500, 50, 20});
    EXPECT_FALSE(pdfPageTitleContentVisualBounds(page, 0, 0, 0, 0, nullptr).has_value());
    g.finish(&page, 0, nullptr, 520);
    EXPECT_DOUBLE_EQ(page.Images[0].Y, 500);
}

}  // namespace
}  // namespace zevo::convert::pdf::layout
