/*
 * Pins the exact text of the time formatters for fixed inputs. Durations read as Go prints them,
 * dates are checked in UTC, and the local ISO form is checked under two time zones that the last
 * test sets for the process and then puts back.
 */
#include "common/timefmt.h"

#include <cstdlib>
#include <ctime>

#include <gtest/gtest.h>

using namespace zevo::common;
using namespace std::chrono;

TEST(TimeFmt, GoDurations) {
    struct Case { nanoseconds d; const char* want; };
    const Case cases[] = {
        {0ns, "0s"},
        {1ns, "1ns"},
        {1100ns, "1.1\u00b5s"},
        {350ms, "350ms"},
        {1500us, "1.5ms"},
        {1500ms, "1.5s"},
        {62500ms, "1m2.5s"},
        {2h, "2h0m0s"},
        {hours(1) + minutes(2) + seconds(3) + milliseconds(4), "1h2m3.004s"},
        {-3ns, "-3ns"},
        {-1500ms, "-1.5s"},
    };
    for (const auto& c : cases) EXPECT_EQ(FormatDuration(c.d), c.want);
}

TEST(TimeFmt, UnixDateUTC) {
    // 2026-12-07 01:50:37 UTC
    auto t = Clock::from_time_t(1796608237) + milliseconds(999);
    // The 999 ms are cut off, not rounded up to :38, and a one-digit day is padded with a blank.
    EXPECT_EQ(FormatUnixDateUTC(t), "Mon Dec  7 01:50:37 UTC 2026");
    EXPECT_EQ(FormatUnixDateUTC(Clock::from_time_t(1798675200)), "Thu Dec 31 00:00:00 UTC 2026");
}

TEST(TimeFmt, ISOMillis) {
    auto t = Clock::from_time_t(1796608237) + milliseconds(123);
    EXPECT_EQ(FormatISOMillisUTC(t), "2026-12-07T01:50:37.123Z");
    const char* old = std::getenv("TZ");
    // Copied at once, because setenv may invalidate the pointer that getenv returned.
    std::string saved = old ? old : "";
    // POSIX counts offsets westward, so CET-1 lies one hour east of UTC: 01:50 becomes 02:50.
    setenv("TZ", "CET-1", 1);
    tzset();
    EXPECT_EQ(FormatISOMillisLocal(t), "2026-12-07T02:50:37.123+0100");
    setenv("TZ", "UTC0", 1);
    tzset();
    EXPECT_EQ(FormatISOMillisLocal(t), "2026-12-07T01:50:37.123Z");
    if (old) setenv("TZ", saved.c_str(), 1); else unsetenv("TZ");
    tzset();
}
