// Publishing finished output files: the temporary file a writer filled is moved to
// its final name in one step, without clobbering an existing file unless asked to.
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"

namespace zevo::utils::filepub {

// Moves temp_path to final_path, its bytes flushed to disk first. With overwrite it
// replaces a regular file there (taking over its permission bits) or a symbolic link
// (not its target), in one step; anything else there (a directory, a FIFO, a device) is
// refused with "output path exists and is not a regular file: <final>" and left as it
// was. Without overwrite the rename is exclusive and fails with the system's
// file-exists cause when final_path exists; where the file system has no exclusive
// rename, a hard link from final_path to temp_path is made instead (it fails the same
// way), and temp_path then remains as a second link that the caller removes.
// Errors read "rename <temp> <final>: <cause>" or "link <temp> <final>: <cause>".
common::Status Publish(std::string_view temp_path, std::string_view final_path, bool overwrite);

// Creates a new empty file with a unique name ".zevo-output-<random>.tmp" in the
// folder of output_path (which must exist), exclusively and with permissions 0644
// (less the umask), and returns its path. The file stays in place: the writer
// writes into it (opening it with truncation) and Publish moves it.
common::Result<std::string> ReserveTempFile(std::string_view output_path);

// The prefix and suffix of reserved temporary names.
inline constexpr std::string_view kTempPrefix = ".zevo-output-";
inline constexpr std::string_view kTempSuffix = ".tmp";

namespace detail {
// The exclusive rename (renameat2 with RENAME_NOREPLACE); replaceable so that the
// hard-link fallback can be exercised where the system does support it.
using ExclusiveRenameFn = int (*)(const char* from, const char* to);
common::Status PublishWith(std::string_view temp_path, std::string_view final_path, bool overwrite,
                           ExclusiveRenameFn exclusive_rename);
}  // namespace detail

}  // namespace zevo::utils::filepub
