// Rendering rules on small books: what book text turns into in each format, and that
// Markdown readers read the escaped Markdown back as the book's own text.

#include <algorithm>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/formats.h"
#include "convert/text/generate.h"
#include "convert/text/testing.h"

namespace zevo::convert::text {
namespace {

using testing::HandContent;
using testing::AvailableReaders;
using testing::MarkdownReader;
using ::testing::HasSubstr;

std::string Book(const std::string& bodies, const std::string& titleInfo = "") {
    return "<FictionBook xmlns:l=\"http://www.w3.org/1999/xlink\"><description><title-info>" + titleInfo +
           "</title-info></description>" + bodies + "</FictionBook>";
}

std::string RenderBook(const std::string& xml, common::OutputFmt format,
                       common::FootnotesMode mode = common::FootnotesModeDefault) {
    auto c = HandContent(xml, format, mode, "");
    config::DocumentConfig cfg = testing::BuiltinConfig().Document;
    auto out = Render(c.get(), &cfg, "/nonexistent/book" + std::string(common::Ext(format)));
    EXPECT_TRUE(out.has_value()) << out.error().Message();
    return out.value_or("");
}

// The Markdown of a book whose main body is one section holding a paragraph.
std::string ParagraphMD(const std::string& inner) {
    std::string md = RenderBook(Book("<body><section id=\"s\"><p>" + inner + "</p></section></body>"),
                                common::OutputFmtMd);
    // Front matter, then the paragraph alone.
    const std::string head = "---\n---\n\n";
    EXPECT_TRUE(md.starts_with(head)) << md;
    return md.substr(head.size(), md.size() - head.size() - 1);
}

TEST(RenderTest, BookTextThatLooksLikeMarkupIsEscaped) {
    struct Case {
        std::string book;      // paragraph content as the book has it
        std::string markdown;  // the rendered paragraph
        std::string reads;     // what a Markdown reader shows: the book's text
    };
    const Case cases[] = {
        {"1. Not a list", "1\\. Not a list", "1. Not a list"},
        {"12) Nor this", "12\\) Nor this", "12) Nor this"},
        {"1984 was a year. 3.5 percent", "1984 was a year. 3.5 percent", "1984 was a year. 3.5 percent"},
        {"# not a heading", "\\# not a heading", "# not a heading"},
        {"- not an item", "\\- not an item", "- not an item"},
        {"  - said she", "\\- said she", "- said she"},
        {" # nor a heading", "\\# nor a heading", "# nor a heading"},
        {"+ not an item", "\\+ not an item", "+ not an item"},
        {"&gt; not a quote", "\\> not a quote", "> not a quote"},
        {"= not an underline", "\\= not an underline", "= not an underline"},
        {"a *star* and snake_case_name", "a \\*star\\* and snake\\_case\\_name", "a *star* and snake_case_name"},
        {"`tick` and [link](x) and &lt;b&gt;", "\\`tick\\` and \\[link\\](x) and \\<b\\>",
         "`tick` and [link](x) and <b>"},
        {"~~struck~~ ~~~", "\\~\\~struck\\~\\~ \\~\\~\\~", "~~struck~~ ~~~"},
        {"&amp;copy; &amp;#169; AT&amp;T", "\\&copy; \\&#169; AT&T", "&copy; &#169; AT&T"},
        {"back\\slash", "back\\\\slash", "back\\slash"},
        // Emphasis markers where they work; the element where punctuation at an end
        // would keep a marker from opening or closing.
        {"<strong>bold</strong> <emphasis>it</emphasis>alic", "**bold** *it*alic", "bold italic"},
        {"<strong>- bold</strong> <emphasis>*</emphasis>", "<strong>\\- bold</strong> <em>\\*</em>", "- bold *"},
        {"a<strong>«quoted»</strong>b <strikethrough>x.</strikethrough>",
         "a<strong>«quoted»</strong>b <del>x.</del>", "a«quoted»b x."},
        {"<code>a `b` c</code> x", "``a `b` c`` x", "a `b` c x"},
        {"x <code>`y</code>", "x `` `y ``", "x `y"},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.book);
        EXPECT_EQ(ParagraphMD(tc.book), tc.markdown);
    }
    // Readers show the book's text.
    for (const MarkdownReader& reader : AvailableReaders()) {
        for (const Case& tc : cases) {
            SCOPED_TRACE(reader.name + ": " + tc.book);
            auto text = reader.ReadText(tc.markdown);
            ASSERT_TRUE(text.has_value());
            EXPECT_EQ(*text, tc.reads);
        }
    }
}

TEST(RenderTest, HeadingsAndBlocksPerFormat) {
    // Seven nested titled sections, a Cyrillic title, an anchor needing escapes, and
    // an empty line between two paragraphs.
    std::string nested = "<p>deep</p>";
    for (int i = 7; i >= 1; --i) {
        nested = "<section id=\"d" + std::to_string(i) + "\"><title><p>L" + std::to_string(i) + "</p></title>" +
                 nested + "</section>";
    }
    const std::string xml =
        Book("<body>" + nested +
             "<section id=\"a&amp;&quot;b\"><title><p>Книга</p></title><p>x</p><empty-line/><p>y</p>"
             "<cite><p>c1</p><empty-line/><p>c2</p></cite></section></body>");
    const std::string md = RenderBook(xml, common::OutputFmtMd);
    EXPECT_THAT(md, HasSubstr("<a id=\"d5\"></a>\n###### L5\n\n<a id=\"d6\"></a>\n###### L6\n\n"
                              "<a id=\"d7\"></a>\n###### L7\n\ndeep"));
    EXPECT_THAT(md, HasSubstr("<a id=\"a&amp;&quot;b\"></a>\n## Книга\n\nx\n\n \n\ny\n\n> c1\n\n \n\n> c2\n"));

    const std::string txt = RenderBook(xml, common::OutputFmtTxt);
    // Underlines count code points; citations are indented on every line.
    EXPECT_THAT(txt, HasSubstr("\n\nКнига\n-----\n\nx\n\n \n\ny\n\n  c1\n\n   \n\n  c2\n"));
    EXPECT_THAT(txt, HasSubstr("L7\n--\n\ndeep"));
}

TEST(RenderTest, UnitsOfTheirOwnAreRenderedOnce) {
    // The body image is a unit of its own, and so is the nested section "b" (a break
    // before depth-2 sections): each shows once, "b" after the rest of its parent.
    auto c = HandContent(Book("<body><image l:href=\"#pic\"/><title><p>Body</p></title>"
                              "<section id=\"a\"><title><p>A</p></title><p>a1</p>"
                              "<section id=\"b\"><title><p>B</p></title><p>b1</p></section>"
                              "<section id=\"u\"><p>u1</p></section><p>a2</p></section></body>"),
                         common::OutputFmtTxt, common::FootnotesModeDefault, "");
    c->Book->SetBodyTitlePageBreak(true);
    c->Book->SetSectionPageBreaks({{2, true}});
    config::DocumentConfig cfg = testing::BuiltinConfig().Document;
    auto out = Render(c.get(), &cfg, "/nonexistent/book.txt");
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(*out, "[Image: pic]\n\nBody\n----\n\nA\n-\n\na1\n\nu1\n\na2\n\nB\n-\n\nb1\n");
}

TEST(RenderTest, EmptyBookIsAFinalLineFeed) {
    EXPECT_EQ(RenderBook(Book(""), common::OutputFmtTxt), "\n");
    EXPECT_EQ(RenderBook(Book(""), common::OutputFmtMd), "---\n---\n");
}

// Runs of empty lines longer than what the writer holds before writing out: those
// between two blocks stay whole (in Markdown the front matter comes first), those at
// the ends of the book go.
TEST(RenderTest, WhiteSpaceAtTheEndsOfALongBookIsLeftOut) {
    std::string empty;
    for (int i = 0; i < 25000; ++i) empty += "<empty-line/>";
    const std::string xml =
        Book("<body><section>" + empty + "<p>first</p>" + empty + "<p>last</p>" + empty + "</section></body>");
    std::string between;
    for (int i = 0; i < 25000; ++i) between += "\n\n ";
    EXPECT_EQ(RenderBook(xml, common::OutputFmtTxt), "first" + between + "\n\nlast\n");
    EXPECT_EQ(RenderBook(xml, common::OutputFmtMd), "---\n---" + between + "\n\nfirst" + between + "\n\nlast\n");
}

TEST(RenderTest, FloatNotesAreNumberedInOrderOfFirstReference) {
    // n2 is first referenced from inside n1; n1 is referenced three times.
    const std::string xml = Book(
        "<body><section id=\"s\"><title><p>S</p></title>"
        "<p>a<a l:href=\"#n1\" type=\"note\">x</a> b<a l:href=\"#n1\" type=\"note\">y</a>"
        " c<a l:href=\"#n1\" type=\"note\">[z]</a></p></section></body>"
        "<body name=\"notes\"><section id=\"n2\"><title><p>two</p></title><p>second</p></section>"
        "<section id=\"n1\"><title><p>one</p></title><p>first, see<a l:href=\"#n2\" type=\"note\"/></p>"
        "</section><section id=\"n3\"><p>never cited</p></section></body>");
    EXPECT_EQ(RenderBook(xml, common::OutputFmtTxt, common::FootnotesModeFloat),
              "S\n-\n\na[x] b[y] c[z]\n\nNotes\n-----\n\n[one]\n\nfirst, see[2]\n\n[two]\n\nsecond\n");
    const std::string md = RenderBook(xml, common::OutputFmtMd, common::FootnotesModeFloat);
    EXPECT_THAT(md, HasSubstr("<a id=\"note-n1\"></a>\n### 1. one\n\nfirst, see<a id=\"ref-n2-1\"></a>"
                              "[\\[2\\]](#note-n2)\n\n[\\[S\\]](book.md#ref-n1-1)\u00A0[\\[S\\]](book.md#ref-n1-2)"
                              "\u00A0[\\[S\\]](book.md#ref-n1-3)\n\n<a id=\"note-n2\"></a>\n### 2. two\n"));
}

TEST(RenderTest, CodeBlocksAndTables) {
    const std::string xml = Book(
        "<body><section id=\"s\"><p><code>a ``` b</code></p><p>  <code>x</code> </p>"
        "<table><tr><td>a</td></tr><tr><td>abc</td><td>d</td><td/></tr></table></section></body>");
    // The code keeps the book's white space inside the fence; plain text trims it.
    EXPECT_EQ(RenderBook(xml, common::OutputFmtMd),
              "---\n---\n\n````\na ``` b\n````\n\n```\n  x \n```\n\n"
              "| a |  |  |\n| --- | --- | --- |\n| abc | d |  |\n");
    EXPECT_EQ(RenderBook(xml, common::OutputFmtTxt), "a ``` b\n\nx\n\na\nabc  d\n");
}

// A spanning cell fills every column it spans, its text in the first, and a cell below
// a row span starts after it: every cell stays under its header in both formats.
TEST(RenderTest, TableSpansKeepEveryCellInItsColumn) {
    const std::string xml = Book(
        "<body><section id=\"s\"><table>"
        "<tr><th rowspan=\"2\">Name</th><th colspan=\"2\">Score</th><th rowspan=\"3\">Note</th></tr>"
        "<tr><th>A</th><th>B</th></tr>"
        "<tr><td>x</td><td>1</td><td>2</td></tr>"
        "<tr><td colspan=\"3\">wide</td><td>n</td></tr>"
        "</table></section></body>");
    EXPECT_EQ(RenderBook(xml, common::OutputFmtMd),
              "---\n---\n\n"
              "| Name | Score |  | Note |\n| --- | --- | --- | --- |\n|  | A | B |  |\n| x | 1 | 2 |  |\n"
              "| wide |  |  | n |\n");
    EXPECT_EQ(RenderBook(xml, common::OutputFmtTxt),
              "Name  Score     Note\n      A      B\nx     1      2\nwide            n\n");

    // A span past every sensible width is cut, never the cells after it.
    const std::string huge = RenderBook(
        Book("<body><section id=\"s\"><table><tr><td colspan=\"2000000000\">a</td><td>b</td></tr>"
             "<tr><td rowspan=\"2000000000\">c</td></tr></table></section></body>"),
        common::OutputFmtMd);
    EXPECT_EQ(std::count(huge.begin(), huge.end(), '\n'), 6) << huge.substr(0, 200);
    EXPECT_THAT(huge, HasSubstr(" | b |\n"));
    EXPECT_LT(huge.size(), 20000u);
}

}  // namespace
}  // namespace zevo::convert::text
