/*
 * Checks what happens to a stylesheet after parsing: the exact text and byte count given by
 * WriteTo, and the two edits that go by address, RewriteURLs and RemoveReferences. Both edits
 * change the sheet in place through a callback that gets each address, and their results are
 * checked in the stored fields and in the written text. A stream buffer with a limit stands in for
 * a full target to test write errors. The last tests take FindURLs, Unquote and EscapeDoubleQuoted
 * by themselves.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "css/parser.h"
#include "css/text.h"

namespace zevo::css {
namespace {

std::string Write(const Stylesheet& sheet) {
    std::ostringstream out;
    const WriteResult r = sheet.WriteTo(out);
    // These checks run for each test that writes through this helper, so the reported count is
    // compared with the real length for many kinds of sheet.
    EXPECT_TRUE(r.status.has_value());
    EXPECT_EQ(r.n, static_cast<std::int64_t>(out.str().size()));
    return out.str();
}

TEST(WriteTo, ExactFormat) {
    const Stylesheet sheet = Parser().Parse(
        "@import 'a\"b.css';"
        "p { margin: 0; color: red; margin: 1px }"
        "h1, h2 { font-size: 120% }"
        "@font-face { font-family: 'My \"Font\"'; src: url(a.ttf); font-weight: bold }"
        "@media amzn-kf8 and not amzn-et { p { text-indent: 1em; margin: 0 -8pt } .x::before { content: '*' } }"
        "@media screen {}"
        "div > p { color: red }"
        "@page { margin: 0 }");
    // Properties come out sorted by name and not in source order: color stands before margin, and
    // margin before text-indent. The repeated margin appears once with its later value, and "h1,
    // h2" is written as two rules. What the parser dropped, "div > p" and @page, leaves no blank
    // line behind.
    EXPECT_EQ(Write(sheet),
              "@import url(\"a\\\"b.css\");\n"
              "\n"
              "p {\n  color: red;\n  margin: 1px;\n}\n"
              "\n"
              "h1 {\n  font-size: 120%;\n}\n"
              "\n"
              "h2 {\n  font-size: 120%;\n}\n"
              "\n"
              "@font-face {\n  font-family: \"My \\\"Font\\\"\";\n  src: url(a.ttf);\n  font-weight: bold;\n}\n"
              "\n"
              "@media amzn-kf8 and not amzn-et {\n"
              "  p {\n    margin: 0 -8pt;\n    text-indent: 1em;\n  }\n"
              "\n"
              "  .x::before {\n    content: '*';\n  }\n"
              "}\n"
              "\n"
              "@media screen {\n}\n");
}

TEST(WriteTo, EmptyItemsAndSheets) {
    EXPECT_EQ(Write(Stylesheet{}), "");
    Stylesheet sheet;
    sheet.Items.push_back(StylesheetItem{});
    sheet.Items.push_back(StylesheetItem{.FontFace = FontFace{}});
    // An item with nothing set writes no text, but the item after it still gets its separating
    // line break, since that goes by position in the list.
    EXPECT_EQ(Write(sheet), "\n@font-face {\n}\n");
}

// Accepts a fixed number of bytes, then refuses.
class LimitedBuf : public std::streambuf {
public:
    explicit LimitedBuf(std::size_t limit) : left_(limit) {}
    std::string data;

protected:
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        const auto k = std::min<std::streamsize>(n, static_cast<std::streamsize>(left_));
        data.append(s, static_cast<std::size_t>(k));
        left_ -= static_cast<std::size_t>(k);
        // A count below n tells the stream that the write fell short, and it then sets its bad
        // bit.
        return k;
    }
    // There is no put area, so characters put one by one arrive here and are refused even while
    // left_ is above zero. The limit works only for output written in runs.
    int_type overflow(int_type) override { return traits_type::eof(); }

private:
    std::size_t left_;
};

TEST(WriteTo, ReportsTheFirstWriteErrorWithTheCountSoFar) {
    const Stylesheet sheet = Parser().Parse("p { color: red } q { color: blue }");
    LimitedBuf buf(10);
    std::ostream out(&buf);
    const WriteResult r = sheet.WriteTo(out);
    ASSERT_FALSE(r.status.has_value());
    // Part of a write counts as well: "p {\n" is 4 bytes and "  colo" another 6, so the limit
    // falls in the middle of a word. The count must match what the buffer took.
    EXPECT_EQ(r.n, 10);
    EXPECT_EQ(buf.data, "p {\n  colo");
    EXPECT_TRUE(out.bad());
}

// The second output is compared with the first and not with the source, because the first writing
// already changes the form: the comma list becomes two rules and spacing is normalised.
TEST(WriteTo, RoundTripIsStable) {
    const std::string css =
        "@import url(x.css);\n@font-face { font-family: F; src: url('f.ttf') }\n"
        "a b.c::after, d { e: f g; h: 1.5EM !important }\n@media not amzn-et { i { j: k } }";
    const std::string once = Write(Parser().Parse(css));
    EXPECT_EQ(Write(Parser().Parse(once)), once);
}

TEST(RewriteURLs, RewritesEveryReference) {
    Stylesheet sheet = Parser().Parse(
        "@import 'x.css';"
        "@font-face { font-family: F; src: url('fonts/a.ttf') format('truetype'), url(b.woff) }"
        "p { background: url(a.png) no-repeat; color: red; list-style: URL(b.png) }"
        "@media screen { q { background-image: url( \"c d.png\" ) } }");
    // Taken before the edit, to check at the end that a copied sheet keeps its old addresses.
    const Stylesheet before = sheet;
    std::vector<std::string> seen;
    // The callback gets the bare address and returns a bare one. Quoting is left to the code
    // around it, which is why the new import address may contain a quote.
    sheet.RewriteURLs([&](std::string_view url) {
        seen.emplace_back(url);
        return url == "x.css" ? std::string("o\"x.css") : "other/" + std::string(url);
    });

    EXPECT_EQ(*sheet.Items[0].Import, "o\"x.css");
    // Only the url parts are replaced, now in double quotes; the format part between them keeps
    // its text.
    EXPECT_EQ(sheet.Items[1].FontFace->Src,
              "url(\"other/fonts/a.ttf\") format( 'truetype' ) , url(\"other/b.woff\")");
    const Properties& p = sheet.Items[2].Rule->Properties;
    EXPECT_EQ(p.Get("background")->Raw, "url(\"other/a.png\") no-repeat");
    EXPECT_EQ(p.Get("background")->Keyword, "url(\"other/a.png\") no-repeat");
    EXPECT_EQ(p.Get("color")->Raw, "red");
    EXPECT_EQ(p.Get("list-style")->Raw, "URL(b.png)");  // only "url" in lower case is a reference
    EXPECT_EQ(sheet.Items[3].MediaBlock->Rules[0].Properties.Get("background-image")->Raw,
              "url(\"other/c d.png\")");
    // The address a.png is seen twice because background has two parts, so its text is in both Raw
    // and Keyword and each is rewritten. The lone url of background-image has no keyword and gives
    // one call. A callback with side effects must allow for such repeats.
    EXPECT_THAT(seen, testing::ElementsAre("x.css", "fonts/a.ttf", "b.woff", "a.png", "a.png", "c d.png"));

    // A copy taken before is not touched, and the import is escaped when written.
    EXPECT_EQ(before.Items[2].Rule->Properties.Get("background")->Raw, "url(a.png) no-repeat");
    std::ostringstream out;
    sheet.WriteTo(out);
    EXPECT_THAT(out.str(), testing::StartsWith("@import url(\"o\\\"x.css\");\n"));
}

// The counter shows that each rule gets its own call, in item order. If both rules were rewritten
// through one shared store, the second pass would work on the result of the first instead of on
// x.png.
TEST(RewriteURLs, RulesSharingDeclarationsAreRewrittenApart) {
    Stylesheet sheet = Parser().Parse("a, b { background: url(x.png) }");
    int calls = 0;
    sheet.RewriteURLs([&](std::string_view url) { return std::string(url) + std::to_string(++calls); });
    EXPECT_EQ(sheet.Items[0].Rule->Properties.Get("background")->Raw, "url(\"x.png1\")");
    EXPECT_EQ(sheet.Items[1].Rule->Properties.Get("background")->Raw, "url(\"x.png2\")");
}

TEST(RemoveReferences, LeavesOutWhatHoldsARefusedAddress) {
    Stylesheet sheet = Parser().Parse(
        "@import 'gone.css';"
        "@import 'kept.css';"
        "@font-face { font-family: A; src: url(gone.woff) format('woff'), local(A), url(kept.ttf) }"
        "@font-face { font-family: B; src: url(gone.woff), url('http://example.com/b.ttf') }"
        "p { background: url(kept.png) no-repeat; color: red; border-image: url(a.png), url(gone.png) }"
        "@media screen { q { background-image: url(gone.png); margin: 0 } }");
    const auto keep = [](std::string_view url) { return !url.starts_with("gone") && !url.starts_with("http"); };
    // Five fits the import, the one source taken from face A, face B as a whole, and the two
    // declarations border-image and background-image.
    EXPECT_EQ(RemoveReferences(sheet, keep), 5u);

    // Also guards the indexes below. Face B is gone because none of its sources was left, so the p
    // rule moves up to index 2.
    ASSERT_EQ(sheet.Items.size(), 4u);
    EXPECT_EQ(*sheet.Items[0].Import, "kept.css");
    EXPECT_EQ(sheet.Items[1].FontFace->Family, "A");
    // A refused source goes together with its format part, and the face stays as long as another
    // source remains.
    EXPECT_EQ(sheet.Items[1].FontFace->Src, "local( A ), url(kept.ttf)");
    const Properties& p = sheet.Items[2].Rule->Properties;
    EXPECT_EQ(p.Get("background")->Raw, "url(kept.png) no-repeat");
    EXPECT_EQ(p.Get("color")->Raw, "red");
    EXPECT_FALSE(p.contains("border-image"));  // one refused address takes the declaration
    const Properties& q = sheet.Items[3].MediaBlock->Rules[0].Properties;
    EXPECT_FALSE(q.contains("background-image"));
    EXPECT_EQ(q.Get("margin")->Raw, "0");

    std::ostringstream out;
    sheet.WriteTo(out);
    // Searching the whole output also catches an address left in a place that the field checks
    // above do not look at.
    EXPECT_EQ(out.str().find("gone"), std::string::npos) << out.str();
    EXPECT_EQ(out.str().find("http"), std::string::npos) << out.str();
    EXPECT_EQ(RemoveReferences(sheet, keep), 0u);  // nothing more to leave out
}

TEST(Text, FindURLs) {
    struct Case {
        std::string_view text;
        std::vector<std::string> want;
    };
    // The search goes by plain text. "curl(x)" matches because nothing is asked of the character
    // before "url", and blanks may stand before the parenthesis. A match ends at the first ")", so
    // "url(url(a))" gives "url(a". Quotes are taken off, with the blanks inside them, only if the
    // closing one stands right before the end: "url('a' b)" keeps them.
    for (const Case& c : {
             Case{"url(a.png)", {"a.png"}},
             Case{"url( \"b c.png\" ) x", {"b c.png"}},
             Case{"url ( ' q ' )", {"q"}},
             Case{"url('a\")", {"a"}},  // the closing quote may be of either kind
             Case{"url('')", {""}},
             Case{"url('a' b)", {"'a' b"}},
             Case{"url(x) no-repeat, url(#font1)", {"x", "#font1"}},
             Case{"URL(x)", {}},
             Case{"url(a\"b)", {}},
             Case{"url(url(a))", {"url(a"}},
             Case{"curl(x)", {"x"}},
             Case{"url(open", {}},
         }) {
        std::vector<std::string> got;
        for (const URLMatch& m : FindURLs(c.text)) got.emplace_back(m.address);
        EXPECT_EQ(got, c.want) << c.text;
    }
}

// Unquote trims blanks first and then needs the same quote at both ends. A single quote character
// stays, as it cannot be opener and closer at once.
TEST(Text, UnquoteAndEscape) {
    EXPECT_EQ(Unquote("  'a b'  "), "a b");
    EXPECT_EQ(Unquote("\"x\""), "x");
    EXPECT_EQ(Unquote("'x\""), "'x\"");
    EXPECT_EQ(Unquote("'"), "'");
    EXPECT_EQ(Unquote("'A', serif"), "'A', serif");
    EXPECT_EQ(EscapeDoubleQuoted("plain \xff"), "plain \xff");  // unchanged without quote or backslash
    EXPECT_EQ(EscapeDoubleQuoted("a\"b\\c"), "a\\\"b\\\\c");
    // Once something has to be escaped the text is rebuilt, and a byte that is not valid UTF-8
    // becomes U+FFFD, written ef bf bd, while the valid two-byte character passes through.
    EXPECT_EQ(EscapeDoubleQuoted("\xc3\xa9\"\xff"), "\xc3\xa9\\\"\xef\xbf\xbd");
}

}  // namespace
}  // namespace zevo::css
