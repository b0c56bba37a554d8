// The destinations of the files a run makes besides its books.
#include "cmd/zevo/app.h"
#include "config/artifacts.h"
#include "state/local_env.h"

namespace zevo::cmd {

common::Status ResolveArtifacts(state::LocalEnv& env, const RunState& run) {
    // The templates see the invocation as the raw arguments tell it.
    std::span<const std::string> raw(run.process_args);
    if (!raw.empty()) raw = raw.subspan(1);
    auto values = config::InvocationArtifactValues(env.Started(), ZevoSpec().name, raw);
    return config::ResolveArtifactTemplates(env.Cfg, values);
}

}  // namespace zevo::cmd
