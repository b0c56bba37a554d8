/*
 * Builds the run environment, hands it around through the context and reads the built-in images,
 * treating a missing image or a context without an environment as a panic.
 */
#include "state/local_env.h"

#include "common/embed.h"
#include "common/panic.h"

namespace zevo::embed {
std::span<const EmbeddedFile> state_builtin();
}

namespace zevo::state {

namespace {

// The view refers to the embedded file's own data, not to a copy.
std::string_view MustReadBuiltin(std::string_view name, std::string_view what) {
    const auto* f = embed::Find(embed::state_builtin(), name);
    if (!f) common::ThrowPanic(std::string(what) + std::string(name) + ": file does not exist");
    return f->data;
}

}  // namespace

std::unique_ptr<LocalEnv> LocalEnv::New() {
    std::unique_ptr<LocalEnv> env(new LocalEnv());
    env->started_ = std::chrono::system_clock::now();
    for (std::string_view pos : common::kVignettePosNames) {
        std::string name = "vignettes/" + std::string(pos) + ".svg";
        env->DefaultVignettes[common::VignettePos(std::string(pos))] =
            MustReadBuiltin(name, "embedded vignette missing: ");
    }
    return env;
}

void LocalEnv::RestoreStdLog() {
    Log.Flush();
    if (restore_) {
        // Moved out and cleared before the call, so a restorer runs at most once, even if it calls
        // back into this method; a later call only flushes.
        auto f = std::move(restore_);
        restore_ = nullptr;
        f();
    }
}

common::Context ContextWithEnv(common::Context ctx, LocalEnv* env) {
    // Only the pointer is stored: env must outlive the contexts that carry it.
    ctx.env = env;
    return ctx;
}

LocalEnv& EnvFrom(const common::Context& ctx) {
    if (!ctx.env) common::ThrowPanic("localenv not found in context");
    return *ctx.env;
}

std::string_view DefaultCoverSVG() { return MustReadBuiltin("default-cover.svg", "embedded file missing: "); }

std::string_view PreparedKindleCover() { return MustReadBuiltin("default-cover-kindle.jpg", "embedded file missing: "); }

}  // namespace zevo::state
