// The storylines of whole books: the cut into storylines and their names, the contents
// entries, the landmarks and chapter starts, the page-broken subsections right after
// their chapter, end vignettes, footnote bodies last with their back-link paragraphs,
// text chunks in number order, and cancellation with the back-link replay put back.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "convert/kfx/model/symbols.h"
#include "convert/kfx/story/driver.h"
#include "convert/kfx/style/registry.h"
#include "convert/kfx/testing.h"

using namespace zevo;
using namespace zevo::convert::kfx;
using namespace zevo::convert::kfx::model;
using zevo::convert::kfx::testing::MakeBook;

namespace {

// Books with this description get a cover storyline first, which shifts their text to c1 and l2.
// The tests that bring their own title-info have no cover and start at c0.
const char* kDescription = R"(<title-info><book-title>Book</book-title><lang>en</lang>
<coverpage><image l:href="#cover"/></coverpage></title-info>)";

// One run with all it needs: book, styles, images and result. Go returns a reference into this
// object, so the object has to outlive each use of the result.
struct Story {
    std::unique_ptr<zevo::testing::TestBook> tb;
    style::StyleRegistry reg = style::DefaultStyleRegistry();
    // Maps the image ids used in the books to resource names. The tests see the latter, so "pic"
    // turns up as "e2" and "orn" as "e3".
    imageResourceInfoByID images{{"cover", {"e1", 600, 800, {}}},
                                 {"pic", {"e2", 300, 200, {}}},
                                 {"orn", {"e3", 60, 10, {}}}};
    // Starts out as a failure, so a result read before Go is not mistaken for an empty book.
    common::Result<StorylineResult> out = common::Fail(common::Error("not run"));

    Story(std::string_view description, std::string_view bodies) : tb(MakeBook(description, bodies)) {}
    StorylineResult& Go() {
        // Every fragment of the results is handed out as it is added, in order.
        std::vector<const Fragment*> added;
        // The 1000 is the first EID to be given out. The callback keeps plain pointers, which are
        // compared below with those in the result.
        out = story::generateStoryline(tb->ctx, *tb->st, &reg, images, 1000,
                                       [&](const FragmentPtr& f) { added.push_back(f.get()); });
        EXPECT_TRUE(out) << out.error().Message();
        std::vector<const Fragment*> all;
        if (out)
            for (const auto& f : out->Fragments.All()) all.push_back(f.get());
        // Pointers are compared, so the callback must have been given the very objects that are in
        // the result, in the same order.
        EXPECT_EQ(added, all);
        return *out;
    }
    // Settings changed through this have to be made before Go, which does the cutting.
    fb2::FictionBook& Book() { return *tb->c->Book; }
};

// "type:name" of every fragment in order, "259" for storylines, "260" sections, "145" chunks.
std::vector<std::string> Keys(const StorylineResult& r) {
    std::vector<std::string> out;
    for (const auto& f : r.Fragments.All()) out.push_back(std::to_string(static_cast<int>(f->FType)) + ":" + f->FIDName.str());
    return out;
}

// "title@section(children...)" of each entry, the section the one holding its first EID.
std::string Outline(const StorylineResult& r, const std::vector<TOCEntry>& entries) {
    std::string out;
    for (const auto& e : entries) {
        if (!out.empty()) out += " ";
        // Stays "?" if the entry's EID belongs to no section, so a dangling contents entry shows
        // up in the comparison.
        std::string section = "?";
        // SectionEIDs maps names to EID lists, so the section of an entry has to be found by
        // searching these lists.
        for (const auto& [name, eids] : r.SectionEIDs)
            if (std::find(eids.begin(), eids.end(), e.FirstEID) != eids.end()) section = std::string(name);
        out += (e.Title.empty() ? "-" : e.Title) + "@" + section;
        if (!e.Children.empty()) out += "(" + Outline(r, e.Children) + ")";
    }
    return out;
}
std::string Outline(const StorylineResult& r) { return Outline(r, r.TOC.Tree()); }

// The resource names of the images of a storyline, in order.
std::vector<std::string> Images(const StorylineResult& r, const std::string& story) {
    std::vector<std::string> out;
    const Fragment* f = r.Fragments.Find(FragmentKey{SymStoryline, KFXSymbol(0), story});
    // A storyline that does not exist gives the same empty list as one without images.
    if (f == nullptr) return out;
    // Unpacking changes the value in place, hence the copy; the result itself is const.
    Value value = f->Value;  // its entries packed, in a long storyline
    UnpackLists(value);
    const ListValue* list = value.As<StructValue>()->GetList(SymContentList);
    // The lambda calls itself by name, which needs a declared type like std::function instead of
    // auto.
    std::function<void(const ListValue&)> walk = [&](const ListValue& l) {
        for (const Value& v : l) {
            const auto* s = v.As<StructValue>();
            if (s == nullptr) continue;
            // An entry's own image is noted before its children are visited, which gives the
            // reading order.
            if (const auto* name = s->Get(SymResourceName).As<SymbolByNameValue>()) out.push_back(name->name);
            if (const ListValue* children = s->GetList(SymContentList)) walk(*children);
        }
    };
    if (list != nullptr) walk(*list);
    return out;
}

// Every text of every chunk, in chunk order.
std::vector<std::string> Texts(const StorylineResult& r) {
    std::vector<std::string> out;
    // A chunk keeps its texts as a list of strings under "$146".
    for (const auto& f : r.Fragments.GetByType(SymContent))
        for (const Value& v : *f->Value.As<StringStruct>()->Get("$146").As<ListValue>())
            out.push_back(*v.As<std::string>());
    return out;
}

}  // namespace

// Cover, body title and two sections make four storylines. The story names count from 1 and the
// section names from 0, so l1 belongs to c0.
TEST(KFXStorylineDriver, CoverTitleAndSections) {
    Story run(kDescription, R"(<body><title><p>The Book</p></title>
<section id="s1"><title><p>One</p></title><p>First.</p></section>
<section><title><p>Two</p></title><p>Second.</p></section></body>)");
    StorylineResult& r = run.Go();
    // Storyline and section come in pairs, and the text chunk follows after all of them.
    EXPECT_EQ(Keys(r), (std::vector<std::string>{"259:l1", "260:c0", "259:l2", "260:c1", "259:l3", "260:c2",
                                                 "259:l4", "260:c3", "145:content_1"}));
    EXPECT_EQ(r.SectionNames, (std::vector<std::string>{"c0", "c1", "c2", "c3"}));
    EXPECT_EQ(r.ChapterStarts, (position::ChapterStarts{{"c0", true}, {"c1", true}, {"c2", true}, {"c3", true}}));
    // The cover: its page template and its image, nothing else.
    EXPECT_EQ(r.Landmarks.CoverEID, 1000);
    // A section's EID list begins with its page template, here 1000, and the content follows, here
    // the image with 1001.
    EXPECT_EQ(r.SectionEIDs.at("c0"), (std::vector<std::int64_t>{1000, 1001}));
    EXPECT_EQ(Images(r, "l1"), (std::vector<std::string>{"e1"}));
    const auto* cover = r.Fragments.Find(FragmentKey{SymSection, KFXSymbol(0), "c0"})->Value.As<StructValue>();
    const auto* tmpl = cover->GetList(SymPageTemplates)->Get(0).As<StructValue>();
    EXPECT_EQ(tmpl->GetInt(SymUniqueID), 1000);
    // The title section starts the reading; EIDs run on without gaps.
    EXPECT_EQ(r.SectionEIDs.at("c1").front(), 1002);
    // Index 1 and not 0: the first EID is the page template's, so the reading starts at the first
    // content after it.
    EXPECT_EQ(r.Landmarks.StartEID, r.SectionEIDs.at("c1")[1]);
    EXPECT_EQ(r.Landmarks.TOCEID, 0);
    // The next section begins right after the last EID of this one, and NextEID below is the first
    // number still free.
    EXPECT_EQ(r.SectionEIDs.at("c2").front(), r.SectionEIDs.at("c1").back() + 1);
    EXPECT_EQ(r.NextEID, r.SectionEIDs.at("c3").back() + 1);
    ASSERT_EQ(r.TOC.size(), 3u);
    EXPECT_EQ(Outline(r), "The Book@c1 One@c2 Two@c3");
    // The three sources of an id: the title section has none of its own and gets one made from its
    // section name, the first section keeps its "s1", and the second stays without one but is
    // still listed in the contents.
    EXPECT_EQ(r.TOC[0].ID, "a-c1");
    EXPECT_EQ(r.TOC[1].ID, "s1");
    EXPECT_EQ(r.TOC[2].ID, "");
    EXPECT_TRUE(r.TOC[2].IncludeInTOC);
    // A link to the made-up id has to lead to the same place as the contents entry, at offset 0.
    EXPECT_EQ(r.EIDByFB2ID.at("a-c1"), (anchorTarget{r.TOC[0].FirstEID, 0}));
    EXPECT_EQ(r.EIDByFB2ID.at("s1").EID, r.TOC[1].FirstEID);
}

TEST(KFXStorylineDriver, BodyImagesAndUntitledBodies) {
    const char* plain = R"(<title-info><book-title>Book</book-title><lang>en</lang></title-info>)";
    const char* titled = R"(<body><image l:href="#pic"/><title><p>T</p></title><section><p>x</p></section></body>)";
    struct Case {
        const char* name;
        const char* bodies;
        bool pageBreak;
        std::vector<std::string> sections;
        std::string outline;
        bool startAtImage;
    };
    // The switch decides whether image and title share c0 or the image gets c0 to itself and the
    // title moves on to c1. The last case has the switch on but no title, and there the image is
    // left out altogether.
    const Case cases[] = {
        {"image with the title", titled, false, {"c0", "c1"}, "T@c0 -@c1", false},
        {"image page of its own", titled, true, {"c0", "c1", "c2"}, "T@c1 -@c2", true},
        {"untitled body", R"(<body><image l:href="#pic"/><section><p>x</p></section></body>)", true, {"c0"}, "-@c0",
         false},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        Story run(plain, tc.bodies);
        run.Book().SetBodyTitlePageBreak(tc.pageBreak);
        StorylineResult& r = run.Go();
        EXPECT_EQ(r.SectionNames, tc.sections);
        EXPECT_EQ(Outline(r), tc.outline);
        EXPECT_EQ(r.Landmarks.CoverEID, 0);
        if (std::string(tc.name) == "untitled body") {
            // Only its sections: no image, no title, and nothing to start at.
            EXPECT_TRUE(Images(r, "l1").empty());
            // Zero stands for "no such landmark", as for the cover above.
            EXPECT_EQ(r.Landmarks.StartEID, 0);
            continue;
        }
        EXPECT_EQ(Images(r, "l1"), (std::vector<std::string>{"e2"}));
        EXPECT_EQ(r.Landmarks.StartEID, tc.startAtImage ? r.SectionEIDs.at("c0")[1] : r.SectionEIDs.at("c0")[1]);
        if (tc.startAtImage) {
            // Once the image has a page of its own, it must not be repeated in the storyline of
            // the title.
            EXPECT_TRUE(Images(r, "l2").empty());
        }
    }
}

// Each subsection gets a storyline of its own, placed between its chapter and the next one, while
// the contents still list it under the chapter.
TEST(KFXStorylineDriver, PageBrokenSubsectionsFollowTheirChapter) {
    Story run(R"(<title-info><book-title>Book</book-title><lang>en</lang></title-info>)",
            R"(<body><section id="ch1"><title><p>Ch1</p></title><p>a</p>
<section id="s11"><title><p>S11</p></title><p>b</p></section>
<section id="s12"><title><p>S12</p></title><p>c</p></section></section>
<section id="ch2"><title><p>Ch2</p></title><p>d</p></section></body>)");
    // Breaks are switched on for depth 2, the level of s11 and s12.
    run.Book().SetSectionPageBreaks({{2, true}});
    // Two different images, "orn" for the chapter end and "pic" for the section end, so the lists
    // below show which of the two was placed.
    run.Book().VignetteIDs[common::VignettePosChapterEnd()] = "orn";
    run.Book().VignetteIDs[common::VignettePosSectionEnd()] = "pic";
    StorylineResult& r = run.Go();
    EXPECT_EQ(r.SectionNames, (std::vector<std::string>{"c0", "c1", "c2", "c3"}));
    EXPECT_EQ(Outline(r), "Ch1@c0(S11@c1 S12@c2) Ch2@c3");
    // Only top-level sections start chapters.
    EXPECT_EQ(r.ChapterStarts, (position::ChapterStarts{{"c0", true}, {"c3", true}}));
    // The chapter ends after its last subsection: that one gets both vignettes.
    EXPECT_EQ(Images(r, "l1"), std::vector<std::string>{});
    EXPECT_EQ(Images(r, "l2"), (std::vector<std::string>{"e2"}));
    EXPECT_EQ(Images(r, "l3"), (std::vector<std::string>{"e2", "e3"}));
    EXPECT_EQ(Images(r, "l4"), (std::vector<std::string>{"e3"}));
}

TEST(KFXStorylineDriver, FootnoteBodiesComeLast) {
    // The notes stand between the two main bodies, so their place at the end as c2 cannot come
    // from the order in the book.
    const char* bodies = R"(<body><section><title><p>One</p></title><p>See <a l:href="#n1" type="note">1</a>.</p></section></body>
<body name="notes"><title><p>Notes</p></title><section id="n1"><p>The note.</p></section><section id="n2"><p>Unused.</p></section></body>
<body><section><title><p>Two</p></title><p>More.</p></section></body>)";
    for (auto mode : {common::FootnotesModeDefault, common::FootnotesModeFloat}) {
        SCOPED_TRACE(static_cast<int>(mode));
        Story run(R"(<title-info><book-title>Book</book-title><lang>en</lang></title-info>)", bodies);
        run.tb->c->FootnotesMode = mode;
        StorylineResult& r = run.Go();
        EXPECT_EQ(r.SectionNames, (std::vector<std::string>{"c0", "c1", "c2"}));
        // In the default mode the notes are listed below their body, as "[No Title]" since they
        // have no title. In float mode just the body's own title remains.
        if (mode == common::FootnotesModeDefault) {
            EXPECT_EQ(Outline(r), "One@c0 Two@c1 Notes@c2([No Title]@c2 [No Title]@c2)");
        } else {
            EXPECT_EQ(Outline(r), "One@c0 Two@c1 Notes@c2");
        }
        EXPECT_EQ(r.TOC[2].ID, "a-c2");
        // The referred footnote ends with its back-link; the other has none.
        const std::vector<std::string> texts = Texts(r);
        // Just n1 is linked, and once, so exactly one back-link text is expected.
        EXPECT_EQ(std::count(texts.begin(), texts.end(), "[<]"), 1) << ::testing::PrintToString(texts);
    }
}

TEST(KFXStorylineDriver, ChunksInNumberOrderAndRunsRepeat) {
    std::string paras;
    // Sixty paragraphs of 400 characters make 24,000 characters, enough to fill at least three
    // chunks.
    for (int i = 0; i < 60; ++i) paras += "<p>" + std::string(400, static_cast<char>('a' + i % 26)) + "</p>";
    const std::string bodies = "<body><section><title><p>Long</p></title>" + paras + "</section></body>";
    std::vector<std::string> first;
    for (int run_ = 0; run_ < 2; ++run_) {
        Story run(R"(<title-info><book-title>Book</book-title><lang>en</lang></title-info>)", bodies);
        StorylineResult& r = run.Go();
        std::vector<std::string> chunks;
        for (const auto& f : r.Fragments.GetByType(SymContent)) chunks.push_back(f->FIDName.str());
        ASSERT_GE(chunks.size(), 3u);
        // The list index has to match the number in the name. Sorted as text, "content_10" would
        // come before "content_2".
        for (std::size_t i = 0; i < chunks.size(); ++i) EXPECT_EQ(chunks[i], "content_" + std::to_string(i + 1));
        std::vector<std::string> keys = Keys(r);
        // The first pass stores the fragment keys and the second compares with them; each pass
        // uses a new book and registry.
        if (run_ == 0) first = keys;
        else {
            EXPECT_EQ(keys, first);
        }
    }
    // No text, no chunk.
    Story run(kDescription, "<body><section><empty-line/></section></body>");
    EXPECT_TRUE(run.Go().Fragments.GetByType(SymContent).empty());
}

namespace {

// The hook is a plain function and cannot capture anything, so its state lives here, guarded by
// the mutex.
std::mutex points_mu;
std::set<std::string> points_seen;
std::string stop_point;
// Null means that check points are recorded without stopping.
std::stop_source* stop_at = nullptr;

void AtCheckPoint(const common::Context&, std::string_view where) {
    // Held while recording and while reading the stop settings, so the hook may be called from
    // more than one thread.
    std::lock_guard lock(points_mu);
    points_seen.emplace(where);
    if (stop_at != nullptr && where == stop_point) stop_at->request_stop();
}

}  // namespace

// A first run without a stop collects the check points that are passed. Then the book is built
// again for each of them and cancelled right there, which covers check points added later as well.
TEST(KFXStorylineDriver, CancellationEverywhereKeepsTheReplay) {
    const char* bodies = R"(<body><title><p>T</p></title><section><title><p>One</p></title><p>See <a l:href="#n1" type="note">1</a>.</p>
<section><title><p>Sub</p></title><p>s</p></section></section></body>
<body name="notes"><section id="n1"><p>The note.</p></section></body>)";
    // An empty point runs to the end. The second parameter reports whether the caller's replay was
    // in force after the run.
    auto attempt = [&](const std::string& point, bool& replayed) {
        Story run(kDescription, bodies);
        run.Book().SetSectionPageBreaks({{2, true}});
        // A replay installed by the caller is in place again afterwards.
        content::BackLinkRefs replay;
        content::BackLinkRef mark;
        // A value the test can recognise: it comes back later only if this very replay is
        // installed.
        mark.RefID = "ref-outer-7";
        mark.TargetID = "outer";
        replay["outer"] = {mark};
        auto restore = run.tb->st->UseFootnoteBackLinkReplay(replay);
        std::stop_source stop;
        // The token has to be in the context before the run starts, or a stop request from the
        // hook would go unnoticed.
        run.tb->ctx.stop = stop.get_token();
        {
            std::lock_guard lock(points_mu);
            stop_point = point;
            stop_at = point.empty() ? nullptr : &stop;
        }
        common::SetCheckPointHook(&AtCheckPoint);
        auto out = story::generateStoryline(run.tb->ctx, *run.tb->st, &run.reg, run.images, 1000);
        // The hook goes first and then the pointer, since "stop" is a local variable and must not
        // be reached after this call returns.
        common::SetCheckPointHook(nullptr);
        {
            std::lock_guard lock(points_mu);
            stop_at = nullptr;
        }
        // Asked before restore(), while the outer replay should be in force: it then answers with
        // the marked reference.
        replayed = run.tb->st->AddFootnoteBackLinkRef("outer").RefID == "ref-outer-7";
        restore();
        return out;
    };
    bool replayed = false;
    points_seen.clear();
    ASSERT_TRUE(attempt("", replayed));
    EXPECT_TRUE(replayed);
    // A copy, because the attempts below add to points_seen while this set is being walked.
    const std::set<std::string> seen = points_seen;
    // Guards the loop below: if one of these check points were no longer passed, it would
    // otherwise just go untested.
    for (const char* p : {"kfx.storyline", "kfx.storyline.body", "kfx.storyline.section", "kfx.storyline.subsection",
                          "kfx.storyline.notes", "kfx.storyline.note", "kfx.storyline.chunk"})
        EXPECT_TRUE(seen.contains(p)) << p;
    for (const auto& p : seen) {
        SCOPED_TRACE(p);
        auto out = attempt(p, replayed);
        ASSERT_FALSE(out);
        // A stop has to surface as a cancellation; any other error at this point would be a
        // different failure.
        EXPECT_TRUE(out.error().Is(common::ErrCanceled())) << out.error().Message();
        EXPECT_TRUE(replayed);
    }
}
