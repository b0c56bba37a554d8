// Writing a replacement node and splicing it into the original text.
#include "setloom/splice.h"

#include <algorithm>

namespace zevo::setloom::detail {

using common::Fail;
using common::Ok;
using common::Result;
using common::Status;
using utils::yaml::Node;
using utils::yaml::NodeKind;
using utils::yaml::Style;

namespace {

constexpr int kStep = 4;
constexpr std::string_view kStdTagPrefix = "tag:yaml.org,2002:";

enum class Place { Block, Flow, Key };

void Indent(std::string& out, int n) { out.append(static_cast<std::size_t>(std::max(n, 0)), ' '); }

std::string TagText(const std::string& tag) {
    if (tag.starts_with(kStdTagPrefix)) return "!!" + tag.substr(kStdTagPrefix.size());
    if (tag.starts_with("!")) return tag;
    return "!<" + tag + ">";
}

// "&anchor !tag" as written before the node's content (empty when it has neither).
std::string Props(const Node& n) {
    std::string out;
    if (!n.anchor.empty()) out += "&" + n.anchor;
    if (!n.tag.empty()) {
        if (!out.empty()) out += ' ';
        out += TagText(n.tag);
    }
    return out;
}

std::string WithProps(const Node& n, std::string content) {
    std::string p = Props(n);
    if (p.empty()) return content;
    if (content.empty()) return p;
    return p + " " + content;
}

Result<std::string> EmitScalar(const std::string& value, Style style) {
    Node tmp;
    tmp.kind = NodeKind::Scalar;
    tmp.style = style;
    tmp.value = value;
    auto out = utils::yaml::Emit(tmp, utils::yaml::EmitOptions{kStep});
    if (!out) return out;
    if (!out->empty() && out->back() == '\n') out->pop_back();
    return out;
}

// A scalar's text without its properties. In block place a block scalar comes back as its
// header line and content lines, the content at content_indent.
Result<std::string> ScalarText(const Node& n, Place place, int content_indent) {
    // An untagged plain scalar that is no text (null, boolean, number) is written as read.
    if (n.style == Style::Plain && n.tag.empty() && utils::yaml::ShortTag(n) != "!!str")
        return n.value.empty() ? std::string("null") : n.value;
    Style style = n.style;
    // A plain text lets the writer choose, as a fresh value would.
    if (style == Style::Plain && n.tag.empty()) style = Style::Any;
    auto text = EmitScalar(n.value, style);
    if (!text) return text;
    if (place != Place::Block && text->starts_with('|')) {
        text = EmitScalar(n.value, Style::DoubleQuoted);
        if (!text) return text;
    }
    if (place == Place::Flow && !text->empty() && text->front() != '\'' && text->front() != '"' &&
        text->find_first_of(",[]{}:") != std::string::npos) {
        text = EmitScalar(n.value, Style::SingleQuoted);
        if (!text) return text;
    }
    if (place == Place::Block && text->starts_with('|') && content_indent != kStep) {
        // The writer puts block content at one step; move it to content_indent.
        std::string moved;
        moved.reserve(text->size() + 64);
        std::size_t pos = 0;
        bool first = true;
        while (pos <= text->size()) {
            std::size_t nl = text->find('\n', pos);
            std::string_view line = std::string_view(*text).substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
            if (!first) moved += '\n';
            if (!first && !line.empty()) Indent(moved, content_indent - kStep);
            moved += line;
            first = false;
            if (nl == std::string::npos) break;
            pos = nl + 1;
        }
        *text = std::move(moved);
    }
    return text;
}

Result<std::string> Flow(const Node& n);

Result<std::string> FlowKey(const Node& k) {
    if (k.kind == NodeKind::Alias) return "*" + k.value + " ";
    if (k.kind == NodeKind::Scalar) {
        auto s = ScalarText(k, Place::Flow, 0);
        if (!s) return s;
        return WithProps(k, std::move(*s));
    }
    return Flow(k);
}

Result<std::string> Flow(const Node& n) {
    switch (n.kind) {
        case NodeKind::Alias:
            return "*" + n.value;
        case NodeKind::Scalar: {
            auto s = ScalarText(n, Place::Flow, 0);
            if (!s) return s;
            return WithProps(n, std::move(*s));
        }
        case NodeKind::Sequence: {
            std::string out = "[";
            for (std::size_t i = 0; i < n.children.size(); ++i) {
                if (i > 0) out += ", ";
                auto item = Flow(*n.children[i]);
                if (!item) return item;
                out += *item;
            }
            out += ']';
            return WithProps(n, std::move(out));
        }
        case NodeKind::Mapping: {
            std::string out = "{";
            for (std::size_t i = 0; i + 1 < n.children.size(); i += 2) {
                if (i > 0) out += ", ";
                auto k = FlowKey(*n.children[i]);
                if (!k) return k;
                auto v = Flow(*n.children[i + 1]);
                if (!v) return v;
                out += *k + ": " + *v;
            }
            out += '}';
            return WithProps(n, std::move(out));
        }
        case NodeKind::Document:
            break;
    }
    return Fail(common::Error("yaml: a document cannot be nested"));
}

// A value in block form: head is what follows "key:" (or "-") on its line, body the lines
// below it, each ending with a line break. indent is that of the key or the "-".
struct Block {
    std::string head;
    std::string body;
};

Status Entries(const Node& n, int indent, std::string& out);
Status Items(const Node& n, int indent, std::string& out);

Result<Block> BlockValue(const Node& n, int indent) {
    Block b;
    if (n.kind == NodeKind::Alias) {
        b.head = " *" + n.value;
        return b;
    }
    if (n.kind == NodeKind::Scalar) {
        auto s = ScalarText(n, Place::Block, indent + kStep);
        if (!s) return Fail(s.error());
        if (s->starts_with('|')) {
            std::size_t nl = s->find('\n');
            b.head = " " + WithProps(n, s->substr(0, nl));
            if (nl != std::string::npos) b.body = s->substr(nl + 1) + "\n";
        } else {
            b.head = " " + WithProps(n, std::move(*s));
        }
        return b;
    }
    if (n.kind == NodeKind::Document) return Fail(common::Error("yaml: a document cannot be nested"));
    if (n.children.empty() || n.style == Style::Flow) {
        auto f = Flow(n);
        if (!f) return Fail(f.error());
        b.head = " " + *f;
        return b;
    }
    if (std::string p = Props(n); !p.empty()) b.head = " " + p;
    Status s = n.kind == NodeKind::Mapping ? Entries(n, indent + kStep, b.body) : Items(n, indent + kStep, b.body);
    if (!s) return Fail(s.error());
    return b;
}

Status Entries(const Node& n, int indent, std::string& out) {
    for (std::size_t i = 0; i + 1 < n.children.size(); i += 2) {
        const Node& k = *n.children[i];
        std::string key;
        if (k.kind == NodeKind::Scalar) {
            auto s = ScalarText(k, Place::Key, 0);
            if (!s) return Fail(s.error());
            key = WithProps(k, std::move(*s));
        } else {
            auto f = FlowKey(k);
            if (!f) return Fail(f.error());
            key = std::move(*f);
        }
        auto v = BlockValue(*n.children[i + 1], indent);
        if (!v) return Fail(v.error());
        Indent(out, indent);
        out += key;
        out += ':';
        out += v->head;
        out += '\n';
        out += v->body;
    }
    return Ok();
}

Status Items(const Node& n, int indent, std::string& out) {
    for (const Node* item : n.children) {
        bool nested = (item->kind == NodeKind::Mapping || item->kind == NodeKind::Sequence) &&
                      !item->children.empty() && item->style != Style::Flow && Props(*item).empty();
        if (nested) {
            // "-" and the first entry share a line: "-   key: value".
            std::string inner;
            Status s = item->kind == NodeKind::Mapping ? Entries(*item, indent + kStep, inner)
                                                       : Items(*item, indent + kStep, inner);
            if (!s) return s;
            Indent(out, indent);
            out += '-';
            out.append(inner, static_cast<std::size_t>(indent + 1), std::string::npos);
            continue;
        }
        auto v = BlockValue(*item, indent);
        if (!v) return Fail(v.error());
        Indent(out, indent);
        out += '-';
        out += v->head;
        out += '\n';
        out += v->body;
    }
    return Ok();
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Start of the spaces and tabs that end text[0, pos) on its line.
std::size_t BackOverBlanks(std::string_view text, std::size_t pos) {
    while (pos > 0 && IsBlank(text[pos - 1])) --pos;
    return pos;
}

// Just past the line break that ends the line holding pos (the text's end when none).
std::size_t NextLine(std::string_view text, std::size_t pos) {
    std::size_t nl = text.find('\n', pos);
    return nl == std::string_view::npos ? text.size() : nl + 1;
}

}  // namespace

Status SpliceValue(std::string_view text, const Node& parent, const Node& key, const Node& value, const Node& repl,
                   std::vector<Edit>& edits) {
    const std::size_t begin = value.start.offset;
    const std::size_t end = value.end.offset;

    if (parent.style == Style::Flow) {
        auto f = Flow(repl);
        if (!f) return Fail(f.error());
        edits.push_back(Edit{begin, end, std::move(*f)});
        return Ok();
    }

    const int indent = std::max(key.start.column - 1, 0);
    auto b = BlockValue(repl, indent);
    if (!b) return Fail(b.error());

    if (value.style == Style::Literal || value.style == Style::Folded) {
        // The old value runs from its header to the end of its last content line; a
        // comment after the header stays, and so do the blank lines after the content.
        const std::size_t header_end = std::min(text.find('\n', begin), text.size());
        std::string comment;
        for (std::size_t i = begin; i < header_end; ++i) {
            if (text[i] == '#' && i > begin && IsBlank(text[i - 1])) {
                comment = std::string(text.substr(BackOverBlanks(text, i), header_end - BackOverBlanks(text, i)));
                break;
            }
        }
        std::size_t last = std::min(end, text.size());
        while (last > header_end && (IsBlank(text[last - 1]) || text[last - 1] == '\n' || text[last - 1] == '\r'))
            --last;
        const std::size_t cut_end = NextLine(text, last);
        std::size_t cut_begin = begin;
        std::string repl_text;
        if (b->head.empty()) {
            cut_begin = BackOverBlanks(text, begin);
        } else {
            repl_text = b->head.substr(1);
        }
        repl_text += comment;
        repl_text += '\n';
        repl_text += b->body;
        edits.push_back(Edit{cut_begin, cut_end, std::move(repl_text)});
        return Ok();
    }

    // A quoted or plain value ends inside its last line; what follows it on that line (a
    // comment) stays there, and lines of a block value go below that line.
    if (b->head.empty()) {
        edits.push_back(Edit{BackOverBlanks(text, begin), end, {}});
    } else {
        edits.push_back(Edit{begin, end, b->head.substr(1)});
    }
    if (!b->body.empty()) {
        std::size_t at = NextLine(text, end);
        std::string body = std::move(b->body);
        if (at == text.size() && (text.empty() || text.back() != '\n')) body.insert(body.begin(), '\n');
        edits.push_back(Edit{at, at, std::move(body)});
    }
    return Ok();
}

std::string ApplyEdits(std::string_view text, const std::vector<Edit>& edits) {
    std::size_t extra = 0;
    for (const Edit& e : edits) extra += e.text.size();
    std::string out;
    out.reserve(text.size() + extra);
    std::size_t pos = 0;
    for (const Edit& e : edits) {
        out.append(text.substr(pos, e.begin - pos));
        out += e.text;
        pos = e.end;
    }
    out.append(text.substr(pos));
    return out;
}

}  // namespace zevo::setloom::detail
