// Titles as heading entries: lines, breaks and empty lines with their styles, the base
// line height over the rest, white space at line ends, pictures in titles, the recorded
// positions, the title style names; and reproducible storylines and style names.
#include <gtest/gtest.h>

#include <map>

#include "convert/kfx/model/numbers.h"
#include "convert/kfx/story/accumulator.h"
#include "convert/kfx/story/builder.h"
#include "convert/kfx/story/paragraph.h"
#include "convert/kfx/story/testing.h"
#include "convert/kfx/story/title.h"
#include "convert/kfx/style/context.h"
#include "convert/kfx/style/registry.h"
#include "convert/kfx/style/testing.h"

using namespace zevo;
using namespace zevo::convert::kfx;
using namespace zevo::convert::kfx::model;
using namespace zevo::convert::kfx::story;
using namespace zevo::convert::kfx::story::testing;
using zevo::convert::kfx::style::StyleContext;
using zevo::convert::kfx::style::StyleDef;
using zevo::convert::kfx::style::StyleRegistry;
using zevo::convert::kfx::style::testing::Em;

namespace {

// Runs hand-made titles through the title code and checks the entries, texts, style events and
// anchor positions that come out. Line and Empty make the title items, and Book holds the
// registry, content, storyline and position map that one conversion shares. Book::Heading prepares
// the style names and then adds the title; TextOf, Events and Props read the result back in a
// comparable form. Tests take a fresh Book where entries or positions of an earlier title would
// disturb the checks.
fb2::TitleItem Line(std::vector<fb2::InlineSegment> segs, std::string id = {}) {
    fb2::TitleItem it;
    it.Paragraph = fb2::MakePtr<fb2::Paragraph>(Para(std::move(segs), std::move(id)));
    return it;
}
fb2::TitleItem Line(std::string text, std::string id = {}) { return Line({Text(std::move(text))}, std::move(id)); }
fb2::TitleItem Empty() {
    fb2::TitleItem it;
    it.EmptyLine = true;
    return it;
}
fb2::Title MakeTitle(std::vector<fb2::TitleItem> items) {
    fb2::Title t;
    for (auto& i : items) t.Items.push_back(std::move(i));
    return t;
}

StructValue Background(std::int64_t v) { return StructValue().SetInt(SymTextBackgroundColor, v); }

// Members are initialised in the order they are declared, so reg must stay above sb and root,
// which take its address, and c above state, which is built from it.
struct Book {
    StyleRegistry reg = style::DefaultStyleRegistry();
    content::Content c;
    content::WriterState state{c};
    ContentAccumulator acc{1};
    StorylineBuilder sb{"l1", "c1", 1000, &reg};
    // The key has no "#", while the pictures in the tests refer to it as "#pic".
    imageResourceInfoByID images{{"pic", {"e1", 32, 16, {}}}};
    eidByFB2ID ids;
    StyleContext root = style::NewStyleContext(&reg);

    // The base "T" of normal weight (so that bold runs show) with a colour for each line
    // style, so that every event is visible.
    Book() {
        reg.Register(StyleDef{"T", {}, StructValue().Set(SymFontWeight, SymbolValue{SymNormal}), false, false});
        // The counter gives T-first the colour 1, T-next 2, T-break 3 and T-emptyline 4.
        // PictureLineInAHeading relies on 1 and 2, so the order of the names below matters.
        std::int64_t n = 1;
        for (const char* s : {"T-first", "T-next", "T-break", "T-emptyline"})
            reg.Register(StyleDef{s, {}, Background(n++), false, false});
    }

    void Heading(const fb2::Title& t, std::string_view base = "T", int level = 1) {
        // Puts the base and its line styles into the registry before the title is added, so a base
        // the constructor did not register, such as "U", works too.
        markTitleStylesUsed("", base, &reg);
        addTitleAsHeading(&state, &t, root, base, level, sb, &reg, &images, acc, &ids);
    }

    std::string Props(const std::string& style) const {
        const StyleDef* def = reg.Find(style);
        // An unknown name gives a readable marker instead of a null dereference, so a failed check
        // shows what was missing.
        return def == nullptr ? "<none>" : style::testing::Describe(def->Properties);
    }
    std::string TextOf(const ContentRef& e) const {
        // The snapshot is kept in a local because the iterator found in it is used until the
        // return.
        const auto snap = acc.Snapshot();
        auto it = snap.find(e.ContentName);
        // An entry refers to its text by content name and index. An unknown name gives "?", while
        // an index out of range makes at() throw and fails the test.
        return it == snap.end() ? "?" : it->second.at(static_cast<std::size_t>(e.ContentOffset));
    }

    // Event styles by the classes they come from, in the title's inline context.
    std::string Events(const ContentRef& e, int level = 1) {
        // Run styles are registered as differences from the heading around them, so level must be
        // the one passed to Heading; otherwise the labels may be computed against other inherited
        // values.
        const StyleContext inlineCtx = root.Push("h" + std::to_string(level), "T");
        std::map<std::string, std::string> labels;
        for (auto [label, classes] : std::initializer_list<std::pair<const char*, const char*>>{
                 {"F", "T-first"}, {"N", "T-next"}, {"B", "T-break"}, {"E", "T-emptyline"}, {"S", "strong"},
                 {"FS", "T-first strong"}, {"NS", "T-next strong"}, {"I", "emphasis"}})
            labels[inlineCtx.ResolveInlineDelta(classes)] = label;
        // Asks for the base line height style through the function of the title code itself, so
        // the label follows whatever name the registry gives it.
        labels[registerTitleBaseLineHeightStyle(reg)] = "L";
        return DescribeEvents(e.StyleEvents, [&](const std::string& s) {
            // Tested before the lookup, because a class set that changes nothing resolves to an
            // empty name and would have left its label under that key.
            if (s.empty()) return std::string("none");
            auto it = labels.find(s);
            // A style outside the table shows as "?" and its generated name, so the failure
            // message tells which one to look up with Props.
            return it == labels.end() ? "?" + s : it->second;
        });
    }
};

}  // namespace

TEST(Titles, HeadingLinesAndEvents) {
    struct Case {
        const char* name;
        std::vector<fb2::TitleItem> items;
        const char* text;
        const char* events;
    };
    // Offsets count the line breaks: in "A\nB" the A is at 0, the break at 1 and the B at 2. An
    // empty line between two lines adds no second break but turns the existing one from B into E,
    // while a leading empty line brings a break of its own. F and N appear when there are several
    // text lines; a single one gets L wherever no other style applies, as in "A big day" with 2 +
    // 3 + 4 characters.
    const Case cases[] = {
        {"one line", {Line("Chapter One")}, "Chapter One", ""},
        {"two lines", {Line("A"), Line("B")}, "A\nB", "{0,1,F} {1,1,B} {2,1,N}"},
        {"an empty line between", {Line("A"), Empty(), Line("B")}, "A\nB", "{0,1,F} {1,1,E} {2,1,N}"},
        {"an empty line first", {Empty(), Line("A"), Line("B")}, "\nA\nB", "{0,1,E} {1,1,F} {2,1,B} {3,1,N}"},
        {"empty lines before one line", {Empty(), Empty(), Line("A")}, "\n\nA", "{0,1,E} {1,1,E} {2,1,L}"},
        {"a bold word", {Line({Text("A "), Seg(fb2::kInlineStrong, "big"), Text(" day")})}, "A big day",
         "{0,2,L} {2,3,S} {5,4,L}"},
        {"a bold second line", {Line("A"), Line({Seg(fb2::kInlineStrong, "B")})}, "A\nB", "{0,1,F} {1,1,B} {2,1,NS}"},
        {"white space around the break", {Line("  A  "), Line("  B  ")}, "A\nB", "{0,1,F} {1,1,B} {2,1,N}"},
        {"a bold run ending in a space", {Line({Seg(fb2::kInlineStrong, "A ")}), Line("B")}, "A\nB",
         "{0,1,FS} {1,1,B} {2,1,N}"},
        {"white space around an italic word",
         {Line({Text(" A "), Seg(fb2::kInlineEmphasis, " big "), Text(" ")})}, "A big", "{0,2,L} {2,3,I}"},
        {"only an empty line", {Empty()}, "\n", "{0,1,E}"},
    };
    for (const auto& c : cases) {
        Book b;
        b.Heading(MakeTitle(c.items));
        // An assertion that stops the test, since the first entry is read right after it.
        ASSERT_EQ(b.sb.Entries().size(), 1u) << c.name;
        const ContentRef& e = b.sb.Entries()[0];
        EXPECT_EQ(b.TextOf(e), c.text) << c.name;
        EXPECT_EQ(b.Events(e), c.events) << c.name;
        EXPECT_EQ(e.StyleSpec, "h1 T") << c.name;
        EXPECT_EQ(e.HeadingLevel, 1) << c.name;
        EXPECT_TRUE(e.Style.empty()) << c.name;  // resolved when the storyline is built
    }

    // Line styles that resolve to nothing leave their ranges to the base line height.
    Book b;
    // "U" gets its line styles from Heading without any properties, unlike "T", so no line has a
    // difference to show and one event covers the 3 characters of "A\nB".
    b.Heading(MakeTitle({Line("A"), Line("B")}), "U", 3);
    ASSERT_EQ(b.sb.Entries().size(), 1u);
    EXPECT_EQ(b.Events(b.sb.Entries()[0], 3), "{0,3,L}");
    EXPECT_EQ(b.sb.Entries()[0].StyleSpec, "h3 U");
    EXPECT_EQ(b.Props(registerTitleBaseLineHeightStyle(b.reg)), "line_height=1.0101lh");
    // A bold run in a heading that is bold already changes nothing.
    Book bold;
    // "U" does not reset the weight to normal as "T" does, so the heading stays bold and the 5
    // characters of "A big" share one event.
    bold.Heading(MakeTitle({Line({Text("A "), Seg(fb2::kInlineStrong, "big")})}), "U");
    EXPECT_EQ(bold.Events(bold.sb.Entries().at(0)), "{0,5,L}");

    // Nothing to write: no entry.
    Book n;
    // No items, a line of spaces and a null title are tried on the same Book, so an entry from any
    // of them fails the check below. A lone empty line is different: it writes "\n", as in the
    // cases above.
    n.Heading(MakeTitle({}));
    n.Heading(MakeTitle({Line("   ")}));
    addTitleAsHeading(&n.state, nullptr, n.root, "T", 1, n.sb, &n.reg, nullptr, n.acc, nullptr);
    EXPECT_TRUE(n.sb.Entries().empty());
}

TEST(Titles, PositionsOfTheFirstLineOnly) {
    Book b;
    // Makes "n1" a known note, so that the link to "#n1" below counts as a note reference and gets
    // a position of its own.
    b.c.FootnotesIndex.emplace("n1", fb2::FootnoteRef{});
    b.Heading(MakeTitle({Empty(), Line({Text("First")}, "t1"),
                         Line({Text("Second "), Link("#n1", {Seg(fb2::kInlineSup, "1")})}, "t2")}));
    ASSERT_EQ(b.sb.Entries().size(), 1u);
    const std::int64_t eid = b.sb.Entries()[0].EID;
    // The anchor is at 0, the start of the entry, although "First" itself begins at 1 after the
    // break of the empty line.
    EXPECT_EQ(b.ids.at("t1"), (position::anchorTarget{eid, 0}));
    EXPECT_EQ(b.ids.count("t2"), 0u);
    // "\n", "First", "\n", "Second ": the reference starts at 14.
    EXPECT_EQ(b.ids.at("ref-n1-1"), (position::anchorTarget{eid, 14}));
}

TEST(Titles, PictureLineInAHeading) {
    Book b;
    // The space beside the picture does not make its line a text line, and the empty line before
    // it leaves no entry or break, so three entries are expected.
    b.Heading(MakeTitle({Line("A", "t1"), Empty(), Line({Text(" "), Picture("#pic")}), Line("C")}), "T", 2);
    const auto& e = b.sb.Entries();
    ASSERT_EQ(e.size(), 3u);
    EXPECT_EQ(e[0].HeadingLevel, 2);
    EXPECT_EQ(b.TextOf(e[0]), "A");
    // The picture is held as a raw entry, so its heading level is read from that structure and not
    // from the HeadingLevel field. The assertion guards the dereference below.
    ASSERT_TRUE(e[1].RawEntry.has_value());
    EXPECT_EQ(e[1].RawEntry->GetInt(SymYjHeadingLevel), 2);
    EXPECT_EQ(e[2].HeadingLevel, 2);
    EXPECT_EQ(b.TextOf(e[2]), "C");
    EXPECT_EQ(b.ids.at("t1"), (position::anchorTarget{e[0].EID, 0}));
    // The line after the picture has the extra class, its top margin.
    EXPECT_NE(b.Props(e[2].Style).find("margin_top=0.599999lh"), std::string::npos) << b.Props(e[2].Style);
    // The counterpart of the check above: the line before the picture must not have that margin.
    EXPECT_EQ(b.Props(e[0].Style).find("margin_top=0.599999lh"), std::string::npos) << b.Props(e[0].Style);
    // The first line takes the first-line style, the others the next-line style.
    EXPECT_NE(b.Props(e[0].Style).find("text_background_color=1"), std::string::npos) << b.Props(e[0].Style);
    EXPECT_NE(b.Props(e[2].Style).find("text_background_color=2"), std::string::npos) << b.Props(e[2].Style);

    // As paragraphs at level 0 (poem titles): a picture line is a block picture and the
    // next line gets no extra class.
    Book p;
    const fb2::Title poem = MakeTitle({Line({Picture("#pic")}), Line("C")});
    addTitleAsParagraphs(&p.state, &poem, p.root, "T", 0, p.sb, &p.reg, &p.images, p.acc, &p.ids);
    ASSERT_EQ(p.sb.Entries().size(), 2u);
    EXPECT_EQ(p.sb.Entries()[0].Type, SymImage);
    EXPECT_EQ(p.sb.Entries()[1].HeadingLevel, 0);
    EXPECT_EQ(p.Props(p.sb.Entries()[1].Style).find("margin_top=0.599999lh"), std::string::npos);
}

TEST(Titles, StyleNamesExist) {
    // Starts from a plain registry, not the default one, so the names found below must come from
    // the call under test.
    StyleRegistry reg;
    // The irregular spaces check that the class list is split into "chapter-title" and "wrap-x"
    // without empty names getting in the way.
    markTitleStylesUsed(" chapter-title  wrap-x ", "X-header", &reg);
    for (const char* n : {"X-header", "X-header-first", "X-header-next", "X-header-break", "X-header-emptyline",
                          "chapter-title", "wrap-x"}) {
        EXPECT_NE(reg.Find(n), nullptr) << n;
        // Despite the function's name, the styles are just made to exist; they are not marked as
        // used.
        EXPECT_FALSE(reg.IsUsed(n)) << n;
    }
    EXPECT_EQ(reg.Find("X-header-first")->Parent, "X-header");
    // A null registry must be accepted; there is no result to compare, so returning normally is
    // the check.
    markTitleStylesUsed("a", "b", nullptr);
}
