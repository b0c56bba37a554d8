/*
 * Turns a book's table of contents, its approximate pages and its landmarks into the navigation
 * structure of a KFX book, and its link targets into anchor fragments. The PlanNavigation
 * overloads first boil the contents down to a NavigationPlan, a flat list of titles with levels
 * beside the pages and landmarks. From that plan NavigationValue builds the whole tree in memory,
 * while WriteNavigation streams the same data to an Ion writer. These two have to stay in step
 * with each other, and NavigationSizeBound and NavigationSymbols with both, since they describe
 * the same output.
 */
#include "convert/kfx/navigation.h"

#include <cstddef>
#include <limits>
#include <stdexcept>
#include <string_view>

namespace zevo::convert::kfx {

using namespace model;

namespace {

StructValue Label(const std::string& label) { return StructValue().SetString(SymLabel, label); }

// An empty label leaves the representation field out altogether rather than storing an empty text.
// WriteNavigation makes the same choice by hand for its titles, so a change here has to be made
// there too.
StructValue NavEntry(const std::string& label, StructValue target) {
    StructValue e;
    if (!label.empty()) e.SetStruct(SymRepresentation, Label(label));
    e.SetStruct(SymTargetPosition, std::move(target));
    return e;
}

// Walks the tree depth first and appends to out, so items come in reading order with their nesting
// kept only as a level. PlanTitles and the Contents overload of PlanNavigation apply the same
// rules of what is listed and at which level; change all three together.
void Flatten(const std::vector<TOCEntry>& toc, bool includeUntitled, int level, std::vector<tocnav::Item>& out) {
    for (const auto& entry : toc) {
        if (entry.IncludeInTOC || includeUntitled) {
            std::string title = entry.Title;
            if (title.empty() && includeUntitled) title = "[No Title]";
            // An entry meant for the contents but without a title is dropped with its whole
            // subtree, as its children are not visited.
            if (title.empty()) continue;
            out.push_back(tocnav::Item{entry.ID, std::move(title), "", level, entry.FirstEID});
            Flatten(entry.Children, includeUntitled, level + 1, out);
        } else {
            // An entry kept out of the contents passes its own level on, so its children take its
            // place: with A at level 1 holding an unlisted B that holds C, C is listed at level 2,
            // directly under A.
            Flatten(entry.Children, includeUntitled, level, out);
        }
    }
}

}  // namespace

std::vector<tocnav::Item> flattenTOCEntries(const std::vector<TOCEntry>& toc, bool includeUntitled, int level) {
    std::vector<tocnav::Item> out;
    Flatten(toc, includeUntitled, level, out);
    return out;
}

namespace {

// The navigation entry of a contents node and its children.
StructValue NavNode(const tocnav::Node& node) {
    StructValue e = NavEntry(node.item.title, StructValue().SetInt(SymUniqueID, node.item.eid));
    // Recurses through buildNavEntriesFromNodes, which calls back here for each child, so the
    // depth of calls follows the depth of the tree. A leaf gets no entries field at all.
    ListValue children = buildNavEntriesFromNodes(node.children);
    if (children.Len() > 0) e.SetList(SymEntries, std::move(children));
    return e;
}

// The label is the page number in decimal. The order of the setters doesn't matter, as a struct
// keeps its fields in ascending id.
StructValue PageEntryValue(const PageEntry& p) {
    return NavEntry(std::to_string(p.PageNumber), StructValue().SetInt(SymOffset, p.Offset).SetInt(SymUniqueID, p.EID));
}

}  // namespace

ListValue buildNavEntriesFromNodes(const std::vector<tocnav::Node>& nodes) {
    ListValue out;
    out.Reserve(nodes.size());
    for (const auto& node : nodes) out.Add(NavNode(node));
    return out;
}

ListValue buildNavEntries(const std::vector<TOCEntry>& toc, bool includeUntitled, common::TOCType tocType) {
    return buildNavEntriesFromNodes(tocnav::Shape(flattenTOCEntries(toc, includeUntitled, 1), tocType));
}

StructValue NewLandmarkEntry(KFXSymbol type, const std::string& label, std::int64_t eid) {
    StructValue e = StructValue().SetSymbol(SymLandmarkType, type);
    if (!label.empty()) e.SetStruct(SymRepresentation, Label(label));
    e.SetStruct(SymTargetPosition, StructValue().SetInt(SymOffset, 0).SetInt(SymUniqueID, eid));
    return e;
}

// An id of zero or below means the landmark is absent. With no landmark present there is no
// container at all, so callers never add one with an empty list.
std::optional<StructValue> buildLandmarksContainer(std::int64_t coverEID, std::int64_t tocEID, std::int64_t startEID,
                                                   const std::string& tocLabel) {
    if (coverEID <= 0 && tocEID <= 0 && startEID <= 0) return std::nullopt;
    ListValue entries;
    if (coverEID > 0) entries.Add(NewLandmarkEntry(SymCoverPage, "cover-nav-unit", coverEID));
    if (tocEID > 0) entries.Add(NewLandmarkEntry(SymTOC, tocLabel.empty() ? "Table of Contents" : tocLabel, tocEID));
    if (startEID > 0) entries.Add(NewLandmarkEntry(SymSRL, "Start", startEID));
    return StructValue().SetSymbol(SymNavType, SymLandmarks).SetList(SymEntries, std::move(entries));
}

ListValue buildPageListEntries(const std::vector<PageEntry>& pages) {
    ListValue out;
    out.Reserve(pages.size());
    for (const auto& p : pages) out.Add(PageEntryValue(p));
    return out;
}

// Titles lie end to end in one string, and each record keeps only where its text ends: adding "Ab"
// and then "Cde" gives ends 2 and 5. Ends are 32-bit, so the total length in bytes is checked
// before anything is changed, and a throw here leaves the list as it was.
void NavigationPlan::TitleList::Add(std::string_view text, std::int64_t eid, int level) {
    if (texts_.size() + text.size() > std::numeric_limits<std::uint32_t>::max())
        throw std::length_error("navigation titles: too long");
    texts_ += text;
    records_.push_back(Record{eid, std::uint32_t(texts_.size()), std::int32_t(level)});
}

// A title starts where the one before it ends: with ends 2 and 5, index 1 reads bytes 2 to 5. The
// returned text is a view into the shared string, so it must not be kept past a later Add or the
// list itself; i must be a valid index.
NavigationPlan::Title NavigationPlan::TitleList::operator[](std::size_t i) const {
    const Record& r = records_[i];
    const std::uint32_t from = i == 0 ? 0 : records_[i - 1].End;
    return Title{std::string_view(texts_).substr(from, r.End - from), r.EID, r.Level};
}

namespace {

// Shared by NavigationValue, WriteNavigation and NavigationSymbols, so that the name written and
// the name announced can't differ.
constexpr std::string_view kPageListName = "APPROXIMATE_PAGE_LIST";

}  // namespace

NavigationPlan PlanNavigation(const std::vector<TOCEntry>& toc, const std::vector<PositionItem>& items,
                              std::int64_t pageSize, bool includeUntitled, common::TOCType tocType,
                              const LandmarkInfo& landmarks) {
    std::vector<PageEntry> pages;
    // Without a positive page size or any positions the pages stay empty, and the navigation then
    // has no page list.
    if (pageSize > 0 && !items.empty()) pages = position::CalculateApproximatePages(items, pageSize);
    return PlanNavigation(toc, std::move(pages), includeUntitled, tocType, landmarks);
}

namespace {

// The titles flattenTOCEntries lists, appended to out when given; their number.
std::size_t PlanTitles(const std::vector<TOCEntry>& toc, bool includeUntitled, int level,
                       NavigationPlan::TitleList* out) {
    std::size_t n = 0;
    for (const auto& entry : toc) {
        if (entry.IncludeInTOC || includeUntitled) {
            // Skips the children as well, as Flatten does.
            if (entry.Title.empty() && !includeUntitled) continue;
            if (out != nullptr)
                out->Add(entry.Title.empty() ? std::string_view("[No Title]") : std::string_view(entry.Title),
                         entry.FirstEID, level);
            n += 1 + PlanTitles(entry.Children, includeUntitled, level + 1, out);
        } else {
            n += PlanTitles(entry.Children, includeUntitled, level, out);
        }
    }
    return n;
}

}  // namespace

NavigationPlan PlanNavigation(const std::vector<TOCEntry>& toc, std::vector<PageEntry> pages, bool includeUntitled,
                              common::TOCType tocType, const LandmarkInfo& landmarks) {
    NavigationPlan plan;
    // Counted first, so that the titles of a book of many chapters are held once, in a
    // list of their size.
    plan.Titles.Reserve(PlanTitles(toc, includeUntitled, 1, nullptr));
    // Must take the same arguments as the counting pass, or the reserved size no longer fits the
    // titles.
    PlanTitles(toc, includeUntitled, 1, &plan.Titles);
    plan.Pages = std::move(pages);
    plan.TOCType = tocType;
    plan.Landmarks = landmarks;
    return plan;
}

NavigationPlan PlanNavigation(const Contents& toc, std::vector<PageEntry> pages, bool includeUntitled,
                              common::TOCType tocType, const LandmarkInfo& landmarks) {
    // The titles PlanTitles lists, read in the same order: each entry's level and whether
    // it is left out with all below it follow from the entries above it, which are the
    // open ones, from the top down.
    struct Open {
        std::uint32_t depth;
        int childLevel;  // the level its listed children take
        bool skipped;    // it and all below it left out
    };
    // Run twice, first with nullptr to count and then to fill. The stack of open entries is local,
    // so each run starts afresh.
    auto titles = [&](NavigationPlan::TitleList* out) {
        std::size_t n = 0;
        std::vector<Open> open;
        for (std::size_t i = 0; i < toc.size(); ++i) {
            const Contents::Line line = toc[i];
            while (!open.empty() && open.back().depth >= line.Depth) open.pop_back();
            // Taken after the entries at this depth or deeper are closed, so the top of the stack
            // is the parent. For A at depth 0, an unlisted B at depth 1, C at depth 2 and D at
            // depth 1, A gets level 1, C level 2 through B, and D level 2 once C and B are popped.
            const int level = open.empty() ? 1 : open.back().childLevel;
            if (!open.empty() && open.back().skipped) {
                // Still pushed, so that the lines below it find a skipped parent in turn; the
                // level stored here is not used for any title.
                open.push_back({line.Depth, level, true});
            } else if (line.IncludeInTOC || includeUntitled) {
                if (line.Title.empty() && !includeUntitled) {
                    open.push_back({line.Depth, level, true});
                    continue;
                }
                if (out != nullptr)
                    out->Add(line.Title.empty() ? std::string_view("[No Title]") : line.Title, line.FirstEID, level);
                ++n;
                open.push_back({line.Depth, level + 1, false});
            } else {
                // Not listed itself, so its children take the level it would have had.
                open.push_back({line.Depth, level, false});
            }
        }
        return n;
    };
    NavigationPlan plan;
    plan.Titles.Reserve(titles(nullptr));
    titles(&plan.Titles);
    plan.Pages = std::move(pages);
    plan.TOCType = tocType;
    plan.Landmarks = landmarks;
    return plan;
}

namespace {

std::vector<tocnav::Node> ShapedTitles(const NavigationPlan& plan) {
    std::vector<tocnav::Item> listed;
    listed.reserve(plan.Titles.size());
    // The ids stay empty because NavNode reads only the title, the position id and the children.
    for (const auto& t : plan.Titles) listed.push_back(tocnav::Item{"", std::string(t.Text), "", t.Level, t.EID});
    return tocnav::Shape(std::move(listed), plan.TOCType);
}

}  // namespace

Value NavigationValue(const NavigationPlan& plan) {
    ListValue containers;
    // The contents container is added even when there are no titles, with an empty list; landmarks
    // and pages are added only when there are some.
    containers.Add(
        StructValue().SetSymbol(SymNavType, SymTOC).SetList(SymEntries, buildNavEntriesFromNodes(ShapedTitles(plan))));
    const LandmarkInfo& marks = plan.Landmarks;
    if (auto landmarks = buildLandmarksContainer(marks.CoverEID, marks.TOCEID, marks.StartEID, marks.TOCLabel))
        containers.Add(std::move(*landmarks));
    if (!plan.Pages.empty())
        containers.Add(StructValue()
                           .SetSymbol(SymNavType, SymPageList)
                           .Set(SymNavContName, SymbolByNameValue{std::string(kPageListName)})
                           .SetList(SymEntries, buildPageListEntries(plan.Pages)));
    // A list of one item, the default reading order, which holds the containers.
    return ListValue(
        StructValue().SetSymbol(SymReadOrderName, SymDefault).SetList(SymNavContainers, std::move(containers)));
}

// Streams what NavigationValue would build, handing only small values to writeValue. As no struct
// sorts the fields here, the order of the calls is the order written, which the static asserts tie
// to the symbol ids. A failed writeValue returns at once with the lists and structs begun so far
// still open.
common::Status WriteNavigation(const NavigationPlan& plan, ion::Writer& w,
                               const std::function<common::Status(const Value&)>& writeValue) {
    // The fields of each struct in ascending order, as a value's are written.
    static_assert(SymReadOrderName < SymNavContainers && SymNavType < SymNavContName && SymNavContName < SymEntries);
    w.BeginList();
    w.BeginStruct();
    w.WriteSymbolField(SymReadOrderName);
    w.WriteSymbolID(SymDefault);
    w.WriteSymbolField(SymNavContainers);
    w.BeginList();
    w.BeginStruct();
    w.WriteSymbolField(SymNavType);
    w.WriteSymbolID(SymTOC);
    w.WriteSymbolField(SymEntries);
    w.BeginList();
    {
        // Each entry is begun as its title comes and ended once the shaper closes it, its
        // list of children begun with its first child: the same bytes as the tree of
        // entries NavigationValue makes, with none of it held.
        static_assert(SymRepresentation < SymTargetPosition && SymTargetPosition < SymEntries);
        tocnav::Shaper shaper(plan.TOCType);
        std::vector<bool> open;  // the open entries, from the root down: whether each has children yet
        // Ends the innermost open entry: its list of children first, if one was begun, then its
        // struct. Needs at least one open entry.
        auto close = [&] {
            if (open.back()) w.EndList();
            w.EndStruct();
            open.pop_back();
        };
        for (const auto& t : plan.Titles) {
            // The shaper tells how many open entries end before this title. If it answers 2 with
            // open holding true, false, the first close ends just the leaf's struct, and the
            // second ends the parent's list and then its struct.
            for (std::size_t k = shaper.Next(t.Level); k > 0; --k) close();
            // First child of the entry on top: its list is begun only now, so a leaf never gets an
            // empty one. The parent's target position is already written, which keeps its fields
            // in order.
            if (!open.empty() && !open.back()) {
                w.WriteSymbolField(SymEntries);
                w.BeginList();
                open.back() = true;
            }
            w.BeginStruct();
            if (!t.Text.empty()) {
                w.WriteSymbolField(SymRepresentation);
                if (auto st = writeValue(Label(std::string(t.Text))); !st) return st;
            }
            w.WriteSymbolField(SymTargetPosition);
            if (auto st = writeValue(StructValue().SetInt(SymUniqueID, t.EID)); !st) return st;
            // The struct is left open, since whether it has children is known only from the titles
            // that follow.
            open.push_back(false);
        }
        while (!open.empty()) close();
    }
    w.EndList();
    w.EndStruct();
    const LandmarkInfo& marks = plan.Landmarks;
    if (auto landmarks = buildLandmarksContainer(marks.CoverEID, marks.TOCEID, marks.StartEID, marks.TOCLabel))
        if (auto st = writeValue(*landmarks); !st) return st;
    if (!plan.Pages.empty()) {
        w.BeginStruct();
        w.WriteSymbolField(SymNavType);
        w.WriteSymbolID(SymPageList);
        w.WriteSymbolField(SymNavContName);
        // Goes through writeValue because the name has no fixed symbol id to give to
        // WriteSymbolID.
        if (auto st = writeValue(SymbolByNameValue{std::string(kPageListName)}); !st) return st;
        w.WriteSymbolField(SymEntries);
        w.BeginList();
        for (const auto& p : plan.Pages)
            if (auto st = writeValue(PageEntryValue(p)); !st) return st;
        w.EndList();
        w.EndStruct();
    }
    w.EndList();
    w.EndStruct();
    w.EndList();
    return common::Ok();
}

std::size_t NavigationSizeBound(const NavigationPlan& plan) {
    // Every value takes a type descriptor with a length of up to ten bytes, every field
    // name an id of up to ten bytes: an entry is at most four structs, a list, a text and
    // an integer or two, with six field names.
    constexpr std::size_t kHead = 11, kField = 10, kEntry = 8 * kHead + 6 * kField;
    // An entry counts 8 * 11 + 6 * 10 = 148 bytes besides its text. Two titles of 5 bytes, 10
    // pages and an empty contents label give 1024 + 2 * 153 + 10 * 168 = 3010.
    std::size_t n = 1024 + plan.Landmarks.TOCLabel.size();
    for (const auto& t : plan.Titles) n += kEntry + t.Text.size();
    // The 20 is for the page number's text, the most characters a 64-bit integer takes in decimal.
    n += plan.Pages.size() * (kEntry + 20);
    return n;
}

// The document-local names the navigation uses: the page list's, and only when there are pages,
// the same condition under which it is written.
std::vector<std::string> NavigationSymbols(const NavigationPlan& plan) {
    if (plan.Pages.empty()) return {};
    return {std::string(kPageListName)};
}

Fragment BuildNavigation(const std::vector<TOCEntry>& toc, const std::vector<PositionItem>& items,
                         std::int64_t pageSize, bool includeUntitled, common::TOCType tocType,
                         const LandmarkInfo& landmarks) {
    return NewRootFragment(SymBookNavigation, NavigationValue(PlanNavigation(toc, items, pageSize, includeUntitled,
                                                                             tocType, landmarks)));
}

// Makes one anchor for each referenced id that has a position, in ascending order of id as the map
// gives them. Ids that are empty, unknown or placed at element 0 get no fragment.
std::vector<Fragment> buildAnchorFragments(const position::AnchorTable& eidByFB2ID,
                                           const std::map<std::string, bool>& referenced) {
    std::vector<Fragment> out;
    if (eidByFB2ID.empty() || referenced.empty()) return out;
    for (const auto& [id, on] : referenced) {
        if (id.empty()) continue;
        auto it = eidByFB2ID.find(id);
        if (it == eidByFB2ID.end() || it->second.EID == 0) continue;
        StructValue position = StructValue().SetInt(SymUniqueID, it->second.EID);
        // The offset is written only when positive, so an anchor at the start of its element
        // carries the element id alone.
        if (it->second.Offset > 0) position.SetInt(SymOffset, it->second.Offset);
        // The same id names the fragment and its anchor name field.
        out.push_back(NewNamedFragment(
            SymAnchor, id, StructValue().Set(SymAnchorName, SymbolByNameValue{id}).SetStruct(SymPosition, std::move(position))));
    }
    return out;
}

}  // namespace zevo::convert::kfx
