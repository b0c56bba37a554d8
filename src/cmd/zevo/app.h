// The zevo program: its command tree, the start and stop hooks around every command,
// the error handlers and the exit status.
#pragma once

#include <string>
#include <vector>

#include "cmd/zevo/cli.h"
#include "common/context.h"
#include "common/error.h"
#include "convert/run.h"

namespace zevo::state {
struct LocalEnv;
}

namespace zevo::cmd {

// The version text: "1.9.5 (<tool chain>) : <source revision>".
std::string VersionText();
std::string_view ProgramVersion();  // "1.9.5"
std::string_view ToolchainVersion();
std::string_view SourceRevision();

// The command tree: global options config/c and debug/d, commands convert and
// dumpconfig.
const AppSpec& ZevoSpec();

// What one run knows besides the environment in the context.
struct RunState {
    std::vector<std::string> process_args;  // the whole argument list, program name first
    Invocation inv;
    bool cfg_set = false;      // the configuration was loaded
    bool log_set = false;      // the root logger exists
    bool err_was_handled = false;  // the final error has been logged
};

// Expands the destinations of the log file, the panic log and the debug report from
// their templates (the invocation values come from the raw arguments) and creates
// their folders.
common::Status ResolveArtifacts(state::LocalEnv& env, const RunState& run);

// Hooks and handlers.
common::Status InitializeAppContext(const common::Context& ctx, RunState& run);
common::Status DestroyAppContext(const common::Context& ctx, RunState& run);
void ExitErrHandler(const common::Context& ctx, RunState& run, const common::Error& err);
void SubcommandNotFoundHandler(const common::Context& ctx, RunState& run, const std::string& name);

// Actions.
common::Status OutputConfiguration(const common::Context& ctx, RunState& run);
common::Status ConvertAction(const common::Context& ctx, RunState& run);
// The convert command line as the driver receives it.
convert::Options ConvertOptions(const RunState& run);

// Runs the command tree over the process arguments (program name first) and returns
// the command's result; help and version are printed to standard output.
common::Status RunApp(const common::Context& ctx, RunState& run);

// The whole program: environment, signals, the run and the exit status.
int Main(int argc, char** argv);

}  // namespace zevo::cmd
