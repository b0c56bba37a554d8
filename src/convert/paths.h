// Slash-separated path helpers with the usual lexical rules: cleaning resolves "."
// and ".." and doubled slashes, joining cleans the result.
#pragma once

#include <string>
#include <string_view>

namespace zevo::convert {

// The shortest equivalent path: no doubled "/", no "." elements, ".." resolved
// lexically (at the root it stays at the root); "" becomes ".".
std::string CleanPath(std::string_view path);
// a and b joined with "/" and cleaned; empty parts are ignored, all empty gives "".
std::string JoinPath(std::string_view a, std::string_view b);
// The last element, trailing slashes ignored ("" gives ".", "/" gives "/").
std::string_view BaseName(std::string_view path);
// Everything before the last element, cleaned ("." when there is no slash).
std::string DirName(std::string_view path);
// The last extension of the last element, dot included ("" when it has none).
std::string_view Extension(std::string_view path);

}  // namespace zevo::convert
