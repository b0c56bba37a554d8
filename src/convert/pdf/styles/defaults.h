// The built-in styles that exist before any book CSS is read: thirteen named styles
// keyed by the names the layout blocks and the CSS selectors map onto.
#pragma once

#include <functional>
#include <map>
#include <string>

#include "convert/pdf/model/styles.h"

namespace zevo::convert::pdf::styles {

// Named styles, in ascending byte order of their names.
using pdfStyleMap = std::map<std::string, model::pdfBlockResolvedStyle, std::less<>>;

// A fresh map of the built-in styles on every call; the caller owns it.
pdfStyleMap defaultPDFStyles();

// Space above and below a heading, as a factor of its font size: 0.67 at depth 1 and
// above it, 0.83 deeper.
double pdfHeadingMarginFactor(int depth);

// The intrinsic style of a heading of depth (the built-in map uses depth 1).
model::pdfBlockResolvedStyle intrinsicHeadingPDFStyle(int depth);
// The intrinsic style of "section-title-header".
model::pdfBlockResolvedStyle intrinsicSectionTitleHeaderPDFStyle();
// The built-in "p".
model::pdfBlockResolvedStyle intrinsicParagraphPDFStyle();

// The line heights the intrinsic headings are set on.
inline constexpr double pdfHeadingLineHeight = 14.424242424242424;
inline constexpr double pdfSectionHeadingLineHeight = 14.02757244;

}  // namespace zevo::convert::pdf::styles
