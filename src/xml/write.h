// Writing XML: escaping of texts and attribute values, and serialisation of a tree
// without indentation (elements without children as empty-element tags).
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "xml/tree.h"

namespace zevo::xml {

// Character data: "&", "<", ">" and carriage return escaped.
void AppendEscapedText(std::string& out, std::string_view s);
// Attribute values (double-quoted): "&", "<", the quotation mark, tab, line feed and
// carriage return escaped; the apostrophe never.
void AppendEscapedAttr(std::string& out, std::string_view s);
std::string EscapeText(std::string_view s);
std::string EscapeAttr(std::string_view s);

// How character data and attribute values are escaped.
enum class EscapeMode {
    // As AppendEscapedText and AppendEscapedAttr above: the tree reads back exactly.
    Canonical,
    // Documents of e-book packages: "&", "<", ">", the apostrophe and the quotation
    // mark as the entities "&amp;", "&lt;", "&gt;", "&apos;" and "&quot;" in texts and
    // attribute values alike; every character outside the XML character range (and
    // every malformed UTF-8 sequence) as U+FFFD; everything else unchanged.
    Entities,
};

// Appends s escaped as EscapeMode::Entities prescribes.
void AppendEscapedEntities(std::string& out, std::string_view s);

// Character data with character references: "&", "<" and ">" as "&amp;", "&lt;" and
// "&gt;", the quotation mark and the apostrophe as "&#34;" and "&#39;", tab, line feed
// and carriage return as "&#x9;", "&#xA;" and "&#xD;"; every character outside the XML
// character range (and every malformed UTF-8 sequence) as U+FFFD; everything else
// unchanged. Metadata packets use it.
void AppendEscapedCharRefs(std::string& out, std::string_view s);

// Appends one node with everything below it.
void WriteNode(std::string& out, const Node& node, EscapeMode mode = EscapeMode::Canonical);
// Appends the whole document, token by token, as it stands.
void WriteDocument(std::string& out, const Document& doc, EscapeMode mode = EscapeMode::Canonical);
std::string ToString(const Document& doc, EscapeMode mode = EscapeMode::Canonical);

// Writes a document as text straight away, without building its tree, in the form
// WriteDocument gives the same tree: no indentation, an element without content as an
// empty-element tag, texts and attribute values escaped by the mode. For large
// generated documents (navigation maps, package documents) whose tree would cost many
// times their text.
//
//   StreamWriter w(out, EscapeMode::Entities);
//   w.Open("a"); w.Attr("id", "x"); w.Text("t"); w.Close();   // <a id="x">t</a>
class StreamWriter {
public:
    StreamWriter(std::string& out, EscapeMode mode) : out_(out), mode_(mode) {}

    // "<?target data?>" (data may be empty).
    void ProcInst(std::string_view target, std::string_view data);
    // "<!data>", a DOCTYPE for one.
    void Directive(std::string_view data);
    // Starts an element; its attributes follow, then its content.
    void Open(std::string_view name);
    // An attribute of the element just opened (before any of its content).
    void Attr(std::string_view name, std::string_view value);
    // Character data; empty text is no content.
    void Text(std::string_view text);
    // Ends the element opened last.
    void Close();
    // A node of a tree with everything below it, in place, as WriteNode writes it.
    void Tree(const Node& node);
    // An element holding text alone (none when text is empty): Open, Text and Close.
    void TextElement(std::string_view name, std::string_view text);

private:
    void EndStartTag();
    std::string& out_;
    EscapeMode mode_;
    std::vector<std::string_view> open_;  // names of the open elements (texts the caller keeps)
    bool in_start_tag_ = false;
};

// Where an attribute landed in written text (offsets into the output).
struct AttrPlace {
    const Element* element = nullptr;
    const Attr* attr = nullptr;
    std::size_t begin = 0;   // the space before the attribute's name
    std::size_t end = 0;     // just after its closing quote
    std::size_t tagEnd = 0;  // just after the last attribute of the element's start tag
};
// Which attributes WriteDocumentMarked reports.
using AttrSelector = std::function<bool(const Element&, const Attr&)>;
// WriteDocument that also reports, in document order, the place of every attribute
// select accepts.
void WriteDocumentMarked(std::string& out, const Document& doc, EscapeMode mode, const AttrSelector& select,
                         std::vector<AttrPlace>& places);

// Where a node landed in written text (offsets into the output).
struct NodePlace {
    const Node* node = nullptr;
    std::size_t begin = 0;  // its first byte
    std::size_t end = 0;    // just after its last
};
// Which nodes WriteNodeMarked reports.
using NodeSelector = std::function<bool(const Node&)>;
// WriteNode that also reports, in document order, the place of every attribute select
// accepts and of every node pick accepts (in the order the nodes begin).
void WriteNodeMarked(std::string& out, const Node& node, EscapeMode mode, const AttrSelector& select,
                     std::vector<AttrPlace>& places, const NodeSelector& pick, std::vector<NodePlace>& nodes);

}  // namespace zevo::xml
