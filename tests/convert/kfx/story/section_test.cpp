// Sections and their flow items as storyline entries: the order of a section's parts and
// their margin containers, chapter and section title blocks, annotations, nested
// sections emitted in place or handed back for a storyline of their own with their
// contents entries, empty lines as pending space around paragraphs, tables and images,
// drop-cap pairs; poems, cites and footnote sections with the marks of floating
// footnotes and their back-link callback.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

#include "convert/kfx/model/numbers.h"
#include "convert/kfx/model/readers.h"
#include "convert/kfx/story/accumulator.h"
#include "convert/kfx/story/builder.h"
#include "convert/kfx/story/section.h"
#include "convert/kfx/story/testing.h"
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

// What one test needs to emit sections, plus readers that turn the resulting entries into short
// strings. The order of the members matters: state is built on c and sb on the address of reg, so
// c and reg have to be declared first. A copy would still refer to the members of the original, so
// each test makes its own Book. Results pile up in sb, ids, toc and split over several Emit calls.
struct Book {
    StyleRegistry reg = style::DefaultStyleRegistry();
    content::Content c;
    content::WriterState state{c};
    ContentAccumulator acc{1};
    StorylineBuilder sb{"l1", "c1", 1000, &reg};
    // Keys are picture ids without the "#" of a link. "wide" and "narrow" are 512 and 511 pixels
    // wide, one on each side of the width from which a picture can float.
    imageResourceInfoByID images{{"pic", {"e1", 32, 16, {}}},
                                 {"wide", {"e2", 512, 300, {}}},
                                 {"narrow", {"e3", 511, 300, {}}},
                                 {"vig", {"e4", 100, 20, {}}}};
    eidByFB2ID ids;
    std::vector<TOCEntry> toc;
    std::vector<sectionWorkItem> split;

    // Classes made visible: each gives its own text indent, which Describe shows as the
    // class name.
    static constexpr const char* kMarkers[] = {
        "section-subtitle", "epigraph-subtitle", "annotation-subtitle", "cite-subtitle", "footnote-subtitle",
        "text-author",      "verse",             "poem-subtitle",       "stanza-subtitle", "poem-title-first",
        "stanza-title-first", "footnote-title-first", "footnote-title-next", "odd"};

    Book() {
        c.Book = std::make_unique<fb2::FictionBook>();
        // An empty line is half a line, as the book's stylesheet usually has it.
        reg.Register(StyleDef{"emptyline", {}, StructValue().Set(SymMarginTop, Em(1)), false, false});
        // Marker number i, counted from 1, gets an indent of i * 0.01 em: "text-author" is the
        // sixth and gets 0.06. Marker() repeats this same walk, so the start and the step have to
        // agree in both places.
        double indent = 0.01;
        for (const char* m : kMarkers) {
            reg.Register(StyleDef{m, {}, StructValue().Set(SymTextIndent, Em(indent)), false, false});
            indent += 0.01;
        }
    }
    // The marker class an entry's style shows, or "".
    std::string Marker(const ContentRef& e) const {
        // Works back from the entry's resolved style to a class: the style's text indent is
        // compared with the indents handed out in the constructor. An unknown style, a style
        // without an indent and an indent that fits no marker all give "".
        const StyleDef* def = reg.Find(e.Style);
        const Value* v = def != nullptr ? def->Properties.Find(SymTextIndent) : nullptr;
        const auto m = v != nullptr ? measureParts(*v) : std::nullopt;
        if (!m) return "";
        double indent = 0.01;
        for (const char* name : kMarkers) {
            // The indents are sums of doubles, so equality is tested with a tolerance, far below
            // the step of 0.01 between two markers.
            if (std::abs(m->value - indent) < 1e-6) return name;
            indent += 0.01;
        }
        return "";
    }

    // The defaults describe a top-level chapter. Contents entries and split-off sections are
    // appended to toc and split, which are not cleared between calls.
    common::Status Emit(const fb2::Section& s, int depth = 1, int titleDepth = 1, int rootDepth = 1) {
        return processStorylineSectionContent(&state, &s, sb, &reg, &images, acc, depth, titleDepth, rootDepth, toc,
                                              split, &ids);
    }
    // Without a second argument the callback is an empty function object.
    void Footnote(const fb2::Section& s, const kfxBacklinkCallback& cb = {}) {
        processFootnoteSectionContent(&state, &s, sb, &reg, &images, acc, &ids, cb);
    }
    // The items of a section's content (no title: no title block).
    void Items(std::vector<fb2::FlowItem> items) {
        fb2::Section s = Sec("", {}, std::move(items));
        // A failing ASSERT leaves just this helper, not the test that called it; the test goes on
        // with whatever entries exist.
        ASSERT_TRUE(Emit(s));
    }

    std::string TextOf(const ContentRef& e) const {
        // The accumulator is never finished in these tests, so texts are read from a snapshot. An
        // unknown chunk name gives "?", while an offset past the end of a known chunk throws.
        const auto snap = acc.Snapshot();
        auto it = snap.find(e.ContentName);
        return it == snap.end() ? "?" : it->second.at(static_cast<std::size_t>(e.ContentOffset));
    }
    std::string Props(const std::string& style) const {
        // The description is searched for pieces such as "margin_left=-1em", so a style that is
        // not registered gives a text that matches none of them.
        const StyleDef* def = reg.Find(style);
        return def == nullptr ? "<none>" : style::testing::Describe(def->Properties);
    }

    // The containers around an entry, outermost first: "section/poem/stanza(384)".
    std::string Path(const ContentRef& e) const {
        std::vector<std::string> parts;
        // Climbs from the innermost container to the root by parentID; id 0 stands for no
        // container. Each part is inserted at the front, which turns the climb into
        // outermost-first order. An id the builder does not know ends the climb, and the path is
        // then shorter.
        for (std::int64_t id = e.ContainerID; id != 0;) {
            const auto* c = sb.Container(id);
            if (c == nullptr) break;
            std::string part(String(c->kind));
            // Flags are printed as a plain decimal number and left out when zero, so
            // "section/annotation" and "section/annotation(512)" are different expectations.
            if (c->flags != 0) part += "(" + std::to_string(c->flags) + ")";
            parts.insert(parts.begin(), part);
            id = c->parentID;
        }
        std::string out;
        for (const auto& p : parts) out += (out.empty() ? "" : "/") + p;
        return out;
    }

    // "path: text 'words'", "path: image e1", "path: table", "path: block spec [children]".
    std::string Describe(const ContentRef& e) const {
        // The kinds are tried in a fixed order: picture and table first, then an entry with
        // children, then a raw entry, and text last, because TextOf() makes sense just for an
        // entry that refers to a text chunk. Children are described with their own full path, so a
        // block shows both where it stands and which containers lie around its content.
        std::string out = Path(e) + ": ";
        if (e.Type == SymImage) return out + "image " + e.ResourceName();
        if (e.Type == SymTable) return out + "table";
        if (!e.childRefs.empty()) {
            out += "block " + e.StyleSpec + " [";
            for (std::size_t i = 0; i < e.childRefs.size(); ++i)
                out += (i ? ", " : "") + Describe(e.childRefs[i]);
            return out + "]";
        }
        if (e.RawEntry) return out + "raw";
        out += "text '" + TextOf(e) + "'";
        // The heading level and the marker are added when present, as in "text 'Ode'
        // {poem-title-first}" or "text 'T' h1".
        if (e.HeadingLevel > 0) out += " h" + std::to_string(e.HeadingLevel);
        if (std::string m = Marker(e); !m.empty()) out += " {" + m + "}";
        return out;
    }
    std::vector<std::string> Entries() const {
        std::vector<std::string> out;
        for (const auto& e : sb.Entries()) out.push_back(Describe(e));
        return out;
    }
    const ContentRef& Entry(std::size_t i) const { return sb.Entries().at(i); }
};

using Lines = std::vector<std::string>;

}  // namespace

TEST(Sections, PartsInOrderWithTheirContainersAndTargets) {
    Book b;
    b.c.Book->VignetteIDs[common::VignettePosChapterTitleTop()] = "vig";
    // The subtitle names the style "odd" itself and keeps it instead of getting the
    // section-subtitle class. The picture "missing" is not in the images table.
    fb2::Section s = Sec("s1", {"Chapter One"},
                         {ParaItem("First", "", "p1"), SubtitleItem("Between", "odd"), ParaItem("Second"),
                          ImageItem("#pic", "i1", "a picture"), ImageItem("#missing", "i2")});
    fb2::Epigraph ep;
    ep.Flow = FlowOf({ParaItem("Wise words")}, "ep1");
    ep.TextAuthors.push_back(Para("Someone"));
    s.Epigraphs.push_back(std::move(ep));
    // Set after the epigraph and before the annotation, which is also where it is expected in the
    // output: title, epigraph, section image, annotation, content.
    s.Image = fb2::MakePtr<fb2::Image>();
    s.Image->Href = "#pic";
    s.Image->ID = "simg";
    s.Annotation = fb2::MakePtr<fb2::Flow>(FlowOf({ParaItem("About it")}, "ann"));
    // A value from outside, to see that emitting the section puts the former title back.
    b.state.CurrentSectionTitle = "outer";

    ASSERT_TRUE(b.Emit(s));
    // The vignette is the first child of the title block, in front of the title text. The missing
    // picture leaves no entry at all, so the list ends with the picture i1.
    EXPECT_EQ(b.Entries(),
              (Lines{"section: block chapter-title [section/title-block(1): image e4, section/title-block(1): text 'Chapter One' h1]",
                     "section/epigraph(256): text 'Wise words'",
                     "section/epigraph(256): text 'Someone' {text-author}",
                     "section: image e1",
                     "section/annotation(512): text 'About it'",
                     "section: text 'First'",
                     "section: text 'Between' {odd}",
                     "section: text 'Second'",
                     "section: image e1"}));
    EXPECT_EQ(b.state.CurrentSectionTitle, "outer");

    // Every id points at the first entry made for it; the missing picture gets none.
    const auto eid = [&](std::size_t i) { return b.Entry(i).EID; };
    EXPECT_EQ(b.ids.at("s1").EID, eid(0));
    EXPECT_EQ(b.ids.at("ep1").EID, eid(1));
    // Both pictures use resource e1, at entries 3 and 8. The ids have to lead to their own entries
    // and not to the first use of the resource.
    EXPECT_EQ(b.ids.at("simg").EID, eid(3));
    EXPECT_EQ(b.ids.at("ann").EID, eid(4));
    EXPECT_EQ(b.ids.at("p1").EID, eid(5));
    EXPECT_EQ(b.ids.at("i1").EID, eid(8));
    EXPECT_FALSE(b.ids.contains("i2"));
    // The section handed to Emit is titled and still makes no contents entry here; entries come
    // from the sections nested in it.
    EXPECT_TRUE(b.toc.empty());
    EXPECT_TRUE(b.split.empty());

    // The section container has the section style's margins; every container is closed.
    ASSERT_GT(b.sb.ContainerCount(), 0u);
    // Container ids start at 1 and the section's container is opened first, so 1 is the section. A
    // current container of 0 means that each opened container was closed again.
    EXPECT_EQ(b.sb.Container(1)->kind, ContainerSection);
    EXPECT_EQ(b.sb.CurrentContainerID(), 0);
    const auto [mt, mb] = b.sb.GetContainerMargins(1);
    // The expected margins are worked out from the same registry instead of being written as
    // numbers, so a change of the default styles does not break this check.
    const auto [wantMT, wantMB] = style::NewStyleContext(&b.reg).ExtractContainerMargins("div", "section");
    EXPECT_EQ(mt, wantMT);
    EXPECT_EQ(mb, wantMB);
}

TEST(Sections, TheSectionTitleIsCurrentWhileItsContentIsEmitted) {
    // A footnote reference records the title of the section it stands in.
    Book b;
    // The note has to be in the index for the links to it to be recorded as references.
    b.c.FootnotesIndex["n1"] = {};
    fb2::Section inner = Sec("", {"Inner"}, {ParaItem(Para({Link("#n1", {Text("1")})}))});
    // The second link stands after the nested section, so it shows that the outer title is current
    // again once the nested section has ended.
    fb2::Section outer = Sec("", {"Outer"}, {SectionItem(std::move(inner)), ParaItem(Para({Link("#n1", {Text("2")})}))});
    b.state.CurrentSectionTitle = "before";
    ASSERT_TRUE(b.Emit(outer));
    const auto& refs = b.state.BackLinkIndex.at("n1");
    ASSERT_EQ(refs.size(), 2u);
    EXPECT_EQ(refs[0].SectionTitle(), "Inner");
    EXPECT_EQ(refs[1].SectionTitle(), "Outer");
    EXPECT_EQ(b.state.CurrentSectionTitle, "before");
}

TEST(Sections, TitleBlocksByDepth) {
    struct Case {
        int depth, titleDepth, rootDepth;
        const char* wrapper;
        int level;
    };
    // Title depth 1 gives a chapter title whatever the depth. In the other rows the title and wrap
    // classes carry depth - rootDepth + 1, held between 2 and 6, while the vig class and the
    // heading level carry the depth itself, at most 6. So {4, 2, 2} gives h3 with vig-h4 and level
    // 4, {2, 2, 2} is raised from 1 to h2, and {9, 3, 1} is cut from 9 to h6.
    const Case cases[] = {
        {1, 1, 1, "chapter-title", 1},
        {3, 1, 1, "chapter-title", 1},  // untitled ancestors: still a chapter
        {4, 2, 2, "section-title section-title-h3 section-title-wrap-h3 section-title-vig-h4", 4},
        {9, 3, 1, "section-title section-title-h6 section-title-wrap-h6 section-title-vig-h6", 6},
        {2, 2, 2, "section-title section-title-h2 section-title-wrap-h2 section-title-vig-h2", 2},
        {2, 2, 1, "section-title section-title-h2 section-title-wrap-h2 section-title-vig-h2", 2},
    };
    for (const auto& c : cases) {
        Book b;
        ASSERT_TRUE(b.Emit(Sec("", {"T"}, {}), c.depth, c.titleDepth, c.rootDepth));
        ASSERT_EQ(b.sb.Entries().size(), 1u) << c.wrapper;
        const ContentRef& w = b.Entry(0);
        EXPECT_EQ(w.StyleSpec, c.wrapper);
        // Without a vignette the title text is the single child, and the heading level sits on it,
        // not on the wrapper.
        ASSERT_EQ(w.childRefs.size(), 1u);
        EXPECT_EQ(w.childRefs[0].HeadingLevel, c.level) << c.wrapper;
    }

    // A title that gives no text still opens its block; its section then counts as
    // untitled.
    Book b;
    // The title exists but its one line is empty, which is different from a section without a
    // title.
    fb2::Section s = Sec("", {""}, {ParaItem("x")});
    ASSERT_TRUE(b.Emit(s));
    // Container 1 is the section and container 2 the title block; the paragraph opens none.
    EXPECT_EQ(b.sb.ContainerCount(), 2u);
    EXPECT_EQ(b.sb.Container(2)->kind, ContainerTitleBlock);
}

TEST(Sections, Annotations) {
    // One item (or none): an annotation container that forces its bottom margin onto the
    // last child, no wrapper. More: a block named "annotation" whose EID is the target.
    {
        Book b;
        fb2::Section s = Sec("", {}, {});
        s.Annotation = fb2::MakePtr<fb2::Flow>(FlowOf({ParaItem("One")}, "a"));
        ASSERT_TRUE(b.Emit(s));
        // With a single item the id of the annotation leads straight to the paragraph, as there is
        // no wrapper entry that could carry it.
        EXPECT_EQ(b.Entries(), (Lines{"section/annotation(512): text 'One'"}));
        EXPECT_EQ(b.ids.at("a").EID, b.Entry(0).EID);
    }
    {
        Book b;
        fb2::Section s = Sec("", {}, {});
        s.Annotation =
            fb2::MakePtr<fb2::Flow>(FlowOf({ParaItem("One"), SubtitleItem("Two"), ImageItem("#pic")}, "a"));
        ASSERT_TRUE(b.Emit(s));
        // The children's path shows "annotation" without a flag number: in the wrapped form the
        // container does not force its bottom margin onto the last child.
        EXPECT_EQ(b.Entries(), (Lines{"section: block annotation [section/annotation: text 'One', "
                                      "section/annotation: text 'Two' {annotation-subtitle}, "
                                      "section/annotation: image e1]"}));
        EXPECT_EQ(b.ids.at("a").EID, b.Entry(0).EID);
    }
    {
        Book b;
        fb2::Section s = Sec("", {}, {});
        // An annotation that is present but has no items, unlike a null pointer, still opens its
        // container and closes it again, though it adds no entry.
        s.Annotation = fb2::MakePtr<fb2::Flow>();
        ASSERT_TRUE(b.Emit(s));
        EXPECT_TRUE(b.sb.Entries().empty());
        ASSERT_EQ(b.sb.ContainerCount(), 2u);
        EXPECT_EQ(b.sb.Container(2)->kind, ContainerAnnotation);
        EXPECT_EQ(b.sb.Container(2)->flags, FlagForceTransferMBToLastChild);
        EXPECT_EQ(b.sb.CurrentContainerID(), 0);
    }
}

TEST(Sections, NonTrivialContent) {
    const auto withAnnotation = [](std::vector<fb2::FlowItem> items) {
        fb2::Section s = Sec("", {}, {});
        s.Annotation = fb2::MakePtr<fb2::Flow>(FlowOf(std::move(items)));
        return s;
    };
    fb2::Section withEpigraph = Sec("", {}, {});
    // A default epigraph with no flow items and no author. Its mere presence makes the section
    // non-trivial, while an annotation has to hold an item.
    withEpigraph.Epigraphs.emplace_back();
    struct Case {
        const char* name;
        fb2::Section section;
        bool want;
    };
    // Pictures and empty lines directly in the content do not count, nor does a title without
    // text. A poem or a cite counts even when empty. An empty line counts inside an annotation
    // although it does not in the content. Nested sections are judged by the same rules, so a
    // section that holds just a section of pictures stays trivial.
    Case cases[] = {
        {"images and empty lines", Sec("", {}, {ImageItem("#pic"), EmptyLineItem(), ImageItem("#wide")}), false},
        {"an empty title", Sec("", {""}, {ImageItem("#pic")}), false},
        {"a title", Sec("", {"T"}, {}), true},
        {"an epigraph", std::move(withEpigraph), true},
        {"an empty annotation", withAnnotation({}), false},
        {"an annotation item", withAnnotation({EmptyLineItem()}), true},
        {"a paragraph", Sec("", {}, {ParaItem("x")}), true},
        {"a table", Sec("", {}, {TableItem("x")}), true},
        {"a poem", Sec("", {}, {PoemItem({})}), true},
        {"a cite", Sec("", {}, {CiteItem({})}), true},
        {"a nested section of images", Sec("", {}, {SectionItem(Sec("", {}, {ImageItem("#pic")}))}), false},
        {"a nested section with text", Sec("", {}, {SectionItem(Sec("", {}, {ParaItem("x")}))}), true},
    };
    for (auto& c : cases) {
        EXPECT_EQ(sectionHasNonTrivialContent(&c.section), c.want) << c.name;
        // Only a non-trivial section's container takes the section style's margins.
        Book b;
        // Gives the section style a top margin that is surely above zero, so the sign of the
        // container's margin tells whether the style was applied.
        b.reg.Register(StyleDef{"section", {}, StructValue().Set(SymMarginTop, Em(1.2)), false, false});
        ASSERT_TRUE(b.Emit(c.section));
        const auto [mt, mb] = b.sb.GetContainerMargins(1);
        EXPECT_EQ(mt > 0, c.want) << c.name << " " << mt;
    }
    EXPECT_FALSE(sectionHasNonTrivialContent(nullptr));
    Book b;
    ASSERT_TRUE(b.Emit(*fb2::MakePtr<fb2::Section>()));
    std::vector<TOCEntry> toc;
    std::vector<sectionWorkItem> split;
    // Called directly because Emit takes a reference and cannot pass null. A null section is
    // accepted with a good status, adds no entry and leaves no container open.
    ASSERT_TRUE(processStorylineSectionContent(&b.state, nullptr, b.sb, &b.reg, &b.images, b.acc, 1, 1, 1, toc, split,
                                               &b.ids));
    EXPECT_TRUE(b.sb.Entries().empty());
    EXPECT_EQ(b.sb.CurrentContainerID(), 0);
}

TEST(Sections, NestedSectionsInPlaceOrSplitOff) {
    // The book starts sections at depth 2 on a new page; depth 3 stays in place.
    Book b;
    // Maps a section depth to whether a section at that depth starts a new page. The chapter is at
    // depth 1, so its nested sections are at depth 2.
    b.c.Book->SetSectionPageBreaks({{2, true}, {3, false}});
    b.c.Book->VignetteIDs[common::VignettePosSectionEnd()] = "vig";
    fb2::Section broken = Sec("b", {"Broken"}, {ParaItem("later")});
    // The nested section "u" is at depth 2 like "Broken" but has no title, and stays in place. No
    // section-end vignette is expected in the entries: neither the chapter handed to Emit nor the
    // untitled section gets one.
    fb2::Section chapter =
        Sec("ch", {"Chapter"},
            {ParaItem("intro"), SectionItem(Sec("u", {}, {ParaItem("untitled, not split")})), SectionItem(broken)});
    ASSERT_TRUE(b.Emit(chapter));
    EXPECT_EQ(b.Entries(),
              (Lines{"section: block chapter-title [section/title-block(1): text 'Chapter' h1]", "section: text 'intro'",
                     "section/section: text 'untitled, not split'"}));
    ASSERT_EQ(b.split.size(), 1u);
    // The work item points at the section inside the chapter's own tree, here the third content
    // item, and not at a copy. The tree therefore has to outlive the split list.
    EXPECT_EQ(b.split[0].section, chapter.Content[2].Section().get());
    // Both depths are one more than the chapter's own 1.
    EXPECT_EQ(b.split[0].depth, 2);
    EXPECT_EQ(b.split[0].titleDepth, 2);
    EXPECT_EQ(b.split[0].parentEntry, nullptr);
    EXPECT_FALSE(b.split[0].isTopLevel || b.split[0].isChapterEnd);
    EXPECT_TRUE(b.toc.empty());
    // A section that was split off has no entry yet, so its id has no target until its own
    // storyline is made.
    EXPECT_FALSE(b.ids.contains("b"));
    EXPECT_TRUE(b.ids.contains("u"));

    // In place at depth 3 (a storyline rooted at 2): titled sections get an entry and a
    // section-end vignette; untitled ones pass their titled descendants' entries on to
    // the titled sibling before them, or to the list when there is none.
    Book n;
    // The storyline is rooted at depth 2, so the direct children are at depth 3, where no page
    // break is wanted, and their children at depth 4, which the map does not mention. Both kinds
    // stay in place.
    n.c.Book->SetSectionPageBreaks({{2, true}, {3, false}});
    n.c.Book->VignetteIDs[common::VignettePosSectionEnd()] = "vig";
    // The first untitled section has no titled sibling before it, so A goes to the list itself. B
    // makes an entry of its own and takes in B1. The last untitled section follows B, so C becomes
    // B's second child. The list ends up as A and B, with B holding b1 and c.
    fb2::Section part = Sec(
        "p", {"Part"},
        {SectionItem(Sec("", {}, {SectionItem(Sec("a", {"A"}, {ParaItem("a")}))})),
         SectionItem(Sec("b", {"B"}, {SectionItem(Sec("b1", {"B1"}, {ParaItem("b1")}))})),
         SectionItem(Sec("", {}, {SectionItem(Sec("c", {"C"}, {ParaItem("c")}))}))});
    ASSERT_TRUE(n.Emit(part, 2, 2, 2));
    ASSERT_EQ(n.toc.size(), 2u);
    EXPECT_EQ(n.toc[0].ID, "a");
    EXPECT_EQ(n.toc[0].Title, "A");
    EXPECT_TRUE(n.toc[0].IncludeInTOC);
    EXPECT_EQ(n.toc[1].ID, "b");
    ASSERT_EQ(n.toc[1].Children.size(), 2u);
    EXPECT_EQ(n.toc[1].Children[0].ID, "b1");
    EXPECT_EQ(n.toc[1].Children[1].ID, "c");
    // A contents entry leads to the same place as a link to the section's id.
    EXPECT_EQ(n.toc[0].FirstEID, n.ids.at("a").EID);
    EXPECT_EQ(n.toc[1].FirstEID, n.ids.at("b").EID);
    EXPECT_TRUE(n.split.empty());
    int vignettes = 0;
    for (const auto& e : n.sb.Entries()) vignettes += e.Type == SymImage && e.ResourceName() == "e4";
    EXPECT_EQ(vignettes, 4);  // after A, B1, B and C
    // Entry 0 is the title of Part and entry 1 the title of A, because the untitled section
    // between them makes no entry. A is at depth 4 under a root at depth 2: 4 - 2 + 1 gives h3,
    // and its own depth gives vig-h4.
    EXPECT_EQ(n.Entry(0).StyleSpec, "section-title section-title-h2 section-title-wrap-h2 section-title-vig-h2");
    EXPECT_EQ(n.Entry(1).StyleSpec, "section-title section-title-h3 section-title-wrap-h3 section-title-vig-h4");

    // The split-off sections of an in-place section follow those of its parent.
    Book d;
    d.c.Book->SetSectionPageBreaks({{3, true}});
    // X and Y at depth 2 stay in place and x1 and y1 at depth 3 are split off. The paragraph after
    // x1 is still emitted with X.
    fb2::Section top = Sec("", {"Top"},
                           {SectionItem(Sec("", {"X"}, {SectionItem(Sec("x1", {"X1"}, {})), ParaItem("x")})),
                            SectionItem(Sec("", {"Y"}, {SectionItem(Sec("y1", {"Y1"}, {}))}))});
    ASSERT_TRUE(d.Emit(top));
    // Split-off sections are listed in document order across their parents, so x1 comes before y1.
    ASSERT_EQ(d.split.size(), 2u);
    EXPECT_EQ(d.split[0].section->ID, "x1");
    EXPECT_EQ(d.split[0].depth, 3);
    EXPECT_EQ(d.split[0].titleDepth, 3);
    EXPECT_EQ(d.split[1].section->ID, "y1");
    ASSERT_EQ(d.toc.size(), 2u);
    // X has its contents entry already, but the split-off x1 has not been added to its children.
    EXPECT_TRUE(d.toc[0].Children.empty());
}

TEST(Sections, SectionsInsideOtherFlowsStayInPlaceWithoutContentsEntries) {
    // Inside a cite, an epigraph or an annotation a section is emitted where it stands,
    // even where the book would start it on a new page, and it makes no contents entry.
    Book b;
    // Both depths are set to start a new page, so a nested section of the ordinary content with a
    // title would be split off here.
    b.c.Book->SetSectionPageBreaks({{2, true}, {3, true}});
    fb2::Cite cite;
    cite.Items.push_back(ParaItem("quoted"));
    cite.Items.push_back(SectionItem(Sec("cs", {"In a cite"}, {ParaItem("cited text")})));
    fb2::Section s = Sec("", {"Chapter"}, {CiteItem(std::move(cite))});
    fb2::Epigraph ep;
    ep.Flow = FlowOf({SectionItem(Sec("es", {}, {ParaItem("epigraph text")}))});
    s.Epigraphs.push_back(std::move(ep));
    ASSERT_TRUE(b.Emit(s));
    // The title of the section in the cite gets level 2 as in ordinary nesting. The path keeps the
    // enclosing flow's container, which shows that the section is emitted inside it.
    EXPECT_EQ(b.Entries(),
              (Lines{"section: block chapter-title [section/title-block(1): text 'Chapter' h1]",
                     "section/epigraph(256)/section: text 'epigraph text'",
                     "section/cite(256): text 'quoted'",
                     "section/cite(256)/section: block section-title section-title-h2 section-title-wrap-h2 "
                     "section-title-vig-h2 [section/cite(256)/section/title-block(1): text 'In a cite' h2]",
                     "section/cite(256)/section: text 'cited text'"}));
    EXPECT_TRUE(b.toc.empty());
    EXPECT_TRUE(b.split.empty());
    // A titled section's id leads to its title block, an untitled one's to its first paragraph.
    EXPECT_EQ(b.ids.at("cs").EID, b.Entry(3).EID);
    EXPECT_EQ(b.ids.at("es").EID, b.Entry(1).EID);
}

namespace {

// One word per entry with the empty-line marks it carries: "a strip bottom=m",
// "e2 float fixed", "spacer", "table top=m"; m is one empty line's space.
std::string Spacing(const Book& b, const ContentRef& e, double m) {
    std::string out;
    if (e.Type == SymImage) {
        out = e.ResourceName();
        if (e.IsFloatImage) out += " float";
        // Recognised by the resolved top margin in the style's description, so the word shows what
        // the style came to and not what the entry asked for.
        if (b.Props(e.Style).find("margin_top=2.6lh") != std::string::npos) out += " fixed";
    } else if (e.Type == SymContainer) {
        out = "spacer";
    } else if (e.Type == SymTable) {
        out = "table";
    } else {
        out = b.TextOf(e);
    }
    // The comparison with m is exact on purpose: the value has to be one empty line's space and
    // not a sum. Another number is printed in full, which makes a failure readable. A margin that
    // is not set prints nothing.
    const auto mark = [&](const char* name, const std::optional<double>& v) {
        if (v) out += std::string(" ") + name + "=" + (*v == m ? "m" : std::to_string(*v));
    };
    if (e.StripMarginBottom) out += " strip";
    mark("top", e.EmptyLineMarginTop());
    mark("bottom", e.EmptyLineMarginBottom());
    return out;
}

}  // namespace

TEST(EmptyLines, SpaceAroundParagraphsTablesAndImages) {
    // The space is asked of the style code with a throwaway Book, so the table below does not
    // depend on its number.
    const double m = [] {
        Book b;
        return style::NewStyleContext(&b.reg).GetEmptyLineMargin("emptyline", &b.reg);
    }();
    // With a space of zero the marks could not be told from an ordinary zero margin.
    ASSERT_GT(m, 0);
    using F = fb2::FlowItem;
    const auto P = [](const char* t) { return ParaItem(t); };
    const auto E = [] { return EmptyLineItem(); };
    const auto I = [](const char* id) { return ImageItem(std::string("#") + id); };
    struct Case {
        const char* name;
        std::vector<F> items;
        Lines want;
    };
    // Between texts, the first loses its own bottom margin and the second takes the space on top.
    // Before a picture the space goes to the bottom of the entry above instead. A wide picture
    // floats when it ends the flow or an empty line follows it, and not when a paragraph or
    // subtitle comes next; one of 511 pixels does not float. In the table case a single empty line
    // serves twice, for the table's top and for its bottom before the floating picture. A missing
    // picture leaves the space pending for the next paragraph.
    const Case cases[] = {
        {"two empty lines give the space of one", {P("a"), E(), E(), P("b")}, {"a strip", "b top=m"}},
        {"between two images a spacer", {I("wide"), E(), I("wide")}, {"e2", "spacer", "e2"}},
        {"before a wide image that ends the flow", {P("a"), E(), I("wide")}, {"a strip bottom=m", "e2 float fixed"}},
        {"before a wide image and its caption", {P("a"), E(), I("wide"), P("cap")}, {"a strip bottom=m", "e2", "cap"}},
        {"before a wide image and a subtitle",
         {P("a"), E(), I("wide"), SubtitleItem("cap")},
         {"a strip bottom=m", "e2", "cap"}},
        {"before a wide image and an empty line",
         {P("a"), E(), I("wide"), E()},
         {"a strip bottom=m", "e2 float fixed"}},
        {"before an image of 511 pixels", {P("a"), E(), I("narrow")}, {"a strip bottom=m", "e3"}},
        {"no empty line", {P("a"), I("wide")}, {"a", "e2"}},
        {"a table between",
         {P("a"), E(), TableItem("t"), I("wide")},
         {"a strip", "table top=m bottom=m", "e2 float fixed"}},
        {"a missing image keeps the space", {P("a"), E(), I("missing"), P("b")}, {"a strip", "b top=m"}},
        {"nothing before", {E(), I("wide")}, {"e2 float fixed"}},
        {"after an image", {I("pic"), E(), P("b")}, {"e1", "b top=m"}},
    };
    for (const auto& c : cases) {
        // A fresh Book for each case, so no space left pending by one case can reach the next.
        Book b;
        std::vector<F> items(c.items.begin(), c.items.end());
        b.Items(std::move(items));
        Lines got;
        for (const auto& e : b.sb.Entries()) got.push_back(Spacing(b, e, m));
        EXPECT_EQ(got, c.want) << c.name;
    }

    // Inside a block the space goes to the block's previous child, or nowhere.
    Book b;
    fb2::Section s = Sec("", {}, {});
    s.Image = fb2::MakePtr<fb2::Image>();
    s.Image->Href = "#pic";
    // Five items, so the annotation becomes a block with children. The first empty line has
    // nothing before it inside the block.
    s.Annotation = fb2::MakePtr<fb2::Flow>(FlowOf({E(), I("wide"), P("x"), E(), I("wide")}));
    ASSERT_TRUE(b.Emit(s));
    ASSERT_EQ(b.sb.Entries().size(), 2u);
    // The section's picture stands right before the block but outside it, and must not receive the
    // space of the block's first empty line.
    EXPECT_EQ(Spacing(b, b.Entry(0), m), "e1");
    Lines inBlock;
    for (const auto& e : b.Entry(1).childRefs) inBlock.push_back(Spacing(b, e, m));
    // The first wide picture is followed by text and does not float. The second ends the block and
    // floats, with its space on the bottom of "x".
    EXPECT_EQ(inBlock, (Lines{"e2", "x strip bottom=m", "e2 float fixed"}));
}

TEST(EmptyLines, TheSpaceIsSharedByPositionsOfOneRoot) {
    // An empty line inside a cite is still pending for the section's next image.
    Book b;
    fb2::Cite cite;
    cite.Items.push_back(ParaItem("quoted"));
    cite.Items.push_back(EmptyLineItem());
    // The empty line is the last item of the cite, so its space has to survive the closing of the
    // cite's container and then go back to the paragraph in it.
    b.Items({CiteItem(std::move(cite)), ImageItem("#wide")});
    ASSERT_EQ(b.sb.Entries().size(), 2u);
    EXPECT_TRUE(b.Entry(0).StripMarginBottom);
    EXPECT_TRUE(b.Entry(0).EmptyLineMarginBottom().has_value());
    EXPECT_TRUE(b.Entry(1).IsFloatImage);
}

TEST(Dropcaps, PairsWithNegativeMarginsShareOneWrapper) {
    // Has to run before the paragraphs are emitted. The two variants differ in the negative left
    // margin alone, so a difference in the result comes from that margin.
    const auto setUp = [](Book& b, bool negative) {
        StructValue props = StructValue().SetInt(SymDropcapLines, 3);
        if (negative) props.Set(SymMarginLeft, Em(-1));
        b.reg.Register(StyleDef{"has-dropcap", {}, props, false, false});
        b.reg.Register(StyleDef{"has-dropcap--dropcap", {}, StructValue().Set(SymFontSize, Em(3)), false, false});
    };
    {
        Book b;
        setUp(b, true);
        b.Items({ParaItem("Once upon a time", "has-dropcap", "p1"), ParaItem("there was", "", "p2"),
                 ParaItem("an end")});
        // Three paragraphs give two entries: the wrapper with the first two and then the third on
        // its own, so the pairing stops after the second.
        ASSERT_EQ(b.sb.Entries().size(), 2u);
        const ContentRef& w = b.Entry(0);
        ASSERT_EQ(w.childRefs.size(), 2u);
        EXPECT_EQ(b.TextOf(w.childRefs[0]), "Once upon a time");
        EXPECT_EQ(b.TextOf(w.childRefs[1]), "there was");
        EXPECT_TRUE(w.childRefs[0].StripMarginBottom);
        // The second paragraph's own bottom margin (the p style's) goes over the boundary.
        ASSERT_TRUE(w.childRefs[0].StripMarginBottomTransfer().has_value());
        // 1 / 1.2 is about 0.8333; it is the result of a division, hence the tolerance.
        EXPECT_NEAR(*w.childRefs[0].StripMarginBottomTransfer(), 1 / 1.2, 1e-6);
        // The negative margin is found on the wrapper, so it applies to the pair together.
        EXPECT_NE(b.Props(w.Style).find("margin_left=-1em"), std::string::npos) << b.Props(w.Style);
        // The id of the second paragraph leads to the child and not to the wrapper.
        EXPECT_EQ(b.ids.at("p2").EID, w.childRefs[1].EID);
        // The wrapper opens a container of its own inside the section's, and its kind is printed
        // as "section" too.
        EXPECT_EQ(b.Path(w.childRefs[0]), "section/section");
        EXPECT_EQ(b.TextOf(b.Entry(1)), "an end");
    }
    {
        // Without a negative side margin the drop cap is an ordinary paragraph.
        Book b;
        setUp(b, false);
        b.Items({ParaItem("Once upon a time", "has-dropcap"), ParaItem("there was")});
        ASSERT_EQ(b.sb.Entries().size(), 2u);
        EXPECT_TRUE(b.Entry(0).childRefs.empty());
        EXPECT_EQ(b.TextOf(b.Entry(1)), "there was");
    }

    // The margin handed from the first to the second.
    const auto mb = [](std::optional<double> lh, double em = 0) {
        StructValue s;
        if (lh) s.Set(SymMarginBottom, DimensionValue(*lh, SymUnitLh));
        if (em != 0) s.Set(SymMarginBottom, Em(em));
        return s;
    };
    struct Case {
        const char* name;
        StructValue first, second;
        double want;
    };
    // A positive margin of the second in lh wins, so 0.25 and 0.5 give 0.5. When the second has
    // none, the first's is used, but 0.5 is handed on while 1 / 1.2, about 0.83, gives 0. Margins
    // in em, zero and negative ones give 0 as well.
    const Case cases[] = {
        {"the second's", mb(0.25), mb(0.5), 0.5},
        {"the first's below one line", mb(0.5), mb({}), 0.5},
        {"the first's of one line", mb(1 / 1.2), mb({}), 0},
        {"in em", mb({}, 1), mb({}, 1), 0},
        {"zero", mb(0), mb(0), 0},
        {"negative", mb(-0.5), mb(-0.5), 0},
        {"none", mb({}), mb({}), 0},
    };
    for (const auto& c : cases) EXPECT_EQ(dropcapPairBoundaryMargin(c.first, c.second), c.want) << c.name;
}

TEST(Poems, ContainersClassesAndDate) {
    Book b;
    fb2::Poem poem;
    poem.ID = "poem1";
    poem.Title = TitleOf({"Ode"});
    fb2::Epigraph ep;
    ep.Flow = FlowOf({ParaItem("motto"), SubtitleItem("sub")}, "pe");
    poem.Epigraphs.push_back(std::move(ep));
    poem.Subtitles.push_back(Para("A subtitle"));
    fb2::Stanza st1;
    st1.Title = TitleOf({"I"});
    st1.Subtitle = fb2::MakePtr<fb2::Paragraph>(Para("first"));
    st1.Verses.push_back(Para("line one"));
    fb2::Stanza st2;
    st2.Verses.push_back(Para("line two"));
    poem.Stanzas.push_back(std::move(st1));
    poem.Stanzas.push_back(std::move(st2));
    poem.TextAuthors.push_back(Para("Poet"));
    poem.Date = fb2::Date{"spring 1830", {}, {}};
    b.Items({PoemItem(std::move(poem))});
    // The order is title, epigraph, subtitle, stanzas, author and date. Unlike a section title,
    // the poem's title makes no block of its own. The subtitle in the epigraph takes the
    // epigraph's class and not the poem's.
    EXPECT_EQ(b.Entries(), (Lines{"section/poem: text 'Ode' {poem-title-first}",
                                  "section/poem/epigraph(256): text 'motto'",
                                  "section/poem/epigraph(256): text 'sub' {epigraph-subtitle}",
                                  "section/poem: text 'A subtitle' {poem-subtitle}",
                                  "section/poem/stanza(384): text 'I' {stanza-title-first}",
                                  "section/poem/stanza(384): text 'first' {stanza-subtitle}",
                                  "section/poem/stanza(384): text 'line one' {verse}",
                                  "section/poem/stanza(384): text 'line two' {verse}",
                                  "section/poem: text 'Poet' {text-author}",
                                  "section/poem: text 'spring 1830'"}));
    // The poem has no entry of its own, so its id goes to the title, the first entry inside it.
    EXPECT_EQ(b.ids.at("poem1").EID, b.Entry(0).EID);
    EXPECT_EQ(b.ids.at("pe").EID, b.Entry(1).EID);
    // The date is resolved at once as a "date" paragraph of the poem.
    const ContentRef& date = b.sb.Entries().back();
    // Resolving the same classes through the same registry has to give the same style name.
    EXPECT_EQ(date.Style, style::NewStyleContext(&b.reg).PushBlock("div", "poem").Resolve("p", "date"));

    struct Case {
        const char* name;
        fb2::Date date;
        const char* want;  // "" for no entry
    };
    fb2::Time may;
    // 22:00 UTC on the 3rd. Three hours east it is 25:00, that is 01:00 on the 4th, so the two
    // cases tell a date taken in UTC from one taken in its own zone.
    may.UTC = std::chrono::sys_days{std::chrono::year{1999} / 5 / 3} + std::chrono::hours(22);
    fb2::Time mayEast = may;
    mayEast.OffsetSeconds = 3 * 3600;  // already the 4th where it was written
    const Case cases[] = {
        {"nothing", {"", {}, {}}, ""},
        {"a value", {"", may, {}}, "1999-05-03"},
        {"a value in its own zone", {"", mayEast, {}}, "1999-05-04"},
        {"a display text wins", {"May 1999", may, {}}, "May 1999"},
    };
    for (const auto& c : cases) {
        Book d;
        fb2::Poem p;
        p.Date = c.date;
        d.Items({PoemItem(std::move(p))});
        // Tests the first character of the C string, so "" means that no entry is expected.
        if (*c.want == 0) {
            EXPECT_TRUE(d.sb.Entries().empty()) << c.name;
        } else {
            ASSERT_EQ(d.sb.Entries().size(), 1u) << c.name;
            EXPECT_EQ(d.TextOf(d.Entry(0)), c.want) << c.name;
        }
    }
}

TEST(Cites, ContainerClassesAndTargets) {
    Book b;
    fb2::Cite cite;
    cite.ID = "q";
    cite.Items.push_back(ParaItem("said"));
    cite.Items.push_back(SubtitleItem("aside"));
    cite.Items.push_back(ImageItem("#pic", "qi"));
    cite.TextAuthors.push_back(Para("Sayer"));
    b.Items({CiteItem(std::move(cite)), ParaItem("after")});
    // The last line is back at "section:", which shows that the cite's container was closed after
    // its author.
    EXPECT_EQ(b.Entries(), (Lines{"section/cite(256): text 'said'", "section/cite(256): text 'aside' {cite-subtitle}",
                                  "section/cite(256): image e1", "section/cite(256): text 'Sayer' {text-author}",
                                  "section: text 'after'"}));
    // The cite has no entry of its own, so its id leads to the first paragraph in it.
    EXPECT_EQ(b.ids.at("q").EID, b.Entry(0).EID);
    EXPECT_EQ(b.ids.at("qi").EID, b.Entry(2).EID);
}

namespace {

// Each string of the title is one title line; an empty list gives a footnote without a title.
fb2::Section FootnoteOf(std::string id, std::vector<fb2::FlowItem> content, std::vector<std::string> title = {"1"}) {
    return Sec(std::move(id), std::move(title), std::move(content));
}

// One text per entry ("e1" for a picture, "table"), marked "*" when it is footnote
// content.
Lines FootnoteEntries(const Book& b) {
    Lines out;
    for (const auto& e : b.sb.Entries()) {
        std::string d = e.Type == SymImage ? e.ResourceName() : e.Type == SymTable ? "table" : b.TextOf(e);
        if (e.FootnoteContent) d = "*" + d;
        out.push_back(d);
    }
    return out;
}

}  // namespace

TEST(Footnotes, FloatingMarksAndTheMoreIndicator) {
    struct Case {
        const char* name;
        common::FootnotesMode mode;
        std::vector<fb2::FlowItem> content;
        bool hideMore;
        Lines want;
    };
    const auto P = [](const char* t) { return ParaItem(t); };
    // The title "1" never carries the mark. With two blocks the indicator joins a leading
    // paragraph as part of its text, but stands as an unmarked entry of its own before a picture
    // or table. An empty line is no second block, so that note gets no indicator. A missing
    // picture does count: the indicator appears alone in its place, and the mark moves on to "a".
    const Case cases[] = {
        {"default mode: no marks", common::FootnotesModeDefault, {P("a"), P("b")}, false, {"1", "a", "b"}},
        {"float, two blocks: more before the first paragraph",
         common::FootnotesModeFloat,
         {P("a"), P("b")},
         false,
         {"1", "*(more) a", "b"}},
        {"renumbered floats as well", common::FootnotesModeFloatRenumbered, {P("a"), P("b")}, false,
         {"1", "*(more) a", "b"}},
        {"float, one block: no more", common::FootnotesModeFloat, {P("a"), EmptyLineItem()}, false, {"1", "*a"}},
        {"a hidden more style", common::FootnotesModeFloat, {P("a"), P("b")}, true, {"1", "*a", "b"}},
        {"a leading image", common::FootnotesModeFloat, {ImageItem("#pic"), P("b")}, false, {"1", "(more)", "*e1", "b"}},
        {"a leading table", common::FootnotesModeFloat, {TableItem("t"), P("b")}, false, {"1", "(more)", "*table", "b"}},
        {"a missing image takes the indicator", common::FootnotesModeFloat, {ImageItem("#none"), P("a"), P("b")}, false,
         {"1", "(more)", "*a", "b"}},
    };
    for (const auto& c : cases) {
        Book b;
        b.c.FootnotesMode = c.mode;
        b.c.MoreParaStr = "(more)";
        // Registered before the footnote is emitted. It takes away the indicator, while the mark
        // on the first block stays.
        if (c.hideMore) b.reg.Register(StyleDef{"footnote-more", {}, {}, false, true});
        std::vector<fb2::FlowItem> items(c.content.begin(), c.content.end());
        b.Footnote(FootnoteOf("n1", std::move(items)));
        // The "more" text arrives as a run in front of the paragraph's text.
        Lines got = FootnoteEntries(b);
        // "*(more)" is seven characters long, so index 7 is the first one after it. A space is put
        // there if the text has none, which makes the expected strings hold either way.
        for (auto& g : got)
            if (g.starts_with("*(more)") && g.size() > 7 && g[7] != ' ') g.insert(7, " ");
        EXPECT_EQ(got, c.want) << c.name;
        // Neither the indicator nor the mark may still be waiting once the footnote has ended,
        // whichever kind of block came first.
        EXPECT_FALSE(b.sb.HasPendingFootnoteMore()) << c.name;
        EXPECT_FALSE(b.sb.consumePendingFootnoteContent()) << c.name;
        EXPECT_EQ(b.sb.CurrentContainerID(), 0) << c.name;
    }

    // The marks never outlive their section: a footnote of pictures only leaves nothing
    // pending for the next one.
    Book b;
    b.c.FootnotesMode = common::FootnotesModeFloat;
    b.c.MoreParaStr = "(more)";
    // Neither picture exists, yet as two blocks they bring out the indicator and leave no entry to
    // take the mark. The note after it has one block, so "x" must come out marked but without an
    // indicator.
    b.Footnote(FootnoteOf("n1", {ImageItem("#none"), ImageItem("#none")}, {}));
    b.Footnote(FootnoteOf("n2", {P("x")}, {}));
    EXPECT_EQ(FootnoteEntries(b), (Lines{"(more)", "*x"}));
}

TEST(Footnotes, PartsContainersAndTheBackLinkCallback) {
    Book b;
    std::vector<std::string> called;
    // Checks that it is handed the Book's own state and ids and that no indicator is pending any
    // more, then adds a paragraph, so that the time of the call shows as a place in the entries.
    const kfxBacklinkCallback cb = [&](content::WriterState* c, std::string_view id, StorylineBuilder& sb,
                                       style::StyleRegistry*, ContentAccumulator& ca, const eidByFB2ID* ids) {
        EXPECT_EQ(c, &b.state);
        EXPECT_EQ(ids, &b.ids);
        EXPECT_FALSE(sb.HasPendingFootnoteMore());
        called.emplace_back(id);
        // The text has to go into the accumulator first, since the entry refers to it by chunk
        // name and offset.
        auto [chunk, at] = ca.Add("[<]");
        sb.AddContent(SymText, chunk, at, "p", "");
    };
    fb2::Section n = FootnoteOf("n1", {ParaItem("body"), SectionItem(Sec("", {"Inner"}, {ParaItem("nested")}))},
                                {"1", "note"});
    fb2::Epigraph ep;
    ep.Flow = FlowOf({ParaItem("motto")});
    n.Epigraphs.push_back(std::move(ep));
    n.Image = fb2::MakePtr<fb2::Image>();
    n.Image->Href = "#pic";
    n.Image->ID = "ni";
    n.Annotation = fb2::MakePtr<fb2::Flow>(FlowOf({ParaItem("one"), ParaItem("two")}, "na"));
    b.Footnote(n, cb);
    // Each title line is an entry of its own, with a class for the first and one for the next, and
    // no title block. The annotation has two items but no wrapper, unlike in a section. The
    // callback's paragraph comes last, after the nested section.
    EXPECT_EQ(b.Entries(),
              (Lines{"footnote: text '1' {footnote-title-first}",
                     "footnote: text 'note' {footnote-title-next}",
                     "footnote/epigraph(256): text 'motto'", "footnote: image e1",
                     "footnote/annotation(512): text 'one'", "footnote/annotation(512): text 'two'",
                     "footnote: text 'body'",
                     "footnote/section: block section-title section-title-h2 section-title-wrap-h2 "
                     "section-title-vig-h2 [footnote/section/title-block(1): text 'Inner' h2]",
                     "footnote/section: text 'nested'", "footnote: text '[<]'"}));
    EXPECT_EQ(called, (std::vector<std::string>{"n1"}));
    EXPECT_EQ(b.ids.at("n1").EID, b.Entry(2).EID);  // after the title
    EXPECT_EQ(b.ids.at("ni").EID, b.Entry(3).EID);
    EXPECT_EQ(b.ids.at("na").EID, b.Entry(4).EID);

    // No id, no callback; a title of empty lines still goes through the title code.
    fb2::Section untitled = FootnoteOf("", {ParaItem("x")}, {});
    untitled.Title = fb2::MakePtr<fb2::Title>();
    // A title item without a paragraph, which stands for an empty line.
    untitled.Title->Items.push_back(fb2::TitleItem{nullptr, true});
    b.Footnote(untitled, cb);
    // Still the one call from the first footnote, as this one has no id to pass.
    EXPECT_EQ(called.size(), 1u);
    EXPECT_EQ(b.sb.CurrentContainerID(), 0);
}
