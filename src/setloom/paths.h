// The processor's path helpers are the shared ones.
#pragma once

#include "common/paths.h"

namespace zevo::setloom {

using common::AbsPath;
using common::CleanPath;
using common::MkdirAll;
inline std::string DirPath(std::string_view path) { return common::DirName(path); }

}  // namespace zevo::setloom
