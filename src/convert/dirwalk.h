// A depth-first walk of a directory tree in byte order of names within each folder,
// never following symbolic links below the root.
#pragma once

#include <functional>
#include <string>
#include <sys/stat.h>

#include "common/error.h"

namespace zevo::convert {

// Called for each path: with its status, or with the error met reading it (a folder
// that cannot be listed is reported once more with the error and not descended). A
// returned error stops the walk and is its result.
using DirVisitFn = std::function<common::Status(const std::string& path, const struct stat* st,
                                                const common::Error* err)>;

// The root itself is visited first (its symbolic link, if it is one, followed).
common::Status WalkDir(const std::string& root, const DirVisitFn& visit);

}  // namespace zevo::convert
