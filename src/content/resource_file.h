// Reading a file that a stylesheet names, confined to one directory. Used by the
// stylesheet pass; kept apart because it is the one place where book content chooses a
// file on disk.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "common/error.h"

namespace zevo::content {

// The largest file a stylesheet may have packaged.
inline constexpr std::uint64_t kMaxResourceFileSize = 256ull << 20;

// The bytes of the regular file that ref names below base_dir. ref is a slash-separated
// path read as it stands (nothing is decoded) and must be clean and relative: not empty,
// no leading or trailing "/", no empty, "." or ".." element. The file is opened relative
// to a descriptor of base_dir, and every step of the way, symbolic links included, must
// stay beneath it (a relative link that stays inside is followed; an absolute one, or
// one that climbs out, is refused), so that swapping a folder for a link while the file
// is looked up cannot reach outside. The opened file itself must be a regular file of
// at most kMaxResourceFileSize bytes. The error names the cause ("open sub/a.ttf: no
// such file or directory", an unclean path, a path that resolves outside the
// directory, not a regular file, too large).
common::Result<std::string> ReadFileBelow(std::string_view base_dir, std::string_view ref);

namespace detail {
struct BelowOptions {
    // Resolve with openat2(RESOLVE_BENEATH) where the kernel has it; false takes the
    // walk one component at a time that stands in for it elsewhere.
    bool use_openat2 = true;
    // Called between the steps of the lookup (after the directory is opened, after
    // each component), so that a test can change the tree at each of them.
    std::function<void()> between_steps;
};
common::Result<std::string> ReadFileBelowWith(std::string_view base_dir, std::string_view ref,
                                              const BelowOptions& options);
}  // namespace detail

}  // namespace zevo::content
