#include "common/timefmt.h"

#include <ctime>

#include <fmt/format.h>

namespace zevo::common {

namespace {

// Writes the fraction v/10^prec without trailing zeros (and without the point when
// the fraction is zero) in front of out; returns v/10^prec.
std::uint64_t PrependFrac(std::string& out, std::uint64_t v, int prec) {
    std::string digits;
    bool print = false;
    for (int i = 0; i < prec; ++i) {
        auto digit = v % 10;
        print = print || digit != 0;
        if (print) digits.insert(digits.begin(), static_cast<char>('0' + digit));
        v /= 10;
    }
    if (print) out.insert(0, "." + digits);
    return v;
}

void PrependInt(std::string& out, std::uint64_t v) { out.insert(0, std::to_string(v)); }

const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::string FormatISO(Clock::time_point t, bool utc) {
    auto secs = std::chrono::time_point_cast<std::chrono::seconds>(t);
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
    std::uint64_t u = neg ? static_cast<std::uint64_t>(-(n + 1)) + 1 : static_cast<std::uint64_t>(n);
    std::string out;
    constexpr std::uint64_t kSecond = 1000000000ULL;
    if (u < kSecond) {
        if (u == 0) return "0s";
        int prec;
        if (u < 1000ULL) { prec = 0; out = "ns"; }
        else if (u < 1000000ULL) { prec = 3; out = "\xC2\xB5s"; }
        else { prec = 6; out = "ms"; }
        u = PrependFrac(out, u, prec);
        PrependInt(out, u);
    } else {
        out = "s";
        u = PrependFrac(out, u, 9);
        PrependInt(out, u % 60);
        u /= 60;
        if (u > 0) {
            out.insert(0, "m");
            PrependInt(out, u % 60);
            u /= 60;
            if (u > 0) {
                out.insert(0, "h");
                PrependInt(out, u);
            }
        }
    }
    if (neg) out.insert(0, "-");
    return out;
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
