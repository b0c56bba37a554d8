// Positions over hand-built storylines: the position items of each kind of entry, the
// position, position-id and location maps, the approximate pages, and the location and
// page numbers that footnote back-links get from a snapshot of storylines in progress.
#include <stdexcept>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "common/utf8.h"
#include "convert/kfx/container/container.h"
#include "convert/kfx/position/position.h"

using namespace zevo;
using namespace zevo::convert::kfx::model;
using namespace zevo::convert::kfx::position;

namespace {

SymbolByNameValue N(std::string name) { return SymbolByNameValue{std::move(name)}; }

Fragment Chunk(const std::string& name, std::vector<std::string> texts) {
    ListValue list;
    for (auto& t : texts) list.AddString(std::move(t));
    return NewNamedFragment(SymContent, name, StringStruct{{"$146", std::move(list)}, {"name", N(name)}});
}

Fragment Section(const std::string& name, std::int64_t eid, const std::string& story) {
    return NewNamedFragment(
        SymSection, name,
        StructValue().Set(SymSectionName, N(name)).SetList(
            SymPageTemplates,
            ListValue(StructValue().SetInt(SymUniqueID, eid).SetSymbol(SymType, SymText).Set(SymStoryName, N(story)))));
}

Fragment Story(const std::string& name, ListValue entries) {
    return NewNamedFragment(SymStoryline, name,
                            StructValue().Set(SymStoryName, N(name)).SetList(SymContentList, std::move(entries)));
}

StructValue Text(std::int64_t eid, const std::string& chunk, std::int64_t index) {
    return StructValue().SetInt(SymUniqueID, eid).SetSymbol(SymType, SymText).Set(
        SymContent, StringStruct{{"$403", index}, {"name", N(chunk)}});
}

StructValue Entry(std::int64_t eid, KFXSymbol type, ListValue children = {}) {
    StructValue s = StructValue().SetInt(SymUniqueID, eid).SetSymbol(SymType, type);
    if (children.Len() > 0) s.SetList(SymContentList, std::move(children));
    return s;
}

StructValue InlineImage(std::int64_t eid) { return Entry(eid, SymImage).SetSymbol(SymRender, SymInline); }

using Row = std::tuple<std::int64_t, std::int64_t, std::int64_t>;  // pid, eid, offset (-1: none)

std::vector<Row> Rows(const Fragment& f) {
    std::vector<Row> out;
    for (const Value& v : *f.Value.As<ListValue>()) {
        const auto& s = *v.As<StructValue>();
        out.emplace_back(*s.GetInt(SymPositionID), *s.GetInt(SymElementID), s.GetInt(SymOffset).value_or(-1));
    }
    return out;
}

std::vector<std::pair<std::int64_t, std::int64_t>> Locations(const Fragment& f) {
    std::vector<std::pair<std::int64_t, std::int64_t>> out;
    const auto& top = *f.Value.As<ListValue>()->Get(0).As<StructValue>();
    EXPECT_EQ(top.GetSymbol(SymReadOrderName), SymDefault);
    for (const Value& v : *top.GetList(SymLocations)) {
        const auto& s = *v.As<StructValue>();
        EXPECT_NE(s.GetInt(SymOffset), std::int64_t(0));  // an offset of 0 is not written
        out.emplace_back(*s.GetInt(SymUniqueID), s.GetInt(SymOffset).value_or(0));
    }
    return out;
}

PositionItem Item(std::int64_t eid, std::int64_t length, std::string_view text = {}, bool start = false) {
    return PositionItem{eid, length, start, text, {}};
}

}  // namespace

TEST(KFXPositions, ItemsOfEveryKindOfEntry) {
    FragmentList f;
    ASSERT_TRUE(f.Add(Chunk("content_1", {"Héllo", "", "ab", "c"})));
    ASSERT_TRUE(f.Add(Section("c0", 1000, "l0")));
    ASSERT_TRUE(f.Add(Section("c1", 2000, "l1")));
    ASSERT_TRUE(f.Add(Section("c-unlisted", 3000, "l0")));
    ListValue entries(
        Text(1001, "content_1", 0),                                  // 5 code points
        Text(1002, "content_1", 1),                                  // empty: 0 positions
        Entry(1003, SymContainer, ListValue(Text(1004, "content_1", 2))),
        Entry(1005, SymTable, ListValue(Entry(1006, SymTableRow, ListValue(Entry(1007, SymContainer).Set(SymLayout, SymNone))))),
        Entry(1008, SymImage), Entry(1009, SymKVG),
        Entry(1010, SymText, ListValue("ab", InlineImage(1011), "c")),  // mixed: 4 positions, the image at 2
        Entry(1012, SymText, ListValue(InlineImage(1013))),             // only an image
        StructValue().SetSymbol(SymType, SymText).SetList(SymContentList, ListValue(Text(1099, "content_1", 0))),
        Text(1014, "content_1", 9), Text(1015, "missing", 0), Text(1016, "content_1", -1),
        Entry(1017, SymText));  // no text reference at all
    ASSERT_TRUE(f.Add(Story("l0", std::move(entries))));
    ASSERT_TRUE(f.Add(Story("l1", ListValue(Text(2001, "content_1", 3)))));

    const auto items = CollectPositionItems(&f, {"c1", "c0", "not-a-section"}, {{"c0", true}});
    std::vector<PositionItem> expected = {
        Item(2000, 1), Item(2001, 1, "c"),
        Item(1000, 1, {}, true), Item(1001, 5, "Héllo"), Item(1002, 0), Item(1003, 1), Item(1004, 2, "ab"),
        Item(1005, 1), Item(1006, 1), Item(1007, 1), Item(1008, 1), Item(1009, 1),
        PositionItem{1010, 4, false, {}, {{1011, 2}}}, PositionItem{1012, 1, false, {}, {{1013, 0}}},
    };
    EXPECT_EQ(items, expected);
    EXPECT_FALSE(items[12].isImageOnly());
    EXPECT_TRUE(items[13].isImageOnly());
    EXPECT_TRUE(usesPIDMapOffsets(items));
    EXPECT_TRUE(CollectPositionItems(nullptr, {"c0"}, {}).empty());
}

TEST(KFXPositions, PositionIDMapForms) {
    // A page template, a mixed element of "ab", an image and "c", an image-only element,
    // an empty text, an image at offset 0 followed by text.
    const std::vector<PositionItem> items = {
        Item(1000, 1), PositionItem{1001, 4, false, {}, {{1002, 2}}}, PositionItem{1003, 1, false, {}, {{1004, 0}}},
        Item(1005, 0), PositionItem{1006, 3, false, {}, {{1007, 0}}}, Item(1008, 2, "xy")};
    const std::vector<Row> expected = {
        {0, 1000, -1},
        {1, 1001, -1}, {3, 1001, 2}, {3, 1002, -1}, {4, 1001, 3},
        {5, 1003, -1}, {5, 1004, -1},
        {6, 1005, -1},
        {6, 1006, -1}, {6, 1006, 0}, {6, 1007, -1}, {7, 1006, 1},
        {9, 1008, -1},
        {11, 0, -1},
    };
    EXPECT_EQ(Rows(BuildPositionIDMap({}, items)), expected);
    EXPECT_FALSE(usesPIDMapOffsets({items[0], items[2], items[3]}));

    // Without items: one pid per EID, then the closing entry.
    EXPECT_EQ(Rows(BuildPositionIDMap({1000, 1001, 1005}, std::vector<PositionItem>{})),
              (std::vector<Row>{{0, 1000, -1}, {1, 1001, -1}, {2, 1005, -1}, {3, 0, -1}}));
    EXPECT_EQ(Rows(BuildPositionIDMap({}, std::vector<PositionItem>{})), (std::vector<Row>{{0, 0, -1}}));
}

TEST(KFXPositions, PositionAndLocationMaps) {
    const SectionEIDs sections = {{"c0", {1003, 1000, 1001, 1001}}, {"c1", {2000}}};
    const auto map = BuildPositionMap({"c1", "c0", "gone"}, sections);
    EXPECT_EQ(map.FType, SymPositionMap);
    EXPECT_TRUE(map.IsRoot());
    const auto& list = *map.Value.As<ListValue>();
    ASSERT_EQ(list.Len(), 3u);
    EXPECT_EQ(list.Get(0).As<StructValue>()->Get(SymSectionName), Value(N("c1")));
    EXPECT_EQ(list.Get(1).As<StructValue>()->Get(SymContainsIds), Value(ListValue(1000, 1001, 1001, 1003)));
    EXPECT_EQ(list.Get(2).As<StructValue>()->Get(SymContainsIds), Value(ListValue()));
    EXPECT_EQ(CollectAllEIDs(sections), (std::vector<std::int64_t>{1000, 1001, 1003, 2000}));
    EXPECT_EQ(BuildPositionMap({}, {}).Value, Value(ListValue()));

    using Locs = std::vector<std::pair<std::int64_t, std::int64_t>>;
    EXPECT_EQ(Locations(BuildLocationMap({Item(1000, 1), Item(1001, 100), Item(1002, 30)})),
              (Locs{{1000, 0}, {1001, 39}, {1001, 79}, {1002, 19}}));
    EXPECT_EQ(Locations(BuildLocationMap({Item(1000, 0), Item(1001, 41)})), (Locs{{1001, 0}, {1001, 40}}));
    EXPECT_EQ(Locations(BuildLocationMap({Item(1000, 0), Item(1001, 0)})), (Locs{{1000, 0}}));
    EXPECT_EQ(Locations(BuildLocationMap(std::vector<PositionItem>{})), Locs{});
}

// The maps written straight as Ion give the container the bytes their values give it.
TEST(KFXPositions, EncodedMapsWriteAsTheirValues) {
    struct Case {
        const char* name;
        std::vector<std::int64_t> eids;
        std::vector<PositionItem> items;
    };
    const std::vector<Case> cases = {
        {"every form",
         {},
         {Item(1000, 1), PositionItem{1001, 4, false, {}, {{1002, 2}}}, PositionItem{1003, 1, false, {}, {{1004, 0}}},
          Item(1005, 0), PositionItem{1006, 3, false, {}, {{1007, 0}}}, Item(1008, 200, "long"), Item(1009, 41)}},
        {"empty items only", {}, {Item(1000, 0), Item(1001, 0)}},
        {"a length out of the table's slot", {}, {Item(1000, 3), Item(1001, -5), Item(1002, 50)}},
        {"no items", {1000, 1001, 1005}, {}},
        {"nothing", {}, {}},
    };
    // The position map's sections are named by the section fragments, so the symbol
    // table has their names; one listed section has no EIDs.
    const std::vector<std::string> names = {"c1", "c0", "c2"};
    const SectionEIDs sections = {{"c0", {1003, 1000, 1001, 1001}}, {"c1", {2000}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The compact table of the book writer reads as the items it was made from.
        PositionTable table;
        for (const auto& item : c.items) table.Add(item);
        ASSERT_EQ(table.size(), c.items.size());
        for (std::size_t i = 0; i < c.items.size(); ++i) {
            const auto e = table[i];
            EXPECT_EQ(e.EID, c.items[i].EID);
            EXPECT_EQ(e.Length, c.items[i].Length);
            EXPECT_EQ(std::vector<InlineImagePos>(e.InlineImages.begin(), e.InlineImages.end()), c.items[i].InlineImages);
        }
        EXPECT_EQ(usesPIDMapOffsets(table), usesPIDMapOffsets(c.items));
        enum Form { kValues, kItems, kTable };
        auto write = [&](Form form) {
            convert::kfx::container::Container kfx;
            kfx.ContainerID = "CR!MAPS";
            for (const auto& name : names) EXPECT_TRUE(kfx.Fragments.Add(Section(name, 1, "l0")));
            const bool encoded = form != kValues;
            Value positions = encoded ? Value() : BuildPositionMap(names, sections).Value;
            Value pids = encoded ? Value() : BuildPositionIDMap(c.eids, c.items).Value;
            Value locations = encoded ? Value() : BuildLocationMap(c.items).Value;
            EXPECT_TRUE(kfx.Fragments.Add(NewRootFragment(SymPositionMap, std::move(positions))));
            const Fragment* positionMap = kfx.Fragments.All().back().get();
            EXPECT_TRUE(kfx.Fragments.Add(NewRootFragment(SymPositionIdMap, std::move(pids))));
            const Fragment* pidMap = kfx.Fragments.All().back().get();
            EXPECT_TRUE(kfx.Fragments.Add(NewRootFragment(SymLocationMap, std::move(locations))));
            const Fragment* locationMap = kfx.Fragments.All().back().get();
            if (encoded) {
                using Container = convert::kfx::container::Container;
                using Deferred = Container::DeferredValue;
                kfx.Deferred.emplace(positionMap, Deferred{nullptr, 0, nullptr,
                                                           [&](convert::kfx::ion::Writer& w, const Container::ValueWriter& v) {
                                                               return WritePositionMap(w, names, sections, v.SymbolID);
                                                           }});
                if (form == kTable) {
                    kfx.Deferred.emplace(pidMap, Deferred{nullptr, 0, [&] { return EncodePositionIDMap(c.eids, table); }});
                    kfx.Deferred.emplace(locationMap, Deferred{nullptr, 0, [&] { return EncodeLocationMap(table); }});
                } else {
                    kfx.Deferred.emplace(pidMap,
                                         Deferred{nullptr, 0, [&] { return EncodePositionIDMap(c.eids, c.items); }});
                    kfx.Deferred.emplace(locationMap, Deferred{nullptr, 0, [&] { return EncodeLocationMap(c.items); }});
                }
            }
            auto bytes = kfx.WriteContainer();
            EXPECT_TRUE(bytes.has_value()) << bytes.error().Message();
            return bytes.value_or("");
        };
        const std::string values = write(kValues);
        EXPECT_EQ(write(kItems), values);
        EXPECT_EQ(write(kTable), values);
    }
}

// The compact section EIDs behave as the map they stand for: a section set again keeps
// only its last EIDs, and the sections go by name in byte order however they were set.
TEST(KFXPositions, SectionEIDsByName) {
    SectionEIDs eids;
    EXPECT_TRUE(eids.empty());
    const std::vector<std::string> names = {"cz", "c10", "c9", "ca", "c1"};
    std::int64_t next = 1000;
    for (const auto& name : names) {
        const std::vector<std::int64_t> these = {next, next + 1};
        eids.Set(name, these);
        next += 2;
    }
    eids.Set("c9", std::vector<std::int64_t>{7});
    ASSERT_EQ(eids.size(), names.size());
    EXPECT_EQ(eids.at("c9"), (std::vector<std::int64_t>{7}));
    EXPECT_EQ(eids.at("cz"), (std::vector<std::int64_t>{1000, 1001}));
    EXPECT_TRUE(eids.Get("c2").empty());
    EXPECT_FALSE(eids.contains("c2"));
    EXPECT_THROW((void)eids.at("c2"), std::out_of_range);
    std::vector<std::string> order;
    for (const auto& [name, list] : eids) order.emplace_back(name);
    EXPECT_EQ(order, (std::vector<std::string>{"c1", "c10", "c9", "ca", "cz"}));
    // Many sections: the index grows and still finds each.
    SectionEIDs many;
    for (int i = 0; i < 5000; ++i) many.Set("c" + std::to_string(i), std::vector<std::int64_t>{i});
    for (int i = 0; i < 5000; i += 499) EXPECT_EQ(many.at("c" + std::to_string(i)), (std::vector<std::int64_t>{i}));
    EXPECT_EQ(many.size(), 5000u);
    // The EIDs come back as set, in their order, whatever steps lie between them.
    const std::vector<std::int64_t> steps = {1000, 1001, 1001, 999, 70000, 64, 0, -5,
                                             std::numeric_limits<std::int64_t>::max(),
                                             std::numeric_limits<std::int64_t>::min(), 3};
    SectionEIDs odd;
    odd.Set("c0", steps);
    odd.Set("c1", std::vector<std::int64_t>{});
    EXPECT_EQ(odd.at("c0"), steps);
    EXPECT_TRUE(odd.at("c1").empty());
    EXPECT_EQ(odd.Get("c0").size(), steps.size());
}

TEST(KFXPositions, CodePointsCountLikeRuneCount) {
    // The word-at-a-time paths must give what decoding one character after another
    // gives, invalid bytes included, wherever a sequence falls against an 8-byte step.
    const std::string cases[] = {
        "",
        "plain ascii text, longer than one word of eight bytes",
        "\xD0\x97\xD0\xB0\xD0\xBA\xD0\xBB\xD0\xB8\xD0\xBD\xD0\xB0\xD0\xBD\xD0\xB8\xD1\x8F \xD0\xBC\xD0\xB0\xD0\xB3\xD0\xBE\xD0\xB2",
        "\xC0\x80\xC1\xBF\xC0\x80\xC1\xBF\xC0\x80\xC1\xBF",               // overlong leads, never a pair
        "\xD0\x97\xD0\xB0\xD0\xBA\xC1\xBF\xD0\xBB\xD0\xB8\xD0\xBD\xD0\xB0",  // one inside a run of pairs
        "\xD0\x97\xD0\xB0\xD0\xBA\xD0\xD0\xBB\xD0\xB8\xD0\xBD\xD0\xB0",      // a lead without its second byte
        "\xD0\x97\xD0\xB0\xD0\xBA\xD0\xBB\xD0\xB8\xD0\xBD\xD0\xB0\xD0",      // cut off at the end
        "\xE2\x80\x94 \xF0\x9F\x98\x80 \xED\xA0\x80 \xE0\x80\xAF \xF4\x90\x80\x80 \xFF\xFE",
        "abcdefg\xD0\x97\xD0\xB0\xD0\xBA\xD0\xBB\xD0\xB8 \x80\x80\x80\x80\x80\x80\x80\x80\x80",
    };
    for (const auto& s : cases) {
        for (std::size_t from = 0; from <= s.size() && from < 9; ++from) {
            const std::string_view tail = std::string_view(s).substr(from);
            EXPECT_EQ(CountCodePoints(tail), static_cast<std::int64_t>(common::utf8::RuneCount(tail)))
                << testing::PrintToString(std::string(tail));
        }
    }
}

TEST(KFXPositions, ApproximatePages) {
    struct Case {
        const char* name;
        std::vector<PositionItem> items;
        std::int64_t size;
        std::vector<PageEntry> pages;
    } cases[] = {
        {"break after the last word boundary", {Item(1, 13, "abcd efghijkl")}, 10, {{1, 1, 0}, {2, 1, 5}}},
        {"no boundary: a hard break", {Item(1, 12, "abcdefghijkl")}, 10, {{1, 1, 0}, {2, 1, 10}}},
        {"the last of several boundaries", {Item(1, 14, "ab cd ef ghijk")}, 10, {{1, 1, 0}, {2, 1, 9}}},
        {"a text ending where its page does still breaks at a boundary",
         {Item(1, 10, "abcd efghi"), Item(2, 3, "xyz"), Item(3, 3, "uvw")}, 10, {{1, 1, 0}, {2, 1, 5}, {3, 3, 2}}},
        {"a full page ends before the next item",
         {Item(1, 1), Item(2, 9, "abcdefghi"), Item(3, 1)}, 10, {{1, 1, 0}, {2, 3, 0}}},
        {"a chapter start opens a page",
         {Item(1, 1, {}, true), Item(2, 3, "abc"), Item(3, 1, {}, true), Item(4, 2, "de")}, 10,
         {{1, 1, 0}, {2, 3, 0}}},
        {"items longer than a page", {Item(1, 25), Item(2, 0)}, 10, {{1, 1, 0}, {2, 1, 10}, {3, 1, 20}}},
        {"code points, not bytes; a boundary at the page start", {Item(1, 12, "ééééé éééééé")}, 5, {{1, 1, 0}, {2, 1, 5}, {3, 1, 10}}},
        {"page size 0", {Item(1, 5, "abcde")}, 0, {}},
        {"no items", {}, 10, {}},
    };
    for (const auto& tc : cases) EXPECT_EQ(CalculateApproximatePages(tc.items, tc.size), tc.pages) << tc.name;
}

TEST(KFXPositions, ApproximatePagesOfLongTexts) {
    // Long texts break near each page's end, found from the characters just before it;
    // the pages must be those of looking through the whole decoded text: breaks right at
    // the end, far back, nowhere (a hard break), between two-byte letters and after bytes
    // that are no UTF-8.
    auto reference = [](const std::vector<PositionItem>& items, std::int64_t size) {
        std::vector<PageEntry> pages;
        std::int64_t page = 1, fill = 0;
        for (const auto& item : items) {
            std::vector<char32_t> runes;
            for (std::size_t i = 0, n = 0; i < item.Text.size(); i += n) runes.push_back(common::utf8::Decode(item.Text, i, n));
            for (std::int64_t s = 0; s < item.Length;) {
                if (fill == 0) pages.push_back({page, item.EID, s});
                if (item.Length - s < size - fill) {
                    fill += item.Length - s;
                    break;
                }
                std::int64_t next = s + size - fill;
                for (std::int64_t j = next - 1; j > s; --j)
                    if (content::IsWordBoundary(runes[static_cast<std::size_t>(j)])) {
                        next = j + 1;
                        break;
                    }
                s = next;
                ++page;
                fill = 0;
            }
        }
        return pages;
    };
    auto words = [](std::string_view word, std::size_t count, std::string_view gap) {
        std::string out;
        for (std::size_t i = 0; i < count; ++i) out.append(word).append(gap);
        return out;
    };
    const std::string texts[] = {
        words("abcdefg", 300, " "),
        words("\xD0\xB7\xD0\xB0\xD0\xBA\xD0\xBB\xD0\xB8\xD0\xBD\xD0\xB0\xD0\xBD\xD0\xB8\xD1\x8F", 200, ", "),
        std::string(700, 'x') + " tail",
        words("ab", 50, "-") + std::string(500, 'y') + words("cd\xFF\xC0", 80, " "),
        words("\xE2\x80\x94word\xF0\x9F\x98\x80", 120, "\xC2\xA0"),
    };
    std::vector<PositionItem> items{Item(1, 3)};
    for (std::size_t i = 0; i < std::size(texts); ++i)
        items.push_back(Item(static_cast<std::int64_t>(i) + 2, CountCodePoints(texts[i]), texts[i]));
    for (std::int64_t size : {5, 63, 64, 65, 100, 130, 257, 1000}) {
        EXPECT_EQ(CalculateApproximatePages(items, size), reference(items, size)) << "page size " << size;
    }
}

namespace {

content::BackLinkRef Ref(const std::string& target, std::int64_t n) {
    static fb2::TextBlocks texts{std::size_t{1} << 20};  // a ref views its texts
    content::BackLinkRef r;
    r.TargetID = texts.Keep(target);
    r.RefNumber = n;
    r.RefID = texts.Keep("ref-" + target + "-" + std::to_string(n));
    return r;
}

}  // namespace

TEST(KFXPositions, BackLinkLocationsOverASnapshot) {
    // The main body is finished; the footnote body is pending, its texts still in the
    // content accumulator.
    FragmentList built;
    ASSERT_TRUE(built.Add(Chunk("content_1", {std::string(45, 'a'), ""})));
    ASSERT_TRUE(built.Add(Section("c0", 1000, "l0")));
    ASSERT_TRUE(built.Add(Story("l0", ListValue(Text(1001, "content_1", 0), Text(1002, "content_1", 1),
                                                Text(1003, "content_2", 0)))));
    const ContentSnapshot snapshot = {{"content_1", {"stale"}}, {"content_2", {std::string(50, 'b')}}};
    PendingStoryline pending{Story("l1", ListValue(Text(2001, "content_2", 0))), Section("c1", 2000, "l1")};

    content::Content book;
    book.PageSize = 30;
    content::WriterState c(book);
    c.BackLinkIndex["n1"] = {Ref("n1", 1), Ref("n1", 2), Ref("n1", 3)};
    c.BackLinkIndex["n2"] = {Ref("n2", 1), Ref("n2", 2)};
    content::BackLinkRef placed = c.BackLinkIndex["n2"][1];
    placed.LocationNumber = 7;
    placed.PageNumber = 8;
    c.BackLinkIndex["n2"].Set(1, placed);
    const AnchorTable at = {
        // Pages of 30 start at pids 0, 30, 60, 90, 97 (the chapter start) and 127.
        {"ref-n1-1", {1001, 44}},   // pid 1 + 44 = 45: location 2, page 2
        {"ref-n1-2", {1003, 500}},  // beyond the element: its last position, pid 47 + 49 = 96, page 4
        {"ref-n1-3", {2001, 0}},    // in the pending storyline: pid 97 + 1 = 98, page 5
        {"ref-n2-1", {1002, 3}},    // an empty text counts as one position: pid 46
        {"ref-n2-2", {9999, 0}},    // in no walked storyline: keeps its numbers
    };
    resolveKFXBacklinkLocations(&c, &built, snapshot, {"c0", "c1"}, {{"c1", true}}, at, &pending);
    using Numbers = std::pair<std::int64_t, std::int64_t>;  // location, page
    auto numbers = [&](const std::string& target, std::size_t i) {
        const auto& r = c.BackLinkIndex[target][i];
        return Numbers{r.LocationNumber, r.PageNumber};
    };
    EXPECT_EQ(numbers("n1", 0), Numbers(2, 2));
    EXPECT_EQ(numbers("n1", 1), Numbers(3, 4));
    EXPECT_EQ(numbers("n1", 2), Numbers(3, 5));
    EXPECT_EQ(numbers("n2", 0), Numbers(2, 2));
    EXPECT_EQ(numbers("n2", 1), Numbers(7, 8));
    // The real list is not changed by the snapshot.
    EXPECT_EQ(built.Len(), 3u);

    // Without a page map only the locations are set.
    content::Content plainBook;
    content::WriterState plain(plainBook);
    plain.BackLinkIndex["n1"] = {Ref("n1", 1)};
    content::BackLinkRef paged = plain.BackLinkIndex["n1"][0];
    paged.PageNumber = 5;
    plain.BackLinkIndex["n1"].Set(0, paged);
    resolveKFXBacklinkLocations(&plain, &built, snapshot, {"c0"}, {}, at, nullptr);
    EXPECT_EQ(plain.BackLinkIndex["n1"][0].LocationNumber, 2);
    EXPECT_EQ(plain.BackLinkIndex["n1"][0].PageNumber, 5);
}

TEST(KFXPositions, SnapshotAddsOnlyMissingFragments) {
    FragmentList built;
    ASSERT_TRUE(built.Add(Chunk("content_1", {"kept"})));
    PendingStoryline pending{Story("l1", ListValue()), Section("c1", 2000, "l1")};
    const FragmentList snap = positionSnapshotFragments(built, {{"content_1", {"new"}}, {"content_2", {"x"}}}, &pending);
    ASSERT_EQ(snap.Len(), 4u);
    EXPECT_EQ(snap.All()[0], built.All()[0]);
    EXPECT_EQ(snap.All()[1]->FIDName, "content_2");
    EXPECT_EQ(snap.All()[2]->FType, SymStoryline);
    EXPECT_EQ(snap.All()[3]->FType, SymSection);
}

TEST(KFXPositions, SectionWalksTakenAsAddedGiveTheItemsOfAWalkOverTheFragments) {
    FragmentList f;
    ASSERT_TRUE(f.Add(Chunk("content_1", {"Héllo", "", "ab", "c"})));
    const Fragment c0 = Section("c0", 1000, "l0"), c1 = Section("c1", 2000, "l1"), c2 = Section("c2", 3000, "l2");
    const Fragment l0 = Story("l0", ListValue(Text(1001, "content_1", 0), Entry(1002, SymImage),
                                              Entry(1003, SymText, ListValue("ab", InlineImage(1004), "c")),
                                              Entry(1005, SymContainer, ListValue(Text(1006, "content_1", 2))),
                                              Text(1007, "missing", 0)));
    const Fragment l1 = Story("l1", ListValue(Text(2001, "content_1", 3), Entry(2002, SymText,
                                                                               ListValue(InlineImage(2003)))));
    const Fragment l2 = Story("l2", ListValue(Text(3001, "content_1", 1)));
    for (const Fragment* x : {&c0, &c1, &c2, &l0, &l1, &l2}) ASSERT_TRUE(f.Add(*x));

    SectionWalks walks;
    EXPECT_TRUE(walks.Add(c0, &l0));
    EXPECT_TRUE(walks.Add(c1, &l1));
    EXPECT_FALSE(walks.Add(c2, &l1));  // another section's storyline: left to the walk
    EXPECT_FALSE(walks.Add(Fragment{SymSection, KFXSymbol(0), "c9", StructValue()}, nullptr));  // no page template
    EXPECT_TRUE(walks.Has("c0") && walks.Has("c1"));
    EXPECT_FALSE(walks.Has("c2"));
    EXPECT_EQ(walks.Len(), 2u);

    // Any order of names, a name twice, a section not taken and one unknown.
    const std::vector<std::string> names = {"c1", "c2", "c0", "nothing", "c1"};
    const ChapterStarts starts = {{"c0", true}, {"c2", true}};
    const auto walked = CollectPositionItems(&f, names, starts);
    EXPECT_EQ(CollectPositionItems(&f, names, starts, &walks), walked);
    ASSERT_EQ(walked.size(), 14u);
    // Kept compact, with the pages cut in the same walk: those of the items.
    for (const std::int64_t size : {1, 3}) {
        ApproximatePager pager(size);
        std::vector<PageEntry> pages;
        const PositionTable table = CollectPositionTable(&f, names, starts, &walks, &pager, &pages);
        ASSERT_EQ(table.size(), walked.size());
        for (std::size_t i = 0; i < walked.size(); ++i) {
            EXPECT_EQ(table[i].EID, walked[i].EID);
            EXPECT_EQ(table[i].Length, walked[i].Length);
            EXPECT_EQ(table[i].InlineImages.size(), walked[i].InlineImages.size());
        }
        EXPECT_EQ(pages, CalculateApproximatePages(walked, size)) << "page size " << size;
    }

    // Taken from the walks, which go as they are read when the names are theirs in the
    // order taken, and stay as they were otherwise: the same items and pages.
    const std::vector<std::string> inOrder = {"c0", "c1"};
    for (const auto* order : {&inOrder, &names}) {
        SectionWalks taken = walks;
        ApproximatePager pager(3), takenPager(3);
        std::vector<PageEntry> pages, takenPages;
        const PositionTable want = CollectPositionTable(&f, *order, starts, &walks, &pager, &pages);
        const PositionTable got = TakePositionTable(&f, *order, starts, &taken, &takenPager, &takenPages);
        ASSERT_EQ(got.size(), want.size());
        for (std::size_t i = 0; i < want.size(); ++i) {
            EXPECT_EQ(got[i].EID, want[i].EID);
            EXPECT_EQ(got[i].Length, want[i].Length);
            EXPECT_EQ(got[i].InlineImages.size(), want[i].InlineImages.size());
        }
        EXPECT_EQ(takenPages, pages);
        EXPECT_EQ(taken.Len(), order == &inOrder ? 0u : walks.Len());
    }

    // The chunk's texts given apart, its fragment holding no value (as while a book's
    // records are written): the same items and pages, with and without the walks.
    FragmentList bare;
    for (const auto& x : f.All())
        ASSERT_TRUE(x->FType == SymContent ? bare.Add(Fragment{SymContent, KFXSymbol(0), x->FIDName, Value()})
                                           : bare.Add(x));
    const std::vector<std::string> held = {"Héllo", "", "ab", "c"};
    const ChunkTextsSource source = [&held](const ChunkTextsVisitor& visit) {
        visit("content_1", {held.begin(), held.end()});
    };
    const SectionWalks* const withAndWithout[] = {&walks, nullptr};
    for (const SectionWalks* taken : withAndWithout) {
        ApproximatePager pager(3), barePager(3);
        std::vector<PageEntry> pages, barePages;
        const PositionTable table = CollectPositionTable(&f, names, starts, taken, &pager, &pages);
        const PositionTable fromHeld = CollectPositionTable(&bare, names, starts, taken, &barePager, &barePages, &source);
        ASSERT_EQ(fromHeld.size(), walked.size());
        for (std::size_t i = 0; i < walked.size(); ++i) {
            EXPECT_EQ(fromHeld[i].EID, table[i].EID);
            EXPECT_EQ(fromHeld[i].Length, table[i].Length);
        }
        EXPECT_EQ(barePages, pages);
        // Without the texts, the chunk's entries are left out.
        ApproximatePager none(3);
        EXPECT_LT(CollectPositionTable(&bare, names, starts, taken, &none, nullptr).size(), walked.size());
    }

    // Through a lookup of texts (as while the storylines are built): a text's length is
    // read when the items are made, so a text replaced since counts as it is now.
    std::vector<std::string> texts = {"Héllo", "", "ab", "c"};
    const TextLookup lookup = [&texts](std::string_view chunk, std::int64_t index) -> std::optional<std::string_view> {
        if (chunk != "content_1" || index >= std::int64_t(texts.size())) return std::nullopt;
        return texts[std::size_t(index)];
    };
    std::vector<PositionItem> fromLookup, fromFragments;
    ASSERT_TRUE(walks.Append("c0", true, lookup, fromLookup));
    ASSERT_TRUE(AppendSectionItems(c0, &l0, true, lookup, fromFragments));
    EXPECT_EQ(fromLookup, fromFragments);
    texts[0] = "Hello, world";
    fromLookup.clear();
    ASSERT_TRUE(walks.Append("c0", false, lookup, fromLookup));
    EXPECT_EQ(fromLookup[1], Item(1001, 12, "Hello, world"));
    EXPECT_FALSE(fromLookup[0].SectionStart);
    EXPECT_FALSE(walks.Append("c2", false, lookup, fromLookup));
}
