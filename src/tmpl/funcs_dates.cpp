// Date functions and the methods of time values.
#include <chrono>

#include "tmpl/funcs.h"
#include "tmpl/time.h"

namespace zevo::tmpl::detail {

namespace {

Time Now() { return Time::Local(std::chrono::system_clock::now()); }

// The time a date function formats: a time, or Unix seconds; anything else is now.
Time DateArg(const Value& v) {
    if (v.IsTime()) return v.TimeRef();
    if (v.IsInt()) {
        Time t;
        t.sec = v.Int();
        return t;
    }
    return Now();
}

Time In(const Time& t, std::string_view zone) {
    if (auto z = InZone(t, zone)) return *z;
    return Time::UTC(t.SysTime());
}

}  // namespace

void AddDateFuncs(FuncMap& m) {
    m.emplace("now", MakeFunction([]() { return Now(); }));
    // date LAYOUT TIME, in the local zone; layouts are written with the reference time
    // "2006-01-02 15:04:05".
    m.emplace("date", MakeFunction([](std::string_view layout, const Value& v) {
                  return FormatTime(In(DateArg(v), "Local"), layout);
              }));
    // dateInZone LAYOUT TIME ZONE; an unknown zone counts as UTC.
    m.emplace("dateInZone", MakeFunction([](std::string_view layout, const Value& v, std::string_view zone) {
                  return FormatTime(In(DateArg(v), zone), layout);
              }));
    m.emplace("unixEpoch", MakeFunction([](const Time& t) { return std::to_string(t.sec); }));
}

Function TimeMethod(const Value& tv, std::string_view name) {
    const Time t = tv.TimeRef();
    auto civil = [t](int Civil::*field) {
        return MakeFunction([t, field]() { return static_cast<std::int64_t>(CivilOf(t).*field); });
    };
    if (name == "Format") return MakeFunction([t](std::string_view layout) { return FormatTime(t, layout); });
    if (name == "String") return MakeFunction([t]() { return TimeString(t); });
    if (name == "Year") return MakeFunction([t]() { return CivilOf(t).year; });
    if (name == "Month") return civil(&Civil::month);
    if (name == "Day") return civil(&Civil::day);
    if (name == "Hour") return civil(&Civil::hour);
    if (name == "Minute") return civil(&Civil::minute);
    if (name == "Second") return civil(&Civil::second);
    if (name == "YearDay") return civil(&Civil::yday);
    if (name == "Weekday") return civil(&Civil::weekday);
    if (name == "Nanosecond") return MakeFunction([t]() { return static_cast<std::int64_t>(t.nsec); });
    if (name == "Unix") return MakeFunction([t]() { return t.sec; });
    if (name == "UnixMilli") return MakeFunction([t]() { return t.sec * 1000 + t.nsec / 1'000'000; });
    if (name == "UTC") return MakeFunction([t]() { return Time::UTC(t.SysTime()); });
    if (name == "Local") return MakeFunction([t]() { return Time::Local(t.SysTime()); });
    return Function();
}

}  // namespace zevo::tmpl::detail
