// The permissive XML reader: builds the element tree of a whole document.
//
// What it accepts beyond strict XML, and nothing else:
// - named references from an extra table (HTML names such as "&nbsp;");
// - a reference that names nothing known, and a bare "&", are kept as literal text;
// - an attribute repeated with the same prefix and local name is merged into one, at
//   the first one's place with the last one's value;
// - namespace prefixes need not be declared (names keep their raw prefix).
// DTD entity declarations are never expanded and nothing external is ever loaded.
// Everything else that is not well-formed (mismatched or unclosed tags, unquoted
// attribute values, a "<" inside an attribute value, invalid UTF-8, characters XML does
// not allow, nesting beyond the limit) fails with an error naming the line and column.
//
// CDATA sections become character data; line ends are normalised to "\n" in character
// data and attribute values; a leading UTF-8 byte-order mark is skipped.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "common/context.h"
#include "common/error.h"
#include "xml/entities.h"
#include "xml/tree.h"

namespace zevo::xml {

// Called when the XML declaration names an encoding other than UTF-8: given the label
// as written and the bytes that follow the declaration, it returns those bytes as
// UTF-8, or an error that fails the reading as it is.
using CharsetHook = std::function<common::Result<std::string>(std::string_view label, std::string_view input)>;

// Called when an element ends (its end tag, or its empty-element tag, was read): the
// element is complete, in its place among its parent's children, and every ancestor is
// open. Returning true releases the element: it keeps its name and its place but gives
// up its attributes and children, staying as an empty element, and the storage they
// took is reused for what is read next. Nothing of the released subtree (nodes, texts,
// attributes) may be used after the call.
using CloseHook = std::function<bool(const Element& e)>;

struct ReadOptions {
    // Named references beyond amp, lt, gt, quot and apos; none when null.
    const EntityTable* entities = nullptr;
    // Without a hook a declared encoding other than UTF-8 is an error.
    CharsetHook charset;
    // The deepest element nesting admitted (the root is level 1); 0 for no limit.
    int max_depth = 0;
    // Looked at every few thousand nodes and every few megabytes of text ("xml.read"):
    // once it is cancelled, reading stops with its error. Never looked at when null.
    const common::Context* ctx = nullptr;
    // Asked about every element as it ends; nothing is released without it.
    CloseHook release;
};

// Reads a whole document.
common::Result<Document> Read(std::string data, const ReadOptions& opts = {});

}  // namespace zevo::xml
