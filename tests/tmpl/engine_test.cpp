// The template language: constructs, built-ins, printing and errors.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tmpl/template.h"

namespace zevo::tmpl {
namespace {

using ::testing::HasSubstr;

// One static object is handed out each time, so the error returned by the "fail" function can
// later be looked up in the error that Execute reports.
const Error& Boom() {
    static const Error e = Error::Sentinel("boom");
    return e;
}

// Extends a copy of the general library. "fail" shows whether a function was called at all and how
// its error is wrapped; "twice" checks a function taking text.
FuncMap TestFuncs() {
    FuncMap f = GenericFuncs();
    f.emplace("fail", MakeFunction([]() -> Result<Value> { return common::Fail(Boom()); }));
    // Two strings are built because string_view has no operator+ for joining two views.
    f.emplace("twice", MakeFunction([](std::string_view s) { return std::string(s) + std::string(s); }));
    return f;
}

// The counter is captured as a pointer, so the int must outlive the returned value and its copies.
// With null, Lazy still works but counts nothing.
Value TestData(int* lazy_calls = nullptr) {
    Time t;
    // The seconds are in UTC and the offset is applied when printing: 11:07:09 plus three hours is
    // shown as 14:07:09.5 +0300 MSK.
    t.sec = 1709636829;  // 2024-03-05 11:07:09 UTC
    t.nsec = 500'000'000;
    t.offset = 3 * 3600;
    t.zone = "MSK";
    // The type name given here is what error messages quote, as in "can't evaluate field Missing
    // in type main.Data".
    Record r("main.Data");
    r.Field("Name", "Иван")
        .Field("Num", 7)
        .Field("Float", 1.5)
        .Field("Yes", true)
        .Field("No", false)
        .Field("Empty", "")
        .Field("List", List{"a", "b", "c"})
        .Field("Nums", List{1, 2, 3})
        .Field("EmptyList", List{})
        .Field("Grid", List{List{1, 2}, List{3, 4}})
        .Field("Map", Map{{"a", 1}, {"b", "x"}})
        .Field("Nested", Record("main.Inner").Field("Inner", "in"))
        .Field("Nil", Value())
        .Field("Имя", "Лев")
        .Field("Time", t)
        .Field("Fn", MakeFunction([](std::int64_t a, std::int64_t b) { return a * b; }))
        .Method("Greet", MakeFunction([](std::string_view who) { return "hello, " + std::string(who); }))
        .Method("Lazy", MakeFunction([lazy_calls]() {
                    // Counts calls, not mentions in the data, so a test can tell whether building
                    // or executing ran the method without need.
                    if (lazy_calls) ++*lazy_calls;
                    return std::string("computed");
                }));
    return Value(std::move(r));
}

// Parse and execution errors come back through the same result; IsParseError and IsExecError tell
// them apart. The default argument is evaluated anew for each call, so a template that changes a
// map cannot affect the next case.
Result<std::string> Render(std::string_view text, const Value& data = TestData()) {
    auto t = Parse("t", text, TestFuncs());
    if (!t) return common::Fail(t.error());
    return t->Execute(data);
}

struct Case {
    const char* text;
    const char* want;
};

// A case that fails to render ends the loop, since there is no text to compare, while a wrong text
// is recorded and the loop goes on. The assertion leaves this function only, not the calling test.
void ExpectAll(std::initializer_list<Case> cases) {
    for (const auto& c : cases) {
        auto got = Render(c.text);
        ASSERT_TRUE(got.has_value()) << c.text << "\n  error: " << got.error().Message();
        EXPECT_EQ(*got, c.want) << c.text;
    }
}

// A piped value becomes the last argument, so "a" piped into printf with "b" gives "b-a". ":="
// inside a block declares a new variable that hides the outer one, giving "21", while "=" changes
// the outer one, which lets the loop sum reach 6. A missing map key prints "<no value>", unlike a
// missing record field, which is an error.
TEST(TemplateLanguage, FieldsVariablesAndPipelines) {
    ExpectAll({
        {"plain text", "plain text"},
        {"{{.Name}} {{.Num}}", "Иван 7"},
        {"{{.Nested.Inner}}|{{$.Nested.Inner}}|{{(.Nested).Inner}}", "in|in|in"},
        {"{{.Map.a}}{{.Map.b}}", "1x"},
        {"{{.Map.missing}}|{{.Nil}}|{{.Nil.Deeper}}", "<no value>|<no value>|<no value>"},
        {"{{$x := 1}}{{$x}}{{$x = 2}}{{$x}}", "12"},
        {"{{$x := 1}}{{if true}}{{$x := 2}}{{$x}}{{end}}{{$x}}", "21"},
        {"{{$s := 0}}{{range .Nums}}{{$s = add $s .}}{{end}}{{$s}}", "6"},
        {"{{with $y := .Name}}{{$y}}{{end}}", "Иван"},
        {"{{.Name | printf \"%s!\"}}", "Иван!"},
        {"{{\"a\" | printf \"%s-%s\" \"b\"}}", "b-a"},
        {"{{.Nums | len | printf \"%03d\"}}", "003"},
        {"{{printf \"%d\" (add 1 (len .List))}}", "4"},
        {"{{.Greet \"Bob\"}}|{{.Greet .Name}}|{{\"Ann\" | .Greet}}", "hello, Bob|hello, Иван|hello, Ann"},
        {"{{call .Fn 6 7}}", "42"},
        {"{{twice .Empty}}[{{twice \"ab\"}}]", "[abab]"},
        {"{{now.Year | printf \"%T\"}}", "int"},
        {"{{.Имя}}|{{$имя := 2}}{{$имя}}", "Лев|2"},
    });
}

// Range over a number counts from zero, and an empty list or nil takes the else branch. With "="
// the loop writes to the outer variables, which keep the last pair, here 2 and "c". In the
// continue and break case 2 is skipped and 3 ends the loop, leaving "1".
TEST(TemplateLanguage, ControlStructures) {
    ExpectAll({
        {"{{if .No}}a{{else if .Yes}}b{{else}}c{{end}}", "b"},
        {"{{if .No}}a{{else if .No}}b{{else}}c{{end}}", "c"},
        {"{{if $v := .Num}}{{$v}}{{end}}", "7"},
        {"{{range $i, $e := .List}}{{$i}}={{$e}};{{end}}", "0=a;1=b;2=c;"},
        {"{{range $k, $v := .Map}}{{$k}}:{{$v}} {{end}}", "a:1 b:x "},
        {"{{range .List}}{{.}}{{end}}", "abc"},
        {"{{range .EmptyList}}x{{else}}none{{end}}|{{range .Nil}}x{{else}}nil{{end}}", "none|nil"},
        {"{{range 3}}{{.}}{{end}}", "012"},
        {"{{range .Nums}}{{if eq . 2}}{{continue}}{{end}}{{if eq . 3}}{{break}}{{end}}{{.}}{{end}}", "1"},
        {"{{range $i, $row := .Grid}}{{range $row}}{{.}}{{end}}/{{end}}", "12/34/"},
        {"{{$i := 9}}{{$e := 0}}{{range $i, $e = .List}}{{end}}{{$i}}{{$e}}", "2c"},
        {"{{with .Nested}}{{.Inner}}{{end}}", "in"},
        {"{{with .Empty}}x{{else}}y{{end}}", "y"},
        {"{{with .Empty}}x{{else with .Name}}{{.}}{{end}}", "Иван"},
    });
}

// Zero numbers, empty text, empty lists, nil and false count as false. The text "0" is not empty
// and so is true, as are the record and the time.
TEST(TemplateLanguage, TruthOfValues) {
    ExpectAll({
        {"{{if 0}}T{{else}}F{{end}}{{if 0.0}}T{{else}}F{{end}}{{if \"\"}}T{{else}}F{{end}}", "FFF"},
        {"{{if .EmptyList}}T{{else}}F{{end}}{{if .Nil}}T{{else}}F{{end}}{{if .No}}T{{else}}F{{end}}", "FFF"},
        {"{{if 1}}T{{end}}{{if \"0\"}}T{{end}}{{if .List}}T{{end}}{{if .Nested}}T{{end}}{{if .Time}}T{{end}}", "TTTTT"},
    });
}

// A trim marker needs a space next to the dash: "{{- 1 -}}" eats the blanks around it, but
// "{{-3}}" is the number minus three. Blanks without a marker reach the output unchanged,
// including the final newline.
TEST(TemplateLanguage, TrimMarkersCommentsAndUntrimmedOutput) {
    ExpectAll({
        {"a  {{- 1 -}}  b", "a1b"},
        {"x\n  {{- .Num }}\n", "x7\n"},
        {"{{- /* comment */ -}}\n  z", "z"},
        {"a{{/* multi\nline */}}b", "ab"},
        {"{{-3}}|{{ -3 }}", "-3|-3"},
        {"  {{.Name}}  \n", "  Иван  \n"},
        {"\n", "\n"},
    });
}

// Text in backquotes is taken as it stands, so a backslash or "{{" inside has no effect. A leading
// zero means octal, making 017 equal 15, and a quoted character is its code, 97 for 'a'. Floats
// print in the shortest form: 3.0 gives "3" and 1e6 gives "1e+06", but 100000.0 stays plain.
TEST(TemplateLanguage, Literals) {
    ExpectAll({
        {"{{\"a\\tb\\u00e9\\x41\\101\"}}", "a\tbéAA"},
        {"{{`a\\n{{`}}", "a\\n{{"},
        {"{{1}} {{1.5}} {{1e6}} {{100000.0}} {{3.0}} {{-1.0}} {{0.000012}}", "1 1.5 1e+06 100000 3 -1 1.2e-05"},
        {"{{0x1F}} {{0o17}} {{017}} {{0b101}} {{1_000}} {{'a'}} {{'\\n'}}", "31 15 15 5 1000 97 10"},
        {"{{true}} {{false}} {{print nil}}", "true false <nil>"},
    });
}

// "and" returns its first empty argument and "or" its first non-empty one, otherwise the last. The
// arguments after that point are not evaluated, so fail does not run. len and index work on bytes:
// "Иван" has length 8, and index 1 of "abc" is 98. eq compares the first argument with each of the
// others. print puts a space only between two neighbours that are both not text, giving "1 2a3bc".
TEST(TemplateLanguage, BuiltinFunctions) {
    ExpectAll({
        {"{{and 1 0 2}}|{{and 1 2}}|{{or 0 \"\" \"x\"}}|{{or 0 \"\"}}|{{not 0}}|{{not .List}}", "0|2|x||true|false"},
        {"{{or true fail}}|{{and false fail}}", "true|false"},
        {"{{len \"Иван\"}} {{len .List}} {{len .Map}}", "8 3 2"},
        {"{{index .List 1}} {{index .Map \"b\"}} {{index .Grid 1 0}} {{index .Map \"zz\"}} {{index \"abc\" 1}}",
         "b x 3 <no value> 98"},
        {"{{slice .List 1}} {{slice .List 1 2}} {{slice \"abcd\" 1 3}} {{slice .List}}", "[b c] [b] bc [a b c]"},
        {"{{print 1 2 \"a\" 3 \"b\" \"c\"}}|{{println 1 \"a\"}}|", "1 2a3bc|1 a\n|"},
        {"{{eq 2 1 2}} {{eq \"a\" \"b\"}} {{ne 1 2}} {{eq .Nil nil}} {{eq .Time .Time}}", "true false true true true"},
        {"{{lt 1 2}} {{le 2 2}} {{gt \"b\" \"a\"}} {{ge 1.5 2.5}} {{lt (len .List) 4}} {{eq (add 1 1) 2}}",
         "true true true false true true"},
        {"{{html \"<a href=\\\"x\\\">&'\"}}|{{html .Map.missing}}|{{html 1 2}}", "&lt;a href=&#34;x&#34;&gt;&amp;&#39;|&lt;no value&gt;|1 2"},
        {"{{js \"it's <b>\\\"=\\n\"}}", "it\\'s \\u003Cb\\u003E\\\"\\u003D\\u000A"},
        {"{{urlquery \"a b&c=d/é~\"}}", "a+b%26c%3Dd%2F%C3%A9~"},
    });
}

// Mistakes in a format do not stop the template; they are written into the text, as
// "%!d(string=x)" for a wrong type or "%!d(MISSING)" for a missing argument. Integers are not
// turned into floats, so "%f" with 2 is such a mistake. Precision on text counts characters:
// "%.2s" cuts "абв" to "аб". A "*" takes the width from the arguments, so 4 and 7 give three
// blanks and "7".
TEST(TemplateLanguage, PrintingAndPrintf) {
    ExpectAll({
        {"{{.List}} {{.Map}} {{.Nested}} {{.Float}} {{.Grid}}", "[a b c] map[a:1 b:x] {in} 1.5 [[1 2] [3 4]]"},
        {"{{.Time}}", "2024-03-05 14:07:09.5 +0300 MSK"},
        {"{{list 1 nil \"a\"}}", "[1 <nil> a]"},
        {"{{printf \"%5s|%-5s|%.2s|%05s\" \"ab\" \"ab\" \"абв\" \"ab\"}}", "   ab|ab   |аб|000ab"},
        {"{{printf \"%05d|%+d|%-4d|%x|%X|%#x|%o|%b|%.3d\" 42 42 7 255 255 255 8 5 7}}", "00042|+42|7   |ff|FF|0xff|10|101|007"},
        {"{{printf \"%.2f|%8.3f|%-8.1f|%08.2f|%f\" 3.14159 3.14159 2.5 -3.14159 2}}",
         "3.14|   3.142|2.5     |-0003.14|%!f(int=2)"},
        {"{{printf \"%e|%g|%g|%.3g|%v|%v\" 1234.5678 0.000012 1e21 1234.5678 1e20 123456789.0}}",
         "1.234568e+03|1.2e-05|1e+21|1.23e+03|1e+20|1.23456789e+08"},
        {"{{printf \"%v|%v|%v|%+v\" .List .Map .Nil .Nested}}", "[a b c]|map[a:1 b:x]|<nil>|{Inner:in}"},
        {"{{printf \"%q|%q|%t|%c|%U\" \"a\\\"b\" 65 true 1046 1046}}", "\"a\\\"b\"|'A'|true|Ж|U+0416"},
        {"{{printf \"%d|%s|%t\" \"x\" 5 .Nil}}", "%!d(string=x)|%!s(int=5)|%!t(<nil>)"},
        {"{{printf \"%d %d\" 1}}|{{printf \"%d\" 1 \"x\"}}|{{printf \"%\"}}", "1 %!d(MISSING)|1%!(EXTRA string=x)|%!(NOVERB)"},
        {"{{printf \"%x|% x|%5.1f%%|%*d\" \"hi\" \"hi\" 99.44 4 7}}", "6869|68 69| 99.4%|   7"},
        {"{{printf \"%s\" .List}}|{{printf \"%d\" .Nums}}|{{printf \"%T %T\" 1 .List}}", "[a b c]|[1 2 3]|int []interface {}"},
    });
}

// Both templates run on the same data, so the counter covers both. It must end at 1: the first
// template uses Lazy once, the second does not name it, and building the data must not run it
// either.
TEST(TemplateLanguage, MethodsAreCalledOnlyWhenUsed) {
    int calls = 0;
    Value data = TestData(&calls);
    auto t = Parse("t", "{{if .Yes}}{{.Lazy}}{{end}}", TestFuncs());
    ASSERT_TRUE(t);
    EXPECT_EQ(*t->Execute(data), "computed");
    auto unused = Parse("t", "{{.Name}}", TestFuncs());
    ASSERT_TRUE(unused);
    EXPECT_EQ(*unused->Execute(data), "Иван");
    EXPECT_EQ(calls, 1);
}

TEST(TemplateLanguage, CompiledOnceExecutedManyTimes) {
    auto t = Parse("t", "{{range .}}[{{.}}]{{end}}", GenericFuncs());
    ASSERT_TRUE(t);
    EXPECT_EQ(*t->Execute(List{1, 2}), "[1][2]");
    EXPECT_EQ(*t->Execute(List{"x"}), "[x]");
    EXPECT_EQ(*t->Execute(Value()), "");
    // A default-constructed Template holds nothing to run and must report an error instead of
    // giving empty text.
    EXPECT_FALSE(Template().Execute(Value()));
    // ExecuteTo appends to what the string already holds. On failure the string must be left as it
    // was, although "more" comes before the failing field.
    std::string out = "keep";
    auto bad = Parse("t", "more{{.X}}", GenericFuncs());
    ASSERT_TRUE(bad);
    // A record is needed to provoke the failure, because a map without the key X would print "<no
    // value>" and succeed.
    EXPECT_FALSE(bad->ExecuteTo(out, Value(Record("T"))));
    EXPECT_EQ(out, "keep");
    EXPECT_TRUE(bad->ExecuteTo(out, Value(Map{{"X", 1}})));
    EXPECT_EQ(out, "keepmore1");
}

struct ErrCase {
    const char* text;
    const char* want;  // the whole message
};

// Messages are compared whole because they carry the position. Lines count from one and columns
// from zero: in the second line of "a\nb{{.Missing}}" the dot is at offset 3, hence "t:2:3". In a
// chain the failing link is meant, so ".Name.X" points at 7. A wrong literal says "found 1", while
// a wrong value names its type.
TEST(TemplateLanguage, ExecutionErrors) {
    const ErrCase cases[] = {
        {"{{.Missing}}", "template: t:1:2: executing \"t\" at <.Missing>: can't evaluate field Missing in type main.Data"},
        {"a\nb{{.Missing}}", "template: t:2:3: executing \"t\" at <.Missing>: can't evaluate field Missing in type main.Data"},
        {"{{.Name.X}}", "template: t:1:7: executing \"t\" at <.Name.X>: can't evaluate field X in type string"},
        {"{{fail}}", "template: t:1:2: executing \"t\" at <fail>: error calling fail: boom"},
        {"{{lower}}", "template: t:1:2: executing \"t\" at <lower>: wrong number of args for lower: want 1 got 0"},
        {"{{lower 1}}", "template: t:1:8: executing \"t\" at <1>: expected string; found 1"},
        {"{{lower .Num}}", "template: t:1:8: executing \"t\" at <.Num>: wrong type for value; expected string; got int"},
        {"{{.Num | lower}}", "template: t:1:9: executing \"t\" at <lower>: wrong type for value; expected string; got int"},
        {"{{eq 1 \"a\"}}", "template: t:1:2: executing \"t\" at <eq 1 \"a\">: error calling eq: incompatible types for comparison"},
        {"{{lt .List .List}}", "template: t:1:2: executing \"t\" at <lt .List .List>: error calling lt: invalid type for comparison"},
        {"{{index .List 5}}", "template: t:1:2: executing \"t\" at <index .List 5>: error calling index: index out of range: 5"},
        {"{{range .Name}}{{end}}", "template: t:1:8: executing \"t\" at <.Name>: range can't iterate over Иван"},
        {"{{nil}}", "template: t:1:2: executing \"t\" at <nil>: nil is not a command"},
        {"{{.Name 1}}", "template: t:1:2: executing \"t\" at <.Name>: Name has arguments but cannot be invoked as function"},
        {"{{1 2}}", "template: t:1:2: executing \"t\" at <1>: can't give argument to non-function 1"},
        {"{{.Greet}}", "template: t:1:2: executing \"t\" at <.Greet>: wrong number of args for Greet: want 1 got 0"},
        {"{{.Fn}}", "template: t:1:2: executing \"t\" at <{{.Fn}}>: can't print {{.Fn}} of type func"},
        {"{{$x := 1}}{{$x 2}}", "template: t:1:13: executing \"t\" at <$x>: can't give argument to non-function $x"},
    };
    for (const auto& c : cases) {
        auto got = Render(c.text);
        // The result must be checked before error() is read, and on an unexpected success the
        // produced text is shown.
        ASSERT_FALSE(got.has_value()) << c.text << " gave " << *got;
        EXPECT_EQ(got.error().Message(), c.want) << c.text;
        EXPECT_TRUE(IsExecError(got.error())) << c.text;
        EXPECT_FALSE(IsParseError(got.error())) << c.text;
    }
    // A function's own error stays recognisable through the execution error.
    auto got = Render("x{{fail}}");
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().Is(Boom()));
}

TEST(TemplateLanguage, ParseErrors) {
    const ErrCase cases[] = {
        {"{{.Name", "template: t:1: unclosed action"},
        {"{{ .Name\n\n", "template: t:3: unclosed action started at t:1"},
        {"{{if .Yes}}x", "template: t:1: unexpected EOF"},
        {"{{end}}", "template: t:1: unexpected {{end}}"},
        {"{{else}}", "template: t:1: unexpected {{else}}"},
        {"{{foo 1}}", "template: t:1: function \"foo\" not defined"},
        {"{{env \"HOME\"}}", "template: t:1: function \"env\" not defined"},
        {"{{$x}}", "template: t:1: undefined variable \"$x\""},
        {"{{if true}}{{$x := 1}}{{end}}{{$x}}", "template: t:1: undefined variable \"$x\""},
        {"{{\"abc}}", "template: t:1: unterminated quoted string"},
        {"{{3x}}", "template: t:1: bad number syntax: \"3x\""},
        {"{{.Name | 1}}", "template: t:1: non executable command in pipeline stage 2"},
        {"{{}}", "template: t:1: missing value for command"},
        {"{{if}}{{end}}", "template: t:1: missing value for if"},
        {"line one\n\n{{if}}", "template: t:3: missing value for if"},
        {"{{break}}", "template: t:1: {{break}} outside {{range}}"},
        {"{{(1}}", "template: t:1: unclosed left paren"},
        {"{{)}}", "template: t:1: unexpected \")\" in command"},
        {"{{/* x }}", "template: t:1: unclosed comment"},
        {"{{/* x */ .Name}}", "template: t:1: comment ends before closing delimiter"},
        {"{{if .Yes}}{{else}}{{else}}{{end}}", "template: t:1: expected end; found {{else}}"},
        {"{{range $a, $b, $c := .List}}{{end}}", "template: t:1: too many declarations in range"},
        {"{{\"a\".X}}", "template: t:1: unexpected . after term \"\\\"a\\\"\""},
        {"{{\"\\q\"}}", "template: t:1: invalid syntax"},
        {"{{.Name .}}x{{ | }}", "template: t:1: unexpected \"|\" in command"},
        {"{{define \"x\"}}{{end}}", "template: t:1: {{define}} is not supported"},
    };
    for (const auto& c : cases) {
        auto t = Parse("t", c.text, TestFuncs());
        ASSERT_FALSE(t.has_value()) << c.text;
        EXPECT_EQ(t.error().Message(), c.want) << c.text;
        EXPECT_TRUE(IsParseError(t.error())) << c.text;
        EXPECT_FALSE(IsExecError(t.error())) << c.text;
    }
}

// The parentheses are balanced, so the depth is the only thing wrong with the first text. The
// parser must give an error instead of recursing as deep as its input asks.
TEST(TemplateLanguage, NestingIsBounded) {
    std::string deep(5000, '(');
    auto t = Parse("t", "{{" + deep + "1" + std::string(5000, ')') + "}}", GenericFuncs());
    ASSERT_FALSE(t);
    EXPECT_THAT(t.error().Message(), HasSubstr("max expression depth exceeded"));
    std::string ifs;
    // These blocks are never closed. The depth error must come first; reading to the end would
    // give "unexpected EOF" instead.
    for (int i = 0; i < 5000; ++i) ifs += "{{if 1}}";
    auto u = Parse("t", ifs, GenericFuncs());
    ASSERT_FALSE(u);
    EXPECT_THAT(u.error().Message(), HasSubstr("max expression depth exceeded"));
    // Moderate nesting is fine.
    auto ok = Parse("t", "{{" + std::string(50, '(') + "1" + std::string(50, ')') + "}}", GenericFuncs());
    ASSERT_TRUE(ok) << ok.error().Message();
    EXPECT_EQ(*ok->Execute(Value()), "1");
}

// Three limits apply: nesting, bytes and steps. An empty list counts as one level, so 999 wraps
// make exactly 1000 and pass, while 2000 do not. Doubling "x" reaches 16777216 bytes after 24
// rounds and goes over on the next, though nothing is printed. Output adds up as well: 17 pieces
// of 1000000 bytes are too many, though each is small. Empty loop bodies still cost steps.
TEST(TemplateLanguage, ExecutionIsBounded) {
    const struct {
        const char* text;
        const char* want;
    } cases[] = {
        {"{{$x := list}}{{range 2000}}{{$x = list $x}}{{end}}", "value nesting exceeds the limit of 1000 levels"},
        {"{{$m := dict}}{{range 2000}}{{$m = dict \"k\" $m}}{{end}}", "value nesting exceeds the limit of 1000 levels"},
        {"{{repeat 3000000000 \"x\"}}", "produced text or value exceeds the limit of 16777216 bytes"},
        {"{{indent 100000000 \"a\\nb\"}}", "produced text or value exceeds the limit of 16777216 bytes"},
        {"{{$s := \"x\"}}{{range 40}}{{$s = print $s $s}}{{end}}", "produced text or value exceeds the limit of 16777216 bytes"},
        {"{{$l := list 1}}{{range 40}}{{$l = list $l $l}}{{end}}", "produced text or value exceeds the limit of 16777216 bytes"},
        {"{{range 20}}{{repeat 1000000 \"x\"}}{{end}}", "produced text or value exceeds the limit of 16777216 bytes"},
        {"{{range 3000}}{{range 3000}}{{range 3000}}{{end}}{{end}}{{end}}", "execution exceeds the limit of 10000000 steps"},
        {"{{$l := list}}{{range 1000000}}{{$l = append $l 1}}{{end}}", "execution exceeds the limit of 10000000 steps"},
    };
    for (const auto& c : cases) {
        auto got = Render(c.text);
        ASSERT_FALSE(got.has_value()) << c.text;
        // The message must still begin with a position, so that an author can find the action that
        // ran into the limit.
        EXPECT_THAT(got.error().Message(), ::testing::StartsWith("template: t:1:")) << c.text;
        EXPECT_THAT(got.error().Message(), HasSubstr(c.want)) << c.text;
        EXPECT_TRUE(IsExecError(got.error())) << c.text;
    }

    // Within the limits the same constructs run, and the caller may set other limits.
    EXPECT_EQ(*Render("{{$x := list}}{{range 999}}{{$x = list $x}}{{end}}{{len $x}}"), "1");
    auto t = Parse("t", "{{range 100}}x{{end}}", GenericFuncs());
    ASSERT_TRUE(t);
    EXPECT_EQ(t->Execute(Value())->size(), 100u);
    // Limits belong to one Execute call, so the template that just ran with the defaults can be
    // run again with less. The message quotes the limit in force, here 50.
    auto small = t->Execute(Value(), Limits{.max_steps = 50});
    ASSERT_FALSE(small);
    EXPECT_THAT(small.error().Message(), HasSubstr("execution exceeds the limit of 50 steps"));
}

TEST(TemplateLanguage, DeepValuesAreWalkedWithoutDeepRecursion) {
    // Data nested far past the limit (as a map changed after it was put into a list can
    // hide from the figures the engine checks) is compared and freed without recursion;
    // printing it stops at the limit.
    Value deep = List{};
    for (int i = 0; i < 200000; ++i) deep = List{deep};
    // The innermost empty list is one level and each wrap adds one, giving 200001.
    EXPECT_EQ(deep.Depth(), 200001u);
    // Built separately so that the comparison has two structures to walk, not one shared value.
    Value other = List{};
    for (int i = 0; i < 200000; ++i) other = List{other};
    EXPECT_TRUE(deep == other);
    // All three ways of turning a value into text are tried, since each must stop at the limit by
    // itself.
    for (const char* text : {"{{.}}", "{{toJson .}}", "{{printf \"%v\" .}}"}) {
        auto got = Render(text, deep);
        ASSERT_FALSE(got) << text;
        EXPECT_THAT(got.error().Message(), HasSubstr("value nesting exceeds the limit of 1000 levels")) << text;
    }

    // The same through a map that grows after it was put into a list.
    auto grown = Render(
        "{{$m := dict}}{{$l := list $m}}{{$d := list}}{{range 999}}{{$d = list $d}}{{end}}"
        "{{$_ := set $m \"k\" $d}}{{range 3}}{{$l = list $l}}{{end}}{{toJson $l}}");
    // The empty list wrapped 999 times has 1000 levels. The dictionary, the list that holds it and
    // three more lists bring the total to 1005, though the dictionary was still empty when it was
    // put into its list.
    ASSERT_FALSE(grown);
    EXPECT_THAT(grown.error().Message(), HasSubstr("value nesting exceeds the limit of 1000 levels"));
}

}  // namespace
}  // namespace zevo::tmpl
