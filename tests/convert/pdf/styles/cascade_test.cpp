/*
 * Feeds small stylesheets to a resolver and checks the style a block ends up with once element
 * rules, named styles, its own classes and its context classes are combined. Most expected values
 * are arithmetic on the default size of 8.4 points and line height of 14.28, a ratio of 1.7. The
 * last test calls the merge step directly, where flags and differences from a fallback decide
 * which values carry over.
 */
#include <gtest/gtest.h>

#include "convert/pdf/styles/merge.h"
#include "convert/pdf/styles/resolver.h"
#include "convert/pdf/styles/selectors.h"
#include "convert/pdf/styles/testing.h"

namespace zevo::convert::pdf::styles {
namespace {

using model::pdfBlockParagraph;
using testing::Block;
using testing::ResolverFor;

// Heading depths 0 and 1 share the chapter style and depth 2 takes the section one. Kinds without
// a style of their own, here table cells and page breaks, fall back to "p". A style name given on
// the block wins over its kind.
TEST(PDFStyleNameForBlockTest, ByKind) {
    const std::tuple<model::pdfBlockKind, int, const char*> cases[] = {
        {model::pdfBlockHeading, 0, "chapter-title-header"}, {model::pdfBlockHeading, 1, "chapter-title-header"},
        {model::pdfBlockHeading, 2, "section-title-header"}, {model::pdfBlockTableCell, 0, "p"},
        {model::pdfBlockPageBreak, 0, "p"},                  {model::pdfBlockTOCEntry, 0, "toc-item"},
        {model::pdfBlockPoem, 0, "verse"},                   {model::pdfBlockEmptyLine, 0, "emptyline"},
    };
    for (const auto& [kind, depth, want] : cases) {
        EXPECT_EQ(pdfStyleNameForBlock(Block(kind, "", "", "", depth)), want) << model::String(kind) << depth;
    }
    EXPECT_EQ(pdfStyleNameForBlock(Block(model::pdfBlockHeading, "x")), "x");
}

// The indent of a contents entry follows its depth, not the stylesheet: the 3em of .toc-item would
// be 25.2 points at size 8.4, and no depth shows it. Depths 0 and 1 both start at the margin.
TEST(PDFStyleCascadeTest, ContentsEntryIndents) {
    const auto r = ResolverFor({"p { text-indent: 2em } .toc-item { text-indent: 3em }"});
    const std::pair<int, double> cases[] = {{0, 0}, {1, 0}, {3, 16.8}};
    for (const auto& [depth, want] : cases) {
        const auto s = r->styleForBlock(Block(model::pdfBlockTOCEntry, "", "", "", depth));
        EXPECT_DOUBLE_EQ(s.Paragraph.FirstLineIndent, want) << depth;
    }
}

TEST(PDFStyleCascadeTest, RootRhythm) {
    // This exact pair of root values is treated as the default rhythm: the size stays 8.4 instead
    // of dropping to 6.72, and no flag or relative form is left set.
    const auto common = ResolverFor({"html { font-size: 80%; line-height: 150% }"})->rootParagraphStyle();
    EXPECT_EQ(common.FontSize, 8.4);
    EXPECT_EQ(common.LineHeight, 14.28);
    EXPECT_FALSE(common.LineHeightExplicit || common.FontSizeSpec.Set || common.LineHeightSpec.Set);

    // With another line height the root rule applies in full: 80% of 8.4 is 6.72, and 140% of that
    // is the line height, now marked explicit.
    const auto other = ResolverFor({"html { font-size: 80%; line-height: 140% }"})->rootParagraphStyle();
    EXPECT_DOUBLE_EQ(other.FontSize, 6.72);
    EXPECT_DOUBLE_EQ(other.LineHeight, 6.72 * 1.4);
    EXPECT_TRUE(other.LineHeightExplicit);

    // the root flows into a paragraph whose own style leaves the fields alone
    const auto r = ResolverFor({"body { font-family: Georgia; text-align: justify; color: #00f }"});
    const auto p = r->styleForBlock(Block(pdfBlockParagraph));
    EXPECT_EQ(p.Paragraph.FontFamily, "Georgia");
    EXPECT_EQ(p.Paragraph.Align, model::textAlignJustify);
    EXPECT_EQ(p.Paragraph.Color, (model::pdfColor{0, 0, 1}));
    // code keeps its own family
    EXPECT_EQ(r->styleForBlock(Block(pdfBlockParagraph, "code")).Paragraph.FontFamily, "monospace");
}

TEST(PDFStyleCascadeTest, NestedContainers) {
    const auto r = ResolverFor({".cite { font-size: 90%; margin-left: 1em }"});
    // The context names cite twice, so its rule applies at two levels: 8.4 * 0.9 * 0.9 = 6.804.
    // Each level's 1em margin is taken at 90% of that final size, 6.1236, and the two add up to
    // 12.2472. The line height keeps its ratio of 1.7 to the size.
    const auto nested = r->styleForBlock(Block(pdfBlockParagraph, "", "", "cite cite"));
    EXPECT_NEAR(nested.Paragraph.FontSize, 6.804, 1e-9);
    EXPECT_NEAR(nested.MarginLeft, 12.2472, 1e-9);
    EXPECT_NEAR(nested.Paragraph.LineHeight, 6.804 * 14.28 / 8.4, 1e-9);

    // the block repeating its context class does not get the margins twice
    const auto repeated = r->styleForBlock(Block(pdfBlockParagraph, "", "cite", "cite"));
    // One margin of 7.56 * 0.9 = 6.804, where counting the class twice would give 13.608. The font
    // is likewise reduced once, to 7.56.
    EXPECT_NEAR(repeated.MarginLeft, 6.804, 1e-9);
    EXPECT_NEAR(repeated.Paragraph.FontSize, 7.56, 1e-9);
    // the class alone gives the margins but not the font
    const auto own = r->styleForBlock(Block(pdfBlockParagraph, "", "cite", ""));
    // The margin does use the class's 90%, 8.4 * 0.9 = 7.56, even though the paragraph's own size
    // stays 8.4.
    EXPECT_NEAR(own.MarginLeft, 7.56, 1e-9);
    EXPECT_EQ(own.Paragraph.FontSize, 8.4);
}

TEST(PDFStyleCascadeTest, ValuesEqualToTheFallbackDoNotOverride) {
    const auto r = ResolverFor({".poem { color: red } .x { color: black }\n"
                                "p.y { background-color: #eee } .x { background-color: #f00 }"});
    // Black is also the default text colour, so .x counts as setting nothing and the red inherited
    // from the context stays.
    const auto s = r->styleForBlock(Block(pdfBlockParagraph, "", "x", "poem"));
    EXPECT_EQ(s.Paragraph.Color, (model::pdfColor{1, 0, 0}));

    const auto bg = ResolverFor({"p { background-color: #eee } .x { background-color: #f00 }"});
    // The background that p gives the paragraph stays in place although .x names another colour.
    const auto b = bg->styleForBlock(Block(pdfBlockParagraph, "", "x"));
    EXPECT_TRUE(b.HasBackground);
    EXPECT_EQ(b.BackgroundColor.String(), "#eeeeee");
}

TEST(PDFStyleCascadeTest, LineHeights) {
    const auto r = ResolverFor({".ctx { font-size: 10pt } .x { line-height: 2; font-size: 150% } .y { font-size: 150% }"});
    // The context gives 10 points and the class takes 150% of it, 15. The unitless line height
    // multiplies that new size, not the inherited one: 2 * 15 = 30.
    const auto x = r->styleForBlock(Block(pdfBlockParagraph, "", "x", "ctx"));
    EXPECT_DOUBLE_EQ(x.Paragraph.FontSize, 15);
    EXPECT_DOUBLE_EQ(x.Paragraph.LineHeight, 30);
    EXPECT_TRUE(x.Paragraph.LineHeightExplicit);

    // Without a line height of its own the block scales the default one with the size: 15 * 1.7 =
    // 25.5, and the result is not marked explicit.
    const auto y = r->styleForBlock(Block(pdfBlockParagraph, "", "y", "ctx"));
    EXPECT_DOUBLE_EQ(y.Paragraph.FontSize, 15);
    EXPECT_DOUBLE_EQ(y.Paragraph.LineHeight, 25.5);
    EXPECT_FALSE(y.Paragraph.LineHeightExplicit);

    // a named style's changed size rescales its implicit line height; an explicit one stays
    const auto named = ResolverFor({".verse { font-size: 12.6pt } .emptyline { font-size: 4.2pt; line-height: 9pt }"});
    // The implicit height becomes 12.6 * 1.7 = 21.42. For the empty line, scaling would give 4.2 *
    // 1.7 = 7.14, but its stated 9 points must hold.
    EXPECT_DOUBLE_EQ(named->styleForBlock(Block(model::pdfBlockPoem)).Paragraph.LineHeight, 12.6 * 14.28 / 8.4);
    EXPECT_EQ(named->styleForBlock(Block(model::pdfBlockEmptyLine)).Paragraph.LineHeight, 9);
}

TEST(PDFStyleCascadeTest, ContextMarginsResolveAgainstTheInheritedSize) {
    // a context class at exactly 8.4 pt resolves its em margins against the block's inherited size
    const auto r = ResolverFor({"p { font-size: 10pt } .outer { font-size: 12pt } .inner { font-size: 8.4pt; margin-left: 1em }"});
    const auto s = r->styleForBlock(Block(pdfBlockParagraph, "", "", "outer inner"));
    // The inherited size is the 12 points of .outer, so the 1em margin of .inner is 12 and not
    // 8.4. It also takes precedence over the 10 points of the p rule, as the block with .outer
    // alone confirms.
    EXPECT_DOUBLE_EQ(r->inheritedFontSizeForBlock(Block(pdfBlockParagraph, "", "", "outer inner")), 12);
    EXPECT_DOUBLE_EQ(s.MarginLeft, 12);
    const auto only = r->styleForBlock(Block(pdfBlockParagraph, "", "", "outer"));
    EXPECT_DOUBLE_EQ(only.Paragraph.FontSize, 12);
}

TEST(PDFStyleCascadeTest, DescendantAndElementClassStyles) {
    const auto r = ResolverFor({".epigraph p { text-align: right } p.note { font-style: italic } .note { color: red }"});
    // Three selectors meet on one block: the descendant rule matches through the context class,
    // p.note through kind and class together, and .note through the class alone. None of them may
    // shut out the others.
    const auto s = r->styleForBlock(Block(pdfBlockParagraph, "", "note", "epigraph"));
    EXPECT_EQ(s.Paragraph.Align, model::textAlignRight);
    EXPECT_TRUE(s.Paragraph.Italic);
    EXPECT_EQ(s.Paragraph.Color, (model::pdfColor{1, 0, 0}));
    // With another context the descendant rule must not match, and no alignment flag may be left
    // behind, since a set flag would make the value override others in a merge.
    EXPECT_FALSE(r->styleForBlock(Block(pdfBlockParagraph, "", "", "annotation")).Paragraph.HasAlign);
}

TEST(PDFStyleMergeTest, ExplicitFlagsAndDifferences) {
    // bold without its flag still carries over a fallback that is not bold
    const auto defaults = defaultPDFStyles();
    const auto& th = defaults.at("th");
    const auto& p = defaults.at("p");
    // The arguments are base, override, fallback and font size. A value carries over when it
    // differs from the fallback or when its flag is set.
    EXPECT_TRUE(mergePDFStyleOverridesWithFont(p, th, p, 8.4).Paragraph.Bold);
    // an override equal to the fallback and without flags changes nothing
    auto base = p;
    base.Paragraph.Align = model::textAlignRight;
    EXPECT_EQ(mergePDFStyleOverridesWithFont(base, p, p, 8.4), base);
    // ...but an explicit flag does
    auto left = p;
    left.Paragraph.HasAlign = true;
    // The override's left alignment equals the fallback's, so the difference alone would keep the
    // base's right alignment; the flag is what makes left win.
    EXPECT_EQ(mergePDFStyleOverridesWithFont(base, left, p, 8.4).Paragraph.Align, model::textAlignLeft);
}

}  // namespace
}  // namespace zevo::convert::pdf::styles
