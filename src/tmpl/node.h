// The parse tree of a template.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tmpl/value.h"

namespace zevo::tmpl::detail {

enum class NodeType : std::uint8_t {
    Text, Action, If, Range, With, Break, Continue, List, Pipe, Command,
    Field, Variable, Chain, Identifier, Dot, Nil, Bool, Number, String,
    End, Else,  // only while parsing
};

// The built-in functions of the language.
enum class Builtin : std::uint8_t {
    None, And, Or, Not, Len, Index, Slice, Print, Printf, Println,
    Eq, Ne, Lt, Le, Gt, Ge, Html, Js, Urlquery, Call,
};
Builtin BuiltinByName(std::string_view name);

struct Node {
    Node(NodeType t, std::uint32_t p) : type(t), pos(p) {}
    virtual ~Node() = default;
    // The node as template text (used in error messages).
    virtual void Write(std::string& out) const = 0;
    std::string String() const {
        std::string s;
        Write(s);
        return s;
    }
    NodeType type;
    std::uint32_t pos;  // byte offset in the template text
};
using NodePtr = std::unique_ptr<Node>;

struct ListNode final : Node {
    explicit ListNode(std::uint32_t p) : Node(NodeType::List, p) {}
    void Write(std::string& out) const override;
    std::vector<NodePtr> nodes;
};

struct TextNode final : Node {
    TextNode(std::uint32_t p, std::string t) : Node(NodeType::Text, p), text(std::move(t)) {}
    void Write(std::string& out) const override { out += text; }
    std::string text;
};

struct VariableNode final : Node {
    VariableNode(std::uint32_t p, std::vector<std::string> i) : Node(NodeType::Variable, p), ident(std::move(i)) {}
    void Write(std::string& out) const override;
    std::vector<std::string> ident;  // "$x", then field names
};

struct CommandNode final : Node {
    explicit CommandNode(std::uint32_t p) : Node(NodeType::Command, p) {}
    void Write(std::string& out) const override;
    std::vector<NodePtr> args;
};

struct PipeNode final : Node {
    PipeNode(std::uint32_t p, int l) : Node(NodeType::Pipe, p), line(l) {}
    void Write(std::string& out) const override;
    int line;
    bool is_assign = false;
    std::vector<std::unique_ptr<VariableNode>> decl;
    std::vector<std::unique_ptr<CommandNode>> cmds;
};

struct ActionNode final : Node {
    ActionNode(std::uint32_t p, int l, std::unique_ptr<PipeNode> pp)
        : Node(NodeType::Action, p), line(l), pipe(std::move(pp)) {}
    void Write(std::string& out) const override;
    int line;
    std::unique_ptr<PipeNode> pipe;
};

// if, range and with.
struct BranchNode final : Node {
    BranchNode(NodeType t, std::uint32_t p) : Node(t, p) {}
    void Write(std::string& out) const override;
    std::unique_ptr<PipeNode> pipe;
    std::unique_ptr<ListNode> list;
    std::unique_ptr<ListNode> else_list;  // may be null
};

struct SimpleNode final : Node {  // break, continue, dot, nil, end, else
    SimpleNode(NodeType t, std::uint32_t p) : Node(t, p) {}
    void Write(std::string& out) const override;
};

struct FieldNode final : Node {
    FieldNode(std::uint32_t p, std::vector<std::string> i) : Node(NodeType::Field, p), ident(std::move(i)) {}
    void Write(std::string& out) const override;
    std::vector<std::string> ident;
};

struct ChainNode final : Node {
    ChainNode(std::uint32_t p, NodePtr n) : Node(NodeType::Chain, p), node(std::move(n)) {}
    void Write(std::string& out) const override;
    NodePtr node;
    std::vector<std::string> field;
};

struct IdentifierNode final : Node {
    IdentifierNode(std::uint32_t p, std::string i) : Node(NodeType::Identifier, p), ident(std::move(i)) {}
    void Write(std::string& out) const override { out += ident; }
    std::string ident;
    Function fn;                      // a function of the function map, or
    Builtin builtin = Builtin::None;  // a built-in
};

struct BoolNode final : Node {
    BoolNode(std::uint32_t p, bool v) : Node(NodeType::Bool, p), value(v) {}
    void Write(std::string& out) const override { out += value ? "true" : "false"; }
    bool value;
};

struct NumberNode final : Node {
    NumberNode(std::uint32_t p, std::string t) : Node(NodeType::Number, p), text(std::move(t)) {}
    void Write(std::string& out) const override { out += text; }
    std::string text;
    Value value;             // an int, or a float when written as one
    bool is_int = false;     // the value is integral (also for "1.0")
    bool overflow = false;   // fits no int64 (an error when used)
};

struct StringNode final : Node {
    StringNode(std::uint32_t p, std::string q, std::string t)
        : Node(NodeType::String, p), quoted(std::move(q)), value(std::move(t)) {}
    void Write(std::string& out) const override { out += quoted; }
    std::string quoted;
    Value value;  // the text
};

// A parsed template: its name, its text (for error positions) and its tree.
struct Tree {
    std::string name;
    std::string text;
    std::unique_ptr<ListNode> root;
};

// "name:line:col" of a node's position and the node as text (cut to 20 characters).
void ErrorContext(const Tree& t, const Node& n, std::string& location, std::string& context);

}  // namespace zevo::tmpl::detail
