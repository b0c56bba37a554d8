/*
 * Maps the names of the shared enumerations to their numbers and supplies the error for a name
 * that does not fit. The templates in the header pass a type name and its name list; a table made
 * on first use then answers both the lookup and the error request. VignettePos uses the same
 * lookup but keeps the name found instead of its number.
 */
#include "common/enums.h"

#include <map>
#include <mutex>
#include <string>
#include <unordered_map>

#include "common/panic.h"
#include "common/strings.h"

namespace zevo::common {

namespace detail {

namespace {

struct Tables {
    std::unordered_map<std::string, std::int64_t> values;
    Error error;
};

// One set of tables per enumeration, keyed by the type's name; built on first use
// and read-only afterwards.
Tables& TablesFor(std::string_view type_name, const std::string_view* names, std::size_t count) {
    // The lock covers both search and building, so two threads cannot build the same table. The
    // returned reference is used after unlocking, which works because map entries do not move when
    // others are added and none is erased. Only the type name is the key, so it must be unique to
    // one name list.
    static std::mutex mu;
    static std::map<std::string, Tables, std::less<>> all;
    std::lock_guard lock(mu);
    auto it = all.find(type_name);
    if (it != all.end()) return it->second;
    Tables t;
    std::string list;
    for (std::size_t i = 0; i < count; ++i) {
        if (i) list += ", ";
        list += names[i];
        t.values.emplace(std::string(names[i]), static_cast<std::int64_t>(i));
        // "keepAR" is entered as "keepAR" and "keepar", both giving 1. For a name already in lower
        // case this second emplace changes nothing.
        t.values.emplace(AsciiLower(names[i]), static_cast<std::int64_t>(i));
    }
    t.error = Error::Sentinel(fmt::format("not a valid {}, try [{}]", type_name, list));
    return all.emplace(std::string(type_name), std::move(t)).first->second;
}

}  // namespace

std::int64_t LookupEnum(std::string_view type_name, const std::string_view* names, std::size_t count,
                        std::string_view text) {
    const auto& t = TablesFor(type_name, names, count);
    if (auto it = t.values.find(std::string(text)); it != t.values.end()) return it->second;
    // "KEEPAR" misses the exact search and is found as "keepar".
    if (auto it = t.values.find(ToLower(text)); it != t.values.end()) return it->second;
    return -1;
}

const Error& EnumError(std::string_view type_name, const std::string_view* names, std::size_t count) {
    return TablesFor(type_name, names, count).error;
}

}  // namespace detail

std::string_view Ext(OutputFmt f) {
    switch (f) {
        case OutputFmtEpub2:
        case OutputFmtEpub3: return ".epub";
        case OutputFmtKepub:
        case OutputFmtKepub3: return ".kepub.epub";
        case OutputFmtKfx: return ".kfx";
        case OutputFmtAzw8: return ".azw8";
        case OutputFmtPdf: return ".pdf";
        case OutputFmtTxt: return ".txt";
        case OutputFmtMd: return ".md";
    }
    // Reached by a number that has no enumerator, such as one cast from an integer.
    ThrowPanic("unsupported format requested");
}

const Error& ErrInvalidVignettePos() {
    return detail::EnumError("VignettePos", kVignettePosNames.data(), kVignettePosNames.size());
}

Result<VignettePos> ParseVignettePos(std::string_view text) {
    auto n = detail::LookupEnum("VignettePos", kVignettePosNames.data(), kVignettePosNames.size(), text);
    if (n < 0)
        return Fail(Error::WrapWith(ErrInvalidVignettePos(),
                                    fmt::format("{} is {}", text, ErrInvalidVignettePos().Message())));
    // The spelling comes from the list, not the input: "Chapter-End" gives "chapter-end".
    return VignettePos(std::string(kVignettePosNames[static_cast<std::size_t>(n)]));
}

// Accepts whatever the parser accepts, so other letter case passes while text_ keeps its spelling;
// an empty value is not valid.
bool VignettePos::IsValid() const { return ParseVignettePos(text_).has_value(); }

// v is assigned only after parsing succeeds, so an error leaves it unchanged.
Status UnmarshalText(std::string_view text, VignettePos& v) {
    auto r = ParseVignettePos(text);
    if (!r) return Fail(r.error());
    v = *r;
    return Ok();
}

}  // namespace zevo::common
