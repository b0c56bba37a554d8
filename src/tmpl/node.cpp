/*
 * Maps function names to built-ins, writes parse tree nodes back as template text and builds the
 * position and excerpt for error messages. Each Write appends to the same string and calls Write
 * on its children, so one call on a node yields its whole subtree. The text is rebuilt from the
 * tree, with uniform spacing, and can differ from the source.
 */
#include "tmpl/node.h"

#include <fmt/format.h>

#include "common/utf8.h"

namespace zevo::tmpl::detail {

// The match is exact and case-sensitive. None tells the parser that the name is no built-in.
Builtin BuiltinByName(std::string_view n) {
    static constexpr std::pair<std::string_view, Builtin> kTable[] = {
        {"and", Builtin::And},     {"or", Builtin::Or},         {"not", Builtin::Not},
        {"len", Builtin::Len},     {"index", Builtin::Index},   {"slice", Builtin::Slice},
        {"print", Builtin::Print}, {"printf", Builtin::Printf}, {"println", Builtin::Println},
        {"eq", Builtin::Eq},       {"ne", Builtin::Ne},         {"lt", Builtin::Lt},
        {"le", Builtin::Le},       {"gt", Builtin::Gt},         {"ge", Builtin::Ge},
        {"html", Builtin::Html},   {"js", Builtin::Js},         {"urlquery", Builtin::Urlquery},
        {"call", Builtin::Call},
    };
    for (const auto& [name, b] : kTable)
        if (name == n) return b;
    return Builtin::None;
}

void ListNode::Write(std::string& out) const {
    for (const auto& n : nodes) n->Write(out);
}

void VariableNode::Write(std::string& out) const {
    for (std::size_t i = 0; i < ident.size(); ++i) {
        if (i > 0) out += '.';
        out += ident[i];
    }
}

void CommandNode::Write(std::string& out) const {
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (i > 0) out += ' ';
        // A pipeline as an argument was written in parentheses; without them its "|" would seem to
        // split the outer command.
        if (args[i]->type == NodeType::Pipe) {
            out += '(';
            args[i]->Write(out);
            out += ')';
        } else {
            args[i]->Write(out);
        }
    }
}

void PipeNode::Write(std::string& out) const {
    if (!decl.empty()) {
        for (std::size_t i = 0; i < decl.size(); ++i) {
            if (i > 0) out += ", ";
            decl[i]->Write(out);
        }
        out += is_assign ? " = " : " := ";
    }
    for (std::size_t i = 0; i < cmds.size(); ++i) {
        if (i > 0) out += " | ";
        cmds[i]->Write(out);
    }
}

void ActionNode::Write(std::string& out) const {
    out += "{{";
    pipe->Write(out);
    out += "}}";
}

void BranchNode::Write(std::string& out) const {
    const char* name = type == NodeType::If ? "if" : type == NodeType::Range ? "range" : "with";
    out += "{{";
    out += name;
    out += ' ';
    pipe->Write(out);
    out += "}}";
    list->Write(out);
    // An "else if" is stored as a nested branch in else_list, so "{{if .A}}x{{else if
    // .B}}y{{end}}" is written as "{{if .A}}x{{else}}{{if .B}}y{{end}}{{end}}".
    if (else_list) {
        out += "{{else}}";
        else_list->Write(out);
    }
    out += "{{end}}";
}

void SimpleNode::Write(std::string& out) const {
    switch (type) {
        case NodeType::Break: out += "{{break}}"; break;
        case NodeType::Continue: out += "{{continue}}"; break;
        case NodeType::Dot: out += '.'; break;
        case NodeType::Nil: out += "nil"; break;
        case NodeType::End: out += "{{end}}"; break;
        case NodeType::Else: out += "{{else}}"; break;
        default: break;
    }
}

void FieldNode::Write(std::string& out) const {
    for (const auto& i : ident) {
        out += '.';
        out += i;
    }
}

void ChainNode::Write(std::string& out) const {
    if (node->type == NodeType::Pipe) {
        out += '(';
        node->Write(out);
        out += ')';
    } else {
        node->Write(out);
    }
    for (const auto& f : field) {
        out += '.';
        out += f;
    }
}

void ErrorContext(const Tree& t, const Node& n, std::string& location, std::string& context) {
    std::size_t pos = std::min<std::size_t>(n.pos, t.text.size());
    std::string_view text = std::string_view(t.text).substr(0, pos);
    std::size_t nl = text.rfind('\n');
    std::size_t col = nl == std::string_view::npos ? pos : pos - (nl + 1);
    int line = 1;
    for (char c : text)
        if (c == '\n') ++line;
    location = fmt::format("{}:{}:{}", t.name, line, col);
    context = n.String();
    if (common::utf8::RuneCount(context) > 20) {
        std::size_t i = 0;
        // Steps over 20 whole characters, so that the cut does not split a UTF-8 sequence; the
        // count above ensures that many exist.
        for (int k = 0; k < 20; ++k) {
            std::size_t sz;
            common::utf8::Decode(context, i, sz);
            i += sz;
        }
        context.resize(i);
        context += "...";
    }
}

}  // namespace zevo::tmpl::detail
