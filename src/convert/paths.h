// The intake's path helpers are the shared ones.
#pragma once

#include "common/paths.h"

namespace zevo::convert {

using common::BaseName;
using common::CleanPath;
using common::DirName;
using common::Extension;
using common::JoinPath;

}  // namespace zevo::convert
