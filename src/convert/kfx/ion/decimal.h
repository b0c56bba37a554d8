// Ion decimals: an integer coefficient and a power of ten, kept as given (1.50 stays
// coefficient 150 with exponent -2), with the negative zero Ion distinguishes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zevo::convert::kfx::ion {

struct Decimal {
    std::int64_t coefficient = 0;
    std::int32_t exponent = 0;
    bool negative_zero = false;  // -0 (coefficient 0 only)

    // The Ion text: "15." for exponent 0, "15d2" above, "1.5" while a digit stays before
    // the point, else the digits with the point after the first one and an exponent
    // ("1.5d-1", "5d-1", "7.000000000000001d-2").
    std::string Text() const;
    // Appends the same text.
    void AppendText(std::string& out) const;

    bool operator==(const Decimal&) const = default;
};

// Reads an Ion decimal text: an optional "-", digits, optionally "." and more digits,
// optionally "d" or "D" and a signed exponent. Nothing for anything else, or for a
// coefficient or exponent out of range.
std::optional<Decimal> ParseDecimal(std::string_view text);

}  // namespace zevo::convert::kfx::ion
