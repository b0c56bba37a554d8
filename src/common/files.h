// Whole-file reading for the files the program loads by name (configuration, stylesheets,
// covers, vignettes), and whole-file writing for outputs and dumps.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/error.h"

namespace zevo::common {

// The bytes of the regular file at path (a symbolic link to one will do), at most
// max_size of them. The file is opened without blocking, so a FIFO or a device in its
// place is refused instead of stalling the run or feeding it without end. what names the
// file in the refusals: "<what> "<path>" is not a regular file" and
// "<what> "<path>" is larger than <max_size> bytes"; other errors are the system's, as
// "open <path>: <cause>" or "read <path>: <cause>".
Result<std::string> ReadFile(const std::string& path, std::uint64_t max_size, std::string_view what);

// Writes data to path, creating it with permissions mode or truncating it. Errors are
// the system's, as "open <path>: <cause>", "write <path>: <cause>" or
// "close <path>: <cause>".
Status WriteFile(const std::string& path, std::string_view data, unsigned mode = 0644);

// Writes all of data to an open descriptor, again where a call is interrupted or
// writes part; a failure is "write <path>: <cause>".
Status WriteAll(int fd, std::string_view data, const std::string& path);

// A file for reading and writing in dir that has no name (O_TMPFILE, else a named one
// unlinked at once), for data held out of memory until the process reads it back; -1,
// with errno set, when none can be made.
int OpenUnlinkedFile(const std::string& dir);

}  // namespace zevo::common
