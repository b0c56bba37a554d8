/*
 * Reduces parsed CSS to what KFX output uses: a flat list of rules, weight symbols and family
 * names. The functions share only constants and keep no state, so they can be called in any order.
 * Input that maps to nothing gives an empty result instead of an error.
 */
#include "convert/kfx/model/css.h"

#include <array>
#include <cmath>

#include "common/strings.h"

namespace zevo::convert::kfx::model {
namespace {

constexpr css::MediaContext kKFXMedia{true, true, false};

constexpr KFXSymbol kWeightLight = KFXSymbol(357), kWeightNormal = SymNormal, kWeightMedium = KFXSymbol(359),
                    kWeightSemiBold = KFXSymbol(360), kWeightBold = SymBold;

constexpr std::array<std::string_view, 13> kGenericFamilies = {
    "math",      "emoji",     "serif",      "cursive",      "fantasy",      "fangsong",     "ui-serif",
    "monospace", "system-ui", "sans-serif", "ui-rounded",   "ui-monospace", "ui-sans-serif"};

// The result is a view into s and lives no longer than that text.
std::string_view TrimChars(std::string_view s, std::string_view chars) {
    const auto b = s.find_first_not_of(chars);
    if (b == std::string_view::npos) return {};
    return s.substr(b, s.find_last_not_of(chars) - b + 1);
}

}  // namespace

// The pointers hold only while the sheet's items stay in place. A null sheet gives an empty list.
std::vector<const css::Rule*> flattenStylesheetForKFX(const css::Stylesheet* sheet) {
    std::vector<const css::Rule*> rules;
    if (sheet == nullptr) return rules;
    for (const auto& item : sheet->Items) {
        if (item.Rule) {
            rules.push_back(&*item.Rule);
        } else if (item.MediaBlock && item.MediaBlock->Query.Evaluate(kKFXMedia)) {
            for (const auto& r : item.MediaBlock->Rules) rules.push_back(&r);
        }
    }
    return rules;
}

std::optional<KFXSymbol> ConvertFontWeight(const css::Value& v) {
    const std::string kw = common::AsciiLower(v.Keyword);
    if (kw == "bold" || kw == "bolder") return kWeightBold;
    if (kw == "normal") return kWeightNormal;
    if (kw == "medium") return kWeightMedium;
    if (kw == "lighter") return kWeightLight;
    // Negated so that NaN is refused together with zero and negative numbers.
    if (!(v.Value > 0)) return std::nullopt;
    // The fraction is cut before the steps are compared: 599.9 counts as 599 and is medium, 300.5
    // counts as 300 and is light, 301 is normal.
    const double w = std::trunc(v.Value);
    if (w >= 700) return kWeightBold;
    if (w >= 600) return kWeightSemiBold;
    if (w >= 500) return kWeightMedium;
    if (w > 300) return kWeightNormal;
    return kWeightLight;
}

std::string ToKFXFontFamily(std::string_view family) {
    const auto name = TrimChars(family, "\"'");
    if (name.empty()) return {};
    return "nav-" + std::string(name);
}

std::string ToKFXFontFamilyFromCSS(std::string_view families) {
    // Without a comma, find gives npos and substr takes the whole text. The list "Open Sans",
    // serif ends as nav-Open Sans.
    const auto name = TrimChars(families.substr(0, families.find(',')), " \t\n\r\f\"'");
    if (name.empty()) return {};
    const std::string lower = common::AsciiLower(name);
    if (lower == "default") return "default";
    // Tested in lower case but returned as written, so the prefix is not added twice.
    if (lower.starts_with("nav-")) return std::string(name);
    for (auto g : kGenericFamilies)
        if (lower == g) return lower;
    return "nav-" + std::string(name);
}

}  // namespace zevo::convert::kfx::model
