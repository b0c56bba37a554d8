#include "common/hashsort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace zevo::common;

// Entries sorted by hash, then grouped by text: equal texts adjacent and in position order
// however the hashes fall, including hashes shared by different texts (short runs and long
// ones) and a byte every hash shares.
TEST(HashSort, GroupsEqualTextsInPositionOrder) {
    struct Case {
        const char* name;
        std::uint32_t (*hash)(const std::string&, std::size_t pos);
    };
    const Case cases[] = {
        {"real hashes", [](const std::string& t, std::size_t) { return TextHash(t); }},
        {"few hashes", [](const std::string& t, std::size_t) { return TextHash(t) % 3u; }},
        {"one hash", [](const std::string&, std::size_t) { return 0x5A5A5A5Au; }},
        {"high byte shared", [](const std::string& t, std::size_t) { return (TextHash(t) & 0xFFFFu) | 0xAB000000u; }},
    };
    std::mt19937 rng(7);
    std::vector<std::string> texts;
    for (int k = 0; k < 3000; ++k) texts.push_back("t" + std::to_string(rng() % 700));
    const auto text_at = [&texts](std::uint32_t k) { return std::string_view(texts[k]); };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint64_t> entries, scratch;
        for (std::size_t k = 0; k < texts.size(); ++k)
            entries.push_back(HashEntry(c.hash(texts[k], k), static_cast<std::uint32_t>(k)));
        SortByHash(entries, scratch);
        GroupEqualTexts(std::span<std::uint64_t>(entries), text_at);
        ASSERT_EQ(entries.size(), texts.size());
        std::vector<bool> seen_pos(texts.size()), closed(700);
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const std::uint32_t pos = EntryPos(entries[i]);
            ASSERT_FALSE(seen_pos[pos]);
            seen_pos[pos] = true;
            ASSERT_EQ(EntryHash(entries[i]), c.hash(texts[pos], pos));
            if (i == 0) continue;
            const std::uint32_t prev = EntryPos(entries[i - 1]);
            ASSERT_LE(EntryHash(entries[i - 1]), EntryHash(entries[i]));
            if (texts[prev] == texts[pos]) {
                ASSERT_LT(prev, pos);  // equal texts keep their order
            } else {
                // A text, once left, never comes back.
                closed[std::stoi(texts[prev].substr(1))] = true;
                ASSERT_FALSE(closed[std::stoi(texts[pos].substr(1))]) << texts[pos];
            }
        }
    }
}

// Keys compare as their texts do, whether they differ within the first eight bytes, in
// length or only past the eighth byte, and sorting groups equal texts in position order.
TEST(HashSort, TextKeysCompareAsTheirTexts) {
    const std::vector<std::string> texts = {"", "a", "ab", "abcdefgh", "abcdefgh", "abcdefghi", "abcdefghj",
                                            "abcdefghij", "abcdefgi", "a", "abcdefghi", "b"};
    for (std::size_t i = 0; i < texts.size(); ++i) {
        for (std::size_t j = 0; j < texts.size(); ++j) {
            const int c = CompareTextKeys(MakeTextKey(texts[i], 0), MakeTextKey(texts[j], 1));
            EXPECT_EQ(c == 0, texts[i] == texts[j]) << texts[i] << " " << texts[j];
            EXPECT_EQ(c, -CompareTextKeys(MakeTextKey(texts[j], 1), MakeTextKey(texts[i], 0)));
        }
    }
    std::vector<TextKey> keys, scratch;
    for (int round = 0; round < 50; ++round)
        for (std::size_t k = 0; k < texts.size(); ++k)
            keys.push_back(MakeTextKey(texts[k], static_cast<std::uint32_t>(keys.size())));
    SortTextKeys(keys, scratch);
    std::vector<bool> closed(texts.size());
    const auto index_of = [&texts](std::string_view t) {
        return static_cast<std::size_t>(std::find(texts.begin(), texts.end(), t) - texts.begin());
    };
    for (std::size_t i = 1; i < keys.size(); ++i) {
        ASSERT_LE(CompareTextKeys(keys[i - 1], keys[i]), 0);
        if (keys[i - 1].text == keys[i].text) {
            ASSERT_LT(keys[i - 1].pos, keys[i].pos);
        } else {
            closed[index_of(keys[i - 1].text)] = true;
            ASSERT_FALSE(closed[index_of(keys[i].text)]) << keys[i].text;
        }
    }
}

}  // namespace
