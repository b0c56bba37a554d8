// Inline runs and plain text: formatting flags, link classes and footnote references,
// the trimming and merging of runs, white space collapsed in the plain text with links
// over the right runes, and the kinds of paragraph.
#include "convert/pdf/layout/inline_runs.h"

#include <gtest/gtest.h>

#include "convert/pdf/layout/blocks.h"
#include "convert/pdf/layout/testing.h"

namespace zevo::convert::pdf::layout {
namespace {

using testing::Book;
using testing::Prepared;
using testing::Runs;

// The first paragraph of the first section of the main body.
const fb2::Paragraph& First(const content::Content& c) { return *c.Book->Bodies[0].Sections[0].Content[0].Paragraph(); }

// The ids here make "#n1" a footnote reference even when the link has no note type. A target that
// is not among them, such as "#x", stays an ordinary internal link.
const std::string kNotes = "<section id=\"n1\"><p>Note one.</p></section><section id=\"n2\"><p>Note two.</p></section>";

TEST(InlineRuns, RunsAndPlainText) {
    struct Case {
        const char* what;
        const char* paragraph;
        const char* runs;
        const char* text;
    };
    // In the runs column each pair of brackets is one run: its text, then in braces its
    // attributes. A dot marks a style class, "->" the link target, "@" the id of the reference,
    // "fn:" the note it refers to, and b, i, sub, sup and code the flags. The plain text beside it
    // is worked out separately and may differ: the spaces around a superscript digit leave its
    // run, but the one before it stays in the text.
    const Case cases[] = {
        {"strong between plain", "<p>a <strong>b</strong> c</p>", "[a ][b{b}][ c]", "a b c"},
        {"nested flags and a style class", "<p><emphasis>x<style style=\"red\">y</style></emphasis></p>",
         "[x{i}][y{.red i}]", "xy"},
        {"a superscript digit framed by spaces", "<p>word<sup> 1 </sup></p>", "[word][1{sup}]", "word 1"},
        {"sub then sup: never both", "<p><sub>a<sup>b</sup></sub></p>", "[a{sub}][b{sup}]", "ab"},
        {"three spaces each side", "<p>   word   </p>", "[word]", "word"},
        {"a code block keeps its spaces", "<p><code>  x  y </code></p>", "[  x  y {.code code}]", "x y"},
        {"no-break space kept in runs and text", "<p>\u00A0a\u00A0</p>", "[\u00A0a\u00A0]", "\u00A0a\u00A0"},
        {"a footnote reference", "<p>see<a l:href=\"#n1\" type=\"note\">1</a></p>",
         "[see][1{.link-footnote ->#n1 @ref-n1-1 fn:n1}]", "see1"},
        {"a blank footnote reference is dropped", "<p>see<a l:href=\"#n1\">  </a></p>", "[see]", "see"},
        {"internal and external links", "<p><a l:href=\"#x\">in</a><a l:href=\" http://e.org \">out</a></p>",
         "[in{.link-internal ->#x}][out{.link-external ->http://e.org}]", "inout"},
        {"an inline image", "<p>a<image l:href=\"#pic\" alt=\"P\"/>b</p>", "[a][{img:pic}][b]", "ab"},
        {"like neighbours merge into one run", "<p>a<strong>b</strong><strong>c</strong> <strong>d</strong>e</p>",
         "[a][bc{b}][ ][d{b}][e]", "abc de"},
        {"a subscript's spaces are in the text only", "<p>a<sub> 2</sub>b  c</p>", "[a][2{sub}][b  c]", "a 2b c"},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.what);
        auto c = Prepared(Book(std::string("<section>") + tc.paragraph + "</section>", kNotes));
        const fb2::Paragraph& p = First(*c);
        // A new state for each row makes the numbering of references start again, so the footnote
        // row can expect "ref-n1-1".
        content::WriterState st(*c);
        EXPECT_EQ(Runs(paragraphInlineRuns(&p, &st, true)), tc.runs);
        EXPECT_EQ(inlineSegmentsTextAndLinks(p.Text).Text, tc.text);
        // The block's plain text, kept or made from its runs, in a normal and a debug run.
        for (const bool debug : {false, true}) {
            c->Debug = debug;
            // A second state is needed since the first has already registered this paragraph's
            // references, and building the block goes through them again.
            content::WriterState bst(*c);
            pdfBlocks blocks;
            appendParagraphBlock(blocks, {&bst, model::pdfBlockParagraph, &p, 0, "", "", false});
            ASSERT_EQ(blocks.size(), 1u);
            // pdfBlockText must give the same words in both modes. The block's Text field is
            // checked only in a debug run, as otherwise the text may have to be made from the
            // runs.
            EXPECT_EQ(pdfBlockText(blocks[0]), tc.text) << "debug " << debug;
            if (debug) EXPECT_EQ(blocks[0].Text, tc.text) << "a debug run shows every block's own text";
        }
    }
}

TEST(InlineRuns, LinksCoverTheWordsOfThePlainText) {
    auto c = Prepared(Book("<section><p>go <a l:href=\"#x\">  word </a>now <a l:href=\"\">blank</a>"
                           "<a l:href=\"#o\">outer <a l:href=\"#i\">inner</a></a></p></section>"));
    const pdfTextAndLinks t = inlineSegmentsTextAndLinks(First(*c).Text);
    EXPECT_EQ(t.Text, "go word now blankouter inner");
    // Four links are written but three are listed: the one with an empty target leaves its word
    // "blank" in the text and makes no entry.
    ASSERT_EQ(t.Links.size(), 3u);
    // Positions count from 0 and the end is exclusive. In "go word now" the word covers 3 to 7;
    // the spaces typed inside the link are collapsed into those around it and are not covered.
    EXPECT_EQ(t.Links[0], (model::pdfTextLink{3, 7, "#x"}));
    EXPECT_EQ(t.Links[1], (model::pdfTextLink{23, 28, "#i"})) << "inner links end first";
    // "outer" starts at 17, right after "blank", and the link runs to 28, so it also covers the
    // inner link's 23 to 28.
    EXPECT_EQ(t.Links[2], (model::pdfTextLink{17, 28, "#o"}));
}

TEST(InlineRuns, BacklinksRegisterOnlyWhenAskedAndInDefaultMode) {
    const std::string book = Book("<section><p><a l:href=\"#n1\">1</a><a l:href=\"#n1\">2</a><a l:href=\"#x\">3</a></p></section>",
                                  kNotes);
    auto c = Prepared(book);
    content::WriterState st(*c);
    // The result is dropped on purpose: only the effect on the state matters. With false nothing
    // is counted, so the call with true below still starts at "ref-n1-1".
    paragraphInlineRuns(&First(*c), &st, false);
    EXPECT_TRUE(st.BackLinkIndex.empty()) << "measuring registers nothing";
    EXPECT_EQ(Runs(paragraphInlineRuns(&First(*c), &st, true)),
              "[1{.link-footnote ->#n1 @ref-n1-1 fn:n1}][2{.link-footnote ->#n1 @ref-n1-2 fn:n1}][3{.link-internal ->#x}]");
    // Both references to the same note are kept under its id, in one list, which gives the note a
    // way back to each of them.
    ASSERT_EQ(st.BackLinkIndex.at("n1").size(), 2u);

    EXPECT_FALSE(pdfRegisterDefaultFootnoteBacklinks(c.get(), "p footnote-title", ""));
    EXPECT_FALSE(pdfRegisterDefaultFootnoteBacklinks(c.get(), "", "footnote-title"));
    // Class names are compared whole: "footnote-title" in either argument turns registration off,
    // but a longer name that merely begins with it does not.
    EXPECT_TRUE(pdfRegisterDefaultFootnoteBacklinks(c.get(), "footnote-title-first", ""));

    auto floating = Prepared(book, common::FootnotesModeFloat);
    EXPECT_FALSE(pdfRegisterDefaultFootnoteBacklinks(floating.get(), "", ""));
    // Printed footnotes: references keep their footnote id only, and lose their links.
    content::WriterState floatingState(*floating);
    // Registration is asked for here, but in float mode the index must still end up empty, as the
    // last check shows.
    auto runs = paragraphInlineRuns(&First(*floating), &floatingState, true);
    auto [plain, links] = pdfDisablePrintedFootnoteLinks(floating.get(), runs,
                                                         inlineSegmentsTextAndLinks(First(*floating).Text).Links);
    // Without link and reference id the first two runs no longer differ, so they merge and "1" and
    // "2" become "12". The ordinary link to "#x" keeps its target.
    EXPECT_EQ(Runs(plain), "[12{.link-footnote fn:n1}][3{.link-internal ->#x}]");
    ASSERT_EQ(links.size(), 1u);
    EXPECT_EQ(links[0].Href, "#x");
    EXPECT_TRUE(floatingState.BackLinkIndex.empty());
}

TEST(InlineRuns, LinkClassesWithoutContent) {
    fb2::InlineSegment seg;
    seg.Kind = "link";
    struct Case {
        const char* href;
        const char* type;
        const char* want;
    };
    // Without content there are no note ids to look up, so the type and the form of the address
    // decide. The type is matched without regard to case and wins over the address, even for a web
    // link. A blank target gives no class, whatever the type.
    for (const Case& tc : {Case{"#a", "NOTE", "link-footnote"}, Case{"#a", "", "link-internal"},
                           Case{"http://x", "note", "link-footnote"}, Case{"http://x", "", "link-external"},
                           Case{"  ", "note", ""}}) {
        seg.SetHref(tc.href);
        seg.SetLinkType(tc.type);
        EXPECT_EQ(pdfLinkStyleClass(seg, nullptr), tc.want) << tc.href << " " << tc.type;
    }
}

TEST(InlineRuns, ParagraphKinds) {
    struct Case {
        const char* paragraph;
        const char* imageID;  // "" when not image-only
        bool code;
    };
    // An image-only paragraph holds exactly one image and otherwise white space; a second image or
    // any letter rules it out. A code paragraph needs all its visible text to be code, at whatever
    // depth, while the white space between may be plain. An empty paragraph is neither.
    const Case cases[] = {
        {"<p> <image l:href=\"#pic\" alt=\" Alt \"/> </p>", "pic", false},
        {"<p><image l:href=\"#a\"/><image l:href=\"#b\"/></p>", "", false},
        {"<p>x<image l:href=\"#a\"/></p>", "", false},
        {"<p><code>a</code> <code>b</code></p>", "", true},
        {"<p><code>a</code> b</p>", "", false},
        {"<p><strong><code>a</code></strong></p>", "", true},
        {"<p>   </p>", "", false},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.paragraph);
        auto c = Prepared(Book(std::string("<section>") + tc.paragraph + "</section>"));
        auto image = paragraphImageOnly(&First(*c));
        EXPECT_EQ(image ? image->ImageID : "", tc.imageID);
        // Just the first row yields an image, so one fixed value is enough; its " Alt " must come
        // back trimmed.
        if (image) {
            EXPECT_EQ(image->Alt, "Alt");
        }
        EXPECT_EQ(paragraphIsCodeBlock(&First(*c)), tc.code);
    }
}

TEST(InlineRuns, DropcapAndBacklinkContent) {
    model::pdfInlineRun img;
    img.ImageID = "i";
    model::pdfInlineRun text;
    text.Text = "Ёлка";
    text.Bold = true;
    // The leading image is passed over, and the first letter of the text is split off into a run
    // of its own. Both halves keep the bold flag of the run they came from.
    EXPECT_EQ(Runs(addPDFDropcapInlineRun({img, text})), "[{img:i}][Ё{.dropcap b}][лка{b}]");
    model::pdfInlineRun one;
    one.Text = "A";
    // When the letter is the whole run, no empty run is left behind it.
    EXPECT_EQ(Runs(addPDFDropcapInlineRun({one})), "[A{.dropcap}]");
    const auto marked = addPDFDropcapInlineRun({one});
    EXPECT_EQ(addPDFDropcapInlineRun(marked), marked) << "marked once";
    // A decomposed accent stays with its letter; an opening quotation mark is the letter.
    model::pdfInlineRun accent;
    accent.Text = "E\u0301te";
    EXPECT_EQ(Runs(addPDFDropcapInlineRun({accent})), "[E\u0301{.dropcap}][te]");
    model::pdfInlineRun quoted;
    quoted.Text = "\u00ABHello";
    EXPECT_EQ(Runs(addPDFDropcapInlineRun({quoted})), "[\u00AB{.dropcap}][Hello]");

    auto c = Prepared(Book("<section><p>x</p></section>", kNotes));
    content::WriterState st(*c);
    // Two references to the same note are registered by hand, so that the ids passed on below are
    // ones the state knows.
    const std::string a(st.AddFootnoteBackLinkRef("n1").RefID);
    const std::string b(st.AddFootnoteBackLinkRef("n1").RefID);
    auto [plain, runs] = pdfBacklinkBlockContent(&st, {"gone", a, b});
    const std::string t = st.BacklinkText(*st.BackLinkRefByID(a));
    // The unknown id "gone" is skipped together with its separator, so the text does not start
    // with a no-break space. The text of the first reference serves for both, since they are
    // expected to read alike and differ only in their targets.
    EXPECT_EQ(plain, t + "\u00A0" + t);
    EXPECT_EQ(Runs(runs), "[" + t + "{.link-backlink ->#" + a + "}][\u00A0][" + t + "{.link-backlink ->#" + b + "}]");
    // Without a state the ids cannot be looked up, and no runs come back.
    EXPECT_TRUE(pdfBacklinkBlockContent(nullptr, {a}).second.empty());
}

}  // namespace
}  // namespace zevo::convert::pdf::layout
