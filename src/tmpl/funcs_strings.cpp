// Text functions. Positions and lengths count characters (code points); no function cuts
// a UTF-8 sequence apart.
#include <algorithm>
#include <limits>

#include <unicode/locid.h>
#include <unicode/stringoptions.h>
#include <unicode/unistr.h>

#include "common/quote.h"
#include "common/strings.h"
#include "common/utf8.h"
#include "tmpl/funcs.h"
#include "tmpl/limits.h"
#include "tmpl/print.h"

namespace zevo::tmpl::detail {

namespace utf8 = common::utf8;
using common::Failf;

namespace {

// Byte offsets of each character start, plus the end.
std::vector<std::size_t> RuneOffsets(std::string_view s) {
    // Walks forward from byte 0 and appends the byte length as a last entry, so the character
    // count is off.size() - 1 and characters [a, b) span bytes off[a] to off[b], with no special
    // case at the end. "aé" gives {0, 1, 3}; empty text gives {0}.
    std::vector<std::size_t> off;
    // Pure ASCII is the worst case, with one entry per byte plus the end, so push_back does not
    // have to reallocate.
    off.reserve(s.size() + 1);
    for (std::size_t i = 0, sz = 0; i < s.size(); i += sz) {
        off.push_back(i);
        if (static_cast<unsigned char>(s[i]) < 0x80) {
            sz = 1;
        } else {
            utf8::Decode(s, i, sz);
        }
    }
    off.push_back(s.size());
    return off;
}

// With a null iterator ICU picks its own word breaker, and the root locale keeps the result
// independent of the host's default locale. Without U_TITLECASE_NO_LOWERCASE, "fooBAR" would
// become "Foobar" instead of "FooBAR".
std::string Title(std::string_view s) {
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(
        icu::StringPiece(s.data(), static_cast<std::int32_t>(s.size())));
    u.toTitle(nullptr, icu::Locale::getRoot(), U_TITLECASE_NO_LOWERCASE);
    std::string out;
    u.toUTF8String(out);
    return out;
}

// Compares decoded code points, so a multi-byte character in the cutset matches as a whole and not
// through one of its bytes.
bool InCutset(char32_t r, std::string_view cutset) {
    for (std::size_t i = 0, sz = 0; i < cutset.size(); i += sz)
        if (utf8::Decode(cutset, i, sz) == r) return true;
    return false;
}

// Moves b forward and then e backward until each meets a character outside the cutset. The result
// is a view into s, so it is valid no longer than the storage behind s. If everything is trimmed,
// b reaches the end and the second loop does not run.
std::string_view TrimCutset(std::string_view s, std::string_view cutset) {
    if (s.empty() || cutset.empty()) return s;
    std::size_t b = 0;
    while (b < s.size()) {
        std::size_t sz;
        char32_t r = utf8::Decode(s, b, sz);
        if (!InCutset(r, cutset)) break;
        b += sz;
    }
    std::size_t e = s.size();
    while (e > b) {
        // UTF-8 has no direct backward step, so this skips back over continuation bytes (10xxxxxx)
        // to the lead byte, at most four bytes in total and not past b, then decodes forward from
        // there.
        std::size_t st = e - 1;
        while (st > b && (static_cast<unsigned char>(s[st]) & 0xC0) == 0x80 && e - st < 4) --st;
        std::size_t sz;
        char32_t r = utf8::Decode(s, st, sz);
        // The decoded character must end exactly at e. In "a\x80" the step back lands on 'a',
        // which ends at 1 and not at 2, so the last byte is treated as an error character of its
        // own.
        if (st + sz != e) {
            st = e - 1;
            r = utf8::kRuneError;
        }
        if (!InCutset(r, cutset)) break;
        e = st;
    }
    return s.substr(b, e - b);
}

// strings.Replace(s, old, new, -1): an empty old inserts new before every character and
// at the end.
std::string ReplaceAll(std::string_view s, std::string_view from, std::string_view to) {
    if (!from.empty()) {
        // Only a longer replacement can grow the text, so the matches are counted just for that
        // case. Ten bytes with three matches of a 1-byte text replaced by 4 bytes give 10 + 3 * 3
        // = 19.
        if (to.size() > from.size()) {
            std::uint64_t n = 0;
            for (std::size_t at = s.find(from); at != std::string_view::npos; at = s.find(from, at + from.size())) ++n;
            CheckSize(s.size() + n * (to.size() - from.size()));
        }
        return common::ReplaceAll(s, from, to);
    }
    // Uses the byte count in place of the character count, which is exact for ASCII and an upper
    // bound otherwise. "ab" with "-" gives "-a-b-", 2 + 3 * 1 = 5 bytes.
    CheckSize(s.size() + (static_cast<std::uint64_t>(s.size()) + 1) * to.size());
    std::string out;
    out.reserve(s.size() + (s.size() + 1) * to.size());
    for (std::size_t i = 0, sz = 0; i < s.size(); i += sz) {
        out += to;
        utf8::Decode(s, i, sz);
        out.append(s.substr(i, sz));
    }
    out += to;
    return out;
}

Result<std::string> Repeat(std::int64_t count, std::string_view s) {
    // A negative count fails even when the text is empty, because this test comes first.
    if (count < 0) return Failf("strings: negative Repeat count");
    // Also keeps the division by s.size() below from dividing by zero.
    if (s.empty() || count == 0) return std::string();
    // Dividing instead of multiplying detects an oversized product before it can wrap, so the
    // multiplications below are exact.
    if (static_cast<std::uint64_t>(count) > std::numeric_limits<std::size_t>::max() / 2 / s.size())
        return Failf("strings: Repeat output length overflow");
    CheckSize(static_cast<std::uint64_t>(count) * s.size());
    std::string out;
    out.reserve(s.size() * static_cast<std::size_t>(count));
    for (std::int64_t i = 0; i < count; ++i) out += s;
    return out;
}

// Splits like strings.Split: an empty separator splits into characters.
std::vector<std::string_view> SplitText(std::string_view s, std::string_view sep) {
    // With an empty separator, empty text gives an empty list. The pieces are views into s, not
    // copies.
    if (!sep.empty()) return common::Split(s, sep);
    std::vector<std::string_view> out;
    for (std::size_t i = 0, sz = 0; i < s.size(); i += sz) {
        utf8::Decode(s, i, sz);
        out.push_back(s.substr(i, sz));
    }
    return out;
}

std::string SliceError(std::string_view bounds, std::size_t len) {
    return fmt::format("runtime error: slice bounds out of range {} with length {}", bounds, len);
}

// Positions are turned into byte offsets through RuneOffsets. A negative start means from the
// beginning, and an end that is negative or past the last character means up to the end. For
// "héllo", 1 and 3 select bytes 1 to 4, "él".
Result<std::string> Substr(std::int64_t start, std::int64_t end, std::string_view s) {
    auto off = RuneOffsets(s);
    std::size_t n = off.size() - 1;
    auto count = static_cast<std::int64_t>(n);
    if (start < 0) {
        // Without a usable start the end must be a real position, so -1 and -1 is an error and not
        // the whole text.
        if (end < 0 || end > count) return common::Fail(Error(SliceError(fmt::format("[:{}]", end), n)));
        return std::string(s.substr(0, off[static_cast<std::size_t>(end)]));
    }
    if (end < 0 || end > count) {
        // A start equal to count is allowed and gives an empty string, since off has an entry for
        // the end.
        if (start > count) return common::Fail(Error(SliceError(fmt::format("[{}:]", start), n)));
        return std::string(s.substr(off[static_cast<std::size_t>(start)]));
    }
    // As end is at most count here, this test also keeps start inside off.
    if (start > end) return common::Fail(Error(SliceError(fmt::format("[{}:{}]", start, end), n)));
    std::size_t b = off[static_cast<std::size_t>(start)];
    return std::string(s.substr(b, off[static_cast<std::size_t>(end)] - b));
}

// A positive c keeps the first c characters, a negative one the last -c. For "hello" and -2, n + c
// = 3, so the text from off[3], "lo", remains. A c that reaches or exceeds the length either way
// returns the text unchanged.
std::string Trunc(std::int64_t c, std::string_view s) {
    auto off = RuneOffsets(s);
    auto n = static_cast<std::int64_t>(off.size() - 1);
    if (c < 0 && n + c > 0) return std::string(s.substr(off[static_cast<std::size_t>(n + c)]));
    if (c >= 0 && n > c) return std::string(s.substr(0, off[static_cast<std::size_t>(c)]));
    return std::string(s);
}

// The output cannot be longer than the input, so no CheckSize call is needed.
std::string NoSpace(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0, sz = 0; i < s.size(); i += sz) {
        char32_t r = utf8::Decode(s, i, sz);
        if (!common::IsSpace(r)) out.append(s.substr(i, sz));
    }
    return out;
}

// Pads the first line directly and the others by extending each newline, so empty lines are padded
// too: "a\n" with 2 becomes "  a\n  ".
Result<std::string> Indent(std::int64_t spaces, std::string_view s) {
    if (spaces < 0) return Failf("strings: negative Repeat count");
    const auto lines = static_cast<std::uint64_t>(std::count(s.begin(), s.end(), '\n')) + 1;
    const auto pad_size = static_cast<std::uint64_t>(spaces);
    // The division avoids a wrapped product: if the padding alone would exceed the limit,
    // UINT64_MAX is passed instead. Ten bytes in 3 lines with 4 spaces give 10 + 12 = 22. This
    // must run before pad is allocated.
    CheckSize(pad_size > ActiveLimits().max_size / lines ? UINT64_MAX : s.size() + lines * pad_size);
    std::string pad(static_cast<std::size_t>(spaces), ' ');
    std::string newline_pad(1, '\n');
    newline_pad += pad;
    std::string out = pad;
    out += common::ReplaceAll(s, "\n", newline_pad);
    return out;
}

}  // namespace

// The template functions take the text as their last argument, while TrimCutset, ReplaceAll and
// SplitText take it first, so those lambdas swap the order.
void AddStringFuncs(FuncMap& m) {
    m.emplace("lower", MakeFunction([](std::string_view s) { return common::ToLower(s); }));
    m.emplace("upper", MakeFunction([](std::string_view s) { return common::ToUpper(s); }));
    // Upper-cases the first letter of every word (Unicode word boundaries); the rest of
    // each word stays as it is.
    m.emplace("title", MakeFunction([](std::string_view s) { return Title(s); }));
    m.emplace("trim", MakeFunction([](std::string_view s) { return common::TrimSpace(s); }));
    m.emplace("trimAll", MakeFunction([](std::string_view cutset, std::string_view s) { return TrimCutset(s, cutset); }));
    m.emplace("trimPrefix", MakeFunction([](std::string_view p, std::string_view s) {
                  // Removes a single occurrence: "aab" without the prefix "a" is "ab".
                  return s.starts_with(p) ? s.substr(p.size()) : s;
              }));
    m.emplace("trimSuffix", MakeFunction([](std::string_view p, std::string_view s) {
                  return s.ends_with(p) ? s.substr(0, s.size() - p.size()) : s;
              }));
    m.emplace("contains", MakeFunction([](std::string_view sub, std::string_view s) {
                  // An empty sub is found at position 0, so the result is then true, even for
                  // empty text.
                  return s.find(sub) != std::string_view::npos;
              }));
    m.emplace("hasPrefix", MakeFunction([](std::string_view p, std::string_view s) { return s.starts_with(p); }));
    m.emplace("hasSuffix", MakeFunction([](std::string_view p, std::string_view s) { return s.ends_with(p); }));
    m.emplace("replace", MakeFunction([](std::string_view from, std::string_view to, std::string_view s) {
                  return ReplaceAll(s, from, to);
              }));
    m.emplace("repeat", MakeFunction([](std::int64_t n, std::string_view s) { return Repeat(n, s); }));
    m.emplace("substr", MakeFunction([](std::int64_t b, std::int64_t e, std::string_view s) { return Substr(b, e, s); }));
    m.emplace("trunc", MakeFunction([](std::int64_t c, std::string_view s) { return Trunc(c, s); }));
    m.emplace("nospace", MakeFunction([](std::string_view s) { return NoSpace(s); }));
    m.emplace("quote", MakeFunction([](Args args) {
                  std::string out;
                  for (const Value& a : args) {
                      if (a.IsNil()) continue;
                      if (!out.empty()) out += ' ';
                      common::AppendQuoted(out, StrVal(a));
                  }
                  return out;
              }));
    m.emplace("squote", MakeFunction([](Args args) {
                  std::string out;
                  for (const Value& a : args) {
                      if (a.IsNil()) continue;
                      // A written piece has at least its two quotes, so a non-empty out means that
                      // a separator is due.
                      if (!out.empty()) out += ' ';
                      out += '\'';
                      out += StrVal(a);
                      out += '\'';
                  }
                  return out;
              }));
    m.emplace("cat", MakeFunction([](Args args) {
                  std::string out;
                  // A flag is used because a value may print as nothing: after an empty first
                  // value, out is still empty but the space is still due.
                  bool first = true;
                  for (const Value& a : args) {
                      if (a.IsNil()) continue;
                      if (!first) out += ' ';
                      first = false;
                      AppendValue(out, a);
                  }
                  return out;
              }));
    m.emplace("indent", MakeFunction([](std::int64_t n, std::string_view s) { return Indent(n, s); }));
    m.emplace("nindent", MakeFunction([](std::int64_t n, std::string_view s) -> Result<Value> {
                  auto r = Indent(n, s);
                  if (!r) return common::Fail(r.error());
                  std::string out(1, '\n');
                  out += *r;
                  return Value(std::move(out));
              }));
    // split SEP TEXT: a map with the keys "_0", "_1", ...
    m.emplace("split", MakeFunction([](std::string_view sep, std::string_view s) {
                  Map out;
                  auto parts = SplitText(s, sep);
                  // Splitting "a/b" at "/" gives _0 = "a" and _1 = "b".
                  for (std::size_t i = 0; i < parts.size(); ++i) out.emplace(fmt::format("_{}", i), Value(parts[i]));
                  return out;
              }));
    m.emplace("splitList", MakeFunction([](std::string_view sep, std::string_view s) {
                  List out;
                  for (auto p : SplitText(s, sep)) out.emplace_back(p);
                  return out;
              }));
    m.emplace("join", MakeFunction([](std::string_view sep, const Value& v) {
                  std::vector<std::string> parts = StrSlice(v);
                  // The test for empty keeps parts.size() - 1 from wrapping. "a", "bc" and "d"
                  // joined with ", " give 2 * 2 + 4 = 8 bytes.
                  std::uint64_t size = parts.empty() ? 0 : (parts.size() - 1) * sep.size();
                  for (const auto& p : parts) size += p.size();
                  CheckSize(size);
                  return common::Join(parts, sep);
              }));
}

}  // namespace zevo::tmpl::detail
