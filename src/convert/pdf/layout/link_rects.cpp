/*
 * Turns a placed line into clickable rectangles on its page. Linked fragments are tried first,
 * walking a pen across the line; when none gives a rectangle, the line's shaped text is searched
 * for in the block text and the block's link ranges are clipped to the place found. That place is
 * in code points, which the glyph clusters then turn back into distances along the line. Lines
 * have to be searched in reading order, each search starting where the last match ended, or a
 * repeated phrase would match its first occurrence again.
 */
#include "convert/pdf/layout/link_rects.h"

#include <algorithm>
#include <string>

#include "common/strings.h"
#include "common/utf8.h"
#include "convert/pdf/model/line_metrics.h"

namespace zevo::convert::pdf::layout {

namespace {

using model::paragraphLineFragment;
using model::pdfLinkAnnotation;

// UTF-8 continuation bytes are 0x80 to 0xBF, so counting the other bytes counts code points.
bool isContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The byte offset of code point n (the end when the text is shorter).
std::size_t byteOffsetOfRune(std::string_view s, int n) {
    // With "aéb" and n = 2 the result is 3: "a" is byte 0, "é" takes bytes 1 and 2.
    if (n <= 0) return 0;
    int seen = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (isContinuation(static_cast<unsigned char>(s[i]))) continue;
        if (seen == n) return i;
        ++seen;
    }
    return s.size();
}

// Adds the rectangle of one fragment whose pen starts at x; true when added.
bool addFragmentRect(model::pdfPage& page, const paragraphLineFragment& f, double x, double y) {
    const std::string_view href = common::TrimSpace(f.LinkHref);
    // Written as a negation so that a NaN width is refused as well.
    if (href.empty() || !(f.Width > 0)) return false;
    const double base = y + f.BaselineShift;
    if (!f.Text.Glyphs.empty()) {
        // At 10 points on baseline 100 the area runs from 98 to 110, leaving room for descenders.
        page.Annotations.push_back(
            pdfLinkAnnotation{{x, base - 0.2 * f.FontSize, x + f.Width, base + f.FontSize}, std::string(href)});
        return true;
    }
    // An image stands on its shifted baseline, so nothing is added below it.
    if (!f.ImageID.empty() && f.ImageHeight > 0) {
        page.Annotations.push_back(pdfLinkAnnotation{{x, base, x + f.Width, base + f.ImageHeight}, std::string(href)});
        return true;
    }
    return false;
}

}  // namespace

std::string shapedRunes(const std::vector<model::shapedGlyph>& glyphs) {
    std::string out;
    for (const model::shapedGlyph& g : glyphs) {
        if (!g.Source.empty()) {
            out += g.Source;
        } else if (g.Rune != 0) {
            common::utf8::Append(out, g.Rune);
        }
    }
    return out;
}

pdfLineRuneRange lineRuneRange(std::string_view text, std::string_view lineText, int searchStart) {
    const pdfLineRuneRange notFound{searchStart, searchStart, false};
    // The hyphen may have been added at the line break and be absent from the block text. A real
    // one is dropped too, and the match then ends just before it.
    if (!lineText.empty() && lineText.back() == '-') lineText.remove_suffix(1);
    lineText = common::TrimSpace(lineText);
    if (lineText.empty()) return notFound;
    const int from = std::max(searchStart, 0);
    const std::size_t fromByte = byteOffsetOfRune(text, from);
    // A match of whole UTF-8 text always starts on a code-point boundary, so the byte
    // search finds the first code-point position as well.
    const std::size_t at = text.find(lineText, fromByte);
    if (at == std::string_view::npos) return notFound;
    // Searching from 3 with a match two code points further on and five long gives [5, 10).
    const int start = from + static_cast<int>(common::utf8::RuneCount(text.substr(fromByte, at - fromByte)));
    return {start, start + static_cast<int>(common::utf8::RuneCount(lineText)), true};
}

int nextLineSearchStart(std::string_view text, const model::paragraphLine& line, int searchStart) {
    const pdfLineRuneRange r = lineRuneRange(text, shapedRunes(line.Text.Glyphs), searchStart);
    return r.OK ? r.End : searchStart;
}

// Rune is not lowered to the length of a shorter text; Byte then sits at the end, where no line is
// found.
pdfLineSearchCursor lineSearchCursorAt(std::string_view text, int rune) {
    return {std::max(rune, 0), byteOffsetOfRune(text, rune)};
}

void advanceLineSearch(std::string_view text, const std::vector<model::shapedGlyph>& glyphs,
                       pdfLineSearchCursor& cursor) {
    const std::string runes = shapedRunes(glyphs);
    std::string_view lineText = runes;
    if (!lineText.empty() && lineText.back() == '-') lineText.remove_suffix(1);
    lineText = common::TrimSpace(lineText);
    if (lineText.empty()) return;
    const std::size_t from = std::min(cursor.Byte, text.size());
    const std::size_t at = text.find(lineText, from);
    if (at == std::string_view::npos) return;
    // Both offsets move over the skipped text and the match, so they keep naming the same place.
    cursor.Rune += static_cast<int>(common::utf8::RuneCount(text.substr(from, at - from)) +
                                    common::utf8::RuneCount(lineText));
    cursor.Byte = at + lineText.size();
}

double glyphSourceOffsetX(const std::vector<model::shapedGlyph>& glyphs, int sourceOffset, double fontSize,
                          bool trailing) {
    if (sourceOffset <= 0) return 0;
    double x = 0;
    int offset = sourceOffset;
    for (const model::shapedGlyph& g : glyphs) {
        const double advance = model::glyphAdvancePoints(g, fontSize);
        // A glyph without a cluster range stands for one code point, so the offset is counted down
        // instead of compared.
        if (g.ClusterStart >= g.ClusterEnd) {
            if (offset == 0) return x;
            --offset;
        } else {
            if (g.ClusterStart >= offset) return x;
            // For a ligature over [0, 3), offset 1 gives its left edge, or its right edge with
            // trailing.
            if (offset < g.ClusterEnd) return trailing ? x + advance : x;
        }
        x += advance;
    }
    return x;
}

bool addFragmentLinkAnnotations(model::pdfPage& page, const model::paragraphLine& line, double x, double y) {
    bool added = false;
    double pen = x;
    for (std::size_t i = 0; i < line.Fragments.size(); ++i) {
        const paragraphLineFragment& f = line.Fragments[i];
        if (addFragmentRect(page, f, pen, y)) added = true;
        // The pen passes unlinked fragments too, otherwise later rectangles would slide left.
        pen += model::paragraphFragmentAdvance(line, f, i + 1 < line.Fragments.size());
    }
    return added;
}

bool addFragmentLinkAnnotations(model::pdfPage& page, const model::paragraphLineFragment& fragment, double x,
                                double y) {
    return addFragmentRect(page, fragment, x, y);
}

void addLinkAnnotations(model::pdfPage& page, const model::paragraphLine& line, int searchStart, double x, double y,
                        double fontSize, const model::pdfTextBlock& block) {
    addLinkAnnotations(page, line, searchStart, x, y, fontSize, block, block.Text);
}

void addLinkAnnotations(model::pdfPage& page, const model::paragraphLine& line, int searchStart, double x, double y,
                        double fontSize, const model::pdfTextBlock& block, std::string_view text) {
    if (addFragmentLinkAnnotations(page, line, x, y)) return;
    const std::vector<model::shapedGlyph>& glyphs = line.Text.Glyphs;
    if (block.Links().empty() || glyphs.empty()) return;
    const pdfLineRuneRange r = lineRuneRange(text, shapedRunes(glyphs), searchStart);
    if (!r.OK) return;
    for (const model::pdfTextLink& link : block.Links()) {
        // A link [5, 20) on a line [10, 30) is cut to [10, 20), offsets 0 to 10 within the line. A
        // link over several lines gets its share on each.
        const int start = std::max(link.Start, r.Start);
        const int end = std::min(link.End, r.End);
        if (start >= end || common::TrimSpace(link.Href).empty()) continue;
        const double x1 = x + glyphSourceOffsetX(glyphs, start - r.Start, fontSize, false);
        const double x2 = x + glyphSourceOffsetX(glyphs, end - r.Start, fontSize, true);
        if (!(x1 < x2)) continue;
        page.Annotations.push_back(pdfLinkAnnotation{{x1, y - 0.2 * fontSize, x2, y + fontSize}, link.Href});
    }
}

}  // namespace zevo::convert::pdf::layout
