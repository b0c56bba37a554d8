/*
 * Works out the vertical space above and below each block of a laid-out book before any block is
 * placed. collapsedBlockStyles resolves one style per block, then runs five passes that rewrite
 * the same pdfBlockStyles list in place; the blocks themselves are only read. The passes depend on
 * their order: container edges are settled while empty lines are still visible, empty lines then
 * become spacing and are hidden, minimum spacings are raised, and collapsing comes last because it
 * moves each gap onto the lower block. The predicates find neighbours by block kind and the Hidden
 * flag, so what they return can change from one pass to the next.
 */
#include "convert/pdf/layout/vertical_margins.h"

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>

#include "common/parallel.h"
#include "convert/pdf/images/geometry.h"
#include "convert/pdf/layout/blocks.h"
#include "convert/pdf/layout/classes.h"
#include "convert/pdf/styles/trace.h"

namespace zevo::convert::pdf::layout {

namespace m = model;

namespace {

// Blocks are resolved kStyleBatch at a time; a batch with this many combinations of
// style not met before resolves them on up to kMaxStyleThreads threads.
constexpr std::size_t kParallelStyles = 64;
constexpr unsigned kMaxStyleThreads = 4;
constexpr std::size_t kStyleBatch = 512;

constexpr std::array<std::string_view, 7> kContainerClasses = {"body-title", "chapter-title", "section-title",
                                                               "annotation", "epigraph",      "cite",
                                                               "stanza"};

constexpr std::array<std::string_view, 8> kInlineTitleClasses = {
    "body-title-header-first",    "body-title-header-next", "chapter-title-header-first",
    "chapter-title-header-next",  "section-title-header-first", "section-title-header-next",
    "toc-title-first",            "toc-title-next"};

int size(const std::vector<m::pdfTextBlock>& blocks) { return static_cast<int>(blocks.size()); }

// A copy of the block as it stands inside its container, for the container's inner
// style: the container's class gone, no context, nothing table-specific.
m::pdfTextBlock innerBlock(const m::pdfTextBlock& b, std::string_view container) {
    m::pdfTextBlock out;
    out.Kind = b.Kind;
    out.ID = b.ID;
    out.Text = b.Text;
    out.Runs = b.Runs;
    out.Depth = b.Depth;
    out.StyleName = b.StyleName;
    out.StyleClasses = pdfRemoveContainerControlClasses(b.StyleClasses, container);
    out.SetImageID(b.ImageID());
    out.SetLinks(b.Links());
    return out;
}

// The result still belongs to the map, so it must not outlive images. A missing map and an unknown
// id both give null.
const content::BookImage* findImage(const content::BookImages* images, const std::string& id) {
    if (images == nullptr) return nullptr;
    const auto it = images->find(id);
    return it == images->end() ? nullptr : it->second.get();
}

}  // namespace

// A block that carries several container classes belongs to the first one in the table: with both
// "cite" and "epigraph" it is treated as an epigraph.
std::string_view pdfContainerMarginClass(const m::pdfTextBlock& block) {
    for (std::string_view cls : kContainerClasses) {
        if (blockHasStyleClass(block, cls)) return cls;
    }
    return {};
}

std::string_view pdfContainerCompanionClass(std::string_view container) {
    return container == "section-title" ? std::string_view("section-title-h") : std::string_view();
}

std::string pdfRemoveContainerControlClasses(std::string_view classes, std::string_view container) {
    const std::string_view companion = pdfContainerCompanionClass(container);
    std::vector<std::string_view> kept;
    for (std::string_view name : splitStyleClasses(classes)) {
        if (name == container) continue;
        // An empty companion has to be ruled out first, because every name starts with the empty
        // prefix and all classes would be dropped. For "section-title", the name
        // "section-title-header-first" goes too, since it begins with "section-title-h".
        if (!companion.empty() && name.starts_with(companion)) continue;
        kept.push_back(name);
    }
    return joinStyleClasses(kept);
}

bool pdfAdjacentBlockHasContainerClass(const std::vector<m::pdfTextBlock>& blocks, const pdfBlockStyles& resolved,
                                       int index, int direction, std::string_view cls) {
    // An empty line that is still visible counts as the neighbour here, so one without the class
    // separates two runs of a container. That holds only until adjustEmptyLineMargins hides the
    // empty lines.
    for (int j = index + direction; j >= 0 && j < size(blocks); j += direction) {
        // Tested before Hidden, so even a hidden page break ends the search.
        if (blocks[j].Kind == m::pdfBlockPageBreak) return false;
        if (resolved[j].Hidden) continue;
        return blockHasStyleClass(blocks[j], cls);
    }
    return false;
}

bool pdfInlineTitleTextBlock(const m::pdfTextBlock& block) {
    if (block.Kind != m::pdfBlockHeading || blockHasStyleClass(block, "title-after-image")) return false;
    return std::any_of(kInlineTitleClasses.begin(), kInlineTitleClasses.end(),
                       [&](std::string_view cls) { return blockHasStyleClass(block, cls); });
}

int pdfPreviousContentBlock(const std::vector<m::pdfTextBlock>& blocks, const pdfBlockStyles& resolved, int index) {
    for (int j = index - 1; j >= 0; --j) {
        if (blocks[j].Kind == m::pdfBlockPageBreak) return -1;
        // The kind is tested as well as Hidden because adjustEmptyLineMargins searches forward
        // while later empty lines are still visible.
        if (resolved[j].Hidden || blocks[j].Kind == m::pdfBlockEmptyLine) continue;
        return j;
    }
    return -1;
}

int pdfNextContentBlock(const std::vector<m::pdfTextBlock>& blocks, const pdfBlockStyles& resolved, int index) {
    for (int j = index + 1; j < size(blocks); ++j) {
        if (blocks[j].Kind == m::pdfBlockPageBreak) return -1;
        if (resolved[j].Hidden || blocks[j].Kind == m::pdfBlockEmptyLine) continue;
        return j;
    }
    return -1;
}

bool pdfBlockImageUsesFullWidthPercent(const content::BookImage* img) {
    const images::pdfPixelSize px = images::pdfImagePixelSize(img);
    // Both sides must be known: 512 by 1 passes, 600 by 0 does not.
    return px.Width > 0 && px.Height > 0 && px.Width >= 512;
}

bool pdfBlockImageNeedsKP3FullMargins(const std::vector<m::pdfTextBlock>& blocks, const pdfBlockStyles& resolved,
                                      const content::BookImages* images, int index) {
    // Index 0 is refused because the block just before the image is read below.
    if (index <= 0 || index >= size(blocks) || images == nullptr) return false;
    const m::pdfTextBlock& b = blocks[index];
    if (b.Kind != m::pdfBlockImage || blockHasStyleClass(b, "vignette") || blockHasStyleClass(b, "heading-image")) {
        return false;
    }
    if (!pdfBlockImageUsesFullWidthPercent(findImage(images, b.ImageID().str()))) return false;
    // Looks at the direct neighbour in the list, hidden or not, since the empty line has already
    // been hidden when this pass runs.
    if (blocks[index - 1].Kind != m::pdfBlockEmptyLine) return false;
    const int previous = pdfPreviousContentBlock(blocks, resolved, index);
    // Two images with only empty lines between them do not get the full margins on the second one.
    if (previous >= 0 && blocks[previous].Kind == m::pdfBlockImage) return false;
    // Again the direct neighbour: text, empty line, image, empty line, text qualifies, while the
    // same image followed at once by a paragraph does not. An image that ends the list qualifies.
    if (index + 1 < size(blocks)) {
        const m::pdfBlockKind next = blocks[index + 1].Kind;
        if (next == m::pdfBlockParagraph || next == m::pdfBlockSubtitle) return false;
    }
    return true;
}

// Recognises the state adjustEmptyLineMargins leaves when it puts an empty line's spacing on the
// text above an image. Without this exception the collapse would move that spacing onto the image.
bool pdfPreservesPreviousMarginBeforeImage(const std::vector<m::pdfTextBlock>& blocks, const pdfBlockStyles& resolved,
                                           int previous, int current) {
    if (blocks[current].Kind != m::pdfBlockImage || blocks[previous].Kind == m::pdfBlockImage) return false;
    // An image with space of its own above, for example from the full-margin pass, goes through
    // the ordinary collapse instead.
    if (!(resolved[previous].SpaceAfter > 0) || resolved[current].SpaceBefore != 0) return false;
    for (int j = previous + 1; j < current; ++j) {
        if (blocks[j].Kind == m::pdfBlockEmptyLine && resolved[j].Hidden) return true;
    }
    return false;
}

bool pdfBlockParticipatesInMarginCollapse(const m::pdfTextBlock& block, const m::pdfBlockResolvedStyle& style) {
    return !style.Hidden && block.Kind != m::pdfBlockPageBreak && block.Kind != m::pdfBlockTable;
}

// With font size 10 and no line height, l is 12; a zero space before makes s equal 10, so the
// result is 12 x 1 x 0.5 = 6. A space before of 20 doubles that to 12, and a negative one gives 0.
double pdfEmptyLineMargin(const m::pdfBlockResolvedStyle& style) {
    const double f = style.Paragraph.FontSize > 0 ? style.Paragraph.FontSize : m::pdfRootFontSize;
    const double l = style.Paragraph.LineHeight > 0 ? style.Paragraph.LineHeight : 1.2 * f;
    const double s = style.SpaceBefore != 0 ? style.SpaceBefore : f;
    return l * std::max(s / f, 0.0) * pdfEmptyLineSpacingFactor;
}

// A line height of 15 gives a margin of 39.
double pdfKP3FullBlockImageMargin(const m::pdfBlockResolvedStyle& style) {
    const double l = style.Paragraph.LineHeight > 0 ? style.Paragraph.LineHeight : m::pdfRootLineHeight;
    return pdfFullBlockImageMarginLines * l;
}

// For example 10 and 6 give 10, -4 and -7 give -7, and 10 and -4 give 6.
double pdfCollapseVerticalMargins(double a, double b) {
    if (a >= 0 && b >= 0) return std::max(a, b);
    if (a <= 0 && b <= 0) return std::min(a, b);
    return a + b;
}

// In a run of three "cite" blocks the first keeps its own space before, the last its own space
// after, and the margins in between come from the style without the class. Two containers of the
// same class with nothing visible between them count as one run.
void adjustContainerMargins(const styles::pdfStyleResolver& resolver, const std::vector<m::pdfTextBlock>& blocks,
                            pdfBlockStyles& resolved) {
    for (int i = 0; i < size(blocks); ++i) {
        const m::pdfTextBlock& b = blocks[i];
        if (resolved[i].Hidden || b.Kind == m::pdfBlockPageBreak) continue;
        const std::string_view container = pdfContainerMarginClass(b);
        if (container.empty()) continue;
        const bool notFirst = pdfAdjacentBlockHasContainerClass(blocks, resolved, i, -1, container);
        const bool notLast = pdfAdjacentBlockHasContainerClass(blocks, resolved, i, +1, container);
        // A container of one block is both first and last, so it keeps its style and needs no
        // inner one resolved.
        if (!notFirst && !notLast) continue;
        const m::pdfBlockResolvedStyle inner = resolver.styleForBlock(innerBlock(b, container));
        const bool titleLine = pdfInlineTitleTextBlock(b);
        // Each side is replaced together with its break settings, so a page break asked for by the
        // container's class does not repeat before or after every block inside it.
        resolved.update(i, [&](m::pdfBlockResolvedStyle& s) {
            if (notFirst) {
                s.SpaceBefore = titleLine ? 0 : inner.SpaceBefore;
                s.PageBreakBefore = inner.PageBreakBefore;
                s.PageBreakBeforeMode = inner.PageBreakBeforeMode;
                s.HasPageBreakBefore = inner.HasPageBreakBefore;
            }
            if (notLast) {
                s.SpaceAfter = titleLine ? 0 : inner.SpaceAfter;
                s.KeepWithNextLines = inner.KeepWithNextLines;
                s.PageBreakAfter = inner.PageBreakAfter;
                s.PageBreakAfterMode = inner.PageBreakAfterMode;
                s.HasPageBreakAfter = inner.HasPageBreakAfter;
            }
        });
    }
}

// Text with 8 below, an empty line worth 6 and a paragraph with 10 above end as 0 below the text
// and max(10, 6) = 10 above the paragraph. Several empty lines in a row do not add up: before a
// paragraph the largest spacing wins.
void adjustEmptyLineMargins(const std::vector<m::pdfTextBlock>& blocks, pdfBlockStyles& resolved) {
    int previous = -1;  // the last visible block that is neither an empty line nor a page break
    for (int i = 0; i < size(blocks); ++i) {
        const m::pdfTextBlock& b = blocks[i];
        if (resolved[i].Hidden) continue;
        if (b.Kind == m::pdfBlockPageBreak) continue;
        if (b.Kind != m::pdfBlockEmptyLine) {
            previous = i;
            continue;
        }
        resolved.update(i, [](m::pdfBlockResolvedStyle& s) { s.Hidden = true; });
        const double spacing = pdfEmptyLineMargin(resolved[i]);
        const bool previousIsImage = previous >= 0 && blocks[previous].Kind == m::pdfBlockImage;
        // The empty line's spacing replaces the text's own bottom margin, and does so even if no
        // block follows to receive it. Images keep theirs.
        if (previous >= 0 && !previousIsImage) {
            resolved.update(previous, [](m::pdfBlockResolvedStyle& s) { s.SpaceAfter = 0; });
        }
        const int next = pdfNextContentBlock(blocks, resolved, i);
        // At the end of the list or before a page break there is nothing to push down, so the
        // spacing is dropped.
        if (next < 0 || !(spacing > 0)) continue;
        // Before an image the spacing stays with the text above, where
        // pdfPreservesPreviousMarginBeforeImage later finds it.
        if (previous >= 0 && blocks[next].Kind == m::pdfBlockImage && !previousIsImage) {
            resolved.update(previous,
                            [&](m::pdfBlockResolvedStyle& s) { s.SpaceAfter = std::max(s.SpaceAfter, spacing); });
        } else {
            resolved.update(next,
                            [&](m::pdfBlockResolvedStyle& s) { s.SpaceBefore = std::max(s.SpaceBefore, spacing); });
        }
    }
}

void adjustKP3FullBlockImageVerticalMargins(const std::vector<m::pdfTextBlock>& blocks, pdfBlockStyles& resolved,
                                            const content::BookImages* images) {
    for (int i = 0; i < size(blocks); ++i) {
        if (resolved[i].Hidden || !pdfBlockImageNeedsKP3FullMargins(blocks, resolved, images, i)) continue;
        const double margin = pdfKP3FullBlockImageMargin(resolved[i]);
        resolved.update(i, [&](m::pdfBlockResolvedStyle& s) {
            // The margin is a minimum: larger spacing already set by the style or an empty line
            // stays.
            s.SpaceBefore = std::max(s.SpaceBefore, margin);
            s.SpaceAfter = std::max(s.SpaceAfter, margin);
        });
    }
}

// Both values are minimums set before the collapse, so a larger margin on the neighbouring block
// can still win there.
void adjustKP3TitleBlockVerticalMargins(const std::vector<m::pdfTextBlock>& blocks, pdfBlockStyles& resolved) {
    for (int i = 0; i < size(blocks); ++i) {
        if (resolved[i].Hidden) continue;
        const m::pdfTextBlock& b = blocks[i];
        if (isTitleBottomVignetteBlock(b) && !pdfContainerMarginClass(b).empty()) {
            resolved.update(i, [](m::pdfBlockResolvedStyle& s) {
                s.SpaceBefore = std::max(s.SpaceBefore, pdfTitleBottomVignetteSpaceBefore);
            });
        }
        if (b.Kind == m::pdfBlockSubtitle) {
            // Empty lines between the vignette and the subtitle do not break the pairing.
            const int previous = pdfPreviousContentBlock(blocks, resolved, i);
            if (previous >= 0 && isTitleBottomVignetteBlock(blocks[previous])) {
                resolved.update(i, [](m::pdfBlockResolvedStyle& s) {
                    s.SpaceBefore = std::max(s.SpaceBefore, pdfSubtitleAfterTitleVignetteSpaceBefore);
                });
            }
        }
    }
}

// The whole gap ends up above the lower block: 10 below and 6 above become 0 and 10. Later code
// must therefore not read SpaceAfter as a block's styled margin.
void collapseAdjacentVerticalMargins(const styles::pdfStyleResolver& resolver,
                                     const std::vector<m::pdfTextBlock>& blocks, pdfBlockStyles& resolved) {
    int previous = -1;
    for (int i = 0; i < size(blocks); ++i) {
        const m::pdfTextBlock& b = blocks[i];
        // A page break always starts afresh: the engine never consults its style.
        if (b.Kind == m::pdfBlockPageBreak) {
            previous = -1;
            continue;
        }
        // Hidden blocks leave previous alone, so margins collapse across them, hidden tables
        // included.
        if (resolved[i].Hidden) continue;
        if (b.Kind == m::pdfBlockTable) {
            // Forgetting previous leaves the margins on both sides of the table as they are.
            previous = -1;
            continue;
        }
        if (previous >= 0 && !pdfPreservesPreviousMarginBeforeImage(blocks, resolved, previous, i)) {
            // Both margins are copied before the updates overwrite them; the tracer reports these
            // values.
            const double a = resolved[previous].SpaceAfter;
            const double before = resolved[i].SpaceBefore;
            const double collapsed = pdfCollapseVerticalMargins(a, before);
            resolved.update(previous, [](m::pdfBlockResolvedStyle& s) { s.SpaceAfter = 0; });
            resolved.update(i, [&](m::pdfBlockResolvedStyle& s) { s.SpaceBefore = collapsed; });
            if (resolver.tracer) {
                resolver.tracer->traceMarginCollapse(previous, i, blocks[previous], b, a, before, collapsed);
            }
        }
        previous = i;
    }
}

// Compares only with the few most recently used styles, not the whole pool, so an equal older
// style may be stored again. Pool entries are shared between blocks and must never be edited in
// place.
std::uint32_t pdfBlockStyles::intern(const value_type& style) {
    for (std::size_t k = 0; k < recentCount_; ++k) {
        const std::uint32_t at = recent_[k];
        if (pool_[at] == style) {
            // Moves the hit to the front: with 5, 2, 9 recent, a hit on 9 gives 9, 5, 2.
            std::copy_backward(recent_.begin(), recent_.begin() + static_cast<std::ptrdiff_t>(k),
                               recent_.begin() + static_cast<std::ptrdiff_t>(k) + 1);
            recent_[0] = at;
            return at;
        }
    }
    const auto at = static_cast<std::uint32_t>(pool_.size());
    pool_.push_back(style);
    if (recentCount_ < kRecent) ++recentCount_;
    // When the list is full the last index falls off; its style stays in the pool, since blocks
    // may still refer to it.
    std::copy_backward(recent_.begin(), recent_.begin() + static_cast<std::ptrdiff_t>(recentCount_ - 1),
                       recent_.begin() + static_cast<std::ptrdiff_t>(recentCount_));
    recent_[0] = at;
    return at;
}

pdfBlockStyles collapsedBlockStyles(const styles::pdfStyleResolver* resolver,
                                    const std::vector<m::pdfTextBlock>& blocks, const content::BookImages* images) {
    std::shared_ptr<styles::pdfStyleResolver> defaults;
    if (resolver == nullptr) {
        defaults = styles::newPDFStyleResolver(nullptr);
        resolver = defaults.get();
    }
    pdfBlockStyles resolved;
    resolved.reserve(blocks.size());
    // A block's own style depends on its kind, depth, style name and classes alone, and
    // most blocks of a book share them with many others: each combination is resolved
    // once, the new ones of a batch of blocks on a few threads where there are many.
    std::unordered_map<std::string, m::pdfBlockResolvedStyle> own;
    std::vector<std::pair<std::size_t, m::pdfBlockResolvedStyle*>> fresh;  // a block of each new one
    std::vector<const m::pdfBlockResolvedStyle*> batch;
    std::string key;
    for (std::size_t first = 0; first < blocks.size(); first += kStyleBatch) {
        const std::size_t end = std::min(blocks.size(), first + kStyleBatch);
        fresh.clear();
        batch.clear();
        for (std::size_t i = first; i < end; ++i) {
            const m::pdfTextBlock& b = blocks[i];
            // The key must hold every block field the cascade reads, or blocks with different
            // styles would share one.
            key.clear();
            key.push_back(static_cast<char>(b.Kind));
            key.append(reinterpret_cast<const char*>(&b.Depth), sizeof b.Depth);
            // The terminators keep the fields apart: name "a" with class "bc" must not match name
            // "ab" with class "c".
            key.append(b.StyleName).push_back('\0');
            key.append(b.StyleClasses).push_back('\0');
            key.append(b.ContextClasses);
            auto [it, added] = own.try_emplace(key);
            // Pointers to the map's values survive rehashing, so fresh and batch may hold them
            // while more keys are added.
            if (added) fresh.emplace_back(i, &it->second);
            batch.push_back(&it->second);
        }
        // The cascade reads the resolver only, and each style is written by one thread.
        const unsigned threads =
            fresh.size() < kParallelStyles
                ? 1u
                : std::max(1u, std::min(std::thread::hardware_concurrency(), kMaxStyleThreads));
        // With 8 hardware threads, 63 new styles run on this thread and 64 run on 4. An unknown
        // hardware count is reported as 0 and becomes 1.
        if (threads == 1) {
            for (const auto& [i, style] : fresh) *style = resolver->styleForBlock(blocks[i]);
        } else {
            common::ParallelFor(fresh.size(), threads, [&](std::size_t k) {
                *fresh[k].second = resolver->styleForBlock(blocks[fresh[k].first]);
            });
        }
        // Copied only now because batch may point at entries that were still blank when it was
        // filled; going in block order makes entry i the style of block i.
        for (const m::pdfBlockResolvedStyle* style : batch) resolved.push_back(*style);
    }
    adjustContainerMargins(*resolver, blocks, resolved);
    adjustEmptyLineMargins(blocks, resolved);
    adjustKP3FullBlockImageVerticalMargins(blocks, resolved, images);
    adjustKP3TitleBlockVerticalMargins(blocks, resolved);
    collapseAdjacentVerticalMargins(*resolver, blocks, resolved);
    return resolved;
}

}  // namespace zevo::convert::pdf::layout
