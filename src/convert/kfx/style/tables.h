// The built-in style tables of HTML and CSS styling: the style map (944 rows, compiled
// in from the output of scripts/gen-kfx-stylemap), the ignorable patterns (the CSS
// properties dropped before conversion, 293 rows, compiled in), and the reading of table
// texts: a KFX property name as the CSS property it stands for, a table value (a number
// with an optional unit, or a keyword) as a CSS value. The style list of the merge rules is in merge.h.
#pragma once

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "css/model.h"

namespace zevo::convert::kfx::style {

// The key of a style map row: an element ("" any, "special_tag" for attributes any
// element may carry), a CSS property or HTML attribute, an exact value ("" any) and a
// unit or the markers "color_unit" and "special_unit". Equal when all four are.
struct HTMLKey {
    std::string Tag;
    std::string Attr;
    std::string Value;
    std::string Unit;
    bool operator==(const HTMLKey&) const = default;
};

// One row of the style map.
struct StyleMapEntry {
    HTMLKey Key;
    std::string Property;   // KFX property names, comma-separated
    std::string Value;      // fixed values parallel to the names; "" when the CSS gives it
    std::string Unit;       // units of the fixed values
    std::string ValueType;  // "string", "measure", "int", ... parallel to the names
    std::string Display;    // the CSS display the element implies
    std::string Transformer;                       // the converter class, "" for plain rows
    std::map<std::string, std::string> CSSStyles;  // declarations the element implies
    bool IgnoreHTML = false;
};

// A CSS property dropped before conversion: "*" in a field matches any text, any other
// text only itself.
struct IgnorablePattern {
    std::string_view Tag;
    std::string_view Style;
    std::string_view Value;
    std::string_view Unit;
};

// The 293 ignorable patterns.
std::span<const IgnorablePattern> defaultIgnorablePatterns();

// The 944 style map rows in table order (converter classes with their full names),
// built on first use and never changed.
const std::vector<StyleMapEntry>& defaultStyleMapEntries();

// "text_combine" is "text-combine-upright", "text_alignment" "text-align", any other
// name itself with "_" as "-"; an empty name or one holding "." or "," has none.
std::optional<std::string> propertyToCSSName(std::string_view prop);

// The trimmed text as a CSS value: a whole finite number with unit as its unit; else a
// leading number ("+", "-", "." and digits) with the rest as its unit (unit when there
// is no rest); else a keyword. Empty text gives an empty value; "inf" and "nan" are
// keywords.
css::Value parseStyleMapCSSValue(std::string_view val, std::string_view unit);

}  // namespace zevo::convert::kfx::style
