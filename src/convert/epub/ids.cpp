/*
 * Decides how ids, links and language tags are spelled in the package's XHTML, and keeps a compact
 * list of distinct ids. A book id passes through the name checks first; one that fails them, or
 * resembles an id of the writer's, gets a replacement that IDMap remembers, so earlier calls
 * decide which names later ones can still take. IDList keeps texts, end offsets and a hash index
 * in step: the index holds positions only, and each lookup confirms a hash match against the
 * stored text. The URL and language functions keep no state.
 */
#include "convert/epub/ids.h"

#include <cctype>

#include <functional>
#include <limits>

#include "common/language.h"
#include "common/panic.h"

namespace zevo::convert::epub {

namespace {

// Takes an unsigned char because std::isalpha is undefined for negative values, which bytes beyond
// ASCII can be in a plain char.
bool IsNameStart(unsigned char c) { return std::isalpha(c) || c == '_'; }
bool IsNameChar(unsigned char c) { return std::isalnum(c) || c == '_' || c == '-' || c == '.'; }

bool AllDigits(std::string_view s) {
    // An empty run is no number, so "page" alone and "kobo.." do not count as generated ids.
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

}  // namespace

bool IsKoboSpanID(std::string_view id) {
    if (!id.starts_with("kobo.")) return false;
    std::string_view rest = id.substr(5);
    // Splits at the first dot, so "kobo.3.12" matches, while "kobo.3.1.2" leaves "1.2" for the
    // second part and fails.
    auto dot = rest.find('.');
    return dot != std::string_view::npos && AllDigits(rest.substr(0, dot)) && AllDigits(rest.substr(dot + 1));
}

namespace {

// Ids of the writer's own making that a book id must not take.
bool LooksGenerated(std::string_view id) {
    if (id == "book-columns" || id == "book-inner") return true;
    if (id.starts_with("page") && AllDigits(id.substr(4))) return true;
    if (IsKoboSpanID(id)) return true;
    if (id.starts_with("ref-")) {
        auto dash = id.rfind('-');
        // Something must stand between "ref-" and the last dash: "ref-n1-2" has that dash at 6 and
        // matches, while "ref-12" finds only the dash at 3 and does not.
        if (dash > 4 && AllDigits(id.substr(dash + 1))) return true;
    }
    return false;
}

bool IsHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

void AppendPercent(std::string& out, unsigned char c) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    out.push_back('%');
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 15]);
}

// The language-tag form that schemas accept: letters 1-8, then "-" and 1-8 letters or
// digits, repeated.
bool IsLanguageToken(std::string_view s) {
    std::size_t i = 0;
    bool first = true;
    // Running while i equals the size gives a trailing "-" one more, empty part, which fails:
    // "en-" is refused, and so is an empty text.
    while (i <= s.size()) {
        std::size_t j = s.find('-', i);
        if (j == std::string_view::npos) j = s.size();
        std::string_view part = s.substr(i, j - i);
        if (part.empty() || part.size() > 8) return false;
        for (char c : part) {
            auto u = static_cast<unsigned char>(c);
            if (first ? !std::isalpha(u) : !std::isalnum(u)) return false;
        }
        first = false;
        i = j + 1;
    }
    return true;
}

}  // namespace

bool IsPlainXMLName(std::string_view id) {
    if (id.empty() || !IsNameStart(static_cast<unsigned char>(id[0]))) return false;
    for (char c : id)
        if (!IsNameChar(static_cast<unsigned char>(c))) return false;
    return true;
}

namespace {

// Every character that a name cannot hold becomes "_" (one per character).
std::string SanitizeChars(std::string_view s) {
    // The first character gets no check of its own as a name start, so callers must put a valid
    // prefix in front where one is needed.
    std::string out;
    out.reserve(s.size() + 1);
    for (std::size_t i = 0; i < s.size();) {
        auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            out.push_back(IsNameChar(c) ? static_cast<char>(c) : '_');
            ++i;
            continue;
        }
        // One "_" per character beyond ASCII.
        out.push_back('_');
        ++i;
        while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
    }
    return out;
}

}  // namespace

std::string SanitizeName(std::string_view s) {
    std::string out = SanitizeChars(s);
    if (out.empty() || !IsNameStart(static_cast<unsigned char>(out[0]))) out.insert(out.begin(), '_');
    return out;
}

// Folds the upper half of the hash into 32 bits, the part a slot has room for. Positions come from
// the order of adding, so the hash function never shows in them.
std::uint32_t IDList::Hash(std::string_view id) {
    const std::size_t h = std::hash<std::string_view>{}(id);
    return static_cast<std::uint32_t>(h ^ (h >> 32));
}

void IDList::Reserve(std::size_t ids, std::size_t bytes) {
    // A new string is reserved at the wanted size, since growing the old one in place may round
    // its capacity up.
    if (text_.capacity() - text_.size() < bytes) {
        std::string bigger;
        bigger.reserve(text_.size() + bytes);
        bigger.append(text_);
        text_.swap(bigger);
    }
    ends_.reserve(ends_.size() + ids);
    // Doubles until the three-quarters limit holds: 100 ids in an empty list go from 64 past 128
    // (400 > 384) to 256 slots.
    std::size_t slots = slots_.empty() ? 64 : slots_.size();
    while ((ends_.size() + ids) * 4 > slots * 3) slots *= 2;
    if (slots != slots_.size()) Grow(slots);
}

void IDList::Grow() { Grow(slots_.empty() ? 64 : slots_.size() * 2); }

// The size must be a power of two, as the mask relies on it, and large enough to leave empty
// slots. The hash kept in each slot is enough to place it again; no text is read or compared,
// because the ids are already distinct.
void IDList::Grow(std::size_t size) {
    std::vector<Slot> old(size, 0);
    old.swap(slots_);
    const std::size_t mask = slots_.size() - 1;
    for (const Slot s : old) {
        if (s == 0) continue;
        std::size_t i = (s >> 32) & mask;
        while (slots_[i] != 0) i = (i + 1) & mask;
        slots_[i] = s;
    }
}

std::pair<std::uint32_t, bool> IDList::Insert(std::string_view id) {
    const auto next = static_cast<std::uint32_t>(ends_.size());
    // Positions and ends are 32 bits: four gigabytes of ids, far beyond any book.
    if (text_.size() + id.size() > std::numeric_limits<std::uint32_t>::max() || next + 1 >= kNone)
        common::ThrowPanic("id list too large");
    // Growing before the search leaves at least one empty slot, which is what ends the probe loop.
    // With 64 slots the 49th id triggers it (196 > 192), and the first id makes the table.
    if ((ends_.size() + 1) * 4 > slots_.size() * 3) Grow();
    const std::uint32_t hash = Hash(id);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
        const Slot s = slots_[i];
        if (s == 0) {
            // The position is stored plus one, so that the slot of position 0 differs from an
            // empty one even when its hash is 0.
            slots_[i] = (Slot{hash} << 32) | (next + 1);
            break;
        }
        const auto pos = static_cast<std::uint32_t>(s) - 1;
        if (static_cast<std::uint32_t>(s >> 32) == hash && (*this)[pos] == id) return {pos, false};
    }
    text_.append(id);
    ends_.push_back(static_cast<std::uint32_t>(text_.size()));
    return {next, true};
}

std::uint32_t IDList::Find(std::string_view id) const {
    // Without this check a list that has no table yet would compute its mask from size 0 and read
    // outside the vector.
    if (ends_.empty()) return kNone;
    const std::uint32_t hash = Hash(id);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
        const Slot s = slots_[i];
        if (s == 0) return kNone;
        const auto pos = static_cast<std::uint32_t>(s) - 1;
        if (static_cast<std::uint32_t>(s >> 32) == hash && (*this)[pos] == id) return pos;
    }
}

// Swapping with empty containers gives the memory back, which clear() need not do. All three go
// together, since slots refer to positions in the other two; the list can be filled again
// afterwards.
void IDList::Release() {
    std::string().swap(text_);
    std::vector<std::uint32_t>().swap(ends_);
    std::vector<Slot>().swap(slots_);
}

bool IDMap::Taken(std::string_view id) const {
    std::string key(id);
    if (book_ != nullptr && book_->contains(id)) return true;
    return mapped_.contains(key) || reserved_.contains(key);
}

// Different ids may sanitize alike: "a b" becomes "zv-a_b", and "a:b" after it "zv-a_b-2". The
// memo returns the first answer for good, so a Reserve made later does not change it.
std::string IDMap::Map(std::string_view id) {
    std::string key(id);
    if (auto it = memo_.find(key); it != memo_.end()) return it->second;
    std::string base = "zv-" + SanitizeChars(id);
    std::string candidate = base;
    for (int n = 2; Taken(candidate); ++n) candidate = base + "-" + std::to_string(n);
    mapped_.insert(candidate);
    memo_.emplace(std::move(key), candidate);
    return candidate;
}

std::string IDMap::Book(std::string_view id) {
    // A valid name can still need mapping: "page12" is written as "zv-page12", leaving the plain
    // form to the page markers.
    if (IsPlainXMLName(id) && !LooksGenerated(id)) return std::string(id);
    return Map(id);
}

std::string IDMap::Generated(std::string_view id) {
    // LooksGenerated is not asked here, because a footnote reference id has that very form and
    // would be renamed.
    if (IsPlainXMLName(id)) return std::string(id);
    return Map(id);
}

std::string EncodeURLReference(std::string_view href) {
    std::string out;
    out.reserve(href.size());
    bool seenHash = false;
    // The host of "scheme://[v6]" keeps its brackets.
    std::size_t hostStart = std::string_view::npos, hostEnd = std::string_view::npos;
    if (auto p = href.find("://"); p != std::string_view::npos && p + 3 < href.size() && href[p + 3] == '[') {
        hostStart = p + 3;
        hostEnd = href.find(']', hostStart);
    }
    for (std::size_t i = 0; i < href.size(); ++i) {
        auto c = static_cast<unsigned char>(href[i]);
        bool encode = false;
        switch (c) {
        case ' ':
        case '"':
        case '<':
        case '>':
        case '\\':
        case '^':
        case '`':
        case '{':
        case '|':
        case '}':
            encode = true;
            break;
        case '%':
            // An escape already present is not encoded twice: "%41" stays, while "100%" becomes
            // "100%25".
            encode = !(i + 2 < href.size() && IsHex(href[i + 1]) && IsHex(href[i + 2]));
            break;
        case '#':
            encode = seenHash;
            seenHash = true;
            break;
        case '[':
        case ']':
            encode = !(hostEnd != std::string_view::npos && i >= hostStart && i <= hostEnd);
            break;
        default:
            encode = c < 0x20 || c == 0x7F;
        }
        if (encode)
            AppendPercent(out, c);
        else
            out.push_back(static_cast<char>(c));
    }
    return out;
}

bool HasURLScheme(std::string_view href) {
    auto colon = href.find(':');
    // A colon at 0 is refused before href[0] is looked at as the scheme's first letter.
    if (colon == std::string_view::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(href[0])))
        return false;
    for (char c : href.substr(0, colon)) {
        auto u = static_cast<unsigned char>(c);
        // A slash before the colon ends up here, so "dir/a:b" counts as relative.
        if (!std::isalnum(u) && c != '+' && c != '-' && c != '.') return false;
    }
    return true;
}

std::string XMLLang(std::string_view lang) {
    if (lang.empty()) return {};
    if (IsLanguageToken(lang)) return std::string(lang);
    auto tag = common::LanguageTag::Parse(lang);
    // The canonical form must pass the same token check, so what is returned is valid whatever the
    // parser accepted.
    if (!tag || tag->String() == "und" || !IsLanguageToken(tag->String())) return {};
    return tag->String();
}

}  // namespace zevo::convert::epub
