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

}  // namespace zevo::xml
