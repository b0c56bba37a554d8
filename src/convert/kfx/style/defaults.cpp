// The 86 built-in KFX styles every book starts from, registered in this order (the
// order of their style fragments): paragraphs, headings, lists, code, tables and cells,
// inline emphasis, sub- and superscripts, images, vignettes and section-title wrappers.
#include <fmt/format.h>

#include "convert/kfx/model/numbers.h"
#include "convert/kfx/style/registry.h"

namespace zevo::convert::kfx::style {

using namespace model;

namespace {

Value Lh(double v) { return DimensionValue(v, SymUnitLh); }
Value Em(double v) { return DimensionValue(v, SymUnitEm); }
Value Rem(double v) { return DimensionValue(v, SymUnitRem); }
Value Px(double v) { return DimensionValue(v, SymUnitPx); }
Value Pt(double v) { return DimensionValue(v, SymUnitPt); }
Value Percent(double v) { return DimensionValue(v, SymUnitPercent); }

// Shared by BlockMargins, h3, the table's top margin and the bottom margin of the section-title
// wrappers, so a change moves all of them. The font size of "small" has the same digits but is
// written separately.
constexpr double kBlockMargin = 0.833333;

// Shortens registration to a name and its properties. It holds only a reference, so the registry
// must outlive it, and styles are registered in the order of the Add calls.
class Builder {
public:
    explicit Builder(StyleRegistry& r) : r_(r) {}

    void Add(std::string name, StructValue props, std::string parent = {}, bool descendantReplacement = false) {
        r_.Register(StyleDef{std::move(name), std::move(parent), std::move(props), descendantReplacement, false});
    }

private:
    StyleRegistry& r_;
};

// Builds h1 to h6 from two numbers: the font size in rem and one margin in lh used both above and
// below. Weight and line height are the same for each level.
StructValue Heading(double size, double margin) {
    return StructValue()
        .Set(SymFontSize, Rem(size))
        .Set(SymFontWeight, SymBold)
        .Set(SymLineHeight, Lh(1.0101))
        .Set(SymMarginTop, Lh(margin))
        .Set(SymMarginBottom, Lh(margin));
}

// Returns a new value on each call, so "pre" and "blockquote" can chain further properties without
// changing "p".
StructValue BlockMargins() {
    return StructValue().Set(SymMarginTop, Lh(kBlockMargin)).Set(SymMarginBottom, Lh(kBlockMargin));
}

// Cell borders and padding are the same for both containers, which differ only in the parent style
// they name.
StructValue CellContainer() {
    return StructValue()
        .Set(SymBorderStyle, SymSolid)
        .Set(SymBorderWeight, Pt(0.45))
        .Set(SymPaddingTop, Lh(0.416667))
        .Set(SymPaddingBottom, Lh(0.416667))
        .Set(SymPaddingLeft, Percent(1.563))
        .Set(SymPaddingRight, Percent(1.563))
        .Set(SymYjVerticalAlign, SymCenter);
}

StructValue One(KFXSymbol property, Value v) { return StructValue().Set(property, std::move(v)); }

// The size is passed as a finished measure because its unit varies: rem for plain "sub" and "sup",
// em for the heading variants, which thus scale with the heading.
StructValue Baseline(KFXSymbol style, Value size) {
    return StructValue().Set(SymFontSize, std::move(size)).Set(SymBaselineStyle, style);
}

// The part common to the vignette styles; the callers add their own margins.
StructValue VignetteImage() {
    return StructValue()
        .Set(SymWidth, Percent(100))
        .Set(SymSizingBounds, SymContentBounds)
        .Set(SymBoxAlign, SymCenter);
}

}  // namespace

StyleRegistry DefaultStyleRegistry() {
    StyleRegistry reg;
    Builder b(reg);
    b.Add("emptyline-spacer", One(SymLineHeight, Lh(1)));
    b.Add("p", BlockMargins());
    b.Add("h1", Heading(1.5, 0.558));
    b.Add("h2", Heading(1.5, 0.692));
    b.Add("h3", Heading(1.17, kBlockMargin));
    b.Add("h4", Heading(1, 1.108));
    b.Add("h5", Heading(0.83, 1.392));
    b.Add("h6", Heading(0.67, 1.942));
    b.Add("code", One(SymFontFamily, "monospace"));
    b.Add("pre", BlockMargins().Set(SymFontFamily, "monospace"));
    b.Add("blockquote", BlockMargins().Set(SymMarginLeft, Px(40)).Set(SymMarginRight, Px(40)));
    b.Add("ol", BlockMargins());
    b.Add("ul", BlockMargins());
    // Sets a top margin only, unlike the styles built from BlockMargins. Minimum and maximum width
    // are both 100 percent beside the width of 32 em.
    b.Add("table", StructValue()
                       .Set(SymTextIndent, Percent(0))
                       .Set(SymLineHeight, Lh(1))
                       .Set(SymMarginTop, Lh(kBlockMargin))
                       .Set(SymWidth, Em(32))
                       .Set(SymMinWidth, Percent(100))
                       .Set(SymMaxWidth, Percent(100))
                       .Set(SymSizingBounds, SymContentBounds)
                       .Set(SymBoxAlign, SymCenter));
    // The parents "td" and "th" are named here but registered further down, so a parent cannot be
    // expected to exist when its child is added.
    b.Add("td-container", CellContainer(), "td");
    b.Add("th-container", CellContainer(), "th");

    const auto align = [](KFXSymbol a) { return One(SymTextAlignment, a); };
    b.Add("td-text", align(SymLeft));
    b.Add("td-text-center", align(SymCenter));
    b.Add("td-text-right", align(SymRight));
    b.Add("td-text-justify", align(SymJustify));
    // Header text without a suffix is centred, whereas plain "td-text" is left-aligned; the image
    // styles below have the same defaults.
    b.Add("th-text", align(SymCenter));
    b.Add("th-text-center", align(SymCenter));
    b.Add("th-text-left", align(SymLeft));
    b.Add("th-text-right", align(SymRight));
    b.Add("th-text-justify", align(SymJustify));
    b.Add("td-text-left", align(SymLeft));

    // Images are placed by box alignment, where the text styles above use text alignment.
    const auto box = [](KFXSymbol a) { return One(SymBoxAlign, a); };
    b.Add("th-image", box(SymCenter));
    b.Add("th-image-center", box(SymCenter));
    b.Add("th-image-left", box(SymLeft));
    b.Add("th-image-right", box(SymRight));
    b.Add("td-image", box(SymLeft));
    b.Add("td-image-center", box(SymCenter));
    b.Add("td-image-left", box(SymLeft));
    b.Add("td-image-right", box(SymRight));

    b.Add("th", One(SymFontWeight, SymBold));
    // Has no properties of its own but must exist as the parent of "td-container".
    b.Add("td", StructValue());
    b.Add("strong", One(SymFontWeight, SymBold));
    b.Add("b", One(SymFontWeight, SymBold));
    b.Add("em", One(SymFontStyle, SymItalic));
    b.Add("i", One(SymFontStyle, SymItalic));
    b.Add("u", One(SymUnderline, SymSolid));
    b.Add("s", One(SymStrikethrough, SymSolid));
    b.Add("strike", One(SymStrikethrough, SymSolid));
    b.Add("del", One(SymStrikethrough, SymSolid));
    // "sub", "sup" and "small" are the styles that set the descendant replacement flag. The empty
    // braces stand for no parent and are needed to reach that fourth argument.
    b.Add("sub", Baseline(SymSubscript, Rem(0.75)), {}, true);
    b.Add("sup", Baseline(SymSuperscript, Rem(0.75)), {}, true);
    for (int n = 1; n <= 6; ++n) {
        b.Add(fmt::format("h{}--sub", n), Baseline(SymSubscript, Em(0.9)));
        b.Add(fmt::format("h{}--sup", n), Baseline(SymSuperscript, Em(0.9)));
    }
    b.Add("small", One(SymFontSize, Em(0.833333)), {}, true);
    // Registered with no properties, so the em size of "small" is not repeated in the heading
    // variants.
    for (int n = 1; n <= 6; ++n) b.Add(fmt::format("h{}--small", n), StructValue());
    b.Add("emphasis", One(SymFontStyle, SymItalic));
    b.Add("strikethrough", One(SymStrikethrough, SymSolid));
    // 0.5999994 at six significant digits, not 0.6.
    b.Add("title-after-image", One(SymMarginTop, Lh(0.599999)));
    b.Add("image", StructValue().Set(SymTextAlignment, SymCenter).Set(SymTextIndent, Percent(0)));

    // Wrappers start at level 2, so there is none for h1.
    for (int n = 2; n <= 6; ++n)
        b.Add(fmt::format("section-title-wrap-h{}", n), StructValue()
                                                            .Set(SymLineHeight, Lh(1))
                                                            .Set(SymMarginTop, Lh(1.66667))
                                                            .Set(SymMarginBottom, Lh(kBlockMargin))
                                                            .Set(SymBreakInside, SymAvoid)
                                                            .Set(SymYjBreakAfter, SymAvoid));

    b.Add("image-vignette", VignetteImage().Set(SymMarginTop, Lh(0.697917)));
    // One top margin for each of the levels 2 to 6, read at n - 2: level 2 takes 0.778125 and
    // level 6 takes 2.18438. The loop bounds must match the array length, or the read runs past
    // its end.
    constexpr double kVignetteTop[] = {0.778125, 0.9375, 1.24688, 1.56562, 2.18438};
    for (int n = 2; n <= 6; ++n) {
        const double top = kVignetteTop[n - 2];
        // The wrap and vig names get the same margin at each level, so both lines must change
        // together.
        b.Add(fmt::format("section-title-wrap-h{}--img.image-vignette", n), One(SymMarginTop, Lh(top)));
        b.Add(fmt::format("section-title-vig-h{}--img.image-vignette", n), One(SymMarginTop, Lh(top)));
    }
    b.Add("image-vignette-end", VignetteImage()
                                    .Set(SymMarginTop, Lh(1.25))
                                    .Set(SymMarginBottom, Lh(1.25))
                                    .Set(SymYjBreakBefore, SymAvoid));
    return reg;
}

}  // namespace zevo::convert::kfx::style
