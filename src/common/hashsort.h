// Grouping texts by sorting instead of a hash table: each text's position goes into an
// entry beside 32 bits of its hash, the entries are radix-sorted by hash (four passes
// over the array, each read and written in order), and equal texts end up side by side.
// Finding the repeats among a few hundred thousand attribute names, or matching two such
// sets, then costs time in step with their number, where probing a table that outgrows
// the processor's caches would miss on nearly every key.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

namespace zevo::common {

// 32 bits of the hash of a text; equal texts have equal hashes within a process.
inline std::uint32_t TextHash(std::string_view s) {
    const std::size_t h = std::hash<std::string_view>{}(s);
    return static_cast<std::uint32_t>(h ^ (h >> 32));
}

// An entry: the hash in the high 32 bits, the position in the low 32.
inline std::uint64_t HashEntry(std::uint32_t hash, std::uint32_t pos) {
    return (static_cast<std::uint64_t>(hash) << 32) | pos;
}
inline std::uint32_t EntryHash(std::uint64_t e) { return static_cast<std::uint32_t>(e >> 32); }
inline std::uint32_t EntryPos(std::uint64_t e) { return static_cast<std::uint32_t>(e); }

// Sorts items by a 32-bit hash, items of equal hash keeping their order (a least-
// significant-digit radix sort over the hash's four bytes; scratch is working space,
// kept by the caller to be reused). hashOf(item) gives an item's hash.
template <class T, class HashOf>
void RadixSortByHash(std::vector<T>& items, std::vector<T>& scratch, const HashOf& hashOf) {
    const std::size_t n = items.size();
    if (n < 2) return;
    std::array<std::array<std::uint32_t, 256>, 4> counts{};
    for (const T& e : items) {
        const std::uint32_t h = hashOf(e);
        for (int d = 0; d < 4; ++d) ++counts[d][(h >> (8 * d)) & 0xFF];
    }
    scratch.resize(n);
    T* from = items.data();
    T* to = scratch.data();
    for (int d = 0; d < 4; ++d) {
        // A byte that every item shares orders nothing.
        if (counts[d][(hashOf(from[0]) >> (8 * d)) & 0xFF] == n) continue;
        std::array<std::uint32_t, 256> at;
        std::uint32_t sum = 0;
        for (int b = 0; b < 256; ++b) {
            at[b] = sum;
            sum += counts[d][b];
        }
        for (std::size_t i = 0; i < n; ++i) to[at[(hashOf(from[i]) >> (8 * d)) & 0xFF]++] = from[i];
        std::swap(from, to);
    }
    if (from != items.data()) std::copy(from, from + n, items.data());
}

// Sorts entries by hash, entries of equal hash keeping their order.
inline void SortByHash(std::vector<std::uint64_t>& entries, std::vector<std::uint64_t>& scratch) {
    RadixSortByHash(entries, scratch, [](std::uint64_t e) { return EntryHash(e); });
}

// Within entries sorted by SortByHash, orders each run of equal hashes by text as well,
// equal texts keeping their order: afterwards equal texts are adjacent, in the order the
// entries had. textAt(pos) gives the text of a position. Runs are a single entry but
// where texts repeat or hashes meet, so this costs little more than one pass.
template <class TextAt>
void GroupEqualTexts(std::span<std::uint64_t> entries, const TextAt& textAt) {
    const auto less = [&textAt](std::uint64_t a, std::uint64_t b) {
        return std::string_view(textAt(EntryPos(a))) < std::string_view(textAt(EntryPos(b)));
    };
    for (std::size_t i = 0; i < entries.size();) {
        std::size_t j = i + 1;
        while (j < entries.size() && EntryHash(entries[j]) == EntryHash(entries[i])) ++j;
        if (j - i > 16) {
            std::stable_sort(entries.begin() + static_cast<std::ptrdiff_t>(i),
                             entries.begin() + static_cast<std::ptrdiff_t>(j), less);
        } else {
            // A short run: an insertion sort, which needs no buffer.
            for (std::size_t k = i + 1; k < j; ++k) {
                const std::uint64_t e = entries[k];
                std::size_t m = k;
                for (; m > i && less(e, entries[m - 1]); --m) entries[m] = entries[m - 1];
                entries[m] = e;
            }
        }
        i = j;
    }
}

// A text keyed for sorting and matching: beside its hash and a position, its first eight
// bytes, so that keys of texts up to eight bytes long (most names are) compare without
// reading the texts, which lie scattered in the document, and longer ones read them only
// where hash, length and the first eight bytes are all equal.
struct TextKey {
    std::uint32_t hash = 0;
    std::uint32_t pos = 0;
    std::uint64_t head = 0;
    std::string_view text;
};

inline TextKey MakeTextKey(std::string_view text, std::uint32_t pos) {
    TextKey k{TextHash(text), pos, 0, text};
    if (!text.empty()) std::memcpy(&k.head, text.data(), std::min<std::size_t>(text.size(), sizeof k.head));
    return k;
}

// A total order of keys: by hash, then by text (its length, its first eight bytes, the
// rest). Zero exactly when the texts are equal.
inline int CompareTextKeys(const TextKey& a, const TextKey& b) {
    if (a.hash != b.hash) return a.hash < b.hash ? -1 : 1;
    if (a.text.size() != b.text.size()) return a.text.size() < b.text.size() ? -1 : 1;
    if (a.head != b.head) return a.head < b.head ? -1 : 1;
    if (a.text.size() <= sizeof a.head) return 0;
    const int c = a.text.substr(sizeof a.head).compare(b.text.substr(sizeof b.head));
    return (c > 0) - (c < 0);
}

// Sorts keys by CompareTextKeys, keys of equal texts keeping their order.
inline void SortTextKeys(std::vector<TextKey>& keys, std::vector<TextKey>& scratch) {
    RadixSortByHash(keys, scratch, [](const TextKey& k) { return k.hash; });
    const auto less = [](const TextKey& a, const TextKey& b) { return CompareTextKeys(a, b) < 0; };
    for (std::size_t i = 0; i < keys.size();) {
        std::size_t j = i + 1;
        while (j < keys.size() && keys[j].hash == keys[i].hash) ++j;
        if (j - i > 16) {
            std::stable_sort(keys.begin() + static_cast<std::ptrdiff_t>(i),
                             keys.begin() + static_cast<std::ptrdiff_t>(j), less);
        } else {
            for (std::size_t k = i + 1; k < j; ++k) {
                const TextKey e = keys[k];
                std::size_t m = k;
                for (; m > i && less(e, keys[m - 1]); --m) keys[m] = keys[m - 1];
                keys[m] = e;
            }
        }
        i = j;
    }
}

}  // namespace zevo::common
