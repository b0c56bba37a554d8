#include "content/text/hyphenator.h"

#include <array>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include <unicode/uchar.h>

#include "common/strings.h"
#include "common/utf8.h"
#include "content/text/builtin.h"
#include "content/text/patterns.h"
#include "common/strmap.h"

namespace zevo::content::text {

namespace log = utils::log;
using common::Error;
using common::LanguageTag;

struct Dictionary {
    std::string name;
    PatternTrie patterns;
    common::StringMap<std::string> exceptions;  // word without "-" to the line as written
    // A filter over the exception words (size and a few bytes), so that most words
    // skip the map look-up.
    std::array<std::uint64_t, 64> exception_filter{};

    static std::size_t FilterBit(std::string_view w) {
        std::size_t h = w.size() * 0x9E3779B1u;
        h ^= static_cast<unsigned char>(w[0]) * 0x85EBCA77u;
        h ^= static_cast<unsigned char>(w[w.size() / 2]) * 0xC2B2AE3Du;
        h ^= static_cast<unsigned char>(w.back()) * 0x27D4EB2Fu;
        return (h ^ (h >> 15)) & 4095;
    }
    void AddException(std::string_view w) {
        if (w.empty()) return;
        std::size_t b = FilterBit(w);
        exception_filter[b >> 6] |= std::uint64_t(1) << (b & 63);
    }
    bool MayBeException(std::string_view w) const {
        std::size_t b = FilterBit(w);
        return (exception_filter[b >> 6] >> (b & 63)) & 1;
    }
};

namespace {

// Dictionary to use for a name that has no pattern dictionary of its own.
const std::unordered_map<std::string_view, std::string_view>& LangMap() {
    static const std::unordered_map<std::string_view, std::string_view> m = {
        {"de", "de-1901"},  {"de-de", "de-1901"}, {"de-at", "de-1996"}, {"de-ch", "de-ch-1901"},
        {"el", "el-monoton"}, {"el-gr", "el-monoton"}, {"en", "en-us"}, {"mn", "mn-cyrl"},
        {"sh", "sh-latn"},  {"sr", "sr-cyrl"},   {"zh", "zh-latn-pinyin"},
    };
    return m;
}

// What loading one dictionary name gave: whether its pattern file exists (is built
// in and inflates), whether it has an exception list, and the parsed dictionary or
// the reason it could not be parsed.
struct Loaded {
    bool exists = false;
    bool has_exceptions = false;
    std::optional<Error> error;
    std::shared_ptr<const Dictionary> dict;
};

constexpr std::size_t kMaxLine = 64 * 1024;

// Calls add(line) for every line; lines end at "\n" (a "\r" before it is dropped).
// A line that does not fit 64 KiB fails.
template <class F>
common::Status ForEachLine(std::string_view data, std::string_view what, F&& add) {
    std::size_t no = 0;
    while (!data.empty()) {
        ++no;
        std::size_t nl = data.find('\n');
        std::string_view line = data.substr(0, nl);
        if (line.size() + (nl == std::string_view::npos ? 0 : 1) > kMaxLine)
            return common::Failf("{} line {}: longer than 64 KiB", what, no);
        data.remove_prefix(nl == std::string_view::npos ? data.size() : nl + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        add(line);
    }
    return common::Ok();
}

Loaded Load(const std::string& name) {
    Loaded l;
    auto pat = ReadBuiltin("dictionaries/hyph-" + name + ".pat.txt.gz");
    if (!pat) return l;
    l.exists = true;
    auto hyp = ReadBuiltin("dictionaries/hyph-" + name + ".hyp.txt.gz");
    l.has_exceptions = hyp.has_value();

    auto d = std::make_shared<Dictionary>();
    d->name = name;
    auto st = ForEachLine(*pat, "patterns", [&](std::string_view line) { d->patterns.Add(line); });
    d->patterns.Freeze();
    if (st && hyp) {
        st = ForEachLine(*hyp, "exceptions", [&](std::string_view line) {
            std::string key;
            key.reserve(line.size());
            for (char c : line)
                if (c != '-') key += c;
            d->AddException(key);
            d->exceptions.insert_or_assign(std::move(key), std::string(line));
        });
    }
    if (!st) {
        l.error = st.error();
        return l;
    }
    l.dict = std::move(d);
    return l;
}

// Dictionaries are read-only once parsed, so one process-wide cache serves every
// book: each name is inflated and parsed at most once.
const Loaded& Get(const std::string& name) {
    static std::mutex mu;
    // Never destroyed: tearing down tens of thousands of words at exit would cost the
    // run as much as reading them did.
    static auto& cache = *new std::unordered_map<std::string, std::unique_ptr<const Loaded>>;
    std::lock_guard lock(mu);
    auto it = cache.find(name);
    if (it == cache.end()) it = cache.emplace(name, std::make_unique<const Loaded>(Load(name))).first;
    return *it->second;
}

bool Exists(const std::string& name) { return Get(name).exists; }

// The mapped dictionary for name when the table has one and it exists.
std::optional<std::string> Mapped(const std::string& name) {
    auto it = LangMap().find(name);
    if (it == LangMap().end()) return std::nullopt;
    std::string m(it->second);
    if (!Exists(m)) return std::nullopt;
    return m;
}

std::optional<std::string> Choose(const LanguageTag& lang, const log::Logger& log) {
    std::string name = common::ToLower(lang.String());
    if (Exists(name)) return name;
    if (auto m = Mapped(name)) return m;
    auto [base, conf] = lang.Base();
    if (conf != common::Confidence::No) {
        name = common::ToLower(base.String());
        if (Exists(name)) return name;
    } else {
        log.Warn("Unable to determine language base",
                 {log::String("tag", lang.String()), log::String("base", base.String())});
    }
    if (!name.empty())
        if (auto m = Mapped(name)) return m;
    return std::nullopt;
}

// Letters (category L) and decimal digits (Nd), from a table for the scripts below
// U+2000 (Latin, Greek, Cyrillic, Armenian, Hebrew, Arabic, Indic, Georgian...).
constexpr char32_t kTableEnd = 0x2000;
enum : std::uint8_t { kLetter = 1, kDecimal = 2 };

const std::uint8_t* CharClasses() {
    static const auto table = [] {
        std::vector<std::uint8_t> t(kTableEnd);
        for (char32_t r = 0; r < kTableEnd; ++r) {
            auto c = static_cast<UChar32>(r);
            if (U_GET_GC_MASK(c) & U_GC_L_MASK) t[r] = kLetter;
            else if (u_charType(c) == U_DECIMAL_DIGIT_NUMBER) t[r] = kDecimal;
        }
        return t;
    }();
    return table.data();
}

bool IsLetter(char32_t r, const std::uint8_t* classes) {
    if (r < kTableEnd) return classes[r] & kLetter;
    return (U_GET_GC_MASK(static_cast<UChar32>(r)) & U_GC_L_MASK) != 0;
}

bool IsDecimal(char32_t r, const std::uint8_t* classes) {
    if (r < kTableEnd) return classes[r] & kDecimal;
    return u_charType(static_cast<UChar32>(r)) == U_DECIMAL_DIGIT_NUMBER;
}

// Per-thread buffers for one word, so that hyphenating allocates nothing but the
// output once they have grown to the longest word seen.
struct WordScratch {
    std::vector<char32_t> framed;     // "." word "."
    std::vector<std::uint32_t> ends;  // byte offset in the word after each code point
    std::vector<std::uint8_t> gaps;
};

void AppendReplacingDash(std::string& out, std::string_view form, std::string_view hyphen) {
    if (hyphen == "-") {
        out.append(form);
        return;
    }
    for (char c : form) {
        if (c == '-') out.append(hyphen);
        else out += c;
    }
}

}  // namespace

std::string_view Hyphenator::Language() const { return dict_ ? std::string_view(dict_->name) : std::string_view(); }

std::string Hyphenator::Hyphenate(std::string_view text) const { return HyphString(text, "\u00AD"); }

std::string Hyphenator::HyphString(std::string_view text, std::string_view hyphen) const {
    std::string out;
    AppendHyphenated(out, text, hyphen);
    return out;
}

void Hyphenator::AppendHyphenated(std::string& out, std::string_view text, std::string_view hyphen) const {
    if (!dict_) {
        out.append(text);
        return;
    }
    out.reserve(out.size() + text.size() + text.size() / 4);
    thread_local WordScratch s;
    const std::uint8_t* classes = CharClasses();
    std::size_t i = 0;
    if (text.starts_with("\xEF\xBB\xBF")) i = 3;  // a byte-order mark at the very start is dropped
    std::size_t plain = i;                         // start of the pending run of non-word text
    const std::size_t n = text.size();
    while (i < n) {
        std::size_t sz = 1;
        char32_t r = static_cast<unsigned char>(text[i]);
        if (r >= 0x80) r = common::utf8::Decode(text, i, sz);
        if (!IsLetter(r, classes) && r != '_') {
            i += sz;
            continue;
        }
        out.append(text, plain, i - plain);
        // A word: a letter or "_", then letters, decimal digits or "_".
        const std::size_t start = i;
        s.framed.clear();
        s.ends.clear();
        s.framed.push_back('.');
        do {
            s.framed.push_back(r);
            i += sz;
            s.ends.push_back(static_cast<std::uint32_t>(i - start));
            if (i >= n) break;
            sz = 1;
            r = static_cast<unsigned char>(text[i]);
            if (r >= 0x80) r = common::utf8::Decode(text, i, sz);
        } while (IsLetter(r, classes) || IsDecimal(r, classes) || r == '_');
        plain = i;
        std::string_view word = text.substr(start, i - start);

        if (dict_->MayBeException(word)) {
            auto it = dict_->exceptions.find(word);
            if (it != dict_->exceptions.end() && !it->second.empty()) {
                AppendReplacingDash(out, it->second, hyphen);
                continue;
            }
        }
        const std::size_t len = s.ends.size();
        if (len < 4) {  // at least two code points stay on each side of a break
            out.append(word);
            continue;
        }
        s.framed.push_back('.');
        s.gaps.assign(s.framed.size(), 0);
        dict_->patterns.Apply(s.framed, s.gaps);
        std::size_t from = 0;
        for (std::size_t m = 1; m + 3 <= len; ++m) {
            if (s.gaps[m + 1] % 2 == 1) {
                out.append(word, from, s.ends[m] - from);
                out.append(hyphen);
                from = s.ends[m];
            }
        }
        out.append(word, from, word.size() - from);
    }
    out.append(text, plain, n - plain);
}

Hyphenator NewHyphenator(const LanguageTag& lang, const log::Logger& log) {
    auto name = Choose(lang, log);
    if (!name) {
        log.Warn("Unable to find suitable hyphenation dictionary, turning off hyphenation",
                 {log::String("language", lang.String())});
        return {};
    }
    const Loaded& l = Get(*name);
    if (!l.has_exceptions)
        log.Debug("No exceptions dictionary found, leaving empty",
                  {log::String("tag", lang.String()), log::String("name", *name)});
    if (l.error) {
        log.Warn("Unable to load hyphenation dictionary", {log::String("tag", lang.String()), log::Err(*l.error)});
        return {};
    }
    return Hyphenator(l.dict);
}

}  // namespace zevo::content::text
