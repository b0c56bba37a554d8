// Writing the debug report's ZIP archive into an already open file.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace zevo::report {

struct ArchiveItem {
    std::string name;
    std::string_view data;  // the bytes of an item held in memory
    std::string path;       // the file of an item read from disk
    bool from_file = false;
    // The time of an item held in memory; a file's item carries the file's
    // modification time.
    std::chrono::system_clock::time_point time;
};

// Writes a ZIP archive of items, in the given order, over the file open at fd (read
// and write; truncated first). Every entry is deflated and carries its time as DOS
// time in the local zone and in an extended timestamp field. A file item whose path
// is not a regular file when the archive is written is skipped; the first item that
// cannot be added (a file that cannot be opened included) ends the list, and what
// was added before it is still written.
common::Status WriteZip(int fd, const std::vector<ArchiveItem>& items);

}  // namespace zevo::report
