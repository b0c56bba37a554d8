// Text helpers with Go's semantics where the system's behaviour depends on them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zevo::common {

// Unicode white space (Go's unicode.IsSpace).
bool IsSpace(char32_t r);
// Unicode letter, mark, number, punctuation, symbol or ASCII space (Go's unicode.IsPrint).
bool IsPrint(char32_t r);

// Trims Unicode white space at both ends.
std::string_view TrimSpace(std::string_view s);
// Unicode upper and lower casing (language-neutral).
std::string ToUpper(std::string_view s);
std::string ToLower(std::string_view s);
// ASCII-only lower casing (fast; for names and keys).
std::string AsciiLower(std::string_view s);
bool EqualFoldAscii(std::string_view a, std::string_view b);

bool HasPrefixFoldAscii(std::string_view s, std::string_view prefix);

std::vector<std::string_view> Split(std::string_view s, std::string_view sep);
std::string Join(const std::vector<std::string>& parts, std::string_view sep);
std::string ReplaceAll(std::string_view s, std::string_view from, std::string_view to);

}  // namespace zevo::common
