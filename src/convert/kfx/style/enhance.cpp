// What the Kindle renderer needs of particular styles: titles laid out as titles and
// kept together, page breaks as yj breaks, link colours for both link states.
#include <algorithm>
#include <array>

#include "convert/kfx/model/numbers.h"
#include "convert/kfx/style/registry.h"

namespace zevo::convert::kfx::style {

using model::StructValue;
using model::Value;

namespace {

constexpr std::array<std::string_view, 20> kBlockStyleNames = {
    "cite",         "poem",          "image",         "stanza",        "section",
    "footnote",     "vignette",      "epigraph",      "emptyline",     "main-body",
    "toc-title",    "other-body",    "poem-title",    "annotation",    "body-title",
    "stanza-title", "chapter-title", "footnote-body", "section-title", "footnote-title",
};

// The length test comes first and guards both index reads. "hr", "h0" and "h7" all fail.
bool IsHeading(std::string_view name) {
    return name.size() == 2 && name[0] == 'h' && name[1] >= '1' && name[1] <= '6';
}

bool HasTitleLayout(std::string_view name) {
    return IsHeading(name) || name.ends_with("-title-header") || name == "toc-title" || name == "annotation-title";
}

}  // namespace

// Exact names are looked up first, then the families whose names carry a suffix, such as
// "vignette-" plus a position.
bool isBlockStyleName(std::string_view name) {
    if (std::find(kBlockStyleNames.begin(), kBlockStyleNames.end(), name) != kBlockStyleNames.end()) return true;
    return name.starts_with("section-title-wrap-h") || name.starts_with("section-title-vig-h") ||
           name.starts_with("vignette-");
}

// The wrap prefix needs its own test, since "section-title-wrap-h1" does not end in "-title". Of
// the names with that ending, three are held out: "toc-title", for one, gets the title layout but
// no break rule.
bool shouldHaveBreakInsideAvoid(std::string_view name) {
    if (name == "body-title" || name == "chapter-title" || name == "section-title" ||
        name.starts_with("section-title-wrap-h"))
        return true;
    return name.ends_with("-title") && name != "footnote-title" && name != "annotation-title" && name != "toc-title";
}

// A yj break that is already set wins over the one derived from the keep property. The keep
// property goes away in either case, also when its value is not a symbol and nothing could be
// carried over.
void convertPageBreaksToYjBreaks(StructValue& props) {
    const auto move = [&](model::KFXSymbol from, model::KFXSymbol to) {
        const Value* v = props.Find(from);
        if (v == nullptr) return;
        if (!props.HasKey(to))
            if (const auto* s = v->As<model::SymbolValue>()) props.Set(to, *s);
        props.Delete(from);
    };
    move(model::SymKeepFirst, model::SymYjBreakBefore);
    move(model::SymKeepLast, model::SymYjBreakAfter);
    // Both removals follow the moves, so they also catch a value that has just arrived from the
    // keep property. A keep-first of "always", for example, becomes a yj break before and is then
    // dropped here.
    if (props.HasKey(model::SymBreakInside)) props.Delete(model::SymYjBreakBefore);
    if (props.GetSymbol(model::SymYjBreakBefore) == model::SymAlways) props.Delete(model::SymYjBreakBefore);
}

// The order of the steps matters: page breaks are converted before the break-inside default is
// set. The other way round, the default "avoid" would make convertPageBreaksToYjBreaks drop the yj
// break before of every title it applies to.
StyleDef applyKFXEnhancements(std::string_view name, StyleDef def) {
    StructValue& props = def.Properties;
    if (HasTitleLayout(name)) {
        if (!props.HasKey(model::SymLayoutHints))
            props.Set(model::SymLayoutHints, model::ListValue{model::SymTreatAsTitle});
        props.Delete(model::SymMarginBottom);
    }
    convertPageBreaksToYjBreaks(props);
    if (shouldHaveBreakInsideAvoid(name)) {
        // Break-inside and line height are defaults here: values the style already has stay.
        if (!props.HasKey(model::SymBreakInside)) props.Set(model::SymBreakInside, model::SymAvoid);
        if (!props.HasKey(model::SymLineHeight))
            props.Set(model::SymLineHeight, model::DimensionValue(1, model::SymUnitLh));
    }
    if (name.starts_with("link-")) {
        if (const Value* color = props.Find(model::SymTextColor)) {
            // The colour is copied into the link struct first, because the pointer refers into
            // props, which the next lines change. Both link states get the same colour, and the
            // plain text colour is removed.
            const Value link = StructValue().Set(model::SymTextColor, *color);
            props.Set(model::SymLinkUnvisitedStyle, link).Set(model::SymLinkVisitedStyle, link);
            props.Delete(model::SymTextColor);
        }
    }
    return def;
}

}  // namespace zevo::convert::kfx::style
