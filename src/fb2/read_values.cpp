// The reading rules every element reader follows: element texts, the three kinds of
// attribute, numbers, languages, dates and sharing values.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <memory>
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
using Scratch = NamespaceCache::Scratch;
thread_local NamespaceCache* t_cache = nullptr;

DeclIndex* IndexOf(const xml::Element& e) {
    if (t_cache == nullptr || e.Attrs().size() < kIndexedFrom) return nullptr;
    auto [it, added] = t_cache->decls.try_emplace(&e);
    if (added) {
        const auto attrs = e.Attrs();
        for (std::uint32_t k = 0; k < attrs.size(); ++k)
            if (attrs[k].prefix == "xmlns") it->second.at.push_back(k);
    }
    return &it->second;
}

// The working space of this thread's cache, or one made into local without a cache.
Scratch& WorkSpace(std::unique_ptr<Scratch>& local) {
    if (t_cache != nullptr) return t_cache->scratch;
    if (local == nullptr) local = std::make_unique<Scratch>();
    return *local;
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

// An element's declarations as keys sorted by hash and prefix, one a prefix, each key's
// position the declaration's place among the attributes. Only asked for while a cache is
// alive (an element is indexed only then), whose working space the sort uses.
const std::vector<common::ShortKey>& SortedDecls(DeclIndex& d, std::span<const xml::Attr> attrs) {
    if (!d.ordered) {
        const auto local_at = [&attrs](std::uint32_t k) { return attrs[k].local; };
        d.sorted.reserve(d.at.size());
        for (std::uint32_t k : d.at) d.sorted.push_back(common::MakeShortKey(attrs[k].local, k));
        common::SortShortKeys(d.sorted, t_cache->scratch.sort, local_at);
        std::size_t kept = 0;
        for (std::size_t i = 0; i < d.sorted.size(); ++i) {
            if (kept > 0 && common::CompareShortKeys(d.sorted[i], d.sorted[kept - 1], local_at) == 0) continue;
            d.sorted[kept++] = d.sorted[i];
        }
        d.sorted.resize(kept);
        d.sortedName.resize(kept);
        for (std::size_t i = 0; i < kept; ++i) d.sortedName[i] = attrs[d.sorted[i].pos].value;
        d.ordered = true;
    }
    return d.sorted;
}

// Declarations from this many on are matched against the prefixed attributes of their
// element's subtree at once, unless the subtree holds more than kBatchBudget times as many
// elements and attributes (or kBatchSlack more), which keeps the walks linear in all.
constexpr std::size_t kBatchedFrom = 1024;
constexpr std::size_t kBatchBudget = 16;
constexpr std::size_t kBatchSlack = 65536;
constexpr std::uint32_t kUnbound = 0xFFFFFFFF;

void BatchSubtree(DeclIndex& d, const xml::Element& el) {
    d.batched = true;
    const auto attrs = el.Attrs();
    const std::size_t budget = d.at.size() * kBatchBudget + kBatchSlack;
    std::size_t spent = 0;
    std::vector<std::pair<const xml::Attr*, std::uint32_t>> resolved;
    // Iterative walk of the element and its descendants in document order.
    for (const xml::Node* n = &el; n != nullptr;) {
        if (const xml::Element* c = n->AsElement()) {
            spent += 1 + c->Attrs().size();
            if (spent > budget) return;
            for (const xml::Attr& a : c->Attrs())
                if (!a.prefix.empty() && a.prefix != "xmlns" && a.prefix != "xml") resolved.emplace_back(&a, kUnbound);
            if (c->FirstChild() != nullptr) {
                n = c->FirstChild();
                continue;
            }
        }
        if (n == &el) break;
        while (n != nullptr && n->Next() == nullptr) {
            n = n->Parent();
            if (n == &el) n = nullptr;
        }
        if (n != nullptr) n = n->Next();
    }
    // Keys of 16 bytes: the prefixes themselves are read only where one is longer than
    // seven bytes and its key meets an equal one.
    Scratch& w = t_cache->scratch;
    std::vector<common::ShortKey>& keys = w.keys;
    keys.clear();
    keys.reserve(resolved.size());
    for (std::uint32_t k = 0; k < resolved.size(); ++k) keys.push_back(common::MakeShortKey(resolved[k].first->prefix, k));
    const auto prefix_at = [&resolved](std::uint32_t k) { return resolved[k].first->prefix; };
    common::SortShortKeys(keys, w.sort, prefix_at);
    const std::vector<common::ShortKey>& decls = SortedDecls(d, attrs);
    const auto local_at = [&attrs](std::uint32_t k) { return attrs[k].local; };
    for (std::size_t i = 0, j = 0; i < keys.size() && j < decls.size();) {
        const int c = common::CompareShortKeys(keys[i], prefix_at, decls[j], local_at);
        if (c == 0) resolved[keys[i].pos].second = decls[j].pos;
        if (c <= 0) ++i;
        else ++j;
    }
    d.resolved = std::move(resolved);
}

// The place of the declaration on el that binds the prefix of a, an attribute of el or
// of a descendant; nullopt when el does not declare it.
std::optional<std::uint32_t> DeclaredAt(DeclIndex& d, const xml::Element& el, const xml::Attr* a) {
    const auto attrs = el.Attrs();
    if (d.at.size() >= kBatchedFrom) {
        if (!d.batched) BatchSubtree(d, el);
        // Look-ups come in document order: the answer is at the cursor or a little past it.
        constexpr std::size_t kAhead = 64;
        for (std::size_t i = d.cursor, end = std::min(d.resolved.size(), d.cursor + kAhead); i < end; ++i) {
            if (d.resolved[i].first != a) continue;
            d.cursor = i;
            if (d.resolved[i].second == kUnbound) return std::nullopt;
            return d.resolved[i].second;
        }
    }
    return ByPrefix(d, attrs).Find(a->prefix, [&attrs](std::uint32_t k) { return attrs[k].local; });
}

bool EndsWithSpace(std::string_view ns, std::string_view space) {
    return ns.size() > space.size() && ns.ends_with(space) && ns[ns.size() - space.size() - 1] == '/';
}

// The value of the first of pending (two or more attributes of e, in order) whose prefix
// is bound to a namespace ending in "/" + space, or direct.
//
// Every prefix is resolved in one walk up the tree, the nearest declaration winning. The
// distinct prefixes still open are kept as keys sorted by hash and text, as are the
// declarations of an element with many attributes: the two are matched in one merge, or
// the fewer side is looked up in the other by halving, so no element costs more than its
// declarations and the prefixes still open. Both are read in order, and the 16-byte keys
// let prefixes of up to seven bytes be compared without reading their texts.
std::string_view FirstBound(const xml::Element& e, std::string_view space, std::string_view direct,
                            const std::vector<const xml::Attr*>& pending, Scratch& w) {
    const std::size_t n = pending.size();
    const auto prefix_at = [&pending](std::uint32_t k) { return pending[k]->prefix; };
    // One key a distinct prefix, its position that of the prefix's first attribute; the
    // state of a prefix is kept at that position, and firstOf leads every attribute there.
    std::vector<common::ShortKey>& open = w.keys;
    open.clear();
    open.reserve(n);
    for (std::uint32_t k = 0; k < n; ++k) open.push_back(common::MakeShortKey(pending[k]->prefix, k));
    common::SortShortKeys(open, w.sort, prefix_at);
    std::vector<std::uint32_t>& firstOf = w.firstOf;
    firstOf.resize(n);
    std::size_t kept = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (kept == 0 || common::CompareShortKeys(open[kept - 1], open[i], prefix_at) != 0) open[kept++] = open[i];
        firstOf[open[i].pos] = open[kept - 1].pos;
    }
    open.resize(kept);
    // Each prefix's state: open, bound to another namespace, or bound to the one asked for.
    enum : std::uint8_t { kOpen, kOther, kSpace };
    std::vector<std::uint8_t>& bound = w.bound;
    bound.assign(n, kOpen);
    const auto state_of = [space](std::string_view ns) { return EndsWithSpace(ns, space) ? kSpace : kOther; };
    auto bind = [&](std::string_view prefix, std::string_view ns) {
        const common::ShortKey key = common::MakeShortKey(prefix, 0);
        const auto probe_at = [prefix](std::uint32_t) { return prefix; };
        const auto it = std::lower_bound(open.begin(), open.end(), key, [&](const common::ShortKey& o, const common::ShortKey& k) {
            return common::CompareShortKeys(o, prefix_at, k, probe_at) < 0;
        });
        if (it != open.end() && common::CompareShortKeys(*it, prefix_at, key, probe_at) == 0 && bound[it->pos] == kOpen)
            bound[it->pos] = state_of(ns);
    };
    for (const xml::Element* el = &e; el != nullptr && !open.empty(); el = el->Parent()) {
        const auto attrs = el->Attrs();
        if (DeclIndex* idx = IndexOf(*el); idx == nullptr) {
            for (const xml::Attr& a : attrs)
                if (a.prefix == "xmlns") bind(a.local, a.value);
        } else if (idx->at.empty()) {
            continue;
        } else if (idx->at.size() * 8 < open.size()) {
            // The first declaration of a prefix binds it; a later one finds it bound.
            for (std::uint32_t at : idx->at) bind(attrs[at].local, attrs[at].value);
        } else {
            const std::vector<common::ShortKey>& decls = SortedDecls(*idx, attrs);
            const auto local_at = [&attrs](std::uint32_t k) { return attrs[k].local; };
            if (open.size() * 8 < decls.size()) {
                for (const common::ShortKey& o : open) {
                    const auto it = std::lower_bound(decls.begin(), decls.end(), o, [&](const common::ShortKey& d, const common::ShortKey& k) {
                        return common::CompareShortKeys(d, local_at, k, prefix_at) < 0;
                    });
                    if (it != decls.end() && common::CompareShortKeys(*it, local_at, o, prefix_at) == 0)
                        bound[o.pos] = state_of(idx->sortedName[static_cast<std::size_t>(it - decls.begin())]);
                }
            } else {
                for (std::size_t i = 0, j = 0; i < open.size() && j < decls.size();) {
                    const int c = common::CompareShortKeys(open[i], prefix_at, decls[j], local_at);
                    if (c == 0) bound[open[i].pos] = state_of(idx->sortedName[j]);
                    if (c <= 0) ++i;
                    if (c >= 0) ++j;
                }
            }
        }
        std::erase_if(open, [&](const common::ShortKey& o) { return bound[o.pos] != kOpen; });
    }
    for (std::size_t k = 0; k < n; ++k)
        if (bound[firstOf[k]] == kSpace) return pending[k]->value;
    return direct;
}

}  // namespace

NamespaceCache::NamespaceCache() : outer_(t_cache) { t_cache = this; }
NamespaceCache::~NamespaceCache() { t_cache = outer_; }

std::string_view AttrValue(const xml::Element& e, std::string_view space, std::string_view key) {
    // The attributes of that name up to the first with the prefix itself: those before it
    // win when their prefix is bound to the namespace. The first is kept here, the rest
    // (seldom any) in the working space.
    const xml::Attr* first = nullptr;
    std::vector<const xml::Attr*>* more = nullptr;
    std::unique_ptr<Scratch> local;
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
        if (first == nullptr) {
            first = &a;
            continue;
        }
        if (more == nullptr) {
            more = &WorkSpace(local).pending;
            more->clear();
            more->push_back(first);
        }
        more->push_back(&a);
    }
    if (first == nullptr) return direct;
    if (more != nullptr) return FirstBound(e, space, direct, *more, WorkSpace(local));

    // The usual case: a book that names the link namespace by a prefix of its own.
    const std::string_view prefix = first->prefix;
    for (const xml::Element* el = &e; el != nullptr; el = el->Parent()) {
        std::optional<std::string_view> ns;
        const auto attrs = el->Attrs();
        if (DeclIndex* idx = IndexOf(*el)) {
            if (auto at = DeclaredAt(*idx, *el, first)) ns = attrs[*at].value;
        } else {
            for (const xml::Attr& a : attrs) {
                if (a.prefix == "xmlns" && a.local == prefix) {
                    ns = a.value;
                    break;
                }
            }
        }
        if (ns) return EndsWithSpace(*ns, space) ? first->value : direct;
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
