#include "convert/pdf/layout/prelayout.h"

#include <sched.h>

#include <algorithm>
#include <system_error>

#include "common/parallel.h"
#include "convert/pdf/fonts/registry.h"
#include "convert/pdf/fonts/shaping.h"
#include "convert/pdf/layout/classes.h"
#include "convert/pdf/layout/inline_layout.h"
#include "convert/pdf/layout/inline_runs.h"
#include "convert/pdf/layout/linebreak.h"
#include "convert/pdf/layout/page_layout.h"
#include "convert/pdf/styles/boxes.h"

namespace zevo::convert::pdf::layout {

namespace m = model;
namespace ulog = utils::log;

namespace {

constexpr unsigned kMaxLayoutWorkers = 3;

// How far the workers may run ahead of the page loop: the text of this many blocks,
// or this many bytes of it (one block at least). A laid-out line holds its glyphs, a
// hundred bytes or more each, so a window of a few dozen paragraphs keeps three
// workers busy and holds a few megabytes.
constexpr std::size_t kAheadBlocks = 256;
constexpr std::size_t kAheadBytes = 16 * 1024;
// Below this much text the threads cost more than they save.
constexpr std::size_t kLeastBytes = 16 * 1024;
constexpr std::size_t kLeastBlocks = 16;

// Counts what a worker's layout would have logged; only its worker writes to it.
class countingSink final : public ulog::Sink {
public:
    bool Admits(ulog::Level) const override { return true; }
    void Write(const ulog::Entry&) override { ++count_; }
    std::size_t count() const { return count_; }

private:
    std::size_t count_ = 0;
};

// A block whose lines can be broken ahead: text the page loop breaks with no drop cap
// of its own. Whether one is beside it is only known when it is placed.
bool prelaidCandidate(const m::pdfTextBlock& block, const m::pdfBlockResolvedStyle& style) {
    switch (block.Kind) {
        case m::pdfBlockEmptyLine:
        case m::pdfBlockImage:
        case m::pdfBlockPageBreak:
        case m::pdfBlockTable:
        case m::pdfBlockTableCell: return false;
        default: break;
    }
    if (style.Hidden) return false;
    return !(block.Kind == m::pdfBlockParagraph && hasPDFStyleClass(block.StyleClasses, "has-dropcap"));
}

}  // namespace

unsigned pdfDefaultLayoutWorkers() {
    // The processors this process may run on, where fewer than the machine has.
    unsigned hw = std::thread::hardware_concurrency();
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        hw = std::min(hw, static_cast<unsigned>(CPU_COUNT(&set)));
    return hw <= 1 ? 0 : std::min(kMaxLayoutWorkers, hw - 1);
}

// One worker's own fonts, shapers and measured words, and what inline layout reads of
// the document with those in place of the page loop's.
struct pdfTextPrelayout::worker {
    std::shared_ptr<countingSink> logged = std::make_shared<countingSink>();
    m::pdfDocumentSpec doc;
};

pdfTextPrelayout::pdfTextPrelayout(const pdfPageLayout& l, unsigned workers, std::size_t from) : l_(l) {
    if (workers == 0) return;
    const std::vector<m::pdfTextBlock>& blocks = l.doc.Blocks;
    if (blocks.size() > UINT32_MAX) return;
    std::size_t bytes = 0;
    for (std::size_t i = from; i < blocks.size() && i < l.blockStyles.size(); ++i) {
        const m::pdfTextBlock& b = blocks[i];
        const m::pdfBlockResolvedStyle& style = l.blockStyles[i];
        if (!prelaidCandidate(b, style)) continue;
        const double available = b.StripRootHorizontalMargins ? l.rootlessContentWidth : l.contentWidth;
        const double width = styles::blockContentWidth(available, style);
        // Lines an earlier layout kept are not broken again.
        if (l.doc.Passes != nullptr) {
            m::paragraphStyle paragraph = style.Paragraph;
            paragraph.Hyphenator = l.doc.Hyphenator.get();
            if (l.doc.Passes->lines(i, width, paragraph) != nullptr) continue;
        }
        // The lines take about as much as the text (the runs' own where the block keeps
        // none); a block costs a little besides.
        std::size_t text = b.Text.size();
        if (text == 0) {
            for (const auto& r : b.Runs) text += r.Text.size();
        }
        bytes += text + 64;
        if (count_ % kSlotsPerChunk == 0) chunks_.push_back(std::make_unique<slot[]>(kSlotsPerChunk));
        slot& s = at(count_++);
        s.block = static_cast<std::uint32_t>(i);
        s.width = width;
        s.aheadEnd = bytes;
    }
    if (count_ < kLeastBlocks || bytes < kLeastBytes) {
        chunks_.clear();
        count_ = 0;
        return;
    }
    for (unsigned n = 0; n < workers; ++n) {
        auto w = std::make_unique<worker>();
        const m::pdfDocumentSpec& d = l.doc;
        w->doc.PageWidth = d.PageWidth;
        w->doc.PageHeight = d.PageHeight;
        w->doc.PageFrameWidth = d.PageFrameWidth;
        w->doc.ScreenWidthPx = d.ScreenWidthPx;
        w->doc.ScreenHeightPx = d.ScreenHeightPx;
        w->doc.ScreenDPI = d.ScreenDPI;
        w->doc.Content = d.Content;
        w->doc.Styles = d.Styles;
        w->doc.Images = d.Images;
        w->doc.ImageConfig = d.ImageConfig;
        w->doc.Hyphenator = d.Hyphenator;
        if (d.Fonts) w->doc.Fonts = d.Fonts->copyLoggingTo(ulog::Logger({w->logged}));
        w->doc.TextShapers = fonts::newPDFTextShaperCache();
        // The words every thread meets are kept once, in the page loop's caches.
        if (d.TextShapers) {
            w->doc.TextShapers->shareWordShapes(*d.TextShapers);
            sharePDFMeasuredWords(*d.TextShapers, *w->doc.TextShapers);
        }
        idle_.push_back(std::move(w));
    }
    try {
        driver_ = std::thread([this, workers] { run(workers); });
    } catch (const std::system_error&) {
        chunks_.clear();
        count_ = 0;
        idle_.clear();
    }
}

pdfTextPrelayout::~pdfTextPrelayout() {
    {
        std::lock_guard lock(mu_);
        stop_ = true;
    }
    cv_.notify_all();
    if (driver_.joinable()) driver_.join();
}

pdfTextPrelayout::slot* pdfTextPrelayout::slotOf(std::size_t block) {
    // Only the page loop moves reached_, and only the page loop asks.
    std::size_t lo = reached_;
    std::size_t hi = count_;
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (at(mid).block < block)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo < count_ && at(lo).block == block ? &at(lo) : nullptr;
}

void pdfTextPrelayout::reach(std::size_t i) {
    if (count_ == 0) return;
    std::unique_lock lock(mu_);
    const std::size_t from = reached_;
    while (reached_ < count_ && at(reached_).block < i) {
        slot& s = at(reached_);
        // A worker still on the block drops its lines; the block is not read once the
        // loop has moved past it, so the loop waits for it.
        cv_.wait(lock, [&] { return s.state != slotState::working; });
        s.state = slotState::gone;
        s.lines.reset();
        reachedBytes_ = s.aheadEnd;
        ++reached_;
        if (reached_ % kSlotsPerChunk == 0) chunks_[reached_ / kSlotsPerChunk - 1].reset();
    }
    if (reached_ == from) return;
    lock.unlock();
    cv_.notify_all();
}

bool pdfTextPrelayout::settle(std::unique_lock<std::mutex>& lock, slot& s, double width) {
    if (s.state == slotState::waiting) {
        s.state = slotState::caller;
        return false;
    }
    cv_.wait(lock, [&] { return s.state != slotState::working; });
    return s.state == slotState::ready && s.width == width;
}

std::optional<std::vector<m::paragraphLine>> pdfTextPrelayout::take(std::size_t i, double width) {
    slot* s = slotOf(i);
    if (s == nullptr) return std::nullopt;
    std::unique_lock lock(mu_);
    if (!settle(lock, *s, width)) return std::nullopt;
    s->state = slotState::gone;
    std::vector<m::paragraphLine> lines = std::move(*s->lines);
    s->lines.reset();
    return lines;
}

const std::vector<m::paragraphLine>* pdfTextPrelayout::peek(std::size_t i, double width) {
    slot* s = slotOf(i);
    if (s == nullptr) return nullptr;
    std::unique_lock lock(mu_);
    return settle(lock, *s, width) ? s->lines.get() : nullptr;
}

void pdfTextPrelayout::keep(std::size_t i, double width, std::vector<m::paragraphLine> lines) {
    slot* s = slotOf(i);
    if (s == nullptr) return;
    std::lock_guard lock(mu_);
    // A block left to the caller, or one a worker gave up on.
    const bool open = s->state == slotState::caller || s->state == slotState::gone;
    if (!open) return;
    s->width = width;
    s->lines = std::make_unique<std::vector<m::paragraphLine>>(std::move(lines));
    s->state = slotState::ready;
}

void pdfTextPrelayout::run(unsigned workers) {
    common::ParallelFor(count_, workers, [&](std::size_t k) {
        std::unique_ptr<worker> w;
        {
            std::unique_lock lock(mu_);
            const auto ahead = [&] {
                if (stop_ || k <= reached_) return true;
                return k < reached_ + kAheadBlocks && at(k).aheadEnd - reachedBytes_ <= kAheadBytes;
            };
            cv_.wait(lock, ahead);
            if (stop_ || k < reached_ || at(k).state != slotState::waiting) return;
            at(k).state = slotState::working;
            w = std::move(idle_.back());
            idle_.pop_back();
        }
        work(*w, k);
        std::lock_guard lock(mu_);
        idle_.push_back(std::move(w));
    });
}

void pdfTextPrelayout::work(worker& w, std::size_t k) {
    // The block and width of a slot never change once the workers run.
    const std::size_t i = at(k).block;
    const double width = at(k).width;
    std::optional<std::vector<m::paragraphLine>> out;
    try {
        const m::pdfTextBlock& block = l_.doc.Blocks[i];
        if (!trimmedText(block.Text).empty() || inlineRunsRenderable(block.Runs)) {
            const std::size_t logged = w.logged->count();
            m::paragraphStyle paragraph = l_.blockStyles[i].Paragraph;
            paragraph.Hyphenator = l_.doc.Hyphenator.get();
            auto font = fonts::fontForStyle(w.doc.Fonts.get(), paragraph);
            if (font) {
                const std::vector<m::pdfInlineRun> runs =
                    contextInlineRuns(block.Runs, inlineRunContextClassesForBlock(block));
                m::paragraphLineShape shape;
                shape.TextShapers = w.doc.TextShapers.get();
                auto lines = layoutInline(w.doc.Fonts.get(), l_.resolver.get(), font->first, block.Text, runs, shape,
                                          width, w.doc, paragraph);
                // A failure, or anything logged, is the page loop's to meet in its turn.
                if (lines && w.logged->count() == logged) out = std::move(*lines);
            }
        }
    } catch (...) {
        out.reset();
    }
    {
        std::lock_guard lock(mu_);
        slot& s = at(k);
        if (out && k >= reached_) {
            s.lines = std::make_unique<std::vector<m::paragraphLine>>(std::move(*out));
            s.state = slotState::ready;
        } else {
            s.state = slotState::gone;
        }
    }
    cv_.notify_all();
}

}  // namespace zevo::convert::pdf::layout
