// The process-wide outlet for stray diagnostics: messages that belong to no
// component (warnings of libraries, last-resort notes). Until the root logger exists
// they go to standard error with a date prefix; once it is redirected they become
// Info entries of that logger.
#pragma once

#include <functional>
#include <source_location>
#include <string_view>

#include "utils/log/log.h"

namespace zevo::utils::log {

// Writes message (a trailing newline removed) through the current outlet; the
// logger records where StdLog was called from.
void StdLog(std::string_view message, std::source_location where = std::source_location::current());

// Sends StdLog messages to logger at Info until the returned function is called,
// which puts the previous outlet back.
std::function<void()> RedirectStdLog(const Logger& logger);

}  // namespace zevo::utils::log
