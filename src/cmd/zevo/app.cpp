/*
 * Describes the program's command line, parses the process arguments against that description and
 * runs the chosen command between a start hook and a stop hook. Main creates the environment and
 * the context, starts the signal watcher and calls RunApp, which either prints help or the version
 * at once or goes through start hook, action and stop hook. RunState is the state they share:
 * parsing fills its invocation, and the hooks, handlers and actions receive it by reference.
 * Failures travel back as a Status, which Main turns into the exit status.
 */
#include "cmd/zevo/app.h"

#include <cstdio>

#include "common/enums.h"
#include "common/strings.h"
#include "cmd/zevo/revision.h"
#include "cmd/zevo/signals.h"
#include "state/local_env.h"

namespace zevo::cmd {

using common::Error;
using common::Status;

std::string_view ProgramVersion() { return ZEVO_VERSION; }
std::string_view ToolchainVersion() {
#if defined(__clang__)
    return "clang " __clang_version__;
#elif defined(__GNUC__)
    return "g++ " __VERSION__;
#else
    return "unknown";
#endif
}
std::string_view SourceRevision() { return ZEVO_REVISION; }

std::string VersionText() {
    return std::string(ProgramVersion()) + " (" + std::string(ToolchainVersion()) + ") : " +
           std::string(SourceRevision());
}

namespace {

// CommandHelp appends this text verbatim after the option table and adds no line end of its own,
// so the text must finish with one.
constexpr std::string_view kConvertAppendix =
    "SOURCE:\n"
    "    path to fb2 file(s) to process, following formats are supported:\n"
    "        path to a file: \"[path_to_file]file.fb2\"\n"
    "        path to a directory: \"[path_to_directory]directory\" - recursively process all files under directory "
    "(symbolic links are not followed)\n"
    "        path to archive with path inside archive to a particular fb2 file: "
    "\"[path_to_archive]archive.zip[path_in_archive]/file.fb2\"\n"
    "        path to archive with path inside archive: \"[path_to_archive]archive.zip[path_in_archive]\" - "
    "recursively process all fb2 files under archive path\n"
    "\n"
    "\tWhen working on archive recursively only fb2 files will be considered,\n"
    "\tprocessing of archives inside archives is not supported.\n"
    "\n"
    "DESTINATION:\n"
    "    always a path, output file name(s) and extension will be derived from other parameters\n"
    "    if absent - current working directory\n"
    "\n"
    "OUTPUT FILE:\n"
    "    --output-file/-o writes a single SOURCE book to exact output FILE. It cannot be used with DESTINATION\n"
    "    or recursive directory/archive conversion.\n";

constexpr std::string_view kDumpconfigAppendix =
    "DESTINATION:\n"
    "    file name to write configuration to, if absent - STDOUT\n"
    "\n"
    "Produces file with actual \"active\" configuration values which is composition of\n"
    "default values and values specified in configuration file. To see default\n"
    "configuration embedded into the program use --default flag.\n";

// An option that takes a value. A word between backticks in usage becomes the value's placeholder
// in the help.
OptionSpec Text(std::string name, std::vector<std::string> aliases, std::string def, std::string usage) {
    return {std::move(name), std::move(aliases), true, std::move(def), std::move(usage)};
}
// An option without a value. The empty default is not what a reader gets: SetDefault stores
// "false" for it.
OptionSpec Switch(std::string name, std::vector<std::string> aliases, std::string usage) {
    return {std::move(name), std::move(aliases), false, "", std::move(usage)};
}

// Taken from the enum's own name table, so the help for --to follows that table without a second
// list here.
std::string FormatNames() {
    std::vector<std::string> names;
    for (auto n : common::EnumSpec<common::OutputFmt>::kNames) names.emplace_back(n);
    return common::Join(names, ", ");
}

AppSpec BuildSpec() {
    AppSpec app;
    app.name = "zevo";
    app.usage = "conversion engine for fiction book (FB2) files";
    app.version = VersionText();
    // Order matters for display only: the help lists options and commands in the order they are
    // given here.
    app.global_options = {
        Text("config", {"c"}, "", "load configuration from `FILE` (YAML)"),
        Switch("debug", {"d"}, "changes program behavior to help troubleshooting, produces report archive"),
    };
    CommandSpec convert;
    convert.name = "convert";
    convert.usage = "Converts FB2 file(s) to specified format";
    convert.args_usage = "SOURCE [DESTINATION]";
    // The default is the name of the enum's value 0, so reordering the enum changes the default
    // output type.
    convert.options = {
        Text("to", {}, common::String(common::OutputFmt(0)),
             "conversion output `TYPE` (supported types: " + FormatNames() + ")"),
        Switch("ebook", {"eb"}, "for Kindle formats generate as ebook (EBOK) instead of personal document (PDOC)"),
        Text("asin", {}, "", "set ASIN (10 chars, A-Z0-9); used only for Kindle formats"),
        Text("kfx-compression", {}, "",
             "override KFX/AZW8 compression `MODE` (none or lzma); otherwise use configuration"),
        Switch("no-cover", {}, "omit existing or generated cover; ignored with a warning for Kindle formats"),
        Text("output-file", {"o"}, "", "write single-book conversion to exact output `FILE`"),
        Switch("nodirs", {"nd"}, "when producing output do not keep input directory structure"),
        Switch("overwrite", {"ow"}, "continue even if destination exists, overwrite files"),
        Text("force-zip-cp", {}, "",
             "Force `ENCODING` for ALL non UTF-8 file names in processed archives "
             "(see https://www.iana.org/assignments/character-sets/ for names)"),
    };
    convert.help_appendix = std::string(kConvertAppendix);
    CommandSpec dumpconfig;
    dumpconfig.name = "dumpconfig";
    dumpconfig.usage = "Dumps either default or actual configuration (YAML)";
    dumpconfig.args_usage = "DESTINATION";
    dumpconfig.options = {Switch("default", {}, "output default embedded configuration")};
    dumpconfig.help_appendix = std::string(kDumpconfigAppendix);
    app.commands = {std::move(convert), std::move(dumpconfig)};
    return app;
}

// Writes by length, because a string_view need not end in a zero byte.
void Print(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

// Keeps every failure: two errors become one joined error, a single one is returned as it is, and
// success needs both sides to succeed.
Status JoinStatus(Status a, Status b) {
    if (a && b) return a;
    if (!a && !b) return common::Fail(Error::Join({a.error(), b.error()}));
    return a ? b : a;
}

}  // namespace

// Built once and kept until the process ends. It has to live that long because an Invocation holds
// pointers to commands inside it.
const AppSpec& ZevoSpec() {
    static const AppSpec spec = BuildSpec();
    return spec;
}

Status RunApp(const common::Context& ctx, RunState& run) {
    const AppSpec& app = ZevoSpec();
    std::span<const std::string> args(run.process_args);
    // Drops the program name. The check keeps subspan(1) from being applied to an empty list,
    // where it would be undefined.
    if (!args.empty()) args = args.subspan(1);
    run.inv = Parse(app, args);
    const Invocation& inv = run.inv;

    switch (inv.kind) {
        case Invocation::Kind::Help:
            Print(inv.help_for != nullptr ? CommandHelp(app, *inv.help_for) : RootHelp(app));
            return common::Ok();
        case Invocation::Kind::Version:
            Print(VersionLine(app) + "\n");
            return common::Ok();
        case Invocation::Kind::Error: {
            // The usage error takes the ordinary error road: no help, no "incorrect
            // usage" text of our own. The stop hook runs once the root had been
            // parsed, that is for an error in a command's options.
            Status result = common::Fail(inv.error);
            ExitErrHandler(ctx, run, inv.error);
            if (inv.error_in_command) {
                // InitializeAppContext has not run on this path, so the stop hook cannot count on
                // anything that the start hook sets up.
                Status stop = DestroyAppContext(ctx, run);
                if (!stop) ExitErrHandler(ctx, run, stop.error());
                result = JoinStatus(std::move(result), std::move(stop));
            }
            return result;
        }
        case Invocation::Kind::Run:
            break;
    }

    Status result = InitializeAppContext(ctx, run);
    // A failed start skips the action but still falls through to the stop hook below.
    if (!result) {
        ExitErrHandler(ctx, run, result.error());
    } else if (!inv.has_command_word) {
        // Neither this branch nor the next one changes result, so it keeps the start hook's
        // success.
        Print(RootHelp(app));
    } else if (inv.command == nullptr) {
        SubcommandNotFoundHandler(ctx, run, inv.command_word);
    } else {
        // The tree has just two commands, so whatever is not convert must be dumpconfig. A third
        // command needs its own case here, or it would dump the configuration.
        result = inv.command->name == "convert" ? ConvertAction(ctx, run) : OutputConfiguration(ctx, run);
        if (!result) ExitErrHandler(ctx, run, result.error());
    }
    // Runs after success and failure alike. Its error is reported separately and then joined, so
    // it does not hide the action's error.
    Status stop = DestroyAppContext(ctx, run);
    if (!stop) ExitErrHandler(ctx, run, stop.error());
    return JoinStatus(std::move(result), std::move(stop));
}

int Main(int argc, char** argv) {
    // The context receives only a raw pointer, so env has to outlive ctx. Declaring it first makes
    // it the last to be destroyed.
    auto env = state::LocalEnv::New();
    common::Context ctx = state::ContextWithEnv(common::Context{}, env.get());

    SignalWatcher signals;
    // Set before RunApp, which passes the same context on to the hooks and actions.
    ctx.stop = signals.Start();

    RunState run;
    run.process_args.assign(argv, argv + argc);
    Status result = RunApp(ctx, run);

    signals.Stop();
    // An interrupted run never ends as a success, even when its last book was done.
    if (result && ctx.Canceled()) result = common::Fail(common::ErrCanceled());
    if (!result) {
        // An error that no logger has recorded is not lost.
        if (!run.err_was_handled)
            std::fprintf(stderr, "Program ended with error: %s\n", result.error().Message().c_str());
        // The exit status is 1 for any failure, whether it was logged earlier or printed just
        // above.
        return 1;
    }
    return 0;
}

}  // namespace zevo::cmd
