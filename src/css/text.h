// Text helpers shared by the parser, the writer and the stylesheet resource collection.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace zevo::css {

struct Stylesheet;

// Trims white space, then removes one pair of matching surrounding quotes ("..." or
// '...') when at least two characters remain. Escapes are not decoded.
std::string_view Unquote(std::string_view text);

// The text with a backslash before each double quote and backslash, for use inside a
// double-quoted CSS string. Unchanged when it holds neither; otherwise bytes that are
// not valid UTF-8 become U+FFFD.
std::string EscapeDoubleQuoted(std::string_view text);

// One url(...) reference in a text: the letters "url" (lower case), optional white
// space, "(", optional white space, then a quoted run ("..." or '...', holding no
// quotes) or an unquoted run (no ")" and no double quote), optional white space, ")".
struct URLMatch {
    std::size_t begin = 0;     // offset of "url"
    std::size_t end = 0;       // offset just past ")"
    std::string_view address;  // the quoted run when non-empty, else the unquoted run; trimmed
};

// Every reference in text, left to right, not overlapping.
std::vector<URLMatch> FindURLs(std::string_view text);

// The text with every reference replaced by url("<fn(address) escaped>").
std::string ReplaceURLs(std::string_view text, const std::function<std::string(std::string_view)>& fn);

// Leaves out of sheet what refers to an address that keep refuses: an @import of it, a
// declaration holding it in a url(...), and in an @font-face each source holding it
// (the whole rule when no source stays). Returns the number of items and declarations
// changed.
std::size_t RemoveReferences(Stylesheet& sheet, const std::function<bool(std::string_view)>& keep);

}  // namespace zevo::css
