// The style mapper: the rules of a book's stylesheet become named KFX style definitions
// for the registry. Each rule's declarations lose the ignorable ones, gain those its
// element and values imply through the style map read backwards, go through the CSS
// property converter, and then the KFX values of every style-map row the rule matches
// fill in what the converter left out (rows with a converter class of their own are
// merged over it by the merge rules). Rules of one style name overlay the earlier ones.
//
// Nothing fails; what cannot be used is passed over, with debug lines on the converter's
// "css-converter" logger ("Style ignored by mapping_ignorable_patterns", "Ignoring
// unsupported -webkit-transform") and MAP and CSS->KFX trace records.
//
//   StyleMapper mapper = NewStyleMapper(tracer, log);
//   auto [defs, warnings] = mapper.MapStylesheet(&sheet);
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "convert/kfx/model/value.h"
#include "convert/kfx/style/css_converter.h"
#include "convert/kfx/style/registry.h"
#include "convert/kfx/style/tables.h"
#include "convert/kfx/style/tracer.h"
#include "css/model.h"
#include "utils/log/log.h"

namespace zevo::convert::kfx::style {

// A style map key by its four texts, for lookups without copies.
struct HTMLKeyView {
    std::string_view Tag, Attr, Value, Unit;
    bool operator==(const HTMLKeyView&) const = default;
};

// The style map rows grouped by key, rows of one key in table order.
class StyleMap {
public:
    explicit StyleMap(std::span<const StyleMapEntry> rows);
    // The rows under a key; empty when none.
    std::span<const StyleMapEntry* const> Find(const HTMLKeyView& key) const;
    std::size_t Keys() const { return entries_.size(); }
    // True when some row's key has this attribute.
    bool HasAttr(std::string_view attr) const { return attrs_.count(attr) > 0; }

private:
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(const HTMLKeyView& k) const;
    };
    // Keys view the rows' own texts, which outlive the map.
    std::unordered_map<HTMLKeyView, std::vector<const StyleMapEntry*>, Hash> entries_;
    std::unordered_set<std::string_view> attrs_;
};

// The map of the built-in style map table, built on first use.
const StyleMap& defaultStyleMap();

// One lookup key a rule gives, with the value it came from (empty for keys of the
// selector) and the selector's element.
struct styleMapMatch {
    HTMLKey key;
    css::Value val;
    std::string element;
};

struct MappedStylesheet {
    std::vector<StyleDef> Defs;         // in the order their names were first seen
    std::vector<std::string> Warnings;  // the rules' in rule order, then the sheet's own
};

struct MappedRule {
    model::StructValue Properties;
    std::vector<std::string> Warnings;
};

class StyleMapper {
public:
    // tracer may be null.
    StyleMapper(StyleTracer* tracer, const utils::log::Logger& log);

    // An absent sheet gives nothing.
    MappedStylesheet MapStylesheet(const css::Stylesheet* sheet) const;
    MappedRule MapRule(const css::Selector& sel, const css::Properties& props) const;

    // The declarations without the ignorable ones, plus those that matching rows imply;
    // the first row to supply a CSS property wins.
    css::Properties applyStyleMapCSS(const css::Selector& sel, const css::Properties& props) const;
    css::Properties filterIgnorable(const css::Selector& sel, const css::Properties& props) const;
    // The KFX properties of one row for a match; given when there is at least one.
    std::optional<model::StructValue> styleMapKFXOverride(const StyleMapEntry& entry, const css::Value& cssVal,
                                                          std::string_view sourceAttr,
                                                          std::string_view element) const;

    const Converter& converter() const { return converter_; }

private:
    Converter converter_;
    const StyleMap* styleMap_;
};

inline StyleMapper NewStyleMapper(StyleTracer* tracer, const utils::log::Logger& log) {
    return StyleMapper(tracer, log);
}

// The keys of a rule: the selector's element and class, then four to six per
// declaration (value and unit, any value, and the special_unit and color_unit markers),
// doubled with the element when the selector has one. Declarations in name order.
std::vector<styleMapMatch> styleMapMatches(const css::Selector& sel, const css::Properties& props);
// A property the converter's table lacks that some ignorable pattern matches; the
// shorthands border, margin, padding and background never are.
bool isIgnorable(const css::Selector& sel, std::string_view propName, const css::Value& val);
// The match's value when it has content, else the row's whole value with its unit.
css::Value pickCSSValue(const css::Value& val, const StyleMapEntry& entry);
// A name merged holds, or whose shorthand (margin, padding, border, background) it holds.
bool cssPropertyCoveredByMerged(const css::Properties& merged, std::string_view prop);
std::string shorthandForProperty(std::string_view prop);
// Split at every ",", pieces trimmed, empty pieces kept; "" gives nothing.
std::vector<std::string> splitCSV(std::string_view val);

}  // namespace zevo::convert::kfx::style
