/*
 * Turns CSS text into a flat list of event strings and compares it with the list expected. Trace
 * tokenizes the text, pulls events from a Grammar until the end event, and renders each as kind,
 * name and value tokens; the Events suite feeds it cases grouped by white space, structure and
 * errors. As whole lists are compared, a missing, extra or reordered event fails a case just as a
 * wrong one does. The last test calls Next beyond the end, which Trace cannot show because it
 * stops there.
 */
#include "css/grammar.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zevo::css {
namespace {

// The events of a sheet up to the end, one "kind name|tokens" per event (errors as
// "error"), with the tokens as the grammar gives them.
std::vector<std::string> Trace(std::string_view css) {
    // A named local, so the tokens outlive the grammar and the events read from it, whether or not
    // those only point into the vector.
    const std::vector<Token> tokens = Tokenize(css);
    Grammar g(tokens);
    std::vector<std::string> out;
    // Bounded, so a grammar that never reports the end gives a failed comparison instead of a hung
    // test; the expected lists here are all far shorter than 200.
    for (int guard = 0; guard < 200; ++guard) {
        const Event e = g.Next();
        std::string line(EventKindName(e.kind));
        // Name and values are added only when present: a declaration with an empty value reads
        // "declaration a", without the bar.
        if (!e.name.empty()) line += " " + std::string(e.name);
        if (!e.values.empty()) line += "|" + Grammar::Text(e.values);
        out.push_back(line);
        // The end event is pushed before the loop stops, so a trace without "end" as its last
        // entry means the guard ran out.
        if (e.kind == EventKind::End) break;
    }
    return out;
}

struct Case {
    std::string name;
    std::string css;
    std::vector<std::string> want;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Case;
// without it a failure would print the raw bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) { *os << c.css; }

class Events : public testing::TestWithParam<Case> {};

TEST_P(Events, Trace) { EXPECT_EQ(Trace(GetParam().css), GetParam().want) << GetParam().css; }

// Gives the last part of the test name, so names must be unique within one instantiation and made
// of letters and digits.
std::string CaseName(const testing::TestParamInfo<Case>& info) { return info.param.name; }

// Space next to a comma, colon or combinator goes away, while space that separates two values
// shrinks to one: "margin:\n0   auto" gives "0 auto". A url token is passed on whole, so the
// blanks inside "url( 'x.css' )" stay. At-rule and property names come out in lower case but
// values keep theirs, as "COLOR:Red" gives "color|Red".
INSTANTIATE_TEST_SUITE_P(
    Normalisation, Events,
    testing::Values(
        Case{"PreludeWhiteSpace",
             "@MEDIA  screen  and ( max-width : 600px ) ,\n print {}",
             {"begin-at-rule @media|screen and (max-width:600px),print", "end-at-rule", "end"}},
        Case{"ImportPrelude", "@import url( 'x.css' )  screen ;", {"at-rule @import|url( 'x.css' ) screen", "end"}},
        Case{"SelectorWhiteSpace",
             "  div  >  p ,\n a [ href ~= x ]\t span  + em ~ b {}",
             {"begin-ruleset|div>p,a [href~=x] span+em~b", "end-ruleset", "end"}},
        Case{"ValueWhiteSpace",
             "p { font-family : 'Times New Roman' , serif ; color: red  !important;"
             " margin:\n0   auto ; font: 12px / 1.5 a; x: a = b : c }",
             {"begin-ruleset|p", "declaration font-family|'Times New Roman',serif", "declaration color|red!important",
              "declaration margin|0 auto", "declaration font|12px/1.5 a", "declaration x|a=b:c", "end-ruleset",
              "end"}},
        Case{"NamesLowerCased", "p{COLOR:Red}", {"begin-ruleset|p", "declaration color|Red", "end-ruleset", "end"}},
        Case{"URLTokenInAnyCase",
             "p{background:URL( a.png ) no-repeat}",
             {"begin-ruleset|p", "declaration background|URL( a.png ) no-repeat", "end-ruleset", "end"}}),
    CaseName);

// Custom properties keep the case of their name, unlike ordinary ones. Lone semicolons give no
// event, but "a:" gives a declaration without values. A semicolon inside brackets does not end a
// value. End of input closes nothing: "p { color: red" yields the ruleset's begin, the declaration
// and then "end", with no "end-ruleset", so a consumer can't rely on begin and end events being
// paired.
INSTANTIATE_TEST_SUITE_P(
    Structure, Events,
    testing::Values(
        Case{"CustomProperty",
             "p{--Main-Color: red; x: y}",
             {"begin-ruleset|p", "custom-property --Main-Color|red", "declaration x|y", "end-ruleset", "end"}},
        Case{"EmptyValueAndSemicolons",
             "p{;a:;;b:c;}",
             {"begin-ruleset|p", "declaration a", "declaration b|c", "end-ruleset", "end"}},
        Case{"NestedBlocks",
             "@media x { p { a: b } @font-face { src: u } q { } @import 'y'; }",
             {"begin-at-rule @media|x", "begin-ruleset|p", "declaration a|b", "end-ruleset", "begin-at-rule @font-face",
              "declaration src|u", "end-at-rule", "begin-ruleset|q", "end-ruleset", "at-rule @import|'y'",
              "end-at-rule", "end"}},
        // Inside a block an item is a ruleset when "{" comes before ";" or "}".
        Case{"RulesetOrDeclarationInBlock",
             "@media x { a:hover { c: d } e: f; }",
             {"begin-at-rule @media|x", "begin-ruleset|a:hover", "declaration c|d", "end-ruleset", "declaration e|f",
              "end-at-rule", "end"}},
        Case{"BracketsHideTerminators",
             "p { a: f(x; y) [;] }",
             {"begin-ruleset|p", "declaration a|f(x; y) [;]", "end-ruleset", "end"}},
        Case{"CDOAndCDCIgnored", "<!-- p {} -->", {"begin-ruleset|p", "end-ruleset", "end"}},
        Case{"EndOfInputInBlock", "p { color: red", {"begin-ruleset|p", "declaration color|red", "end"}},
        Case{"EndOfInputInAtRule", "@media x { p { a: b", {"begin-at-rule @media|x", "begin-ruleset|p", "declaration a|b", "end"}},
        Case{"AtRuleAtEndOfInput", "@charset 'x'", {"at-rule @charset|'x'", "end"}}),
    CaseName);

// An error gives one event and reading then goes on. A bad declaration is skipped up to its
// semicolon or the end of the block, and the part before the fault is lost too: "a: b ) c; d: e"
// gives an error and then d. At the top level each stray closer is its own error, so ") ]" gives
// two. A bracket that breaks a prelude takes the block after it along: "@media x) { p {} } q {}"
// goes straight from the error to q.
INSTANTIATE_TEST_SUITE_P(
    Errors, Events,
    testing::Values(
        Case{"DeclarationWithoutColon",
             "p { color red; margin: 0 } q {}",
             {"begin-ruleset|p", "error", "declaration margin|0", "end-ruleset", "begin-ruleset|q", "end-ruleset",
              "end"}},
        Case{"DeclarationWithoutColonAtBlockEnd",
             "p { margin: 0; color red } q {}",
             {"begin-ruleset|p", "declaration margin|0", "error", "end-ruleset", "begin-ruleset|q", "end-ruleset",
              "end"}},
        Case{"ClosingBracketInValue",
             "p { a: b ) c; d: e }",
             {"begin-ruleset|p", "error", "declaration d|e", "end-ruleset", "end"}},
        Case{"TokenThatCannotStartDeclaration",
             "p { *zoom: 1; d: e }",
             {"begin-ruleset|p", "error", "declaration d|e", "end-ruleset", "end"}},
        Case{"StrayBraceAtTopLevel",
             "p { a: b } } div { c: d }",
             {"begin-ruleset|p", "declaration a|b", "end-ruleset", "error", "begin-ruleset|div", "declaration c|d",
              "end-ruleset", "end"}},
        Case{"StrayBracketsAtTopLevel", ") ] x{}", {"error", "error", "begin-ruleset|x", "end-ruleset", "end"}},
        Case{"StrayBracketInSelector", "a) b {}", {"error", "begin-ruleset|b", "end-ruleset", "end"}},
        Case{"BraceEndsAtRuleThenErrs", "@charset 'x' } p{}",
             {"at-rule @charset|'x'", "error", "begin-ruleset|p", "end-ruleset", "end"}},
        Case{"StrayParenInPrelude", "@media x) { p {} } q {}", {"error", "begin-ruleset|q", "end-ruleset", "end"}},
        Case{"EndOfInputInSelector", "p { } q", {"begin-ruleset|p", "end-ruleset", "error", "end"}},
        Case{"StrayParenInBlockSelector",
             "@media x { a) { c: d } e { } }",
             {"begin-at-rule @media|x", "error", "begin-ruleset|e", "end-ruleset", "end-at-rule", "end"}}),
    CaseName);

// A lone "p" is a selector whose block never comes, hence the error first. After that the end is
// given again on a further call, so a caller that reads once too often gets no stale event.
TEST(Grammar, EndRepeats) {
    const std::vector<Token> tokens = Tokenize("p");
    Grammar g(tokens);
    EXPECT_EQ(g.Next().kind, EventKind::Error);
    EXPECT_EQ(g.Next().kind, EventKind::End);
    EXPECT_EQ(g.Next().kind, EventKind::End);
}

}  // namespace
}  // namespace zevo::css
