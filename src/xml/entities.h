// Named character references beyond XML's five predefined ones.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace zevo::xml {

// A table from reference name (without "&" and ";") to its replacement text, kept
// sorted by name: built in one pass over already sorted input, searched by bisection.
class EntityTable {
public:
    // Adds or replaces a name.
    void Add(std::string name, std::string text);
    // The replacement text of a name, or nullptr.
    const std::string* Find(std::string_view name) const;
    std::size_t Size() const { return entries_.size(); }
    void Reserve(std::size_t n) { entries_.reserve(n); }

private:
    struct Entry {
        std::string name;
        std::string text;
    };
    std::vector<Entry> entries_;
};

// The HTML named character references (2125 names such as "nbsp", "mdash", "AElig"),
// decoded from the built-in table on the first call; every call returns that table, or
// the error that decoding it gave.
common::Result<const EntityTable*> HTMLEntities();

// Decodes a table in the built-in form: one "name<TAB>code points" line per reference,
// the code points in hexadecimal separated by spaces.
common::Result<EntityTable> ParseEntityTable(std::string_view text);

}  // namespace zevo::xml
