#include "common/hashsort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace zevo::common;

// The radix sort orders by hash and keeps the order of equal hashes, for few items and for
// many (dealt out by the high byte first), whether the hashes spread, share their high
// byte or take only a few values.
TEST(HashSort, RadixSortIsAStableSortByHash) {
    struct Item {
        std::uint32_t hash;
        std::uint32_t pos;
    };
    struct Case {
        const char* name;
        std::size_t n;
        std::uint32_t (*hash)(std::uint32_t random);
    };
    const Case cases[] = {
        {"few, spread", 1000, [](std::uint32_t r) { return r; }},
        {"many, spread", 200000, [](std::uint32_t r) { return r; }},
        {"many, high byte shared", 200000, [](std::uint32_t r) { return (r & 0xFFFFFFu) | 0x7F000000u; }},
        {"many, few hashes", 200000, [](std::uint32_t r) { return (r % 5u) * 0x01010101u; }},
        {"many, one hash", 70000, [](std::uint32_t) { return 42u; }},
    };
    std::mt19937 rng(11);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Item> items, scratch;
        for (std::uint32_t k = 0; k < c.n; ++k) items.push_back({c.hash(static_cast<std::uint32_t>(rng())), k});
        std::vector<Item> want = items;
        std::stable_sort(want.begin(), want.end(), [](const Item& a, const Item& b) { return a.hash < b.hash; });
        RadixSortByHash(items, scratch, [](const Item& i) { return i.hash; });
        ASSERT_EQ(items.size(), want.size());
        for (std::size_t i = 0; i < items.size(); ++i) {
            ASSERT_EQ(items[i].hash, want[i].hash) << i;
            ASSERT_EQ(items[i].pos, want[i].pos) << i;
        }
    }
}

// Short keys sorted: equal texts adjacent and in position order however the hashes fall,
// including hashes shared by different texts (short runs and long ones), a byte every hash
// shares, and texts longer than the key's head that differ only past it.
TEST(HashSort, ShortKeysGroupEqualTextsInPositionOrder) {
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
    std::vector<int> id;  // which distinct text each one is
    for (int k = 0; k < 3000; ++k) {
        const int v = static_cast<int>(rng() % 700);
        // Short names, and long ones alike in their first seven bytes and length.
        texts.push_back(v % 2 ? "t" + std::to_string(v) : "longname" + std::to_string(1000 + v));
        id.push_back(v);
    }
    const auto text_at = [&texts](std::uint32_t k) { return std::string_view(texts[k]); };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<ShortKey> keys, scratch;
        for (std::size_t k = 0; k < texts.size(); ++k) {
            keys.push_back(MakeShortKey(texts[k], static_cast<std::uint32_t>(k)));
            keys.back().hash = c.hash(texts[k], k);
        }
        SortShortKeys(keys, scratch, text_at);
        ASSERT_EQ(keys.size(), texts.size());
        std::vector<bool> seen_pos(texts.size()), closed(700);
        for (std::size_t i = 0; i < keys.size(); ++i) {
            const std::uint32_t pos = keys[i].pos;
            ASSERT_FALSE(seen_pos[pos]);
            seen_pos[pos] = true;
            ASSERT_EQ(keys[i].hash, c.hash(texts[pos], pos));
            if (i == 0) continue;
            const std::uint32_t prev = keys[i - 1].pos;
            ASSERT_LE(keys[i - 1].hash, keys[i].hash);
            ASSERT_EQ(CompareShortKeys(keys[i - 1], keys[i], text_at) == 0, texts[prev] == texts[pos]);
            if (texts[prev] == texts[pos]) {
                ASSERT_LT(prev, pos);  // equal texts keep their order
            } else {
                // A text, once left, never comes back.
                closed[id[prev]] = true;
                ASSERT_FALSE(closed[id[pos]]) << texts[pos];
            }
        }
    }
}

// Keys compare as their texts do, whether they differ within the first eight bytes, in
// length or only past the eighth byte, and sorting groups equal texts in position order.
TEST(HashSort, TextKeysCompareAsTheirTexts) {
    const std::vector<std::string> texts = {"",          "a",        "ab",        "abcdefg",   "abcdefh", "abcdefgh",
                                            "abcdefgh",  "abcdefghi", "abcdefghj", "abcdefghij", "abcdefgi", "a",
                                            "abcdefghi", "b"};
    for (std::size_t i = 0; i < texts.size(); ++i) {
        for (std::size_t j = 0; j < texts.size(); ++j) {
            const int c = CompareTextKeys(MakeTextKey(texts[i], 0), MakeTextKey(texts[j], 1));
            EXPECT_EQ(c == 0, texts[i] == texts[j]) << texts[i] << " " << texts[j];
            EXPECT_EQ(c, -CompareTextKeys(MakeTextKey(texts[j], 1), MakeTextKey(texts[i], 0)));
            // Short keys too, whose heads hold seven bytes and the length.
            const auto text_at = [&texts](std::uint32_t k) { return std::string_view(texts[k]); };
            const auto si = MakeShortKey(texts[i], static_cast<std::uint32_t>(i));
            const auto sj = MakeShortKey(texts[j], static_cast<std::uint32_t>(j));
            const int s = CompareShortKeys(si, sj, text_at);
            EXPECT_EQ(s == 0, texts[i] == texts[j]) << texts[i] << " " << texts[j];
            EXPECT_EQ(s, -CompareShortKeys(sj, si, text_at));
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
