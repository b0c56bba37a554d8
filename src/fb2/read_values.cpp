// The reading rules every element reader follows: element texts, the three kinds of
// attribute, numbers, languages, dates and sharing values.
#include <charconv>
#include <cmath>
#include <optional>
#include <unordered_map>
#include <vector>

#include <unicode/uchar.h>

#include "common/quote.h"
#include "common/strings.h"
#include "common/utf8.h"
#include "fb2/read_internal.h"

namespace zevo::fb2::detail {

using common::Fail;
using common::Failf;

std::string_view ElementText(const xml::Element& e, std::string& scratch) {
    std::string_view first;
    bool many = false;
    for (const xml::Node& n : e.Children()) {
        if (n.Kind() == xml::NodeKind::Comment) continue;
        if (!n.IsCharData()) break;
        if (first.data() == nullptr && !many) {
            first = n.Data();
            continue;
        }
        if (!many) {
            scratch.assign(first);
            many = true;
        }
        scratch.append(n.Data());
    }
    return many ? std::string_view(scratch) : first;
}

std::string ElementText(const xml::Element& e) {
    std::string scratch;
    return std::string(ElementText(e, scratch));
}

std::string TrimmedText(const xml::Element& e) {
    std::string scratch;
    return std::string(common::TrimSpace(ElementText(e, scratch)));
}

std::string ExtractAllText(const xml::Element& e) {
    std::string out;
    // Iterative walk over the descendants in document order.
    const xml::Node* n = e.FirstChild();
    while (n) {
        if (n->IsCharData()) out.append(n->Data());
        if (const xml::Element* c = n->AsElement(); c && c->FirstChild()) {
            n = c->FirstChild();
            continue;
        }
        while (n && n->Next() == nullptr) {
            n = n->Parent();
            if (n == &e) n = nullptr;
        }
        if (n) n = n->Next();
    }
    return out;
}

namespace {

// The namespace declarations of elements with many attributes, indexed the first time a
// look-up passes through them, while a NamespaceCache is alive on this thread.
constexpr std::size_t kIndexedFrom = 16;
using DeclIndex = NamespaceCache::Decls;
thread_local std::unordered_map<const xml::Element*, DeclIndex>* t_decls = nullptr;

const DeclIndex* IndexOf(const xml::Element& e) {
    if (t_decls == nullptr || e.Attrs().size() < kIndexedFrom) return nullptr;
    auto [it, added] = t_decls->try_emplace(&e);
    if (added) {
        DeclIndex& d = it->second;
        const auto attrs = e.Attrs();
        const auto local_at = [&attrs](std::uint32_t k) { return attrs[k].local; };
        for (std::uint32_t k = 0; k < attrs.size(); ++k)
            if (attrs[k].prefix == "xmlns" && d.byPrefix.Emplace(attrs[k].local, k, local_at).second)
                d.at.push_back(k);
    }
    return &it->second;
}

bool EndsWithSpace(std::string_view ns, std::string_view space) {
    return ns.size() > space.size() && ns.ends_with(space) && ns[ns.size() - space.size() - 1] == '/';
}

}  // namespace

NamespaceCache::NamespaceCache() : outer_(t_decls) { t_decls = &decls_; }
NamespaceCache::~NamespaceCache() { t_decls = outer_; }

std::string_view AttrValue(const xml::Element& e, std::string_view space, std::string_view key) {
    // The attributes of that name up to the first with the prefix itself: those before it
    // win when their prefix is bound to the namespace.
    std::vector<const xml::Attr*> pending;
    std::string_view direct;
    for (const xml::Attr& a : e.Attrs()) {
        if (a.local != key) continue;
        if (space.empty()) return a.value;
        if (a.prefix.empty()) continue;
        if (a.prefix == space) {
            direct = a.value;
            break;
        }
        if (a.prefix == "xml") {
            if (EndsWithSpace("http://www.w3.org/XML/1998/namespace", space)) {
                direct = a.value;
                break;
            }
            continue;
        }
        if (pending.empty()) pending.reserve(1);
        pending.push_back(&a);
    }
    if (pending.empty()) return direct;

    if (pending.size() == 1) {
        // The usual case: a book that names the link namespace by a prefix of its own.
        const std::string_view prefix = pending[0]->prefix;
        for (const xml::Element* el = &e; el != nullptr; el = el->Parent()) {
            std::optional<std::string_view> ns;
            if (const DeclIndex* idx = IndexOf(*el)) {
                const auto attrs = el->Attrs();
                if (auto at = idx->byPrefix.Find(prefix, [&attrs](std::uint32_t k) { return attrs[k].local; }))
                    ns = attrs[*at].value;
            } else {
                for (const xml::Attr& a : el->Attrs()) {
                    if (a.prefix == "xmlns" && a.local == prefix) {
                        ns = a.value;
                        break;
                    }
                }
            }
            if (ns) return EndsWithSpace(*ns, space) ? pending[0]->value : direct;
        }
        return direct;
    }

    // Every pending prefix is resolved in one walk up the tree, the nearest declaration
    // winning. An element with many attributes is looked up through its index, by the
    // prefixes still open or by its declarations, whichever are fewer, so no element
    // costs more than its own declarations or the prefixes asked for.
    common::ViewIndex slots;  // each prefix's place in prefixes and bound
    slots.Clear(pending.size());
    std::vector<std::string_view> prefixes;
    const auto prefix_at = [&prefixes](std::uint32_t k) { return prefixes[k]; };
    for (const xml::Attr* a : pending) {
        if (slots.Emplace(a->prefix, static_cast<std::uint32_t>(prefixes.size()), prefix_at).second)
            prefixes.push_back(a->prefix);
    }
    std::vector<std::optional<std::string_view>> bound(prefixes.size());
    std::vector<std::uint32_t> open(prefixes.size());  // the slots not bound yet
    for (std::uint32_t k = 0; k < open.size(); ++k) open[k] = k;
    auto bind = [&](std::string_view prefix, std::string_view ns) {
        if (auto k = slots.Find(prefix, prefix_at); k && !bound[*k]) bound[*k] = ns;
    };
    for (const xml::Element* el = &e; el != nullptr && !open.empty(); el = el->Parent()) {
        const auto attrs = el->Attrs();
        const auto local_at = [&attrs](std::uint32_t k) { return attrs[k].local; };
        if (const DeclIndex* idx = IndexOf(*el); idx != nullptr && idx->at.size() > open.size()) {
            for (std::uint32_t k : open)
                if (auto at = idx->byPrefix.Find(prefixes[k], local_at)) bound[k] = attrs[*at].value;
        } else if (idx != nullptr) {
            for (std::uint32_t at : idx->at) bind(attrs[at].local, attrs[at].value);
        } else {
            for (const xml::Attr& a : attrs)
                if (a.prefix == "xmlns") bind(a.local, a.value);
        }
        std::erase_if(open, [&](std::uint32_t k) { return bound[k].has_value(); });
    }
    for (const xml::Attr* a : pending) {
        const std::optional<std::string_view>& ns = bound[*slots.Find(a->prefix, prefix_at)];
        if (ns && EndsWithSpace(*ns, space)) return a->value;
    }
    return direct;
}

Result<std::int64_t> ParseInt(std::string_view s) {
    std::string_view digits = s;
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    std::int64_t v = 0;
    if (digits.empty() || digits.front() == '+' || (digits.front() == '-' && digits.size() != s.size()))
        return Failf("invalid integer {}", common::Quote(s));
    auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
    if (ec == std::errc::result_out_of_range) return Failf("integer {} out of range", common::Quote(s));
    if (ec != std::errc() || p != digits.data() + digits.size()) return Failf("invalid integer {}", common::Quote(s));
    return v;
}

Result<double> ParseFloat(std::string_view s) {
    std::string_view digits = s;
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    double v = 0;
    if (digits.empty() || digits.front() == '+' || (digits.front() == '-' && digits.size() != s.size()))
        return Failf("invalid number {}", common::Quote(s));
    auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
    if (ec == std::errc::result_out_of_range) return Failf("number {} out of range", common::Quote(s));
    if (ec != std::errc() || p != digits.data() + digits.size()) return Failf("invalid number {}", common::Quote(s));
    return v;
}

bool EqualFold(std::string_view a, std::string_view b) {
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        std::size_t na = 0, nb = 0;
        char32_t ra = common::utf8::Decode(a, i, na);
        char32_t rb = common::utf8::Decode(b, j, nb);
        if (ra != rb && u_foldCase(static_cast<UChar32>(ra), U_FOLD_CASE_DEFAULT) !=
                            u_foldCase(static_cast<UChar32>(rb), U_FOLD_CASE_DEFAULT))
            return false;
        i += na;
        j += nb;
    }
    return i == a.size() && j == b.size();
}

void WarnSkipped(const log::Logger& log, std::string_view msg, const xml::Element& parent, const xml::Element& child) {
    log.Warn(msg, {log::String("parent", parent.Local()), log::String("tag", child.Local())});
}

common::LanguageTag ParseBookLang(std::string_view text, const log::Logger& log) {
    std::string_view t = common::TrimSpace(text);
    if (t.empty()) return {};
    if (auto tag = common::LanguageTag::Parse(t)) return *tag;
    if (auto tag = common::LanguageTag::FromAutonym(t)) return *tag;
    log.Warn("Unable to parse book language", {log::String("lang", t)});
    return {};
}

Result<ShareMode> ParseShareMode(std::string_view s) {
    if (s == kShareModeFree || s == kShareModePaid) return ShareMode(s);
    return Failf("unknown share mode {}", common::Quote(s));
}

Result<ShareDirective> ParseShareDirective(std::string_view s) {
    if (s == kShareRequire || s == kShareAllow || s == kShareDeny) return ShareDirective(s);
    return Failf("unknown share directive {}", common::Quote(s));
}

namespace {

bool Digits(std::string_view s, std::size_t at, std::size_t n, int& out) {
    if (at + n > s.size()) return false;
    out = 0;
    for (std::size_t i = at; i < at + n; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        out = out * 10 + (s[i] - '0');
    }
    return true;
}

// "YYYY-MM-DD" at the start of s; the rest in rest.
Result<std::chrono::year_month_day> ParseCalendarDate(std::string_view s, std::string_view& rest) {
    int y = 0, m = 0, d = 0;
    if (!Digits(s, 0, 4, y) || s.size() < 5 || s[4] != '-' || !Digits(s, 5, 2, m) || s.size() < 8 || s[7] != '-' ||
        !Digits(s, 8, 2, d))
        return Failf("cannot parse {} as a date of the form YYYY-MM-DD", common::Quote(s));
    std::chrono::year_month_day ymd{std::chrono::year{y}, std::chrono::month{static_cast<unsigned>(m)},
                                    std::chrono::day{static_cast<unsigned>(d)}};
    if (!ymd.month().ok()) return Failf("month out of range in {}", common::Quote(s));
    if (!ymd.ok()) return Failf("day out of range in {}", common::Quote(s));
    rest = s.substr(10);
    return ymd;
}

}  // namespace

Result<Time> ParseDateValue(std::string_view s) {
    std::string_view rest;
    auto ymd = ParseCalendarDate(s, rest);
    if (!ymd) return Fail(ymd.error());
    Time t;
    auto midnight = std::chrono::sys_days{*ymd};
    // With a zone: "Z" or "+hh:mm" / "-hh:mm".
    if (rest == "Z") {
        t.UTC = std::chrono::sys_seconds{midnight};
        return t;
    }
    int hh = 0, mm = 0;
    if (rest.size() == 6 && (rest[0] == '+' || rest[0] == '-') && Digits(rest, 1, 2, hh) && rest[3] == ':' &&
        Digits(rest, 4, 2, mm)) {
        if (hh > 23 || mm > 59) return Failf("time zone offset out of range in {}", common::Quote(s));
        int offset = (hh * 3600 + mm * 60) * (rest[0] == '-' ? -1 : 1);
        t.OffsetSeconds = offset;
        t.Zone.clear();
        t.UTC = std::chrono::sys_seconds{midnight} - std::chrono::seconds{offset};
        return t;
    }
    if (!rest.empty()) return Failf("extra text {} after the date in {}", common::Quote(rest), common::Quote(s));
    t.UTC = std::chrono::sys_seconds{midnight};
    return t;
}

}  // namespace zevo::fb2::detail
