// Resolution of scalars to their types (YAML 1.2 core schema, with 0o and 0b integers).
#include <charconv>
#include <cmath>
#include <limits>

#include "utils/yaml/yaml.h"

namespace zevo::utils::yaml {

namespace {

// ShortTag cuts this prefix off and puts "!!" in its place, so "tag:yaml.org,2002:int" becomes
// "!!int".
constexpr std::string_view kStdPrefix = "tag:yaml.org,2002:";

// Empty text is refused, which keeps a lone sign or an empty value from counting as an integer.
// Any base other than 2, 8 and 10 is checked as hexadecimal.
bool IsDigits(std::string_view s, int base) {
    if (s.empty()) return false;
    for (char c : s) {
        bool ok = false;
        switch (base) {
            case 2: ok = c == '0' || c == '1'; break;
            case 8: ok = c >= '0' && c <= '7'; break;
            case 10: ok = c >= '0' && c <= '9'; break;
            default: ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); break;
        }
        if (!ok) return false;
    }
    return true;
}

// Splits an integer text into sign, base and digits; false when it is no integer form.
bool SplitInt(std::string_view s, bool& negative, int& base, std::string_view& digits) {
    negative = false;
    if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    base = 10;
    // Something must follow the prefix: "0x" alone stays in base 10 and fails on its "x". The sign
    // comes first and the prefix letter is lower case, so "-0x1F" gives negative, 16 and "1F". A
    // leading zero changes nothing: "010" is decimal ten.
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'o' || s[1] == 'b')) {
        base = s[1] == 'x' ? 16 : s[1] == 'o' ? 8 : 2;
        s.remove_prefix(2);
    }
    digits = s;
    return IsDigits(s, base);
}

bool IsIntText(std::string_view s) {
    bool neg;
    int base;
    std::string_view digits;
    return SplitInt(s, neg, base, digits);
}

// The sign is dropped only for the infinity forms; the not-a-number forms are compared with the
// whole text, so "-.inf" matches and "-.nan" does not.
bool IsSpecialFloat(std::string_view s) {
    std::string_view t = s;
    if (!t.empty() && (t[0] == '-' || t[0] == '+')) t.remove_prefix(1);
    if (t == ".inf" || t == ".Inf" || t == ".INF") return true;
    return s == ".nan" || s == ".NaN" || s == ".NAN";
}

// [-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?
bool IsFloatText(std::string_view s) {
    if (IsSpecialFloat(s)) return true;
    std::size_t i = 0, n = s.size();
    if (i < n && (s[i] == '-' || s[i] == '+')) ++i;
    std::size_t int_digits = 0, frac_digits = 0;
    while (i < n && s[i] >= '0' && s[i] <= '9') ++i, ++int_digits;
    if (i < n && s[i] == '.') {
        ++i;
        while (i < n && s[i] >= '0' && s[i] <= '9') ++i, ++frac_digits;
        // A point needs a digit on at least one side: "1." and ".5" pass, "." does not.
        if (int_digits == 0 && frac_digits == 0) return false;
    } else if (int_digits == 0) {
        return false;
    }
    if (i < n && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < n && (s[i] == '-' || s[i] == '+')) ++i;
        std::size_t exp_digits = 0;
        while (i < n && s[i] >= '0' && s[i] <= '9') ++i, ++exp_digits;
        if (exp_digits == 0) return false;
    }
    // Unread characters mean this is no float: "1.5x" stops at the "x" with i at 3 of 4.
    return i == n;
}

}  // namespace

// Integers are tested before floats because the float pattern also accepts plain digits, so "12"
// would otherwise become "!!float". ParseBool is tested for holding a value, not for being true,
// so "false" is a "!!bool" as well.
std::string_view ResolvePlain(std::string_view s) {
    if (s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL") return "!!null";
    if (ParseBool(s)) return "!!bool";
    if (IsIntText(s)) return "!!int";
    if (IsFloatText(s)) return "!!float";
    return "!!str";
}

std::string ShortTag(const Node& node) {
    const Node& n = node.Resolved();
    std::string tag = n.tag;
    // A standard tag is shortened before kind or style is looked at, so it wins over both.
    if (tag.starts_with(kStdPrefix)) return "!!" + tag.substr(kStdPrefix.size());
    switch (n.kind) {
        case NodeKind::Mapping:
            return tag.empty() || tag == "!" ? "!!map" : tag;
        case NodeKind::Sequence:
            return tag.empty() || tag == "!" ? "!!seq" : tag;
        case NodeKind::Scalar:
            if (tag == "!") return "!!str";
            if (!tag.empty()) return tag;
            // A scalar of style Any is resolved by its text like a plain one; a quoted "12" stays
            // a string.
            if (n.style != Style::Plain && n.style != Style::Any) return "!!str";
            return std::string(ResolvePlain(n.value));
        default:
            return tag;
    }
}

std::optional<bool> ParseBool(std::string_view s) {
    if (s == "true" || s == "True" || s == "TRUE") return true;
    if (s == "false" || s == "False" || s == "FALSE") return false;
    return std::nullopt;
}

std::optional<std::int64_t> ParseInt(std::string_view s) {
    bool negative;
    int base;
    std::string_view digits;
    if (!SplitInt(s, negative, base, digits)) return std::nullopt;
    std::uint64_t mag = 0;
    auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), mag, base);
    // Digits that exceed even 64 unsigned bits end here, with an error from from_chars.
    if (ec != std::errc() || p != digits.data() + digits.size()) return std::nullopt;
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (negative) {
        // The negative side reaches one further than the positive: a magnitude of
        // 9223372036854775808 is valid only after a minus. It is returned as the minimum directly,
        // since its positive counterpart does not fit in int64_t and negating would overflow.
        if (mag > kMax + 1) return std::nullopt;
        return mag == kMax + 1 ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(mag);
    }
    if (mag > kMax) return std::nullopt;
    return static_cast<std::int64_t>(mag);
}

std::optional<double> ParseFloat(std::string_view s) {
    if (IsSpecialFloat(s)) {
        if (s.ends_with("nan") || s.ends_with("NaN") || s.ends_with("NAN")) return std::nan("");
        return s[0] == '-' ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    }
    if (IsIntText(s)) {
        bool negative;
        int base;
        std::string_view digits;
        SplitInt(s, negative, base, digits);
        // Prefixed forms go through ParseInt, as from_chars would stop at the prefix letter; they
        // are therefore limited to the int64_t range. Decimal integers go on to the floating-point
        // reading below, where larger ones still give a value.
        if (base != 10) {
            auto v = ParseInt(s);
            if (!v) return std::nullopt;
            return static_cast<double>(*v);
        }
    } else if (!IsFloatText(s)) {
        return std::nullopt;
    }
    std::string_view t = s;
    // from_chars accepts a leading minus but not a plus.
    if (!t.empty() && t[0] == '+') t.remove_prefix(1);
    double v = 0;
    auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v, std::chars_format::general);
    // A value out of range for double, such as "1e999", gives nothing rather than infinity,
    // although ResolvePlain calls the same text "!!float".
    if (ec != std::errc() || p != t.data() + t.size()) return std::nullopt;
    return v;
}

}  // namespace zevo::utils::yaml
