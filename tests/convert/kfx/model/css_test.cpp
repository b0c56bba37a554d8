// What the KFX writer reads of CSS: the rules for KFX, font weights, family names.
#include <gtest/gtest.h>

#include "convert/kfx/model/css.h"
#include "css/parser.h"

using namespace zevo;
using namespace zevo::convert::kfx::model;

// Runs fixed inputs through the CSS conversions and compares the results with literal
// expectations. One test parses a small stylesheet and flattens it to a list of rules; the others
// feed tables of weights and family names to the converters. The tests share no state.
TEST(KFXCSS, FlattenKeepsTheRulesForKFX) {
    const css::Stylesheet sheet = css::NewParser().Parse(
        "p { margin: 0 }\n"
        "@media amzn-kf8 { .a { color: red } .b { color: blue } }\n"
        "@font-face { font-family: X; src: url(x.ttf) }\n"
        "@media not amzn-et { .c { color: red } }\n"
        "@media zevo-pdf { .d { color: red } }\n"
        "@media screen and (amzn-et) { .e { color: red } }\n"
        "h1 { margin: 0 }\n");
    std::vector<std::string> names;
    for (const css::Rule* r : flattenStylesheetForKFX(&sheet)) names.push_back(r->Selector.Raw);
    // Rules from an accepted media block take the block's place, so .a and .b stand between p and
    // h1. @font-face yields no entry.
    EXPECT_EQ(names, (std::vector<std::string>{"p", ".a", ".b", ".e", "h1"}));
    EXPECT_TRUE(flattenStylesheetForKFX(nullptr).empty());
}

TEST(KFXCSS, FontWeights) {
    struct Case {
        const char* keyword;
        double value;
        std::int64_t symbol;  // 0: not understood
    };
    // Fractions are cut off before the bands are compared: 300.9 counts as 300 and gives 357,
    // while 301 gives 350. Yet 0.5 is still accepted, and only zero and below are refused.
    const Case cases[] = {
        {"bold", 0, 361},   {"BOLD", 0, 361}, {"bolder", 0, 361},  {"normal", 0, 350}, {"medium", 0, 359},
        {"lighter", 0, 357}, {"", 700, 361},  {"", 900, 361},      {"", 699.9, 360},   {"", 650, 360},
        {"", 500, 359},     {"", 301, 350},   {"", 300.9, 357},    {"", 300, 357},     {"", 100, 357},
        {"", 0.5, 357},     {"inherit", 0, 0}, {"", 0, 0},         {"", -400, 0},      {"", 1e300, 361},
    };
    for (const auto& c : cases) {
        css::Value v;
        v.Keyword = c.keyword;
        v.Value = c.value;
        auto s = ConvertFontWeight(v);
        if (c.symbol == 0) EXPECT_FALSE(s.has_value()) << c.keyword << " " << c.value;
        else EXPECT_EQ(s, KFXSymbol(c.symbol)) << c.keyword << " " << c.value;
    }
}

TEST(KFXCSS, FontFamilies) {
    struct Case {
        const char* in;
        const char* family;
    };
    // Quotes of either kind are stripped, but blanks stay. Nothing left means no prefix either.
    const Case plain[] = {{"\"Foo\"", "nav-Foo"}, {"'A B'", "nav-A B"}, {"''\"", ""}, {"", ""}, {" x ", "nav- x "}};
    for (const auto& c : plain) EXPECT_EQ(ToKFXFontFamily(c.in), c.family) << c.in;
    // Only the first name of the list counts, even when it is empty. Generic names are lowercased
    // and get no prefix, and an existing prefix is not doubled.
    const Case from_css[] = {
        {"Georgia, serif", "nav-Georgia"},
        {"  'Sans-Serif' , x", "sans-serif"},
        {"ui-monospace", "ui-monospace"},
        {"DEFAULT", "default"},
        {"NAV-Foo, x", "NAV-Foo"},
        {" \"Times New Roman\" ", "nav-Times New Roman"},
        {"", ""},
        {"\"\", serif", ""},
    };
    for (const auto& c : from_css) EXPECT_EQ(ToKFXFontFamilyFromCSS(c.in), c.family) << c.in;
}
