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
// The builder drives it from Build:
//   for (auto& e : entries) captureMarginsForRef(e);
//   applyCollapsedMargins(CollapseMargins());
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "convert/kfx/model/symbols.h"
#include "convert/kfx/model/value.h"
#include "convert/kfx/story/containers.h"
#include "convert/kfx/style/tracer.h"

namespace zevo::convert::kfx::story {

struct ContentRef;

using Margin = std::optional<double>;

// v, or absent when within 1e-9 of zero.
Margin marginOrAbsent(double v);
// Two present margins combined: both >= 0 the larger, both <= 0 the smaller, else the
// sum; the result through the zero rule.
Margin collapseMarginPair(double a, double b);
// The lh value of a property (a measure in lh, non-zero), else absent.
Margin extractMarginPtr(const model::StructValue& props, model::KFXSymbol sym);

// One node: a container (Entry null) or an entry of the storyline. A storyline of a
// whole notes body makes hundreds of thousands, so a node keeps only what the passes
// change or read often; the marks an entry got from empty lines are read from it.
struct ContentNode {
    // The entry a content node stands for, in the builder's lists; null for containers.
    ContentRef* Entry = nullptr;
    ContentNode* Parent = nullptr;
    std::vector<ContentNode*> Children;
    std::int64_t EID = 0;
    std::int64_t EntryOrder = 0;
    // Top-level position of the entry (or of the wrapper holding it), -1 for containers.
    std::int32_t Index = -1;
    // Position among the wrapper's children, -1 for top-level entries and containers.
    std::int32_t ChildIndex = -1;
    Margin MarginTop;
    Margin MarginBottom;
    story::ContainerKind ContainerKind = ContainerRoot;
    story::ContainerFlags ContainerFlags = 0;
    bool IsImage = false;  // an image entry (the entry itself holds its style)
    bool HasBreakAfterAvoid = false;
    bool StripMarginBottom = false;
    bool IsFloatImage = false;
    bool HasWrapper = false;

    // The entry's marks from empty lines; absent for containers.
    Margin StripMarginBottomTransfer() const;
    Margin EmptyLineMarginBottom() const;
    Margin EmptyLineMarginTop() const;

    bool HasFlag(story::ContainerFlags f) const { return (ContainerFlags & f) != 0; }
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

    bool IsContainer() const { return !Children.empty() || ContainerKind != ContainerRoot; }
    // An empty container.
    bool IsEmpty() const { return Children.empty() && !IsImage && Entry == nullptr; }
    bool IsFirst() const {
        return Parent == nullptr || (!Parent->Children.empty() && Parent->Children.front() == this);
    }
    bool IsLast() const {
        return Parent == nullptr || (!Parent->Children.empty() && Parent->Children.back() == this);
    }
    bool IsOnly() const { return IsFirst() && IsLast(); }
    // "eid=N" for an entry with an EID, "idx=I" (or "idx=I.J" for a wrapper's child)
    // for one without, "container(kind)" for a container.
    std::string TraceID() const;
};

class ContentTree {
public:
    ContentTree();
    ContentTree(ContentTree&&) noexcept = default;
    ContentTree& operator=(ContentTree&&) noexcept = default;

    ContentNode* Root = nullptr;
    // The container node of each wrapper entry, by top-level index (ascending, so
    // variants are registered in one order on every run).
    std::map<std::int64_t, ContentNode*> WrapperMap;
    style::StyleTracer* Tracer = nullptr;

    ContentNode* NewNode();

    void collapseNodeWithContext(ContentNode* node, bool isLastChildOfParent, bool isAtStorylineEnd);
    void stripMarkedMarginBottom(ContentNode* container);
    void collapseEmptyNodes(ContentNode* container);
    void collapseSiblings(ContentNode* container);
    void collapseFirstChild(ContentNode* container);
    void stripMiddleMarginBottom(ContentNode* container);
    void collapseLastChildWithContext(ContentNode* container, bool isLastChildOfParent, bool isAtStorylineEnd);

    // The content nodes in pre-order (root and containers left out).
    std::vector<ContentNode*> AllContentNodes() const;
    // The content node of (top-level index, child index or -1), or nullptr; a walk of the
    // tree.
    ContentNode* Node(std::int64_t index, std::int64_t childIndex) const;

private:
    void collectContentNodes(const ContentNode* node, std::vector<ContentNode*>& out) const;
    bool tracing() const { return style::TraceEnabled(Tracer); }
    void trace(std::string_view type, const ContentNode* node, Margin beforeMT, Margin beforeMB,
               const ContentNode* container) const;

    std::deque<ContentNode> nodes_;  // stable: nodes point at one another
};

// Children ordered by ascending entry order, recursively (equal orders keep their
// order).
void sortChildrenByEntryOrder(ContentNode* node);

}  // namespace zevo::convert::kfx::story
