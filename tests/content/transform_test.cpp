// Speech, dash and dialogue transformations, and drop-cap marking.
#include <gtest/gtest.h>

#include "content/testing.h"
#include "content/transform.h"

using namespace zevo;
using namespace zevo::content;
using content::testing::ReadBodies;
using content::testing::Segments;

namespace {

// Fills the fields by position: the enabled switch, then From, then To. A change in their order in
// TextTransform would break this.
config::TextTransform On(std::string from, std::string to) { return {true, std::move(from), std::move(to)}; }

// Sets one rule and leaves the other two at their defaults: 0 is Speech, 1 is Dashes, any other
// number Dialogue. The conditional yields the member itself, not a copy, because all three have
// the same type, so the assignment reaches c.
config::TextTransformConfig Only(int which, config::TextTransform t) {
    config::TextTransformConfig c;
    (which == 0 ? c.Speech : which == 1 ? c.Dashes : c.Dialogue) = std::move(t);
    return c;
}

// The item index counts everything in the section's content, subtitles and images included, and
// must point at a paragraph. The result refers into the book, which has to outlive it.
const fb2::List<fb2::InlineSegment>& Para(fb2::FictionBook& b, std::size_t section, std::size_t item) {
    return b.Bodies[0].Sections[section].Content[item].Paragraph()->Text;
}

}  // namespace

TEST(TextTransformations, EachRuleOnItsOwn) {
    const std::string em = "\u2014", en = "\u2013", six = "\u2006", nbsp = "\u00a0";
    struct Case {
        int rule;
        config::TextTransform t;
        std::string in, want;
    };
    // From is a set of characters rather than a string: with both dashes in it, the en dash alone
    // in "–x" matches. Speech leaves a dash with nothing but blanks after it alone. In "a – – b"
    // both dashes change, as the blank between them serves both. Dialogue keeps the dash and
    // replaces only the blanks before it, and puts To in even where there were none, as in
    // "one—two".
    const Case cases[] = {
        // speech: a leading dash and the blanks after it
        {0, On(em, em + six), em + " Hello", em + six + "Hello"},
        {0, On(em, em + six), em + "Hello", em + six + "Hello"},
        {0, On(em, em + six), em + nbsp + "  Hello", em + six + "Hello"},
        {0, On(em, em + six), em, em},
        {0, On(em, em + six), em + " ", em + " "},
        {0, On(em, em + six), " " + em + " Hello", " " + em + " Hello"},
        {0, On(em, em + six), "Hello " + em + " world", "Hello " + em + " world"},
        {0, On(em + en, "-"), en + "x", "-x"},
        // dashes: between blanks, never first or last
        {1, On(en, em), "a " + en + " b", "a " + em + " b"},
        {1, On(en, em), "a " + en + " " + en + " b", "a " + em + " " + em + " b"},
        {1, On(en, em), "a " + en + "b", "a " + en + "b"},
        {1, On(en, em), en + "b", en + "b"},
        {1, On(en, em), "a " + en, "a " + en},
        {1, On(en, "--"), "x" + nbsp + en + "\u2028y", "x" + nbsp + "--\u2028y"},
        // dialogue: the blanks before a dash become To
        {2, On(em, nbsp), "Hello, " + em + " he said", "Hello," + nbsp + em + " he said"},
        {2, On(em, nbsp), "a  b", "a  b"},
        {2, On(em, nbsp), em + "Yes", em + "Yes"},
        {2, On(em, nbsp), "one" + em + "two", "one" + nbsp + em + "two"},
        {2, On(em, nbsp), "a \t " + em + " b " + em, "a" + nbsp + em + " b" + nbsp + em},
        {2, On(em, nbsp), "end  ", "end  "},
        // disabled, or nothing to look for
        {0, {false, em, "X"}, em + "Hello", em + "Hello"},
        {2, On("", nbsp), "a " + em, "a " + em},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ApplyTextTransformations(c.in, Only(c.rule, c.t)), c.want) << c.rule << ": " << c.in;
}

// The order matters because dialogue looks only for the em dash: run before dashes, it would miss
// the inner en dash and leave a plain blank in front of it. The opening dash gets no no-break
// space, since no text stands before it.
TEST(TextTransformations, RulesChainInOrder) {
    const std::string em = "\u2014", en = "\u2013", nbsp = "\u00a0";
    config::TextTransformConfig all;
    all.Speech = On(en, em + " ");
    all.Dashes = On(en, em);
    all.Dialogue = On(em, nbsp);
    // speech makes "— Yes – no"; dashes "— Yes — no"; dialogue ties the inner dash.
    EXPECT_EQ(ApplyTextTransformations(en + "Yes " + en + " no", all), em + " Yes" + nbsp + em + " no");
}

TEST(TextTransformations, OnlyParagraphTextOfSections) {
    const std::string em = "\u2014";
    auto b = ReadBodies(
        "<body><title><p>" + em + "body title</p></title><section><title><p>" + em + "title</p></title>"
        "<epigraph><p>" + em + "ep</p></epigraph>"
        "<p><emphasis>Well</emphasis>" + em + "yes <strong>" + em + "inner</strong></p>"
        "<subtitle>" + em + "sub</subtitle><cite><p>" + em + "cite</p></cite>"
        "<poem><stanza><v>" + em + "verse</v></stanza></poem><p>  </p>"
        "<section><p>" + em + "nested</p></section></section></body>"
        "<body name=\"notes\"><section id=\"n\"><p>" + em + "note</p></section></body>");
    // The asterisk makes each changed text easy to tell from one that kept its dash.
    TransformText(*b, Only(0, On(em, "*")));
    fb2::FictionBook& book = *b;
    const fb2::Section& sec = book.Bodies[0].Sections[0];
    // Each text segment is judged on its own, so a dash after the emphasis counts as leading
    // although it stands in mid-paragraph. The one inside strong is reached too.
    EXPECT_EQ(Segments(Para(book, 0, 0)), "emphasis:(text:Well)|text:*yes |strong:(text:*inner)");
    // Title and epigraph are not part of Content, so the items are paragraph 0, subtitle 1, cite
    // 2, poem 3, the blank paragraph 4 and the nested section 5.
    EXPECT_EQ(sec.Content[5].Section()->Content[0].Paragraph()->AsPlainText(), "*nested");
    EXPECT_EQ(book.Bodies[1].Sections[0].Content[0].Paragraph()->AsPlainText(), "*note");
    // Titles, epigraphs, subtitles, cites and poems keep their text.
    EXPECT_EQ(sec.Title->AsTOCText(""), em + "title");
    EXPECT_EQ(book.Bodies[0].Title->AsTOCText(""), em + "body title");
    EXPECT_EQ(sec.Epigraphs[0].AsPlainText(), em + "ep");
    // The em dash takes three bytes in UTF-8, so the first three bytes are exactly the dash.
    for (std::size_t i : {1u, 2u, 3u}) EXPECT_EQ(sec.Content[i].AsPlainText().substr(0, 3), em) << i;
}

// At most one paragraph is marked per section here, and the first text found settles it. In
// section 0 "«Yes»" opens with an ignored symbol, and "later" does not get the mark in its place.
TEST(Dropcaps, FirstParagraphOfEverySectionOfMainBodies) {
    auto b = ReadBodies(
        "<body>"
        "<section><p>«Yes»</p><p>later</p></section>"                                   // 0: ignored symbol
        "<section><p><strong>A</strong>bc</p></section>"                                // 1: first text decides
        "<section><section><p>inner</p></section><p>outer</p></section>"                // 2: nested first
        "<section><subtitle>S</subtitle><image l:href=\"#i\"/><p style=\"first\">x</p><p>y</p></section>"  // 3
        "<section><p><emphasis>only emphasis</emphasis></p><p> lead blank</p><p>z</p></section>"  // 4
        "<section><p>1984</p></section>"                                                // 5
        "</body><body name=\"notes\"><section id=\"n\"><p>note</p></section></body>");
    // Each character of the string is an ignored symbol by itself: "«" rules out section 0 and the
    // digit 1 rules out section 5.
    config::DropcapsConfig cfg{true, "«0123456789"};
    MarkDropcaps(*b, cfg);
    fb2::FictionBook& book = *b;
    // The index counts all items: in section 3 the subtitle is 0 and the image 1, so the first
    // paragraph is 2.
    auto style = [&](std::size_t s, std::size_t i) { return book.Bodies[0].Sections[s].Content[i].Paragraph()->Style; };
    EXPECT_EQ(style(0, 0), "");
    EXPECT_EQ(style(0, 1), "");
    EXPECT_EQ(style(1, 0), "has-dropcap");
    // The mark goes to the nested section's paragraph, and the outer one that follows it stays
    // plain.
    EXPECT_EQ(book.Bodies[0].Sections[2].Content[0].Section()->Content[0].Paragraph()->Style, "has-dropcap");
    EXPECT_EQ(style(2, 1), "");
    // The mark is added after a blank, so a style the book already had survives.
    EXPECT_EQ(style(3, 2), "first has-dropcap");
    EXPECT_EQ(style(3, 3), "");
    // A paragraph without a text segment passes the decision on; a blank start ends it.
    EXPECT_EQ(style(4, 0), "");
    EXPECT_EQ(style(4, 1), "");
    EXPECT_EQ(style(4, 2), "");
    EXPECT_EQ(style(5, 0), "");
    // Unlike TransformText, which also changes the notes, drop caps leave the notes body alone.
    EXPECT_EQ(book.Bodies[1].Sections[0].Content[0].Paragraph()->Style, "");

    auto off = ReadBodies("<body><section><p>x</p></section></body>");
    // The same kind of plain paragraph would qualify with the switch on, so only the switch keeps
    // it unmarked.
    MarkDropcaps(*off, config::DropcapsConfig{false, ""});
    EXPECT_EQ(off->Bodies[0].Sections[0].Content[0].Paragraph()->Style, "");
}
