// Link rectangles of placed lines: the clickable areas over link fragments and over
// the block's link ranges, and where the next line's search for its text starts in the
// block text. Positions are points: x the line's left edge, y its baseline.
//
// Fragment rectangles follow the drawn text, justification spacing included; block-link
// rectangles use the glyphs' natural advances. A line with any linked fragment gets
// fragment rectangles only. Nothing here fails: a line not found in its block text, an
// empty range or a blank target gives no rectangle.
#pragma once

#include <string_view>

#include "convert/pdf/model/blocks.h"
#include "convert/pdf/model/lines.h"
#include "convert/pdf/model/pages.h"

namespace zevo::convert::pdf::layout {

// A line's place in its block text, in code points: [Start, End).
struct pdfLineRuneRange {
    int Start = 0;
    int End = 0;
    bool OK = false;
};

// The annotations of a broken line placed at x on baseline y (fontSize the line's
// size), its link ranges searched in the block's text from searchStart (code points).
void addLinkAnnotations(model::pdfPage& page, const model::paragraphLine& line, int searchStart, double x, double y,
                        double fontSize, const model::pdfTextBlock& block);
// The same with the block's plain text given (a block that keeps none of its own).
void addLinkAnnotations(model::pdfPage& page, const model::paragraphLine& line, int searchStart, double x, double y,
                        double fontSize, const model::pdfTextBlock& block, std::string_view text);
// The rectangles of the line's linked fragments only; true when any was added.
bool addFragmentLinkAnnotations(model::pdfPage& page, const model::paragraphLine& line, double x, double y);
// The rectangle of a one-fragment line (a drop cap) at x on baseline y.
bool addFragmentLinkAnnotations(model::pdfPage& page, const model::paragraphLineFragment& fragment, double x,
                                double y);
// Where the next line's search starts: past this line's text when it is found, else
// searchStart.
int nextLineSearchStart(std::string_view text, const model::paragraphLine& line, int searchStart);

// Where the search for the next line's text in a block's text starts: a code-point
// offset and its byte offset.
struct pdfLineSearchCursor {
    int Rune = 0;
    std::size_t Byte = 0;
};
// The cursor at a code-point offset of text (its byte offset the end when the text is
// shorter).
pdfLineSearchCursor lineSearchCursorAt(std::string_view text, int rune);
// Moves the cursor past the line's text (as nextLineSearchStart finds it) when found;
// searches on from the cursor's byte offset, so a block's lines are found in one pass.
void advanceLineSearch(std::string_view text, const std::vector<model::shapedGlyph>& glyphs,
                       pdfLineSearchCursor& cursor);

// The line text (one trailing "-" and white space at both ends removed) found in text
// from searchStart on; not found gives (searchStart, searchStart, false).
pdfLineRuneRange lineRuneRange(std::string_view text, std::string_view lineText, int searchStart);
// The distance from the line's start to a code-point offset of its text, over the
// glyphs' natural advances; with trailing, an offset inside a cluster counts the
// cluster's glyph.
double glyphSourceOffsetX(const std::vector<model::shapedGlyph>& glyphs, int sourceOffset, double fontSize,
                          bool trailing);
// The text of shaped glyphs: each glyph's Source, or its rune when Source is empty.
std::string shapedRunes(const std::vector<model::shapedGlyph>& glyphs);

}  // namespace zevo::convert::pdf::layout
