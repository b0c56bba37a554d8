// Line metrics: widths with and without justification, overflow, ink bounds, the pen
// advance over fragments and pulling an overflowing line back.
#include "convert/pdf/model/line_metrics.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "convert/pdf/testing.h"

namespace zevo::convert::pdf::model {
namespace {

shapedGlyph Glyph(char32_t rune, int width) { return pdf::testing::Glyph(1, rune, width); }

// A glyph whose ink starts inkLeft into its advance and ends at inkRight.
shapedGlyph Inked(char32_t rune, int width, int inkLeft, int inkRight) {
    shapedGlyph g = Glyph(rune, width);
    g.InkLeft = inkLeft;
    g.InkRight = inkRight;
    g.HasInkBounds = true;
    return g;
}

pdfPageLine Line(std::vector<shapedGlyph> glyphs, double size) {
    pdfPageLine l;
    l.FontSize = size;
    l.Text.Glyphs = std::move(glyphs);
    return l;
}

pdfPageLineFragment Fragment(std::vector<shapedGlyph> glyphs, double width) {
    pdfPageLineFragment f;
    f.Text.Glyphs = std::move(glyphs);
    f.Width = width;
    f.FontSize = 10;
    return f;
}

TEST(LineMetrics, AdvanceAndDrawnWidths) {
    pdfPageLine l = Line({Glyph('a', 500), Glyph('b', 500), Glyph('c', 250)}, 10);
    l.LetterSpacing = 1;
    EXPECT_DOUBLE_EQ(pdfPageLineAdvanceWidth(l), 14.5);
    l.ExtraCharSpacing = 0.5;
    EXPECT_DOUBLE_EQ(pdfPageLineAdvanceWidth(l), 14.5) << "justification is not part of the advance width";
    EXPECT_DOUBLE_EQ(pdfPageLineDrawnWidth(l), 15.5);

    // Only the inner space takes extra word spacing.
    pdfPageLine spaced = Line({Glyph('a', 500), Glyph(' ', 250), Glyph('b', 500), Glyph(' ', 250)}, 10);
    spaced.ExtraWordSpacing = 2;
    EXPECT_DOUBLE_EQ(pdfPageLineAdvanceWidth(spaced), 15);
    EXPECT_DOUBLE_EQ(pdfPageLineDrawnWidth(spaced), 17);
    EXPECT_EQ(pdfPageLineJustificationSpaceCount(spaced), 1);

    // A glyph's shaped advance wins over its own width.
    shapedGlyph kerned = Glyph('V', 600);
    kerned.Advance = 550;
    EXPECT_DOUBLE_EQ(pdfPageLineAdvanceWidth(Line({kerned, Glyph('A', 600)}, 10)), 11.5);
}

TEST(LineMetrics, FragmentsTakeTrailingSpacesOnlyWhenAnotherFollows) {
    pdfPageLine l;
    l.ExtraWordSpacing = 2;
    l.ExtraCharSpacing = 0.5;
    l.Fragments = {Fragment({Glyph('a', 500), Glyph(' ', 250)}, 7.5), Fragment({Glyph('b', 500), Glyph(' ', 250)}, 7.5)};
    // First: 7.5 + 0.5 (one gap) + 0.5 (trailing) + 2 (its trailing space); last: 7.5 + 0.5.
    EXPECT_DOUBLE_EQ(pdfPageFragmentAdvance(l, l.Fragments[0], true), 10.5);
    EXPECT_DOUBLE_EQ(pdfPageFragmentAdvance(l, l.Fragments[1], false), 8);
    EXPECT_DOUBLE_EQ(pdfPageLineDrawnWidth(l), 18.5);
    EXPECT_DOUBLE_EQ(pdfPageLineAdvanceWidth(l), 15);
    EXPECT_EQ(pdfPageLineJustificationSpaceCount(l), 1);

    paragraphLine broken;
    broken.ExtraWordSpacing = 2;
    broken.ExtraCharSpacing = 0.5;
    paragraphLineFragment f;
    f.Text.Glyphs = {Glyph('a', 500), Glyph(' ', 250)};
    f.Width = 7.5;
    EXPECT_DOUBLE_EQ(paragraphFragmentAdvance(broken, f, true), 10.5);
    EXPECT_DOUBLE_EQ(paragraphFragmentAdvance(broken, f, false), 8);
}

TEST(LineMetrics, OverflowNeedsAFiniteAvailableWidthAndMoreThanTheTolerance) {
    pdfPageLine l = Line({Glyph('a', 500), Glyph('b', 500)}, 10);  // 10 points
    struct Case {
        double available;
        double want;
    };
    const Case cases[] = {
        {0, 0},
        {-5, 0},
        {std::numeric_limits<double>::infinity(), 0},
        {std::numeric_limits<double>::quiet_NaN(), 0},
        {9.9995, 0},  // within 0.001
        {9.5, 0.5},
        {12, 0},
    };
    for (const Case& c : cases) {
        l.BreakStats.AvailableWidth = c.available;
        EXPECT_NEAR(pdfPageLineOverflow(l), c.want, 1e-9) << c.available;
        EXPECT_NEAR(pdfPageLineVisualOverflow(l), c.want, 1e-9) << c.available;
    }
}

TEST(LineMetrics, InkBoundsFollowThePen) {
    // a (ink 50..450 of 500), space, b (ink 20..520 of 500) at size 10 with word spacing 3.
    pdfPageLine l = Line({Inked('a', 500, 50, 450), Glyph(' ', 250), Inked('b', 500, 20, 520)}, 10);
    l.X = 100;
    l.ExtraWordSpacing = 3;
    pdfInkBounds b = pdfPageLineVisualBounds(l);
    ASSERT_TRUE(b.OK);
    EXPECT_DOUBLE_EQ(b.Left, 100.5);
    EXPECT_DOUBLE_EQ(b.Right, 100 + 5 + 2.5 + 3 + 5.2);

    // The same text as two fragments gives the same bounds.
    pdfPageLine split;
    split.X = 100;
    split.ExtraWordSpacing = 3;
    split.Fragments = {Fragment({Inked('a', 500, 50, 450), Glyph(' ', 250)}, 7.5), Fragment({Inked('b', 500, 20, 520)}, 5)};
    pdfInkBounds fb = pdfPageLineVisualBounds(split);
    ASSERT_TRUE(fb.OK);
    EXPECT_DOUBLE_EQ(fb.Left, b.Left);
    EXPECT_DOUBLE_EQ(fb.Right, b.Right);

    // Spaces have no ink.
    pdfPageLine blank = Line({Glyph(' ', 250), Glyph(' ', 250)}, 10);
    blank.BreakStats.AvailableWidth = 1;
    EXPECT_FALSE(pdfPageLineVisualBounds(blank).OK);
    EXPECT_EQ(pdfPageLineXAdjustedForVisualRight(blank, 1), 0);
}

TEST(LineMetrics, PullingInkBackInside) {
    // One glyph of advance 1000 at size 10 whose ink runs from inkLeft to 13 points.
    struct Case {
        int inkLeft;  // 1/1000 em
        double want;  // the adjusted X
    };
    const Case cases[] = {
        {100, 49},  // overflow 3, ink starts 1 right of X: moves by 1
        {500, 47},  // 5 points of left bearing: moves by the full 3
        {0, 50},    // no left slack: stays
    };
    for (const Case& c : cases) {
        pdfPageLine l = Line({Inked('W', 1000, c.inkLeft, 1300)}, 10);
        l.X = 50;
        EXPECT_DOUBLE_EQ(pdfPageLineXAdjustedForVisualRight(l, 10), c.want) << c.inkLeft;
    }
    pdfPageLine fits = Line({Inked('W', 1000, 100, 900)}, 10);
    fits.X = 50;
    EXPECT_DOUBLE_EQ(pdfPageLineXAdjustedForVisualRight(fits, 10), 50);
    EXPECT_DOUBLE_EQ(pdfPageLineXAdjustedForVisualRight(fits, 0), 50);
}

}  // namespace
}  // namespace zevo::convert::pdf::model
