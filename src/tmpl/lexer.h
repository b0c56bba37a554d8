// Tokens of template text: plain text between actions and the tokens inside "{{ }}",
// with the trim markers "{{- " and " -}}" and comments "{{/* */}}" applied.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zevo::tmpl::detail {

enum class ItemType : std::uint8_t {
    Error,        // val holds the message
    Bool,
    Char,         // a printable ASCII character such as ','
    CharConstant,
    Complex,
    Assign,       // =
    Declare,      // :=
    EOF_,
    Field,        // .Name
    Identifier,
    LeftDelim,
    LeftParen,
    Number,
    Pipe,
    RawString,
    RightDelim,
    RightParen,
    Space,
    String,
    Text,
    Variable,     // $name or $
    // Keywords (after this point).
    Keyword,
    Block,
    Break,
    Continue,
    Dot,
    Define,
    Else,
    End,
    If,
    Nil,
    Range,
    Template,
    With,
};

struct Item {
    ItemType type;
    std::uint32_t pos;     // byte offset in the template text
    std::string_view val;  // the token's text in the template (text items: after trimming)
    int line;              // line the token starts on, from 1
    std::string message;   // Error items: the message
};

// The whole token list; it ends with an EOF item or an Error item. The items view into
// text, which must outlive them.
std::vector<Item> Lex(std::string_view text);

// The token as the parser names it in messages: "EOF", "<end>" for keywords, the quoted
// text otherwise (cut to ten characters).
std::string ItemString(const Item& item);

}  // namespace zevo::tmpl::detail
