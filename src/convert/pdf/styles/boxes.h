// The widths of a block's box on the page: its content width, and the width of its
// background and border box, from its resolved style and the width the page gives.
#pragma once

#include "convert/pdf/model/styles.h"

namespace zevo::convert::pdf::styles {

// The narrowest content a block is ever given, in points.
inline constexpr double pdfMinimumBlockContentWidth = 12;

// The width of a block's content: what its margins and paddings leave of contentWidth
// (at least 12 points), narrowed or widened by its width, min-width and max-width
// (percentages of that remainder), never below 12 nor above the remainder.
double blockContentWidth(double contentWidth, const model::pdfBlockResolvedStyle& style);

// The content width plus the left and right paddings.
double blockBoxWidth(double contentWidth, const model::pdfBlockResolvedStyle& style);

}  // namespace zevo::convert::pdf::styles
