/*
 * Follows CSS from selector text to finished block styles. Selectors are mapped to style names,
 * rules are applied in order to the default or newly seeded styles, and adjustments then settle
 * code, heading margins, and variants such as "-first". Other tests cover the side results, which
 * are drop caps, log entries and the combined stylesheet text, and the names under which a block
 * looks up its styles.
 */
#include "convert/pdf/styles/resolver.h"

#include <gtest/gtest.h>

#include "convert/pdf/styles/selectors.h"
#include "convert/pdf/styles/testing.h"
#include "css/parser.h"

namespace zevo::convert::pdf::styles {
namespace {

using model::pdfBlockResolvedStyle;
using testing::Block;
using testing::ResolverFor;
namespace ulog = utils::log;

// Turns bare selector text into a parsed selector by giving it a dummy declaration, so that it
// forms a complete rule. Items that are not rules are skipped. If no rule comes out, the test is
// marked as failed and an empty selector is returned, so the remaining cases still run.
css::Selector FirstSelector(std::string_view css) {
    const auto sheet = css::NewParser().Parse(std::string(css) + " { color: red }");
    for (const auto& item : sheet.Items) {
        if (item.Rule) return item.Rule->Selector;
    }
    ADD_FAILURE() << "no rule for " << css;
    return {};
}

// Names that a selector writes to, compared in order. A plain tag is dropped from "p.note" but img
// keeps it, a class spelled like an element name keeps its dot, and "--" joins the parts of a
// descendant selector. An empty list means that the selector has no style.
TEST(PDFSelectorStyleNamesTest, Mapping) {
    using Names = std::vector<std::string>;
    const std::pair<const char*, Names> cases[] = {
        {"p.note", {"note"}},
        {"img.wide", {"img.wide"}},
        {"IMG.wide", {"img.wide"}},
        {".p", {".p"}},
        {".Span", {".Span"}},
        {".note", {"note"}},
        {"p", {"p"}},
        {"h1", {"body-title-header", "chapter-title-header", "toc-title"}},
        {"h4", {"section-title-header"}},
        {"img", {"image"}},
        {"html", {"__html__"}},
        {"body", {"__body__"}},
        {"th", {"th"}},
        {"div", {}},
        {"span", {}},
        {"span.x", {"x"}},
        {"div p", {}},
        {".cite p", {"cite--p"}},
        {".cite .note", {"cite--note"}},
        {"body p", {"__body__--p"}},
        {"h1 .x", {"body-title-header--x", "chapter-title-header--x", "toc-title--x"}},
        {".x .y .z", {"x--y--z"}},
        {".a .b", {".a--b"}},  // "a" names an element, so the class is ".a" on both sides
        {".x span.y", {}},
        {".x p.y", {"x--p.y"}},
        {".x .x", {"x--x"}},
    };
    for (const auto& [selector, want] : cases) {
        EXPECT_EQ(pdfSelectorStyleNames(FirstSelector(selector)), want) << selector;
    }
}

// With no sheets there is no "loaded" entry, but the closing "processed" entry is still logged,
// with zero counts, and the adjustments still run.
TEST(PDFStyleResolverTest, WithoutStylesheets) {
    auto sink = std::make_shared<ulog::MemorySink>();
    const auto r = ResolverFor({}, sink);
    EXPECT_FALSE(r->hasParsedStylesheet);
    EXPECT_TRUE(r->parsedStylesheetCSS.empty());
    EXPECT_TRUE(sink->Find("CSS styles loaded").empty());
    const auto info = sink->Find("CSS stylesheets processed");
    ASSERT_EQ(info.size(), 1u);
    EXPECT_EQ(info[0].level, ulog::Level::Info);
    EXPECT_EQ(std::get<std::int64_t>(*ulog::FindField(info[0], "stylesheets")), 0);
    EXPECT_EQ(std::get<std::int64_t>(*ulog::FindField(info[0], "warnings")), 0);

    // the adjustments ran
    const auto& code = r->styles.at("code");
    EXPECT_EQ(code.Paragraph.Align, model::textAlignLeft);
    EXPECT_FALSE(code.Paragraph.HasAlign);
    const auto& after = r->styles.at("title-after-image");
    // Shows that title-after-image shares the paragraph settings of "p" after the adjustments and
    // differs in its spaces.
    auto p = r->styles.at("p").Paragraph;
    EXPECT_EQ(after.Paragraph, p);
    EXPECT_EQ(after.SpaceBefore, 8.567991432);
    EXPECT_EQ(after.SpaceAfter, 0);
    // The untouched defaults are kept apart from the adjusted styles.
    EXPECT_EQ(r->defaults, defaultPDFStyles());

    // the defaults-only resolver does not adjust
    const auto base = newPDFBaseStyleResolver(nullptr, {});
    EXPECT_EQ(base->styles, defaultPDFStyles());
}

TEST(PDFStyleResolverTest, RulesApplyInOrderOverSeeds) {
    auto sink = std::make_shared<ulog::MemorySink>();
    const auto r = ResolverFor({"p { font-size: 2em } a:hover { color: red }", ".x { color: #f00 }\np { font-size: 2em }"},
                               sink);
    // Each 2em is relative to the current size of "p": 8.4 becomes 16.8 with the first sheet and
    // 33.6 with the second.
    EXPECT_DOUBLE_EQ(r->styles.at("p").Paragraph.FontSize, 33.6);  // the second rule sees the first's result

    // a new name starts from "p" without its explicit flags
    pdfBlockResolvedStyle x = r->styles.at("x");
    EXPECT_EQ(x.Paragraph.Color, (model::pdfColor{1, 0, 0}));
    EXPECT_EQ(x.SpaceBefore, 8.4);
    EXPECT_EQ(x.Orphans, 2);
    EXPECT_FALSE(x.HasSpaceBefore || x.Paragraph.FontSizeSpec.Set);
    // The rule for .x stands between the two rules for "p", so its seed has 16.8. Had names been
    // seeded at the end, it would be 33.6.
    EXPECT_DOUBLE_EQ(x.Paragraph.FontSize, 16.8);  // "p" as it stood then

    EXPECT_TRUE(r->hasParsedStylesheet);
    EXPECT_NE(r->parsedStylesheetCSS.find(".x"), std::string::npos);
    const auto loaded = sink->Find("CSS styles loaded");
    // Two sheets give one entry, so the counts in it are totals over both.
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(std::get<std::int64_t>(*ulog::FindField(loaded[0], "rules")), 3);
    EXPECT_EQ(std::get<std::int64_t>(*ulog::FindField(loaded[0], "styles")), 3);
    EXPECT_EQ(std::get<std::int64_t>(*ulog::FindField(loaded[0], "warnings")), 1);
    EXPECT_EQ(std::get<std::int64_t>(*ulog::FindField(loaded[0], "pseudo_content")), 0);
    EXPECT_EQ(sink->Find("CSS conversion warning").size(), 1u);
    const auto info = sink->Find("CSS stylesheets processed");
    ASSERT_EQ(info.size(), 1u);
    EXPECT_EQ(std::get<std::int64_t>(*ulog::FindField(info[0], "stylesheets")), 2);
    EXPECT_EQ(std::get<std::int64_t>(*ulog::FindField(info[0], "warnings")), 1);
}

// Blocks for amzn-kf8 and zevo-pdf apply, while "not screen" does not. The color in p::before must
// not leak into "p" itself, which stays equal to its default.
TEST(PDFStyleResolverTest, MediaBlocksAndPseudoElements) {
    const auto r = ResolverFor({"@media amzn-kf8 { .k { color: red } }\n"
                                "@media not screen { .n { color: red } }\n"
                                "@media zevo-pdf { .z { color: blue } }\n"
                                "p::before { content: \"x\"; color: red }"});
    EXPECT_TRUE(r->styles.contains("k"));
    EXPECT_TRUE(r->styles.contains("z"));
    EXPECT_FALSE(r->styles.contains("n"));
    EXPECT_EQ(r->styles.at("p"), defaultPDFStyles().at("p"));
}

TEST(PDFStyleResolverTest, DropCapRules) {
    // The line count stays between 2 and 10: 0.4em is raised to 2 and both px sizes end at 10. A
    // rule without a font size gets 3.
    const std::pair<const char*, std::int64_t> cases[] = {
        {"font-size: 4.5em", 5}, {"font-size: 12px", 10}, {"font-size: 0.4em", 2}, {"color: red", 3},
        {"font-size: 400px", 10},
    };
    for (const auto& [decl, lines] : cases) {
        auto sink = std::make_shared<ulog::MemorySink>();
        const auto r = ResolverFor({std::string(".has-dropcap .dropcap { ") + decl + " }"}, sink);
        ASSERT_TRUE(r->dropcaps.contains("has-dropcap")) << decl;
        EXPECT_EQ(r->dropcaps.at("has-dropcap"), (pdfDropcapCSSConfig{1, lines})) << decl;
        // The rule still creates its ordinary descendant style as well as the drop cap entry.
        EXPECT_TRUE(r->styles.contains("has-dropcap--dropcap")) << decl;
        const auto logged = sink->Find("Detected drop cap pattern");
        ASSERT_EQ(logged.size(), 1u);
        EXPECT_EQ(ulog::FieldText(logged[0], "parent"), "has-dropcap");
        EXPECT_EQ(std::get<std::int64_t>(*ulog::FindField(logged[0], "lines")), lines);
    }
    // Without a parent in the selector there is no name to file the drop cap under.
    EXPECT_TRUE(ResolverFor({".dropcap { font-size: 3em }"})->dropcaps.empty());
    // The h1 rule stands for three heading names. The later rule replaces the entry of one of them
    // with 4 lines, and toc-title keeps the 2 from h1.
    const auto two = ResolverFor({"h1 .dropcap { font-size: 2em } .chapter-title-header .dropcap { font-size: 4em }"});
    EXPECT_EQ(two->dropcaps.at("chapter-title-header").Lines, 4);
    EXPECT_EQ(two->dropcaps.at("toc-title").Lines, 2);
}

TEST(PDFStyleResolverTest, HeadingMarginsAndVariants) {
    const auto r = ResolverFor({"h1 { font-size: 20pt }\n"
                                ".chapter-title-header { margin-top: 3pt }\n"
                                ".section-title-header { line-height: 30pt; font-size: 10pt }\n"
                                ".body-title-header { font-size: 0 }\n"
                                ".poem-title { font-style: italic; text-align: right; margin-top: 40pt }\n"
                                ".poem-title-first { font-weight: bold; margin-bottom: 9pt }\n"
                                ".-first { font-style: italic }\n"
                                ".lonely-next { font-style: italic }\n"
                                ".v { font-style: italic } .v-first { font-weight: bold } .v-first-next { color: red }"});
    // This style is not among the defaults and gets its font size of 20pt from h1. Its spaces
    // follow that size, 20 * 0.67 = 13.4 on each side, but the line height is a fixed value that
    // does not scale.
    const auto& toc = r->styles.at("toc-title");
    EXPECT_EQ(toc.Paragraph.LineHeight, 14.424242424242424);
    EXPECT_TRUE(toc.Paragraph.LineHeightExplicit);
    EXPECT_DOUBLE_EQ(toc.SpaceBefore, 20 * 0.67);
    EXPECT_DOUBLE_EQ(toc.SpaceAfter, 20 * 0.67);

    // a rule's margin-top blocks both spaces (its seed came from "h1")
    const auto& chapter = r->styles.at("chapter-title-header");
    EXPECT_EQ(chapter.SpaceBefore, 3);
    // The space after is still 8.442, based on the default 12.6, although h1 raised the font to
    // 20pt; a recalculation would have given 13.4.
    EXPECT_DOUBLE_EQ(chapter.SpaceAfter, 12.6 * 0.67);
    const auto& section = r->styles.at("section-title-header");
    // A line height given by a rule is kept, while the spaces are still derived from the new font
    // size: 10 * 0.83 = 8.3.
    EXPECT_EQ(section.Paragraph.LineHeight, 30);
    EXPECT_DOUBLE_EQ(section.SpaceBefore, 10 * 0.83);
    // a font size of 0 leaves the heading alone
    EXPECT_DOUBLE_EQ(r->styles.at("body-title-header").SpaceBefore, 12.6 * 0.67);

    // Italic and right alignment come from poem-title and bold is its own. Margins do not carry
    // over: neither the 40pt of the base nor the 9pt of the variant itself survives, and both
    // spaces are 8.4 with their flags cleared.
    const auto& poem = r->styles.at("poem-title-first");
    EXPECT_TRUE(poem.Paragraph.Italic && poem.Paragraph.Bold);
    EXPECT_EQ(poem.Paragraph.Align, model::textAlignRight);
    EXPECT_EQ(poem.SpaceBefore, 8.4);
    EXPECT_EQ(poem.SpaceAfter, 8.4);
    EXPECT_FALSE(poem.HasSpaceBefore || poem.HasSpaceAfter);

    // "v-first" is settled before "v-first-next" takes from it
    EXPECT_TRUE(r->styles.at("v-first-next").Paragraph.Italic && r->styles.at("v-first-next").Paragraph.Bold);
    EXPECT_FALSE(r->styles.at("lonely-next").Paragraph.Bold);
    // A name made of the suffix alone has no base, so the ".-first" rule above is not treated as a
    // variant of anything.
    EXPECT_EQ(pdfVariantBaseStyleName("-first"), "");
    EXPECT_EQ(pdfVariantBaseStyleName("x-break"), "x");
}

TEST(PDFStyleResolverTest, ParsedStylesheetsOfABook) {
    fb2::FictionBook book;
    // The type is matched without regard to case and an empty type counts as CSS. The XSL sheet is
    // left out because of its type and the last one because it holds only white space, which
    // leaves two.
    for (const auto& [type, data] : std::vector<std::pair<std::string, std::string>>{
             {"TEXT/CSS", ".ka { color: red }"}, {"", ".kb { color: red }"}, {"text/xsl", ".kc { color: red }"},
             {"text/css", " \n\t "}}) {
        fb2::Stylesheet s;
        s.Type = type;
        s.Data = data;
        book.Stylesheets.push_back(std::move(s));
    }
    const auto sheets = parsePDFStylesheets(&book, {});
    ASSERT_EQ(sheets.size(), 2u);
    // The result points into the book instead of copying the sheet, so the book must outlive the
    // parsed sheets.
    EXPECT_EQ(sheets[0].stylesheet, &*book.Stylesheets.begin());
    EXPECT_TRUE(parsePDFStylesheets(nullptr, {}).empty());
    const auto r = newPDFStyleResolver(&book);
    EXPECT_TRUE(r->styles.contains("ka") && r->styles.contains("kb") && !r->styles.contains("kc"));
    // The text is written anew from the parsed rules, one declaration to a line, with a blank line
    // between the two sheets.
    EXPECT_EQ(r->parsedStylesheetCSS, ".ka {\n  color: red;\n}\n\n.kb {\n  color: red;\n}\n");
}

TEST(PDFBlockNamesTest, TagsAndCandidates) {
    using model::pdfBlockHeading;
    using model::pdfBlockImage;
    // Heading depth is limited to the range h1 to h6, so 0 gives h1 and 9 gives h6.
    EXPECT_EQ(pdfElementTagForBlock(Block(pdfBlockHeading, "", "", "", 0)), "h1");
    EXPECT_EQ(pdfElementTagForBlock(Block(pdfBlockHeading, "", "", "", 9)), "h6");
    EXPECT_EQ(pdfTagStyleNameForBlock(Block(pdfBlockHeading, "", "", "", 3)), "section-title-header");
    // An image block with the vignette style is looked up as a paragraph, both by tag and by style
    // name.
    EXPECT_EQ(pdfElementTagForBlock(Block(pdfBlockImage, "image-vignette")), "p");
    EXPECT_EQ(pdfTagStyleNameForBlock(Block(pdfBlockImage, "image-vignette")), "p");
    EXPECT_EQ(pdfTagStyleNameForBlock(Block(model::pdfBlockEmptyLine)), "emptyline");
    EXPECT_EQ(pdfTagStyleNameForBlock(Block(model::pdfBlockTableCell, "th")), "th");
    // The no-break space separates classes like any other white space, and the repeated "a" is
    // there to show where duplicates survive.
    const auto b = Block(model::pdfBlockParagraph, "", "a\u00a0b  a", "");
    EXPECT_EQ(pdfSelectorCandidatesForBlock(b),
              (std::vector<std::string>{"p", "a", "p.a", "b", "p.b", "a", "p.a"}));
    // Unlike the candidates above, this list drops repeated classes, so "x x y" gives p.x once.
    EXPECT_EQ(pdfElementClassStyleNames(Block(model::pdfBlockParagraph, "", "x x y")),
              (std::vector<std::string>{"p.x", "p.y"}));
    EXPECT_TRUE(pdfElementClassStyleNames(Block(model::pdfBlockEmptyLine, "", "x")).empty());

    // The repeated "poem" in the context yields each name once. The order is not that of the
    // sheet, where "body p" is the second rule: its name comes first here, ahead of both poem
    // names.
    const auto r = ResolverFor({".poem .x { color: red } body p { color: blue } .poem p.x { color: red }"});
    EXPECT_EQ(r->contextDescendantStyleNames(Block(model::pdfBlockParagraph, "", "x", "poem poem")),
              (std::vector<std::string>{"__body__--p", "poem--x", "poem--p.x"}));
}

}  // namespace
}  // namespace zevo::convert::pdf::styles
