// The cascade around blocks, images and empty lines: positions without the root side
// margins, container margins, empty-line spacing and image styles.
#include <algorithm>
#include <array>

#include "convert/kfx/model/numbers.h"
#include "convert/kfx/model/readers.h"
#include "convert/kfx/style/context.h"
#include "convert/kfx/style/css_values.h"
#include "convert/kfx/style/merge.h"

namespace zevo::convert::kfx::style {

using model::KFXSymbol;
using model::StructValue;
using model::Value;

namespace {

// The comparison is exact, so a composite name such as "body--p" does not count as a root style.
bool IsRootName(std::string_view n) { return n == "html" || n == "body"; }

// What an image style never takes over from the styles it is built from.
bool IsImageExcluded(KFXSymbol k) {
    // The sizes are left out because the callers that copy styles through this test set their own
    // width afterwards. resolveBlockImage reads the alignment before it asks here, since centring
    // still decides the placement of the box.
    switch (k) {
        case model::SymTextAlignment:
        case model::SymTextIndent:
        case model::SymLineHeight:
        case model::SymWidth:
        case model::SymHeight:
        case model::SymMinWidth:
        case model::SymMaxHeight:
        case model::SymMaxWidth:
            return true;
        default:
            return false;
    }
}

// Containers whose vertical margins a block image does not take over.
bool IsContainerStyleName(std::string_view n) {
    static constexpr std::array<std::string_view, 7> kNames = {"cite",     "poem",       "stanza",    "epigraph",
                                                               "footnote", "annotation", "blockquote"};
    return std::find(kNames.begin(), kNames.end(), n) != kNames.end();
}

}  // namespace

std::optional<Value> subtractCumulative(const Value& existing, const Value& subtract) {
    if (auto d = mergeMeasure(existing, subtract, [](double e, double s) { return e - s; })) return d;
    // A measure that mergeMeasure could not combine ends here. Falling through to the plain-number
    // case could lose its unit, for example when a percentage is taken from an em value.
    if (model::measureParts(existing) || model::measureParts(subtract)) return std::nullopt;
    const auto e = model::numericFromAny(existing);
    const auto s = model::numericFromAny(subtract);
    if (e && s) return Value(*e - *s);
    return std::nullopt;
}

double extractMarginValue(const StructValue& props, KFXSymbol sym) {
    const Value* v = props.Find(sym);
    if (v == nullptr) return 0;
    const auto m = model::measureParts(*v);
    if (!m) return 0;
    // One lh counts as 1.2em, so a margin of 0.6em gives 0.5. Units other than em and lh fall
    // through to 0.
    if (m->unit == model::SymUnitEm) return model::RoundSignificant(m->value / 1.2, model::SignificantFigures);
    if (m->unit == model::SymUnitLh) return m->value;
    return 0;
}

std::optional<Value> StyleContext::rootHorizontalMargin(KFXSymbol sym) const {
    std::optional<Value> out;
    // The html value comes first and body is accumulated onto it. If only one of the two has the
    // property, that value is returned as it stands.
    for (std::string_view n : {"html", "body"}) {
        auto r = resolved(n);
        if (!r) continue;
        const Value* v = r->Find(sym);
        if (v == nullptr) continue;
        out = out ? mergeCumulative(*out, *v).first : *v;
    }
    return out;
}

StyleContext StyleContext::WithoutRootHorizontalMargins() const {
    // The step depends on nothing but the position, so its memo key has an empty tag and class
    // list. With tracing enabled the memo is bypassed and the work is done again.
    if (registry_ != nullptr && !TraceEnabled(registry_->Tracer()))
        if (const auto* known = registry_->findCascadePosition(cascadeID_, 'W', "", "");
            known != nullptr && known->values)
            return withValues(known->id, known->values);
    StyleContext out = *this;  // registry and state shared
    // Other contexts may share the current values, so the changes go into a copy.
    cascadeValues nv = vals();
    for (KFXSymbol side : {model::SymMarginLeft, model::SymMarginRight}) {
        auto it = nv.origins.find(side);
        if (it == nv.origins.end()) continue;
        auto& contributors = it->second.contributors;
        // A side without a root contributor keeps its margin. An empty contributor set also leaves
        // here, so the all_of test below never sees one.
        if (std::none_of(contributors.begin(), contributors.end(), [](const std::string& c) { return IsRootName(c); }))
            continue;
        // When nothing but html and body made the margin, the inherited value and its origin go
        // together and no subtraction is needed.
        if (std::all_of(contributors.begin(), contributors.end(), [](const std::string& c) { return IsRootName(c); })) {
            nv.inherited.Delete(side);
            nv.origins.erase(it);
            continue;
        }
        // Root and other styles both contributed, so only the root share is taken out: with 3em
        // inherited and 1em from body, 2em remains. If the units do not combine, the side keeps
        // its value and its contributor names, which still match each other.
        const auto root = rootHorizontalMargin(side);
        const Value* cur = nv.inherited.Find(side);
        if (!root || cur == nullptr) continue;
        auto rest = subtractCumulative(*cur, *root);
        if (!rest) continue;
        if (isZeroMargin(&*rest))
            nv.inherited.Delete(side);
        else
            nv.inherited.Set(side, *rest);
        // This must follow the Set above, because the move empties rest. A side whose remainder is
        // zero loses its inherited entry but keeps an origin naming the other contributors.
        it->second.value = std::move(*rest);
        std::erase_if(contributors, [](const std::string& c) { return IsRootName(c); });
    }
    out.values_ = std::make_shared<const cascadeValues>(std::move(nv));
    // The step reads only held styles and creates none.
    if (registry_ != nullptr) out.cascadeID_ = registry_->cascadeID(cascadeID_, 'W', "", "", out.values_);
    return out;
}

std::pair<double, double> StyleContext::ExtractContainerMargins(std::string_view tag, std::string_view classes) const {
    if (registry_ == nullptr) return {0, 0};
    const auto names = SplitClassNames(classes);
    // The class styles must be ensured before resolved looks them up below.
    for (auto c : names) registry_->EnsureBaseStyle(c);
    StructValue C;
    if (auto r = resolved(tag)) C = *r;
    // Values replace each other here instead of accumulating, so the last class that sets a margin
    // decides it. The enclosing scopes play no part.
    for (auto c : names)
        if (auto r = resolved(c))
            for (const auto& f : *r) C.Set(f.key, f.value);
    return {extractMarginValue(C, model::SymMarginTop), extractMarginValue(C, model::SymMarginBottom)};
}

double StyleContext::GetEmptyLineMargin(std::string_view styleSpec, const StyleRegistry* registry) const {
    if (registry == nullptr) return 0;
    const StyleDef* def = registry->Find(styleSpec);
    if (def == nullptr) return 0;
    const StructValue props = registry->resolveInheritance(*def).Properties;
    const Value* mt = props.Find(model::SymMarginTop);
    const auto m = mt != nullptr ? model::measureParts(*mt) : std::nullopt;
    // A style that exists but has no positive top margin still gives the default spacing; only a
    // missing style or registry gives 0.
    if (!m || !(m->value > 0)) return 0.5;
    double r = 0.5;
    // Each case converts to em and halves: 1lh is 1.2em and gives 0.6, 12pt and 16px are both 1em
    // and give 0.5. A percentage is read as a share of one lh, so 50 percent gives 0.3.
    switch (m->unit) {
        case model::SymUnitEm:
        case model::SymUnitRem:
            r = m->value * 0.5;
            break;
        case model::SymUnitLh:
            r = m->value * 0.6;
            break;
        case model::SymUnitPercent:
            r = m->value / 100 * 0.6;
            break;
        case model::SymUnitPt:
            r = m->value / 12 * 0.5;
            break;
        case model::SymUnitPx:
            r = m->value * 0.0625 * 0.5;
            break;
        default:
            return 0.5;
    }
    return model::RoundSignificant(r, model::SignificantFigures);
}

void StyleContext::AddEmptyLineMargin(double margin) const {
    // A const method can write here because the state sits behind a shared pointer. Two calls with
    // 0.5 leave 0.5 pending, not 1.
    if (emptyLine_) emptyLine_->pendingMargin = margin;
}

double StyleContext::ConsumePendingMargin() const {
    if (!emptyLine_) return 0;
    // Reading and clearing in one step lets only the first element that asks receive the space.
    return std::exchange(emptyLine_->pendingMargin, 0.0);
}

std::string StyleContext::ResolveImage(std::string_view classes) const {
    if (registry_ == nullptr) return {};
    StructValue M = resolveProperties("img", classes);
    // Only the text properties are removed; a width or height from the cascade stays, unlike in
    // the two functions for images of known size.
    M.Delete(model::SymTextAlignment).Delete(model::SymTextIndent).Delete(model::SymLineHeight);
    return registry_->RegisterResolved(std::move(M), 0, true);
}

std::pair<std::string, bool> StyleContext::ResolveImageWithDimensions(ImageKind kind, std::int64_t imageWidth,
                                                                      std::int64_t imageHeight,
                                                                      std::string_view blockStyle) const {
    if (registry_ == nullptr) return {"", false};
    if (kind == ImageInline || kind == ImageInlineFixed)
        return {resolveInlineImage({}, imageWidth, imageHeight, kind == ImageInlineFixed), false};
    return resolveBlockImage({}, imageWidth, blockStyle);
}

std::string StyleContext::resolveInlineImage(StructValue props, std::int64_t imageWidth, std::int64_t imageHeight,
                                             bool fixed) const {
    if (registry_ == nullptr) return {};
    registry_->EnsureBaseStyle("image-inline");
    if (auto r = resolved("image-inline"))
        for (const auto& f : *r)
            if (!IsImageExcluded(f.key)) props.Set(f.key, f.value);
    // Set after the copy so that image-inline cannot override the baseline or the size. At 0.0625
    // per pixel, a 32 pixel width becomes 2em, or 2rem when fixed, which the font size of a
    // heading does not scale.
    props.Set(model::SymBaselineStyle, model::SymCenter);
    const KFXSymbol unit = fixed ? model::SymUnitRem : model::SymUnitEm;
    props.Set(model::SymWidth, model::DimensionValue(double(imageWidth) * 0.0625, unit));
    props.Set(model::SymHeight, model::DimensionValue(double(imageHeight) * 0.0625, unit));
    return registry_->RegisterResolved(std::move(props), 0, true);
}

std::pair<std::string, bool> StyleContext::resolveBlockImage(StructValue props, std::int64_t imageWidth,
                                                             std::string_view blockStyle) const {
    if (registry_ == nullptr) return {"", false};
    const double widthPercent = ImageWidthPercent(imageWidth);
    // This is a substring test on the whole list, so a class such as "image-wide" also makes the
    // image standalone.
    const bool standalone = blockStyle.find("image") != std::string_view::npos;
    bool centred = false;
    // Words are applied in list order, and a later one replaces what an earlier one set.
    for (auto word : SplitClassNames(blockStyle)) {
        registry_->EnsureBaseStyle(word);
        auto r = resolved(word);
        if (!r) continue;
        for (const auto& f : *r) {
            // Alignment is never copied. It only records that some word asks for centring, which
            // becomes a box alignment below.
            if (f.key == model::SymTextAlignment) {
                const auto* s = f.value.As<model::SymbolValue>();
                if (s != nullptr && s->id == model::SymCenter) centred = true;
                continue;
            }
            if (IsImageExcluded(f.key)) continue;
            // The container's own top and bottom margins are skipped for an image that is not
            // standalone; its other properties are still copied.
            if ((f.key == model::SymMarginTop || f.key == model::SymMarginBottom) && !standalone &&
                IsContainerStyleName(word))
                continue;
            props.Set(f.key, f.value);
        }
    }
    if (standalone) {
        // Applied after the words, so image-block wins wherever both set a property.
        registry_->EnsureBaseStyle("image-block");
        if (auto r = resolved("image-block"))
            for (const auto& f : *r)
                if (!IsImageExcluded(f.key)) props.Set(f.key, f.value);
    }
    props.Set(model::SymWidth, model::DimensionValue(widthPercent, model::SymUnitPercent));
    if (standalone || centred) {
        props.Set(model::SymBoxAlign, model::SymCenter);
    } else {
        // An inherited left margin replaces the one from the words. Only when neither exists does
        // the text indent of the block serve as the left margin.
        if (const Value* ml = vals().inherited.Find(model::SymMarginLeft)) props.Set(model::SymMarginLeft, *ml);
        if (!props.HasKey(model::SymMarginLeft))
            if (auto indent = ResolveProperty("", blockStyle, model::SymTextIndent))
                props.Set(model::SymMarginLeft, std::move(*indent));
    }
    // IsImageExcluded kept out any line height from the styles, so each block image gets exactly
    // 1lh.
    props.Set(model::SymLineHeight, model::DimensionValue(1, model::SymUnitLh));
    return {registry_->RegisterResolved(std::move(props), 0, true), false};
}

std::string ensureFixedBlockImageMargins(StyleRegistry* styles, std::string_view baseStyle, double mtLh, double mbLh) {
    if (styles == nullptr || baseStyle.empty()) return std::string(baseStyle);
    const StyleDef* def = styles->Find(baseStyle);
    if (def == nullptr) return std::string(baseStyle);
    // Working on a copy leaves the base style as registered, so other images that use it keep
    // their margins.
    StructValue props = def->Properties;
    props.Set(model::SymMarginTop, model::DimensionValue(mtLh, model::SymUnitLh));
    props.Set(model::SymMarginBottom, model::DimensionValue(mbLh, model::SymUnitLh));
    return styles->RegisterResolved(std::move(props), styles->Usage(baseStyle), true);
}

}  // namespace zevo::convert::kfx::style
