// Transliteration of text into ASCII: the per-character table, the ASCII slug with
// English rules (output file names) and the word-by-word form used for titles and
// author names.
#pragma once

#include <string>
#include <string_view>

namespace zevo::fb2 {

// The ASCII text of one code point from the built-in character table; empty for a
// character without an entry and for every character above U+FFFF. ASCII characters
// map to themselves. The view points into read-only data and never dangles.
std::string_view TransliterateRune(char32_t r);

// Appends the ASCII slug of text with English rules: white space trimmed; '"', '\''
// and U+2019 removed; U+2012..U+2015 turned into "-", "&" into "and", "@" into "at";
// other non-ASCII characters through the character table; lower-cased; every
// character other than a-z, 0-9, "-" and "_" becomes "-", runs of "-" collapse
// into one, and "-" and "_" are trimmed at both ends. May append nothing.
void AppendSlug(std::string& out, std::string_view text);
// The slug as a new string ("Война и мир" gives "voina-i-mir").
std::string MakeSlug(std::string_view text);

// Transliterates text word by word (words are runs of non-white-space, joined again
// with single spaces). Each word becomes its slug, upper-cased whole when the word
// is all capitals, or with its first character upper-cased when the word begins
// with an upper-case letter; a word whose slug is empty is kept as written.
// ‘Лев Толстой’ gives "Lev Tolstoi", ‘Tom — 1’ stays ‘Tom — 1’. Never fails.
std::string Transliterate(std::string_view text);

}  // namespace zevo::fb2
