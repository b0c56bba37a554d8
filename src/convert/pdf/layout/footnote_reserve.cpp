/*
 * Fits printed footnotes into the bottom of laid-out pages. While pages are being filled, a
 * tracker answers how much height the notes referenced so far would take, first as a trial and
 * then as a commitment. Afterwards a page's notes are laid out as a queue of pages: the first is
 * drawn on the page that refers to them, the rest are packed onto continuation pages behind it.
 * With a PageLeft hook this happens as the layout leaves a page; otherwise plans go back to the
 * caller, to be drawn by appendPDFPrintedFootnotePagePlans. Both ways share the separator metrics
 * and the placement struct.
 */
#include "convert/pdf/layout/footnote_reserve.h"

#include <algorithm>
#include <memory>
#include <optional>

#include "common/strings.h"
#include "convert/pdf/layout/page_layout.h"
#include "convert/pdf/layout/pages.h"
#include "convert/pdf/styles/boxes.h"
#include "convert/pdf/styles/resolver.h"

namespace zevo::convert::pdf::layout {

namespace m = model;

namespace {

// A chevron is two strokes, so a marker adds six strokes to its page.
constexpr int kContinuationMarkerChevrons = 3;

std::string trimmed(std::string_view s) { return std::string(common::TrimSpace(s)); }

// Both are needed: notes collected in the document and printing enabled in its content settings.
// The layout entry points test this before they measure or lay out a note.
bool hasPrintedFootnotes(const m::pdfDocumentSpec& doc) {
    return !doc.PrintedFootnotes.empty() && m::pdfPrintedFootnotesEnabled(doc.Content);
}

// The document's resolver, or one of the built-in defaults kept in holder.
const styles::pdfStyleResolver* resolverOrDefaults(const styles::pdfStyleResolver* resolver,
                                                   std::shared_ptr<const styles::pdfStyleResolver>& holder) {
    // The result is a raw pointer. When it comes from holder it is valid only as long as holder
    // lives, so callers declare holder in the scope that uses the resolver. A holder that is
    // already filled is reused.
    if (resolver != nullptr) return resolver;
    if (!holder) holder = styles::newPDFStyleResolver(nullptr);
    return holder.get();
}

struct contentBox {
    pdfContentMarginsResult Margins;
    double Width = 0;
};

contentBox documentContentBox(const m::pdfDocumentSpec& doc, const styles::pdfStyleResolver* resolver) {
    contentBox box;
    box.Margins = pdfContentMargins(doc, resolver, pdfBasePageMargin, false);
    // The floor keeps the width usable when the side margins together take up nearly the whole
    // page or more, where the plain difference would be tiny or negative.
    box.Width = std::max(doc.PageWidth - box.Margins.Left - box.Margins.Right, pdfMinimumContentWidth);
    return box;
}

// A queue that fits one page reserves just its drawn height; a longer one fills the whole note
// area, since more text is waiting. With a text height of 200 and a separator reserve of 5, one
// queue page reaching from 660 to 700 gives 40 + 5 = 45, and two queue pages give 205. A first
// page that draws nothing gives 0.
double queuePagesReserve(const std::vector<m::pdfPage>& queuePages, double footnoteTextHeight,
                         const pdfPrintedFootnoteSeparatorMetrics& separator) {
    // The negated comparison also catches NaN, which a plain test for zero or less would let
    // through.
    if (queuePages.empty() || !(footnoteTextHeight > 0)) return 0;
    const pdfPageYExtent first = pdfPageYBounds(queuePages.front());
    if (!first.Found) return 0;
    const double height = queuePages.size() == 1 ? std::min(std::max(first.Top - first.Bottom, 0.0), footnoteTextHeight)
                                                 : footnoteTextHeight;
    return height + separator.Reserve;
}

// Takes the two ends in either order. The first call overwrites the extent instead of widening it,
// so the values held before Found is set cannot leak into the result.
void extend(pdfPageYExtent& e, double a, double b) {
    const double lo = std::min(a, b);
    const double hi = std::max(a, b);
    if (!e.Found) {
        e = {hi, lo, true};
        return;
    }
    e.Top = std::max(e.Top, hi);
    e.Bottom = std::min(e.Bottom, lo);
}

// The page is taken by value, so callers move theirs in and get it back. Strokes and annotations
// hold two y values, and both must move or the item would change its size.
m::pdfPage shiftPDFPageY(m::pdfPage page, double dy) {
    if (dy == 0) return page;
    for (m::pdfPageRect& r : page.Backgrounds) r.Y += dy;
    for (m::pdfPageBorder& b : page.Borders) b.Y += dy;
    for (m::pdfPageStroke& s : page.Strokes) {
        s.Y1 += dy;
        s.Y2 += dy;
    }
    for (m::pdfPageLine& l : page.Lines) l.Y += dy;
    for (m::pdfPageImage& i : page.Images) i.Y += dy;
    for (m::pdfLinkAnnotation& a : page.Annotations) {
        a.Rect.Y1 += dy;
        a.Rect.Y2 += dy;
    }
    return page;
}

// Leaves from at its old length with moved-from elements, so its contents must not be read
// afterwards.
template <typename T>
void appendAll(std::vector<T>& to, std::vector<T>& from) {
    to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

template <typename T>
void appendAll(m::pdfSparseList<T>& to, m::pdfSparseList<T>& from) {
    for (T& v : from) to.push_back(std::move(v));
}

void appendAll(m::pdfAnchorList& to, const m::pdfAnchorList& from) {
    for (std::string_view id : from) to.push_back(id);
}

// Metrics made by pdfPrintedFootnoteSeparatorMetricsForArea pass this test, as their line width
// falls back to 0.5 and their width is at least 1. It matters for metrics that were filled in some
// other way.
bool drawsRule(const pdfPrintedFootnoteSeparatorMetrics& sep) { return sep.LineWidth > 0 && sep.Width > 0; }

// y is the lower edge of the rule, which covers y to y + LineWidth. It is stored as a background
// rectangle, so pdfPageYBounds counts it as part of the page's extent.
void addRule(m::pdfPage& page, const pdfPrintedFootnoteSeparatorMetrics& sep, double y) {
    page.Backgrounds.push_back(m::pdfPageRect{sep.X, y, sep.Width, sep.LineWidth, sep.Color});
}

// The queue page's drawing appended after the page's own.
void mergeQueuePage(m::pdfPage& page, m::pdfPage queuePage) {
    appendAll(page.Backgrounds, queuePage.Backgrounds);
    appendAll(page.Borders, queuePage.Borders);
    appendAll(page.Strokes, queuePage.Strokes);
    appendAll(page.Lines, queuePage.Lines);
    appendAll(page.Images, queuePage.Images);
    appendAll(page.Anchors, queuePage.Anchors);
    appendAll(page.Annotations, queuePage.Annotations);
}

// A key that into lacks is created by the index operator, then the glyphs are put in one by one.
// from stays untouched, as the plans of a caller need.
void mergeUsedGlyphs(m::pdfUsedGlyphs& into, const m::pdfUsedGlyphs& from) {
    for (const auto& [key, glyphs] : from) {
        m::pdfGlyphMap& target = into[key];
        for (const auto& [id, g] : glyphs) target.Put(id, g);
    }
}

// Does nothing without a debug record, so placement code can call it unconditionally. overflow
// picks the list: a case under Overflow was still placed, one under Skipped was left out.
void recordCase(m::pdfDebugPrintedFootnotes* debug, bool overflow, std::string kind, std::string reason,
                std::int64_t pageIndex, std::int64_t queuePageIndex, double value, double limit) {
    if (debug == nullptr) return;
    (overflow ? debug->Overflow : debug->Skipped)
        .push_back({std::move(kind), std::move(reason), pageIndex, queuePageIndex, value, limit});
}

// The counts are copies of the list sizes and go stale with the next recorded case, so this has to
// run after the last recordCase of a step.
void syncCounts(m::pdfDebugPrintedFootnotes* debug) {
    if (debug == nullptr) return;
    debug->PlanCount = static_cast<std::int64_t>(debug->Plans.size());
    debug->ReserveCount = static_cast<std::int64_t>(debug->Reserves.size());
    debug->SkippedCount = static_cast<std::int64_t>(debug->Skipped.size());
    debug->OverflowCount = static_cast<std::int64_t>(debug->Overflow.size());
}

// A measured queue page waiting for its continuation page. Page points into the vector that
// continuations() walks, so that vector must not be resized before the flush. Top and Bottom are
// the extent before shifting.
struct continuationChunk {
    m::pdfPage* Page = nullptr;
    std::int64_t QueuePageIndex = 0;
    double Top = 0;
    double Bottom = 0;
    double Height = 0;
};

// The placement of one book's plans: the continuation pages go to out. Each queue page
// is used up as it is placed.
struct placement {
    // Held by reference, as is out: the metrics and the page list must outlive this struct and
    // stay at their address.
    const pdfPrintedFootnoteSeparatorMetrics& sep;
    double pageHeight = 0;
    double top = 0;     // content top margin
    double bottom = 0;  // content bottom margin
    m::pdfDebugPrintedFootnotes* debug = nullptr;
    std::vector<m::pdfPage>& out;

    // One continuation page of the chunks, stacked down from under the rule so that
    // the last rests on the text bottom.
    void flush(std::vector<continuationChunk>& chunks, std::int64_t sourcePage) {
        if (chunks.empty()) return;
        // s starts as the top of the stack, then becomes the top of the next chunk. With a bottom
        // margin of 50 and chunks 30 and 20 high, s is 100: the first chunk lands on 100 to 70,
        // the second on 70 to 50, so the last one ends exactly on the text bottom.
        double s = bottom;
        for (const continuationChunk& c : chunks) s += c.Height;
        m::pdfPage page;
        if (drawsRule(sep)) {
            // The rule lies SpaceAfter above the top of the stack. The chevrons are drawn here and
            // not in first(), so they tell a continuation from the start of a page's notes.
            const double y = std::max(sep.SpaceAfter, 0.0) + s;
            addRule(page, sep, y);
            appendPDFPrintedFootnoteContinuationMarker(page, sep, y);
        }
        // Taken before the push, so it is the place the new page is about to get in out. The debug
        // entries refer to the page by it.
        const auto index = static_cast<std::int64_t>(out.size());
        for (const continuationChunk& c : chunks) {
            const double shift = s - c.Top;
            if (debug != nullptr)
                debug->PackedContinuationChunks.push_back({sourcePage, c.QueuePageIndex, index, c.Top, c.Bottom,
                                                           std::max(c.Top - c.Bottom, 0.0), shift, c.Top + shift,
                                                           c.Bottom + shift});
            s = c.Bottom + shift;
            // Moves the queue page out through the chunk's pointer. The shift keeps the inner
            // layout of the chunk and changes just its height on the page.
            mergeQueuePage(page, shiftPDFPageY(std::move(*c.Page), shift));
        }
        out.push_back(std::move(page));
        chunks.clear();
    }

    // The first queue page on its page, bottom-aligned on the text bottom under the rule.
    void first(m::pdfPage& page, m::pdfPage queuePage, double textBottom) {
        // sep.Y assumes notes that fill the whole text height, so it serves only a queue page
        // without an extent. Otherwise the rule follows the real top: notes from 460 to 500 with a
        // text bottom of 50 shift by -410 to 50 to 90, and a SpaceAfter of 4 puts the rule at 94.
        double ruleY = sep.Y;
        if (const pdfPageYExtent e = pdfPageYBounds(queuePage); e.Found) {
            const double shift = textBottom - e.Bottom;
            queuePage = shiftPDFPageY(std::move(queuePage), shift);
            ruleY = e.Top + shift + sep.SpaceAfter;
        }
        // Added before the merge, so the rule comes ahead of the notes' own backgrounds in the
        // list.
        if (drawsRule(sep)) addRule(page, sep, ruleY);
        mergeQueuePage(page, std::move(queuePage));
    }

    // The queue pages after the first, packed onto continuation pages.
    void continuations(std::vector<m::pdfPage>& queuePages, std::int64_t pageIndex) {
        // c is the highest y the notes may reach with the rule above them. On a page 800 high with
        // margins of 50 and a separator reserve of 10, c is 740 and the capacity 690. If the
        // separator would leave no room at all, the capacity is the full text height, here 700.
        const double c = pageHeight - top - std::max(sep.Reserve, 0.0);
        const double capacity = c > bottom ? c - bottom : pageHeight - top - bottom;
        std::vector<continuationChunk> pending;
        double pendingHeight = 0;
        // Starts at 1 because queue page 0 belongs to first(), which has usually moved it away by
        // now. A queue of one page therefore adds no continuation page.
        for (std::size_t i = 1; i < queuePages.size(); ++i) {
            m::pdfPage& qp = queuePages[i];
            const auto qi = static_cast<std::int64_t>(i);
            const pdfPageYExtent e = pdfPageYBounds(qp);
            if (!e.Found) {
                recordCase(debug, false, "continuation_chunk", "empty_bounds", pageIndex, qi, 0, 0);
                continue;
            }
            const double h = e.Top - e.Bottom;
            // A chunk above the capacity is recorded but still placed, on a page of its own, so no
            // note text is dropped for its height.
            const bool tall = h > capacity;
            if (tall)
                recordCase(debug, true, "continuation_chunk", "chunk_taller_than_page_capacity", pageIndex, qi, h,
                           capacity);
            // A sum equal to the capacity still fits. With a capacity of 690 and heights 300, 300,
            // 200 and 800, the first two share a page, the 200 starts a second one, and the 800
            // first flushes that page and is then flushed alone on a third.
            if (!pending.empty() && capacity < pendingHeight + h) {
                flush(pending, pageIndex);
                pendingHeight = 0;
            }
            pending.push_back({&qp, qi, e.Top, e.Bottom, h});
            pendingHeight += h;
            if (tall) {
                flush(pending, pageIndex);
                pendingHeight = 0;
            }
        }
        // Writes out the chunks still pending after the loop; with none pending, flush returns
        // without adding a page.
        flush(pending, pageIndex);
    }
};

}  // namespace

// ---- measures ----

double pdfPrintedFootnoteTextAreaHeight(const m::pdfDocumentSpec& doc, const styles::pdfStyleResolver* resolver) {
    std::shared_ptr<const styles::pdfStyleResolver> holder;
    const pdfContentMarginsResult margins =
        pdfContentMargins(doc, resolverOrDefaults(resolver, holder), pdfBasePageMargin, false);
    const double a = std::max(doc.PageHeight - margins.Top - margins.Bottom, 0.0);
    // On a page this short the last line's subtraction would give next to nothing or a negative
    // height, so the whole text height is returned instead.
    if (a <= pdfMinimumReservedContentHeight + pdfLayoutTolerance) return a;
    // The notes get 35 % of the text height, or less where that would cut into the minimum kept
    // for body text. A text height of 600 gives 210, as long as the minimum is not above 390.
    return std::min(0.35 * a, a - pdfMinimumReservedContentHeight);
}

pdfPrintedFootnoteSeparatorMetrics pdfPrintedFootnoteSeparatorMetricsForArea(const styles::pdfStyleResolver* resolver,
                                                                             double contentLeft, double contentWidth,
                                                                             double contentBottom,
                                                                             double footnoteTextHeight) {
    std::shared_ptr<const styles::pdfStyleResolver> holder;
    resolver = resolverOrDefaults(resolver, holder);
    // The separator has no block in the document. An empty paragraph with the class
    // footnote-separator stands in for it, so that the resolver supplies its border, spacing and
    // margins.
    m::pdfTextBlock block;
    block.Kind = m::pdfBlockParagraph;
    block.StyleClasses = "footnote-separator";
    block.ContextClasses = "footnote-separator";
    const m::pdfBlockResolvedStyle style = resolver->styleForBlock(block);
    pdfPrintedFootnoteSeparatorMetrics out;
    out.LineWidth = style.BorderWidth > 0 ? style.BorderWidth : 0.5;
    out.SpaceBefore = std::max(style.SpaceBefore, 0.0);
    out.SpaceAfter = std::max(style.SpaceAfter, 0.0);
    // The height the separator adds on top of the note text: a 0.5 line with 6 before and 4 after
    // it reserves 10.5. Negative spacing was raised to 0 above, so the reserve is at least the
    // line width.
    out.Reserve = out.LineWidth + out.SpaceBefore + out.SpaceAfter;
    out.X = contentLeft + style.MarginLeft;
    // The upper bound is raised to 1 as well, because std::clamp requires that its low bound is
    // not above its high one; a content width below 1 would break that.
    out.Width = std::clamp(styles::blockBoxWidth(contentWidth, style), 1.0, std::max(contentWidth, 1.0));
    out.Y = contentBottom + std::max(footnoteTextHeight, 0.0) + out.SpaceAfter;
    out.Color = style.BorderColor;
    return out;
}

// The vertical extent of all that the page draws, with Found left false on a page that draws
// nothing. Callers must test Found before they use Top and Bottom.
pdfPageYExtent pdfPageYBounds(const m::pdfPage& page) {
    pdfPageYExtent e;
    for (const m::pdfPageRect& r : page.Backgrounds) extend(e, r.Y, r.Y + r.Height);
    for (const m::pdfPageBorder& b : page.Borders) extend(e, b.Y, b.Y + b.Height);
    for (const m::pdfPageStroke& s : page.Strokes) {
        // The stroke's ends lie on its centre line, so half the line width is added on both sides.
        const double h = std::max(s.LineWidth / 2, 0.0);
        extend(e, std::min(s.Y1, s.Y2) - h, std::max(s.Y1, s.Y2) + h);
    }
    // A page whose text is packed brings its line extent along; without it such a page would seem
    // to end at its other items.
    if (page.PackedText.HasLineExtent) extend(e, page.PackedText.LinesBottom, page.PackedText.LinesTop);
    // Estimates a line from its font size, not from glyph outlines: a baseline at 100 with size 10
    // counts as 98 to 110.
    for (const m::pdfPageLine& l : page.Lines) extend(e, l.Y - 0.2 * l.FontSize, l.Y + l.FontSize);
    for (const m::pdfPageImage& i : page.Images) extend(e, i.Y, i.Y + i.Height);
    for (const m::pdfLinkAnnotation& a : page.Annotations) extend(e, a.Rect.Y1, a.Rect.Y2);
    return e;
}

// The tracker's computeReserve goes through the same helper, so a finished plan and a running
// reserve are measured by one rule.
double pdfPrintedFootnotePagePlanReserve(const m::pdfPrintedFootnotePagePlan& plan, double footnoteTextHeight,
                                         const pdfPrintedFootnoteSeparatorMetrics& separator) {
    return queuePagesReserve(plan.QueuePages, footnoteTextHeight, separator);
}

// Returns one uncapped reserve per plan, in the order of the plans, with the cap beside them.
// planReserves relies on that order when it pairs the two lists by index.
pdfPrintedFootnotePlanReserveDemand pdfPrintedFootnotePlanReserveDemands(
    const m::pdfDocumentSpec& doc, const std::vector<m::pdfPrintedFootnotePagePlan>& plans,
    double footnoteTextHeight) {
    pdfPrintedFootnotePlanReserveDemand out;
    if (plans.empty() || !(footnoteTextHeight > 0)) return out;
    std::shared_ptr<const styles::pdfStyleResolver> holder;
    const styles::pdfStyleResolver* resolver = resolverOrDefaults(doc.Styles.get(), holder);
    const contentBox box = documentContentBox(doc, resolver);
    const pdfPrintedFootnoteSeparatorMetrics sep = pdfPrintedFootnoteSeparatorMetricsForArea(
        resolver, box.Margins.Left, box.Width, box.Margins.Bottom, footnoteTextHeight);
    // What a page can give up while keeping its minimum of body text; 0 when the page has no more
    // than that minimum.
    out.Cap = std::max(doc.PageHeight - box.Margins.Top - box.Margins.Bottom - pdfMinimumReservedContentHeight, 0.0);
    out.PlanReserves.reserve(plans.size());
    for (const m::pdfPrintedFootnotePagePlan& plan : plans)
        out.PlanReserves.push_back(pdfPrintedFootnotePagePlanReserve(plan, footnoteTextHeight, sep));
    return out;
}

// ---- the tracker ----

pdfDynamicPrintedFootnoteReserveTracker newPDFDynamicPrintedFootnoteReserveTracker(
    const styles::pdfStyleResolver* resolver, double contentLeft, double contentWidth, double contentBottom,
    const m::pdfDocumentSpec& doc) {
    // The tracker keeps plain pointers to the document and the resolver, so both must outlive it.
    // Each early return below hands out a disabled tracker, whose methods then report no
    // references and an unchanged reserve.
    pdfDynamicPrintedFootnoteReserveTracker t;
    t.doc_ = &doc;
    t.styles_ = resolver;
    t.contentLeft_ = contentLeft;
    t.contentWidth_ = contentWidth;
    t.contentBottom_ = contentBottom;
    if (!doc.DynamicPrintedFootnoteReserves || !hasPrintedFootnotes(doc)) return t;
    const double height = pdfPrintedFootnoteTextAreaHeight(doc, resolver);
    if (!(height > 0)) return t;
    t.footnoteTextHeight_ = height;
    t.separator_ = pdfPrintedFootnoteSeparatorMetricsForArea(resolver, contentLeft, contentWidth, contentBottom, height);
    // The upper limit of what queuePagesReserve can return for these metrics, reached by any queue
    // of several pages whose first one draws something.
    t.fullReserve_ = height + t.separator_.Reserve;
    t.enabled_ = true;
    return t;
}

std::vector<m::pdfPrintedFootnoteRef> pdfDynamicPrintedFootnoteReserveTracker::LineRefs(
    const m::paragraphLine& line) const {
    if (!enabled_) return {};
    return pdfPrintedFootnoteParagraphLineRefs(*doc_, line);
}

// These four belong to one page and are cleared together. An id left in seen_ would be refused on
// the next page, and a reserve left over would shrink its body text for notes it does not have.
void pdfDynamicPrintedFootnoteReserveTracker::resetPage() {
    refs_.clear();
    seen_.clear();
    reserve_ = 0;
    cache_.clear();
}

// Accepts an id that is not blank, not yet committed on this page and known to the document. seen_
// grows only on a commit, so repeats inside one trial list pass this test and are filtered by the
// caller.
bool pdfDynamicPrintedFootnoteReserveTracker::admits(const m::pdfPrintedFootnoteRef& ref) const {
    const std::string_view id = common::TrimSpace(ref.ID);
    return !id.empty() && !seen_.contains(id) && doc_->PrintedFootnotes.find(id) != doc_->PrintedFootnotes.end();
}

// Answers what the page's reserve would become if these references were added, without adding
// them. It builds the list of committed and new references, looks that list up in the cache and
// lays the notes out on a miss. CommitAdditionalRefs makes the addition lasting.
common::Result<double> pdfDynamicPrintedFootnoteReserveTracker::ReserveWithAdditionalRefs(
    const std::vector<m::pdfPrintedFootnoteRef>& refs) {
    if (!enabled_ || refs.empty() || full()) return reserve_;
    // The new references go after the committed ones for the look-up and are taken
    // off again, however it ends: the page keeps what it has committed.
    const std::size_t committed = refs_.size();
    // Its destructor cuts the list back on every way out, the early return and a failed layout
    // included.
    struct restore {
        std::vector<m::pdfPrintedFootnoteRef>& refs;
        std::size_t size;
        ~restore() { refs.resize(size); }
    } keep{refs_, committed};
    for (const m::pdfPrintedFootnoteRef& ref : refs) {
        if (!admits(ref)) continue;
        std::string id = trimmed(ref.ID);
        bool again = false;
        // Searches just the trial part of the list, since admits() has already refused the
        // committed ids.
        for (std::size_t i = committed; i < refs_.size() && !again; ++i) again = refs_[i].ID == id;
        if (!again) refs_.push_back({std::move(id), trimmed(ref.Label)});
    }
    if (refs_.size() == committed) return reserve_;
    // The zero byte after each field keeps the boundaries apart: without it, id "a" with label
    // "bc" and id "ab" with label "c" would give the same key.
    std::string key;
    for (const m::pdfPrintedFootnoteRef& ref : refs_) {
        key += ref.ID;
        key += '\0';
        key += ref.Label;
        key += '\0';
    }
    common::Result<double> reserve = 0.0;
    if (auto it = cache_.find(key); it != cache_.end()) {
        reserve = it->second;
    } else {
        reserve = computeReserve(refs_);
        // Only a successful result is stored, so a failed layout is tried again at the next
        // request.
        if (reserve) cache_.emplace(std::move(key), *reserve);
    }
    return reserve;
}

// Lays the whole list out afresh and measures it. An empty queue or a layout without pages needs
// no room, not even for the separator.
common::Result<double> pdfDynamicPrintedFootnoteReserveTracker::computeReserve(
    const std::vector<m::pdfPrintedFootnoteRef>& refs) const {
    const std::vector<m::pdfPrintedFootnoteQueueEntry> queue = buildPDFPrintedFootnoteQueue(*doc_, refs);
    if (queue.empty()) return 0.0;
    auto laid = layoutPDFPrintedFootnoteQueue(*doc_, queue, footnoteTextHeight_);
    if (!laid) return common::Fail(laid.error());
    if (laid->Pages.empty()) return 0.0;
    return queuePagesReserve(laid->Pages, footnoteTextHeight_, separator_);
}

// Trusts the caller's reserve, which should be the one ReserveWithAdditionalRefs gave for the same
// references; nothing is laid out here. The id goes into seen_ inside the loop, so a repeat within
// refs is refused by admits().
void pdfDynamicPrintedFootnoteReserveTracker::CommitAdditionalRefs(const std::vector<m::pdfPrintedFootnoteRef>& refs,
                                                                   double reserve) {
    if (!enabled_ || refs.empty()) return;
    // A full page's notes are never laid out again: they need not be listed.
    if (!full()) {
        for (const m::pdfPrintedFootnoteRef& ref : refs) {
            if (!admits(ref)) continue;
            seen_.insert(trimmed(ref.ID));
            refs_.push_back({trimmed(ref.ID), trimmed(ref.Label)});
        }
    }
    // The reserve can grow but not shrink within a page: with 45 already held, a commit of 30
    // leaves 45, so lines placed earlier keep their limit.
    reserve_ = std::max(reserve_, reserve);
}

// ---- the reserved layout ----

namespace {

// The footnotes of a page may use all the room under its lowest item, less the rule,
// but never more than its whole text height less the rule, nor less than F.
double sourceTextAreaHeight(const m::pdfDocumentSpec& doc, const styles::pdfStyleResolver* resolver,
                            const m::pdfPage& page, double f) {
    // With a bottom margin of 50, a separator reserve of 10 and the lowest item at 300, the room
    // is 240, which wins over an f of 200. With the lowest item at 200 the room is 140 and f is
    // used.
    if (!(f > 0)) return f;
    const contentBox box = documentContentBox(doc, resolver);
    const pdfPageYExtent e = pdfPageYBounds(page);
    const double t = std::max(doc.PageHeight - box.Margins.Top - box.Margins.Bottom, 0.0);
    if (!e.Found || !(t > 0)) return f;
    const pdfPrintedFootnoteSeparatorMetrics sep =
        pdfPrintedFootnoteSeparatorMetricsForArea(resolver, box.Margins.Left, box.Width, box.Margins.Bottom, f);
    return std::max(f, std::min(std::max(e.Bottom - box.Margins.Bottom - sep.Reserve, 0.0),
                                std::max(t - sep.Reserve, 0.0)));
}

common::Result<std::vector<m::pdfPrintedFootnotePagePlan>> buildPagePlans(const m::pdfDocumentSpec& doc,
                                                                          const styles::pdfStyleResolver* resolver,
                                                                          const std::vector<m::pdfPage>& pages,
                                                                          double f) {
    std::vector<m::pdfPrintedFootnotePagePlan> plans;
    if (!hasPrintedFootnotes(doc)) return plans;
    for (std::size_t i = 0; i < pages.size(); ++i) {
        std::vector<m::pdfPrintedFootnoteRef> refs = pdfPrintedFootnotePageRefs(doc, pages[i]);
        std::vector<m::pdfPrintedFootnoteQueueEntry> queue = buildPDFPrintedFootnoteQueue(doc, refs);
        // A page without notes gets no plan, so the plans are in page order but may skip pages;
        // PageIndex, not the position in the list, names the page.
        if (queue.empty()) continue;
        auto laid = layoutPDFPrintedFootnoteQueue(doc, queue, sourceTextAreaHeight(doc, resolver, pages[i], f));
        if (!laid) return common::Fail(laid.error());
        m::pdfPrintedFootnotePagePlan plan;
        plan.PageIndex = static_cast<std::int64_t>(i);
        plan.Refs = std::move(refs);
        plan.Queue = std::move(queue);
        // The first queue page goes on the source page and does not count: three pages give 2, and
        // the lower bound keeps an empty layout at 0.
        plan.ContinuationPages = std::max<std::int64_t>(static_cast<std::int64_t>(laid->Pages.size()) - 1, 0);
        plan.QueuePages = std::move(laid->Pages);
        plan.UsedGlyphs = std::move(laid->UsedGlyphs);
        plans.push_back(std::move(plan));
    }
    return plans;
}

// Spreads the capped reserves over a list with one entry per page, 0 where a page needs none. An
// empty list means that no page needs a reserve. A demand of 500 under a cap of 450 is stored as
// 450.
std::vector<double> planReserves(const m::pdfDocumentSpec& doc, const std::vector<m::pdfPrintedFootnotePagePlan>& plans,
                                 std::size_t pageCount, double f) {
    if (pageCount == 0) return {};
    const pdfPrintedFootnotePlanReserveDemand demand = pdfPrintedFootnotePlanReserveDemands(doc, plans, f);
    if (!(demand.Cap > 0)) return {};
    std::vector<double> reserves(pageCount, 0.0);
    bool any = false;
    for (std::size_t i = 0; i < plans.size(); ++i) {
        const m::pdfPrintedFootnotePagePlan& plan = plans[i];
        if (plan.PageIndex < 0 || static_cast<std::size_t>(plan.PageIndex) >= pageCount || plan.QueuePages.empty())
            continue;
        const double r = std::min(demand.PlanReserves[i], demand.Cap);
        if (r > 0) {
            reserves[static_cast<std::size_t>(plan.PageIndex)] = r;
            any = true;
        }
    }
    if (!any) return {};
    return reserves;
}

// The notes of each page placed as the layout leaves the page, for a document whose
// pages are packed then (see the PageLeft hook): the page's queue laid out, its first
// queue page drawn on the page before the page is packed, the others packed onto
// continuation pages kept aside until the layout ends. No plan is kept, so a book's
// laid-out notes are never held unpacked all at once.
class notesPlacedAsLeft {
public:
    notesPlacedAsLeft(const m::pdfDocumentSpec& doc, const styles::pdfStyleResolver* resolver, double f)
        : doc_(doc),
          resolver_(resolver),
          f_(f),
          box_(documentContentBox(doc, resolver)),
          sep_(pdfPrintedFootnoteSeparatorMetricsForArea(resolver, box_.Margins.Left, box_.Width, box_.Margins.Bottom,
                                                         f)),
          place_{sep_, doc.PageHeight, box_.Margins.Top, box_.Margins.Bottom, nullptr, continuations_} {}

    // Page index's notes, their continuation pages handed to the PageLeft hook when pack.
    common::Status place(m::pdfPage& page, std::size_t index, bool pack) {
        // Set ahead of the early returns, so a page without notes counts as handled too.
        placed_ = std::max(placed_, index + 1);
        const std::vector<m::pdfPrintedFootnoteRef> refs = pdfPrintedFootnotePageRefs(doc_, page);
        const std::vector<m::pdfPrintedFootnoteQueueEntry> queue = buildPDFPrintedFootnoteQueue(doc_, refs);
        if (queue.empty()) return common::Ok();
        // The page is measured before first() draws on it; afterwards its lowest item would be the
        // notes themselves and the free room would vanish.
        auto laid = layoutPDFPrintedFootnoteQueue(doc_, queue, sourceTextAreaHeight(doc_, resolver_, page, f_));
        if (!laid) return common::Fail(laid.error());
        if (laid->Pages.empty()) return common::Ok();
        const std::size_t before = continuations_.size();
        place_.first(page, std::move(laid->Pages.front()), box_.Margins.Bottom);
        mergeUsedGlyphs(used_, laid->UsedGlyphs);
        place_.continuations(laid->Pages, static_cast<std::int64_t>(index));
        if (continuations_.size() == before) return common::Ok();
        // The hook gets a continuation page only once it is complete, since nothing is added to it
        // after its flush.
        if (pack)
            for (std::size_t i = before; i < continuations_.size(); ++i) doc_.PageLeft(continuations_[i]);
        // Pages in between without continuation pages get a 0, which finish() reads as nothing to
        // add.
        if (ends_.size() <= index) ends_.resize(index + 1, 0);
        ends_[index] = continuations_.size();
        return common::Ok();
    }

    // Whether page index has had its notes placed (pages are left in order).
    bool placed(std::size_t index) const { return index < placed_; }

    // The pages in their final order, each followed by its continuation pages, and the
    // glyphs of the notes added to used.
    std::vector<m::pdfPage> finish(std::vector<m::pdfPage> pages, m::pdfUsedGlyphs& used) {
        mergeUsedGlyphs(used, used_);
        // Swapping with an empty map releases the memory at once, which clearing may not do. It
        // also means that finish() can give its result just once.
        m::pdfUsedGlyphs().swap(used_);
        if (continuations_.empty()) return pages;
        std::vector<m::pdfPage> out;
        out.reserve(pages.size() + continuations_.size());
        std::size_t next = 0;
        for (std::size_t i = 0; i < pages.size(); ++i) {
            out.push_back(std::move(pages[i]));
            // next runs on through the one list of continuation pages. With two for page 0, none
            // for page 1 and one for page 2, ends_ is 2, 0, 3 and the order becomes page 0, two
            // continuations, page 1, page 2, one continuation.
            const std::size_t end = i < ends_.size() ? ends_[i] : 0;
            for (; next < end; ++next) out.push_back(std::move(continuations_[next]));
        }
        std::vector<m::pdfPage>().swap(continuations_);
        return out;
    }

private:
    const m::pdfDocumentSpec& doc_;
    const styles::pdfStyleResolver* resolver_;
    double f_;
    // box_ must stay declared before sep_ and place_: members are initialised in the order of
    // declaration, and both read its margins.
    contentBox box_;
    pdfPrintedFootnoteSeparatorMetrics sep_;
    std::vector<m::pdfPage> continuations_;
    std::vector<std::size_t> ends_;  // per page with continuation pages: one past its last
    m::pdfUsedGlyphs used_;          // the glyphs of the placed notes
    // Refers to sep_ and continuations_ of this very object, so the object must stay where it was
    // built; a copy would write into the first one's list.
    placement place_;
    std::size_t placed_ = 0;  // one past the last page whose notes are placed
};

}  // namespace

common::Result<m::pdfPrintedFootnoteReservedLayout> layoutPDFPagesWithPrintedFootnoteReserves(
    const m::pdfDocumentSpec& doc) {
    // The layout needs the dynamic reserves; a document that does not ask for them is
    // laid out as a copy that does.
    std::optional<m::pdfDocumentSpec> copy;
    if (!doc.DynamicPrintedFootnoteReserves) {
        copy = doc;
        copy->DynamicPrintedFootnoteReserves = true;
    }
    std::shared_ptr<const styles::pdfStyleResolver> holder;
    const styles::pdfStyleResolver* resolver = resolverOrDefaults(doc.Styles.get(), holder);
    m::pdfPrintedFootnoteReservedLayout out;
    // Without a hook, or when the note area has no height, control falls through to the plain
    // layout below.
    if (doc.PageLeft && hasPrintedFootnotes(doc)) {
        if (const double f = pdfPrintedFootnoteTextAreaHeight(doc, resolver); f > 0) {
            notesPlacedAsLeft notes(doc, resolver, f);
            // notes is captured by reference and gathers state from page to page, so it has to
            // live until finish() has run.
            auto laid = layoutPDFPagesLeaving(copy ? *copy : doc, [&notes](m::pdfPage& page, std::size_t index) {
                return notes.place(page, index, true);
            });
            if (!laid) return common::Fail(laid.error());
            // Must come before finish(), which adds the glyphs of the notes to this map; assigning
            // it later would lose them.
            out.UsedGlyphs = std::move(laid->UsedGlyphs);
            if (laid->Pages.empty()) return out;
            // The last page is mostly never left: its notes are placed here, and it stays
            // unpacked. Where the layout ended on an empty page it dropped, the last page
            // was left, and its notes are placed already.
            if (const std::size_t last = laid->Pages.size() - 1; !notes.placed(last)) {
                if (auto s = notes.place(laid->Pages.back(), last, false); !s) return common::Fail(s.error());
            }
            out.Pages = notes.finish(std::move(laid->Pages), out.UsedGlyphs);
            out.FootnoteTextHeight = f;
            // Plans stays empty on this path, so this flag is what tells the caller that the notes
            // are already on the pages.
            out.PlansPlaced = true;
            return out;
        }
    }
    auto laid = layoutPDFPages(copy ? *copy : doc);
    if (!laid) return common::Fail(laid.error());
    out.Pages = std::move(laid->Pages);
    out.UsedGlyphs = std::move(laid->UsedGlyphs);
    if (!hasPrintedFootnotes(doc) || out.Pages.empty()) return out;
    const double f = pdfPrintedFootnoteTextAreaHeight(doc, resolver);
    if (!(f > 0)) return out;
    auto plans = buildPagePlans(doc, resolver, out.Pages, f);
    if (!plans) return common::Fail(plans.error());
    // Here the pages are returned without their notes. The caller gets the plans and the reserve
    // per page, and appendPDFPrintedFootnotePagePlans does the drawing.
    out.Plans = std::move(*plans);
    out.PageBottomReserves = planReserves(doc, out.Plans, out.Pages.size(), f);
    out.FootnoteTextHeight = f;
    return out;
}

// ---- placement ----

void appendPDFPrintedFootnoteContinuationMarker(m::pdfPage& page, const pdfPrintedFootnoteSeparatorMetrics& sep,
                                                double y) {
    if (!drawsRule(sep)) return;
    // All sizes follow the line width, with lower limits that keep a thin rule's marker visible.
    // For a line of 0.5, w is 0.5, h is 3, c is 1.65 and g is 1.5, so three chevrons and two gaps
    // take 7.95.
    const double w = std::max(sep.LineWidth, 0.5);
    const double h = std::max(5 * w, 3.0);
    const double c = 0.55 * h;
    const double g = std::max(2.5 * w, 1.5);
    const double total = kContinuationMarkerChevrons * c + (kContinuationMarkerChevrons - 1) * g;
    // The marker is set in from the right end of the rule, by 4 for a 0.5 line, and by less on a
    // short rule, down to 0 when the marker takes its whole width.
    const double inset = std::min(std::max(sep.Width - total, 0.0), std::max(6 * w, 4.0));
    const double x0 = sep.X + sep.Width - total - inset;
    const double cy = y + sep.LineWidth / 2;
    for (int i = 0; i < kContinuationMarkerChevrons; ++i) {
        const double x = x0 + i * (c + g);
        // The two strokes start above and below the rule's centre line and meet on it at x + c,
        // forming a tip that points right.
        page.Strokes.push_back(m::pdfPageStroke{x, cy + h / 2, x + c, cy, w, sep.Color});
        page.Strokes.push_back(m::pdfPageStroke{x, cy - h / 2, x + c, cy, w, sep.Color});
    }
}

std::vector<m::pdfPage> appendPDFPrintedFootnotePagePlans(const m::pdfDocumentSpec& doc, std::vector<m::pdfPage> pages,
                                                          const std::vector<m::pdfPrintedFootnotePagePlan>& plans,
                                                          double footnoteTextHeight, m::pdfUsedGlyphs& used,
                                                          m::pdfDebugPrintedFootnotes* debug) {
    if (pages.empty() || plans.empty()) return pages;
    std::map<std::int64_t, const m::pdfPrintedFootnotePagePlan*> byPage;
    const auto pageCount = static_cast<std::int64_t>(pages.size());
    for (const m::pdfPrintedFootnotePagePlan& plan : plans) {
        if (plan.PageIndex < 0 || plan.PageIndex >= pageCount) {
            recordCase(debug, false, "plan", "page_index_out_of_range", plan.PageIndex, 0, 0,
                       static_cast<double>(pageCount));
            continue;
        }
        if (plan.QueuePages.empty()) {
            recordCase(debug, false, "plan", "empty_queue_pages", plan.PageIndex, 0, 0, 0);
            continue;
        }
        // Points into the caller's plans, which stay unchanged during the call. emplace keeps the
        // first plan when two name the same page.
        byPage.emplace(plan.PageIndex, &plan);
    }
    if (byPage.empty()) {
        syncCounts(debug);
        return pages;
    }
    std::shared_ptr<const styles::pdfStyleResolver> holder;
    const styles::pdfStyleResolver* resolver = resolverOrDefaults(doc.Styles.get(), holder);
    const contentBox box = documentContentBox(doc, resolver);
    const pdfPrintedFootnoteSeparatorMetrics sep = pdfPrintedFootnoteSeparatorMetricsForArea(
        resolver, box.Margins.Left, box.Width, box.Margins.Bottom, footnoteTextHeight);

    std::vector<m::pdfPage> out;
    out.reserve(pages.size() + byPage.size());
    placement place{sep, doc.PageHeight, box.Margins.Top, box.Margins.Bottom, debug, out};
    for (std::size_t i = 0; i < pages.size(); ++i) {
        const auto it = byPage.find(static_cast<std::int64_t>(i));
        if (it == byPage.end()) {
            out.push_back(std::move(pages[i]));
            continue;
        }
        const m::pdfPrintedFootnotePagePlan& plan = *it->second;
        m::pdfPage& page = pages[i];
        // The plans are the caller's: their queue pages are placed as copies.
        std::vector<m::pdfPage> queuePages = plan.QueuePages;
        // The order matters: the first queue page is drawn while the page is still in pages, then
        // the page is moved to out, and its continuation pages are appended right behind it. If
        // page 0 has one continuation, page 1 ends up at index 2.
        place.first(page, std::move(queuePages.front()), box.Margins.Bottom);
        mergeUsedGlyphs(used, plan.UsedGlyphs);
        out.push_back(std::move(page));
        place.continuations(queuePages, plan.PageIndex);
        syncCounts(debug);
    }
    return out;
}

}  // namespace zevo::convert::pdf::layout
