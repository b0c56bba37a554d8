// Calendar fields of time values and their texts in reference-time layouts
// ("2006-01-02 15:04:05 -0700 MST").
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tmpl/value.h"

namespace zevo::tmpl {

struct Civil {
    std::int64_t year;
    int month;    // 1..12
    int day;      // 1..31
    int hour, minute, second;
    int weekday;  // 0 = Sunday
    int yday;     // 1..366
};

// The calendar fields of t in its own zone.
Civil CivilOf(const Time& t);

// Formats t by a layout written with the reference time Mon Jan 2 15:04:05 MST 2006:
// "2006" "06" "January" "Jan" "1" "01" "Monday" "Mon" "2" "_2" "02" "__2" "002" "15" "3"
// "03" "4" "04" "5" "05" "PM" "pm" "MST" "-0700" "-07:00" "-07" "-070000" "-07:00:00",
// the "Z" forms of the offsets and fractional seconds ".000" ".999" ",000" ",999".
std::string FormatTime(const Time& t, std::string_view layout);
// The default text: "2006-01-02 15:04:05.999999999 -0700 MST".
std::string TimeString(const Time& t);
// RFC 3339 with nanoseconds, as JSON writes times: "2006-01-02T15:04:05.999999999Z07:00".
std::string TimeRFC3339Nano(const Time& t);

// The instant of t shown in the named zone: "UTC" (or ""), "Local", or an IANA name such
// as "Europe/Moscow" (from the Unicode library's built-in zone data); nothing for an
// unknown name.
std::optional<Time> InZone(const Time& t, std::string_view zone);

}  // namespace zevo::tmpl
