// Crash output: what the process writes when it dies of a fatal signal or of an
// uncaught exception (std::terminate). The report (the cause and a backtrace) goes
// to standard error and, while one is set, to the panic log; then the process ends
// with the original signal.
#pragma once

#include <string>

#include "common/error.h"

namespace zevo::utils::log {

// Installs the handlers for SIGSEGV, SIGBUS, SIGFPE, SIGILL and SIGABRT (on an
// alternate stack, so that a stack overflow is reported too) and the terminate
// handler. Calling it again does nothing.
void InstallCrashHandlers();

// Makes the open file fd the panic log as well (it is duplicated; the caller closes
// its own descriptor). path names the file and created tells whether this run made
// it, which decides whether ReleasePanicLog may remove it. Installs the handlers
// when that has not been done yet.
void SetCrashOutput(int fd, std::string path, bool created);

// The path of the panic log currently receiving crash reports, or "".
std::string PanicLogPath();

// Stops sending crash reports to the panic log and removes the file when this run
// created it and it is still empty; a pre-existing file is never removed. A failed
// removal reads "unable to remove empty panic log file '<path>': <cause>".
common::Status ReleasePanicLog();

}  // namespace zevo::utils::log
