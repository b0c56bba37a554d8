/*
 * Turns CSS text into a flat list of tokens in two steps: StripCommentsAndOrphanClosers copies the
 * text without comments and stray closers, and Tokenize runs a Lexer over the text it is given.
 * Tokens are views into that text, so it must outlive them. The Lexer works with one cursor, i_:
 * Next picks a token kind from the byte there, the Consume helpers move the cursor forward, and
 * Run cuts the token out of the distance covered. Lookahead helpers take a position and leave the
 * cursor alone. Malformed input becomes BadString, BadURL or Delim tokens, so lexing does not
 * fail.
 */
#include "css/tokenizer.h"

#include <array>
#include <string_view>

namespace zevo::css {

namespace {

// One slot per byte value, so a lookup needs no range check. The cast matters where char is
// signed: bytes from 0x80 up would otherwise give a negative index.
constexpr std::array<bool, 256> MakeTable(std::string_view chars) {
    std::array<bool, 256> t{};
    for (char c : chars) t[static_cast<unsigned char>(c)] = true;
    return t;
}

constexpr auto kPrePassStops = MakeTable("\"'/*");

// Name characters: ASCII letters, digits, "_", "-", every non-ASCII byte and NUL.
constexpr std::array<bool, 256> MakeNameTable() {
    std::array<bool, 256> t = MakeTable("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-");
    t[0] = true;
    for (int c = 0x80; c < 256; ++c) t[c] = true;
    return t;
}

// Has to accept the same bytes as Lexer::IsName, as kSpace has to match IsWS. The tables serve the
// tight loops and the functions serve single lookahead tests.
constexpr auto kName = MakeNameTable();
constexpr auto kSpace = MakeTable(" \t\n\r\f");

}  // namespace

std::string StripCommentsAndOrphanClosers(std::string_view d) {
    std::string out;
    const std::size_t n = d.size();
    out.reserve(n);
    std::size_t i = 0, copy_from = 0;
    while (i < n) {
        while (i < n && !kPrePassStops[static_cast<unsigned char>(d[i])]) ++i;
        if (i >= n) break;
        const char c = d[i];
        // Strings are stepped over whole, so a comment opener inside quotes is left in place.
        if (c == '"' || c == '\'') {
            std::size_t j = i + 1;
            while (j < n) {
                if (d[j] == '\\') {
                    // Passes the escaped character too, so an escaped quote does not close the
                    // string. At the end of the text j can land beyond n, which is why i is
                    // clamped below.
                    j += 2;
                } else if (d[j] == c) {
                    ++j;
                    break;
                } else {
                    ++j;
                }
            }
            i = j < n ? j : n;
        } else if (c == '/' && i + 1 < n && d[i + 1] == '*') {
            out.append(d.substr(copy_from, i - copy_from));
            const std::size_t close = d.find("*/", i + 2);
            i = close == std::string_view::npos ? n : close + 2;
            copy_from = i;
        } else if (c == '*' && i + 1 < n && d[i + 1] == '/') {
            out.append(d.substr(copy_from, i - copy_from));
            i += 2;
            copy_from = i;
        } else {
            ++i;
        }
    }
    if (copy_from < n) out.append(d.substr(copy_from));
    return out;
}

std::string_view TokenKindName(TokenKind k) {
    switch (k) {
        case TokenKind::Whitespace: return "whitespace";
        case TokenKind::Ident: return "ident";
        case TokenKind::Function: return "function";
        case TokenKind::AtKeyword: return "at-keyword";
        case TokenKind::Hash: return "hash";
        case TokenKind::String: return "string";
        case TokenKind::BadString: return "bad-string";
        case TokenKind::URL: return "url";
        case TokenKind::BadURL: return "bad-url";
        case TokenKind::Number: return "number";
        case TokenKind::Percentage: return "percentage";
        case TokenKind::Dimension: return "dimension";
        case TokenKind::Delim: return "delim";
        case TokenKind::CDO: return "cdo";
        case TokenKind::CDC: return "cdc";
        case TokenKind::Colon: return "colon";
        case TokenKind::Semicolon: return "semicolon";
        case TokenKind::Comma: return "comma";
        case TokenKind::LeftBracket: return "left-bracket";
        case TokenKind::RightBracket: return "right-bracket";
        case TokenKind::LeftParen: return "left-paren";
        case TokenKind::RightParen: return "right-paren";
        case TokenKind::LeftBrace: return "left-brace";
        case TokenKind::RightBrace: return "right-brace";
    }
    // Reached only for a value outside the enumeration. With no default label, a compiler can warn
    // when a new kind is missing from the switch.
    return "unknown";
}

namespace {

// Byte-level reader over the text. Non-ASCII bytes (and NUL, which CSS reads as U+FFFD)
// count as name characters, so multi-byte UTF-8 sequences stay inside names whole.
class Lexer {
public:
    explicit Lexer(std::string_view s) : s_(s), n_(s.size()) {}

    void Run(std::vector<Token>& out) {
        out.reserve(n_ / 3 + 1);
        while (i_ < n_) {
            const std::size_t start = i_;
            const TokenKind k = Next();
            if (i_ == start) ++i_;  // never stall (cannot happen; defensive)
            // Next has to return some kind even for a comment; the flag tells this loop to discard
            // it.
            if (skip_) {
                skip_ = false;
                continue;
            }
            out.push_back(Token{k, s_.substr(start, i_ - start)});
        }
    }

private:
    // Gives -1 past the end, so lookahead can be written without bounds checks. Bytes come back as
    // 0 to 255, which keeps non-ASCII ones apart from that marker.
    int At(std::size_t k) const { return k < n_ ? static_cast<unsigned char>(s_[k]) : -1; }

    static bool IsDigit(int c) { return c >= '0' && c <= '9'; }
    static bool IsHex(int c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
    static bool IsWS(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
    static bool IsNewline(int c) { return c == '\n' || c == '\r' || c == '\f'; }
    static bool IsNameStart(int c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c >= 0x80 || c == 0;
    }
    static bool IsName(int c) { return IsNameStart(c) || IsDigit(c) || c == '-'; }
    static bool IsNonPrintable(int c) { return (c >= 1 && c <= 8) || c == 0x0B || (c >= 0x0E && c <= 0x1F) || c == 0x7F; }

    // A backslash as the very last byte counts as an escape, since -1 is not a line end;
    // ConsumeEscape then has nothing to read and returns.
    bool ValidEscape(std::size_t k) const { return At(k) == '\\' && !IsNewline(At(k + 1)); }

    // True for `-x`, `--x` and a hyphen before an escape, false for `-5` and a lone hyphen.
    bool StartsIdent(std::size_t k) const {
        const int c = At(k);
        if (c == '-') return IsNameStart(At(k + 1)) || At(k + 1) == '-' || ValidEscape(k + 1);
        if (c == '\\') return ValidEscape(k);
        return c >= 0 && IsNameStart(c);
    }

    // True for `5`, `.5` and `+.5`, false for `+a` and a lone dot.
    bool StartsNumber(std::size_t k) const {
        const int c = At(k);
        if (c == '+' || c == '-') {
            return IsDigit(At(k + 1)) || (At(k + 1) == '.' && IsDigit(At(k + 2)));
        }
        if (c == '.') return IsDigit(At(k + 1));
        return IsDigit(c);
    }

    // i_ is just past the backslash.
    void ConsumeEscape() {
        if (i_ >= n_) return;
        if (IsHex(At(i_))) {
            // At most six hex digits, then one white space character that belongs to the escape,
            // with CR LF taken as one. So `\41 b` is a single name, not two names with a space
            // between.
            for (int k = 0; k < 6 && IsHex(At(i_)); ++k) ++i_;
            if (At(i_) == '\r' && At(i_ + 1) == '\n') {
                i_ += 2;
            } else if (IsWS(At(i_))) {
                ++i_;
            }
            return;
        }
        // One code point: a lead byte and its continuation bytes.
        ++i_;
        while (i_ < n_ && (static_cast<unsigned char>(s_[i_]) & 0xC0) == 0x80) ++i_;
    }

    // Alternates between runs of plain name bytes and escapes. Each further round has consumed a
    // backslash, so the loop ends. It accepts a digit at the start; callers that need a proper
    // identifier check StartsIdent first.
    void ConsumeName() {
        for (;;) {
            while (i_ < n_ && kName[static_cast<unsigned char>(s_[i_])]) ++i_;
            if (ValidEscape(i_)) {
                ++i_;
                ConsumeEscape();
            } else {
                return;
            }
        }
    }

    void ConsumeNumber() {
        if (At(i_) == '+' || At(i_) == '-') ++i_;
        while (IsDigit(At(i_))) ++i_;
        // The dot is taken only with a digit behind it, so in `1.` it stays behind as a Delim.
        if (At(i_) == '.' && IsDigit(At(i_ + 1))) {
            i_ += 2;
            while (IsDigit(At(i_))) ++i_;
        }
        // An exponent needs a digit after the letter or after its sign. In `2em` the letter is
        // followed by m, so the number ends at 2 and Numeric reads `em` as the unit; `1.5e-3` is
        // taken whole.
        if (At(i_) == 'e' || At(i_) == 'E') {
            if (IsDigit(At(i_ + 1))) {
                i_ += 2;
                while (IsDigit(At(i_))) ++i_;
            } else if ((At(i_ + 1) == '+' || At(i_ + 1) == '-') && IsDigit(At(i_ + 2))) {
                i_ += 3;
                while (IsDigit(At(i_))) ++i_;
            }
        }
    }

    TokenKind Numeric() {
        ConsumeNumber();
        if (StartsIdent(i_)) {
            ConsumeName();
            return TokenKind::Dimension;
        }
        if (At(i_) == '%') {
            ++i_;
            return TokenKind::Percentage;
        }
        return TokenKind::Number;
    }

    // Reads a string starting at position k (the quote); returns the position just past
    // it and whether it was broken by a line end.
    std::size_t ScanString(std::size_t k, bool& bad) const {
        const int q = At(k);
        ++k;
        bad = false;
        while (k < n_) {
            const int c = At(k);
            if (c == q) return k + 1;
            if (IsNewline(c)) {
                // The line end is not consumed, so it becomes part of the next white space token.
                // A string cut off by the end of the text is not reported as bad.
                bad = true;
                return k;
            }
            if (c == '\\') {
                if (k + 1 >= n_) return n_;
                // CR LF is one line end. Stepping over just two bytes would stop at the LF and
                // report the string as broken.
                if (At(k + 1) == '\r' && At(k + 2) == '\n') {
                    k += 3;
                } else {
                    k += 2;  // escaped line end or any byte; hex digits need no special care here
                }
                continue;
            }
            ++k;
        }
        return n_;
    }

    std::size_t SkipWS(std::size_t k) const {
        while (k < n_ && kSpace[static_cast<unsigned char>(s_[k])]) ++k;
        return k;
    }

    // i_ is just past "url(". Reads the rest of a URL token, or leaves i_ there and
    // reports a plain function when the address is quoted and ")" does not follow.
    TokenKind URLRest() {
        // The quoted case looks ahead with local positions and moves i_ only once the closing
        // parenthesis is found. `url("a" b)` therefore gives a Function token `url(`, and the
        // string and the rest are read as tokens of their own.
        std::size_t k = SkipWS(i_);
        const int c = At(k);
        if (c == '"' || c == '\'') {
            bool bad = false;
            std::size_t e = ScanString(k, bad);
            if (!bad) {
                e = SkipWS(e);
                if (At(e) == ')') {
                    i_ = e + 1;
                    return TokenKind::URL;
                }
            }
            return TokenKind::Function;
        }
        // From here on the address is unquoted and the result is URL or BadURL, so the cursor can
        // move.
        i_ = k;
        for (;;) {
            const int d = At(i_);
            // The end of the text closes the address; the token then has no closing parenthesis.
            if (d < 0) return TokenKind::URL;
            if (d == ')') {
                ++i_;
                return TokenKind::URL;
            }
            // White space may only come before the closing parenthesis: `url( a )` is a URL,
            // `url(a b)` a BadURL.
            if (IsWS(d)) {
                i_ = SkipWS(i_);
                if (At(i_) == ')') {
                    ++i_;
                    return TokenKind::URL;
                }
                if (At(i_) < 0) return TokenKind::URL;
                BadURLRemnants();
                return TokenKind::BadURL;
            }
            if (d == '"' || d == '\'' || d == '(' || IsNonPrintable(d)) {
                BadURLRemnants();
                return TokenKind::BadURL;
            }
            if (d == '\\') {
                if (ValidEscape(i_)) {
                    ++i_;
                    ConsumeEscape();
                    continue;
                }
                BadURLRemnants();
                return TokenKind::BadURL;
            }
            ++i_;
        }
    }

    // Reads on to the next closing parenthesis so that lexing resumes behind the broken address.
    // Semicolons and braces on the way are swallowed. Escapes are taken whole, so an escaped
    // parenthesis does not stop it.
    void BadURLRemnants() {
        while (i_ < n_) {
            if (At(i_) == ')') {
                ++i_;
                return;
            }
            if (ValidEscape(i_)) {
                ++i_;
                ConsumeEscape();
            } else {
                ++i_;
            }
        }
    }

    TokenKind IdentLike() {
        const std::size_t start = i_;
        ConsumeName();
        if (At(i_) != '(') return TokenKind::Ident;
        ++i_;
        const std::string_view name = s_.substr(start, i_ - 1 - start);
        // Setting bit 0x20 folds ASCII letter case, so `URL(` matches too. The raw spelling is
        // compared: a name written with an escape is longer than three bytes and stays a Function.
        if (name.size() == 3 && (name[0] | 0x20) == 'u' && (name[1] | 0x20) == 'r' && (name[2] | 0x20) == 'l') {
            return URLRest();
        }
        return TokenKind::Function;
    }

    // Run calls this only while text is left, so c is a real byte. A case that breaks out of the
    // switch recognised nothing and yields a one-byte Delim.
    TokenKind Next() {
        const int c = At(i_);
        if (IsWS(c)) {
            i_ = SkipWS(i_);
            return TokenKind::Whitespace;
        }
        switch (c) {
            case '"':
            case '\'': {
                bool bad = false;
                i_ = ScanString(i_, bad);
                return bad ? TokenKind::BadString : TokenKind::String;
            }
            case '#':
                // A digit may follow, so `#123` is a Hash; a lone `#` is a Delim.
                if ((At(i_ + 1) >= 0 && IsName(At(i_ + 1))) || ValidEscape(i_ + 1)) {
                    ++i_;
                    ConsumeName();
                    return TokenKind::Hash;
                }
                break;
            case '(': ++i_; return TokenKind::LeftParen;
            case ')': ++i_; return TokenKind::RightParen;
            case '[': ++i_; return TokenKind::LeftBracket;
            case ']': ++i_; return TokenKind::RightBracket;
            case '{': ++i_; return TokenKind::LeftBrace;
            case '}': ++i_; return TokenKind::RightBrace;
            case ',': ++i_; return TokenKind::Comma;
            case ':': ++i_; return TokenKind::Colon;
            case ';': ++i_; return TokenKind::Semicolon;
            case '+':
            case '.':
                if (StartsNumber(i_)) return Numeric();
                break;
            case '-':
                // The order of the three tests matters. `-5` must be tried as a number first, and
                // `-->` must be tested before identifiers, since StartsIdent accepts two hyphens
                // and would give an Ident `--` and a Delim.
                if (StartsNumber(i_)) return Numeric();
                if (At(i_ + 1) == '-' && At(i_ + 2) == '>') {
                    i_ += 3;
                    return TokenKind::CDC;
                }
                if (StartsIdent(i_)) return IdentLike();
                break;
            case '<':
                // substr shortens itself at the end of the text, so no length check is needed.
                if (s_.substr(i_, 4) == "<!--") {
                    i_ += 4;
                    return TokenKind::CDO;
                }
                break;
            case '@':
                if (StartsIdent(i_ + 1)) {
                    // The `@` stays in the token's text.
                    ++i_;
                    ConsumeName();
                    return TokenKind::AtKeyword;
                }
                break;
            case '/':
                if (At(i_ + 1) == '*') {
                    const std::size_t close = s_.find("*/", i_ + 2);
                    i_ = close == std::string_view::npos ? n_ : close + 2;
                    // Keeps comments out of the token list even when the text has not been through
                    // StripCommentsAndOrphanClosers. The kind returned here is ignored.
                    skip_ = true;
                    return TokenKind::Whitespace;
                }
                break;
            case '\\':
                // A backslash before a line end is not an escape and becomes a Delim.
                if (ValidEscape(i_)) return IdentLike();
                break;
            default:
                if (IsDigit(c)) return Numeric();
                if (IsNameStart(c)) return IdentLike();
                break;
        }
        ++i_;
        return TokenKind::Delim;
    }

    std::string_view s_;
    std::size_t n_;
    // Only moves forward and stays within n_, so each byte lands in one token or in a skipped
    // comment.
    std::size_t i_ = 0;
    bool skip_ = false;
};

}  // namespace

std::vector<Token> Tokenize(std::string_view text) {
    std::vector<Token> out;
    Lexer(text).Run(out);
    return out;
}

}  // namespace zevo::css
