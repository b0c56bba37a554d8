// Fragments and the fragment list: shapes, texts, the duplicate rule, the orders.
#include <gtest/gtest.h>

#include "convert/kfx/model/fragment.h"

using namespace zevo::convert::kfx::model;

namespace {

// Builds fragments by hand and checks their printed forms, then fills fragment lists to check key
// lookup, the notification on adding, sorting and sharing. A fragment is identified by its type
// together with a numeric id or a name, and the list refuses a second one with the same key unless
// it is a font. Lists hold shared pointers, so the same fragment can be reached through several of
// them.
std::vector<std::string> Names(const std::vector<Fragment*>& fs) {
    std::vector<std::string> out;
    for (const auto* f : fs) out.push_back(f->FIDName.empty() ? String(f->FID) : f->FIDName.str());
    return out;
}

}  // namespace

TEST(Fragments, ShapesAndTexts) {
    const Fragment root = NewRootFragment(SymBookMetadata, StructValue());
    const Fragment named = NewNamedFragment(SymSection, "c0", StructValue());
    // The third shape: neither root nor named, identified by a number alone.
    const Fragment other{SymAnchor, KFXSymbol(900), "", Value()};
    EXPECT_TRUE(root.IsRoot());
    EXPECT_TRUE(root.IsSingleton());
    EXPECT_FALSE(named.IsRoot());
    EXPECT_FALSE(other.IsRoot());
    // The extra parentheses keep the macro from splitting the braced initialiser at its commas.
    EXPECT_TRUE((Fragment{SymRawFont, SymRawFont, "", Value()}.IsRaw()));
    // A root fragment prints no id.
    EXPECT_EQ(root.String(), "Fragment(book_metadata ($490))");
    EXPECT_EQ(named.String(), "Fragment(section ($260), id=c0)");
    EXPECT_EQ(other.String(), "Fragment(anchor ($266), id=$900)");
    EXPECT_EQ(root.Key().String(), "book_metadata ($490)");
    EXPECT_EQ(named.Key().String(), "section ($260):c0");
    EXPECT_EQ(other.Key().String(), "anchor ($266):$900");

    // The size together with the twelve types below pins the set exactly: a type added or dropped
    // fails one of the two checks.
    EXPECT_EQ(kRootFragmentTypes.size(), 12u);
    for (KFXSymbol t : {SymMetadata, SymPositionMap, SymPositionIdMap, SymContainer, SymBookNavigation,
                        SymResourcePath, SymContEntityMap, SymBookMetadata, SymDocumentData, SymLocationMap,
                        SymContentFeatures, SymFormatCapab})
        EXPECT_TRUE(IsRootType(t)) << t;
    EXPECT_FALSE(IsRootType(SymFont));
    EXPECT_TRUE(IsContainerType(SymContainer) && IsContainerType(SymFormatCapab) && !IsContainerType(SymSection));
}

TEST(FragmentList, RefusesDuplicateKeysExceptFonts) {
    FragmentList list;
    // Every fragment added is reported once it is in the list; a refused one is not.
    std::vector<std::int64_t> added;
    // The callback looks at the list it is called from, so the new fragment must already be the
    // last entry when it runs.
    list.OnAdd([&](const FragmentPtr& f) {
        EXPECT_EQ(f.get(), list.All().back().get());
        added.push_back(*f->Value.As<std::int64_t>());
    });
    ASSERT_TRUE(list.Add(NewNamedFragment(SymSection, "c0", 1)).has_value());
    // Only type and name make the key; the different value 2 does not make this a new fragment.
    auto dup = list.Add(NewNamedFragment(SymSection, "c0", 2));
    ASSERT_FALSE(dup.has_value());
    EXPECT_EQ(dup.error().Message(),
              "duplicate fragment key section ($260):c0 (existing: Fragment(section ($260), id=c0))");
    ASSERT_TRUE(list.Add(NewRootFragment(SymBookMetadata, 1)).has_value());
    auto root = list.Add(NewRootFragment(SymBookMetadata, 2));
    ASSERT_FALSE(root.has_value());
    EXPECT_EQ(root.error().Message(),
              "duplicate fragment key book_metadata ($490) (existing: Fragment(book_metadata ($490)))");
    // Same name, other type: another key.
    ASSERT_TRUE(list.Add(NewNamedFragment(SymStoryline, "c0", 3)).has_value());
    // Two fonts with equal keys both stay in the list.
    ASSERT_TRUE(list.Add(NewRootFragment(SymFont, 4)).has_value());
    ASSERT_TRUE(list.Add(NewRootFragment(SymFont, 5)).has_value());

    EXPECT_EQ(list.Len(), 5u);
    ASSERT_EQ(list.GetByType(SymFont).size(), 2u);
    EXPECT_EQ(*list.GetByType(SymFont)[0]->Value.As<std::int64_t>(), 4);
    EXPECT_EQ(*list.GetByType(SymFont)[1]->Value.As<std::int64_t>(), 5);
    // With several fonts under one key, Find returns the one added last, here 5 and not 4.
    EXPECT_EQ(*list.Find(FragmentKey{SymFont, SymFont, ""})->Value.As<std::int64_t>(), 5);
    EXPECT_EQ(*list.Find(FragmentKey{SymSection, KFXSymbol(0), "c0"})->Value.As<std::int64_t>(), 1);
    EXPECT_EQ(list.Find(FragmentKey{SymSection, KFXSymbol(0), "c1"}), nullptr);
    EXPECT_TRUE(list.GetByType(SymAnchor).empty());
    // Each type appears once, although there are two fonts, and the order is not that of adding:
    // storyline came third but is listed first.
    EXPECT_EQ(list.Types(), (std::vector<KFXSymbol>{SymStoryline, SymSection, SymFont, SymBookMetadata}));
    // A null callback turns reporting off, so the fragment with value 6 is missing from the record
    // below.
    list.OnAdd(nullptr);
    ASSERT_TRUE(list.Add(NewNamedFragment(SymSection, "c1", 6)).has_value());
    // Both refused fragments carried the value 2, which is why no 2 appears.
    EXPECT_EQ(added, (std::vector<std::int64_t>{1, 1, 3, 4, 5}));
}

TEST(FragmentList, SortedByTypeIsStable) {
    FragmentList list;
    EXPECT_TRUE(list.Types().empty());
    ASSERT_TRUE(list.Add(NewNamedFragment(SymSection, "c1", Value())).has_value());
    ASSERT_TRUE(list.Add(NewNamedFragment(SymStoryline, "l1", Value())).has_value());
    ASSERT_TRUE(list.Add(NewNamedFragment(SymSection, "c0", Value())).has_value());
    ASSERT_TRUE(list.Add(Fragment{SymSection, KFXSymbol(900), "", Value()}).has_value());
    // Sections keep the order c1, c0, $900 in which they were added; sorting by name as well would
    // put c0 first.
    EXPECT_EQ(Names(list.SortedByType()), (std::vector<std::string>{"l1", "c1", "c0", "$900"}));
    // The list itself keeps the order added.
    EXPECT_EQ(list.All()[0]->FIDName, "c1");
}

TEST(FragmentList, CopiesShareFragments) {
    FragmentList list;
    ASSERT_TRUE(list.Add(NewNamedFragment(SymSection, "c0", 1)).has_value());
    FragmentList copy = list;
    // Adding to the copy must not lengthen the original: each list has its own entries, though the
    // fragments behind them are shared.
    ASSERT_TRUE(copy.Add(NewNamedFragment(SymSection, "c1", 2)).has_value());
    EXPECT_EQ(list.Len(), 1u);
    EXPECT_EQ(copy.Len(), 2u);
    copy.All()[0]->Value = 7;
    EXPECT_EQ(*list.All()[0]->Value.As<std::int64_t>(), 7);
    // One fragment in two lists.
    FragmentList other;
    // Adding an existing pointer stores that same fragment, not a clone.
    ASSERT_TRUE(other.Add(list.All()[0]).has_value());
    EXPECT_EQ(other.All()[0].get(), list.All()[0].get());
}
