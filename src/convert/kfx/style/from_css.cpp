/*
 * Builds a book's style registry by running a fixed series of passes over one shared
 * StyleRegistry, which starts out with the built-in styles. Pseudo-element texts go into a side
 * table of the registry, while the other rules pass through the mapper and are registered as
 * styles. Only then do the adjustments run, because they compare and edit the styles as the book
 * has left them. The per-style enhancements come last and see the final properties. Warnings are
 * collected for the caller, whereas ignored root margins go straight to the log.
 */
#include "convert/kfx/style/from_css.h"

#include <fmt/format.h>

#include "common/quote.h"
#include "common/strings.h"
#include "convert/kfx/model/css.h"
#include "convert/kfx/model/numbers.h"
#include "convert/kfx/model/readers.h"
#include "convert/kfx/style/mapper.h"
#include "convert/kfx/style/selectors.h"

namespace zevo::convert::kfx::style {

namespace m = model;
namespace lg = utils::log;

namespace {

struct DescendantDefault {
    std::string_view name;
    m::StructValue props;
};

// The built-in properties of the styles the cascade replaces inside headings.
const std::vector<DescendantDefault>& descendantReplacementDefaults() {
    // These values are the yardstick for what a book has changed, so they have to agree with the
    // built-in sub, sup and small. If they drift apart, an untouched style looks changed and is
    // copied into the headings.
    static const std::vector<DescendantDefault> defaults = {
        {"sub", m::StructValue()
                    .SetSymbol(m::SymBaselineStyle, m::SymSubscript)
                    .Set(m::SymFontSize, m::DimensionValue(0.75, m::SymUnitRem))},
        {"sup", m::StructValue()
                    .SetSymbol(m::SymBaselineStyle, m::SymSuperscript)
                    .Set(m::SymFontSize, m::DimensionValue(0.75, m::SymUnitRem))},
        {"small", m::StructValue().Set(m::SymFontSize, m::DimensionValue(0.833333, m::SymUnitEm))},
    };
    return defaults;
}

}  // namespace

// The length test keeps a lone quote character from matching as both the opening and the closing
// quote. A quoted empty string gives the same empty result as "none".
std::string parseCSSContent(const css::Value& value) {
    const std::string_view t = common::TrimSpace(value.Raw);
    if (t == "none" || t == "normal" || t.size() < 2) return {};
    if ((t.front() == '"' && t.back() == '"') || (t.front() == '\'' && t.back() == '\''))
        return std::string(t.substr(1, t.size() - 2));
    return {};
}

// 8 and 7 are the lengths of "--before" and "--after", so "note--before" is stored under "note". A
// later text for the same side replaces the earlier one, and the other side stays.
void registerPseudoContentByName(StyleRegistry& reg, std::string_view styleName, std::string text) {
    auto& map = reg.PseudoContent();
    if (!map) map.emplace();
    if (styleName.ends_with("--before")) {
        (*map)[std::string(styleName.substr(0, styleName.size() - 8))].Before = std::move(text);
    } else if (styleName.ends_with("--after")) {
        (*map)[std::string(styleName.substr(0, styleName.size() - 7))].After = std::move(text);
    }
}

// Works on rules that have a pseudo-element and a content declaration; other rules pass without a
// warning. The remaining properties are reported even when the content itself yields no text.
std::vector<std::string> extractPseudoContent(StyleRegistry& reg, const css::Stylesheet* sheet) {
    std::vector<std::string> warnings;
    if (sheet == nullptr) return warnings;
    for (const css::Rule* rule : m::flattenStylesheetForKFX(sheet)) {
        const css::Selector& sel = rule->Selector;
        if (sel.Pseudo == css::PseudoNone) continue;
        const css::Value* content = rule->Properties.Get("content");
        if (content == nullptr) continue;
        for (const auto& [name, _] : rule->Properties) {
            if (name == "content") continue;
            warnings.push_back(fmt::format(
                "pseudo-element {} has property {} which will be ignored (only 'content' is supported)",
                common::Quote(sel.Raw), common::Quote(name)));
        }
        if (std::string text = parseCSSContent(*content); !text.empty())
            registerPseudoContentByName(reg, selectorStyleName(sel), std::move(text));
    }
    return warnings;
}

// The number stays and only the unit changes, so 0.6rem becomes 0.6em. The size then relates to
// the surrounding heading instead of the root.
m::Value convertFontSizeToEm(const m::Value& value) {
    if (auto p = m::measureParts(value); p && p->unit == m::SymUnitRem) return m::DimensionValue(p->value, m::SymUnitEm);
    return value;
}

bool stylePropsMatchDefaults(const m::StructValue& a, const m::StructValue& b) { return a == b; }

// Only properties listed in the defaults can be carried over. If a book sets sub to 0.6rem and
// adds a colour, h1--sub to h6--sub get a font size of 0.6em, but neither the colour nor the
// unchanged baseline style.
void propagateToHeadingDescendants(StyleRegistry& reg) {
    for (const DescendantDefault& d : descendantReplacementDefaults()) {
        const StyleDef* style = reg.Find(d.name);
        if (style == nullptr || stylePropsMatchDefaults(style->Properties, d.props)) continue;
        m::StructValue changed;
        for (const auto& f : d.props) {
            const m::Value* have = style->Properties.Find(f.key);
            // A property the book's style lacks is not treated as changed, so the heading variants
            // keep theirs.
            if (have != nullptr && !(*have == f.value)) changed.Set(f.key, *have);
        }
        if (changed.Empty()) continue;
        for (int n = 1; n <= 6; ++n) {
            StyleDef* h = reg.MutableStyle(fmt::format("h{}--{}", n, d.name));
            // Heading variants that are not registered are skipped, not created.
            if (h == nullptr) continue;
            for (const auto& f : changed)
                h->Properties.Set(f.key, f.key == m::SymFontSize ? convertFontSizeToEm(f.value) : f.value);
        }
    }
}

// Propagation runs after the removals and over the registered book styles, so it must not move
// ahead of Register.
void applyKFXStyleAdjustments(StyleRegistry& reg) {
    for (std::string_view name : {"footnote-title-first", "footnote-title-next"}) {
        if (StyleDef* s = reg.MutableStyle(name)) {
            s->Properties.Delete(m::SymMarginTop);
            s->Properties.Delete(m::SymMarginBottom);
        }
    }
    for (std::string_view name : {"code", "footnote-title"})
        if (StyleDef* s = reg.MutableStyle(name)) s->Properties.Delete(m::SymTextAlignment);
    propagateToHeadingDescendants(reg);
}

// Reads the registry without changing it. A margin that measures zero in any unit is passed over,
// while a value that cannot be measured is still reported, as text and without a unit.
void logIgnoredRootVerticalMargins(const StyleRegistry& reg, const lg::Logger& log) {
    for (std::string_view name : {"html", "body"}) {
        const StyleDef* s = reg.Find(name);
        if (s == nullptr) continue;
        for (auto [css, sym] : {std::pair{"margin-top", m::SymMarginTop}, std::pair{"margin-bottom", m::SymMarginBottom}}) {
            const m::Value* v = s->Properties.Find(sym);
            if (v == nullptr || v->IsNull()) continue;
            const auto parts = m::measureParts(*v);
            if (parts && parts->value == 0) continue;
            std::vector<lg::Field> fields = {
                lg::String("selector", name), lg::String("property", css),
                lg::String("reason", "vertical margins on root elements are not modeled for split KFX storylines")};
            if (parts) {
                fields.push_back(lg::Float("value", parts->value));
                fields.push_back(lg::String("unit", m::Name(parts->unit)));
            } else {
                fields.push_back(lg::String("value", traceFormatValue(*v)));
            }
            if (log.Enabled(lg::Level::Warn))
                log.Log(lg::Level::Warn, "Ignoring KFX root vertical margin", std::move(fields));
        }
    }
}

void PostProcessForKFX(StyleRegistry& reg) {
    StyleTracer* tracer = reg.Tracer();
    // A copy of the order, so the walk does not depend on the registry's own list while styles are
    // being replaced.
    const std::vector<std::string> names = reg.Order();
    for (const std::string& name : names) {
        StyleDef* s = reg.MutableStyle(name);
        if (s == nullptr) continue;
        // The count is taken before the style is moved away and stands in for a full comparison:
        // the trace entry depends on the number of properties.
        const std::size_t before = s->Properties.Len();
        *s = applyKFXEnhancements(name, std::move(*s));
        if (s->Properties.Len() != before && TraceEnabled(tracer))
            tracer->TracePostProcess(name, "KFX enhancements applied", s->Properties);
    }
}

// A null or empty sheet leaves the built-in styles alone, but the adjustments and enhancements
// below still run on them.
RegistryFromCSS NewStyleRegistryFromCSS(const css::Stylesheet* sheet, StyleTracer* tracer, const lg::Logger& log) {
    RegistryFromCSS out{DefaultStyleRegistry(), {}};
    StyleRegistry& reg = out.Registry;
    reg.SetTracer(tracer);
    const StyleMapper mapper = NewStyleMapper(tracer, log);
    if (sheet != nullptr) {
        const std::size_t rules = m::flattenStylesheetForKFX(sheet).size();
        if (rules > 0) {
            // Runs before the mapper so that its warnings come first. The two passes do not
            // overlap, since MapStylesheet skips rules with a pseudo-element.
            out.Warnings = extractPseudoContent(reg, sheet);
            MappedStylesheet mapped = mapper.MapStylesheet(sheet);
            const std::size_t mapWarnings = mapped.Warnings.size();
            for (std::string& w : mapped.Warnings) out.Warnings.push_back(std::move(w));
            const std::size_t styles = mapped.Defs.size();
            // Registration follows the order of the mapped definitions, which later decides the
            // order of PostProcessForKFX and of the fragments.
            for (StyleDef& def : mapped.Defs) reg.Register(std::move(def));
            log.Debug("CSS styles loaded",
                      {lg::Int("rules", std::int64_t(rules)), lg::Int("styles", std::int64_t(styles)),
                       lg::Int("warnings", std::int64_t(mapWarnings)),
                       lg::Int("pseudo_content", std::int64_t(reg.PseudoContent() ? reg.PseudoContent()->size() : 0))});
        }
    }
    // The margin check has to see the mapped styles, and the enhancements must be last, as they
    // work on what the adjustments leave.
    applyKFXStyleAdjustments(reg);
    logIgnoredRootVerticalMargins(reg, log);
    PostProcessForKFX(reg);
    return out;
}

}  // namespace zevo::convert::kfx::style
