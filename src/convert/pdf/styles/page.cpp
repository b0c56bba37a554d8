// The page's content margins from the book's page and root styles.
#include "convert/pdf/styles/merge.h"
#include "convert/pdf/styles/resolver.h"

namespace zevo::convert::pdf::styles {

namespace m = model;

// The built-in page style serves as base and as fallback at once, so only what the book's page
// style sets over it shows up in the merge. The html and body spacing is then added on top.
m::pdfBlockResolvedStyle pdfStyleResolver::pageStyle() const {
    const m::pdfBlockResolvedStyle def = defaultStyle("__page__");
    m::pdfBlockResolvedStyle page = mergePDFStyleOverridesWithFont(def, namedStyle("__page__"), def, def.Paragraph.FontSize);
    const auto [rootLeft, rootRight] = rootHorizontalMargins();
    page.MarginLeft += rootLeft;
    page.MarginRight += rootRight;
    for (std::string_view name : {"__html__", "__body__"}) {
        const m::pdfBlockResolvedStyle root = namedStyle(name);
        const m::pdfBlockResolvedStyle fallback = defaultStyle(name);
        // Root spacing adds up instead of replacing: a page value of 10 with 5 set on html and 3
        // on body gives 18.
        if (root.HasSpaceBefore || root.SpaceBefore != fallback.SpaceBefore) page.SpaceBefore += root.SpaceBefore;
        if (root.HasSpaceAfter || root.SpaceAfter != fallback.SpaceAfter) page.SpaceAfter += root.SpaceAfter;
    }
    return page;
}

std::pair<double, double> pdfStyleResolver::rootHorizontalMargins() const {
    double left = 0, right = 0;
    for (std::string_view name : {"__html__", "__body__"}) {
        const m::pdfBlockResolvedStyle root = namedStyle(name);
        const m::pdfBlockResolvedStyle fallback = defaultStyle(name);
        // Side margins are judged by value alone; one that differs from the built-in is added
        // whole, not just its difference.
        if (root.MarginLeft != fallback.MarginLeft) left += root.MarginLeft;
        if (root.MarginRight != fallback.MarginRight) right += root.MarginRight;
    }
    return {left, right};
}

}  // namespace zevo::convert::pdf::styles
