/*
 * Writes style values as text, so that property sets with the same fields in the same order give
 * the same string and can be compared or looked up by it. A property set is walked field by field,
 * and nested values recurse into the same output buffer. Scalars other than null carry a prefix
 * for their kind, which keeps an integer 1 ("i:1") apart from a float 1 ("f:1").
 */
#include "convert/kfx/style/signature.h"

#include <charconv>

namespace zevo::convert::kfx::style {

using model::Value;

namespace {

// The buffer has room for the longest 64-bit integer (20 characters) and the shortest round-trip
// form of a double (24). to_chars writes no terminator, so the length comes from the returned
// pointer.
template <typename T>
void AppendNumber(std::string& out, T v) {
    char buf[32];
    out.append(buf, std::size_t(std::to_chars(buf, buf + sizeof buf, v).ptr - buf));
}

// Each field ends in a comma, the last one too: id 5 holding integer 2 gives "{5:i:2,}", and an
// empty struct "{}".
void AppendStruct(std::string& out, const model::StructValue& s) {
    out.push_back('{');
    for (const auto& f : s) {
        AppendNumber(out, std::int64_t(f.key));
        out.push_back(':');
        appendStyleValue(out, f.value);
        out.push_back(',');
    }
    out.push_back('}');
}

}  // namespace

void appendStyleValue(std::string& out, const Value& v) {
    switch (v.kind()) {
        case model::Kind::Null: out.push_back('n'); return;
        case model::Kind::Symbol:
            out.append("sym:");
            AppendNumber(out, std::int64_t(v.As<model::SymbolValue>()->id));
            return;
        case model::Kind::SymbolByName: out.append("symname:").append(v.As<model::SymbolByNameValue>()->name); return;
        case model::Kind::Int:
            out.append("i:");
            AppendNumber(out, *v.As<std::int64_t>());
            return;
        case model::Kind::String: out.append("s:").append(*v.As<std::string>()); return;
        case model::Kind::Decimal:
            out.append("dec:");
            v.As<model::Decimal>()->AppendText(out);
            return;
        case model::Kind::Float:
            out.append("f:");
            AppendNumber(out, *v.As<double>());
            return;
        case model::Kind::Bool: out.append(*v.As<bool>() ? "b:1" : "b:0"); return;
        case model::Kind::Struct: AppendStruct(out, *v.As<model::StructValue>()); return;
        // Goes through the switch again with the unpacked value, so a packed list gets the text of
        // its unpacked form.
        case model::Kind::Packed: appendStyleValue(out, Value(v.As<model::PackedList>()->Unpack())); return;
        case model::Kind::List: {
            out.append("ListValue:[");
            bool first = true;
            // Order counts, and the space stands only between items: integers 1 and 2 give
            // "ListValue:[i:1 i:2]".
            for (const auto& item : *v.As<model::ListValue>()) {
                if (!first) out.push_back(' ');
                first = false;
                appendStyleValue(out, item);
            }
            out.push_back(']');
            return;
        }
        case model::Kind::StringStruct:
            out.append("StringStruct:{");
            for (const auto& f : *v.As<model::StringStruct>()) {
                out.append(f.key).push_back(':');
                appendStyleValue(out, f.value);
                out.push_back(',');
            }
            out.push_back('}');
            return;
        case model::Kind::ReadSymbol: out.append("ReadSymbolValue:").append(v.As<model::ReadSymbolValue>()->text); return;
        case model::Kind::Blob: out.append("blob:").append(v.As<model::BlobValue>()->bytes.view()); return;
        case model::Kind::Raw: out.append("RawValue:").append(v.As<model::RawValue>()->bytes.view()); return;
    }
}

std::string encodeStyleValue(const Value& v) {
    std::string out;
    appendStyleValue(out, v);
    return out;
}

// Adds to whatever out already holds, so a caller reusing a buffer must clear it first. Id 5
// holding integer 2 gives "5=i:2;", and an empty set adds nothing.
void appendStyleSignature(std::string& out, const model::StructValue& props) {
    for (const auto& f : props) {
        AppendNumber(out, std::int64_t(f.key));
        out.push_back('=');
        appendStyleValue(out, f.value);
        out.push_back(';');
    }
}

std::string styleSignature(const model::StructValue& props) {
    std::string out;
    appendStyleSignature(out, props);
    return out;
}

}  // namespace zevo::convert::kfx::style
