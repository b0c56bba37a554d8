/*
 * Turns the literal texts of a template into values: strings and character constants go through
 * one escape decoder, numbers through an unsigned integer parser and a float parser. Both number
 * parsers reject misplaced underscores before they read the digits. ParseNumberLiteral tries the
 * unsigned, signed and float readings in that order and chooses among those that succeed, so a
 * number can count as integral and still be stored as a float. Failures come back as false or as
 * an error text, and nothing is kept between calls.
 */
#include "tmpl/literals.h"

#include <charconv>
#include <cmath>

#include "common/quote.h"
#include "common/utf8.h"

namespace zevo::tmpl::detail {

namespace utf8 = common::utf8;

namespace {

constexpr const char* kSyntax = "invalid syntax";

// Gives 0 to 15, or -1 for a character that is no hex digit. ParseUintBase0 uses it for the other
// bases too and rejects digits at or above the base itself.
int Unhex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// One character of a quoted literal: its value, whether it is a character (as opposed to a
// single byte from \x or octal), and the rest of the text.
bool UnquoteChar(std::string_view& s, char quote, char32_t& value, bool& multibyte) {
    // Set only for characters that must be written as UTF-8. It stays false for \x and octal
    // escapes, so Unquote emits "\xff" as the single byte 255 and not as the two-byte encoding of
    // U+00FF.
    multibyte = false;
    if (s.empty()) return false;
    unsigned char c = static_cast<unsigned char>(s[0]);
    // A bare closing quote is no character: it makes the empty constant '' fail, and a stray quote
    // inside a "..." string as well.
    if (c == static_cast<unsigned char>(quote)) return false;
    if (c >= 0x80) {
        std::size_t size;
        value = utf8::Decode(s, 0, size);
        s.remove_prefix(size);
        multibyte = true;
        return true;
    }
    if (c != '\\') {
        value = c;
        s.remove_prefix(1);
        return true;
    }
    if (s.size() <= 1) return false;
    char e = s[1];
    s.remove_prefix(2);
    switch (e) {
        case 'a': value = '\a'; return true;
        case 'b': value = '\b'; return true;
        case 'f': value = '\f'; return true;
        case 'n': value = '\n'; return true;
        case 'r': value = '\r'; return true;
        case 't': value = '\t'; return true;
        case 'v': value = '\v'; return true;
        case '\\': value = '\\'; return true;
        case '\'':
        case '"':
            // Only the quote that surrounds the literal may be escaped: \' fails inside "..." and
            // \" fails inside '...'.
            if (e != quote) return false;
            value = static_cast<unsigned char>(e);
            return true;
        case 'x':
        case 'u':
        case 'U': {
            std::size_t n = e == 'x' ? 2 : e == 'u' ? 4 : 8;
            if (s.size() < n) return false;
            char32_t v = 0;
            for (std::size_t j = 0; j < n; ++j) {
                int x = Unhex(s[j]);
                if (x < 0) return false;
                v = (v << 4) | static_cast<char32_t>(x);
            }
            s.remove_prefix(n);
            if (e == 'x') {
                value = v;
                return true;
            }
            if (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return false;
            value = v;
            multibyte = true;
            return true;
        }
        default:
            // Octal escapes have exactly three digits, the first of which is already in e. "\101"
            // gives 1, then 8, then 65, the letter A; "\400" gives 256, which fits no byte and
            // fails.
            if (e >= '0' && e <= '7') {
                char32_t v = static_cast<char32_t>(e - '0');
                if (s.size() < 2) return false;
                for (std::size_t j = 0; j < 2; ++j) {
                    int x = s[j] - '0';
                    if (x < 0 || x > 7) return false;
                    v = (v << 3) | static_cast<char32_t>(x);
                }
                s.remove_prefix(2);
                if (v > 255) return false;
                value = v;
                return true;
            }
            return false;
    }
}

// Checks that each underscore stands between digits, or between a base prefix and a digit. The
// variable saw remembers the previous character: '^' at the start, '0' for a digit or prefix, '_'
// for an underscore, '!' for anything else. "1_000" and "0x_1" pass, while "_1", "1__0", "1_" and
// "1_.5" fail.
bool UnderscoreOK(std::string_view s) {
    char saw = '^';
    std::size_t i = 0;
    if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
    bool hex = false;
    auto lower = [](char c) { return static_cast<char>(c | 0x20); };
    if (s.size() >= 2 && s[0] == '0' && (lower(s[1]) == 'b' || lower(s[1]) == 'o' || lower(s[1]) == 'x')) {
        i = 2;
        saw = '0';
        hex = lower(s[1]) == 'x';
    }
    for (; i < s.size(); ++i) {
        char c = s[i];
        if ((c >= '0' && c <= '9') || (hex && lower(c) >= 'a' && lower(c) <= 'f')) {
            saw = '0';
            continue;
        }
        if (c == '_') {
            if (saw != '0') return false;
            saw = '_';
            continue;
        }
        if (saw == '_') return false;
        saw = '!';
    }
    return saw != '_';
}

std::string StripUnderscores(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s)
        if (c != '_') out += c;
    return out;
}

// Unsigned magnitude with base prefix; no sign.
bool ParseUintBase0(std::string_view s, std::uint64_t& out) {
    if (s.empty()) return false;
    bool underscores = s.find('_') != std::string_view::npos;
    if (underscores && !UnderscoreOK(s)) return false;
    int base = 10;
    // The size checks demand at least one character after a prefix. A bare "0x" thus drops to the
    // octal branch and fails there on the x, while "0" alone leaves nothing after the removed zero
    // and yields 0.
    if (s[0] == '0') {
        if (s.size() >= 3 && (s[1] == 'x' || s[1] == 'X')) {
            base = 16;
            s.remove_prefix(2);
        } else if (s.size() >= 3 && (s[1] == 'o' || s[1] == 'O')) {
            base = 8;
            s.remove_prefix(2);
        } else if (s.size() >= 3 && (s[1] == 'b' || s[1] == 'B')) {
            base = 2;
            s.remove_prefix(2);
        } else {
            base = 8;
            s.remove_prefix(1);
            if (s.empty()) {
                out = 0;
                return true;
            }
        }
    }
    std::uint64_t v = 0;
    bool any = false;
    for (char c : s) {
        if (c == '_') continue;
        int d = Unhex(c);
        if (d < 0 || d >= base) return false;
        // Tests for overflow before multiplying, as unsigned arithmetic would wrap silently. In
        // base 10 with v at 1844674407370955161, a next digit 5 still fits and gives the 64-bit
        // maximum, while 6 is refused.
        if (v > (UINT64_MAX - static_cast<std::uint64_t>(d)) / static_cast<std::uint64_t>(base)) return false;
        v = v * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(d);
        any = true;
    }
    if (!any) return false;
    out = v;
    return true;
}

// Reads a finite decimal or hexadecimal float. The sign and the "0x" are removed by hand because
// std::from_chars accepts neither a leading plus nor a hex prefix, and a hexadecimal float must
// have a "p" exponent. The character check on decimals keeps out "inf" and "nan", which from_chars
// would take.
bool ParseFloatGo(std::string_view s, double& out) {
    if (s.empty()) return false;
    if (s.find('_') != std::string_view::npos) {
        if (!UnderscoreOK(s)) return false;
    }
    std::string t = StripUnderscores(s);
    std::string_view v = t;
    bool neg = false;
    if (v[0] == '+' || v[0] == '-') {
        neg = v[0] == '-';
        v.remove_prefix(1);
    }
    if (v.empty()) return false;
    double d = 0;
    std::from_chars_result r{};
    if (v.size() > 2 && v[0] == '0' && (v[1] == 'x' || v[1] == 'X')) {
        v.remove_prefix(2);
        if (v.find_first_of("pP") == std::string_view::npos) return false;
        r = std::from_chars(v.data(), v.data() + v.size(), d, std::chars_format::hex);
    } else {
        // Only decimal digits, '.', and an exponent.
        for (char c : v)
            if (!((c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-')) return false;
        r = std::from_chars(v.data(), v.data() + v.size(), d, std::chars_format::general);
    }
    // The whole text must be used up, and a value out of range, such as 1e999, is a failure and
    // not infinity.
    if (r.ec != std::errc() || r.ptr != v.data() + v.size()) return false;
    out = neg ? -d : d;
    return true;
}

}  // namespace

bool ParseFloatText(std::string_view s, double& out) {
    std::string_view v = s;
    bool neg = false;
    if (!v.empty() && (v[0] == '+' || v[0] == '-')) {
        neg = v[0] == '-';
        v.remove_prefix(1);
    }
    // Compares without regard to case by setting the lower-case bit of a only, so b must be given
    // in lower case.
    auto fold = [](std::string_view a, std::string_view b) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i)
            if ((a[i] | 0x20) != b[i]) return false;
        return true;
    };
    if (fold(v, "inf") || fold(v, "infinity")) {
        out = neg ? -HUGE_VAL : HUGE_VAL;
        return true;
    }
    if (fold(v, "nan")) {
        out = std::nan("");
        return true;
    }
    // Passes s with its sign, as ParseFloatGo handles the sign itself.
    return ParseFloatGo(s, out);
}

bool ParseIntBase0(std::string_view s, std::int64_t& out) {
    bool neg = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        neg = s[0] == '-';
        s.remove_prefix(1);
    }
    std::uint64_t u;
    if (!ParseUintBase0(s, u)) return false;
    if (neg) {
        // The negative side reaches one further than the positive: a magnitude of 2^63 is allowed,
        // and 0 - u then wraps to the bit pattern of INT64_MIN.
        if (u > static_cast<std::uint64_t>(INT64_MAX) + 1) return false;
        out = static_cast<std::int64_t>(0 - u);
    } else {
        if (u > static_cast<std::uint64_t>(INT64_MAX)) return false;
        out = static_cast<std::int64_t>(u);
    }
    return true;
}

std::expected<std::string, std::string> Unquote(std::string_view q) {
    if (q.size() < 2) return std::unexpected(kSyntax);
    char quote = q.front();
    if (q.back() != quote) return std::unexpected(kSyntax);
    std::string_view s = q.substr(1, q.size() - 2);
    std::string out;
    if (quote == '`') {
        if (s.find('`') != std::string_view::npos) return std::unexpected(kSyntax);
        out.reserve(s.size());
        for (char c : s)
            if (c != '\r') out += c;
        return out;
    }
    if (quote != '"') return std::unexpected(kSyntax);
    // Text without escapes, inner quotes or invalid UTF-8 is returned as it stands; the rest goes
    // through the loop, which decodes one character at a time.
    if (s.find('\\') == std::string_view::npos && s.find('"') == std::string_view::npos && utf8::Valid(s))
        return std::string(s);
    out.reserve(s.size());
    while (!s.empty()) {
        char32_t v;
        bool multibyte;
        if (!UnquoteChar(s, '"', v, multibyte)) return std::unexpected(kSyntax);
        if (v < 0x80 || !multibyte) {
            out += static_cast<char>(v);
        } else {
            utf8::Append(out, v);
        }
    }
    return out;
}

std::expected<char32_t, std::string> UnquoteCharConstant(std::string_view text) {
    if (text.size() < 2) return std::unexpected(kSyntax);
    std::string_view s = text.substr(1);
    char32_t v;
    bool multibyte;
    if (!UnquoteChar(s, '\'', v, multibyte)) return std::unexpected(kSyntax);
    // Exactly the closing quote must remain. For 'ab' the rest is b' and the constant is
    // malformed.
    if (s != "'") return std::unexpected("malformed character constant: " + std::string(text));
    return v;
}

NumberLiteral ParseNumberLiteral(std::string_view text) {
    NumberLiteral n;
    std::uint64_t u = 0;
    // A signed text fails here and is left to ParseIntBase0; a value from 2^63 up to the 64-bit
    // maximum succeeds here and fails there.
    bool is_uint = ParseUintBase0(text, u);
    std::int64_t i = 0;
    bool is_int = ParseIntBase0(text, i);
    bool is_float = false;
    double f = 0;
    if (is_int) {
        is_float = true;
        f = static_cast<double>(i);
    } else if (is_uint) {
        is_float = true;
        f = static_cast<double>(u);
    } else if (ParseFloatGo(text, f)) {
        // Digits that parse as a float but as no integer, without a point or exponent, are
        // reported as too large: 99999999999999999999 ends here.
        if (text.find_first_of(".eEpP") == std::string_view::npos) {
            n.error = "integer overflow: " + common::Quote(text);
            return n;
        }
        is_float = true;
        // The range check must precede the cast, because converting a float outside the int64
        // range is undefined. With it, 1.0 counts as integral and 1.5 does not.
        if (std::isfinite(f) && f >= -9.2233720368547758e18 && f < 9.2233720368547758e18 &&
            static_cast<double>(static_cast<std::int64_t>(f)) == f) {
            is_int = true;
            i = static_cast<std::int64_t>(f);
        }
    }
    if (!is_int && !is_uint && !is_float) {
        n.error = "illegal number syntax: " + common::Quote(text);
        return n;
    }
    // In a hex integer the letter e is a digit: 0x1e must become the integer 30, although the
    // search for an exponent below would match it.
    bool hex_int = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X') &&
                   text.find_first_of("pP") == std::string_view::npos;
    n.is_int = is_int;
    if (is_float && !hex_int && text.find_first_of(".eEpP") != std::string_view::npos) {
        n.value = f;
    } else if (is_int) {
        n.value = i;
    } else {
        // Reached by integers above INT64_MAX that still fit 64 unsigned bits, such as
        // 9223372036854775808; the value keeps a float approximation.
        n.overflow = true;
        n.value = f;
    }
    return n;
}

}  // namespace zevo::tmpl::detail
