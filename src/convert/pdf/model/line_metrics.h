// Measurements of laid-out lines, shared by layout, the content streams, link
// rectangles and the debug dumps: advance and drawn widths, overflow, ink bounds and
// how far the pen moves over one fragment. All results are points; glyph widths are
// scaled by the font size of the line or fragment holding them.
//
// A justification space is a glyph of rune U+0020; the extra word spacing of a line
// goes to its justification spaces other than the last glyph (and to a fragment's
// trailing space when another fragment follows). Overflow below 0.001 is none.
#pragma once

#include <span>

#include "convert/pdf/model/glyphs.h"
#include "convert/pdf/model/lines.h"
#include "convert/pdf/model/pages.h"

namespace zevo::convert::pdf::model {

inline constexpr double pdfOverflowTolerance = 0.001;

// Ink bounds: left and right in points, ok when any glyph has ink (otherwise left is
// +infinity and right -infinity).
struct pdfInkBounds {
    double Left = 0;
    double Right = 0;
    bool OK = false;
};

// A glyph's advance width x size / 1000.
double glyphAdvancePoints(const shapedGlyph& g, double fontSize);

// size x (sum of advance widths) / 1000, plus letterSpacing x (n - 1) when the letter
// spacing is not 0 and there are at least two glyphs.
double shapedWidthPoints(std::span<const shapedGlyph> glyphs, double fontSize, double letterSpacing);

// The spaces that are not the last glyph.
int justificationSpaceCount(std::span<const shapedGlyph> glyphs);

bool fragmentEndsWithSpace(const pdfPageLineFragment& f);
bool paragraphFragmentEndsWithSpace(const paragraphLineFragment& f);
// The fragment's justification spaces, plus its trailing space when includeTrailing.
int pdfPageFragmentJustificationSpaceCount(const pdfPageLineFragment& f, bool includeTrailing);
int paragraphFragmentJustificationSpaceCount(const paragraphLineFragment& f, bool includeTrailing);

// The pen advance over a fragment: its Width + the line's ExtraCharSpacing x
// max(glyphs - 1, 0) (+ one more when includeTrailing) + the line's ExtraWordSpacing x
// its justification spaces. Callers pass includeTrailing when another fragment follows.
double pdfPageFragmentAdvance(const pdfPageLine& line, const pdfPageLineFragment& f, bool includeTrailing);
double paragraphFragmentAdvance(const paragraphLine& line, const paragraphLineFragment& f, bool includeTrailing);

// The natural width: the fragments' widths, or the glyphs at the line's size and
// letter spacing; no justification spacing.
double pdfPageLineAdvanceWidth(const pdfPageLine& line);
// The width with the justification spacing.
double pdfPageLineDrawnWidth(const pdfPageLine& line);
// BreakStats.AvailableWidth, or 0 when it is not above 0 or not finite.
double pdfPageLineAvailableWidth(const pdfPageLine& line);
// The justification spaces the line's extra word spacing applies to.
int pdfPageLineJustificationSpaceCount(const pdfPageLine& line);
// Drawn width beyond the available width (0 without one).
double pdfPageLineOverflow(const pdfPageLine& line);

// Ink bounds of shaped text relative to its start.
pdfInkBounds shapedTextVisualBounds(std::span<const shapedGlyph> glyphs, double fontSize, double letterSpacing,
                                    double extraWordSpacing);
// Ink bounds of a placed line, in page coordinates.
pdfInkBounds pdfPageLineVisualBounds(const pdfPageLine& line);
// Ink beyond X + available (0 without ink).
double pdfPageLineVisualOverflowForAvailable(const pdfPageLine& line, double available);
// The same for the line's available width (0 without one, as for pdfPageLineOverflow).
double pdfPageLineVisualOverflow(const pdfPageLine& line);
// The line's X moved left by its ink overflow, but never so far that its ink would
// start left of the unadjusted X.
double pdfPageLineXAdjustedForVisualRight(const pdfPageLine& line, double available);

}  // namespace zevo::convert::pdf::model
