/*
 * Turns the logging settings into one logger by collecting sinks: console sinks first, then a file
 * sink, with the panic log set up just before the log file. Files are opened through a helper that
 * accepts regular files alone and reports whether it created them; when that fails, a uniquely
 * named file in the temporary directory takes over. A failed panic log is skipped, but a log file
 * that fails in both places ends the assembly with an error. The redirect warning has to wait
 * until the logger exists, so its details are carried along in local strings.
 */
#include "utils/log/assemble.h"

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "utils/log/crash.h"
#include "utils/log/encoder.h"
#include "utils/log/sinks.h"

namespace zevo::utils::log {
namespace {

// An open descriptor with the path it was really opened at, which differs from the configured path
// after a fallback. Nothing closes fd automatically; whoever receives the struct must close it or
// pass it on.
struct OpenedFile {
    int fd = -1;
    std::string path;
    bool created = false;
};

common::Error NotRegular(const std::string& path, mode_t mode) {
    const char* what = S_ISLNK(mode)                     ? "a symbolic link"
                       : S_ISFIFO(mode)                  ? "a FIFO"
                       : S_ISCHR(mode) || S_ISBLK(mode)  ? "a device"
                       : S_ISDIR(mode)                   ? "a directory"
                       : S_ISSOCK(mode)                  ? "a socket"
                                                         : "something else";
    return common::Errorf("{} is {}, not a regular file", path, what);
}

// Opens path for writing with permissions 0644, creating it when missing, appending
// or truncating; tells whether this call created the file. Only a regular file is
// written: a symbolic link in its place is not followed, and a FIFO or a device is
// opened without waiting and refused, so the run neither writes through them nor stalls.
common::Result<OpenedFile> OpenLogFile(const std::string& path, bool append) {
    // O_NONBLOCK makes opening a FIFO that has no reader fail at once instead of blocking, and
    // O_NOFOLLOW makes a symbolic link fail.
    const int flags = O_WRONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | (append ? O_APPEND : 0);
    OpenedFile f{-1, path, true};
    // O_EXCL lets this open succeed only if the file is new, which is how created is known without
    // a separate, racy existence check. EEXIST leads to a second open without O_CREAT.
    f.fd = ::open(path.c_str(), flags | O_CREAT | O_EXCL, 0644);
    if (f.fd < 0 && errno == EEXIST) {
        f.created = false;
        f.fd = ::open(path.c_str(), flags);
    }
    if (f.fd < 0) {
        // Saved because the lstat below may overwrite errno.
        const int err = errno;
        struct stat st {};
        if (::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return common::Fail(NotRegular(path, st.st_mode));
        return common::Fail(common::ErrnoError("open", path, err));
    }
    struct stat st {};
    // Checked on the descriptor rather than the path, so the answer concerns the very file that
    // was opened, for instance a device that opened successfully.
    if (::fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(f.fd);
        return common::Fail(NotRegular(path, st.st_mode));
    }
    // Truncation waits until the file is known to be regular, which O_TRUNC in the open flags
    // would not allow. New or already empty files skip it.
    if (!append && !f.created && st.st_size > 0 && ::ftruncate(f.fd, 0) != 0) {
        const int err = errno;
        ::close(f.fd);
        return common::Fail(common::ErrnoError("truncate", path, err));
    }
    return f;
}

std::string TempDir() {
    const char* dir = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset.
    return dir != nullptr && *dir != '\0' ? std::string(dir) : std::string("/tmp");
}

// A new file "<prefix>*<suffix>" in the temporary directory, "*" made unique.
common::Result<OpenedFile> CreateTempLog(std::string_view prefix, std::string_view suffix) {
    std::string dir = TempDir();
    std::string tmpl = dir + "/" + std::string(prefix) + "XXXXXX" + std::string(suffix);
    // Replaces the XXXXXX inside tmpl in place, so tmpl then holds the real path; the suffix
    // length tells it where the six characters end.
    int fd = ::mkostemps(tmpl.data(), static_cast<int>(suffix.size()), O_CLOEXEC);
    if (fd < 0) {
        return common::Fail(common::ErrnoError(
            "createtemp", dir + "/" + std::string(prefix) + "*" + std::string(suffix), errno));
    }
    return OpenedFile{fd, tmpl, true};
}

}  // namespace

common::Result<Logger> Assemble(const Settings& settings) {
    // True only with a non-null report, so later uses guarded by it may dereference the pointer.
    const bool reporting = settings.report != nullptr && settings.report->Active();
    std::vector<std::shared_ptr<Sink>> sinks;

    // Console: each stream decides colour and time by whether it is a terminal;
    // standard error carries error messages only.
    if (settings.console_level == "debug" || settings.console_level == "normal") {
        const bool err_tty = IsTerminal(settings.err);
        const bool out_tty = IsTerminal(settings.out);
        LineFormat err_fmt{.time = !err_tty, .color = err_tty, .caller = false, .plain_errors = true};
        LineFormat out_fmt{.time = !out_tty, .color = out_tty, .caller = false, .plain_errors = false};
        Level out_min = settings.console_level == "debug" ? Level::Debug : Level::Info;
        if (settings.keep_stdout_free) {
            sinks.push_back(std::make_shared<StreamSink>(settings.err, out_min, Level::Fatal, err_fmt));
        } else {
            sinks.push_back(std::make_shared<StreamSink>(settings.err, Level::Error, Level::Fatal, err_fmt));
            sinks.push_back(std::make_shared<StreamSink>(settings.out, out_min, Level::Warn, out_fmt));
        }
    }

    const std::string file_level = reporting ? "debug" : settings.file_level;
    // An active report overrides the settings: file_mode "append" with file_level "normal" still
    // gives a truncated file at debug level.
    const bool append = !reporting && settings.file_mode == "append";
    std::string redirected, redirect_cause;
    if (file_level == "debug" || file_level == "normal") {
        if (!settings.panic_destination.empty()) {
            // The report of an earlier crash is never truncated away: new ones follow it.
            auto panic = OpenLogFile(settings.panic_destination, true);
            if (!panic) panic = CreateTempLog("zevo-panic.", ".log");
            if (panic) {
                SetCrashOutput(panic->fd, panic->path, panic->created);
                if (reporting) settings.report->Store("panic.log", panic->path);
                ::close(panic->fd);
            }
        }

        auto file = OpenLogFile(settings.destination, append);
        if (!file) {
            // Must be read before file is reassigned below, or the reason for the redirect is
            // lost.
            redirect_cause = file.error().Message();
            file = CreateTempLog("zevo.", ".log");
            if (!file) {
                return common::Fail(common::Error::WrapWith(
                    file.error(), fmt::format("unable to access file log destination ({}): {}", settings.destination,
                                              file.error().Message())));
            }
            redirected = file->path;
        }
        if (reporting) settings.report->Store("final.log", file->path);
        LineFormat file_fmt{.time = true, .color = false, .caller = true, .plain_errors = false};
        Level file_min = file_level == "debug" ? Level::Debug : Level::Info;
        // Unlike the panic descriptor, this one is left open here, since the sink writes through
        // it.
        sinks.push_back(std::make_shared<FileSink>(file->fd, file_min, file_fmt));
    }

    Logger logger(std::move(sinks));
    // Logged through the finished sinks, so the notice can reach the console as well as the
    // replacement file.
    if (!redirected.empty())
        logger.Warn("Log file was redirected to new location",
                    {String("location", redirected), String("reason", redirect_cause)});
    return logger.Named("zevo");
}

}  // namespace zevo::utils::log
