// Printed page-foot footnotes: the records made from a book's notes, the queue a page
// prints (order, nesting, labels), the queue's blocks, page-local renumbering, the
// footnote text area and the reserve tracker, the placement of plans with their
// continuation pages and marker, and a small book laid out end to end.
#include "convert/pdf/layout/printed_footnotes.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "convert/pdf/fonts/registry.h"
#include "convert/pdf/fonts/shaping.h"
#include "convert/pdf/layout/footnote_reserve.h"
#include "convert/pdf/layout/inline_layout.h"
#include "convert/pdf/layout/page_layout.h"
#include "convert/pdf/layout/pages.h"
#include "convert/pdf/model/line_metrics.h"
#include "convert/pdf/layout/testing.h"
#include "convert/pdf/styles/resolver.h"
#include "convert/pdf/styles/testing.h"
#include "convert/pdf/testing.h"

using namespace zevo;
using namespace zevo::convert::pdf;
using namespace zevo::convert::pdf::layout;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
namespace lt = zevo::convert::pdf::layout::testing;

namespace {

// Headings are expected to join the page label and the note's own label with a no-break space, as
// in "[1]" + U+00A0 + "Notes: 1". It is spelled as an escape because it would look like a plain
// space in the source, and a plain space would fail the comparison.
constexpr const char* kNBSP = "\u00A0";

// The footnote id is what makes a run a reference. The style class is independent of it: the table
// cell test sets ids without the link-footnote class, and its notes are still queued.
model::pdfInlineRun InlineRun(std::string text, std::string footnote = "", std::string classes = "") {
    model::pdfInlineRun r;
    r.Text = std::move(text);
    r.FootnoteID = std::move(footnote);
    r.StyleClasses = std::move(classes);
    return r;
}

// Text is derived from the runs after they are moved into the block, so the two agree. The context
// defaults to that of a note's body; main text blocks pass an empty one.
model::pdfTextBlock Para(std::vector<model::pdfInlineRun> runs, std::string context = "footnote") {
    model::pdfTextBlock b;
    b.Kind = model::pdfBlockParagraph;
    b.StyleName = "p";
    b.ContextClasses = std::move(context);
    b.Runs = std::move(runs);
    b.Text = plainInlineRunText(b.Runs);
    return b;
}

// A document of printed footnotes on a 300 x 300 page over the built-in defaults.
struct Notes {
    // doc.Content keeps the raw address of this object. On the heap the address stays the same if
    // the fixture is moved, and being declared before doc it is destroyed after it.
    std::unique_ptr<content::Content> content = std::make_unique<content::Content>();
    model::pdfDocumentSpec doc;

    // A null resolver means the built-in default styles. Each fixture gets its own font registry
    // and shaper cache, so no case depends on what an earlier one loaded or shaped.
    explicit Notes(common::FootnotesMode mode = common::FootnotesModeFloat,
                   std::shared_ptr<styles::pdfStyleResolver> resolver = nullptr) {
        content->OutputFormat = common::OutputFmtPdf;
        content->FootnotesMode = mode;
        doc.Content = content.get();
        doc.PageWidth = 300;
        doc.PageHeight = 300;
        doc.ScreenDPI = 72;
        doc.Styles = resolver ? resolver : styles::newPDFStyleResolver(nullptr);
        doc.Fonts = std::make_shared<fonts::pdfFontRegistry>();
        doc.TextShapers = fonts::newPDFTextShaperCache();
    }

    // A note whose body is one paragraph referring to the given notes ("id" or
    // "id=label"; the label defaults to the id).
    Notes& note(const std::string& id, const std::vector<std::string>& refs = {}, const std::string& body = "") {
        model::pdfPrintedFootnote n;
        n.ID = id;
        // The space after the body keeps the first reference apart from it, while nothing
        // separates one reference from the next: note("a", {"x", "c"}) reads "Note a xc". Tests
        // that compare runs see the space, as in "[Note a ]".
        std::vector<model::pdfInlineRun> runs{InlineRun((body.empty() ? "Note " + id : body) + " ")};
        for (const std::string& r : refs) {
            // The cut is at the first "=", so "c=[9]" refers to note c with the mark "[9]", and
            // "c" alone refers to c with the mark "c".
            const auto eq = r.find('=');
            runs.push_back(eq == std::string::npos ? InlineRun(r, r, "link-footnote")
                                                   : InlineRun(r.substr(eq + 1), r.substr(0, eq), "link-footnote"));
        }
        n.BodyBlocks.push_back(Para(std::move(runs)));
        // Records are keyed by id, so a second note() with the same id replaces the first. Tests
        // that need a title or a label edit the record here afterwards.
        doc.PrintedFootnotes[id] = std::move(n);
        return *this;
    }
};

// "a=1" gives id "a" with label "1". Without "=" the whole string is the id and the label is
// empty, and "=3" gives an empty id. Spaces are kept as written, so a test can pass an id with
// blanks around it.
std::vector<model::pdfPrintedFootnoteRef> Refs(const std::vector<std::string>& specs) {
    std::vector<model::pdfPrintedFootnoteRef> out;
    for (const std::string& s : specs) {
        const auto eq = s.find('=');
        out.push_back({s.substr(0, eq), eq == std::string::npos ? "" : s.substr(eq + 1)});
    }
    return out;
}

// "id:label", with "*" after a nested entry.
std::string QueueText(const std::vector<model::pdfPrintedFootnoteQueueEntry>& queue) {
    std::string out;
    for (const auto& e : queue) out += (out.empty() ? "" : " ") + e.ID + ":" + e.PageLabel + (e.Nested ? "*" : "");
    return out;
}

// Reads the source text that each glyph carries, so it tells what a line shows after a label has
// been replaced, not what the block's text was before layout.
std::string GlyphText(const model::shapedText& t) {
    std::string out;
    for (const model::shapedGlyph& g : t.Glyphs) out += g.Source;
    return out;
}

// Lines are joined by "|". The separator depends on whether any text has been gathered yet, so
// empty lines at the top of a page leave no trace in the result.
std::string PageText(const model::pdfPage& page) {
    std::string out;
    for (const model::pdfPageLine& l : page.Lines) out += (out.empty() ? "" : "|") + GlyphText(l.Text);
    return out;
}

}  // namespace

// ---- records ----

TEST(PrintedFootnoteRecords, FromTheBooksNotes) {
    // n1 has a title of two paragraphs and refers to n2, which has no title. That covers both
    // heading shapes and a reference inside a note.
    const std::string oneBody = lt::Book(
        "<section><p>Text<a l:href=\"#n1\">1</a></p></section>",
        "<section id=\"n1\"><title><p>One</p><p>second line</p></title><p>Body <a l:href=\"#n2\">2</a></p></section>"
        "<section id=\"n2\"><p>Untitled</p></section>");
    std::string twoBodies = oneBody;
    // Everything from the closing tag on is replaced, so the second body lands inside the root
    // element and the new text closes it again. If the helper's book did not contain that exact
    // tag, find would give npos and replace would throw.
    twoBodies.replace(twoBodies.find("</FictionBook>"), std::string::npos,
                      "<body name=\"comments\"><section id=\"c1\"><p>Comment</p></section></body></FictionBook>");
    struct Case {
        const char* name;
        const std::string* xml;
        common::FootnotesMode mode;
        std::string label;
        std::vector<std::string> labels;  // "id=label" per record, in id order
    };
    // Note numbers start again in each body: with two bodies n1 and n2 get 1/1 and 1/2, and c1
    // gets 2/1. With a single body the body number is 0, so the fallback for a broken template
    // reads 0.1 and not 1.1. The records come in id order, which puts c1 first although its body
    // is last.
    const std::vector<Case> cases{
        {"one notes body passes body number 0", &oneBody, common::FootnotesModeFloat,
         "{{ .BodyNumber }}/{{ .NoteNumber }}", {"n1=0/1", "n2=0/2"}},
        {"the second of two bodies is 2", &twoBodies, common::FootnotesModeFloatRenumbered,
         "{{ .BodyNumber }}/{{ .NoteNumber }}", {"c1=2/1", "n1=1/1", "n2=1/2"}},
        {"a template that fails gives body.note", &oneBody, common::FootnotesModeFloat, "{{ .BodyNumber",
         {"n1=0.1", "n2=0.2"}},
        {"no template, no label", &oneBody, common::FootnotesModeFloat, "", {"n1=", "n2="}},
        {"the default mode prints no notes", &oneBody, common::FootnotesModeDefault, "{{ .NoteNumber }}", {}},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        auto c = lt::Prepared(*tc.xml, tc.mode);
        // The template has to be set before the records are built, because the label is already
        // part of each record as LabelText.
        c->FootnoteLabelTemplate = tc.label;
        content::WriterState st(*c);
        const model::pdfPrintedFootnotes notes = buildPDFPrintedFootnoteBlocks(&st);
        std::vector<std::string> labels;
        for (const auto& [id, n] : notes) labels.push_back(id + "=" + n.LabelText);
        EXPECT_EQ(labels, tc.labels);
    }

    auto c = lt::Prepared(oneBody, common::FootnotesModeFloat);
    content::WriterState st(*c);
    const model::pdfPrintedFootnotes notes = buildPDFPrintedFootnoteBlocks(&st);
    const model::pdfPrintedFootnote& n1 = notes.at("n1");
    // Each title paragraph becomes a block of its own. Only the first carries the note's id, so
    // the id names one place, and the classes tell the first paragraph from those after it.
    EXPECT_THAT(lt::Lines(n1.TitleBlocks),
                ElementsAre("paragraph|p|footnote-title footnote-title-first|footnote-title|1|n1|One",
                            "paragraph|p|footnote-title footnote-title-next|footnote-title|1||second line"));
    ASSERT_EQ(n1.BodyBlocks.size(), 1u);
    EXPECT_EQ(n1.BodyBlocks[0].ContextClasses, "footnote");
    // The reference inside the note is a plain run that names its note.
    EXPECT_EQ(lt::Runs(n1.BodyBlocks[0].Runs), "[Body ][2{.link-footnote fn:n2}]");
    // A missing title stays empty in the record. The heading such a note is printed with is made
    // later, with the blocks of the queue.
    EXPECT_THAT(notes.at("n2").TitleBlocks, IsEmpty());
}

// ---- the queue ----

TEST(PrintedFootnoteQueue, OrderNestingAndLabels) {
    struct Case {
        const char* name;
        common::FootnotesMode mode;
        std::vector<std::pair<std::string, std::vector<std::string>>> notes;  // id, the notes it refers to
        std::vector<std::string> refs;                                       // the page's references
        std::string queue;
    };
    const auto floating = common::FootnotesModeFloat;
    const auto renumbered = common::FootnotesModeFloatRenumbered;
    // The page's own references are queued first, then the notes they lead to, each note once,
    // which is also what ends the cycles. For a -> c with a and b on the page, the result is a, b,
    // c*. Renumbering ignores the marks given, so "a=7" and "b=8" become 1 and 2; float keeps them
    // and falls back to the position for an empty one. In the last case " a " finds note a despite
    // its blanks, and a is number 1 because "gone" used no number.
    const std::vector<Case> cases{
        {"a note referred to twice is queued once", renumbered, {{"a", {}}}, {"a=1", "a=1"}, "a:1"},
        {"a note that refers to itself", renumbered, {{"a", {"a"}}}, {"a=1"}, "a:1"},
        {"two notes that refer to each other", renumbered, {{"a", {"b"}}, {"b", {"a"}}}, {"a=1"}, "a:1 b:2*"},
        {"A, B, then C nested in A", renumbered, {{"a", {"c"}}, {"b", {}}, {"c", {}}}, {"a=7", "b=8"},
         "a:1 b:2 c:3*"},
        {"a chain is followed breadth first", renumbered, {{"a", {"b"}}, {"b", {"c"}}, {"c", {}}}, {"a=1"},
         "a:1 b:2* c:3*"},
        {"float heads a note with its reference's mark", floating, {{"a", {"c=(c)"}}, {"c", {}}}, {"a=[4]"},
         "a:[4] c:(c)*"},
        {"an empty mark gives the queue position", floating, {{"a", {}}, {"b", {}}}, {"a=*", "b="}, "a:* b:2"},
        {"references without a record take no place", renumbered, {{"a", {}}}, {"gone=1", " a =2", "=3"}, "a:1"},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        Notes n(tc.mode);
        for (const auto& [id, refs] : tc.notes) n.note(id, refs);
        EXPECT_EQ(QueueText(buildPDFPrintedFootnoteQueue(n.doc, Refs(tc.refs))), tc.queue);
    }
    // The mode decides before the records do: a note that exists and is referred to is still not
    // queued when notes are not printed.
    Notes off(common::FootnotesModeDefault);
    off.note("a");
    EXPECT_THAT(buildPDFPrintedFootnoteQueue(off.doc, Refs({"a=1"})), IsEmpty());
}

// The cells are filled in the reverse of the expected order, so the result can't come from
// insertion order. Rows go first: (0,0) x, (0,1) y, (1,0) z. Going down the columns would give x,
// z, y instead.
TEST(PrintedFootnoteQueue, NestedReferencesInTableCellsInRowAndColumnOrder) {
    Notes n(common::FootnotesModeFloatRenumbered);
    n.note("a").note("x").note("y").note("z");
    // The cell runs are put on the note's existing paragraph block, so the references are found
    // through the cells and not through the block's own runs, which hold none.
    model::pdfTextBlock& table = n.doc.PrintedFootnotes["a"].BodyBlocks.front();
    model::pdfTableCellRunMap cells;
    cells[{1, 0}] = {InlineRun("z", "z")};
    cells[{0, 1}] = {InlineRun("y", "y")};
    cells[{0, 0}] = {InlineRun("x", "x")};
    table.SetTableCellRuns(std::move(cells));
    EXPECT_EQ(QueueText(buildPDFPrintedFootnoteQueue(n.doc, Refs({"a=1"}))), "a:1 x:2* y:3* z:4*");
}

TEST(PrintedFootnoteQueue, BlocksHeadedByPageLabels) {
    // The brackets come from generated content in the style of the reference. Both cases use this
    // resolver, but only the renumbered one shows the brackets; marks printed in float mode are
    // taken as they are.
    const auto brackets = styles::testing::ResolverFor(
        {".link-footnote::before { content: \"[\" } .link-footnote::after { content: \"]\" }"});
    // A std::string copy, because the expected texts are built with "+" and two character pointers
    // can't be added.
    const std::string n = kNBSP;
    struct Case {
        const char* name;
        common::FootnotesMode mode;
        std::vector<model::pdfPrintedFootnoteQueueEntry> queue;
        std::vector<std::string> texts;  // block texts in order
        std::string aRuns;               // the runs of a's body
    };
    // Renumbered, note a is headed by its page label "1" in brackets, then its own label "Notes:
    // 1"; b and c have no label of their own and show just "[2]" and "[3]". Inside a, the
    // reference to c becomes "[3]", while x, which is not in the queue, keeps its text. In float
    // mode the blank mark of b is printed as "?", and the reference in a stays "c" although c is
    // headed "cc".
    const std::vector<Case> cases{
        {"renumbered: decorated headings, the nested reference relabelled", common::FootnotesModeFloatRenumbered,
         {{"a", "1", false}, {"b", "2", false}, {"c", "3", true}},
         {"[1]" + n + "Notes: 1", "Note a x[3]", "[2]", "Note b", "[3]", "Note c"},
         "[Note a ][x{.link-footnote fn:x}][[3]{.link-footnote fn:c}]"},
        {"float: headings are the marks, references keep their text", common::FootnotesModeFloat,
         {{"a", "*", false}, {"b", " ", false}, {"c", "cc", true}},
         {"*" + n + "Notes: 1", "Note a xc", "?", "Note b", "cc", "Note c"},
         "[Note a ][x{.link-footnote fn:x}][c{.link-footnote fn:c}]"},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        Notes notes(tc.mode, brackets);
        notes.note("a", {"x", "c"}).note("b").note("c");
        model::pdfPrintedFootnote& a = notes.doc.PrintedFootnotes["a"];
        a.LabelText = "Notes: 1";
        // A title of two paragraphs: the heading is made from the first alone.
        a.TitleBlocks = {Para({InlineRun("Title")}, "footnote-title"), Para({InlineRun("More")}, "footnote-title")};
        // The id has to survive the replacement of the heading's text, since it is checked on the
        // first block below.
        a.TitleBlocks[0].ID = "a";
        const std::vector<model::pdfTextBlock> blocks = pdfPrintedFootnoteQueueBlocks(notes.doc, tc.queue);
        std::vector<std::string> texts;
        for (const auto& b : blocks) texts.push_back(b.Text.str());
        EXPECT_EQ(texts, tc.texts);
        // Three notes with one heading and one body block each. The title's second paragraph,
        // "More", adds no block. The check stops the test here before blocks are read by index.
        ASSERT_EQ(blocks.size(), 6u);
        EXPECT_EQ(blocks[0].ID, "a");
        EXPECT_EQ(lt::Runs(blocks[0].Runs), "[" + tc.texts[0] + "]");
        EXPECT_EQ(lt::Runs(blocks[1].Runs), tc.aRuns);
        // A note without a title gets a heading block of its own.
        EXPECT_EQ(lt::Line(blocks[2]), "paragraph||footnote-title footnote-title-first|footnote-title|0|b|" + tc.texts[2]);
    }
}

TEST(PrintedFootnoteQueue, LaidOutOnPagesOfTheAreaHeight) {
    Notes n(common::FootnotesModeFloat);
    n.note("a", {}, "A note long enough to need several lines of the narrow footnote area on this page");
    auto one = layoutPDFPrintedFootnoteQueue(n.doc, {{"a", "1", false}}, 1);
    ASSERT_TRUE(one.has_value()) << one.error().Message();
    // A one-point text area: every line is a page of its own.
    ASSERT_GT(one->Pages.size(), 2u);
    // The heading is the first line laid out, so with one line to a page it fills the first page
    // alone.
    EXPECT_EQ(PageText(one->Pages[0]), "1");
    // Zero and negative areas have to give the same pages as an area of one point. A layout that
    // took them literally would have no room for any line.
    for (double area : {0.0, -5.0}) {
        auto laid = layoutPDFPrintedFootnoteQueue(n.doc, {{"a", "1", false}}, area);
        ASSERT_TRUE(laid.has_value());
        EXPECT_EQ(laid->Pages, one->Pages) << area;
    }
    auto roomy = layoutPDFPrintedFootnoteQueue(n.doc, {{"a", "1", false}}, 200);
    ASSERT_TRUE(roomy.has_value());
    EXPECT_EQ(roomy->Pages.size(), 1u);
    EXPECT_FALSE(roomy->UsedGlyphs.empty());
}

// ---- page-local renumbering ----

namespace {

// Builds one glyph for each byte, so the text has to be ASCII. Ids count up from 1, and Source is
// set on each glyph because GlyphText reads nothing else.
model::pdfPageLineFragment TextFragment(const std::string& text, std::string footnote = "", std::string image = "") {
    model::pdfPageLineFragment f;
    f.FontSize = 10;
    f.FontKey = {"serif", false, false};
    f.FootnoteID = std::move(footnote);
    f.ImageID = std::move(image);
    std::uint16_t id = 1;
    for (char ch : text) {
        model::shapedGlyph g = convert::pdf::testing::Glyph(id++, static_cast<char32_t>(ch), 500);
        g.Source = std::string(1, ch);
        f.Text.Glyphs.push_back(g);
    }
    // The width is computed from the glyphs themselves, so the line widths that the justification
    // test adds up agree with what is drawn.
    f.Width = model::shapedWidthPoints(f.Text.Glyphs, f.FontSize, 0);
    return f;
}

// The line's own glyphs repeat those of its fragments in order. Relabelling has to update both
// copies, which is why the tests read the line's text as well as the fragments.
model::pdfPageLine LineOf(std::vector<model::pdfPageLineFragment> fragments) {
    model::pdfPageLine l;
    l.FontSize = 10;
    l.FontKey = {"serif", false, false};
    l.Fragments = std::move(fragments);
    for (const auto& f : l.Fragments) l.Text.Glyphs.insert(l.Text.Glyphs.end(), f.Text.Glyphs.begin(), f.Text.Glyphs.end());
    return l;
}

std::vector<std::string> FragmentTexts(const model::pdfPage& page) {
    std::vector<std::string> out;
    for (const auto& l : page.Lines)
        for (const auto& f : l.Fragments) out.push_back(GlyphText(f.Text));
    return out;
}

}  // namespace

// On the first page a is 1, the image reference 2 and c 3, and the second mention of a is 1 again.
// The next page starts over: c is 1 there, the link to d is passed over, and e is 2. The document
// has no note records at all, so the numbers follow from the references alone.
TEST(PageLocalFootnoteLabels, RenumberedPerPageInReadingOrder) {
    Notes n(common::FootnotesModeFloatRenumbered);
    std::vector<model::pdfPage> pages(2);
    pages[0].Lines.push_back(LineOf({TextFragment("see "), TextFragment("x", "a"), TextFragment(" "),
                                     TextFragment("", "img", "pic"), TextFragment("y", "c")}));
    pages[0].Lines.push_back(LineOf({TextFragment("again "), TextFragment("z", "a")}));
    model::pdfPageLineFragment link = TextFragment("q", "d");
    link.LinkHref = "#d";  // a link is no reference
    pages[1].Lines.push_back(LineOf({TextFragment("w", "c"), link, TextFragment("v", "e")}));
    model::pdfUsedGlyphs used;
    ASSERT_TRUE(applyPDFPageLocalFootnoteReferenceLabels(n.doc, pages, used, n.doc.Styles.get()).has_value());
    // The image reference keeps its image and still takes number 2.
    EXPECT_THAT(FragmentTexts(pages[0]), ElementsAre("see ", "1", " ", "", "3", "again ", "1"));
    EXPECT_EQ(pages[0].Lines[0].Fragments[3].ImageID, "pic");
    EXPECT_THAT(FragmentTexts(pages[1]), ElementsAre("1", "q", "2"));
    // The line's joined glyphs must follow the changed fragment; otherwise the line would still
    // read "again z".
    EXPECT_EQ(GlyphText(pages[0].Lines[1].Text), "again 1");
    // The digits were not among the page's glyphs before, so they have to be added to the used
    // ones. The set starts out empty here, which means anything in it comes from the new labels.
    EXPECT_FALSE(used.empty());
}

// Replacing the ten characters of "wide-label" by "1" leaves the line much shorter. A justified
// line must be stretched to its available width again, while a ragged one must be left short.
TEST(PageLocalFootnoteLabels, JustifiedLinesAreRejustified) {
    Notes n(common::FootnotesModeFloatRenumbered);
    for (bool justified : {true, false}) {
        SCOPED_TRACE(justified ? "justified" : "ragged");
        std::vector<model::pdfPage> pages(1);
        model::pdfPageLine line =
            LineOf({TextFragment("aa bb cc "), TextFragment("wide-label", "a"), TextFragment(" dd")});
        // The available width is set 2 points over the line's natural width, so the line fits
        // before the change and the slack afterwards comes from the shorter label.
        line.BreakStats.AvailableWidth = model::pdfPageLineAdvanceWidth(line) + 2;
        // Extra word spacing other than zero is the one thing that sets the justified line apart
        // from the ragged one here.
        if (justified) line.ExtraWordSpacing = 0.5;
        pages[0].Lines.push_back(line);
        model::pdfUsedGlyphs used;
        ASSERT_TRUE(applyPDFPageLocalFootnoteReferenceLabels(n.doc, pages, used, n.doc.Styles.get()).has_value());
        const model::pdfPageLine& got = pages[0].Lines[0];
        EXPECT_EQ(GlyphText(got.Fragments[1].Text), "1");
        if (justified) {
            EXPECT_NEAR(model::pdfPageLineDrawnWidth(got), got.BreakStats.AvailableWidth, 0.01);
        } else {
            EXPECT_EQ(got.ExtraWordSpacing, 0);
            // The label's lost characters have to leave a gap of more than 20 points, far beyond
            // the 2 points of slack the line started with.
            EXPECT_LT(model::pdfPageLineDrawnWidth(got), line.BreakStats.AvailableWidth - 20);
        }
    }
}

// ---- reserve ----

TEST(PrintedFootnoteReserve, TextAreaHeight) {
    Notes n;
    const auto margins = pdfContentMargins(n.doc, n.doc.Styles.get(), pdfBasePageMargin, false);
    struct Case {
        double textHeight;
        double area;
    };
    // A text height of 400 gives 140, which is 35 percent of it. At 20 that share would be 7, but
    // the area is 5.72, leaving 14.28 for the main text. Heights of 14.28 and below are given
    // whole.
    for (const Case& tc : std::vector<Case>{{14.28, 14.28}, {13, 13}, {400, 140}, {20, 5.72}}) {
        SCOPED_TRACE(tc.textHeight);
        // The page height is built up from the margins, so the text height left between them is
        // the one the case names. The tolerance is for the rounding of that sum.
        n.doc.PageHeight = margins.Top + margins.Bottom + tc.textHeight;
        EXPECT_NEAR(pdfPrintedFootnoteTextAreaHeight(n.doc, n.doc.Styles.get()), tc.area, 1e-9);
    }
}

// The numbers passed in are the left edge 20, the width 200, the bottom margin 24 and the area
// height 50. Y grows upwards, so the rule lies above the area at 24 + 50 plus the space after it.
// A width of 50% of 200 gives 100, and the reserve is the rule's thickness with the space on both
// sides.
TEST(PrintedFootnoteReserve, SeparatorFromItsStyle) {
    const auto defaults = styles::newPDFStyleResolver(nullptr);
    const auto thick = styles::testing::ResolverFor(
        {".footnote-separator { border: 2pt solid; margin-top: 3pt; margin-bottom: 4pt; width: 50%; }"});
    const pdfPrintedFootnoteSeparatorMetrics plain =
        pdfPrintedFootnoteSeparatorMetricsForArea(defaults.get(), 20, 200, 24, 50);
    EXPECT_EQ(plain.LineWidth, 0.5);
    EXPECT_EQ(plain.X, 20);
    EXPECT_NEAR(plain.Y, 24 + 50 + plain.SpaceAfter, 1e-9);
    const pdfPrintedFootnoteSeparatorMetrics styled =
        pdfPrintedFootnoteSeparatorMetricsForArea(thick.get(), 20, 200, 24, 50);
    EXPECT_EQ(styled.LineWidth, 2);
    EXPECT_NEAR(styled.Reserve, 2 + styled.SpaceBefore + styled.SpaceAfter, 1e-9);
    EXPECT_NEAR(styled.Width, 100, 1e-9);
}

// Asking for a reserve only tries the references out; committing them is what makes them part of
// the page. Most checks below depend on that: a query that left something behind would change the
// answers after it.
TEST(PrintedFootnoteReserve, TrackerReservesWhatTheQueueNeeds) {
    Notes n(common::FootnotesModeFloatRenumbered);
    std::string longBody;
    for (int i = 0; i < 60; ++i) longBody += "words of a long note ";
    n.note("short").note("long", {}, longBody);
    // Without this flag the tracker comes out disabled, as the end of the test shows.
    n.doc.DynamicPrintedFootnoteReserves = true;
    const auto margins = pdfContentMargins(n.doc, n.doc.Styles.get(), pdfBasePageMargin, false);
    const double width = n.doc.PageWidth - margins.Left - margins.Right;
    auto tracker = newPDFDynamicPrintedFootnoteReserveTracker(n.doc.Styles.get(), margins.Left, width, margins.Bottom,
                                                              n.doc);
    ASSERT_TRUE(tracker.Enabled());
    const double f = tracker.FootnoteTextHeight();
    // The metrics are taken for the same area height the tracker uses, so the expected sums below
    // refer to the same rule.
    const auto sep = pdfPrintedFootnoteSeparatorMetricsForArea(n.doc.Styles.get(), margins.Left, width, margins.Bottom, f);

    // One queue page: its content height and the rule.
    auto one = tracker.ReserveWithAdditionalRefs(Refs({"short=1"}));
    ASSERT_TRUE(one.has_value()) << one.error().Message();
    EXPECT_GT(*one, sep.Reserve);
    EXPECT_LT(*one, f / 2 + sep.Reserve);
    tracker.CommitAdditionalRefs(Refs({"short=1"}), *one);
    // Committed references change nothing; unknown ones neither.
    EXPECT_EQ(tracker.ReserveWithAdditionalRefs(Refs({"short=1", "gone=2"})).value(), *one);
    // Several queue pages: the whole area and the rule.
    EXPECT_NEAR(tracker.ReserveWithAdditionalRefs(Refs({"long=2"})).value(), f + sep.Reserve, 1e-9);
    tracker.resetPage();
    // With nothing referred to there is no rule either, so the reserve is zero and not the rule's
    // height.
    EXPECT_EQ(tracker.ReserveWithAdditionalRefs({}).value(), 0);
    EXPECT_EQ(tracker.ReserveWithAdditionalRefs(Refs({"short=1"})).value(), *one);

    // A page whose queue already runs over needs the whole area for any note added,
    // as the whole list laid out afresh gives; the next page starts empty again.
    n.note("other");
    // Gives the reference answer: a new tracker that sees the whole list at once. A tracker fed
    // step by step has to agree with it, whatever shortcut it takes for a page that is already
    // full.
    const auto fresh = [&](const std::vector<std::string>& refs) {
        auto t = newPDFDynamicPrintedFootnoteReserveTracker(n.doc.Styles.get(), margins.Left, width, margins.Bottom,
                                                            n.doc);
        return t.ReserveWithAdditionalRefs(Refs(refs)).value();
    };
    tracker.resetPage();
    tracker.CommitAdditionalRefs(Refs({"long=1"}), tracker.ReserveWithAdditionalRefs(Refs({"long=1"})).value());
    EXPECT_EQ(tracker.ReserveWithAdditionalRefs(Refs({"short=2", "other=3"})).value(),
              fresh({"long=1", "short=2", "other=3"}));
    // The reserve committed is the full area with the rule, which is what a page already running
    // over needs, as checked above for the long note.
    tracker.CommitAdditionalRefs(Refs({"short=2"}), f + sep.Reserve);
    EXPECT_EQ(tracker.ReserveWithAdditionalRefs(Refs({"other=3"})).value(), fresh({"long=1", "short=2", "other=3"}));
    tracker.resetPage();
    // Getting the first value again shows that the state of the page that ran over is gone after
    // the reset.
    EXPECT_EQ(tracker.ReserveWithAdditionalRefs(Refs({"short=1"})).value(), *one);

    n.doc.DynamicPrintedFootnoteReserves = false;
    EXPECT_FALSE(newPDFDynamicPrintedFootnoteReserveTracker(n.doc.Styles.get(), margins.Left, width, margins.Bottom,
                                                            n.doc)
                     .Enabled());
}

// ---- placement ----

namespace {

// A queue page whose content (one line) spans [top - height, top].
model::pdfPage Chunk(double top, double height, const std::string& id) {
    model::pdfPage p;
    model::pdfPageLine l;
    // A line reaches from Y + FontSize down to Y - 0.2 * FontSize, 1.2 times its font size in all.
    // With top 200 and height 60 the size is 50 and Y is 150, so the line ends at 140, which is
    // 200 - 60.
    l.FontSize = height / 1.2;
    l.Y = top - l.FontSize;
    l.FontKey = {"serif", false, false};
    p.Lines.push_back(l);
    // The anchor travels with the chunk when it is moved onto a page, so it tells where each queue
    // page ended up.
    p.Anchors.push_back(id);
    return p;
}

// The debug record and the used glyphs gather over calls of Place, so each case that counts
// entries needs a new fixture.
struct Placement {
    Notes n;
    pdfContentMarginsResult margins;
    pdfPrintedFootnoteSeparatorMetrics sep;
    double capacity = 0;
    model::pdfDebugPrintedFootnotes debug;
    model::pdfUsedGlyphs used;

    Placement() {
        margins = pdfContentMargins(n.doc, n.doc.Styles.get(), pdfBasePageMargin, false);
        sep = pdfPrintedFootnoteSeparatorMetricsForArea(n.doc.Styles.get(), margins.Left,
                                                        n.doc.PageWidth - margins.Left - margins.Right, margins.Bottom,
                                                        50);
        // The height a continuation page has for queue content: the page less both margins and the
        // rule's reserve. Cases give chunk heights as fractions of it, so they hold for any
        // margins in the default style.
        capacity = n.doc.PageHeight - margins.Top - sep.Reserve - margins.Bottom;
    }

    // Heights of the queue pages as fractions of the continuation capacity.
    model::pdfPrintedFootnotePagePlan Plan(std::int64_t page, const std::vector<double>& fractions) {
        model::pdfPrintedFootnotePagePlan plan;
        plan.PageIndex = page;
        // A fraction of 0 gives a page without content, which has no vertical extent but still
        // takes up an index in the queue.
        for (std::size_t i = 0; i < fractions.size(); ++i)
            plan.QueuePages.push_back(fractions[i] > 0 ? Chunk(200, fractions[i] * capacity, fmt::format("q{}", i))
                                                       : model::pdfPage{});
        // The first queue page goes on the page that refers to the notes, and the rest are
        // continuations. The list must not be empty, or the count would be -1.
        plan.ContinuationPages = static_cast<std::int64_t>(fractions.size()) - 1;
        return plan;
    }

    std::vector<model::pdfPage> Place(std::size_t pages, const std::vector<model::pdfPrintedFootnotePagePlan>& plans) {
        // Source pages hold nothing but an anchor with their index, so any line, rule or stroke on
        // a page in the result was put there by the placement.
        std::vector<model::pdfPage> source(pages);
        for (std::size_t i = 0; i < pages; ++i) source[i].Anchors.push_back(fmt::format("page{}", i));
        return appendPDFPrintedFootnotePagePlans(n.doc, std::move(source), plans, 50, used, &debug);
    }
};

std::vector<std::string> AnchorsOf(const std::vector<model::pdfPage>& pages) {
    std::vector<std::string> out;
    // "page1,q0" means that the queue page was merged into page 1; "q1,q2" is a new page holding
    // two chunks.
    for (const auto& p : pages) out.push_back(fmt::format("{}", fmt::join(p.Anchors, ",")));
    return out;
}

}  // namespace

TEST(PrintedFootnotePlacement, ContinuationPagesArePackedAfterTheirPage) {
    struct Case {
        const char* name;
        std::vector<double> fractions;
        std::vector<std::string> pages;
        std::size_t overflow;
    };
    // q0 goes on page 1 itself and the others are packed in order. 0.4 + 0.5 = 0.9 fits one page;
    // adding 0.7 would make 1.6, so q3 starts another. A chunk of 1.5 fits no page: it is placed
    // alone, counted as overflow, and neither the 0.2 before it nor the 0.2 after it shares its
    // page.
    const std::vector<Case> cases{
        {"two chunks share one continuation page", {0.3, 0.4, 0.5}, {"page0", "page1,q0", "q1,q2", "page2"}, 0},
        {"four queue pages give two continuation pages", {0.3, 0.4, 0.5, 0.7},
         {"page0", "page1,q0", "q1,q2", "q3", "page2"}, 0},
        {"a chunk taller than the page gets a page of its own", {0.3, 0.2, 1.5, 0.2},
         {"page0", "page1,q0", "q1", "q2", "q3", "page2"}, 1},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        Placement p;
        const std::vector<model::pdfPage> out = p.Place(3, {p.Plan(1, tc.fractions)});
        EXPECT_EQ(AnchorsOf(out), tc.pages);
        EXPECT_EQ(p.debug.PackedContinuationChunks.size(), tc.fractions.size() - 1);
        EXPECT_EQ(p.debug.Overflow.size(), tc.overflow);
        EXPECT_EQ(p.debug.OverflowCount, static_cast<std::int64_t>(tc.overflow));
        // The source page: the rule over its first queue page, which rests on the text bottom.
        const model::pdfPage& source = out[1];
        ASSERT_EQ(source.Backgrounds.size(), 1u);
        const pdfPageYExtent first = pdfPageYBounds(source);
        EXPECT_NEAR(first.Bottom, p.margins.Bottom, 1e-9);
        // The 0.3 is the first fraction of each case above and has to change with them. The rule
        // lies over the chunk's top, which is its height above the bottom margin.
        EXPECT_NEAR(source.Backgrounds[0].Y, 0.3 * p.capacity + p.margins.Bottom + p.sep.SpaceAfter, 1e-9);
        EXPECT_THAT(source.Strokes, IsEmpty());
        // Every continuation page: the rule with three chevrons, its last chunk on the text bottom.
        for (std::size_t i = 2; i + 1 < out.size(); ++i) {
            const model::pdfPage& cont = out[i];
            ASSERT_EQ(cont.Backgrounds.size(), 1u);
            EXPECT_EQ(cont.Strokes.size(), 6u);
            const model::pdfPageLine& last = cont.Lines.back();
            // Chunks are packed down to the bottom margin. The line's lower edge is 0.2 of its
            // font size below Y, the same measure Chunk builds with.
            EXPECT_NEAR(last.Y - 0.2 * last.FontSize, p.margins.Bottom, 1e-9);
            const model::pdfPageLine& top = cont.Lines.front();
            EXPECT_NEAR(cont.Backgrounds[0].Y, top.Y + top.FontSize + std::max(p.sep.SpaceAfter, 0.0), 1e-9);
        }
    }
}

TEST(PrintedFootnotePlacement, SkippedPlansAndEmptyQueuePages) {
    Placement p;
    model::pdfPrintedFootnotePagePlan empty;
    empty.PageIndex = 0;
    // One plan names page 7 of two, one has no queue pages, and the last has an empty chunk in the
    // middle. Each is recorded and passed over without stopping the rest: q2 still gets its
    // continuation page.
    const std::vector<model::pdfPage> out =
        p.Place(2, {p.Plan(7, {0.2}), empty, p.Plan(1, {0.2, 0, 0.2})});
    EXPECT_EQ(AnchorsOf(out), (std::vector<std::string>{"page0", "page1,q0", "q2"}));
    std::vector<std::string> skipped;
    for (const auto& s : p.debug.Skipped)
        skipped.push_back(fmt::format("{}/{}/{}/{}/{:g}", s.Kind, s.Reason, s.PageIndex, s.QueuePageIndex, s.Limit));
    // Each entry reads kind, reason, page, queue page and limit. The limit 2 in the first is the
    // number of pages that index 7 was checked against.
    EXPECT_THAT(skipped, ElementsAre("plan/page_index_out_of_range/7/0/2", "plan/empty_queue_pages/0/0/0",
                                     "continuation_chunk/empty_bounds/1/1/0"));
    EXPECT_EQ(p.debug.SkippedCount, 3);
    // Pages without plans keep everything as it was.
    model::pdfPage untouched;
    untouched.Anchors = {"page0"};
    EXPECT_EQ(out[0], untouched);
}

TEST(PrintedFootnotePlacement, ContinuationMarkerGeometry) {
    struct Case {
        double width;
        double firstX;  // relative to the rule's start
    };
    // w = 0.5: chevrons 3 high and 1.65 wide, gaps of 1.5, 7.95 in all; the inset is
    // 4, or 0 when the rule is narrower than the marker, which then starts left of it.
    for (const Case& tc : std::vector<Case>{{100, 100 - 7.95 - 4}, {5, 5 - 7.95}}) {
        SCOPED_TRACE(tc.width);
        pdfPrintedFootnoteSeparatorMetrics sep;
        sep.LineWidth = 0.5;
        sep.X = 30;
        sep.Width = tc.width;
        model::pdfPage page;
        appendPDFPrintedFootnoteContinuationMarker(page, sep, 100);
        ASSERT_EQ(page.Strokes.size(), 6u);
        // The chevrons are centred on the rule's thickness: its lower edge is at 100 and half of
        // 0.5 is added.
        const double cy = 100.25;
        EXPECT_NEAR(page.Strokes[0].X1, 30 + tc.firstX, 1e-9);
        // Each chevron is two strokes, the first from its upper left end to the tip on the right.
        // Strokes 4 and 5 are therefore the third chevron, two steps of 1.65 + 1.5 further on.
        EXPECT_NEAR(page.Strokes[0].Y1, cy + 1.5, 1e-9);
        EXPECT_NEAR(page.Strokes[0].X2, 30 + tc.firstX + 1.65, 1e-9);
        EXPECT_NEAR(page.Strokes[0].Y2, cy, 1e-9);
        EXPECT_NEAR(page.Strokes[1].Y1, cy - 1.5, 1e-9);
        EXPECT_NEAR(page.Strokes[4].X1, 30 + tc.firstX + 2 * (1.65 + 1.5), 1e-9);
        EXPECT_EQ(page.Strokes[5].LineWidth, 0.5);
    }
}

// ---- a book laid out ----

TEST(PrintedFootnoteLayout, NotesPrintedUnderTheRuleOfTheirPage) {
    for (auto mode : {common::FootnotesModeFloat, common::FootnotesModeFloatRenumbered}) {
        SCOPED_TRACE(static_cast<int>(mode));
        Notes n(mode);
        n.note("a", {}, "First note").note("b", {}, "Second note");
        std::vector<model::pdfInlineRun> runs{InlineRun("Main text "), InlineRun("[7]", "a", "link-footnote"), InlineRun(" and more")};
        n.doc.Blocks.push_back(Para(runs, ""));
        // The filler lines run past the end of the first page, so the two references fall on
        // different pages and each page gets a plan of its own.
        for (int i = 0; i < 40; ++i) n.doc.Blocks.push_back(Para({InlineRun(fmt::format("Filler {}", i))}, ""));
        n.doc.Blocks.push_back(Para({InlineRun("Late "), InlineRun("[8]", "b", "link-footnote")}, ""));

        auto reserved = layoutPDFPagesWithPrintedFootnoteReserves(n.doc);
        ASSERT_TRUE(reserved.has_value()) << reserved.error().Message();
        ASSERT_EQ(reserved->Plans.size(), 2u);
        EXPECT_EQ(reserved->Plans[0].PageIndex, 0);
        EXPECT_GT(reserved->FootnoteTextHeight, 0);
        const std::int64_t lastPage = reserved->Plans[1].PageIndex;
        EXPECT_EQ(lastPage, static_cast<std::int64_t>(reserved->Pages.size()) - 1);
        std::vector<model::pdfPage> pages = appendPDFPrintedFootnotePagePlans(
            n.doc, reserved->Pages, reserved->Plans, reserved->FootnoteTextHeight, reserved->UsedGlyphs, nullptr);
        // Both notes are short enough for the space kept on their pages, so no continuation pages
        // are added and the page indexes of the plans still hold.
        ASSERT_EQ(pages.size(), reserved->Pages.size());

        const bool renumbered = mode == common::FootnotesModeFloatRenumbered;
        for (std::size_t pi : {std::size_t{0}, static_cast<std::size_t>(lastPage)}) {
            const model::pdfPage& page = pages[pi];
            ASSERT_EQ(page.Backgrounds.size(), 1u);
            const double rule = page.Backgrounds[0].Y;
            // Numbers start again on each page, so the second note is "1" as well when renumbered.
            // In float mode each note is headed by the mark of its reference.
            const std::string mark = renumbered ? "1" : (pi == 0 ? "[7]" : "[8]");
            const std::string note = pi == 0 ? "First note" : "Second note";
            std::vector<std::string> below;
            for (const auto& l : page.Lines) {
                if (l.Y < rule) {
                    below.push_back(GlyphText(l.Text));
                } else {
                    // The whole line, down to its lower edge, must be above the rule. This fails
                    // if the main text was laid out without leaving room for the notes.
                    EXPECT_GT(l.Y - 0.2 * l.FontSize, rule) << GlyphText(l.Text);
                }
            }
            EXPECT_THAT(below, ElementsAre(mark, note));
            EXPECT_THAT(page.Annotations, IsEmpty());
        }
        EXPECT_NE(PageText(pages[0]).find(renumbered ? "Main text 1 and more" : "Main text [7] and more"),
                  std::string::npos);
    }
}

// Where the layout hands each page it leaves to the PageLeft hook, the notes are placed
// as it goes: the pages are the ones the plans give, continuation pages after a page
// left in the middle of the book and nested notes included, and every continuation
// page of a left page is handed to the hook too. A book ending in a page break leaves
// its last text page and drops the empty one after it: that page's notes are placed once.
TEST(PrintedFootnoteLayout, NotesPlacedAsPagesAreLeftGiveThePagesOfThePlans) {
    std::string longBody;
    for (int i = 0; i < 40; ++i) longBody += "words of a long note ";
    for (auto mode : {common::FootnotesModeFloat, common::FootnotesModeFloatRenumbered})
    for (bool trailingBreak : {false, true}) {
        SCOPED_TRACE(fmt::format("mode {} trailing break {}", static_cast<int>(mode), trailingBreak));
        Notes n(mode);
        // The long note runs over several queue pages and refers to c, so c is queued as a nested
        // note behind it on the same page's plan.
        n.note("a", {"c=[9]"}, longBody).note("b", {}, "Second note").note("c", {}, "Nested note");
        n.doc.Blocks.push_back(Para({InlineRun("Main "), InlineRun("[7]", "a", "link-footnote")}, ""));
        for (int i = 0; i < 40; ++i) n.doc.Blocks.push_back(Para({InlineRun(fmt::format("Filler {}", i))}, ""));
        n.doc.Blocks.push_back(Para({InlineRun("Late "), InlineRun("[8]", "b", "link-footnote")}, ""));
        if (trailingBreak) {
            model::pdfTextBlock pageBreak;
            pageBreak.Kind = model::pdfBlockPageBreak;
            n.doc.Blocks.push_back(std::move(pageBreak));
        }

        // The first run has no hook and gives the plans to compare with. It has to come before
        // PageLeft is set, since the hook is what makes the layout place the notes itself.
        auto planned = layoutPDFPagesWithPrintedFootnoteReserves(n.doc);
        ASSERT_TRUE(planned.has_value()) << planned.error().Message();
        ASSERT_FALSE(planned->PlansPlaced);
        ASSERT_EQ(planned->Plans.size(), 2u);
        ASSERT_GT(planned->Plans[0].QueuePages.size(), 2u) << "the long note runs onto continuation pages";
        ASSERT_EQ(planned->Plans[1].QueuePages.size(), 1u);
        // This also passes the planned glyph set through the placement, so the comparison further
        // down is between two sets that both include the notes.
        const std::vector<model::pdfPage> want =
            appendPDFPrintedFootnotePagePlans(n.doc, planned->Pages, planned->Plans, planned->FootnoteTextHeight,
                                              planned->UsedGlyphs, nullptr);

        // A left page also keeps its references for the notes (read here already).
        std::vector<model::pdfPage> left;
        n.doc.PageLeft = [&left](model::pdfPage& p) {
            left.push_back(p);
            left.back().PackedFootnoteRefs.clear();
        };
        auto placed = layoutPDFPagesWithPrintedFootnoteReserves(n.doc);
        ASSERT_TRUE(placed.has_value()) << placed.error().Message();
        EXPECT_TRUE(placed->PlansPlaced);
        EXPECT_THAT(placed->Plans, IsEmpty());
        for (model::pdfPage& p : placed->Pages) p.PackedFootnoteRefs.clear();
        EXPECT_EQ(placed->Pages, want);
        EXPECT_EQ(placed->UsedGlyphs, planned->UsedGlyphs);
        // Every page but the last (all of them after a trailing break), each as it was handed over.
        std::sort(left.begin(), left.end(), [&](const model::pdfPage& x, const model::pdfPage& y) {
            return std::find(want.begin(), want.end(), x) < std::find(want.begin(), want.end(), y);
        });
        EXPECT_EQ(left, std::vector<model::pdfPage>(want.begin(), want.end() - (trailingBreak ? 0 : 1)));
    }
}

// The document has a note, but no page refers to it, so nothing is planned and no space is kept.
// Placing an empty list of plans returns the pages unchanged, and the debug record may be null.
TEST(PrintedFootnoteLayout, PagesWithoutReferencesHaveNoPlans) {
    Notes n(common::FootnotesModeFloat);
    n.note("a");
    n.doc.Blocks.push_back(Para({InlineRun("No references here")}, ""));
    auto reserved = layoutPDFPagesWithPrintedFootnoteReserves(n.doc);
    ASSERT_TRUE(reserved.has_value());
    EXPECT_THAT(reserved->Plans, IsEmpty());
    EXPECT_THAT(reserved->PageBottomReserves, IsEmpty());
    model::pdfUsedGlyphs used;
    EXPECT_EQ(appendPDFPrintedFootnotePagePlans(n.doc, reserved->Pages, {}, 50, used, nullptr), reserved->Pages);
}
