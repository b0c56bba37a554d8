// Writing XML: escaping of texts and attribute values, and serialisation of a tree
// without indentation (elements without children as empty-element tags).
#pragma once

#include <string>
#include <string_view>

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

// Appends one node with everything below it.
void WriteNode(std::string& out, const Node& node, EscapeMode mode = EscapeMode::Canonical);
// Appends the whole document, token by token, as it stands.
void WriteDocument(std::string& out, const Document& doc, EscapeMode mode = EscapeMode::Canonical);
std::string ToString(const Document& doc, EscapeMode mode = EscapeMode::Canonical);

}  // namespace zevo::xml
