// Text helpers shared by both formats: white space, line prefixes, dates, raw
// segment text.
#include <chrono>

#include <fmt/format.h>

#include "common/strings.h"
#include "common/utf8.h"
#include "convert/text/renderer.h"

namespace zevo::convert::text {

namespace {

// The white-space character at s[i] and its length, or 0 when s[i] starts none.
std::size_t SpaceAt(std::string_view s, std::size_t i) {
    // Where char is signed, bytes from 0x80 up would be negative and pass the ASCII test below.
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) return (c == ' ' || (c >= '\t' && c <= '\r')) ? 1 : 0;
    std::size_t size = 0;
    char32_t r = common::utf8::Decode(s, i, size);
    // A size of 1 marks a malformed byte, since a real U+FFFD takes three. It counts as text, so
    // normalizeInlineWhitespace keeps it.
    if (r == common::utf8::kRuneError && size == 1) return 0;
    return common::IsSpace(r) ? size : 0;
}

}  // namespace

bool isBlank(std::string_view s) { return common::TrimSpace(s).empty(); }

std::size_t runeCount(std::string_view s) { return common::utf8::RuneCount(s); }

std::string normalizeInlineWhitespace(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        if (std::size_t n = SpaceAt(s, i); n > 0) {
            i += n;
            while (i < s.size() && (n = SpaceAt(s, i)) > 0) i += n;
            // Runs at the ends shrink as well but do not vanish: " a\n\t b " becomes " a b ".
            out.push_back(' ');
            continue;
        }
        // Copy the run up to the next white space in one step.
        std::size_t j = i + 1;
        while (j < s.size() && SpaceAt(s, j) == 0) ++j;
        // The scan above steps by bytes. A continuation byte starts no character, so it reads as
        // text and the run cannot stop inside one.
        out.append(s.substr(i, j - i));
        i = j;
    }
    return out;
}

std::string prefixLines(std::string_view text, std::string_view prefix) {
    std::string out;
    out.reserve(text.size() + prefix.size() * 4);
    std::size_t start = 0;
    // The exit is after the append, so empty text still yields one prefix, and "a\n" with "> "
    // gives "> a\n> ".
    while (true) {
        std::size_t nl = text.find('\n', start);
        std::string_view line = text.substr(start, nl == std::string_view::npos ? text.size() - start : nl - start);
        out.append(prefix);
        out.append(line);
        if (nl == std::string_view::npos) break;
        out.push_back('\n');
        start = nl + 1;
    }
    return out;
}

std::string formatDate(const fb2::Date* d) {
    if (d == nullptr) return {};
    if (!d->Value.IsZero()) {
        // The day in the zone offset the value was written with.
        auto local = d->Value.UTC + std::chrono::seconds(d->Value.OffsetSeconds);
        // Rounding down matters before 1970: one hour before the epoch is 1969-12-31, where a cast
        // toward zero would give 1970-01-01.
        std::chrono::year_month_day ymd{std::chrono::floor<std::chrono::days>(local)};
        return fmt::format("{:04d}-{:02d}-{:02d}", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                           static_cast<unsigned>(ymd.day()));
    }
    return std::string(common::TrimSpace(d->Display));
}

std::string annotationTitle(const config::DocumentConfig& cfg) {
    std::string_view t = common::TrimSpace(cfg.Annotation.Title);
    return t.empty() ? std::string("Annotation") : std::string(t);
}

WhitespaceSplit splitSurroundingWhitespace(std::string_view s) {
    std::string_view core = common::TrimSpace(s);
    // Text that is all white space goes into lead, so the three parts joined still equal s. It
    // also keeps an empty core, whose pointer need not lie within s, out of the subtraction below.
    if (core.empty()) return {s, {}, {}};
    // This relies on the trimmed view pointing into s: "  hi " gives 2, then "hi" and " ". The
    // parts own nothing and are valid only as long as the caller's text.
    const std::size_t b = static_cast<std::size_t>(core.data() - s.data());
    return {s.substr(0, b), core, s.substr(b + core.size())};
}

namespace {

// Goes depth first, a segment's own text before its children, which keeps reading order. An image
// adds its alternate text if it has data, and its children are not visited.
void AppendRaw(std::string& out, const fb2::List<fb2::InlineSegment>& segs) {
    for (const fb2::InlineSegment& seg : segs) {
        if (seg.Kind == fb2::kInlineImage) {
            if (seg.Image()) out += seg.Image()->Alt;
            continue;
        }
        out += seg.Text;
        AppendRaw(out, seg.Children);
    }
}

}  // namespace

std::string rawSegmentsText(const fb2::List<fb2::InlineSegment>& segs) {
    std::string out;
    AppendRaw(out, segs);
    return out;
}

// Looks at any depth and stops at the first match. Only the kind is tested, so an image segment
// without image data counts too.
bool hasInlineImageSegment(const fb2::List<fb2::InlineSegment>& segs) {
    for (const fb2::InlineSegment& seg : segs) {
        if (seg.Kind == fb2::kInlineImage || hasInlineImageSegment(seg.Children)) return true;
    }
    return false;
}

}  // namespace zevo::convert::text
