// The dumpconfig command: the built-in or the effective configuration as YAML.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "cmd/zevo/app.h"
#include "config/config.h"
#include "setloom/process.h"
#include "state/local_env.h"

namespace zevo::cmd {

using common::Error;
using common::Fail;
using common::Ok;
using common::Status;
namespace log = utils::log;

namespace {

// A write may take fewer bytes than offered, so the loop drops what was taken and offers the rest.
// Empty data succeeds without a call; path serves the error message only.
Status WriteAll(int fd, const std::string& path, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return Fail(common::ErrnoError("write", path, errno));
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return Ok();
}

// The whole YAML is built before the first byte is written, so a failure to build it writes
// nothing to fd. The descriptor stays the caller's to close.
Status Output(state::LocalEnv& env, const RunState& run, int fd, const std::string& file) {
    const bool builtin = run.inv.options.Switch("default");
    auto yaml = builtin ? setloom::Process(config::ConfigTmpl(), config::RequiredOptions()) : config::Dump(env.Cfg);
    if (!yaml) return Fail(Error::Wrap(yaml.error(), "unable to get configuration"));

    env.Log.Info("Outputting configuration",
                 {log::String("state", builtin ? "default" : "actual"), log::String("file", file)});
    // Anything already buffered for standard output goes first.
    if (fd == STDOUT_FILENO) std::fflush(stdout);
    // For standard output, file holds only the label "STDOUT" for the log, so errors name the
    // device instead.
    if (auto s = WriteAll(fd, fd == STDOUT_FILENO ? "/dev/stdout" : file, *yaml); !s)
        return Fail(Error::Wrap(s.error(), "unable to write configuration"));
    return Ok();
}

}  // namespace

// Extra destinations are logged and ignored, and the first one is still written.
Status OutputConfiguration(const common::Context& ctx, RunState& run) {
    state::LocalEnv& env = state::EnvFrom(ctx);
    const auto& args = run.inv.args;
    if (args.size() > 1) {
        env.Log.Warn("Malformed command line, too many destinations",
                     {log::Strings("ignoring", std::vector<std::string>(args.begin() + 1, args.end()))});
    }
    if (args.empty()) return Output(env, run, STDOUT_FILENO, "STDOUT");

    const std::string& path = args.front();
    // An existing file is emptied already here, before Output builds the YAML.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        Error cause = common::ErrnoError("open", path, errno);
        return Fail(Error::WrapWith(cause, fmt::format("unable to create destination file '{}': {}", path,
                                                       cause.Message())));
    }
    Status result = Output(env, run, fd, path);
    // Close can report a write error that the system held back, so its failure turns a success
    // into an error. After a failed Output both errors are joined, so the first is not lost.
    if (::close(fd) != 0) {
        Error cause = common::ErrnoError("close", path, errno);
        result = result ? Status(Fail(cause)) : Status(Fail(Error::Join({result.error(), cause})));
    }
    return result;
}

}  // namespace zevo::cmd
