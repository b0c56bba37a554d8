// A compact table keyed by id: the entries lie in one vector in the order they were
// added, each as the id (viewing the table's own text blocks) and its value, and an
// open-addressing index of 32-bit positions finds them. Beside an entry it keeps a
// 32-bit hash and, in the index, a few bytes of slots: on a book of a hundred thousand
// ids that is a fraction of what a hash map of strings takes (a node, a string and a
// bucket each, most of the nodes in allocations of their own).
//
// Reads like a map: find/contains/at/operator[], iteration in the order of adding.
// The id views stay valid (and never move) while the table lives, across growth, and
// a table moved keeps them; a copy gets its own texts.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

#include "fb2/text_blocks.h"

namespace zevo::fb2 {

template <typename V>
class IDTable {
public:
    using key_type = std::string_view;
    using mapped_type = V;
    using value_type = std::pair<const std::string_view, V>;
    using iterator = typename std::vector<value_type>::iterator;
    using const_iterator = typename std::vector<value_type>::const_iterator;

    IDTable() = default;
    IDTable(const IDTable& o) { CopyFrom(o); }
    IDTable(IDTable&& o) noexcept { MoveFrom(o); }
    IDTable& operator=(const IDTable& o) {
        if (this != &o) {
            IDTable copy(o);
            *this = std::move(copy);
        }
        return *this;
    }
    IDTable& operator=(IDTable&& o) noexcept {
        if (this != &o) MoveFrom(o);
        return *this;
    }

    iterator begin() { return entries_.begin(); }
    iterator end() { return entries_.end(); }
    const_iterator begin() const { return entries_.begin(); }
    const_iterator end() const { return entries_.end(); }
    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }

    iterator find(std::string_view id) {
        const std::uint32_t pos = Find(id);
        return pos == kNone ? end() : begin() + pos;
    }
    const_iterator find(std::string_view id) const {
        const std::uint32_t pos = Find(id);
        return pos == kNone ? end() : begin() + pos;
    }
    bool contains(std::string_view id) const { return Find(id) != kNone; }

    V& at(std::string_view id) { return const_cast<V&>(std::as_const(*this).at(id)); }
    const V& at(std::string_view id) const {
        const std::uint32_t pos = Find(id);
        if (pos == kNone) throw std::out_of_range("IDTable::at");
        return entries_[pos].second;
    }

    // The entry of id, added with a default value when there is none.
    V& operator[](std::string_view id) { return try_emplace(id).first->second; }

    // Adds id with a value made of args unless id is there; the entry, and whether it
    // was added now.
    template <typename... Args>
    std::pair<iterator, bool> try_emplace(std::string_view id, Args&&... args) {
        const std::uint32_t hash = Hash(id);
        if (const std::uint32_t pos = Find(id, hash); pos != kNone) return {begin() + pos, false};
        entries_.emplace_back(std::piecewise_construct, std::forward_as_tuple(texts_.Keep(id)),
                              std::forward_as_tuple(std::forward<Args>(args)...));
        hashes_.push_back(hash);
        Index(static_cast<std::uint32_t>(entries_.size() - 1));
        return {end() - 1, true};
    }
    std::pair<iterator, bool> emplace(std::string_view id, V value) { return try_emplace(id, std::move(value)); }

    // Adds id with value, or gives the entry there value.
    std::pair<iterator, bool> insert_or_assign(std::string_view id, V value) {
        auto [it, added] = try_emplace(id, std::move(value));
        if (!added) it->second = std::move(value);
        return {it, added};
    }

    // Makes room for n entries in all, so that adding them reallocates nothing.
    void reserve(std::size_t n) {
        entries_.reserve(n);
        hashes_.reserve(n);
        if (SlotsFor(n) > slots_.size()) Rehash(SlotsFor(n));
    }

    // Lets everything go, the memory too.
    void clear() { *this = IDTable(); }

    // Gives back the room reserved beyond the entries.
    void shrink_to_fit() {
        entries_.shrink_to_fit();
        hashes_.shrink_to_fit();
        if (slots_.size() > SlotsFor(entries_.size())) Rehash(SlotsFor(entries_.size()));
    }

    // Removes the entries for which pred(entry) holds, keeping the order of the others.
    template <typename Pred>
    std::size_t erase_if(Pred pred) {
        IDTable kept;
        for (value_type& e : entries_)
            if (!pred(std::as_const(e))) kept.try_emplace(e.first, std::move(e.second));
        const std::size_t removed = entries_.size() - kept.size();
        *this = std::move(kept);
        return removed;
    }

    // Equal when both hold the same ids with equal values, in any order.
    friend bool operator==(const IDTable& a, const IDTable& b) {
        if (a.size() != b.size()) return false;
        for (const value_type& e : a.entries_) {
            auto it = b.find(e.first);
            if (it == b.end() || !(it->second == e.second)) return false;
        }
        return true;
    }

private:
    static constexpr std::uint32_t kNone = 0xFFFFFFFF;

    static std::uint32_t Hash(std::string_view id) {
        return static_cast<std::uint32_t>(std::hash<std::string_view>{}(id));
    }
    // The power of two of slots that keeps n entries at most three quarters full.
    static std::size_t SlotsFor(std::size_t n) {
        std::size_t slots = 16;
        while (slots - slots / 4 < n) slots *= 2;
        return slots;
    }

    std::uint32_t Find(std::string_view id) const { return slots_.empty() ? kNone : Find(id, Hash(id)); }
    std::uint32_t Find(std::string_view id, std::uint32_t hash) const {
        if (slots_.empty()) return kNone;
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
            const std::uint32_t slot = slots_[i];
            if (slot == 0) return kNone;
            const std::uint32_t pos = slot - 1;
            if (hashes_[pos] == hash && entries_[pos].first == id) return pos;
        }
    }

    // Puts the entry at pos (not in the index yet) into the index, growing it first
    // when it would be over three quarters full.
    void Index(std::uint32_t pos) {
        if (SlotsFor(entries_.size()) > slots_.size()) {
            Rehash(SlotsFor(entries_.size()));
            return;
        }
        Place(pos);
    }
    void Place(std::uint32_t pos) {
        const std::size_t mask = slots_.size() - 1;
        std::size_t i = hashes_[pos] & mask;
        while (slots_[i] != 0) i = (i + 1) & mask;
        slots_[i] = pos + 1;
    }
    void Rehash(std::size_t count) {
        slots_.assign(count, 0);
        slots_.shrink_to_fit();
        for (std::uint32_t pos = 0; pos < entries_.size(); ++pos) Place(pos);
    }

    // Takes o's entries and texts; o is left empty.
    void MoveFrom(IDTable& o) noexcept {
        entries_ = std::move(o.entries_);
        hashes_ = std::move(o.hashes_);
        slots_ = std::move(o.slots_);
        texts_ = std::move(o.texts_);
        o.entries_.clear();
        o.hashes_.clear();
        o.slots_.clear();
    }

    void CopyFrom(const IDTable& o) {
        reserve(o.size());
        for (const value_type& e : o.entries_) try_emplace(e.first, e.second);
    }

    std::vector<value_type> entries_;
    std::vector<std::uint32_t> hashes_;  // by position
    std::vector<std::uint32_t> slots_;   // position + 1, 0 for an empty slot; a power of two long
    TextBlocks texts_{std::size_t{256} << 10};  // the ids
};

}  // namespace zevo::fb2
