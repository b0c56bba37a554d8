// The rule-level CSS grammar: turns tokens into a stream of events (at-rules with their
// prelude, block beginnings and ends, rulesets with their whole selector list,
// declarations, errors and the end). The tokens an event carries are normalised:
// white space runs are one token, and white space next to punctuation is dropped as
// each kind of event wants it (see the .cpp). Every pass over the tokens is linear.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "css/tokenizer.h"

namespace zevo::css {

enum class EventKind {
    Error,           // error: what went wrong; the grammar has recovered and goes on
    End,             // end of input (repeats on every later call)
    AtRule,          // name (lower-cased at-keyword) and prelude; no block
    BeginAtRule,     // name and prelude; the block's contents follow
    EndAtRule,
    BeginRuleset,    // values: the whole selector list
    EndRuleset,
    Declaration,     // name (lower-cased) and value tokens
    CustomProperty,  // a declaration whose name begins "--"
};

std::string_view EventKindName(EventKind k);

struct Event {
    EventKind kind = EventKind::End;
    std::string_view name;
    std::span<const Token> values;
    std::string_view error;
};

class Grammar {
public:
    // tokens must outlive the grammar.
    explicit Grammar(std::span<const Token> tokens);

    // The next event. Its views stay valid until the next call.
    Event Next();

    // The grammar's own text of an event's tokens: white space tokens as one space.
    static std::string Text(std::span<const Token> tokens);

private:
    enum class Block { AtRule, Ruleset };

    Event TopRuleset();
    Event BlockItem();
    Event AtRuleItem();
    Event Declaration(std::size_t term);
    Event BlockRuleset(std::size_t term);
    Event MakeError(std::string msg);

    std::size_t FindTerminator(std::size_t from);
    void SkipStatement();
    void SkipBlock();

    std::span<const Token> t_;
    std::size_t pos_ = 0;
    std::vector<Block> stack_;
    std::vector<Token> buf_;
    std::vector<TokenKind> nest_;
    std::string name_;
    std::string err_;
};

}  // namespace zevo::css
