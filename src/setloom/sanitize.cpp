/*
 * Rewrites and checks the text fields of a record by walking its table depth first. Each field's
 * tag list is run item by item on the value in place, so a later item sees what an earlier one
 * wrote. The first error ends the whole walk, and changes made before it remain in the record.
 */
#include "setloom/sanitize.h"

#include <sys/stat.h>

#include <cerrno>

#include "common/strings.h"
#include "common/paths.h"

namespace zevo::setloom {

using common::Error;
using common::Errorf;
using common::Fail;
using common::Ok;
using common::Result;
using common::Status;
using common::Wrapf;

namespace {

// Tells ApplyTags whether to run the rest of the list. Stop counts as success; failures travel as
// the Result's error.
enum class Next { Continue, Stop };

bool IsKnownTag(std::string_view name) {
    return name == "path_abs" || name == "path_clean" || name == "path_toslash" || name == "assure_dir_exists" ||
           name == "assure_dir_exists_for_file" || name == "assure_file_access" || name == "oneof_or_tag";
}

// Applies one tag item to the value (nullptr when the field is not a text).
Result<Next> ApplyItem(std::string_view item, std::string_view field, std::string* value) {
    std::string_view name = item, param;
    if (auto eq = item.find('='); eq != std::string_view::npos) {
        name = item.substr(0, eq);
        param = item.substr(eq + 1);
    }
    // No check function is ever registered for test_call, so it ends the list.
    if (name == "test_call") return Next::Stop;
    // Tested before the null check, so a misspelt tag is reported as unknown even on a number or
    // boolean.
    if (!IsKnownTag(name)) return Fail(Errorf("unknown sanitize tag: {}", item));
    if (!value) return Fail(Errorf("sanitize tag '{}' on '{}' only works on strings", item, field));
    // This also covers oneof_or_tag: an empty text is accepted before its words are looked at.
    if (value->empty() && name != "assure_dir_exists_for_file") return Next::Stop;

    if (name == "path_abs") {
        auto abs = common::AbsPath(*value);
        if (!abs) return Fail(Wrapf(abs.error(), "failed to get absolute path for '{}'", *value));
        *value = std::move(*abs);
        return Next::Continue;
    }
    if (name == "path_clean") {
        *value = common::CleanPath(*value);
        return Next::Continue;
    }
    if (name == "path_toslash") return Next::Continue;
    if (name == "assure_dir_exists" || name == "assure_dir_exists_for_file") {
        std::string dir = name == "assure_dir_exists" ? *value : common::DirName(*value);
        if (auto s = common::MkdirAll(dir); !s) return Fail(Wrapf(s.error(), "failed to create directory '{}'", dir));
        return Next::Continue;
    }
    if (name == "assure_file_access") {
        // The absolute path serves only the check and the messages; the field is not overwritten.
        auto abs = common::AbsPath(*value);
        if (!abs) return Fail(Wrapf(abs.error(), "wrong file name '{}'", *value));
        struct stat st {};
        if (::stat(abs->c_str(), &st) != 0)
            return Fail(Wrapf(common::ErrnoError("stat", *abs, errno), "file '{}' does not exist or is not accessible",
                              *abs));
        return Next::Continue;
    }
    // oneof_or_tag
    auto words = common::Split(param, " ");
    if (words.size() < 2)
        return Fail(Errorf("sanitize tag '{}' on '{}' must contain list of one_of tokens and another tag: {}", item,
                           field, param));
    // The last word is the fallback tag and is left out of the comparison. With
    // "oneof_or_tag=builtin assure_file_access", the value "builtin" stops here, while "a.txt"
    // goes on to assure_file_access.
    for (std::size_t i = 0; i + 1 < words.size(); ++i)
        if (words[i] == *value) return Next::Stop;
    // The fallback's own Continue is dropped, so items after this one never run.
    auto r = ApplyItem(words.back(), field, value);
    if (!r) return r;
    return Next::Stop;
}

Status ApplyTags(std::string_view tags, std::string_view field, std::string* value) {
    if (tags.empty()) return Ok();
    for (auto item : common::Split(tags, ",")) {
        if (item.empty()) continue;
        auto r = ApplyItem(item, field, value);
        if (!r) return Fail(r.error());
        if (*r == Next::Stop) break;
    }
    return Ok();
}

Status Visit(RecordRef rec) {
    for (const FieldDesc& f : rec.desc->fields) {
        void* p = rec.Field(f);
        switch (f.kind) {
            case ValueKind::Record:
                if (auto s = Visit(RecordRef{p, &f.record()}); !s) return s;
                break;
            case ValueKind::StringList: {
                auto& list = *static_cast<std::vector<std::string>*>(p);
                // Elements are sanitised independently: a Stop for one does not affect the next,
                // and an empty list never has its tags examined.
                for (std::size_t i = 0; i < list.size(); ++i)
                    if (auto s = ApplyTags(f.tags.sanitize, f.name, &list[i]); !s)
                        return Fail(Wrapf(s.error(), "unable to sanitize slice/array element at index '{}'", i));
                break;
            }
            case ValueKind::String:
                if (auto s = ApplyTags(f.tags.sanitize, f.name, static_cast<std::string*>(p)); !s) return s;
                break;
            default:
                // Passing null makes a value tag fail on these kinds, while an untagged field
                // passes because ApplyTags returns early.
                if (auto s = ApplyTags(f.tags.sanitize, f.name, nullptr); !s) return s;
                break;
        }
    }
    return Ok();
}

}  // namespace

Status SanitizeRecord(RecordRef target) { return Visit(target); }

}  // namespace zevo::setloom
