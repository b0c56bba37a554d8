/*
 * Checks and classifies runes, trims, changes case, splits, joins and replaces text held as UTF-8
 * bytes. The rune-aware functions step through the bytes with the decoder in utf8.h and ask ICU
 * for character properties, answering for ASCII themselves. No state is kept between calls.
 * TrimSpace and Split return views into their argument, whose bytes must outlive the result; the
 * case, join and replace functions build new strings.
 */
#include "common/strings.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "common/utf8.h"

namespace zevo::common {

namespace utf8 {
bool Valid(std::string_view s) {
    for (std::size_t i = 0, sz = 0; i < s.size(); i += sz) {
        if (static_cast<unsigned char>(s[i]) < 0x80) { sz = 1; continue; }
        char32_t r;
        if (!ValidAt(s, i, r, sz)) return false;
    }
    return true;
}
}  // namespace utf8

bool IsSpace(char32_t r) {
    // Below 0x100 the answer needs no ICU call; 0x85 and 0xA0 are the two white-space characters
    // there outside ASCII.
    if (r < 0x100) {
        return r == ' ' || (r >= '\t' && r <= '\r') || r == 0x85 || r == 0xA0;
    }
    return u_isUWhiteSpace(static_cast<UChar32>(r));
}

bool IsPrint(char32_t r) {
    if (r < 0x80) return r >= 0x20 && r < 0x7F;
    if (r > 0x10FFFF) return false;
    switch (u_charType(static_cast<UChar32>(r))) {
        case U_UPPERCASE_LETTER: case U_LOWERCASE_LETTER: case U_TITLECASE_LETTER:
        case U_MODIFIER_LETTER: case U_OTHER_LETTER:
        case U_NON_SPACING_MARK: case U_ENCLOSING_MARK: case U_COMBINING_SPACING_MARK:
        case U_DECIMAL_DIGIT_NUMBER: case U_LETTER_NUMBER: case U_OTHER_NUMBER:
        case U_CONNECTOR_PUNCTUATION: case U_DASH_PUNCTUATION: case U_START_PUNCTUATION:
        case U_END_PUNCTUATION: case U_INITIAL_PUNCTUATION: case U_FINAL_PUNCTUATION:
        case U_OTHER_PUNCTUATION:
        case U_MATH_SYMBOL: case U_CURRENCY_SYMBOL: case U_MODIFIER_SYMBOL: case U_OTHER_SYMBOL:
            return true;
        // Space separators such as U+00A0 land here, so the ASCII space is the one space that
        // counts as printable.
        default:
            return false;
    }
}

std::string_view TrimSpace(std::string_view s) {
    std::size_t b = 0;
    while (b < s.size()) {
        std::size_t sz;
        char32_t r = utf8::Decode(s, b, sz);
        if (!IsSpace(r)) break;
        b += sz;
    }
    std::size_t e = s.size();
    while (e > b) {
        // step back to the start of the last rune
        std::size_t st = e - 1;
        while (st > b && (static_cast<unsigned char>(s[st]) & 0xC0) == 0x80 && e - st < 4) --st;
        std::size_t sz;
        char32_t r = utf8::Decode(s, st, sz);
        // The rune found must end exactly at e, otherwise the last byte is a stray one and counts
        // as a non-space. For "a" followed by 0x80, st goes back to the "a", which is one byte
        // long and ends at 1, not 2, so trimming stops and the stray byte is kept.
        if (st + sz != e) { st = e - 1; r = utf8::kRuneError; }
        if (!IsSpace(r)) break;
        e = st;
    }
    return s.substr(b, e - b);
}

static std::string CaseMap(std::string_view s, bool upper) {
    bool ascii = true;
    for (char c : s)
        if (static_cast<unsigned char>(c) >= 0x80) { ascii = false; break; }
    std::string out;
    if (ascii) {
        out.assign(s);
        for (char& c : out) {
            if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
            if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
        }
        return out;
    }
    // Rune by rune simple case mapping, keeping invalid bytes as they are.
    out.reserve(s.size());
    for (std::size_t i = 0, sz = 0; i < s.size(); i += sz) {
        char32_t r;
        // ValidAt sets sz to 1 for an invalid sequence, so one byte is copied and decoding resumes
        // at the next.
        if (!utf8::ValidAt(s, i, r, sz)) { out += s[i]; continue; }
        // Simple mapping gives one rune for one rune, so U+00DF stays as it is in upper case. The
        // encoded length can still change: U+0131 takes two bytes, its upper case "I" one.
        UChar32 m = upper ? u_toupper(static_cast<UChar32>(r)) : u_tolower(static_cast<UChar32>(r));
        utf8::Append(out, static_cast<char32_t>(m));
    }
    return out;
}

std::string ToUpper(std::string_view s) { return CaseMap(s, true); }
std::string ToLower(std::string_view s) { return CaseMap(s, false); }

std::string AsciiLower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return out;
}

static char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// Bytes from 0x80 up must match exactly, so accented letters that differ in case compare unequal.
bool EqualFoldAscii(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
    return true;
}

bool HasPrefixFoldAscii(std::string_view s, std::string_view p) {
    return s.size() >= p.size() && EqualFoldAscii(s.substr(0, p.size()), p);
}

std::vector<std::string_view> Split(std::string_view s, std::string_view sep) {
    std::vector<std::string_view> out;
    // An empty separator would match at start without moving it, and the loop below would not end.
    if (sep.empty()) {
        out.push_back(s);
        return out;
    }
    std::size_t start = 0;
    for (;;) {
        auto pos = s.find(sep, start);
        if (pos == std::string_view::npos) {
            out.push_back(s.substr(start));
            return out;
        }
        // Neighbouring separators give empty pieces: "a,,b" split at "," gives "a", "" and "b". An
        // empty s gives one empty piece.
        out.push_back(s.substr(start, pos - start));
        start = pos + sep.size();
    }
}

std::string Join(const std::vector<std::string>& parts, std::string_view sep) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out += sep;
        out += parts[i];
    }
    return out;
}

std::string ReplaceAll(std::string_view s, std::string_view from, std::string_view to) {
    if (from.empty()) return std::string(s);
    std::string out;
    std::size_t start = 0;
    for (;;) {
        auto pos = s.find(from, start);
        if (pos == std::string_view::npos) break;
        out.append(s.substr(start, pos - start));
        out.append(to);
        // The search goes on behind the match, so inserted text is not searched again and matches
        // do not overlap: "aaa" with "aa" replaced by "b" gives "ba".
        start = pos + from.size();
    }
    out.append(s.substr(start));
    return out;
}

}  // namespace zevo::common
