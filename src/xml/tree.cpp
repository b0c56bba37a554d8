/*
 * Builds and edits the XML element tree, whose nodes, attribute arrays and copied texts live in
 * the document's arena. Nodes hold raw pointers and views, so the arena has to outlive them. New
 * nodes come out unattached and join the tree through the AppendChild methods or InsertBefore.
 * Mark and Rewind give back what was allocated in between, and marks must be unwound newest first.
 */
#include "xml/tree.h"

#include <algorithm>
#include <cstring>

#include "common/panic.h"

namespace zevo::xml {

// Bump allocation in blocks: nodes, attributes and decoded texts live until the
// document goes away, or until the reader hands back what it allocated since a mark
// (the subtree of an element it was told to release). Everything placed here is
// trivially destructible. Blocks start small and double up to kMaxBlock, so that the
// many small documents a writer keeps at once (one per chapter) take little more than
// they use.
struct Document::Arena {
    static constexpr std::size_t kFirstBlock = 4 * 1024;
    static constexpr std::size_t kMaxBlock = 64 * 1024;

    struct Block {
        std::unique_ptr<char[]> data;
        std::size_t size = 0;
    };
    // In order of allocation, so a rewind can drop everything past a count. The current block need
    // not be the last: a large request adds its own block behind it.
    std::vector<Block> blocks;
    // Each string has its own heap object because a short one may keep its characters inside
    // itself, and views to them must survive growth of the vector. A rewind leaves these strings
    // alone.
    std::vector<std::unique_ptr<std::string>> adopted;
    std::vector<std::vector<Attr>> attr_arrays;
    char* cur = nullptr;
    std::size_t left = 0;
    std::size_t next = kFirstBlock;
    // One block handed back by a rewind, kept for the next block needed: a reader
    // releasing subtree after subtree would otherwise free and allocate a block each
    // time it crosses a block's end.
    Block spare;

    void* Allocate(std::size_t size, std::size_t align) {
        // Bytes up to the next multiple of align: an address with remainder 5 and align 8 gives 3.
        // The outer modulo turns a full align into 0 for an aligned address.
        std::size_t pad = (align - reinterpret_cast<std::uintptr_t>(cur) % align) % align;
        if (cur == nullptr || pad + size > left) {
            if (size + align > kMaxBlock / 4) {
                // Large requests get a block of their own; the current block stays in use.
                blocks.push_back(Block{std::unique_ptr<char[]>(new char[size + align]), size + align});
                char* p = blocks.back().data.get();
                return p + (align - reinterpret_cast<std::uintptr_t>(p) % align) % align;
            }
            // Room for size + align covers the worst padding. With next at 4096, a request for
            // 10000 bytes aligned to 8 takes a block of 16384, and next becomes 32768.
            std::size_t bytes = next;
            while (bytes < size + align) bytes *= 2;
            next = std::min(bytes * 2, kMaxBlock);
            if (spare.data != nullptr && spare.size >= bytes) {
                blocks.push_back(std::move(spare));
                // The move empties the pointer but leaves the size, which Rewind compares against;
                // without the reset it would turn down blocks no larger than the one just used.
                spare = {};
            } else {
                blocks.push_back(Block{std::unique_ptr<char[]>(new char[bytes]), bytes});
            }
            cur = blocks.back().data.get();
            left = blocks.back().size;
            pad = (align - reinterpret_cast<std::uintptr_t>(cur) % align) % align;
        }
        char* p = cur + pad;
        cur += pad + size;
        left -= pad + size;
        return p;
    }

    // Nothing that stays in use may point at storage taken since the mark, including an attribute
    // array or value that an older element was given later.
    void Rewind(const StorageMark& m) {
        while (blocks.size() > m.blocks) {
            Block& b = blocks.back();
            // A regular block is kept (the larger of two); a large one goes.
            if (b.size <= kMaxBlock && b.size > spare.size) spare = std::move(b);
            blocks.pop_back();
        }
        cur = m.cur;
        left = m.left;
        attr_arrays.resize(m.attrArrays);
    }
};

// Keeps a view, so the bytes must outlive the node. The check comes before the cast because a
// longer size would lose its high bits.
void Node::SetText(std::string_view text) {
    if (text.size() > kMaxDocumentSize) common::ThrowPanic("xml: node text of 4 GiB or more");
    text_ = text.data();
    size_ = static_cast<std::uint32_t>(text.size());
}

std::string Attr::QName() const {
    if (prefix.empty()) return std::string(local);
    std::string s;
    s.reserve(prefix.size() + 1 + local.size());
    s.append(prefix).append(":").append(local);
    return s;
}

// Splits at the first colon: "a:b:c" gives "a" and "b:c". With a colon at either end, as in ":a"
// or "a:", the whole name is local and the prefix empty.
void SplitQName(std::string_view qname, std::string_view& prefix, std::string_view& local) {
    auto colon = qname.find(':');
    if (colon == std::string_view::npos || colon == 0 || colon + 1 == qname.size()) {
        prefix = {};
        local = qname;
        return;
    }
    prefix = qname.substr(0, colon);
    local = qname.substr(colon + 1);
}

void Element::SetQName(std::string_view qname) {
    SetText(qname);
    std::string_view prefix, local;
    SplitQName(qname, prefix, local);
    colon_ = static_cast<std::uint32_t>(prefix.size());
}

const Attr* Element::FindAttr(std::string_view prefix, std::string_view local) const {
    for (const Attr& a : Attrs())
        if (a.local == local && a.prefix == prefix) return &a;
    return nullptr;
}

// The nearest declaration wins, starting with the element's own. An empty prefix looks for a plain
// xmlns attribute; xmlns="" yields an empty view, while no declaration at all yields nullopt.
std::optional<std::string_view> Element::LookupNamespace(std::string_view prefix) const {
    if (prefix == "xml") return std::string_view("http://www.w3.org/XML/1998/namespace");
    for (const Element* e = this; e; e = e->Parent()) {
        for (const Attr& a : e->Attrs()) {
            if (prefix.empty() ? (a.prefix.empty() && a.local == "xmlns") : (a.prefix == "xmlns" && a.local == prefix))
                return a.value;
        }
    }
    return std::nullopt;
}

// The child must not be in a list already: its links are overwritten without telling its old
// neighbours.
void Element::AppendChild(Node* child) {
    child->parent_ = this;
    child->next_ = nullptr;
    child->prev_ = last_;
    if (last_) last_->next_ = child;
    else first_ = child;
    last_ = child;
}

void Element::InsertBefore(Node* child, Node* ref) {
    if (ref == nullptr || ref->parent_ != this) {
        AppendChild(child);
        return;
    }
    child->parent_ = this;
    child->next_ = ref;
    child->prev_ = ref->prev_;
    if (ref->prev_) ref->prev_->next_ = child;
    else first_ = child;
    // Comes last because the steps above still need the old predecessor of ref.
    ref->prev_ = child;
}

bool Element::RemoveAttr(std::string_view prefix, std::string_view local) {
    for (std::uint32_t i = 0; i < nattrs_; ++i) {
        if (attrs_[i].local != local || attrs_[i].prefix != prefix) continue;
        for (std::uint32_t j = i + 1; j < nattrs_; ++j) attrs_[j - 1] = attrs_[j];
        --nattrs_;
        return true;
    }
    return false;
}

// Does nothing for a node with another parent. The removed node's storage stays in the arena, and
// its cleared links let it be inserted again.
void Element::RemoveChild(Node* child) {
    if (child->parent_ != this) return;
    if (child->prev_) child->prev_->next_ = child->next_;
    else first_ = child->next_;
    if (child->next_) child->next_->prev_ = child->prev_;
    else last_ = child->prev_;
    child->parent_ = nullptr;
    child->next_ = child->prev_ = nullptr;
}

Document::Document() : arena_(std::make_unique<Arena>()) {}
Document::~Document() = default;
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;

Element* Document::Root() const {
    for (Node* n = first_; n; n = n->Next())
        if (n->IsElement()) return n->AsElement();
    return nullptr;
}

void* Document::Allocate(std::size_t size, std::size_t align) { return arena_->Allocate(size, align); }

Document::StorageMark Document::Mark() const {
    return StorageMark{arena_->blocks.size(), arena_->cur, arena_->left, arena_->attr_arrays.size()};
}

void Document::Rewind(const StorageMark& mark) { arena_->Rewind(mark); }

std::size_t Document::StorageBytes() const {
    std::size_t n = 0;
    for (const Arena::Block& b : arena_->blocks) n += b.size;
    for (const std::vector<Attr>& a : arena_->attr_arrays) n += a.capacity() * sizeof(Attr);
    return n;
}

std::string_view Document::Adopt(std::string text) {
    arena_->adopted.push_back(std::make_unique<std::string>(std::move(text)));
    return *arena_->adopted.back();
}

// Moving a vector keeps its buffer, so the returned pointer stays good when attr_arrays itself
// grows.
Attr* Document::KeepAttrs(std::vector<Attr>&& attrs) {
    arena_->attr_arrays.push_back(std::move(attrs));
    return arena_->attr_arrays.back().data();
}

std::string_view Document::Intern(std::string_view text) {
    if (text.empty()) return {};
    char* p = static_cast<char*>(Allocate(text.size(), 1));
    std::memcpy(p, text.data(), text.size());
    return {p, text.size()};
}

Node* Document::NewNode(NodeKind kind) {
    void* p = Allocate(sizeof(Node), alignof(Node));
    return new (p) Node(kind);
}

Element* Document::NewElement(std::string_view qname) {
    Element* e = Make<Element>();
    e->SetQName(Intern(qname));
    return e;
}

Node* Document::NewCharData(std::string_view text) {
    Node* n = NewNode(NodeKind::CharData);
    n->SetData(Intern(text));
    return n;
}

Node* Document::NewProcInst(std::string_view target, std::string_view data) {
    ProcInstNode* n = Make<ProcInstNode>();
    n->target_ = Intern(target);
    n->SetData(Intern(data));
    return n;
}

Node* Document::NewDirective(std::string_view text) {
    Node* n = NewNode(NodeKind::Directive);
    n->SetData(Intern(text));
    return n;
}

// Top-level nodes have a null parent, which is what ends the upward walk in LookupNamespace.
void Document::AppendChild(Node* child) {
    child->parent_ = nullptr;
    child->next_ = nullptr;
    child->prev_ = last_;
    if (last_) last_->next_ = child;
    else first_ = child;
    last_ = child;
}

// Copies the attributes to a larger array but leaves the count to the caller; pointers into the
// old array no longer follow the element.
Attr* Document::GrowAttrs(Element* e, std::uint32_t need) {
    std::uint32_t have = e->AttrCapacity();
    if (need <= have) return e->attrs_;
    // Most elements carry one or two attributes: the first array holds two, then the
    // capacity doubles.
    std::uint8_t log = e->attrCap_ == 0 ? 1 : e->attrCap_;
    while ((std::uint32_t(1) << log) < need) ++log;
    std::uint32_t cap = std::uint32_t(1) << log;
    auto* fresh = static_cast<Attr*>(Allocate(sizeof(Attr) * cap, alignof(Attr)));
    for (std::uint32_t i = 0; i < e->nattrs_; ++i) new (&fresh[i]) Attr(e->attrs_[i]);
    e->attrs_ = fresh;
    // Stored as the exponent plus one, so 0 can mean no array yet and the stored value is already
    // the next exponent to try: capacity 2 is stored as 2, and needing 3 gives 1 << 2 = 4.
    e->attrCap_ = static_cast<std::uint8_t>(log + 1);
    return fresh;
}

// An existing attribute keeps its place and gets the new value; otherwise one is added at the end.
void Document::SetAttr(Element* e, std::string_view qname, std::string_view value) {
    std::string_view prefix, local;
    SplitQName(qname, prefix, local);
    for (std::uint32_t i = 0; i < e->nattrs_; ++i) {
        Attr& a = e->attrs_[i];
        if (a.prefix == prefix && a.local == local) {
            a.value = Intern(value);
            return;
        }
    }
    std::string_view q = Intern(qname);
    // Split again so that prefix and local point into the arena copy instead of the caller's text.
    SplitQName(q, prefix, local);
    Attr* attrs = GrowAttrs(e, e->nattrs_ + 1);
    new (&attrs[e->nattrs_]) Attr{prefix, local, Intern(value)};
    ++e->nattrs_;
}

}  // namespace zevo::xml
