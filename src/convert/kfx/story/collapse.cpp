#include "convert/kfx/story/collapse.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "convert/kfx/model/numbers.h"
#include "convert/kfx/model/readers.h"
#include "convert/kfx/story/builder.h"

namespace zevo::convert::kfx::story {

namespace {

constexpr double kMarginEpsilon = 1e-9;

// Merge x into y: y := collapse(x, y) when y is present, else y := x.
void MergeInto(Margin x, Margin& y) {
    if (!x) return;
    y = y ? collapseMarginPair(*x, *y) : x;
}

bool SameMargin(const Margin& a, const Margin& b) {
    if (!a && !b) return true;
    return a && b && std::abs(*a - *b) <= kMarginEpsilon;
}

}  // namespace

Margin marginOrAbsent(double v) {
    if (v >= -kMarginEpsilon && v <= kMarginEpsilon) return std::nullopt;
    return v;
}

Margin collapseMarginPair(double a, double b) {
    if (a >= 0 && b >= 0) return marginOrAbsent(std::max(a, b));
    if (a <= 0 && b <= 0) return marginOrAbsent(std::min(a, b));
    return marginOrAbsent(a + b);
}

Margin extractMarginPtr(const model::StructValue& props, model::KFXSymbol sym) {
    const model::Value* v = props.Find(sym);
    if (v == nullptr) return std::nullopt;
    const auto m = model::measureParts(*v);
    if (!m || m->unit != model::SymUnitLh) return std::nullopt;
    return marginOrAbsent(m->value);
}

// ---- nodes and tree ----

std::string ContentNode::TraceID() const {
    if (Entry == nullptr) return fmt::format("container({})", String(ContainerKind));
    if (EID > 0) return fmt::format("eid={}", EID);
    if (ChildIndex >= 0) return fmt::format("idx={}.{}", Index, ChildIndex);
    return fmt::format("idx={}", Index);
}

Margin ContentNode::StripMarginBottomTransfer() const {
    return Entry != nullptr ? Entry->StripMarginBottomTransfer : std::nullopt;
}
Margin ContentNode::EmptyLineMarginBottom() const {
    return Entry != nullptr ? Entry->EmptyLineMarginBottom : std::nullopt;
}
Margin ContentNode::EmptyLineMarginTop() const { return Entry != nullptr ? Entry->EmptyLineMarginTop : std::nullopt; }

ContentTree::ContentTree() { Root = NewNode(); }

ContentNode* ContentTree::NewNode() { return &nodes_.emplace_back(); }

void sortChildrenByEntryOrder(ContentNode* node) {
    std::stable_sort(node->Children.begin(), node->Children.end(),
                     [](const ContentNode* a, const ContentNode* b) { return a->EntryOrder < b->EntryOrder; });
    for (ContentNode* c : node->Children) sortChildrenByEntryOrder(c);
}

std::vector<ContentNode*> ContentTree::AllContentNodes() const {
    std::vector<ContentNode*> out;
    collectContentNodes(Root, out);
    return out;
}

ContentNode* ContentTree::Node(std::int64_t index, std::int64_t childIndex) const {
    for (ContentNode* n : AllContentNodes())
        if (n->Index == index && n->ChildIndex == childIndex) return n;
    return nullptr;
}

void ContentTree::collectContentNodes(const ContentNode* node, std::vector<ContentNode*>& out) const {
    for (ContentNode* c : node->Children) {
        if (c->Entry != nullptr) out.push_back(c);
        collectContentNodes(c, out);
    }
}

void ContentTree::trace(std::string_view type, const ContentNode* node, Margin beforeMT, Margin beforeMB,
                        const ContentNode* container) const {
    if (!tracing()) return;
    Tracer->TraceMarginCollapse(type, node->TraceID(), beforeMT, beforeMB, node->MarginTop, node->MarginBottom,
                                String(container->ContainerKind));
}

// ---- the per-container pass ----

void ContentTree::collapseNodeWithContext(ContentNode* node, bool isLastChildOfParent, bool isAtStorylineEnd) {
    if (node->Children.empty()) return;
    stripMarkedMarginBottom(node);
    collapseEmptyNodes(node);
    collapseSiblings(node);
    collapseFirstChild(node);
    const std::size_t n = node->Children.size();
    for (std::size_t k = 0; k < n; ++k) {
        const bool last = k + 1 == n;
        collapseNodeWithContext(node->Children[k], last, isAtStorylineEnd && last);
    }
    stripMiddleMarginBottom(node);
    collapseLastChildWithContext(node, isLastChildOfParent, isAtStorylineEnd);
    collapseSiblings(node);
}

void ContentTree::stripMarkedMarginBottom(ContentNode* container) {
    auto& kids = container->Children;
    for (std::size_t k = 0; k < kids.size(); ++k) {
        ContentNode* c = kids[k];
        if (const Margin top = c->EmptyLineMarginTop(); top && c->MarginTop.value_or(0) < *top) {
            const Margin mt = c->MarginTop, mb = c->MarginBottom;
            c->MarginTop = marginOrAbsent(*top);
            trace("emptyline-mt", c, mt, mb, container);
        }
        if (const Margin bottom = c->EmptyLineMarginBottom()) {
            const Margin mt = c->MarginTop, mb = c->MarginBottom;
            c->MarginBottom = bottom;
            trace("emptyline-mb-before-image", c, mt, mb, container);
        } else if (c->StripMarginBottom && !c->IsFloatImage) {
            const Margin transfer = c->StripMarginBottomTransfer();
            const double t = transfer ? *transfer : c->MarginBottom.value_or(0);
            const Margin mt = c->MarginTop, mb = c->MarginBottom;
            c->MarginBottom.reset();
            trace("strip-emptyline-prev", c, mt, mb, container);
            if (t > 0 && k + 1 < kids.size()) {
                ContentNode* d = kids[k + 1];
                if (t > d->MarginTop.value_or(0)) {
                    const Margin dmt = d->MarginTop, dmb = d->MarginBottom;
                    d->MarginTop = marginOrAbsent(t);
                    trace("transfer-stripped-mb", d, dmt, dmb, container);
                }
            }
        }
    }
}

void ContentTree::collapseEmptyNodes(ContentNode* container) {
    for (ContentNode* c : container->Children) {
        if (!c->IsEmpty()) continue;
        const double top = c->MarginTop.value_or(0), bottom = c->MarginBottom.value_or(0);
        if (top == 0 && bottom == 0) continue;
        const Margin mt = c->MarginTop, mb = c->MarginBottom;
        c->MarginBottom = collapseMarginPair(top, bottom);
        c->MarginTop.reset();
        trace("empty", c, mt, mb, container);
    }
}

void ContentTree::collapseFirstChild(ContentNode* container) {
    if (container->Children.empty() || container->PreventsCollapseTop()) return;
    ContentNode* f = container->Children.front();
    const Margin mt = f->MarginTop, mb = f->MarginBottom;
    if (container->IsTitleBlockMode()) {
        f->MarginTop.reset();
        trace("first-child", f, mt, mb, container);
    } else if (container->HasWrapper) {
        if (!f->MarginTop) return;
        MergeInto(f->MarginTop, container->MarginTop);
        f->MarginTop.reset();
        trace("first-child", f, mt, mb, container);
    } else {
        if (!container->MarginTop) return;
        MergeInto(container->MarginTop, f->MarginTop);
        container->MarginTop.reset();
        trace("first-child", f, mt, mb, container);
    }
}

void ContentTree::collapseLastChildWithContext(ContentNode* container, bool isLastChildOfParent,
                                               bool isAtStorylineEnd) {
    if (container->Children.empty() || container->PreventsCollapseBottom() || container->IsTitleBlockMode()) return;
    ContentNode* l = container->Children.back();
    const Margin mt = l->MarginTop, mb = l->MarginBottom;
    auto pushDown = [&] {
        if (!container->MarginBottom) return;
        MergeInto(container->MarginBottom, l->MarginBottom);
        container->MarginBottom.reset();
        trace("last-child", l, mt, mb, container);
    };
    auto pullUp = [&] {
        if (!l->MarginBottom) return;
        MergeInto(l->MarginBottom, container->MarginBottom);
        l->MarginBottom.reset();
        trace("last-child", l, mt, mb, container);
    };
    if (container->ForceTransfersMBToLastChild()) {
        pushDown();
    } else if (container->TransfersMBToLastChild() && !isLastChildOfParent) {
        pushDown();
    } else if (container->ContainerKind == ContainerRoot) {
        // Nothing carries the root's margins.
    } else if (!container->HasWrapper && isAtStorylineEnd) {
        pushDown();
    } else if (!l->IsFloatImage) {
        pullUp();
    }
}

void ContentTree::stripMiddleMarginBottom(ContentNode* container) {
    if (!container->StripsMiddleMarginBottom() || container->Children.size() < 2) return;
    for (std::size_t k = 0; k + 1 < container->Children.size(); ++k) {
        ContentNode* c = container->Children[k];
        if (!c->MarginBottom) continue;
        const Margin mt = c->MarginTop, mb = c->MarginBottom;
        c->MarginBottom.reset();
        trace("strip-middle-mb", c, mt, mb, container);
    }
}

void ContentTree::collapseSiblings(ContentNode* container) {
    auto& kids = container->Children;
    for (std::size_t k = 0; k + 1 < kids.size(); ++k) {
        ContentNode* c = kids[k];
        ContentNode* d = kids[k + 1];
        const Margin dmt = d->MarginTop, dmb = d->MarginBottom;
        if (c->IsContainer()) {
            if (c->IsTitleBlockMode()) {
                ContentNode* target = d;
                if (d->Entry == nullptr && !d->MarginTop) {
                    target = nullptr;
                    for (ContentNode* n = d; n != nullptr;) {
                        if (n->Entry != nullptr) {
                            target = n;
                            break;
                        }
                        n = n->Children.empty() ? nullptr : n->Children.front();
                    }
                }
                if (target != nullptr && c->MarginBottom && target->MarginTop) {
                    target->MarginTop = collapseMarginPair(*c->MarginBottom, *target->MarginTop);
                    c->MarginBottom.reset();
                    trace("sibling", d, dmt, dmb, container);
                }
            } else if (c->TransfersMBToLastChild()) {
                if (c->MarginBottom && d->MarginTop && *c->MarginBottom <= *d->MarginTop) {
                    const Margin mt = c->MarginTop, mb = c->MarginBottom;
                    c->MarginBottom.reset();
                    trace("container-sibling-absorb-mb", c, mt, mb, container);
                }
                if (!c->Children.empty() && d->MarginTop) {
                    ContentNode* l = c->Children.back();
                    if (l->MarginBottom && *l->MarginBottom <= *d->MarginTop) {
                        const Margin mt = l->MarginTop, mb = l->MarginBottom;
                        l->MarginBottom.reset();
                        trace("through-container-absorb-mb", l, mt, mb, container);
                    }
                }
            } else if (c->MarginBottom) {
                MergeInto(c->MarginBottom, d->MarginTop);
                c->MarginBottom.reset();
                trace("sibling", d, dmt, dmb, container);
            }
            continue;
        }
        if (c->IsFloatImage || d->IsFloatImage) continue;
        if (c->HasBreakAfterAvoid && c->MarginBottom && d->IsContainer()) {
            const Margin mt = c->MarginTop, mb = c->MarginBottom;
            MergeInto(c->MarginBottom, d->MarginTop);
            c->MarginBottom.reset();
            trace("break-after-avoid-to-container", c, mt, mb, container);
            trace("sibling", d, dmt, dmb, container);
            continue;
        }
        if (c->MarginBottom && d->MarginTop) {
            const Margin mt = c->MarginTop, mb = c->MarginBottom;
            d->MarginTop = collapseMarginPair(*c->MarginBottom, *d->MarginTop);
            c->MarginBottom.reset();
            trace("sibling-collapse", c, mt, mb, container);
            trace("sibling", d, dmt, dmb, container);
        }
        if (c->MarginBottom && d->IsContainer()) {
            const Margin mt = c->MarginTop, mb = c->MarginBottom;
            d->MarginTop = c->MarginBottom;
            c->MarginBottom.reset();
            trace("content-to-container-sibling", c, mt, mb, container);
            trace("sibling", d, dmt, dmb, container);
        }
    }
}

// ---- the builder's side: capture, tree, apply ----

const StorylineBuilder::styleMargins* StorylineBuilder::marginsOf(const std::string& style) {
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
        marginsTraced_ = m;
        return &marginsTraced_;
    }
    return &marginsByStyle_.emplace(style, m).first->second;
}

void StorylineBuilder::captureMarginsForRef(ContentRef& ref) {
    const styleMargins* m = marginsOf(ref.Style);
    if (m == nullptr) return;
    ref.MarginTop = m->top;
    ref.MarginBottom = m->bottom;
    ref.HasBreakAfterAvoid = m->breakAfterAvoid;
    for (auto& child : ref.childRefs) captureMarginsForRef(child);
}

namespace {

void AddContentNode(ContentTree& tree, ContentNode* parent, ContentRef& ref, std::int64_t parentIndex,
                    std::int64_t childIndex) {
    ContentNode* n = tree.NewNode();
    n->Entry = &ref;
    n->Index = static_cast<std::int32_t>(parentIndex);
    n->ChildIndex = static_cast<std::int32_t>(childIndex);
    n->EID = ref.EID;
    n->IsImage = ref.Type == model::SymImage;
    n->MarginTop = ref.MarginTop;
    n->MarginBottom = ref.MarginBottom;
    n->HasBreakAfterAvoid = ref.HasBreakAfterAvoid;
    n->StripMarginBottom = ref.StripMarginBottom;
    n->IsFloatImage = ref.IsFloatImage;
    n->EntryOrder = ref.EntryOrder;
    n->Parent = parent != nullptr ? parent : tree.Root;
    n->Parent->Children.push_back(n);
}

}  // namespace

ContentTree StorylineBuilder::buildContentTree() {
    ContentTree tree;
    tree.Root->ContainerKind = ContainerRoot;
    if (styles_ != nullptr) tree.Tracer = styles_->Tracer();

    // The containers the entries name that this builder did not open (the first entry
    // naming one tells what it is), beside those it opened.
    std::map<std::int64_t, containerHierarchyInfo> learned;
    auto learn = [&](const ContentRef& r) {
        if (r.ContainerID != 0 && !containerHierarchy_.contains(r.ContainerID))
            learned.try_emplace(r.ContainerID, containerHierarchyInfo{r.ParentID, r.ContainerKind, r.ContainerFlags, 0});
    };
    for (const auto& e : contentEntries_) {
        learn(e);
        for (const auto& c : e.childRefs) learn(c);
    }

    // The container nodes by id: the builder numbers its containers from 1 on, so a
    // table holds them; ids beyond it (learned ones) go to a map.
    const std::int64_t topID = containerHierarchy_.empty() ? 0 : containerHierarchy_.rbegin()->first;
    const bool dense = topID >= 0 && std::uint64_t(topID) <= 2 * std::uint64_t(containerHierarchy_.size()) + 64;
    std::vector<ContentNode*> byID(dense ? std::size_t(topID) + 1 : 1, nullptr);
    byID[0] = tree.Root;
    std::map<std::int64_t, ContentNode*> byOtherID;
    auto container = [&](std::int64_t id) -> ContentNode* {
        if (id >= 0 && std::uint64_t(id) < byID.size()) return byID[std::size_t(id)];
        auto it = byOtherID.find(id);
        return it != byOtherID.end() ? it->second : nullptr;
    };

    // In ascending id, so a parent (opened before its children) is made first.
    auto opened = containerHierarchy_.begin();
    auto other = learned.begin();
    while (opened != containerHierarchy_.end() || other != learned.end()) {
        const bool mine = other == learned.end() || (opened != containerHierarchy_.end() && opened->first < other->first);
        const auto& [id, info] = mine ? *opened : *other;
        ContentNode* n = tree.NewNode();
        n->ContainerKind = info.kind;
        n->ContainerFlags = info.flags;
        n->EntryOrder = info.entryOrder;
        ContentNode* parent = container(info.parentID);
        n->Parent = parent != nullptr ? parent : tree.Root;
        if (auto m = containerMarginsMap_.find(id);
            m != containerMarginsMap_.end() && (m->second.marginTop != 0 || m->second.marginBottom != 0)) {
            n->MarginTop = marginOrAbsent(m->second.marginTop);
            n->MarginBottom = marginOrAbsent(m->second.marginBottom);
        }
        if (id >= 0 && std::uint64_t(id) < byID.size())
            byID[std::size_t(id)] = n;
        else
            byOtherID[id] = n;
        n->Parent->Children.push_back(n);
        if (mine)
            ++opened;
        else
            ++other;
    }

    for (std::size_t i = 0; i < contentEntries_.size(); ++i) {
        ContentRef& e = contentEntries_[i];
        const auto index = static_cast<std::int64_t>(i);
        if (e.childRefs.empty()) {
            AddContentNode(tree, container(e.ContainerID), e, index, -1);
            continue;
        }
        // A wrapper: its style carries its container's margins. The root is never one.
        if (ContentNode* c = container(e.childRefs.front().ContainerID); c != nullptr && c != tree.Root) {
            c->MarginTop = e.MarginTop;
            c->MarginBottom = e.MarginBottom;
            c->HasWrapper = true;
            tree.WrapperMap[index] = c;
        }
        for (std::size_t j = 0; j < e.childRefs.size(); ++j)
            AddContentNode(tree, container(e.childRefs[j].ContainerID), e.childRefs[j], index,
                           static_cast<std::int64_t>(j));
    }
    sortChildrenByEntryOrder(tree.Root);
    return tree;
}

ContentTree StorylineBuilder::CollapseMargins() {
    ContentTree tree = buildContentTree();
    tree.collapseNodeWithContext(tree.Root, false, true);
    return tree;
}

void StorylineBuilder::applyCollapsedMargins(ContentTree& tree) {
    if (styles_ == nullptr) return;
    auto apply = [&](ContentRef& entry, const ContentNode& node) {
        const styleMargins* m = marginsOf(entry.Style);
        if (m == nullptr) return;
        if (SameMargin(m->top, node.MarginTop) && SameMargin(m->bottom, node.MarginBottom)) return;
        model::StructValue props = *m->props;
        auto set = [&props](model::KFXSymbol sym, const Margin& m) {
            if (m && *m != 0)
                props.Set(sym, model::DimensionValue(*m, model::SymUnitLh));
            else
                props.Delete(sym);
        };
        set(model::SymMarginTop, node.MarginTop);
        set(model::SymMarginBottom, node.MarginBottom);
        std::string name = styles_->RegisterResolved(std::move(props), styles_->Usage(entry.Style), true);
        if (entry.RawEntry) entry.RawEntry->Set(model::SymStyle, model::SymbolByNameValue{name});
        if (style::StyleTracer* t = styles_->Tracer(); style::TraceEnabled(t))
            t->TraceStyleVariant(entry.Style, name, node.MarginTop, node.MarginBottom);
        entry.Style = std::move(name);
    };
    for (const auto& [index, node] : tree.WrapperMap)
        if (index >= 0 && static_cast<std::size_t>(index) < contentEntries_.size())
            apply(contentEntries_[static_cast<std::size_t>(index)], *node);
    for (const ContentNode* node : tree.AllContentNodes()) apply(*node->Entry, *node);
}

}  // namespace zevo::convert::kfx::story
