// Bodies, sections, inline markup and the repair of misplaced markup.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fb2/testing.h"

using namespace zevo;
using namespace zevo::fb2;
using fb2::testing::Fixture;
using fb2::testing::ParseText;
using fb2::testing::WithSections;
using ::testing::ElementsAre;

namespace {

// A compact picture of blocks: "kind#id[style]:plain text".
std::string Describe(const FlowItem& it) {
    std::string s(it.Kind);
    // At most one of the two is expected to be set; for other kinds p ends up null and the item's
    // own plain text is used instead.
    const Paragraph* p = it.Paragraph() ? it.Paragraph().get() : it.Subtitle().get();
    // A paragraph or subtitle prints its "#", brackets and colon even when all are empty, so
    // "paragraph#[]:" is a paragraph without text, while "empty-line" and "image" stand bare. "!"
    // marks Special. Lang is not shown and has to be checked separately.
    if (p) s += "#" + p->ID + "[" + p->Style + "]" + (p->Special ? "!" : "") + ":" + p->AsPlainText();
    else if (!it.AsPlainText().empty()) s += ":" + it.AsPlainText();
    return s;
}

std::vector<std::string> Describe(const List<FlowItem>& items) {
    std::vector<std::string> out;
    for (const FlowItem& it : items) out.push_back(Describe(it));
    return out;
}

// Looks only at the top level of the first body, not at nested sections. A missing ID is recorded
// as a failure, and the first section is returned so that the reference stays valid; the body must
// therefore hold at least one section.
const Section& SectionByID(const FictionBook& b, std::string_view id) {
    for (const Section& s : b.Bodies[0].Sections)
        if (s.ID == id) return s;
    ADD_FAILURE() << "no section " << id;
    return b.Bodies[0].Sections[0];
}

// "message|container|parent|tag" of every warning.
std::vector<std::string> Warnings(const fb2::testing::Parsed& p) {
    // Entries keep the order in which they were logged. A field that a warning does not carry
    // leaves its place empty, hence the runs of bars in the expected strings.
    std::vector<std::string> out;
    for (const auto& e : p.sink->Entries()) {
        if (e.level != utils::log::Level::Warn) continue;
        out.push_back(e.message + "|" + utils::log::FieldText(e, "container") + "|" +
                      utils::log::FieldText(e, "parent") + "|" + utils::log::FieldText(e, "tag"));
    }
    return out;
}

}  // namespace

TEST(ReadBody, MisplacedElementsBecomeMarkedParagraphs) {
    auto p = ParseText(Fixture("repairs.fb2"));
    ASSERT_TRUE(p.book) << p.book.error().Message();
    const Section& s = SectionByID(p.Book(), "misplaced");
    // The paragraph made from a verse records the tag it came from in its style, while the one
    // recovered from the span gets no style. The cite's text includes its author after the
    // converted stanza.
    EXPECT_THAT(Describe(s.Content), ElementsAre("paragraph#[unexpected v]:A lone verse", "paragraph#[]:recovered",
                                                 "cite:onetwo Someone"));
    const Cite& cite = *s.Content[2].Cite();
    // The contents of the stanza are joined without a space, as they are now inline parts of one
    // paragraph and no longer separate verses.
    EXPECT_THAT(Describe(cite.Items), ElementsAre("paragraph#[unexpected stanza s]:onetwo"));
    EXPECT_TRUE(cite.TextAuthors[0].Special);
    // A superset is enough, since the fixture also holds the sections of the other tests and their
    // warnings are in the same log.
    EXPECT_THAT(Warnings(p), ::testing::IsSupersetOf({"Unexpected tag in section, converting to paragraph|||v",
                                                      "Unexpected tag in section, recovering content|||span",
                                                      "Unexpected tag in cite, converting to paragraph|||stanza"}));
}

TEST(ReadBody, ParagraphsHoldingBlocksAreSplit) {
    auto p = ParseText(Fixture("repairs.fb2"));
    ASSERT_TRUE(p.book);
    const Section& s = SectionByID(p.Book(), "split");
    // A block inside a paragraph closes the part before it, stands as an item of its own, and the
    // text after it opens a new paragraph. Only the first part keeps the ID, style and language:
    // "outer" is on "before" but not on "after". This applies to a nested paragraph, a table and
    // an empty line alike.
    EXPECT_THAT(Describe(s.Content), ElementsAre("paragraph#outer[o]:before", "paragraph#inner[]:nested",
                                                 "paragraph#[]:after",  // later parts carry no attributes
                                                 "table:cell",          // white space around a block is dropped
                                                 // unknown elements stay inline, blocks still split
                                                 "paragraph#mixed[]:keep unknown tail", "paragraph#[]:one more",
                                                 "empty-line", "paragraph#[]:end",
                                                 "paragraph#[]:in kept", "paragraph#[]:",
                                                 // an empty unknown element still breaks the line
                                                 "paragraph#br[]:line one", "paragraph#[]:line two"));
    EXPECT_EQ(s.Content[0].Paragraph()->Lang, "en");
    EXPECT_EQ(s.Content[2].Paragraph()->Lang, "");
    // An unknown element in a paragraph is a text segment holding its content.
    const Paragraph& mixed = *s.Content[4].Paragraph();
    // The three segments are the text before the unknown element, the element itself and the text
    // after it. The element's own Text stays empty and its content goes into Children, where a
    // further unknown element nests in the same way.
    ASSERT_EQ(mixed.Text.size(), 3u);
    EXPECT_EQ(mixed.Text[1].Kind, "text");
    EXPECT_EQ(mixed.Text[1].Text, "");
    ASSERT_EQ(mixed.Text[1].Children.size(), 2u);
    EXPECT_EQ(mixed.Text[1].Children[0].Text, "un");
    EXPECT_EQ(mixed.Text[1].Children[1].Kind, "text");
    EXPECT_EQ(mixed.Text[1].Children[1].Children[0].Text, "known");
    // The same inside inline markup.
    const InlineSegment& em = s.Content[8].Paragraph()->Text[0];
    EXPECT_EQ(em.Kind, "emphasis");
    ASSERT_EQ(em.Children.size(), 2u);
    EXPECT_EQ(em.Children[1].Kind, "text");
    EXPECT_EQ(em.Children[1].Text, "");
    EXPECT_EQ(em.Children[1].Children[0].Text, "kept");
    // A paragraph whose only child is an empty unknown element: one empty text segment.
    const Paragraph& last = *s.Content[9].Paragraph();
    ASSERT_EQ(last.Text.size(), 1u);
    EXPECT_EQ(last.Text[0].Kind, "text");
    EXPECT_TRUE(last.Text[0].Children.empty());

    std::vector<std::string> w = Warnings(p);
    // Compares whole strings, so a warning with another container or parent is not counted. Exact
    // counts show that each repair is reported once per place and not again for every part it
    // produces.
    auto count = [&](const std::string& x) { return std::count(w.begin(), w.end(), x); };
    EXPECT_EQ(count("Malformed paragraph structure, recovering content|section|p|p"), 1);
    EXPECT_EQ(count("Malformed paragraph structure, recovering content|section|p|table"), 1);
    EXPECT_EQ(count("Malformed paragraph structure, recovering content|section|p|empty-line"), 1);
    // Only the empty one ("<p><span/></p>") splits and is dropped; the others stay inline.
    EXPECT_EQ(count("Malformed paragraph structure, recovering content|section|p|span"), 1);
    EXPECT_EQ(count("Unexpected tag in p, ignoring|||span"), 1);
    EXPECT_EQ(count("Malformed paragraph structure, recovering content|section|p|br"), 1);
    EXPECT_EQ(count("Unexpected tag in p, ignoring|||br"), 1);
    EXPECT_EQ(count("Invalid inline structure, recovering content|p|emphasis|span"), 1);
    // The parent field names the element directly around the misplaced one, so an unknown element
    // inside the span reports span below, not p.
    EXPECT_EQ(count("Invalid inline structure, recovering content|p|p|span"), 3);
    EXPECT_EQ(count("Invalid inline structure, recovering content|p|span|b"), 1);
}

TEST(ReadBody, Titles) {
    auto p = ParseText(Fixture("repairs.fb2"));
    ASSERT_TRUE(p.book);
    // A title left without items is stored as null and not as an empty object, so code using it
    // has to test the pointer first.
    EXPECT_EQ(SectionByID(p.Book(), "titles").Title, nullptr);    // only unexpected children
    EXPECT_EQ(SectionByID(p.Book(), "retitled").Title, nullptr);  // the last title counts, even when empty
    const Section& s = SectionByID(p.Book(), "unsplit");
    ASSERT_TRUE(s.Title);
    const Paragraph& head = *s.Title->Items[0].Paragraph;
    EXPECT_TRUE(head.Special);
    ASSERT_EQ(head.Text.size(), 2u);  // never split: the nested paragraph is a text segment
    EXPECT_EQ(head.Text[1].Kind, "text");
    EXPECT_EQ(head.AsPlainText(), "Head nested");
    // The text of an ignored child is lost with it; only the warning tells that it was there.
    EXPECT_EQ(p.sink->Find("Unexpected tag in title, ignoring").size(), 2u);

    // Block image in a section: an item in place, Section.Image stays empty.
    EXPECT_EQ(s.Image, nullptr);
    ASSERT_EQ(s.Content[0].Kind, "image");
    EXPECT_EQ(s.Content[0].Image()->Href, "#pic");
    EXPECT_EQ(s.Content[0].Image()->Alt, "Picture");
    const Paragraph& para = *s.Content[1].Paragraph();
    // The segments are the leading text, the link, the text between and the image, in source
    // order. The link's label is a child segment, while the image keeps its data in Image() and
    // has no children.
    ASSERT_EQ(para.Text.size(), 4u);
    const InlineSegment& link = para.Text[1];
    EXPECT_EQ(link.Kind, "link");
    EXPECT_EQ(link.Href(), "#note1");
    EXPECT_EQ(link.LinkType(), "note");
    EXPECT_EQ(link.Children[0].Text, "1");
    EXPECT_EQ(para.Text[2].Text, " and ");  // white space between inline elements is kept
    const InlineSegment& img = para.Text[3];
    EXPECT_EQ(img.Kind, "image");
    ASSERT_TRUE(img.Image());
    EXPECT_EQ(img.Image()->Href, "#inline");
    EXPECT_TRUE(img.Children.empty());
}

TEST(ReadBody, BodyPoemStanzaAndEpigraph) {
    // The helper's argument is the content of the body, so the image, title and epigraph ahead of
    // the section belong to the body itself.
    auto p = ParseText(WithSections(
        "<image l:href=\"#b1\"/><title><p>Book</p><empty-line/></title><epigraph id=\"e\"><p>Quote</p>"
        "<text-author>Who</text-author></epigraph>"
        "<section><poem id=\"po\"><title><p>Ode</p></title><epigraph><p>E</p></epigraph><subtitle>S1</subtitle>"
        "<stanza xml:lang=\"fr\"><title><p>I</p></title><subtitle>ss</subtitle><v>v1</v><v>v2</v><x/></stanza>"
        "<subtitle>S2</subtitle><text-author>TA</text-author><date value=\"2001-01-01\">2001</date><foo/></poem>"
        "<subtitle>Sub</subtitle><empty-line/><annotation id=\"an\"><p>A</p></annotation></section>"));
    ASSERT_TRUE(p.book) << p.book.error().Message();
    const Body& b = p.Book().Bodies[0];
    EXPECT_EQ(b.Image->Href, "#b1");
    ASSERT_EQ(b.Title->Items.size(), 2u);
    // An empty line in a title is an item with a flag and no paragraph, so it keeps its place
    // among the items.
    EXPECT_TRUE(b.Title->Items[1].EmptyLine);
    EXPECT_EQ(b.Epigraphs[0].Flow.ID, "e");
    EXPECT_TRUE(b.Epigraphs[0].TextAuthors[0].Special);
    const Section& s = b.Sections[0];
    // The poem's text does not follow the source: its subtitles are held in a list apart from the
    // stanzas, so "S2" comes before the stanza it stood after. The date is left out of the text,
    // though it is stored.
    EXPECT_THAT(Describe(s.Content), ElementsAre("poem:Ode E S1 S2 I ss v1 v2 TA", "subtitle#[]!:Sub", "empty-line"));
    // The annotation stands after the content in the source, yet it goes to its own field and does
    // not appear among the items above.
    EXPECT_EQ(s.Annotation->ID, "an");
    const Poem& poem = *s.Content[0].Poem();
    EXPECT_EQ(poem.Subtitles.size(), 2u);
    // Special is set on a subtitle standing directly in a section, shown as "!" above, but not on
    // the subtitles of a poem or a stanza. Text authors have it in both poem and epigraph.
    EXPECT_FALSE(poem.Subtitles[0].Special);
    EXPECT_EQ(poem.Stanzas[0].Lang, "fr");
    EXPECT_FALSE(poem.Stanzas[0].Subtitle->Special);
    EXPECT_EQ(poem.Stanzas[0].Verses.size(), 2u);
    EXPECT_TRUE(poem.TextAuthors[0].Special);
    EXPECT_EQ(poem.Date->Display, "2001");
    std::vector<std::string> w = Warnings(p);
    // An exact list: the stanza is read before the poem goes on, so its unknown child is reported
    // first.
    EXPECT_THAT(w, ElementsAre("Unexpected tag in stanza, ignoring||stanza|x", "Unexpected tag in poem, ignoring||poem|foo"));
}

TEST(ReadBody, LooseBodyContentIsWrappedInSections) {
    auto p = ParseText(WithSections(
        "<title><p>T</p></title><p id=\"a\">one</p><v>verse</v><section id=\"s1\"><p>in</p></section>"
        "<empty-line/><image l:href=\"#i\"/><subtitle>two</subtitle><span>dropped</span><p>three</p>"
        "<section id=\"s2\"/><epigraph><p>E</p></epigraph>"));
    ASSERT_TRUE(p.book) << p.book.error().Message();
    const Body& b = p.Book().Bodies[0];
    ASSERT_TRUE(b.Title);
    // The loose image becomes the body's own image and is not part of a run, so the empty line
    // before it and the subtitle after it still end up in the same section.
    EXPECT_EQ(b.Image->Href, "#i");
    // An epigraph is taken even after the last section, and opens no section of its own.
    EXPECT_EQ(b.Epigraphs.size(), 1u);
    // Each run of loose items becomes an untitled section where it stands; only a
    // section of the body ends a run.
    std::vector<std::string> sections;
    // One string per section, made of ID, title mark and items, so that an added or missing
    // wrapper section shows up in the comparison.
    for (const Section& s : b.Sections) {
        std::string d = s.ID + (s.Title ? "+title" : "") + ":";
        for (const std::string& it : Describe(s.Content)) d += " " + it;
        sections.push_back(d);
    }
    // The first run, "one" and the verse, ends at "s1"; the second, from the empty line to
    // "three", ends at "s2". Wrapper sections have no ID, so their strings start with the colon.
    EXPECT_THAT(sections, ElementsAre(": paragraph#a[]:one paragraph#[unexpected v]:verse", "s1: paragraph#[]:in",
                                      ": empty-line subtitle#[]!:two paragraph#[]:three", "s2:"));
    // The wrapping is reported once per run and names the element that opened it. The verse is
    // therefore reported only for its conversion. The span is dropped together with its text here,
    // while in a section such an element is recovered.
    EXPECT_THAT(Warnings(p), ElementsAre("Unexpected content in body, wrapping in section||body|p",
                                         "Unexpected tag in body, converting to paragraph|||v",
                                         "Unexpected content in body, wrapping in section||body|empty-line",
                                         "Unexpected tag in body, ignoring||body|span"));
}

// Text standing directly in a container, with the inline markup beside it, is one
// paragraph in its place (a verse in a stanza); white space between elements is not.
TEST(ReadBody, TextStandingInContainersBecomesParagraphs) {
    auto p = ParseText(WithSections(
        "<section id=\"s\">\n  <title>\n    Введение <emphasis>I</emphasis>\n  </title>\n"
        "  lead <strong>in</strong>\n  <p>para</p>  tail <!-- note -->end\n"
        "  <epigraph>said<text-author>A</text-author></epigraph>"
        "  <cite><p>c1</p>quoted</cite>"
        "  <annotation>about</annotation>"
        "  <poem><stanza><v>v1</v>loose verse<v>v2</v></stanza></poem>"
        "  <p>last</p> <strong> </strong>\n</section>"
        "<section id=\"plain\"><title>Chapter 2</title><p>x</p></section>"));
    ASSERT_TRUE(p.book) << p.book.error().Message();
    const Section& s = SectionByID(p.Book(), "s");
    ASSERT_TRUE(s.Title);
    // The line breaks and indentation around the title's text are trimmed, and the text and its
    // emphasis form one paragraph, not two.
    ASSERT_EQ(s.Title->Items.size(), 1u);
    const Paragraph& title = *s.Title->Items[0].Paragraph;
    EXPECT_TRUE(title.Special);
    EXPECT_EQ(title.AsPlainText(), "Введение I");
    EXPECT_EQ(title.Text[1].Kind, "emphasis");
    // A title holding nothing but plain text works the same way.
    EXPECT_EQ(SectionByID(p.Book(), "plain").Title->Items[0].Paragraph->AsPlainText(), "Chapter 2");

    // The epigraph and the annotation break the run of loose text but go to their own fields, so
    // they do not show up here. The strong element after "last" holds only a space and makes no
    // paragraph.
    EXPECT_THAT(Describe(s.Content), ElementsAre("paragraph#[]:lead in", "paragraph#[]:para",
                                                 "paragraph#[]:tail end",  // a comment does not break the run
                                                 "cite:c1 quoted", "poem:v1 loose verse v2", "paragraph#[]:last"));
    EXPECT_THAT(Describe(s.Content[3].Cite()->Items), ElementsAre("paragraph#[]:c1", "paragraph#[]:quoted"));
    EXPECT_EQ(s.Content[0].Paragraph()->Text[1].Kind, "strong");
    EXPECT_THAT(Describe(s.Epigraphs[0].Flow.Items), ElementsAre("paragraph#[]:said"));
    EXPECT_EQ(s.Epigraphs[0].TextAuthors.size(), 1u);
    EXPECT_THAT(Describe(s.Annotation->Items), ElementsAre("paragraph#[]:about"));
    // The loose text becomes the second verse between its neighbours, so the order of the lines in
    // the poem is kept.
    ASSERT_EQ(s.Content[4].Poem()->Stanzas[0].Verses.size(), 3u);
    EXPECT_EQ(s.Content[4].Poem()->Stanzas[0].Verses[1].AsPlainText(), "loose verse");

    // Only the wrapping messages are picked out, as other warnings are logged here too. The text
    // field carries the plain text of the whole run, inline markup included: "lead in" is the bare
    // word plus the strong one.
    std::vector<std::string> texts;
    for (const auto& e : p.sink->Entries())
        if (e.message.starts_with("Unexpected text in "))
            texts.push_back(e.message + "|" + utils::log::FieldText(e, "text"));
    // The order is that of the source, down to the title of the second section.
    EXPECT_THAT(texts, ElementsAre("Unexpected text in title, wrapping in paragraph|Введение I",
                                   "Unexpected text in section, wrapping in paragraph|lead in",
                                   "Unexpected text in section, wrapping in paragraph|tail end",
                                   "Unexpected text in epigraph, wrapping in paragraph|said",
                                   "Unexpected text in cite, wrapping in paragraph|quoted",
                                   "Unexpected text in annotation, wrapping in paragraph|about",
                                   "Unexpected text in stanza, wrapping in paragraph|loose verse",
                                   "Unexpected text in title, wrapping in paragraph|Chapter 2"));
    // Inline markup holding only white space is still an unexpected tag.
    EXPECT_EQ(p.sink->Find("Unexpected tag in section, ignoring").size(), 1u);
}

// Markup of other vocabularies (lists, HTML) holding text is kept as paragraphs: one
// per item, nested lists and FB2 blocks inside in order; nothing holding no text is.
TEST(ReadBody, UnknownBlockElementsAreRecoveredAsParagraphs) {
    auto p = ParseText(WithSections(
        "<section><p>before</p>"
        "<list><item>one</item>\n<item>two <b>bold</b> <a l:href=\"#x\">link</a></item></list>"
        "<ul><li id=\"li1\">top</li><ul><li>nested</li></ul><li>tail<ul><li>deep</li></ul></li></ul>"
        "<div>intro<p>inner</p><image l:href=\"#pic\"/><div><span>spanned</span></div></div>"
        "<ol><li><b>only bold</b></li></ol>"
        "<div><br/></div><hr/>"
        "<p>after</p></section>"));
    ASSERT_TRUE(p.book) << p.book.error().Message();
    const Section& s = p.Book().Bodies[0].Sections[0];
    // Loose text in a container is closed off before a nested block, which is why "tail" precedes
    // "deep" and "intro" precedes "inner". The ID of a list item moves to its paragraph. The image
    // is kept although it has no text, while the div holding only a line break and the rule leave
    // nothing.
    EXPECT_THAT(Describe(s.Content),
                ElementsAre("paragraph#[]:before", "paragraph#[]:one", "paragraph#[]:two bold",
                            "paragraph#li1[]:top", "paragraph#[]:nested", "paragraph#[]:tail", "paragraph#[]:deep",
                            "paragraph#[]:intro", "paragraph#[]:inner", "image", "paragraph#[]:spanned",
                            "paragraph#[]:only bold", "paragraph#[]:after"));
    // The label of the link is missing from "two bold" only because plain text drops links. The
    // segment itself is kept, as the fourth after "two ", the bold part and the space.
    EXPECT_EQ(s.Content[2].Paragraph()->Text[3].Kind, "link");
    EXPECT_THAT(Warnings(p), ::testing::IsSupersetOf({"Unexpected tag in section, recovering content|||list",
                                                      "Unexpected tag in section, recovering content|||ul",
                                                      "Unexpected tag in section, recovering content|||div",
                                                      "Unexpected tag in section, recovering content|||ol",
                                                      "Unexpected tag in section, ignoring|||div",
                                                      "Unexpected tag in section, ignoring|||hr"}));
    // These are the outer list, ul, div and ol. Lists and divs nested in them are recovered as
    // part of the outer element without a warning of their own.
    EXPECT_EQ(p.sink->Find("Unexpected tag in section, recovering content").size(), 4u);  // one per element
}

TEST(ReadBody, TableCells) {
    auto p = ParseText(WithSections(
        "<section><table id=\"t\" style=\"ts\"><caption>skipped</caption>"
        "<tr style=\"rs\" align=\"left\"><th colspan=\"0\" rowspan=\"-2\" id=\"c1\" align=\"center\" valign=\"top\">"
        "h<p>block</p></th><td colspan=\"2\" rowspan=\"+3\">d</td><p>odd</p><td colspan=\"\">e</td></tr>"
        "</table></section>"));
    ASSERT_TRUE(p.book) << p.book.error().Message();
    const Table& t = *p.Book().Bodies[0].Sections[0].Content[0].Table();
    EXPECT_EQ(t.ID, "t");
    // The caption is skipped and does not turn into a row.
    ASSERT_EQ(t.Rows.size(), 1u);
    EXPECT_EQ(t.Rows[0].Align, "left");
    std::vector<std::string> cells;
    for (const TableCell& c : t.Rows[0].Cells)
        cells.push_back(fmt::format("{}:{}x{}:{}", c.Header ? "th" : "td", c.ColSpan, c.RowSpan, c.AsPlainText()));
    // A span that is present but below 1 becomes 1, so 0 and -2 give 1x1, and a leading plus sign
    // is accepted. A missing or empty attribute stays 0, which keeps "not given" apart from 1. The
    // stray paragraph in the row becomes an ordinary cell, and the one inside the header cell is
    // kept inline, hence "hblock" without a space.
    EXPECT_THAT(cells, ElementsAre("th:1x1:hblock", "td:2x3:d", "td:0x0:odd", "td:0x0:e"));
    EXPECT_EQ(t.Rows[0].Cells[0].VAlign, "top");
    // Only the paragraph inside the header cell is reported with this message, not the one that
    // stands in place of a cell.
    EXPECT_EQ(p.sink->Find("Invalid inline structure, recovering content").size(), 1u);
}

TEST(ReadBody, SectionsNestAsDeepAsTheXMLAdmits) {
    auto nested = [](int levels) {
        std::string s = "<FictionBook><body>";
        for (int i = 0; i < levels; ++i) s += "<section>";
        s += "<p>deep</p>";
        for (int i = 0; i < levels; ++i) s += "</section>";
        return s + "</body></FictionBook>";
    };
    // Root, body and the paragraph take three levels.
    auto p = ParseText(nested(fb2::XMLMaxDepth - 3));
    ASSERT_TRUE(p.book) << p.readError;
    const Section* s = &p.Book().Bodies[0].Sections[0];
    int depth = 1;
    // Nested sections are content items, so the walk follows the first item down. In the innermost
    // section that item is a paragraph, Section() is null there and the loop ends.
    while (!s->Content.empty() && s->Content[0].Section()) {
        s = s->Content[0].Section().get();
        ++depth;
    }
    EXPECT_EQ(depth, fb2::XMLMaxDepth - 3);
    EXPECT_EQ(s->AsPlainText(), "deep");
    // The dump has to get through the full depth as well, not just the reader.
    EXPECT_FALSE(p.Book().String().empty());

    // One section more puts the paragraph at level 1025. The error comes from reading the XML, so
    // no book is built from the part already read.
    auto over = ParseText(nested(fb2::XMLMaxDepth - 2));
    EXPECT_THAT(over.readError, ::testing::HasSubstr("element nesting exceeds the maximum depth of 1024"));

    // Inline markup as deep as the limit allows: read, dumped and queried.
    std::string deep = "<FictionBook><body><section><p>";
    // Root, body, section and paragraph take four levels, which leaves 1020 for the strong
    // elements.
    for (int i = 0; i < fb2::XMLMaxDepth - 4; ++i) deep += "<strong>";
    deep += "x";
    for (int i = 0; i < fb2::XMLMaxDepth - 4; ++i) deep += "</strong>";
    auto inl = ParseText(deep + "</p></section></body></FictionBook>");
    ASSERT_TRUE(inl.book) << inl.readError;
    EXPECT_EQ(inl.Book().Bodies[0].Sections[0].AsPlainText(), "x");
    // The innermost text must turn up in the dump, which shows that the output is not cut short on
    // the way down.
    EXPECT_NE(inl.Book().String().find("Text[0]: \"x\""), std::string::npos);
}
