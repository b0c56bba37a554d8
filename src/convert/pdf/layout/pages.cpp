#include "convert/pdf/layout/pages.h"

namespace zevo::convert::pdf::layout {

common::Result<model::pdfPageLayoutResult> layoutPDFPages(const model::pdfDocumentSpec&) {
    model::pdfPageLayoutResult out;
    out.Pages.emplace_back();
    return out;
}

}  // namespace zevo::convert::pdf::layout
