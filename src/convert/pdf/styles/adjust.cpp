// The fixes made once to a book's named styles after all of its sheets are applied.
#include <array>

#include "convert/pdf/styles/merge.h"
#include "convert/pdf/styles/resolver.h"

namespace zevo::convert::pdf::styles {

namespace m = model;

// Strips one suffix only, so "a-first-next" gives "a-first", and a name that is nothing but a
// suffix gives the empty view, meaning no base. The result points into name's storage.
std::string_view pdfVariantBaseStyleName(std::string_view name) {
    for (std::string_view suffix : {"-first", "-next", "-break"}) {
        if (name.size() > suffix.size() && name.ends_with(suffix)) return name.substr(0, name.size() - suffix.size());
    }
    return {};
}

namespace {

// A variant takes from its base every paragraph setting it does not make itself. Names
// are visited in ascending byte order, so a base is settled before its own variants.
void applyPDFVariantInheritance(pdfStyleResolver& r) {
    const m::paragraphStyle fallback = r.namedStyle("p").Paragraph;
    for (auto& [name, style] : r.styles) {
        const std::string_view baseName = pdfVariantBaseStyleName(name);
        if (baseName.empty()) continue;
        const auto base = r.styles.find(baseName);
        if (base == r.styles.end()) continue;
        // Only Paragraph is merged; the variant's margins, paddings and breaks stay its own.
        // Assigning to the mapped value leaves the keys alone, so the loop and the baseName view
        // remain valid.
        style.Paragraph = mergePDFInheritedParagraphStyle(base->second.Paragraph, style.Paragraph, fallback);
    }
}

void applyPDFHeadingMarginAdjustments(pdfStyleResolver& r) {
    struct Heading {
        std::string_view name;
        int depth;
    };
    static constexpr std::array<Heading, 4> headings = {
        Heading{"body-title-header", 1}, {"chapter-title-header", 1}, {"toc-title", 1}, {"section-title-header", 2}};
    for (const auto& h : headings) {
        auto it = r.styles.find(h.name);
        if (it == r.styles.end()) continue;
        auto& s = it->second;
        // Both the margins below and the fixed line heights are meant for a heading with a known
        // size; zero, negative or NaN sizes leave the style as it was.
        if (!(s.Paragraph.FontSize > 0)) continue;
        if (!s.Paragraph.LineHeightExplicit) {
            s.Paragraph.LineHeight = h.depth == 2 ? pdfSectionHeadingLineHeight : pdfHeadingLineHeight;
            // Marked explicit so that the cascade does not rescale this height with the font size.
            s.Paragraph.LineHeightExplicit = true;
        }
        // One margin set by a sheet is enough to keep both as they are.
        if (!s.HasSpaceBefore && !s.HasSpaceAfter) {
            s.SpaceBefore = s.SpaceAfter = s.Paragraph.FontSize * pdfHeadingMarginFactor(h.depth);
        }
    }
}

}  // namespace

// Variants inherit first, so the line heights then given to the headings do not reach their
// variants through this pass. The resets after it overwrite what the variants have just inherited.
void pdfStyleResolver::applyPDFStyleAdjustments() {
    applyPDFVariantInheritance(*this);
    applyPDFHeadingMarginAdjustments(*this);

    const m::pdfBlockResolvedStyle p = namedStyle("p");
    for (std::string_view name : {"poem-title-first", "poem-title-next", "stanza-title-first", "stanza-title-next",
                                  "footnote-title-first", "footnote-title-next"}) {
        auto it = styles.find(name);
        if (it == styles.end()) continue;
        auto& s = it->second;
        s.SpaceBefore = p.SpaceBefore;
        s.SpaceAfter = p.SpaceAfter;
        // The specs go with the old margins: a relative length left here could be resolved again
        // over the points copied from "p".
        s.SpaceBeforeSpec = s.SpaceAfterSpec = {};
        s.HasSpaceBefore = s.HasSpaceAfter = false;
    }
    if (auto it = styles.find("code"); it != styles.end()) {
        it->second.Paragraph.Align = p.Paragraph.Align;
        it->second.Paragraph.HasAlign = false;
    }
    if (auto it = styles.find("title-after-image"); it != styles.end()) {
        // Replaces the paragraph part whole, while the block's margins and paddings stay.
        it->second.Paragraph = pdfParagraphClassFallbackStyle(p.Paragraph);
    }
    const m::textAlign align = namedStyle("p").Paragraph.Align;
    for (std::string_view name : {"footnote-title", "footnote-title-first", "footnote-title-next"}) {
        auto it = styles.find(name);
        if (it == styles.end()) continue;
        it->second.Paragraph.Align = align;
        it->second.Paragraph.HasAlign = false;
    }
}

}  // namespace zevo::convert::pdf::styles
