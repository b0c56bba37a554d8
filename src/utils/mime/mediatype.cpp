// Media-type parsing: "type/subtype" followed by "; name=value" parameters.
#include "common/strings.h"
#include "common/utf8.h"
#include "utils/mime/mime.h"

namespace zevo::utils::mime {
namespace {

bool IsTSpecial(unsigned char c) {
    switch (c) {
        case '(': case ')': case '<': case '>': case '@': case ',': case ';': case ':':
        case '\\': case '"': case '/': case '[': case ']': case '?': case '=':
            return true;
        default:
            return false;
    }
}

bool IsTokenChar(unsigned char c) { return c > 0x20 && c < 0x7F && !IsTSpecial(c); }

// Splits the leading token off v.
std::string_view ConsumeToken(std::string_view& v) {
    std::size_t n = 0;
    while (n < v.size() && IsTokenChar(static_cast<unsigned char>(v[n]))) ++n;
    std::string_view token = v.substr(0, n);
    v.remove_prefix(n);
    return token;
}

// Drops leading Unicode white space.
std::string_view TrimLeftSpace(std::string_view v) {
    std::size_t i = 0;
    while (i < v.size()) {
        std::size_t size = 1;
        char32_t r = static_cast<unsigned char>(v[i]);
        if (r >= 0x80) r = common::utf8::Decode(v, i, size);
        if (!common::IsSpace(r)) break;
        i += size;
    }
    return v.substr(i);
}

common::Status CheckMediaType(std::string_view s) {
    std::string_view rest = s;
    if (ConsumeToken(rest).empty()) return common::Fail(common::Error("mime: no media type"));
    if (rest.empty()) return common::Ok();
    if (rest.front() != '/') return common::Fail(common::Error("mime: expected slash after first token"));
    rest.remove_prefix(1);
    if (ConsumeToken(rest).empty()) return common::Fail(common::Error("mime: expected token after slash"));
    if (!rest.empty()) return common::Fail(common::Error("mime: unexpected content after media subtype"));
    return common::Ok();
}

// A token or a quoted string. A backslash escapes only a special character (a lone
// backslash before anything else stays, as in unescaped Windows paths); a line break
// or a missing closing quote makes the value unreadable. Returns false when no value
// could be read.
bool ConsumeValue(std::string_view& v, std::string& value) {
    value.clear();
    if (v.empty()) return false;
    if (v.front() != '"') {
        value.assign(ConsumeToken(v));
        return !value.empty();
    }
    for (std::size_t i = 1; i < v.size(); ++i) {
        char c = v[i];
        if (c == '"') {
            v.remove_prefix(i + 1);
            return true;
        }
        if (c == '\\' && i + 1 < v.size() && IsTSpecial(static_cast<unsigned char>(v[i + 1]))) {
            value += v[++i];
            continue;
        }
        if (c == '\r' || c == '\n') break;
        value += c;
    }
    value.clear();
    return false;
}

// Reads "; name=value" from the front of v; false (v untouched) when there is none.
bool ConsumeParam(std::string_view& v, std::string& name, std::string& value) {
    std::string_view rest = TrimLeftSpace(v);
    if (rest.empty() || rest.front() != ';') return false;
    rest = TrimLeftSpace(rest.substr(1));
    std::string_view key = ConsumeToken(rest);
    if (key.empty()) return false;
    rest = TrimLeftSpace(rest);
    if (rest.empty() || rest.front() != '=') return false;
    rest = TrimLeftSpace(rest.substr(1));
    if (!ConsumeValue(rest, value)) return false;
    name = common::AsciiLower(key);
    v = rest;
    return true;
}

}  // namespace

const std::string* MediaType::Param(std::string_view name) const {
    for (const auto& [key, value] : params) {
        if (key == name) return &value;
    }
    return nullptr;
}

common::Result<MediaType> ParseMediaType(std::string_view text) {
    const std::size_t semi = text.find(';');
    const std::string_view base = text.substr(0, semi);
    MediaType mt;
    mt.type = std::string(common::TrimSpace(common::ToLower(base)));
    if (auto ok = CheckMediaType(mt.type); !ok) return common::Fail(ok.error());

    std::string_view v = text.substr(base.size());
    std::string name, value;
    while (!(v = TrimLeftSpace(v)).empty()) {
        if (!ConsumeParam(v, name, value)) {
            if (common::TrimSpace(v) == ";") break;  // a trailing semicolon is harmless
            return common::Fail(common::Error("mime: invalid media parameter"));
        }
        if (const std::string* seen = mt.Param(name)) {
            if (*seen != value) return common::Fail(common::Error("mime: duplicate parameter name"));
            continue;
        }
        mt.params.emplace_back(std::move(name), std::move(value));
    }
    return mt;
}

}  // namespace zevo::utils::mime
