// The destinations of the files a run makes besides its books.
#include "cmd/zevo/app.h"
#include "state/local_env.h"

namespace zevo::cmd {

// Temporary: until destination templates are expanded, each destination is its
// template text as written.
common::Status ResolveArtifacts(state::LocalEnv& env, const RunState& run) {
    (void)env;
    (void)run;
    return common::Ok();
}

}  // namespace zevo::cmd
