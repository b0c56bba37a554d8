/*
 * Turns single CSS values into KFX symbols, measures and colours by means of fixed tables. Lengths
 * pass from the unit table through CSSValueToKFX to MakeDimensionValue, on which the border-radius
 * and vertical-align converters build. Keyword converters lower-case their text and look it up in
 * a small table; several then try the text as a symbol name. Colours are read into RGB components,
 * and font-size helpers convert between percentages, rem and em factors. The functions share only
 * constant tables, so they can be called in any order.
 */
#include "convert/kfx/style/css_values.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <string>
#include <vector>

#include "common/strings.h"
#include "common/utf8.h"
#include "convert/kfx/model/numbers.h"
#include "convert/kfx/model/readers.h"
#include "convert/kfx/style/tables.h"

namespace zevo::convert::kfx::style {

using model::KFXSymbol;

namespace {

// CSSValueToKFX takes the number over unchanged and swaps only the unit, so a plain 1.5 becomes
// 1.5 lh. The CSS side must be lower case, because the comparison is exact and nothing here folds
// the case of a unit.
constexpr std::array<CSSUnit, 11> kUnits = {{
    {"", model::SymUnitLh},
    {"%", model::SymUnitPercent},
    {"em", model::SymUnitEm},
    {"ex", model::SymUnitEm},
    {"lh", model::SymUnitLh},
    {"cm", model::SymUnitCm},
    {"mm", model::SymUnitMm},
    {"in", model::SymUnitIn},
    {"pt", model::SymUnitPt},
    {"px", model::SymUnitPx},
    {"rem", model::SymUnitRem},
}};

// Names are lower case because ParseColor compares them with lower-cased text. Keep the array size
// equal to the number of rows: a spare row would have an empty name and the colour 0, 0, 0, and
// empty text would then read as black.
constexpr std::array<NamedColor, 22> kNamedColors = {{
    {"black", {0, 0, 0}},        {"white", {255, 255, 255}},  {"red", {255, 0, 0}},
    {"lime", {0, 255, 0}},       {"green", {0, 128, 0}},      {"blue", {0, 0, 255}},
    {"navy", {0, 0, 128}},       {"yellow", {255, 255, 0}},   {"orange", {255, 165, 0}},
    {"purple", {128, 0, 128}},   {"fuchsia", {255, 0, 255}},  {"magenta", {255, 0, 255}},
    {"aqua", {0, 255, 255}},     {"cyan", {0, 255, 255}},     {"teal", {0, 128, 128}},
    {"olive", {128, 128, 0}},    {"maroon", {128, 0, 0}},     {"gray", {128, 128, 128}},
    {"grey", {128, 128, 128}},   {"silver", {192, 192, 192}}, {"brown", {165, 42, 42}},
    {"pink", {255, 192, 203}},
}};

// Symbols without a named constant.
constexpr KFXSymbol kBoth = KFXSymbol(421);

// One row of a keyword table: a lower-case CSS word and the symbol it stands for.
struct Word {
    std::string_view css;
    KFXSymbol kfx;
};

// Compares whole words exactly and returns the first match, so callers lower-case the text
// beforehand. The symbol is returned by value, which lets callers pass a temporary string as word.
std::optional<KFXSymbol> Lookup(std::string_view word, std::initializer_list<Word> table) {
    for (const auto& w : table)
        if (w.css == word) return w.kfx;
    return std::nullopt;
}

// The keyword, else the raw text, lower-cased.
std::string KeywordOrRaw(const css::Value& v) { return common::AsciiLower(v.Keyword.empty() ? v.Raw : v.Keyword); }

// Splits at Unicode white space (and, when commas is set, at ","), dropping empty words.
template <typename Fn>
void ForEachWord(std::string_view s, bool commas, Fn&& fn) {
    std::size_t i = 0, start = 0;
    bool inWord = false;
    while (i < s.size()) {
        std::size_t size = 1;
        const char32_t r = common::utf8::Decode(s, i, size);
        // The comma test works on the decoded character, so with commas set "over,right" gives the
        // same two words as "over right".
        const bool sep = common::IsSpace(r) || (commas && r == U',');
        if (sep) {
            // fn receives a view into s; a caller that keeps the words must keep the text alive as
            // well.
            if (inWord) fn(s.substr(start, i - start));
            inWord = false;
        } else if (!inWord) {
            inWord = true;
            start = i;
        }
        i += size;
    }
    // A word that runs to the end of the text has no separator after it and is delivered here.
    if (inWord) fn(s.substr(start));
}

// Returns 0..15, or -1 for another character, which the caller must test before doing arithmetic.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Two hexadecimal digits as one component; a pair that is not hexadecimal is 0.
int HexPair(char hi, char lo) {
    const int h = HexDigit(hi), l = HexDigit(lo);
    // One bad digit discards the whole pair: "8a" is 8 * 16 + 10 = 138, but "8g" is 0, not 128.
    return h < 0 || l < 0 ? 0 : h * 16 + l;
}

// A decimal integer (optional sign) clamped to 0..255; anything else 0.
int ColorComponent(std::string_view s) {
    // Components split at commas keep their spaces, as in "rgb(1, 2, 3)", so they are trimmed
    // here.
    s = common::TrimSpace(s);
    bool negative = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    // One sign has been removed already; a second one, or a sign with no digits, gives 0.
    if (s.empty() || s[0] == '+' || s[0] == '-') return 0;
    std::uint64_t n = 0;
    const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    // Must come before the overflow test. On overflow std::from_chars still moves past all the
    // digits, so a huge number with trailing text is 0 here, while a huge number of digits alone
    // goes on to be clamped. "50%" and "12.5" also end here as 0.
    if (p != s.data() + s.size()) return 0;
    // Too large for 64 bits is still a valid number, so it clamps to the end its sign points to.
    if (ec == std::errc::result_out_of_range) return negative ? 0 : 255;
    if (ec != std::errc()) return 0;
    if (negative) return 0;
    return int(std::min<std::uint64_t>(n, 255));
}

}  // namespace

// The spans here and below view constant arrays that live as long as the program, so they may be
// kept.
std::span<const CSSUnit> cssUnits() { return kUnits; }
std::span<const NamedColor> namedColors() { return kNamedColors; }

common::Result<KFXNumber> CSSValueToKFX(const css::Value& val) {
    for (const auto& u : kUnits)
        if (u.css == val.Unit) return KFXNumber{val.Value, u.kfx};
    return common::Failf("unsupported unit: {}", val.Unit);
}

common::Result<model::StructValue> MakeDimensionValue(const css::Value& val) {
    auto n = CSSValueToKFX(val);
    if (!n) return common::Fail(n.error());
    return model::DimensionValue(n->value, n->unit);
}

std::optional<model::Value> MakeBorderRadiusValue(const css::Value& cssVal, std::string_view rawVal,
                                                  std::string_view unit) {
    const std::string_view text = common::TrimSpace(cssVal.Raw.empty() ? rawVal : std::string_view(cssVal.Raw));
    std::vector<std::string_view> fields;
    ForEachWord(text, false, [&](std::string_view w) { fields.push_back(w); });
    if (fields.size() == 1) {
        // MakeDimensionValue fails only for an unknown unit, so rawVal is read again just when
        // cssVal carries a unit outside the table.
        if (auto m = MakeDimensionValue(cssVal)) return model::Value(std::move(*m));
        if (!rawVal.empty())
            if (auto m = MakeDimensionValue(parseStyleMapCSSValue(rawVal, unit))) return model::Value(std::move(*m));
        return std::nullopt;
    }
    // No words, or more than two, give no value; both of the two words must convert.
    if (fields.size() != 2) return std::nullopt;
    const css::Value a = parseStyleMapCSSValue(fields[0], unit), b = parseStyleMapCSSValue(fields[1], unit);
    auto ma = MakeDimensionValue(a);
    auto mb = MakeDimensionValue(b);
    if (!ma || !mb) return std::nullopt;
    // Equal measures collapse into one: "3px 3px" gives a single measure, "3px 5px" a list of both
    // in their written order.
    if (*ma == *mb) return model::Value(std::move(*ma));
    return model::Value(model::ListValue(std::move(*ma), std::move(*mb)));
}

std::optional<KFXSymbol> ConvertTextAlign(const css::Value& v) {
    return Lookup(common::AsciiLower(v.Keyword), {{"left", model::SymLeft},
                                                  {"right", model::SymRight},
                                                  {"center", model::SymCenter},
                                                  {"justify", model::SymJustify},
                                                  {"start", model::SymStart},
                                                  {"end", model::SymEnd}});
}

std::optional<KFXSymbol> ConvertWritingMode(const css::Value& v) {
    const std::string w = KeywordOrRaw(v);
    // Hyphen and underscore spellings are both accepted; other text is tried as a symbol name
    // below.
    if (auto s = Lookup(w, {{"horizontal-tb", model::SymHorizontalTb},
                            {"horizontal_tb", model::SymHorizontalTb},
                            {"vertical-rl", model::SymVerticalRl},
                            {"vertical_rl", model::SymVerticalRl},
                            {"vertical-lr", model::SymVerticalLr},
                            {"vertical_lr", model::SymVerticalLr}}))
        return s;
    return model::symbolIDFromString(w);
}

std::optional<KFXSymbol> ConvertTextCombine(const css::Value& v) {
    const std::string w = KeywordOrRaw(v);
    if (w.empty()) return std::nullopt;
    return model::symbolIDFromString(w);
}

std::optional<KFXSymbol> ConvertTextOrientation(const css::Value& v) {
    const std::string w = KeywordOrRaw(v);
    // CSS "mixed" becomes auto, and the three sideways forms share one symbol, so the direction of
    // the turn is not kept.
    if (auto s = Lookup(w, {{"mixed", model::SymAuto},
                            {"upright", model::SymUpright},
                            {"sideways", model::SymSideways},
                            {"sideways-rl", model::SymSideways},
                            {"sideways-lr", model::SymSideways}}))
        return s;
    return model::symbolIDFromString(w);
}

std::optional<KFXSymbol> ConvertTextEmphasisStyle(const css::Value& v) {
    const std::string text = KeywordOrRaw(v);
    // Filled is the default, so "dot" gives the filled dot and "open dot" or "dot open" the open
    // one.
    bool filled = true;
    std::string_view shape;
    // Word order is free; if two shapes are given the last one wins, and unknown words are
    // ignored. shape then points into text, which must stay unchanged until the return.
    ForEachWord(text, false, [&](std::string_view w) {
        if (w == "filled") filled = true;
        else if (w == "open") filled = false;
        else if (w == "dot" || w == "circle" || w == "sesame" || w == "triangle" || w == "double-circle") shape = w;
    });
    // Without a shape word the whole text is tried, which is how "doublecircle" reaches its test
    // below. A lone "filled" or "open" matches no shape and goes on to the symbol lookup.
    if (shape.empty()) shape = text;
    if (shape == "dot") return filled ? model::SymFilledDot : model::SymOpenDot;
    if (shape == "circle") return filled ? model::SymFilledCircle : model::SymOpenCircle;
    if (shape == "double-circle" || shape == "doublecircle")
        return filled ? model::SymFilledDoubleCircle : model::SymOpenDoubleCircle;
    if (shape == "triangle") return filled ? model::SymFilledTriangle : model::SymOpenTriangle;
    if (shape == "sesame") return filled ? model::SymFilledSesame : model::SymOpenSesame;
    if (text.empty()) return std::nullopt;
    return model::symbolIDFromString(text);
}

std::optional<KFXSymbol> ConvertListStyle(std::string_view value) {
    const std::string lower = common::AsciiLower(value);
    if (auto s = Lookup(common::TrimSpace(lower), {{"disc", model::SymListStyleDisc},
                                                   {"circle", model::SymListStyleCircle},
                                                   {"square", model::SymListStyleSquare},
                                                   {"decimal", model::SymListStyleNumber},
                                                   {"numeric", model::SymListStyleNumber},
                                                   {"none", model::SymNone}}))
        return s;
    // Only ids of the YJ table, so a book cannot name a system, local or unknown symbol.
    return model::symbolIDFromString(lower);
}

// Reduces the eight visible CSS line styles to solid, dashed and dotted; a style outside the table
// has no result.
std::optional<KFXSymbol> ConvertBorderStyle(std::string_view style) {
    return Lookup(common::AsciiLower(style), {{"solid", model::SymSolid},
                                              {"double", model::SymSolid},
                                              {"groove", model::SymSolid},
                                              {"ridge", model::SymSolid},
                                              {"inset", model::SymSolid},
                                              {"outset", model::SymSolid},
                                              {"dashed", model::SymDashed},
                                              {"dotted", model::SymDotted},
                                              {"none", model::SymNone},
                                              {"hidden", model::SymNone}});
}

std::optional<KFXSymbol> ConvertFloat(const css::Value& v) {
    std::string w = common::AsciiLower(v.Keyword);
    if (auto s = Lookup(w, {{"left", model::SymLeft}, {"right", model::SymRight}, {"none", model::SymNone}})) return s;
    // Symbol names are tried with underscores, so hyphens are replaced once the plain CSS words
    // have failed to match.
    std::replace(w.begin(), w.end(), '-', '_');
    return model::symbolIDFromString(w);
}

// Reads the keyword only and has no symbol-name fallback: a word outside these four gives no
// result.
std::optional<KFXSymbol> ConvertClear(const css::Value& v) {
    return Lookup(common::AsciiLower(v.Keyword),
                  {{"none", model::SymNone}, {"both", kBoth}, {"left", model::SymLeft}, {"right", model::SymRight}});
}

std::optional<KFXSymbol> convertYjBreak(const css::Value& v) {
    return Lookup(KeywordOrRaw(v),
                  {{"auto", model::SymAuto}, {"avoid", model::SymAvoid}, {"always", model::SymAlways}});
}

std::optional<KFXSymbol> ConvertBaselineStyle(const css::Value& v) {
    const std::string w = KeywordOrRaw(v);
    if (auto s = Lookup(w, {{"super", model::SymSuperscript},
                            {"superscript", model::SymSuperscript},
                            {"sub", model::SymSubscript},
                            {"subscript", model::SymSubscript},
                            {"top", model::SymTop},
                            {"bottom", model::SymBottom},
                            {"center", model::SymCenter}}))
        return s;
    return model::symbolIDFromString(w);
}

std::optional<EmphasisPosition> ConvertTextEmphasisPosition(const css::Value& v) {
    EmphasisPosition out;
    // A later word for the same half replaces the earlier one: "over right" gives vertical top and
    // horizontal right, "over under" gives bottom. Unknown words matter only when neither half is
    // set.
    ForEachWord(KeywordOrRaw(v), true, [&](std::string_view w) {
        if (w == "over" || w == "top") out.vertical = model::SymTop;
        else if (w == "under" || w == "bottom") out.vertical = model::SymBottom;
        else if (w == "left") out.horizontal = model::SymLeft;
        else if (w == "right") out.horizontal = model::SymRight;
    });
    if (out.horizontal == KFXSymbol(0) && out.vertical == KFXSymbol(0)) return std::nullopt;
    return out;
}

TextDecorationResult ConvertTextDecoration(const css::Value& v) {
    const std::string raw = common::AsciiLower(v.Raw);
    TextDecorationResult out;
    // Searches for substrings of Raw, so "underline line-through" sets both flags and "underline
    // dotted red" still counts as underline. None is stricter and needs the whole text.
    out.Underline = raw.find("underline") != std::string::npos;
    out.Strikethrough = raw.find("line-through") != std::string::npos;
    out.None = raw == "none";
    return out;
}

std::optional<VerticalAlignResult> ConvertVerticalAlign(const css::Value& v) {
    const std::string kw = common::AsciiLower(v.Keyword);
    VerticalAlignResult out;
    // The three keywords are tried first; "baseline" is stored as the normal style, not as a shift
    // of zero.
    if (auto s = Lookup(kw, {{"super", model::SymSuperscript},
                             {"sub", model::SymSubscript},
                             {"baseline", model::SymNormal}})) {
        out.UseBaselineStyle = true;
        out.BaselineStyle = *s;
        return out;
    }
    if (!v.IsNumeric()) return std::nullopt;
    auto m = MakeDimensionValue(v);
    // A number with an unknown unit gives no result; the error text is dropped.
    if (!m) return std::nullopt;
    out.UseBaselineShift = true;
    out.BaselineShift = std::move(*m);
    return out;
}

std::optional<RGB> ParseColor(std::string_view raw) {
    const std::string_view s = common::TrimSpace(raw);
    if (!s.empty() && s[0] == '#') {
        // The lengths count the "#". Each short digit is doubled, so "#f80" reads as ff, 88, 00,
        // that is 255, 136, 0. Other lengths fall through and match nothing below.
        if (s.size() == 4) return RGB{HexPair(s[1], s[1]), HexPair(s[2], s[2]), HexPair(s[3], s[3])};
        if (s.size() == 7) return RGB{HexPair(s[1], s[2]), HexPair(s[3], s[4]), HexPair(s[5], s[6])};
    }
    const std::string lower = common::AsciiLower(s);
    std::string_view body;
    // body is a view into lower, so lower must stay alive and unchanged while the parts are read.
    if (lower.starts_with("rgba(")) body = std::string_view(lower).substr(5);
    else if (lower.starts_with("rgb(")) body = std::string_view(lower).substr(4);
    if (lower.starts_with("rgb(") || lower.starts_with("rgba(")) {
        if (body.ends_with(')')) body.remove_suffix(1);
        const auto parts = common::Split(body, ",");
        // Commas are required: "rgb(1 2 3)" is one part and gives no colour. Parts after the
        // third, such as alpha, are dropped.
        if (parts.size() >= 3) return RGB{ColorComponent(parts[0]), ColorComponent(parts[1]), ColorComponent(parts[2])};
    }
    for (const auto& c : kNamedColors)
        if (c.name == lower) return c.rgb;
    return std::nullopt;
}

// The two branches meet at 100 percent, where both give 1. Above that the growth is slower: 150
// percent gives 1 + 50 / 160 = 1.3125 rem, while 80 percent gives 0.8. FontSizeMultiplier undoes
// the upper branch, so its constants must change together with these.
double PercentToRem(double percent) {
    if (percent > 100) return model::RoundSignificant(1 + (percent - 100) / 160, 6);
    return model::RoundSignificant(percent / 100, 6);
}

double FontSizeMultiplier(const model::Value& fontSize) {
    const auto m = model::measureParts(fontSize);
    if (!m || m->value == 0) return 1;
    if (m->unit == model::SymUnitEm) return m->value;
    // Example: 1.3125 rem gives 0.3125 * 160 / 100 + 1 = 1.5, the factor behind 150 percent. At 1
    // or below the number is the factor already.
    if (m->unit == model::SymUnitRem) return m->value > 1 ? (m->value - 1) * 160 / 100 + 1 : m->value;
    return 1;
}

double ImageWidthPercent(std::int64_t imageWidthPx) {
    // The constant is 1 / 512: 256 pixels give 50, 100 pixels give 19.53125 and after rounding
    // 19.531. Widths above 512 stay at 100, and negative ones become 0.
    const double x = std::clamp(double(imageWidthPx) * 0.001953125 * 100, 0.0, 100.0);
    return std::round(x * 1000) / 1000;
}

}  // namespace zevo::convert::kfx::style
