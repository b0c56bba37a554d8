#include "xml/write.h"

namespace zevo::xml {

namespace {

template <typename Pred, typename Repl>
void AppendEscaped(std::string& out, std::string_view s, Pred needs, Repl repl) {
    std::size_t start = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (!needs(c)) continue;
        out.append(s.substr(start, i - start));
        out.append(repl(c));
        start = i + 1;
    }
    out.append(s.substr(start));
}

void OpenTag(std::string& out, const Element& e) {
    out.push_back('<');
    out.append(e.QName());
    for (const Attr& a : e.Attrs()) {
        out.push_back(' ');
        if (!a.prefix.empty()) {
            out.append(a.prefix);
            out.push_back(':');
        }
        out.append(a.local);
        out.append("=\"");
        AppendEscapedAttr(out, a.value);
        out.push_back('"');
    }
    out.append(e.HasChildren() ? ">" : "/>");
}

void CloseTag(std::string& out, const Element& e) {
    if (!e.HasChildren()) return;
    out.append("</");
    out.append(e.QName());
    out.push_back('>');
}

void Leaf(std::string& out, const Node& n) {
    switch (n.Kind()) {
    case NodeKind::CharData:
        AppendEscapedText(out, n.Data());
        break;
    case NodeKind::Comment:
        out.append("<!--").append(n.Data()).append("-->");
        break;
    case NodeKind::ProcInst:
        out.append("<?").append(n.Target());
        if (!n.Data().empty()) out.append(" ").append(n.Data());
        out.append("?>");
        break;
    case NodeKind::Directive:
        out.append("<!").append(n.Data()).append(">");
        break;
    case NodeKind::Element:
        break;
    }
}

}  // namespace

void AppendEscapedText(std::string& out, std::string_view s) {
    AppendEscaped(
        out, s, [](char c) { return c == '&' || c == '<' || c == '>' || c == '\r'; },
        [](char c) -> std::string_view {
            switch (c) {
            case '&': return "&amp;";
            case '<': return "&lt;";
            case '>': return "&gt;";
            default: return "&#xD;";
            }
        });
}

void AppendEscapedAttr(std::string& out, std::string_view s) {
    AppendEscaped(
        out, s, [](char c) { return c == '&' || c == '<' || c == '"' || c == '\t' || c == '\n' || c == '\r'; },
        [](char c) -> std::string_view {
            switch (c) {
            case '&': return "&amp;";
            case '<': return "&lt;";
            case '"': return "&quot;";
            case '\t': return "&#x9;";
            case '\n': return "&#xA;";
            default: return "&#xD;";
            }
        });
}

std::string EscapeText(std::string_view s) {
    std::string out;
    AppendEscapedText(out, s);
    return out;
}

std::string EscapeAttr(std::string_view s) {
    std::string out;
    AppendEscapedAttr(out, s);
    return out;
}

void WriteNode(std::string& out, const Node& node) {
    // Iterative walk, so that depth is bounded by nothing but memory.
    const Node* n = &node;
    for (;;) {
        if (const Element* e = n->AsElement()) {
            OpenTag(out, *e);
            if (e->FirstChild()) {
                n = e->FirstChild();
                continue;
            }
        } else {
            Leaf(out, *n);
        }
        // Climb while this node is the last of its parent, closing elements.
        while (n != &node && n->Next() == nullptr) {
            n = n->Parent();
            CloseTag(out, *n->AsElement());
        }
        if (n == &node) return;
        n = n->Next();
    }
}

void WriteDocument(std::string& out, const Document& doc) {
    for (const Node& n : doc.Children()) WriteNode(out, n);
}

std::string ToString(const Document& doc) {
    std::string out;
    WriteDocument(out, doc);
    return out;
}

}  // namespace zevo::xml
