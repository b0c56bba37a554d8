// The generated contents and annotation pages of a KFX book: their numbering after the
// bodies' sections and chunks, the contents list (nesting, untitled entries, anchors,
// styles, EIDs in pre-order), the heading and the contents landmark, the reading order
// for both placements, the author-template warning, and a stop at every check point.
#include <map>
#include <mutex>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "convert/kfx/generate.h"
#include "convert/kfx/generated.h"
#include "convert/kfx/testing.h"
#include "support/kfx_ionjs.h"
#include "utils/log/log.h"

using namespace zevo;
using namespace zevo::convert::kfx;
using namespace zevo::convert::kfx::model;
using convert::kfx::testing::MakeBook;

namespace {

// Has an author and a title but no annotation, so a Book made from it gets no annotation page even
// when the setting is on. The third case of AnnotationBeforeAndContentsAfter depends on that.
const char* kDescription = R"(<title-info><author><first-name>Ann</first-name><last-name>Lee</last-name></author>
<book-title>Small Book</book-title><lang>en</lang></title-info>
<document-info><id>0190a0a0-0000-7000-8000-0000000000aa</id></document-info>)";
// The same book with a two-paragraph annotation. Each paragraph becomes one entry of the
// annotation page, after its heading if a title is configured.
const char* kAnnotated = R"(<title-info><author><first-name>Ann</first-name><last-name>Lee</last-name></author>
<book-title>Small Book</book-title><annotation><p>About the book.</p><p>Second line.</p></annotation>
<lang>en</lang></title-info>
<document-info><id>0190a0a0-0000-7000-8000-0000000000aa</id></document-info>)";
const char* kBody = "<body><section><p>Text.</p></section></body>";

// The tests check that headings, lines and links carry a style, not which properties it has, so
// the values here can change freely.
const char* kCSS = ".toc-title { text-align: center; font-size: 140%; } .toc-list { margin-left: 1em; } "
                   ".toc-item { text-indent: 0; } .link-toc { color: #0000ff; }";

TOCEntry Entry(std::string id, std::string title, std::int64_t eid, bool included, std::vector<TOCEntry> children = {}) {
    TOCEntry e;
    e.ID = std::move(id);
    e.Title = std::move(title);
    e.FirstEID = eid;
    e.IncludeInTOC = included;
    e.Children = std::move(children);
    return e;
}

// A book whose bodies the storylines have made into sections c0 (the cover) to c2, with
// two text chunks and EIDs up to 1099.
struct Book {
    // The unique_ptr makes Book movable but not copyable. Factories such as the annotated lambda
    // below return it by value, and each test works on its own instance.
    std::unique_ptr<convert::kfx::testing::TestBook> tb;
    style::StyleRegistry reg;
    FragmentList fragments;
    // The highest number here decides what the generated pages are called: after c2 the next
    // section is c3, and its storyline is numbered one higher, l4. Adding a name shifts the
    // expectations in most tests below.
    std::vector<std::string> names{"c0", "c1", "c2"};
    // Three shapes of entry: a titled one with a titled child, an untitled one that is not listed
    // but has a listed child, and a titled one without an id. The last two drive the lifting of
    // children and the line without a link.
    std::vector<TOCEntry> toc{
        Entry("ch1", "One", 1010, true, {Entry("s11", "One point one", 1011, true)}),
        Entry("", "", 1020, false, {Entry("s21", "Lifted", 1021, true)}),
        Entry("", "No id", 1030, true),
    };
    // Run adds the EIDs of each generated page to this map under the page's section name, and the
    // tests read them back from here.
    position::SectionEIDs eids{{"c0", {1000}}, {"c1", {1001, 1010, 1011}}, {"c2", {1002, 1020, 1021, 1030}}};
    // The offset 5 is deliberate: a contents line for ch1 records the anchor as {1010, 0}, so a
    // test can tell a replaced entry from one left alone.
    story::eidByFB2ID ids{{"ch1", {1010, 5}}};
    // The cover is at 1000 and the text starts at 1001; both must come through a run unchanged.
    // The zero and the empty label are the contents landmark, which the run fills in.
    LandmarkInfo landmarks{1000, 0, 1001, ""};
    config::DocumentConfig cfg;

    explicit Book(const char* description = kDescription) {
        tb = MakeBook(description, kBody);
        fb2::Stylesheet sheet;
        sheet.Type = "text/css";
        sheet.Data = kCSS;
        reg = std::move(buildStyleRegistry({sheet}, nullptr, tb->log).Registry);
        // These two chunks take the numbers 1 and 2, so the first generated chunk is content_3.
        // EXPECT is used because the fatal ASSERT macros return from the function, which a
        // constructor does not allow.
        EXPECT_TRUE(fragments.Add(story::NewContentChunkFragment("content_1", {"a"})));
        EXPECT_TRUE(fragments.Add(story::NewContentChunkFragment("content_2", {"b"})));
        cfg.TOCPage.Placement = common::TOCPagePlacementBefore;
    }

    common::Result<GeneratedSections> Run() {
        // 1100 is the first free EID, one above the range the book is said to use, and becomes the
        // EID of the first generated page. After the call the tests look at the result and also at
        // fragments, eids and ids, which the run extends in place.
        return addGeneratedSections(tb->ctx, *tb->st, cfg, reg, fragments, names, toc, eids, 1100, landmarks, ids, {},
                                    tb->log);
    }

    // Looks a fragment up by type and name. A missing one is recorded as a failure and replaced by
    // an empty struct, so the caller goes on without dereferencing null. The reference points into
    // fragments, and the value found must be a struct.
    const StructValue& Value(KFXSymbol type, const std::string& name) const {
        const Fragment* f = fragments.Find(FragmentKey{type, KFXSymbol(0), name});
        EXPECT_NE(f, nullptr) << name;
        static const StructValue kNone;
        return f != nullptr ? *f->Value.As<StructValue>() : kNone;
    }

    // The entries of a storyline.
    const ListValue& Entries(const std::string& storyline) const {
        // A storyline without a content list reads as an empty list. A storyline that does not
        // exist also gives an empty list, but Value has then already failed the test.
        static const ListValue kNone;
        const ListValue* list = Value(SymStoryline, storyline).GetList(SymContentList);
        return list != nullptr ? *list : kNone;
    }

    // The text an entry cites.
    std::string Text(const StructValue& entry) const {
        // Text is not stored in the entry: the entry holds a chunk name and an index ($403) into
        // that chunk's list of strings ($146). A reference with name content_3 and index 0 yields
        // the first string of content_3. A missing reference or chunk returns a marker text, so
        // the failed comparison shows which step broke.
        const auto* ref = entry.Get(SymContent).As<StringStruct>();
        if (ref == nullptr) return "<no text>";
        const std::string chunk = ref->Get("name").As<SymbolByNameValue>()->name;
        const Fragment* f = fragments.Find(FragmentKey{SymContent, KFXSymbol(0), chunk});
        if (f == nullptr) return "<no chunk " + chunk + ">";
        const auto* texts = f->Value.As<StringStruct>()->Get("$146").As<ListValue>();
        return *texts->Get(*ref->Get("$403").As<std::int64_t>()).As<std::string>();
    }

    // One line per contents line, indented by its depth: the text, then "->anchor" when
    // it links; checks the list shape on the way.
    std::string Outline(const StructValue& list, const std::string& indent = "") const {
        EXPECT_EQ(list.GetSymbol(SymType), SymList);
        EXPECT_EQ(list.GetSymbol(SymListStyle), SymListStyleNumber);
        std::string out;
        for (const auto& v : *list.GetList(SymContentList)) {
            const auto& item = *v.As<StructValue>();
            EXPECT_EQ(item.GetSymbol(SymType), SymListItem);
            // A list item holds its text first and, if the line has children, a nested list
            // second. The recursion below relies on this order.
            const ListValue& parts = *item.GetList(SymContentList);
            const auto& text = *parts.Get(0).As<StructValue>();
            EXPECT_EQ(text.GetSymbol(SymType), SymText);
            const std::string line = Text(text);
            out += indent + line;
            const auto* events = text.GetList(SymStyleEvents);
            // Exactly one style event is expected on each line, including lines that link nowhere;
            // the event must have a style even then.
            EXPECT_TRUE(events != nullptr && events->Len() == 1) << line;
            if (events != nullptr && events->Len() == 1) {
                const auto& ev = *events->Get(0).As<StructValue>();
                EXPECT_EQ(ev.GetInt(SymOffset), 0);
                // The event has to span the whole line, so "One" needs offset 0 and length 3. The
                // comparison is against the byte length, which equals the character count just for
                // ASCII.
                EXPECT_EQ(ev.GetInt(SymLength), std::int64_t(line.size()));  // ASCII titles
                EXPECT_TRUE(ev.HasKey(SymStyle)) << "link style of " << line;
                // The link target is an anchor name rather than an EID. An event without one adds
                // no arrow, which is how the line "No id" appears bare in the expected outlines.
                if (const auto* to = ev.Get(SymLinkTo).As<SymbolByNameValue>()) out += " ->" + to->name;
            }
            EXPECT_TRUE(text.HasKey(SymStyle)) << "line style of " << line;
            out += "\n";
            // Children sit inside their parent's item, not beside it. The outer list's style is
            // checked by the test itself, since the nested ones must have none.
            if (parts.Len() > 1) {
                const auto& nested = *parts.Get(1).As<StructValue>();
                EXPECT_FALSE(nested.HasKey(SymStyle)) << "a nested list carries no style";
                out += Outline(nested, indent + "  ");
            }
        }
        return out;
    }
};

// Every $155 of an entry list, depth first.
void CollectEIDs(const ListValue& entries, std::vector<std::int64_t>& out) {
    // An entry's own id is pushed before those of its children, which gives the pre-order the
    // tests compare with. An entry without an id is still descended into, and values that are not
    // structs are skipped.
    for (const auto& v : entries) {
        const auto* s = v.As<StructValue>();
        if (s == nullptr) continue;
        if (auto id = s->GetInt(SymUniqueID)) out.push_back(*id);
        if (const auto* children = s->GetList(SymContentList)) CollectEIDs(*children, out);
    }
}

}  // namespace

TEST(KFXGeneratedSections, Numbering) {
    // What follows the "c" is read as a base 36 number, and the result is the highest one plus
    // one: cA is 10 and gives 11, c10 is 36 and gives 37. The order of names does not matter, as
    // c9, cA, c1 shows. Names with no digits, a sign or a trailing character do not count, and
    // with none left numbering starts at 0.
    const struct {
        std::vector<std::string> names;
        std::int64_t next;
    } sections[] = {
        {{}, 0},
        {{"c0", "c1", "c2"}, 3},
        {{"c9", "cA", "c1"}, 11},
        {{"ca"}, 11},  // either letter case
        {{"c", "c-1", "x7", "c1!"}, 0},
        {{"c10"}, 37},
    };
    for (const auto& t : sections) {
        SCOPED_TRACE(t.names.size() > 0 ? t.names[0] : "none");
        EXPECT_EQ(nextSectionIndex(t.names), t.next);
    }

    FragmentList chunks;
    EXPECT_EQ(nextContentBaseCounter(chunks), 1);
    // The number is taken from right after the prefix, so content_12_a counts as 12 and the next
    // one is 13. Names with no number there, or with another prefix, are passed over, though
    // other_40 would be higher.
    for (const char* name : {"content_3", "content_12_a", "content_x", "content_", "other_40"})
        ASSERT_TRUE(chunks.Add(story::NewContentChunkFragment(name, {"t"})));
    ASSERT_TRUE(chunks.Add(NewNamedFragment(SymStoryline, "content_99", StructValue())));  // not a chunk
    EXPECT_EQ(nextContentBaseCounter(chunks), 13);
}

TEST(KFXGeneratedSections, ContentsTreeOfEntries) {
    const Book b;
    auto outline = [](const std::vector<tocPageEntry>& tree) {
        std::string out;
        // A lambda cannot name itself, so it receives itself as the first argument. The explicit
        // void return type is needed because the recursive call comes before a return type could
        // be deduced.
        auto walk = [&](auto& self, const std::vector<tocPageEntry>& lines, const std::string& indent) -> void {
            for (const auto& l : lines) {
                out += indent + l.Title + " #" + l.AnchorID + "@" + std::to_string(l.FirstEID) + "\n";
                self(self, l.Children, indent + "  ");
            }
        };
        walk(walk, tree, "");
        return out;
    };
    // Without untitled entries an untitled entry gives way to its children.
    EXPECT_EQ(outline(buildTOCEntryTree(b.toc, false)),
              "One #ch1@1010\n  One point one #s11@1011\nLifted #s21@1021\nNo id #@1030\n");
    // With the flag on, the untitled entry keeps its place under a substitute title and its child
    // stays nested one level down. It has no id, so its anchor part is empty.
    EXPECT_EQ(outline(buildTOCEntryTree(b.toc, true)),
              "One #ch1@1010\n  One point one #s11@1011\n[No Title] #@1020\n  Lifted #s21@1021\nNo id #@1030\n");
    // A listed entry whose title is empty is left out with its children.
    EXPECT_TRUE(buildTOCEntryTree({Entry("x", "", 5, true, {Entry("y", "Y", 6, true)})}, false).empty());

    // Anchors: later lines win; lines without an id or an EID name nothing.
    story::eidByFB2ID ids{{"a", {7, 3}}};
    // Line "a" occurs twice, first at 10 and then at 20, and also has an older value {7, 3}; the
    // result is {20, 0}. C has no id and D has EID 0, so neither leaves an entry. B shows that
    // nested lines are collected too.
    collectTOCAnchors({{"A", "a", 10, {{"B", "b", 11, {}}, {"C", "", 12, {}}}}, {"D", "d", 0, {}}, {"A2", "a", 20, {}}},
                      ids);
    EXPECT_EQ(ids, (story::eidByFB2ID{{"a", {20, 0}}, {"b", {11, 0}}}));
}

TEST(KFXGeneratedSections, ContentsPageBeforeTheBook) {
    Book b;
    auto r = b.Run();
    ASSERT_TRUE(r) << r.error().Message();
    // The contents page is section c3 of storyline l4, after the cover.
    EXPECT_EQ(r->SectionNames, (std::vector<std::string>{"c0", "c3", "c1", "c2"}));
    const StructValue& section = b.Value(SymSection, "c3");
    const auto& page = *section.GetList(SymPageTemplates)->Get(0).As<StructValue>();
    // The page template takes the first free EID, so the content of the page starts at 1101.
    EXPECT_EQ(page.GetInt(SymUniqueID), 1100);
    EXPECT_EQ(page.Get(SymStoryName).As<SymbolByNameValue>()->name, "l4");

    // A heading of the title and the author line, then one list.
    const ListValue& entries = b.Entries("l4");
    ASSERT_EQ(entries.Len(), 2u);
    const auto& heading = *entries.Get(0).As<StructValue>();
    EXPECT_EQ(heading.GetInt(SymYjHeadingLevel), 1);
    EXPECT_EQ(b.Text(heading), "Small Book");  // no author template: the title alone
    // The default settings leave out untitled entries, so "Lifted" moves up to the top level.
    EXPECT_EQ(b.Outline(*entries.Get(1).As<StructValue>()),
              "One ->ch1\n  One point one ->s11\nLifted ->s21\nNo id\n");
    EXPECT_TRUE(entries.Get(1).As<StructValue>()->HasKey(SymStyle));

    // EIDs: the page template, the heading, then the list in pre-order, all recorded.
    std::vector<std::int64_t> got{1100};
    // got is read from the written fragments and want is the unbroken range up to NextEID. A gap,
    // a repeat or an EID given out of order makes the two differ.
    CollectEIDs(entries, got);
    std::vector<std::int64_t> want;
    for (std::int64_t e = 1100; e < r->NextEID; ++e) want.push_back(e);
    EXPECT_EQ(got, want);
    // The sum is 12, so the page uses 1100 to 1111 and the next free EID is 1112.
    EXPECT_EQ(want.size(), 2u + 1 + 4 * 2 + 1);  // page, heading, outer list, 4 lines (item, text), nested list
    EXPECT_EQ(b.eids.at("c3"), want);

    // Its chunks follow the book's.
    EXPECT_NE(b.fragments.Find(FragmentKey{SymContent, KFXSymbol(0), "content_3"}), nullptr);
    // The highest chunk is now content_3, which shows that the heading and all contents lines fit
    // into a single new chunk.
    EXPECT_EQ(nextContentBaseCounter(b.fragments), 4);

    // The landmark points at the heading, the first entry on the page, and not at the page
    // template 1100.
    EXPECT_EQ(r->Landmarks.TOCEID, 1101);
    EXPECT_EQ(r->Landmarks.TOCLabel, "Small Book");
    EXPECT_EQ(r->Landmarks.CoverEID, 1000);
    EXPECT_EQ(r->Landmarks.StartEID, 1001);
    EXPECT_EQ(r->TOC.size(), b.toc.size()) << "the contents page is not a contents entry";
    // The offset went from 5 to 0, so the contents line replaced the anchor the book had set. The
    // line without an id must not create an entry under the empty key.
    EXPECT_EQ(b.ids.at("ch1"), (position::anchorTarget{1010, 0}));
    EXPECT_EQ(b.ids.at("s21"), (position::anchorTarget{1021, 0}));
    EXPECT_FALSE(b.ids.contains(""));
}

TEST(KFXGeneratedSections, ContentsPageWithUntitledEntriesAfterTheBook) {
    Book b;
    b.cfg.TOCPage.Placement = common::TOCPagePlacementAfter;
    b.cfg.TOCPage.ChaptersWithoutTitle = true;
    // The template picks the last name of the first author. Its result joins the book title after
    // a line break, in the same heading text, instead of becoming an entry of its own.
    b.cfg.TOCPage.AuthorsTemplate = "{{ (index .Authors 0).LastName }}";
    auto r = b.Run();
    ASSERT_TRUE(r) << r.error().Message();
    EXPECT_EQ(r->SectionNames, (std::vector<std::string>{"c0", "c1", "c2", "c3"}));
    const ListValue& entries = b.Entries("l4");
    ASSERT_EQ(entries.Len(), 2u);
    EXPECT_EQ(b.Text(*entries.Get(0).As<StructValue>()), "Small Book\nLee");
    EXPECT_EQ(b.Outline(*entries.Get(1).As<StructValue>()),
              "One ->ch1\n  One point one ->s11\n[No Title]\n  Lifted ->s21\nNo id\n");
}

TEST(KFXGeneratedSections, ContentsPageWithoutHeading) {
    // No book title and no author line: the page is its list, which is the landmark.
    Book b(R"(<title-info><book-title></book-title><lang>en</lang></title-info>)");
    auto r = b.Run();
    ASSERT_TRUE(r) << r.error().Message();
    const ListValue& entries = b.Entries("l4");
    ASSERT_EQ(entries.Len(), 1u);
    const auto& list = *entries.Get(0).As<StructValue>();
    EXPECT_EQ(list.GetSymbol(SymType), SymList);
    EXPECT_EQ(list.GetInt(SymUniqueID), 1101);
    EXPECT_EQ(r->Landmarks.TOCEID, 1101);

    // Nothing at all to show: the landmark is the page itself.
    Book empty(R"(<title-info><book-title></book-title><lang>en</lang></title-info>)");
    empty.toc.clear();
    auto e = empty.Run();
    ASSERT_TRUE(e) << e.error().Message();
    // The storyline must still be written: Value inside Entries would fail the test if it were
    // missing. An empty page is thus kept, with 1100 as its single EID.
    EXPECT_EQ(empty.Entries("l4").Len(), 0u);
    EXPECT_EQ(e->Landmarks.TOCEID, 1100);
    EXPECT_EQ(empty.eids.at("c3"), (std::vector<std::int64_t>{1100}));
}

TEST(KFXGeneratedSections, AuthorTemplateFailureWarns) {
    Book b;
    // The action is never closed, so the template cannot be parsed. This must not stop the
    // conversion: the run succeeds, logs one warning that carries the error, and the heading falls
    // back to the title alone.
    b.cfg.TOCPage.AuthorsTemplate = "{{ .Nope";
    auto r = b.Run();
    ASSERT_TRUE(r) << r.error().Message();
    const auto warnings = b.tb->sink->Find("Unable to prepare list of authors for TOC");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].level, utils::log::Level::Warn);
    EXPECT_NE(utils::log::FindField(warnings[0], "error"), nullptr);
    EXPECT_EQ(b.Text(*b.Entries("l4").Get(0).As<StructValue>()), "Small Book");
}

TEST(KFXGeneratedSections, DuplicateFragmentFails) {
    Book b;
    // Takes the very name the run will choose, since sections end at c2 and the storyline is
    // therefore l4. The run does not look for another free name; the refusal by the fragment list
    // comes back as its error.
    ASSERT_TRUE(b.fragments.Add(NewNamedFragment(SymStoryline, "l4", StructValue())));
    auto r = b.Run();
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().Message().find("duplicate fragment key"), std::string::npos) << r.error().Message();
}

TEST(KFXGeneratedSections, BothPagesBeforeTheBook) {
    Book b(kAnnotated);
    b.cfg.Annotation.Enable = true;
    b.cfg.Annotation.Title = "About";
    b.cfg.Annotation.InTOC = true;
    auto r = b.Run();
    ASSERT_TRUE(r) << r.error().Message();
    // The annotation is c3 of l4, the contents page c4 of l5; the contents page comes first.
    EXPECT_EQ(r->SectionNames, (std::vector<std::string>{"c0", "c4", "c3", "c1", "c2"}));

    const ListValue& annotation = b.Entries("l4");
    ASSERT_EQ(annotation.Len(), 3u);
    const auto& heading = *annotation.Get(0).As<StructValue>();
    EXPECT_EQ(heading.GetInt(SymUniqueID), 1101);
    EXPECT_EQ(heading.GetInt(SymYjHeadingLevel), 1);
    EXPECT_EQ(b.Text(heading), "About");
    EXPECT_EQ(b.Text(*annotation.Get(1).As<StructValue>()), "About the book.");
    EXPECT_EQ(b.Text(*annotation.Get(2).As<StructValue>()), "Second line.");

    // Listed first in the contents and on the contents page, its id an anchor.
    ASSERT_EQ(r->TOC.size(), b.toc.size() + 1);
    const TOCEntry& entry = r->TOC.front();
    // The entry points at the annotation's heading (1101) rather than its page template (1100).
    // The same pair of id and EID goes into the anchors, so the link on the contents page has a
    // target.
    EXPECT_EQ(entry.ID, "annotation-page");
    EXPECT_EQ(entry.Title, "About");
    EXPECT_EQ(entry.FirstEID, 1101);
    EXPECT_TRUE(entry.IncludeInTOC);
    EXPECT_EQ(b.ids.at("annotation-page"), (position::anchorTarget{1101, 0}));
    const ListValue& contents = b.Entries("l5");
    ASSERT_EQ(contents.Len(), 2u);
    EXPECT_EQ(b.Outline(*contents.Get(1).As<StructValue>()),
              "About ->annotation-page\nOne ->ch1\n  One point one ->s11\nLifted ->s21\nNo id\n");

    // EIDs follow on: the annotation's, then the contents page's from the next one.
    const auto& annotationEIDs = b.eids.at("c3");
    EXPECT_EQ(annotationEIDs.front(), 1100);
    const auto& contentsEIDs = b.eids.at("c4");
    EXPECT_EQ(contentsEIDs.front(), annotationEIDs.back() + 1);
    // Index 0 is the page template of the contents page and index 1 its heading, so the landmark
    // rule matches that of a book without an annotation.
    EXPECT_EQ(r->Landmarks.TOCEID, contentsEIDs[1]);
    EXPECT_EQ(r->NextEID, contentsEIDs.back() + 1);
    // Each page has chunks of its own, after the book's.
    for (const char* name : {"content_3", "content_4"})
        EXPECT_NE(b.fragments.Find(FragmentKey{SymContent, KFXSymbol(0), name}), nullptr) << name;
}

TEST(KFXGeneratedSections, AnnotationBeforeAndContentsAfter) {
    const struct {
        bool enable;
        const char* description;
        std::vector<std::string> order;
    } cases[] = {
        {true, kAnnotated, {"c0", "c3", "c1", "c2", "c4"}},
        {false, kAnnotated, {"c0", "c1", "c2", "c3"}},  // disabled
        {true, kDescription, {"c0", "c1", "c2", "c3"}},  // the book has none
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.order.size());
        Book b(t.description);
        b.cfg.Annotation.Enable = t.enable;
        b.cfg.Annotation.InTOC = false;
        b.cfg.TOCPage.Placement = common::TOCPagePlacementAfter;
        auto r = b.Run();
        ASSERT_TRUE(r) << r.error().Message();
        EXPECT_EQ(r->SectionNames, t.order);
        EXPECT_EQ(r->TOC.size(), b.toc.size()) << "not listed";
        // An annotation that is not listed has no contents line, so nothing can link to it and no
        // anchor is recorded for it.
        EXPECT_FALSE(b.ids.contains("annotation-page"));
    }

    // Without any section of the book the generated pages are the reading order.
    Book b(kAnnotated);
    // With no names to follow, numbering starts at 0: the annotation becomes c0 and the contents
    // page c1. Placement is still "before", so c1 is read first.
    b.names.clear();
    b.cfg.Annotation.Enable = true;
    auto r = b.Run();
    ASSERT_TRUE(r) << r.error().Message();
    EXPECT_EQ(r->SectionNames, (std::vector<std::string>{"c1", "c0"}));
}

TEST(KFXGeneratedSections, LongAnnotationTakesSeveralChunks) {
    std::string paragraphs;
    // 40 paragraphs of 400 letters make 16000 bytes; the letters wrap round after 26 paragraphs.
    for (int i = 0; i < 40; ++i) paragraphs += "<p>" + std::string(400, char('a' + i % 26)) + "</p>";
    const std::string description = std::string(R"(<title-info><book-title>Small Book</book-title><annotation>)") +
                                    paragraphs + "</annotation><lang>en</lang></title-info>";
    Book b(description.c_str());
    b.cfg.Annotation.Enable = true;
    auto r = b.Run();
    ASSERT_TRUE(r) << r.error().Message();
    // 16000 bytes of annotation: two chunks (content_3, content_4), then the contents page's.
    for (const char* name : {"content_3", "content_4", "content_5"})
        EXPECT_NE(b.fragments.Find(FragmentKey{SymContent, KFXSymbol(0), name}), nullptr) << name;
    // A counter of 6 means content_5 is the last chunk, so the annotation did not spill into a
    // third one.
    EXPECT_EQ(nextContentBaseCounter(b.fragments), 6);
    EXPECT_EQ(b.Entries("l4").Len(), 40u) << "no heading without a title";
}

namespace {

// The point to stop at, and the points a run passes.
std::string stop_point;
// The hook is installed as a plain function pointer and cannot capture anything, so what it needs
// is kept at namespace scope. Null means that no run is in progress.
std::stop_source* stop_at = nullptr;
std::vector<std::string> points_seen;

void AtCheckPoint(const common::Context&, std::string_view where) {
    // The point is recorded before the stop is requested. The last point a run passes must fail it
    // as well, so the test relies on the hook running before the token is checked there.
    points_seen.emplace_back(where);
    if (stop_at != nullptr && where == stop_point) stop_at->request_stop();
}

}  // namespace

TEST(KFXGeneratedSections, StopsAtEveryCheckPoint) {
    auto run = [](const std::string& point, Book& b) {
        // The source lives on this call's stack. The hook and the pointer to it are therefore
        // reset before returning, so that later conversions in this process do not reach a dead
        // object.
        std::stop_source stop;
        stop_point = point;
        stop_at = &stop;
        points_seen.clear();
        b.tb->ctx.stop = stop.get_token();
        common::SetCheckPointHook(&AtCheckPoint);
        auto r = b.Run();
        common::SetCheckPointHook(nullptr);
        stop_at = nullptr;
        return r;
    };
    // Each run gets a fresh book, because a run adds to its fragments, EIDs and anchors.
    auto annotated = [] {
        Book b(kAnnotated);
        b.cfg.Annotation.Enable = true;
        return b;
    };
    Book full = annotated();
    // The empty name matches no point, so this run goes to its end and collects the names. They
    // are copied into a set at once, since the next run clears points_seen.
    ASSERT_TRUE(run("", full));
    const std::set<std::string> seen(points_seen.begin(), points_seen.end());
    for (const char* p :
         {"kfx.generated", "kfx.generated.flow", "kfx.generated.toc", "kfx.generated.chunk", "kfx.generated.order"})
        EXPECT_TRUE(seen.contains(p)) << p << " was not reached";
    // Loops over the points actually passed, not just the five named above, so a newly added check
    // point is covered without changing this test.
    for (const std::string& point : seen) {
        SCOPED_TRACE(point);
        Book b = annotated();
        auto r = run(point, b);
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().Is(common::ErrCanceled()));
        EXPECT_EQ(r.error().Message(), "context canceled");
    }
}

// The whole book with both generated pages, read back by ion-js and passed by the checker.
TEST(KFXGeneratedSections, WrittenBookPassesTheChecker) {
    ZEVO_REQUIRE_IONJS();
    for (auto placement : {common::TOCPagePlacementBefore, common::TOCPagePlacementAfter}) {
        SCOPED_TRACE(placement);
        auto tb = MakeBook(kAnnotated,
                           R"(<body><section id="s1"><title><p>One</p></title><p>Text.</p>)"
                           R"(<section id="s2"><title><p>Two</p></title><p>More.</p></section></section></body>)");
        fb2::Stylesheet sheet;
        sheet.Type = "text/css";
        sheet.Data = kCSS;
        // Here the CSS travels with the book and Generate does the whole conversion, unlike the
        // tests above, which hand a ready registry to a single step.
        tb->c->Book->Stylesheets.push_back(std::move(sheet));
        config::DocumentConfig cfg;
        cfg.TOCPage.Placement = placement;
        cfg.TOCPage.AuthorsTemplate = "{{ (index .Authors 0).LastName }}";
        cfg.Annotation.Enable = true;
        cfg.Annotation.Title = "About";
        cfg.Annotation.InTOC = true;
        const std::string path = tb->work / "book.kfx";
        auto s = Generate(tb->ctx, *tb->c, path, path, cfg, tb->log);
        ASSERT_TRUE(s) << s.error().Message();
        const auto check = zevo::testing::RunKFXScript("check.js", {path, "--title", "Small Book", "--language", "en"});
        EXPECT_TRUE(check.ok) << check.output;

        const auto decoded = zevo::testing::DecodeKFXWithIonJS(path);
        ASSERT_TRUE(decoded.ok) << decoded.error;
        std::vector<std::string> texts;
        for (const auto& e : decoded.json.at("entities")) {
            // The texts are gathered from entities of type 145. A struct is decoded as a list of
            // pairs, with the field name at 0 and the value at 1, hence the search for $146
            // instead of a lookup by key.
            if (e.at("type") != 145) continue;
            for (const auto& v : e.at("payload").at("struct"))
                if (v.at(0) == "$146")
                    for (const auto& t : v.at(1).at("list")) texts.push_back(t.at("string").get<std::string>());
        }
        // Checks that the generated texts are present, not their order or number; "Small
        // Book\nLee" must be one string with the line break inside.
        for (const char* text : {"Small Book\nLee", "About", "About the book.", "Second line."})
            EXPECT_NE(std::find(texts.begin(), texts.end(), text), texts.end()) << text;
    }
}
