// Reading a file that a stylesheet names, confined to one directory. Used by the
// stylesheet pass; kept apart because it is the one place where book content chooses a
// file on disk.
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"

namespace zevo::content {

// The bytes of the regular file that ref names below base_dir. ref is a slash-separated
// path read as it stands (nothing is decoded) and must be clean and relative: not empty,
// no leading or trailing "/", no empty, "." or ".." element. After every symbolic link
// is resolved the file must still lie inside the real path of base_dir. The error names
// the cause ("open sub/a.ttf: no such file or directory", an unclean path, a path that
// resolves outside the directory, not a regular file).
common::Result<std::string> ReadFileBelow(std::string_view base_dir, std::string_view ref);

}  // namespace zevo::content
