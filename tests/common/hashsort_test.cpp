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

// Keys compare as their texts do, whether they differ within the first seven bytes, in
// length or only past them, also across two sets whose texts lie apart (each key's
// position read in its own set), where a text meets its equal at another position.
TEST(HashSort, ShortKeysCompareAsTheirTexts) {
    const std::vector<std::string> texts = {"",          "a",        "ab",        "abcdefg",   "abcdefh", "abcdefgh",
                                            "abcdefgh",  "abcdefghi", "abcdefghj", "abcdefghij", "abcdefgi", "a",
                                            "abcdefghi", "b",         std::string(300, 'x'), std::string(301, 'x'),
                                            std::string(300, 'x') + "y"};
    // The second set: the same texts in reverse order, held apart.
    const std::vector<std::string> others(texts.rbegin(), texts.rend());
    const auto text_at = [&texts](std::uint32_t k) { return std::string_view(texts[k]); };
    const auto other_at = [&others](std::uint32_t k) { return std::string_view(others[k]); };
    const auto sign = [](int c) { return (c > 0) - (c < 0); };
    for (std::uint32_t i = 0; i < texts.size(); ++i) {
        for (std::uint32_t j = 0; j < texts.size(); ++j) {
            const auto si = MakeShortKey(texts[i], i);
            const auto sj = MakeShortKey(texts[j], j);
            const int s = CompareShortKeys(si, sj, text_at);
            EXPECT_EQ(s == 0, texts[i] == texts[j]) << texts[i] << " " << texts[j];
            EXPECT_EQ(s, -CompareShortKeys(sj, si, text_at));
            const auto oj = MakeShortKey(others[j], j);
            const int x = CompareShortKeys(si, text_at, oj, other_at);
            EXPECT_EQ(x == 0, texts[i] == others[j]) << texts[i] << " " << others[j];
            EXPECT_EQ(x, -CompareShortKeys(oj, other_at, si, text_at));
            // The order is one order: a text ranks the same against its equal in either set.
            const std::uint32_t mirror = static_cast<std::uint32_t>(texts.size() - 1 - j);
            EXPECT_EQ(sign(x), sign(CompareShortKeys(si, MakeShortKey(texts[mirror], mirror), text_at)));
        }
    }
}

}  // namespace
