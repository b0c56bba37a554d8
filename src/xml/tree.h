// The XML element tree: a document of tokens (elements, character data, comments,
// processing instructions and directives such as the DOCTYPE), each element with its
// raw namespace prefix, local name, attributes in document order and child tokens.
//
// A Document owns all of its nodes and texts; nodes are handed out as pointers that
// stay valid for the document's lifetime (also when it is moved). Texts are
// string_views into storage the document owns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zevo::xml {

enum class NodeKind : std::uint8_t { Element, CharData, Comment, ProcInst, Directive };

class Element;

struct Attr {
    std::string_view prefix;  // "" when the name has no prefix
    std::string_view local;
    std::string_view value;   // references resolved

    // "prefix:local" or "local".
    std::string QName() const;
};

class Node {
public:
    NodeKind Kind() const { return kind_; }
    bool IsElement() const { return kind_ == NodeKind::Element; }
    bool IsCharData() const { return kind_ == NodeKind::CharData; }

    // The element holding this node; nullptr at document level.
    Element* Parent() const { return parent_; }
    Node* Next() const { return next_; }
    Node* Prev() const { return prev_; }

    // This node as an element, or nullptr when it is another kind of token.
    Element* AsElement();
    const Element* AsElement() const;

    // Character data: the text (references resolved, CDATA sections as plain text).
    // Comment: the text between "<!--" and "-->". Processing instruction: the text
    // after the target. Directive: the text between "<!" and ">" ("DOCTYPE ...").
    // "" for an element.
    std::string_view Data() const { return IsElement() ? std::string_view() : Text(); }
    // Processing instruction: its target ("xml-stylesheet"); "" for other kinds.
    std::string_view Target() const;

protected:
    friend class Document;
    friend class Element;
    friend class Reader;
    explicit Node(NodeKind k) : kind_(k) {}

    // The node's text: the data of a token, the qualified name of an element. Kept as
    // a pointer and a 32-bit length (documents are refused from 4 GiB on), so that a
    // node takes 40 bytes.
    std::string_view Text() const { return {text_, size_}; }
    void SetText(std::string_view text);
    void SetData(std::string_view text) { SetText(text); }

    NodeKind kind_;
    // Elements: the capacity of the attribute array, 0 for none, else 1 << (value - 1)
    // (never more than the array holds).
    std::uint8_t attrCap_ = 0;
    std::uint32_t size_ = 0;
    Element* parent_ = nullptr;
    Node* next_ = nullptr;
    Node* prev_ = nullptr;
    const char* text_ = nullptr;
};

// A processing instruction keeps its target beside the data.
class ProcInstNode : public Node {
private:
    friend class Document;
    friend class Reader;
    friend class Node;
    ProcInstNode() : Node(NodeKind::ProcInst) {}
    std::string_view target_;
};

// Iterates a sibling chain.
template <typename N>
class SiblingIterator {
public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = N;
    using difference_type = std::ptrdiff_t;
    using pointer = N*;
    using reference = N&;

    SiblingIterator() = default;
    explicit SiblingIterator(N* n) : n_(n) {}
    N& operator*() const { return *n_; }
    N* operator->() const { return n_; }
    SiblingIterator& operator++() {
        n_ = Advance(n_);
        return *this;
    }
    SiblingIterator operator++(int) {
        auto t = *this;
        ++*this;
        return t;
    }
    bool operator==(const SiblingIterator&) const = default;

private:
    static N* Advance(N* n);
    N* n_ = nullptr;
};

template <typename N>
struct SiblingRange {
    N* first = nullptr;
    SiblingIterator<N> begin() const { return SiblingIterator<N>(first); }
    SiblingIterator<N> end() const { return SiblingIterator<N>(); }
    bool empty() const { return first == nullptr; }
};

class Element : public Node {
public:
    std::string_view Prefix() const { return colon_ ? Text().substr(0, colon_) : std::string_view(); }
    std::string_view Local() const { return colon_ ? Text().substr(colon_ + 1) : Text(); }
    // "prefix:local" or "local", as written.
    std::string_view QName() const { return Text(); }

    std::span<const Attr> Attrs() const { return {attrs_, nattrs_}; }
    // The first attribute with this prefix and local name, or nullptr.
    const Attr* FindAttr(std::string_view prefix, std::string_view local) const;

    Node* FirstChild() const { return first_; }
    Node* LastChild() const { return last_; }
    // Every child token, in order.
    SiblingRange<Node> Children() const { return {first_}; }
    // The child elements, in order.
    SiblingRange<Element> ChildElements() const;
    bool HasChildren() const { return first_ != nullptr; }

    // The namespace name bound to prefix by the nearest "xmlns:prefix" (or, for the
    // empty prefix, "xmlns") attribute on this element or an ancestor. The prefix "xml"
    // is always bound to the XML namespace.
    std::optional<std::string_view> LookupNamespace(std::string_view prefix) const;

    // Appends a node that belongs to no parent yet (made by the same document).
    void AppendChild(Node* child);
    // Inserts a node that belongs to no parent yet before ref, a child of this element
    // (at the end when ref is nullptr).
    void InsertBefore(Node* child, Node* ref);
    // Detaches a child from this element.
    void RemoveChild(Node* child);
    // Removes the attribute with this prefix and local name; false when there is none.
    bool RemoveAttr(std::string_view prefix, std::string_view local);

private:
    friend class Document;
    friend class Reader;
    Element() : Node(NodeKind::Element) {}

    void SetQName(std::string_view qname);
    // Installs an attribute array of exactly count entries.
    void SetAttrs(Attr* attrs, std::uint32_t count);
    std::uint32_t AttrCapacity() const { return attrCap_ == 0 ? 0 : std::uint32_t(1) << (attrCap_ - 1); }

    Attr* attrs_ = nullptr;
    std::uint32_t nattrs_ = 0;
    std::uint32_t colon_ = 0;  // position of the prefix's colon; 0 without prefix
    Node* first_ = nullptr;
    Node* last_ = nullptr;
};

inline std::string_view Node::Target() const {
    return kind_ == NodeKind::ProcInst ? static_cast<const ProcInstNode*>(this)->target_ : std::string_view();
}

inline void Element::SetAttrs(Attr* attrs, std::uint32_t count) {
    attrs_ = attrs;
    nattrs_ = count;
    // The largest power of two that the array holds.
    std::uint8_t log = 0;
    while (log < 31 && (std::uint32_t(2) << log) <= count) ++log;
    attrCap_ = count == 0 ? 0 : static_cast<std::uint8_t>(log + 1);
}

inline Element* Node::AsElement() { return IsElement() ? static_cast<Element*>(this) : nullptr; }
inline const Element* Node::AsElement() const { return IsElement() ? static_cast<const Element*>(this) : nullptr; }

template <typename N>
N* SiblingIterator<N>::Advance(N* n) {
    if constexpr (std::is_same_v<std::remove_const_t<N>, Element>) {
        for (Node* s = n->Next(); s; s = s->Next())
            if (s->IsElement()) return s->AsElement();
        return nullptr;
    } else {
        return n->Next();
    }
}

inline SiblingRange<Element> Element::ChildElements() const {
    for (Node* n = first_; n; n = n->Next())
        if (n->IsElement()) return {n->AsElement()};
    return {};
}

// The largest document Read accepts, and the longest text a node can hold.
inline constexpr std::size_t kMaxDocumentSize = 0xFFFFFFFFu;

// A document: its top-level tokens and the storage of the whole tree.
class Document {
public:
    Document();
    ~Document();
    Document(Document&&) noexcept;
    Document& operator=(Document&&) noexcept;
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;

    // The top-level tokens (declaration, comments, DOCTYPE, the root element, ...).
    SiblingRange<Node> Children() const { return {first_}; }
    Node* FirstChild() const { return first_; }
    // The first element among the top-level tokens, or nullptr.
    Element* Root() const;

    // Building. Texts are copied into the document; the new node has no parent until
    // it is appended.
    Element* NewElement(std::string_view qname);
    Node* NewCharData(std::string_view text);
    Node* NewProcInst(std::string_view target, std::string_view data);
    Node* NewDirective(std::string_view text);
    void AppendChild(Node* child);  // at document level
    // Sets an attribute by qualified name: replaces the value of an existing one with
    // the same prefix and local name, else appends it.
    void SetAttr(Element* e, std::string_view qname, std::string_view value);

    // Copies text into the document's storage.
    std::string_view Intern(std::string_view text);
    // Keeps text alive for the document's lifetime without copying its bytes.
    std::string_view Adopt(std::string text);

    // The bytes of storage the document holds for its nodes, attributes and texts
    // (adopted texts not counted).
    std::size_t StorageBytes() const;

private:
    friend class Reader;
    struct Arena;

    // A point in the storage: everything allocated after it can be handed back at once.
    struct StorageMark {
        std::size_t blocks = 0;
        char* cur = nullptr;
        std::size_t left = 0;
        std::size_t attrArrays = 0;
    };
    StorageMark Mark() const;
    // Hands back everything allocated since mark was taken; nothing made since may be
    // used any more.
    void Rewind(const StorageMark& mark);

    void* Allocate(std::size_t size, std::size_t align);
    template <typename T>
    T* Make() {
        void* p = Allocate(sizeof(T), alignof(T));
        return new (p) T();
    }
    Node* NewNode(NodeKind kind);
    Attr* GrowAttrs(Element* e, std::uint32_t need);
    // Keeps a large attribute array alive for the document's lifetime without copying
    // it; returns its first entry.
    Attr* KeepAttrs(std::vector<Attr>&& attrs);

    std::unique_ptr<Arena> arena_;
    Node* first_ = nullptr;
    Node* last_ = nullptr;
};

// Splits "prefix:local" at the first colon.
void SplitQName(std::string_view qname, std::string_view& prefix, std::string_view& local);

}  // namespace zevo::xml
