/*
 * Reads a token span with one forward cursor and returns one event per call. Next skips what
 * separates items and chooses a reader by the stack of open blocks: an empty stack means top
 * level, otherwise the item is an at-rule, a nested ruleset or a declaration. The readers pass
 * tokens through Track, which finds bracket nesting, and Normaliser, which gathers them in buf_.
 * Events only view buf_, name_ and err_, which later calls overwrite. Each error moves the cursor
 * on before it is returned, so repeated calls reach the end.
 */
#include "css/grammar.h"

#include <fmt/format.h>

#include "common/quote.h"
#include "common/strings.h"

namespace zevo::css {

std::string_view EventKindName(EventKind k) {
    switch (k) {
        case EventKind::Error: return "error";
        case EventKind::End: return "end";
        case EventKind::AtRule: return "at-rule";
        case EventKind::BeginAtRule: return "begin-at-rule";
        case EventKind::EndAtRule: return "end-at-rule";
        case EventKind::BeginRuleset: return "begin-ruleset";
        case EventKind::EndRuleset: return "end-ruleset";
        case EventKind::Declaration: return "declaration";
        case EventKind::CustomProperty: return "custom-property";
    }
    return "unknown";
}

namespace {

const Token kSpace{TokenKind::Whitespace, " "};

enum class Nest { Plain, Open, Close, Stray };

// Keeps the stack of brackets opened so far ("(" and functions, "[", "{"). A closer that
// matches the innermost opener pops it; one that closes nothing is stray; any other
// closer is an ordinary token inside the brackets.
Nest Track(std::vector<TokenKind>& nest, const Token& t) {
    // The stack holds the closer each open bracket waits for. In "( ] )" the "]" does not match
    // the awaited ")" and is Plain, and the ")" then pops the stack.
    switch (t.kind) {
        case TokenKind::LeftParen:
        case TokenKind::Function: nest.push_back(TokenKind::RightParen); return Nest::Open;
        case TokenKind::LeftBracket: nest.push_back(TokenKind::RightBracket); return Nest::Open;
        case TokenKind::LeftBrace: nest.push_back(TokenKind::RightBrace); return Nest::Open;
        case TokenKind::RightParen:
        case TokenKind::RightBracket:
        case TokenKind::RightBrace:
            if (nest.empty()) return Nest::Stray;
            if (nest.back() == t.kind) {
                nest.pop_back();
                return Nest::Close;
            }
            return Nest::Plain;
        default: return Nest::Plain;
    }
}

// How white space is kept in the tokens of each kind of event:
// - at-rule preludes: one space per run, none after "(" (and functions), before ")",
//   or on either side of "," and ":";
// - selector lists: one space per run, none on either side of ",", "+", ">" and "~",
//   none inside "[...]";
// - declaration values: one space per run, none on either side of "!", ",", "/", ":"
//   and "=".
// Leading and trailing white space is always dropped.
enum class Ctx { Prelude, Selector, Value };

// Tells whether the gap beside t loses its space; after is true when t stands before the gap and
// false when it follows it. Parentheses in a prelude are one-sided: "and ( min-width : 1px )"
// becomes "and (min-width:1px)", keeping the space before "(".
bool Tight(Ctx ctx, const Token& t, bool after) {
    switch (ctx) {
        case Ctx::Prelude:
            if (t.kind == TokenKind::Comma || t.kind == TokenKind::Colon) return true;
            if (after) return t.kind == TokenKind::LeftParen || t.kind == TokenKind::Function;
            return t.kind == TokenKind::RightParen;
        case Ctx::Selector:
            return t.kind == TokenKind::Comma || t.IsDelim('+') || t.IsDelim('>') || t.IsDelim('~');
        case Ctx::Value:
            return t.kind == TokenKind::Comma || t.kind == TokenKind::Colon || t.IsDelim('!') || t.IsDelim('/') ||
                   t.IsDelim('=');
    }
    return false;
}

// White space is only noted when it is met and is written, if at all, when the next token arrives.
// That is how a trailing run vanishes and a run of several tokens becomes one space. Construction
// clears the shared buffer, so the values of the previous event end there.
class Normaliser {
public:
    Normaliser(Ctx ctx, std::vector<Token>& buf) : ctx_(ctx), buf_(buf) { buf_.clear(); }

    void Add(const Token& t) {
        if (t.kind == TokenKind::Whitespace) {
            if (square_ == 0) pending_ = true;
            return;
        }
        // An empty buffer means the run was leading. Both neighbours must allow the space: in the
        // selector "a > b" the ">" refuses it on either side, giving "a>b", while "a  b" keeps one
        // space.
        if (pending_ && !buf_.empty() && !Tight(ctx_, buf_.back(), true) && !Tight(ctx_, t, false)) {
            buf_.push_back(kSpace);
        }
        pending_ = false;
        buf_.push_back(t);
        if (ctx_ == Ctx::Selector) {
            if (t.kind == TokenKind::LeftBracket) {
                ++square_;
            } else if (t.kind == TokenKind::RightBracket && square_ > 0) {
                // A "]" inside an unclosed "(" can arrive with no "[" counted. Without the guard
                // the count would go negative, and later white space would be lost because it is
                // kept only at zero.
                --square_;
            }
        }
    }

private:
    Ctx ctx_;
    std::vector<Token>& buf_;
    bool pending_ = false;
    int square_ = 0;
};

}  // namespace

Grammar::Grammar(std::span<const Token> tokens) : t_(tokens) {}

// The first loop adds up the exact length, counting a white space token as 1 however long its text
// is, so the string is allocated once.
std::string Grammar::Text(std::span<const Token> tokens) {
    std::size_t size = 0;
    for (const auto& t : tokens) size += t.kind == TokenKind::Whitespace ? 1 : t.text.size();
    std::string out;
    out.reserve(size);
    for (const auto& t : tokens) {
        if (t.kind == TokenKind::Whitespace) {
            out += ' ';
        } else {
            out.append(t.text);
        }
    }
    return out;
}

// Event holds only a view of the message, so the text is stored in err_ to outlive this call.
Event Grammar::MakeError(std::string msg) {
    err_ = std::move(msg);
    Event e;
    e.kind = EventKind::Error;
    e.error = err_;
    return e;
}

Event Grammar::Next() {
    const std::size_t n = t_.size();
    for (;;) {
        while (pos_ < n && t_[pos_].kind == TokenKind::Whitespace) ++pos_;
        // A default Event is End, and the cursor stays put, so later calls return End again. Input
        // that stops inside an open block also ends here, without end events for the blocks still
        // on the stack.
        if (pos_ >= n) return Event{};
        const Token& t = t_[pos_];
        if (stack_.empty()) {
            switch (t.kind) {
                case TokenKind::CDO:
                case TokenKind::CDC:
                case TokenKind::Semicolon: ++pos_; continue;
                case TokenKind::RightParen:
                case TokenKind::RightBracket:
                case TokenKind::RightBrace:
                    // The closer is consumed before the error is returned; otherwise the next call
                    // would meet it again and never advance.
                    ++pos_;
                    return MakeError(fmt::format("unexpected {} at the top level", common::Quote(t.text)));
                case TokenKind::AtKeyword: return AtRuleItem();
                default: return TopRuleset();
            }
        }
        switch (t.kind) {
            case TokenKind::Semicolon: ++pos_; continue;
            case TokenKind::RightBrace: {
                ++pos_;
                // The "}" itself does not say what it closes, so the kind of end event comes from
                // the innermost open block.
                const Block b = stack_.back();
                stack_.pop_back();
                Event e;
                e.kind = b == Block::AtRule ? EventKind::EndAtRule : EventKind::EndRuleset;
                return e;
            }
            case TokenKind::AtKeyword: return AtRuleItem();
            default: return BlockItem();
        }
    }
}

// Reads the at-keyword and its prelude. The event stays AtRule if ";", the end of input or an
// enclosing "}" ends the prelude, and becomes BeginAtRule at "{".
Event Grammar::AtRuleItem() {
    const std::size_t n = t_.size();
    name_ = common::AsciiLower(t_[pos_].text);
    ++pos_;
    Normaliser norm(Ctx::Prelude, buf_);
    nest_.clear();
    Event e;
    e.kind = EventKind::AtRule;
    e.name = name_;
    while (pos_ < n) {
        const Token& t = t_[pos_];
        // Terminators count only outside brackets, so the ";" in "(a;b)" belongs to the prelude.
        if (nest_.empty()) {
            if (t.kind == TokenKind::Semicolon) {
                ++pos_;
                break;
            }
            if (t.kind == TokenKind::LeftBrace) {
                ++pos_;
                // With this entry on the stack, Next reads the contents through BlockItem, so
                // rulesets inside the block come from BlockRuleset and not TopRuleset.
                stack_.push_back(Block::AtRule);
                e.kind = EventKind::BeginAtRule;
                break;
            }
            if (t.kind == TokenKind::RightBrace) break;  // ends the at-rule; the block end comes next
        }
        // Only ")" or "]" can be stray here, as a "}" outside brackets has already left the loop.
        // The rest of the statement is skipped so that its remains are not read as new items.
        if (Track(nest_, t) == Nest::Stray) {
            std::string msg = fmt::format("unexpected {} in the prelude of {}", common::Quote(t.text), name_);
            ++pos_;
            SkipStatement();
            return MakeError(std::move(msg));
        }
        norm.Add(t);
        ++pos_;
    }
    // The view is taken after the last Add, since a growing buffer may move its tokens.
    e.values = buf_;
    return e;
}

// Gathers a selector list up to the first "{" outside brackets. A ";" does not end it and becomes
// one of its tokens.
Event Grammar::TopRuleset() {
    const std::size_t n = t_.size();
    Normaliser norm(Ctx::Selector, buf_);
    nest_.clear();
    while (pos_ < n) {
        const Token& t = t_[pos_];
        if (nest_.empty() && t.kind == TokenKind::LeftBrace) {
            ++pos_;
            stack_.push_back(Block::Ruleset);
            Event e;
            e.kind = EventKind::BeginRuleset;
            e.values = buf_;
            return e;
        }
        // Only the text up to the stray closer is given up. For "a ) b {}" this call returns the
        // error, and the next one starts at "b" and opens a ruleset for it.
        if (Track(nest_, t) == Nest::Stray) {
            ++pos_;
            return MakeError(fmt::format("unexpected {} in a selector", common::Quote(t.text)));
        }
        norm.Add(t);
        ++pos_;
    }
    // Also reached when an unclosed bracket hides the "{" from the check above. The cursor is at
    // the end by now, so the next event is End.
    return MakeError("unexpected end of input in a selector");
}

// Inside a block an item that reaches "{" before ";" or "}" is a nested ruleset;
// anything else is a declaration.
Event Grammar::BlockItem() {
    // The lookahead leaves pos_ alone. In a block, "p { color: red }" stops at "{" and is a
    // ruleset, while "color: red;" stops at ";" and is a declaration.
    const std::size_t term = FindTerminator(pos_);
    if (term < t_.size() && t_[term].kind == TokenKind::LeftBrace) return BlockRuleset(term);
    return Declaration(term);
}

// Returns the index of the first ";", "{" or "}" outside brackets, or the token count when there
// is none. Stray closers are passed over here; the reader that runs next reports them. It shares
// nest_ with the readers, which therefore clear it before their own pass.
std::size_t Grammar::FindTerminator(std::size_t from) {
    std::vector<TokenKind>& nest = nest_;
    nest.clear();
    const std::size_t n = t_.size();
    for (std::size_t k = from; k < n; ++k) {
        const Token& t = t_[k];
        if (nest.empty() &&
            (t.kind == TokenKind::Semicolon || t.kind == TokenKind::LeftBrace || t.kind == TokenKind::RightBrace)) {
            return k;
        }
        Track(nest, t);
    }
    return n;
}

// Requires term to be the index of the "{" found by FindTerminator.
Event Grammar::BlockRuleset(std::size_t term) {
    Normaliser norm(Ctx::Selector, buf_);
    nest_.clear();
    for (; pos_ < term; ++pos_) {
        const Token& t = t_[pos_];
        if (Track(nest_, t) == Nest::Stray) {
            std::string msg = fmt::format("unexpected {} in a selector", common::Quote(t.text));
            // Drops the whole block along with its selector. No begin event was given and nothing
            // was pushed, so its "}" must be consumed here or it would close the enclosing block.
            pos_ = term;
            SkipBlock();
            return MakeError(std::move(msg));
        }
        norm.Add(t);
    }
    pos_ = term + 1;
    stack_.push_back(Block::Ruleset);
    Event e;
    e.kind = EventKind::BeginRuleset;
    e.values = buf_;
    return e;
}

Event Grammar::Declaration(std::size_t term) {
    // Consumes a ";" but leaves a "}" in place, because Next needs it to pop the enclosing block.
    // At the end of input term equals the token count, hence the bounds check.
    auto skip_to_term = [&] {
        pos_ = term;
        if (pos_ < t_.size() && t_[pos_].kind == TokenKind::Semicolon) ++pos_;
    };
    const Token& first = t_[pos_];
    // A bad start costs only this declaration; reading resumes after its ";".
    if (first.kind != TokenKind::Ident) {
        std::string msg = fmt::format("unexpected {} where a declaration should begin", common::Quote(first.text));
        skip_to_term();
        return MakeError(std::move(msg));
    }
    ++pos_;
    while (pos_ < term && t_[pos_].kind == TokenKind::Whitespace) ++pos_;
    if (pos_ >= term || t_[pos_].kind != TokenKind::Colon) {
        std::string msg = fmt::format("missing \":\" after the property name {}", common::Quote(first.text));
        skip_to_term();
        return MakeError(std::move(msg));
    }
    ++pos_;
    Normaliser norm(Ctx::Value, buf_);
    nest_.clear();
    // An empty value is accepted: for "color:;" the loop does not run and the event carries no
    // tokens.
    for (; pos_ < term; ++pos_) {
        const Token& t = t_[pos_];
        if (Track(nest_, t) == Nest::Stray) {
            std::string msg = fmt::format("unexpected {} in the value of {}", common::Quote(t.text),
                                          common::Quote(first.text));
            skip_to_term();
            return MakeError(std::move(msg));
        }
        norm.Add(t);
    }
    skip_to_term();
    Event e;
    // Custom property names are case-sensitive in CSS, so "--Main" keeps its case while "Color"
    // becomes "color".
    const bool custom = first.text.starts_with("--");
    e.kind = custom ? EventKind::CustomProperty : EventKind::Declaration;
    name_ = custom ? std::string(first.text) : common::AsciiLower(first.text);
    e.name = name_;
    e.values = buf_;
    return e;
}

// After an error in an at-rule prelude: skips to the end of the statement, that is past
// the next ";" or past the block that begins at the next "{", or up to the next "}" that
// closes the enclosing block.
void Grammar::SkipStatement() {
    const std::size_t n = t_.size();
    nest_.clear();
    while (pos_ < n) {
        const Token& t = t_[pos_];
        if (nest_.empty()) {
            if (t.kind == TokenKind::Semicolon) {
                ++pos_;
                return;
            }
            // Left unconsumed so that Next can close the enclosing block with it.
            if (t.kind == TokenKind::RightBrace) return;
            if (t.kind == TokenKind::LeftBrace) {
                SkipBlock();
                return;
            }
        }
        Track(nest_, t);
        ++pos_;
    }
}

// pos_ is at "{": skips past its matching "}" (or to the end of input).
void Grammar::SkipBlock() {
    const std::size_t n = t_.size();
    nest_.clear();
    while (pos_ < n) {
        // The first pass pushes the opening "{", so the stack empties only at its partner: "{ a {
        // } }" goes through depths 1, 2, 1, 0. A "}" inside an unclosed "(" is Plain and does not
        // end the skip.
        const Nest r = Track(nest_, t_[pos_]);
        ++pos_;
        if (r == Nest::Close && nest_.empty()) return;
    }
}

}  // namespace zevo::css
