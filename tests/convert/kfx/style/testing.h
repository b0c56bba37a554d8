// Helpers of the style tests: measures in a word (Lh(1.5)), and compact texts of style
// properties for expectations ("font_size=1.5rem font_weight=bold": measures as their
// number and unit name, symbols by name, texts quoted, lists in brackets, structs in
// braces).
#pragma once

#include <string>

#include <fmt/format.h>

#include "convert/kfx/model/numbers.h"
#include "convert/kfx/model/readers.h"
#include "convert/kfx/model/value.h"
#include "css/model.h"
#include "css/parser.h"

namespace zevo::convert::kfx::style::testing {

inline model::Value Lh(double v) { return model::DimensionValue(v, model::SymUnitLh); }
inline model::Value Em(double v) { return model::DimensionValue(v, model::SymUnitEm); }
inline model::Value Rem(double v) { return model::DimensionValue(v, model::SymUnitRem); }
inline model::Value Pct(double v) { return model::DimensionValue(v, model::SymUnitPercent); }

inline std::string Describe(const model::StructValue& props);

// A stylesheet parsed from text.
inline css::Stylesheet Sheet(std::string_view text) { return css::NewParser().Parse(text); }
// The first rule of a stylesheet parsed from text ("p.x { color: red }").
inline css::Rule Rule(std::string_view text) {
    css::Stylesheet sheet = Sheet(text);
    for (auto& item : sheet.Items)
        if (item.Rule) return *item.Rule;
    return {};
}
// A CSS value by its fields.
inline css::Value Val(std::string raw, double value = 0, std::string unit = {}, std::string keyword = {}) {
    css::Value v;
    v.Raw = std::move(raw);
    v.Value = value;
    v.Unit = std::move(unit);
    v.Keyword = std::move(keyword);
    return v;
}
// A CSS value as the parser splits it ("1.5em", "rgb(1, 2, 3)").
inline css::Value CSSValue(std::string_view text) {
    css::Rule r = Rule("x{p:" + std::string(text) + "}");
    const css::Value* v = r.Properties.Get("p");
    return v ? *v : css::Value{};
}

inline std::string Describe(const model::Value& v) {
    using namespace model;
    // Six significant digits, as measures keep them.
    if (auto m = measureParts(v)) return fmt::format("{:.6g}{}", m->value, Name(m->unit));
    if (const auto* s = v.As<SymbolValue>()) return Name(s->id);
    if (const auto* t = v.As<std::string>()) return "\"" + *t + "\"";
    if (const auto* b = v.As<bool>()) return *b ? "true" : "false";
    if (const auto* i = v.As<std::int64_t>()) return std::to_string(*i);
    if (const auto* f = v.As<double>()) return fmt::format("{}f", *f);
    if (const auto* l = v.As<ListValue>()) {
        std::string out = "[";
        for (const auto& item : *l) out += (out.size() > 1 ? " " : "") + Describe(item);
        return out + "]";
    }
    if (const auto* s = v.As<StructValue>()) return "{" + Describe(*s) + "}";
    if (v.IsNull()) return "null";
    return std::string("<") + std::string(TypeName(v)) + ">";
}

inline std::string Describe(const model::StructValue& props) {
    std::string out;
    for (const auto& f : props) {
        if (!out.empty()) out += ' ';
        out += model::Name(f.key) + "=" + Describe(f.value);
    }
    return out;
}

}  // namespace zevo::convert::kfx::style::testing
