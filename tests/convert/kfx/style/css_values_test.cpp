// CSS values as KFX values: units and measures, the keyword converters, colours, the
// unit arithmetic, and the reading of table texts as CSS values.
#include <algorithm>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "convert/kfx/model/numbers.h"
#include "convert/kfx/style/css_values.h"
#include "convert/kfx/style/tables.h"
#include "convert/kfx/style/testing.h"

using namespace zevo;
using namespace zevo::convert::kfx;
using namespace zevo::convert::kfx::model;
using namespace zevo::convert::kfx::style;
using namespace zevo::convert::kfx::style::testing;

namespace {

// Flattens both outcomes of MakeDimensionValue into one text, so that a table row can expect
// either the written measure or the exact error message after "error: ". A changed message
// therefore fails the test just as a changed number does.
std::string Measure(const css::Value& v) {
    auto m = MakeDimensionValue(v);
    return m ? Describe(Value(*m)) : "error: " + m.error().Message();
}

// Writes a missing symbol as "-", which lets the tables state "no conversion" in the same column
// as a symbol's name.
std::string SymName(std::optional<KFXSymbol> s) { return s ? Name(*s) : "-"; }

}  // namespace

// Checks how a CSS number and unit become a KFX measure. A number without a unit counts as line
// heights (1.5 gives 1.5lh), ex is written as em with the number unchanged, and the viewport units
// tried here give an error instead of a guess.
TEST(CSSValues, UnitsAndMeasures) {
    const struct {
        const char* css;
        const char* want;
    } cases[] = {
        {"1.5", "1.5lh"},   {"10%", "10percent"},  {"1.5em", "1.5em"}, {"1.5ex", "1.5em"},
        {"2lh", "2lh"},     {"1cm", "1cm"},        {"1mm", "1mm"},     {"1in", "1in"},
        {"12pt", "12pt"},   {"3px", "3px"},        {"1.2rem", "1.2rem"},
        {"1.23456789em", "1.23457em"},  // six significant digits
        {"2vw", "error: unsupported unit: vw"},
        {"1vmin", "error: unsupported unit: vmin"},
    };
    for (const auto& c : cases) EXPECT_EQ(Measure(CSSValue(c.css)), c.want) << c.css;

    // Units compare exactly: an upper-case unit is unknown.
    EXPECT_EQ(Measure(Val("2PX", 2, "PX")), "error: unsupported unit: PX");

    // The set drops duplicates, so a size of 11 in both checks means that no CSS unit is listed
    // twice. A new unit needs both numbers raised.
    std::set<std::string_view> names;
    for (const auto& u : cssUnits()) names.insert(u.css);
    EXPECT_EQ(cssUnits().size(), 11u);
    EXPECT_EQ(names.size(), 11u);
}

// Each row carries its own converter as a function pointer, so the converters listed must keep one
// signature: a CSS value in, an optional symbol out. Matching ignores case, as "Justify" and
// "BOLD" show.
TEST(CSSValues, KeywordConverters) {
    using Fn = std::optional<KFXSymbol> (*)(const css::Value&);
    const struct {
        Fn fn;
        const char* css;
        // The expected text is the YJ name of the symbol, which can differ from the CSS keyword:
        // "mixed" becomes auto and "super" becomes superscript.
        const char* want;  // "-" for not ok
    } cases[] = {
        {ConvertTextAlign, "Justify", "justify"},
        {ConvertTextAlign, "start", "start"},
        {ConvertTextAlign, "middle", "-"},
        {ConvertWritingMode, "vertical-rl", "vertical_rl"},
        {ConvertWritingMode, "horizontal_tb", "horizontal_tb"},
        {ConvertWritingMode, "sideways", "sideways"},  // by its YJ name
        {ConvertWritingMode, "tb-rl", "-"},
        {ConvertTextCombine, "all", "all"},
        {ConvertTextCombine, "none", "none"},
        {ConvertTextCombine, "digits 2", "-"},
        {ConvertTextOrientation, "mixed", "auto"},
        {ConvertTextOrientation, "sideways-lr", "sideways"},
        {ConvertTextOrientation, "upright", "upright"},
        {ConvertFloat, "left", "left"},
        {ConvertFloat, "snap-block", "snap_block"},
        {ConvertFloat, "center", "center"},
        {ConvertFloat, "nowhere", "-"},
        {ConvertClear, "both", "both"},
        {ConvertClear, "all", "-"},
        {convertYjBreak, "always", "always"},
        {convertYjBreak, "Avoid", "avoid"},
        {convertYjBreak, "page", "-"},
        {ConvertBaselineStyle, "super", "superscript"},
        {ConvertBaselineStyle, "subscript", "subscript"},
        {ConvertBaselineStyle, "center", "center"},
        {ConvertBaselineStyle, "$58", "top"},
        {ConvertBaselineStyle, "$9999", "-"},
        {ConvertBaselineStyle, "$3", "-"},  // a system symbol is no YJ id
        {ConvertFontWeight, "650", "semi_bold"},
        {ConvertFontWeight, "500", "medium"},
        {ConvertFontWeight, "medium", "medium"},
        {ConvertFontWeight, "300", "light"},
        {ConvertFontWeight, "100", "light"},
        {ConvertFontWeight, "lighter", "light"},
        {ConvertFontWeight, "301", "normal"},
        {ConvertFontWeight, "BOLD", "bold"},
        {ConvertFontWeight, "bolder", "bold"},
        {ConvertFontWeight, "inherit", "-"},
        {ConvertTextEmphasisStyle, "open sesame", "open_sesame"},
        {ConvertTextEmphasisStyle, "triangle", "filled_triangle"},
        {ConvertTextEmphasisStyle, "doublecircle", "filled_double_circle"},
        {ConvertTextEmphasisStyle, "double-circle open", "open_double_circle"},
        {ConvertTextEmphasisStyle, "dot circle", "filled_circle"},  // a later shape wins
        {ConvertTextEmphasisStyle, "open", "open"},
        {ConvertTextEmphasisStyle, "filled", "filled"},
        {ConvertTextEmphasisStyle, "none", "none"},
        {ConvertTextEmphasisStyle, "star", "-"},
    };
    // The weight rows fix the edges of the numeric ranges: 100 and 300 are light, 301 is already
    // normal, 500 is medium and 650 is semi_bold. In the emphasis rows a shape without "open" is
    // taken as filled, while "open" or "filled" alone stays as it is.
    for (const auto& c : cases) EXPECT_EQ(SymName(c.fn(CSSValue(c.css))), c.want) << c.css;
    // A value with neither keyword nor raw text must give no symbol at all, which differs from the
    // keyword "none", a real result.
    EXPECT_FALSE(ConvertTextEmphasisStyle(css::Value{}));
}

// Sends each text through both the list and the border converter, because the same word may mean
// something to one and nothing to the other. Both take plain strings here, not parsed CSS values.
TEST(CSSValues, StringConverters) {
    const struct {
        const char* in;
        const char* listStyle;
        const char* borderStyle;
    } cases[] = {
        {"disc", "disc", "-"},        {" Circle ", "circle", "-"}, {"decimal", "numeric", "-"},
        {"numeric", "numeric", "-"},  {"none", "none", "none"},    {"hidden", "-", "none"},
        {"groove", "groove", "solid"}, {"DASHED", "dashed", "dashed"}, {"dotted", "dotted", "dotted"},  // YJ names
        {"square", "square", "-"},    {"$341", "square", "-"},
        {"$9999", "-", "-"},  // outside the YJ table
        {"$900", "-", "-"},
    };
    // Examples of the difference: "hidden" is no list style but a border of none; "groove" keeps
    // its YJ name as a list style but becomes solid as a border; "$341" is read as the symbol
    // square, which the border converter refuses. Surrounding spaces and upper case do not matter.
    for (const auto& c : cases) {
        EXPECT_EQ(SymName(ConvertListStyle(c.in)), c.listStyle) << c.in;
        EXPECT_EQ(SymName(ConvertBorderStyle(c.in)), c.borderStyle) << c.in;
    }
}

// Covers the converters that return more than one symbol: a pair of positions, a set of decoration
// flags, and a choice between a baseline style and a shift.
TEST(CSSValues, EmphasisPositionDecorationAndVerticalAlign) {
    const struct {
        const char* css;
        const char* want;  // "horizontal/vertical", "-" for not ok
    } positions[] = {
        {"over right", "right/top"}, {"under", "$0/bottom"},   {"left, bottom", "left/bottom"},
        {"top under", "$0/bottom"},  {"middle", "-"},
    };
    for (const auto& c : positions) {
        auto p = ConvertTextEmphasisPosition(CSSValue(c.css));
        // A direction that the CSS leaves out stays symbol 0 and is printed as "$0", so "under"
        // gives "$0/bottom". In "top under" the vertical word is given twice and the result is
        // bottom.
        EXPECT_EQ(p ? Name(p->horizontal) + "/" + Name(p->vertical) : "-", c.want) << c.css;
    }

    const struct {
        const char* css;
        bool underline, strike, none;
    } decorations[] = {
        {"underline line-through", true, true, false},
        {"UNDERLINE", true, false, false},
        {"none", false, false, true},
        {"overline", false, false, false},
        {"none underline", true, false, false},
    };
    for (const auto& c : decorations) {
        // The result is a plain struct and not an optional, so an unsupported word such as
        // "overline" shows as three false flags. None holds only when no real decoration was
        // found: "none underline" sets Underline and leaves None false.
        const auto d = ConvertTextDecoration(CSSValue(c.css));
        EXPECT_EQ(d.Underline, c.underline) << c.css;
        EXPECT_EQ(d.Strikethrough, c.strike) << c.css;
        EXPECT_EQ(d.None, c.none) << c.css;
    }

    // Keywords with a baseline style give "style", measures give "shift", and keywords such as
    // "top" as well as unsupported units such as vw give no result.
    const struct {
        const char* css;
        const char* want;
    } aligns[] = {
        {"super", "style superscript"}, {"sub", "style subscript"}, {"baseline", "style normal"},
        {"-0.2em", "shift -0.2em"},     {"10%", "shift 10percent"}, {"3px", "shift 3px"},
        {"top", "-"},                   {"middle", "-"},            {"2vw", "-"},
    };
    for (const auto& c : aligns) {
        auto a = ConvertVerticalAlign(CSSValue(c.css));
        // Starts as "-" and is overwritten by whichever flag is set, so the text alone could not
        // reveal that both were set.
        std::string got = "-";
        if (a && a->UseBaselineStyle) got = "style " + Name(a->BaselineStyle);
        if (a && a->UseBaselineShift) got = "shift " + Describe(Value(a->BaselineShift));
        if (a) {
            // Comparing the two flags for inequality demands exactly one of them. Callers can then
            // pick a branch without a rule for both or neither.
            EXPECT_NE(a->UseBaselineStyle, a->UseBaselineShift) << c.css;
        }
        EXPECT_EQ(got, c.want) << c.css;
    }
}

// A missing colour is nullopt and never black, so "transparent", unsupported functions, too few
// components and hex texts of four or eight digits stay apart from a real RGB{0, 0, 0}.
TEST(CSSValues, Colors) {
    const struct {
        const char* raw;
        std::optional<RGB> want;
    } cases[] = {
        {"#abc", RGB{170, 187, 204}},
        {"#ABCDEF", RGB{171, 205, 239}},
        {"#12345g", RGB{18, 52, 0}},  // a pair that is no hexadecimal counts as 0
        {"#abcd", std::nullopt},
        {"#abcdef12", std::nullopt},
        {"rgb(255, 0, 0)", RGB{255, 0, 0}},
        {"rgba(1,2,3,.5)", RGB{1, 2, 3}},
        {"RGB(1, 50%, 2.5)", RGB{1, 0, 0}},
        {"rgb(300, -5, 128)", RGB{255, 0, 128}},  // clamped, nothing spills into the neighbours
        {"rgb(99999999999999999999999, 0, 0)", RGB{255, 0, 0}},
        {"rgb(1,2)", std::nullopt},
        {"  RED ", RGB{255, 0, 0}},
        {"Grey", RGB{128, 128, 128}},
        {"transparent", std::nullopt},
        {"hsl(0, 100%, 50%)", std::nullopt},
        {"", std::nullopt},
    };
    // In the short form each digit is doubled: #abc is aa, bb, cc, thus 170, 187, 204. In #12345g
    // the pairs are 12, 34 and 5g, which gives 18, 52 and 0. A component such as 50% or 2.5 also
    // counts as 0 without spoiling the others, and an alpha is read past.
    for (const auto& c : cases) EXPECT_EQ(ParseColor(c.raw), c.want) << c.raw;

    // The top byte is the alpha, always opaque in these results, followed by red, green and blue.
    EXPECT_EQ(ColorARGB({255, 0, 0}), 0xFFFF0000);
    // 300 is 0x12C and needs more than one byte. Clamping each component to 255 before packing
    // keeps the carry out of the next channel.
    EXPECT_EQ(ColorARGB(*ParseColor("rgb(300, 300, 300)")), 0xFFFFFFFF);

    std::set<std::string_view> names;
    for (const auto& c : namedColors()) {
        names.insert(c.name);
        std::string upper(c.name);
        // std::toupper is defined only for EOF and values that fit an unsigned char, so a char
        // that may be negative has to be cast first.
        for (char& ch : upper) ch = char(std::toupper(static_cast<unsigned char>(ch)));
        // Every table entry is looked up in upper case, which tests the entry and the case folding
        // together.
        EXPECT_EQ(ParseColor(upper), c.rgb) << upper;
    }
    // Set size and table size must agree, or a name would be listed twice and one of its entries
    // would never be found.
    EXPECT_EQ(names.size(), 22u);
    EXPECT_EQ(namedColors().size(), 22u);
}

TEST(CSSValues, BorderRadius) {
    const struct {
        // The parsed value comes first. The raw text with its default unit is used when that value
        // cannot be converted.
        css::Value val;
        const char* raw;
        const char* unit;
        const char* want;
    } cases[] = {
        {CSSValue("5px"), "", "", "5px"},
        {CSSValue("5px 5px"), "", "", "5px"},
        {CSSValue("5px 10px"), "", "", "[5px 10px]"},
        {CSSValue("1px 2px 3px"), "", "", "-"},
        {CSSValue("5 2"), "", "px", "[5px 2px]"},
        {CSSValue("5px 2vw"), "", "", "-"},
        {css::Value{}, "4", "em", "0lh"},  // an empty value is a plain 0
        {CSSValue("3vw"), "3", "px", "3px"},  // the raw text with its default unit
        {CSSValue("3vw"), "", "", "-"},
        {css::Value{}, "", "", "-"},
    };
    // One radius or two equal ones give a single measure, two different ones a list, and three
    // give nothing. The default unit also fills in for bare numbers, so "5 2" with px gives [5px
    // 2px]. One unsupported part, as in "5px 2vw", spoils the pair.
    for (const auto& c : cases) {
        auto v = MakeBorderRadiusValue(c.val, c.raw, c.unit);
        EXPECT_EQ(v ? Describe(*v) : "-", c.want) << c.val.Raw << "|" << c.raw;
    }
}

TEST(CSSValues, UnitArithmetic) {
    const std::pair<double, double> rems[] = {{80, 0.8}, {100, 1}, {150, 1.3125}, {200, 1.625}, {250, 1.9375},
                                              {33.3333333, 0.333333}};
    // Up to 100 percent the size is simply divided by 100. Above that the excess is divided by
    // 160: 150 gives 1 + 50/160 = 1.3125 and 250 gives 1 + 150/160 = 1.9375. Results are rounded
    // to six significant digits.
    for (auto [p, want] : rems) EXPECT_DOUBLE_EQ(PercentToRem(p), want) << p;

    const std::pair<Value, double> factors[] = {
        {Rem(1.3125), 1.5}, {Rem(0.8), 0.8}, {Em(2), 2}, {DimensionValue(12, SymUnitPt), 1},
        {Em(0), 1},         {Value(3), 1},   {Value(), 1}};
    // For rem above 1 this undoes PercentToRem: 1 + 0.3125 * 1.6 = 1.5. Em and smaller rem values
    // are factors already. Zero, other units and values that are no measure give 1, so a caller
    // can multiply by the result without losing the size.
    for (const auto& [v, want] : factors) EXPECT_DOUBLE_EQ(FontSizeMultiplier(v), want) << Describe(v);

    const std::pair<std::int64_t, double> widths[] = {{300, 58.594}, {600, 100}, {512, 100}, {0, 0}, {-10, 0},
                                                      {1, 0.195}};
    // The width is measured against 512 pixels and rounded to three decimals: 300/512 is 58.594
    // percent. Wider images stop at 100, and zero or negative widths give 0.
    for (auto [px, want] : widths) EXPECT_DOUBLE_EQ(ImageWidthPercent(px), want) << px;
}

// Val takes the raw text, the number, the unit and the keyword, and whole values are compared. A
// text that is no number must therefore end up as a keyword with number 0 and no unit.
TEST(StyleTables, StyleMapValueTexts) {
    const struct {
        const char* text;
        const char* unit;
        css::Value want;
    } cases[] = {
        {"12px", "", Val("12px", 12, "px")},
        {"1", "em", Val("1", 1, "em")},
        {"40", "px", Val("40", 40, "px")},
        {"0.67em", "", Val("0.67em", 0.67, "em")},
        {"-3", "", Val("-3", -3)},
        {"+1.5", "", Val("+1.5", 1.5)},
        {"1e2", "pt", Val("1e2", 100, "pt")},
        {"1.2.3", "", Val("1.2.3", 0, "", "1.2.3")},
        {"inf", "", Val("inf", 0, "", "inf")},
        {"nan", "px", Val("nan", 0, "", "nan")},
        {"infinity", "", Val("infinity", 0, "", "infinity")},
        {"1e999", "", Val("1e999", 1, "e999")},  // no infinite number
        {"  block ", "", Val("block", 0, "", "block")},
        {"-", "", Val("-", 0, "", "-")},
        {"", "px", {}},
    };
    // The separate unit applies only to a number without its own: "1" with em is 1em, but "nan"
    // with px stays a keyword and loses the unit. "1e2" is 100, whereas the exponent of "1e999" is
    // too large, so it is read as 1 followed by the unit "e999".
    for (const auto& c : cases) EXPECT_EQ(parseStyleMapCSSValue(c.text, c.unit), c.want) << c.text;

    const struct {
        const char* prop;
        const char* want;  // "" for no CSS name
    } names[] = {
        {"baseline_style", "baseline-style"},   {"text_combine", "text-combine-upright"},
        {"text_alignment", "text-align"},       {"margin_top", "margin-top"},
        {"margin_top,margin_bottom", ""},      {"yj.vertical_align", ""},
        {"", ""},
    };
    // A missing name and the empty text in the table compare equal through value_or. Underscores
    // become hyphens, some names are mapped specially (text_combine), and names holding a comma or
    // a dot have no CSS name.
    for (const auto& c : names) EXPECT_EQ(propertyToCSSName(c.prop).value_or(""), c.want) << c.prop;
}

TEST(StyleTables, IgnorablePatternsByGroup) {
    const auto rows = defaultIgnorablePatterns();
    // The six groups counted below add up to this total: 99 + 33 + 32 + 27 + 92 + 10 = 293.
    ASSERT_EQ(rows.size(), 293u);
    int anyTag = 0, exactValue = 0, wholeElement = 0, nullElement = 0, elementProperty = 0, further = 0;
    for (const auto& p : rows) {
        const bool tagAny = p.Tag == "*", styleAny = p.Style == "*", valueAny = p.Value == "*", unitAny = p.Unit == "*";
        // The order of the branches matters. A row with any tag, value and unit would also pass
        // the second test, and a whole-element row would also pass the one for element properties,
        // so the narrower cases come first.
        if (tagAny && valueAny && unitAny) ++anyTag;
        else if (tagAny && unitAny) ++exactValue;
        else if (!tagAny && styleAny && valueAny && unitAny) ++wholeElement;
        else if (!tagAny && p.Style == "null" && p.Value == "null" && p.Unit == "null") ++nullElement;
        else if (!tagAny && valueAny && unitAny) ++elementProperty;
        else ++further;
    }
    EXPECT_EQ(anyTag, 99);
    EXPECT_EQ(exactValue, 33);
    EXPECT_EQ(wholeElement, 32);
    EXPECT_EQ(nullElement, 27);
    EXPECT_EQ(elementProperty, 92);
    EXPECT_EQ(further, 10);

    // Compares the three texts literally, so "*" finds only rows that hold an asterisk and is no
    // wildcard here. The unit is left out, and rows that differ in nothing else are counted
    // together.
    const auto count = [&](std::string_view tag, std::string_view style, std::string_view value) {
        return std::count_if(rows.begin(), rows.end(), [&](const IgnorablePattern& p) {
            return p.Tag == tag && p.Style == style && p.Value == value;
        });
    };
    // The asterisk belongs to the tag text in this row, hence the count of 0 for plain "video"
    // next.
    EXPECT_EQ(count("*video", "controls", "*"), 1);
    EXPECT_EQ(count("video", "controls", "*"), 0);
    EXPECT_EQ(count("caption", "align", "left"), 2);
    EXPECT_EQ(count("caption", "align", "right"), 2);
    EXPECT_EQ(count("a", "rel", "*"), 2);
    EXPECT_EQ(count("*", "background-repeat", "repeat repeat"), 1);
    EXPECT_EQ(count("*", "border", "null"), 1);
    EXPECT_EQ(count("*", "content", "*"), 1);
}
