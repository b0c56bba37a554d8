/*
 * Moves the negative side margins of a drop-cap paragraph onto its wrapper block, so that they act
 * once. The wrapper's style copies them from the source properties, while the paragraph's own text
 * style has them zeroed. Both sides use the same test for a negative margin, so what one takes is
 * what the other clears. The resolved wrapper style can be applied only while the closed wrapper
 * is still the builder's previous entry.
 */
#include "convert/kfx/story/dropcap.h"

#include "convert/kfx/model/numbers.h"
#include "convert/kfx/model/readers.h"

namespace zevo::convert::kfx::story {

using model::KFXSymbol;
using model::StructValue;

namespace {

constexpr KFXSymbol kSides[] = {model::SymMarginLeft, model::SymMarginRight};

// A missing value, one that measureParts cannot read as a measure, and zero all count as not
// negative.
bool IsNegativeMeasure(const model::Value* v) {
    if (v == nullptr) return false;
    const auto m = model::measureParts(*v);
    return m && m->value < 0;
}

}  // namespace

bool hasDropcapProps(const StructValue& props) {
    return props.HasKey(model::SymDropcapLines) || props.HasKey(model::SymDropcapChars);
}

bool hasNegativeHorizontalMargin(const StructValue& props) {
    for (KFXSymbol side : kSides)
        if (IsNegativeMeasure(props.Find(side))) return true;
    return false;
}

bool shouldWrapDropcapParagraphProps(const StructValue& props) {
    return hasDropcapProps(props) && hasNegativeHorizontalMargin(props);
}

void adjustDropcapParagraphMargins(StructValue& props, bool wrappedDropcap) {
    if (!wrappedDropcap && !hasDropcapProps(props)) return;
    for (KFXSymbol side : kSides)
        if (IsNegativeMeasure(props.Find(side))) props.Set(side, model::DimensionValue(0, model::SymUnitEm));
}

std::string resolveParagraphTextStyle(const style::StyleContext& ctx, std::string_view tag, std::string_view classes,
                                      bool wrappedDropcap) {
    style::StyleRegistry* reg = ctx.Registry();
    if (reg == nullptr) return {};
    StructValue props = ctx.resolveProperties(tag, classes);
    // Margins change only around drop caps; otherwise this is the element's text style,
    // which the cascade remembers (a traced run records each resolution once, as made).
    if (!wrappedDropcap && !style::TraceEnabled(reg->Tracer()) && !hasDropcapProps(props)) return ctx.Resolve(tag, classes);
    // With wrappedDropcap set this zeroes negative margins even if the properties hold no drop-cap
    // key. A traced run without either also gets here and keeps its margins.
    adjustDropcapParagraphMargins(props, wrappedDropcap);
    return reg->RegisterResolved(std::move(props), style::styleUsageText, true);
}

std::string resolveDropcapMarginWrapperStyle(const style::StyleContext& ctx,
                                             const std::vector<const StructValue*>& horizontalSources) {
    style::StyleRegistry* reg = ctx.Registry();
    if (reg == nullptr) return {};
    StructValue props = ctx.resolveProperties("", kDropcapWrapperStyle);
    // Each side is settled on its own, earlier sources first: {left -1} and {left -2, right -3}
    // give left -1 and right -3.
    for (KFXSymbol side : kSides)
        for (const StructValue* src : horizontalSources) {
            if (src == nullptr) continue;
            const model::Value* v = src->Find(side);
            if (!IsNegativeMeasure(v)) continue;
            props.Set(side, *v);
            break;
        }
    return reg->RegisterResolved(std::move(props), style::styleUsageWrapper, true);
}

void applyResolvedStyleToLastDropcapWrapper(StorylineBuilder* sb, const std::string& style) {
    if (sb == nullptr || style.empty()) return;
    ContentRef* last = sb->PreviousEntry();
    if (last == nullptr || last->StyleSpec != kDropcapWrapperStyle) return;
    // Once the classes are cleared, a second call no longer matches this entry and changes
    // nothing.
    last->StyleSpec.clear();
    last->Style = style;
}

}  // namespace zevo::convert::kfx::story
