#include "fb2/model.h"

#include <fmt/format.h>

namespace zevo::fb2 {

// A plain text segment is a word of text, a word of children, a word for the
// seldom-set members and its kind, with the use count beside the kind.
static_assert(sizeof(detail::PtrNode<InlineSegment>) == 4 * sizeof(void*));

// A block is a word for its record, its kind and which record it is, with the use count
// beside them.
static_assert(sizeof(detail::PtrNode<FlowItem>) == 2 * sizeof(void*));

const CompactString InlineSegment::kNone;
const Ptr<InlineImage> InlineSegment::kNoImage;

InlineSegment::InlineSegment(const InlineSegment& o)
    : Text(o.Text), Children(o.Children), extra_(o.extra_ ? std::make_unique<InlineExtra>(*o.extra_) : nullptr),
      Kind(o.Kind) {}

InlineSegment& InlineSegment::operator=(const InlineSegment& o) {
    if (this != &o) {
        InlineSegment copy(o);
        *this = std::move(copy);
    }
    return *this;
}

std::string_view String(BodyKind k) {
    switch (k) {
    case BodyMain: return "main";
    case BodyFootnotes: return "notes";
    default: return "other";
    }
}

bool FictionBook::SectionNeedsBreak(int depth) const {
    if (depth <= 1 || !sectionPageBreaks_) return false;
    auto it = sectionPageBreaks_->find(depth > 6 ? 6 : depth);
    return it != sectionPageBreaks_->end() && it->second;
}

std::string FormatTime(const Time& t) {
    using namespace std::chrono;
    auto local = t.UTC + seconds{t.OffsetSeconds};
    auto day = floor<days>(local);
    year_month_day ymd{day};
    hh_mm_ss<seconds> hms{local - day};
    int off = t.OffsetSeconds;
    char sign = off < 0 ? '-' : '+';
    if (off < 0) off = -off;
    std::string offset = fmt::format("{}{:02}{:02}", sign, off / 3600, off / 60 % 60);
    return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02} {} {}", static_cast<int>(ymd.year()),
                       static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), hms.hours().count(),
                       hms.minutes().count(), hms.seconds().count(), offset, t.Zone.empty() ? offset : t.Zone);
}

}  // namespace zevo::fb2
