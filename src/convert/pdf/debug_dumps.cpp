#include "convert/pdf/debug_dumps.h"

namespace zevo::convert::pdf {

common::Status writePDFDebugDumps(const model::pdfDocumentSpec&, const std::vector<model::pdfPage>&,
                                  const std::vector<fonts::pdfFontResource>&, const model::pdfDebugPrintedFootnotes&) {
    return common::Ok();
}

model::pdfDebugPrintedFootnotes pdfDebugPrintedFootnotesFromReserved(
    const model::pdfDocumentSpec&, const model::pdfPrintedFootnoteReservedLayout& reserved) {
    model::pdfDebugPrintedFootnotes out;
    out.SourcePageCount = static_cast<std::int64_t>(reserved.Pages.size());
    return out;
}

}  // namespace zevo::convert::pdf
