#include "content/text/punkt.h"

#include <unicode/uchar.h>

#include "common/utf8.h"

namespace zevo::content::text {

namespace {

constexpr std::size_t npos = std::string_view::npos;

inline char32_t At(std::string_view s, std::size_t i, std::size_t& sz) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
        sz = 1;
        return c;
    }
    return common::utf8::Decode(s, i, sz);
}

// White space as the reference tokenizer sees it (its string library's notion,
// which also counts the information separators U+001C..U+001F).
bool IsSpace(char32_t r) {
    if (r < 0x80) return r == ' ' || (r >= 0x09 && r <= 0x0D) || (r >= 0x1C && r <= 0x1F);
    switch (r) {
        case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
            return true;
        default:
            return r >= 0x2000 && r <= 0x200A;
    }
}

// Characters that cannot occur inside a word.
bool IsNonWord(char32_t r) {
    switch (r) {
        case ')': case '"': case ';': case '}': case ']': case '*': case ':': case '@': case '\'':
        case '(': case '{': case '[': case '!': case '?':
            return true;
        default:
            return false;
    }
}

// Characters that cannot begin a word.
bool IsNotWordStart(char32_t r) {
    switch (r) {
        case '(': case '"': case '`': case '{': case '[': case ':': case ';': case '&': case '#': case '*':
        case '@': case ')': case '}': case ']': case '-': case ',':
            return true;
        default:
            return false;
    }
}

bool IsDecimal(char32_t r) {
    if (r < 0x80) return r >= '0' && r <= '9';
    return u_charType(static_cast<UChar32>(r)) == U_DECIMAL_DIGIT_NUMBER;
}

// A word character that is not a decimal digit: letters, other numbers, "_".
bool IsAlphaLike(char32_t r) {
    if (r < 0x80) return ((r | 0x20) >= 'a' && (r | 0x20) <= 'z') || r == '_';
    return (U_GET_GC_MASK(static_cast<UChar32>(r)) & (U_GC_L_MASK | U_GC_NL_MASK | U_GC_NO_MASK)) != 0;
}

// Length of the multi-character punctuation at i ("--", "..", ". . ."), or 0.
std::size_t MultiCharAt(std::string_view s, std::size_t i) {
    const std::size_t n = s.size();
    const char c = s[i];
    if (c != '-' && c != '.') return 0;
    std::size_t j = i;
    while (j < n && s[j] == c) ++j;
    if (j - i >= 2) return j - i;
    if (c == '-') return 0;
    // Periods each followed by one white-space character, at least twice, then a
    // period: the longest such run.
    std::size_t pairs = 0, last = i, before_last = i;
    j = i;
    while (j + 1 < n && s[j] == '.') {
        std::size_t sz;
        if (!IsSpace(At(s, j + 1, sz))) break;
        before_last = last;
        j += 1 + sz;
        last = j;
        ++pairs;
    }
    if (pairs >= 2 && last < n && s[last] == '.') return last + 1 - i;
    if (pairs >= 3) return before_last + 1 - i;
    return 0;
}

// Whether a word that has reached position j ends there.
bool WordEndsAt(std::string_view s, std::size_t j) {
    if (j >= s.size()) return true;
    std::size_t sz;
    char32_t r = At(s, j, sz);
    if (IsSpace(r) || IsNonWord(r) || MultiCharAt(s, j)) return true;
    if (r != ',') return false;
    std::size_t k = j + 1;
    if (k >= s.size()) return true;
    r = At(s, k, sz);
    return IsSpace(r) || IsNonWord(r) || MultiCharAt(s, k) != 0;
}

// Splits one line into word tokens: multi-character punctuation, words (which end
// at white space, at punctuation that cannot occur in a word, and at a comma that
// ends one), or single characters.
void TokenizeLine(std::string_view line, std::vector<std::string_view>& out) {
    const std::size_t n = line.size();
    std::size_t i = 0;
    while (i < n) {
        std::size_t sz;
        char32_t r = At(line, i, sz);
        if (IsSpace(r)) {
            i += sz;
            continue;
        }
        if (std::size_t m = MultiCharAt(line, i)) {
            out.push_back(line.substr(i, m));
            i += m;
            continue;
        }
        std::size_t j = i + sz;
        if (!IsNotWordStart(r)) {
            while (!WordEndsAt(line, j)) {
                At(line, j, sz);
                j += sz;
            }
        }
        out.push_back(line.substr(i, j - i));
        i = j;
    }
}

// Lower-cases as the reference does: full mappings (U+0130 becomes "i" with a
// combining dot) and a final sigma at the end of a word.
void AppendLower(std::string& out, std::string_view s, std::vector<char32_t>& cps) {
    bool ascii = true;
    for (char c : s)
        if (static_cast<unsigned char>(c) >= 0x80) {
            ascii = false;
            break;
        }
    if (ascii) {
        for (char c : s) out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
        return;
    }
    constexpr char32_t kInvalid = 0xFFFFFFFF;
    cps.clear();
    for (std::size_t i = 0, sz = 0; i < s.size(); i += sz) {
        char32_t r;
        cps.push_back(common::utf8::ValidAt(s, i, r, sz) ? r : kInvalid);
    }
    auto ignorable = [](char32_t r) {
        return r != kInvalid && u_hasBinaryProperty(static_cast<UChar32>(r), UCHAR_CASE_IGNORABLE);
    };
    auto cased = [](char32_t r) { return r != kInvalid && u_hasBinaryProperty(static_cast<UChar32>(r), UCHAR_CASED); };
    std::size_t byte = 0;
    for (std::size_t i = 0; i < cps.size(); ++i) {
        char32_t r = cps[i];
        if (r == kInvalid) {
            out += s[byte++];
            continue;
        }
        byte += r < 0x80 ? 1 : r < 0x800 ? 2 : r < 0x10000 ? 3 : 4;
        if (r == 0x130) {
            out += "i\u0307";
            continue;
        }
        if (r == 0x3A3) {
            std::size_t j = i;
            while (j > 0 && ignorable(cps[j - 1])) --j;
            bool final = j > 0 && cased(cps[j - 1]);
            if (final) {
                std::size_t k = i + 1;
                while (k < cps.size() && ignorable(cps[k])) ++k;
                final = k == cps.size() || !cased(cps[k]);
            }
            common::utf8::Append(out, final ? 0x3C2 : 0x3C3);
            continue;
        }
        common::utf8::Append(out, static_cast<char32_t>(u_tolower(static_cast<UChar32>(r))));
    }
}

// A number: an optional "-", an optional "." or ",", a decimal digit, then digits,
// ",", "." and "-".
bool IsNumeric(std::string_view s) {
    std::size_t i = 0, sz = 0;
    if (i < s.size() && s[i] == '-') ++i;
    if (i < s.size() && (s[i] == '.' || s[i] == ',')) ++i;
    if (i >= s.size() || !IsDecimal(At(s, i, sz))) return false;
    for (i += sz; i < s.size(); i += sz) {
        char32_t r = At(s, i, sz);
        if (!IsDecimal(r) && r != ',' && r != '.' && r != '-') return false;
    }
    return true;
}

constexpr std::string_view kNumber = "##number##";

struct Token {
    std::string_view tok;
    std::size_t type_at = 0, type_len = 0;  // the type, in the scratch arena
    std::size_t lower_at = 0, lower_len = 0;
    bool period_final = false;
    bool sentbreak = false;
    bool abbr = false;
    bool ellipsis = false;
    bool first_upper = false;
    bool first_lower = false;
};

enum class Ortho { No, Yes, Unknown };

struct Scratch {
    std::vector<std::string_view> words;
    std::vector<Token> tokens;
    std::string arena;
    std::string key;
    std::vector<char32_t> cps;
};

Scratch& ThreadScratch() {
    thread_local Scratch s;
    return s;
}

class Annotator {
public:
    Annotator(const PunktModel& m, Scratch& s) : m_(m), s_(s) {}

    std::string_view Type(const Token& t) const { return std::string_view(s_.arena).substr(t.type_at, t.type_len); }
    std::string_view TypeNoPeriod(const Token& t) const {
        std::string_view ty = Type(t);
        if (ty.size() > 1 && ty.back() == '.') ty.remove_suffix(1);
        return ty;
    }
    std::string_view TypeNoSentPeriod(const Token& t) const { return t.sentbreak ? TypeNoPeriod(t) : Type(t); }

    Token Make(std::string_view tok) {
        Token t;
        t.tok = tok;
        t.lower_at = s_.arena.size();
        AppendLower(s_.arena, tok, s_.cps);
        t.lower_len = s_.arena.size() - t.lower_at;
        if (IsNumeric(std::string_view(s_.arena).substr(t.lower_at, t.lower_len))) {
            t.type_at = s_.arena.size();
            s_.arena += kNumber;
            t.type_len = kNumber.size();
        } else {
            t.type_at = t.lower_at;
            t.type_len = t.lower_len;
        }
        t.period_final = tok.back() == '.';
        std::size_t sz;
        auto first = static_cast<UChar32>(At(tok, 0, sz));
        t.first_upper = u_isUUppercase(first);
        t.first_lower = u_isULowercase(first);
        return t;
    }

    // Sentence ends, abbreviations and ellipses from the token alone.
    void FirstPass(Token& t) const {
        std::string_view tok = t.tok;
        if (tok == "." || tok == "?" || tok == "!") {
            t.sentbreak = true;
        } else if (IsEllipsis(tok)) {
            t.ellipsis = true;
        } else if (t.period_final && !tok.ends_with("..")) {
            std::string_view w = std::string_view(s_.arena).substr(t.lower_at, t.lower_len - 1);
            std::size_t dash = w.rfind('-');
            if (m_.abbrev_types.contains(w) ||
                (dash != npos && m_.abbrev_types.contains(w.substr(dash + 1))))
                t.abbr = true;
            else
                t.sentbreak = true;
        }
    }

    // Revises the decision on a token that ends in a period from the token after it.
    void SecondPass(Token& t1, const Token& t2) {
        if (!t1.period_final) return;
        std::string_view typ = TypeNoPeriod(t1);
        std::string_view next_typ = TypeNoSentPeriod(t2);
        const bool initial = IsInitial(t1.tok);

        // A known collocation across the period: an abbreviation, not a break.
        s_.key.assign(typ);
        s_.key += ',';
        s_.key += next_typ;
        if (m_.collocations.contains(s_.key)) {
            t1.sentbreak = false;
            t1.abbr = true;
            return;
        }
        // An abbreviation or ellipsis also ends the sentence when the next word's
        // orthography says it begins one, or it is a capitalised frequent starter.
        if ((t1.abbr || t1.ellipsis) && !initial) {
            if (OrthoHeuristic(t2) == Ortho::Yes) {
                t1.sentbreak = true;
                return;
            }
            if (t2.first_upper && m_.sent_starters.contains(next_typ)) {
                t1.sentbreak = true;
                return;
            }
        }
        // Initials and ordinal numbers are abbreviations unless the next word begins
        // a sentence.
        if (initial || typ == kNumber) {
            Ortho o = OrthoHeuristic(t2);
            if (o == Ortho::No) {
                t1.sentbreak = false;
                t1.abbr = true;
                return;
            }
            if (o == Ortho::Unknown && initial && t2.first_upper && !(OrthoContext(next_typ) & kOrthoLC)) {
                t1.sentbreak = false;
                t1.abbr = true;
            }
        }
    }

private:
    static bool IsEllipsis(std::string_view tok) {
        return tok.size() >= 2 && tok.find_first_not_of('.') == npos;
    }

    static bool IsInitial(std::string_view tok) {
        std::size_t sz;
        char32_t r = At(tok, 0, sz);
        return tok.size() == sz + 1 && tok.back() == '.' && IsAlphaLike(r);
    }

    int OrthoContext(std::string_view type) const {
        auto it = m_.ortho_context.find(type);
        return it == m_.ortho_context.end() ? 0 : it->second;
    }

    // Whether the token begins a sentence, by the cases it was seen in.
    Ortho OrthoHeuristic(const Token& t) const {
        if (t.tok.size() == 1 && std::string_view(";:,.!?").find(t.tok[0]) != npos) return Ortho::No;
        const int oc = OrthoContext(TypeNoSentPeriod(t));
        if (t.first_upper && (oc & kOrthoLC) && !(oc & kOrthoMidUC)) return Ortho::Yes;
        if (t.first_lower && ((oc & kOrthoUC) || !(oc & kOrthoBegLC))) return Ortho::No;
        return Ortho::Unknown;
    }

    const PunktModel& m_;
    Scratch& s_;
};

// The run of closing quotes and brackets that begins a sentence and belongs to the
// one before it, when it is followed by white space, "--" or a line end: the length
// of the run and the end of the white space after it.
bool RealignmentAt(std::string_view s, std::size_t& run, std::size_t& end) {
    auto closer = [](char c) { return c == '"' || c == '\'' || c == ')' || c == ']' || c == '}'; };
    const std::size_t n = s.size();
    for (std::size_t len = 1; len <= n && closer(s[len - 1]); ++len) {
        std::size_t sz;
        if (len < n && IsSpace(At(s, len, sz))) {
            std::size_t j = len;
            while (j < n && IsSpace(At(s, j, sz))) j += sz;
            run = len;
            end = j;
            return true;
        }
        if (len == n || s.substr(len, 2) == "--") {
            run = end = len;
            return true;
        }
    }
    return false;
}

// Length of text without its trailing white space.
std::size_t RightTrimmed(std::string_view s) {
    std::size_t j = s.size();
    while (j > 0) {
        std::size_t k = j - 1;
        while (k > 0 && j - k < 4 && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80) --k;
        std::size_t sz;
        char32_t r = At(s, k, sz);
        if (k + sz != j) break;  // not a whole character
        if (!IsSpace(r)) break;
        j = k;
    }
    return j;
}

bool IsAsciiSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

}  // namespace

bool PunktTokenizer::ContainsSentenceBreak(std::string_view context) const {
    Scratch& s = ThreadScratch();
    s.words.clear();
    s.tokens.clear();
    s.arena.clear();
    while (true) {
        std::size_t nl = context.find('\n');
        TokenizeLine(context.substr(0, nl), s.words);
        if (nl == npos) break;
        context.remove_prefix(nl + 1);
    }
    if (s.words.size() < 2) return false;
    Annotator a(m_, s);
    for (std::string_view w : s.words) {
        s.tokens.push_back(a.Make(w));
        a.FirstPass(s.tokens.back());
    }
    for (std::size_t k = 0; k + 1 < s.tokens.size(); ++k) {
        a.SecondPass(s.tokens[k], s.tokens[k + 1]);
        if (s.tokens[k].sentbreak) return true;
    }
    return false;
}

std::vector<std::size_t> PunktTokenizer::SentenceEnds(std::string_view text) const {
    std::vector<std::size_t> ends;
    const std::size_t n = text.size();
    if (n == 0) return ends;

    struct Slice {
        std::size_t start, stop;
    };
    std::vector<Slice> slices;
    std::size_t last_break = 0;

    // A potential sentence end: ".", "?" or "!" followed by a character that cannot
    // be in a word, or by white space and another token.
    struct Match {
        std::size_t at = 0, after_end = 0, next_tok = npos;
    };
    auto decide = [&](const Match& m, std::size_t context_start) {
        if (!ContainsSentenceBreak(text.substr(context_start, m.after_end - context_start))) return;
        slices.push_back({last_break, m.at + 1});
        last_break = m.next_tok != npos ? m.next_tok : m.at + 1;
    };

    // The context of a potential end is the word before it, the end character and
    // what follows; a match whose word overlaps the previous match's context
    // replaces it.
    bool have_prev = false;
    Match prev;
    Slice prev_word{0, 0};
    for (std::size_t i = 0; i < n; ++i) {
        const char c = text[i];
        if (c != '.' && c != '?' && c != '!') continue;
        Match m;
        m.at = i;
        if (i + 1 >= n) continue;
        std::size_t sz;
        char32_t r = At(text, i + 1, sz);
        if (IsNonWord(r)) {
            m.after_end = i + 2;
        } else if (IsSpace(r)) {
            std::size_t k = i + 1;
            while (k < n && IsSpace(At(text, k, sz))) k += sz;
            if (k >= n) continue;
            std::size_t e = k;
            while (e < n && !IsSpace(At(text, e, sz))) e += sz;
            m.next_tok = k;
            m.after_end = e;
        } else {
            continue;
        }
        std::size_t ws = npos;
        for (std::size_t j = i; j > prev_word.stop; --j)
            if (IsAsciiSpace(text[j - 1])) {
                ws = j - 1;
                break;
            }
        Slice word{(ws != npos && ws > prev_word.stop) ? ws + 1 : prev_word.start, i};
        if (have_prev && prev_word.stop <= word.start) decide(prev, prev_word.start);
        have_prev = true;
        prev = m;
        prev_word = word;
    }
    if (have_prev) decide(prev, prev_word.start);
    slices.push_back({last_break, RightTrimmed(text)});

    // Closing quotes and brackets after a sentence end go with that sentence.
    std::size_t realign = 0;
    auto push = [&](std::size_t e) {
        if (ends.empty() || e > ends.back()) ends.push_back(e);
    };
    for (std::size_t k = 0; k < slices.size(); ++k) {
        Slice s1{slices[k].start + realign, slices[k].stop};
        if (k + 1 == slices.size()) {
            if (s1.start < s1.stop) push(s1.stop);
            break;
        }
        const Slice& s2 = slices[k + 1];
        std::size_t run = 0, end = 0;
        std::string_view next = s2.start < s2.stop ? text.substr(s2.start, s2.stop - s2.start) : std::string_view();
        if (RealignmentAt(next, run, end)) {
            push(s2.start + run);
            realign = end;
        } else {
            realign = 0;
            if (s1.start < s1.stop) push(s1.stop);
        }
    }
    // The white space after the last sentence stays with it.
    if (ends.empty()) ends.push_back(n);
    else ends.back() = n;
    return ends;
}

}  // namespace zevo::content::text
