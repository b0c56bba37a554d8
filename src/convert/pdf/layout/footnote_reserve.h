// Printed page-foot footnotes, where they go: the room a page keeps at its foot while
// it is filled (the dynamic reserve tracker), the main layout under those reserves
// with a plan per page that prints notes (the page's queue laid out for the room left
// under its text), and the placement of the plans: the first queue page bottom-aligned
// on the text bottom under a separator rule, the further queue pages packed onto
// continuation pages right after their page, each headed by the rule and a marker of
// three chevrons at its right end.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/error.h"
#include "convert/pdf/layout/printed_footnotes.h"
#include "convert/pdf/model/debug.h"
#include "convert/pdf/model/document.h"
#include "convert/pdf/model/footnotes.h"
#include "convert/pdf/model/lines.h"
#include "convert/pdf/model/pages.h"
#include "convert/pdf/model/styles.h"

namespace zevo::convert::pdf::styles {
class pdfStyleResolver;
}

namespace zevo::convert::pdf::layout {

// The rule above the footnotes of a page (points).
struct pdfPrintedFootnoteSeparatorMetrics {
    double Reserve = 0;  // LineWidth + SpaceBefore + SpaceAfter
    double LineWidth = 0;
    double SpaceBefore = 0;
    double SpaceAfter = 0;
    double X = 0;      // left end
    double Width = 0;
    double Y = 0;      // lower edge
    model::pdfColor Color;
};

// The nominal height of footnote text on a page: the whole text height when it is at
// most 14.28 points, else min(35 % of it, all of it less 14.28).
double pdfPrintedFootnoteTextAreaHeight(const model::pdfDocumentSpec& doc, const styles::pdfStyleResolver* resolver);

// The rule from the "footnote-separator" style (0.5 points thick without a border).
pdfPrintedFootnoteSeparatorMetrics pdfPrintedFootnoteSeparatorMetricsForArea(const styles::pdfStyleResolver* resolver,
                                                                             double contentLeft, double contentWidth,
                                                                             double contentBottom,
                                                                             double footnoteTextHeight);

// The vertical extent of what a page draws (anchors do not count).
struct pdfPageYExtent {
    double Top = 0;
    double Bottom = 0;
    bool Found = false;
};
pdfPageYExtent pdfPageYBounds(const model::pdfPage& page);

// The room a plan takes on its page: the first queue page's content height (capped at
// the footnote text height, all of it when the queue runs over several pages) plus
// the rule; 0 without content.
double pdfPrintedFootnotePagePlanReserve(const model::pdfPrintedFootnotePagePlan& plan, double footnoteTextHeight,
                                         const pdfPrintedFootnoteSeparatorMetrics& separator);

// What the static reserves are made of, for the document's content box and the
// footnote text height F: the reserve each plan asks for (its page-plan reserve, one
// per plan, in order) and the most a page may keep (its text height less the least
// main text kept, 0 when nothing is left). Nothing without plans or with F not above 0.
struct pdfPrintedFootnotePlanReserveDemand {
    std::vector<double> PlanReserves;
    double Cap = 0;
};
pdfPrintedFootnotePlanReserveDemand pdfPrintedFootnotePlanReserveDemands(
    const model::pdfDocumentSpec& doc, const std::vector<model::pdfPrintedFootnotePagePlan>& plans,
    double footnoteTextHeight);

// The room a page keeps at its foot for the printed footnotes its lines refer to,
// while the page is filled. The references, the reserve committed and the reserves
// cached by the list of references are the current page's. Once the committed reserve
// is the most a queue can take (the whole footnote text height and the rule: the
// queue runs onto a second page), a page given more notes still needs exactly that,
// so the rest of the page is answered without laying anything out.
class pdfDynamicPrintedFootnoteReserveTracker {
public:
    bool Enabled() const { return enabled_; }
    // The printed-footnote references of one broken line; none while disabled.
    std::vector<model::pdfPrintedFootnoteRef> LineRefs(const model::paragraphLine& line) const;
    // The reserve the page needs with these references added to those committed.
    common::Result<double> ReserveWithAdditionalRefs(const std::vector<model::pdfPrintedFootnoteRef>& refs);
    // The new references committed to the page, the reserve raised to reserve.
    void CommitAdditionalRefs(const std::vector<model::pdfPrintedFootnoteRef>& refs, double reserve);
    // A new page: no references, no reserve.
    void resetPage();

    double FootnoteTextHeight() const { return footnoteTextHeight_; }

private:
    friend pdfDynamicPrintedFootnoteReserveTracker newPDFDynamicPrintedFootnoteReserveTracker(
        const styles::pdfStyleResolver*, double, double, double, const model::pdfDocumentSpec&);

    common::Result<double> computeReserve(const std::vector<model::pdfPrintedFootnoteRef>& refs) const;
    bool admits(const model::pdfPrintedFootnoteRef& ref) const;
    bool full() const { return reserve_ >= fullReserve_; }

    const model::pdfDocumentSpec* doc_ = nullptr;  // the layout's document, which outlives the tracker
    const styles::pdfStyleResolver* styles_ = nullptr;
    bool enabled_ = false;
    double contentLeft_ = 0;
    double contentWidth_ = 0;
    double contentBottom_ = 0;
    double footnoteTextHeight_ = 0;
    pdfPrintedFootnoteSeparatorMetrics separator_;
    double fullReserve_ = 0;  // the footnote text height and the rule
    std::vector<model::pdfPrintedFootnoteRef> refs_;
    std::set<std::string, std::less<>> seen_;
    double reserve_ = 0;
    std::map<std::string, double, std::less<>> cache_;
};

// Enabled only for a document that asks for dynamic reserves, with printed footnotes
// on and present and a positive footnote text height. The resolver and the document
// must outlive the tracker.
pdfDynamicPrintedFootnoteReserveTracker newPDFDynamicPrintedFootnoteReserveTracker(
    const styles::pdfStyleResolver* resolver, double contentLeft, double contentWidth, double contentBottom,
    const model::pdfDocumentSpec& doc);

// The main layout under dynamic reserves, with a plan per page that prints notes and
// the static reserves of the plans.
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

// The three chevrons at the right end of a continuation page's rule whose lower edge
// is at y.
void appendPDFPrintedFootnoteContinuationMarker(model::pdfPage& page, const pdfPrintedFootnoteSeparatorMetrics& sep,
                                                double y);

}  // namespace zevo::convert::pdf::layout
