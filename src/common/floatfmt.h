// Go-compatible text of doubles: the "%g" form of fmt and the shortest plain form of
// strconv.FormatFloat(v, 'f', -1, 64), beside the "%q" form of texts (quote.h).
#pragma once

#include <string>

namespace zevo::common {

// The shortest digits that read back as v: plain notation when the decimal exponent
// is -4 to 5 ("0.0001", "100000", "1.5"), otherwise the mantissa, "e", the sign and
// at least two exponent digits ("1e+06", "1.5e-05", "1.234567e+21"). "0", "-0",
// "NaN", "+Inf", "-Inf" for the special values.
std::string FormatG(double v);
// Appends the same form to out.
void AppendG(std::string& out, double v);

// The shortest plain-notation digits that read back as v, never with an exponent
// ("0.00001", "1000000", "50"); "NaN", "+Inf", "-Inf" for the special values.
std::string FormatShortestPlain(double v);

}  // namespace zevo::common
