// Literal constants of the template language: quoted and raw strings, character constants
// and numbers, with the language's escapes and number syntax.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "tmpl/value.h"

namespace zevo::tmpl::detail {

// Unquotes "..." (with \a \b \f \n \r \t \v \\ \" \xNN \NNN \uNNNN \UNNNNNNNN) or `...`
// (verbatim, carriage returns dropped). The error text is "invalid syntax".
std::expected<std::string, std::string> Unquote(std::string_view quoted);
// The character of a constant such as 'a' or '\n'.
std::expected<char32_t, std::string> UnquoteCharConstant(std::string_view text);

struct NumberLiteral {
    Value value;            // int64, or float64 when written with ".", "e" or "p" (decimal)
    bool is_int = false;    // the value is integral
    bool overflow = false;  // an integer that fits no int64
    std::string error;      // non-empty when the text is no number
};
// Decimal, 0x, 0o, 0b and leading-zero octal integers, decimal and hexadecimal floats,
// with "_" between digits.
NumberLiteral ParseNumberLiteral(std::string_view text);

// Integer text with a base prefix (0x, 0o, 0b, leading 0) or decimal, with an optional
// sign and "_" between digits; false when it is no integer or does not fit.
bool ParseIntBase0(std::string_view s, std::int64_t& out);
// Float text: decimal or hexadecimal (with a "p" exponent), "_" between digits, "Inf",
// "Infinity" and "NaN" in any case, with an optional sign.
bool ParseFloatText(std::string_view s, double& out);

}  // namespace zevo::tmpl::detail
