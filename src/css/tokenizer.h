// The comment pre-pass and the CSS tokenizer (CSS Syntax Level 3, with url(...) in
// either form read as one token). Tokens are views into the text they were read from.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zevo::css {

// Copies data without comments. Outside quoted runs "/*" opens a comment that runs to
// the next "*/" (or swallows the rest of the input), and a "*/" with no opener is
// dropped; inside a quoted run ('...' or "...", backslash escapes, may span lines)
// every byte is kept. A removed comment leaves nothing behind.
std::string StripCommentsAndOrphanClosers(std::string_view data);

enum class TokenKind : std::uint8_t {
    Whitespace,
    Ident,
    Function,   // name and "("
    AtKeyword,  // "@" and a name
    Hash,       // "#" and a name
    String,     // quotes included
    BadString,  // a string broken by a line end
    URL,        // url(...) as written, quotes and inner white space included
    BadURL,
    Number,
    Percentage,
    Dimension,
    Delim,  // any other single character
    CDO,    // "<!--"
    CDC,    // "-->"
    Colon,
    Semicolon,
    Comma,
    LeftBracket,
    RightBracket,
    LeftParen,
    RightParen,
    LeftBrace,
    RightBrace,
};

std::string_view TokenKindName(TokenKind k);

struct Token {
    TokenKind kind = TokenKind::Delim;
    std::string_view text;

    bool IsDelim(char c) const { return kind == TokenKind::Delim && text.size() == 1 && text[0] == c; }
};

// Tokenizes the whole text (comments, if any are left, are skipped). The result holds
// views into text.
std::vector<Token> Tokenize(std::string_view text);

}  // namespace zevo::css
