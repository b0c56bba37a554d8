// Printed page-foot footnotes: the main layout under footnote reserves with the page
// plans, and the placement of the planned footnotes on their pages and on continuation
// pages.
//
// Until printed footnotes are built in, the reserved layout is the plain layout
// without plans, and placement leaves the pages as they are.
#pragma once

#include <vector>

#include "common/error.h"
#include "convert/pdf/model/debug.h"
#include "convert/pdf/model/document.h"
#include "convert/pdf/model/footnotes.h"
#include "convert/pdf/model/pages.h"

namespace zevo::convert::pdf::layout {

common::Result<model::pdfPrintedFootnoteReservedLayout> layoutPDFPagesWithPrintedFootnoteReserves(
    const model::pdfDocumentSpec& doc);

// The final pages: the planned footnotes placed on pages, continuation pages inserted.
// used (the main layout's glyphs) receives the glyphs of the placed queues; debug, when
// given, records the skipped and overflowing cases and the packed chunks.
std::vector<model::pdfPage> appendPDFPrintedFootnotePagePlans(const model::pdfDocumentSpec& doc,
                                                              std::vector<model::pdfPage> pages,
                                                              const std::vector<model::pdfPrintedFootnotePagePlan>& plans,
                                                              double footnoteTextHeight, model::pdfUsedGlyphs& used,
                                                              model::pdfDebugPrintedFootnotes* debug);

}  // namespace zevo::convert::pdf::layout
