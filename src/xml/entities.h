// Named character references beyond XML's five predefined ones.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace zevo::xml {

// A table from reference name (without "&" and ";") to its replacement text, kept
// sorted by name and searched by bisection. It is either built by Add (in one pass
// over already sorted input, as ParseEntityTable does), or a view of constant data that
// outlives it (the built-in table, made at compile time): one block of text holding
// each name followed by its replacement, and an index into it sorted by name.
class EntityTable {
public:
    struct PackedRef {
        std::uint32_t offset;    // of the name in the block; the text follows it
        std::uint8_t name_size;
        std::uint8_t text_size;
    };

    EntityTable() = default;
    // A table over block and index (sorted by name, without repeats); nothing is copied.
    constexpr EntityTable(std::string_view block, std::span<const PackedRef> index) : block_(block), index_(index) {}

    // Adds or replaces a name (in a table built by Add).
    void Add(std::string name, std::string text);
    // The replacement text of a name, or nothing.
    std::optional<std::string_view> Find(std::string_view name) const;
    std::size_t Size() const { return index_.size() + entries_.size(); }
    void Reserve(std::size_t n) { entries_.reserve(n); }

    constexpr std::string_view NameOf(const PackedRef& r) const { return block_.substr(r.offset, r.name_size); }
    constexpr std::string_view TextOf(const PackedRef& r) const {
        return block_.substr(r.offset + r.name_size, r.text_size);
    }

private:
    struct Entry {
        std::string name;
        std::string text;
    };
    std::string_view block_;
    std::span<const PackedRef> index_;
    std::vector<Entry> entries_;
};

// The HTML named character references (2125 names such as "nbsp", "mdash", "AElig"),
// built into the program: every call returns the same table, at no cost at run time.
common::Result<const EntityTable*> HTMLEntities();

// Decodes a table in the built-in form: one "name<TAB>code points" line per reference,
// the code points in hexadecimal separated by spaces.
common::Result<EntityTable> ParseEntityTable(std::string_view text);

}  // namespace zevo::xml
