// Writing records as YAML by their field tables.
#include <fmt/format.h>

#include <cmath>

#include "config/codec.h"
#include "config/config.h"

namespace zevo::config {

using setloom::FieldDesc;
using setloom::RecordRef;
using setloom::ValueKind;
using utils::yaml::Document;
using utils::yaml::Node;
using utils::yaml::Style;

namespace detail {

namespace {

// Shortest text that reads back as the same number; whole numbers keep a ".0" so that
// they still read as floats.
std::string FormatFloat(double v) {
    // YAML has its own spellings for these values; the plain "nan" and "inf" that fmt writes would
    // not read back as floats.
    if (std::isnan(v)) return ".nan";
    if (std::isinf(v)) return v < 0 ? "-.inf" : ".inf";
    std::string s = fmt::format("{}", v);
    // Only digits and a sign means a whole number: 2 is formatted as "2" and becomes "2.0". Texts
    // such as "0.5" or "1e+20" contain other characters and stay as they are.
    if (s.find_first_not_of("-0123456789") == std::string::npos) s += ".0";
    return s;
}

// p must point to the type that f.kind stands for, as in decoding. The returned node belongs to
// doc.
Node* EncodeValue(Document& doc, const FieldDesc& f, const void* p) {
    switch (f.kind) {
        case ValueKind::Bool: return doc.NewScalar(*static_cast<const bool*>(p) ? "true" : "false", Style::Plain);
        case ValueKind::Int: return doc.NewScalar(std::to_string(*static_cast<const std::int64_t*>(p)), Style::Plain);
        case ValueKind::Float: return doc.NewScalar(FormatFloat(*static_cast<const double*>(p)), Style::Plain);
        case ValueKind::String: {
            const auto& s = *static_cast<const std::string*>(p);
            // DoubleQuoteString and its kind are always written double-quoted.
            return doc.NewScalar(s, f.double_quoted ? Style::DoubleQuoted : Style::Any);
        }
        case ValueKind::Enum: return doc.NewScalar(f.enum_ops->marshal(p));
        case ValueKind::StringList: {
            Node* seq = doc.NewSequence();
            for (const auto& item : *static_cast<const std::vector<std::string>*>(p))
                seq->children.push_back(doc.NewScalar(item));
            return seq;
        }
        case ValueKind::Record:
            // RecordRef holds a non-const pointer, hence the cast; encoding only reads through it.
            return EncodeRecord(doc, RecordRef{const_cast<void*>(p), &f.record()});
    }
    return doc.NewScalar("");
}

}  // namespace

// Appends key and value nodes in turn, the layout that Decoder::Record reads back, and recurses
// through EncodeValue for nested sections.
Node* EncodeRecord(Document& doc, RecordRef record) {
    Node* map = doc.NewMapping();
    for (const FieldDesc& f : record.desc->fields) {
        if (f.key.empty()) continue;  // never written
        const void* p = record.Field(f);
        // An omitted setting does not appear in the text at all, so decoding the dump leaves that
        // field at whatever the target already holds.
        if (f.tags.omit_empty && setloom::IsZeroValue(f, p)) continue;
        map->children.push_back(doc.NewScalar(std::string(f.key)));
        map->children.push_back(EncodeValue(doc, f, p));
    }
    return map;
}

}  // namespace detail

common::Result<std::string> Dump(const Config& cfg) {
    Document doc;
    // The nodes belong to doc, so it has to stay alive until Emit has produced the text.
    doc.Root().children.push_back(detail::EncodeRecord(doc, RecordRef::Of(cfg)));
    auto text = utils::yaml::Emit(doc.Root(), {.indent = 4});
    if (!text) return common::Fail(common::Error::Wrap(text.error(), "failed to marshal config to yaml"));
    return text;
}

}  // namespace zevo::config
