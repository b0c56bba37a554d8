/*
 * Turns XML nodes into text appended to a caller's string, either from a finished tree or straight
 * from a sequence of calls. Tree output goes through one walk, which takes a hook object as a
 * template parameter; the hooks turn output offsets into places of attributes and nodes, or do
 * nothing. The streaming writer keeps no tree, only the names of the open elements and whether the
 * last start tag still lacks its closing bracket. Both routes choose their escaping through the
 * same helper, so a mode treats values alike in either.
 */
#include "xml/write.h"

#include "common/utf8.h"

namespace zevo::xml {

namespace {

// Copies the stretches between escaped characters in one go instead of byte by byte. For "a<b" it
// appends "a", then the replacement, sets start to 2 and leaves "b" to the final append. Testing
// single bytes is enough because the callers' predicates accept only ASCII characters, which never
// occur inside a multibyte UTF-8 sequence.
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

// The attr flag matters only in Canonical mode; Entities escapes texts and attribute values by the
// same rules.
void AppendValue(std::string& out, std::string_view s, bool attr, EscapeMode mode) {
    if (mode == EscapeMode::Entities) AppendEscapedEntities(out, s);
    else if (attr) AppendEscapedAttr(out, s);
    else AppendEscapedText(out, s);
}

// No attribute is reported.
struct NoMarks {
    void Attribute(const Element&, const Attr&, std::size_t, std::size_t) {}
    void TagEnd(std::size_t) {}
    void NodeBegin(const Node&, std::size_t) {}
    void NodeEnd(const Node&, std::size_t) {}
};

// Reports the attributes a selector accepts.
struct Marks {
    const AttrSelector& select;
    std::vector<AttrPlace>& places;
    // Must start at places.size(), since the caller's vector may already hold entries that TagEnd
    // must not touch.
    std::size_t first = 0;  // the first place of the current start tag

    void Attribute(const Element& e, const Attr& a, std::size_t begin, std::size_t end) {
        // The end of the start tag is not known yet, so tagEnd stays 0 until TagEnd fills it in
        // for the whole tag.
        if (select(e, a)) places.push_back(AttrPlace{&e, &a, begin, end, 0});
    }
    void TagEnd(std::size_t at) {
        for (std::size_t i = first; i < places.size(); ++i) places[i].tagEnd = at;
        first = places.size();
    }
    void NodeBegin(const Node&, std::size_t) {}
    void NodeEnd(const Node&, std::size_t) {}
};

// Reports attributes as Marks does, and the nodes a selector accepts.
struct NodeMarks : Marks {
    const NodeSelector& pick;
    std::vector<NodePlace>& nodes;
    // Holds indices into nodes, not pointers, because push_back may move the entries.
    std::vector<std::size_t> open;  // the picked nodes begun and not yet ended

    // Hides the function of the same name in Marks. Nothing is virtual: the walk has to be
    // instantiated with NodeMarks itself for this one to be called.
    void NodeBegin(const Node& n, std::size_t at) {
        if (!pick(n)) return;
        open.push_back(nodes.size());
        nodes.push_back(NodePlace{&n, at, at});
    }
    void NodeEnd(const Node& n, std::size_t at) {
        // Nodes nest, so a picked node that ends is always the innermost open one. Comparing with
        // the top of the stack thus tells picked from unpicked nodes without asking pick again.
        if (open.empty() || nodes[open.back()].node != &n) return;
        nodes[open.back()].end = at;
        open.pop_back();
    }
};

// For an element a with id="x", written to an empty string, the attribute spans 2 to 9, its
// leading space included, and tagEnd is 9, just before the closing bracket.
template <class M>
void OpenTag(std::string& out, const Element& e, EscapeMode mode, M& marks) {
    out.push_back('<');
    out.append(e.QName());
    for (const Attr& a : e.Attrs()) {
        std::size_t begin = out.size();
        out.push_back(' ');
        if (!a.prefix.empty()) {
            out.append(a.prefix);
            out.push_back(':');
        }
        out.append(a.local);
        out.append("=\"");
        AppendValue(out, a.value, true, mode);
        out.push_back('"');
        marks.Attribute(e, a, begin, out.size());
    }
    marks.TagEnd(out.size());
    out.append(e.HasChildren() ? ">" : "/>");
}

void CloseTag(std::string& out, const Element& e) {
    // Has to be the same test that OpenTag uses to choose between ">" and "/>", or tags would no
    // longer pair up.
    if (!e.HasChildren()) return;
    out.append("</");
    out.append(e.QName());
    out.push_back('>');
}

// Only character data is escaped. Comments, processing instructions and directives go out as
// stored, so their data must already be valid for its place.
void Leaf(std::string& out, const Node& n, EscapeMode mode) {
    switch (n.Kind()) {
    case NodeKind::CharData:
        AppendValue(out, n.Data(), false, mode);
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
            // Only a carriage return gets here. Written raw, it would be read back as a line feed,
            // because XML parsers normalise line ends.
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
            // Tab and line feed need references here, though not in texts: a parser turns raw ones
            // in an attribute value into spaces.
            case '\t': return "&#x9;";
            case '\n': return "&#xA;";
            default: return "&#xD;";
            }
        });
}

void AppendEscapedEntities(std::string& out, std::string_view s) {
    static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    std::size_t start = 0;
    auto flush = [&](std::size_t i, std::string_view repl) {
        out.append(s.substr(start, i - start));
        out.append(repl);
    };
    for (std::size_t i = 0; i < s.size();) {
        unsigned char c = p[i];
        if (c < 0x80) {
            std::string_view repl;
            switch (c) {
            case '&': repl = "&amp;"; break;
            case '<': repl = "&lt;"; break;
            case '>': repl = "&gt;"; break;
            case '\'': repl = "&apos;"; break;
            case '"': repl = "&quot;"; break;
            // These three are the control characters XML allows, so they skip the replacement
            // below and stay as they are.
            case '\t': case '\n': case '\r': break;
            default:
                if (c < 0x20) repl = kReplacement;  // C0 controls are no XML characters
            }
            if (!repl.empty()) {
                flush(i, repl);
                start = i + 1;
            }
            ++i;
            continue;
        }
        std::size_t size = 0;
        char32_t r = common::utf8::Decode(s, i, size);
        // An error result counts only with size 1: the same code point properly encoded takes
        // several bytes and is kept. U+FFFE and U+FFFF decode well but lie outside the XML
        // character range.
        bool bad = (r == common::utf8::kRuneError && size == 1) || r == 0xFFFE || r == 0xFFFF;
        if (bad) {
            flush(i, kReplacement);
            start = i + size;
        }
        i += size;
    }
    out.append(s.substr(start));
}

// Unlike AppendEscapedEntities, this appends character by character, so there is no pending
// stretch to flush. A multibyte character is decoded only to check it; its original bytes are what
// gets copied.
void AppendEscapedCharRefs(std::string& out, std::string_view s) {
    static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    for (std::size_t i = 0; i < s.size();) {
        auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            switch (c) {
            case '&': out.append("&amp;"); break;
            case '<': out.append("&lt;"); break;
            case '>': out.append("&gt;"); break;
            case '"': out.append("&#34;"); break;
            case '\'': out.append("&#39;"); break;
            case '\t': out.append("&#x9;"); break;
            case '\n': out.append("&#xA;"); break;
            case '\r': out.append("&#xD;"); break;
            default:
                if (c < 0x20) out.append(kReplacement);  // C0 controls are no XML characters
                else out.push_back(static_cast<char>(c));
            }
            ++i;
            continue;
        }
        std::size_t size = 0;
        char32_t r = common::utf8::Decode(s, i, size);
        if ((r == common::utf8::kRuneError && size == 1) || r == 0xFFFE || r == 0xFFFF) {
            out.append(kReplacement);
        } else {
            out.append(s.substr(i, size));
        }
        i += size;
    }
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

// Writes node and its subtree, going down to the first child, then along siblings, then up. For an
// a holding an empty b and the text "t", b begins and ends inside a, "t" follows, and the climb
// writes the end tag of a before reporting its end.
template <class M>
static void WriteTree(std::string& out, const Node& node, EscapeMode mode, M& marks) {
    // Iterative walk, so that depth is bounded by nothing but memory.
    const Node* n = &node;
    for (;;) {
        marks.NodeBegin(*n, out.size());
        if (const Element* e = n->AsElement()) {
            OpenTag(out, *e, mode, marks);
            if (e->FirstChild()) {
                n = e->FirstChild();
                continue;
            }
        } else {
            Leaf(out, *n, mode);
        }
        // Reached by leaves and by childless elements, which OpenTag has already closed with "/>".
        marks.NodeEnd(*n, out.size());
        // Climb while this node is the last of its parent, closing elements.
        while (n != &node && n->Next() == nullptr) {
            // Any n other than the starting node lies below it, so its parent is an element and
            // never null.
            n = n->Parent();
            CloseTag(out, *n->AsElement());
            marks.NodeEnd(*n, out.size());
        }
        // Stops before Next is read, so siblings of the starting node are not written.
        if (n == &node) return;
        n = n->Next();
    }
}

void WriteNode(std::string& out, const Node& node, EscapeMode mode) {
    NoMarks none;
    WriteTree(out, node, mode, none);
}

void WriteDocument(std::string& out, const Document& doc, EscapeMode mode) {
    for (const Node& n : doc.Children()) WriteNode(out, n, mode);
}

void WriteDocumentMarked(std::string& out, const Document& doc, EscapeMode mode, const AttrSelector& select,
                         std::vector<AttrPlace>& places) {
    // One Marks serves all top-level nodes. Offsets count from the start of out, including text
    // that was there before the call.
    Marks marks{select, places, places.size()};
    for (const Node& n : doc.Children()) WriteTree(out, n, mode, marks);
}

void WriteNodeMarked(std::string& out, const Node& node, EscapeMode mode, const AttrSelector& select,
                     std::vector<AttrPlace>& places, const NodeSelector& pick, std::vector<NodePlace>& nodes) {
    NodeMarks marks{{select, places, places.size()}, pick, nodes, {}};
    WriteTree(out, node, mode, marks);
}

std::string ToString(const Document& doc, EscapeMode mode) {
    std::string out;
    WriteDocument(out, doc, mode);
    return out;
}

// The bracket is held back after Open because only the next call shows whether the element has
// content. Everything that writes content calls this first.
void StreamWriter::EndStartTag() {
    if (!in_start_tag_) return;
    out_.push_back('>');
    in_start_tag_ = false;
}

void StreamWriter::ProcInst(std::string_view target, std::string_view data) {
    EndStartTag();
    out_.append("<?").append(target);
    if (!data.empty()) out_.append(" ").append(data);
    out_.append("?>");
}

void StreamWriter::Directive(std::string_view data) {
    EndStartTag();
    out_.append("<!").append(data).push_back('>');
}

void StreamWriter::Open(std::string_view name) {
    EndStartTag();
    out_.push_back('<');
    out_.append(name);
    // Stores only a view, so the characters of name must stay alive until the matching Close.
    open_.push_back(name);
    in_start_tag_ = true;
}

// Does not check that a start tag is still open; the caller keeps that order. The name is written
// unescaped.
void StreamWriter::Attr(std::string_view name, std::string_view value) {
    out_.push_back(' ');
    out_.append(name);
    out_.append("=\"");
    AppendValue(out_, value, true, mode_);
    out_.push_back('"');
}

void StreamWriter::Text(std::string_view text) {
    // Returns before EndStartTag, so an element given only empty text still closes as "/>".
    if (text.empty()) return;
    EndStartTag();
    AppendValue(out_, text, false, mode_);
}

void StreamWriter::Close() {
    // A Close without an open element writes nothing.
    if (open_.empty()) return;
    if (in_start_tag_) {
        out_.append("/>");
        in_start_tag_ = false;
    } else {
        out_.append("</").append(open_.back()).push_back('>');
    }
    open_.pop_back();
}

void StreamWriter::Tree(const Node& node) {
    EndStartTag();
    WriteNode(out_, node, mode_);
}

void StreamWriter::TextElement(std::string_view name, std::string_view text) {
    Open(name);
    Text(text);
    Close();
}

}  // namespace zevo::xml
