// TextTable: a map from texts to small values for tables of hundreds of thousands of
// keys (the ids of a book's paragraphs and notes), with no node per key: the entries
// sit in one array in the order they were added, their key bytes one after another in
// one text, and a ViewIndex finds them. An entry costs its value, eight bytes and its
// key's bytes, plus eight to sixteen bytes of index.
//
// It reads like a std::map of the few operations its users need: find, try_emplace
// (the first value given for a key stays), operator[], at. Iteration goes in the order
// the keys were added. Adding a key may move the entries: a pointer to one is valid
// until the next addition.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/viewindex.h"

namespace zevo::common {

template <class V>
class TextTable {
public:
    struct Entry {
        std::uint32_t keyAt = 0;
        std::uint32_t keyLen = 0;
        V second{};
    };
    using iterator = Entry*;
    using const_iterator = const Entry*;

    TextTable() = default;
    TextTable(std::initializer_list<std::pair<std::string_view, V>> items) {
        for (const auto& [k, v] : items) try_emplace(k, v);
    }
    template <class It>
    TextTable(It first, It last) {
        for (; first != last; ++first) try_emplace(first->first, first->second);
    }

    std::string_view Key(const Entry& e) const { return std::string_view(keys_).substr(e.keyAt, e.keyLen); }

    bool empty() const { return entries_.empty(); }
    std::size_t size() const { return entries_.size(); }
    void clear() {
        std::string().swap(keys_);
        std::vector<Entry>().swap(entries_);
        index_.Clear();
    }

    Entry* begin() { return entries_.data(); }
    Entry* end() { return entries_.data() + entries_.size(); }
    const Entry* begin() const { return entries_.data(); }
    const Entry* end() const { return entries_.data() + entries_.size(); }

    Entry* find(std::string_view key) {
        const auto at = index_.Find(key, keyAt());
        return at ? &entries_[*at] : end();
    }
    const Entry* find(std::string_view key) const { return const_cast<TextTable*>(this)->find(key); }
    bool contains(std::string_view key) const { return find(key) != end(); }
    std::size_t count(std::string_view key) const { return contains(key) ? 1 : 0; }

    // The entry of key, added with v unless it was there: (entry, added).
    std::pair<Entry*, bool> try_emplace(std::string_view key, const V& v) {
        if (entries_.size() >= UINT32_MAX || keys_.size() + key.size() > UINT32_MAX)
            throw std::length_error("TextTable: too many keys");
        const auto pos = static_cast<std::uint32_t>(entries_.size());
        const auto [at, added] = index_.Emplace(key, pos, keyAt());
        if (!added) return {&entries_[at], false};
        entries_.push_back(Entry{static_cast<std::uint32_t>(keys_.size()), static_cast<std::uint32_t>(key.size()), v});
        keys_.append(key);
        return {&entries_.back(), true};
    }
    std::pair<Entry*, bool> emplace(std::string_view key, const V& v) { return try_emplace(key, v); }
    V& operator[](std::string_view key) { return try_emplace(key, V{}).first->second; }
    const V& at(std::string_view key) const {
        const Entry* e = find(key);
        if (e == end()) throw std::out_of_range("TextTable::at");
        return e->second;
    }

    // The same keys with the same values, in any order.
    friend bool operator==(const TextTable& a, const TextTable& b) {
        if (a.size() != b.size()) return false;
        for (const Entry& e : a) {
            const Entry* o = b.find(a.Key(e));
            if (o == b.end() || !(o->second == e.second)) return false;
        }
        return true;
    }

private:
    auto keyAt() const {
        return [this](std::uint32_t i) { return Key(entries_[i]); };
    }

    std::string keys_;
    std::vector<Entry> entries_;
    ViewIndex index_;
};

}  // namespace zevo::common
