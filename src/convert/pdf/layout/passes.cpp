#include "convert/pdf/layout/passes.h"

#include <algorithm>

namespace zevo::convert::pdf::layout {

namespace m = model;

namespace {

// At most this much is held in kept lines (as linesBytes counts it), so that a book
// with many notes is not held twice over; lines past it are broken again. Breaking
// them again costs little beside the layout itself (the prelayout workers break the
// blocks ahead of the loop), and they live through every later layout.
constexpr std::size_t kKeptLinesBytes = std::size_t{1} << 20;

// About what lines hold: their records and their glyphs, those of their fragments and
// the glyph maps of each.
std::size_t linesBytes(const std::vector<m::paragraphLine>& lines) {
    std::size_t glyphs = 0;
    std::size_t n = lines.size() * sizeof(m::paragraphLine);
    for (const m::paragraphLine& l : lines) {
        glyphs += l.Text.Glyphs.size() + l.Text.Used.size();
        n += l.Fragments.size() * sizeof(m::paragraphLineFragment);
        for (const m::paragraphLineFragment& f : l.Fragments) glyphs += f.Text.Glyphs.size() + f.Text.Used.size();
    }
    return n + glyphs * sizeof(m::shapedGlyph);
}

}  // namespace

pdfLayoutPasses::pdfLayoutPasses(const std::vector<m::pdfTextBlock>& blocks, std::size_t maxPoints)
    : maxPoints_(std::max<std::size_t>(maxPoints, 2)) {
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        if (!blocks[i].HasBacklinkRefIDs()) continue;
        watched_.push_back(i);
        watchedKinds_.push_back(blocks[i].Kind);
    }
}

void pdfLayoutPasses::keepPages(std::vector<m::pdfPage> pages) { pages_ = std::move(pages); }

void pdfLayoutPasses::changed(std::size_t i) { firstChanged_ = std::min(firstChanged_, i); }

void pdfLayoutPasses::laidOut(pdfBlockStyles styles) { styles_ = std::move(styles); }

std::optional<std::pair<const pdfLayoutResumePoint*, std::vector<m::pdfPage>>> pdfLayoutPasses::resume(
    const std::vector<m::pdfTextBlock>& blocks, const pdfBlockStyles& styles) {
    std::vector<m::pdfPage> pages = std::move(pages_);
    pages_ = {};
    // The first block told changed, and the first watched one of another kind; the
    // kinds are remembered as they are now.
    std::size_t changed = std::min(firstChanged_, blocks.size());
    std::size_t restyled = blocks.size();
    firstChanged_ = SIZE_MAX;
    for (std::size_t k = 0; k < watched_.size(); ++k) {
        const std::size_t i = watched_[k];
        if (i >= blocks.size()) {
            changed = restyled = 0;
            break;
        }
        if (blocks[i].Kind == watchedKinds_[k]) continue;
        changed = std::min(changed, i);
        restyled = std::min(restyled, i);
        watchedKinds_[k] = blocks[i].Kind;
    }
    if (!styles_ || styles_->size() != blocks.size() || styles.size() != blocks.size()) changed = restyled = 0;
    // Styles only matter as far as the latest point read them.
    const std::size_t styleEnd = points_.empty() ? 0 : std::min(points_.back().StyleReadEnd, restyled);
    for (std::size_t i = 0; i < styleEnd; ++i) {
        if (!((*styles_)[i] == styles[i])) {
            restyled = i;
            break;
        }
    }
    styles_.reset();
    // The latest point whose reads stop short of both, with the pages before it.
    while (!points_.empty()) {
        const pdfLayoutResumePoint& p = points_.back();
        if (p.ContentReadEnd <= changed && p.StyleReadEnd <= restyled && p.Block <= changed && p.Block <= restyled &&
            p.PageCount >= 1 && pages.size() + 1 >= p.PageCount)
            break;
        points_.pop_back();
    }
    if (points_.empty()) return std::nullopt;
    const pdfLayoutResumePoint& p = points_.back();
    pages.resize(p.PageCount - 1);
    return std::make_pair(&p, std::move(pages));
}

bool pdfLayoutPasses::wants(std::size_t block, std::size_t pageCount, std::size_t contentReadEnd) const {
    const auto k = std::lower_bound(watched_.begin(), watched_.end(), block);
    if (k == watched_.end() || *k > block + 1 || contentReadEnd > *k) return false;
    if (points_.empty()) return true;
    const pdfLayoutResumePoint& last = points_.back();
    if (last.Block >= block) return false;
    if (last.PageCount != pageCount) return pageCount >= last.PageCount + spacing_;
    // The point before a watched block gives way to the one at it, on the same page.
    return last.Block + 1 == block && std::lower_bound(watched_.begin(), watched_.end(), last.Block) == k;
}

const std::vector<m::paragraphLine>* pdfLayoutPasses::lines(std::size_t i, double width,
                                                            const m::paragraphStyle& style) const {
    const auto it = lines_.find(i);
    if (it == lines_.end() || it->second.width != width || !(it->second.style == style)) return nullptr;
    return &it->second.lines;
}

void pdfLayoutPasses::keepLines(std::size_t i, double width, const m::paragraphStyle& style,
                                const std::vector<m::paragraphLine>& lines) {
    // A watched block may change; blocks before the first point are never laid out again.
    if (points_.empty() || i < points_.front().Block || std::binary_search(watched_.begin(), watched_.end(), i)) return;
    const std::size_t bytes = linesBytes(lines);
    auto it = lines_.find(i);
    const std::size_t replaced = it != lines_.end() ? it->second.bytes : 0;
    if (keptBytes_ - replaced + bytes > kKeptLinesBytes) return;
    keptBytes_ = keptBytes_ - replaced + bytes;
    keptLines& k = it != lines_.end() ? it->second : lines_[i];
    k.width = width;
    k.style = style;
    k.lines = lines;
    k.bytes = bytes;
}

void pdfLayoutPasses::record(pdfLayoutResumePoint point) {
    if (!points_.empty() && points_.back().PageCount == point.PageCount) {
        points_.back() = std::move(point);
        return;
    }
    points_.push_back(std::move(point));
    if (points_.size() <= maxPoints_) return;
    // Every other point goes, the first kept: the spans between points double.
    std::size_t kept = 0;
    for (std::size_t k = 0; k < points_.size(); k += 2) {
        if (kept != k) points_[kept] = std::move(points_[k]);
        ++kept;
    }
    points_.resize(kept);
    spacing_ *= 2;
}

}  // namespace zevo::convert::pdf::layout
