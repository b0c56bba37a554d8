/*
 * Converts decimals to and from Ion text without changing their scale. AppendText picks one of
 * four layouts from the exponent and the digit count, and ParseDecimal undoes each of them by
 * subtracting the number of fraction digits from the written exponent. Both work on an unsigned
 * magnitude, so the lowest 64-bit coefficient passes through, and the sign of a zero travels in
 * its own flag.
 */
#include "convert/kfx/ion/decimal.h"

#include <charconv>
#include <limits>

namespace zevo::convert::kfx::ion {
namespace {

void AppendInt(std::string& out, std::int64_t v) {
    char buf[24];
    out.append(buf, std::size_t(std::to_chars(buf, buf + sizeof buf, v).ptr - buf));
}

}  // namespace

std::string Decimal::Text() const {
    std::string out;
    AppendText(out);
    return out;
}

void Decimal::AppendText(std::string& out) const {
    if (coefficient < 0 || (coefficient == 0 && negative_zero)) out.push_back('-');
    // Negating in unsigned arithmetic gives 2^63 for the lowest int64 value, where a signed
    // negation would overflow.
    const auto magnitude =
        coefficient < 0 ? std::uint64_t(0) - static_cast<std::uint64_t>(coefficient) : std::uint64_t(coefficient);
    char buf[24];
    const auto digits_end = std::to_chars(buf, buf + sizeof buf, magnitude).ptr;
    const std::string_view digits(buf, static_cast<std::size_t>(digits_end - buf));
    if (exponent == 0) {
        out.append(digits);
        out.push_back('.');
        return;
    }
    if (exponent > 0) {
        out.append(digits);
        out.push_back('d');
        AppendInt(out, exponent);
        return;
    }
    // Coefficient 150 with exponent -2 gives 3 - 2 = 1 and prints "1.50"; coefficient 15 with
    // exponent -2 gives 0, falls through and ends as "1.5d-1".
    const std::int64_t point = std::int64_t(digits.size()) + exponent;  // digits before the point
    if (point >= 1) {
        out.append(digits.substr(0, std::size_t(point)));
        out.push_back('.');
        out.append(digits.substr(std::size_t(point)));
        return;
    }
    out.push_back(digits[0]);
    if (digits.size() > 1) {
        out.push_back('.');
        out.append(digits.substr(1));
    }
    out.push_back('d');
    AppendInt(out, point - 1);
}

std::optional<Decimal> ParseDecimal(std::string_view text) {
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && text[i] == '-') {
        negative = true;
        ++i;
    }
    std::uint64_t magnitude = 0;
    std::int64_t fraction = 0;
    std::size_t ndigits = 0;
    auto digit = [&](char c) {
        const auto d = std::uint64_t(c - '0');
        // Tested before the multiplication, so that magnitude * 10 + d cannot wrap around.
        if (magnitude > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return false;
        magnitude = magnitude * 10 + d;
        ++ndigits;
        return true;
    };
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        if (!digit(text[i])) return std::nullopt;
    // At least one digit must come before the point: ".5" is refused, while "5." is read.
    if (ndigits == 0) return std::nullopt;
    if (i < text.size() && text[i] == '.') {
        for (++i; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
            if (!digit(text[i])) return std::nullopt;
            ++fraction;
        }
    }
    std::int64_t exp = 0;
    if (i < text.size() && (text[i] == 'd' || text[i] == 'D')) {
        ++i;
        const bool exp_negative = i < text.size() && text[i] == '-';
        // The sign is consumed by hand because from_chars takes no plus sign, and no minus for an
        // unsigned type. A second sign therefore fails there.
        if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
        const auto start = text.data() + i;
        std::uint32_t e = 0;
        const auto [p, ec] = std::from_chars(start, text.data() + text.size(), e);
        if (ec != std::errc() || p == start) return std::nullopt;
        i = std::size_t(p - text.data());
        exp = exp_negative ? -std::int64_t(e) : std::int64_t(e);
    }
    if (i != text.size()) return std::nullopt;
    const std::uint64_t limit = negative ? std::uint64_t(1) << 63 : (std::uint64_t(1) << 63) - 1;
    if (magnitude > limit) return std::nullopt;
    // The range is checked only after this subtraction, so "1.0d2147483648" is accepted with
    // exponent 2147483647.
    exp -= fraction;
    if (exp < std::numeric_limits<std::int32_t>::min() || exp > std::numeric_limits<std::int32_t>::max())
        return std::nullopt;
    Decimal d;
    d.coefficient = negative ? std::int64_t(std::uint64_t(0) - magnitude) : std::int64_t(magnitude);
    d.exponent = std::int32_t(exp);
    d.negative_zero = negative && magnitude == 0;
    return d;
}

}  // namespace zevo::convert::kfx::ion
