/*
 * Renders values as text for people to read, with no parser for it here. The tree functions push
 * lines to a TreeWriter in the order they are called: structs pass their fields to FormatEntry,
 * and nested values return through formatValue at a greater depth. The compact functions build and
 * return one string, recursing through FormatValueCompact instead. Both meet at formatSimpleValue,
 * so a leaf reads alike in either form. Nothing is kept between calls; the depth argument alone
 * carries the nesting.
 */
#include "convert/kfx/container/format.h"

#include <fmt/format.h>

#include "common/quote.h"
#include "tmpl/print.h"

namespace zevo::convert::kfx::container {

using model::Kind;
using model::Value;
using utils::debug::TreeWriter;

namespace {

// Inclusive, and shared by both tree list writers so that keyed and unkeyed lists break at the
// same length: five simple items stay on one line, six get a line each.
constexpr std::size_t kInlineItems = 5;

// Fallback for kinds without a branch of their own, so that an unexpected value still leaves a
// visible mark in the dump.
std::string KindToken(const Value& v) { return fmt::format("<{}>", model::TypeName(v)); }

// The line of a struct entry whose value is not a list.
void FormatEntry(TreeWriter& w, int depth, std::string_view key, const Value& v) {
    if (isSimpleValue(v)) {
        w.Line(depth, "{}: {}", key, formatSimpleValue(v));
    } else if (const auto* b = v.As<model::BlobValue>()) {
        // Just the size is printed for bytes, which keeps large media out of the dump.
        w.Line(depth, "{}: blob({} bytes)", key, b->bytes.size());
    } else if (const auto* r = v.As<model::RawValue>()) {
        w.Line(depth, "{}: raw({} bytes)", key, r->bytes.size());
    } else if (const auto* l = v.As<model::ListValue>()) {
        formatListValueWithKey(w, depth, key, *l);
    } else if (const auto* p = v.As<model::PackedList>()) {
        // Unpacked first, so that a packed list prints exactly as a plain one with the same items
        // would.
        formatListValueWithKey(w, depth, key, p->Unpack());
    } else {
        // Structs of both types end up here. The key stands alone and the value goes one level
        // deeper, so an empty struct prints "key:" with "{}" on the next line.
        w.Line(depth, "{}:", key);
        formatValue(w, depth + 1, v);
    }
}

// "{key: value, ...}" in the struct's key order.
template <typename Struct, typename KeyText>
std::string CompactStruct(const Struct& s, KeyText key_text) {
    // The two struct types differ here just in how a key becomes text, which key_text supplies.
    // Fields a=1 and b=2 give "{a: int(1), b: int(2)}", and no fields give "{}".
    std::string out = "{";
    for (const auto& f : s) {
        // The opening brace is already in out, so a size above 1 means that a field came before.
        if (out.size() > 1) out += ", ";
        out += key_text(f);
        out += ": ";
        out += FormatValueCompact(f.value);
    }
    return out + "}";
}

// Callers check allSimple first; a nested value would come out as a bare kind token, its contents
// lost.
std::string InlineItems(const model::ListValue& items) {
    std::string out;
    for (const auto& item : items) {
        if (!out.empty()) out += ", ";
        out += formatSimpleValue(item);
    }
    return out;
}

}  // namespace

// Keep these kinds in step with the switch in formatSimpleValue. A kind added here alone would
// print as its "<...>" token, and one added there alone would not be reached from formatValue.
bool isSimpleValue(const Value& v) {
    switch (v.kind()) {
        case Kind::Null:
        case Kind::Symbol:
        case Kind::SymbolByName:
        case Kind::ReadSymbol:
        case Kind::Int:
        case Kind::Decimal:
        case Kind::Float:
        case Kind::Bool:
        case Kind::String: return true;
        default: return false;
    }
}

// True for an empty list as well, so the list writers deal with length 0 before asking.
bool allSimple(const model::ListValue& items) {
    for (const auto& item : items)
        if (!isSimpleValue(item)) return false;
    return true;
}

// The kind settles which type As finds, which is why the pointers are used below without a null
// test.
std::string formatSimpleValue(const Value& v) {
    switch (v.kind()) {
        case Kind::Null: return "null";
        case Kind::Symbol: return "symbol(" + model::String(v.As<model::SymbolValue>()->id) + ")";
        case Kind::SymbolByName: return "symbol(" + common::Quote(v.As<model::SymbolByNameValue>()->name) + ")";
        case Kind::ReadSymbol: return "symbol(" + v.As<model::ReadSymbolValue>()->text + ")";
        case Kind::Int: return "int(" + std::to_string(*v.As<std::int64_t>()) + ")";
        case Kind::Decimal: return "decimal(" + v.As<ion::Decimal>()->Text() + ")";
        case Kind::Float: return "float(" + tmpl::FormatFloat(*v.As<double>(), 'g', -1) + ")";
        case Kind::Bool: return *v.As<bool>() ? "true" : "false";
        case Kind::String: return common::Quote(*v.As<std::string>());
        default: return KindToken(v);
    }
}

void formatValue(TreeWriter& w, int depth, const Value& v) {
    if (isSimpleValue(v)) {
        w.Line(depth, "{}", formatSimpleValue(v));
    } else if (const auto* s = v.As<model::StructValue>()) {
        formatStructValueKFX(w, depth, *s);
    } else if (const auto* ss = v.As<model::StringStruct>()) {
        formatStructValueString(w, depth, *ss);
    } else if (const auto* l = v.As<model::ListValue>()) {
        formatListValue(w, depth, *l);
    } else if (const auto* p = v.As<model::PackedList>()) {
        formatListValue(w, depth, p->Unpack());
    } else if (const auto* r = v.As<model::RawValue>()) {
        w.Line(depth, "raw({} bytes)", r->bytes.size());
    } else if (const auto* b = v.As<model::BlobValue>()) {
        w.Line(depth, "blob({} bytes)", b->bytes.size());
    } else {
        w.Line(depth, "{}", KindToken(v));
    }
}

void formatStructValueKFX(TreeWriter& w, int depth, const model::StructValue& s) {
    if (s.Empty()) {
        // Doubled braces are the format string's escape for a literal "{}"; a single pair would be
        // a placeholder.
        w.Line(depth, "{{}}");
        return;
    }
    // Fields go at the struct's own depth, as the caller has already indented for it. The key text
    // made here lives until FormatEntry returns, so the view it receives stays valid.
    for (const auto& f : s) FormatEntry(w, depth, model::String(f.key), f.value);
}

void formatStructValueString(TreeWriter& w, int depth, const model::StringStruct& s) {
    if (s.Empty()) {
        w.Line(depth, "{{}}");
        return;
    }
    for (const auto& f : s) FormatEntry(w, depth, f.key, f.value);
}

void formatListValue(TreeWriter& w, int depth, const model::ListValue& items) {
    if (items.Len() == 0) {
        w.Line(depth, "[]");
        return;
    }
    // Both conditions must hold: three integers give "[int(1), int(2), int(3)]", while a list of
    // one struct takes the long form below despite its length.
    if (items.Len() <= kInlineItems && allSimple(items)) {
        w.Line(depth, "[{}]", InlineItems(items));
        return;
    }
    // Counts from zero and advances for nested items too, so the printed index is the item's real
    // place in the list.
    std::size_t i = 0;
    for (const auto& item : items) {
        if (isSimpleValue(item)) {
            w.Line(depth, "[{}]: {}", i, formatSimpleValue(item));
        } else {
            w.Line(depth, "[{}]:", i);
            formatValue(w, depth + 1, item);
        }
        ++i;
    }
}

void formatListValueWithKey(TreeWriter& w, int depth, std::string_view key, const model::ListValue& items) {
    if (items.Len() == 0) {
        w.Line(depth, "{}: []", key);
        return;
    }
    if (items.Len() <= kInlineItems && allSimple(items)) {
        w.Line(depth, "{}: [{}]", key, InlineItems(items));
        return;
    }
    // The key line shows the item count, and the items sit one level below it. With a key at depth
    // 2, "[0]:" is at depth 3 and a nested item's contents at depth 4.
    w.Line(depth, "{}: ({})", key, items.Len());
    std::size_t i = 0;
    for (const auto& item : items) {
        if (isSimpleValue(item)) {
            w.Line(depth + 1, "[{}]: {}", i, formatSimpleValue(item));
        } else {
            w.Line(depth + 1, "[{}]:", i);
            formatValue(w, depth + 2, item);
        }
        ++i;
    }
}

// Unlike the tree form, this sets no limit on length: a list or struct of whatever size stays on
// one line.
std::string FormatValueCompact(const Value& v) {
    if (isSimpleValue(v)) return formatSimpleValue(v);
    if (const auto* s = v.As<model::StructValue>()) return FormatStructCompactKFX(*s);
    if (const auto* ss = v.As<model::StringStruct>()) return FormatStructCompactString(*ss);
    if (const auto* l = v.As<model::ListValue>()) return FormatListCompact(*l);
    // Raw and blob values share one wording here, although the tree form tells them apart.
    if (const auto* r = v.As<model::RawValue>()) return "<blob " + std::to_string(r->bytes.size()) + " bytes>";
    if (const auto* b = v.As<model::BlobValue>()) return "<blob " + std::to_string(b->bytes.size()) + " bytes>";
    return KindToken(v);
}

std::string FormatStructCompactKFX(const model::StructValue& s) {
    return CompactStruct(s, [](const model::StructField& f) { return model::String(f.key); });
}

std::string FormatStructCompactString(const model::StringStruct& s) {
    return CompactStruct(s, [](const model::StringField& f) { return f.key; });
}

std::string FormatListCompact(const model::ListValue& items) {
    std::string out = "[";
    for (const auto& item : items) {
        if (out.size() > 1) out += ", ";
        out += FormatValueCompact(item);
    }
    return out + "]";
}

}  // namespace zevo::convert::kfx::container
