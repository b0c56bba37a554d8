// Regular-expression functions over RE2 (the syntax of Go's regexp package). Matching
// follows that package: leftmost-first, an empty match right after a previous match is
// skipped, and replacements expand $1, ${1}, $name and ${name} ($$ is a dollar sign).
#include <memory>
#include <mutex>
#include <unordered_map>

#include <re2/re2.h>
#include <unicode/uchar.h>

#include "common/utf8.h"
#include "tmpl/funcs.h"
#include "tmpl/limits.h"

namespace zevo::tmpl::detail {

namespace utf8 = common::utf8;
using common::Failf;

namespace {

// Compiles patterns through a shared cache and runs match, find, replace and split functions with
// them. Each function goes through RegexCall, which returns an error for a pattern that does not
// compile and otherwise gives the compiled expression to the function's body. Find does one search
// and records byte offsets; FindAll and ReplaceAll repeat it, each with its own way of stepping
// past empty matches so that the loop ends. regexSplit cuts the text between FindAll's matches,
// and Expand fills in group references for ReplaceAll.
std::string_view ErrorText(RE2::ErrorCode code) {
    switch (code) {
        case RE2::ErrorBadEscape: return "invalid escape sequence";
        case RE2::ErrorBadCharClass: return "invalid character class";
        case RE2::ErrorBadCharRange: return "invalid character class range";
        case RE2::ErrorMissingBracket: return "missing closing ]";
        case RE2::ErrorMissingParen: return "missing closing )";
        case RE2::ErrorUnexpectedParen: return "unexpected )";
        case RE2::ErrorTrailingBackslash: return "trailing backslash at end of expression";
        case RE2::ErrorRepeatArgument: return "missing argument to repetition operator";
        case RE2::ErrorRepeatSize: return "invalid repeat count";
        case RE2::ErrorRepeatOp: return "invalid nested repetition operator";
        case RE2::ErrorBadPerlOp: return "invalid or unsupported Perl syntax";
        case RE2::ErrorBadUTF8: return "invalid UTF-8";
        case RE2::ErrorBadNamedCapture: return "invalid named capture";
        case RE2::ErrorPatternTooLarge: return "expression too large";
        default: return "invalid regular expression";
    }
}

// Compiled expressions are kept per pattern: templates repeat the same few patterns.
Result<std::shared_ptr<const RE2>> Compile(std::string_view pattern) {
    static std::mutex mu;
    static std::unordered_map<std::string, std::shared_ptr<const RE2>> cache;
    // Held during compilation too, so threads asking for the same new pattern compile it once,
    // while others wait.
    std::lock_guard lock(mu);
    if (auto it = cache.find(std::string(pattern)); it != cache.end()) return it->second;
    RE2::Options opts;
    // Failures are returned to the caller, so RE2 need not log them as well.
    opts.set_log_errors(false);
    auto re = std::make_shared<const RE2>(re2::StringPiece(pattern.data(), pattern.size()), opts);
    if (!re->ok())
        return Failf("error parsing regexp: {}: `{}`", ErrorText(re->error_code()), re->error_arg());
    // Bounds the cache by dropping everything at 256 patterns. Expressions in use survive, because
    // callers hold their own shared_ptr. Patterns that failed never get this far and are not kept.
    if (cache.size() >= 256) cache.clear();
    cache.emplace(std::string(pattern), re);
    return re;
}

struct Match {
    // The pieces point into the searched text, which must outlive the match.
    std::vector<re2::StringPiece> groups;  // group 0 is the whole match
    std::size_t begin, end;
};

// The next match at or after pos.
bool Find(const RE2& re, std::string_view s, std::size_t pos, int ngroups, Match& m) {
    m.groups.assign(static_cast<std::size_t>(ngroups), re2::StringPiece());
    re2::StringPiece text(s.data(), s.size());
    // The whole text is passed with a start offset, not a substring, so that ^ and \b still see
    // what comes before pos.
    if (!re.Match(text, pos, s.size(), RE2::UNANCHORED, m.groups.data(), ngroups)) return false;
    m.begin = static_cast<std::size_t>(m.groups[0].data() - s.data());
    m.end = m.begin + m.groups[0].size();
    return true;
}

std::size_t RuneWidth(std::string_view s, std::size_t pos) {
    if (pos >= s.size()) return 0;
    std::size_t sz;
    utf8::Decode(s, pos, sz);
    return sz;
}

// Every match (at most n; n < 0 for all), as Go's FindAll does.
std::vector<Match> FindAll(const RE2& re, std::string_view s, std::int64_t n, int ngroups) {
    std::vector<Match> out;
    // There can be at most one match per byte position, the end included, so size + 1 is no real
    // limit.
    if (n < 0) n = static_cast<std::int64_t>(s.size()) + 1;
    std::size_t pos = 0;
    std::int64_t prev_end = -1;
    while (static_cast<std::int64_t>(out.size()) < n && pos <= s.size()) {
        Match m;
        if (!Find(re, s, pos, ngroups, m)) break;
        bool accept = true;
        // A match that ends where the search began is empty.
        if (m.end == pos) {
            // An empty match touching the previous one is dropped: a* on "baaac" gives an empty
            // match at 0, "aaa", and an empty match at 5, but none at 4.
            if (static_cast<std::int64_t>(m.begin) == prev_end) accept = false;
            std::size_t w = RuneWidth(s, pos);
            // Steps over a whole character so that the next search does not start inside a UTF-8
            // sequence. At the end of the text the width is 0, and the 1 takes pos past the end
            // and stops the loop.
            pos += w > 0 ? w : 1;
        } else {
            // An empty match found further on is found again from its own position; prev_end then
            // rejects the repeat.
            pos = m.end;
        }
        prev_end = static_cast<std::int64_t>(m.end);
        if (accept) out.push_back(std::move(m));
    }
    return out;
}

bool IsNameRune(char32_t r) {
    if (r == '_') return true;
    if (r < 0x80) return (r >= 'a' && r <= 'z') || (r >= 'A' && r <= 'Z') || (r >= '0' && r <= '9');
    return u_isalpha(static_cast<UChar32>(r)) || u_isdigit(static_cast<UChar32>(r));
}

// Appends the replacement template with $-references to the match's groups.
void Expand(std::string& out, std::string_view tmpl, const RE2& re, const Match& m) {
    while (!tmpl.empty()) {
        std::size_t d = tmpl.find('$');
        if (d == std::string_view::npos) break;
        out.append(tmpl.substr(0, d));
        tmpl.remove_prefix(d + 1);
        if (!tmpl.empty() && tmpl[0] == '$') {
            out += '$';
            tmpl.remove_prefix(1);
            continue;
        }
        // A name or number, possibly in braces.
        std::string_view str = tmpl;
        bool brace = !str.empty() && str[0] == '{';
        if (brace) str.remove_prefix(1);
        std::size_t i = 0;
        // Takes the longest name: "$1x" refers to a group called 1x, while "${1}x" is group 1
        // followed by x.
        while (i < str.size()) {
            std::size_t sz;
            char32_t r = utf8::Decode(str, i, sz);
            if (!IsNameRune(r)) break;
            i += sz;
        }
        bool ok = i > 0 && (!brace || (i < str.size() && str[i] == '}'));
        if (!ok) {
            // Not a valid reference: the dollar sign stays, and since tmpl is already past it, the
            // rest is copied as text.
            out += '$';
            continue;
        }
        std::string_view name = str.substr(0, i);
        tmpl = str.substr(i + (brace ? 1 : 0));
        int num = 0;
        for (char c : name) {
            // A non-digit makes it a name. The limit stops the multiplication below from
            // overflowing an int.
            if (c < '0' || c > '9' || num >= 100000000) {
                num = -1;
                break;
            }
            num = num * 10 + (c - '0');
        }
        // "0" is the whole match, but "01" is looked up as a name.
        if (name.size() > 1 && name[0] == '0') num = -1;
        if (num < 0) {
            const auto& names = re.NamedCapturingGroups();
            auto it = names.find(std::string(name));
            if (it != names.end()) num = it->second;
        }
        // An unknown name, a number beyond the groups and a group that took no part in the match
        // all expand to nothing.
        if (num >= 0 && static_cast<std::size_t>(num) < m.groups.size() && m.groups[static_cast<std::size_t>(num)].data() != nullptr)
            out.append(m.groups[static_cast<std::size_t>(num)].data(), m.groups[static_cast<std::size_t>(num)].size());
    }
    out.append(tmpl);
}

// Go's ReplaceAllString and ReplaceAllLiteralString.
std::string ReplaceAll(const RE2& re, std::string_view s, std::string_view repl, bool literal) {
    // A literal replacement needs only the whole match; otherwise one slot is added for group 0.
    int ngroups = literal ? 1 : re.NumberOfCapturingGroups() + 1;
    std::string out;
    std::size_t last_end = 0;
    std::size_t search = 0;
    while (search <= s.size()) {
        Match m;
        if (!Find(re, s, search, ngroups, m)) break;
        out.append(s.substr(last_end, m.begin - last_end));
        // Skips an empty match right after the previous one, but allows one at the start, where
        // last_end is also 0. Replacing a* with x in "baaac" gives "xbxcx".
        if (m.end > last_end || m.begin == 0) {
            if (literal) {
                out.append(repl);
            } else {
                Expand(out, repl, re, m);
            }
            // Checked after each replacement, since many matches with a long replacement can make
            // the output far larger than the text.
            CheckGrowth(out);
        }
        last_end = m.end;
        std::size_t w = RuneWidth(s, search);
        // Moves on by at least one character, or to the end of a longer match.
        if (search + w > m.end) {
            search += w;
        } else if (search + 1 > m.end) {
            ++search;
        } else {
            search = m.end;
        }
    }
    out.append(s.substr(last_end));
    return out;
}

Result<Value> RegexCall(std::string_view pattern, auto&& body) {
    auto re = Compile(pattern);
    if (!re) return common::Fail(re.error());
    // re keeps the expression alive while body runs, even if another thread clears the cache.
    return Value(body(**re));
}

}  // namespace

void AddRegexFuncs(FuncMap& m) {
    // regexMatch REGEX TEXT
    m.emplace("regexMatch", MakeFunction([](std::string_view pattern, std::string_view s) {
                  return RegexCall(pattern, [&](const RE2& re) {
                      // The pattern may match anywhere; only ^ and $ tie it to the whole text.
                      return RE2::PartialMatch(re2::StringPiece(s.data(), s.size()), re);
                  });
              }));
    m.emplace("regexFind", MakeFunction([](std::string_view pattern, std::string_view s) {
                  return RegexCall(pattern, [&](const RE2& re) {
                      Match mt;
                      // No match and an empty match both give "".
                      return Find(re, s, 0, 1, mt) ? std::string(s.substr(mt.begin, mt.end - mt.begin)) : std::string();
                  });
              }));
    // regexFindAll REGEX TEXT N (N < 0 for all)
    m.emplace("regexFindAll", MakeFunction([](std::string_view pattern, std::string_view s, std::int64_t n) {
                  return RegexCall(pattern, [&](const RE2& re) {
                      List out;
                      if (n == 0) return out;
                      for (const Match& mt : FindAll(re, s, n, 1)) out.emplace_back(s.substr(mt.begin, mt.end - mt.begin));
                      return out;
                  });
              }));
    // regexReplaceAll REGEX TEXT REPLACEMENT
    m.emplace("regexReplaceAll", MakeFunction([](std::string_view pattern, std::string_view s, std::string_view repl) {
                  return RegexCall(pattern, [&](const RE2& re) { return ReplaceAll(re, s, repl, false); });
              }));
    m.emplace("regexReplaceAllLiteral",
              MakeFunction([](std::string_view pattern, std::string_view s, std::string_view repl) {
                  return RegexCall(pattern, [&](const RE2& re) { return ReplaceAll(re, s, repl, true); });
              }));
    // regexSplit REGEX TEXT N (N < 0 for all pieces)
    m.emplace("regexSplit", MakeFunction([](std::string_view pattern, std::string_view s, std::int64_t n) {
                  return RegexCall(pattern, [&](const RE2& re) {
                      List out;
                      if (n == 0) return out;
                      // An empty text gives one empty piece, but with an empty pattern too it
                      // gives an empty list.
                      if (!re.pattern().empty() && s.empty()) {
                          out.emplace_back("");
                          return out;
                      }
                      std::size_t beg = 0, end = 0;
                      for (const Match& mt : FindAll(re, s, n, 1)) {
                          // The last place is kept for the unsplit rest: "a,b,c" split at "," with
                          // N = 2 gives "a" and "b,c".
                          if (n > 0 && static_cast<std::int64_t>(out.size()) == n - 1) break;
                          end = mt.begin;
                          // An empty match at the start yields no piece, so "abc" split at ""
                          // gives a, b, c without a leading "".
                          if (mt.end != 0) out.emplace_back(s.substr(beg, end - beg));
                          beg = mt.end;
                      }
                      // end equals the size only after an empty match at the end, whose last piece
                      // is already stored. A separator there starts earlier, so "a," gives "a" and
                      // "".
                      if (end != s.size()) out.emplace_back(s.substr(beg));
                      return out;
                  });
              }));
}

}  // namespace zevo::tmpl::detail
