// Vertical margins between blocks: container margins at the container's edges, empty
// lines as spacing, full-width images and title vignettes, and the collapse of
// neighbouring margins, never across a page break or a table; and the list that holds
// equal styles of nearby blocks once.
#include "convert/pdf/layout/vertical_margins.h"

#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "convert/pdf/styles/resolver.h"
#include "css/parser.h"

namespace zevo::convert::pdf::layout {
namespace {

namespace m = model;

std::shared_ptr<styles::pdfStyleResolver> ResolverFor(std::string_view css) {
    std::vector<m::pdfParsedStylesheet> parsed;
    parsed.push_back({nullptr, css::NewParser().Parse(css)});
    return styles::newPDFStyleResolverFromParsed(parsed, nullptr, {});
}

m::pdfTextBlock B(m::pdfBlockKind kind, std::string classes = {}, std::string imageID = {}) {
    m::pdfTextBlock b;
    b.Kind = kind;
    b.Text = "text";
    b.StyleClasses = std::move(classes);
    b.SetImageID(std::move(imageID));
    return b;
}

constexpr auto P = m::pdfBlockParagraph;
constexpr auto Empty = m::pdfBlockEmptyLine;
constexpr auto Image = m::pdfBlockImage;
constexpr auto Heading = m::pdfBlockHeading;

// "before/after" of every block, "-" for a hidden one.
std::vector<std::string> Spacing(const pdfBlockStyles& styles) {
    std::vector<std::string> out;
    for (const auto& s : styles) {
        if (s.Hidden) {
            out.push_back("-");
            continue;
        }
        out.push_back(fmt::format("{:.4g}/{:.4g}", s.SpaceBefore, s.SpaceAfter));
    }
    return out;
}

using Expect = std::vector<std::string>;

// Equal styles pushed or changed near each other share one copy; a change reaches its
// block alone; references stay good while the list grows and changes.
TEST(BlockStyles, EqualStylesHeldOnceAndChangedApart) {
    m::pdfBlockResolvedStyle a, b;
    a.SpaceBefore = 1;
    b.SpaceBefore = 2;
    pdfBlockStyles s;
    for (int i = 0; i < 100; ++i) s.push_back(i % 2 == 0 ? a : b);
    EXPECT_EQ(s.held(), 2u);
    const m::pdfBlockResolvedStyle& first = s[0];

    s.update(4, [](m::pdfBlockResolvedStyle& x) { x.SpaceAfter = 3; });
    EXPECT_EQ(s[4].SpaceAfter, 3);
    EXPECT_EQ(s[4].SpaceBefore, 1);
    EXPECT_EQ(s[2], a);
    EXPECT_EQ(s[6], a);
    EXPECT_EQ(s.held(), 3u);
    s.update(6, [](m::pdfBlockResolvedStyle& x) { x.SpaceAfter = 3; });
    EXPECT_EQ(s.held(), 3u);  // the same change again shares the changed copy
    s.update(4, [](m::pdfBlockResolvedStyle& x) { x.SpaceAfter = 0; });
    EXPECT_EQ(s[4], a);
    EXPECT_EQ(s.held(), 3u);

    for (int i = 0; i < 1000; ++i) {
        m::pdfBlockResolvedStyle c;
        c.SpaceBefore = 10 + i;
        s.push_back(c);
    }
    EXPECT_EQ(first, a);
    EXPECT_EQ(s.size(), 1100u);
    EXPECT_EQ(s[1099].SpaceBefore, 1009);
}

TEST(VerticalMargins, CollapseOfTwoMargins) {
    struct Case {
        double a, b, want;
    } cases[] = {{10, 6, 10}, {6, 10, 10}, {-4, 6, 2}, {6, -4, 2}, {-4, -6, -6}, {0, -3, -3}, {0, 0, 0}};
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(pdfCollapseVerticalMargins(c.a, c.b), c.want) << c.a << " " << c.b;
    }

    // In a list, the bottom margin of one block and the top margin of the next.
    const auto r = ResolverFor("p { margin: 0 } .p10 { margin-bottom: 10pt } .p6 { margin-top: 6pt }"
                               ".n4 { margin-bottom: -4pt } .n6 { margin-top: -6pt }");
    const std::vector<m::pdfTextBlock> blocks = {B(P, "p10"), B(P, "p6 n4"), B(P, "p6 n4"), B(P, "n6")};
    EXPECT_EQ(Spacing(collapsedBlockStyles(r.get(), blocks, nullptr)), (Expect{"0/0", "10/0", "2/0", "-6/0"}));
}

TEST(VerticalMargins, NeverAcrossTablesOrPageBreaks) {
    std::vector<m::pdfTextBlock> blocks = {B(P), B(m::pdfBlockTable), B(P), B(m::pdfBlockPageBreak), B(P)};
    EXPECT_EQ(Spacing(collapsedBlockStyles(nullptr, blocks, nullptr)),
              (Expect{"8.4/8.4", "8.4/8.4", "8.4/8.4", "8.4/8.4", "8.4/8.4"}));
}

TEST(VerticalMargins, ContainerMarginsOnlyAtTheEdges) {
    // A chapter title of two lines: the wrapper's top margin and break before on the
    // first line, its bottom margin and keep-with-next on the last, nothing between.
    const auto r = ResolverFor(".chapter-title { margin-top: 20pt; margin-bottom: 12pt; page-break-before: always;"
                               " page-break-after: avoid }"
                               ".cite { margin-top: 16pt; margin-bottom: 14pt }");
    const std::vector<m::pdfTextBlock> title = {B(Heading, "chapter-title chapter-title-header-first"),
                                                B(Heading, "chapter-title chapter-title-header-next")};
    const pdfBlockStyles ts = collapsedBlockStyles(r.get(), title, nullptr);
    EXPECT_EQ(Spacing(ts), (Expect{"20/0", "0/12"}));
    EXPECT_TRUE(ts[0].PageBreakBefore);
    EXPECT_FALSE(ts[1].PageBreakBefore);
    EXPECT_EQ(ts[0].PageBreakAfterMode, m::pdfPageBreakAuto);
    EXPECT_EQ(ts[0].KeepWithNextLines, m::pdfDefaultKeepLines);  // a heading's own
    EXPECT_EQ(ts[1].PageBreakAfterMode, m::pdfPageBreakAvoid);

    // A citation of three paragraphs: the middle one has a plain paragraph's margins.
    const std::vector<m::pdfTextBlock> cite = {B(P, "cite"), B(P, "cite"), B(P, "cite")};
    pdfBlockStyles cs;
    for (const auto& b : cite) cs.push_back(r->styleForBlock(b));
    adjustContainerMargins(*r, cite, cs);
    EXPECT_EQ(Spacing(cs), (Expect{"16/8.4", "8.4/8.4", "8.4/14"}));

    // A page break or the list's end between two blocks of one class parts them; a
    // hidden block between them does not.
    const auto hidden = ResolverFor(".cite { margin-top: 16pt; margin-bottom: 14pt } .gone { display: none }");
    const std::vector<m::pdfTextBlock> parted = {B(P, "cite"), B(m::pdfBlockPageBreak), B(P, "cite"),
                                                 B(P, "gone"), B(P, "cite")};
    pdfBlockStyles ps;
    for (const auto& b : parted) ps.push_back(hidden->styleForBlock(b));
    adjustContainerMargins(*hidden, parted, ps);
    EXPECT_EQ(Spacing(ps), (Expect{"16/14", "8.4/8.4", "16/8.4", "-", "8.4/14"}));
}

TEST(VerticalMargins, EmptyLinesBecomeSpacing) {
    const auto flat = ResolverFor("p { margin: 0 }");
    struct Case {
        const char* name;
        std::vector<m::pdfTextBlock> blocks;
        Expect want;
    } cases[] = {
        // Half a line of 14.28 points.
        {"one", {B(P), B(Empty), B(P)}, {"0/0", "-", "7.14/0"}},
        {"two in a row", {B(P), B(Empty), B(Empty), B(P)}, {"0/0", "-", "-", "7.14/0"}},
        {"at the end", {B(P), B(Empty)}, {"0/0", "-"}},
        {"before a page break", {B(P), B(Empty), B(m::pdfBlockPageBreak), B(P)}, {"0/0", "-", "0/0", "0/0"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Spacing(collapsedBlockStyles(flat.get(), c.blocks, nullptr)), c.want) << c.name;
    }

    // With the default margins the empty line replaces the bottom margin of the text
    // before it; the top margin after it is at least half a line.
    EXPECT_EQ(Spacing(collapsedBlockStyles(nullptr, std::vector{B(P), B(Empty), B(P)}, nullptr)),
              (Expect{"8.4/0", "-", "8.4/8.4"}));
    EXPECT_EQ(Spacing(collapsedBlockStyles(nullptr, std::vector{B(P), B(Empty), B(Empty), B(P)}, nullptr)),
              (Expect{"8.4/0", "-", "-", "8.4/8.4"}));
    // An empty line of twice the margin gives twice the space.
    const auto wide = ResolverFor("p { margin: 0 } .emptyline { margin-top: 16.8pt }");
    m::pdfTextBlock wideEmpty = B(Empty);
    wideEmpty.StyleName = "emptyline";
    EXPECT_EQ(Spacing(collapsedBlockStyles(wide.get(), std::vector{B(P), wideEmpty, B(P)}, nullptr)),
              (Expect{"0/0", "-", "14.28/0"}));

    // Text, empty line, image: the spacing goes to the text and stays there.
    EXPECT_EQ(Spacing(collapsedBlockStyles(nullptr, std::vector{B(P), B(Empty), B(Image, "", "i")}, nullptr)),
              (Expect{"8.4/7.14", "-", "0/0"}));
}

TEST(VerticalMargins, FullWidthImagesAfterAnEmptyLine) {
    content::BookImages images;
    auto wide = std::make_shared<content::BookImage>();
    wide->Dim = {600, 400};
    auto narrow = std::make_shared<content::BookImage>();
    narrow->Dim = {400, 400};
    images.emplace("wide", wide);
    images.emplace("narrow", narrow);

    const double full = 2.6 * 14.28;
    const std::string f = fmt::format("{:.4g}", full);
    struct Case {
        const char* name;
        std::vector<m::pdfTextBlock> blocks;
        Expect want;
    } cases[] = {
        {"before a heading",
         {B(P), B(Empty), B(Image, "", "wide"), B(Heading)},
         {"8.4/0", "-", f + "/0", f + "/8.442"}},
        {"at the end", {B(P), B(Empty), B(Image, "", "wide")}, {"8.4/0", "-", f + "/" + f}},
        {"before a paragraph",
         {B(P), B(Empty), B(Image, "", "wide"), B(P)},
         {"8.4/7.14", "-", "0/0", "8.4/8.4"}},
        {"narrow", {B(P), B(Empty), B(Image, "", "narrow")}, {"8.4/7.14", "-", "0/0"}},
        {"a vignette", {B(P), B(Empty), B(Image, "vignette", "wide")}, {"8.4/7.14", "-", "0/0"}},
        {"no empty line before", {B(P), B(Image, "", "wide")}, {"8.4/0", "8.4/0"}},
        {"after an image", {B(Image, "", "narrow"), B(Empty), B(Image, "", "wide")}, {"0/0", "-", "7.14/0"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Spacing(collapsedBlockStyles(nullptr, c.blocks, &images)), c.want) << c.name;
    }
}

TEST(VerticalMargins, TitleVignettesAndSubtitles) {
    const auto flat = ResolverFor("p { margin: 0 }");
    m::pdfTextBlock vignette = B(Image, "vignette vignette-chapter-title-bottom chapter-title", "v");
    m::pdfTextBlock subtitle = B(m::pdfBlockSubtitle);
    subtitle.StyleName = "p";
    EXPECT_EQ(Spacing(collapsedBlockStyles(flat.get(), std::vector{vignette, B(Empty), subtitle}, nullptr)),
              (Expect{"9.966/0", "-", "11.9/0"}));
    // Without its container class the vignette keeps its own margin.
    m::pdfTextBlock bare = B(Image, "vignette vignette-chapter-title-bottom", "v");
    EXPECT_EQ(Spacing(collapsedBlockStyles(flat.get(), std::vector{bare, B(P)}, nullptr)),
              (Expect{"0/0", "0/0"}));
}

}  // namespace
}  // namespace zevo::convert::pdf::layout
