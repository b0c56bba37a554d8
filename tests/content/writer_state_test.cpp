// The writer state over prepared content: back-link registry and replay, back-link
// texts, page splitting and the page map, Kobo counters, image use.
#include <algorithm>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/strings.h"
#include "common/utf8.h"
#include "content/content.h"
#include "content/writer_state.h"
#include "fb2/indexes.h"
#include "content/testing.h"

using namespace zevo;
using namespace zevo::content;
using content::testing::BookText;
using content::testing::Description;
using content::testing::ParseBook;
using ::testing::ElementsAre;
using ::testing::Field;

namespace {

std::vector<std::string> RefIDs(const BackLinkRefList& refs) {
    std::vector<std::string> ids;
    for (const auto& r : refs) ids.emplace_back(r.RefID);
    return ids;
}

// A main body referring once to note1, and a notes body in which note2 refers to
// note1 again (note2 is written after note1).
std::unique_ptr<Content> BookWithNotes(const std::string& note2Body =
                                           "<title><p>2</p></title><p>See <a l:href=\"#note1\">1</a>, "
                                           "<a l:href=\"http://x.org\">x</a> and <a l:href=\"#ch1\">c</a>.</p>") {
    auto c = std::make_unique<Content>();
    c->Book = ParseBook(BookText(
        Description(),
        "<body><section id=\"ch1\"><title><p>Chapter</p></title><p>Text<a l:href=\"#note1\">1</a></p></section></body>"
        "<body name=\"notes\"><section id=\"note1\"><title><p>1</p></title><p>First</p></section>"
        "<section id=\"note2\">" +
            note2Body + "</section></body>"));
    c->FootnotesIndex = fb2::BuildFootnotesIndex(*c->Book, {});
    return c;
}

const fb2::Body* NotesBody(const Content& c) { return &c.Book->Bodies[1]; }

}  // namespace

TEST(BackLinks, NumberedPerFootnoteWithLocation) {
    Content c;
    WriterState s(c);
    c.OutputFormat = common::OutputFmtKepub;
    EXPECT_EQ(s.AddFootnoteBackLinkRef("note1").RefID, "ref-note1-1");
    s.CurrentFilename = "index00002.xhtml";
    s.CurrentChapterTitle = "Chapter";
    s.CurrentSectionTitle = "Section";
    EXPECT_EQ(s.AddFootnoteBackLinkRef("note1").RefID, "ref-note1-2");
    BackLinkRef third = s.AddFootnoteBackLinkRef("note1");
    EXPECT_EQ(s.AddFootnoteBackLinkRef("note2").RefID, "ref-note2-1");

    const BackLinkPlace place{.Filename = "index00002.xhtml", .ChapterTitle = "Chapter", .SectionTitle = "Section"};
    EXPECT_EQ(third, (BackLinkRef{.RefID = "ref-note1-3", .TargetID = "note1", .RefNumber = 3, .Place = &place,
                                  .PageNumber = 0, .LocationNumber = 0}));
    EXPECT_EQ(third.Href(), "index00002.xhtml#ref-note1-3");
    EXPECT_EQ(s.BackLinkIndex.at("note1")[0].Href(), "#ref-note1-1");  // no current file
    EXPECT_THAT(RefIDs(s.BackLinkIndex.at("note1")), ElementsAre("ref-note1-1", "ref-note1-2", "ref-note1-3"));
    EXPECT_EQ(s.BackLinkRefByID("ref-note2-1")->TargetID, "note2");
    EXPECT_FALSE(s.BackLinkRefByID("ref-note3-1"));
}

// A ref keeps its own copies of the texts it was made from: the state's current file
// and titles change as the writer goes on, and a writer may drop the whole index.
TEST(BackLinks, RefsOutliveTheCurrentTextsAndTheIndex) {
    Content c;
    WriterState s(c);
    std::vector<BackLinkRef> refs;
    for (int i = 0; i < 3000; ++i) {
        s.CurrentFilename = fmt::format("index{:05d}.xhtml", i / 7);
        s.CurrentChapterTitle = fmt::format("A chapter title long enough to live on the heap {}", i / 11);
        s.CurrentSectionTitle = i % 2 ? "" : std::string(5000, 'x');  // larger than a block of texts
        refs.push_back(s.AddFootnoteBackLinkRef(fmt::format("note-{}", i % 1000)));
    }
    s.CurrentFilename.assign(100, 'z');
    s.CurrentChapterTitle.clear();
    s.BackLinkIndex = BackLinkRefs{};
    for (int i = 0; i < 3000; ++i) {
        const BackLinkRef& r = refs[static_cast<std::size_t>(i)];
        ASSERT_EQ(r.RefID, fmt::format("ref-note-{}-{}", i % 1000, i / 1000 + 1)) << i;
        ASSERT_EQ(r.TargetID, fmt::format("note-{}", i % 1000)) << i;
        ASSERT_EQ(r.Href(), fmt::format("index{:05d}.xhtml#{}", i / 7, r.RefID)) << i;
        ASSERT_EQ(r.ChapterTitle(), fmt::format("A chapter title long enough to live on the heap {}", i / 11)) << i;
        ASSERT_EQ(r.SectionTitle().size(), i % 2 ? 0u : 5000u) << i;
    }
}

// A list reads back every ref as it was given, whether the ref can be kept in short
// (its target id inside its ref id, numbers of 32 bits) or not, in any mix of the two,
// through growth, Set, copies, moves and a tail taken from it.
TEST(BackLinks, RefListReadsBackEveryRefAsGiven) {
    static const std::string texts = "ref-note-1ref-note-2ref-n-3ref-n-4";
    const BackLinkPlace place{"ch.xhtml", "Chapter", "Section"};
    const auto shortRef = [&](std::size_t at, std::size_t len, std::size_t target, std::int64_t n) {
        const std::string_view id = std::string_view(texts).substr(at, len);
        return BackLinkRef{.RefID = id, .TargetID = id.substr(4, target), .RefNumber = n, .Place = &place,
                           .PageNumber = n + 1, .LocationNumber = n + 2};
    };
    const auto ref = [](std::string_view id, std::string_view target, std::int64_t n, std::int64_t page = 0,
                        std::int64_t location = 0) {
        BackLinkRef r;
        r.RefID = id;
        r.TargetID = target;
        r.RefNumber = n;
        r.PageNumber = page;
        r.LocationNumber = location;
        return r;
    };
    const std::string_view bound = std::string_view(texts).substr(20, 7);
    const std::string longID = "ref-" + std::string(70000, 'x') + "-1";
    const struct {
        const char* name;
        BackLinkRef ref;
    } cases[] = {
        {"a ref as the state makes it", shortRef(10, 10, 4, 2)},
        {"numbers at the 32-bit bound", ref(bound, bound.substr(4, 1), UINT32_MAX, UINT32_MAX, UINT32_MAX)},
        {"no target", ref("ref--1", "", 1)},
        {"nothing set", BackLinkRef{}},
        {"a target apart from the ref id", ref("ref-note-1", "other", 1)},
        {"a page past 32 bits", ref("r", "", 0, std::int64_t{1} << 40)},
        {"a negative location", ref("r", "", 0, 0, -3)},
        {"a negative ref number", ref("r", "", -1)},
        {"a ref id of 70000 bytes", ref(longID, std::string_view(longID).substr(4, 70000), 1)},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        const std::vector<BackLinkRef> want = {shortRef(0, 10, 4, 1), tc.ref, shortRef(20, 7, 1, 3),
                                               shortRef(27, 7, 1, 4), tc.ref};
        BackLinkRefList list;
        for (const BackLinkRef& r : want) list.push_back(r);
        ASSERT_EQ(list.size(), want.size());
        for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(list[i], want[i]) << i;
        EXPECT_EQ(list.Refs(), want);
        EXPECT_EQ(list, BackLinkRefList(std::span<const BackLinkRef>(want)));

        // One ref in place given the case, then a short one after it.
        BackLinkRefList one{shortRef(0, 10, 4, 1)};
        one.Set(0, tc.ref);
        one.push_back(shortRef(20, 7, 1, 3));
        EXPECT_EQ(one.Refs(), (std::vector<BackLinkRef>{tc.ref, shortRef(20, 7, 1, 3)}));
        one.Set(1, shortRef(27, 7, 1, 4));
        EXPECT_EQ(one[1], shortRef(27, 7, 1, 4));

        const BackLinkRefList tail(list.end() - 2, list.end());
        EXPECT_EQ(tail.Refs(), (std::vector<BackLinkRef>{want[3], want[4]}));
        BackLinkRefList copy = list;
        BackLinkRefList moved = std::move(list);
        EXPECT_EQ(copy, moved);
        EXPECT_TRUE(list.empty());  // NOLINT: a moved list is left empty
        copy.pop_back();
        EXPECT_NE(copy, moved);
        EXPECT_EQ(moved.back(), tc.ref);
    }
}

// The registry reads like a map ordered by footnote id whatever order the ids came
// in, and each footnote's refs stay in registration order as they outgrow the one
// kept in place; copies are independent and entries found stay put while ids are added.
TEST(BackLinks, RegistryReadsLikeAnOrderedMap) {
    const auto ref = [](std::string_view target, std::int64_t n) {
        return BackLinkRef{.RefID = "r", .TargetID = target, .RefNumber = n};
    };
    BackLinkRefs index;
    EXPECT_TRUE(index.empty());
    EXPECT_EQ(index.begin(), index.end());
    EXPECT_EQ(index.find("n1"), index.end());
    EXPECT_THROW((void)index.at("n1"), std::out_of_range);

    // Ids in a scrambled order, enough of them to grow the index many times; every
    // third id gets refs of its own beyond the first.
    std::vector<std::string> ids;
    for (int i = 0; i < 5000; ++i) ids.push_back(fmt::format("n{}", (i * 7919) % 5000));
    index["n0"].push_back(ref("n0", 1));
    BackLinkRefList& first = index.at("n0");
    for (const std::string& id : ids) {
        auto [it, added] = index.emplace(id, BackLinkRefList{});
        EXPECT_EQ(added, id != "n0") << id;
        const std::size_t more = std::stoi(id.substr(1)) % 3 == 0 ? 5 : 1;
        for (std::size_t k = 0; k < more; ++k) it->second.push_back(ref(id, static_cast<std::int64_t>(it->second.size()) + 1));
    }
    EXPECT_EQ(&first, &index.at("n0"));
    ASSERT_EQ(index.size(), 5000u);

    std::vector<std::string> sorted(ids);
    std::sort(sorted.begin(), sorted.end());
    std::vector<std::string> seen;
    for (const auto& [id, refs] : index) {
        seen.emplace_back(id);
        const std::size_t want = std::stoi(std::string(id.substr(1))) % 3 == 0 ? (id == "n0" ? 6 : 5) : 1;
        ASSERT_EQ(refs.size(), want) << id;
        for (std::size_t k = 0; k < refs.size(); ++k) {
            ASSERT_EQ(refs[k].TargetID, id);
            ASSERT_EQ(refs[k].RefNumber, static_cast<std::int64_t>(k) + 1) << id;
        }
    }
    EXPECT_EQ(seen, sorted);

    BackLinkRefs copy = index;
    EXPECT_EQ(copy, index);
    copy["n3"].pop_back();
    BackLinkRef paged = copy["n4"][0];
    paged.PageNumber = 9;
    copy["n4"].Set(0, paged);
    copy["zz"] = {ref("zz", 1), ref("zz", 2)};
    EXPECT_NE(copy, index);
    EXPECT_EQ(index.at("n3").size(), 5u);
    EXPECT_EQ(index.at("n4")[0].PageNumber, 0);
    EXPECT_FALSE(index.contains("zz"));
    std::string last;
    for (const auto& [id, refs] : copy) last = std::string(id);
    EXPECT_EQ(last, "zz");  // an id added after a walk takes its place in the next

    copy.clear();
    EXPECT_TRUE(copy.empty());
    EXPECT_EQ(index.size(), 5000u);
}

TEST(BackLinks, PageNumberOnlyWhileTracking) {
    Content c;
    WriterState s(c);
    c.PageSize = 500;
    EXPECT_EQ(s.AddFootnoteBackLinkRef("n").PageNumber, 0);  // tracking off
    s.PageTrackingEnabled = true;
    EXPECT_EQ(s.AddFootnoteBackLinkRef("n").PageNumber, 1);  // no page started yet: page 1
    s.TotalPages = 7;
    EXPECT_EQ(s.AddFootnoteBackLinkRef("n").PageNumber, 7);
    c.PageSize = 0;
    EXPECT_EQ(s.AddFootnoteBackLinkRef("n").PageNumber, 0);
}

TEST(BackLinks, ReplayKeepsIdsOfReferencesInsideNotes) {
    auto c = BookWithNotes();
    WriterState s(*c);
    s.CurrentFilename = "index00001.xhtml";
    EXPECT_EQ(s.AddFootnoteBackLinkRef("note1").RefID, "ref-note1-1");

    s.CurrentFilename = "footnotes.xhtml";
    s.CurrentSectionTitle = "Notes";
    const fb2::Body* bodies[] = {NotesBody(*c)};
    auto replay = s.PreRegisterFootnoteBackLinksInBodies(bodies);
    ASSERT_TRUE(replay);
    // Only the reference inside note2 counts: external and non-note links do not.
    ASSERT_EQ(replay->size(), 1u);
    ASSERT_THAT(RefIDs(replay->at("note1")), ElementsAre("ref-note1-2"));
    EXPECT_EQ(replay->at("note1")[0].SectionTitle(), "2");  // the walk titles each note
    EXPECT_EQ(s.CurrentSectionTitle, "Notes");           // and puts the title back
    // note1, written first, already lists both back-links.
    EXPECT_THAT(RefIDs(s.BackLinkIndex.at("note1")), ElementsAre("ref-note1-1", "ref-note1-2"));

    auto restore = s.UseFootnoteBackLinkReplay(std::move(replay));
    s.CurrentFilename = "notes2.xhtml";
    s.CurrentSectionTitle = "Note two";
    c->PageSize = 500;
    s.PageTrackingEnabled = true;
    s.TotalPages = 4;
    BackLinkRef met = s.AddFootnoteBackLinkRef("note1");
    EXPECT_EQ(met.RefID, "ref-note1-2");
    EXPECT_EQ(met.RefNumber, 2);
    EXPECT_EQ(s.BackLinkIndex.at("note1").size(), 2u);
    // The stored ref now stands where the reference really is.
    EXPECT_EQ(*s.BackLinkRefByID("ref-note1-2"), met);
    EXPECT_EQ(met.Filename(), "notes2.xhtml");
    EXPECT_EQ(met.Href(), "notes2.xhtml#ref-note1-2");
    EXPECT_EQ(met.SectionTitle(), "Note two");
    EXPECT_EQ(met.PageNumber, 4);

    restore();
    EXPECT_EQ(s.AddFootnoteBackLinkRef("note1").RefID, "ref-note1-3");
}

TEST(BackLinks, ReplayRunsOutIntoNewRefs) {
    auto c = BookWithNotes("<p><a l:href=\"#note1\">1</a> <a l:href=\" #note1 \">1</a></p>");
    WriterState s(*c);
    const fb2::Body* bodies[] = {NotesBody(*c)};
    auto replay = s.PreRegisterFootnoteBackLinksInBodies(bodies);
    ASSERT_TRUE(replay);
    ASSERT_THAT(RefIDs(replay->at("note1")), ElementsAre("ref-note1-1", "ref-note1-2"));

    auto restore = s.UseFootnoteBackLinkReplay(std::move(replay));
    EXPECT_EQ(s.AddFootnoteBackLinkRef("note1").RefID, "ref-note1-1");
    EXPECT_EQ(s.AddFootnoteBackLinkRef("note1").RefID, "ref-note1-2");
    // The third is one more than the refs then registered.
    EXPECT_EQ(s.AddFootnoteBackLinkRef("note1").RefID, "ref-note1-3");
    restore();
}

TEST(BackLinks, ReplayInstallsNest) {
    Content c;
    WriterState s(c);
    BackLinkRefs outer;
    outer["n"] = {s.AddFootnoteBackLinkRef("n"), s.AddFootnoteBackLinkRef("n")};
    auto restoreOuter = s.UseFootnoteBackLinkReplay(outer);
    EXPECT_EQ(s.AddFootnoteBackLinkRef("n").RefID, "ref-n-1");

    auto restoreInner = s.UseFootnoteBackLinkReplay(std::nullopt);
    EXPECT_EQ(s.AddFootnoteBackLinkRef("n").RefID, "ref-n-3");
    restoreInner();

    // The outer replay continues where it stopped.
    EXPECT_EQ(s.AddFootnoteBackLinkRef("n").RefID, "ref-n-2");
    restoreOuter();
    EXPECT_EQ(s.AddFootnoteBackLinkRef("n").RefID, "ref-n-4");
}

TEST(BackLinks, PreRegistrationWalksEveryKindOfText) {
    // Every "@" stands for a reference to note1.
    std::string body =
        "<title><p>2@</p></title><epigraph><p>e@</p><text-author>a@</text-author></epigraph>"
        "<annotation><p>an@</p></annotation><p>p<strong>s@</strong></p><subtitle>s@</subtitle>"
        "<poem><title><p>t@</p></title><stanza><title><p>st@</p></title><subtitle>ss@</subtitle><v>v@</v></stanza>"
        "<text-author>pa@</text-author></poem><cite><p>c@</p><text-author>ca@</text-author></cite>"
        "<table><tr><td>td@</td></tr></table><section><p>nested@</p></section>";
    auto c = BookWithNotes(common::ReplaceAll(body, "@", "<a l:href=\"#note1\">1</a>"));
    WriterState s(*c);
    const fb2::Body* bodies[] = {NotesBody(*c)};
    auto replay = s.PreRegisterFootnoteBackLinksInBodies(bodies);
    ASSERT_TRUE(replay);
    EXPECT_EQ(replay->at("note1").size(), 15u);
}

TEST(BackLinks, PreRegistrationGivesNothingWithoutWork) {
    auto c = BookWithNotes();
    WriterState s(*c);
    EXPECT_FALSE(s.PreRegisterFootnoteBackLinksInBodies({}));
    const fb2::Body* main[] = {&c->Book->Bodies[0]};  // refers to note1 outside the notes, still a reference
    EXPECT_TRUE(s.PreRegisterFootnoteBackLinksInBodies(main));
    c->FootnotesIndex.clear();
    EXPECT_FALSE(s.PreRegisterFootnoteBackLinksInBodies(main));
    auto plain = BookWithNotes("<p>no references</p>");
    WriterState plainSt(*plain);
    const fb2::Body* notes[] = {NotesBody(*plain)};
    EXPECT_FALSE(plainSt.PreRegisterFootnoteBackLinksInBodies(notes));
}

TEST(BackLinks, SettersChangeOnlyRealValues) {
    Content c;
    WriterState s(c);
    s.AddFootnoteBackLinkRef("n");
    EXPECT_TRUE(s.SetBackLinkRefPage("ref-n-1", 3));
    EXPECT_FALSE(s.SetBackLinkRefPage("ref-n-1", 3));  // unchanged
    EXPECT_FALSE(s.SetBackLinkRefPage("ref-n-1", 0));
    EXPECT_FALSE(s.SetBackLinkRefPage("ref-n-1", -2));
    EXPECT_FALSE(s.SetBackLinkRefPage("ref-x-1", 5));
    EXPECT_EQ(s.BackLinkIndex.at("n")[0].PageNumber, 3);
    EXPECT_TRUE(s.SetBackLinkRefLocation("ref-n-1", 345));
    EXPECT_FALSE(s.SetBackLinkRefLocation("ref-n-1", 345));
    EXPECT_FALSE(s.SetBackLinkRefLocation("ref-n-1", 0));
    EXPECT_EQ(s.BackLinkIndex.at("n")[0].LocationNumber, 345);

    // A list a writer rebuilt itself is still searched.
    BackLinkRef custom;
    custom.RefID = "custom";
    custom.TargetID = "m-1";
    custom.RefNumber = 1;
    s.BackLinkIndex["m-1"] = {custom};
    EXPECT_TRUE(s.SetBackLinkRefPage("custom", 2));
    EXPECT_EQ(s.BackLinkRefByID("custom")->PageNumber, 2);
}

TEST(BackLinks, TextFromTemplate) {
    const BackLinkPlace place{.Filename = "f.xhtml", .ChapterTitle = "", .SectionTitle = "Chapter One"};
    BackLinkRef ref{.RefID = "ref-n-1", .TargetID = "n", .RefNumber = 1, .Place = &place,
                    .PageNumber = 0, .LocationNumber = 0};
    struct Case {
        std::string tmpl, want;
    } cases[] = {
        {"", "[<]"},
        {"  \n ", "[<]"},
        {"{{ .RefNumber }}", "1"},
        {"  <{{ .Href }}|{{ .Context }}>  ", "<f.xhtml#ref-n-1|backlink_template>"},
        {"{{ .Missing }}", "[<]"},
        {"{{ \"   \" }}", "[<]"},
        {"{{ if }}", "[<]"},
    };
    Content c;
    WriterState s(c);
    for (const auto& tc : cases) {
        c.BacklinkTemplate = tc.tmpl;
        EXPECT_EQ(s.BacklinkText(ref), tc.want) << tc.tmpl;
    }
}

TEST(BackLinks, BuiltinTemplatePerFormat) {
    Content c;
    WriterState s(c);
    c.BacklinkTemplate = content::testing::BuiltinConfig().Document.Footnotes.BacklinkTemplate;
    BackLinkRef ref;
    ref.RefID = "ref-n-1";
    ref.TargetID = "n";
    ref.RefNumber = 1;
    EXPECT_EQ(s.BacklinkText(ref), "[<]");
    const BackLinkPlace place{.SectionTitle = "Chapter"};
    ref.Place = &place;
    EXPECT_EQ(s.BacklinkText(ref), "[Chapter]");
    ref.PageNumber = 12;
    EXPECT_EQ(s.BacklinkText(ref), "[page\u00a012]");
    c.OutputFormat = common::OutputFmtKfx;
    ref.LocationNumber = 345;
    EXPECT_EQ(s.BacklinkText(ref), "[loc\u00a0345]");
    c.OutputFormat = common::OutputFmtPdf;
    EXPECT_EQ(s.BacklinkText(ref), "[page\u00a012]");
}

// ---- pages ----

namespace {

std::vector<std::pair<std::size_t, bool>> Shape(const std::vector<PageChunk>& chunks) {
    std::vector<std::pair<std::size_t, bool>> out;
    for (const auto& ch : chunks) out.emplace_back(common::utf8::RuneCount(ch.Text), ch.NewPageAfter);
    return out;
}

std::string Repeat(std::string_view s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

void Paged(Content& c, WriterState& s) {
    c.PageSize = 500;
    s.PageTrackingEnabled = true;
}

using P = std::pair<std::size_t, bool>;

}  // namespace

TEST(PageSplit, HardCutsCarryOverCalls) {
    Content c;
    WriterState s(c);
    Paged(c, s);
    EXPECT_THAT(Shape(s.SplitTextByPage(Repeat("я", 1200))), ElementsAre(P{500, true}, P{500, true}, P{200, false}));
    // The count goes on at 200: a word that would complete the page starts the next.
    EXPECT_THAT(Shape(s.SplitTextByPage(Repeat("b", 300))), ElementsAre(P{0, true}, P{300, false}));
    EXPECT_THAT(Shape(s.SplitTextByPage(Repeat("b", 10))), ElementsAre(P{10, false}));
}

// The start of a text is a word boundary: a page never ends inside the first word of a
// text (one following an inline element, or opening a paragraph). Pages counted before
// the text, the text, and the pieces it is cut into.
TEST(PageSplit, NoPageEndsInsideTheFirstWord) {
    struct Case {
        int before;
        std::string text;
        std::vector<P> want;
    } cases[] = {
        // No boundary before the limit: the page starts with the text.
        {400, Repeat("a", 150) + " tail", {P{0, true}, P{155, false}}},
        // A boundary right at the start serves.
        {400, " " + Repeat("a", 150), {P{1, true}, P{150, false}}},
        // A later boundary is used as before.
        {400, Repeat("a", 50) + " " + Repeat("b", 100), {P{51, true}, P{100, false}}},
        // A word longer than a page after the first cut is still cut.
        {400, Repeat("a", 1100), {P{0, true}, P{500, true}, P{500, true}, P{100, false}}},
        // A page that began with the text itself is not left empty: the word is cut.
        {0, Repeat("a", 600), {P{500, true}, P{100, false}}},
    };
    for (const Case& tc : cases) {
        Content c;
        WriterState s(c);
        Paged(c, s);
        if (tc.before > 0) s.SplitTextByPage(Repeat("x", tc.before - 1) + " ");
        EXPECT_THAT(Shape(s.SplitTextByPage(tc.text)), ::testing::ElementsAreArray(tc.want))
            << tc.before << " " << tc.text.substr(0, 3);
    }
}

TEST(PageSplit, CutsAfterLastWordBoundary) {
    Content c;
    WriterState s(c);
    Paged(c, s);
    // The page fills at index 499; the space at 480 ends it, 19 code points go on.
    const std::string text = Repeat("a", 480) + " " + Repeat("b", 100);
    auto chunks = s.SplitTextByPage(text);
    EXPECT_THAT(Shape(chunks), ElementsAre(P{481, true}, P{100, false}));
    EXPECT_EQ(chunks[0].Text.back(), ' ');
    // 100 counted: the page fills inside the next text's first word, so it starts there.
    EXPECT_THAT(Shape(s.SplitTextByPage(Repeat("c", 400))), ElementsAre(P{0, true}, P{400, false}));
}

TEST(PageSplit, BoundaryOpeningAChunkIsNoCutPoint) {
    Content c;
    WriterState s(c);
    Paged(c, s);
    EXPECT_THAT(Shape(s.SplitTextByPage(Repeat("a", 500) + "," + Repeat("b", 600))),
                ElementsAre(P{500, true}, P{500, true}, P{101, false}));
}

TEST(PageSplit, WholeTextWithoutTracking) {
    Content c;
    WriterState s(c);
    Paged(c, s);
    EXPECT_TRUE(s.SplitTextByPage("").empty());
    s.PageTrackingEnabled = false;
    const std::string text = Repeat("a", 1200);
    EXPECT_THAT(s.SplitTextByPage(text), ElementsAre(PageChunk{text, false}));
    s.PageTrackingEnabled = true;
    c.PageSize = 0;
    EXPECT_THAT(s.SplitTextByPage(text), ElementsAre(PageChunk{text, false}));
}

TEST(PageSplit, WordBoundaries) {
    for (char32_t r : {U' ', U'\u00a0', U'\n', U'\u3000', U'!', U'"', U'\'', U')', U',', U'-', U'.', U'/', U':', U';',
                       U'?', U']', U'}', U'\u00bb', U'\u2013', U'\u2014'})
        EXPECT_TRUE(IsWordBoundary(r)) << static_cast<std::uint32_t>(r);
    for (char32_t r : {U'a', U'(', U'[', U'{', U'\u00ab', U'\u2026', U'_', U'я'})
        EXPECT_FALSE(IsWordBoundary(r)) << static_cast<std::uint32_t>(r);
}

TEST(PageMap, EntriesFilesAndOrder) {
    Content c;
    WriterState s(c);
    Paged(c, s);
    s.ForceNewPage("b.xhtml");
    s.CurrentFilename = "b.xhtml";
    EXPECT_EQ(s.AddPageMapEntry(), "page2");
    s.ForceNewPage("a.xhtml");
    s.CurrentFilename = "";
    EXPECT_EQ(s.AddPageMapEntry(), "page4");
    EXPECT_EQ(s.TotalPages, 4);
    EXPECT_THAT(s.PagesIn(""), ElementsAre(PageMapEntry{4, "page4", ""}));
    EXPECT_THAT(s.PagesIn("b.xhtml"),
                ElementsAre(PageMapEntry{1, "", "b.xhtml"}, PageMapEntry{2, "page2", "b.xhtml"}));

    std::vector<std::int64_t> order;
    for (const PageMapEntry* e : s.AllPages()) order.push_back(e->PageNum);
    EXPECT_THAT(order, ElementsAre(1, 2, 3, 4));

    s.ResetPageMap();
    EXPECT_EQ(s.TotalPages, 0);
    EXPECT_TRUE(s.PageMapIndex.empty());
}

TEST(PageMap, NewPageRestartsTheCountAndNeedsAPageSize) {
    Content c;
    WriterState s(c);
    Paged(c, s);
    s.SplitTextByPage(Repeat("a", 300));
    s.ForceNewPage("next.xhtml");
    EXPECT_THAT(Shape(s.SplitTextByPage(Repeat("a", 300))), ElementsAre(P{300, false}));

    Content none;
    WriterState noneSt(none);
    noneSt.ForceNewPage("x.xhtml");
    EXPECT_EQ(noneSt.TotalPages, 0);
    EXPECT_TRUE(noneSt.PageMapIndex.empty());
}

TEST(KoboSpans, CountersAndImages) {
    Content c;
    WriterState s(c);
    EXPECT_EQ(s.KoboSpanNextParagraph(), (KoboSpanPos{1, 0}));
    EXPECT_EQ(s.KoboSpanNextSentence(), (KoboSpanPos{1, 1}));
    EXPECT_EQ(s.KoboSpanNextSentence(), (KoboSpanPos{1, 2}));
    EXPECT_EQ(s.KoboSpanNextParagraph(), (KoboSpanPos{2, 0}));
    s.KoboSpanSet(7, 3);
    EXPECT_EQ(s.KoboSpanNextSentence(), (KoboSpanPos{7, 4}));
    s.KoboSpanSet(0, 0);
    EXPECT_EQ(s.KoboSpanNextParagraph(), (KoboSpanPos{1, 0}));

    s.TrackImageUsage("img1");
    s.TrackImageUsage("img1");
    EXPECT_THAT(s.UsedImageIDs, ElementsAre(std::pair<const std::string, bool>{"img1", true}));
}
