// Vertical spacing between blocks: every block's resolved style with the margins of
// container wrappers (titles, annotations, epigraphs, citations, stanzas) kept only at
// the container's edges, with their page breaks and keep-with-next; empty lines hidden
// and turned into spacing; the least spacings of full-width images and title
// vignettes; and the bottom margin of each block collapsed with the top margin of the
// next (never across a page break or a table).
//
// The page layout engine calls collapsedBlockStyles once per layout, before the first
// block is placed, and reads entry i as the style of block i: the list has one entry
// per block, in block order. Hidden entries are skipped by the engine entirely.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "content/images.h"
#include "convert/pdf/model/blocks.h"
#include "convert/pdf/model/styles.h"
#include "convert/pdf/styles/resolver.h"

namespace zevo::convert::pdf::layout {

// The blocks' styles, one per block in block order. Most blocks of a book end up with
// one of a few styles, so equal styles of nearby blocks are held once: a style is only
// read by index, and changed through update, which gives the block a copy of its own
// unless a recent style already equals the changed one.
class pdfBlockStyles {
public:
    using value_type = model::pdfBlockResolvedStyle;

    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = model::pdfBlockResolvedStyle;
        using difference_type = std::ptrdiff_t;
        using pointer = const value_type*;
        using reference = const value_type&;

        const_iterator(const pdfBlockStyles* styles, std::size_t i) : styles_(styles), i_(i) {}
        reference operator*() const { return (*styles_)[i_]; }
        pointer operator->() const { return &(*styles_)[i_]; }
        const_iterator& operator++() {
            ++i_;
            return *this;
        }
        bool operator==(const const_iterator& o) const { return i_ == o.i_; }

    private:
        const pdfBlockStyles* styles_;
        std::size_t i_;
    };

    void reserve(std::size_t n) { of_.reserve(n); }
    void push_back(const value_type& style) { of_.push_back(intern(style)); }
    std::size_t size() const { return of_.size(); }
    bool empty() const { return of_.empty(); }
    // References stay valid while styles are added or changed.
    const value_type& operator[](std::size_t i) const { return pool_[of_[i]]; }
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, of_.size()}; }

    // Changes the style of block i alone.
    template <class Change>
    void update(std::size_t i, Change&& change) {
        value_type style = (*this)[i];
        change(style);
        of_[i] = intern(style);
    }

    // How many distinct styles are held (at least one per distinct style in use).
    std::size_t held() const { return pool_.size(); }

private:
    static constexpr std::size_t kRecent = 8;
    std::uint32_t intern(const value_type& style);

    std::deque<value_type> pool_;
    std::vector<std::uint32_t> of_;
    std::array<std::uint32_t, kRecent> recent_{};  // pool indexes, most recently used first
    std::size_t recentCount_ = 0;
};

// Half a line for each empty line; image spacing in line heights; title spacings.
inline constexpr double pdfEmptyLineSpacingFactor = 0.5;
inline constexpr double pdfFullBlockImageMarginLines = 2.6;
inline constexpr double pdfTitleBottomVignetteSpaceBefore = 9.96625476;
inline constexpr double pdfSubtitleAfterTitleVignetteSpaceBefore = 11.89999524;

// One style per block; a defaults-only resolver stands in for an absent one. images
// (the book's prepared images) may be absent.
pdfBlockStyles collapsedBlockStyles(const styles::pdfStyleResolver* resolver,
                                    const std::vector<model::pdfTextBlock>& blocks, const content::BookImages* images);

// ---- the passes, in the order they run ----

void adjustContainerMargins(const styles::pdfStyleResolver& resolver, const std::vector<model::pdfTextBlock>& blocks,
                            pdfBlockStyles& resolved);
void adjustEmptyLineMargins(const std::vector<model::pdfTextBlock>& blocks, pdfBlockStyles& resolved);
void adjustKP3FullBlockImageVerticalMargins(const std::vector<model::pdfTextBlock>& blocks, pdfBlockStyles& resolved,
                                            const content::BookImages* images);
void adjustKP3TitleBlockVerticalMargins(const std::vector<model::pdfTextBlock>& blocks, pdfBlockStyles& resolved);
void collapseAdjacentVerticalMargins(const styles::pdfStyleResolver& resolver,
                                     const std::vector<model::pdfTextBlock>& blocks, pdfBlockStyles& resolved);

// ---- predicates ----

// The first container class the block's own classes hold, in the order "body-title",
// "chapter-title", "section-title", "annotation", "epigraph", "cite", "stanza"; "".
std::string_view pdfContainerMarginClass(const model::pdfTextBlock& block);
// The prefix of the classes that go with a container's class ("section-title-h" for
// "section-title"), "" for the others.
std::string_view pdfContainerCompanionClass(std::string_view container);
// The classes without the container class and its companions.
std::string pdfRemoveContainerControlClasses(std::string_view classes, std::string_view container);
// The nearest visible block in direction (-1 or +1) carries the class; a page break or
// the end of the list in between means there is none.
bool pdfAdjacentBlockHasContainerClass(const std::vector<model::pdfTextBlock>& blocks, const pdfBlockStyles& resolved,
                                       int index, int direction, std::string_view cls);
// A line of a title stacked with the other lines of its title without space.
bool pdfInlineTitleTextBlock(const model::pdfTextBlock& block);
// The last visible block before index that is not an empty line, stopping at a page
// break; -1 for none.
int pdfPreviousContentBlock(const std::vector<model::pdfTextBlock>& blocks, const pdfBlockStyles& resolved, int index);
// The next visible block after index that is not an empty line, stopping at a page
// break; -1 for none.
int pdfNextContentBlock(const std::vector<model::pdfTextBlock>& blocks, const pdfBlockStyles& resolved, int index);
// An image at least 512 pixels wide.
bool pdfBlockImageUsesFullWidthPercent(const content::BookImage* img);
bool pdfBlockImageNeedsKP3FullMargins(const std::vector<model::pdfTextBlock>& blocks, const pdfBlockStyles& resolved,
                                      const content::BookImages* images, int index);
// The spacing an empty line before an image gave the text above stays there.
bool pdfPreservesPreviousMarginBeforeImage(const std::vector<model::pdfTextBlock>& blocks,
                                           const pdfBlockStyles& resolved, int previous, int current);
// Visible, and neither a page break nor a table.
bool pdfBlockParticipatesInMarginCollapse(const model::pdfTextBlock& block, const model::pdfBlockResolvedStyle& style);

// ---- formulas ----

// line height x max(space before / font size, 0) x 0.5 (the font size standing in for
// a zero space before).
double pdfEmptyLineMargin(const model::pdfBlockResolvedStyle& style);
// 2.6 line heights.
double pdfKP3FullBlockImageMargin(const model::pdfBlockResolvedStyle& style);
// The larger of two non-negative margins, the more negative of two non-positive ones,
// else their sum.
double pdfCollapseVerticalMargins(double a, double b);

}  // namespace zevo::convert::pdf::layout
