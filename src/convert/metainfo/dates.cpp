// Publication dates: the display form for front matter and the checked form for
// package metadata.
#include <chrono>

#include <fmt/format.h>

#include "common/quote.h"
#include "common/strings.h"
#include "convert/metainfo/metainfo.h"

namespace zevo::convert::metainfo {

namespace {

std::string FormatDay(int y, unsigned m, unsigned d) { return fmt::format("{:04}-{:02}-{:02}", y, m, d); }

// The day of t in the zone offset it was written with.
std::string DayOf(const fb2::Time& t) {
    // Shifting by the offset before cutting to a day gives the date on the writer's clock: 23:30
    // UTC on 14 July with an offset of 7200 seconds becomes 15 July. floor rounds towards the
    // past, so times before 1970 also land on their own day.
    auto local = t.UTC + std::chrono::seconds{t.OffsetSeconds};
    std::chrono::year_month_day ymd{std::chrono::floor<std::chrono::days>(local)};
    return FormatDay(static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                     static_cast<unsigned>(ymd.day()));
}

// The value of n ASCII digits at s[at..], or -1.
int Digits(std::string_view s, std::size_t at, std::size_t n) {
    int v = 0;
    // Reads s without a bounds check, so the caller must make sure that at + n stays within the
    // length; the switch on the size in NormalizeMetadataDate does that.
    for (std::size_t i = at; i < at + n; ++i) {
        if (s[i] < '0' || s[i] > '9') return -1;
        v = v * 10 + (s[i] - '0');
    }
    return v;
}

bool IsCalendarDate(int y, int m, int d) {
    // Stops the -1 that Digits gives for non-digits before the casts to unsigned; ok() then checks
    // month and day against the calendar, so 29 February passes for 2000 but not for 1999.
    if (y < 0 || m < 1 || d < 1) return false;
    return std::chrono::year_month_day{std::chrono::year{y}, std::chrono::month{static_cast<unsigned>(m)},
                                       std::chrono::day{static_cast<unsigned>(d)}}
        .ok();
}

// A date text reduced to the forms package metadata accepts, or nothing. The text is
// trimmed and judged by its length alone: "1998", "1998-07", "1998-07-15", and
// "15.07.1998" rewritten as "1998-07-15".
std::optional<std::string> NormalizeMetadataDate(std::string_view text) {
    std::string_view s = common::TrimSpace(text);
    switch (s.size()) {
        case 4:
            if (Digits(s, 0, 4) >= 0) return std::string(s);
            break;
        case 7: {
            // A wrong separator or a bad year also becomes month -1, so the one range test below
            // turns down every bad form.
            int m = s[4] == '-' && Digits(s, 0, 4) >= 0 ? Digits(s, 5, 2) : -1;
            if (m >= 1 && m <= 12) return std::string(s);
            break;
        }
        case 10:
            if (s[4] == '-' && s[7] == '-' && IsCalendarDate(Digits(s, 0, 4), Digits(s, 5, 2), Digits(s, 8, 2)))
                return std::string(s);
            if (s[2] == '.' && s[5] == '.') {
                // The day comes first in this layout: "15.07.1998" gives d = 15 from index 0, m =
                // 7 from index 3 and y = 1998 from index 6.
                int y = Digits(s, 6, 4), m = Digits(s, 3, 2), d = Digits(s, 0, 2);
                if (IsCalendarDate(y, m, d))
                    return FormatDay(y, static_cast<unsigned>(m), static_cast<unsigned>(d));
            }
            break;
        default:
            break;
    }
    return std::nullopt;
}

common::Result<std::string> PublicationDate(const fb2::Description* description) {
    if (!description) return std::string();
    if (const auto& date = description->TitleInfo.Date) {
        if (!date->Value.IsZero()) return DayOf(date->Value);
        if (auto n = NormalizeMetadataDate(date->Display)) return std::move(*n);
        // A title date with neither a value nor display text ends here as an error too, since a
        // blank text never normalises.
        return common::Failf("invalid title date metadata: {}", common::Quote(common::TrimSpace(date->Display)));
    }
    if (const auto& pi = description->PublishInfo) {
        if (auto n = NormalizeMetadataDate(pi->Year)) return std::move(*n);
        std::string_view year = common::TrimSpace(pi->Year);
        // A blank year, unlike a blank title date, is no error and falls through to the empty
        // result.
        if (!year.empty()) return common::Failf("invalid publish year metadata: {}", common::Quote(year));
    }
    return std::string();
}

}  // namespace

std::string Date(const fb2::Date* date) {
    if (!date) return {};
    if (!date->Value.IsZero()) return DayOf(date->Value);
    return std::string(common::TrimSpace(date->Display));
}

std::string Date(const std::optional<fb2::Date>& date) { return Date(date ? &*date : nullptr); }

std::string BookDate(const fb2::Description* description) {
    if (!description) return {};
    std::string d = Date(description->TitleInfo.Date);
    // A title date with blank text gives way to the publish year here, whereas PublicationDate
    // reports it as an error.
    if (!d.empty()) return d;
    if (const auto& pi = description->PublishInfo) return std::string(common::TrimSpace(pi->Year));
    return {};
}

common::Result<std::string> OPFDate(const fb2::Description* description) { return PublicationDate(description); }

common::Result<std::string> KindleIssueDate(const fb2::Description* description) {
    return PublicationDate(description);
}

}  // namespace zevo::convert::metainfo
