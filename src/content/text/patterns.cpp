/*
 * Builds a trie of hyphenation patterns and finds, for one word, the highest value that a matching
 * pattern gives each gap. Add grows the trie through a hash table of edges; Freeze packs it into
 * cells and frees the build tables; Apply reads only the packed form. The order is therefore all
 * Add calls, one Freeze, then Apply. Gap values stay in one shared array, which nodes address by
 * offset and count.
 */
#include "content/text/patterns.h"

#include <algorithm>

#include <unicode/uchar.h>

#include "common/utf8.h"

namespace zevo::content::text {

namespace {

constexpr std::uint64_t kEmpty = UINT64_MAX;

// The parent fills the high half and the code point the low half, so sorting keys groups edges by
// parent with siblings in code-point order, as Freeze needs.
std::uint64_t EdgeKey(std::uint32_t node, char32_t r) { return std::uint64_t(node) << 32 | r; }

// Decimal digits in any script are gap values (their distance from "0", as the
// pattern files write them with ASCII digits).
bool IsDigit(char32_t r) {
    if (r < 0x80) return r >= '0' && r <= '9';
    return u_charType(static_cast<UChar32>(r)) == U_DECIMAL_DIGIT_NUMBER;
}

}  // namespace

PatternTrie::PatternTrie() {
    nodes_.emplace_back();
    keys_.assign(1024, kEmpty);
    children_.assign(1024, kNone);
    shift_ = 64 - 10;
}

// Probes linearly from the hashed slot until the key or an empty slot turns up. The loop ends
// because AddChild keeps at least half the slots empty.
std::uint32_t PatternTrie::BuildChild(std::uint32_t node, char32_t r) const {
    const std::uint64_t key = EdgeKey(node, r);
    const std::size_t mask = keys_.size() - 1;
    for (std::size_t i = (key * 0x9E3779B97F4A7C15ull) >> shift_;; i = (i + 1) & mask) {
        if (keys_[i] == key) return children_[i];
        if (keys_[i] == kEmpty) return kNone;
    }
}

void PatternTrie::Grow() {
    std::vector<std::uint64_t> keys(keys_.size() * 2, kEmpty);
    std::vector<std::uint32_t> children(keys.size(), kNone);
    --shift_;
    const std::size_t mask = keys.size() - 1;
    for (std::size_t j = 0; j < keys_.size(); ++j) {
        if (keys_[j] == kEmpty) continue;
        std::size_t i = (keys_[j] * 0x9E3779B97F4A7C15ull) >> shift_;
        while (keys[i] != kEmpty) i = (i + 1) & mask;
        keys[i] = keys_[j];
        children[i] = children_[j];
    }
    keys_.swap(keys);
    children_.swap(children);
}

std::uint32_t PatternTrie::AddChild(std::uint32_t node, char32_t r) {
    if (std::uint32_t c = BuildChild(node, r); c != kNone) return c;
    // In 1024 slots 512 edges fit, and the 513th doubles the table. Growing comes before the slot
    // is computed because it changes both mask and shift.
    if ((edges_ + 1) * 2 > keys_.size()) Grow();
    const std::uint64_t key = EdgeKey(node, r);
    const std::size_t mask = keys_.size() - 1;
    std::size_t i = (key * 0x9E3779B97F4A7C15ull) >> shift_;
    while (keys_[i] != kEmpty) i = (i + 1) & mask;
    auto child = static_cast<std::uint32_t>(nodes_.size());
    nodes_.emplace_back();
    keys_[i] = key;
    children_[i] = child;
    ++edges_;
    return child;
}

// Walks the letters and stores the digits as a value list: "a1b" gives 1, 0 and "1ab" gives 1, 0,
// 0. The list is one longer than the letters only when a digit leads, and Apply aligns it by that
// length. A repeated pattern takes the later line's values.
void PatternTrie::Add(std::string_view line) {
    scratch_.clear();
    std::uint32_t node = 0;
    std::size_t letters = 0;
    for (std::size_t i = 0, sz = 0; i < line.size(); i += sz) {
        char32_t r = common::utf8::Decode(line, i, sz);
        if (IsDigit(r)) {
            auto v = static_cast<std::uint8_t>(r < 0x80 ? r - U'0' : u_charDigitValue(static_cast<UChar32>(r)));
            // Before the first letter the digit is the gap before it; later it is the
            // gap after the letter just read.
            if (scratch_.empty()) scratch_.push_back(v);
            else scratch_.back() = v;
            continue;
        }
        node = AddChild(node, r);
        ++letters;
        scratch_.push_back(0);
    }
    if (letters == 0) return;
    Node& n = nodes_[node];
    n.values = static_cast<std::uint32_t>(values_.size());
    n.count = static_cast<std::uint32_t>(scratch_.size());
    values_.insert(values_.end(), scratch_.begin(), scratch_.end());
}

void PatternTrie::Freeze() {
    // Edges grouped by parent, children in code-point order.
    std::vector<std::pair<std::uint64_t, std::uint32_t>> all;
    all.reserve(edges_);
    for (std::size_t i = 0; i < keys_.size(); ++i)
        if (keys_[i] != kEmpty) all.emplace_back(keys_[i], children_[i]);
    std::sort(all.begin(), all.end());
    // After the running sum, the edges of node k run from all[first[k]] up to but excluding
    // all[first[k + 1]]; equal bounds mean a leaf.
    std::vector<std::uint32_t> first(nodes_.size() + 1, 0);
    for (const auto& e : all) ++first[(e.first >> 32) + 1];
    for (std::size_t n = 1; n < first.size(); ++n) first[n] += first[n - 1];

    // The alphabet: every code point on an edge gets a symbol from 1.
    std::vector<char32_t> alphabet;
    for (const auto& e : all) alphabet.push_back(static_cast<char32_t>(e.first & 0xFFFFFFFF));
    std::sort(alphabet.begin(), alphabet.end());
    alphabet.erase(std::unique(alphabet.begin(), alphabet.end()), alphabet.end());
    direct_.assign(kDirect, 0);
    other_.clear();
    for (std::size_t i = 0; i < alphabet.size(); ++i) {
        // Symbol 0 is left for code points that occur in no pattern. Symbols follow code-point
        // order, so each node's syms list is ascending.
        auto sym = static_cast<std::uint32_t>(i + 1);
        if (alphabet[i] < kDirect) direct_[alphabet[i]] = static_cast<std::uint16_t>(sym);
        else other_.emplace(alphabet[i], sym);
    }

    // Place the nodes breadth first, each node's children at the first base where
    // all their cells are free.
    cells_.assign(std::max<std::size_t>(nodes_.size() * 2, 256), Cell{});
    cell_values_.assign(cells_.size(), Node{});
    cells_[0].check = 0;
    cell_values_[0] = nodes_[0];
    std::vector<std::pair<std::uint32_t, std::int32_t>> queue{{0, 0}};  // node, its cell
    std::size_t free_from = 1;  // no free cell below this is tried
    std::vector<std::uint32_t> syms;
    for (std::size_t qi = 0; qi < queue.size(); ++qi) {
        // Copied, not referenced, because the pushes below can reallocate the queue.
        auto [node, cell] = queue[qi];
        if (first[node] == first[node + 1]) continue;
        syms.clear();
        for (std::uint32_t e = first[node]; e < first[node + 1]; ++e)
            syms.push_back(Symbol(static_cast<char32_t>(all[e].first & 0xFFFFFFFF)));
        // Candidates start at the first free cell; a region that is nearly full is
        // not searched again.
        std::size_t pos = std::max<std::size_t>(free_from, syms.front() + 1);
        std::size_t occupied = 0;
        bool first_free = true;
        std::int64_t base = 0;
        for (;; ++pos) {
            if (pos + syms.back() >= cells_.size()) {
                cells_.resize((pos + syms.back() + 1) * 2);
                cell_values_.resize(cells_.size());
            }
            if (cells_[pos].check != -1) {
                ++occupied;
                continue;
            }
            if (first_free) {
                free_from = pos;
                first_free = false;
            }
            base = std::int64_t(pos) - syms.front();
            bool fits = true;
            for (auto s : syms)
                if (cells_[base + s].check != -1) {
                    fits = false;
                    break;
                }
            if (fits) break;
        }
        // With 38 occupied cells passed and a span of 40, 38 * 20 equals 40 * 19, so later
        // searches start beyond pos. Free cells left behind stay unused, which costs space but
        // loses no match.
        if (occupied * 20 >= (pos - free_from + 1) * 19) free_from = pos + 1;
        cells_[cell].base = static_cast<std::int32_t>(base);
        for (std::uint32_t e = first[node], k = 0; e < first[node + 1]; ++e, ++k) {
            auto at = static_cast<std::int32_t>(base + syms[k]);
            // The check holds the parent's cell, not its node number, because the cell is what
            // Apply has at hand while walking.
            cells_[at].check = cell;
            cell_values_[at] = nodes_[all[e].second];
            queue.emplace_back(all[e].second, at);
        }
    }
    std::size_t used = cells_.size();
    while (used > 1 && cells_[used - 1].check == -1) --used;
    cells_.resize(used);
    cell_values_.resize(used);
    cells_.shrink_to_fit();
    cell_values_.shrink_to_fit();
    // Swapping with a temporary releases the memory, which clear() would keep. values_ must stay,
    // since the nodes copied into cell_values_ still index it.
    std::vector<std::uint64_t>().swap(keys_);
    std::vector<std::uint32_t>().swap(children_);
    std::vector<Node>().swap(nodes_);
}

std::uint32_t PatternTrie::Symbol(char32_t r) const {
    if (r < kDirect) return direct_[r];
    auto it = other_.find(r);
    return it == other_.end() ? 0 : it->second;
}

// Walks the trie from every start p, so patterns anywhere in the word are met. gaps must be at
// least as long as word and is only ever raised, so the caller zeroes it first; gaps[g] is the gap
// after word[g]. In ".ab." the pattern "a1b" ends at q = 2 with two values, so first is 1 and
// gaps[1], between a and b, becomes 1.
void PatternTrie::Apply(std::span<const char32_t> word, std::span<std::uint8_t> gaps) const {
    if (cells_.empty()) return;  // not frozen: nothing to match yet
    const std::size_t n = word.size();
    thread_local std::vector<std::uint32_t> syms;
    syms.resize(n);
    for (std::size_t i = 0; i < n; ++i) syms[i] = Symbol(word[i]);
    const Cell* cells = cells_.data();
    const auto size = static_cast<std::int64_t>(cells_.size());
    for (std::size_t p = 0; p < n; ++p) {
        std::int32_t cell = 0;
        for (std::size_t q = p; q < n && syms[q] != 0; ++q) {
            std::int64_t next = std::int64_t(cells[cell].base) + syms[q];
            if (next >= size || cells[next].check != cell) break;
            cell = static_cast<std::int32_t>(next);
            const Node& m = cell_values_[cell];
            if (m.count == 0) continue;
            // The first value belongs to gap p + L - len(values): a list that starts
            // with the gap before the first letter reaches back one gap.
            const std::ptrdiff_t first = std::ptrdiff_t(q + 1) - std::ptrdiff_t(m.count);
            const std::uint8_t* v = values_.data() + m.values;
            for (std::size_t j = 0; j < m.count; ++j) {
                std::ptrdiff_t g = first + std::ptrdiff_t(j);
                // g is -1 when a pattern with a leading digit matches at the very start of word;
                // that gap lies outside and its value is dropped.
                if (g >= 0 && v[j] > gaps[g]) gaps[g] = v[j];
            }
        }
    }
}

}  // namespace zevo::content::text
