// Grouping texts by sorting instead of a hash table: each text's position goes into an
// entry beside 32 bits of its hash, the entries are radix-sorted by hash (arrays read and
// written in order, in parts that fit the caches), and equal texts end up side by side.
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

namespace detail {

// Least-significant-digit passes over the hash bytes [first, last) of n items, moving them
// between a and b; returns where they end up.
template <class T, class HashOf>
T* HashDigitPasses(T* a, T* b, std::size_t n, int first, int last, const HashOf& hashOf) {
    std::array<std::array<std::uint32_t, 256>, 4> counts{};
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t h = hashOf(a[i]);
        for (int d = first; d < last; ++d) ++counts[d][(h >> (8 * d)) & 0xFF];
    }
    for (int d = first; d < last; ++d) {
        // A byte that every item shares orders nothing.
        if (counts[d][(hashOf(a[0]) >> (8 * d)) & 0xFF] == n) continue;
        std::array<std::uint32_t, 256> at;
        std::uint32_t sum = 0;
        for (int v = 0; v < 256; ++v) {
            at[v] = sum;
            sum += counts[d][v];
        }
        for (std::size_t i = 0; i < n; ++i) b[at[(hashOf(a[i]) >> (8 * d)) & 0xFF]++] = a[i];
        std::swap(a, b);
    }
    return a;
}

}  // namespace detail

// Sorts items by a 32-bit hash, items of equal hash keeping their order (a radix sort over
// the hash's four bytes; scratch is working space, kept by the caller to be reused).
// hashOf(item) gives an item's hash. Many items are first dealt out by the hash's high
// byte, and each of the 256 parts is then sorted by the other three on its own: a part
// fits the processor's caches where passes over the whole array would not, so the time
// per item stays the same from a thousand items to millions.
template <class T, class HashOf>
void RadixSortByHash(std::vector<T>& items, std::vector<T>& scratch, const HashOf& hashOf) {
    constexpr std::size_t kDealtFrom = 65536;
    const std::size_t n = items.size();
    if (n < 2) return;
    scratch.resize(n);
    if (n < kDealtFrom) {
        const T* at = detail::HashDigitPasses(items.data(), scratch.data(), n, 0, 4, hashOf);
        if (at != items.data()) std::copy(at, at + n, items.data());
        return;
    }
    std::array<std::uint32_t, 257> start{};
    for (const T& e : items) ++start[(hashOf(e) >> 24) + 1];
    for (int v = 0; v < 256; ++v) start[v + 1] += start[v];
    std::array<std::uint32_t, 256> at;
    std::copy(start.begin(), start.begin() + 256, at.begin());
    for (const T& e : items) scratch[at[hashOf(e) >> 24]++] = e;
    for (int v = 0; v < 256; ++v) {
        const std::size_t from = start[v], count = start[v + 1] - from;
        if (count == 0) continue;
        T* part = scratch.data() + from;
        const T* sorted = count < 2 ? part : detail::HashDigitPasses(part, items.data() + from, count, 0, 3, hashOf);
        if (sorted != items.data() + from) std::copy(sorted, sorted + count, items.data() + from);
    }
}

// A compact key of a text for grouping equal texts: its hash, a position and, in a
// 64-bit head, its first seven bytes with its length (up to 255) in the eighth. Texts of
// up to seven bytes compare by their keys alone; longer ones read their texts only where
// hash and head are equal, as for repeats. At 16 bytes a key moves cheaply when sorted.
struct ShortKey {
    std::uint32_t hash = 0;
    std::uint32_t pos = 0;
    std::uint64_t head = 0;
};

inline std::uint64_t ShortHead(std::string_view text) {
    unsigned char b[8] = {};
    if (!text.empty()) std::memcpy(b, text.data(), std::min<std::size_t>(text.size(), 7));
    b[7] = static_cast<unsigned char>(std::min<std::size_t>(text.size(), 255));
    std::uint64_t h;
    std::memcpy(&h, b, sizeof h);
    return h;
}

inline ShortKey MakeShortKey(std::string_view text, std::uint32_t pos) { return {TextHash(text), pos, ShortHead(text)}; }

// A total order of keys of two sets, each with its texts: by hash, then by head, then by
// text. Zero exactly when the texts are equal. textAtA(pos) gives the text of a position of
// a's set, textAtB that of b's.
template <class TextAtA, class TextAtB>
[[gnu::always_inline]] inline int CompareShortKeys(const ShortKey& a, const TextAtA& textAtA, const ShortKey& b,
                                                   const TextAtB& textAtB) {
    if (a.hash != b.hash) return a.hash < b.hash ? -1 : 1;
    if (a.head != b.head) return a.head < b.head ? -1 : 1;
    if ((a.head >> 56) < 8) return 0;  // equal lengths below eight, equal bytes
    const int c = std::string_view(textAtA(a.pos)).compare(std::string_view(textAtB(b.pos)));
    return (c > 0) - (c < 0);
}

// The same order for keys of one set: textAt(pos) gives the text of a position.
template <class TextAt>
[[gnu::always_inline]] inline int CompareShortKeys(const ShortKey& a, const ShortKey& b, const TextAt& textAt) {
    return CompareShortKeys(a, textAt, b, textAt);
}

// Orders each run of keys of equal hash (keys already sorted by hash) by less, stably:
// long runs by a stable sort, short ones by an insertion sort, which needs no buffer.
template <class Key, class Less>
void SortRunsOfEqualHash(std::vector<Key>& keys, const Less& less) {
    for (std::size_t i = 0; i < keys.size();) {
        std::size_t j = i + 1;
        while (j < keys.size() && keys[j].hash == keys[i].hash) ++j;
        if (j - i > 16) {
            std::stable_sort(keys.begin() + static_cast<std::ptrdiff_t>(i),
                             keys.begin() + static_cast<std::ptrdiff_t>(j), less);
        } else {
            for (std::size_t k = i + 1; k < j; ++k) {
                const Key e = keys[k];
                std::size_t m = k;
                for (; m > i && less(e, keys[m - 1]); --m) keys[m] = keys[m - 1];
                keys[m] = e;
            }
        }
        i = j;
    }
}

// Sorts keys by CompareShortKeys, keys of equal texts keeping their order: afterwards
// equal texts are adjacent, in the order the keys had. Runs of equal hash are a single
// key but where texts repeat or hashes meet, so this costs little more than the sort.
template <class TextAt>
void SortShortKeys(std::vector<ShortKey>& keys, std::vector<ShortKey>& scratch, const TextAt& textAt) {
    RadixSortByHash(keys, scratch, [](const ShortKey& k) { return k.hash; });
    SortRunsOfEqualHash(keys, [&textAt](const ShortKey& a, const ShortKey& b) { return CompareShortKeys(a, b, textAt) < 0; });
}

}  // namespace zevo::common
