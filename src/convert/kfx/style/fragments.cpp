// The style fragments of a book: the styles its finished content references, flattened
// and normalised for the Kindle renderer.
#include <cmath>

#include "convert/kfx/model/css.h"
#include "convert/kfx/model/numbers.h"
#include "convert/kfx/model/readers.h"
#include "convert/kfx/style/registry.h"

namespace zevo::convert::kfx::style {

using model::KFXSymbol;
using model::StructValue;
using model::Value;

namespace {

// Tolerance for comparing measures that went through floating-point arithmetic.
constexpr double kEpsilon = 1e-9;
// The line height a larger font gets (100/99), and as it is written.
constexpr double kLargeFontLineHeight = 1.0101010101010102;
constexpr double kLargeFontLineHeightWritten = 1.0101;
// The line height of a section-title header, and as it is written.
constexpr double kHeaderLineHeight = 0.982323;
constexpr double kHeaderLineHeightWritten = 0.98232;

constexpr KFXSymbol kVerticalSpacings[] = {model::SymMarginTop, model::SymMarginBottom, model::SymPaddingTop,
                                           model::SymPaddingBottom};

// Empty when the property is missing, is not a measure or has another unit, so callers can test
// value and unit in one step.
std::optional<double> MeasureIn(const StructValue& props, KFXSymbol property, KFXSymbol unit) {
    const auto m = model::measureParts(props.Get(property));
    if (!m || m->unit != unit) return std::nullopt;
    return m->value;
}

// Each vertical spacing in lh becomes scale(value), rounded to six significant digits.
template <typename F>
void RescaleVerticalSpacings(StructValue& props, F scale) {
    // Spacings in other units stay as they are, since they do not depend on the line height.
    for (KFXSymbol s : kVerticalSpacings)
        if (const auto v = MeasureIn(props, s, model::SymUnitLh))
            props.Set(s, model::DimensionValue(model::RoundSignificant(scale(*v), 6), model::SymUnitLh));
}

bool IsSymbol(const StructValue& props, KFXSymbol property, KFXSymbol sym) {
    const Value* v = props.Find(property);
    return v != nullptr && model::symbolIDFromAny(*v) == sym;
}

// The old line height is read before it is overwritten, because the spacings in lh must grow by
// old / new to keep their size. With an old value of 1.0101, a margin of 0.495lh becomes 0.495 *
// 1.0101 / 0.982323 = 0.508997lh. Without an old line height in lh nothing is rescaled.
StructValue ApplySectionTitleHeaderLineHeight(StructValue props) {
    const double old = MeasureIn(props, model::SymLineHeight, model::SymUnitLh).value_or(0);
    props.Set(model::SymLineHeight, model::DimensionValue(kHeaderLineHeightWritten, model::SymUnitLh));
    if (old > 0 && std::abs(old - kHeaderLineHeight) >= kEpsilon)
        RescaleVerticalSpacings(props, [&](double v) { return v * (old / kHeaderLineHeight); });
    return props;
}

}  // namespace

namespace {

// Calls mark with every style a $157 field names in v, structs and lists walked.
template <typename Mark>
void forEachStyleName(const Value& v, const Mark& mark) {
    // A struct is searched further after its own style is marked, since its fields can hold nested
    // content with styles of their own. A style is named either by symbol id or by text, and both
    // forms end up as a name.
    if (const auto* s = v.As<StructValue>()) {
        if (const Value* style = s->Find(model::SymStyle)) {
            if (const auto* sym = style->As<model::SymbolValue>()) {
                mark(model::Name(sym->id));
            } else if (const auto* byName = style->As<model::SymbolByNameValue>(); byName && !byName->name.empty()) {
                mark(byName->name);
            }
        }
        for (const auto& f : *s) forEachStyleName(f.value, mark);
    } else if (const auto* l = v.As<model::ListValue>()) {
        for (const auto& item : *l) forEachStyleName(item, mark);
    } else if (const auto* p = v.As<model::PackedList>()) {
        p->ForEach([&mark](const Value& item) { forEachStyleName(item, mark); });
    }
}

}  // namespace

void StyleRegistry::scanValueForStyles(const Value& v) {
    forEachStyleName(v, [this](std::string_view name) { MarkUsed(name); });
}

void StyleRegistry::CollectStyleNames(const Value& v, std::set<std::string, std::less<>>& out) {
    forEachStyleName(v, [&out](std::string_view name) {
        // The lookup takes the view directly through std::less<>, so a string is built only for a
        // name not yet in the set.
        if (out.find(name) == out.end()) out.emplace(name);
    });
}

// The unit plays no part: a zero margin is dropped whether it is in lh, em or percent. Paddings
// stay.
StructValue stripZeroMargins(StructValue props) {
    for (KFXSymbol s : {model::SymMarginTop, model::SymMarginBottom, model::SymMarginLeft, model::SymMarginRight}) {
        const auto m = model::measureParts(props.Get(s));
        if (m && std::abs(m->value) < kEpsilon) props.Delete(s);
    }
    return props;
}

// Only the unit changes: 1.2em becomes 1.2rem. This has to come before
// adjustLineHeightForFontSize, which reads sizes in rem and passes over all others.
StructValue normalizeFontSizeUnits(StructValue props) {
    if (MeasureIn(props, model::SymFontSize, model::SymUnitEm))
        props.GetStruct(model::SymFontSize)->Set(model::SymUnit, model::SymUnitRem);
    return props;
}

StructValue ensureDefaultLineHeight(StructValue props) {
    if (!props.HasKey(model::SymLineHeight))
        props.Set(model::SymLineHeight, model::DimensionValue(1, model::SymUnitLh));
    return props;
}

// Vertical spacings in lh are rescaled to match the font size. A smaller font divides them by the
// size: at 0.8rem a margin of 1lh becomes 1.25lh. A larger font divides them by the line height:
// at 1.5rem without a line height of its own, 1lh becomes 1 / 1.010101 = 0.99lh. A size of 1rem,
// or one not in rem, changes nothing.
StructValue adjustLineHeightForFontSize(StructValue props) {
    const auto size = MeasureIn(props, model::SymFontSize, model::SymUnitRem);
    // A size of zero or below (font-size: 0, or a negative percentage) would divide by
    // zero or turn the spacings around: it is left as it is.
    if (!size || !std::isfinite(*size) || *size <= 0 || std::abs(*size - 1) < kEpsilon) return props;
    const double v = *size;
    if (v < 1) {
        if (!props.HasKey(model::SymLineHeight))
            props.Set(model::SymLineHeight, model::DimensionValue(1, model::SymUnitLh));
        RescaleVerticalSpacings(props, [&](double x) { return x / v; });
        return props;
    }
    double lineHeight = kLargeFontLineHeight;
    // A line height the style has in lh is kept and used as the divisor, so at 1.2lh a margin of
    // 1.2lh becomes 1lh. Otherwise the rounded value is written, while the division uses the
    // unrounded one.
    if (const auto lh = MeasureIn(props, model::SymLineHeight, model::SymUnitLh)) {
        lineHeight = *lh;
    } else {
        props.Set(model::SymLineHeight, model::DimensionValue(kLargeFontLineHeightWritten, model::SymUnitLh));
    }
    // Likewise a line height of zero or below scales nothing.
    if (std::isfinite(lineHeight) && lineHeight > 0)
        RescaleVerticalSpacings(props, [&](double x) { return x / lineHeight; });
    return props;
}

// All four marks must be present: the title hint, a size of 1.125rem, centred text and bold
// weight. The size is compared in rem, so the units must have been normalised before.
bool isSectionTitleHeaderTextStyle(const StructValue& props) {
    const auto* hints = props.GetList(model::SymLayoutHints);
    if (hints == nullptr || !containsSymbolAny(*hints, model::SymTreatAsTitle)) return false;
    const auto size = MeasureIn(props, model::SymFontSize, model::SymUnitRem);
    return size && std::abs(*size - 1.125) < kEpsilon && IsSymbol(props, model::SymTextAlignment, model::SymCenter) &&
           IsSymbol(props, model::SymFontWeight, model::SymBold);
}

// The book's body font is written as "default", and so is a missing family, except in inline-only
// styles, which are left without one. A family other than the body font stays as it is.
StructValue StyleRegistry::normalizeFontFamily(StructValue props, bool inlineOnly) const {
    const std::string family = model::ToKFXFontFamily(bodyFontFamily_);
    if (const Value* f = props.Find(model::SymFontFamily)) {
        if (const auto* text = f->As<std::string>(); text != nullptr && *text == family)
            props.Set(model::SymFontFamily, "default");
    } else if (!inlineOnly) {
        props.Set(model::SymFontFamily, "default");
    }
    return props;
}

// Walks order_ rather than the set of used names, so fragments come out in registration order.
// Names marked as used but never registered do not occur in order_ and yield nothing.
std::vector<model::Fragment> StyleRegistry::BuildFragments() const {
    std::vector<model::Fragment> out;
    out.reserve(used_.size());
    for (const std::string& name : order_) {
        if (!IsUsed(name)) continue;
        const StyleDef* def = Find(name);
        if (def == nullptr) continue;
        // Inheritance is resolved first, so that zero margins and em sizes taken over from a
        // parent are normalised too.
        StructValue props = normalizeFontSizeUnits(stripZeroMargins(resolveInheritance(*def).Properties));
        const styleUsage usage = Usage(name);
        // A style used both inline and for text counts as text and takes the fuller treatment
        // below.
        const bool inlineOnly = (usage & styleUsageInline) != 0 && (usage & styleUsageText) == 0;
        if (!bodyFontFamily_.empty()) props = normalizeFontFamily(std::move(props), inlineOnly);
        // Inline-only styles get a line height only if their font size calls for one, whereas text
        // styles end up with one in every case.
        if (inlineOnly) {
            props = adjustLineHeightForFontSize(std::move(props));
        } else if ((usage & styleUsageText) != 0) {
            props = ensureDefaultLineHeight(adjustLineHeightForFontSize(std::move(props)));
            // Comes after the line-height steps, whose result it takes as the old value. A
            // 1.125rem header with a 0.5lh margin and no line height first gets 1.0101lh and a
            // margin of 0.495lh, then 0.98232lh and 0.508997lh.
            if (isSectionTitleHeaderTextStyle(props)) props = ApplySectionTitleHeaderLineHeight(std::move(props));
        } else if ((usage & styleUsageImage) == 0 && !props.HasKey(model::SymBreakInside) &&
                   props.HasKey(model::SymLineHeight)) {
            // Reached by styles used for neither text, inline content nor images. They lose their
            // line height unless a break-inside is set, as applyKFXEnhancements does together with
            // a line height for titles.
            props.Delete(model::SymLineHeight);
        }
        // The fragment carries its name twice, as its id and as a property, and both must agree.
        props.Set(model::SymStyleName, model::SymbolByNameValue{name});
        out.push_back(model::NewNamedFragment(model::SymStyle, name, std::move(props)));
    }
    return out;
}

}  // namespace zevo::convert::kfx::style
