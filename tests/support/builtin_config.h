// Test helper: the built-in configuration.
#pragma once

#include "config/config.h"

namespace zevo::testing {

// The built-in configuration, loaded once per test program; a load that fails fails
// the test that asked first and leaves a default configuration.
const config::Config& BuiltinConfig();

}  // namespace zevo::testing
