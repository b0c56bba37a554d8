// Time and duration texts in the forms the logs, the report and the dumps use.
#pragma once

#include <chrono>
#include <string>

namespace zevo::common {

using Clock = std::chrono::system_clock;

// Go-style duration text: "0s", "350ms", "1.5s", "1m2.5s", "2h0m0s", "1.2µs", "-3ns".
std::string FormatDuration(std::chrono::nanoseconds d);

// The form of the Unix date command, in UTC: "Mon Dec  7 01:50:37 UTC 2026".
std::string FormatUnixDateUTC(Clock::time_point t);

// Local time, ISO 8601 with milliseconds: "2026-12-17T01:47:14.123+0100", or with
// "Z" when the local zone is UTC.
std::string FormatISOMillisLocal(Clock::time_point t);
// The same layout in UTC ("...Z").
std::string FormatISOMillisUTC(Clock::time_point t);

}  // namespace zevo::common
