// The JSON debug dumps ("book.pdf-" + stage + ".json") written into the book's work
// directory while a debug report is written, and the printed-footnote summary.
//
// Until the JSON dumps are built in, only the style trace is written (with the style
// given to every block) and the summary holds only the page count of the reserved
// layout.
#pragma once

#include <vector>

#include "common/error.h"
#include "convert/pdf/fonts/resources.h"
#include "convert/pdf/model/debug.h"
#include "convert/pdf/model/document.h"
#include "convert/pdf/model/footnotes.h"
#include "convert/pdf/model/pages.h"

namespace zevo::convert::pdf {

// Does nothing unless doc.Debug is set and doc.WorkDir is not empty; the first dump
// that cannot be written fails the build.
common::Status writePDFDebugDumps(const model::pdfDocumentSpec& doc, const std::vector<model::pdfPage>& pages,
                                  const std::vector<fonts::pdfFontResource>& fontResources,
                                  const model::pdfDebugPrintedFootnotes& printedFootnotes);

// The summary of a reserved layout, before placement adds its records.
model::pdfDebugPrintedFootnotes pdfDebugPrintedFootnotesFromReserved(
    const model::pdfDocumentSpec& doc, const model::pdfPrintedFootnoteReservedLayout& reserved);

}  // namespace zevo::convert::pdf
