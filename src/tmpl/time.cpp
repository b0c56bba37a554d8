/*
 * Turns an instant with a zone offset into calendar fields and then into text. CivilOf shifts the
 * seconds by the offset and splits them into a day count and a second of the day. FormatTime walks
 * the layout, asking NextChunk for one element at a time, copying the literal text in between and
 * appending the field that the element stands for. InZone gives the same instant another offset
 * and abbreviation, so its result can be formatted like any other time.
 */
#include "tmpl/time.h"

#include <memory>

#include <unicode/locid.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

namespace zevo::tmpl {

namespace {

// Rounds towards minus infinity where C++ division truncates, so that instants before 1970 fall on
// the right day: -1 / 86400 is 0 with remainder -1, and the step down makes it -1.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
std::int64_t DaysFromCivil(std::int64_t y, int m, int d) {
    // Years are counted from March here, which puts the leap day at the very end of a year:
    // January and February belong to the year before.
    y -= m <= 2;
    std::int64_t era = FloorDiv(y, 400);
    std::int64_t yoe = y - era * 400;
    // With March as month 0, (153 * month + 2) / 5 is the number of days before a month: 155 / 5 =
    // 31 for April, 308 / 5 = 61 for May.
    std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 400 years have 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01, so the
    // latter gives 0.
    return era * 146097 + doe - 719468;
}

void CivilFromDays(std::int64_t z, std::int64_t& y, int& m, int& d) {
    z += 719468;
    std::int64_t era = FloorDiv(z, 146097);
    std::int64_t doe = z - era * 146097;
    // Takes out the leap days passed so far, so that dividing by 365 gives the year of the era.
    // The last day of an era, 146096, becomes 146096 - 100 + 4 - 1 = 145999, which gives year 399
    // and not 400.
    std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = yoe + era * 400;
    std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    std::int64_t mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    // Back from the year that starts in March to the one that starts in January.
    y += m <= 2;
}

const char* const kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                               "July",    "August",   "September", "October", "November", "December"};
const char* const kDays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

// The width counts digits only and never cuts: -5 at width 4 gives "-0005", and 12345 at width 4
// stays whole.
void AppendInt(std::string& b, std::int64_t x, int width) {
    if (x < 0) {
        b += '-';
        x = -x;
    }
    std::string digits = std::to_string(x);
    for (int i = static_cast<int>(digits.size()); i < width; ++i) b += '0';
    b += digits;
}

enum Std {
    kNone,
    kLongMonth, kMonth, kNumMonth, kZeroMonth,
    kLongWeekDay, kWeekDay,
    kDay, kUnderDay, kZeroDay, kUnderYearDay, kZeroYearDay,
    kHour, kHour12, kZeroHour12,
    kMinute, kZeroMinute, kSecond, kZeroSecond,
    kLongYear, kYear, kPM, kpm, kTZ,
    kISO8601TZ, kISO8601SecondsTZ, kISO8601ShortTZ, kISO8601ColonTZ, kISO8601ColonSecondsTZ,
    kNumTZ, kNumSecondsTz, kNumShortTZ, kNumColonTZ, kNumColonSecondsTZ,
    kFracSecond0, kFracSecond9,
};

// The index must not lie past the end of s, where substr would throw; a text shorter than p simply
// does not match.
bool StartsWith(std::string_view s, std::size_t i, std::string_view p) { return s.substr(i, p.size()) == p; }
bool LowerAt(std::string_view s, std::size_t i) { return i < s.size() && s[i] >= 'a' && s[i] <= 'z'; }
bool DigitAt(std::string_view s, std::size_t i) { return i < s.size() && s[i] >= '0' && s[i] <= '9'; }

struct Chunk {
    std::size_t prefix_end;  // end of the literal text before the element
    Std std;
    std::size_t next;        // where the text after the element starts
    int frac_digits = 0;
    char frac_sep = '.';
};

// Finds the next layout element at or after `from`.
Chunk NextChunk(std::string_view l, std::size_t from) {
    for (std::size_t i = from; i < l.size(); ++i) {
        char c = l[i];
        switch (c) {
            case 'J':
                if (StartsWith(l, i, "Jan")) {
                    // The full name is tried before its abbreviation. "Jan" followed by a
                    // lowercase letter, as in "Janet", is literal text.
                    if (StartsWith(l, i, "January")) return {i, kLongMonth, i + 7};
                    if (!LowerAt(l, i + 3)) return {i, kMonth, i + 3};
                }
                break;
            case 'M':
                if (StartsWith(l, i, "Mon")) {
                    if (StartsWith(l, i, "Monday")) return {i, kLongWeekDay, i + 6};
                    if (!LowerAt(l, i + 3)) return {i, kWeekDay, i + 3};
                }
                if (StartsWith(l, i, "MST")) return {i, kTZ, i + 3};
                break;
            case '0':
                // The second digit picks the element from the table: "03" takes index 2, the
                // zero-padded 12-hour clock.
                if (i + 1 < l.size() && l[i + 1] >= '1' && l[i + 1] <= '6') {
                    static const Std zero_x[] = {kZeroMonth, kZeroDay, kZeroHour12, kZeroMinute, kZeroSecond, kYear};
                    return {i, zero_x[l[i + 1] - '1'], i + 2};
                }
                if (StartsWith(l, i, "002")) return {i, kZeroYearDay, i + 3};
                break;
            case '1':
                // "15" is the hour, while a 1 before anything else is the month, so "10" prints
                // the month and then a literal 0.
                if (i + 1 < l.size() && l[i + 1] == '5') return {i, kHour, i + 2};
                return {i, kNumMonth, i + 1};
            case '2':
                if (StartsWith(l, i, "2006")) return {i, kLongYear, i + 4};
                return {i, kDay, i + 1};
            case '_':
                if (i + 1 < l.size() && l[i + 1] == '2') {
                    // The underscore before "2006" is literal text, so the prefix ends after it.
                    // Without this case "_2" would match first and split the year.
                    if (StartsWith(l, i + 1, "2006")) return {i + 1, kLongYear, i + 5};
                    return {i, kUnderDay, i + 2};
                }
                if (StartsWith(l, i, "__2")) return {i, kUnderYearDay, i + 3};
                break;
            case '3': return {i, kHour12, i + 1};
            case '4': return {i, kMinute, i + 1};
            case '5': return {i, kSecond, i + 1};
            case 'P':
                if (i + 1 < l.size() && l[i + 1] == 'M') return {i, kPM, i + 2};
                break;
            case 'p':
                if (i + 1 < l.size() && l[i + 1] == 'm') return {i, kpm, i + 2};
                break;
            case '-':
                // Longer forms come before the shorter ones that begin them; with "-07" first, the
                // rest of "-0700" would be printed as text. The "Z" forms below follow the same
                // order.
                if (StartsWith(l, i, "-070000")) return {i, kNumSecondsTz, i + 7};
                if (StartsWith(l, i, "-07:00:00")) return {i, kNumColonSecondsTZ, i + 9};
                if (StartsWith(l, i, "-0700")) return {i, kNumTZ, i + 5};
                if (StartsWith(l, i, "-07:00")) return {i, kNumColonTZ, i + 6};
                if (StartsWith(l, i, "-07")) return {i, kNumShortTZ, i + 3};
                break;
            case 'Z':
                if (StartsWith(l, i, "Z070000")) return {i, kISO8601SecondsTZ, i + 7};
                if (StartsWith(l, i, "Z07:00:00")) return {i, kISO8601ColonSecondsTZ, i + 9};
                if (StartsWith(l, i, "Z0700")) return {i, kISO8601TZ, i + 5};
                if (StartsWith(l, i, "Z07:00")) return {i, kISO8601ColonTZ, i + 6};
                if (StartsWith(l, i, "Z07")) return {i, kISO8601ShortTZ, i + 3};
                break;
            case '.':
            case ',':
                if (i + 1 < l.size() && (l[i + 1] == '0' || l[i + 1] == '9')) {
                    char ch = l[i + 1];
                    std::size_t j = i + 1;
                    while (j < l.size() && l[j] == ch) ++j;
                    // A run followed by another digit is no fraction: in "15.04" the dot stays
                    // literal and "04" is then found as the minute.
                    if (!DigitAt(l, j)) {
                        Chunk k{i, ch == '0' ? kFracSecond0 : kFracSecond9, j};
                        // Nanoseconds have nine digits, so a longer run yields nine, though the
                        // whole run is consumed.
                        k.frac_digits = static_cast<int>(std::min<std::size_t>(j - (i + 1), 9));
                        k.frac_sep = c;
                        return k;
                    }
                }
                break;
            default: break;
        }
    }
    // With no element left, the prefix covers the rest of the layout and kNone ends the caller's
    // loop.
    return {l.size(), kNone, l.size()};
}

// Writes an offset given in seconds. For the layout "-07:00", 19800 makes 330 minutes and so
// "+05:30". At offset zero the "Z" forms print just "Z", while the numeric ones print zeros.
void AppendZone(std::string& b, Std std, std::int32_t offset) {
    bool iso = std == kISO8601TZ || std == kISO8601ColonTZ || std == kISO8601SecondsTZ ||
               std == kISO8601ShortTZ || std == kISO8601ColonSecondsTZ;
    if (offset == 0 && iso) {
        b += 'Z';
        return;
    }
    int zone = offset / 60;
    int abs_offset = offset;
    if (zone < 0) {
        b += '-';
        zone = -zone;
        abs_offset = -abs_offset;
    } else {
        b += '+';
    }
    AppendInt(b, zone / 60, 2);
    bool colon = std == kISO8601ColonTZ || std == kNumColonTZ || std == kISO8601ColonSecondsTZ ||
                 std == kNumColonSecondsTZ;
    if (colon) b += ':';
    if (std != kNumShortTZ && std != kISO8601ShortTZ) AppendInt(b, zone % 60, 2);
    if (std == kISO8601SecondsTZ || std == kNumSecondsTz || std == kNumColonSecondsTZ ||
        std == kISO8601ColonSecondsTZ) {
        if (std == kNumColonSecondsTZ || std == kISO8601ColonSecondsTZ) b += ':';
        AppendInt(b, abs_offset % 60, 2);
    }
}

}  // namespace

Civil CivilOf(const Time& t) {
    std::int64_t local = t.sec + t.offset;
    // Floor division keeps secs within 0..86399 for instants before 1970 as well.
    std::int64_t days = FloorDiv(local, 86400);
    std::int64_t secs = local - days * 86400;
    Civil c{};
    CivilFromDays(days, c.year, c.month, c.day);
    c.hour = static_cast<int>(secs / 3600);
    c.minute = static_cast<int>(secs / 60 % 60);
    c.second = static_cast<int>(secs % 60);
    // Day 0 was a Thursday, number 4. Adding 7 lifts negative remainders: day -5 gives (-1 + 7) %
    // 7 = 6, a Saturday.
    c.weekday = static_cast<int>(((days + 4) % 7 + 7) % 7);
    c.yday = static_cast<int>(days - DaysFromCivil(c.year, 1, 1) + 1);
    return c;
}

// Elements are filled from the fields of t in its own zone; text that NextChunk does not recognise
// is copied as it stands.
std::string FormatTime(const Time& t, std::string_view layout) {
    Civil c = CivilOf(t);
    std::string b;
    b.reserve(layout.size() + 16);
    std::size_t pos = 0;
    while (pos < layout.size()) {
        Chunk k = NextChunk(layout, pos);
        b.append(layout.substr(pos, k.prefix_end - pos));
        if (k.std == kNone) break;
        pos = k.next;
        switch (k.std) {
            // The second remainder keeps years below zero in range: -1 gives 99.
            case kYear: AppendInt(b, ((c.year % 100) + 100) % 100, 2); break;
            case kLongYear: AppendInt(b, c.year, 4); break;
            case kMonth: b.append(kMonths[c.month - 1], 3); break;
            case kLongMonth: b += kMonths[c.month - 1]; break;
            case kNumMonth: AppendInt(b, c.month, 0); break;
            case kZeroMonth: AppendInt(b, c.month, 2); break;
            case kWeekDay: b.append(kDays[c.weekday], 3); break;
            case kLongWeekDay: b += kDays[c.weekday]; break;
            case kDay: AppendInt(b, c.day, 0); break;
            case kUnderDay:
                if (c.day < 10) b += ' ';
                AppendInt(b, c.day, 0);
                break;
            case kZeroDay: AppendInt(b, c.day, 2); break;
            case kUnderYearDay:
                if (c.yday < 100) {
                    b += ' ';
                    if (c.yday < 10) b += ' ';
                }
                AppendInt(b, c.yday, 0);
                break;
            case kZeroYearDay: AppendInt(b, c.yday, 3); break;
            case kHour: AppendInt(b, c.hour, 2); break;
            // Hours 0 and 12 both read 12 on this clock, and 15 reads 3.
            case kHour12: AppendInt(b, c.hour % 12 == 0 ? 12 : c.hour % 12, 0); break;
            case kZeroHour12: AppendInt(b, c.hour % 12 == 0 ? 12 : c.hour % 12, 2); break;
            case kMinute: AppendInt(b, c.minute, 0); break;
            case kZeroMinute: AppendInt(b, c.minute, 2); break;
            case kSecond: AppendInt(b, c.second, 0); break;
            case kZeroSecond: AppendInt(b, c.second, 2); break;
            case kPM: b += c.hour >= 12 ? "PM" : "AM"; break;
            case kpm: b += c.hour >= 12 ? "pm" : "am"; break;
            case kTZ:
                // A time without a zone name shows its numeric offset in place of the name, such
                // as "+0300".
                if (!t.zone.empty()) {
                    b += t.zone;
                } else {
                    int zone = t.offset / 60;
                    if (zone < 0) {
                        b += '-';
                        zone = -zone;
                    } else {
                        b += '+';
                    }
                    AppendInt(b, zone / 60, 2);
                    AppendInt(b, zone % 60, 2);
                }
                break;
            case kFracSecond0:
            case kFracSecond9: {
                bool trim = k.std == kFracSecond9;
                // The nines form drops trailing zeros, and the separator too when no digit is
                // left. With ".999", 120000000 ns prints ".12" and 5 ns prints nothing.
                if (trim && (k.frac_digits == 0 || t.nsec == 0)) break;
                std::string frac;
                // Padding to nine digits makes the text a decimal fraction, which the resize then
                // cuts without rounding: 1999999 ns with ".000" gives ".001".
                AppendInt(frac, t.nsec, 9);
                frac.resize(static_cast<std::size_t>(k.frac_digits));
                if (trim)
                    while (!frac.empty() && frac.back() == '0') frac.pop_back();
                if (trim && frac.empty()) break;
                b += k.frac_sep;
                b += frac;
                break;
            }
            // The elements not named above that reach this point are the offset forms.
            default: AppendZone(b, k.std, t.offset); break;
        }
    }
    return b;
}

std::string TimeString(const Time& t) { return FormatTime(t, "2006-01-02 15:04:05.999999999 -0700 MST"); }

std::string TimeRFC3339Nano(const Time& t) { return FormatTime(t, "2006-01-02T15:04:05.999999999Z07:00"); }

std::optional<Time> InZone(const Time& t, std::string_view zone) {
    if (zone.empty() || zone == "UTC") return Time::UTC(t.SysTime());
    if (zone == "Local") return Time::Local(t.SysTime());
    std::unique_ptr<icu::TimeZone> tz(icu::TimeZone::createTimeZone(
        icu::UnicodeString::fromUTF8(icu::StringPiece(zone.data(), static_cast<std::int32_t>(zone.size())))));
    // For an unknown name ICU returns its own "unknown" zone and not null, so both are tested.
    if (!tz || *tz == icu::TimeZone::getUnknown()) return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    std::int32_t raw = 0, dst = 0;
    // ICU counts in milliseconds since 1970. The false passed to getOffset says that this is UTC
    // and not local wall time.
    double ms = static_cast<double>(t.sec) * 1000.0 + static_cast<double>(t.nsec / 1'000'000);
    tz->getOffset(ms, false, raw, dst, status);
    if (U_FAILURE(status)) return std::nullopt;
    Time out = t;
    // The standard offset and the daylight saving come back separately, in milliseconds; their sum
    // is what applies at this instant.
    out.offset = (raw + dst) / 1000;
    icu::UnicodeString name;
    tz->getDisplayName(dst != 0, icu::TimeZone::SHORT, icu::Locale::getUS(), name);
    std::string abbr;
    name.toUTF8String(abbr);
    // ICU answers with texts like "GMT+3" where it has no abbreviation for the locale. Plain "GMT"
    // and "UTC" are real abbreviations and are kept.
    if (abbr.empty() || (abbr.rfind("GMT", 0) == 0 && abbr != "GMT") || (abbr.rfind("UTC", 0) == 0 && abbr != "UTC")) {
        // No abbreviation of its own: "+03", "+0530", "-01".
        abbr.clear();
        int minutes = out.offset / 60;
        abbr += minutes < 0 ? '-' : '+';
        if (minutes < 0) minutes = -minutes;
        AppendInt(abbr, minutes / 60, 2);
        if (minutes % 60 != 0) AppendInt(abbr, minutes % 60, 2);
    }
    out.zone = std::move(abbr);
    return out;
}

}  // namespace zevo::tmpl
