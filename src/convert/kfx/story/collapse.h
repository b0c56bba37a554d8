// Vertical-margin collapsing over one storyline. The entries' top and bottom margins (in
// lh, read from their resolved styles) are laid out on a tree whose inner nodes are the
// margin containers the storyline opened (sections, poems, stanzas, citations,
// epigraphs, footnotes, title blocks, annotations) and whose leaves are the entries;
// fixed rules then move and merge margins over that tree the way CSS collapses them
// (the larger of two non-negative margins, the more negative of two non-positive ones,
// the sum otherwise), and every entry whose margins changed gets a style variant.
//
// A margin is an optional number: absent takes part in no merge, and a value stored anew
// within 1e-9 of zero is stored as absent.
//
// The builder drives it from Build, reading each entry's margins from its style as the
// tree is made:
//   applyCollapsedMargins(CollapseMargins());
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <unordered_map>
#include <vector>

#include "convert/kfx/model/symbols.h"
#include "convert/kfx/model/value.h"
#include "convert/kfx/story/containers.h"
#include "convert/kfx/style/tracer.h"

namespace zevo::convert::kfx::story {

struct ContentRef;
struct EntryMargins;

using Margin = std::optional<double>;

// v, or absent when within 1e-9 of zero.
Margin marginOrAbsent(double v);
// Two present margins combined: both >= 0 the larger, both <= 0 the smaller, else the
// sum; the result through the zero rule.
Margin collapseMarginPair(double a, double b);
// The lh value of a property (a measure in lh, non-zero), else absent.
Margin extractMarginPtr(const model::StructValue& props, model::KFXSymbol sym);

// A node's place in its tree's node array; the root is 0.
using NodeID = std::uint32_t;

// One node: a container or an entry of the storyline. A storyline of a whole notes body
// makes hundreds of thousands, so a node is 20 bytes: its two margins as places in its
// tree's table of margin values (a storyline's margins take few values) with their
// presence in bits, and two words that hold, for a container, where its children lie in
// the tree's child list, and for an entry, its place in the builder's lists (the entry's
// other facts, such as the marks it got from empty lines, are read from the entry). A
// node is read and changed through its tree's ContentTree::Node.
struct ContentNode {
    static constexpr std::uint32_t kTopLevel = UINT32_MAX;  // ChildIndex of a top-level entry

    // A container: the first of its children in the child list, and their count. An
    // entry: the top-level position of the entry (or of the wrapper holding it), and its
    // position among the wrapper's children (kTopLevel for a top-level entry).
    std::uint32_t a = 0;
    std::uint32_t b = 0;
    // Margins in lh, as places in the tree's values, read only while present.
    std::uint32_t top = 0;
    std::uint32_t bottom = 0;
    std::uint16_t flags = 0;  // a container's ContainerFlags
    std::uint8_t kind = ContainerRoot;
    std::uint8_t bits = 0;

    static constexpr std::uint8_t kHasTop = 1, kHasBottom = 2, kEntry = 4, kBreakAfterAvoid = 8,
                                  kStripMarginBottom = 16, kFloatImage = 32, kWrapper = 64;

    bool Is(std::uint8_t bit) const { return (bits & bit) != 0; }
    bool IsEntry() const { return Is(kEntry); }
    bool HasWrapper() const { return Is(kWrapper); }
    story::ContainerKind Kind() const { return story::ContainerKind(kind); }
    std::uint32_t ChildCount() const { return IsEntry() ? 0 : b; }
    std::int32_t Index() const { return IsEntry() ? std::int32_t(a) : -1; }
    std::int32_t ChildIndex() const { return IsEntry() && b != kTopLevel ? std::int32_t(b) : -1; }

    bool HasFlag(story::ContainerFlags f) const { return (flags & f) != 0; }
    bool IsTitleBlockMode() const { return HasFlag(FlagTitleBlockMode); }
    bool PreventsCollapseTop() const {
        return HasFlag(FlagPreventCollapseTop | FlagHasBorderTop | FlagHasPaddingTop);
    }
    bool PreventsCollapseBottom() const {
        return HasFlag(FlagPreventCollapseBottom | FlagHasBorderBottom | FlagHasPaddingBottom);
    }
    bool StripsMiddleMarginBottom() const { return HasFlag(FlagStripMiddleMarginBottom); }
    bool TransfersMBToLastChild() const { return HasFlag(FlagTransferMBToLastChild); }
    bool ForceTransfersMBToLastChild() const { return HasFlag(FlagForceTransferMBToLastChild); }

    bool IsContainer() const { return ChildCount() > 0 || kind != ContainerRoot; }
    // An empty container.
    bool IsEmpty() const { return !IsEntry() && b == 0; }
};
static_assert(sizeof(ContentNode) == 20);
static_assert(FlagForceTransferMBToLastChild <= UINT16_MAX);

// The containers and entries of one storyline as one array of nodes, each container's
// children a range of one child list, built once per Build and dropped when its margins
// are applied. Node ids stay valid for the tree's life.
class ContentTree {
public:
    static constexpr NodeID kRoot = 0;

    // A tree of the root alone over the builder's entries (which must outlive it).
    explicit ContentTree(std::deque<ContentRef>* entries);
    ContentTree(ContentTree&&) noexcept = default;
    ContentTree& operator=(ContentTree&&) noexcept = default;

    style::StyleTracer* Tracer = nullptr;

    // ---- building: the containers are added, then the entries, then Finish lays out
    // the child lists ----
    // Room for that many nodes besides the root, so the array is never copied as it grows.
    void Reserve(std::size_t containers, std::size_t entries);
    NodeID AddContainer(NodeID parent, story::ContainerKind kind, story::ContainerFlags flags,
                        std::int64_t entryOrder);
    // The entry at (top-level index, child index or ContentNode::kTopLevel), with the
    // margins of its style (none without).
    NodeID AddEntry(NodeID parent, std::uint32_t index, std::uint32_t childIndex, const EntryMargins* margins);
    // Marks the container as carrying the wrapper entry at index, with its margins.
    void SetWrapper(NodeID container, std::uint32_t index, Margin top, Margin bottom);
    // Every container's children in ascending entry order (equal orders in the order they
    // were added).
    void Finish();

    // A node with its margins. Valid while no node is added.
    class Node {
    public:
        Node(ContentTree* tree, NodeID id) : tree_(tree), n_(&tree->nodes_[id]) {}

        Margin Top() const { return n_->Is(ContentNode::kHasTop) ? Margin(tree_->values_[n_->top]) : std::nullopt; }
        Margin Bottom() const {
            return n_->Is(ContentNode::kHasBottom) ? Margin(tree_->values_[n_->bottom]) : std::nullopt;
        }
        void SetTop(Margin m) { set(m, n_->top, ContentNode::kHasTop); }
        void SetBottom(Margin m) { set(m, n_->bottom, ContentNode::kHasBottom); }

        bool Is(std::uint8_t bit) const { return n_->Is(bit); }
        bool IsEntry() const { return n_->IsEntry(); }
        bool HasWrapper() const { return n_->HasWrapper(); }
        story::ContainerKind Kind() const { return n_->Kind(); }
        bool IsTitleBlockMode() const { return n_->IsTitleBlockMode(); }
        bool PreventsCollapseTop() const { return n_->PreventsCollapseTop(); }
        bool PreventsCollapseBottom() const { return n_->PreventsCollapseBottom(); }
        bool StripsMiddleMarginBottom() const { return n_->StripsMiddleMarginBottom(); }
        bool TransfersMBToLastChild() const { return n_->TransfersMBToLastChild(); }
        bool ForceTransfersMBToLastChild() const { return n_->ForceTransfersMBToLastChild(); }
        bool IsContainer() const { return n_->IsContainer(); }
        bool IsEmpty() const { return n_->IsEmpty(); }

    private:
        void set(Margin m, std::uint32_t& slot, std::uint8_t bit) {
            if (m) {
                slot = tree_->valueIndex(*m);
                n_->bits |= bit;
            } else {
                n_->bits &= std::uint8_t(~bit);
            }
        }
        ContentTree* tree_;
        ContentNode* n_;
    };

    // ---- reading ----
    std::size_t Size() const { return nodes_.size(); }
    Node At(NodeID id) { return Node(this, id); }
    std::span<const NodeID> Children(NodeID id) const {
        const ContentNode& n = nodes_[id];
        return {kids_.data() + (n.IsEntry() ? 0 : n.a), n.ChildCount()};
    }
    // The entry a node stands for; nullptr for containers.
    ContentRef* Entry(NodeID id) const;
    // The wrapper entries by top-level index (ascending) with their container nodes.
    const std::vector<std::pair<std::uint32_t, NodeID>>& Wrappers() const { return wrappers_; }
    // "eid=N" for an entry with an EID, "idx=I" (or "idx=I.J" for a wrapper's child)
    // for one without, "container(kind)" for a container.
    std::string TraceID(NodeID id) const;
    // The entry nodes in pre-order.
    template <typename F>
    void ForEachEntry(F&& f) const {
        forEachEntry(kRoot, f);
    }
    std::vector<NodeID> EntryNodes() const;

    // ---- the passes ----
    void collapseNodeWithContext(NodeID node, bool isLastChildOfParent, bool isAtStorylineEnd);

private:
    template <typename F>
    void forEachEntry(NodeID id, F& f) const {
        for (NodeID c : Children(id)) {
            if (nodes_[c].IsEntry())
                f(c);
            else
                forEachEntry(c, f);
        }
    }
    void stripMarkedMarginBottom(NodeID container);
    void collapseEmptyNodes(NodeID container);
    void collapseSiblings(NodeID container);
    void collapseFirstChild(NodeID container);
    void stripMiddleMarginBottom(NodeID container);
    void collapseLastChildWithContext(NodeID container, bool isLastChildOfParent, bool isAtStorylineEnd);

    std::int64_t order(NodeID id) const;
    bool tracing() const { return style::TraceEnabled(Tracer); }
    void trace(std::string_view type, NodeID node, Margin beforeMT, Margin beforeMB, NodeID container) const;

    // The place of a margin value among values_ (bit for bit), added when new.
    std::uint32_t valueIndex(double v);

    std::deque<ContentRef>* entries_ = nullptr;
    std::vector<ContentNode> nodes_;
    std::vector<double> values_;
    std::unordered_map<std::uint64_t, std::uint32_t> valueIndexes_;
    std::vector<NodeID> kids_;
    std::vector<std::pair<std::uint32_t, NodeID>> wrappers_;
    // While building only: each node's parent, and each container's entry order (an
    // entry's is read from the entry).
    std::vector<NodeID> parents_;
    std::vector<std::int64_t> containerOrders_;
};

}  // namespace zevo::convert::kfx::story
