/*
 * Checks a record's fields against the comma-separated rules in their tags and collects the
 * failures. CheckRecord starts a Checker at the root; it walks the fields depth first, splits each
 * tag and asks Passes about one rule at a time, which leads on to Compare, Equals or OneOf. Those
 * read the value through an untyped pointer, so the kind stored beside it decides the cast. Bad
 * data becomes a FieldError, while a mistake in the tag itself goes through BadRule and panics.
 */
#include "setloom/validate.h"

#include <fmt/format.h>

#include <charconv>
#include <string_view>

#include "common/panic.h"
#include "common/strings.h"
#include "common/utf8.h"

namespace zevo::setloom {

namespace {

// A value under validation: a field, or an element of a list field (kind String).
struct Value {
    ValueKind kind;
    // Borrowed from the record under check and cast without a test, so kind must name the type
    // that is really here.
    const void* p;
    // For a list element this is still the list's descriptor, so its kind says StringList while
    // the kind above says String; rules have to go by the one above.
    const FieldDesc* field;
};

[[noreturn]] void BadRule(std::string_view rule, std::string_view field, std::string_view why) {
    common::ThrowPanic(fmt::format("validation rule '{}' on field '{}': {}", rule, field, why));
}

// The whole parameter must be used up: '12' gives 12, while '12px', '+12' and an empty text panic.
std::int64_t AsInt(std::string_view text, std::string_view rule, std::string_view field) {
    std::int64_t v = 0;
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || p != text.data() + text.size()) BadRule(rule, field, "not an integer parameter");
    return v;
}

double AsFloat(std::string_view text, std::string_view rule, std::string_view field) {
    double v = 0;
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || p != text.data() + text.size()) BadRule(rule, field, "not a number parameter");
    return v;
}

bool AsBool(std::string_view text, std::string_view rule, std::string_view field) {
    if (text == "true" || text == "1") return true;
    if (text == "false" || text == "0") return false;
    BadRule(rule, field, "not a boolean parameter");
}

const std::string& Str(const Value& v) { return *static_cast<const std::string*>(v.p); }

bool IsZero(const Value& v) {
    // List elements are texts under the list's row.
    if (v.kind == ValueKind::String) return Str(v).empty();
    return IsZeroValue(*v.field, v.p);
}

// Compares a number-like view of the value with the parameter: -1, 0 or 1.
int Compare(const Value& v, std::string_view param, std::string_view rule) {
    // The sign is value against parameter: a list of 3 under max=5 gives -1, which passes max (<=
    // 0) and would fail min (>= 0).
    auto cmp = [](auto a, auto b) { return a < b ? -1 : (a > b ? 1 : 0); };
    switch (v.kind) {
        case ValueKind::Int: return cmp(*static_cast<const std::int64_t*>(v.p), AsInt(param, rule, v.field->name));
        case ValueKind::Enum: return cmp(v.field->enum_ops->get(v.p), AsInt(param, rule, v.field->name));
        case ValueKind::Float: return cmp(*static_cast<const double*>(v.p), AsFloat(param, rule, v.field->name));
        case ValueKind::String:
            // Counts characters, not bytes, so 'é' has length 1. The cast to signed keeps a
            // comparison with a negative parameter from turning unsigned.
            return cmp(static_cast<std::int64_t>(common::utf8::RuneCount(Str(v))), AsInt(param, rule, v.field->name));
        case ValueKind::StringList:
            return cmp(static_cast<std::int64_t>(static_cast<const std::vector<std::string>*>(v.p)->size()),
                       AsInt(param, rule, v.field->name));
        default: BadRule(rule, v.field->name, "not applicable to this field type");
    }
}

// Differs from Compare for texts: eq=5 on 'hello' is false, since the text itself is compared and
// not its length of 5. A list still goes through Compare, so eq=2 holds for a list of two
// elements.
bool Equals(const Value& v, std::string_view param, std::string_view rule) {
    switch (v.kind) {
        case ValueKind::String: return Str(v) == param;
        case ValueKind::Bool: return *static_cast<const bool*>(v.p) == AsBool(param, rule, v.field->name);
        default: return Compare(v, param, rule) == 0;
    }
}

bool OneOf(const Value& v, std::string_view param, std::string_view rule) {
    for (auto word : common::Split(param, " ")) {
        // Repeated spaces leave empty words. Skipping them means an empty text never matches, so
        // an optional field needs omitempty before oneof.
        if (word.empty()) continue;
        switch (v.kind) {
            case ValueKind::String:
                if (Str(v) == word) return true;
                break;
            case ValueKind::Int:
            case ValueKind::Enum:
                if (Compare(v, word, rule) == 0) return true;
                break;
            default: BadRule(rule, v.field->name, "not applicable to this field type");
        }
    }
    return false;
}

// The sibling conditions of required_if and required_unless: "Field value" pairs.
bool SiblingMatches(RecordRef parent, std::string_view field, std::string_view expected, std::string_view rule,
                    std::string_view owner) {
    const FieldDesc* s = parent.desc->FindName(field);
    if (!s) BadRule(rule, owner, fmt::format("no field '{}' in {}", field, parent.desc->name));
    return Equals(Value{s->kind, parent.Field(*s), s}, expected, rule);
}

class Checker {
public:
    std::vector<FieldError> errors;

    void Record(RecordRef r, const std::string& path) {
        for (const FieldDesc& f : r.desc->fields) {
            Value v{f.kind, r.Field(f), &f};
            std::string fpath = path + "." + std::string(f.name);
            Field(r, v, f.tags.validate, fpath, std::string(f.name));
            // Runs whatever the field's own rules gave, so a nested record is walked even after
            // its field failed or omitempty stopped early.
            if (f.kind == ValueKind::Record) Record(RecordRef{r.Field(f), &f.record()}, fpath);
        }
    }

private:
    void Field(RecordRef parent, const Value& v, std::string_view rules, const std::string& path,
               const std::string& name) {
        if (rules.empty()) return;
        auto items = common::Split(rules, ",");
        for (std::size_t i = 0; i < items.size(); ++i) {
            std::string_view item = items[i];
            if (item.empty()) continue;
            std::string_view rule = item, param;
            if (auto eq = item.find('='); eq != std::string_view::npos) {
                rule = item.substr(0, eq);
                param = item.substr(eq + 1);
            }
            if (rule == "omitempty") {
                if (IsZero(v)) return;
                continue;
            }
            if (rule == "dive") {
                if (v.kind != ValueKind::StringList) BadRule(rule, v.field->name, "dive needs a list");
                // For 'min=1,dive,required,max=9' this rebuilds 'required,max=9'; min=1 has
                // already been checked on the list itself.
                std::string rest;
                for (std::size_t j = i + 1; j < items.size(); ++j) {
                    if (!rest.empty()) rest += ',';
                    rest += items[j];
                }
                const auto& list = *static_cast<const std::vector<std::string>*>(v.p);
                for (std::size_t k = 0; k < list.size(); ++k) {
                    std::string suffix = fmt::format("[{}]", k);
                    // The parent stays the same, so a required_if among the element rules looks at
                    // the siblings of the list field.
                    Field(parent, Value{ValueKind::String, &list[k], v.field}, rest, path + suffix, name + suffix);
                }
                return;
            }
            if (!Passes(parent, v, rule, param)) {
                errors.push_back(FieldError{path, name, std::string(rule)});
                // Stops this value only: each list element has its own call, so several elements
                // of one list can each add a failure.
                return;
            }
        }
    }

    bool Passes(RecordRef parent, const Value& v, std::string_view rule, std::string_view param) {
        if (rule == "required") return !IsZero(v);
        if (rule == "required_if" || rule == "required_unless") {
            auto words = common::Split(param, " ");
            if (words.size() % 2 != 0) BadRule(rule, v.field->name, "needs field and value pairs");
            bool all = true, any = false;
            for (std::size_t i = 0; i < words.size(); i += 2) {
                // Each pair is evaluated even once the outcome is settled, so a misspelt sibling
                // name panics whenever the rule is checked and not just for some data.
                bool m = SiblingMatches(parent, words[i], words[i + 1], rule, v.field->name);
                all = all && m;
                any = any || m;
            }
            // With 'A x B y' and only A equal to its value, all is false and any is true, so
            // neither rule requires the field.
            bool required = rule == "required_if" ? all : !any;
            return !required || !IsZero(v);
        }
        if (rule == "eq") return Equals(v, param, rule);
        if (rule == "min" || rule == "gte") return Compare(v, param, rule) >= 0;
        if (rule == "max" || rule == "lte") return Compare(v, param, rule) <= 0;
        if (rule == "gt") return Compare(v, param, rule) > 0;
        if (rule == "oneof") return OneOf(v, param, rule);
        BadRule(rule, v.field->name, "unknown rule");
    }
};

}  // namespace

std::string FormatFieldError(const FieldError& e) {
    return fmt::format("Key: '{}' Error:Field validation for '{}' failed on the '{}' tag", e.path, e.field, e.rule);
}

ValidatorOption WithCustomCheck(std::function<std::vector<FieldError>(RecordRef target)> check) {
    // Copied, not moved, so that the option can be applied again; with several such options the
    // last one wins.
    return [check = std::move(check)](ValidatorOptions& o) { o.custom = check; };
}

std::vector<FieldError> CheckRecord(RecordRef target, const std::vector<ValidatorOption>& options) {
    ValidatorOptions opts;
    for (const auto& o : options) o(opts);
    Checker c;
    c.Record(target, std::string(target.desc->name));
    // Runs even when fields have failed, so the custom check cannot count on them being valid.
    if (opts.custom) {
        auto more = opts.custom(target);
        c.errors.insert(c.errors.end(), more.begin(), more.end());
    }
    return std::move(c.errors);
}

common::Status ValidateRecord(RecordRef target, const std::vector<ValidatorOption>& options) {
    auto errors = CheckRecord(target, options);
    if (errors.empty()) return common::Ok();
    std::string msg;
    for (const auto& e : errors) {
        if (!msg.empty()) msg += '\n';
        msg += FormatFieldError(e);
    }
    return common::Fail(common::Error(std::move(msg)));
}

}  // namespace zevo::setloom
