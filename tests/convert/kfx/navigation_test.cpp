// Navigation: the contents flattened and shaped into navigation entries, the landmarks,
// the approximate page list inside $389, and the anchors of the referenced link targets.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "convert/kfx/container/container.h"
#include "convert/kfx/navigation.h"

using namespace zevo;
using namespace zevo::convert::kfx;
using namespace zevo::convert::kfx::model;

namespace {

TOCEntry Entry(std::string id, std::string title, std::int64_t eid, bool included, std::vector<TOCEntry> children = {}) {
    TOCEntry e;
    e.ID = std::move(id);
    e.Title = std::move(title);
    e.FirstEID = eid;
    e.IncludeInTOC = included;
    e.Children = std::move(children);
    return e;
}

// "label@eid" per entry, children in brackets.
std::string Outline(const ListValue& entries) {
    std::string out;
    for (const Value& v : entries) {
        const auto& e = *v.As<StructValue>();
        if (!out.empty()) out += " ";
        if (const auto* rep = e.GetStruct(SymRepresentation)) out += std::string(*rep->GetString(SymLabel));
        const auto& target = *e.GetStruct(SymTargetPosition);
        out += "@" + std::to_string(*target.GetInt(SymUniqueID));
        if (auto offset = target.GetInt(SymOffset)) out += "+" + std::to_string(*offset);
        if (const auto* children = e.GetList(SymEntries)) out += " [" + Outline(*children) + "]";
    }
    return out;
}

const std::vector<TOCEntry> kTOC = {
    Entry("a", "One", 1001, true, {Entry("a1", "", 1002, false, {Entry("a11", "Deep", 1003, true)})}),
    Entry("b", "Two", 2001, true),
};

// Whether two contents trees hold the same entries.
bool SameTree(const std::vector<TOCEntry>& a, const std::vector<TOCEntry>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].ID != b[i].ID || a[i].Title != b[i].Title || a[i].FirstEID != b[i].FirstEID ||
            a[i].IncludeInTOC != b[i].IncludeInTOC || !SameTree(a[i].Children, b[i].Children))
            return false;
    return true;
}

// The texts of the symbols by name anywhere in a value.
void SymbolTexts(const Value& v, std::vector<std::string>& out) {
    if (const auto* name = v.As<SymbolByNameValue>()) out.push_back(name->name);
    if (const auto* list = v.As<ListValue>())
        for (const Value& item : *list) SymbolTexts(item, out);
    if (const auto* s = v.As<StructValue>())
        for (const auto& field : *s) SymbolTexts(field.value, out);
}

}  // namespace

TEST(KFXNavigation, ContentsEntries) {
    EXPECT_EQ(Outline(buildNavEntries(kTOC, false, common::TOCTypeNormal)), "One@1001 [Deep@1003] Two@2001");
    EXPECT_EQ(Outline(buildNavEntries(kTOC, true, common::TOCTypeNormal)),
              "One@1001 [[No Title]@1002 [Deep@1003]] Two@2001");
    EXPECT_EQ(Outline(buildNavEntries(kTOC, true, common::TOCTypeFlat)),
              "One@1001 [No Title]@1002 Deep@1003 Two@2001");
    const auto items = flattenTOCEntries(kTOC, true, 1);
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(items[2].level, 3);
    EXPECT_EQ(items[2].id, "a11");
    // An included entry whose title is empty is left out with its children when untitled
    // entries are not listed.
    EXPECT_TRUE(flattenTOCEntries({Entry("x", "", 5, true, {Entry("y", "Y", 6, true)})}, false, 1).empty());
}

TEST(KFXNavigation, PlanMakesTheValueAndNamesItsSymbols) {
    // The navigation of a book is made from its plan only when it is written; the symbol
    // table is made before, from the symbols the plan says the value names.
    const std::vector<PositionItem> items = {{.EID = 1000, .Length = 1}, {.EID = 1001, .Length = 13, .Text = "abcd efghijkl"}};
    LandmarkInfo marks;
    marks.StartEID = 1001;
    marks.TOCEID = 3000;
    marks.TOCLabel = "Contents";
    // An included entry with no title has children: listed as "[No Title]" with them, or
    // left out with them.
    const std::vector<TOCEntry> untitledParent = {Entry("x", "", 5, true, {Entry("y", "Y", 6, true)}),
                                                  Entry("z", "Z", 7, true, {Entry("z1", "Z1", 8, true)})};
    // Levels that go back up several at once, below a left-out entry and beside a
    // subtree left out.
    const std::vector<TOCEntry> deep = {
        Entry("p", "P", 1, true,
              {Entry("q", "", 2, false, {Entry("r", "R", 3, true, {Entry("s", "S", 4, true)})}), Entry("t", "T", 5, true)}),
        Entry("u", "", 6, true, {Entry("v", "V", 7, true, {Entry("v1", "V1", 8, false)})}),
        Entry("w", "W", 9, false, {Entry("w1", "", 10, true)})};
    for (const auto* toc : {&kTOC, &untitledParent, &deep}) {
        // Kept compact, the contents read back as the same tree.
        const Contents compact(*toc);
        EXPECT_TRUE(SameTree(compact.Tree(), *toc));
        for (const bool untitled : {false, true}) {
            for (const std::int64_t pageSize : {0, 10}) {
                for (const auto type : {common::TOCTypeNormal, common::TOCTypeFlat, common::TOCTypeOldKindle}) {
                    SCOPED_TRACE(testing::Message() << (toc == &kTOC ? "kTOC" : toc == &deep ? "deep" : "untitled parent")
                                                    << ", untitled "
                                                    << untitled << ", page size " << pageSize << ", type " << int(type));
                    const NavigationPlan plan = PlanNavigation(*toc, items, pageSize, untitled, type, marks);
                    const Value value = NavigationValue(plan);
                    EXPECT_EQ(value, BuildNavigation(*toc, items, pageSize, untitled, type, marks).Value);
                    // Planned from the compact contents, the same navigation.
                    EXPECT_EQ(NavigationValue(PlanNavigation(
                                  compact, pageSize > 0 ? position::CalculateApproximatePages(items, pageSize)
                                                        : std::vector<PageEntry>{},
                                  untitled, type, marks)),
                              value);
                    // The plan lists the entries the contents shaper does.
                    const auto& containers =
                        *value.As<ListValue>()->Get(0).As<StructValue>()->GetList(SymNavContainers);
                    EXPECT_EQ(Outline(*containers.Get(0).As<StructValue>()->GetList(SymEntries)),
                              Outline(buildNavEntries(*toc, untitled, type)));
                    std::vector<std::string> named;
                    SymbolTexts(value, named);
                    EXPECT_EQ(named, NavigationSymbols(plan));

                    // Written as the book writer does it, straight into the container's
                    // writer: the same bytes as the value held all along.
                    auto write = [&](bool deferred) {
                        container::Container kfx;
                        kfx.ContainerID = "CR!NAV";
                        ListValue placeholder;
                        for (const auto& name : NavigationSymbols(plan)) placeholder.Add(SymbolByNameValue{name});
                        EXPECT_TRUE(kfx.Fragments.Add(
                            NewRootFragment(SymBookNavigation, deferred ? Value(placeholder) : value)));
                        if (deferred)
                            kfx.Deferred.emplace(
                                kfx.Fragments.All().back().get(),
                                container::Container::DeferredValue{
                                    nullptr, NavigationSizeBound(plan), nullptr,
                                    [&](ion::Writer& w, const container::Container::ValueWriter& values) {
                                        return WriteNavigation(plan, w, values.Write);
                                    }});
                        auto bytes = kfx.WriteContainer();
                        EXPECT_TRUE(bytes.has_value()) << bytes.error().Message();
                        return bytes.value_or("");
                    };
                    EXPECT_EQ(write(true), write(false));
                }
            }
        }
    }
}

TEST(KFXNavigation, ContainersOfTheBookNavigation) {
    const std::vector<PositionItem> items = {{.EID = 1000, .Length = 1}, {.EID = 1001, .Length = 13, .Text = "abcd efghijkl"}};
    LandmarkInfo marks;
    marks.CoverEID = 900;
    marks.StartEID = 1001;
    marks.TOCEID = 3000;
    const Fragment nav = BuildNavigation(kTOC, items, 10, false, common::TOCTypeNormal, marks);
    EXPECT_EQ(nav.FType, SymBookNavigation);
    EXPECT_TRUE(nav.IsRoot());
    const auto& top = *nav.Value.As<ListValue>()->Get(0).As<StructValue>();
    EXPECT_EQ(top.GetSymbol(SymReadOrderName), SymDefault);
    const auto& containers = *top.GetList(SymNavContainers);
    ASSERT_EQ(containers.Len(), 3u);
    const auto& toc = *containers.Get(0).As<StructValue>();
    EXPECT_EQ(toc.GetSymbol(SymNavType), SymTOC);
    EXPECT_EQ(Outline(*toc.GetList(SymEntries)), "One@1001 [Deep@1003] Two@2001");
    const auto& landmarks = *containers.Get(1).As<StructValue>();
    EXPECT_EQ(landmarks.GetSymbol(SymNavType), SymLandmarks);
    EXPECT_EQ(Outline(*landmarks.GetList(SymEntries)), "cover-nav-unit@900+0 Table of Contents@3000+0 Start@1001+0");
    const auto& types = *landmarks.GetList(SymEntries);
    EXPECT_EQ(types.Get(0).As<StructValue>()->GetSymbol(SymLandmarkType), SymCoverPage);
    EXPECT_EQ(types.Get(1).As<StructValue>()->GetSymbol(SymLandmarkType), SymTOC);
    EXPECT_EQ(types.Get(2).As<StructValue>()->GetSymbol(SymLandmarkType), SymSRL);
    const auto& pages = *containers.Get(2).As<StructValue>();
    EXPECT_EQ(pages.GetSymbol(SymNavType), SymPageList);
    EXPECT_EQ(pages.Get(SymNavContName), Value(SymbolByNameValue{"APPROXIMATE_PAGE_LIST"}));
    EXPECT_EQ(Outline(*pages.GetList(SymEntries)), "1@1000+0 2@1001+5");

    // No landmark and no page size: the contents alone; a label of its own for the
    // contents page.
    const Fragment bare = BuildNavigation({}, items, 0, false, common::TOCTypeNormal, {});
    const auto& only = *bare.Value.As<ListValue>()->Get(0).As<StructValue>()->GetList(SymNavContainers);
    ASSERT_EQ(only.Len(), 1u);
    EXPECT_EQ(only.Get(0).As<StructValue>()->GetList(SymEntries)->Len(), 0u);
    EXPECT_FALSE(buildLandmarksContainer(0, -1, 0, "x").has_value());
    EXPECT_EQ(Outline(*buildLandmarksContainer(0, 7, 0, "Contents")->GetList(SymEntries)), "Contents@7+0");
}

TEST(KFXNavigation, AnchorsOfReferencedTargets) {
    const position::AnchorTable at = {{"n2", {1500, 0}}, {"n1", {1200, 7}}, {"zero", {0, 3}}};
    const auto anchors =
        buildAnchorFragments(at, {{"n2", true}, {"n1", true}, {"zero", true}, {"missing", true}, {"", true}});
    ASSERT_EQ(anchors.size(), 2u);
    EXPECT_EQ(anchors[0].FIDName, "n1");
    EXPECT_EQ(anchors[0].FType, SymAnchor);
    const auto& first = *anchors[0].Value.As<StructValue>();
    EXPECT_EQ(first.Get(SymAnchorName), Value(SymbolByNameValue{"n1"}));
    EXPECT_EQ(first.GetStruct(SymPosition)->GetInt(SymUniqueID), 1200);
    EXPECT_EQ(first.GetStruct(SymPosition)->GetInt(SymOffset), 7);
    EXPECT_FALSE(anchors[1].Value.As<StructValue>()->GetStruct(SymPosition)->HasKey(SymOffset));
    EXPECT_TRUE(buildAnchorFragments(at, {}).empty());
    EXPECT_TRUE(buildAnchorFragments({}, {{"n1", true}}).empty());
}
