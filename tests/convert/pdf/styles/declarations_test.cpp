/*
 * Applies CSS declaration bodies to a starting style and checks the resulting points, flags and
 * kept relative forms. A body is parsed into properties, which are then applied to a copy of the
 * style, usually the default paragraph at size 8.4. Many cases check that an unusable value leaves
 * the style exactly as it was. The closing tests cover matching of property names and the parsing
 * of single value tokens.
 */
#include "convert/pdf/styles/declarations.h"

#include <functional>

#include <gtest/gtest.h>

#include "convert/pdf/styles/defaults.h"
#include "convert/pdf/styles/testing.h"

namespace zevo::convert::pdf::styles {
namespace {

using model::pdfBlockResolvedStyle;
using model::pdfColor;
using model::pdfCSSLengthSpec;
using testing::Declarations;

// Gives a fresh copy on every call, so a test may change its result freely and still compare
// against an untouched P().
pdfBlockResolvedStyle P() { return defaultPDFStyles().at("p"); }

// Takes the style by value, so the caller's style is unchanged and can serve as the start of
// another case or as the expected result.
pdfBlockResolvedStyle Apply(pdfBlockResolvedStyle s, std::string_view body) {
    return applyPDFStyleProperties(std::move(s), Declarations(body));
}

// The expected relative form of a length: a value with its unit, no keyword, and marked as set.
// Absolute lengths are expected to leave the form unset instead.
pdfCSSLengthSpec Spec(double v, std::string unit) { return {v, std::move(unit), "", true}; }

struct Case {
    const char* css;
    std::function<void(const pdfBlockResolvedStyle&)> check;
};

// Every case starts from the same style, so no declaration carries over into the next one. The
// trace puts the CSS text into the failure message, as the checks themselves don't name their
// case.
void RunCases(const std::vector<Case>& cases, const pdfBlockResolvedStyle& start) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.css);
        c.check(Apply(start, c.css));
    }
}

TEST(PDFStylePropertiesTest, FontSizesAndLineHeights) {
    // A size of 20, unlike the default 8.4, shows which base a relative value uses.
    auto big = P();
    big.Paragraph.FontSize = 20;
    // Two sizes here must change nothing: the keyword "larger", which is not supported, and
    // 1e308em, which overflows to infinity when multiplied by 20.
    RunCases({
            {"font-size: 150%",
             [](auto& s) {
                 // The percentage is taken of the default 8.4, giving 12.6; of the current 20 it
                 // would be 30. The em below does use the current size, so 2em gives 40.
                 EXPECT_DOUBLE_EQ(s.Paragraph.FontSize, 12.6);
                 EXPECT_EQ(s.Paragraph.FontSizeSpec, Spec(150, "%"));
             }},
            {"font-size: 2em",
             [](auto& s) {
                 EXPECT_DOUBLE_EQ(s.Paragraph.FontSize, 40);
                 EXPECT_EQ(s.Paragraph.FontSizeSpec, Spec(2, "em"));
             }},
            {"font-size: larger", [&](auto& s) { EXPECT_EQ(s, big); }},
            {"font-size: 1e308em", [&](auto& s) { EXPECT_EQ(s, big); }},
            {"font-size: 10pt; line-height: 1.5",
             [](auto& s) {
                 // The line height sees the size set in the same body: 1.5 * 10 = 15. A plain
                 // factor is kept with the unit "number", so it can be told from a length.
                 EXPECT_DOUBLE_EQ(s.Paragraph.LineHeight, 15);
                 EXPECT_EQ(s.Paragraph.LineHeightSpec, Spec(1.5, "number"));
                 EXPECT_TRUE(s.Paragraph.LineHeightExplicit);
             }},
            {"line-height: normal",
             [](auto& s) {
                 // "normal" means 1.7 times the current size, 20 * 1.7 = 34, and is kept as a
                 // keyword rather than as a number.
                 EXPECT_DOUBLE_EQ(s.Paragraph.LineHeight, 34);
                 EXPECT_EQ(s.Paragraph.LineHeightSpec, (pdfCSSLengthSpec{0, "", "normal", true}));
             }},
            {"line-height: 18px",
             [](auto& s) {
                 // A pixel is 0.75 points, so 18px is 13.5. Being absolute, it leaves no relative
                 // form.
                 EXPECT_DOUBLE_EQ(s.Paragraph.LineHeight, 13.5);
                 EXPECT_FALSE(s.Paragraph.LineHeightSpec.Set);
             }},
            {"letter-spacing: 0.1em; text-indent: 2rem",
             [](auto& s) {
                 // The em of the spacing uses the current 20, the rem of the indent the root's
                 // 8.4.
                 EXPECT_DOUBLE_EQ(s.Paragraph.LetterSpacing, 2);
                 EXPECT_DOUBLE_EQ(s.Paragraph.FirstLineIndent, 16.8);
                 EXPECT_TRUE(s.Paragraph.HasFirstLineIndent);
             }},
            // border-width is applied before font-size, so it sees the old size
            {"border-width: 1em; font-size: 2em",
             [](auto& s) {
                 EXPECT_DOUBLE_EQ(s.BorderWidth, 20);
                 EXPECT_TRUE(s.HasBorder);
             }},
        },
        big);

    // an absolute size clears the relative form an earlier rule left
    const auto rel = Apply(P(), "font-size: 150%");
    const auto abs = Apply(rel, "font-size: 12pt");
    EXPECT_EQ(abs.Paragraph.FontSize, 12);
    EXPECT_FALSE(abs.Paragraph.FontSizeSpec.Set);
}

TEST(PDFStylePropertiesTest, UnitsOfLengths) {
    // A bare number counts as points, and units are read without regard to case. A percentage
    // margin is taken of the font size here, 50% of 8.4 being 4.2, not of the page width.
    const std::pair<const char*, double> cases[] = {
        {"10", 10},       {"10pt", 10},      {"96px", 72},  {"1in", 72},     {"2.54cm", 72},
        {"25.4mm", 72},   {"2em", 16.8},     {"2rem", 16.8}, {"50%", 4.2},   {"2EM", 16.8},
    };
    for (const auto& [text, want] : cases) {
        const auto s = Apply(P(), std::string("margin-left: ") + text);
        EXPECT_NEAR(s.MarginLeft, want, 1e-9) << text;
    }
    // An unknown unit and "auto" both leave the style equal to the start, flags included.
    EXPECT_EQ(Apply(P(), "margin-left: 3vw"), P());
    EXPECT_EQ(Apply(P(), "margin-left: auto"), P());
}

TEST(PDFStylePropertiesTest, BoxShorthands) {
    // A shorthand is taken whole or not at all: in "1pt bogus" the good first value must not be
    // applied when the second can't be read.
    RunCases({
            {"margin: 1em auto",
             [](auto& s) {
                 EXPECT_DOUBLE_EQ(s.SpaceBefore, 8.4);
                 EXPECT_DOUBLE_EQ(s.SpaceAfter, 8.4);
                 EXPECT_EQ(s.SpaceBeforeSpec, Spec(1, "em"));
                 EXPECT_EQ(s.SpaceAfterSpec, Spec(1, "em"));
                 EXPECT_TRUE(s.HasSpaceBefore && s.HasSpaceAfter);
                 // "auto" at the sides counts as zero and leaves no relative form, while the
                 // vertical 1em in the same shorthand is still applied.
                 EXPECT_EQ(s.MarginLeft, 0);
                 EXPECT_EQ(s.MarginRight, 0);
                 EXPECT_FALSE(s.MarginLeftSpec.Set || s.MarginRightSpec.Set);
             }},
            {"margin: 1pt 2pt 3pt 4pt 5pt",
             [](auto& s) {
                 // The values go top, right, bottom, left, and the fifth one is ignored without
                 // spoiling the rest.
                 EXPECT_EQ(s.SpaceBefore, 1);
                 EXPECT_EQ(s.MarginRight, 2);
                 EXPECT_EQ(s.SpaceAfter, 3);
                 EXPECT_EQ(s.MarginLeft, 4);
             }},
            {"padding: 1pt 2pt 3pt",
             [](auto& s) {
                 EXPECT_EQ(s.PaddingTop, 1);
                 // With three values the second serves both sides and the third is the bottom.
                 EXPECT_EQ(s.PaddingRight, 2);
                 EXPECT_EQ(s.PaddingLeft, 2);
                 EXPECT_EQ(s.PaddingBottom, 3);
             }},
            {"padding: auto", [](auto& s) { EXPECT_EQ(s, P()); }},
            {"padding: 1pt bogus", [](auto& s) { EXPECT_EQ(s, P()); }},
            {"margin: 10pt; margin-top: 0",
             [](auto& s) {
                 // The single side replaces the shorthand's top with an explicit zero; the bottom
                 // keeps its 10.
                 EXPECT_EQ(s.SpaceBefore, 0);
                 EXPECT_EQ(s.SpaceAfter, 10);
             }},
            {"width: 50%; max-width: 100pt; min-width: auto",
             [](auto& s) {
                 // A percentage width is stored as it stands, since the available width is not
                 // known yet. "auto" for the minimum means no minimum, so its flag stays off.
                 EXPECT_EQ(s.Width, (model::pdfBlockLength{50, true}));
                 EXPECT_TRUE(s.HasWidth && s.HasMaxWidth && !s.HasMinWidth);
                 EXPECT_EQ(s.MaxWidth, (model::pdfBlockLength{100, false}));
             }},
        },
        P());
    // "auto" has to take back a width that an earlier rule set, not merely be skipped.
    auto wide = P();
    wide.HasWidth = true, wide.Width = {10, false};
    EXPECT_FALSE(Apply(wide, "width: auto").HasWidth);
}

TEST(PDFStylePropertiesTest, Borders) {
    RunCases({
            {"border: none",
             [](auto& s) {
                 // "none" turns the border off through the flag; the width stays 1 and is not a
                 // sign that a border is drawn.
                 EXPECT_EQ(s.BorderWidth, 1);
                 EXPECT_EQ(s.BorderColor, pdfColor{});
                 EXPECT_FALSE(s.HasBorder);
             }},
            {"border: 0",
             [](auto& s) {
                 // A zero width also means no border, without any style being named.
                 EXPECT_EQ(s.BorderWidth, 0);
                 EXPECT_FALSE(s.HasBorder);
             }},
            {"border: 2px solid red",
             [](auto& s) {
                 // 2px is 1.5 points. The width, style and colour come out of one shorthand.
                 EXPECT_EQ(s.BorderWidth, 1.5);
                 EXPECT_EQ(s.BorderColor, (pdfColor{1, 0, 0}));
                 EXPECT_TRUE(s.HasBorder);
             }},
            {"border-style: groove", [](auto& s) { EXPECT_EQ(s, P()); }},
            {"border-style: dashed",
             [](auto& s) {
                 // A style alone is enough to turn the border on, with a width of 1. The
                 // unsupported "groove" above must not do so.
                 EXPECT_EQ(s.BorderWidth, 1);
                 EXPECT_TRUE(s.HasBorder);
             }},
            {"border-width: thick; border-color: blue",
             [](auto& s) {
                 // "thick" is 2 points, and giving a width turns the border on even when no style
                 // is named.
                 EXPECT_EQ(s.BorderWidth, 2);
                 EXPECT_EQ(s.BorderColor, (pdfColor{0, 0, 1}));
                 EXPECT_TRUE(s.HasBorder);
             }},
        },
        P());
}

TEST(PDFStylePropertiesTest, Colours) {
    // Short hex doubles each digit: a becomes aa, or 170. The leading # may be left out,
    // percentages and numbers may be mixed in rgb, and 300 is clamped to the full 255.
    const pdfColor abc{170 / 255.0, 187 / 255.0, 204 / 255.0};
    const std::pair<const char*, pdfColor> parsed[] = {
        {"#ABC", abc},
        {"abc", abc},
        {"#aabbcc", abc},
        {"rgb(100%, 50%, 0)", {1, 0.5, 0}},
        {"rgb(300, 0, 0)", {1, 0, 0}},
        {"grey", {0.5, 0.5, 0.5}},
        {"Green", {0, 0.5, 0}},
    };
    for (const auto& [text, want] : parsed) {
        const auto s = Apply(P(), std::string("color: ") + text);
        EXPECT_EQ(s.Paragraph.Color, want) << text;
    }
    // These give no colour at all rather than black, so that a caller can leave the earlier colour
    // alone. Alpha, four hex digits, two components and names outside the known set are among
    // them.
    for (const char* text : {"rgba(1, 2, 3, 0.5)", "transparent", "inherit", "#abcd", "rgb(1, 2)", "orange"}) {
        EXPECT_FALSE(pdfCSSColor(parsePDFCSSValueToken(text)).has_value()) << text;
    }
    const auto painted = Apply(P(), "background-color: #ff0000");
    EXPECT_TRUE(painted.HasBackground);
    // "transparent" does not remove a background that is already set.
    EXPECT_EQ(Apply(painted, "background: transparent"), painted);
    const auto both = Apply(P(), "background-color: red; background: blue");
    // The blue of the shorthand is the result when both properties are given.
    EXPECT_EQ(both.BackgroundColor, (pdfColor{0, 0, 1}));
    // A value with an image is dropped whole, including the colour it also names.
    EXPECT_EQ(Apply(P(), "background: url(x.png) red"), P());
}

TEST(PDFStylePropertiesTest, KeywordsAndDecoration) {
    RunCases({
            {"text-decoration: none",
             [](auto& s) {
                 // Both flags are set although both decorations are off; without them a later
                 // merge could not tell "none" from saying nothing. "overline" leaves even the
                 // flags alone.
                 EXPECT_FALSE(s.Paragraph.Underline || s.Paragraph.Strikethrough);
                 EXPECT_TRUE(s.Paragraph.HasUnderline && s.Paragraph.HasStrikethrough);
             }},
            {"text-decoration: overline", [](auto& s) { EXPECT_EQ(s, P()); }},
            {"text-decoration: underline line-through",
             [](auto& s) { EXPECT_TRUE(s.Paragraph.Underline && s.Paragraph.Strikethrough); }},
            {"orphans: 0", [](auto& s) { EXPECT_EQ(s.Orphans, 2); }},
            {"orphans: 2.9; widows: 5", [](auto& s) {
                 // Fractions are cut, not rounded: 2.9 gives 2. The zero in the case before is
                 // refused, so the default of 2 stays.
                 EXPECT_EQ(s.Orphans, 2);
                 EXPECT_EQ(s.Widows, 5);
             }},
            {"display: flex", [](auto& s) { EXPECT_EQ(s, P()); }},
            {"display: none", [](auto& s) { EXPECT_TRUE(s.Hidden && s.HasHidden); }},
            {"white-space: nowrap",
             [](auto& s) {
                 // One keyword decides two properties, so both flags are set, including the one
                 // whose value is false.
                 EXPECT_TRUE(s.Paragraph.NoWrap && !s.Paragraph.PreserveSpace);
                 EXPECT_TRUE(s.Paragraph.HasNoWrap && s.Paragraph.HasPreserveSpace);
             }},
            {"white-space: pre-wrap", [](auto& s) { EXPECT_TRUE(s.Paragraph.PreserveSpace && !s.Paragraph.NoWrap); }},
            {"font-family: \"PT Serif\", serif; font-weight: 600; font-style: oblique",
             [](auto& s) {
                 // The first family of the list is taken and its quotes are removed. Weight 600 is
                 // bold; 500, in the next case, is not, but still sets the flag so that it can
                 // undo a bold.
                 EXPECT_EQ(s.Paragraph.FontFamily, "PT Serif");
                 EXPECT_TRUE(s.Paragraph.Bold && s.Paragraph.HasBold && s.Paragraph.Italic);
             }},
            {"font-weight: 500", [](auto& s) { EXPECT_TRUE(!s.Paragraph.Bold && s.Paragraph.HasBold); }},
            {"text-align: end; vertical-align: sup; hyphens: manual; -webkit-hyphens: none",
             [](auto& s) {
                 // "end" is read as right and "sup" as super. The plain hyphens property prevails
                 // over the prefixed one, which asks for none.
                 EXPECT_EQ(s.Paragraph.Align, model::textAlignRight);
                 EXPECT_EQ(s.Paragraph.VerticalAlign, model::textVerticalAlignSuper);
                 EXPECT_EQ(s.Paragraph.Hyphenation, model::paragraphHyphenationManual);
             }},
            {"float: left; clear: both; unknown-thing: 3", [](auto& s) { EXPECT_EQ(s, P()); }},
        },
        P());
}

TEST(PDFStylePropertiesTest, PageBreaksAndKeepWithNext) {
    RunCases({
            {"page-break-after: avoid",
             [](auto& s) {
                 // Avoiding a break after the block is done by keeping it with one line of what
                 // follows; no break is forced, and the flag records that a value was given.
                 EXPECT_EQ(s.KeepWithNextLines, 1);
                 EXPECT_EQ(s.PageBreakAfterMode, model::pdfPageBreakAvoid);
                 EXPECT_FALSE(s.PageBreakAfter);
                 EXPECT_TRUE(s.HasPageBreakAfter);
             }},
            // "break-after" sorts first: the avoid is applied, then undone
            {"break-after: avoid; page-break-after: always",
             [](auto& s) {
                 EXPECT_EQ(s.KeepWithNextLines, 0);
                 EXPECT_TRUE(s.PageBreakAfter);
                 EXPECT_EQ(s.PageBreakAfterMode, model::pdfPageBreakAlways);
             }},
            {"page-break-before: avoid",
             [](auto& s) {
                 // Avoiding a break before the block is recorded in the mode alone, as keeping
                 // with the next block would not help.
                 EXPECT_EQ(s.KeepWithNextLines, 0);
                 EXPECT_EQ(s.PageBreakBeforeMode, model::pdfPageBreakAvoid);
                 EXPECT_TRUE(s.HasPageBreakBefore && !s.PageBreakBefore);
             }},
            {"break-before: right", [](auto& s) { EXPECT_TRUE(s.PageBreakBefore && s.HasPageBreakBefore); }},
            {"page-break-inside: avoid", [](auto& s) { EXPECT_TRUE(s.KeepTogether && s.HasKeepTogether); }},
            {"page-break-after: sideways", [](auto& s) { EXPECT_EQ(s, P()); }},
        },
        P());
    // an intrinsic heading's keep of 2 survives a later "always"
    auto heading = intrinsicHeadingPDFStyle(1);
    heading = Apply(heading, "page-break-after: avoid");
    EXPECT_EQ(heading.KeepWithNextLines, 2);
    heading = Apply(heading, "page-break-after: always");
    EXPECT_EQ(heading.KeepWithNextLines, 2);
}

TEST(PDFStylePropertiesTest, NamesAreMatchedWithoutCase) {
    // The map is built by hand so that the names keep their capitals when they reach the function.
    const css::Properties capital{{"Font-Size", parsePDFCSSValueToken("2em")},
                                  {"Margin-Top", parsePDFCSSValueToken("3pt")}};
    const auto s = applyPDFStyleProperties(P(), capital);
    EXPECT_DOUBLE_EQ(s.Paragraph.FontSize, 16.8);
    EXPECT_EQ(s.SpaceBefore, 3);

    // The two spellings are one property and only the 2em is applied, 2 * 8.4 = 16.8. Applying
    // both in turn would compound them to 50.4.
    const css::Properties twice{{"FONT-SIZE", parsePDFCSSValueToken("3em")},
                                {"font-size", parsePDFCSSValueToken("2em")}};
    EXPECT_DOUBLE_EQ(applyPDFStyleProperties(P(), twice).Paragraph.FontSize, 16.8);
}

TEST(PDFCSSValueTokenTest, Words) {
    // Outer spaces are trimmed from every form. Raw keeps the letter case of the source, while the
    // unit and the keyword are lowered so they can be compared directly.
    const auto n = parsePDFCSSValueToken(" -1.5EM ");
    EXPECT_EQ(n.Value, -1.5);
    EXPECT_EQ(n.Unit, "em");
    EXPECT_EQ(n.Raw, "-1.5EM");
    const auto k = parsePDFCSSValueToken("Solid");
    EXPECT_EQ(k.Keyword, "solid");
    // A malformed number is neither a length nor a keyword: Raw alone holds it, so a caller that
    // looks at the unit or keyword finds nothing to apply.
    const auto bad = parsePDFCSSValueToken("1.2.3px");
    EXPECT_EQ(bad.Raw, "1.2.3px");
    EXPECT_TRUE(bad.Unit.empty() && bad.Keyword.empty());
}

}  // namespace
}  // namespace zevo::convert::pdf::styles
