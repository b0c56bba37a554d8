// Drop caps at layout: the letter split off again, its line count, padding, size and
// place, and the insets beside a drop cap already drawn.
#include "convert/pdf/layout/dropcaps.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "convert/pdf/fonts/shaping.h"
#include "convert/pdf/layout/inline_layout.h"
#include "convert/pdf/layout/inline_runs.h"
#include "convert/pdf/styles/testing.h"

using namespace zevo;
using namespace zevo::convert::pdf;
using namespace zevo::convert::pdf::layout;
using model::pdfInlineRun;

namespace {

// Drop caps are tested from the marked letter to the lines beside it. addPDFDropcapInlineRun marks
// the first letter, splitPDFDropcapRuns parts it from the body again, and buildPDFDropcapLayout
// sizes and places it using the line count and the right padding. pdfActiveDropcapShape then tells
// how far the lines of a paragraph beside a drawn drop cap are set in. The helpers here build
// runs, paragraphs and styles by hand, so most expected numbers follow from a font size of 8.4 and
// a line height of 14.28.
pdfInlineRun TextRun(std::string text, std::string classes = {}) {
    pdfInlineRun r;
    r.Text = std::move(text);
    r.StyleClasses = std::move(classes);
    return r;
}

// An image run is written as its id in angle brackets and a text run as its text, both followed by
// their classes, so one string checks order, content and styling.
std::string Texts(const std::vector<pdfInlineRun>& runs) {
    std::string out;
    for (const auto& r : runs) out += "[" + (r.ImageID.empty() ? r.Text : "<" + r.ImageID + ">") + "{" + r.StyleClasses + "}]";
    return out;
}

// The default class marks a paragraph that has a drop cap of its own. The tests for text beside a
// drop cap pass an empty string instead.
model::pdfTextBlock Paragraph(std::string classes = "has-dropcap") {
    model::pdfTextBlock b;
    b.Kind = model::pdfBlockParagraph;
    b.StyleClasses = std::move(classes);
    return b;
}

model::paragraphStyle Base(double size = 8.4, double lineHeight = 14.28) {
    model::paragraphStyle s;
    s.FontSize = size;
    s.LineHeight = lineHeight;
    return s;
}

model::paragraphStyle RelativeSize(double value, std::string unit) {
    model::paragraphStyle s = Base();
    s.FontSizeSpec = {value, std::move(unit), "", true};
    return s;
}

}  // namespace

TEST(Dropcaps, SplittingTheMarkedRuns) {
    pdfInlineRun img;
    img.ImageID = "i";
    struct row {
        const char* name;
        std::vector<pdfInlineRun> runs;
        bool ok;
        const char* cap;
        const char* body;
    };
    // An image ahead of the letter stays first in the body, and the rest of the split text keeps
    // its class p1. A combining accent goes with its letter, so "E" and U+0301 form one cap, while
    // an opening quotation mark is a cap by itself. With no letter to mark, the runs come back
    // unchanged.
    const row rows[] = {
        {"marked at collection", addPDFDropcapInlineRun({img, TextRun("Once upon", "p1")}), true, "O",
         "[<i>{}][nce upon{p1}]"},
        {"quotation mark", addPDFDropcapInlineRun({TextRun("\u00ABWell\u00BB")}), true, "\u00AB", "[Well\u00BB{}]"},
        {"decomposed accent", addPDFDropcapInlineRun({TextRun("E\u0301te")}), true, "E\u0301", "[te{}]"},
        {"one character", addPDFDropcapInlineRun({img, TextRun("A"), img}), true, "A", "[<i>{}][<i>{}]"},
        {"images only", addPDFDropcapInlineRun({img}), false, "", "[<i>{}]"},
        {"not marked", {TextRun("Plain")}, false, "", "[Plain{}]"},
        // The cap run itself keeps everything but is cut to its letter.
        {"marked run with more text", {TextRun("Xyz", "dropcap b")}, true, "X", "[yz{b}]"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const auto split = splitPDFDropcapRuns(r.runs);
        EXPECT_EQ(split.OK, r.ok);
        // The cap is checked after a successful split alone, but the body is checked for each row,
        // since a failed split must still hand back the text.
        if (r.ok) {
            EXPECT_EQ(split.Run.Text, r.cap);
            EXPECT_TRUE(inlineRunHasStyleClass("dropcap", split.Run));
        }
        EXPECT_EQ(Texts(split.Body), r.body);
    }
}

TEST(Dropcaps, LineCount) {
    struct row {
        model::paragraphStyle style;
        int lines;
    };
    // A relative size is rounded to whole lines, so 3.2em gives 3 and 3.5em gives 4. The result is
    // kept between 2 and 10: 1em is raised to 2 and 12em is cut to 10. A plain size such as 30
    // says nothing about lines and gives the default of 3.
    const row rows[] = {
        {RelativeSize(3.2, "em"), 3}, {RelativeSize(3.5, "em"), 4}, {RelativeSize(12, "em"), 10},
        {RelativeSize(1, "em"), 2},   {RelativeSize(300, "%"), 10}, {RelativeSize(2.6, "rem"), 3},
        {Base(30), 3},
    };
    for (const row& r : rows) EXPECT_EQ(pdfDropcapLineCount(nullptr, Paragraph(), r.style), r.lines);
    // A size in points leaves the count to the drop-cap rule of the paragraph's class.
    const auto resolver = styles::testing::ResolverFor({".intro .dropcap { font-size: 5em; }"});
    // The rule needs the paragraph's class intro around the cap, so the same style gives 5 lines
    // here and the default 3 without that class.
    EXPECT_EQ(pdfDropcapLineCount(resolver.get(), Paragraph("has-dropcap intro"), Base(30)), 5);
    EXPECT_EQ(pdfDropcapLineCount(resolver.get(), Paragraph("has-dropcap"), Base(30)), 3);
}

TEST(Dropcaps, Padding) {
    const auto resolver = styles::testing::ResolverFor({".dropcap { padding-right: 0.1em; } .pt { padding-right: 3pt; }"});
    // An em is measured against the size passed in: 0.1 of 20 is 2. With a size of 0 the result is
    // 0.84, which is 0.1 of 8.4, so a fallback size is used. A padding in points is taken as it
    // is.
    EXPECT_NEAR(pdfDropcapPaddingRight(resolver.get(), TextRun("A", "dropcap"), 20), 2, 1e-9);
    EXPECT_NEAR(pdfDropcapPaddingRight(resolver.get(), TextRun("A", "dropcap"), 0), 0.84, 1e-9);
    EXPECT_NEAR(pdfDropcapPaddingRight(resolver.get(), TextRun("A", "dropcap pt"), 20), 3, 1e-9);
    EXPECT_EQ(pdfDropcapPaddingRight(nullptr, TextRun("A", "dropcap"), 20), 0);
}

TEST(Dropcaps, LayoutGeometry) {
    model::pdfDocumentSpec doc;
    doc.TextShapers = fonts::newPDFTextShaperCache();
    const std::vector<pdfInlineRun> runs = addPDFDropcapInlineRun({TextRun("Once upon a time")});
    // The value 700 is the baseline of the paragraph's first line, from which the cap's top,
    // baseline and bottom are worked out.
    auto built = buildPDFDropcapLayout(doc, nullptr, Paragraph(), Base(), runs, 700);
    ASSERT_TRUE(built.has_value()) << built.error().Message();
    ASSERT_TRUE(built->has_value());
    const pdfDropcapLayout& d = **built;
    EXPECT_EQ(d.Lines, 3);
    // Three lines of 14.28 make 42.84. The cap's height of 38.556 is nine tenths of that. The top
    // lies 6.384 above the first baseline, which is 0.76 of the text size 8.4, and 38.556 divided
    // by 0.76 gives the font size of 50.732.
    EXPECT_NEAR(d.ReservedHeight, 42.84, 1e-9);
    EXPECT_NEAR(d.Fragment.FontSize, 50.732, 0.001);
    EXPECT_NEAR(d.TopY - 700, 6.384, 1e-9);
    EXPECT_NEAR(d.TopY - d.BaselineY, 38.556, 1e-9);
    // The distance to the bottom equals the distance to the baseline, so the letter is taken to
    // stand on its bottom edge.
    EXPECT_NEAR(d.TopY - d.BottomY, 38.556, 1e-9);
    EXPECT_EQ(d.Run.Text, "O");
    EXPECT_EQ(d.BodyText, "nce upon a time");
    // One character, the "O", was taken from the paragraph's text, so places in the body text are
    // shifted by 1 from places in the whole.
    EXPECT_EQ(d.BodySearchOffset, 1);
    EXPECT_GT(d.Fragment.Width, 0);
    // Without a resolver the right padding is 0, so the text is kept clear of the letter's width
    // and no more.
    EXPECT_DOUBLE_EQ(d.ExclusionWidth, d.Fragment.Width);
    EXPECT_TRUE(d.Style.LineHeightExplicit);
    EXPECT_FALSE(d.Style.FontSizeSpec.Set);
    ASSERT_FALSE(d.Fragment.Text.Glyphs.empty());
    EXPECT_EQ(d.Fragment.Text.Glyphs[0].Source, "O");

    // Only the letter: no body text. No marked letter: no drop cap, no error.
    auto single = buildPDFDropcapLayout(doc, nullptr, Paragraph(), Base(), addPDFDropcapInlineRun({TextRun("I")}), 700);
    ASSERT_TRUE(single.has_value() && single->has_value());
    EXPECT_EQ((*single)->BodyText, "");
    EXPECT_TRUE((*single)->BodyRuns.empty());
    // Two layers are checked: the outer one tells that nothing failed, the inner one that there is
    // no drop cap to draw.
    auto none = buildPDFDropcapLayout(doc, nullptr, Paragraph(), Base(), std::vector{TextRun("plain")}, 700);
    ASSERT_TRUE(none.has_value());
    EXPECT_FALSE(none->has_value());
}

TEST(Dropcaps, InsetsBesideAnActiveDropcap) {
    pdfActiveDropcap active;
    active.Page = 2;
    active.TopY = 706.384;
    // These are the top and height from the geometry test, which put the bottom at 667.828.
    active.BottomY = 706.384 - 38.556;
    active.ExclusionWidth = 30;
    const auto style = Base();
    // A paragraph starting on the drop cap's first baseline flows around its three lines.
    auto shape = pdfActiveDropcapShape(&active, 2, Paragraph(""), 700, style);
    // The baselines fall at 700, 685.72 and 671.44, all above the bottom of 667.828. The fourth,
    // at 657.16, is below it and gets the full width.
    EXPECT_EQ(shape.InitialInsets, (std::vector<double>{30, 30, 30}));
    // One starting on its last line gets one inset.
    shape = pdfActiveDropcapShape(&active, 2, Paragraph(""), 700 - 2 * 14.28, style);
    // This paragraph starts at 671.44, so its first line is still beside the cap and its second is
    // not.
    EXPECT_EQ(shape.InitialInsets, (std::vector<double>{30}));
    // Below it, on another page, for a heading or without width: none.
    EXPECT_TRUE(pdfActiveDropcapShape(&active, 2, Paragraph(""), 600, style).InitialInsets.empty());
    EXPECT_TRUE(pdfActiveDropcapShape(&active, 3, Paragraph(""), 700, style).InitialInsets.empty());
    model::pdfTextBlock heading = Paragraph("");
    heading.Kind = model::pdfBlockHeading;
    EXPECT_TRUE(pdfActiveDropcapShape(&active, 2, heading, 700, style).InitialInsets.empty());
    EXPECT_TRUE(pdfActiveDropcapShape(nullptr, 2, Paragraph(""), 700, style).InitialInsets.empty());
    active.ExclusionWidth = 0;
    EXPECT_TRUE(pdfActiveDropcapShape(&active, 2, Paragraph(""), 700, style).InitialInsets.empty());
    // A tall drop cap never gives more than 20 insets.
    active.ExclusionWidth = 30;
    // Down to this bottom there would be room for about 750 lines of 14.28, far beyond the limit
    // being checked.
    active.BottomY = -10000;
    EXPECT_EQ(pdfActiveDropcapShape(&active, 2, Paragraph(""), 700, style).InitialInsets.size(), 20u);
}
