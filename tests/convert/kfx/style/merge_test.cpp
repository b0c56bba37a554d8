// The merge rules: the outcome per property, measure and context; the style list and
// its key matching; each rule function on the values it was not made for.
#include <gtest/gtest.h>

#include "convert/kfx/model/numbers.h"
#include "convert/kfx/model/readers.h"
#include "convert/kfx/style/merge.h"
#include "convert/kfx/style/testing.h"

using namespace zevo::convert::kfx;
using namespace zevo::convert::kfx::model;
using namespace zevo::convert::kfx::style;
using namespace zevo::convert::kfx::style::testing;

namespace {

Value M(double v, KFXSymbol unit) { return DimensionValue(v, unit); }
// The lookup is dereferenced without a test, so the name must be one the symbol table knows.
Value Sym(const char* name) { return *symbolIDFromString(name); }

// Runs the rule selection and then the chosen rule. The result is compared as text, so its unit
// and kind of number count too. A rule that asked to drop the property would fail here, whatever
// value it returned.
std::string Merge(KFXSymbol sym, const Value& e, const Value& i, const mergeContext& ctx) {
    auto [v, keep] = mergeStyleProperty(sym, e, i, ctx, nullptr);
    EXPECT_TRUE(keep);
    return Describe(v);
}

}  // namespace

// The outcome of each property's merge in both contexts.
TEST(MergeRules, OutcomeTable) {
    struct Case {
        KFXSymbol sym;
        Value existing, incoming;
        // The context changes the outcome for four properties in the table: margin_top,
        // padding_top, baseline_style and float_clear. Inline merging takes the larger top margin,
        // adds top padding, keeps superscript against normal and joins left and right to both; a
        // class override takes the incoming value.
        const char* inlineResult;
        const char* classResult;
    };
    // A font size of 1.2rem with 0.5em is 1.2 * 0.5 = 0.6rem, and with 80percent 0.96rem, keeping
    // the existing unit; an incoming 1rem replaces it. Right margins add, 1em + 2em = 3em, while
    // the same left margins give 2em. Units that cannot be combined, such as 1em and 10px, leave
    // the incoming value. A percentage scales a width, 10em * 50percent = 5em, but replaces a line
    // height or a text indent. Symbol 900 behaves as width does.
    const Case cases[] = {
        {SymMarginTop, Em(1), Em(2), "2em", "2em"},
        {SymMarginTop, Em(2), Em(1), "2em", "1em"},  // the larger wins inline
        {SymMarginTop, Em(1), M(10, SymUnitPx), "10px", "10px"},
        {SymMarginTop, "auto", Em(1), "1em", "1em"},
        {SymMarginBottom, Em(2), Em(1), "1em", "1em"},
        {SymMarginLeft, Em(1), Em(2), "2em", "2em"},
        {SymMarginRight, Em(1), Em(2), "3em", "3em"},
        {SymMarginRight, Em(1), Pct(20), "20percent", "20percent"},
        {SymPaddingTop, Em(1), Em(1), "2em", "1em"},
        {SymPaddingBottom, Em(1), Em(1), "1em", "1em"},
        {SymPaddingLeft, Em(1), Em(1), "2em", "2em"},
        {SymPaddingRight, Em(1), Em(1), "2em", "2em"},
        {SymFontSize, M(1.2, SymUnitRem), Em(0.5), "0.6rem", "0.6rem"},
        {SymFontSize, M(1.2, SymUnitRem), Pct(80), "0.96rem", "0.96rem"},
        {SymFontSize, M(1.2, SymUnitRem), M(1, SymUnitRem), "1rem", "1rem"},
        {SymFontSize, Em(2), Pct(50), "1em", "1em"},
        {SymBaselineStyle, SymSuperscript, SymNormal, "superscript", "normal"},
        {SymBaselineStyle, SymSuperscript, SymSubscript, "subscript", "subscript"},
        {SymBaselineStyle, Em(1), SymNormal, "1em", "normal"},
        {SymFloatClear, SymLeft, SymRight, "both", "right"},
        {SymFloatClear, SymLeft, SymLeft, "left", "left"},
        {SymFloatClear, Em(2), Pct(50), "1em", "1em"},
        {SymFloatClear, Em(2), Em(3), "3em", "3em"},
        {SymLineHeight, M(1, SymUnitLh), Pct(50), "50percent", "50percent"},
        {SymTextIndent, Em(2), Pct(50), "50percent", "50percent"},
        {SymBaselineShift, Pct(10), Pct(20), "30percent", "30percent"},
        {SymBaselineShift, Em(2), Pct(50), "1em", "1em"},
        {SymBaselineShift, Em(2), Em(1), "1em", "1em"},
        {SymWidth, Em(10), Pct(50), "5em", "5em"},
        {SymWidth, Em(10), Em(3), "3em", "3em"},
        {SymWidth, "auto", Pct(50), "50percent", "50percent"},
        {KFXSymbol(900), Em(10), Pct(50), "5em", "5em"},
        {KFXSymbol(900), Em(10), Em(3), "3em", "3em"},
        {SymBackgroundRepeat, Sym("no_repeat"), Sym("repeat_x"), "repeat_x", "repeat_x"},
        {SymBackgroundRepeat, Sym("repeat_x"), Sym("no_repeat"), "repeat_x", "repeat_x"},
        {SymLayoutHints, ListValue{1, 2}, ListValue{2, 3}, "[1 2 3]", "[1 2 3]"},
        {SymLayoutHints, ListValue{}, ListValue{3}, "[3]", "[3]"},
        {SymKeepLinesTogether, true, StructValue().Set(SymKeepFirst, 2), "{first=2 keep_lines_together=true}",
         "{first=2 keep_lines_together=true}"},
        {SymKeepLinesTogether, false, StructValue().Set(SymKeepFirst, 2), "{first=2}", "{first=2}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Name(c.sym) + " " + Describe(c.existing) + " + " + Describe(c.incoming));
        EXPECT_EQ(Merge(c.sym, c.existing, c.incoming, mergeContextInline), c.inlineResult);
        EXPECT_EQ(Merge(c.sym, c.existing, c.incoming, mergeContextClassOverride), c.classResult);
    }
}

TEST(MergeRules, RuleNamesAndActualKeys) {
    struct Case {
        KFXSymbol sym;
        Value existing, incoming;
        mergeContext ctx;
        const char* rule;
    };
    // The same baseline_style values get their own rule inline and a plain override for a class.
    // The rows with 1 and 2 do not hold real values of their properties; the rule is chosen all
    // the same.
    const Case cases[] = {
        {SymMarginTop, Em(1), Em(2), mergeContextInline, "override-maximum"},
        {SymMarginLeft, Em(1), Em(2), mergeContextInline, "cumulative-same-container"},
        {SymMarginRight, Em(1), Em(2), mergeContextClassOverride, "cumulative"},
        {SymFontSize, Em(1), Em(2), mergeContextInline, "relative"},
        {SymBaselineStyle, SymNormal, SymNormal, mergeContextInline, "baseline-style"},
        {SymBaselineStyle, SymNormal, SymNormal, mergeContextClassOverride, "override"},
        {SymFloatClear, SymLeft, SymLeft, mergeContextInline, "horizontal-position"},
        {SymBackgroundRepeat, 1, 2, mergeContextInline, "background-repeat"},
        {SymLayoutHints, 1, 2, mergeContextInline, "cumulative"},
        {SymKeepLinesTogether, 1, 2, mergeContextInline, "keep-lines-together"},
        {SymTextColor, 1, 2, mergeContextInline, "override"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(selectMergeRule(c.sym, c.existing, c.incoming, c.ctx).name, c.rule) << Name(c.sym);

    // The fields are the property name, a flag for measures, the existing unit, the incoming unit
    // and four context flags. The first of those four separates the two contexts: false for a
    // class override, true inline.
    const auto key = buildStyleListActual(SymMarginTop, Em(1), Pct(2), mergeContextClassOverride);
    EXPECT_EQ(key.fields,
              (std::array<std::string, 8>{"margin_top", "true", "em", "percent", "false", "false", "false", "true"}));
    // A symbol without a name is written as $900. With a text as the existing value both unit
    // fields are *, even though the incoming 1em has a unit.
    const auto plain = buildStyleListActual(KFXSymbol(900), "x", Em(1), mergeContextInline);
    EXPECT_EQ(plain.fields, (std::array<std::string, 8>{"$900", "false", "*", "*", "true", "false", "false", "true"}));
    const auto half = buildStyleListActual(SymWidth, Em(1), 3, mergeContextInline);
    EXPECT_EQ(half.fields[2], "em");
    EXPECT_EQ(half.fields[3], "*");
}

TEST(StyleList, RowsKeysAndMatching) {
    const auto entries = defaultStyleListEntries();
    ASSERT_EQ(entries.size(), 29u);
    // The last row names no property and asks only for true in the second field, so it also
    // matches measures of properties that no other row names.
    EXPECT_EQ(entries.front().Key, "yj.float_clear,false,*,*,true");
    EXPECT_EQ(entries.back().Key, "*,true");
    EXPECT_EQ(styleListRules().size(), 29u);  // every class is known
    EXPECT_EQ(styleListRules()[9].rule.name, "cumulative-same-container");

    // A short key is filled up to eight fields with *, so what it leaves out matches anything.
    EXPECT_EQ(parseStyleListKey("margin_right,true").fields,
              (std::array<std::string, 8>{"margin_right", "true", "*", "*", "*", "*", "*", "*"}));
    // An empty field turns into *, the blank in front of c is kept, and the 5 and 6 beyond the
    // eighth field are dropped.
    EXPECT_EQ(parseStyleListKey("a,,b, c,1,2,3,4,5,6").fields,
              (std::array<std::string, 8>{"a", "*", "b", " c", "1", "2", "3", "4"}));
    EXPECT_EQ(parseStyleListKey("").fields[0], "*");

    // Every field takes part: the flags of the source as much as the units.
    const auto actual = buildStyleListActual(SymPaddingTop, Em(1), Em(2), mergeContext{false, true, true, false});
    EXPECT_TRUE(parseStyleListKey("padding_top,true,em,em,false,true,true,false").matches(actual));
    EXPECT_TRUE(parseStyleListKey("PADDING_TOP,*,*,*,*,*,true").matches(actual));
    // In actual the last flag is false, the sixth field true and the incoming unit em, so each of
    // these three keys fails on one field.
    EXPECT_FALSE(parseStyleListKey("padding_top,true,*,*,*,*,*,true").matches(actual));
    EXPECT_FALSE(parseStyleListKey("padding_top,true,*,*,*,false").matches(actual));
    EXPECT_FALSE(parseStyleListKey("padding_top,true,*,percent").matches(actual));

    EXPECT_TRUE(matchesField("*", "anything"));
    EXPECT_TRUE(matchesField("", "anything"));
    EXPECT_TRUE(matchesField("Margin_Top", "margin_top"));
    // A * is a wildcard only on the key's side, the first argument; as the actual value it is
    // plain text. Blanks are not trimmed either.
    EXPECT_FALSE(matchesField("em", "*"));
    EXPECT_FALSE(matchesField("margin_top", "margin_top "));

    // Unknown classes are left out; a class must match as a whole text.
    const StyleListEntry odd[] = {
        {"*", "com.amazon.yj.style.merger.rules.YJUnknownRuleMerger"},
        {"*", "YJOverridingRuleMerger"},
        {"*,true", "com.amazon.yj.style.merger.rules.YJRelativeRuleMerger"},
    };
    const auto rules = buildStyleListRules(odd);
    ASSERT_EQ(rules.size(), 1u);
    EXPECT_EQ(rules[0].rule.name, "relative");
    EXPECT_FALSE(mergeRuleForClass("com.amazon.yj.style.merger.rules.YJRelativeRuleMerger ").has_value());
}

TEST(MergeRules, FunctionsOnOtherValues) {
    struct Case {
        const char* what;
        std::pair<Value, bool> (*fn)(const Value&, const Value&);
        Value existing, incoming;
        const char* want;
    };
    // Repeats in lists are judged by encoding: the second integer 1 goes, even within the existing
    // list, but 1, the text "1" and the float 1.0 are three items. The decimals are 1.5 + 1 = 2.5,
    // given back as a float. Measures in different units are neither added nor compared, so the
    // incoming one is taken, 1px even against 5em. An incoming normal does not undo an existing
    // baseline, whether given as symbol or by name. Two keep structs join, with the incoming
    // first=2 beating 1 and last=3 added.
    const Case cases[] = {
        {"lists joined without repeats by encoding", mergeCumulative, ListValue{1, "1", 1}, ListValue{1.0, 1},
         "[1 \"1\" 1f]"},
        {"a list with a non-list", mergeCumulative, ListValue{1}, Em(1), "[1]"},
        {"two empty lists", mergeCumulative, ListValue{}, ListValue{}, "[]"},
        {"numbers add", mergeCumulative, 2, 0.5, "2.5f"},
        {"decimals add", mergeCumulative, Decimal{15, -1}, Decimal{1, 0}, "2.5f"},
        {"units differ", mergeCumulative, Em(1), M(1, SymUnitPx), "1px"},
        {"texts", mergeCumulative, "a", "b", "\"b\""},
        {"relative to a non-measure", mergeRelative, "a", Pct(50), "50percent"},
        {"relative with rem", mergeRelative, Em(2), M(3, SymUnitRem), "3rem"},
        {"maximum of numbers", mergeOverrideMaximum, 5, 3, "5"},
        {"maximum tie", mergeOverrideMaximum, Em(2), Em(2), "2em"},
        {"maximum across units", mergeOverrideMaximum, Em(5), M(1, SymUnitPx), "1px"},
        {"baseline without incoming", mergeBaselineStyle, SymSubscript, Value(), "subscript"},
        {"baseline normal over nothing", mergeBaselineStyle, Value(), SymNormal, "normal"},
        {"baseline normal over a text", mergeBaselineStyle, "x", SymNormal, "\"x\""},
        {"baseline normal by name", mergeBaselineStyle, SymSubscript, "normal", "subscript"},
        {"repeat over nothing", mergeBackgroundRepeat, Value(), 7, "7"},
        {"repeat without incoming", mergeBackgroundRepeat, Sym("no_repeat"), Value(), "no_repeat"},
        {"repeat symbol beats a number", mergeBackgroundRepeat, 7, SymCenter, "center"},
        {"repeat property symbol ranks highest", mergeBackgroundRepeat, Sym("repeat_y"), SymBackgroundRepeat,
         "background_repeat"},
        {"position over nothing", mergeHorizontalPosition, Value(), SymLeft, "left"},
        {"position, equal numbers", mergeHorizontalPosition, 3, 3, "3"},
        {"position, other kinds", mergeHorizontalPosition, 3, 3.0, "3f"},
        {"position by name", mergeHorizontalPosition, "left", SymRight, "both"},
        {"hints from a non-list", mergeLayoutHints, 5, ListValue{1}, "[1]"},
        {"hints to a non-list", mergeLayoutHints, ListValue{1}, "x", "[1]"},
        {"hints both non-lists", mergeLayoutHints, 1, 2, "[]"},
        {"keep both unreadable", mergeKeepLinesTogether, false, 2, "2"},
        {"keep with unreadable incoming", mergeKeepLinesTogether, true, false, "true"},
        {"keep structs, incoming wins", mergeKeepLinesTogether, StructValue().Set(SymKeepFirst, 1),
         StructValue().Set(SymKeepFirst, 2).Set(SymKeepLast, 3), "{first=2 last=3}"},
    };
    for (const auto& c : cases) {
        auto [v, keep] = c.fn(c.existing, c.incoming);
        EXPECT_TRUE(keep) << c.what;
        EXPECT_EQ(Describe(v), c.want) << c.what;
    }
    // Nothing comes back when one side is not a measure, so a plain 1 is not taken as 1em.
    EXPECT_FALSE(mergeMeasure(Em(1), 1, [](double a, double b) { return a - b; }));
    // Subtraction shows the order of the arguments: existing first, so 3 - 1 = 2em. The other
    // order would give -2em.
    EXPECT_EQ(Describe(*mergeMeasure(Em(3), Em(1), [](double a, double b) { return a - b; })), "2em");
    EXPECT_FALSE(pickMeasureByMagnitude(Em(1), Pct(1)));
}

TEST(MergeRules, MapsAndTraces) {
    StyleTracer tracer("/nonexistent");
    StructValue dst = StructValue().Set(SymMarginTop, Em(1)).Set(SymFontSize, Value());
    // A stored null counts as absent: the incoming value, no rule, no record.
    mergePropertyWithRules(dst, SymFontSize, Em(1), mergeContextInline, &tracer);
    EXPECT_TRUE(tracer.Entries().empty());
    mergePropertyWithRules(dst, SymMarginTop, Em(2), mergeContextClassOverride, &tracer);
    // $900 is absent from dst, so it is stored without a rule and, like the null case, without a
    // record; the one entry below is margin_top's.
    mergePropertyWithRules(dst, KFXSymbol(900), Em(2), mergeContextInline, &tracer);
    EXPECT_EQ(Describe(dst), "font_size=1em margin_top=2em $900=2em");
    ASSERT_EQ(tracer.Entries().size(), 1u);
    EXPECT_EQ(tracer.Entries()[0].styleName, "margin_top");

    // Inline, margin_top takes the larger of 2em and 3em, and 50percent scales $900 from 2em to
    // 1em. A null tracer is accepted.
    mergeAllWithRules(dst, StructValue().Set(SymMarginTop, Em(3)).Set(KFXSymbol(900), Pct(50)), mergeContextInline,
                      nullptr);
    EXPECT_EQ(Describe(dst), "font_size=1em margin_top=3em $900=1em");
    // No rules apply here: 1em replaces the larger 3em, which the inline rule would have kept, and
    // properties that the source lacks are left alone.
    mergeAllOverride(dst, StructValue().Set(SymMarginTop, Em(1)));
    EXPECT_EQ(Describe(dst), "font_size=1em margin_top=1em $900=1em");
}
