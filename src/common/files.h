// Whole-file reading for the small files the program loads by name (configuration,
// stylesheets, covers).
#pragma once

#include <string>

#include "common/error.h"

namespace zevo::common {

// The bytes of the file at path. Errors are the system's, as "open <path>: <cause>" or
// "read <path>: <cause>".
Result<std::string> ReadFile(const std::string& path);

}  // namespace zevo::common
