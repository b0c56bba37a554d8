// TextTable: the first value given for a key stays, operator[] overwrites, look-ups find
// every key after the table has grown many times, iteration keeps the order of adding,
// and equality ignores that order.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "common/texttable.h"

using zevo::common::TextTable;

namespace {

TEST(TextTable, FirstValueStaysAndBracketsOverwrite) {
    TextTable<int> t;
    EXPECT_TRUE(t.empty());
    EXPECT_EQ(t.find("a"), t.end());
    EXPECT_TRUE(t.try_emplace("a", 1).second);
    const auto [again, added] = t.try_emplace("a", 2);
    EXPECT_FALSE(added);
    EXPECT_EQ(again->second, 1);
    t["b"] = 3;
    t["a"] = 4;
    EXPECT_TRUE(t.try_emplace("", 5).second);  // the empty text is a key like any
    EXPECT_EQ(t.at("a"), 4);
    EXPECT_EQ(t.at(""), 5);
    EXPECT_THROW((void)t.at("c"), std::out_of_range);
    std::vector<std::pair<std::string, int>> order;
    for (const auto& e : t) order.emplace_back(std::string(t.Key(e)), e.second);
    EXPECT_EQ(order, (std::vector<std::pair<std::string, int>>{{"a", 4}, {"b", 3}, {"", 5}}));
    t.clear();
    EXPECT_EQ(t.size(), 0u);
    EXPECT_FALSE(t.contains("a"));
}

TEST(TextTable, FindsEveryKeyAfterGrowing) {
    TextTable<std::size_t> t;
    constexpr std::size_t kKeys = 50000;
    for (std::size_t i = 0; i < kKeys; ++i) t.try_emplace("n" + std::to_string(i), i);
    ASSERT_EQ(t.size(), kKeys);
    for (std::size_t i = 0; i < kKeys; ++i) {
        const auto* e = t.find("n" + std::to_string(i));
        ASSERT_NE(e, t.end()) << i;
        EXPECT_EQ(e->second, i);
    }
    EXPECT_EQ(t.find("n" + std::to_string(kKeys)), t.end());
    EXPECT_EQ(t.find("n"), t.end());
}

TEST(TextTable, EqualityIgnoresOrder) {
    const TextTable<int> a{{"x", 1}, {"y", 2}};
    EXPECT_EQ(a, (TextTable<int>{{"y", 2}, {"x", 1}}));
    EXPECT_NE(a, (TextTable<int>{{"x", 1}, {"y", 3}}));
    EXPECT_NE(a, (TextTable<int>{{"x", 1}}));
    EXPECT_EQ((TextTable<int>{{"x", 1}, {"x", 9}}), (TextTable<int>{{"x", 1}}));  // the first stays
}

}  // namespace
