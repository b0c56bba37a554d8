// The reading rules every element reader follows: element texts, the three kinds of
// attribute, numbers, languages, dates and sharing values.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <unordered_map>
#include <vector>

#include <unicode/uchar.h>

#include "common/hashsort.h"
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

DeclIndex* IndexOf(const xml::Element& e) {
    if (t_decls == nullptr || e.Attrs().size() < kIndexedFrom) return nullptr;
    auto [it, added] = t_decls->try_emplace(&e);
    if (added) {
        const auto attrs = e.Attrs();
        for (std::uint32_t k = 0; k < attrs.size(); ++k)
            if (attrs[k].prefix == "xmlns") it->second.at.push_back(k);
    }
    return &it->second;
}

// The reader merges repeated attributes, so a prefix is declared once on an element; in a
// tree built otherwise the first declaration of a prefix counts.

// The table of an element's declarations by prefix, sized once for them.
const common::ViewIndex& ByPrefix(DeclIndex& d, std::span<const xml::Attr> attrs) {
    if (!d.hashed) {
        const auto local_at = [&attrs](std::uint32_t k) { return attrs[k].local; };
        d.byPrefix.Clear(d.at.size());
        for (std::uint32_t k : d.at) d.byPrefix.Emplace(attrs[k].local, k, local_at);
        d.hashed = true;
    }
    return d.byPrefix;
}

// An element's declarations as entries sorted by hash and prefix, one a prefix.
const std::vector<std::uint64_t>& SortedDecls(DeclIndex& d, std::span<const xml::Attr> attrs) {
    if (!d.ordered) {
        d.sorted.reserve(d.at.size());
        for (std::uint32_t k : d.at) d.sorted.push_back(common::HashEntry(common::TextHash(attrs[k].local), k));
        std::vector<std::uint64_t> scratch;
        common::SortByHash(d.sorted, scratch);
        const auto local_at = [&attrs](std::uint32_t k) { return attrs[k].local; };
        common::GroupEqualTexts(std::span<std::uint64_t>(d.sorted), local_at);
        std::size_t kept = 0;
        for (std::size_t i = 0; i < d.sorted.size(); ++i) {
            if (kept > 0 && common::EntryHash(d.sorted[i]) == common::EntryHash(d.sorted[kept - 1]) &&
                attrs[common::EntryPos(d.sorted[i])].local == attrs[common::EntryPos(d.sorted[kept - 1])].local)
                continue;
            d.sorted[kept++] = d.sorted[i];
        }
        d.sorted.resize(kept);
        d.ordered = true;
    }
    return d.sorted;
}

// Orders an entry against a hash and a text, reading the entry's text (textAt of its
// position) only when the hashes are equal: entries sorted by SortByHash and
// GroupEqualTexts are in this order.
template <class TextAt>
int CompareEntry(std::uint64_t e, const TextAt& textAt, std::uint32_t hash, std::string_view text) {
    const std::uint32_t h = common::EntryHash(e);
    if (h != hash) return h < hash ? -1 : 1;
    const int c = std::string_view(textAt(common::EntryPos(e))).compare(text);
    return (c > 0) - (c < 0);
}

// The entry of sorted whose text is text, or nullptr.
template <class TextAt>
const std::uint64_t* FindSorted(std::span<const std::uint64_t> sorted, std::uint32_t hash, std::string_view text,
                                const TextAt& textAt) {
    const auto it = std::lower_bound(sorted.begin(), sorted.end(), 0, [&](std::uint64_t e, int) {
        return CompareEntry(e, textAt, hash, text) < 0;
    });
    if (it == sorted.end() || CompareEntry(*it, textAt, hash, text) != 0) return nullptr;
    return &*it;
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
            const auto attrs = el->Attrs();
            if (DeclIndex* idx = IndexOf(*el)) {
                if (auto at = ByPrefix(*idx, attrs).Find(prefix, [&attrs](std::uint32_t k) { return attrs[k].local; }))
                    ns = attrs[*at].value;
            } else {
                for (const xml::Attr& a : attrs) {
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
    // winning. The distinct prefixes still open are kept sorted by hash and text, as are
    // the declarations of an element with many attributes: the two are matched in one
    // merge, or the fewer side is looked up in the other by halving, so no element costs
    // more than its declarations and the prefixes still open, and both lists are read in
    // order rather than probed at random.
    // The texts are read from compact arrays, and only where two hashes are equal.
    std::vector<std::string_view> pending_prefix(pending.size());
    for (std::size_t k = 0; k < pending.size(); ++k) pending_prefix[k] = pending[k]->prefix;
    std::vector<std::uint64_t> open, scratch;  // (hash, place in pending), then (hash, prefix slot)
    open.reserve(pending.size());
    for (std::uint32_t k = 0; k < pending.size(); ++k)
        open.push_back(common::HashEntry(common::TextHash(pending_prefix[k]), k));
    common::SortByHash(open, scratch);
    const auto pending_at = [&pending_prefix](std::uint32_t k) { return pending_prefix[k]; };
    common::GroupEqualTexts(std::span<std::uint64_t>(open), pending_at);
    std::vector<std::uint32_t> slot_first;               // each slot's first pending attribute
    std::vector<std::uint32_t> slot_of(pending.size());  // each pending attribute's slot
    std::size_t kept = 0;
    for (std::size_t i = 0; i < open.size(); ++i) {
        const std::uint32_t k = common::EntryPos(open[i]);
        if (kept == 0 || common::EntryHash(open[kept - 1]) != common::EntryHash(open[i]) ||
            pending_prefix[slot_first.back()] != pending_prefix[k]) {
            open[kept++] = common::HashEntry(common::EntryHash(open[i]), static_cast<std::uint32_t>(slot_first.size()));
            slot_first.push_back(k);
        }
        slot_of[k] = static_cast<std::uint32_t>(slot_first.size() - 1);
    }
    open.resize(kept);
    const auto prefix_at = [&](std::uint32_t d) { return pending_prefix[slot_first[d]]; };
    std::vector<std::optional<std::string_view>> bound(slot_first.size());
    auto bind = [&](std::string_view prefix, std::string_view ns) {
        if (const std::uint64_t* o = FindSorted(open, common::TextHash(prefix), prefix, prefix_at);
            o != nullptr && !bound[common::EntryPos(*o)])
            bound[common::EntryPos(*o)] = ns;
    };
    for (const xml::Element* el = &e; el != nullptr && !open.empty(); el = el->Parent()) {
        const auto attrs = el->Attrs();
        const auto local_at = [&attrs](std::uint32_t k) { return attrs[k].local; };
        if (DeclIndex* idx = IndexOf(*el); idx == nullptr) {
            for (const xml::Attr& a : attrs)
                if (a.prefix == "xmlns") bind(a.local, a.value);
        } else if (idx->at.empty()) {
            continue;
        } else if (idx->at.size() * 8 < open.size()) {
            // The first declaration of a prefix binds it; a later one finds it bound.
            for (std::uint32_t at : idx->at) bind(attrs[at].local, attrs[at].value);
        } else {
            const std::vector<std::uint64_t>& decls = SortedDecls(*idx, attrs);
            if (open.size() * 8 < decls.size()) {
                for (std::uint64_t o : open) {
                    const std::uint32_t d = common::EntryPos(o);
                    if (const std::uint64_t* at = FindSorted(decls, common::EntryHash(o), prefix_at(d), local_at))
                        bound[d] = attrs[common::EntryPos(*at)].value;
                }
            } else {
                for (std::size_t i = 0, j = 0; i < open.size() && j < decls.size();) {
                    const std::uint32_t d = common::EntryPos(open[i]);
                    const std::uint32_t ho = common::EntryHash(open[i]), hd = common::EntryHash(decls[j]);
                    int c = ho < hd ? -1 : (ho > hd ? 1 : 0);
                    if (c == 0) {
                        const int t = prefix_at(d).compare(local_at(common::EntryPos(decls[j])));
                        c = (t > 0) - (t < 0);
                    }
                    if (c == 0) bound[d] = attrs[common::EntryPos(decls[j])].value;
                    if (c <= 0) ++i;
                    if (c >= 0) ++j;
                }
            }
        }
        std::erase_if(open, [&](std::uint64_t o) { return bound[common::EntryPos(o)].has_value(); });
    }
    for (std::size_t k = 0; k < pending.size(); ++k) {
        const std::optional<std::string_view>& ns = bound[slot_of[k]];
        if (ns && EndsWithSpace(*ns, space)) return pending[k]->value;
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
