// The general function library.
#include <chrono>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tmpl/template.h"

namespace zevo::tmpl {
namespace {

using ::testing::HasSubstr;

// Words is unsorted and has a repeated "a" for the sorting and uniqueness cases. Mixed combines
// empty values of several kinds with two non-empty ones, so it shows what a function drops and
// what it keeps.
Value Data() {
    Time t;
    t.sec = 1709636829;  // 2024-03-05 11:07:09.25 UTC
    t.nsec = 250'000'000;
    t.zone = "UTC";
    Record r("main.Data");
    r.Field("Words", List{"b", "a", "c", "a"})
        .Field("Mixed", List{1, "", nullptr, "x", 0, List{}})
        .Field("Dict", Map{{"k", "v"}, {"n", 2}})
        .Field("T", t)
        .Field("Nil", Value());
    return Value(std::move(r));
}

// ExpectAll compares want with the whole output, while the Errors test looks for it inside the
// message.
struct Case {
    const char* text;
    const char* want;
};

// The data is built again for each case. This matters for the case that sets a key in .Dict,
// because the change would otherwise show up in later cases.
void ExpectAll(std::initializer_list<Case> cases) {
    for (const auto& c : cases) {
        auto t = Parse("f", c.text, GenericFuncs());
        ASSERT_TRUE(t.has_value()) << c.text << "\n  " << t.error().Message();
        auto got = t->Execute(Data());
        ASSERT_TRUE(got.has_value()) << c.text << "\n  " << got.error().Message();
        EXPECT_EQ(*got, c.want) << c.text;
    }
}

// The fallback and the choices come first and the tested value last, so the value can be piped in.
// Zero counts as empty, so "0 | default 5" gives 5, but a time does not. coalesce gives nil when
// all its arguments are empty.
TEST(Functions, Defaults) {
    ExpectAll({
        {"{{default \"d\" \"\"}}|{{default \"d\" \"x\"}}|{{default \"d\" .Nil}}|{{.Nil | default 5}}|{{0 | default 5}}",
         "d|x|d|5|5"},
        {"{{empty \"\"}} {{empty 0}} {{empty .Words}} {{empty .T}} {{empty (list)}} {{empty false}}",
         "true true false false true true"},
        {"{{coalesce \"\" 0 .Nil \"first\" \"second\"}}|{{coalesce \"\" 0}}", "first|<no value>"},
        {"{{true | ternary \"yes\" \"no\"}}{{ternary \"yes\" \"no\" false}}", "yesno"},
    });
}

// Positions and lengths count characters, not bytes, so 7 to 10 of "Привет мир" is "мир". An end
// past the text is cut back, a negative start means the beginning, and a negative trunc keeps the
// tail. title raises first letters, also after a hyphen, and leaves the others alone. join skips
// nil but keeps empty text, hence "1, , x". split returns a dictionary with keys such as _0,
// splitList a list.
TEST(Functions, Strings) {
    ExpectAll({
        {"{{lower \"ÀБВ Abc\"}}|{{upper \"ёж abc\"}}", "àбв abc|ЁЖ ABC"},
        {"{{title \"иван петров-водкин\"}}|{{title \"hello wORLD\"}}", "Иван Петров-Водкин|Hello WORLD"},
        {"[{{trim \" \\t a b \\n\"}}]|{{trimAll \"-$\" \"$-x-y-$\"}}|{{trimAll \"«»\" \"«цитата»\"}}", "[a b]|x-y|цитата"},
        {"{{trimPrefix \"ab\" \"abc\"}}|{{trimSuffix \"bc\" \"abc\"}}|{{trimPrefix \"x\" \"abc\"}}", "c|a|abc"},
        {"{{contains \"ва\" \"Иван\"}} {{hasPrefix \"Ив\" \"Иван\"}} {{hasSuffix \"x\" \"Иван\"}}", "true true false"},
        {"{{replace \"/\" \"∕\" \"A/B/C\"}}|{{replace \"\" \"-\" \"аб\"}}", "A∕B∕C|-а-б-"},
        {"{{repeat 3 \"ab\"}}|{{repeat 0 \"x\"}}", "ababab|"},
        {"{{substr 0 4 \"Привет мир\"}}|{{substr 7 10 \"Привет мир\"}}|{{substr 7 99 \"Привет мир\"}}|{{substr -1 3 \"Привет\"}}",
         "Прив|мир|мир|При"},
        {"{{trunc 3 \"Привет\"}}|{{trunc -3 \"Привет\"}}|{{trunc 10 \"Привет\"}}|{{trunc 0 \"Привет\"}}", "При|вет|Привет|"},
        {"{{nospace \" a b\\tc\\u00a0d \"}}", "abcd"},
        {"{{quote \"a\\\"b\" 1 .Nil}}|{{squote \"a\" 2}}|{{cat \"a\" 1 .Nil (list 2 3)}}", "\"a\\\"b\" \"1\"|'a' '2'|a 1 [2 3]"},
        {"{{indent 2 \"a\\nb\"}}|{{nindent 1 \"x\"}}", "  a\n  b|\n x"},
        {"{{$s := split \"$\" \"a$b$c\"}}{{$s._0}}{{$s._2}}|{{splitList \",\" \"a,,b\"}}|{{splitList \"\" \"аб\"}}", "ac|[a  b]|[а б]"},
        {"{{join \"-\" .Words}}|{{join \", \" .Mixed}}|{{join \"-\" \"solo\"}}", "b-a-c-a|1, , x, 0, []|solo"},
    });
}

// sortAlpha compares as text, so 10 comes before 9. A key without a value in dict gets empty text,
// and get on a missing key gives empty text too, where index gives nil. set changes the dictionary
// in place: $d and .Dict share one, so the new key is visible through both.
TEST(Functions, ListsAndDictionaries) {
    ExpectAll({
        {"{{list 1 \"a\" 2.5}}|{{append (list 1) 2}}|{{prepend (list 1) 0}}", "[1 a 2.5]|[1 2]|[0 1]"},
        {"{{first .Words}} {{last .Words}} {{rest .Words}} {{initial .Words}} {{reverse .Words}}",
         "b a [a c a] [b a c] [a c a b]"},
        {"{{first (list)}}|{{rest (list)}}", "<no value>|[]"},
        {"{{uniq .Words}}|{{has \"c\" .Words}}|{{has \"z\" .Words}}|{{has 1 .Nil}}|{{compact .Mixed}}", "[b a c]|true|false|false|[1 x]"},
        {"{{sortAlpha .Words}}|{{sortAlpha (list 10 9 \"b\")}}", "[a a b c]|[10 9 b]"},
        {"{{$d := dict \"a\" 1 \"b\" 2 \"odd\"}}{{$d}}|{{get $d \"a\"}}|[{{get $d \"zz\"}}]|{{hasKey $d \"b\"}}|{{hasKey $d \"q\"}}",
         "map[a:1 b:2 odd:]|1|[]|true|false"},
        {"{{$d := dict}}{{$_ := set $d \"x\" 1}}{{$d.x}}|{{keys .Dict}}|{{keys .Dict (dict \"z\" 1) | sortAlpha}}", "1|[k n]|[k n z]"},
        {"{{$d := .Dict}}{{$_ := set $d \"added\" true}}{{.Dict.added}}", "true"},
    });
}

// Arguments are made integers one by one before adding: "4", 1.9 and true count as 4, 1 and 1,
// giving 6. Division cuts toward zero and the remainder takes the sign of the dividend. Overflow
// wraps around, including the lowest number divided by -1, which is undefined in plain C++. atoi
// reads decimal only, while int also accepts "0x10"; text that is no number gives 0.
TEST(Functions, Numbers) {
    ExpectAll({
        {"{{add 1 2 3}} {{add}} {{add \"4\" 1.9 true}} {{sub 5 7}} {{mul 2 3 4}} {{div 7 2}} {{div -7 2}} {{mod 7 3}} {{mod -7 3}}",
         "6 0 6 -2 24 3 -3 1 -1"},
        {"{{max 3 9 1}} {{min 3 9 1}} {{max \"12\" 5}}", "9 1 12"},
        {"{{atoi \"42\"}} {{atoi \"x\"}} {{atoi \"0x10\"}} {{int \"0x10\"}} {{int \"3.0\"}} {{int 3.9}} {{int \"abc\"}}",
         "42 0 0 16 3 3 0"},
        {"{{float64 \"1.5\"}} {{float64 3}} {{toString 3}} {{toString .Nil}} {{toString (list 1)}}", "1.5 3 3 <nil> [1]"},
        {"{{add 9223372036854775807 1}} {{div -9223372036854775808 -1}} {{mod -9223372036854775808 -1}}",
         "-9223372036854775808 -9223372036854775808 0"},
        {"{{printf \"%T %T\" (add 1 1) (float64 1)}}", "int float64"},
    });
}

// Layouts are written as the reference time would look: 2006 for the year, 15 for the hour. Tokyo
// is nine hours ahead, so 11:07 becomes 8:07PM. An unknown zone falls back to UTC. A plain number
// is taken as seconds since 1970, so 86400 is midnight on January 2; ".999" then prints nothing,
// as there is no fraction.
TEST(Functions, Dates) {
    ExpectAll({
        {"{{dateInZone \"2006-01-02 15:04:05.000 MST\" .T \"UTC\"}}", "2024-03-05 11:07:09.250 UTC"},
        {"{{dateInZone \"Mon Jan _2 3:04PM -07:00\" .T \"Asia/Tokyo\"}}", "Tue Mar  5 8:07PM +09:00"},
        {"{{dateInZone \"2006-01-02T15:04:05Z07:00\" .T \"Nowhere/Unknown\"}}", "2024-03-05T11:07:09Z"},
        {"{{dateInZone \"January 2, 06 .999 ,00 002 pm\" 86400 \"UTC\"}}", "January 2, 70  ,00 002 am"},
        {"{{unixEpoch .T}}|{{.T.Unix}}|{{.T.Year}}-{{.T.Month}}-{{.T.Day}}|{{.T.Format \"15h04\"}}", "1709636829|1709636829|2024-3-5|11h07"},
        {"{{.T}}", "2024-03-05 11:07:09.25 +0000 UTC"},
    });
    // date formats in the local zone; noon UTC is the same day in every zone within 11 hours.
    auto t = Parse("f", "{{date \"2006-01-02\" .}}", GenericFuncs());
    ASSERT_TRUE(t);
    Time noon;
    noon.sec = 1709640000;  // 2024-03-05 12:00:00 UTC
    EXPECT_EQ(*t->Execute(Value(noon)), "2024-03-05");
    // now is the current time.
    auto year = Parse("f", "{{now.Year}}|{{now | date \"2006\"}}", GenericFuncs());
    ASSERT_TRUE(year);
    auto got = year->Execute(Value());
    ASSERT_TRUE(got);
    // The expected year is worked out from the system clock without the engine. A match in either
    // of the two printed years is enough.
    int y = static_cast<int>(std::chrono::year_month_day(std::chrono::floor<std::chrono::days>(
                                                            std::chrono::system_clock::now()))
                                 .year());
    EXPECT_THAT(*got, HasSubstr(std::to_string(y)));
}

// ext looks at the last path element only, so "a.b/c" has none. In JSON the characters "<", "&"
// and ">" are escaped, a record keeps the order in which its fields were added, and a time becomes
// text. NaN has no JSON form, and toJson then gives empty text for the whole list, not an error.
TEST(Functions, EncodingPathsAndJson) {
    ExpectAll({
        {"{{b64enc \"Привет!\"}}|{{b64dec \"0J/RgNC40LLQtdGCIQ==\"}}|{{b64enc \"\"}}|{{b64dec \"YQ==\"}}", "0J/RgNC40LLQtdGCIQ==|Привет!||a"},
        {"{{base \"/a/b.fb2\"}} {{base \"a/b/\"}} {{base \"\"}} {{dir \"/a/b.fb2\"}} {{dir \"b\"}} {{ext \"x/a.b.fb2\"}} [{{ext \"a.b/c\"}}]",
         "b.fb2 b . /a . .fb2 []"},
        {"{{clean \"a//b/./c/..\"}} {{clean \"/../x\"}} {{clean \"../../a/..\"}} {{clean \"\"}} {{isAbs \"/x\"}} {{isAbs \"x\"}}",
         "a/b /x ../.. . true false"},
        {"{{toJson .Dict}}|{{toJson (list 1 2.5 3.0 \"<&>\" nil true)}}|{{toJson .Nil}}", "{\"k\":\"v\",\"n\":2}|[1,2.5,3,\"\\u003c\\u0026\\u003e\",null,true]|null"},
        {"{{toPrettyJson (dict \"a\" (list 1) \"b\" (dict))}}", "{\n  \"a\": [\n    1\n  ],\n  \"b\": {}\n}"},
        {"{{toJson .}}", "{\"Words\":[\"b\",\"a\",\"c\",\"a\"],\"Mixed\":[1,\"\",null,\"x\",0,[]],\"Dict\":{\"k\":\"v\",\"n\":2},"
                         "\"T\":\"2024-03-05T11:07:09.25Z\",\"Nil\":null}"},
        {"[{{toJson (list now.Year (float64 \"NaN\"))}}]", "[]"},
    });
}

// Backslashes are doubled twice, once for C++ and once for the template string. "$1W" names a
// group called 1W, which does not exist and gives nothing, so "${1}W" is needed to put a letter
// after group 1. A count of -1 means no limit; with 2, regexSplit leaves the rest unsplit as
// "b,c". An empty match right after another match is not reported, so "a*" on "baaab" gives three
// results.
TEST(Functions, RegularExpressions) {
    ExpectAll({
        {"{{regexMatch \"^[А-Я]\" \"Иван\"}} {{regexMatch \"\\\\d\" \"abc\"}}", "true false"},
        {"{{regexFind \"[0-9]+\" \"ab12cd345\"}}|{{regexFindAll \"[0-9]+\" \"ab12cd345e6\" -1}}|{{regexFindAll \"[0-9]+\" \"1 2 3\" 2}}",
         "12|[12 345 6]|[1 2]"},
        {"{{regexFindAll \"a*\" \"baaab\" -1}}", "[ aaa ]"},
        {"{{regexReplaceAll \"(\\\\w+)@(?P<host>\\\\w+)\" \"me@home you@work\" \"${host}:$1\"}}", "home:me work:you"},
        {"{{regexReplaceAll \"a(x*)b\" \"-ab-axxb-\" \"$1W\"}}|{{regexReplaceAll \"a(x*)b\" \"-ab-axxb-\" \"${1}W\"}}", "---|-W-xxW-"},
        {"{{regexReplaceAll \"x*\" \"abc\" \"-\"}}|{{regexReplaceAllLiteral \"a(x*)b\" \"-axb-\" \"$1\"}}", "-a-b-c-|-$1-"},
        {"{{regexSplit \"\\\\s*,\\\\s*\" \"a , b,c\" -1}}|{{regexSplit \",\" \"a,b,c\" 2}}|{{regexSplit \"x*\" \"abc\" -1}}",
         "[a b c]|[a b,c]|[a b c]"},
    });
}

// substr with a negative start does not cut back its end, so 9 is out of range for "abc", while a
// start of 7 with an end of 99 was accepted above. Setting a dictionary into itself, even inside a
// list, is refused, as the value would then have no end. Literals and computed values of a wrong
// type get different messages.
TEST(Functions, Errors) {
    const Case cases[] = {
        {"{{repeat -1 \"x\"}}", "error calling repeat: strings: negative Repeat count"},
        {"{{substr 5 2 \"Привет\"}}", "error calling substr: runtime error: slice bounds out of range [5:2] with length 6"},
        {"{{substr -1 9 \"abc\"}}", "error calling substr: runtime error: slice bounds out of range [:9] with length 3"},
        {"{{div 1 0}}", "error calling div: runtime error: integer divide by zero"},
        {"{{mod 1 0}}", "error calling mod: runtime error: integer divide by zero"},
        {"{{b64dec \"a$==\"}}", "error calling b64dec: illegal base64 data at input byte 1"},
        {"{{b64dec \"abc\"}}", "error calling b64dec: illegal base64 data at input byte 0"},
        {"{{regexMatch \"(\" \"x\"}}", "error calling regexMatch: error parsing regexp: missing closing ): `(`"},
        {"{{first \"x\"}}", "error calling first: Cannot find first on type string"},
        {"{{append 1 2}}", "error calling append: Cannot push on type int"},
        {"{{get \"x\" \"k\"}}", "can't handle \"x\" for arg of type map[string]interface {}"},
        {"{{get .T \"k\"}}", "wrong type for value; expected map[string]interface {}; got time.Time"},
        {"{{trunc \"3\" \"abc\"}}", "expected integer; found \"3\""},
        {"{{trunc 1.5 \"abc\"}}", "expected integer; found 1.5"},
        {"{{$d := dict}}{{set $d \"me\" (list $d)}}", "error calling set: cannot set a dictionary into itself"},
        {"{{dateInZone \"2006\" .T}}", "wrong number of args for dateInZone: want 3 got 2"},
        {"{{unixEpoch 5}}", "can't handle 5 for arg of type time.Time"},
    };
    for (const auto& c : cases) {
        auto t = Parse("f", c.text, GenericFuncs());
        ASSERT_TRUE(t.has_value()) << c.text << "\n  " << t.error().Message();
        auto got = t->Execute(Data());
        ASSERT_FALSE(got.has_value()) << c.text << " gave " << *got;
        EXPECT_THAT(got.error().Message(), HasSubstr(c.want)) << c.text;
    }
}

TEST(Functions, LibraryOffersNoEnvironmentOrFileAccess) {
    for (const char* name : {"env", "expandenv", "readFile", "getHostByName", "osBase", "include"}) {
        EXPECT_EQ(GenericFuncs().count(name), 0U) << name;
    }
    // Callers add their own functions to a copy of the library.
    FuncMap mine = GenericFuncs();
    // A function that takes Args accepts any number of arguments. The separator is added only once
    // there is text before it, so "a" and "b" give "a/b" without a leading slash.
    mine.emplace("joinPath", MakeFunction([](Args parts) {
                     std::string out;
                     for (const Value& p : parts) out += (out.empty() ? "" : "/") + p.Text();
                     return out;
                 }));
    auto t = Parse("f", "{{joinPath \"a\" \"b\" | upper}}", mine);
    ASSERT_TRUE(t);
    EXPECT_EQ(*t->Execute(Value()), "A/B");
    // The addition must stay in the copy: with the library itself the name is still unknown, and
    // parsing fails.
    EXPECT_FALSE(Parse("f", "{{joinPath \"a\"}}", GenericFuncs()));
}

}  // namespace
}  // namespace zevo::tmpl
