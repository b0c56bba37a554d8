/*
 * Checks the two steps that come before the grammar: removing comments from the raw text and
 * cutting text into tokens. The first is compared as plain strings. For the second, Lex turns each
 * token into "kind:text", so a table row shows both where the text was cut and how each piece was
 * classed. In the rows here the token texts joined in order give the input back, which means that
 * case, quotes and escapes are passed on as written.
 */
#include "css/tokenizer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zevo::css {
namespace {

struct StripCase {
    std::string in;
    std::string want;
};

class StripComments : public testing::TestWithParam<StripCase> {};

TEST_P(StripComments, RemovesCommentsOutsideQuotedRuns) {
    EXPECT_EQ(StripCommentsAndOrphanClosers(GetParam().in), GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StripComments,
    testing::Values(StripCase{"", ""}, StripCase{"a/**/b", "ab"}, StripCase{"a /* x */ b", "a  b"},
                    StripCase{"p{} */ q{}", "p{}  q{}"},                        // orphan closer dropped
                    StripCase{"a { content: '/*' }", "a { content: '/*' }"},    // opener inside a string
                    StripCase{"a { content: \"*/\" }", "a { content: \"*/\" }"},
                    StripCase{"a { content: 'it\\'s /* no' } /*c*/", "a { content: 'it\\'s /* no' } "},
                    StripCase{"'line\nbreak /* kept' x", "'line\nbreak /* kept' x"},  // a run spans lines
                    StripCase{"p { a: b } /* never closed q { c: d }", "p { a: b } "},
                    StripCase{"/*/ still inside */x", "x"}, StripCase{"/**/*/", ""}));

// Kind and text of every token, one "kind:text" per token.
std::vector<std::string> Lex(std::string_view css) {
    std::vector<std::string> out;
    for (const Token& t : Tokenize(css)) out.push_back(std::string(TokenKindName(t.kind)) + ":" + std::string(t.text));
    return out;
}

struct LexCase {
    std::string in;
    std::vector<std::string> want;
};

class Tokens : public testing::TestWithParam<LexCase> {};

TEST_P(Tokens, KindsAndTexts) { EXPECT_EQ(Lex(GetParam().in), GetParam().want); }

// An address with its padding and quotes is one token. A blank or a quote within an unquoted
// address makes a bad-url that still runs up to the closing parenthesis, so reading goes on after
// it: "url(a'b) x" ends with the ident x. An escaped parenthesis does not close, and end of input
// closes an open url without making it bad.
INSTANTIATE_TEST_SUITE_P(
    URLs, Tokens,
    testing::Values(
        LexCase{"url(a.png)", {"url:url(a.png)"}},
        LexCase{"URL( 'a b.png' )", {"url:URL( 'a b.png' )"}},
        LexCase{"Url(\"x\")", {"url:Url(\"x\")"}},
        LexCase{"uRl(  spaced.png  )", {"url:uRl(  spaced.png  )"}},
        LexCase{"url(a\\)b)", {"url:url(a\\)b)"}},
        // A quoted address not followed by ")" leaves a function and its arguments.
        LexCase{"url('a' x)", {"function:url(", "string:'a'", "whitespace: ", "ident:x", "right-paren:)"}},
        LexCase{"url(a b)", {"bad-url:url(a b)"}},
        LexCase{"url(a'b) x", {"bad-url:url(a'b)", "whitespace: ", "ident:x"}},
        LexCase{"url(open", {"url:url(open"}},
        LexCase{"urlx(a)", {"function:urlx(", "ident:a", "right-paren:)"}}));

// A sign or a leading dot belongs to a number only when digits follow: "+.5" is one token, while
// "c+d" has a delim. "5.em" falls into 5, "." and em for the same reason, but "1e3px" is one
// dimension. "#" and "@" without a name are delims. A line break ends an open string as bad-string
// and is then a whitespace token itself. Bytes of non-ASCII characters count as part of a name.
INSTANTIATE_TEST_SUITE_P(
    Kinds, Tokens,
    testing::Values(
        LexCase{"12 -3.5 +.5 50% 1.2EM 1e3px 5.em",
                {"number:12", "whitespace: ", "number:-3.5", "whitespace: ", "number:+.5", "whitespace: ",
                 "percentage:50%", "whitespace: ", "dimension:1.2EM", "whitespace: ", "dimension:1e3px",
                 "whitespace: ", "number:5", "delim:.", "ident:em"}},
        LexCase{"#FFF #-x # @media @ -moz-x --var",
                {"hash:#FFF", "whitespace: ", "hash:#-x", "whitespace: ", "delim:#", "whitespace: ",
                 "at-keyword:@media", "whitespace: ", "delim:@", "whitespace: ", "ident:-moz-x", "whitespace: ",
                 "ident:--var"}},
        LexCase{"'a\\'b' \"c\" 'broken\nx",
                {"string:'a\\'b'", "whitespace: ", "string:\"c\"", "whitespace: ", "bad-string:'broken",
                 "whitespace:\n", "ident:x"}},
        LexCase{"<!-- --> a>b~c+d", {"cdo:<!--", "whitespace: ", "cdc:-->", "whitespace: ", "ident:a", "delim:>",
                                     "ident:b", "delim:~", "ident:c", "delim:+", "ident:d"}},
        LexCase{"rgb(1,2)[x]{;:}", {"function:rgb(", "number:1", "comma:,", "number:2", "right-paren:)",
                                    "left-bracket:[", "ident:x", "right-bracket:]", "left-brace:{", "semicolon:;",
                                    "colon::", "right-brace:}"}},
        LexCase{".a\\:b \xc3\xa9t\xc3\xa9", {"delim:.", "ident:a\\:b", "whitespace: ", "ident:\xc3\xa9t\xc3\xa9"}},
        LexCase{"a\\", {"ident:a\\"}}));

}  // namespace
}  // namespace zevo::css
