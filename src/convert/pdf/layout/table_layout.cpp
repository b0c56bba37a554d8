#include "convert/pdf/layout/table_layout.h"

#include "convert/pdf/layout/page_layout.h"

namespace zevo::convert::pdf::layout {

common::Result<pdfTableLayout> layoutPDFTable(const model::pdfDocumentSpec&, const styles::pdfStyleResolver*,
                                              const model::pdfTextBlock&, const model::pdfBlockResolvedStyle&,
                                              double) {
    return pdfTableLayout{};
}

common::Status layoutTableBlock(pdfPageLayout&, const model::pdfTextBlock&, const model::pdfBlockResolvedStyle&,
                                double, double) {
    return common::Ok();
}

}  // namespace zevo::convert::pdf::layout
