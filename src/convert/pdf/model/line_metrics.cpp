/*
 * Turns shaped glyphs, measured in thousandths of an em, into widths, overflows and ink bounds in
 * points. Advance widths add up how far the pen moves; ink bounds walk the same pen path and
 * record where glyphs mark the page. A line with fragments is measured piece by piece and its own
 * text is then ignored; without fragments that text is used. Templates give page and paragraph
 * fragments the same arithmetic, and the functions read their arguments without changing them.
 */
#include "convert/pdf/model/line_metrics.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace zevo::convert::pdf::model {

namespace {

// Compared with the rune of a glyph, so other white space such as a no-break space takes no extra
// word spacing.
constexpr char32_t kSpace = U' ';

template <class Fragment>
bool EndsWithSpace(const Fragment& f) {
    // back() on an empty vector is undefined, and an image fragment has no glyphs, so emptiness is
    // tested first.
    return !f.Text.Glyphs.empty() && f.Text.Glyphs.back().Rune == kSpace;
}

// justificationSpaceCount leaves out the last glyph, so a trailing space is added back here. The
// glyphs of "a b " give 1 space, or 2 with includeTrailing.
template <class Fragment>
int FragmentSpaces(const Fragment& f, bool includeTrailing) {
    int n = justificationSpaceCount(f.Text.Glyphs);
    if (includeTrailing && EndsWithSpace(f)) ++n;
    return n;
}

template <class Line, class Fragment>
double FragmentAdvance(const Line& line, const Fragment& f, bool includeTrailing) {
    // Counted as a signed int: for an image with no glyphs, glyphs - 1 is then -1 and max turns it
    // into 0, where an unsigned size would wrap around.
    const int glyphs = static_cast<int>(f.Text.Glyphs.size());
    double w = f.Width + line.ExtraCharSpacing * std::max(glyphs - 1, 0);
    // The gap between this fragment's last glyph and the next fragment's first one. For "a b "
    // with Width 20, char spacing 0.5 and word spacing 2, the result is 20 + 1.5 + 2 = 23.5, or 20
    // + 1.5 + 0.5 + 4 = 26 with includeTrailing.
    if (includeTrailing) w += line.ExtraCharSpacing;
    return w + line.ExtraWordSpacing * FragmentSpaces(f, includeTrailing);
}

// Extends bounds by [x + left, x + right] of inner when that has ink.
void Extend(pdfInkBounds& bounds, const pdfInkBounds& inner, double x) {
    if (!inner.OK) return;
    bounds.Left = std::min(bounds.Left, x + inner.Left);
    bounds.Right = std::max(bounds.Right, x + inner.Right);
    bounds.OK = true;
}

// The infinities are neutral for min and max, so the first ink found sets both edges. They must
// not be used as positions while OK is false.
pdfInkBounds NoInk() {
    return {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(), false};
}

}  // namespace

double glyphAdvancePoints(const shapedGlyph& g, double fontSize) {
    return shapedGlyphAdvanceWidth(g) * fontSize / 1000;
}

double shapedWidthPoints(std::span<const shapedGlyph> glyphs, double fontSize, double letterSpacing) {
    // Summing the integers first and scaling once avoids a rounding error per glyph. Advances 500
    // and 250 at size 12 with letter spacing 1 give 9 + 1 = 10 points.
    long long sum = 0;
    for (const shapedGlyph& g : glyphs) sum += shapedGlyphAdvanceWidth(g);
    double w = fontSize * static_cast<double>(sum) / 1000;
    if (letterSpacing != 0 && glyphs.size() >= 2) w += letterSpacing * static_cast<double>(glyphs.size() - 1);
    return w;
}

int justificationSpaceCount(std::span<const shapedGlyph> glyphs) {
    int n = 0;
    // Written as i + 1 < size() because size() - 1 would wrap around for an empty span.
    for (std::size_t i = 0; i + 1 < glyphs.size(); ++i) {
        if (glyphs[i].Rune == kSpace) ++n;
    }
    return n;
}

bool fragmentEndsWithSpace(const pdfPageLineFragment& f) { return EndsWithSpace(f); }
bool paragraphFragmentEndsWithSpace(const paragraphLineFragment& f) { return EndsWithSpace(f); }

int pdfPageFragmentJustificationSpaceCount(const pdfPageLineFragment& f, bool includeTrailing) {
    return FragmentSpaces(f, includeTrailing);
}
int paragraphFragmentJustificationSpaceCount(const paragraphLineFragment& f, bool includeTrailing) {
    return FragmentSpaces(f, includeTrailing);
}

double pdfPageFragmentAdvance(const pdfPageLine& line, const pdfPageLineFragment& f, bool includeTrailing) {
    return FragmentAdvance(line, f, includeTrailing);
}
double paragraphFragmentAdvance(const paragraphLine& line, const paragraphLineFragment& f, bool includeTrailing) {
    return FragmentAdvance(line, f, includeTrailing);
}

double pdfPageLineAdvanceWidth(const pdfPageLine& line) {
    if (!line.Fragments.empty()) {
        double w = 0;
        for (const pdfPageLineFragment& f : line.Fragments) w += f.Width;
        return w;
    }
    return shapedWidthPoints(line.Text.Glyphs, line.FontSize, line.LetterSpacing);
}

double pdfPageLineDrawnWidth(const pdfPageLine& line) {
    if (!line.Fragments.empty()) {
        double w = 0;
        for (std::size_t i = 0; i < line.Fragments.size(); ++i) {
            // Only the last fragment is measured without its trailing gap, so a space at the end
            // of the line is not stretched.
            w += pdfPageFragmentAdvance(line, line.Fragments[i], i + 1 < line.Fragments.size());
        }
        return w;
    }
    const int glyphs = static_cast<int>(line.Text.Glyphs.size());
    return pdfPageLineAdvanceWidth(line) + line.ExtraCharSpacing * std::max(glyphs - 1, 0) +
           line.ExtraWordSpacing * justificationSpaceCount(line.Text.Glyphs);
}

double pdfPageLineAvailableWidth(const pdfPageLine& line) {
    const double a = line.BreakStats.AvailableWidth;
    // NaN fails the first comparison and +infinity the second test. Callers read the 0 as "no
    // limit known".
    return a > 0 && std::isfinite(a) ? a : 0;
}

int pdfPageLineJustificationSpaceCount(const pdfPageLine& line) {
    if (line.Fragments.empty()) return justificationSpaceCount(line.Text.Glyphs);
    int n = 0;
    for (std::size_t i = 0; i < line.Fragments.size(); ++i) {
        // Uses the same trailing rule as pdfPageLineDrawnWidth; the two must agree, or spacing
        // shared out by this count would not add up to the drawn width.
        n += pdfPageFragmentJustificationSpaceCount(line.Fragments[i], i + 1 < line.Fragments.size());
    }
    return n;
}

double pdfPageLineOverflow(const pdfPageLine& line) {
    const double available = pdfPageLineAvailableWidth(line);
    if (available <= 0) return 0;
    const double over = pdfPageLineDrawnWidth(line) - available;
    // The tolerance absorbs floating-point noise: with 300 available, a drawn width of 300.0005
    // reports 0 and 300.5 reports 0.5.
    return over > pdfOverflowTolerance ? over : 0;
}

pdfInkBounds shapedTextVisualBounds(std::span<const shapedGlyph> glyphs, double fontSize, double letterSpacing,
                                    double extraWordSpacing) {
    pdfInkBounds b = NoInk();
    double x = 0;
    for (std::size_t i = 0; i < glyphs.size(); ++i) {
        const shapedGlyph& g = glyphs[i];
        auto [inkLeft, inkRight] = shapedGlyphInkBounds(g);
        // A glyph with zero extent, such as a space without stored bounds, marks nothing but still
        // moves the pen below.
        if (inkLeft != inkRight) {
            const double left = x + inkLeft * fontSize / 1000;
            const double right = x + inkRight * fontSize / 1000;
            // Both edges go into min and max, so an extent stored with its sides swapped still
            // gives ordered bounds.
            b.Left = std::min({b.Left, left, right});
            b.Right = std::max({b.Right, left, right});
            b.OK = true;
        }
        x += glyphAdvancePoints(g, fontSize);
        // Spacing belongs between glyphs, so none follows the last one.
        if (i + 1 < glyphs.size()) {
            x += letterSpacing;
            if (g.Rune == kSpace) x += extraWordSpacing;
        }
    }
    return b;
}

pdfInkBounds pdfPageLineVisualBounds(const pdfPageLine& line) {
    pdfInkBounds b = NoInk();
    if (line.Fragments.empty()) {
        Extend(b,
               shapedTextVisualBounds(line.Text.Glyphs, line.FontSize, line.LetterSpacing + line.ExtraCharSpacing,
                                      line.ExtraWordSpacing),
               line.X);
        return b;
    }
    double x = line.X;
    for (std::size_t i = 0; i < line.Fragments.size(); ++i) {
        const pdfPageLineFragment& f = line.Fragments[i];
        Extend(b,
               shapedTextVisualBounds(f.Text.Glyphs, f.FontSize, f.LetterSpacing + line.ExtraCharSpacing,
                                      line.ExtraWordSpacing),
               x);
        // The pen moves by the advance that pdfPageLineDrawnWidth sums, which keeps ink positions
        // in step with the drawn width.
        x += pdfPageFragmentAdvance(line, f, i + 1 < line.Fragments.size());
    }
    return b;
}

double pdfPageLineVisualOverflowForAvailable(const pdfPageLine& line, double available) {
    const pdfInkBounds b = pdfPageLineVisualBounds(line);
    if (!b.OK) return 0;
    const double over = b.Right - (line.X + available);
    return over > pdfOverflowTolerance ? over : 0;
}

double pdfPageLineVisualOverflow(const pdfPageLine& line) {
    const double available = pdfPageLineAvailableWidth(line);
    if (available <= 0) return 0;
    return pdfPageLineVisualOverflowForAvailable(line, available);
}

double pdfPageLineXAdjustedForVisualRight(const pdfPageLine& line, double available) {
    if (available <= 0) return line.X;
    const double overflow = pdfPageLineVisualOverflowForAvailable(line, available);
    if (overflow <= 0) return line.X;
    const pdfInkBounds b = pdfPageLineVisualBounds(line);
    if (!b.OK) return line.X;
    // How far the ink starts to the right of X. With X 100, available 200 and ink from 103 to 305,
    // the overflow is 5 but the slack only 3, so X becomes 97 and the ink starts at 100. Ink
    // starting at or left of X leaves the line where it is.
    const double leftSlack = std::max(b.Left - line.X, 0.0);
    if (leftSlack <= 0) return line.X;
    return line.X - std::min(overflow, leftSlack);
}

}  // namespace zevo::convert::pdf::model
