/*
 * Works out block widths in points, the box width being built on the content width, so both follow
 * the same limits.
 */
#include "convert/pdf/styles/boxes.h"

#include <algorithm>

namespace zevo::convert::pdf::styles {

double blockContentWidth(double contentWidth, const model::pdfBlockResolvedStyle& style) {
    const double available = std::max(
        contentWidth - style.MarginLeft - style.MarginRight - style.PaddingLeft - style.PaddingRight,
        pdfMinimumBlockContentWidth);
    double width = available;
    if (style.HasWidth) width = style.Width.resolve(available);
    // The maximum is applied last and wins a conflict: with 200 available, a minimum of 150 and a
    // maximum of 100 give 100.
    if (style.HasMinWidth) width = std::max(width, style.MinWidth.resolve(available));
    if (style.HasMaxWidth) width = std::min(width, style.MaxWidth.resolve(available));
    return std::min(std::max(width, pdfMinimumBlockContentWidth), available);
}

double blockBoxWidth(double contentWidth, const model::pdfBlockResolvedStyle& style) {
    return blockContentWidth(contentWidth, style) + style.PaddingLeft + style.PaddingRight;
}

}  // namespace zevo::convert::pdf::styles
