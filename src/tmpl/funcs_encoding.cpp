// Base64 and JSON functions.
#include <cmath>

#include <nlohmann/json.hpp>

#include "common/strings.h"
#include "tmpl/funcs.h"
#include "tmpl/limits.h"
#include "tmpl/time.h"

namespace zevo::tmpl::detail {

using common::Failf;

namespace {

constexpr char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string B64Encode(std::string_view s) {
    std::string out;
    out.reserve((s.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= s.size(); i += 3) {
        std::uint32_t v = (static_cast<unsigned char>(s[i]) << 16) | (static_cast<unsigned char>(s[i + 1]) << 8) |
                          static_cast<unsigned char>(s[i + 2]);
        out += kB64[v >> 18];
        out += kB64[(v >> 12) & 63];
        out += kB64[(v >> 6) & 63];
        out += kB64[v & 63];
    }
    std::size_t rest = s.size() - i;
    if (rest > 0) {
        std::uint32_t v = static_cast<unsigned char>(s[i]) << 16;
        if (rest == 2) v |= static_cast<unsigned char>(s[i + 1]) << 8;
        out += kB64[v >> 18];
        out += kB64[(v >> 12) & 63];
        out += rest == 2 ? kB64[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

int B64Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Standard alphabet with padding; line breaks are ignored. The error names the offset of
// the first byte that does not fit.
Result<std::string> B64Decode(std::string_view s) {
    std::string out;
    out.reserve(s.size() / 4 * 3);
    std::uint32_t acc = 0;
    int n = 0;
    std::size_t quantum_start = 0;
    auto fail = [](std::size_t at) { return common::Fail(common::Errorf("illegal base64 data at input byte {}", at)); };
    for (std::size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (c == '\r' || c == '\n') continue;
        if (n == 0) quantum_start = i;
        if (c == '=') {
            // Padding: allowed after two or three characters of a quantum, then only
            // padding and line breaks.
            if (n < 2) return fail(i);
            std::size_t need = n == 2 ? 2 : 1;
            std::size_t j = i;
            std::size_t got = 0;
            while (j < s.size() && got < need) {
                if (s[j] == '\r' || s[j] == '\n') {
                    ++j;
                    continue;
                }
                if (s[j] != '=') return fail(j);
                ++got;
                ++j;
            }
            if (got < need) return fail(s.size());
            while (j < s.size() && (s[j] == '\r' || s[j] == '\n')) ++j;
            if (j < s.size()) return fail(j);
            if (n == 2) {
                out += static_cast<char>(acc >> 4);
            } else {
                out += static_cast<char>(acc >> 10);
                out += static_cast<char>((acc >> 2) & 0xFF);
            }
            return out;
        }
        int v = B64Value(c);
        if (v < 0) return fail(i);
        acc = (acc << 6) | static_cast<std::uint32_t>(v);
        if (++n == 4) {
            out += static_cast<char>(acc >> 16);
            out += static_cast<char>((acc >> 8) & 0xFF);
            out += static_cast<char>(acc & 0xFF);
            acc = 0;
            n = 0;
        }
    }
    if (n != 0) return fail(quantum_start);
    return out;
}

using Json = nlohmann::ordered_json;

// Converts a value to JSON; false for what JSON cannot hold (functions, NaN, infinities).
// Stops at the depth and size limits, which a map changed after it was put into another
// value can hide from that value's own figures. bytes counts what the text will take.
bool ToJson(const Value& v, Json& out, std::uint64_t depth, std::uint64_t& bytes) {
    CheckDepth(depth);
    bytes += 8 + (v.IsText() ? v.Text().size() : 0);
    CheckSize(bytes);
    switch (v.kind()) {
        case Value::Kind::Nil: out = nullptr; return true;
        case Value::Kind::Bool: out = v.Bool(); return true;
        case Value::Kind::Int: out = v.Int(); return true;
        case Value::Kind::Float: {
            double f = v.Float();
            if (!std::isfinite(f)) return false;
            // Integral floats are written without a fraction ("1", not "1.0").
            if (f == std::trunc(f) && std::fabs(f) < 9e15) {
                out = static_cast<std::int64_t>(f);
            } else {
                out = f;
            }
            return true;
        }
        case Value::Kind::Text: out = v.Text(); return true;
        case Value::Kind::List: {
            out = Json::array();
            for (const Value& e : v.ListRef()) {
                Json j;
                if (!ToJson(e, j, depth + 1, bytes)) return false;
                out.push_back(std::move(j));
            }
            return true;
        }
        case Value::Kind::Map: {
            out = Json::object();
            for (const auto& [k, e] : v.MapRef()) {
                Json j;
                bytes += k.size();
                if (!ToJson(e, j, depth + 1, bytes)) return false;
                out[k] = std::move(j);
            }
            return true;
        }
        case Value::Kind::Record: {
            out = Json::object();
            for (const auto& m : v.RecordRef().Members()) {
                if (m.IsMethod()) continue;
                Json j;
                if (!ToJson(m.value, j, depth + 1, bytes)) return false;
                out[m.name] = std::move(j);
            }
            return true;
        }
        case Value::Kind::Time: out = TimeRFC3339Nano(v.TimeRef()); return true;
        case Value::Kind::Func: return false;
    }
    return false;
}

// JSON text with <, >, &, U+2028 and U+2029 escaped, so that it is safe inside HTML.
// Those characters only occur inside strings, so escaping them in the text is exact.
std::string JsonText(const Value& v, int indent) {
    Json j;
    std::uint64_t bytes = 0;
    if (!ToJson(v, j, 0, bytes)) return std::string();
    std::string raw = j.dump(indent, ' ', false, Json::error_handler_t::replace);
    std::string out;
    out.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        char c = raw[i];
        if (c == '<') {
            out += "\\u003c";
        } else if (c == '>') {
            out += "\\u003e";
        } else if (c == '&') {
            out += "\\u0026";
        } else if (c == '\xE2' && i + 2 < raw.size() && raw[i + 1] == '\x80' && (raw[i + 2] == '\xA8' || raw[i + 2] == '\xA9')) {
            out += raw[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

void AddEncodingFuncs(FuncMap& m) {
    m.emplace("b64enc", MakeFunction([](std::string_view s) { return B64Encode(s); }));
    m.emplace("b64dec", MakeFunction([](std::string_view s) { return B64Decode(s); }));
    // toJson VALUE: compact JSON, or "" for a value JSON cannot hold.
    m.emplace("toJson", MakeFunction([](const Value& v) { return JsonText(v, -1); }));
    m.emplace("toPrettyJson", MakeFunction([](const Value& v) { return JsonText(v, 2); }));
}

}  // namespace zevo::tmpl::detail
