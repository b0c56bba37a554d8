/*
 * Maps entity names to replacement text by binary search, over either entries added at run time or
 * a constant block with an index. Parsing a text table feeds each line through Add, which keeps
 * the entries sorted; the built-in table is checked by the compiler and handed out by pointer.
 * Both forms depend on the same name order, and Find looks in the added entries before the index.
 */
#include "xml/entities.h"

#include <algorithm>
#include <charconv>
#include <span>

#include "common/quote.h"
#include "common/strings.h"
#include "common/utf8.h"

namespace zevo::xml {

using common::Error;
using common::Result;

namespace {

// Plain byte order, so case matters and "AElig" comes before "aelig". The index data must be
// sorted by this same comparison, or bisection misses names.
constexpr bool NameLess(std::string_view a, std::string_view b) { return a < b; }

// The built-in table, generated from data/html-entities.tsv at build time.
#include "html_entities.inc"

// The array's last byte is left out of the block, and the check below counts the same way.
constexpr EntityTable kHTMLEntities(std::string_view(kHTMLEntityText, sizeof kHTMLEntityText - 1), kHTMLEntityIndex);

// Requiring each name to be strictly less than the next rules out repeats as well as disorder. The
// last entry must also end where the block ends: offset 10 with a name of 4 and a text of 2 needs
// a block of 16 bytes.
constexpr bool SortedWithoutRepeats(const EntityTable& t, std::span<const EntityTable::PackedRef> index) {
    for (std::size_t i = 1; i < index.size(); ++i)
        if (!NameLess(t.NameOf(index[i - 1]), t.NameOf(index[i]))) return false;
    return index.empty() || index.back().offset + index.back().name_size + index.back().text_size ==
                                sizeof kHTMLEntityText - 1;
}
static_assert(SortedWithoutRepeats(kHTMLEntities, kHTMLEntityIndex),
              "the built-in entity table must be sorted by name and cover its text");

}  // namespace

void EntityTable::Add(std::string name, std::string text) {
    // Names mostly arrive in order: appending is the common case.
    if (entries_.empty() || NameLess(entries_.back().name, name)) {
        entries_.push_back({std::move(name), std::move(text)});
        return;
    }
    // This finds the first entry not less than the name: either the same name, whose text is
    // replaced so that the last one added wins, or the place to insert. Inserting shifts all later
    // entries, so unsorted input is slow for large tables.
    auto it = std::lower_bound(entries_.begin(), entries_.end(), std::string_view(name),
                               [](const Entry& e, std::string_view n) { return NameLess(e.name, n); });
    if (it != entries_.end() && it->name == name) {
        it->text = std::move(text);
        return;
    }
    entries_.insert(it, {std::move(name), std::move(text)});
}

// The view returned points into the table's own storage or the block; a later Add may invalidate
// one into the entries.
std::optional<std::string_view> EntityTable::Find(std::string_view name) const {
    if (!entries_.empty()) {
        auto it = std::lower_bound(entries_.begin(), entries_.end(), name,
                                   [](const Entry& e, std::string_view n) { return NameLess(e.name, n); });
        if (it != entries_.end() && it->name == name) return std::string_view(it->text);
    }
    auto it = std::lower_bound(index_.begin(), index_.end(), name,
                               [this](const PackedRef& r, std::string_view n) { return NameLess(NameOf(r), n); });
    if (it != index_.end() && NameOf(*it) == name) return TextOf(*it);
    return std::nullopt;
}

Result<EntityTable> ParseEntityTable(std::string_view text) {
    EntityTable table;
    std::size_t lineno = 0;
    // A line is rarely shorter than 12 bytes: enough room without regrowing.
    table.Reserve(text.size() / 12);
    while (!text.empty()) {
        ++lineno;
        auto nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
        // Empty lines are skipped but still counted, so error messages give the true line number.
        if (line.empty()) continue;
        auto tab = line.find('\t');
        if (tab == std::string_view::npos || tab == 0)
            return common::Failf("entity table line {}: expected name and code points", lineno);
        std::string name(line.substr(0, tab));
        std::string value;
        std::string_view cps = line.substr(tab + 1);
        // Code points separated by single spaces (an empty one is an error).
        for (std::size_t pos = 0;;) {
            std::size_t sp = cps.find(' ', pos);
            std::string_view cp = cps.substr(pos, sp == std::string_view::npos ? std::string_view::npos : sp - pos);
            unsigned v = 0;
            // No sign or "0x" is accepted, and the whole piece must be used up. For "41 301" the
            // loop appends "A" and then U+0301; surrogates and values above 10FFFF are refused
            // because they are not characters.
            auto [p, ec] = std::from_chars(cp.data(), cp.data() + cp.size(), v, 16);
            if (cp.empty() || ec != std::errc() || p != cp.data() + cp.size() || v > 0x10FFFF ||
                (v >= 0xD800 && v <= 0xDFFF))
                return common::Failf("entity table line {}: bad code point {}", lineno, common::Quote(cp));
            common::utf8::Append(value, static_cast<char32_t>(v));
            if (sp == std::string_view::npos) break;
            pos = sp + 1;
        }
        table.Add(std::move(name), std::move(value));
    }
    return table;
}

// Cannot fail; the pointer is to a constant that the caller must not free.
Result<const EntityTable*> HTMLEntities() {
    return &kHTMLEntities;
}

}  // namespace zevo::xml
