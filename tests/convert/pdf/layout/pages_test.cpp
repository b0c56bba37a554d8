// The page layout engine and text pagination: content margins, the cover page, page
// breaks, drop-cap expiry, keep-with-next, orphans and widows, keep-together, first
// baselines, backgrounds across pages, the trailing page, oversized lines, tall inline
// images in running text and in table cells, what a placed line records (font pieces,
// used glyphs, anchors), and pages handed on once layout leaves them.
#include "convert/pdf/layout/pages.h"

#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "convert/pdf/testing.h"
#include "convert/pdf/fonts/registry.h"
#include "convert/pdf/fonts/shaping.h"
#include "convert/pdf/layout/inline_layout.h"
#include "convert/pdf/layout/inline_runs.h"
#include "convert/pdf/layout/page_layout.h"
#include "convert/pdf/styles/resolver.h"
#include "fb2/model.h"
#include "utils/log/log.h"

using namespace zevo;
using namespace zevo::convert::pdf;
using namespace zevo::convert::pdf::layout;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

model::pdfInlineRun TextRun(std::string text) {
    model::pdfInlineRun r;
    r.Text = std::move(text);
    return r;
}

constexpr double kFontSize = 10;
constexpr double kLineHeight = 20;

// A document of one page size over the built-in styles, whose paragraph style "p" is
// 10 points on a 20-point pitch without margins, indent or justification. On the
// default 300 x 300 page the content runs from 276 down to 24: a fresh page takes 12
// lines, the first at 266.
struct Doc {
    std::shared_ptr<styles::pdfStyleResolver> resolver = styles::newPDFBaseStyleResolver(nullptr, {});
    model::pdfDocumentSpec spec;
    std::shared_ptr<utils::log::MemorySink> sink = std::make_shared<utils::log::MemorySink>();

    explicit Doc(double width = 300, double height = 300) {
        spec.PageWidth = width;
        spec.PageHeight = height;
        spec.ScreenDPI = 72;
        spec.Styles = resolver;
        spec.Fonts = std::make_shared<fonts::pdfFontRegistry>();
        spec.TextShapers = fonts::newPDFTextShaperCache();
        spec.Log = utils::log::Logger({sink});
        for (auto& [name, s] : resolver->styles) {
            s.SpaceBefore = s.SpaceAfter = 0;
            s.MarginLeft = s.MarginRight = 0;
            s.PaddingTop = s.PaddingBottom = s.PaddingLeft = s.PaddingRight = 0;
        }
        model::pdfBlockResolvedStyle& p = style("p");
        p.Paragraph.FontSize = kFontSize;
        p.Paragraph.LineHeight = kLineHeight;
        p.Paragraph.LineHeightExplicit = true;
        p.Paragraph.FirstLineIndent = 0;
        p.Paragraph.Align = model::textAlignLeft;
        p.Paragraph.PreserveSpace = true;  // every line feed ends a line: paragraphs of known length
        p.Paragraph.HasPreserveSpace = true;
        p.Orphans = 2;
        p.Widows = 2;
        p.KeepWithNextLines = 0;
    }

    model::pdfBlockResolvedStyle& style(const std::string& name) {
        if (!resolver->styles.contains(name)) resolver->styles[name] = resolver->styles.at("p");
        return resolver->styles[name];
    }

    // A paragraph of n lines "name 1" ... "name n" in the named style.
    Doc& para(const std::string& name, int n, const std::string& styleName = "p", const std::string& id = "") {
        std::string text;
        for (int i = 1; i <= n; ++i) text += (i > 1 ? "\n" : "") + name + " " + std::to_string(i);
        model::pdfTextBlock b;
        b.Kind = model::pdfBlockParagraph;
        b.StyleName = styleName;
        b.ID = id;
        b.Text = text;
        b.Runs.push_back(TextRun(text));
        spec.Blocks.push_back(std::move(b));
        return *this;
    }
    Doc& block(model::pdfBlockKind kind, const std::string& id = "", const std::string& styleName = "") {
        model::pdfTextBlock b;
        b.Kind = kind;
        b.ID = id;
        b.StyleName = styleName;
        spec.Blocks.push_back(std::move(b));
        return *this;
    }

    std::vector<model::pdfPage> pages() {
        auto laid = layoutPDFPages(spec);
        EXPECT_TRUE(laid.has_value()) << (laid ? "" : laid.error().Message());
        return laid ? std::move(laid->Pages) : std::vector<model::pdfPage>{};
    }
};

// The source text of a placed line.
std::string LineText(const model::pdfPageLine& l) {
    std::string out;
    for (const model::shapedGlyph& g : l.Text.Glyphs) out += g.Source;
    return out;
}

// Each page as its lines' texts with baselines: "p 1@266".
std::vector<std::vector<std::string>> Layout(const std::vector<model::pdfPage>& pages) {
    std::vector<std::vector<std::string>> out;
    for (const model::pdfPage& p : pages) {
        std::vector<std::string> lines;
        for (const model::pdfPageLine& l : p.Lines) lines.push_back(LineText(l) + "@" + fmt::format("{:g}", l.Y));
        out.push_back(lines);
    }
    return out;
}

// How many lines each page holds.
std::vector<std::size_t> LineCounts(const std::vector<model::pdfPage>& pages) {
    std::vector<std::size_t> out;
    for (const model::pdfPage& p : pages) out.push_back(p.Lines.size());
    return out;
}

}  // namespace

TEST(PageLayout, ContentMarginsAreClampedAndShrunkEvenly) {
    struct row {
        const char* name;
        double left, right, top, bottom;  // page style margins, the base 24 added
        double width, height;
        pdfContentMarginsResult want;
    };
    const row rows[] = {
        {"plain", 0, 0, 0, 0, 300, 300, {24, 24, 24, 24}},
        {"wider than the page", 376, 176, 0, 0, 420, 300, {304, 104, 24, 24}},
        {"negative stays at 0", -100, 0, 0, -30, 300, 300, {0, 24, 24, 0}},
        // Each loses half the excess once; the one that would fall below 0 stays at 0.
        {"one side would fall below 0", 576, 0, 0, 0, 300, 300, {432, 0, 24, 24}},
        {"taller than the page", 0, 0, 200, 100, 300, 300, {24, 24, 194, 94}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        Doc d(r.width, r.height);
        auto& page = d.resolver->styles["__page__"];
        page.MarginLeft = r.left;
        page.MarginRight = r.right;
        page.SpaceBefore = r.top;
        page.SpaceAfter = r.bottom;
        const pdfContentMarginsResult got = pdfContentMargins(d.spec, d.resolver.get(), 24, false);
        EXPECT_NEAR(got.Left, r.want.Left, 1e-9);
        EXPECT_NEAR(got.Right, r.want.Right, 1e-9);
        EXPECT_NEAR(got.Top, r.want.Top, 1e-9);
        EXPECT_NEAR(got.Bottom, r.want.Bottom, 1e-9);
    }
    Doc d;
    const pdfContentMarginsResult none = pdfContentMargins(d.spec, nullptr, 24, true);
    EXPECT_EQ(none.Left + none.Right + none.Top + none.Bottom, 96);
}

TEST(PageLayout, DocumentsWithoutBlocks) {
    Doc plain;
    const auto pages = plain.pages();
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0], model::pdfPage{});

    // The cover alone, fitted into the page and centred.
    Doc covered(300, 200);
    content::BookImages images;
    auto cover = std::make_shared<content::BookImage>();
    cover->MimeType = "image/png";
    cover->Dim = {300, 400};
    images["cover"] = cover;
    covered.spec.Images = &images;
    covered.spec.CoverID = "cover";
    const auto withCover = covered.pages();
    ASSERT_EQ(withCover.size(), 1u);
    EXPECT_THAT(withCover[0].Anchors, ElementsAre("cover"));
    EXPECT_THAT(withCover[0].Images, ElementsAre(model::pdfPageImage{"cover", "", 75, 0, 150, 200}));

    // With text the cover stands on a page of its own; a missing cover adds nothing.
    covered.para("p", 1);
    EXPECT_EQ(LineCounts(covered.pages()), (std::vector<std::size_t>{0, 1}));
    covered.spec.CoverID = "absent";
    EXPECT_EQ(LineCounts(covered.pages()), (std::vector<std::size_t>{1}));
}

TEST(PageLayout, PageBreakBlocks) {
    // At the top of an empty page a break starts no page; its anchor stays there.
    Doc top;
    top.block(model::pdfBlockPageBreak, "a").para("p", 1);
    auto pages = top.pages();
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_THAT(pages[0].Anchors, ElementsAre("a"));

    // Two breaks after text give one new page holding both anchors.
    Doc twice;
    twice.para("x", 1).block(model::pdfBlockPageBreak, "a").block(model::pdfBlockPageBreak, " b ").para("y", 1, "p", "c");
    pages = twice.pages();
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_THAT(pages[1].Anchors, ElementsAre("a", "b", "c"));
    EXPECT_THAT(Layout(pages), ElementsAre(ElementsAre("x 1@266"), ElementsAre("y 1@266")));

    // A book ending in a page break, or in a block breaking after itself, leaves no
    // empty page behind.
    Doc trailing;
    trailing.style("after").PageBreakAfter = true;
    trailing.para("x", 1, "after");
    EXPECT_EQ(trailing.pages().size(), 1u);
    trailing.block(model::pdfBlockPageBreak);
    EXPECT_EQ(trailing.pages().size(), 1u);

    // A forced break before is honoured only after text.
    Doc before;
    before.style("before").PageBreakBeforeMode = model::pdfPageBreakAlways;
    before.para("x", 1, "before").para("y", 1, "before");
    EXPECT_EQ(LineCounts(before.pages()), (std::vector<std::size_t>{1, 1}));
}

TEST(PageLayout, HiddenBlocksLeaveNothing) {
    Doc d;
    d.style("hidden").Hidden = true;
    d.para("x", 1).para("h", 3, "hidden", "gone").para("y", 1);
    const auto pages = d.pages();
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_THAT(Layout(pages), ElementsAre(ElementsAre("x 1@266", "y 1@246")));
    EXPECT_THAT(pages[0].Anchors, IsEmpty());
}

TEST(PageLayout, FirstBaselines) {
    // On an empty page one font size below the top, plus space before and top padding;
    // after text at the cursor less the space before; a negative space before counts
    // only below the top.
    Doc d;
    d.style("spaced").SpaceBefore = 7;
    d.style("spaced").PaddingTop = 3;
    d.style("up").SpaceBefore = -5;
    d.para("a", 1, "spaced").para("b", 1, "spaced").para("c", 1, "up");
    EXPECT_THAT(Layout(d.pages()), ElementsAre(ElementsAre("a 1@256", "b 1@226", "c 1@211")));

    Doc neg;
    neg.style("up").SpaceBefore = -5;
    neg.para("a", 1, "up");
    EXPECT_THAT(Layout(neg.pages()), ElementsAre(ElementsAre("a 1@266")));

    // After an image or a table the first line drops one font size more.
    Doc img;
    img.para("a", 1);
    pdfPageLayout l(img.spec);
    l.initTextLayout();
    l.pageHasText = true;
    l.previousRenderedImage = true;
    l.y = 200;
    ASSERT_TRUE(l.layoutTextBlock(0, img.spec.Blocks[0], l.blockStyles[0], l.contentLeft, l.contentWidth));
    ASSERT_EQ(l.currentPage().Lines.size(), 1u);
    EXPECT_EQ(l.currentPage().Lines[0].Y, 190);
    EXPECT_FALSE(l.previousRenderedImage);
}

TEST(PageLayout, OrphansAndWidows) {
    struct row {
        const char* name;
        int before;  // lines of the paragraph before
        int lines;
        const char* styleName;
        std::vector<std::size_t> want;  // lines per page
    };
    const row rows[] = {
        // 9 of 10 fit: one would remain, fewer than the widows, so 8 stay.
        {"ten lines of which nine fit", 3, 10, "p", {11, 2}},
        {"one fits, orphans 2", 11, 3, "p", {11, 3}},
        {"one fits, orphans 1", 11, 3, "o1", {12, 2}},
        {"two lines with widows 2", 11, 2, "o1", {11, 2}},
        {"everything fits", 3, 9, "p", {12}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        Doc d;
        d.style("o1").Orphans = 1;
        d.para("a", r.before).para("b", r.lines, r.styleName);
        EXPECT_EQ(LineCounts(d.pages()), r.want);
    }
}

TEST(PageLayout, KeepTogetherAndKeepWithNext) {
    // A keep-together block that does not fit starts a new page, even when it is
    // longer than a page, and then breaks line by line.
    Doc together;
    together.style("whole").KeepTogether = true;
    together.para("a", 1).para("b", 20, "whole");
    EXPECT_EQ(LineCounts(together.pages()), (std::vector<std::size_t>{1, 12, 8}));

    // A heading whose next paragraph's first two lines do not fit below it moves to the
    // next page with them, unless the three together are taller than an empty page.
    Doc heading;
    heading.style("h").KeepWithNextLines = 2;
    heading.para("a", 10).para("h", 1, "h").para("b", 5);
    EXPECT_EQ(LineCounts(heading.pages()), (std::vector<std::size_t>{10, 6}));

    Doc tall;
    tall.style("h").KeepWithNextLines = 12;
    tall.para("a", 10).para("h", 1, "h").para("b", 12);
    EXPECT_EQ(LineCounts(tall.pages()), (std::vector<std::size_t>{11, 12}));
}

TEST(PageLayout, KeepWithNextMeasures) {
    using K = model::pdfBlockKind;
    Doc d;
    d.style("h").KeepWithNextLines = 2;
    d.style("h").SpaceAfter = 2;  // below the next block's top margin, which the collapse keeps
    d.style("next").SpaceBefore = 3;
    d.style("next").PaddingTop = 1;
    d.style("next").PaddingBottom = 2;
    d.style("hidden").Hidden = true;
    d.style("break").PageBreakBefore = true;
    d.style("avoid-after").PageBreakAfterMode = model::pdfPageBreakAvoid;
    d.style("avoid-before").PageBreakBeforeMode = model::pdfPageBreakAvoid;

    struct row {
        const char* name;
        std::vector<std::pair<K, std::string>> between;  // blocks between the heading and the paragraph
        double want;
    };
    const row rows[] = {
        {"next paragraph", {}, 3 + 1 + 2 * kLineHeight + 2},
        {"empty lines, blank text and missing images passed over",
         {{model::pdfBlockEmptyLine, "p"}, {model::pdfBlockParagraph, "blank"}, {model::pdfBlockImage, "p"}},
         3 + 1 + 2 * kLineHeight + 2},
        {"page break", {{model::pdfBlockPageBreak, ""}}, 0},
        {"hidden block", {{model::pdfBlockParagraph, "hidden"}}, 0},
        {"forced break before", {{model::pdfBlockParagraph, "break"}}, 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        Doc doc;
        doc.resolver = d.resolver;
        doc.spec.Styles = d.resolver;
        doc.para("h", 1, "h");
        for (const auto& [kind, styleName] : r.between) {
            if (styleName == "hidden" || styleName == "break") {
                doc.para("x", 1, styleName);
            } else {
                doc.block(kind, "", styleName);
            }
        }
        doc.para("b", 5, "next");
        pdfPageLayout l(doc.spec);
        l.initTextLayout();
        EXPECT_EQ(pdfKeepWithNextLines(doc.spec.Blocks, l.blockStyles, 0), 2);
        auto h = l.nextBlockKeepHeight(1, l.top - l.bottom, 2);
        ASSERT_TRUE(h.has_value());
        EXPECT_NEAR(*h, r.want, 1e-9);
    }

    // The end of the blocks, and a minimum of 0 lines, measure nothing.
    Doc end;
    end.para("h", 1, "h");
    pdfPageLayout l(end.spec);
    l.initTextLayout();
    EXPECT_EQ(*l.nextBlockKeepHeight(1, 100, 2), 0);
    EXPECT_EQ(*l.nextBlockKeepHeight(0, 100, 0), 0);

    // An avoided break on either side keeps one line.
    Doc avoid;
    avoid.resolver = d.resolver;
    avoid.spec.Styles = d.resolver;
    avoid.para("a", 1, "avoid-after").para("b", 1).para("c", 1).block(K::pdfBlockEmptyLine, "", "p").para("d", 1, "avoid-before");
    pdfPageLayout al(avoid.spec);
    al.initTextLayout();
    EXPECT_EQ(pdfKeepWithNextLines(avoid.spec.Blocks, al.blockStyles, 0), 1);
    EXPECT_EQ(pdfKeepWithNextLines(avoid.spec.Blocks, al.blockStyles, 1), 0);
    EXPECT_EQ(pdfKeepWithNextLines(avoid.spec.Blocks, al.blockStyles, 2), 1);
}

TEST(PageLayout, BackgroundOverTwoPages) {
    Doc d;
    auto& s = d.style("boxed");
    s.HasBackground = true;
    s.BackgroundColor = {1, 0, 0};
    s.HasBorder = true;
    s.BorderWidth = 0.5;
    s.PaddingBottom = 2;
    d.para("a", 8).para("b", 6, "boxed");
    const auto pages = d.pages();
    ASSERT_EQ(LineCounts(pages), (std::vector<std::size_t>{12, 2}));
    // From the block top down to the cursor at the break; on the next page from the top
    // plus one font size down to the block end less the bottom padding.
    EXPECT_THAT(pages[0].Backgrounds, ElementsAre(model::pdfPageRect{24, 26, 252, 80, {1, 0, 0}}));
    EXPECT_THAT(pages[1].Backgrounds, ElementsAre(model::pdfPageRect{24, 224, 252, 62, {1, 0, 0}}));
    ASSERT_EQ(pages[1].Borders.size(), 1u);
    EXPECT_EQ(pages[1].Borders[0].LineWidth, 0.5);
}

// Every page but the last is handed on when layout moves to the next one, and by then
// its lines are final: widows pulled over, a boxed block running on, a heading kept
// with its paragraph and a page break change none of them afterwards.
TEST(PageLayout, LeftPagesHaveTheirFinalLines) {
    Doc d;
    auto& boxed = d.style("boxed");
    boxed.HasBackground = true;
    boxed.BackgroundColor = {1, 0, 0};
    d.style("h").KeepWithNextLines = 2;
    d.para("a", 11).para("b", 3).para("c", 14, "boxed").para("t", 1, "h").para("d", 4);
    d.block(model::pdfBlockPageBreak).para("e", 2);
    const std::vector<model::pdfPage> want = d.pages();
    ASSERT_GE(want.size(), 4u);

    std::vector<std::vector<model::pdfPageLine>> left;
    d.spec.PageLeft = [&left](model::pdfPage& p) { left.push_back(p.Lines); };
    const std::vector<model::pdfPage> got = d.pages();
    ASSERT_EQ(got, want);
    ASSERT_EQ(left.size(), want.size() - 1);
    for (std::size_t i = 0; i < left.size(); ++i) EXPECT_EQ(left[i], want[i].Lines) << "page " << i;
}

// Each block is handed on once it is placed, and the layout never reads it again: the
// pages are the same when every placed block is emptied there (a heading kept with the
// next paragraph, widows, a boxed block over a page break and an id looked up for a
// warning included).
TEST(PageLayout, PlacedBlocksAreNotReadAgain) {
    Doc d(300, 100);
    auto& boxed = d.style("boxed");
    boxed.HasBackground = true;
    boxed.BackgroundColor = {1, 0, 0};
    d.style("h").KeepWithNextLines = 2;
    auto& big = d.style("big");
    big.Paragraph.FontSize = 120;
    big.Paragraph.LineHeight = 130;
    d.para("a", 3).para("t", 1, "h").para("b", 4).para("c", 5, "boxed").para("B", 1, "big", "giant");
    d.block(model::pdfBlockPageBreak).para("e", 2);
    const std::vector<model::pdfPage> want = d.pages();
    ASSERT_GE(want.size(), 4u);
    d.sink = std::make_shared<utils::log::MemorySink>();
    d.spec.Log = utils::log::Logger({d.sink});

    std::vector<std::size_t> placed;
    d.spec.BlockPlaced = [&placed, &blocks = d.spec.Blocks](std::size_t i) {
        placed.push_back(i);
        model::pdfTextBlock emptied;
        emptied.Kind = blocks[i].Kind;
        blocks[i] = std::move(emptied);
    };
    EXPECT_EQ(d.pages(), want);
    EXPECT_EQ(placed, (std::vector<std::size_t>{0, 1, 2, 3, 4, 6}));  // not the page break
    const auto warnings = d.sink->Find("PDF content runs off the page");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(utils::log::FieldText(warnings[0], "id"), "giant");
}

TEST(PageLayout, OversizedLinesLeaveNoBlankPage) {
    Doc d(300, 100);  // content from 76 down to 24
    auto& big = d.style("big");
    big.Paragraph.FontSize = 120;
    big.Paragraph.LineHeight = 130;
    d.para("a", 1).para("B", 2, "big", "giant").para("c", 1);
    const auto pages = d.pages();
    // Each oversized line on a page of its own, none blank; the next text after them.
    EXPECT_EQ(LineCounts(pages), (std::vector<std::size_t>{1, 1, 1, 1}));
    EXPECT_EQ(pages[1].Lines[0].Y, 76 - 120);
    const auto warnings = d.sink->Find("PDF content runs off the page");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].level, utils::log::Level::Warn);
    const utils::log::FieldValue* block = utils::log::FindField(warnings[0], "block");
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(std::get<std::int64_t>(*block), 1);
    EXPECT_EQ(utils::log::FieldText(warnings[0], "id"), "giant");

    // The first block of the book: no blank first page either.
    Doc first(300, 100);
    first.style("big") = big;
    first.para("B", 1, "big").para("c", 1);
    EXPECT_EQ(LineCounts(first.pages()), (std::vector<std::size_t>{1, 1}));
}

// A line holding an inline image taller than the line box is lowered by the excess,
// so that the image ends where the line box of the line above ends; the lines below
// follow it on the usual pitch, and an image that fits the line box moves nothing.
TEST(PageLayout, TallInlineImagesKeepClearOfTheLineAbove) {
    struct row {
        const char* name;
        int pixelHeight;         // 16 pixels are 10 points in 10-point text
        bool fullPageBefore;     // eight lines of another paragraph come first
        double imageLine, next;  // baselines of the image's line and the line after it
    };
    const row rows[] = {
        {"fits the line box", 16, false, 246, 226},
        {"twice the line height", 64, false, 226, 206},
        // Lowered below the bottom, it moves to a new page and is lowered there again,
        // with the line before it, which alone would be an orphan.
        {"on to the next page", 320, true, 246 - 180, 246 - 180 - 20},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        Doc d(300, 300);
        content::BookImages images;
        auto img = std::make_shared<content::BookImage>();
        img->MimeType = "image/png";
        img->Dim = {32, r.pixelHeight};
        images["pic"] = img;
        d.spec.Images = &images;
        if (r.fullPageBefore) d.para("x", 8);  // the next paragraph starts at 106
        model::pdfTextBlock b;
        b.Kind = model::pdfBlockParagraph;
        b.StyleName = "p";
        b.Text = "a\nb";
        b.Runs.push_back(TextRun("a\n"));
        model::pdfInlineRun pic;
        pic.ImageID = "pic";
        b.Runs.push_back(pic);
        b.Runs.push_back(TextRun("\nb"));
        d.spec.Blocks.push_back(std::move(b));
        const auto pages = d.pages();
        ASSERT_EQ(pages.size(), r.fullPageBefore ? 2u : 1u);
        const model::pdfPage& last = pages.back();
        ASSERT_EQ(last.Images.size(), 1u);
        const auto& lines = last.Lines;
        ASSERT_EQ(lines.size(), 3u);
        const model::pdfPageLine& imageLine = lines[lines.size() - 2];
        EXPECT_DOUBLE_EQ(imageLine.Y, r.imageLine);
        EXPECT_DOUBLE_EQ(lines.back().Y, r.next);
        EXPECT_EQ(LineText(lines.back()), "b");
        if (r.fullPageBefore) continue;
        // The image's top never rises into the line box of the line above.
        auto face = fonts::fontForStyle(d.spec.Fonts.get(), d.style("p").Paragraph);
        ASSERT_TRUE(face.has_value());
        const double descent = inlineLineBoxMetrics(&face->first, kLineHeight, d.style("p").Paragraph).second;
        EXPECT_LE(last.Images[0].Y + last.Images[0].Height, lines[0].Y - descent + 1e-9);
        EXPECT_GE(last.Images[0].Y, lines.back().Y + kLineHeight - descent - 1e-9);
    }
}

// Page breaks count a line lowered by a tall inline image as placement sets it: a
// block kept together, orphans, widows and the lines a heading keeps with it are
// decided on the real heights, and nothing is set below the content bottom (24).
TEST(PageLayout, PageBreaksCountTallInlineImages) {
    struct row {
        const char* name;
        int before;       // lines of a paragraph before
        bool heading;     // a heading keeping two lines of the paragraph with it comes next
        int lines;        // lines of the paragraph
        int imageLine;    // its line holding the image, from 0
        int pixelHeight;  // 64 pixels raise the line by 20 points, 96 by 40
        bool together;
        std::vector<std::size_t> want;  // lines per page
    };
    const row rows[] = {
        // Four lines fit on the pitch from 106 down to 46, not with the image's 20.
        {"kept together", 8, false, 4, 2, 64, true, {8, 4}},
        // Three fit on the pitch, but the image pushes the second below the bottom.
        {"orphans", 9, false, 5, 1, 96, false, {9, 5}},
        // The last line would fit on the pitch, but the image pushes it over.
        {"widows", 7, false, 5, 4, 64, false, {10, 2}},
        {"kept with the heading", 9, true, 3, 1, 64, false, {9, 4}},
        {"fits with its image", 5, false, 4, 2, 64, true, {9}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        Doc d;
        d.style("whole").KeepTogether = r.together;
        d.style("h").KeepWithNextLines = 2;
        content::BookImages images;
        auto img = std::make_shared<content::BookImage>();
        img->MimeType = "image/png";
        img->Dim = {32, r.pixelHeight};
        images["pic"] = img;
        d.spec.Images = &images;
        d.para("a", r.before);
        if (r.heading) d.para("h", 1, "h");
        model::pdfTextBlock b;
        b.Kind = model::pdfBlockParagraph;
        b.StyleName = "whole";
        for (int i = 0; i < r.lines; ++i) {
            b.Runs.push_back(TextRun((i > 0 ? "\nb " : "b ") + std::to_string(i + 1)));
            if (i == r.imageLine) {
                model::pdfInlineRun pic;
                pic.ImageID = "pic";
                b.Runs.push_back(pic);
            }
        }
        for (const model::pdfInlineRun& run : b.Runs) b.Text += run.Text;
        d.spec.Blocks.push_back(std::move(b));
        const auto pages = d.pages();
        EXPECT_EQ(LineCounts(pages), r.want);
        for (const model::pdfPage& p : pages) {
            for (const model::pdfPageLine& l : p.Lines) EXPECT_GE(l.Y, 24 + kFontSize) << LineText(l);
            for (const model::pdfPageImage& i : p.Images) EXPECT_GE(i.Y, 24);
        }
    }
}

// In a table cell too, a line holding an inline image taller than its line box is
// lowered by the excess and the row grows by as much: the image keeps clear of the
// paragraph above, and the paragraph after the table starts below it.
TEST(PageLayout, TallInlineImagesInTableCellsKeepClearOfTheTextAround) {
    for (int pixelHeight : {16, 64, 160}) {
        SCOPED_TRACE(pixelHeight);
        Doc d;
        content::BookImages images;
        auto img = std::make_shared<content::BookImage>();
        img->MimeType = "image/png";
        img->Dim = {32, pixelHeight};
        images["pic"] = img;
        d.spec.Images = &images;
        d.para("x", 1);
        fb2::Table table;
        fb2::TableCell cell;
        fb2::InlineSegment text;
        text.Kind = std::string(fb2::kInlineText);
        text.Text = "a b";
        cell.Content.push_back(text);
        table.Rows.emplace_back();
        table.Rows[0].Cells.push_back(cell);
        model::pdfTextBlock t;
        t.Kind = model::pdfBlockTable;
        t.SetTable(fb2::MakePtr<fb2::Table>(table));
        model::pdfInlineRun pic;
        pic.ImageID = "pic";
        t.SetTableCellRuns({{{0, 0}, {TextRun("a "), pic, TextRun(" b")}}});
        d.spec.Blocks.push_back(std::move(t));
        d.para("y", 1);
        const auto pages = d.pages();
        ASSERT_EQ(pages.size(), 1u);
        const model::pdfPage& page = pages[0];
        ASSERT_EQ(page.Images.size(), 1u);
        ASSERT_EQ(page.Lines.size(), 3u);
        auto face = fonts::fontForStyle(d.spec.Fonts.get(), d.style("p").Paragraph);
        ASSERT_TRUE(face.has_value());
        const double descent = inlineLineBoxMetrics(&face->first, kLineHeight, d.style("p").Paragraph).second;
        const model::pdfPageImage& i = page.Images[0];
        EXPECT_LE(i.Y + i.Height, page.Lines[0].Y - descent + 1e-9) << "below the line above";
        EXPECT_GE(i.Y, page.Lines[2].Y + kFontSize) << "above the text after the table";
    }
}

TEST(PageLayout, DropCapEndsAtTheNextNonParagraph) {
    // A drop-cap paragraph of one body line; what follows flows around the drop cap
    // unless a block of another kind (an empty line, hidden or not) ends it first.
    auto build = [](bool emptyLine) {
        Doc d;
        d.style("p").Paragraph.PreserveSpace = false;
        d.style("p").Paragraph.HasPreserveSpace = false;
        model::pdfTextBlock cap;
        cap.Kind = model::pdfBlockParagraph;
        cap.StyleName = "p";
        cap.StyleClasses = "has-dropcap";
        cap.Text = "Once";
        cap.Runs = addPDFDropcapInlineRun({TextRun("Once")});
        d.spec.Blocks.push_back(cap);
        if (emptyLine) d.block(model::pdfBlockEmptyLine, "", "empty-line");
        d.para("next", 1);
        return d.pages();
    };
    const auto around = build(false);
    const auto ended = build(true);
    ASSERT_EQ(around.size(), 1u);
    ASSERT_EQ(ended.size(), 1u);
    ASSERT_EQ(around[0].Lines.size(), 3u);  // the letter, the body line, the next line
    ASSERT_EQ(ended[0].Lines.size(), 3u);
    const model::pdfPageLine& capLine = around[0].Lines[0];
    EXPECT_GT(capLine.FontSize, kFontSize);
    EXPECT_GT(around[0].Lines[2].X, 24 + 1);   // inset beside the drop cap
    EXPECT_EQ(ended[0].Lines[2].X, 24);        // below it
    EXPECT_LT(ended[0].Lines[2].Y, around[0].Lines[2].Y);
}

TEST(PageLine, FontPiecesAndUsedGlyphs) {
    using zevo::convert::pdf::testing::Glyph;
    const model::pdfFontKey symbols{"Noto Sans Symbols", false, false};
    model::pdfPageLine line;
    line.FontSize = 10;
    line.LetterSpacing = 1;
    auto fallback = Glyph(7, U'★', 800);
    fallback.FontKey = symbols;
    auto missing = Glyph(0, U'\u4e00', 1000);
    missing.Missing = model::pdfMissingGlyphPrintable;
    line.Text.Glyphs = {Glyph(3, U'a', 500), fallback, Glyph(4, U'b', 500), missing};

    model::pdfPage page;
    model::pdfUsedGlyphs used;
    addPDFPageLine(page, used, line);
    ASSERT_EQ(page.Lines.size(), 1u);
    const model::pdfPageLine& placed = page.Lines[0];
    EXPECT_EQ(placed.FontKey, (model::pdfFontKey{"serif", false, false}));
    ASSERT_EQ(placed.Fragments.size(), 3u);
    EXPECT_EQ(placed.Fragments[0].FontKey.Family, "serif");
    EXPECT_EQ(placed.Fragments[1].FontKey, symbols);
    EXPECT_EQ(placed.Fragments[2].Text.Glyphs.size(), 2u);  // b and the missing glyph stay together
    // Each piece measures its glyphs with one more letter spacing when glyphs follow.
    EXPECT_DOUBLE_EQ(placed.Fragments[0].Width, 5 + 1);
    EXPECT_DOUBLE_EQ(placed.Fragments[2].Width, 15 + 1);
    EXPECT_TRUE(placed.Fragments[1].Text.Used.Contains(7));
    ASSERT_EQ(used.size(), 2u);
    EXPECT_EQ(used.at(model::pdfFontKey{"serif", false, false}).size(), 2u);
    EXPECT_TRUE(used.at(symbols).Contains(7));

    // A line in one font keeps no fragments.
    model::pdfPageLine plain;
    plain.FontKey = {"sans-serif", true, false};
    plain.Text.Glyphs = {Glyph(5, U'c', 500)};
    addPDFPageLine(page, used, plain);
    EXPECT_THAT(page.Lines[1].Fragments, IsEmpty());
    EXPECT_TRUE(used.at(plain.FontKey).Contains(5));
}

TEST(PageLine, Anchors) {
    model::pdfPage page;
    for (const char* id : {" a ", "a", "", "  ", "b"}) addPDFPageAnchor(page, id);
    EXPECT_THAT(page.Anchors, ElementsAre("a", "b"));
}

