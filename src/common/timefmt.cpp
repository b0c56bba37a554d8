/*
 * Turns durations and clock times into text. FormatDuration fills a Backwards buffer from the unit
 * at the right end to the sign at the left, so digits come straight from remainders and need no
 * reversing. The two ISO functions share FormatISO and differ in the zone they pass; the date form
 * always uses UTC. No state of its own is kept between calls.
 */
#include "common/timefmt.h"

#include <ctime>
#include <string_view>

#include <fmt/format.h>

namespace zevo::common {

namespace {

// Go's layout: the text is built backwards in a small buffer.
struct Backwards {
    char buf[40];
    // Index of the first character written; it moves down from the end of buf. Put does not check
    // for room: the longest duration, "-2562047h47m16.854775808s", takes 25 of the 40 bytes.
    int w = sizeof buf;
    void Put(char c) { buf[--w] = c; }
    void Put(std::string_view t) {
        for (auto it = t.rbegin(); it != t.rend(); ++it) Put(*it);
    }
    // The fraction v/10^prec without trailing zeros (no point when it is zero);
    // returns v/10^prec.
    std::uint64_t Frac(std::uint64_t v, int prec) {
        bool print = false;
        for (int i = 0; i < prec; ++i) {
            auto digit = v % 10;
            // Digits come lowest first, so zeros are skipped until the first non-zero digit and
            // kept after it. Frac(1200, 3) drops two zeros, writes ".2" and returns 1.
            print = print || digit != 0;
            if (print) Put(static_cast<char>('0' + digit));
            v /= 10;
        }
        if (print) Put('.');
        return v;
    }
    void Int(std::uint64_t v) {
        if (v == 0) { Put('0'); return; }
        while (v > 0) { Put(static_cast<char>('0' + v % 10)); v /= 10; }
    }
    std::string String() const { return std::string(buf + w, sizeof buf - static_cast<std::size_t>(w)); }
};

const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::string FormatISO(Clock::time_point t, bool utc) {
    auto secs = std::chrono::time_point_cast<std::chrono::seconds>(t);
    // The cast rounds toward zero, which for a time before 1970 can give a later second. Stepping
    // back keeps ms within 0 to 999: 0.25 s before the epoch becomes second -1 with 750 ms.
    if (secs > t) secs -= std::chrono::seconds(1);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t - secs).count();
    std::time_t tt = Clock::to_time_t(secs);
    std::tm tm{};
    if (utc) gmtime_r(&tt, &tm); else localtime_r(&tt, &tm);
    std::string zone;
    long off = utc ? 0 : tm.tm_gmtoff;
    if (off == 0) {
        zone = "Z";
    } else {
        char sign = off < 0 ? '-' : '+';
        // The sign is taken off before dividing, so hours and minutes are both positive: -12600
        // seconds gives "-0330".
        if (off < 0) off = -off;
        zone = fmt::format("{}{:02}{:02}", sign, off / 3600, (off % 3600) / 60);
    }
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}{}", tm.tm_year + 1900, tm.tm_mon + 1,
                       tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, ms, zone);
}

}  // namespace

std::string FormatDuration(std::chrono::nanoseconds d) {
    std::int64_t n = d.count();
    bool neg = n < 0;
    // Negating the smallest 64-bit value would overflow, so 1 is added first and put back after
    // the conversion to unsigned.
    std::uint64_t u = neg ? static_cast<std::uint64_t>(-(n + 1)) + 1 : static_cast<std::uint64_t>(n);
    constexpr std::uint64_t kSecond = 1000000000ULL;
    Backwards b;
    if (u < kSecond) {
        if (u == 0) return "0s";
        b.Put('s');
        int prec;
        if (u < 1000ULL) { prec = 0; b.Put('n'); }
        else if (u < 1000000ULL) { prec = 3; b.Put("\xC2\xB5"); }
        else { prec = 6; b.Put('m'); }
        u = b.Frac(u, prec);
        b.Int(u);
    } else {
        b.Put('s');
        u = b.Frac(u, 9);
        // For 62.5 s, Frac has written ".5" and left 62: 2 goes here and 1 to the minutes, giving
        // "1m2.5s". Units above the highest non-zero one are left out, but lower ones stay, as in
        // "1h0m0s".
        b.Int(u % 60);
        u /= 60;
        if (u > 0) {
            b.Put('m');
            b.Int(u % 60);
            u /= 60;
            if (u > 0) {
                b.Put('h');
                b.Int(u);
            }
        }
    }
    if (neg) b.Put('-');
    return b.String();
}

std::string FormatUnixDateUTC(Clock::time_point t) {
    std::time_t tt = Clock::to_time_t(std::chrono::time_point_cast<std::chrono::seconds>(t));
    std::tm tm{};
    gmtime_r(&tt, &tm);
    return fmt::format("{} {} {:>2} {:02}:{:02}:{:02} UTC {}", kDays[tm.tm_wday], kMonths[tm.tm_mon], tm.tm_mday,
                       tm.tm_hour, tm.tm_min, tm.tm_sec, tm.tm_year + 1900);
}

std::string FormatISOMillisLocal(Clock::time_point t) { return FormatISO(t, false); }
std::string FormatISOMillisUTC(Clock::time_point t) { return FormatISO(t, true); }

}  // namespace zevo::common
