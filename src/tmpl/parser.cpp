// Parsing template text into a tree, with the language's error messages.
#include <charconv>
#include <cstdlib>

#include "common/quote.h"
#include "common/utf8.h"
#include "tmpl/lexer.h"
#include "tmpl/literals.h"
#include "tmpl/node.h"
#include "tmpl/template.h"

namespace zevo::tmpl {

const Error& ErrParseSentinel();

namespace detail {

namespace {

// Nesting deeper than this (parentheses, control structures) is refused, so that neither
// parsing nor execution can exhaust the stack.
constexpr int kMaxDepth = 1000;

// Thrown by Errorf from any depth of the grammar and caught in ParseTree. Nodes built so far are
// owned by unique_ptr and are freed as the stack unwinds.
struct ParseFailure {
    std::string message;
};

// Recursive descent over the finished token list. Parse and ItemList collect nodes from
// TextOrAction; Action picks a control structure or a plain pipeline; Pipeline, Command, Operand
// and Term break that down to single values. "end" and "else" come back as marker nodes that tell
// the caller where a list stops and are not stored in the tree. Names are resolved during the
// parse, so an unknown function or variable fails here. An instance serves one parse, as its
// counters are not reset after a failure.
class Parser {
public:
    // The token list must not be empty, because At falls back to its last item. The tree supplies
    // the name for messages, and its root is left untouched.
    Parser(Tree& tree, const FuncMap& funcs, std::vector<Item> toks)
        : tree_(tree), funcs_(funcs), toks_(std::move(toks)) {}

    std::unique_ptr<ListNode> Parse() {
        auto root = std::make_unique<ListNode>(Peek().pos);
        while (Peek().type != ItemType::EOF_) {
            NodePtr n = TextOrAction();
            // At the top level no control structure is open, so an "end" or "else" has nothing to
            // close.
            if (n->type == NodeType::End || n->type == NodeType::Else) Errorf("unexpected " + n->String());
            root->nodes.push_back(std::move(n));
        }
        return root;
    }

private:
    // ---- Token stream ----
    const Item& At(std::size_t i) {
        // Reading past the end repeats the last token, the EOF or Error item, while i_ may go on
        // growing. Each Backup therefore still undoes exactly one Next.
        if (i >= toks_.size()) i = toks_.size() - 1;
        if (i > max_read_) max_read_ = i;
        return toks_[i];
    }
    const Item& Next() { return At(i_++); }
    void Backup() { --i_; }
    const Item& Peek() { return At(i_); }
    // The returned references point into toks_, which is not changed during the parse, so they
    // stay valid while more tokens are read.
    const Item& NextNonSpace() {
        for (;;) {
            const Item& t = Next();
            if (t.type != ItemType::Space) return t;
        }
    }
    // Skipped spaces stay consumed, since Backup returns just the one token. A plain Peek
    // afterwards sees the same non-space token, which Control relies on after "else".
    const Item& PeekNonSpace() {
        const Item& t = NextNonSpace();
        Backup();
        return t;
    }
    const Item& Expect(ItemType want, std::string_view context) {
        const Item& t = NextNonSpace();
        if (t.type != want) Unexpected(t, context);
        return t;
    }

    // Reports the line of the furthest token looked at, even if it was put back since, so the
    // number can lie beyond the node being built.
    [[noreturn]] void Errorf(const std::string& msg) {
        int line = At(max_read_).line;
        throw ParseFailure{fmt::format("template: {}:{}: {}", tree_.name, line, msg)};
    }
    [[noreturn]] void Unexpected(const Item& item, std::string_view context) {
        if (item.type == ItemType::Error) {
            std::string extra;
            if (action_line_ != 0 && action_line_ != item.line) {
                extra = fmt::format(" in action started at {}:{}", tree_.name, action_line_);
                if (item.message.ends_with(" action")) extra = extra.substr(std::string_view(" in action").size());
            }
            Errorf(item.message + extra);
        }
        Errorf(fmt::format("unexpected {} in {}", ItemString(item), context));
    }

    // ---- Grammar ----
    NodePtr TextOrAction() {
        const Item& t = NextNonSpace();
        switch (t.type) {
            case ItemType::Text: return std::make_unique<TextNode>(t.pos, std::string(t.val));
            case ItemType::LeftDelim: {
                action_line_ = t.line;
                NodePtr n = Action();
                action_line_ = 0;
                return n;
            }
            default: Unexpected(t, "input");
        }
    }

    // The keyword is consumed before the matching method runs. Any other first token is put back,
    // because it belongs to the pipeline.
    NodePtr Action() {
        const Item& t = NextNonSpace();
        switch (t.type) {
            case ItemType::Block: Errorf("{{block}} is not supported");
            case ItemType::Define: Errorf("{{define}} is not supported");
            case ItemType::Template: Errorf("{{template}} is not supported");
            case ItemType::Break: return LoopControl(NodeType::Break, t.pos, "{{break}}");
            case ItemType::Continue: return LoopControl(NodeType::Continue, t.pos, "{{continue}}");
            case ItemType::Else: return ElseControl();
            case ItemType::End: return std::make_unique<SimpleNode>(NodeType::End, Expect(ItemType::RightDelim, "end").pos);
            case ItemType::If: return Control(NodeType::If, "if");
            case ItemType::Range: return Control(NodeType::Range, "range");
            case ItemType::With: return Control(NodeType::With, "with");
            default: break;
        }
        Backup();
        const Item& first = Peek();
        std::uint32_t pos = first.pos;
        int line = first.line;
        // Variables declared here live until the end of the enclosing control structure.
        return std::make_unique<ActionNode>(pos, line, Pipeline("command", ItemType::RightDelim));
    }

    NodePtr LoopControl(NodeType type, std::uint32_t pos, std::string_view name) {
        const Item& t = NextNonSpace();
        if (t.type != ItemType::RightDelim) Unexpected(t, name);
        // The depth is raised for the body of a range but not for its else part, so a break there
        // is valid only if another range encloses it.
        if (range_depth_ == 0) Errorf(std::string(name) + " outside {{range}}");
        return std::make_unique<SimpleNode>(type, pos);
    }

    // Returns a marker for the enclosing Control. A pending "if" or "with" continues a structure
    // of the same kind; in another kind, such as "{{else with" inside an if, ItemList meets the
    // keyword outside an action and reports it as unexpected.
    NodePtr ElseControl() {
        const Item& peek = PeekNonSpace();
        // "{{else if ...": the "if" stays pending for the enclosing if.
        if (peek.type == ItemType::If || peek.type == ItemType::With)
            return std::make_unique<SimpleNode>(NodeType::Else, peek.pos);
        return std::make_unique<SimpleNode>(NodeType::Else, Expect(ItemType::RightDelim, "else").pos);
    }

    // Returns the nodes up to the next "end" or "else" of this level, along with that marker.
    // Nested structures consume their own "end" inside TextOrAction, so it is not seen here.
    std::pair<std::unique_ptr<ListNode>, NodePtr> ItemList() {
        auto list = std::make_unique<ListNode>(PeekNonSpace().pos);
        while (PeekNonSpace().type != ItemType::EOF_) {
            NodePtr n = TextOrAction();
            if (n->type == NodeType::End || n->type == NodeType::Else) return {std::move(list), std::move(n)};
            list->nodes.push_back(std::move(n));
        }
        Errorf("unexpected EOF");
    }

    // Parses the pipeline, the body and an optional else part, through the closing "end". The
    // keyword must already be consumed.
    NodePtr Control(NodeType type, std::string_view context) {
        // The 1000th level is accepted and the next one refused. Parentheses share this counter,
        // and each "else if" adds a level too, as it recurses.
        if (++depth_ > kMaxDepth) Errorf("max expression depth exceeded");
        std::size_t nvars = vars_.size();
        auto pipe = Pipeline(context, ItemType::RightDelim);
        if (type == NodeType::Range) ++range_depth_;
        auto [list, next] = ItemList();
        if (type == NodeType::Range) --range_depth_;
        std::unique_ptr<ListNode> else_list;
        if (next->type == NodeType::Else) {
            if (type == NodeType::If && Peek().type == ItemType::If) {
                // Consumes the pending keyword, then lets the nested Control read up to the one
                // "{{end}}" that closes the whole chain. This level must not look for another:
                // "{{if .A}}x{{else if .B}}y{{end}}" has a single end for two branches.
                Next();
                else_list = std::make_unique<ListNode>(next->pos);
                else_list->nodes.push_back(Control(NodeType::If, "if"));
            } else if (type == NodeType::With && Peek().type == ItemType::With) {
                Next();
                else_list = std::make_unique<ListNode>(next->pos);
                else_list->nodes.push_back(Control(NodeType::With, "with"));
            } else {
                auto [el, end] = ItemList();
                if (end->type != NodeType::End) Errorf("expected end; found " + end->String());
                else_list = std::move(el);
            }
        }
        // Drops the variables declared since the start of this structure, in its pipeline, body
        // and else part. Cutting the list only here keeps those of the pipeline known in the else
        // part.
        vars_.resize(nvars);
        auto node = std::make_unique<BranchNode>(type, list->pos);
        node->pipe = std::move(pipe);
        node->list = std::move(list);
        node->else_list = std::move(else_list);
        --depth_;
        return node;
    }

    // Parses optional declarations, then commands until the end token, which is consumed. The
    // context names the construct in messages, and the value "range" also permits two variables.
    std::unique_ptr<PipeNode> Pipeline(std::string_view context, ItemType end) {
        const Item& first = PeekNonSpace();
        auto pipe = std::make_unique<PipeNode>(first.pos, first.line);
        // Declarations: "$x :=", "$x =", and in range "$i, $e :=".
        for (;;) {
            const Item& v = PeekNonSpace();
            if (v.type != ItemType::Variable) break;
            // Remembers the position because the lookahead may swallow a space, which a single
            // Backup would not restore. In "$x .Y" that space separates two arguments; without it
            // the text would read as field Y of $x.
            std::size_t save = i_;
            Next();
            const Item& next = PeekNonSpace();
            if (next.type == ItemType::Assign || next.type == ItemType::Declare) {
                pipe->is_assign = next.type == ItemType::Assign;
                NextNonSpace();
                pipe->decl.push_back(std::make_unique<VariableNode>(v.pos, SplitDots(v.val)));
                vars_.emplace_back(v.val);
                break;
            }
            if (next.type == ItemType::Char && next.val == ",") {
                NextNonSpace();
                pipe->decl.push_back(std::make_unique<VariableNode>(v.pos, SplitDots(v.val)));
                vars_.emplace_back(v.val);
                // For "$i, $e :=" the first pass stores $i and continues at the comma, and the
                // second stores $e and leaves at ":=". A comma after the second variable, or after
                // the first one outside range, is an error.
                if (context == "range" && pipe->decl.size() < 2) {
                    ItemType t = PeekNonSpace().type;
                    if (t == ItemType::Variable || t == ItemType::RightDelim || t == ItemType::RightParen) continue;
                    Errorf("range can only initialize variables");
                }
                Errorf(fmt::format("too many declarations in {}", context));
            }
            i_ = save;  // an operand, not a declaration
            break;
        }
        for (;;) {
            const Item& t = NextNonSpace();
            if (t.type == end) {
                // A closing token of the other kind, such as ")" where "}}" is due, matches no
                // case below and is reported as unexpected.
                CheckPipeline(*pipe, context);
                return pipe;
            }
            switch (t.type) {
                case ItemType::Bool: case ItemType::CharConstant: case ItemType::Complex: case ItemType::Dot:
                case ItemType::Field: case ItemType::Identifier: case ItemType::Number: case ItemType::Nil:
                case ItemType::RawString: case ItemType::String: case ItemType::Variable: case ItemType::LeftParen:
                    Backup();
                    pipe->cmds.push_back(Command());
                    break;
                default: Unexpected(t, context);
            }
        }
    }

    // A constant or dot may open a pipeline but not follow a "|": ".A | 3" fails with stage 2,
    // counted from 1. Looking at args[0] relies on Command, which refuses to return an empty
    // command.
    void CheckPipeline(const PipeNode& pipe, std::string_view context) {
        if (pipe.cmds.empty()) Errorf(fmt::format("missing value for {}", context));
        for (std::size_t i = 1; i < pipe.cmds.size(); ++i) {
            switch (pipe.cmds[i]->args[0]->type) {
                case NodeType::Bool: case NodeType::Dot: case NodeType::Nil: case NodeType::Number: case NodeType::String:
                    Errorf(fmt::format("non executable command in pipeline stage {}", i + 1));
                default: break;
            }
        }
    }

    // Collects operands separated by spaces. A "|" ends the command and is consumed, while a
    // closing delimiter or parenthesis is put back for Pipeline to match. Anything else directly
    // after an operand is an error.
    std::unique_ptr<CommandNode> Command() {
        auto cmd = std::make_unique<CommandNode>(PeekNonSpace().pos);
        for (;;) {
            PeekNonSpace();
            if (NodePtr operand = Operand()) cmd->args.push_back(std::move(operand));
            const Item& t = Next();
            if (t.type == ItemType::Space) continue;
            if (t.type == ItemType::RightDelim || t.type == ItemType::RightParen) {
                Backup();
            } else if (t.type != ItemType::Pipe) {
                Unexpected(t, "operand");
            }
            break;
        }
        if (cmd->args.empty()) Errorf("empty command");
        return cmd;
    }

    // Attaches fields that follow a term without a space, which is why it uses Peek and not
    // PeekNonSpace: "$x.A" is one operand and "$x .A" two. Returns null if no term starts here.
    NodePtr Operand() {
        NodePtr node = Term();
        if (!node) return nullptr;
        if (Peek().type == ItemType::Field) {
            auto chain = std::make_unique<ChainNode>(Peek().pos, std::move(node));
            while (Peek().type == ItemType::Field) chain->field.emplace_back(Next().val.substr(1));
            // Fields and variables absorb the names, so ".A.B" becomes one FieldNode with A and B.
            // A parenthesized pipeline or function name keeps the ChainNode, and a constant or dot
            // cannot have fields.
            switch (chain->node->type) {
                case NodeType::Field: {
                    auto& f = static_cast<FieldNode&>(*chain->node);
                    std::vector<std::string> ident = std::move(f.ident);
                    for (auto& s : chain->field) ident.push_back(std::move(s));
                    return std::make_unique<FieldNode>(chain->pos, std::move(ident));
                }
                case NodeType::Variable: {
                    auto& v = static_cast<VariableNode&>(*chain->node);
                    std::vector<std::string> ident = std::move(v.ident);
                    for (auto& s : chain->field) ident.push_back(std::move(s));
                    return std::make_unique<VariableNode>(chain->pos, std::move(ident));
                }
                case NodeType::Bool: case NodeType::String: case NodeType::Number: case NodeType::Nil:
                case NodeType::Dot:
                    Errorf("unexpected . after term " + common::Quote(chain->node->String()));
                default: return chain;
            }
        }
        return node;
    }

    // Reads one value without its trailing fields. A token that cannot start a value is put back
    // and null returned, which Command needs to recognize a delimiter after a trailing space.
    NodePtr Term() {
        const Item& t = NextNonSpace();
        switch (t.type) {
            case ItemType::Identifier: {
                auto n = std::make_unique<IdentifierNode>(t.pos, std::string(t.val));
                // The function map is searched first, so an entry there replaces a built-in of the
                // same name; an empty entry counts as absent.
                if (auto it = funcs_.find(t.val); it != funcs_.end() && it->second) {
                    n->fn = it->second;
                } else if (Builtin b = BuiltinByName(t.val); b != Builtin::None) {
                    n->builtin = b;
                } else {
                    Errorf(fmt::format("function {} not defined", common::Quote(t.val)));
                }
                return n;
            }
            case ItemType::Dot: return std::make_unique<SimpleNode>(NodeType::Dot, t.pos);
            case ItemType::Nil: return std::make_unique<SimpleNode>(NodeType::Nil, t.pos);
            case ItemType::Variable: {
                std::vector<std::string> ident = SplitDots(t.val);
                // Only existence matters here, so a shadowed name needs no special care. The
                // comparison uses the first part with its "$" and ignores any field names.
                bool known = false;
                for (const auto& v : vars_)
                    if (v == ident[0]) known = true;
                if (!known) Errorf(fmt::format("undefined variable {}", common::Quote(ident[0])));
                return std::make_unique<VariableNode>(t.pos, std::move(ident));
            }
            case ItemType::Field:
                return std::make_unique<FieldNode>(t.pos, std::vector<std::string>{std::string(t.val.substr(1))});
            case ItemType::Bool: return std::make_unique<BoolNode>(t.pos, t.val == "true");
            case ItemType::CharConstant:
            case ItemType::Complex:
            case ItemType::Number: return NewNumber(t);
            case ItemType::LeftParen: {
                if (++depth_ > kMaxDepth) Errorf("max expression depth exceeded");
                NodePtr p = Pipeline("parenthesized pipeline", ItemType::RightParen);
                --depth_;
                return p;
            }
            case ItemType::String:
            case ItemType::RawString: {
                auto text = Unquote(t.val);
                if (!text) Errorf(text.error());
                // Keeps the source form next to the decoded text, so that error messages show the
                // literal as it was written.
                return std::make_unique<StringNode>(t.pos, std::string(t.val), std::move(*text));
            }
            default: break;
        }
        Backup();
        return nullptr;
    }

    NodePtr NewNumber(const Item& t) {
        auto n = std::make_unique<NumberNode>(t.pos, std::string(t.val));
        if (t.type == ItemType::Complex || (!t.val.empty() && t.val.back() == 'i'))
            Errorf("complex number constants are not supported: " + n->text);
        if (t.type == ItemType::CharConstant) {
            auto r = UnquoteCharConstant(t.val);
            if (!r) Errorf(r.error());
            // A character constant is an integer, its code point: 'a' becomes 97.
            n->value = static_cast<std::int64_t>(*r);
            n->is_int = true;
            return n;
        }
        NumberLiteral lit = ParseNumberLiteral(t.val);
        if (!lit.error.empty()) Errorf(lit.error);
        n->value = lit.value;
        n->is_int = lit.is_int;
        // An integer too large for int64 does not stop the parse; the flag travels with the node.
        n->overflow = lit.overflow;
        return n;
    }

    // "$x.A.B" becomes "$x", "A" and "B". The result has at least one element, even for text
    // without a dot, so callers may read ident[0].
    static std::vector<std::string> SplitDots(std::string_view s) {
        std::vector<std::string> out;
        std::size_t start = 0;
        for (;;) {
            std::size_t dot = s.find('.', start);
            out.emplace_back(s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
            if (dot == std::string_view::npos) return out;
            start = dot + 1;
        }
    }

    Tree& tree_;
    const FuncMap& funcs_;
    std::vector<Item> toks_;
    std::size_t i_ = 0;
    // Highest index read so far; Backup does not lower it, as Errorf takes its line from here.
    std::size_t max_read_ = 0;
    // Names in scope, innermost last. It starts with "$", which lies below every size that Control
    // cuts back to and so stays known throughout.
    std::vector<std::string> vars_{"$"};
    int range_depth_ = 0;
    int depth_ = 0;
    int action_line_ = 0;
};

}  // namespace

// The tokens view into tree.text, so it must not change during the call; the nodes hold their own
// copies of the strings. A parse failure becomes an error wrapping the sentinel, while other
// exceptions pass through. The caller has to store the returned list as the root.
Result<std::unique_ptr<ListNode>> ParseTree(Tree& tree, const FuncMap& funcs) {
    try {
        Parser p(tree, funcs, Lex(tree.text));
        return p.Parse();
    } catch (const ParseFailure& f) {
        return common::Fail(Error::WrapWith(ErrParseSentinel(), f.message));
    }
}

}  // namespace detail
}  // namespace zevo::tmpl
