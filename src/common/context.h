// The context passed first to long operations: a cancellation token (SIGINT and
// SIGTERM request a stop) and the run environment.
#pragma once

#include <stop_token>

#include "common/error.h"

namespace zevo::state {
struct LocalEnv;
}

namespace zevo::common {

struct Context {
    std::stop_token stop;
    state::LocalEnv* env = nullptr;

    bool Canceled() const { return stop.stop_requested(); }
    // The cancellation error when the context was cancelled, else nothing.
    Status Err() const {
        if (Canceled()) return Fail(ErrCanceled());
        return Ok();
    }
};

}  // namespace zevo::common
