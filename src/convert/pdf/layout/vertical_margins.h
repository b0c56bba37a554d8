// Vertical spacing between blocks: every block's resolved style with the margins of
// container wrappers kept only at the container's edges, empty lines turned into
// spacing, the fixed spacings of full-width images and title vignettes, and the bottom
// margin of each block collapsed with the top margin of the next (never across a page
// break or a table).
//
// The page layout engine calls collapsedBlockStyles once per layout, before the first
// block is placed, and reads entry i as the style of block i: the list must have one
// entry per block, in block order. Hidden entries are skipped by the engine entirely.
// Until the spacing rules are built in, every block keeps the style of the cascade.
#pragma once

#include <vector>

#include "content/images.h"
#include "convert/pdf/model/blocks.h"
#include "convert/pdf/model/styles.h"
#include "convert/pdf/styles/resolver.h"

namespace zevo::convert::pdf::layout {

// One style per block; a defaults-only resolver stands in for an absent one. images
// (the book's prepared images) may be absent.
std::vector<model::pdfBlockResolvedStyle> collapsedBlockStyles(const styles::pdfStyleResolver* resolver,
                                                               const std::vector<model::pdfTextBlock>& blocks,
                                                               const content::BookImages* images);

}  // namespace zevo::convert::pdf::layout
