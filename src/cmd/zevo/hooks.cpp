// The start and stop hooks around every command, and the error handlers.
#include <filesystem>

#include "cmd/zevo/app.h"
#include "config/config.h"
#include "report/report.h"
#include "state/local_env.h"
#include "utils/log/crash.h"
#include "utils/log/stdlog.h"

namespace zevo::cmd {

using common::Error;
using common::Fail;
using common::Ok;
using common::Status;
namespace log = utils::log;

namespace {

std::string BaseName(std::string_view path) { return std::filesystem::path(path).filename().string(); }

// The root's positional arguments: the command word and the command's arguments.
std::vector<std::string> ParsedArgs(const Invocation& inv) {
    std::vector<std::string> out;
    if (!inv.has_command_word) return out;
    out.reserve(inv.args.size() + 1);
    out.push_back(inv.command_word);
    out.insert(out.end(), inv.args.begin(), inv.args.end());
    return out;
}

// dumpconfig writing to standard output keeps that stream for the YAML alone.
bool KeepStdoutFree(const Invocation& inv) {
    return inv.command != nullptr && inv.command->name == "dumpconfig" && inv.args.empty();
}

}  // namespace

Status InitializeAppContext(const common::Context& ctx, RunState& run) {
    const Invocation& inv = run.inv;
    // Without a command word there is nothing to prepare: the root help follows.
    if (!inv.has_command_word) return Ok();

    state::LocalEnv& env = state::EnvFrom(ctx);
    const std::string config_file = inv.options.Text("config");

    auto cfg = config::LoadConfiguration(config_file);
    if (!cfg) return Fail(Error::Wrap(cfg.error(), "unable to prepare configuration"));
    env.Cfg = std::move(*cfg);
    run.cfg_set = true;

    if (auto s = ResolveArtifacts(env, run); !s)
        return Fail(Error::Wrap(s.error(), "unable to prepare artifact paths"));

    if (inv.options.Switch("debug")) {
        auto rpt = report::Report::Prepare(env.Cfg.Reporting.Destination());
        if (!rpt) return Fail(Error::Wrap(rpt.error(), "unable to prepare debug reporter"));
        env.Rpt = std::move(*rpt);
        if (!config_file.empty()) {
            // The effective configuration goes with the report; a configuration that
            // cannot be written out is no reason to stop the run.
            if (auto dumped = config::Dump(env.Cfg))
                env.Rpt.StoreData("config/" + BaseName(config_file), std::move(*dumped));
        }
    }

    auto logger = env.Cfg.Logging.Prepare(&env.Rpt, KeepStdoutFree(inv));
    if (!logger) return Fail(Error::Wrap(logger.error(), "unable to prepare logs"));
    env.Log = std::move(*logger);
    run.log_set = true;

    env.SetStdLogRestorer(log::RedirectStdLog(env.Log));

    env.Log.Debug("Program started", {log::Strings("args", run.process_args), log::String("ver", ProgramVersion()),
                                      log::String("runtime", ToolchainVersion()),
                                      log::String("hash", SourceRevision())});
    if (env.Rpt.Active()) {
        if (env.Rpt.RedirectCause().empty())
            env.Log.Info("Creating debug report", {log::String("location", env.Rpt.Name())});
        else
            env.Log.Info("Creating debug report", {log::String("location", env.Rpt.Name()),
                                                   log::String("reason", env.Rpt.RedirectCause())});
    }
    if (config_file.empty()) env.Log.Info("Using defaults (no configuration file)");
    return Ok();
}

Status DestroyAppContext(const common::Context& ctx, RunState& run) {
    state::LocalEnv& env = state::EnvFrom(ctx);
    std::vector<Error> errs;

    if (run.log_set) {
        env.Log.Debug("Program ended",
                      {log::Duration("elapsed", env.Uptime()), log::Strings("parsed args", ParsedArgs(run.inv))});
    }
    env.RestoreStdLog();
    if (auto s = env.Rpt.Close(); !s) errs.push_back(Error::Wrap(s.error(), "unable to close debug report"));
    // The panic log stays only when something was written to it (or it was there
    // before this run).
    if (run.cfg_set) {
        if (auto s = log::ReleasePanicLog(); !s) errs.push_back(s.error());
    }
    if (errs.empty()) return Ok();
    if (errs.size() == 1) return Fail(std::move(errs.front()));
    return Fail(Error::Join(std::move(errs)));
}

void ExitErrHandler(const common::Context& ctx, RunState& run, const Error& err) {
    if (!run.log_set) return;
    state::EnvFrom(ctx).Log.Error("Program ended with error", {log::Err(err)});
    run.err_was_handled = true;
}

void SubcommandNotFoundHandler(const common::Context& ctx, RunState& /*run*/, const std::string& name) {
    state::EnvFrom(ctx).Log.Warn("Unknown command, nothing to do", {log::String("command", name)});
}

}  // namespace zevo::cmd
