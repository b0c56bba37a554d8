/*
 * Settles the vertical margins of a storyline so that the space between two neighbours is held
 * once. The builder turns its container hierarchy and content entries into a ContentTree, whose
 * nodes carry top and bottom margins in lh, and Finish must lay out the children before the tree
 * can be walked. The collapse pass then goes down from the root, merging margins between siblings
 * and between a container and its first or last child. It changes the tree alone;
 * applyCollapsedMargins afterwards compares each result with the entry's style and registers a new
 * style where they differ.
 */
#include "convert/kfx/story/collapse.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <map>
#include <span>

#include <fmt/format.h>

#include "convert/kfx/model/numbers.h"
#include "convert/kfx/model/readers.h"
#include "convert/kfx/story/builder.h"

namespace zevo::convert::kfx::story {

namespace {

// Sums of fractional margins rarely come out at exactly zero or exactly equal, so differences up
// to this size are ignored.
constexpr double kMarginEpsilon = 1e-9;

// x merged into y: collapse(x, y) when both are present, else whichever is.
Margin Merged(Margin x, Margin y) {
    if (!x) return y;
    return y ? collapseMarginPair(*x, *y) : x;
}

// An absent margin and a present one never match here, even if the present one is zero, so both
// sides should have gone through marginOrAbsent first.
bool SameMargin(const Margin& a, const Margin& b) {
    if (!a && !b) return true;
    return a && b && std::abs(*a - *b) <= kMarginEpsilon;
}

}  // namespace

// Turns a near-zero value into an absent margin, which lets the collapse steps test for presence
// instead of comparing with zero.
Margin marginOrAbsent(double v) {
    if (v >= -kMarginEpsilon && v <= kMarginEpsilon) return std::nullopt;
    return v;
}

// Two positive margins give the larger, two negative ones the more negative, and mixed signs are
// added: 1.5 and 0.5 give 1.5, -1 and -0.5 give -1, 1.5 and -0.5 give 1. A pair that cancels, such
// as 1 and -1, comes back absent.
Margin collapseMarginPair(double a, double b) {
    if (a >= 0 && b >= 0) return marginOrAbsent(std::max(a, b));
    if (a <= 0 && b <= 0) return marginOrAbsent(std::min(a, b));
    return marginOrAbsent(a + b);
}

// Only lh values take part in collapsing. A margin in another unit reads as absent, the same as a
// missing property or one that cannot be measured.
Margin extractMarginPtr(const model::StructValue& props, model::KFXSymbol sym) {
    const model::Value* v = props.Find(sym);
    if (v == nullptr) return std::nullopt;
    const auto m = model::measureParts(*v);
    if (!m || m->unit != model::SymUnitLh) return std::nullopt;
    return marginOrAbsent(m->value);
}

// ---- nodes and tree ----

std::uint32_t ContentTree::valueIndex(double v) {
    // Each distinct value is stored once and nodes refer to it by index. The key is the bit
    // pattern, so 0.0 and -0.0 get separate slots. The size of values_ before the insertion is the
    // index the new value will get, so the push below must follow at once.
    const auto [at, added] =
        valueIndexes_.try_emplace(std::bit_cast<std::uint64_t>(v), static_cast<std::uint32_t>(values_.size()));
    if (added) values_.push_back(v);
    return at->second;
}

// Creates the root as node 0. It is listed as its own parent only to keep parents_ in step with
// nodes_; Finish starts at node 1 and so never counts the root as a child.
ContentTree::ContentTree(std::deque<ContentRef>* entries) : entries_(entries) {
    nodes_.emplace_back();
    parents_.push_back(kRoot);
    containerOrders_.push_back(0);
}

// The extra 1 is the root, which the constructor has already added.
void ContentTree::Reserve(std::size_t containers, std::size_t entries) {
    nodes_.reserve(1 + containers + entries);
    parents_.reserve(1 + containers + entries);
    containerOrders_.reserve(1 + containers);
}

// The id is the node's position in nodes_, so parents_ has to grow by one with every node added.
// The parent must be the root or a container, because Finish counts children in a field that an
// entry uses for its child index.
NodeID ContentTree::AddContainer(NodeID parent, story::ContainerKind kind, story::ContainerFlags flags,
                                 std::int64_t entryOrder) {
    const auto id = static_cast<NodeID>(nodes_.size());
    ContentNode& n = nodes_.emplace_back();
    n.kind = static_cast<std::uint8_t>(kind);
    n.flags = static_cast<std::uint16_t>(flags);
    parents_.push_back(parent);
    // containerOrders_ is looked up by node id, so the ids taken by entries need filler slots;
    // order() reads an entry's own order from its ContentRef instead.
    containerOrders_.resize(id);  // a no-op unless entries came first
    containerOrders_.push_back(entryOrder);
    return id;
}

// An entry reuses the two fields that describe a container's child range: a is the index into the
// entries, b the index into that entry's childRefs, or kTopLevel for the entry itself. Null
// margins leave the node without any.
NodeID ContentTree::AddEntry(NodeID parent, std::uint32_t index, std::uint32_t childIndex,
                             const EntryMargins* margins) {
    const auto id = static_cast<NodeID>(nodes_.size());
    ContentNode& n = nodes_.emplace_back();
    n.a = index;
    n.b = childIndex;
    // Must be set before the Entry call below, which returns null for a node not marked as an
    // entry.
    n.bits = ContentNode::kEntry;
    const ContentRef& ref = *Entry(id);
    if (margins != nullptr) {
        At(id).SetTop(margins->top);
        At(id).SetBottom(margins->bottom);
        if (margins->breakAfterAvoid) n.bits |= ContentNode::kBreakAfterAvoid;
    }
    if (ref.StripMarginBottom) n.bits |= ContentNode::kStripMarginBottom;
    if (ref.IsFloatImage) n.bits |= ContentNode::kFloatImage;
    parents_.push_back(parent);
    return id;
}

// Replaces whatever margins the container already had, even with absent ones, since the wrapper's
// style decides them. The recorded pair lets applyCollapsedMargins write the outcome back to the
// entry at index.
void ContentTree::SetWrapper(NodeID container, std::uint32_t index, Margin top, Margin bottom) {
    Node c = At(container);
    c.SetTop(top);
    c.SetBottom(bottom);
    nodes_[container].bits |= ContentNode::kWrapper;
    wrappers_.emplace_back(index, container);
}

// Call once, after the last node is added, because the parent links are released at the end.
// Example: container 1 under the root, entries 2 and 3 in it, entry 4 under the root. The root
// gets a range of 2 starting at 0, container 1 a range of 2 starting at 2, and kids_ becomes 1, 4,
// 2, 3.
void ContentTree::Finish() {
    // Count each container's children, give each its range, then fill the ranges in the
    // order the nodes were added; b counts up again as a range fills.
    for (NodeID id = 1; id < nodes_.size(); ++id) ++nodes_[parents_[id]].b;
    std::uint32_t at = 0;
    for (ContentNode& n : nodes_) {
        // In an entry a and b locate its ContentRef and must not be overwritten.
        if (n.IsEntry()) continue;
        n.a = at;
        at += n.b;
        n.b = 0;
    }
    kids_.resize(at);
    for (NodeID id = 1; id < nodes_.size(); ++id) {
        ContentNode& p = nodes_[parents_[id]];
        kids_[p.a + p.b++] = id;
    }
    for (const ContentNode& n : nodes_) {
        if (n.IsEntry() || n.b < 2) continue;
        const auto first = kids_.begin() + n.a, last = first + n.b;
        const auto before = [this](NodeID x, NodeID y) { return order(x) < order(y); };
        // Nodes of equal order stay as they were added. buildContentTree adds containers first, so
        // on a tie a container comes before an entry.
        if (!std::is_sorted(first, last, before)) std::stable_sort(first, last, before);
    }
    // Swapping with an empty vector gives the memory back, which clear would not. From here on
    // order() can no longer be asked about a container.
    std::vector<NodeID>().swap(parents_);
    std::vector<std::int64_t>().swap(containerOrders_);
}

std::int64_t ContentTree::order(NodeID id) const {
    return nodes_[id].IsEntry() ? Entry(id)->EntryOrder : containerOrders_[id];
}

// Returns null for a container. Otherwise the pointer leads into the builder's own entries, so
// changes made through it are changes to the storyline, and it depends on those entries keeping
// their positions.
ContentRef* ContentTree::Entry(NodeID id) const {
    const ContentNode& n = nodes_[id];
    if (!n.IsEntry()) return nullptr;
    ContentRef& e = (*entries_)[n.a];
    return n.b == ContentNode::kTopLevel ? &e : &e.childRefs[n.b];
}

// A positive EID is preferred; without one the position is used, so child 1 of entry 3 is named
// idx=3.1.
std::string ContentTree::TraceID(NodeID id) const {
    const ContentNode& n = nodes_[id];
    if (!n.IsEntry()) return fmt::format("container({})", String(n.Kind()));
    if (const std::int64_t eid = Entry(id)->EID; eid > 0) return fmt::format("eid={}", eid);
    if (n.ChildIndex() >= 0) return fmt::format("idx={}.{}", n.Index(), n.ChildIndex());
    return fmt::format("idx={}", n.Index());
}

std::vector<NodeID> ContentTree::EntryNodes() const {
    std::vector<NodeID> out;
    ForEachEntry([&out](NodeID id) { out.push_back(id); });
    return out;
}

// The caller passes the margins from before a change, while the ones after it are read from the
// node here. It therefore has to be called once the change is complete.
void ContentTree::trace(std::string_view type, NodeID node, Margin beforeMT, Margin beforeMB,
                        NodeID container) const {
    if (!tracing()) return;
    const ContentNode& n = nodes_[node];
    const auto value = [this](std::uint32_t at) { return values_[at]; };
    const Margin top = n.Is(ContentNode::kHasTop) ? Margin(value(n.top)) : std::nullopt;
    const Margin bottom = n.Is(ContentNode::kHasBottom) ? Margin(value(n.bottom)) : std::nullopt;
    Tracer->TraceMarginCollapse(type, TraceID(node), beforeMT, beforeMB, top, bottom,
                                String(nodes_[container].Kind()));
}

// ---- the per-container pass ----

void ContentTree::collapseNodeWithContext(NodeID node, bool isLastChildOfParent, bool isAtStorylineEnd) {
    // Tops are handled on the way down and bottoms on the way up. A top pushed into a first child
    // that is a container can then be passed further down by the recursion, and a bottom pulled
    // out of a deep last child can climb one level at each return.
    const std::span<const NodeID> kids = Children(node);
    if (kids.empty()) return;
    stripMarkedMarginBottom(node);
    collapseEmptyNodes(node);
    collapseSiblings(node);
    collapseFirstChild(node);
    const std::size_t n = kids.size();
    for (std::size_t k = 0; k < n; ++k) {
        const bool last = k + 1 == n;
        // A child lies at the storyline's end only if it and all its ancestors are last children.
        collapseNodeWithContext(kids[k], last, isAtStorylineEnd && last);
    }
    stripMiddleMarginBottom(node);
    collapseLastChildWithContext(node, isLastChildOfParent, isAtStorylineEnd);
    // The recursion and the last-child step may have given children new bottoms, which have not
    // yet met the sibling that follows.
    collapseSiblings(node);
}

// Applies the empty-line marks of the entries before any collapsing, so that the later steps work
// with the adjusted values.
void ContentTree::stripMarkedMarginBottom(NodeID container) {
    const std::span<const NodeID> kids = Children(container);
    for (std::size_t k = 0; k < kids.size(); ++k) {
        Node c = At(kids[k]);
        const ContentRef* entry = Entry(kids[k]);
        if (entry == nullptr) continue;  // a container carries no marks
        // The mark is a minimum: with a mark of 1, a top of 0.5 becomes 1 and a top of 1.5 stays.
        if (const Margin top = entry->EmptyLineMarginTop(); top && c.Top().value_or(0) < *top) {
            const Margin mt = c.Top(), mb = c.Bottom();
            c.SetTop(marginOrAbsent(*top));
            trace("emptyline-mt", kids[k], mt, mb, container);
        }
        // A replacement bottom wins over the strip mark; an entry with both keeps the replacement
        // and passes nothing on.
        if (const Margin bottom = entry->EmptyLineMarginBottom()) {
            const Margin mt = c.Top(), mb = c.Bottom();
            c.SetBottom(bottom);
            trace("emptyline-mb-before-image", kids[k], mt, mb, container);
        } else if (c.Is(ContentNode::kStripMarginBottom) && !c.Is(ContentNode::kFloatImage)) {
            const Margin transfer = entry->StripMarginBottomTransfer();
            // An explicit transfer amount takes precedence over the bottom being removed, which
            // must be read before it is cleared.
            const double t = transfer ? *transfer : c.Bottom().value_or(0);
            const Margin mt = c.Top(), mb = c.Bottom();
            c.SetBottom(std::nullopt);
            trace("strip-emptyline-prev", kids[k], mt, mb, container);
            // The next sibling takes the larger value, not the sum: 1.2 passed to a top of 0.5
            // gives 1.2, while a top of 2 is left alone. After the last child there is nobody to
            // receive it, and the margin is dropped.
            if (t > 0 && k + 1 < kids.size()) {
                Node d = At(kids[k + 1]);
                if (t > d.Top().value_or(0)) {
                    const Margin dmt = d.Top(), dmb = d.Bottom();
                    d.SetTop(marginOrAbsent(t));
                    trace("transfer-stripped-mb", kids[k + 1], dmt, dmb, container);
                }
            }
        }
    }
}

// An empty node has nothing between its top and bottom, so they collapse into one margin kept as
// the bottom: 1 and 0.5 leave a bottom of 1 and no top. Running before collapseSiblings lets that
// bottom meet the next node.
void ContentTree::collapseEmptyNodes(NodeID container) {
    for (NodeID id : Children(container)) {
        Node c = At(id);
        if (!c.IsEmpty()) continue;
        const double top = c.Top().value_or(0), bottom = c.Bottom().value_or(0);
        if (top == 0 && bottom == 0) continue;
        const Margin mt = c.Top(), mb = c.Bottom();
        c.SetBottom(collapseMarginPair(top, bottom));
        c.SetTop(std::nullopt);
        trace("empty", id, mt, mb, container);
    }
}

// Leaves the margin above the container on one of the two nodes. In title block mode the child's
// top is discarded. A wrapper takes the child's top, since its own entry can carry it. A plain
// container hands its top down, because applyCollapsedMargins writes only to wrappers and entries.
void ContentTree::collapseFirstChild(NodeID container) {
    Node p = At(container);
    const std::span<const NodeID> kids = Children(container);
    if (kids.empty() || p.PreventsCollapseTop()) return;
    Node f = At(kids.front());
    const Margin mt = f.Top(), mb = f.Bottom();
    if (p.IsTitleBlockMode()) {
        f.SetTop(std::nullopt);
        trace("first-child", kids.front(), mt, mb, container);
    } else if (p.HasWrapper()) {
        if (!f.Top()) return;
        p.SetTop(Merged(f.Top(), p.Top()));
        f.SetTop(std::nullopt);
        trace("first-child", kids.front(), mt, mb, container);
    } else {
        if (!p.Top()) return;
        f.SetTop(Merged(p.Top(), f.Top()));
        p.SetTop(std::nullopt);
        trace("first-child", kids.front(), mt, mb, container);
    }
}

// Decides who keeps the bottom margin the container shares with its last child. The branches are
// tried in order, so a container that transfers its bottom but is itself a last child goes on to
// the later cases. Title blocks move nothing either way.
void ContentTree::collapseLastChildWithContext(NodeID container, bool isLastChildOfParent, bool isAtStorylineEnd) {
    Node p = At(container);
    const std::span<const NodeID> kids = Children(container);
    if (kids.empty() || p.PreventsCollapseBottom() || p.IsTitleBlockMode()) return;
    Node l = At(kids.back());
    const Margin mt = l.Top(), mb = l.Bottom();
    auto pushDown = [&] {
        if (!p.Bottom()) return;
        l.SetBottom(Merged(p.Bottom(), l.Bottom()));
        p.SetBottom(std::nullopt);
        trace("last-child", kids.back(), mt, mb, container);
    };
    auto pullUp = [&] {
        if (!l.Bottom()) return;
        p.SetBottom(Merged(l.Bottom(), p.Bottom()));
        l.SetBottom(std::nullopt);
        trace("last-child", kids.back(), mt, mb, container);
    };
    if (p.ForceTransfersMBToLastChild()) {
        pushDown();
    } else if (p.TransfersMBToLastChild() && !isLastChildOfParent) {
        pushDown();
    } else if (p.Kind() == ContainerRoot) {
        // Nothing carries the root's margins.
    } else if (!p.HasWrapper() && isAtStorylineEnd) {
        // No later sibling can take this bottom, and a plain container has no entry to write it
        // to, so it goes to the last child.
        pushDown();
    } else if (!l.Is(ContentNode::kFloatImage)) {
        // A floating image keeps its own bottom; from other last children it rises to the
        // container, where the parent's second sibling pass can merge it with what follows.
        pullUp();
    }
}

// Discards the bottoms instead of moving them, for every child but the last. The first sibling
// pass has by then merged those that met a top, so this removes what was left or came up during
// the recursion.
void ContentTree::stripMiddleMarginBottom(NodeID container) {
    const std::span<const NodeID> kids = Children(container);
    if (!nodes_[container].StripsMiddleMarginBottom() || kids.size() < 2) return;
    for (std::size_t k = 0; k + 1 < kids.size(); ++k) {
        Node c = At(kids[k]);
        if (!c.Bottom()) continue;
        const Margin mt = c.Top(), mb = c.Bottom();
        c.SetBottom(std::nullopt);
        trace("strip-middle-mb", kids[k], mt, mb, container);
    }
}

// Goes through neighbouring pairs from left to right and, where it merges, keeps the result as the
// top of the later node. Between two entries this needs both margins: if the second has no top,
// the first keeps its bottom.
void ContentTree::collapseSiblings(NodeID container) {
    const std::span<const NodeID> kids = Children(container);
    for (std::size_t k = 0; k + 1 < kids.size(); ++k) {
        const NodeID cid = kids[k], did = kids[k + 1];
        Node c = At(cid);
        Node d = At(did);
        // Saved before any change, since the traces report these as the earlier values.
        const Margin dmt = d.Top(), dmb = d.Bottom();
        if (c.IsContainer()) {
            if (c.IsTitleBlockMode()) {
                // The margin goes to the first entry down the next sibling's first
                // children, unless the sibling is a container with a top margin of its own.
                std::optional<NodeID> target = did;
                if (!d.IsEntry() && !d.Top()) {
                    target.reset();
                    for (NodeID n = did;;) {
                        if (nodes_[n].IsEntry()) {
                            target = n;
                            break;
                        }
                        const std::span<const NodeID> under = Children(n);
                        // The chain ended in a container without children, so there is no entry to
                        // take the margin and the title block keeps its bottom.
                        if (under.empty()) break;
                        n = under.front();
                    }
                }
                // A target without a top of its own receives nothing, and the bottom stays on the
                // title block.
                if (target && c.Bottom() && At(*target).Top()) {
                    Node t = At(*target);
                    t.SetTop(collapseMarginPair(*c.Bottom(), *t.Top()));
                    c.SetBottom(std::nullopt);
                    trace("sibling", did, dmt, dmb, container);
                }
            } else if (c.TransfersMBToLastChild()) {
                // Here a bottom is dropped only if the next top already covers it, and the top
                // does not change: 0.5 against 1 disappears, 1.5 against 1 leaves both in place.
                if (c.Bottom() && d.Top() && *c.Bottom() <= *d.Top()) {
                    const Margin mt = c.Top(), mb = c.Bottom();
                    c.SetBottom(std::nullopt);
                    trace("container-sibling-absorb-mb", cid, mt, mb, container);
                }
                // The same test for the last child, where collapseLastChildWithContext may have
                // put the container's bottom by the second pass.
                if (const std::span<const NodeID> under = Children(cid); !under.empty() && d.Top()) {
                    Node l = At(under.back());
                    if (l.Bottom() && *l.Bottom() <= *d.Top()) {
                        const Margin mt = l.Top(), mb = l.Bottom();
                        l.SetBottom(std::nullopt);
                        trace("through-container-absorb-mb", under.back(), mt, mb, container);
                    }
                }
            } else if (c.Bottom()) {
                // Moves even if the next sibling has no top, unlike between two entries, because a
                // plain container's own bottom would not be written out.
                d.SetTop(Merged(c.Bottom(), d.Top()));
                c.SetBottom(std::nullopt);
                trace("sibling", did, dmt, dmb, container);
            }
            continue;
        }
        // Margins next to a floating image do not collapse, whichever side it is on.
        if (c.Is(ContentNode::kFloatImage) || d.Is(ContentNode::kFloatImage)) continue;
        // The margins come out as they would from the two steps below; the separate branch gives
        // the trace its own event name.
        if (c.Is(ContentNode::kBreakAfterAvoid) && c.Bottom() && d.IsContainer()) {
            const Margin mt = c.Top(), mb = c.Bottom();
            d.SetTop(Merged(c.Bottom(), d.Top()));
            c.SetBottom(std::nullopt);
            trace("break-after-avoid-to-container", cid, mt, mb, container);
            trace("sibling", did, dmt, dmb, container);
            continue;
        }
        if (c.Bottom() && d.Top()) {
            const Margin mt = c.Top(), mb = c.Bottom();
            d.SetTop(collapseMarginPair(*c.Bottom(), *d.Top()));
            c.SetBottom(std::nullopt);
            trace("sibling-collapse", cid, mt, mb, container);
            trace("sibling", did, dmt, dmb, container);
        }
        // A bottom still present here means the container had no top, so nothing is overwritten.
        if (c.Bottom() && d.IsContainer()) {
            const Margin mt = c.Top(), mb = c.Bottom();
            d.SetTop(c.Bottom());
            c.SetBottom(std::nullopt);
            trace("content-to-container-sibling", cid, mt, mb, container);
            trace("sibling", did, dmt, dmb, container);
        }
    }
}

// ---- the builder's side: capture, tree, apply ----

const StorylineBuilder::styleMargins* StorylineBuilder::marginsOf(const std::string& style) {
    // Looks up a style's margins by name, caching them until the resolution epoch changes. Null
    // means no registry, an empty name or an unknown style.
    if (styles_ == nullptr || style.empty()) return nullptr;
    if (marginsEpoch_ != styles_->ResolutionEpoch()) {
        marginsByStyle_.clear();
        marginsEpoch_ = styles_->ResolutionEpoch();
    }
    if (auto it = marginsByStyle_.find(style); it != marginsByStyle_.end()) return &it->second;
    const style::StyleDef* def = styles_->Find(style);
    if (def == nullptr) return nullptr;
    const std::shared_ptr<const model::StructValue> resolved = styles_->ResolvedProperties(*def);
    styleMargins m;
    m.props = resolved;
    m.top = extractMarginPtr(*resolved, model::SymMarginTop);
    m.bottom = extractMarginPtr(*resolved, model::SymMarginBottom);
    const model::Value* breakAfter = resolved->Find(model::SymYjBreakAfter);
    const auto sym = breakAfter != nullptr ? model::symbolIDFromAny(*breakAfter) : std::nullopt;
    m.breakAfterAvoid = sym && *sym == model::SymAvoid;
    // A traced run records every resolution as it is made.
    if (style::TraceEnabled(styles_->Tracer())) {
        // A single slot serves all styles while tracing, so the next call overwrites what an
        // earlier pointer refers to. Callers must finish with one result before asking for
        // another.
        marginsTraced_ = m;
        return &marginsTraced_;
    }
    return &marginsByStyle_.emplace(style, m).first->second;
}

// The results are thrown away: deeper references get no nodes, and the calls serve only to resolve
// their styles. A child whose style is not found ends its branch.
void StorylineBuilder::marginsOfNested(const ContentRef& ref) {
    for (const auto& child : ref.childRefs)
        if (marginsOf(child.Style) != nullptr) marginsOfNested(child);
}

ContentTree StorylineBuilder::buildContentTree() {
    // The tree refers to the entries by position, so entries and their childRefs must not be moved
    // or removed while it is in use.
    ContentTree tree(&contentEntries_);
    if (styles_ != nullptr) tree.Tracer = styles_->Tracer();
    constexpr NodeID kNone = UINT32_MAX;

    std::size_t entries = 0;
    // A wrapper gets no entry node of its own, as its container stands for it, so only its
    // children count.
    for (const auto& e : contentEntries_) entries += e.childRefs.empty() ? 1 : e.childRefs.size();
    tree.Reserve(containerHierarchy_.size(), entries);

    // The containers in the order they were opened (each after its parent): container id
    // k is node k. An entry naming a container the builder never opened lies at the root.
    const std::size_t containers = containerHierarchy_.size();
    // With three containers, ids 0 to 3 are accepted, 0 being the root; -1 or 4 gives kNone, which
    // parentOf turns into the root.
    auto container = [containers](std::int64_t id) -> NodeID {
        return id >= 0 && std::uint64_t(id) <= containers ? NodeID(id) : kNone;
    };
    auto parentOf = [&](std::int64_t id) {
        const NodeID n = container(id);
        return n != kNone ? n : ContentTree::kRoot;
    };
    // All containers must be added before the first entry, or container id k would no longer be
    // node k.
    for (std::size_t i = 0; i < containers; ++i) {
        const containerHierarchyInfo& info = containerHierarchy_[i];
        const std::int64_t id = std::int64_t(i) + 1;
        const NodeID n = tree.AddContainer(parentOf(info.parentID), info.kind, info.flags, info.entryOrder);
        if (auto m = containerMarginsMap_.find(id);
            m != containerMarginsMap_.end() && (m->second.marginTop != 0 || m->second.marginBottom != 0)) {
            tree.At(n).SetTop(marginOrAbsent(m->second.marginTop));
            tree.At(n).SetBottom(marginOrAbsent(m->second.marginBottom));
        }
    }

    // The entries' margins are read from their resolved styles, each entry's before its
    // children's (and a wrapper without a style of its own gives its children none).
    for (std::size_t i = 0; i < contentEntries_.size(); ++i) {
        const ContentRef& e = contentEntries_[i];
        const auto index = static_cast<std::uint32_t>(i);
        const styleMargins* m = marginsOf(e.Style);
        if (e.childRefs.empty()) {
            tree.AddEntry(parentOf(e.ContainerID), index, ContentNode::kTopLevel, m);
            continue;
        }
        // A wrapper: its style carries its container's margins. The root is never one.
        if (const NodeID c = container(e.childRefs.front().ContainerID); c != kNone && c != ContentTree::kRoot)
            tree.SetWrapper(c, index, m != nullptr ? m->top : Margin(), m != nullptr ? m->bottom : Margin());
        // Kept as a flag because m may point at the shared tracing slot, which the lookups for the
        // children overwrite.
        const bool withMargins = m != nullptr;
        for (std::size_t j = 0; j < e.childRefs.size(); ++j) {
            const ContentRef& child = e.childRefs[j];
            const styleMargins* cm = withMargins ? marginsOf(child.Style) : nullptr;
            tree.AddEntry(parentOf(child.ContainerID), index, static_cast<std::uint32_t>(j), cm);
            if (cm != nullptr) marginsOfNested(child);
        }
    }
    tree.Finish();
    return tree;
}

// The root counts as lying at the storyline's end but not as a last child. Entries keep their
// styles until the returned tree is given to applyCollapsedMargins.
ContentTree StorylineBuilder::CollapseMargins() {
    ContentTree tree = buildContentTree();
    tree.collapseNodeWithContext(ContentTree::kRoot, false, true);
    return tree;
}

// Writes the collapsed margins back as styles. Entries whose style cannot be found are left as
// they are.
void StorylineBuilder::applyCollapsedMargins(ContentTree& tree) {
    if (styles_ == nullptr) return;
    auto apply = [&](ContentRef& entry, ContentTree::Node node) {
        const styleMargins* m = marginsOf(entry.Style);
        if (m == nullptr) return;
        const Margin top = node.Top(), bottom = node.Bottom();
        // Unchanged margins keep the existing style, so no needless variant is registered.
        if (SameMargin(m->top, top) && SameMargin(m->bottom, bottom)) return;
        // Works on a copy, since the resolved properties are shared with the margin cache.
        model::StructValue props = *m->props;
        auto set = [&props](model::KFXSymbol sym, const Margin& m) {
            // An absent or zero margin removes the property, so a value from the old style does
            // not survive.
            if (m && *m != 0)
                props.Set(sym, model::DimensionValue(*m, model::SymUnitLh));
            else
                props.Delete(sym);
        };
        set(model::SymMarginTop, top);
        set(model::SymMarginBottom, bottom);
        std::string name = styles_->RegisterResolved(std::move(props), styles_->Usage(entry.Style), true);
        // The raw entry holds its own style reference and has to change together with entry.Style.
        if (entry.RawEntry) entry.RawEntry->Set(model::SymStyle, model::SymbolByNameValue{name});
        // Has to come before the assignment below, while entry.Style still holds the old name.
        if (style::StyleTracer* t = styles_->Tracer(); style::TraceEnabled(t))
            t->TraceStyleVariant(entry.Style, name, top, bottom);
        entry.Style = intern(name);
    };
    // Wrappers need their own loop: their margins sit on container nodes, which ForEachEntry does
    // not supply as entries.
    for (const auto& [index, node] : tree.Wrappers()) apply(contentEntries_[index], tree.At(node));
    tree.ForEachEntry([&](NodeID id) { apply(*tree.Entry(id), tree.At(id)); });
}

}  // namespace zevo::convert::kfx::story
