// A book laid out again after its back-link blocks learnt their pages: each later
// layout starts where a change can first be seen, from the page loop's state as the
// layout before left it there, and takes the pages before that point from it.
//
// The page loop's state at the start of a block depends on the book's settings, on
// the blocks before it and on what placing them read of later blocks (keep-with-next
// looks at the start of the next visible block, and at the style of the block after
// it). So a layout records, at the blocks that may change and at the one before each,
// the state and how far the blocks placed so far have read; the next layout finds the
// first block whose content, kind or style differs from the last layout's, takes the
// latest point recorded whose reads stop short of it, and goes on from there. At most
// one point is kept per page: a layout that starts there lays out at most a page of
// blocks that it could have kept. A long book keeps points further apart: past a
// number of points every other one goes and the pages between the points kept double,
// so that the points of a book dense in notes stay few; a later layout then starts at
// most two such spans before the change.
//
// A page the loop has moved on from is never touched again, so the pages before the
// point are the last layout's as they are; the page the loop was on is restored from
// a copy made at the point. No point is recorded inside a title group, whose end
// moves what the page holds since its start.
//
// The lines a text block is broken into are the same in every layout while the block,
// its paragraph style and its width stay the same, so those of the blocks from the
// first point on (the ones a later layout may lay out again) are kept, and a later
// layout takes a copy instead of breaking the block again.
//
// Only blocks that had back-link ids when the record was made may change between
// layouts, and whoever changes one tells the passes which (changed); they keep only
// the kind of each, not a copy. Debug runs, whose traces follow every block, and
// layouts with printed footnotes, which look at whole pages, make no record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "convert/pdf/layout/dropcaps.h"
#include "convert/pdf/layout/vertical_margins.h"
#include "convert/pdf/model/blocks.h"
#include "convert/pdf/model/glyphs.h"
#include "convert/pdf/model/lines.h"
#include "convert/pdf/model/pages.h"
#include "convert/pdf/model/styles.h"

namespace zevo::convert::pdf::layout {

// The page loop's state at the start of one block.
struct pdfLayoutResumePoint {
    std::size_t Block = 0;           // the block about to be placed
    std::size_t ContentReadEnd = 0;  // the blocks before it read the content of none from here on
    std::size_t StyleReadEnd = 0;    // nor the style or kind of any from here on
    std::size_t PageCount = 0;       // pages made so far
    model::pdfPage Page;             // the last of them, the current one, as it was
    model::pdfUsedGlyphs Used;
    double Bottom = 0;
    double Y = 0;
    bool PageHasText = false;
    bool PreviousRenderedImage = false;
    std::optional<pdfActiveDropcap> ActiveDropcap;
    std::size_t LeftPages = 0;
    int WarnedBlock = -2;
};

class pdfLayoutPasses {
public:
    // The points kept at most, by default.
    static constexpr std::size_t kMaxPoints = 128;

    // Watches the blocks with back-link ids, the only ones that may change; keeps at
    // most maxPoints points (at least two).
    explicit pdfLayoutPasses(const std::vector<model::pdfTextBlock>& blocks, std::size_t maxPoints = kMaxPoints);
    pdfLayoutPasses(const pdfLayoutPasses&) = delete;
    pdfLayoutPasses& operator=(const pdfLayoutPasses&) = delete;

    // The pages of the layout just made, handed back once the driver is done with
    // them and before the book is laid out again.
    void keepPages(std::vector<model::pdfPage> pages);
    // Watched block i has been changed since the last layout (its content, or its kind).
    // Every change of a block between two layouts must be told here; a block changed
    // without it is taken as it was.
    void changed(std::size_t i);

    // ---- for the page loop ----

    // Where a layout of blocks with styles may start: the point, and the pages before
    // it (all but its current page). None for the first layout, or where no point
    // recorded by the last one holds; the kept pages are let go in every case, and the
    // points that no longer hold.
    std::optional<std::pair<const pdfLayoutResumePoint*, std::vector<model::pdfPage>>> resume(
        const std::vector<model::pdfTextBlock>& blocks, const pdfBlockStyles& styles);
    // Whether the state at the start of block, on page pageCount - 1 and with blocks
    // read up to contentReadEnd, is worth recording.
    bool wants(std::size_t block, std::size_t pageCount, std::size_t contentReadEnd) const;
    void record(pdfLayoutResumePoint point);
    // The lines block i was broken into at width in style by an earlier layout; null
    // where none are kept.
    const std::vector<model::paragraphLine>* lines(std::size_t i, double width,
                                                   const model::paragraphStyle& style) const;
    // Keeps a copy of the lines of block i broken at width in style, where a later
    // layout may lay the block out again.
    void keepLines(std::size_t i, double width, const model::paragraphStyle& style,
                   const std::vector<model::paragraphLine>& lines);
    // The layout is done; its styles are compared with the next one's.
    void laidOut(pdfBlockStyles styles);

private:
    struct keptLines {
        double width = 0;
        model::paragraphStyle style;
        std::vector<model::paragraphLine> lines;
        std::size_t bytes = 0;
    };

    std::vector<std::size_t> watched_;              // ascending
    std::vector<model::pdfBlockKind> watchedKinds_;  // each one's kind as the last layout saw it
    std::size_t firstChanged_ = SIZE_MAX;           // the first block told changed since then
    std::vector<pdfLayoutResumePoint> points_;      // ascending by block and page
    std::size_t maxPoints_ = kMaxPoints;
    std::size_t spacing_ = 1;  // pages from one point to the next, at least
    std::vector<model::pdfPage> pages_;
    std::optional<pdfBlockStyles> styles_;
    std::unordered_map<std::size_t, keptLines> lines_;  // by block
    std::size_t keptBytes_ = 0;
};

}  // namespace zevo::convert::pdf::layout
