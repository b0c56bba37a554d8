// Blocks of the book's structure and flows, collected from small books: kinds, style
// names, classes, contexts, depths, anchors and texts as the vocabulary gives them.
#include "convert/pdf/layout/blocks.h"

#include <algorithm>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "convert/pdf/layout/collect.h"
#include "convert/pdf/layout/testing.h"

namespace zevo::convert::pdf::layout {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testing::Book;
using testing::Lines;
using testing::Prepared;

// Small books written as markup are prepared, collected into PDF text blocks, and compared with
// one-line descriptions of those blocks. Prepared turns the markup into content, a WriterState is
// built over that content, and collectPDFContent fills the state while it returns the plan. Lines
// then gives kind, style name, classes, context classes, depth, id and text, parted by bars. Tests
// that change vignettes or page breaks do so on the prepared book before collecting, since the
// blocks are made from what the book holds then. Back-link checks read the same state after
// collection.
std::vector<model::pdfTextBlock> Collect(content::WriterState& st) {
    auto plan = collectPDFContent(&st, nullptr);
    EXPECT_TRUE(plan.has_value()) << plan.error().Message();
    return plan ? std::move(plan->Blocks) : std::vector<model::pdfTextBlock>{};
}

// The content is a local declared before the state built over it, so it outlives that state. Plain
// strings are returned, and nothing in the result refers to the book that ends here.
std::vector<std::string> CollectLines(const std::string& book) {
    auto c = Prepared(book);
    content::WriterState st(*c);
    return Lines(Collect(st));
}

// Each case pins the page break's text as well as the title blocks, because the two are built
// differently: the break joins the whole title, while each title line becomes a block of its own.
TEST(PDFBlocks, Titles) {
    struct Case {
        const char* what;
        const char* main;
        std::vector<std::string> want;
    };
    // The section id goes to the first title line that has content. An empty line before "One" is
    // passed over, an image line takes "ch" and leaves the following "Name" without an id, and a
    // blank line places no anchor, so the break's text falls back to "~ ch ~". Lines "One" and
    // "Two" parted by an empty line are joined as "One. Two" on the break. The class
    // section-title-h2 appears at depth 2, but not at depth 3.
    const Case cases[] = {
        {"chapter and a depth-2 section in place",
         "<section id=\"ch\"><title><p>One</p></title><section id=\"s\"><title><p>Two</p></title>"
         "<section id=\"t\"><title><p>Three</p></title></section></section></section>",
         {"page-break||||0|ch|One",
          "heading+strip|chapter-title-header|chapter-title chapter-title-header-first|chapter-title|1|ch|One",
          "heading+strip|section-title-header|section-title section-title-h2 section-title-header-first|"
          "section-title section-title-h2|2|s|Two",
          "heading+strip|section-title-header|section-title section-title-header-first|section-title|3|t|Three"}},
        {"an image-only first line, then text",
         "<section id=\"ch\"><title><p><image l:href=\"#pic\" alt=\"A\"/></p><p style=\"big\">Name</p></title></section>",
         {"page-break||||0|ch|Name",
          "image+strip|image|chapter-title-header chapter-title chapter-title-header-first heading-image|chapter-title|0|ch|A@pic",
          "heading+strip|chapter-title-header|big chapter-title chapter-title-header-next title-after-image|chapter-title|1||Name"}},
        {"an empty line before the first line",
         "<section id=\"ch\"><title><empty-line/><p>One</p><empty-line/><p>Two</p></title></section>",
         {"page-break||||0|ch|One. Two",
          "empty-line+strip|emptyline|chapter-title chapter-title-header-emptyline|chapter-title|0||",
          "heading+strip|chapter-title-header|chapter-title chapter-title-header-first|chapter-title|1|ch|One",
          "empty-line+strip|emptyline|chapter-title chapter-title-header-emptyline|chapter-title|0||",
          "heading+strip|chapter-title-header|chapter-title chapter-title-header-next|chapter-title|1||Two"}},
        {"a blank title line places no anchor",
         "<section id=\"ch\"><title><p> </p></title><p>x</p></section>",
         {"page-break||||0|ch|~ ch ~", "paragraph|p|||1||x"}},
        {"a body title",
         "<title><p>Book</p></title><section id=\"s\"><p>x</p></section>",
         {"page-break||||0|a-body-0|Book",
          "heading+strip|body-title-header|body-title body-title-header-first|body-title|1||Book",
          "page-break||||0|s|[No Title]", "paragraph|p|||1||x"}},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.what);
        EXPECT_THAT(CollectLines(Book(tc.main)), ElementsAreArray(tc.want));
    }
}

// One section holds each kind of container once, so that a container's classes leaking into the
// content after it would show in the next line.
TEST(PDFBlocks, FlowContentInItsContainers) {
    const std::string main =
        "<section id=\"ch\"><title><p>C</p></title>"
        "<epigraph><p>E</p><subtitle>ES</subtitle><text-author>EA</text-author></epigraph>"
        "<annotation><p>A</p><subtitle>AS</subtitle></annotation>"
        "<subtitle id=\"st\">S</subtitle>"
        "<cite><p>Q</p><subtitle style=\"epigraph-subtitle\">QS</subtitle><text-author>QA</text-author></cite>"
        "<p style=\"x\" id=\"code\"><code>  int  x; </code></p>"
        "<p id=\"img\"><image l:href=\"#pic\" alt=\"alt\"/></p>"
        "<empty-line/><image l:href=\"#blk\" alt=\"B\"/>"
        "<p>  </p>"
        "</section>";
    // A subtitle takes its style name from its container, as in annotation-subtitle, unless its
    // own style attribute names one: the subtitle in the cite is drawn as epigraph-subtitle and
    // keeps cite-subtitle as a further class. A paragraph holding nothing but an image becomes an
    // image block that keeps the style p and the paragraph's id, at depth 0. The code text is
    // trimmed and its spaces collapsed to "int x;". The paragraph of spaces gives no block.
    EXPECT_THAT(CollectLines(Book(main)),
                ElementsAre("page-break||||0|ch|C",
                            "heading+strip|chapter-title-header|chapter-title chapter-title-header-first|chapter-title|1|ch|C",
                            "paragraph|p|epigraph|epigraph|1||E",
                            "subtitle|epigraph-subtitle|epigraph-subtitle|epigraph|1||ES",
                            "text-author|text-author||epigraph|1||EA",
                            "paragraph|p|annotation|annotation|1||A",
                            "subtitle|annotation-subtitle|annotation-subtitle|annotation|1||AS",
                            "subtitle|section-subtitle|||1|st|S",
                            "paragraph|p|cite|cite|1||Q",
                            "subtitle|epigraph-subtitle|epigraph-subtitle cite-subtitle|cite|1||QS",
                            "text-author|text-author||cite|1||QA",
                            "paragraph|p|x code||1|code|int x;",
                            "image|p|||0|img|alt@pic",
                            "empty-line|emptyline|||0||",
                            "image|image|image-block||0||B@blk"));
}

TEST(PDFBlocks, PoemWithThreeStanzas) {
    const std::string main =
        "<section id=\"ch\"><poem><title><p>P</p></title><subtitle>PS</subtitle>"
        "<stanza><title><p>S1</p></title><v>a</v><v>b</v></stanza>"
        "<stanza><subtitle>S2</subtitle><v>c</v></stanza>"
        "<stanza><v><image l:href=\"#pic\"/></v></stanza>"
        "<text-author>PA</text-author><date value=\"2001-05-09\"/></poem></section>";
    // Empty lines part the stanzas: three stanzas give two of them, with none before the first or
    // after the last. A verse made of an image alone turns into an image block but keeps the
    // stanza class and context. The date has no text of its own, so its value attribute is
    // printed.
    EXPECT_THAT(CollectLines(Book(main)),
                ElementsAre("page-break||||0|ch|[No Title]",
                            "paragraph|p|poem-title poem-title-first|poem|1||P",
                            "subtitle|poem-subtitle|poem-subtitle|poem|1||PS",
                            "paragraph|p|stanza-title stanza-title-first stanza|poem stanza|1||S1",
                            "poem|verse|poem stanza|poem stanza|1||a",
                            "poem|verse|poem stanza|poem stanza|1||b",
                            "empty-line|emptyline||poem stanza|0||",
                            "subtitle|stanza-subtitle|stanza-subtitle stanza|poem stanza|1||S2",
                            "poem|verse|poem stanza|poem stanza|1||c",
                            "empty-line|emptyline||poem stanza|0||",
                            "image|image|stanza|poem stanza|0||@pic",
                            "text-author|text-author||poem|1||PA",
                            "paragraph|p|date|poem|1||2001-05-09"));
}

TEST(PDFBlocks, SplitChapterDrawsItsEndVignetteAfterItsLastUnit) {
    auto c = Prepared(Book("<section id=\"ch\"><title><p>C</p></title><p>intro</p>"
                           "<section id=\"s1\"><title><p>S1</p></title><p>one</p></section>"
                           "<section id=\"s2\"><title><p>S2</p></title><p>two</p></section></section>"));
    // Breaking at depth 2 makes s1 and s2 units of their own, so the chapter no longer ends in the
    // unit where it began. This must be set before collection.
    c->Book->SetSectionPageBreaks({{2, true}});
    c->Book->VignetteIDs[common::VignettePos("chapter-end")] = "ce";
    c->Book->VignetteIDs[common::VignettePos("section-end")] = "se";
    std::vector<std::string> images;
    content::WriterState st(*c);
    // Breaks and pictures go into one list, in block order, so the check covers which page a
    // vignette falls on and not just that it exists.
    for (const model::pdfTextBlock& b : Collect(st)) {
        if (b.Kind == model::pdfBlockPageBreak) images.push_back("break " + b.ID);
        if (b.Kind == model::pdfBlockImage) images.push_back(b.ImageID() + " " + b.StyleClasses);
    }
    // The page of "ch" holds the intro alone and gets no end vignette. The chapter's "ce" waits
    // until s2 has drawn its own "se", which makes it the last picture.
    EXPECT_THAT(images, ElementsAre("break ch", "break s1", "se image-vignette vignette vignette-section-end",
                                    "break s2", "se image-vignette vignette vignette-section-end",
                                    "ce image-vignette vignette vignette-chapter-end"));
}

TEST(PDFBlocks, TitleVignettesAndSectionTitleRestored) {
    auto c = Prepared(Book("<section id=\"ch\"><title><p> </p></title><p>x</p></section><section><p>y</p></section>"));
    // The spaces around the id are there to be trimmed: the expected image refers to "@top".
    c->Book->VignetteIDs[common::VignettePos("chapter-title-top")] = " top ";
    c->Book->VignetteIDs[common::VignettePos("chapter-end")] = "";
    content::WriterState st(*c);
    // Collection works with this field while it walks the sections, so a caller's value has to be
    // put back; the last check compares it with "before".
    st.CurrentSectionTitle = "before";
    // The title is blank, yet its top vignette is still drawn, and it carries no id because a
    // vignette is no place for the section's anchor. The second section has no id in the book, so
    // just the start of its break line is compared.
    EXPECT_THAT(Lines(Collect(st)),
                ElementsAre("page-break||||0|ch|~ ch ~",
                            "image+strip|image|image-vignette vignette vignette-chapter-title-top chapter-title|"
                            "chapter-title|0||@top",
                            "paragraph|p|||1||x", ::testing::StartsWith("page-break|"), "paragraph|p|||1||y"));
    EXPECT_EQ(st.CurrentSectionTitle, "before");
}

// The reference inside n2 is met after the body of n1 has been collected, so the back-links of n1
// can be complete only once the whole book has been walked.
TEST(PDFBlocks, FootnotesAndTheirBacklinks) {
    // n1 is referred to twice from the text and once from inside n2.
    auto c = Prepared(Book("<section id=\"ch\"><p>a<a l:href=\"#n1\">1</a> b<a l:href=\"#n2\">2</a>"
                           "<a l:href=\"#n1\">1</a></p></section>",
                           "<title><p>Notes</p></title>"
                           "<section id=\"n1\"><title><p>1</p></title><p>One.</p></section>"
                           "<section id=\"n3\"><p>Three.</p></section>"
                           "<section id=\"n2\"><title><p id=\"own\">2</p></title><p>Two, see<a l:href=\"#n1\">1</a>.</p>"
                           "<subtitle>T</subtitle></section>"
                           "<section id=\"n4\"><p>Four.</p></section>"));
    content::WriterState st(*c);
    const auto blocks = Collect(st);
    std::vector<std::string> notes;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        // Searching for "footnote" also matches the context footnote-title, so note titles are
        // picked up along with note bodies and back-link blocks.
        if (blocks[i].ContextClasses.find("footnote") != std::string::npos || !blocks[i].BacklinkRefIDs().empty()) {
            notes.push_back(testing::Line(blocks[i]));
        }
    }
    // The expected text comes from the state's own registry, so the test doesn't fix how a
    // back-link is worded. The id must be registered, since the result is dereferenced unchecked.
    const auto back = [&](const char* id) { return st.BacklinkText(*st.BackLinkRefByID(id)); };
    // A back-link block follows the last block of its note, with its texts parted by no-break
    // spaces. An id on the title paragraph wins over the section's id, so the title of n2 is
    // anchored as "own" while that of n1 gets "n1".
    EXPECT_THAT(notes, ElementsAre("paragraph|p|footnote-title footnote-title-first|footnote-title|1|n1|1",
                                   "paragraph|p|footnote|footnote|1||One.",
                                   "paragraph|p||footnote|0||" + back("ref-n1-1") + "\u00A0" + back("ref-n1-2") + "\u00A0" +
                                       back("ref-n1-3"),
                                   "paragraph|p|footnote|footnote|1||Three.",  // no references, no back-links
                                   "paragraph|p|footnote-title footnote-title-first|footnote-title|1|own|2",
                                   "paragraph|p|footnote|footnote|1||Two, see1.",
                                   "subtitle|section-subtitle|footnote|footnote|1||T",
                                   "paragraph|p||footnote|0||" + back("ref-n2-1"),
                                   "paragraph|p|footnote|footnote|1||Four."));
    // No room made for a back-link block is left in the list.
    EXPECT_EQ(std::count(blocks.begin(), blocks.end(), model::pdfTextBlock{}), 0);
    std::vector<std::vector<std::string>> backlinks;
    for (const model::pdfTextBlock& b : blocks) {
        if (!b.BacklinkRefIDs().empty()) backlinks.push_back(b.BacklinkRefIDs());
    }
    // The ids are numbered per note: the third reference to n1 is ref-n1-3 although a reference to
    // n2 lies between the first two.
    EXPECT_THAT(backlinks, ElementsAre(ElementsAre("ref-n1-1", "ref-n1-2", "ref-n1-3"), ElementsAre("ref-n2-1")));
    // Registration in reading order: the text's references, then the one inside n2.
    std::vector<std::string> order;
    for (const content::BackLinkRef& r : st.BackLinkIndex.at("n1")) order.emplace_back(r.RefID);
    EXPECT_THAT(order, ElementsAre("ref-n1-1", "ref-n1-2", "ref-n1-3"));
}

// The same book is collected in both modes, so the difference in cell runs comes from the mode and
// not from the table.
TEST(PDFBlocks, TablesCarryCellRunsInTheDefaultModeOnly) {
    const std::string book = Book("<section><table id=\"t\"><tr><th colspan=\"2\">h<a l:href=\"#n1\">1</a></th></tr>"
                                  "<tr><td>a</td><td>b</td></tr></table><table/></section>",
                                  "<section id=\"n1\"><p>N</p></section>");
    for (common::FootnotesMode mode : {common::FootnotesModeDefault, common::FootnotesModeFloat}) {
        SCOPED_TRACE(common::String(mode));
        auto c = Prepared(book, mode);
        content::WriterState st(*c);
        std::vector<model::pdfTextBlock> tables;
        // The blocks belong to a temporary list that lives as long as the loop, so tables can be
        // moved out of it.
        for (model::pdfTextBlock& b : Collect(st)) {
            if (b.Kind == model::pdfBlockTable) tables.push_back(std::move(b));
        }
        ASSERT_EQ(tables.size(), 1u) << "a table without rows gives no block";
        EXPECT_EQ(tables[0].ID, "t");
        EXPECT_EQ(tables[0].StyleName, "table");
        ASSERT_NE(tables[0].Table(), nullptr);
        if (mode == common::FootnotesModeDefault) {
            // Three runs lists stand for three cells: the header, which spans two columns but
            // counts once, and the two cells of the second row.
            ASSERT_EQ(tables[0].TableCellRuns().size(), 3u);
            // Cells are keyed by row and cell from zero, so {1, 1} below is "b". The link in the
            // header carries its target, its own back-link anchor and the note's id, as a link in
            // running text does.
            EXPECT_EQ(testing::Runs(tables[0].TableCellRuns().at({0, 0})),
                      "[h][1{.link-footnote ->#n1 @ref-n1-1 fn:n1}]");
            EXPECT_EQ(testing::Runs(tables[0].TableCellRuns().at({1, 1})), "[b]");
        } else {
            // Outside the default mode the table is still attached to its block, but no cell runs
            // are prepared for it.
            EXPECT_TRUE(tables[0].TableCellRuns().empty());
        }
    }
}

}  // namespace
}  // namespace zevo::convert::pdf::layout
