#include "convert/pdf/layout/footnote_reserve.h"

#include "convert/pdf/layout/pages.h"

namespace zevo::convert::pdf::layout {

pdfDynamicPrintedFootnoteReserveTracker newPDFDynamicPrintedFootnoteReserveTracker(const styles::pdfStyleResolver*,
                                                                                   double, double, double,
                                                                                   const model::pdfDocumentSpec&) {
    return {};
}

common::Status applyPDFPageLocalFootnoteReferenceLabels(const model::pdfDocumentSpec&, std::vector<model::pdfPage>&,
                                                        model::pdfUsedGlyphs&, const styles::pdfStyleResolver*) {
    return common::Ok();
}

common::Result<model::pdfPrintedFootnoteReservedLayout> layoutPDFPagesWithPrintedFootnoteReserves(
    const model::pdfDocumentSpec& doc) {
    auto laid = layoutPDFPages(doc);
    if (!laid) return common::Fail(laid.error());
    model::pdfPrintedFootnoteReservedLayout out;
    out.Pages = std::move(laid->Pages);
    out.UsedGlyphs = std::move(laid->UsedGlyphs);
    return out;
}

std::vector<model::pdfPage> appendPDFPrintedFootnotePagePlans(const model::pdfDocumentSpec&,
                                                              std::vector<model::pdfPage> pages,
                                                              const std::vector<model::pdfPrintedFootnotePagePlan>&,
                                                              double, model::pdfUsedGlyphs&,
                                                              model::pdfDebugPrintedFootnotes*) {
    return pages;
}

}  // namespace zevo::convert::pdf::layout
