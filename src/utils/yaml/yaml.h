// YAML documents as node trees: reading over libyaml (kinds, tags, styles, anchors and
// aliases, exact marks, repeated keys refused), resolution of plain scalars to their
// types, and a block-style emitter.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace zevo::utils::yaml {

enum class NodeKind { Document, Sequence, Mapping, Scalar, Alias };

// How a node is written. Scalars: plain, quoted or block (literal, folded). Collections:
// block or flow. Any lets the emitter choose.
enum class Style { Any, Plain, SingleQuoted, DoubleQuoted, Literal, Folded, Block, Flow };

// A position in the text: the byte offset from its start, the line (from 1) and the
// column (from 1, counted in characters).
struct Mark {
    std::size_t offset = 0;
    int line = 0;
    int column = 0;
    bool operator==(const Mark&) const = default;
};

struct Node {
    NodeKind kind = NodeKind::Scalar;
    Style style = Style::Any;
    // The tag written on the node, in full form ("tag:yaml.org,2002:str" for "!!str",
    // "!" for the non-specific tag, local tags as written); empty when none is written.
    std::string tag;
    // The anchor this node defines, or empty.
    std::string anchor;
    // A scalar's text; for an alias, the name of the anchor it refers to.
    std::string value;
    // An alias's anchored node (always a node that was complete when the alias was read,
    // so trees never hold cycles).
    const Node* target = nullptr;
    // Document: its content node. Sequence: the items. Mapping: key, value, key, value...
    std::vector<Node*> children;
    // The marks of the node as the reader reports them: start is where the node's first
    // token begins (its anchor or tag when one precedes the value, the opening quote or the
    // block indicator), end is just past its last token (for block scalars and block
    // collections this is the start of the line that follows them).
    Mark start, end;

    bool IsScalar() const { return kind == NodeKind::Scalar; }
    // The node itself, or an alias's target.
    const Node& Resolved() const { return kind == NodeKind::Alias && target ? *target : *this; }
};

// Owns the nodes of one document; their addresses stay fixed for the document's life
// (moving the document keeps them).
class Document {
public:
    Document();
    Document(Document&&) noexcept = default;
    Document& operator=(Document&&) noexcept = default;
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;

    // The document node; its one child, when present, is the content.
    Node& Root() { return nodes_.front(); }
    const Node& Root() const { return nodes_.front(); }
    // The content node, or nullptr for a document without content.
    const Node* Content() const { return Root().children.empty() ? nullptr : Root().children.front(); }

    // A new node owned by this document (not yet linked into the tree).
    Node* NewNode(NodeKind kind, Style style = Style::Any, std::string value = {});
    Node* NewScalar(std::string value, Style style = Style::Any) {
        return NewNode(NodeKind::Scalar, style, std::move(value));
    }
    Node* NewMapping() { return NewNode(NodeKind::Mapping, Style::Block); }
    Node* NewSequence() { return NewNode(NodeKind::Sequence, Style::Block); }

private:
    std::deque<Node> nodes_;
};

// Reading.

// The error for a text that holds no document at all (empty, or comments only): "EOF".
const common::Error& ErrEndOfInput();

// Reads the first document of a UTF-8 text. Errors: the reader's syntax errors as
// "yaml: line N: problem"; a key repeated in one mapping as "yaml: line N: mapping key
// "k" already defined at line M"; an alias without a preceding anchor as "yaml: line N:
// unknown anchor 'a' referenced"; flow collections ("[...]", "{...}") nested more than
// kMaxFlowDepth deep as "yaml: line N: flow collections nested deeper than 256 levels";
// ErrEndOfInput() when there is no document.
inline constexpr std::size_t kMaxFlowDepth = 256;
common::Result<Document> Parse(std::string_view text);

// Resolution.

// The tag a node resolves to, in short form: "!!null", "!!bool", "!!int", "!!float",
// "!!str", "!!map", "!!seq", or a local tag as written. A written standard tag wins;
// quoted and block scalars and the non-specific tag "!" are "!!str"; plain scalars are
// resolved by their text (ResolvePlain). An alias resolves as its target.
std::string ShortTag(const Node& n);
// The short tag of a plain scalar with this text (YAML 1.2 core schema, plus 0o/0b ints).
std::string_view ResolvePlain(std::string_view text);
std::optional<bool> ParseBool(std::string_view text);
// Decimal, 0x, 0o and 0b forms with an optional sign; nothing on overflow.
std::optional<std::int64_t> ParseInt(std::string_view text);
// Integer and float forms, ".inf", "-.inf", ".nan".
std::optional<double> ParseFloat(std::string_view text);

// Writing.

struct EmitOptions {
    int indent = 4;  // spaces per level, 2 to 9
};

// Writes a node (a document writes its content) in block style: mappings as "key: value"
// lines, sequences as "- item" lines indented under their key, empty collections as {}
// and []. A scalar of style Any is written plain when that reads back as the same text,
// else single-quoted, else double-quoted, and a multi-line one as a literal block; a
// requested style is kept where it can hold the text. Tags and anchors are not written.
// Fails on text that is not valid UTF-8 and on alias nodes.
common::Result<std::string> Emit(const Node& node, EmitOptions options = {});

}  // namespace zevo::utils::yaml
