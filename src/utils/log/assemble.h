// Assembly of the program's root logger from the logging settings: the console split
// over standard output and standard error, the log file and the panic log.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "common/error.h"
#include "utils/log/log.h"

namespace zevo::utils::log {

// The debug report as the logging sees it: it forces the file log on and receives
// the paths of the log file and the panic log.
class FileRegistry {
public:
    virtual ~FileRegistry() = default;
    // True while a report is being written.
    virtual bool Active() const = 0;
    virtual void Store(std::string_view name, std::string_view path) = 0;
};

// What the assembly needs of the configuration.
struct Settings {
    // "debug": standard output gets Debug..Warn; "normal": Info..Warn; both send Error
    // and above to standard error. Anything else: no console output at all.
    std::string console_level;
    // Sends every console entry to standard error, keeping standard output for the
    // program's own output (a configuration written to standard output must be a
    // clean YAML stream).
    bool keep_stdout_free = false;
    // "debug": the log file gets Debug and above; "normal": Info and above. Anything
    // else: no log file and no panic log. An active report forces "debug".
    std::string file_level;
    // "append" appends to existing files; anything else truncates them. An active
    // report forces truncation.
    std::string file_mode;
    // The resolved log-file path; an empty one cannot be opened, so the temporary
    // file is used.
    std::string destination;
    // The resolved panic-log path; empty means no panic log.
    std::string panic_destination;
    // The debug report, or nullptr.
    FileRegistry* report = nullptr;
    // The console streams (tests put other files here). Colour and time are decided
    // per stream: a terminal gets a coloured level and no time.
    std::FILE* out = stdout;
    std::FILE* err = stderr;
};

// Builds the root logger "zevo". A log file that cannot be opened is replaced by a
// new "zevo.*.log" in the system temporary directory ($TMPDIR, else /tmp), announced
// by the warning "Log file was redirected to new location" (field "location"); a
// panic log that cannot be opened is replaced by "zevo-panic.*.log" there, or left
// out, silently. The panic log becomes the crash output (crash.h) and is registered
// as "panic.log", the log file as "final.log". Fails only when no log file can be
// had at all: "unable to access file log destination (<destination>): <cause>".
common::Result<Logger> Assemble(const Settings& settings);

}  // namespace zevo::utils::log
