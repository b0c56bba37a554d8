// Printed page-foot footnotes: the main layout under footnote reserves with the page
// plans, and the placement of the planned footnotes on their pages and on continuation
// pages.
//
// Until printed footnotes are built in, the reserved layout is the plain layout
// without plans, placement leaves the pages as they are, the page layout's reserve
// tracker is disabled and references keep their labels.
#pragma once

#include <vector>

#include "convert/pdf/model/lines.h"

#include "common/error.h"
#include "convert/pdf/model/debug.h"
#include "convert/pdf/model/document.h"
#include "convert/pdf/model/footnotes.h"
#include "convert/pdf/model/pages.h"

namespace zevo::convert::pdf::styles {
class pdfStyleResolver;
}

namespace zevo::convert::pdf::layout {

// The room a page keeps at its foot for the printed footnotes its lines refer to, while
// the page is filled.
class pdfDynamicPrintedFootnoteReserveTracker {
public:
    bool Enabled() const { return false; }
    // The printed-footnote references of one broken line.
    std::vector<model::pdfPrintedFootnoteRef> LineRefs(const model::paragraphLine&) const { return {}; }
    // The reserve the page needs with these references added to those committed.
    common::Result<double> ReserveWithAdditionalRefs(const std::vector<model::pdfPrintedFootnoteRef>&) const {
        return 0.0;
    }
    void CommitAdditionalRefs(const std::vector<model::pdfPrintedFootnoteRef>&, double) {}
    // A new page: no references, no reserve.
    void resetPage() {}
};

pdfDynamicPrintedFootnoteReserveTracker newPDFDynamicPrintedFootnoteReserveTracker(
    const styles::pdfStyleResolver* resolver, double contentLeft, double contentWidth, double contentBottom,
    const model::pdfDocumentSpec& doc);

// In the renumbered footnote mode, the references of each page relabelled 1, 2, 3 in
// reading order.
common::Status applyPDFPageLocalFootnoteReferenceLabels(const model::pdfDocumentSpec& doc,
                                                        std::vector<model::pdfPage>& pages, model::pdfUsedGlyphs& used,
                                                        const styles::pdfStyleResolver* resolver);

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
