// The footnotes document in each mode, and the back-links of every note.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "convert/epub/testing.h"

using namespace zevo;
using convert::epub::testing::Inner;
using convert::epub::testing::Make;
using convert::epub::testing::Render;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// The two bytes are the UTF-8 form of U+00A0, which the expected markup places between
// neighbouring back-links. The tests wrap it in std::string before joining, because operator+ does
// not take a string_view beside a string.
constexpr std::string_view kNBSP = "\xC2\xA0";

// Both arguments go into the XML unescaped, so they must already be well-formed there. The name
// becomes the body's name attribute, which also shows up in the generated ids: "notes" leads to
// notes00000 and "comments" to comments00001.
std::string Notes(std::string_view sections, std::string_view name = "notes") {
    return "<body name=\"" + std::string(name) + "\">" + std::string(sections) + "</body>";
}

// The id is what a reference names after the '#', so Note("n_1", ...) is reached by l:href="#n_1".
// The content is raw markup and needs its own paragraph tags, while the title is wrapped in one
// here.
std::string Note(std::string_view id, std::string_view title, std::string_view content) {
    return "<section id=\"" + std::string(id) + "\"><title><p>" + std::string(title) + "</p></title>" +
           std::string(content) + "</section>";
}

}  // namespace

// Three notes cover the back-link counts one, two and none: n_1 is referenced once, n_2 twice and
// n_3 never.
TEST(Footnotes, DefaultModeBlocksAndBacklinks) {
    // The references sit in the second section on purpose. Their back-links must then name
    // index00002.xhtml, which a generator that took the first chapter for granted would get wrong.
    auto tb = Make(
        "<body><section id=\"s1\"><p>x</p></section><section id=\"s2\"><p>A<a l:href=\"#n_1\">1</a>"
        " B<a l:href=\"#n_2\">2</a> C<a l:href=\"#n_2\">2</a></p></section></body>" +
            Notes(Note("n_1", "1", "<p>one</p>") + Note("n_2", "2", "<p>two</p>") + Note("n_3", "3", "<p>nobody</p>")),
        common::OutputFmtEpub2);
    auto out = Render(*tb);
    std::string doc = Inner(out.Doc("footnotes.xhtml"));
    // The outer div carries the id of the whole body and the inner one the note's own id, so
    // footnotes.xhtml#n_1 has a target. The back-link paragraph comes after the note's text but
    // still inside the note's div.
    EXPECT_THAT(doc, HasSubstr("<div class=\"footnote-body\" id=\"notes00000\"><div class=\"footnote\" id=\"n_1\">"
                               "<div class=\"footnote-title\"><p class=\"footnote-title-first\">1</p></div>"
                               "<p>one</p><p><a href=\"index00002.xhtml#ref-n_1-1\" class=\"link-backlink\">[&lt;]</a>"
                               "</p></div>"));
    // References are numbered per note, not over the book: the second and third references in the
    // text become ref-n_2-1 and ref-n_2-2. Both links share one paragraph.
    EXPECT_THAT(doc, HasSubstr("<p><a href=\"index00002.xhtml#ref-n_2-1\" class=\"link-backlink\">[&lt;]</a>" +
                               std::string(kNBSP) +
                               "<a href=\"index00002.xhtml#ref-n_2-2\" class=\"link-backlink\">[&lt;]</a></p>"));
    // A note nobody refers to has no back-link paragraph.
    EXPECT_THAT(doc, HasSubstr("<p>nobody</p></div>"));
    // The references point at the notes' file and carry the ids the back-links name.
    EXPECT_THAT(out.Doc("index00002.xhtml"),
                HasSubstr("<a id=\"ref-n_2-2\" class=\"link-footnote\" href=\"footnotes.xhtml#n_2\">2</a>"));

    // The notes body is recorded after the text chapters, so the last record is the one to look
    // at.
    const auto& rec = out.chapters.back();
    EXPECT_EQ(rec.ID(), "notes00000");
    EXPECT_EQ(rec.AnchorID(), "notes00000");
    EXPECT_EQ(rec.Filename(), "footnotes.xhtml");
    // The body in this book has no title of its own, yet its record needs one for the contents. A
    // body named "notes" is expected as "Notes".
    EXPECT_EQ(rec.Title(), "Notes");
    // The contents list the body's notes below its entry.
    ASSERT_NE(rec.NotesBody, nullptr);
    // The count includes n_3: a note without references is still a section of the body.
    EXPECT_EQ(rec.NotesBody->Sections.size(), 3u);
}

// One book is rendered in both modes, so the differences in the expected markup come from the mode
// and the marker set for the second run.
TEST(Footnotes, EPUB3DefaultAndFloat) {
    // The style on the first paragraph shows that floating keeps the paragraph's own class: the
    // result is "x footnote", while the unstyled second paragraph gets "footnote" alone.
    const std::string book = "<body><section id=\"s\"><p>A<a l:href=\"#n1\">1</a></p></section></body>" +
                             Notes(Note("n1", "1", "<p style=\"x\">one</p><p>more</p>"));
    auto def = Make(book, common::OutputFmtEpub3);
    // An EPUB 3 back-link carries epub:type and role besides the class. The EPUB 2 tests expect
    // the same link without these two attributes.
    EXPECT_THAT(Inner(Render(*def).Doc("footnotes.xhtml")),
                HasSubstr("<p><a href=\"index00001.xhtml#ref-n1-1\" class=\"link-backlink\" epub:type=\"backlink\" "
                          "role=\"doc-backlink\">[&lt;]</a></p>"));

    auto flt = Make(book, common::OutputFmtEpub3, common::FootnotesModeFloat);
    // The marker has to be set before Render, which writes it into the notes.
    flt->c->MoreParaStr = "(~) ";
    // In this mode the note's id sits on the aside, so a reference leads straight to the text. The
    // title stays before the aside and the back-links after it. The marker goes inside the first
    // paragraph and is not repeated in the second.
    EXPECT_THAT(Inner(Render(*flt).Doc("footnotes.xhtml")),
                HasSubstr("<div class=\"footnote-title\"><p class=\"footnote-title-first\">1</p></div>"
                          "<aside epub:type=\"footnote\" id=\"n1\"><p class=\"x footnote\"><span "
                          "class=\"footnote-more\">(~) </span>one</p><p class=\"footnote\">more</p></aside>"
                          "<p><a href=\"index00001.xhtml#ref-n1-1\" class=\"link-backlink\" epub:type=\"backlink\" "
                          "role=\"doc-backlink\">[&lt;]</a></p>"));
}

// Here each note becomes a single paragraph, with its former paragraphs turned into spans
// separated by line breaks. The four notes vary what can be inside: two paragraphs, one, an image
// before text, and text without a reference.
TEST(Footnotes, EPUB2FloatParagraphsAndMoreMarker) {
    auto tb = Make(
        "<body><section id=\"s\"><p>A<a l:href=\"#n1\">1</a><a l:href=\"#n2\">2</a>"
        "<a l:href=\"#n3\">3</a></p></section></body>" +
            Notes(Note("n1", "1", "<p>first</p><p>second</p>") + Note("n2", "2", "<p>only</p>") +
                  Note("n3", "3", "<image l:href=\"#pic\"/><p>after image</p>") +
                  Note("n4", "4", "<p>unreferenced</p>")),
        common::OutputFmtEpub2, common::FootnotesModeFloat);
    tb->c->MoreParaStr = "(~) ";
    // The image is registered under "pic" without the '#', which lets the reference "#pic" in n3
    // resolve to the given path.
    convert::epub::testing::AddImage(*tb->c, "pic", "images/img00001.png");
    std::string doc = Inner(Render(*tb).Doc("footnotes.xhtml"));
    // The marker is nested in the span of the first paragraph. The break after the last paragraph
    // is followed by a no-break space and then the links.
    EXPECT_THAT(doc, HasSubstr("<p class=\"footnote\" id=\"n1\"><span><span class=\"footnote-more\">(~) </span>first"
                               "</span><br/><span>second</span><br/>" +
                               std::string(kNBSP) +
                               "<a href=\"index00001.xhtml#ref-n1-1\" class=\"link-backlink\">[&lt;]</a></p>"));
    // A note of one paragraph gets no marker although MoreParaStr is set, since nothing follows
    // that the marker could announce.
    EXPECT_THAT(doc, HasSubstr("<p class=\"footnote\" id=\"n2\"><span>only</span><br/>" + std::string(kNBSP) + "<a "));
    // The image is written inline, without a span or a break of its own. It does not count as a
    // further paragraph, so "after image" has no marker either.
    EXPECT_THAT(doc,
                HasSubstr("<p class=\"footnote\" id=\"n3\"><img class=\"image-inline\" src=\"images/img00001.png\" "
                          "alt=\"\"/><span>after image</span><br/>"));
    // Without references the closing break remains, but both the no-break space and the links are
    // left out.
    EXPECT_THAT(doc, HasSubstr("<p class=\"footnote\" id=\"n4\"><span>unreferenced</span><br/></p>"));
}

// The Kobo numbering shows that the note counts as one paragraph: the first number stays 1 while
// the second runs on through both text spans and the back-link, giving 1.1, 1.2 and 1.3.
TEST(Footnotes, KoboFloatNoteIsOneKoboParagraph) {
    auto tb = Make("<body><section id=\"s\"><p>A<a l:href=\"#n1\">1</a></p></section></body>" +
                       Notes(Note("n1", "1", "<p>first</p><p>second</p>")),
                   common::OutputFmtKepub, common::FootnotesModeFloat);
    std::string doc = Inner(Render(*tb).Doc("footnotes.xhtml"));
    EXPECT_THAT(doc, HasSubstr("<span><span class=\"koboSpan\" id=\"kobo.1.1\">first</span></span><br/><span><span "
                               "class=\"koboSpan\" id=\"kobo.1.2\">second</span></span><br/>" +
                               std::string(kNBSP) +
                               "<a href=\"index00001.xhtml#ref-n1-1\" class=\"link-backlink\">"
                               "<span class=\"koboSpan\" id=\"kobo.1.3\">[&lt;]</span></a></p>"));
}

TEST(Footnotes, BodiesRecordsAndReferencesBetweenNotes) {
    auto tb = Make("<body><section id=\"s\"><p>A<a l:href=\"#n1\">1</a></p></section></body>" +
                       Notes(Note("n1", "1", "<p>one</p>") + Note("n2", "2", "<p>see <a l:href=\"#n1\">1</a></p>")) +
                       Notes(Note("c1", "c", "<p>comment</p>"), "comments"),
                   common::OutputFmtEpub2);
    // The template replaces the "[<]" text of the links with the reference number, so the expected
    // links read 1 and 2.
    tb->c->BacklinkTemplate = "{{ .RefNumber }}";
    auto out = Render(*tb);
    // One record belongs to the text section and one to each of the two note bodies.
    ASSERT_EQ(out.chapters.size(), 3u);
    EXPECT_EQ(out.chapters[1].AnchorID(), "notes00000");
    // The number at the end counts note bodies across names, so the comments body gets 00001
    // rather than starting again at 00000.
    EXPECT_EQ(out.chapters[2].AnchorID(), "comments00001");
    EXPECT_EQ(out.chapters[2].Filename(), "footnotes.xhtml");
    EXPECT_TRUE(out.chapters[1].Doc);
    // Both bodies are written into footnotes.xhtml. Only the first record holds the document, so
    // the shared file appears once among the records.
    EXPECT_FALSE(out.chapters[2].Doc);
    EXPECT_EQ(out.chapters[2].Title(), "Comments");
    // n1 is written before n2, yet lists the reference made inside n2.
    std::string doc = Inner(out.Doc("footnotes.xhtml"));
    // The two back-links lead to different files: the first to the text chapter, the second into
    // the notes file itself, which is still named in full.
    EXPECT_THAT(
        doc, HasSubstr("<p>one</p><p><a href=\"index00001.xhtml#ref-n1-1\" class=\"link-backlink\">1</a>" +
                       std::string(kNBSP) + "<a href=\"footnotes.xhtml#ref-n1-2\" class=\"link-backlink\">2</a></p>"));
    // A reference to a note in the same file uses the bare fragment "#n1", whereas one from a
    // chapter is prefixed with footnotes.xhtml.
    EXPECT_THAT(doc, HasSubstr("<a href=\"#n1\" id=\"ref-n1-2\" class=\"link-footnote\">1</a>"));
}

TEST(Footnotes, NoBacklinkToAReferenceThatIsNotWritten) {
    // The floating EPUB 2 note writes its cite as plain text, so the reference inside
    // it has no anchor: no back-link may lead there.
    auto tb = Make(
        "<body><section id=\"s\"><p>A<a l:href=\"#n1\">1</a></p></section></body>" +
            Notes(Note("n1", "1", "<p>one</p>") + Note("n2", "2", "<cite><p>see <a l:href=\"#n1\">1</a></p></cite>")),
        common::OutputFmtEpub2, common::FootnotesModeFloat);
    auto out = Render(*tb);
    std::string doc = Inner(out.Doc("footnotes.xhtml"));
    // The paragraph must close right after the first link, so n1 has no second back-link.
    EXPECT_THAT(doc, HasSubstr("<a href=\"index00001.xhtml#ref-n1-1\" class=\"link-backlink\">[&lt;]</a></p>"));
    EXPECT_THAT(doc, Not(HasSubstr("ref-n1-2")));
    // The id must also be missing from the collected ids, not only from the text of the notes
    // file.
    for (const auto& [id, file] : out.ids) EXPECT_NE(id, "ref-n1-2");
}
