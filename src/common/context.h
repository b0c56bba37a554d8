// The context passed first to long operations: a cancellation token (SIGINT and
// SIGTERM request a stop) and the run environment.
#pragma once

#include <atomic>
#include <stop_token>
#include <string_view>

#include "common/error.h"

namespace zevo::state {
struct LocalEnv;
}

namespace zevo::common {

struct Context;

// Called with the context and the name of every check point a run reaches, before the
// check (tests install one to interrupt a run at a chosen point). Null when none is
// installed; it may be called from several threads at once.
using CheckPointHook = void (*)(const Context& ctx, std::string_view where);
inline std::atomic<CheckPointHook> checkPointHook{nullptr};
inline void SetCheckPointHook(CheckPointHook hook) { checkPointHook.store(hook); }

struct Context {
    std::stop_token stop;
    state::LocalEnv* env = nullptr;

    bool Canceled() const { return stop.stop_requested(); }
    // The cancellation error when the context was cancelled, else nothing.
    Status Err() const {
        if (Canceled()) return Fail(ErrCanceled());
        return Ok();
    }
    // Err at a named point inside a long loop: two atomic loads when nothing is wrong,
    // cheap enough for every chapter, image or few thousand paragraphs.
    Status Check(std::string_view where) const {
        if (CheckPointHook hook = checkPointHook.load(std::memory_order_relaxed); hook != nullptr) [[unlikely]]
            hook(*this, where);
        return Err();
    }
};

}  // namespace zevo::common
