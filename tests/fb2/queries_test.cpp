// Text queries and the small predicates of the model.
#include <gtest/gtest.h>

#include "fb2/testing.h"

using namespace zevo;
using namespace zevo::fb2;
using fb2::testing::ParseText;
using fb2::testing::WithSections;

namespace {

// The first section of a book made of the given section markup.
Section FirstSection(const std::string& section) {
    // A failed parse is recorded with the parser's message, but the caller carries on and gets an
    // empty Section. EXPECT is used because gtest's ASSERT macros only compile in functions
    // returning void.
    auto p = ParseText(WithSections(section));
    EXPECT_TRUE(p.book) << (p.book ? "" : p.book.error().Message());
    return p.book ? (*p.book)->Bodies[0].Sections[0] : Section{};
}

// The first content item must be a paragraph. The reference points into the section's own records,
// so callers keep the section in a named local for as long as they use the paragraph.
const Paragraph& FirstParagraph(const Section& s) { return *s.Content[0].Paragraph(); }

}  // namespace

TEST(Queries, InlineTextDropsLinksAndKeepsInnerSpacing) {
    struct Case {
        std::string p, plain, alt;
    };
    // Outer white space is trimmed, but a dropped link leaves the spaces on both sides of it, so
    // "See " and " for details" meet with two spaces. The soft hyphen counts as text. Alt texts
    // are gathered through nested markup too and joined by one space.
    const Case cases[] = {
        {"<p> Hello <emphasis>world</emphasis><a l:href=\"#n\">1</a> </p>", "Hello world", ""},
        {"<p>See <a l:href=\"#c2\">chapter 2</a> for details</p>", "See  for details", ""},
        {"<p>x<image l:href=\"#i\" alt=\"One\"/><strong><image l:href=\"#j\" alt=\"Two\"/></strong>\u00ad</p>", "x\u00ad",
         "One Two"},
        {"<p><image l:href=\"#i\"/></p>", "", ""},
    };
    for (const auto& c : cases) {
        Section s = FirstSection("<section>" + c.p + "</section>");
        const Paragraph& p = FirstParagraph(s);
        EXPECT_EQ(p.AsPlainText(), c.plain) << c.p;
        EXPECT_EQ(p.AsImageAlt(), c.alt) << c.p;
        // The text for a table of contents is the plain text, then the alt texts, then the
        // caller's fallback. An image without alt text, as in the last row, therefore gives "fb".
        EXPECT_EQ(p.AsTOCText("fb"), !c.plain.empty() ? c.plain : !c.alt.empty() ? c.alt : "fb") << c.p;
    }
    // Built by hand with the label in Text itself: a link yields nothing wherever its label is
    // kept.
    InlineSegment link;
    link.Kind = "link";
    link.Text = "label";
    EXPECT_EQ(link.AsText(), "");
    InlineSegment sup;
    sup.Kind = "sup";
    sup.Text = "3";  // a label kept in a styling segment shows before its children
    sup.Children.push_back(InlineSegment{}).Text = "x";
    EXPECT_EQ(sup.AsText(), "3x");
}

TEST(Queries, Titles) {
    struct Case {
        std::string title, toc, display;
    };
    // Parts are joined with ". ", or with a space when the part already ends in a full stop;
    // "Why?" still gets ". ". Empty paragraphs and empty lines add no separator. The last two rows
    // differ in the display text: a title holding no words falls back to the section ID, while a
    // section without any title takes the caller's fallback although it has the same ID.
    const Case cases[] = {
        {"<title><p>Chapter 1</p><p>The Beginning</p></title>", "Chapter 1. The Beginning", "Chapter 1. The Beginning"},
        {"<title><p>Part One.</p><p>Dawn</p></title>", "Part One. Dawn", "Part One. Dawn"},
        {"<title><p>Why?</p><p>Dawn</p></title>", "Why?. Dawn", "Why?. Dawn"},
        {"<title><p>I</p><p></p><empty-line/><p>Dawn</p></title>", "I. Dawn", "I. Dawn"},
        {"<title><p><image l:href=\"#o\" alt=\"Ornament\"/></p></title>", "Ornament", "Ornament"},
        {"<title><empty-line/></title>", "", "~ note12 ~"},
        {"", "", "fallback"},
    };
    for (const auto& c : cases) {
        Section s = FirstSection("<section id=\"note12\">" + c.title + "<p>body</p></section>");
        EXPECT_EQ(s.Title ? s.Title->AsTOCText("") : "", c.toc) << c.title;
        // HasTitle follows the title's text, so a title made only of an empty line counts as none.
        EXPECT_EQ(s.HasTitle(), !c.toc.empty()) << c.title;
        EXPECT_EQ(s.AsTitleText("fallback"), c.display) << c.title;
    }
    // With no title text, no ID and no fallback, the fixed placeholder is the last resort.
    Section empty_no_id = FirstSection("<section><title><empty-line/></title></section>");
    EXPECT_EQ(empty_no_id.AsTitleText(""), "[No Title]");
    EXPECT_EQ(Section{}.AsTitleText(""), "[No Title]");
    EXPECT_EQ(FormatIDToTOC(""), "");

    auto p = ParseText("<FictionBook><body><title><p><image l:href=\"#o\" alt=\"Ornament\" xmlns:l=\"x/xlink\"/></p>"
                       "</title></body><body><title><p/><p>Notes</p><p>More</p></title></body></FictionBook>");
    ASSERT_TRUE(p.book);
    EXPECT_EQ(p.Book().Bodies[0].AsTitleText(""), "[No Title]");  // alt texts do not count for bodies
    EXPECT_EQ(p.Book().Bodies[0].AsTitleText("Book"), "Book");
    // A body uses only its first paragraph with text: the empty one is passed over and "More" is
    // not joined on, unlike in a section title.
    EXPECT_EQ(p.Book().Bodies[1].AsTitleText(""), "Notes");
}

TEST(Queries, BlockPlainText) {
    Section s = FirstSection(
        "<section><title><p>T</p></title><epigraph><p>E</p><text-author>A</text-author></epigraph>"
        "<annotation><p>N</p></annotation><p>one</p><empty-line/><image l:href=\"#i\"/>"
        "<table><tr><td>a</td><td></td></tr><tr><td>b</td><td>c</td></tr></table>"
        "<cite><p>q</p><text-author>w</text-author></cite>"
        "<poem><title><p>P</p></title><stanza><subtitle>s</subtitle><v>v</v></stanza><date>never</date></poem>"
        "<section><p>inner</p></section></section>");
    // The empty line, the image without alt text, the empty cell and the poem's date add nothing,
    // not even a second space.
    EXPECT_EQ(s.AsPlainText(), "T E A N one a b c q w P s v inner");
    // Index 3 is the table, after the paragraph, the empty line and the image; title, epigraph and
    // annotation are held outside Content.
    EXPECT_EQ(s.Content[3].AsPlainText(), "a b c");
    FlowItem odd;
    odd.Kind = "paragraph";  // member absent: nothing
    EXPECT_EQ(odd.AsPlainText(), "");
}

TEST(Queries, FootnoteVisibleElements) {
    struct Case {
        std::string section;
        int want;
    };
    // A section's own title does not count, but titles inside a poem do. The long poem gives t, e,
    // s, st, ss, v, a and d, which is 8, with the empty line in its title left out. The cite row
    // is three lines of the cite plus one each for the table and the image.
    const Case cases[] = {
        {"<p>one</p>", 1},
        {"<p>one</p><empty-line/>", 1},
        {"<title><p>T</p></title><p>one</p>", 1},
        {"<epigraph><p>e</p><text-author>a</text-author></epigraph><p>one</p>", 3},
        {"<poem><stanza><v>1</v><v>2</v><v>3</v><v>4</v></stanza></poem>", 4},
        {"<poem><title><p>t</p><empty-line/></title><epigraph><p>e</p></epigraph><subtitle>s</subtitle>"
         "<stanza><title><p>st</p></title><subtitle>ss</subtitle><v>v</v></stanza><text-author>a</text-author>"
         "<date>d</date></poem>",
         8},
        {"<cite><p>a</p><p>b</p><text-author>c</text-author></cite><table/><image l:href=\"#i\"/>", 5},
        {"<annotation><p>a</p><p>b</p></annotation><section><p>nested sections do not count</p></section>", 2},
    };
    for (const auto& c : cases) {
        Section s = FirstSection("<section id=\"n\">" + c.section + "</section>");
        EXPECT_EQ(CountFootnoteVisibleElements(&s), c.want) << c.section;
    }
    EXPECT_EQ(CountFootnoteVisibleElements(nullptr), 0);
    // Set by hand, because the reader stores a block image of a section as a content item and not
    // in this field.
    Section with_image;
    with_image.Image = MakePtr<Image>();
    EXPECT_EQ(CountFootnoteVisibleElements(&with_image), 1);
}

TEST(Model, SmallPredicates) {
    FictionBook b;
    EXPECT_FALSE(b.SectionNeedsBreak(2));  // no rules read yet
    // Level 1 never breaks here even though a rule names it. Level 3 lies between listed levels
    // and gets no break, while 9, below the deepest listed level, does.
    b.SetSectionPageBreaks({{1, true}, {2, true}, {6, true}});
    EXPECT_FALSE(b.SectionNeedsBreak(1));
    EXPECT_FALSE(b.SectionNeedsBreak(0));
    EXPECT_TRUE(b.SectionNeedsBreak(2));
    EXPECT_FALSE(b.SectionNeedsBreak(3));
    EXPECT_TRUE(b.SectionNeedsBreak(9));
    EXPECT_FALSE(b.BodyTitleNeedsBreak());
    b.SetBodyTitlePageBreak(true);
    EXPECT_TRUE(b.BodyTitleNeedsBreak());

    Body body;
    // A value outside the known kinds must still get a name and count as other.
    body.Kind = static_cast<BodyKind>(7);
    EXPECT_EQ(String(body.Kind), "other");
    EXPECT_TRUE(body.Other());
    body.Kind = BodyFootnotes;
    EXPECT_EQ(String(body.Kind), "notes");
    EXPECT_TRUE(body.Footnotes());
    EXPECT_FALSE(body.Other());
}

TEST(Model, ListRecordsKeepTheirIdentity) {
    List<Section> sections;
    // The address is taken before the list grows, so the checks below fail if growing or erasing
    // ever moves a record.
    Section* first = &sections.push_back(Section{});
    first->ID = "a";
    for (int i = 0; i < 1000; ++i) sections.push_back(Section{});
    EXPECT_EQ(&sections[0], first);
    sections.erase(sections.begin() + 1);
    EXPECT_EQ(&sections.front(), first);
    List<Section> copy = sections;  // a copy shares the records
    EXPECT_EQ(&copy[0], first);
    // Only the records are shared: adding to the copy leaves the length of the original as it was.
    copy.push_back(Section{});
    EXPECT_EQ(sections.size() + 1, copy.size());
}
