// The parser's building blocks, shared by its files and reachable from the tests.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "css/model.h"
#include "css/tokenizer.h"
#include "utils/log/log.h"

namespace zevo::css::detail {

// At most this many ancestors are kept for one descendant selector; the parts beyond
// are left out, as for a part that names neither element nor class. Keeps the model
// linear in the size of the sheet (each ancestor carries the text up to itself).
inline constexpr std::size_t kMaxAncestors = 32;

// The selector list cut at every ",", pieces trimmed, empty ones dropped.
std::vector<std::string_view> SplitSelectors(std::string_view text);

// One selector. A dropped one has only Raw set (and Pseudo, for a bare pseudo-element);
// unsupported forms append their warning text.
Selector ParseSelector(std::string_view text, std::vector<std::string>& warnings, const utils::log::Logger& log);
Selector ParseSimpleSelector(std::string_view text, std::vector<std::string>& warnings,
                             const utils::log::Logger& log);

// A declaration's value from its (normalised) tokens.
css::Value ParsePropertyValue(std::span<const Token> tokens);

// An optional sign, digits, optionally "." and more digits (at least one digit in all)
// form the number; the rest, lower-cased, is the unit. False when there is no digit or
// the number does not convert.
bool ParseDimension(std::string_view text, double& value, std::string& unit);

// The media query of an @media prelude.
MediaQuery ParseMediaQuery(std::span<const Token> prelude);

// The URL of an @import prelude: the first string, or the address of the first url()
// token; empty with neither.
std::string ExtractImportURL(std::span<const Token> prelude);

// Lower-cases text: ASCII fast path, Unicode otherwise.
std::string Lower(std::string_view text);

}  // namespace zevo::css::detail
