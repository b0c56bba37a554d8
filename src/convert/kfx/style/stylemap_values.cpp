/*
 * Converts one CSS value into the KFX properties of one style map row. convertStyleMapProp picks a
 * branch by the property name, the functions above it parse the single forms, and the answer is a
 * small struct, or nothing when no property could be set. The value arrives both parsed, as
 * cssVal, and as plain text, as rawVal; which of them is asked first differs from property to
 * property. Names without a branch of their own fall to ByType, which goes by the row's value
 * type. No state is kept between calls, and failure is told by an empty optional rather than an
 * exception.
 */
#include "convert/kfx/style/stylemap_values.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "common/strings.h"
#include "convert/kfx/model/css.h"
#include "convert/kfx/model/numbers.h"
#include "convert/kfx/model/readers.h"
#include "convert/kfx/style/css_converter.h"
#include "convert/kfx/style/css_values.h"
#include "convert/kfx/style/tables.h"

namespace zevo::convert::kfx::style {

namespace m = model;
namespace lg = utils::log;
using m::KFXSymbol;

namespace {

// Ids that the code below sets directly, without looking up a name. They end up in the output as
// keys or values, so the numbers must not change.
constexpr KFXSymbol kShadows = KFXSymbol(496);
constexpr KFXSymbol kTextShadows = KFXSymbol(497);
constexpr KFXSymbol kShadowColor = KFXSymbol(498);
constexpr KFXSymbol kHorizontalOffset = KFXSymbol(499);
constexpr KFXSymbol kVerticalOffset = KFXSymbol(500);
constexpr KFXSymbol kBlur = KFXSymbol(501);
constexpr KFXSymbol kSpread = KFXSymbol(502);
constexpr KFXSymbol kMaxCrop = KFXSymbol(645);
constexpr KFXSymbol kBorderPath = KFXSymbol(650);
constexpr KFXSymbol kUserMarginTop = KFXSymbol(639);
constexpr KFXSymbol kUserMarginBottom = KFXSymbol(640);
constexpr KFXSymbol kUserMarginLeft = KFXSymbol(641);
constexpr KFXSymbol kUserMarginRight = KFXSymbol(642);
constexpr KFXSymbol kBackgroundSizeX = KFXSymbol(482);
constexpr KFXSymbol kBackgroundSizeY = KFXSymbol(483);
constexpr KFXSymbol kRepeatX = KFXSymbol(485);
constexpr KFXSymbol kRepeatY = KFXSymbol(486);
constexpr KFXSymbol kNoRepeat = KFXSymbol(487);

// The order of the arguments is the order of preference. The result is a view into one of them,
// which is why callers hold the text from formatCSSValue in a named local instead of passing a
// temporary.
std::string_view FirstNonEmpty(std::initializer_list<std::string_view> texts) {
    for (std::string_view t : texts)
        if (!t.empty()) return t;
    return {};
}

// The whole text has to be an integer in 64-bit range: "+5" gives 5, while "5px", "2.5" and an
// empty text give nothing. The plus is cut off by hand because std::from_chars does not accept it.
std::optional<std::int64_t> ParseDecimalInt(std::string_view s) {
    if (!s.empty() && s[0] == '+') s.remove_prefix(1);
    std::int64_t v = 0;
    const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (s.empty() || ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
    return v;
}

// Like ParseDecimalInt the text must be used up entirely, but fractions and exponents are allowed,
// so "1e2" gives 100. std::from_chars also reads "inf" and "nan", hence the check for a finite
// result.
std::optional<double> ParseFinite(std::string_view s) {
    if (!s.empty() && s[0] == '+') s.remove_prefix(1);
    if (s.empty() || s[0] == '+') return std::nullopt;
    double v = 0;
    const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
    if (ec != std::errc() || p != s.data() + s.size() || !std::isfinite(v)) return std::nullopt;
    return v;
}

// A number cut towards zero, kept within the 64-bit range.
std::int64_t Truncate(double v) {
    // Written as a negated comparison so that NaN enters this branch too and becomes 0. Both
    // bounds lie just inside the 64-bit range, as converting a double beyond it is undefined. 2.9
    // gives 2 and -1.7 gives -1.
    if (!(v > -9.2e18)) return v != v ? 0 : std::numeric_limits<std::int64_t>::min();
    if (v >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
    return std::int64_t(v);
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Split on white space.
std::vector<std::string> SplitSpace(std::string_view text) {
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && IsBlank(text[i])) ++i;
        const std::size_t start = i;
        while (i < text.size() && !IsBlank(text[i])) ++i;
        if (i > start) out.emplace_back(text.substr(start, i - start));
    }
    return out;
}

std::optional<m::Value> Measure(const css::Value& v) {
    auto d = MakeDimensionValue(v);
    if (!d) return std::nullopt;
    return m::Value(std::move(*d));
}

m::Value Percent(double v) { return m::DimensionValue(v, m::SymUnitPercent); }

std::optional<std::int64_t> Color(const css::Value& v) {
    if (auto c = ParseColor(v)) return ColorARGB(*c);
    return std::nullopt;
}

// Matches the four bare names alone; longer ones such as "margin_top" or "background_size" pass.
bool IsShorthandName(std::string_view prop) {
    std::string n(prop);
    for (char& c : n)
        if (c == '_') c = '-';
    return n == "border" || n == "margin" || n == "padding" || n == "background";
}

// A plain zero without keyword or unit looks the same as a value that was never filled in and
// counts as no content.
bool HasContent(const css::Value& v) { return !v.Keyword.empty() || !v.Unit.empty() || v.Value != 0; }

// The value by the row's type, for names without a conversion of their own.
std::optional<m::Value> ByType(const css::Value& cssVal, std::string_view rawVal, std::string_view unit,
                               std::string_view valType) {
    if (valType == "int") {
        // A colour is tried from the parsed value first and then from the text. If neither is one,
        // the row is still read as a plain integer below.
        if (unit == "color_unit") {
            if (auto c = Color(cssVal)) return m::Value(*c);
            if (!rawVal.empty())
                if (auto c = Color(parseStyleMapCSSValue(rawVal, unit))) return m::Value(*c);
        }
        if (cssVal.IsNumeric()) return m::Value(Truncate(cssVal.Value));
        if (auto n = ParseDecimalInt(rawVal)) return m::Value(*n);
        return std::nullopt;
    }
    if (valType == "bool") {
        // Text other than "true" gives false; nothing is returned only when all three texts are
        // empty.
        const std::string_view t = FirstNonEmpty({rawVal, cssVal.Keyword, cssVal.Raw});
        if (t.empty()) return std::nullopt;
        return m::Value(common::EqualFoldAscii(t, "true"));
    }
    if (valType == "measure") {
        if (auto d = Measure(cssVal)) return d;
        // The second try parses the text with the row's unit, for values whose parsed form is no
        // measure.
        if (!rawVal.empty()) return Measure(parseStyleMapCSSValue(rawVal, unit));
        return std::nullopt;
    }
    if (valType == "composite") {
        // The text as written is preferred, so that a value of several parts is passed on whole;
        // the formatted value is the last resort.
        if (!cssVal.Raw.empty()) return m::Value(cssVal.Raw);
        if (!rawVal.empty()) return m::Value(std::string(rawVal));
        if (HasContent(cssVal)) return m::Value(formatCSSValue(cssVal));
        return std::nullopt;
    }
    // Reached for the remaining value types. The text is looked up as a symbol name with "-"
    // turned into "_"; if there is no such symbol, the text itself is returned with its dashes
    // intact.
    const std::string form = formatCSSValue(cssVal);
    const std::string_view text = FirstNonEmpty({cssVal.Keyword, form, rawVal});
    if (text.empty()) return std::nullopt;
    std::string name(text);
    for (char& c : name)
        if (c == '-') c = '_';
    if (auto s = m::symbolIDFromString(name)) return m::Value(*s);
    return m::Value(std::string(text));
}

}  // namespace

// One lh equals 1.2 em here, so "normal" counts as 1.2em and gives 1 lh, and 1.8em gives 1.5 lh. A
// number without a unit is taken as lh unchanged. Keywords other than "normal" that come without a
// number or unit give nothing.
std::optional<m::Value> convertStyleMapLineHeight(const css::Value& cssVal, std::string_view rawVal) {
    double n = cssVal.Value;
    std::string_view u = cssVal.Unit;
    bool numeric = cssVal.IsNumeric() || !u.empty();
    if (common::EqualFoldAscii(cssVal.Keyword, "normal") || common::EqualFoldAscii(rawVal, "normal")) {
        n = 1.2;
        u = "em";
        numeric = true;
    }
    if (!numeric) return std::nullopt;
    if (u.empty() || u == "lh") return m::DimensionValue(n, m::SymUnitLh);
    if (u == "em") return m::DimensionValue(n / 1.2, m::SymUnitLh);
    // Just the number and the unit are handed on, so a keyword or raw text in cssVal cannot
    // influence the conversion.
    css::Value v;
    v.Value = n;
    v.Unit = std::string(u);
    auto k = CSSValueToKFX(v);
    if (!k) return std::nullopt;
    return m::DimensionValue(k->value, k->unit);
}

// Returns nothing for zero, so a margin or padding of 0 sets no property. In em, vertical sides
// are turned into lh by the factor 1.2, so a top margin of 2.4em becomes 2 lh, while horizontal
// sides stay in em. Other units, and em on other properties, go through CSSValueToKFX.
std::optional<m::Value> convertStyleMapDimension(KFXSymbol sym, const css::Value& cssVal) {
    const bool hasUnit = !cssVal.Unit.empty();
    // A keyword is tolerated only beside a unit; without one the value is a word and not a length.
    if (!(cssVal.Keyword.empty() || hasUnit) || !(cssVal.IsNumeric() || hasUnit) || cssVal.Value == 0)
        return std::nullopt;
    if (cssVal.Unit == "em") {
        if (sym == m::SymMarginTop || sym == m::SymMarginBottom || sym == m::SymPaddingTop ||
            sym == m::SymPaddingBottom)
            return m::DimensionValue(cssVal.Value / 1.2, m::SymUnitLh);
        if (sym == m::SymMarginLeft || sym == m::SymMarginRight || sym == m::SymPaddingLeft ||
            sym == m::SymPaddingRight)
            return m::DimensionValue(cssVal.Value, m::SymUnitEm);
    }
    auto k = CSSValueToKFX(cssVal);
    if (!k) return std::nullopt;
    return m::DimensionValue(k->value, k->unit);
}

// Ignores case and does not tell the axes apart: "top" and "left" both give 0, so it is up to the
// caller which axis the number belongs to.
std::optional<double> positionKeywordPercent(std::string_view token) {
    const std::string t = common::AsciiLower(token);
    if (t == "top" || t == "left") return 0.0;
    if (t == "center") return 50.0;
    if (t == "right" || t == "bottom") return 100.0;
    return std::nullopt;
}

// Nothing is returned for "auto" as for text that cannot be read, so a caller to whom "auto"
// matters has to test the token itself, as parseBackgroundSize does. Position words are tried
// before numbers.
std::optional<m::Value> parseDimensionToken(std::string_view token) {
    token = common::TrimSpace(token);
    if (token.empty() || common::EqualFoldAscii(token, "auto")) return std::nullopt;
    if (auto p = positionKeywordPercent(token)) return Percent(*p);
    const css::Value v = parseStyleMapCSSValue(token, "");
    if (!v.IsNumeric()) return std::nullopt;
    return Measure(v);
}

std::optional<m::Value> parseDimensionFromCSS(const css::Value& cssVal, std::string_view rawVal,
                                              std::string_view unit) {
    // The keyword hides the text here: rawVal is tried as a position word only when the keyword is
    // empty.
    if (auto p = positionKeywordPercent(FirstNonEmpty({cssVal.Keyword, rawVal}))) return Percent(*p);
    if (auto d = Measure(cssVal)) return d;
    if (!rawVal.empty()) return Measure(parseStyleMapCSSValue(rawVal, unit));
    return std::nullopt;
}

namespace {

// The first source that is not empty supplies all tokens; sources are not mixed. The tokens are
// copies, so they outlive the local formatted text.
std::vector<std::string> XYTokens(const css::Value& cssVal, std::string_view rawVal) {
    const std::string form = formatCSSValue(cssVal);
    return splitStyleTokens(FirstNonEmpty({cssVal.Raw, rawVal, cssVal.Keyword, form}));
}

}  // namespace

// A single token leaves the other axis at 50%: "top" gives x 50% and y 0%, and "25%" gives x 25%
// and y 50%. With two or more tokens the first is x and the second y, both must be readable, and
// further ones are ignored.
std::optional<XYPair> parseXYPair(const css::Value& cssVal, std::string_view rawVal) {
    const std::vector<std::string> tokens = XYTokens(cssVal, rawVal);
    if (tokens.size() == 1) {
        const std::string t = common::AsciiLower(tokens[0]);
        // The words have to be handled before parseDimensionToken, which knows them too but would
        // turn a lone "top" into x 0%.
        if (t == "top") return XYPair{Percent(50), Percent(0)};
        if (t == "bottom") return XYPair{Percent(50), Percent(100)};
        if (t == "left") return XYPair{Percent(0), Percent(50)};
        if (t == "right") return XYPair{Percent(100), Percent(50)};
        if (t == "center") return XYPair{Percent(50), Percent(50)};
        if (auto x = parseDimensionToken(tokens[0])) return XYPair{std::move(x), Percent(50)};
        return std::nullopt;
    }
    if (tokens.size() >= 2) {
        auto x = parseDimensionToken(tokens[0]);
        auto y = parseDimensionToken(tokens[1]);
        if (x && y) return XYPair{std::move(x), std::move(y)};
    }
    return std::nullopt;
}

// An axis given as "auto" is returned empty, and the caller then sets no property for it. "auto
// 50%" fills y alone, a single "50%" fills x alone, and "auto auto" gives nothing at all.
std::optional<XYPair> parseBackgroundSize(const css::Value& cssVal, std::string_view rawVal) {
    const std::vector<std::string> tokens = XYTokens(cssVal, rawVal);
    if (tokens.size() == 1) {
        if (auto x = parseDimensionToken(tokens[0])) return XYPair{std::move(x), std::nullopt};
        return std::nullopt;
    }
    if (tokens.size() < 2) return std::nullopt;
    auto x = parseDimensionToken(tokens[0]);
    auto y = parseDimensionToken(tokens[1]);
    if (x && y) return XYPair{std::move(x), std::move(y)};
    // Since parseDimensionToken also fails on unreadable text, the token is compared with "auto"
    // again; otherwise a typing error would pass as automatic size.
    if (!x && y && common::EqualFoldAscii(tokens[0], "auto")) return XYPair{std::nullopt, std::move(y)};
    if (x && !y && common::EqualFoldAscii(tokens[1], "auto")) return XYPair{std::move(x), std::nullopt};
    return std::nullopt;
}

// Commas and white space divide alike and runs of them make no empty tokens, so "1, 2" gives "1"
// and "2". Parentheses are not respected, which is why shadow lists, whose colours may hold
// commas, are divided by splitShadowEntries.
std::vector<std::string> splitStyleTokens(std::string_view val) {
    std::vector<std::string> out;
    std::string cur;
    for (char c : val) {
        if (c == ',' || IsBlank(c)) {
            if (!cur.empty()) out.push_back(std::move(cur));
            // A string that was moved from has an unspecified content, so it is emptied before the
            // next token.
            cur.clear();
        } else {
            cur.push_back(c);
        }
    }
    if (!cur.empty()) out.push_back(std::move(cur));
    return out;
}

// The sign is optional, so "12.5%" and "12.5" both give 12.5. parsePolygonPercent, by contrast,
// insists on it.
std::optional<double> parsePercent(std::string_view val) {
    val = common::TrimSpace(val);
    if (!val.empty() && val.back() == '%') val.remove_suffix(1);
    return ParseFinite(val);
}

// Takes one, two or four numbers in the CSS order of sides: "10% 20%" means 10 for top and bottom
// and 20 for left and right. Three numbers, or one unreadable token, refuse the whole value.
std::optional<m::StructValue> parseMaxCropPercentage(std::string_view val) {
    std::vector<double> n;
    for (const std::string& t : splitStyleTokens(val)) {
        auto p = parsePercent(t);
        if (!p) return std::nullopt;
        n.push_back(*p);
    }
    double top, right, bottom, left;
    if (n.size() == 1) {
        top = right = bottom = left = n[0];
    } else if (n.size() == 2) {
        top = bottom = n[0];
        left = right = n[1];
    } else if (n.size() == 4) {
        top = n[0], right = n[1], bottom = n[2], left = n[3];
    } else {
        return std::nullopt;
    }
    // Opposite sides may not cut away more than the whole: "60% 10%" is refused because top and
    // bottom add up to 120.
    if (top < 0 || right < 0 || bottom < 0 || left < 0 || top + bottom > 100 || left + right > 100)
        return std::nullopt;
    return m::StructValue()
        .Set(m::SymTop, Percent(top))
        .Set(m::SymRight, Percent(right))
        .Set(m::SymBottom, Percent(bottom))
        .Set(m::SymLeft, Percent(left));
}

// Each named side gets a margin of -100%, and "all" stands for the four of them. Unknown words are
// passed over, so "left foo" still sets the left side; nothing is returned when no side was named.
std::optional<m::StructValue> parsePageBleed(std::string_view val) {
    m::StructValue out;
    for (const std::string& raw : splitStyleTokens(val)) {
        const std::string t = common::AsciiLower(raw);
        const bool all = t == "all";
        if (all || t == "left") out.Set(kUserMarginLeft, Percent(-100));
        if (all || t == "right") out.Set(kUserMarginRight, Percent(-100));
        if (all || t == "top") out.Set(kUserMarginTop, Percent(-100));
        if (all || t == "bottom") out.Set(kUserMarginBottom, Percent(-100));
    }
    if (out.Empty()) return std::nullopt;
    return out;
}

// Gives a fraction instead of a percentage, so "50%" becomes 0.5. The size check refuses a lone
// "%".
std::optional<double> parsePolygonPercent(std::string_view token) {
    token = common::TrimSpace(token);
    if (token.size() < 2 || token.back() != '%') return std::nullopt;
    auto n = ParseFinite(token.substr(0, token.size() - 1));
    if (!n) return std::nullopt;
    return *n / 100;
}

// The result is one flat list: three numbers per point, the first of them 0 for the first point
// and 1 for later ones, and a final 4. "polygon(0% 0%, 100% 0%, 100% 100%)" gives 0 0 0, 1 1 0, 1
// 1 1, 4. One bad point refuses the whole path.
std::optional<m::ListValue> parsePolygonPath(std::string_view val) {
    const std::string text = common::AsciiLower(common::TrimSpace(val));
    if (text.size() <= 6 || text.rfind("polygon", 0) != 0) return std::nullopt;
    const std::size_t open = text.find('('), close = text.find(')');
    // Also refuses "polygon()" and a closing parenthesis that comes before the opening one, so the
    // length computed below is at least 1.
    if (open == std::string::npos || close == std::string::npos || close <= open + 1) return std::nullopt;
    m::ListValue out;
    const std::string_view inner = std::string_view(text).substr(open + 1, close - open - 1);
    std::size_t start = 0;
    bool first = true;
    while (true) {
        const std::size_t comma = inner.find(',', start);
        const std::string_view point = inner.substr(start, comma == std::string_view::npos ? inner.npos : comma - start);
        const std::vector<std::string> xy = splitStyleTokens(point);
        // A comma at the end leaves an empty last point, which has no tokens and therefore refuses
        // the path here.
        if (xy.size() != 2) return std::nullopt;
        auto x = parsePolygonPercent(xy[0]), y = parsePolygonPercent(xy[1]);
        if (!x || !y) return std::nullopt;
        out.Add(m::Value(first ? 0.0 : 1.0)).Add(m::Value(*x)).Add(m::Value(*y));
        first = false;
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    out.Add(m::Value(4.0));
    return out;
}

// Divides at commas outside parentheses, so "1px 1px rgb(0,0,0), 2px 2px red" gives two entries.
// Two commas in a row give an empty entry, which parseShadows skips, while a comma at the very end
// adds none.
std::vector<std::string> splitShadowEntries(std::string_view raw) {
    std::vector<std::string> out;
    int depth = 0;
    std::size_t start = 0;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        const char c = raw[i];
        if (c == '(') {
            ++depth;
        } else if (c == ')') {
            // A stray ")" must not take the depth below zero, or later commas would no longer
            // divide entries.
            if (depth > 0) --depth;
        } else if (c == ',' && depth == 0) {
            out.emplace_back(common::TrimSpace(raw.substr(start, i - start)));
            start = i + 1;
        }
    }
    if (start < raw.size()) out.emplace_back(common::TrimSpace(raw.substr(start)));
    return out;
}

// Within an entry the lengths count by position (horizontal offset, vertical offset, blur,
// spread), while a colour may stand anywhere among them; if there are several, the last one holds.
// Unreadable tokens are skipped and an entry that lacks an offset is dropped without losing the
// others. log may be null, in which case nothing is told.
std::optional<m::ListValue> parseShadows(std::string_view raw, bool isText, const lg::Logger* log) {
    if (common::TrimSpace(raw).empty()) return std::nullopt;
    m::ListValue out;
    for (const std::string& entry : splitShadowEntries(raw)) {
        if (entry.empty()) continue;
        std::vector<m::Value> lengths;
        std::optional<std::int64_t> color;
        // Dividing at white space alone keeps a colour such as rgb(0,0,0) in one piece.
        for (const std::string& tok : SplitSpace(entry)) {
            if (common::EqualFoldAscii(tok, "inset") || common::EqualFoldAscii(tok, "outset")) {
                if (log) log->Debug("Shadow inset/outset ignored", {lg::String("value", raw)});
                continue;
            }
            if (auto d = parseDimensionToken(tok)) {
                // A zero length gets the unit px whatever it was written in, so 0em and 0px give
                // the same value.
                if (auto p = m::measureParts(*d); p && p->value == 0) d = m::DimensionValue(0, m::SymUnitPx);
                lengths.push_back(std::move(*d));
                continue;
            }
            css::Value cv;
            cv.Raw = tok;
            cv.Keyword = tok;
            if (auto c = Color(cv)) {
                color = c;
                continue;
            }
            if (log) log->Debug("Shadow token unparsed", {lg::String("token", tok)});
        }
        if (lengths.size() < 2) {
            if (log) log->Debug("Shadow missing required offsets", {lg::String("value", entry)});
            continue;
        }
        m::StructValue s;
        s.Set(kHorizontalOffset, lengths[0]).Set(kVerticalOffset, lengths[1]);
        if (lengths.size() > 2) s.Set(kBlur, lengths[2]);
        // A box shadow always carries a spread, 0px if none was given, and a text shadow never
        // does. A box entry of "1px 2px" thus has both offsets and a spread but no blur.
        if (!isText) s.Set(kSpread, lengths.size() > 3 ? lengths[3] : m::Value(m::DimensionValue(0, m::SymUnitPx)));
        if (color) s.SetInt(kShadowColor, *color);
        out.Add(m::Value(std::move(s)));
    }
    // Returns nothing instead of an empty list, so that the caller does not set the property.
    if (out.Len() == 0) return std::nullopt;
    return out;
}

// A number is cut towards zero. A keyword that is present decides alone: if it is no integer, the
// text is not tried.
std::optional<std::int64_t> parseIntValue(const css::Value& cssVal, std::string_view rawVal) {
    if (cssVal.IsNumeric()) return Truncate(cssVal.Value);
    if (!cssVal.Keyword.empty()) return ParseDecimalInt(cssVal.Keyword);
    if (!rawVal.empty()) return ParseDecimalInt(rawVal);
    return std::nullopt;
}

std::optional<KFXSymbol> ConvertBackgroundRepeat(const css::Value& css) {
    // The raw text counts only when there is no keyword. A word other than the four below is
    // looked up as a symbol name with "-" turned into "_".
    std::string t = common::AsciiLower(css.Keyword.empty() ? css.Raw : css.Keyword);
    if (t == "repeat") return m::SymBackgroundRepeat;
    if (t == "repeat-x") return kRepeatX;
    if (t == "repeat-y") return kRepeatY;
    if (t == "no-repeat") return kNoRepeat;
    for (char& c : t)
        if (c == '-') c = '_';
    return m::symbolIDFromString(t);
}

std::optional<m::StructValue> convertStyleMapProp(std::string_view prop, const css::Value& cssVal,
                                                  std::string_view rawVal, std::string_view unit,
                                                  std::string_view valType, std::string_view sourceAttr,
                                                  const lg::Logger* log) {
    // These names match no branch below and would otherwise reach the last one, which treats a
    // name as a symbol to set.
    if (prop == "yj.semantics.heading_level" || IsShorthandName(prop)) return std::nullopt;
    m::StructValue out;
    // The three setters do nothing when there is no value, so a failed conversion leaves out empty
    // and result() turns that into nothing.
    const auto setOpt = [&](KFXSymbol sym, std::optional<m::Value> v) {
        if (v) out.Set(sym, std::move(*v));
    };
    const auto setSym = [&](KFXSymbol sym, std::optional<KFXSymbol> v) {
        if (v) out.SetSymbol(sym, *v);
    };
    const auto setColor = [&](KFXSymbol sym) {
        if (auto c = Color(cssVal)) out.SetInt(sym, *c);
    };
    const auto result = [&]() -> std::optional<m::StructValue> {
        if (out.Empty()) return std::nullopt;
        // The move is written out because out is captured by reference and would otherwise be
        // copied. It also empties out, so result() is called once, at the end.
        return std::move(out);
    };
    // Two orders of preference: rawOrVal is for values read as written, which may have several
    // parts, and kwRawVal is for single words, where the parsed keyword comes first.
    const std::string_view rawOrVal = FirstNonEmpty({cssVal.Raw, rawVal});
    const std::string_view kwRawVal = FirstNonEmpty({cssVal.Keyword, cssVal.Raw, rawVal});

    if (prop == "float") {
        setSym(m::SymFloat, ConvertFloat(cssVal));
    } else if (prop == "shadows" || prop == "text_shadows") {
        const bool text = prop == "text_shadows";
        if (auto l = parseShadows(rawOrVal, text, log)) out.SetList(text ? kTextShadows : kShadows, std::move(*l));
    } else if (prop == "language") {
        if (!kwRawVal.empty()) out.SetString(m::SymLanguage, std::string(kwRawVal));
    } else if (prop == "box_align") {
        setSym(m::SymBoxAlign, m::symbolIDFromString(kwRawVal));
    } else if (prop == "transform") {
        // A value that came from the prefixed attribute is left out, and rawVal is not used as a
        // substitute for a missing raw text.
        if (sourceAttr != "-webkit-transform" && !cssVal.Raw.empty()) out.SetString(m::SymTransform, cssVal.Raw);
    } else if (prop == "underline" || prop == "overline" || prop == "strikethrough") {
        // Whatever is not "none" draws a solid line; the kind of line asked for is not kept.
        const bool none = rawVal == "none" || common::EqualFoldAscii(cssVal.Keyword, "none");
        const KFXSymbol sym = prop == "underline" ? m::SymUnderline : prop == "overline" ? m::SymOverline
                                                                                        : m::SymStrikethrough;
        out.SetSymbol(sym, none ? m::SymNone : m::SymSolid);
    } else if (prop == "text_color") {
        setColor(m::SymTextColor);
    } else if (prop == "fill_color") {
        setColor(m::SymFillColor);
    } else if (prop == "text_background_color") {
        setColor(m::SymTextBackgroundColor);
    } else if (prop == "text_emphasis_color") {
        setColor(m::SymTextEmphasisColor);
    } else if (prop == "border_color" || prop == "border_color_top" || prop == "border_color_left" ||
               prop == "border_color_right" || prop == "border_color_bottom" || prop == "stroke_color") {
        // The property's name is also the symbol's name, so one lookup serves the six of them.
        if (auto sym = m::symbolIDFromString(prop)) setColor(*sym);
    } else if (prop == "list_style") {
        const std::string form = formatCSSValue(cssVal);
        setSym(m::SymListStyle, ConvertListStyle(FirstNonEmpty({form, rawVal})));
    } else if (prop == "font_weight") {
        setSym(m::SymFontWeight, ConvertFontWeight(cssVal));
    } else if (prop == "line_height") {
        setOpt(m::SymLineHeight, convertStyleMapLineHeight(cssVal, rawVal));
    } else if (prop == "margin_top" || prop == "margin_left" || prop == "margin_right" || prop == "margin_bottom") {
        const KFXSymbol sym = prop == "margin_top"    ? m::SymMarginTop
                              : prop == "margin_left" ? m::SymMarginLeft
                              : prop == "margin_right" ? m::SymMarginRight
                                                       : m::SymMarginBottom;
        // Margins keep "auto" as a symbol, so it has to be caught before the number test. Padding
        // below has no such case.
        if (common::EqualFoldAscii(cssVal.Keyword, "auto") || common::EqualFoldAscii(cssVal.Raw, "auto"))
            out.SetSymbol(sym, m::SymAuto);
        else if (cssVal.IsNumeric())
            setOpt(sym, convertStyleMapDimension(sym, cssVal));
    } else if (prop == "padding_top" || prop == "padding_left" || prop == "padding_right" ||
               prop == "padding_bottom") {
        const KFXSymbol sym = prop == "padding_top"    ? m::SymPaddingTop
                              : prop == "padding_left" ? m::SymPaddingLeft
                              : prop == "padding_right" ? m::SymPaddingRight
                                                        : m::SymPaddingBottom;
        if (cssVal.IsNumeric()) setOpt(sym, convertStyleMapDimension(sym, cssVal));
    } else if (prop == "writing_mode") {
        setSym(m::SymWritingMode, ConvertWritingMode(cssVal));
    } else if (prop == "text_combine") {
        setSym(m::SymTextCombine, ConvertTextCombine(cssVal));
    } else if (prop == "text_alignment") {
        setSym(m::SymTextAlignment, ConvertTextAlign(cssVal));
    } else if (prop == "text_orientation") {
        setSym(m::SymTextOrientation, ConvertTextOrientation(cssVal));
    } else if (prop == "text_emphasis_style") {
        setSym(m::SymTextEmphasisStyle, ConvertTextEmphasisStyle(cssVal));
    } else if (prop == "text_emphasis_position_horizontal" || prop == "text_emphasis_position_vertical") {
        const bool h = prop == "text_emphasis_position_horizontal";
        if (auto p = ConvertTextEmphasisPosition(cssVal)) {
            const KFXSymbol v = h ? p->horizontal : p->vertical;
            // An id of 0 marks an axis the value says nothing about, and that axis is not set.
            if (v != KFXSymbol(0))
                out.SetSymbol(h ? m::SymTextEmphasisPositionHorizontal : m::SymTextEmphasisPositionVertical, v);
        }
    } else if (prop == "yj.max_crop") {
        if (auto s = parseMaxCropPercentage(rawOrVal)) out.SetStruct(kMaxCrop, std::move(*s));
    } else if (prop == "yj.border_path") {
        if (!rawOrVal.empty())
            if (auto l = parsePolygonPath(rawOrVal)) out.SetList(kBorderPath, std::move(*l));
    } else if (prop == "yj.user_margin") {
        // The parsed struct already has the margin properties as its keys, so it takes the place
        // of out, still empty here, instead of being nested under a key.
        if (auto s = parsePageBleed(rawOrVal)) out = std::move(*s);
    } else if (prop == "background_size") {
        if (auto xy = parseBackgroundSize(cssVal, rawVal)) {
            setOpt(kBackgroundSizeX, std::move(xy->x));
            setOpt(kBackgroundSizeY, std::move(xy->y));
        }
    } else if (prop == "background_sizex" || prop == "background_sizey") {
        setOpt(prop == "background_sizex" ? kBackgroundSizeX : kBackgroundSizeY,
               parseDimensionFromCSS(cssVal, rawVal, unit));
    } else if (prop == "background_position") {
        if (auto xy = parseXYPair(cssVal, rawVal)) {
            setOpt(m::SymBackgroundPositionX, std::move(xy->x));
            setOpt(m::SymBackgroundPositionY, std::move(xy->y));
        }
    } else if (prop == "background_positionx" || prop == "background_positiony") {
        const bool x = prop == "background_positionx";
        const KFXSymbol own = x ? m::SymBackgroundPositionX : m::SymBackgroundPositionY;
        const KFXSymbol other = x ? m::SymBackgroundPositionY : m::SymBackgroundPositionX;
        // The result holds both axes: a background_positionx of 25% gives x 25% and y 0%.
        if (auto d = parseDimensionFromCSS(cssVal, rawVal, unit)) {
            out.Set(own, std::move(*d));
            out.Set(other, Percent(0));
        }
    } else if (prop == "background_repeat") {
        setSym(m::SymBackgroundRepeat, ConvertBackgroundRepeat(cssVal));
    } else if (prop == "keep_lines_together") {
        if (!cssVal.Keyword.empty() || !cssVal.Raw.empty() || cssVal.IsNumeric()) {
            if (auto n = parseIntValue(cssVal, rawVal)) {
                const std::string attr = common::AsciiLower(sourceAttr);
                m::StructValue s;
                // The attribute decides the key inside the struct: "widows" with 2 sets the
                // last-lines count to 2, and "orphans" sets the first-lines count. Another
                // attribute leaves the struct empty, and nothing is set.
                if (attr == "widows") s.SetInt(m::SymKeepLast, *n);
                if (attr == "orphans") s.SetInt(m::SymKeepFirst, *n);
                if (!s.Empty()) out.SetStruct(m::SymKeepLinesTogether, std::move(s));
            }
        }
    } else if (prop == "link_unvisited_style") {
        if (!rawOrVal.empty()) out.SetString(m::SymLinkUnvisitedStyle, std::string(rawOrVal));
    } else if (prop == "table_border_collapse") {
        if (!kwRawVal.empty()) out.SetBool(m::SymTableBorderCollapse, common::EqualFoldAscii(kwRawVal, "true"));
    } else if (prop == "text_background_opacity") {
        if (cssVal.IsNumeric()) out.SetFloat(m::SymTextBackgroundOpacity, cssVal.Value);
    } else if (prop == "border_radius" || prop == "border_radius_top_left" || prop == "border_radius_top_right" ||
               prop == "border_radius_bottom_left" || prop == "border_radius_bottom_right") {
        if (auto sym = m::symbolIDFromString(prop)) setOpt(*sym, MakeBorderRadiusValue(cssVal, rawVal, unit));
    } else {
        // Properties without a branch need no code as long as their name is a known symbol. An
        // unknown name or id 0 gives nothing, and ByType makes the value from the row's value
        // type.
        const auto sym = m::symbolIDFromString(prop);
        if (!sym || *sym == KFXSymbol(0)) return std::nullopt;
        setOpt(*sym, ByType(cssVal, rawVal, unit, valType));
    }
    return result();
}

}  // namespace zevo::convert::kfx::style
