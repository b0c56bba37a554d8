// The line format of every log output: tab-separated elements (time, level, logger
// name, source position, message) followed by the fields as a JSON object.
#pragma once

#include <string>
#include <string_view>

#include "utils/log/log.h"

namespace zevo::utils::log {

// Which optional elements a line carries.
struct LineFormat {
    bool time = true;          // local time, ISO 8601 with milliseconds and zone
    bool color = false;        // level name in terminal colours
    bool caller = false;       // "lastdir/file.cpp:line" of the logging call
    bool plain_errors = false; // error fields reduced to their message (standard error)
};

// Appends one whole line, newline included, to out.
void AppendLine(std::string& out, const Entry& e, const LineFormat& f);
std::string FormatLine(const Entry& e, const LineFormat& f);

// The level name as a line shows it, coloured or plain.
std::string_view LevelText(Level l, bool color);

// "lastdir/file.cpp" of a source file path (the path itself when it has no folder).
std::string_view ShortSourcePath(std::string_view file);

// Appends s as a JSON string: quotes, backslashes and control characters escaped,
// invalid UTF-8 replaced by \ufffd, everything else kept as it is.
void AppendJSONString(std::string& out, std::string_view s);

}  // namespace zevo::utils::log
