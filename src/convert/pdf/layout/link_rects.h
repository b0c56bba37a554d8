// Link rectangles of placed lines: the clickable areas over a line's link ranges and
// over link fragments, and where the next line's search for link ranges starts in the
// block text.
//
// Until link rectangles are built in, lines get no annotations and the search start
// stays where it is.
#pragma once

#include <string_view>

#include "convert/pdf/model/blocks.h"
#include "convert/pdf/model/lines.h"
#include "convert/pdf/model/pages.h"

namespace zevo::convert::pdf::layout {

// The annotations of a broken line placed at x on baseline y, its link ranges searched
// in the block's text from searchStart (code points).
inline void addLinkAnnotations(model::pdfPage&, const model::paragraphLine&, int, double, double, double,
                               const model::pdfTextBlock&) {}
// The annotation of a one-fragment line (a drop cap) at x on baseline y.
inline void addFragmentLinkAnnotations(model::pdfPage&, const model::paragraphLineFragment&, double, double) {}
// Where the next line's search starts, after this line's text.
inline int nextLineSearchStart(std::string_view, const model::paragraphLine&, int start) { return start; }

}  // namespace zevo::convert::pdf::layout
