// Numbers of KFX values: measures (a decimal rounded to six significant digits and a
// unit symbol), the decimal text they are made from, significant-digit rounding,
// decimals back to doubles, and the base-36 numbers of every generated name.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "convert/kfx/ion/decimal.h"
#include "convert/kfx/model/symbols.h"
#include "convert/kfx/model/value.h"

namespace zevo::convert::kfx::model {

inline constexpr int SignificantFigures = 6;

// v rounded to n significant digits: 0 stays 0; otherwise with p = 10^(n - 1 -
// floor(log10 |v|)) (log10 as ln|v| x 0.4342944819032518) the result is round(v x p) / p,
// halves away from zero, in double precision. A finite value stays finite (where p or
// v x p would leave the range of doubles the scaling goes in two steps); a value that is
// not finite stays as it is.
double RoundSignificant(double v, int n);

// The decimal text of a measure's number (Ion syntax): "0.", "2.", "-3." for whole
// numbers; below 1 in magnitude the number times ten until it reaches 1 (at most 13
// times, each step rounding as doubles do), its shortest digits, "d" and the exponent
// ("5d-1", "7.000000000000001d-2" for 0.07); else the shortest positional digits
// ("12.3457"). What that cannot write as a decimal (a magnitude of 2^63 or more, or of
// 1e6 and more that is not whole, or below 1e-4 after the scaling) is written as the
// shortest digits of the rounded value with an exponent ("1.23457d-20"); a value that
// is not finite gives "0.".
std::string formatNumber(double v);

// The measure {$306 unit: the unit symbol, $307 value: the decimal of formatNumber(value)}.
StructValue DimensionValue(double value, KFXSymbol unit);

// The decimal of formatNumber(v).
ion::Decimal NumberDecimal(double v);

// coefficient x (the double nearest 10^exponent), the product rounded once to the nearest
// double (infinite beyond 10^308, 0 below 10^-323).
double decimalToFloat64(const ion::Decimal& d);

// The double nearest 10^k (0 below -323, infinity above 308).
double Pow10(int k);

// Upper-case base 36 ("1", "Z", "10", "1J"); "0" for 0 and every negative v.
std::string toBase36(std::int64_t v);

// The value of a base-36 text of either case; none for an empty text, any other
// character or a value past the 64-bit range.
std::optional<std::int64_t> parseBase36(std::string_view s);

}  // namespace zevo::convert::kfx::model
