// The JSON debug dumps ("book.pdf-" + stage + ".json") written into the book's work
// directory while a debug report is written: the structure plan, the resolved styles,
// the text blocks, the printed footnotes, the laid-out pages, the glyphs of every line,
// the justification of every adjusted line, the images, the links and the fonts; and
// the printed-footnote summary the driver carries from layout to the dumps.
//
// Page and line numbers count from 1, indexes of units, blocks and footnote plans from
// 0; lengths are points. Nothing reads the files back: they are for people debugging
// the layout, and writing them never changes the book.
#pragma once

#include <array>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "convert/pdf/debug_json.h"
#include "convert/pdf/fonts/resources.h"
#include "convert/pdf/model/debug.h"
#include "convert/pdf/model/document.h"
#include "convert/pdf/model/footnotes.h"
#include "convert/pdf/model/pages.h"

namespace zevo::convert::pdf {

// The dumps in the order they are written; the style trace is flushed after the fourth.
inline constexpr std::array<std::string_view, 10> pdfDebugDumpFileNames = {
    "book.pdf-structure-plan.json", "book.pdf-resolved-styles.json", "book.pdf-text-blocks.json",
    "book.pdf-printed-footnotes.json", "book.pdf-layout-pages.json", "book.pdf-line-glyphs.json",
    "book.pdf-justification.json", "book.pdf-images.json", "book.pdf-links.json", "book.pdf-fonts.json",
};

// Does nothing unless doc.Debug is set and doc.WorkDir is not empty. Writes the dumps
// one after another; the first that cannot be encoded ("marshal %s: %w") or written
// ("write %s: %w", with the file's base name) ends the writing and is returned, the
// dumps written before it staying. While the text blocks are dumped every block's
// style is recorded in the style trace, which is then flushed (its own outcome is
// only the trace's).
common::Status writePDFDebugDumps(const model::pdfDocumentSpec& doc, const std::vector<model::pdfPage>& pages,
                                  const std::vector<fonts::pdfFontResource>& fontResources,
                                  const model::pdfDebugPrintedFootnotes& printedFootnotes);

// One dump: the value fill encodes and a newline, written with permissions 0644 as it
// is encoded. A value that cannot be encoded leaves no file.
common::Status writeJSONDebugDump(const std::string& path, const std::function<void(pdfDebugJSON&)>& fill);

// The summary of a reserved layout, before placement adds its records.
model::pdfDebugPrintedFootnotes pdfDebugPrintedFootnotesFromReserved(
    const model::pdfDocumentSpec& doc, const model::pdfPrintedFootnoteReservedLayout& reserved);

// The reserve-overflow cases of a summary: for every plan whose page has a recorded
// reserve and which has queue pages, when the reserve the plan needs (planReserves,
// one per plan) exceeds the recorded one and the recorded one is the cap (the page's
// text height less the least main text kept), a case "reserve" /
// "clamped_to_main_text_minimum" is added. Nothing without plans, with a footnote
// text height or a cap not above 0.
void pdfDebugPrintedFootnotesReserveOverflow(model::pdfDebugPrintedFootnotes& out,
                                             const model::pdfPrintedFootnoteReservedLayout& reserved,
                                             const std::vector<double>& planReserves, double cap);

// The text of a line: its fragments' glyph texts, or its own without fragments.
std::string pdfPageLineText(const model::pdfPageLine& line);

// How a line's justification was decided, from its natural and available widths, its
// gaps and glyphs and its font size: "justified_no_adjustment", "stretch_...",
// "shrink_...", or for a line set without justification "emergency_break_unjustified",
// "hyphenated_break_unjustified", "overflow_unjustified" or "not_justified".
std::string_view pdfDebugJustificationDecision(const model::pdfPageLine& line);
std::string_view pdfDebugJustificationStretchDecision(double residual, int gaps, int glyphs, double fontSize);
std::string_view pdfDebugJustificationShrinkDecision(double overflow, int gaps, int glyphs, double fontSize);

}  // namespace zevo::convert::pdf
