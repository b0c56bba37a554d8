// Footnote bodies flattened into notes, and renumbered labels.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "content/testing.h"
#include "config/config.h"
#include "content/normalize.h"

using namespace zevo;
using namespace zevo::content;
using content::testing::ReadBodies;
using content::testing::Segments;
using ::testing::ElementsAre;
using utils::log::Level;

namespace {

// Parses small FB2 books with ReadBodies, runs NormalizeFootnoteBodies and usually
// NormalizeFootnoteLabels on them, then checks the changed tree, the returned index and the
// captured log. The order is fixed: the first pass settles which sections are notes and returns
// the index that the second pass numbers from. Both passes change the book in place, so each
// scenario parses its document afresh. The small helpers turn parts of the tree into strings,
// which lets one matcher check both content and order.
std::vector<std::string> NoteIDs(const fb2::Body& body) {
    std::vector<std::string> out;
    for (const fb2::Section& s : body.Sections) out.push_back(s.ID);
    return out;
}

// Null is a legal argument: a missing title becomes a string that fails the comparison with a
// readable message instead of crashing the test.
std::string TitleText(const fb2::Title* t) { return t ? t->AsTOCText("<none>") : "<no title>"; }

// Kind and text are joined by a colon, so an item without text still shows its place: an empty
// line comes out as "empty-line:".
std::vector<std::string> ItemKinds(const fb2::List<fb2::FlowItem>& items) {
    std::vector<std::string> out;
    for (const fb2::FlowItem& it : items) out.push_back(it.Kind + ":" + it.AsPlainText());
    return out;
}

// The template is loaded once, on first use, and shared by the tests. A failed load is reported
// with EXPECT, because ASSERT cannot be used in a function that returns a value, and an empty
// template is handed back.
const std::string& DefaultLabelTemplate() {
    static const std::string t = [] {
        auto c = config::LoadConfiguration("");
        EXPECT_TRUE(c) << (c ? "" : c.error().Message());
        return c ? c->Document.Footnotes.LabelTemplate : std::string();
    }();
    return t;
}

// The section must be non-empty and start with a paragraph, as neither is checked here. The result
// refers into the book, so the book has to outlive it.
const fb2::Paragraph& FirstParagraph(const fb2::Section& s) { return *s.Content[0].Paragraph(); }

}  // namespace

TEST(NormalizeFootnoteBodies, WrapperDissolvedDuplicatesDroppedNestedMerged) {
    // The outer notes section has no id and acts as a wrapper. Inside it are a repeated id (note1)
    // and a section nested within a note (note2a), so one document exercises all three rules.
    auto b = ReadBodies(
        "<body><section id=\"ch\"><p>see <a l:href=\"#note2a\">here</a></p></section></body>"
        "<body name=\"notes\"><section><title><p>Notes</p></title><epigraph><p>wrapper epigraph</p></epigraph>"
        "<p>dropped text</p>"
        "<section id=\"note1\"><title><p>1</p></title><p>first</p></section>"
        "<section id=\"note2\"><title><p>2</p></title><p>second</p>"
        "<section id=\"note2a\"><title><p>Sub</p><empty-line/></title><epigraph><p>ep</p>"
        "<text-author>who</text-author></epigraph><p>inner</p></section><p>after</p></section>"
        "<section id=\"note1\"><p>again</p></section></section></body>");
    fb2::FootnoteRefs notes = NormalizeFootnoteBodies(*b, b.log);

    const fb2::Body& body = b->Bodies[1];
    EXPECT_EQ(TitleText(body.Title.get()), "Notes");
    // The body had neither title nor epigraph of its own; both were taken over from the dissolved
    // wrapper, while its loose paragraph was lost.
    ASSERT_EQ(body.Epigraphs.size(), 1u);
    EXPECT_THAT(NoteIDs(body), ElementsAre("note1", "note2"));
    // The nested section is spliced in where it stood, so "after" still comes last. Its title
    // paragraph turns into a subtitle and its epigraph into a cite that includes the text author.
    EXPECT_THAT(ItemKinds(body.Sections[1].Content),
                ElementsAre("paragraph:second", "subtitle:Sub", "empty-line:", "cite:ep who", "paragraph:inner",
                            "paragraph:after"));
    EXPECT_EQ(notes.size(), 2u);
    // The first two fields are zero-based positions: body 1, section 1. Body number, note number
    // and label stay at 0, 0 and "" until NormalizeFootnoteLabels fills them.
    EXPECT_EQ(notes.at("note2"), (fb2::FootnoteRef{1, 1, 0, 0, ""}));

    EXPECT_THAT(b.Messages(Level::Debug),
                ElementsAre("Footnote section without ID during normalization, extracting nested sections"));
    auto dup = b.sink->Find("Duplicate footnote ID detected during normalization, skipping");
    // The first section with an id wins and the later one is dropped whole, which is why the index
    // above holds two entries and not three.
    ASSERT_EQ(dup.size(), 1u);
    EXPECT_EQ(dup[0].level, Level::Warn);
    EXPECT_EQ(utils::log::FieldText(dup[0], "id"), "note1");

    // The merged section's id is gone, so links to it are broken from now on.
    NormalizeLinks(*b, {}, b.log);
    EXPECT_EQ(Segments(FirstParagraph(b->Bodies[0].Sections[0]).Text), "text:see |text:here [broken link: #note2a]");
}

TEST(NormalizeFootnoteBodies, OrderTitlesAndOtherBodies) {
    // Section "b" lies two levels below the body inside sections without ids, and "c" lies one
    // level below, so dissolving has to repeat at each depth and still keep document order.
    auto b = ReadBodies(
        "<body><section><p>main</p><section><p>kept nested</p></section></section></body>"
        "<body name=\"comments\"><section id=\"a\"><title><p> </p></title><p>a</p></section>"
        "<section><section><section id=\"b\"><title><p><a l:href=\"#x\">only a link</a></p></title></section>"
        "</section><section id=\"c\"><title><p>C</p></title></section></section></body>");
    NormalizeFootnoteBodies(*b, b.log);
    const fb2::Body& notes = b->Bodies[1];
    EXPECT_THAT(NoteIDs(notes), ElementsAre("a", "b", "c"));
    // A title with nothing but blanks, or whose only text sits inside a link, counts as having no
    // text and is replaced by one made from the id.
    EXPECT_EQ(TitleText(notes.Sections[0].Title.get()), "~ a ~");
    EXPECT_EQ(TitleText(notes.Sections[1].Title.get()), "~ b ~");
    EXPECT_EQ(TitleText(notes.Sections[2].Title.get()), "C");
    // The main body is not a footnote body: its nesting stays.
    EXPECT_EQ(b->Bodies[0].Sections[0].Content[1].Kind, "section");
}

TEST(NormalizeFootnoteLabels, DefaultTemplateNumbersNotesAndRelabelsLinks) {
    // The links differ in what they wrap: a single styled child, text mixed with a style, an
    // image, two styled children, and a target that is no note. Each shape takes the label
    // differently.
    auto b = ReadBodies(
        "<body><section><p><a l:href=\"#a\"> <sup>[1]</sup> </a>"
        "<a l:href=\"#b\">Note<sup>2</sup></a>"
        "<a l:href=\"#c\"><image l:href=\"#pic\"/></a>"
        "<a l:href=\"#a\"><strong>x</strong><emphasis>y</emphasis></a>"
        "<a l:href=\"#a\"><emphasis>star</emphasis></a>"
        "<a l:href=\"#zzz\">other</a></p></section></body>"
        "<body name=\"notes\"><title><p><a l:href=\"#a\">body title link</a></p></title>"
        "<section id=\"a\"><title><p>old</p></title><p>see <a l:href=\"#b\">b</a></p></section>"
        "<section><section id=\"b\"/><section id=\"c\"/></section></body>");
    // This has to come first: "b" and "c" sit in a wrapper without id and become notes 2 and 3
    // only once it is dissolved.
    auto notes = NormalizeFootnoteBodies(*b, b.log);
    auto relabelled = NormalizeFootnoteLabels(*b, notes, DefaultLabelTemplate(), common::OutputFmtEpub2, b.log);

    // One footnote body: the template sees body number 0, the index keeps 1.
    EXPECT_EQ(relabelled.at("a"), (fb2::FootnoteRef{1, 0, 1, 1, "1"}));
    // The section position is zero-based and the note number one-based, so position 2 goes with
    // number 3.
    EXPECT_EQ(relabelled.at("c"), (fb2::FootnoteRef{1, 2, 1, 3, "3"}));
    const fb2::Body& body = b->Bodies[1];
    EXPECT_EQ(TitleText(body.Sections[0].Title.get()), "1");
    EXPECT_EQ(TitleText(body.Sections[2].Title.get()), "3");

    const auto& links = FirstParagraph(b->Bodies[0].Sections[0]).Text;
    // ASSERT rather than EXPECT, because the checks below index up to links[5].
    ASSERT_EQ(links.size(), 6u);
    // A lone styling child survives and only its content is swapped, so a superscript reference
    // stays superscript.
    EXPECT_EQ(Segments(links[0].Children), "sup:1");  // blanks around the styling child go
    // The label is the sup's own text; the old "[1]" does not linger as a child.
    EXPECT_EQ(links[0].Children[0].Children.size(), 0u);
    // Text mixed with a style has no single style to keep, so the whole content becomes the plain
    // label. The same holds for the two styled children of links[3].
    EXPECT_EQ(Segments(links[1].Children), "text:2");
    EXPECT_EQ(links[2].Children[0].Kind, "image");  // an image link keeps its content
    EXPECT_EQ(Segments(links[3].Children), "text:1");
    EXPECT_EQ(Segments(links[4].Children), "emphasis:1");
    // "zzz" is not in the index, so its text is kept. NormalizeLinks is not run here, hence the
    // link is not reported as broken either.
    EXPECT_EQ(Segments(links[5].Children), "text:other");
    // Links inside notes are relabelled; body titles are left alone.
    EXPECT_EQ(Segments(FirstParagraph(body.Sections[0]).Text), "text:see |link:(text:2)");
    EXPECT_EQ(Segments(body.Title->Items[0].Paragraph->Text), "link:(text:body title link)");
    // The fallback formatter logs a warning, so silence shows that the default template itself
    // produced these labels.
    EXPECT_TRUE(b.Messages(Level::Warn).empty());
}

TEST(NormalizeFootnoteLabels, SeveralBodiesAndFailingTemplates) {
    const std::string doc =
        "<body><section><p><a l:href=\"#n2\">x</a></p></section></body>"
        "<body name=\"notes\"><section id=\"n1\"/><section/><section id=\"n2\"/></body>"
        "<body name=\"comments\"><section id=\"c1\"/></body>";
    {
        auto b = ReadBodies(doc);
        auto idx = NormalizeFootnoteBodies(*b, b.log);
        auto out = NormalizeFootnoteLabels(*b, idx, DefaultLabelTemplate(), common::OutputFmtKfx, b.log);
        // With two footnote bodies the label carries the body number too, and note numbers restart
        // in each body: n2 is note 2 of body 1, c1 is note 1 of body 2.
        EXPECT_EQ(out.at("n1").DisplayText, "1.1");
        EXPECT_EQ(out.at("n2").DisplayText, "1.2");  // the section without id was dropped before numbering
        EXPECT_EQ(out.at("c1"), (fb2::FootnoteRef{2, 0, 2, 1, "2.1"}));
    }
    // One template parses but names an unknown field, the other is never closed; both must end in
    // the same fallback labels.
    for (const std::string t : {"{{ .Missing }}", "{{ .NoteNumber"}) {
        auto b = ReadBodies(doc);
        auto idx = NormalizeFootnoteBodies(*b, b.log);
        auto out = NormalizeFootnoteLabels(*b, idx, t, common::OutputFmtEpub2, b.log);
        EXPECT_EQ(out.at("n2").DisplayText, "1.2") << t;
        EXPECT_EQ(out.at("c1").DisplayText, "2.1") << t;
        auto warns = b.sink->Find("Failed to expand footnote label template, using default formatter");
        // One warning per note, in order n1, n2, c1. Entry 1 is therefore n2, with body 1 and note
        // 2.
        ASSERT_EQ(warns.size(), 3u) << t;
        EXPECT_EQ(warns[1].level, Level::Warn);
        EXPECT_EQ(std::get<std::int64_t>(*utils::log::FindField(warns[1], "body")), 1);
        EXPECT_EQ(std::get<std::int64_t>(*utils::log::FindField(warns[1], "note")), 2);
        EXPECT_NE(utils::log::FindField(warns[1], "error"), nullptr);
    }
    {
        // With a single footnote body the fallback names body 0.
        auto b = ReadBodies("<body/><body name=\"notes\"><section id=\"n\"/></body>");
        auto out = NormalizeFootnoteLabels(*b, NormalizeFootnoteBodies(*b, b.log), "{{ .Nope }}",
                                           common::OutputFmtEpub2, b.log);
        EXPECT_EQ(out.at("n").DisplayText, "0.1");
    }
    {
        // An empty label leaves links alone and gives the note an empty title line.
        auto b = ReadBodies(doc);
        // The template expands without error to nothing, so the empty label is used as it is and
        // the fallback does not step in.
        auto out = NormalizeFootnoteLabels(*b, NormalizeFootnoteBodies(*b, b.log), "{{ if false }}x{{ end }}",
                                           common::OutputFmtEpub2, b.log);
        EXPECT_EQ(out.at("n2").DisplayText, "");
        EXPECT_EQ(Segments(FirstParagraph(b->Bodies[0].Sections[0]).Text), "link:(text:x)");
        // n2 sits at position 1 because the section without id was dropped before it.
        const fb2::Title& title = *b->Bodies[1].Sections[1].Title;
        ASSERT_EQ(title.Items.size(), 1u);
        EXPECT_EQ(Segments(title.Items[0].Paragraph->Text), "text:");
    }
}
