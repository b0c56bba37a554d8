// Strict decoding of YAML into records over their current values.
#include <algorithm>

#include "common/utf8.h"
#include "config/codec.h"
#include "config/config.h"

namespace zevo::config {

using common::Error;
using common::Fail;
using common::Ok;
using common::Status;
using setloom::FieldDesc;
using setloom::RecordRef;
using setloom::ValueKind;
using utils::yaml::Node;
using utils::yaml::NodeKind;

namespace detail {

namespace {

// Texts that YAML 1.1 took for booleans, still accepted for boolean settings when plain.
std::optional<bool> OldBool(std::string_view s) {
    // Spellings are matched exactly, so "yes" and "YES" count but "yEs" gives no value and ends up
    // reported as mistyped.
    static constexpr std::string_view kTrue[] = {"y", "Y", "yes", "Yes", "YES", "on", "On", "ON"};
    static constexpr std::string_view kFalse[] = {"n", "N", "no", "No", "NO", "off", "Off", "OFF"};
    if (std::find(std::begin(kTrue), std::end(kTrue), s) != std::end(kTrue)) return true;
    if (std::find(std::begin(kFalse), std::end(kFalse), s) != std::end(kFalse)) return false;
    return std::nullopt;
}

// Names the expected type for messages. With element set it describes one item of a list rather
// than the field.
std::string TypeName(const FieldDesc& f, bool element = false) {
    if (element) return "text";
    switch (f.kind) {
        case ValueKind::Bool: return "bool";
        case ValueKind::Int: return "integer";
        case ValueKind::Float: return "float";
        case ValueKind::String: return "text";
        case ValueKind::StringList: return "list of texts";
        case ValueKind::Enum: return std::string(f.enum_ops->type_name);
        case ValueKind::Record: return std::string(f.record().name);
    }
    return "value";
}

// A scalar's text for messages, shortened on a character boundary.
std::string Shown(std::string_view s) {
    // The limit counts characters, not bytes. A text of 40 is shown whole; one of 41 keeps its
    // first 37 and gains "...", which makes 40 again.
    constexpr std::size_t kMax = 40;
    if (common::utf8::RuneCount(s) <= kMax) return std::string(s);
    std::size_t i = 0, n = 0, size = 0;
    while (i < s.size() && n < kMax - 3) {
        common::utf8::Decode(s, i, size);
        i += size;
        ++n;
    }
    return std::string(s.substr(0, i)) + "...";
}

// Walks the node tree and the field table together, with Record and Field calling each other for
// nested sections. Values are stored as they are met, so after an error the record may already
// hold part of the text's settings; a mistyped value leaves its own field as it was.
class Decoder {
public:
    std::vector<std::string> errors;  // unknown keys and mistyped values, in text order
    std::optional<Error> fatal;       // stops decoding at once

    void Record(const Node& written, RecordRef rec) {
        // Content is read from the resolved node, while messages take their line from the node as
        // written, so an alias is reported where it is used.
        const Node& n = written.Resolved();
        if (IsNull(n)) return;
        if (n.kind != NodeKind::Mapping) {
            Mistyped(written, std::string(rec.desc->name));
            return;
        }
        // Children alternate key and value, hence the step of two. Testing fatal here ends the
        // loops of the enclosing sections as well.
        for (std::size_t i = 0; i + 1 < n.children.size() && !fatal; i += 2) {
            const Node& key = n.children[i]->Resolved();
            const FieldDesc* f = key.IsScalar() ? rec.desc->FindKey(key.value) : nullptr;
            if (!f) {
                // The unknown key's value is not looked into, but decoding goes on so that further
                // mistakes appear in the same report.
                errors.push_back(fmt::format("line {}: field {} not found in type {}", n.children[i]->start.line,
                                             key.IsScalar() ? key.value : utils::yaml::ShortTag(key),
                                             rec.desc->name));
                continue;
            }
            Field(*n.children[i + 1], *f, rec.Field(*f));
        }
    }

private:
    static bool IsNull(const Node& n) { return n.IsScalar() && utils::yaml::ShortTag(n) == "!!null"; }

    void Mistyped(const Node& written, const std::string& into) {
        const Node& n = written.Resolved();
        std::string tag = utils::yaml::ShortTag(n);
        if (n.IsScalar())
            errors.push_back(
                fmt::format("line {}: cannot unmarshal {} `{}` into {}", written.start.line, tag, Shown(n.value), into));
        else
            errors.push_back(fmt::format("line {}: cannot unmarshal {} into {}", written.start.line, tag, into));
    }

    // p must point to storage of the type that f.kind stands for, since the casts below are
    // unchecked: std::int64_t for Int, double for Float, a vector of strings for StringList.
    void Field(const Node& written, const FieldDesc& f, void* p) {
        const Node& n = written.Resolved();
        if (IsNull(n)) {
            // No value keeps a setting or a section, but empties a list.
            if (f.kind == ValueKind::StringList) static_cast<std::vector<std::string>*>(p)->clear();
            return;
        }
        if (f.kind == ValueKind::Record) {
            Record(written, RecordRef{p, &f.record()});
            return;
        }
        if (f.kind == ValueKind::StringList) {
            if (n.kind != NodeKind::Sequence) {
                Mistyped(written, TypeName(f));
                return;
            }
            // The list is built apart and then moved over the old one, so the items replace the
            // former list instead of being added to it.
            std::vector<std::string> list;
            list.reserve(n.children.size());
            for (const Node* item : n.children) {
                const Node& it = item->Resolved();
                if (!it.IsScalar()) {
                    Mistyped(*item, TypeName(f, true));
                    // The empty entry keeps later items at their positions after a mistyped one.
                    list.emplace_back();
                } else {
                    list.push_back(IsNull(it) ? std::string() : it.value);
                }
            }
            *static_cast<std::vector<std::string>*>(p) = std::move(list);
            return;
        }
        if (!n.IsScalar()) {
            Mistyped(written, TypeName(f));
            return;
        }
        const std::string tag = utils::yaml::ShortTag(n);
        // A case returns once it has dealt with the value; leaving the switch by break means that
        // the value does not fit and leads to the shared Mistyped call.
        switch (f.kind) {
            case ValueKind::String:
                // Any scalar fills a text, as written.
                static_cast<std::string*>(p)->assign(n.value);
                return;
            case ValueKind::Enum:
                // A name the enumeration rejects goes to fatal, not to the error list, and so
                // stops the whole decoding.
                if (auto s = f.enum_ops->unmarshal(p, n.value); !s) fatal = s.error();
                return;
            case ValueKind::Bool: {
                std::optional<bool> b;
                // The old spellings are tried only on plain scalars without a tag of their own, so
                // a quoted "yes" does not become true through them.
                if (tag == "!!bool") b = utils::yaml::ParseBool(n.value);
                else if (n.style == utils::yaml::Style::Plain && n.tag.empty()) b = OldBool(n.value);
                if (!b) break;
                *static_cast<bool*>(p) = *b;
                return;
            }
            case ValueKind::Int: {
                if (tag != "!!int") break;
                // The tag alone is not enough: a number that ParseInt cannot read is reported as
                // mistyped and the field keeps its value.
                auto v = utils::yaml::ParseInt(n.value);
                if (!v) break;
                *static_cast<std::int64_t*>(p) = *v;
                return;
            }
            case ValueKind::Float: {
                // Whole numbers are accepted for a float setting, so 2 works as well as 2.0; the
                // Int case has no such allowance for floats.
                if (tag != "!!float" && tag != "!!int") break;
                auto v = utils::yaml::ParseFloat(n.value);
                if (!v) break;
                *static_cast<double*>(p) = *v;
                return;
            }
            default:
                break;
        }
        Mistyped(written, TypeName(f));
    }
};

}  // namespace

// Accepts a document node or a bare content node. A document without content succeeds and changes
// nothing, which leaves the defaults in force.
Status DecodeRecord(const Node& node, RecordRef record) {
    Decoder d;
    const Node* content = &node;
    if (node.kind == NodeKind::Document) {
        if (node.children.empty()) return Ok();
        content = node.children.front();
    }
    d.Record(*content, record);
    // A fatal error is returned alone, and the mistakes collected before it are dropped.
    if (d.fatal) return Fail(*d.fatal);
    if (!d.errors.empty()) {
        // The collected mistakes become one error, with each on its own indented line below this
        // heading.
        std::string msg = "yaml: unmarshal errors:";
        for (const auto& e : d.errors) {
            msg += "\n  ";
            msg += e;
        }
        return Fail(Error(std::move(msg)));
    }
    return Ok();
}

Status DecodeDocument(const utils::yaml::Document& doc, Config& cfg) {
    if (auto s = DecodeRecord(doc.Root(), RecordRef::Of(cfg)); !s)
        return Fail(Error::Wrap(s.error(), "failed to decode configuration data"));
    return Ok();
}

}  // namespace detail

Status Decode(std::string_view text, Config& cfg) {
    // A text that does not parse returns before cfg is touched, under the same prefix as a
    // decoding error.
    auto doc = utils::yaml::Parse(text);
    if (!doc) return Fail(Error::Wrap(doc.error(), "failed to decode configuration data"));
    return detail::DecodeDocument(*doc, cfg);
}

}  // namespace zevo::config
