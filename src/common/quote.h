// Go-compatible quoting: "%q" of texts and of single characters.
#pragma once

#include <string>
#include <string_view>

namespace zevo::common {

// A double-quoted, escaped form of s: invalid bytes as \xNN, \" and \\, printable
// characters as they are, \a \b \f \n \r \t \v, other control characters as \xNN,
// other characters as \uNNNN or \UNNNNNNNN (lower-case hex).
std::string Quote(std::string_view s);
// Appends the same form to out.
void AppendQuoted(std::string& out, std::string_view s);
// A single-quoted character literal ('_', '\n', '\u00a0', '\'').
std::string QuoteRune(char32_t r);

}  // namespace zevo::common
