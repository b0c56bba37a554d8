// The shorthands margin, padding, border and background, and the properties with code
// of their own: white-space, the break properties, vertical-align, text-decoration and
// the emphasis position.
#include <charconv>
#include <string>
#include <vector>

#include "common/strings.h"
#include "common/utf8.h"
#include "convert/kfx/model/numbers.h"
#include "convert/kfx/style/css_converter.h"
#include "convert/kfx/style/css_values.h"

namespace zevo::convert::kfx::style {

using model::KFXSymbol;
namespace m = model;

namespace {

constexpr KFXSymbol kBorderStyle = KFXSymbol(88), kBorderWeight = KFXSymbol(93), kBorderColor = KFXSymbol(83),
                    kBreakInside = KFXSymbol(135);

// The words of s between runs of Unicode white space.
std::vector<std::string_view> Fields(std::string_view s) {
    std::vector<std::string_view> out;
    std::size_t i = 0, start = 0;
    bool inWord = false;
    while (i < s.size()) {
        std::size_t size = 1;
        const bool space = common::IsSpace(common::utf8::Decode(s, i, size));
        // The words are views into s, so the text passed in must outlive the returned vector.
        if (space && inWord) out.push_back(s.substr(start, i - start));
        if (!space && !inWord) start = i;
        inWord = !space;
        i += size;
    }
    if (inWord) out.push_back(s.substr(start));
    return out;
}

// No exponent letter is accepted, so "1em" ends its number before the e and "1e3" reads as 1 with
// the unit "e3".
bool IsNumberChar(char c) { return c == '+' || c == '-' || c == '.' || (c >= '0' && c <= '9'); }

// The break keyword: lower case, "page" read as "always" and "avoid-page" as "avoid".
bool IsAvoid(const css::Value& v) {
    const std::string kw = common::AsciiLower(v.Keyword);
    return kw == "avoid" || kw == "avoid-page";
}

}  // namespace

// Reads one shorthand word as a keyword or as a number with a unit: "1.5EM" gives Value 1.5 and
// Unit "em". Raw holds the trimmed text in every case, and a word such as "thin" comes back with
// Raw alone filled.
css::Value parseShorthandValue(std::string_view s) {
    s = common::TrimSpace(s);
    css::Value out;
    out.Raw = std::string(s);
    if (s == "auto" || s == "inherit" || s == "initial") {
        out.Keyword = out.Raw;
        return out;
    }
    std::size_t end = 0;
    while (end < s.size() && IsNumberChar(s[end])) ++end;
    if (end == 0) return out;
    std::string_view num = s.substr(0, end);
    // std::from_chars rejects a leading plus, so one is dropped: "+5px" reads as 5. In "+-5" the
    // plus stays and the parse fails, giving 0.
    if (num.size() > 1 && num[0] == '+' && num[1] != '+' && num[1] != '-') num.remove_prefix(1);
    double v = 0;
    const auto [p, ec] = std::from_chars(num.data(), num.data() + num.size(), v);
    // The whole run must parse: for "1.2.3" the parse stops after 1.2, so the value becomes 0
    // rather than 1.2. An out-of-range number becomes 0 too.
    out.Value = ec == std::errc() && p == num.data() + num.size() ? v : 0;
    out.Unit = common::AsciiLower(s.substr(end));
    return out;
}

void Converter::expandShorthand(std::string_view name, const css::Value& value, m::StructValue& props,
                                std::vector<std::string>& warnings) const {
    if (name == "border") {
        expandBorderShorthand(value, props);
    } else if (name == "margin") {
        expandBoxShorthand(value, props, warnings, m::SymMarginTop, m::SymMarginRight, m::SymMarginBottom,
                           m::SymMarginLeft);
    } else if (name == "padding") {
        expandBoxShorthand(value, props, warnings, m::SymPaddingTop, m::SymPaddingRight, m::SymPaddingBottom,
                           m::SymPaddingLeft);
    } else if (name == "background") {
        expandBackgroundShorthand(value, props);
    }
}

void Converter::expandBoxShorthand(const css::Value& value, m::StructValue& props, std::vector<std::string>& warnings,
                                   KFXSymbol symTop, KFXSymbol symRight, KFXSymbol symBottom,
                                   KFXSymbol symLeft) const {
    const std::string_view raw = common::TrimSpace(value.Raw);
    const auto words = Fields(raw);
    if (words.empty()) return;
    // Too many words reject the whole shorthand: one warning, and no side is written.
    if (words.size() > 4) {
        warnings.push_back("invalid shorthand value: " + std::string(raw));
        return;
    }
    std::vector<css::Value> v;
    v.reserve(words.size());
    for (auto w : words) v.push_back(parseShorthandValue(w));
    // top, right, bottom, left from one to four words.
    const std::size_t pick[4][4] = {{0, 0, 0, 0}, {0, 1, 0, 1}, {0, 1, 2, 1}, {0, 1, 2, 3}};
    // The checks above leave one to four words, so the row index stays in 0..3. "1em 2em 3em"
    // takes the row {0, 1, 2, 1}: top 1em, right 2em, bottom 3em, left 2em.
    const std::size_t* idx = pick[words.size() - 1];
    const KFXSymbol sides[4] = {symTop, symRight, symBottom, symLeft};
    for (int i = 0; i < 4; ++i) setDimensionProperty(sides[i], v[idx[i]], props, warnings);
}

// Sorts each word by its form, so the words may come in any order: "1px solid red" stores weight 1
// px, style solid and colour 0xFFFF0000. A part with no word is left untouched.
void Converter::expandBorderShorthand(const css::Value& value, m::StructValue& props) const {
    for (auto word : Fields(common::TrimSpace(value.Raw))) {
        const std::string w = common::AsciiLower(word);
        // The same ten words as in ConvertBorderStyle's table. A word known only to that table
        // would fall through to the colour and width tests.
        if (w == "none" || w == "hidden" || w == "solid" || w == "double" || w == "groove" || w == "ridge" ||
            w == "inset" || w == "outset" || w == "dashed" || w == "dotted") {
            if (auto s = ConvertBorderStyle(w)) store(props, kBorderStyle, *s);
            continue;
        }
        if (auto c = ParseColor(w)) {
            store(props, kBorderColor, ColorARGB(*c));
            continue;
        }
        const css::Value v = parseShorthandValue(w);
        // "0" and words without a number are passed over, while "0px" has a unit and stores a
        // weight of zero. A unit outside the table stores nothing.
        if (v.Value != 0 || !v.Unit.empty())
            if (auto measure = MakeDimensionValue(v)) store(props, kBorderWeight, std::move(*measure));
    }
}

void Converter::expandBackgroundShorthand(const css::Value& value, m::StructValue& props) const {
    const std::string_view raw = common::TrimSpace(value.Raw);
    if (raw.empty() || raw == "none" || raw == "transparent") return;
    for (auto word : Fields(raw)) {
        // The first word that is a colour wins and ends the search; others, such as "no-repeat",
        // are passed over.
        if (auto c = ParseColor(word)) {
            store(props, m::SymFillColor, ColorARGB(*c));
            return;
        }
    }
}

void Converter::convertSpecialProperty(std::string_view name, const css::Value& value, m::StructValue& props) const {
    if (name == "white-space") {
        if (common::AsciiLower(value.Keyword.empty() ? value.Raw : value.Keyword) == "nowrap")
            store(props, m::SymWhiteSpace, m::SymbolValue{m::SymNowrap});
    } else if (name == "break-before" || name == "page-break-before") {
        applyBreakBefore(value, props);
    } else if (name == "break-after" || name == "page-break-after") {
        applyBreakAfter(value, props);
    } else if (name == "break-inside" || name == "page-break-inside") {
        applyBreakInside(value, props);
    } else if (name == "vertical-align") {
        auto a = ConvertVerticalAlign(value);
        // Without a result the value is logged and nothing is stored; otherwise one of the two
        // flags decides which property receives it.
        if (!a) {
            logUnsupportedValue(name, value);
        } else if (a->UseBaselineStyle) {
            store(props, m::SymBaselineStyle, a->BaselineStyle);
        } else if (a->UseBaselineShift) {
            store(props, m::SymBaselineShift, std::move(a->BaselineShift));
        }
    } else if (name == "text-decoration") {
        const TextDecorationResult d = ConvertTextDecoration(value);
        // Handled first, with an explicit none for all three lines, overline included. The flag
        // needs Raw to be exactly "none", so it is not set together with underline or
        // strikethrough.
        if (d.None) {
            for (KFXSymbol s : {m::SymUnderline, m::SymOverline, m::SymStrikethrough})
                store(props, s, m::SymbolValue{m::SymNone});
            return;
        }
        if (d.Underline) store(props, m::SymUnderline, m::SymbolValue{m::SymSolid});
        if (d.Strikethrough) store(props, m::SymStrikethrough, m::SymbolValue{m::SymSolid});
    } else if (name == "text-emphasis-position" || name == "-webkit-text-emphasis-position") {
        auto p = ConvertTextEmphasisPosition(value);
        if (!p) {
            logUnsupportedValue(name, value);
            return;
        }
        // 0 marks a half that was not given, so "over" writes the vertical property and leaves the
        // horizontal one alone.
        if (p->horizontal != KFXSymbol(0)) store(props, m::SymTextEmphasisPositionHorizontal, p->horizontal);
        if (p->vertical != KFXSymbol(0)) store(props, m::SymTextEmphasisPositionVertical, p->vertical);
    }
    // "display" and any other name: nothing here.
}

// Only the avoid forms are stored: "always" leaves props unchanged here, and the same holds for
// the after and inside variants below.
void Converter::applyBreakBefore(const css::Value& value, m::StructValue& props) const {
    if (IsAvoid(value)) store(props, m::SymKeepFirst, m::SymAvoid);
}

void Converter::applyBreakAfter(const css::Value& value, m::StructValue& props) const {
    if (IsAvoid(value)) store(props, m::SymKeepLast, m::SymAvoid);
}

void Converter::applyBreakInside(const css::Value& value, m::StructValue& props) const {
    if (IsAvoid(value)) store(props, kBreakInside, m::SymbolValue{m::SymAvoid});
}

}  // namespace zevo::convert::kfx::style
