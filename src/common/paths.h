// Slash-separated path helpers with the usual lexical rules ("." and ".." resolved
// without touching the file system), plus absolute paths and directory creation.
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"

namespace zevo::common {

// The shortest lexically equal path: repeated separators merged, "." elements dropped,
// ".." elements resolved against the element before them (kept at the start of a relative
// path, dropped at the root), no trailing separator. The empty path gives ".".
std::string CleanPath(std::string_view path);
// a and b joined with "/" and cleaned; empty parts are ignored, all empty gives "".
std::string JoinPath(std::string_view a, std::string_view b);
// The last element, trailing slashes ignored ("" gives ".", "/" gives "/").
std::string_view BaseName(std::string_view path);
// Everything but the last element, cleaned: "a/b/c" gives "a/b", "c" and "" give ".".
std::string DirName(std::string_view path);
// The last extension of the last element, dot included ("" when it has none).
std::string_view Extension(std::string_view path);
// The path made absolute against the working directory, cleaned. Fails when the working
// directory cannot be had: "getwd: <reason>".
Result<std::string> AbsPath(std::string_view path);
// Creates the directory and every missing parent with the given permissions (before the
// process mask); an existing directory is fine. Errors read "mkdir <path>: <reason>".
Status MkdirAll(std::string_view path, unsigned mode = 0777);

}  // namespace zevo::common
