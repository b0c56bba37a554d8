// Footnote back-link paragraphs: their text and runs, the paragraph added at the end of a
// footnote with the references' locations brought up to date, the refresh that rewrites
// them until the locations settle (giving up after six passes), and the standalone "more"
// indicator of floating footnotes.
#include <gtest/gtest.h>

#include "convert/kfx/story/accumulator.h"
#include "convert/kfx/story/backlinks.h"
#include "convert/kfx/story/builder.h"
#include "convert/kfx/story/testing.h"
#include "convert/kfx/style/registry.h"

using namespace zevo;
using namespace zevo::convert::kfx;
using namespace zevo::convert::kfx::story;
using namespace zevo::convert::kfx::story::testing;
using zevo::convert::kfx::style::StyleRegistry;

namespace {

constexpr std::string_view kNBSP = "\u00A0";

content::BackLinkRef Ref(const std::string& target, std::int64_t n, std::int64_t location = 0) {
    static fb2::TextBlocks texts{std::size_t{1} << 20};  // a ref views its texts
    content::BackLinkRef r;
    r.TargetID = texts.Keep(target);
    r.RefNumber = n;
    r.RefID = texts.Keep("ref-" + target + "-" + std::to_string(n));
    r.LocationNumber = location;
    return r;
}

StyleRegistry ItalicBacklinks() {
    StyleRegistry reg = style::DefaultStyleRegistry();
    reg.Register(style::StyleDef{"link-backlink", {}, model::StructValue().Set(model::SymFontStyle,
                                                                              model::SymbolValue{model::SymItalic}),
                                 false, false});
    return reg;
}

// One footnote storyline in progress ("l1" in section "c1", page template 1000) over
// no finished fragments, so positions count from the page template's pid 0. Back-links
// are set in italics.
struct Notes {
    StyleRegistry reg = ItalicBacklinks();
    content::Content c;
    content::WriterState state{c};
    ContentAccumulator acc{1};
    StorylineBuilder sb{"l1", "c1", 1000, &reg};
    model::FragmentList fragments;
    std::vector<std::string> sectionNames{"c1"};
    position::ChapterStarts chapterStarts;
    eidByFB2ID ids;
    kfxBacklinkParagraphs paragraphs;

    // A text entry; with an id, the id's position is its start.
    std::int64_t Text(std::string text, const std::string& id = {}) {
        auto [name, at] = acc.Add(std::move(text));
        const std::int64_t eid = sb.AddContent(model::SymText, name, at, "p", "");
        if (!id.empty()) ids.emplace(id, position::anchorTarget{eid, 0});
        return eid;
    }
    template <typename Paragraph>
    std::string TextOf(const Paragraph& p) const {
        return acc.Snapshot().at(std::string(p.ContentName)).at(static_cast<std::size_t>(p.ContentOffset));
    }
    // The paragraph for the refs of target, added and kept beyond the list's release.
    struct Written {
        std::string ContentName;
        std::int64_t ContentOffset = 0;
        std::int64_t EID = 0;
    };
    Written AddParagraph(const std::string& target) {
        const std::size_t before = paragraphs.size();
        EXPECT_TRUE(addBacklinkParagraph(&state, state.BackLinkIndex[target].Refs(), sb, &reg, acc, paragraphs));
        EXPECT_EQ(paragraphs.size(), before + 1);
        const kfxBacklinkParagraph p = paragraphs[before];
        return {std::string(p.ContentName), p.ContentOffset, p.EID};
    }
    const ContentRef* Entry(std::int64_t eid) const {
        for (const auto& e : sb.Entries())
            if (e.EID == eid) return &e;
        return nullptr;
    }
    std::string Runs(std::int64_t eid) const {
        const ContentRef* e = Entry(eid);
        return e == nullptr ? "?" : DescribeEvents(e->StyleEvents);
    }
    void Refresh() {
        refreshKFXBacklinkParagraphs(&state, paragraphs, &sb, &reg, acc, &fragments, sectionNames, chapterStarts, ids);
    }
};

}  // namespace

TEST(KFXBacklinks, ParagraphTextAndRuns) {
    struct Case {
        const char* name;
        std::string tmpl;
        std::vector<content::BackLinkRef> refs;
        std::string text;
        std::string runs;
    } cases[] = {
        {"one reference: no separator", "", {Ref("n1", 1)}, "[<]", "{0,3,S,->ref-n1-1}"},
        {"two references to one note", "", {Ref("n1", 1), Ref("n1", 2)},
         "[<]" + std::string(kNBSP) + "[<]", "{0,3,S,->ref-n1-1} {4,3,S,->ref-n1-2}"},
        {"offsets in characters, not bytes", "«{{ .RefNumber }}»", {Ref("n1", 1), Ref("n1", 12), Ref("n1", 3)},
         "«1»" + std::string(kNBSP) + "«12»" + std::string(kNBSP) + "«3»",
         "{0,3,S,->ref-n1-1} {4,4,S,->ref-n1-12} {9,3,S,->ref-n1-3}"},
        {"a template that prints nothing falls back", "{{ if .PageNumber }}p{{ end }}", {Ref("n1", 1)}, "[<]",
         "{0,3,S,->ref-n1-1}"},
        {"no references", "", {}, "", ""},
    };
    for (const auto& tc : cases) {
        Notes n;
        n.c.BacklinkTemplate = tc.tmpl;
        auto [text, runs] = kfxBacklinkParagraphContent(&n.state, tc.refs, &n.reg);
        EXPECT_EQ(text, tc.text) << tc.name;
        EXPECT_EQ(DescribeEvents(runs), tc.runs) << tc.name;
        // Every run carries the one back-link style, registered.
        for (const auto& r : runs) {
            EXPECT_EQ(r.Style, runs.front().Style) << tc.name;
            EXPECT_NE(n.reg.Find(r.Style), nullptr) << tc.name;
        }
    }

    // Without a registry the runs name the class itself; where the back-link style adds
    // nothing to the text around it, they carry no style.
    content::Content plain;
    content::WriterState st(plain);
    auto [text, runs] = kfxBacklinkParagraphContent(&st, std::vector{Ref("n1", 1)}, nullptr);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].Style, "link-backlink");
    StyleRegistry defaults = style::DefaultStyleRegistry();
    EXPECT_EQ(DescribeEvents(kfxBacklinkParagraphContent(&st, std::vector{Ref("n1", 1)}, &defaults).second), "{0,3,->ref-n1-1}");
}

TEST(KFXBacklinks, ParagraphListKeepsEachParagraphsChunkAndReferences) {
    // Chunk names are kept once for paragraphs in a row in one chunk; a name met again
    // after another is kept again. Each paragraph sees only its own references.
    const struct {
        const char* chunk;
        std::int64_t offset;
        std::vector<content::BackLinkRef> refs;
    } added[] = {
        {"content_1", 3, {Ref("a", 1)}},
        {"content_1", 4, {Ref("b", 1), Ref("b", 2)}},
        {"content_2", 0, {}},
        {"content_1", 9, {Ref("c", 1)}},
    };
    kfxBacklinkParagraphs list;
    std::int64_t eid = 100;
    for (const auto& a : added) list.Add(a.chunk, a.offset, eid++, a.refs);
    ASSERT_EQ(list.size(), 4u);
    for (std::size_t i = 0; i < list.size(); ++i) {
        const kfxBacklinkParagraph p = list[i];
        EXPECT_EQ(p.ContentName, added[i].chunk) << i;
        EXPECT_EQ(p.ContentOffset, added[i].offset) << i;
        EXPECT_EQ(p.EID, 100 + static_cast<std::int64_t>(i)) << i;
        std::vector<std::string_view> want;
        for (const auto& r : added[i].refs) want.push_back(r.RefID);
        EXPECT_EQ(std::vector<std::string_view>(p.RefIDs.begin(), p.RefIDs.end()), want) << i;
    }
    list.Release();
    EXPECT_TRUE(list.empty());
}

TEST(KFXBacklinks, CallbackAddsOneParagraphPerReferencedFootnote) {
    Notes n;
    n.c.BacklinkTemplate = "[{{ .LocationNumber }}]";
    // Two references to n1 and one to n2, all in the storyline in progress and still
    // without locations; n3 is referred to nowhere.
    n.Text(std::string(39, 'a'), "ref-n1-1");  // pid 1
    n.Text(std::string(40, 'b'), "ref-n1-2");  // pid 40: location 2
    n.Text("c", "ref-n2-1");                   // pid 80: location 3
    n.state.BackLinkIndex["n1"] = {Ref("n1", 1), Ref("n1", 2)};
    n.state.BackLinkIndex["n2"] = {Ref("n2", 1, 9)};  // located already
    n.state.BackLinkIndex["n3"] = {};
    auto callback = newKFXBacklinkCallback(&n.fragments, n.sectionNames, n.chapterStarts, n.paragraphs);

    callback(&n.state, "n3", n.sb, &n.reg, n.acc, &n.ids);
    callback(&n.state, "unknown", n.sb, &n.reg, n.acc, &n.ids);
    EXPECT_TRUE(n.paragraphs.empty());
    EXPECT_EQ(n.sb.Entries().size(), 3u);

    // n2 is located already: its stored number is used without walking the positions.
    callback(&n.state, "n2", n.sb, &n.reg, n.acc, &n.ids);
    ASSERT_EQ(n.paragraphs.size(), 1u);
    EXPECT_EQ(n.TextOf(n.paragraphs[0]), "[9]");

    // n1 is not: the walk locates every reference, n2's too.
    callback(&n.state, "n1", n.sb, &n.reg, n.acc, &n.ids);
    ASSERT_EQ(n.paragraphs.size(), 2u);
    const kfxBacklinkParagraph& p = n.paragraphs[1];
    EXPECT_EQ(n.TextOf(p), "[1]" + std::string(kNBSP) + "[2]");
    EXPECT_EQ(std::vector<std::string_view>(p.RefIDs.begin(), p.RefIDs.end()),
              (std::vector<std::string_view>{"ref-n1-1", "ref-n1-2"}));
    EXPECT_EQ(n.paragraphs[0].RefIDs.size(), 1u);
    const ContentRef* e = n.Entry(p.EID);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->Type, model::SymText);
    EXPECT_EQ(e->StyleSpec, "p");
    EXPECT_EQ(e->Style, "");
    EXPECT_EQ(n.Runs(p.EID), "{0,3,S,->ref-n1-1} {4,3,S,->ref-n1-2}");
    EXPECT_EQ(n.state.BackLinkIndex["n2"][0].LocationNumber, 3);
}

TEST(KFXBacklinks, RefreshRewritesUntilTheLocationsSettle) {
    // The back-link paragraph comes before its reference, so its own length moves the
    // reference: "[<]" (no location yet, 3 characters) puts the reference at pid 40
    // (location 2), "xx" moves it to pid 39 (location 1), where "x" keeps it.
    Notes n;
    n.c.BacklinkTemplate = R"({{ repeat .LocationNumber "x" }})";
    n.state.BackLinkIndex["n1"] = {Ref("n1", 1)};
    const auto p = n.AddParagraph("n1");
    n.Text(std::string(36, 'a'));
    n.Text("b", "ref-n1-1");
    EXPECT_EQ(n.TextOf(p), "[<]");

    n.Refresh();
    EXPECT_EQ(n.TextOf(p), "x");
    EXPECT_EQ(n.Runs(p.EID), "{0,1,S,->ref-n1-1}");
    EXPECT_EQ(n.state.BackLinkIndex["n1"][0].LocationNumber, 1);
    // The paragraphs are let go once refreshed; settled, a rewrite changes nothing.
    EXPECT_TRUE(n.paragraphs.empty());
    kfxBacklinkParagraphs again;
    again.Add(p.ContentName, p.ContentOffset, p.EID, n.state.BackLinkIndex["n1"].Refs());
    EXPECT_FALSE(rewriteKFXBacklinkParagraphs(&n.state, again, &n.sb, &n.reg, n.acc));
}

TEST(KFXBacklinks, RefreshGivesUpAfterSixPasses) {
    // Each location makes the text 40 characters longer, which pushes the reference one
    // location further: the numbers never settle. The paragraphs keep the sixth pass's
    // numbers.
    Notes n;
    n.c.BacklinkTemplate = R"({{ repeat .LocationNumber "0123456789012345678901234567890123456789" }})";
    n.state.BackLinkIndex["n1"] = {Ref("n1", 1)};
    const auto p = n.AddParagraph("n1");
    n.Text("b", "ref-n1-1");

    n.Refresh();
    EXPECT_EQ(n.state.BackLinkIndex["n1"][0].LocationNumber, 6);
    EXPECT_EQ(n.TextOf(p).size(), 6u * 40u);
    EXPECT_EQ(n.Runs(p.EID), "{0,240,S,->ref-n1-1}");
}

TEST(KFXBacklinks, RewriteLeavesOutReferencesNoLongerRegistered) {
    Notes n;
    n.state.BackLinkIndex["n1"] = {Ref("n1", 1), Ref("n1", 2)};
    const auto p = n.AddParagraph("n1");
    EXPECT_FALSE(rewriteKFXBacklinkParagraphs(&n.state, n.paragraphs, &n.sb, &n.reg, n.acc));

    n.state.BackLinkIndex["n1"].pop_back();
    EXPECT_TRUE(rewriteKFXBacklinkParagraphs(&n.state, n.paragraphs, &n.sb, &n.reg, n.acc));
    EXPECT_EQ(n.TextOf(p), "[<]");
    EXPECT_EQ(n.Runs(p.EID), "{0,3,S,->ref-n1-1}");

    // Nothing to refresh, nothing to add.
    n.paragraphs.Release();
    n.Refresh();
    EXPECT_FALSE(addBacklinkParagraph(&n.state, {}, n.sb, &n.reg, n.acc, n.paragraphs));
    EXPECT_TRUE(n.paragraphs.empty());
    EXPECT_EQ(n.sb.Entries().size(), 1u);
}

TEST(KFXBacklinks, StandaloneMoreIndicatorLeavesTheFootnoteMark) {
    Notes n;
    n.sb.SetPendingFootnoteContent();
    addStandaloneFootnoteMoreIndicator(&n.state, &n.sb, &n.reg, &n.acc);  // no "more" text: nothing
    EXPECT_TRUE(n.sb.Entries().empty());

    n.c.MoreParaStr = "(more…)";
    addStandaloneFootnoteMoreIndicator(&n.state, &n.sb, &n.reg, &n.acc);
    n.Text("first real entry");
    ASSERT_EQ(n.sb.Entries().size(), 2u);
    const ContentRef& more = n.sb.Entries()[0];
    EXPECT_EQ(more.Type, model::SymText);
    EXPECT_EQ(n.acc.Snapshot().at(more.ContentName).at(static_cast<std::size_t>(more.ContentOffset)), "(more…)");
    EXPECT_EQ(more.StyleSpec, "");
    EXPECT_NE(n.reg.Find(more.Style), nullptr);
    EXPECT_FALSE(more.FootnoteContent);
    EXPECT_TRUE(n.sb.Entries()[1].FootnoteContent);

    // Without the mark none is made up.
    Notes m;
    m.c.MoreParaStr = "(more)";
    addStandaloneFootnoteMoreIndicator(&m.state, &m.sb, nullptr, &m.acc);
    m.Text("next");
    ASSERT_EQ(m.sb.Entries().size(), 2u);
    EXPECT_EQ(m.sb.Entries()[0].Style, "");
    EXPECT_FALSE(m.sb.Entries()[1].FootnoteContent);
}

TEST(KFXBacklinks, ReferencesInsideWrapperBlocksAreLocated) {
    // The wrapper's children are not serialised until Build; the storyline in progress
    // is walked with them.
    Notes n;
    n.c.BacklinkTemplate = "[{{ .LocationNumber }}]";
    n.Text(std::string(45, 'a'));
    n.sb.StartBlock("poem", &n.reg, nullptr);
    n.Text("b", "ref-n1-1");
    n.sb.EndBlock();
    n.state.BackLinkIndex["n1"] = {Ref("n1", 1)};
    auto callback = newKFXBacklinkCallback(&n.fragments, n.sectionNames, n.chapterStarts, n.paragraphs);
    callback(&n.state, "n1", n.sb, &n.reg, n.acc, &n.ids);
    ASSERT_EQ(n.paragraphs.size(), 1u);
    EXPECT_EQ(n.TextOf(n.paragraphs[0]), "[2]");
}

namespace {

// Finished storylines with their fragments, then one in progress, over one accumulator.
struct Book {
    StyleRegistry reg = style::DefaultStyleRegistry();
    content::Content c;
    content::WriterState state{c};
    ContentAccumulator acc{1};
    model::FragmentList fragments;
    std::vector<std::string> sectionNames;
    position::ChapterStarts chapterStarts;
    eidByFB2ID ids;
    std::int64_t next = 1000;
    std::optional<StorylineBuilder> sb;

    StorylineBuilder& Open(const std::string& section, const std::string& story, bool chapter) {
        sectionNames.push_back(section);
        if (chapter) chapterStarts[section] = true;
        sb.emplace(story, section, next, &reg);
        return *sb;
    }
    void Close() {
        next = sb->NextEID();
        auto [storyline, section] = sb->Build();
        ASSERT_TRUE(fragments.Add(std::move(storyline)));
        ASSERT_TRUE(fragments.Add(std::move(section)));
        sb.reset();
    }
    // A text entry; each (id, offset) anchors into it.
    void Text(std::string text, std::vector<std::pair<std::string, std::int64_t>> anchors = {}) {
        auto [name, at] = acc.Add(std::move(text));
        const std::int64_t eid = sb->AddContent(model::SymText, name, at, "p", "");
        for (auto& [id, offset] : anchors) ids.emplace(id, position::anchorTarget{eid, offset});
    }
    // Every reference's (location, page).
    std::vector<std::pair<std::int64_t, std::int64_t>> Numbers() const {
        std::vector<std::pair<std::int64_t, std::int64_t>> out;
        for (const auto& [target, refs] : state.BackLinkIndex)
            for (const auto& r : refs) out.emplace_back(r.LocationNumber, r.PageNumber);
        return out;
    }
    void Forget() {
        for (auto& [target, refs] : state.BackLinkIndex)
            for (std::size_t i = 0; i < refs.size(); ++i)
                refs.Set(i, Ref(std::string(refs[i].TargetID), refs[i].RefNumber));
    }
    // The numbers a walk over everything gives.
    std::vector<std::pair<std::int64_t, std::int64_t>> FullWalk() {
        Forget();
        const position::PendingStoryline pending = storylineSnapshotFragments(*sb);
        position::resolveKFXBacklinkLocations(&state, &fragments, acc.Snapshot(), sectionNames, chapterStarts, ids,
                                              &pending);
        auto out = Numbers();
        Forget();
        return out;
    }
};

}  // namespace

TEST(KFXBacklinks, KeptPositionsGiveTheNumbersOfAFullWalk) {
    // Pages of 25 characters, chapters starting new pages, anchors at offsets into texts
    // of finished storylines and of the one in progress. Positions kept from earlier
    // calls must give what a walk over everything gives, call after call.
    Book b;
    b.c.PageSize = 25;
    const std::string words = "alpha beta gamma delta epsilon zeta eta theta iota kappa ";
    for (int i = 1; i <= 6; ++i) {
        content::BackLinkRef r = Ref("n" + std::to_string(i), 1);
        b.state.BackLinkIndex[r.TargetID] = {r};
    }
    kfxBacklinkPositions kept;

    b.Open("c0", "l1", true);
    b.Text(words + words, {{"ref-n1-1", 70}});
    b.Close();
    b.Open("c1", "l2", false);
    b.Text("short", {{"ref-n2-1", 2}});
    b.Text(words, {{"ref-n3-1", 0}});
    b.Close();
    b.Open("c2", "l3", true);
    b.Text(words + words + words, {{"ref-n4-1", 130}});
    {
        const auto want = b.FullWalk();
        kept.Resolve(&b.state, b.fragments, b.acc, b.sectionNames, b.chapterStarts, b.ids, &*b.sb);
        EXPECT_EQ(b.Numbers(), want);
        EXPECT_GT(b.state.BackLinkIndex["n4"][0].PageNumber, 1);
    }
    // The storyline in progress grows, and is then finished; the next one begins.
    b.Text(words, {{"ref-n5-1", 12}});
    {
        b.Forget();
        const auto want = b.FullWalk();
        kept.Resolve(&b.state, b.fragments, b.acc, b.sectionNames, b.chapterStarts, b.ids, &*b.sb);
        EXPECT_EQ(b.Numbers(), want);
    }
    b.Close();
    b.Open("c3", "l4", true);
    b.Text(words, {{"ref-n6-1", 40}});
    b.Forget();
    const auto want = b.FullWalk();
    kept.Resolve(&b.state, b.fragments, b.acc, b.sectionNames, b.chapterStarts, b.ids, &*b.sb);
    EXPECT_EQ(b.Numbers(), want);
    for (const auto& [location, page] : b.Numbers()) {
        EXPECT_GT(location, 0);
        EXPECT_GT(page, 0);
    }
}

TEST(KFXBacklinks, ReferencesOnlyInFinishedStorylinesGiveTheNumbersOfAFullWalk) {
    // A notes body: every reference lies before the storyline in progress, which is long
    // and starts a chapter (so it has pages of its own); a resolution that leaves it out
    // gives the numbers of a walk over everything, the last finished page included.
    Book b;
    b.c.PageSize = 25;
    const std::string words = "alpha beta gamma delta epsilon zeta eta theta iota kappa ";
    for (int i = 1; i <= 3; ++i) {
        content::BackLinkRef r = Ref("n" + std::to_string(i), 1);
        b.state.BackLinkIndex[r.TargetID] = {r};
    }
    kfxBacklinkPositions kept;
    b.Open("c0", "l1", true);
    b.Text(words, {{"ref-n1-1", 3}});
    b.Close();
    b.Open("c1", "l2", false);
    b.Text(words + words, {{"ref-n2-1", 60}, {"ref-n3-1", 113}});
    b.Close();
    b.Open("c2", "l3", true);
    for (int i = 0; i < 8; ++i) b.Text(words);
    for (int pass = 0; pass < 2; ++pass) {  // the second with the finished part kept
        const auto want = b.FullWalk();
        kept.Resolve(&b.state, b.fragments, b.acc, b.sectionNames, b.chapterStarts, b.ids, &*b.sb);
        EXPECT_EQ(b.Numbers(), want) << "pass " << pass;
        EXPECT_GT(b.state.BackLinkIndex["n3"][0].PageNumber, 1);
        b.Text(words);
    }
}

TEST(KFXBacklinks, CallbackWalksOnlyWhenAnUnlocatedReferenceHasAPlace) {
    // n1's only reference has no place anywhere: a walk could not locate it, so none is
    // made, and n2's stale number stays as it was. Once n1's reference has a place, the
    // walk runs and corrects both.
    Notes n;
    n.c.BacklinkTemplate = "[{{ .LocationNumber }}]";
    n.Text(std::string(50, 'a'), "ref-n2-1");
    n.state.BackLinkIndex["n1"] = {Ref("n1", 1)};
    n.state.BackLinkIndex["n2"] = {Ref("n2", 1, 7)};
    kfxBacklinkPositions positions;
    auto callback = newKFXBacklinkCallback(positions, &n.fragments, n.sectionNames, n.chapterStarts, n.paragraphs);

    callback(&n.state, "n1", n.sb, &n.reg, n.acc, &n.ids);
    ASSERT_EQ(n.paragraphs.size(), 1u);
    EXPECT_EQ(n.TextOf(n.paragraphs[0]), "[0]");
    EXPECT_EQ(n.state.BackLinkIndex["n2"][0].LocationNumber, 7);

    n.Text("b", "ref-n1-1");
    callback(&n.state, "n1", n.sb, &n.reg, n.acc, &n.ids);
    ASSERT_EQ(n.paragraphs.size(), 2u);
    EXPECT_EQ(n.TextOf(n.paragraphs[1]), "[2]");
    EXPECT_EQ(n.state.BackLinkIndex["n2"][0].LocationNumber, 1);
}
