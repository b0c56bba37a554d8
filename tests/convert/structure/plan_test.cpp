/*
 * Checks how a book is divided into output units and how its contents tree and landmarks are
 * built. MakeContent parses book text into the content that BuildPlan takes, and Dump turns the
 * resulting plan into text, so a test compares a whole plan at once, including the order of its
 * units. The expected text is put together from shared pieces, because the contents tree of the
 * main bodies must stay the same across formats, footnote modes and page break rules. The Contents
 * list is also tested alone, built from a tree by hand.
 */
#include "convert/structure/plan.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "fb2/testing.h"

namespace zevo::convert::structure {
namespace {

// A cover, a titled main body whose sections nest titled and untitled sections, a
// notes body, and a further titled body with an image.
constexpr const char* kBook = R"(<FictionBook xmlns:l="http://www.w3.org/1999/xlink">
<description><title-info><book-title>B</book-title>
  <coverpage><image l:href="#cover.jpg"/></coverpage></title-info></description>
<body><title><p>Main</p></title>
  <section id="s1"><title><p>One</p></title>
    <section id="s1a"><title><p>One A</p></title><p>a</p></section>
    <section id="u1"><p>untitled</p>
      <section id="s1b"><title><p>One B</p></title><p>b</p></section>
    </section>
  </section>
  <section id="u2"><p>untitled top</p>
    <section id="s2a"><title><p>Two A</p></title><p>c</p>
      <section id="s2a1"><title><p>Deep</p></title><p>d</p></section>
    </section>
  </section>
</body>
<body name="notes"><title><p>Notes</p></title>
  <section id="n1"><title><p>1</p></title><p>note</p></section>
  <section id="n2"><p>untitled note</p></section>
</body>
<body name="extra"><image l:href="#pic"/><title><p>Appendix</p></title>
  <section id="x1"><title><p>X</p></title><p>x</p></section>
</body>
</FictionBook>)";

// The cover id is set whatever the book text holds, so a test can have an id without a coverpage.
// The book is moved out of the parse result, and the caller owns the returned content.
std::unique_ptr<content::Content> MakeContent(const std::string& xml, common::OutputFmt format,
                                              common::FootnotesMode mode, std::string coverID = "cover.jpg") {
    auto parsed = fb2::testing::ParseText(xml);
    EXPECT_TRUE(parsed.book.has_value());
    auto c = std::make_unique<content::Content>();
    c->Book = std::move(*parsed.book);
    c->OutputFormat = format;
    c->FootnotesMode = mode;
    c->CoverID = std::move(coverID);
    return c;
}

// One line per unit: kind, id, title, depth/title depth, and "top" for top-level
// sections; then the contents tree indented by level.
std::string Dump(const Plan& p) {
    // Indexed by the unit's kind, so the names must stand in the order of that enumeration, and a
    // new kind needs its name here.
    static const char* kKinds[] = {"cover", "body-image", "body-intro", "section", "notes", "annotation", "toc"};
    std::string out;
    for (const Unit& u : p.Units) {
        // A unit that does not force a new page is marked "no-break". None of the expected texts
        // has that mark, so these tests also require a new page for each unit they list.
        out += fmt::format("{} {} \"{}\" {}/{}{}{}\n", kKinds[u.Kind], u.ID, u.Title, u.Depth, u.TitleDepth,
                           u.IsTopLevel ? " top" : "", u.ForceNewPage ? "" : " no-break");
    }
    // A lambda cannot call itself by name, so it receives itself as the first argument. The
    // recursion ends at an entry whose range of children is empty.
    auto walk = [&](auto& self, Contents::Range es, int depth) -> void {
        for (const Contents::Entry e : es) {
            out += fmt::format("{}- {} \"{}\"{}\n", std::string(depth * 2, ' '), e.ID(), e.Title(),
                               e.IncludeInTOC() ? "" : " hidden");
            self(self, e.Children(), depth + 1);
        }
    };
    walk(walk, p.TOC.Top(), 0);
    out += fmt::format("cover={} start={}\n", p.Landmarks.CoverID, p.Landmarks.StartID);
    return out;
}

// Without page break rules only top-level sections become units; s1a, u1 and the other nested ones
// stay within their parents. Body ids count all bodies, so with the notes body in second place the
// appendix is a-body-2, while notes bodies have a count of their own and start at a-notes-0.
constexpr const char* kUnitsNoBreaks = R"(cover cover.jpg "Cover" 0/0
body-intro a-body-0 "Main" 0/0
section s1 "One" 1/1 top
section u2 "[No Title]" 1/1 top
body-intro a-body-2 "Appendix" 0/0
section x1 "X" 1/1 top
)";

// Untitled sections lift their entries: u1's titled child joins the children of its
// preceding titled sibling s1a, u2's rises to the top level.
constexpr const char* kTOCBody = R"(- a-body-0 "Main"
- s1 "One"
  - s1a "One A"
    - s1b "One B"
- s2a "Two A"
  - s2a1 "Deep"
- a-body-2 "Appendix"
- x1 "X"
)";

// In the default mode the notes body has a unit and a contents entry with its titled note n1 below
// it; the untitled n2 is not listed. In the float modes the two EPUB formats keep the unit and a
// bare entry, while text, Markdown and PDF have neither.
TEST(BuildPlanTest, FootnoteBodiesByModeAndFormat) {
    struct Case {
        common::OutputFmt format;
        common::FootnotesMode mode;
        std::string notes;  // the footnote-body unit and its contents entries, if any
    };
    const std::string notesUnit = "notes a-notes-0 \"Notes\" 0/0\n";
    const Case cases[] = {
        {common::OutputFmtTxt, common::FootnotesModeDefault, notesUnit + "|- a-notes-0 \"Notes\"\n  - n1 \"1\"\n"},
        {common::OutputFmtMd, common::FootnotesModeDefault, notesUnit + "|- a-notes-0 \"Notes\"\n  - n1 \"1\"\n"},
        {common::OutputFmtEpub2, common::FootnotesModeFloat, notesUnit + "|- a-notes-0 \"Notes\"\n"},
        {common::OutputFmtEpub3, common::FootnotesModeFloatRenumbered, notesUnit + "|- a-notes-0 \"Notes\"\n"},
        {common::OutputFmtTxt, common::FootnotesModeFloat, "|"},
        {common::OutputFmtMd, common::FootnotesModeFloatRenumbered, "|"},
        {common::OutputFmtPdf, common::FootnotesModeFloat, "|"},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(fmt::format("{} {}", common::String(tc.format), common::String(tc.mode)));
        auto c = MakeContent(kBook, tc.format, tc.mode);
        auto plan = BuildPlan(c.get());
        ASSERT_TRUE(plan.has_value());
        // The bar divides a row into lines for the end of the units and lines for the end of the
        // contents tree, with kTOCBody between them. A row of just "|" adds nothing to either. The
        // bar is required: without it the position would wrap to 0 when 1 is added, and the text
        // would go into both places.
        const std::size_t bar = tc.notes.find('|');
        EXPECT_EQ(Dump(**plan), std::string(kUnitsNoBreaks) + tc.notes.substr(0, bar) + kTOCBody +
                                    tc.notes.substr(bar + 1) + "cover=cover.jpg start=a-body-0\n");
    }
}

TEST(BuildPlanTest, PageBreakRulesSplitTitledSectionsKeepingTheContentsTree) {
    auto c = MakeContent(kBook, common::OutputFmtMd, common::FootnotesModeDefault);
    // Breaks at levels 2 and 3 give the titled nested sections units of their own. The untitled u1
    // at level 2 gets none. Its child s1b lies below s1 and u1, so its depth is 3, but its title
    // depth is 2 because u1 does not count.
    c->Book->SetSectionPageBreaks({{2, true}, {3, true}});
    // With these rules the image of the appendix body becomes a body-image unit ahead of the
    // intro; the plan without them has the intro alone. The main body has no image and so no such
    // unit.
    c->Book->SetBodyTitlePageBreak(true);
    auto plan = BuildPlan(c.get());
    ASSERT_TRUE(plan.has_value());
    // Split units follow their parent's; title depths count titled ancestors only.
    EXPECT_EQ(Dump(**plan), std::string(R"(cover cover.jpg "Cover" 0/0
body-intro a-body-0 "Main" 0/0
section s1 "One" 1/1 top
section s1a "One A" 2/2
section s1b "One B" 3/2
section u2 "[No Title]" 1/1 top
section s2a "Two A" 2/1
section s2a1 "Deep" 3/2
body-image a-body-image-2 "Appendix" 0/0
body-intro a-body-2 "Appendix" 0/0
section x1 "X" 1/1 top
notes a-notes-0 "Notes" 0/0
)") + kTOCBody + "- a-notes-0 \"Notes\"\n  - n1 \"1\"\n" +
                              "cover=cover.jpg start=a-body-0\n");

    // Without contents the units and landmarks are the same and the TOC is empty.
    auto bare = BuildPlan(c.get(), false);
    ASSERT_TRUE(bare.has_value());
    EXPECT_TRUE((*bare)->TOC.empty());
    // The plan is moved from and may not be used after this. Emptying its contents leaves just the
    // units and landmarks for the comparison.
    Plan withoutTOC = std::move(**plan);
    withoutTOC.TOC.clear();
    EXPECT_EQ(Dump(**bare), Dump(withoutTOC));
}

// A body without a title has no intro unit, so the start landmark falls to section a. That section
// is a unit with a placeholder title but is absent from the contents. The content does carry the
// default cover id, yet without a coverpage there is neither a cover unit nor a cover landmark.
TEST(BuildPlanTest, UntitledMainBodyStartsAtItsFirstSectionAndCoverNeedsACoverpage) {
    auto c = MakeContent(R"(<FictionBook><description/>
        <body><section id="a"><p>x</p></section><section id="b"><title><p>B</p></title></section></body>
        </FictionBook>)",
                         common::OutputFmtTxt, common::FootnotesModeDefault);
    auto plan = BuildPlan(c.get());
    ASSERT_TRUE(plan.has_value());
    EXPECT_EQ(Dump(**plan), R"(section a "[No Title]" 1/1 top
section b "B" 1/1 top
- b "B"
cover= start=a
)");
}

// The contents list from a tree, then with an entry put in front: the nesting and the
// order stay, nodes missing from a list are left out.
TEST(ContentsTest, FromATreeAndWithAnEntryInFront) {
    // Builds a tree entry whose title is "T" and its id, so a mix-up of the two would show in the
    // dump.
    auto node = [](std::string id, bool listed, std::vector<std::shared_ptr<TOCEntry>> children = {}) {
        auto e = std::make_shared<TOCEntry>();
        e->ID = id;
        e->Title = "T" + id;
        e->IncludeInTOC = listed;
        e->Children = std::move(children);
        return e;
    };
    // The null among the children of a must be dropped without disturbing d after it. The unlisted
    // c is a different matter: it stays in the list and only carries its flag.
    Contents c = Contents::From({node("a", true, {node("b", true, {node("c", false)}), nullptr, node("d", true)}),
                                 node("e", true)});
    // Refers to c instead of copying it, so the second call sees the entry added in front.
    auto dump = [&c] {
        std::string out;
        auto walk = [&](auto& self, Contents::Range es, int depth) -> void {
            for (const Contents::Entry e : es) {
                out += fmt::format("{}{}:{}{} ", depth, e.ID(), e.Title(), e.IncludeInTOC() ? "" : "-");
                self(self, e.Children(), depth + 1);
            }
        };
        walk(walk, c.Top(), 0);
        return out;
    };
    // Each item is depth, id and title, with a minus for an unlisted entry: c is two levels below
    // a and unlisted, which gives 2c:Tc-.
    EXPECT_EQ(dump(), "0a:Ta 1b:Tb 2c:Tc- 1d:Td 0e:Te ");
    // Counts only the roots a and e, not the five entries held in all.
    EXPECT_EQ(c.Top().size(), 2u);
    // The new entry becomes a sibling ahead of a, not its parent, so the depths of the others do
    // not change and the top level grows from 2 to 3.
    c.PushFront("f", "Front", true);
    EXPECT_EQ(dump(), "0f:Front 0a:Ta 1b:Tb 2c:Tc- 1d:Td 0e:Te ");
    EXPECT_EQ(c.at(0).ID(), "f");
    EXPECT_EQ(c.Top().size(), 3u);
}

TEST(BuildPlanTest, RefusesMissingContentOrBook) {
    EXPECT_EQ(BuildPlan(nullptr).error().Message(), "nil content or book");
    // Here the content exists but its book was not set; it must be refused with the same message
    // as a null content.
    content::Content empty;
    EXPECT_EQ(BuildPlan(&empty).error().Message(), "nil content or book");
}

}  // namespace
}  // namespace zevo::convert::structure
