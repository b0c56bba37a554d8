/*
 * Runs the load inside the initialiser of a function-local static, so it happens on the first call
 * and is not retried after a failure.
 */
#include "support/builtin_config.h"

#include <gtest/gtest.h>

namespace zevo::testing {

const config::Config& BuiltinConfig() {
    static const config::Config cfg = [] {
        auto loaded = config::LoadConfiguration("");
        if (!loaded) {
            ADD_FAILURE() << loaded.error().Message();
            return config::Config{};
        }
        return *loaded;
    }();
    return cfg;
}

}  // namespace zevo::testing
