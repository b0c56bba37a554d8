// Sections and their blocks read ahead while the XML is read: the same book, errors and
// log as a reading of the whole tree, and subtrees released only where that holds.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fb2/testing.h"

using namespace zevo;
using namespace zevo::fb2;
using fb2::testing::LogLines;
using fb2::testing::Outcome;

namespace {

// Leaves the root element open, so each text has to add its bodies and the closing tag. The
// unknown element in title-info puts something in the log before any body is reached.
const std::string kHead =
    "<FictionBook xmlns=\"http://www.gribuser.ru/xml/fictionbook/2.0\" xmlns:l=\"http://www.w3.org/1999/xlink\">"
    "<description><title-info><lang>en</lang><bogus/></title-info><document-info><id>x</id></document-info>"
    "</description>";

struct Case {
    const char* name;
    std::string text;
    bool releases;  // some subtree is released while reading
};

// Repeats the part as it is, ids included; zero gives an empty string.
std::string Many(int n, const std::string& part) {
    std::string s;
    for (int i = 0; i < n; ++i) s += part;
    return s;
}

}  // namespace

TEST(ReadAhead, GivesTheBookErrorsAndLogOfTheWholeTree) {
    // Mixes valid blocks with what needs repair or a log entry: unknown tags, loose text, a bad
    // date, a rowspan of 0 and a misplaced text-author. The prefix x is declared on an inner
    // section, so its link resolves only if the declarations of the enclosing elements are still
    // known when the paragraph is read.
    const std::string rich =
        "<section id=\"s1\"><title><p>One</p><bogus/></title><epigraph><p>ep</p><text-author>ta</text-author></epigraph>"
        "<p id=\"p1\">text <a l:href=\"#n1\" type=\"note\">[1]</a><div>odd</div> after</p>"
        "loose <strong>text</strong> in section<subtitle>sub</subtitle><empty-line/><image l:href=\"#i\"/>"
        "<poem><title><p>poem</p></title><stanza><v>verse</v>stray</stanza><date value=\"bad\">d</date></poem>"
        "<cite><p>cited</p><text-author>who</text-author></cite>"
        "<table><tr><th colspan=\"2\">h</th></tr><tr><td>c</td><td rowspan=\"0\">d</td></tr></table>"
        "<ul><li>item one</li><li>item two</li></ul><text-author>misplaced</text-author><br/>"
        "<section><title><p>Two</p></title><section xmlns:x=\"http://www.w3.org/1999/xlink\">"
        "<p><a x:href=\"#s1\">back</a></p><p>deep <emphasis>er</emphasis></p></section><section/></section>"
        "<p>tail</p></section>";
    // The three notes share one id, so duplicates must be treated alike in both readings.
    const std::string notes =
        "<body name=\"notes\"><title><p>Notes</p></title>" + Many(3, "<section id=\"n1\"><p>note</p></section>") + "</body>";
    // Where eight paragraphs come first, the next block is the ninth element of its parent and so
    // is early enough in line to be read ahead. That lets the bad table in "a block that fails" go
    // wrong during the early reading and not just in the later walk.
    const std::vector<Case> cases = {
        {"sections, blocks and repairs", kHead + "<body><title><p>Book</p></title>" + rich + "</body>" + notes +
                                             "<binary id=\"i\" content-type=\"image/png\">AAAA</binary></FictionBook>",
         true},
        {"loose content of a body", kHead + "<body>" + Many(8, "<p>before</p>") + "<poem><stanza><v>v</v></stanza></poem>" + rich +
                                        "<p>after</p><bogus>x</bogus><subtitle>s</subtitle></body></FictionBook>",
         true},
        {"prefixed names",
         "<fb:FictionBook xmlns:fb=\"http://www.gribuser.ru/xml/fictionbook/2.0\"><fb:body><fb:section><fb:p>a</fb:p>"
         "<fb:section><fb:p>b</fb:p></fb:section></fb:section></fb:body></fb:FictionBook>",
         true},
        // A failing block is read again by the walk, which gives its error.
        {"a block that fails", kHead + "<body>" + rich +
                                   "<section>" + Many(8, "<p>ok</p>") +
                                   "<table><tr><td colspan=\"x\">c</td></tr></table><p>never</p>"
                                   "</section>" + rich + "</body></FictionBook>",
         true},
        // The outer section fails after taking its inner ones; the walk takes them again.
        {"a section that fails after its inner ones", kHead + "<body><section><section><p>in</p><bogus/></section>"
                                                          "<p>mid</p><epigraph><table><tr><td rowspan=\"y\"/></tr>"
                                                          "</table></epigraph></section></body></FictionBook>",
         true},
        // Nothing read ahead reaches the log when the XML turns out malformed.
        {"malformed XML after released sections", kHead + "<body>" + rich + "<section><p>x</section></body></FictionBook>",
         true},
        {"an ancestor with many attributes",
         "<FictionBook" + [] {
             // Puts sixteen declarations on the root, p0 to p15, all bound to XLink. The link
             // through p3 must still resolve, but with this many attributes on an ancestor nothing
             // is released.
             std::string a;
             for (int i = 0; i < 16; ++i) a += " xmlns:p" + std::to_string(i) + "=\"http://www.w3.org/1999/xlink\"";
             return a;
         }() + "><body><section><p><a p3:href=\"#x\">a</a></p></section></body></FictionBook>",
         false},
        {"another root element", "<book><body><section><p>a</p></section></body></book>", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string tree;
        // The third argument receives the text of the tree as it stands after the streamed
        // reading, with released subtrees already emptied.
        auto streamed = fb2::testing::ParseTextStreamed(c.text, fb2::testing::DefaultBodyNames(), &tree);
        // The ordinary reading of the same text is the reference, so no expected books or logs
        // have to be written out by hand.
        auto whole = fb2::testing::ParseText(c.text);
        EXPECT_EQ(Outcome(streamed), Outcome(whole));
        // Logs are compared apart from the outcome: a block read twice, once ahead and once by the
        // walk, must not leave its messages twice.
        EXPECT_EQ(LogLines(*streamed.sink), LogLines(*whole.sink));
        // Malformed XML gives no complete tree to compare with, so the releases flag isn't checked
        // for it.
        if (whole.readError.empty()) {
            // Reads the text once more without releasing anything. If the two trees differ as
            // text, some subtree was given up on the way.
            auto doc = xml::Read(c.text, fb2::testing::BookReadOptions());
            ASSERT_TRUE(doc.has_value());
            EXPECT_EQ(tree != xml::ToString(*doc), c.releases) << tree;
        }
    }
}

// Sections go as they end, a block of a section or body once eight elements come
// before it in its parent; nothing else goes, nor anything of a second top-level element.
TEST(ReadAhead, ReleasesOnlyUnderTheBooksBodies) {
    std::string tree;
    // The section is the first child of the body and the seven empty lines are the second to the
    // eighth, so "loose" is the first block with eight elements before it, and "more" follows it.
    auto p = fb2::testing::ParseTextStreamed(
        "<FictionBook><description/><body><section id=\"a\"><p>one</p><cite><p>c</p></cite></section>" +
            Many(7, "<empty-line/>") + "<p>loose</p><p>more</p></body><binary id=\"b\">AAAA</binary></FictionBook>"
            "<FictionBook><body><section><p>x</p></section></body></FictionBook>",
        fb2::testing::DefaultBodyNames(), &tree);
    ASSERT_TRUE(p.book) << p.book.error().Message();
    // A released element keeps its tag but loses its attributes and content: the section has no id
    // left. The binary and the whole second root stay as written.
    EXPECT_EQ(tree, "<FictionBook><description/><body><section/>" + Many(7, "<empty-line/>") +
                        "<p/><p/></body><binary id=\"b\">AAAA</binary></FictionBook>"
                        "<FictionBook><body><section><p>x</p></section></body></FictionBook>");
    // The loose content after the section is gathered into a second section of its own.
    EXPECT_EQ(p.Book().Bodies[0].Sections.size(), 2u);
    // The id is gone from the tree but present in the book, so it was taken before the release.
    EXPECT_EQ(p.Book().Bodies[0].Sections[0].ID, "a");
    // Only the end is compared, because the seven empty lines come before these paragraphs. Both
    // texts must survive although their elements were emptied.
    EXPECT_THAT(p.Book().Bodies[0].Sections[1].AsPlainText(), ::testing::EndsWith("loose more"));
}
