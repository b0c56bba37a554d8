// Normalisers of book identifiers: the Kindle ASIN and the ISBN.
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"

namespace zevo::common {

// "ISBN-10" or "ISBN-13".
using ISBNKind = std::string;
inline constexpr std::string_view kISBN10 = "ISBN-10";
inline constexpr std::string_view kISBN13 = "ISBN-13";

// Trims, drops "-" and white space, upper-cases; then 10 bytes of A-Z0-9. A blank
// text gives the empty text without error.
Result<std::string> NormalizeASIN(std::string_view text);

struct NormalizedISBN {
    std::string isbn;
    ISBNKind kind;
};

// Normalises and checks an ISBN-10 or ISBN-13; a text with nothing left after
// normalisation gives two empty texts without error.
Result<NormalizedISBN> NormalizeISBN(std::string_view text);

}  // namespace zevo::common
