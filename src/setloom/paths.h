// Lexical path operations with the behaviour of the usual slash-separated path helpers
// ("." and ".." resolved without touching the file system), plus directory creation.
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"

namespace zevo::setloom {

// The shortest lexically equal path: repeated separators merged, "." elements dropped,
// ".." elements resolved against the element before them (kept at the start of a relative
// path, dropped at the root), no trailing separator. The empty path gives ".".
std::string CleanPath(std::string_view path);
// Everything but the last element, cleaned: "a/b/c" gives "a/b", "c" and "" give ".".
std::string DirPath(std::string_view path);
// The path made absolute against the working directory, cleaned. Fails when the working
// directory cannot be had: "getwd: <reason>".
common::Result<std::string> AbsPath(std::string_view path);
// Creates the directory and every missing parent with the given permissions (before the
// process mask); an existing directory is fine. Errors read "mkdir <path>: <reason>".
common::Status MkdirAll(std::string_view path, unsigned mode = 0777);

}  // namespace zevo::setloom
