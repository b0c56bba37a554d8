// A list of texts in one text: the texts as added, empty ones among them, searched as a
// sorted range.
#include <algorithm>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "common/textlist.h"

using zevo::common::TextList;

TEST(TextList, TextsAsAddedAndSearchedSorted) {
    TextList list;
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(list.begin(), list.end());
    const std::vector<std::string> texts{"", "a1", "c0", "c0-ad", "", "l1"};
    list.reserve(2, 3);  // too little room grows as needed
    for (const auto& t : texts) list.push_back(t);
    ASSERT_EQ(list.size(), texts.size());
    EXPECT_EQ(std::vector<std::string>(list.begin(), list.end()), texts);
    EXPECT_EQ(list[4], "");
    EXPECT_EQ(list.back(), "l1");
    EXPECT_THROW((void)list.at(texts.size()), std::out_of_range);

    TextList sorted{"a1", "c0", "c0-ad", "l1"};
    for (std::string_view t : {"a1", "c0", "c0-ad", "l1"}) {
        auto it = std::lower_bound(sorted.begin(), sorted.end(), t);
        ASSERT_NE(it, sorted.end());
        EXPECT_EQ(*it, t);
    }
    EXPECT_EQ(std::lower_bound(sorted.begin(), sorted.end(), std::string_view("c0-a")) - sorted.begin(), 2);
    EXPECT_EQ(std::lower_bound(sorted.begin(), sorted.end(), std::string_view("m")), sorted.end());
    EXPECT_FALSE(sorted == list);
    EXPECT_TRUE(sorted == (TextList{"a1", "c0", "c0-ad", "l1"}));
}
