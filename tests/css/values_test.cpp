/*
 * Checks how a declaration becomes a typed Value and how the prelude of a media block becomes a
 * query that can be evaluated. Both parameterized suites wrap their text in a minimal sheet and
 * run the whole parser, so tokenizing and white space handling are covered too; two plain tests
 * call ParseDimension and the predicates of Value directly. A parsed Value keeps its text in Raw
 * and fills number and unit, or the keyword, or neither. IsNumeric and IsKeyword tell these cases
 * apart.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "css/detail.h"
#include "css/parser.h"

namespace zevo::css {
namespace {

struct ValueCase {
    std::string decl;
    Value want;
    bool numeric;
    bool keyword;
};

void PrintTo(const ValueCase& c, std::ostream* os) { *os << c.decl; }

class Values : public testing::TestWithParam<ValueCase> {};

TEST_P(Values, TypedFromTokens) {
    const auto& c = GetParam();
    const Stylesheet sheet = Parser().Parse("p { " + c.decl + " }");
    ASSERT_EQ(sheet.Items.size(), 1u);
    const Properties& props = sheet.Items[0].Rule->Properties;
    // Has to hold before begin() is dereferenced. The property name itself is not compared.
    ASSERT_EQ(props.size(), 1u);
    const Value& v = props.begin()->second;
    EXPECT_EQ(v.Raw, c.want.Raw);
    EXPECT_DOUBLE_EQ(v.Value, c.want.Value);
    EXPECT_EQ(v.Unit, c.want.Unit);
    EXPECT_EQ(v.Keyword, c.want.Keyword);
    EXPECT_EQ(v.IsNumeric(), c.numeric);
    EXPECT_EQ(v.IsKeyword(), c.keyword);
}

Value V(std::string raw, double value, std::string unit, std::string keyword) {
    return Value{.Raw = std::move(raw), .Value = value, .Unit = std::move(unit), .Keyword = std::move(keyword)};
}

// Only a value of one token can be numeric: "1px  solid red" is a keyword holding the whole text.
// The unit is put in lower case while Raw is not, so "1.2EM" gives 1.2 and "em". A number too
// large for a double, 1e999, becomes a keyword with the number 0. A lone name is lowered, a hash
// is not, and a lone string loses its quotes, but in a list they stay. A lone url or "/" fills
// neither side.
INSTANTIATE_TEST_SUITE_P(
    Cases, Values,
    testing::Values(ValueCase{"margin: 0", V("0", 0, "", ""), true, false},
                    ValueCase{"width: 50%", V("50%", 50, "%", ""), true, false},
                    ValueCase{"font-size: 1.2EM", V("1.2EM", 1.2, "em", ""), true, false},
                    ValueCase{"margin-left: -8pt", V("-8pt", -8, "pt", ""), true, false},
                    ValueCase{"text-indent: +.5em", V("+.5em", 0.5, "em", ""), true, false},
                    ValueCase{"z-index: -3", V("-3", -3, "", ""), true, false},
                    ValueCase{"line-height: 1e999", V("1e999", 0, "", "1e999"), false, true},
                    ValueCase{"COLOR: Red", V("Red", 0, "", "red"), false, true},
                    ValueCase{"color: #FFF", V("#FFF", 0, "", "#FFF"), false, true},
                    ValueCase{"content: 'x y'", V("'x y'", 0, "", "x y"), false, true},
                    ValueCase{"font-family: 'A B' , serif", V("'A B',serif", 0, "", "'A B',serif"), false, true},
                    ValueCase{"border: 1px  solid red", V("1px solid red", 0, "", "1px solid red"), false, true},
                    ValueCase{"font-weight: bold !important", V("bold!important", 0, "", "bold!important"), false,
                              true},
                    ValueCase{"color: rgb(1, 2, 3)", V("rgb(1,2,3)", 0, "", "rgb(1,2,3)"), false, true},
                    ValueCase{"background: url(a.png)", V("url(a.png)", 0, "", ""), false, false},
                    ValueCase{"x: /", V("/", 0, "", ""), false, false}));

// Reads plain text and not tokens, so its cuts differ from the tokenizer's: "5.em" is 5 with the
// unit "em", and "1e3px" is 1 with the unit "e3px", as no exponent is taken. "-.em" fails because
// it has no digit.
TEST(Values, ParseDimension) {
    struct Case {
        std::string_view text;
        bool ok;
        double value;
        std::string unit;
    };
    for (const Case& c : {Case{"1.5EM", true, 1.5, "em"}, Case{".5em", true, 0.5, "em"}, Case{"5.em", true, 5, "em"},
                          Case{"-3PX", true, -3, "px"}, Case{"1e3px", true, 1, "e3px"}, Case{"em", false, 0, ""},
                          Case{"-.em", false, 0, ""}}) {
        double v = 0;
        std::string unit;
        EXPECT_EQ(detail::ParseDimension(c.text, v, unit), c.ok) << c.text;
        // After a failure the outputs are not compared, so a caller should look at the result
        // before using them.
        if (!c.ok) continue;
        EXPECT_DOUBLE_EQ(v, c.value) << c.text;
        EXPECT_EQ(unit, c.unit) << c.text;
    }
}

TEST(Values, NumericAndKeywordTests) {
    struct Case {
        Value v;
        bool numeric;
        bool keyword;
    };
    // Built by hand to separate the conditions. A number of 0 counts as numeric when there is a
    // unit or when Raw looks like a number, as ".5" does and "url(x)" does not. With a keyword
    // present, a unit still makes the value numeric, while a bare 3 gives way to the keyword. None
    // of the rows is both.
    for (const Case& c : {Case{V("", 0, "", ""), false, false}, Case{V("", 2, "", ""), true, false},
                          Case{V("", 0, "em", ""), true, false}, Case{V("x", 0, "%", "x"), true, false},
                          Case{V(".5", 0, "", ""), true, false}, Case{V("url(x)", 0, "", ""), false, false},
                          Case{V("a", 3, "", "a"), false, true}}) {
        EXPECT_EQ(c.v.IsNumeric(), c.numeric) << c.v.Raw << "/" << c.v.Value << "/" << c.v.Unit;
        EXPECT_EQ(c.v.IsKeyword(), c.keyword) << c.v.Raw << "/" << c.v.Value << "/" << c.v.Unit;
    }
}

// Media queries: what is read from the prelude and whether it holds for the KFX
// writer (kf8, et), the PDF writer (kf8, et, pdf) and a context where nothing is set.
struct MediaCase {
    std::string prelude;
    std::string raw;
    std::string type;
    bool negated;
    std::vector<std::string> features;  // "!" marks a negated one
    bool kfx, pdf, none;
};

void PrintTo(const MediaCase& c, std::ostream* os) { *os << c.prelude; }

class Media : public testing::TestWithParam<MediaCase> {};

TEST_P(Media, QueryAndEvaluation) {
    const auto& c = GetParam();
    const Stylesheet sheet = Parser().Parse("@media " + c.prelude + " { p { a: b } }");
    ASSERT_EQ(sheet.Items.size(), 1u);
    // The query below is reached through this optional, so the test must stop here when the block
    // was not kept.
    ASSERT_TRUE(sheet.Items[0].MediaBlock.has_value());
    const MediaQuery& q = sheet.Items[0].MediaBlock->Query;
    EXPECT_EQ(q.Raw, c.raw);
    EXPECT_EQ(q.Type, c.type);
    EXPECT_EQ(q.Negated, c.negated);
    std::vector<std::string> features;
    for (const auto& f : q.Features) features.push_back((f.Negated ? "!" : "") + f.Name);
    EXPECT_EQ(features, c.features);
    // The first two contexts differ in ZEVOPDF alone, so a row with different kfx and pdf results
    // depends on that flag, as "zevo-pdf" does.
    EXPECT_EQ(q.Evaluate({.KF8 = true, .ET = true, .ZEVOPDF = false}), c.kfx);
    EXPECT_EQ(q.Evaluate({.KF8 = true, .ET = true, .ZEVOPDF = true}), c.pdf);
    EXPECT_EQ(q.Evaluate({}), c.none);
}

// "not" in front applies to the type alone. For "not amzn-kf8 and amzn-et" with nothing set, the
// type part holds but the feature amzn-et does not, so the result is false; negating the whole
// would give true. An unknown feature such as max-width fails the query, and its value is not
// kept. "only" is taken as the type itself. A comma list keeps its first type and holds in all
// three contexts, a trailing "and" or "and not" adds nothing, and a lone "not" holds everywhere.
INSTANTIATE_TEST_SUITE_P(
    Cases, Media,
    testing::Values(
        MediaCase{"amzn-kf8", "amzn-kf8", "amzn-kf8", false, {}, true, true, false},
        MediaCase{"screen and (max-width: 600px)", "screen and (max-width:600px)", "screen", false, {"max-width"},
                  false, false, false},
        MediaCase{"not AMZN-ET", "not AMZN-ET", "amzn-et", true, {}, false, false, true},
        MediaCase{"not amzn-kf8 and amzn-et", "not amzn-kf8 and amzn-et", "amzn-kf8", true, {"amzn-et"}, false, false,
                  false},
        MediaCase{"amzn-kf8 and not amzn-et", "amzn-kf8 and not amzn-et", "amzn-kf8", false, {"!amzn-et"}, false,
                  false, false},
        MediaCase{"zevo-pdf", "zevo-pdf", "zevo-pdf", false, {}, false, true, false},
        MediaCase{"amzn-mobi", "amzn-mobi", "amzn-mobi", false, {}, false, false, false},
        MediaCase{"screen , print", "screen,print", "screen", false, {}, true, true, true},
        MediaCase{"only screen", "only screen", "only", false, {}, false, false, false},
        MediaCase{"all and (orientation: portrait)", "all and (orientation:portrait)", "all", false, {"orientation"},
                  false, false, false},
        MediaCase{"not foo", "not foo", "foo", true, {}, true, true, true},
        MediaCase{"not", "not", "", true, {}, true, true, true},
        MediaCase{"", "", "", false, {}, false, false, false},
        MediaCase{"(min-width: 1px)", "(min-width:1px)", "min-width", false, {}, false, false, false},
        MediaCase{"all and", "all and", "all", false, {}, true, true, true},
        MediaCase{"all and not", "all and not", "all", false, {}, true, true, true}));

}  // namespace
}  // namespace zevo::css
