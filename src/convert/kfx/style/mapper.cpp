/*
 * Turns CSS rules into named KFX styles with the help of a table of rows, looked up by tag,
 * attribute, value and unit. For each rule, declarations to be ignored are dropped, the table
 * fills in CSS the rule does not cover, the converter produces KFX properties, and matching rows
 * are then merged over the result. One key generator serves both lookups, so they visit rows in
 * the same order. MapStylesheet applies this to the sheet in order and folds rules with the same
 * style name into one definition. The table is shared by all mappers, and tracer and log are held
 * by the converter.
 */
#include "convert/kfx/style/mapper.h"

#include <functional>

#include "common/strings.h"
#include "convert/kfx/model/css.h"
#include "convert/kfx/model/readers.h"
#include "convert/kfx/style/css_values.h"
#include "convert/kfx/style/merge.h"
#include "convert/kfx/style/selectors.h"
#include "convert/kfx/style/stylemap_values.h"

namespace zevo::convert::kfx::style {

namespace m = model;
namespace lg = utils::log;

namespace {

// Marks rows that stand for browser defaults. It is searched for as a part of the transformer
// text, not compared with the whole of it.
constexpr std::string_view kUserAgent = "UserAgentStyleAddingTransformer";

bool Has(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// The view borrows the strings of the key, which must outlive it.
HTMLKeyView View(const HTMLKey& k) { return {k.Tag, k.Attr, k.Value, k.Unit}; }

}  // namespace

// Each part is mixed with the seed so far, so the hash depends on position: a text used as tag and
// the same text used as attribute normally give different seeds.
std::size_t StyleMap::Hash::operator()(const HTMLKeyView& k) const {
    const std::hash<std::string_view> h;
    std::size_t seed = h(k.Tag);
    for (std::string_view part : {k.Attr, k.Value, k.Unit}) seed ^= h(part) + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2);
    return seed;
}

// The map stores pointers to the rows, not copies, so the rows must outlive it. Rows with equal
// keys are all kept, in table order, which decides which of them gets to fill a property first.
StyleMap::StyleMap(std::span<const StyleMapEntry> rows) {
    entries_.reserve(rows.size());
    for (const StyleMapEntry& e : rows) {
        entries_[View(e.Key)].push_back(&e);
        attrs_.insert(e.Key.Attr);
    }
}

// A key without rows gives an empty span, so callers can loop over the result without a test.
std::span<const StyleMapEntry* const> StyleMap::Find(const HTMLKeyView& key) const {
    const auto it = entries_.find(key);
    if (it == entries_.end()) return {};
    return it->second;
}

// Built on the first call and then shared, which is why a mapper can keep a plain pointer to it.
const StyleMap& defaultStyleMap() {
    static const StyleMap map(defaultStyleMapEntries());
    return map;
}

// Empty items are kept so that positions in parallel lists stay aligned: "a,,b" gives "a", "" and
// "b", and "a," gives "a" and "". An empty input gives no items at all.
std::vector<std::string> splitCSV(std::string_view val) {
    std::vector<std::string> out;
    if (val.empty()) return out;
    std::size_t start = 0;
    while (true) {
        const std::size_t comma = val.find(',', start);
        out.emplace_back(common::TrimSpace(val.substr(start, comma == std::string_view::npos ? val.npos : comma - start)));
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return out;
}

// At least one character must follow the hyphen: "margin-left" and "border-top-width" give
// "margin" and "border", while "margin" itself gives nothing.
std::string shorthandForProperty(std::string_view prop) {
    for (std::string_view base : {"margin", "padding", "border", "background"}) {
        if (prop.size() > base.size() + 1 && prop.substr(0, base.size()) == base && prop[base.size()] == '-')
            return std::string(base);
    }
    return {};
}

// A shorthand covers its longhands, so "margin" in merged keeps the table from adding
// "margin-left". It does not work the other way: "margin-left" does not cover "margin".
bool cssPropertyCoveredByMerged(const css::Properties& merged, std::string_view prop) {
    if (merged.contains(prop)) return true;
    const std::string sh = shorthandForProperty(prop);
    return !sh.empty() && merged.contains(sh);
}

// The declaration's value wins if it holds anything. The empty value that goes with selector keys
// has nothing set and so falls back to the row's value.
css::Value pickCSSValue(const css::Value& val, const StyleMapEntry& entry) {
    if (!val.Raw.empty() || !val.Keyword.empty() || !val.Unit.empty() || val.Value != 0) return val;
    return parseStyleMapCSSValue(entry.Value, entry.Unit);
}

namespace {

// Calls fn(key, value, element) for every lookup key of a rule, in the order
// styleMapMatches lists them; keys of the selector carry an empty value.
// With a map, declarations whose name no row of it carries are passed over (their keys
// find nothing).
template <typename Fn>
void forEachMatchKey(const css::Selector& sel, const css::Properties& props, const StyleMap* only, Fn&& fn) {
    // Stands in for a declaration on keys made from the selector. It is static because callbacks
    // receive it by reference.
    static const css::Value kNoValue;
    const std::string_view el = sel.Element;
    if (!el.empty()) fn(HTMLKeyView{el, "", "", ""}, kNoValue, el);
    if (!sel.Class.empty()) {
        fn(HTMLKeyView{"*", "class", sel.Class, ""}, kNoValue, el);
        fn(HTMLKeyView{el, "class", sel.Class, ""}, kNoValue, el);
    }
    std::string t;
    for (const auto& [name, val] : props) {
        if (only != nullptr && !only->HasAttr(name)) continue;
        // The keys passed on below borrow this buffer, which the next declaration overwrites, so a
        // callback that keeps a key must copy it, as styleMapMatches does.
        t = formatCSSValue(val);
        const bool color = ParseColor(val).has_value();
        const std::string_view n = name, u = val.Unit;
        // Keys without a tag come before those of the element. Without a map, a rule for "p" with
        // one non-colour declaration gives 1 + 2 * 4 = 9 keys, and with a colour 1 + 2 * 6 = 13.
        for (const std::string_view tag : {std::string_view(), el}) {
            fn(HTMLKeyView{tag, n, t, u}, val, el);
            fn(HTMLKeyView{tag, n, "", u}, val, el);
            fn(HTMLKeyView{tag, n, t, "special_unit"}, val, el);
            fn(HTMLKeyView{tag, n, "", "special_unit"}, val, el);
            if (color) {
                fn(HTMLKeyView{tag, n, t, "color_unit"}, val, el);
                fn(HTMLKeyView{tag, n, "", "color_unit"}, val, el);
            }
            // Without an element both passes would produce the same keys, and each row would be
            // applied twice.
            if (el.empty()) break;
        }
    }
}

}  // namespace

std::vector<styleMapMatch> styleMapMatches(const css::Selector& sel, const css::Properties& props) {
    std::vector<styleMapMatch> out;
    forEachMatchKey(sel, props, nullptr, [&](const HTMLKeyView& k, const css::Value& val, std::string_view el) {
        out.push_back({{std::string(k.Tag), std::string(k.Attr), std::string(k.Value), std::string(k.Unit)},
                       val,
                       std::string(el)});
    });
    return out;
}

// Properties with a KFX counterpart and the four box shorthands are never ignored, whatever the
// patterns say. For the rest, one pattern must match in all its four fields, where "*" matches
// anything.
bool isIgnorable(const css::Selector& sel, std::string_view propName, const css::Value& val) {
    if (cssToKFXProperty(propName) != nullptr) return false;
    if (propName == "border" || propName == "margin" || propName == "padding" || propName == "background") return false;
    const std::string text = formatCSSValue(val);
    for (const IgnorablePattern& p : defaultIgnorablePatterns()) {
        if ((p.Tag == "*" || p.Tag == sel.Element) && (p.Style == "*" || p.Style == propName) &&
            (p.Value == "*" || p.Value == text) && (p.Unit == "*" || p.Unit == val.Unit))
            return true;
    }
    return false;
}

StyleMapper::StyleMapper(StyleTracer* tracer, const lg::Logger& log)
    : converter_(NewConverter(log)), styleMap_(&defaultStyleMap()) {
    converter_.SetTracer(tracer);
}

css::Properties StyleMapper::filterIgnorable(const css::Selector& sel, const css::Properties& props) const {
    if (defaultIgnorablePatterns().empty()) return props;
    css::Properties out;
    for (const auto& [name, val] : props) {
        if (isIgnorable(sel, name, val)) {
            converter_.Log().Debug("Style ignored by mapping_ignorable_patterns",
                                   {lg::String("selector", sel.Raw), lg::String("property", name),
                                    lg::String("value", formatCSSValue(val))});
            continue;
        }
        out.Set(name, val);
    }
    return out;
}

// Table rows only fill gaps. Each addition is checked against merged, which holds the book's
// declarations and the additions so far, so the book wins over the table and an earlier row wins
// over a later one.
css::Properties StyleMapper::applyStyleMapCSS(const css::Selector& sel, const css::Properties& props) const {
    // The keys come from the declarations before any addition; merged is a copy of its
    // own once the first addition is made.
    const css::Properties filtered = filterIgnorable(sel, props);
    css::Properties merged = filtered;
    const bool descendant = sel.Ancestor != nullptr;
    forEachMatchKey(sel, filtered, styleMap_, [&](const HTMLKeyView& key, const css::Value&, std::string_view) {
        for (const StyleMapEntry* row : styleMap_->Find(key)) {
            // Browser defaults belong to the plain element. Added to a descendant rule, they would
            // count as declarations of that narrower rule.
            if (descendant && Has(row->Transformer, kUserAgent)) continue;
            const std::string& prop = row->Property;
            // These three names are not CSS properties, so each is translated into a CSS name and
            // value. "underline" and "strikethrough" both become text-decoration, hence whichever
            // is present first blocks the other.
            if (prop == "underline" || prop == "text_color" || prop == "strikethrough") {
                const std::string_view name = prop == "text_color" ? "color" : "text-decoration";
                const std::string_view value = prop == "underline"    ? std::string_view("underline")
                                               : prop == "text_color" ? std::string_view(row->Value)
                                                                      : std::string_view("line-through");
                if (!cssPropertyCoveredByMerged(merged, name))
                    merged.Set(std::string(name), parseStyleMapCSSValue(value, row->Unit));
            } else if (auto name = propertyToCSSName(prop)) {
                if (!cssPropertyCoveredByMerged(merged, *name) && !row->Value.empty())
                    merged.Set(std::move(*name), parseStyleMapCSSValue(row->Value, row->Unit));
            }
            if (!row->Display.empty() && !merged.contains("display"))
                merged.Set("display", parseStyleMapCSSValue(row->Display, ""));
            for (const auto& [name, value] : row->CSSStyles)
                if (!cssPropertyCoveredByMerged(merged, name)) merged.Set(name, parseStyleMapCSSValue(value, ""));
        }
    });
    return merged;
}

// Gives the KFX properties one row contributes, or nothing if it yields none or is an image row
// for an element other than img. Property, value, unit and type are comma-separated lists read in
// parallel.
std::optional<m::StructValue> StyleMapper::styleMapKFXOverride(const StyleMapEntry& entry, const css::Value& cssVal,
                                                               std::string_view sourceAttr,
                                                               std::string_view element) const {
    if (Has(entry.Transformer, "NonBlockingBlockImageTransformer") && element != "img") return std::nullopt;
    std::vector<std::string> names;
    for (std::string& n : splitCSV(entry.Property))
        if (!n.empty()) names.push_back(std::move(n));
    const std::vector<std::string> values = splitCSV(entry.Value), units = splitCSV(entry.Unit),
                                   types = splitCSV(entry.ValueType);
    // The lists may be shorter than the list of names; a missing item reads as empty.
    const auto at = [](const std::vector<std::string>& list, std::size_t i) -> std::string_view {
        return i < list.size() ? std::string_view(list[i]) : std::string_view();
    };
    m::StructValue out;
    for (std::size_t i = 0; i < names.size(); ++i) {
        css::Value value = pickCSSValue(cssVal, entry);
        // A value the row gives for this position beats the one from the declaration. With values
        // "1,2" the second property takes 2, and a third would fall back to pickCSSValue.
        if (!at(values, i).empty()) value = parseStyleMapCSSValue(at(values, i), at(units, i));
        if (auto props = convertStyleMapProp(names[i], value, at(values, i), at(units, i), at(types, i), sourceAttr,
                                             &converter_.Log()))
            for (const auto& f : *props) out.Set(f.key, f.value);
    }
    if (out.Empty()) return std::nullopt;
    return out;
}

// The table works twice here: first as CSS, so that its additions go through the normal
// conversion, then as KFX properties merged over the converted result.
MappedRule StyleMapper::MapRule(const css::Selector& sel, const css::Properties& props) const {
    const css::Properties merged = applyStyleMapCSS(sel, props);
    ConversionResult conv = converter_.ConvertRule(css::Rule{sel, merged, 0});
    m::StructValue& result = conv.Style.Properties;
    StyleTracer* tracer = converter_.Tracer();
    // A separate pass ahead of the merge, so each traced row shows the result of the conversion
    // alone, not one that earlier rows have already altered.
    if (TraceEnabled(tracer)) {
        forEachMatchKey(sel, merged, styleMap_, [&](const HTMLKeyView& key, const css::Value&, std::string_view) {
            for (const StyleMapEntry* row : styleMap_->Find(key)) {
                std::string via = "stylemap:" + row->Property;
                if (!row->Transformer.empty()) via += " (" + row->Transformer + ")";
                tracer->TraceMap(key.Attr, via, result);
            }
        });
    }
    const bool descendant = sel.Ancestor != nullptr;
    // The keys come from merged, so declarations the table added above can match rows of their own
    // here.
    forEachMatchKey(sel, merged, styleMap_, [&](const HTMLKeyView& key, const css::Value& val, std::string_view el) {
        for (const StyleMapEntry* row : styleMap_->Find(key)) {
            const bool ua = Has(row->Transformer, kUserAgent);
            if (descendant && ua) continue;
            if (Has(row->Transformer, "TransformerForWebkitTransform"))
                converter_.Log().Debug("Ignoring unsupported -webkit-transform",
                                       {lg::String("selector", sel.Raw), lg::String("value", formatCSSValue(val))});
            auto props = styleMapKFXOverride(*row, val, key.Attr, el);
            if (!props) continue;
            for (const auto& f : *props) {
                // Plain rows and browser defaults do not touch a property the conversion has
                // already set. Rows with another transformer go on to the merge rules, which
                // settle the conflict.
                if (result.HasKey(f.key) && (row->Transformer.empty() || ua)) continue;
                mergePropertyWithRules(result, f.key, f.value, mergeContextInline, tracer);
            }
        }
    });
    static const std::optional<m::KFXSymbol> snapBlock = m::symbolIDFromString("snap_block");
    // This float value is kept for img only. Were the symbol name unknown, the comparison with the
    // empty optional would fail and the float would stay.
    if (auto f = result.GetSymbol(m::SymFloat); f && f == snapBlock && sel.Element != "img") result.Delete(m::SymFloat);
    return {std::move(result), std::move(conv.Warnings)};
}

// Warnings come out in a fixed order: those of the rules as they are mapped, then those of the
// sheet itself.
MappedStylesheet StyleMapper::MapStylesheet(const css::Stylesheet* sheet) const {
    MappedStylesheet out;
    if (sheet == nullptr) return out;
    // Collected over the whole sheet beforehand, because the rule for the drop cap may stand after
    // the rule of its paragraph.
    const std::map<std::string, dropcapConfig> dropcaps = converter_.detectDropcapPatterns(sheet);
    common::StringMap<std::size_t> byName;
    StyleTracer* tracer = converter_.Tracer();
    for (const css::Rule* rule : m::flattenStylesheetForKFX(sheet)) {
        const css::Selector& sel = rule->Selector;
        if (sel.Pseudo != css::PseudoNone) continue;
        // A copy, since display may be erased below and the sheet must stay unchanged.
        css::Properties props = rule->Properties;
        bool hidden = false;
        // "display: none" is taken out before the conversion and becomes the Hidden flag. Such a
        // rule yields a definition even if no other property is left.
        if (const css::Value* d = props.Get("display"); d && d->Keyword == "none") {
            props.Erase("display");
            hidden = true;
        }
        MappedRule mapped = MapRule(sel, props);
        for (std::string& w : mapped.Warnings) out.Warnings.push_back(std::move(w));
        if (mapped.Properties.Empty() && !hidden) continue;
        std::string name = selectorStyleName(sel);
        std::string parent;
        if (sel.Ancestor) {
            // The parent of a descendant style is the style of its own subject: "h1 sub" inherits
            // from "sub", not from "h1".
            const std::string& base = !sel.Class.empty() ? sel.Class : !sel.Element.empty() ? sel.Element : sel.Raw;
            if (!base.empty() && base != name) parent = base;
        }
        // The name is that of the current rule, so the settings land on the paragraph's style and
        // not on the style of the drop cap.
        if (const auto dc = dropcaps.find(name); dc != dropcaps.end()) {
            mapped.Properties.SetInt(m::SymDropcapChars, dc->second.chars);
            mapped.Properties.SetInt(m::SymDropcapLines, dc->second.lines);
        }
        if (TraceEnabled(tracer)) tracer->TraceCSSConvert(sel.Raw, mapped.Properties);
        // A repeated name is folded into the first definition, which keeps its place and parent.
        // Later values replace earlier ones property by property: a bold rule followed by a red
        // one gives bold and red. Hidden follows the last rule.
        if (const auto it = byName.find(name); it != byName.end()) {
            StyleDef& def = out.Defs[it->second];
            for (const auto& f : mapped.Properties) def.Properties.Set(f.key, f.value);
            def.Hidden = hidden;
            continue;
        }
        // The index is taken before the push, when the size equals the position of the new entry,
        // and the name is copied into the map before it is moved from.
        byName.emplace(name, out.Defs.size());
        out.Defs.push_back(StyleDef{std::move(name), std::move(parent), std::move(mapped.Properties), false, hidden});
    }
    for (const std::string& w : sheet->Warnings) out.Warnings.push_back(w);
    return out;
}

}  // namespace zevo::convert::kfx::style
