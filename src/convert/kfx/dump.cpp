/*
 * Renders the fragments of a container as readable text, type by type, with an id line and a value
 * line for each fragment. DumpFragments drives it: it resolves the id, takes the value from
 * FormatValueCompact and, for document data, adds the view made by formatDocumentDataPretty. That
 * view sends its leading fields through DisplayText and the rest through ScalarText, and both try
 * MeasureOf first so that a number and its unit come out as one word. The helpers share no state,
 * and they answer an unexpected shape with plain text or an empty result instead of an error.
 */
#include "convert/kfx/dump.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>

#include <fmt/format.h>

#include "common/floatfmt.h"
#include "convert/kfx/container/format.h"
#include "convert/kfx/model/numbers.h"
#include "convert/kfx/model/readers.h"

namespace zevo::convert::kfx {

using namespace model;

namespace {

// The document symbol table's text of an id, when it is not a "$" name.
std::string_view TableName(const ion::LocalSymbolTable* table, std::int64_t id) {
    // Without a table even a system id gives an empty text, and DumpFragments then prints the id
    // alone.
    if (table == nullptr || id < 1) return {};
    if (id <= std::int64_t(ion::kSystemSymbols.size())) return ion::kSystemSymbols[std::size_t(id - 1)];
    // Ids between the system symbols and the first local one belong to imports and have no text
    // here. Symbols starts at the first local id, hence the index id - first.
    const std::int64_t first = table->FirstLocalID();
    if (id < first || id > table->MaxID()) return {};
    std::string_view text = table->Symbols[std::size_t(id - first)];
    return text.starts_with('$') ? std::string_view() : text;
}

// The second pass of formatDocumentDataPretty skips these keys, so adding one moves its field to
// the front instead of printing it twice.
constexpr std::string_view kFixed[] = {"$169", "$16", "$42", "$112", "$192", "$436", "$477", "$560", "max_id"};

// Turns "$16" into the Name of symbol 16 and leaves "max_id" or a lone "$" as it is. A number too
// large for 64 bits fails in from_chars and also leaves the key unchanged.
std::string FieldName(std::string_view key) {
    if (key.size() > 1 && key[0] == '$' && std::all_of(key.begin() + 1, key.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        std::int64_t id = 0;
        auto [p, ec] = std::from_chars(key.data() + 1, key.data() + key.size(), id);
        if (ec == std::errc() && p == key.data() + key.size()) return Name(KFXSymbol(id));
    }
    return std::string(key);
}

// Reads a number with its unit from either struct form. The result is empty when a part is
// missing, the unit is no symbol or the value is no number, so callers can try it on any value.
std::optional<MeasureParts> MeasureOf(const Value& v) {
    auto from = [](const Value* value, const Value* unit) -> std::optional<MeasureParts> {
        if (value == nullptr || unit == nullptr) return std::nullopt;
        auto u = symbolIDFromAny(*unit);
        if (!u) return std::nullopt;
        std::optional<double> n;
        if (const auto* d = value->As<Decimal>())
            n = decimalToFloat64(*d);
        else
            n = numericFromAny(*value);
        if (!n) return std::nullopt;
        return MeasureParts{*n, *u};
    };
    if (v.As<StructValue>() != nullptr) return measureParts(v);
    if (const auto* s = v.As<StringStruct>()) {
        // Each part falls back on its own, so a struct holding "$307" and "unit" still counts as a
        // measure.
        const Value* value = s->Find("$307");
        if (value == nullptr) value = s->Find("value");
        const Value* unit = s->Find("$306");
        if (unit == nullptr) unit = s->Find("unit");
        return from(value, unit);
    }
    return std::nullopt;
}

// 1.5 with unit 308 gives "1.5em"; a unit without a case of its own is appended by Name, with no
// space.
std::string MeasureText(double n, KFXSymbol unit) {
    const std::string num = formatShortestG(n);
    switch (std::int64_t(unit)) {
        case 308: return num + "em";
        case 310: return num + "lh";
        case 314: return num + "%";
        case 319: return num + "px";
        case 505: return num + "rem";
        default: return num + Name(unit);
    }
}

// The measure test has to come first: a measure is itself a struct and would otherwise end in the
// compact form at the bottom.
std::string ScalarText(const Value& v) {
    if (auto m = MeasureOf(v)) return MeasureText(m->value, m->unit);
    if (const auto* s = v.As<SymbolValue>()) return Name(s->id);
    if (const auto* i = v.As<std::int64_t>()) return std::to_string(*i);
    if (const auto* b = v.As<bool>()) return *b ? "true" : "false";
    if (const auto* r = v.As<ReadSymbolValue>()) return r->text;
    if (const auto* n = v.As<SymbolByNameValue>()) return n->name;
    if (const auto* s = v.As<std::string>()) return *s;
    if (const auto* d = v.As<Decimal>()) return d->Text();
    return container::FormatValueCompact(v);
}

std::string DisplayText(const Value& v) {
    if (auto m = MeasureOf(v)) return MeasureText(RoundSignificant(m->value, 6), m->unit);
    if (auto sym = symbolIDFromAny(v)) return Name(*sym);
    std::string text = ScalarText(v);
    // Structs and lists are told by the opening bracket of their compact text, so this depends on
    // how FormatValueCompact starts them.
    if (text.starts_with('{')) return "(struct)";
    if (text.starts_with('[')) return "(list)";
    return text;
}

// Shows at most 20 items: a list of 20 closes with "]", one of 21 shows the first 20 and then ",
// ...]".
std::string SectionText(const Value& v) {
    const auto* list = v.As<ListValue>();
    if (list == nullptr) return DisplayText(v);
    std::string out = "[";
    const auto& items = list->ToSlice();
    for (std::size_t i = 0; i < items.size() && i < 20; ++i) {
        if (i > 0) out += ", ";
        out += DisplayText(items[i]);
    }
    out += items.size() > 20 ? ", ...]" : "]";
    return out;
}

// A non-empty list gives text that begins with a line break, which is why the caller puts no space
// after the colon.
std::string ReadingOrders(const Value& v) {
    const auto* list = v.As<ListValue>();
    if (list == nullptr) return "(unrecognized reading_orders)";
    if (list->Len() == 0) return "[]";
    std::string out;
    std::size_t i = 0;
    for (const Value& item : *list) {
        if (const auto* s = item.As<StructValue>()) {
            const Value* name = s->Find(SymReadOrderName);
            out += "\n    - name: " + (name ? DisplayText(*name) : std::string());
            if (const Value* sections = s->Find(SymSections)) {
                if (std::string text = SectionText(*sections); !text.empty()) out += "\n      sections: " + text;
            }
        } else {
            // i counts struct items too, so the number shown is the item's place in the list.
            out += fmt::format("\n    - [{}]: {}", i, container::FormatValueCompact(item));
        }
        ++i;
    }
    return out;
}

}  // namespace

std::string formatShortestG(double v) { return common::FormatG(v); }

std::string formatDocumentDataPretty(const Value& v) {
    const auto* s = v.As<StringStruct>();
    if (s == nullptr) return {};
    std::string out = "  pretty:\n";
    for (std::string_view key : kFixed) {
        const Value* field = s->Find(key);
        if (field == nullptr) continue;
        if (key == "$169")
            out += "    " + FieldName(key) + ":" + ReadingOrders(*field) + "\n";
        else
            out += "    " + FieldName(key) + ": " + DisplayText(*field) + "\n";
    }
    // Unlike the leading fields, these keep unrounded measures and the contents of nested lists
    // and structs.
    for (const auto& f : *s) {  // ascending byte order of the keys
        if (std::find(std::begin(kFixed), std::end(kFixed), f.key) != std::end(kFixed)) continue;
        out += "    " + FieldName(f.key) + ": " + ScalarText(f.value) + "\n";
    }
    // The header line guarantees a final newline to remove, even for a struct without fields.
    out.pop_back();
    return out;
}

std::string DumpFragments(const container::Container& c) {
    std::string out = "=== KFX Fragments ===\n\n";
    if (c.Fragments.Empty()) {
        out += "(no fragments)\n";
        return out;
    }
    const auto* table = c.DocSymbolTable();
    for (KFXSymbol type : c.Fragments.Types()) {
        fmt::format_to(std::back_inserter(out), "### {} ({} fragments)\n\n", String(type),
                       c.Fragments.GetByType(type).size());
        for (const Fragment* f : c.OrderedFragments(type)) {
            const std::string value = container::FormatValueCompact(f->Value);
            // The order matters: an unnamed fragment is known by its number alone, while a named
            // one prefers the id the container now gives its name and uses the stored FID only
            // when that lookup is negative.
            if (f->IsRoot()) {
                out += "  [root fragment]\n";
            } else if (f->FIDName.empty()) {
                if (auto name = TableName(table, std::int64_t(f->FID)); !name.empty())
                    fmt::format_to(std::back_inserter(out), "  id: ${} ({})\n", std::int64_t(f->FID), name);
                else
                    fmt::format_to(std::back_inserter(out), "  id: {}\n", String(f->FID));
            } else if (auto id = c.GetLocalSymbolID(f->FIDName); id >= 0) {
                fmt::format_to(std::back_inserter(out), "  id: ${} ({})\n", id, f->FIDName);
            } else if (f->FID > KFXSymbol(0)) {
                fmt::format_to(std::back_inserter(out), "  id: ${} ({})\n", std::int64_t(f->FID), f->FIDName);
            } else {
                // Writes its own value line and blank line, then skips the common tail below.
                fmt::format_to(std::back_inserter(out), "  id: (unresolved) ({})\n  value: {}\n\n", f->FIDName, value);
                continue;
            }
            fmt::format_to(std::back_inserter(out), "  value: {}\n", value);
            if (type == SymDocumentData) {
                if (std::string view = formatDocumentDataPretty(f->Value); !view.empty()) out += view + "\n";
            }
            out += "\n";
        }
    }
    return out;
}

}  // namespace zevo::convert::kfx
