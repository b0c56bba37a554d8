/*
 * Collects the entries of one storyline in reading order and serialises them into a storyline
 * fragment and the section fragment that shows it. The Add methods and EndBlock hand their entries
 * to addEntry, which stamps them with container, order and pending marks and puts them into the
 * innermost open block or the top-level list. EIDs come from one counter and normally rise along
 * that list, which makes later replacement of style events a quick lookup. Building resolves the
 * styles left open, collapses margins and only then writes the entries out; the rvalue form
 * consumes them on the way.
 */
#include "convert/kfx/story/builder.h"

#include <algorithm>
#include <array>

#include "common/heap.h"
#include "common/panic.h"
#include "convert/kfx/model/numbers.h"
#include "convert/kfx/story/collapse.h"

namespace zevo::convert::kfx::story {

using model::KFXSymbol;
using model::ListValue;
using model::StructValue;
using model::SymbolByNameValue;
using model::Value;

namespace {

// The $155 entry struct of a ref with the given serialised children.
StructValue contentEntry(const ContentRef& ref, ListValue children);
StructValue takenEntry(ContentRef& ref, ListValue children);

}  // namespace

// The page template takes startEID itself and the counter begins one above it: with startEID 100
// the template is 100 and the first entry or block gets 101.
StorylineBuilder::StorylineBuilder(std::string storyName, std::string sectionName, std::int64_t startEID,
                                   style::StyleRegistry* styles)
    : name_(std::move(storyName)),
      sectionName_(std::move(sectionName)),
      styles_(styles),
      eidCounter_(startEID + 1),
      pageTemplateEID_(startEID) {}

StorylineBuilder NewStorylineBuilder(std::string storyName, std::string sectionName, std::int64_t startEID,
                                     style::StyleRegistry* styles) {
    return StorylineBuilder(std::move(storyName), std::move(sectionName), startEID, styles);
}

// A wrapper's EID is taken before those of its children, so the front entry's own EID is enough
// here. Without entries the counter's current value is returned.
std::int64_t StorylineBuilder::FirstEID() const {
    return contentEntries_.empty() ? eidCounter_ : contentEntries_.front().EID;
}

// The template's EID comes first, then the entries in document order. Ask for this before Build()
// &&, which empties the entry list and would leave the template's EID alone.
std::vector<std::int64_t> StorylineBuilder::AllEIDs() const {
    std::vector<std::int64_t> out{pageTemplateEID_};
    for (const auto& e : contentEntries_) {
        // A ready-made entry is read from its struct, because EIDs inside it, such as those of
        // inline images, are recorded nowhere else.
        if (e.RawEntry) {
            const auto ids = collectStructEIDs(*e.RawEntry);
            out.insert(out.end(), ids.begin(), ids.end());
            continue;
        }
        out.push_back(e.EID);
        // Wrappers are read through their serialised children, which EndBlock fills in.
        if (e.Children().Len() > 0) {
            const auto ids = collectChildEIDs(e.Children());
            out.insert(out.end(), ids.begin(), ids.end());
        }
    }
    // Kept for the book's position maps: without the room of its last doubling.
    out.shrink_to_fit();
    return out;
}

// ---- containers ----

void StorylineBuilder::EnterContainer(ContainerKind kind, ContainerFlags flags) {
    const std::int64_t id = ++containerIDCounter_;
    // Read before the push; afterwards the current container would be the new one itself.
    const std::int64_t parent = CurrentContainerID();
    marginContainerStack_.push_back(marginContainerInfo{id, kind, flags, 0, 0});
    // Containers and entries draw on the same counter, so their order numbers can be compared with
    // one another. The hierarchy record stays after the container is left, while the stack entry
    // goes.
    ++entryOrderCounter_;
    containerHierarchy_.push_back(containerHierarchyInfo{static_cast<std::int32_t>(parent),
                                                         static_cast<std::int32_t>(entryOrderCounter_), kind, flags});
}

void StorylineBuilder::ExitContainer() {
    if (!marginContainerStack_.empty()) marginContainerStack_.pop_back();
}

void StorylineBuilder::SetContainerMargins(double mt, double mb) {
    if (marginContainerStack_.empty()) return;
    auto& top = marginContainerStack_.back();
    top.marginMT = mt;
    top.marginMB = mb;
    // Also stored by id, so the margins can still be looked up once the container has left the
    // stack.
    containerMarginsMap_[top.id] = containerMargins{mt, mb};
}

std::pair<double, double> StorylineBuilder::GetContainerMargins(std::int64_t containerID) const {
    auto it = containerMarginsMap_.find(containerID);
    if (it == containerMarginsMap_.end()) return {0, 0};
    return {it->second.marginTop, it->second.marginBottom};
}

std::int64_t StorylineBuilder::CurrentContainerID() const {
    // 0 stands for being outside any container.
    return marginContainerStack_.empty() ? 0 : marginContainerStack_.back().id;
}
ContainerKind StorylineBuilder::CurrentContainerKind() const {
    return marginContainerStack_.empty() ? ContainerRoot : marginContainerStack_.back().kind;
}
ContainerFlags StorylineBuilder::CurrentContainerFlags() const {
    return marginContainerStack_.empty() ? 0 : marginContainerStack_.back().flags;
}
std::int64_t StorylineBuilder::ParentContainerID() const {
    const auto n = marginContainerStack_.size();
    return n < 2 ? 0 : marginContainerStack_[n - 2].id;
}

// ---- pending state ----

ContentRef* StorylineBuilder::previousEntry() {
    // Inside an open block only its own children count. The first entry of a block thus has no
    // previous entry, even when the storyline already holds some before the block.
    if (!blockStack_.empty()) {
        auto& children = blockStack_.back()->children;
        return children.empty() ? nullptr : &children.back();
    }
    return contentEntries_.empty() ? nullptr : &contentEntries_.back();
}

const ContentRef* StorylineBuilder::previousEntry() const {
    // The cast is sound because the other overload only looks the entry up and changes nothing.
    return const_cast<StorylineBuilder*>(this)->previousEntry();
}

bool StorylineBuilder::PreviousEntryIsImage() const {
    const ContentRef* p = previousEntry();
    return p != nullptr && p->Type == model::SymImage;
}

void StorylineBuilder::MarkPreviousEntryStripMB(std::optional<double> transfer) {
    if (ContentRef* p = previousEntry()) {
        p->StripMarginBottom = true;
        // The rare part is not created just to hold an absent value. If it exists already, the
        // assignment is still made, so that a call without a transfer clears an earlier one.
        if (transfer || p->rare) p->Rare().StripMarginBottomTransfer = transfer;
    }
}

void StorylineBuilder::SetPreviousEntryEmptyLineMarginBottom(double margin) {
    if (ContentRef* p = previousEntry()) p->Rare().EmptyLineMarginBottom = margin;
}

// ---- blocks ----

std::int64_t StorylineBuilder::StartBlock(std::string_view styleSpec, style::StyleRegistry* styles,
                                          const BlockOptions* opts) {
    // Taken before any child gets its EID, so the wrapper's is the lowest of the block, which the
    // order check in addEntry relies on. A block that ends up empty leaves this number unused.
    const std::int64_t eid = takeEID();
    ContainerKind kind = ContainerTitleBlock;
    ContainerFlags flags = FlagTitleBlockMode;
    if (opts != nullptr) {
        // A block cannot be of the root kind; it becomes a title block then, but keeps the flags
        // given in opts.
        kind = opts->Kind == ContainerRoot ? ContainerTitleBlock : opts->Kind;
        flags = opts->Flags;
    }
    EnterContainer(kind, flags);
    auto block = std::make_unique<BlockBuilder>();
    block->styleSpec = std::string(styleSpec);
    block->styles = styles;
    // This context outlives the block: EndBlock passes it on to the wrapper, against which the
    // children's styles are resolved at build time.
    block->ctx = style::NewStyleContext(styles).WithoutRootHorizontalMargins().Push("div", styleSpec);
    block->eid = eid;
    blockStack_.push_back(std::move(block));
    return eid;
}

void StorylineBuilder::EndBlock() {
    if (blockStack_.empty()) return;
    // The block leaves both stacks before the wrapper is added. Otherwise addEntry would put the
    // wrapper among its own block's children and stamp it with the container it stands for.
    std::unique_ptr<BlockBuilder> block = std::move(blockStack_.back());
    blockStack_.pop_back();
    ExitContainer();
    // Without children there is nothing to wrap, and pending marks stay for the next entry.
    if (block->children.empty()) return;
    ContentRef wrapper;
    wrapper.EID = block->eid;
    wrapper.Type = model::SymText;
    wrapper.StyleSpec = intern(block->styleSpec);
    ListValue children;
    children.Reserve(block->children.size());
    // Serialised before the refs are moved into the wrapper. This form serves readers such as
    // AllEIDs before the build; the build makes it again from childRefs, once styles and margins
    // are final.
    for (const auto& c : block->children) children.Add(NewContentEntry(c));
    wrapper.Rare().Children = std::move(children);
    wrapper.childRefs = std::move(block->children);
    wrapper.Rare().StyleCtx = block->ctx.PushBlock("", "");
    addEntry(std::move(wrapper));
}

// ---- entries ----

std::string StorylineBuilder::location() const { return sectionName_ + "/" + name_; }

// Gives equal strings one shared copy, since a long storyline repeats a few chunk names and styles
// over very many entries. A std::string is built only for a text not met before, and an empty text
// is not stored at all.
SharedText StorylineBuilder::intern(std::string_view s) {
    if (s.empty()) return {};
    // Entries in a row mostly name the same chunk or style.
    if (lastInterned_.view() == s) return lastInterned_;
    auto it = interned_.find(s);
    if (it == interned_.end()) it = interned_.emplace(std::string(s), SharedText(s)).first;
    lastInterned_ = it->second;
    return it->second;
}

void StorylineBuilder::traceAndRegister(std::string_view typeLabel, std::int64_t eid, const std::string& style,
                                        std::string_view spec, style::styleUsage usage, bool registerNow) {
    // No style yet, or no registry, means there is nothing to trace or register.
    if (style.empty() || styles_ == nullptr) return;
    if (style::StyleTracer* t = styles_->Tracer(); style::TraceEnabled(t))
        t->TraceAssign(typeLabel, std::to_string(eid), style, location(), spec);
    // Left out for an entry with a style spec, whose final style is known and resolved only at
    // build time.
    if (registerNow) styles_->ResolveStyle(style, usage);
}

// The one way into the storyline for every kind of entry. It takes the pending marks, so they land
// on the first entry added after they were set: within a new block that is the first child, not
// the wrapper, which arrives later.
std::int64_t StorylineBuilder::addEntry(ContentRef&& ref) {
    ref.ContainerID = static_cast<std::int32_t>(CurrentContainerID());
    ref.EntryOrder = static_cast<std::int32_t>(++entryOrderCounter_);
    if (auto m = consumePendingEmptyLineMarginTop()) ref.Rare().EmptyLineMarginTop = m;
    if (consumePendingFootnoteContent()) ref.FootnoteContent = true;
    const std::int64_t eid = ref.EID;
    // A child waits in its block and reaches the storyline inside the wrapper, so the order check
    // below is left to that moment.
    if (!blockStack_.empty()) {
        blockStack_.back()->children.push_back(std::move(ref));
        return eid;
    }
    if (eidsInOrder_) {
        // The entry's own EID must be the least of those it holds, and above every EID
        // before it.
        std::int64_t least = eid, most = eid;
        const auto span = [&](const auto& self, const ContentRef& r) -> void {
            least = std::min(least, r.EID);
            most = std::max(most, r.EID);
            for (const auto& c : r.childRefs) self(self, c);
        };
        span(span, ref);
        eidsInOrder_ = least == eid && (contentEntries_.empty() || eid > lastEID_);
        lastEID_ = most;
    }
    contentEntries_.push_back(std::move(ref));
    return eid;
}

std::int64_t StorylineBuilder::AddContent(KFXSymbol contentType, std::string contentName, std::int64_t contentOffset,
                                          std::string styleSpec, std::string style) {
    return AddContentWithHeading(contentType, std::move(contentName), contentOffset, std::move(styleSpec),
                                 std::move(style), {}, 0);
}

std::int64_t StorylineBuilder::AddContentAndEvents(KFXSymbol contentType, std::string contentName,
                                                   std::int64_t contentOffset, std::string styleSpec,
                                                   std::string style, std::vector<StyleEventRef> events) {
    return AddContentWithHeading(contentType, std::move(contentName), contentOffset, std::move(styleSpec),
                                 std::move(style), std::move(events), 0);
}

std::int64_t StorylineBuilder::AddContentWithHeading(KFXSymbol contentType, std::string contentName,
                                                     std::int64_t contentOffset, std::string styleSpec,
                                                     std::string style, std::vector<StyleEventRef> events,
                                                     std::int64_t headingLevel) {
    ContentRef ref;
    ref.EID = takeEID();
    // The style is registered at once only if there is no spec; with a spec, the build replaces
    // the style by the resolved one and registers that.
    traceAndRegister(model::Name(contentType), ref.EID, style, styleSpec, style::styleUsageText, styleSpec.empty());
    ref.Type = contentType;
    ref.ContentName = intern(contentName);
    // Held in 32 bits, so offsets must stay within that range.
    ref.ContentOffset = static_cast<std::int32_t>(contentOffset);
    ref.StyleSpec = intern(styleSpec);
    ref.Style = intern(style);
    ref.StyleEvents = std::move(events);
    ref.HeadingLevel = headingLevel;
    return addEntry(std::move(ref));
}

// Takes a spec and no style. The name is found at build time, when it is known whether the entry
// stands inside a wrapper whose context has to be applied.
std::int64_t StorylineBuilder::AddContentWithHeadingDeferred(KFXSymbol contentType, std::string contentName,
                                                             std::int64_t contentOffset, std::string styleSpec,
                                                             std::vector<StyleEventRef> events,
                                                             std::int64_t headingLevel) {
    ContentRef ref;
    ref.EID = takeEID();
    ref.Type = contentType;
    ref.ContentName = intern(contentName);
    ref.ContentOffset = static_cast<std::int32_t>(contentOffset);
    ref.StyleSpec = intern(styleSpec);
    ref.StyleEvents = std::move(events);
    ref.HeadingLevel = headingLevel;
    return addEntry(std::move(ref));
}

std::int64_t StorylineBuilder::AddImage(std::string resourceName, std::string style, std::string altText,
                                        bool isFloatImage) {
    ContentRef ref;
    ref.EID = takeEID();
    // The style is final, so it is registered for image use right away, and with no spec on the
    // ref the build leaves the name alone.
    traceAndRegister("image", ref.EID, style, "", style::styleUsageImage, true);
    ref.Type = model::SymImage;
    ref.Rare().ResourceName = std::move(resourceName);
    ref.Style = intern(style);
    ref.Rare().AltText = std::move(altText);
    ref.IsFloatImage = isFloatImage;
    return addEntry(std::move(ref));
}

// Registers nothing yet: the spec is turned into a style name during the build.
std::int64_t StorylineBuilder::AddImageDeferred(std::string resourceName, std::string styleSpec, std::string altText) {
    ContentRef ref;
    ref.EID = takeEID();
    ref.Type = model::SymImage;
    ref.Rare().ResourceName = std::move(resourceName);
    ref.StyleSpec = intern(styleSpec);
    ref.Rare().AltText = std::move(altText);
    return addEntry(std::move(ref));
}

// Builds the whole entry as a struct, with text and images side by side in its content list and no
// reference to a text chunk. For a text, an image and a text, the entry may get EID 10 and the
// image 11, and the list holds a string, a struct and a string.
std::int64_t StorylineBuilder::AddMixedContent(std::string styleSpec, std::string style,
                                               const std::vector<InlineContentItem>& items,
                                               const std::vector<StyleEventRef>& events, std::int64_t headingLevel) {
    const std::int64_t eid = takeEID();
    if (styleSpec.empty()) traceAndRegister("text (mixed)", eid, style, "", style::styleUsageText, true);
    ListValue list;
    list.Reserve(items.size());
    for (const auto& item : items) {
        if (!item.IsImage) {
            // Bare strings in the list are also what tells collectStructEIDs that this is mixed
            // content.
            list.AddString(item.Text);
            continue;
        }
        // This EID exists in the struct alone; the ref knows nothing of it. Being drawn after the
        // entry's own, it keeps the EIDs rising.
        const std::int64_t imageEID = takeEID();
        traceAndRegister("image (inline/mixed)", imageEID, item.Style, "", style::styleUsageImage, true);
        StructValue img = StructValue()
                              .SetInt(model::SymUniqueID, imageEID)
                              .SetSymbol(model::SymType, model::SymImage)
                              .Set(model::SymResourceName, SymbolByNameValue{item.ResourceName})
                              .SetSymbol(model::SymRender, model::SymInline)
                              .SetString(model::SymAltText, item.AltText);
        if (!item.Style.empty()) img.Set(model::SymStyle, SymbolByNameValue{item.Style});
        list.Add(std::move(img));
    }
    StructValue raw = StructValue()
                          .SetInt(model::SymUniqueID, eid)
                          .SetSymbol(model::SymType, model::SymText)
                          .SetList(model::SymContentList, std::move(list));
    if (!style.empty()) raw.Set(model::SymStyle, SymbolByNameValue{style});
    // Written into the struct and not into ref.StyleEvents. A ready-made entry is serialised from
    // its struct, so replacing style events on the ref does not affect it.
    if (!events.empty()) raw.SetList(model::SymStyleEvents, styleEventsValue(events));
    if (headingLevel > 0) raw.SetInt(model::SymYjHeadingLevel, headingLevel);

    ContentRef ref;
    ref.EID = eid;
    ref.Type = model::SymText;
    ref.StyleSpec = intern(styleSpec);
    ref.Style = intern(style);
    ref.RawEntry = std::move(raw);
    return addEntry(std::move(ref));
}

// The spacer's height is the top margin of its style, so each different margin needs a style of
// its own. Without a registry the entry just names the base style.
std::int64_t StorylineBuilder::AddEmptyLineSpacer(double marginTopLh, style::StyleRegistry* styles) {
    const std::int64_t eid = takeEID();
    std::string name = "emptyline-spacer";
    if (styles != nullptr) {
        styles->EnsureBaseStyle(name);
        name = styles->ResolveStyle(name, style::styleUsageWrapper);
        if (const style::StyleDef* def = styles->Find(name)) {
            // Works on a copy of the properties, so other users of the base style do not get this
            // margin.
            StructValue props = def->Properties;
            props.Set(model::SymMarginTop, model::DimensionValue(marginTopLh, model::SymUnitLh));
            name = styles->RegisterResolved(std::move(props), styles->Usage(name), true);
        }
    }
    ContentRef ref;
    ref.EID = eid;
    ref.Type = model::SymContainer;
    // The name is interned before the struct below moves it away. With no spec set, the build does
    // not resolve the style again.
    ref.Style = intern(name);
    ref.RawEntry = StructValue()
                       .SetInt(model::SymUniqueID, eid)
                       .SetSymbol(model::SymType, model::SymContainer)
                       .SetSymbol(model::SymLayout, model::SymVertical)
                       .Set(model::SymStyle, SymbolByNameValue{std::move(name)});
    return addEntry(std::move(ref));
}

// The EID in the struct is not copied to the ref. AllEIDs still finds it, as it reads the struct,
// but ReplaceStyleEvents searches by the ref's EID.
void StorylineBuilder::AddRawEntry(StructValue entry) {
    ContentRef ref;
    ref.RawEntry = std::move(entry);
    addEntry(std::move(ref));
}

namespace {

// Three outcomes, because a search has to stop at the entry it finds even when the events are
// equal, while callers are told only about real changes.
enum class Replaced { NotFound, Unchanged, Changed };

// Declared ahead because it and ReplaceInRef call each other to descend through the nesting.
Replaced ReplaceIn(std::vector<ContentRef>& refs, std::int64_t eid, const std::vector<StyleEventRef>& events);

// The first of ref and the entries nested in it (in document order) with that EID.
Replaced ReplaceInRef(ContentRef& ref, std::int64_t eid, const std::vector<StyleEventRef>& events) {
    if (ref.EID == eid) {
        // Comparing first is what lets a repeated rewrite report that nothing changed, and so end
        // the refresh passes.
        if (ref.StyleEvents == events) return Replaced::Unchanged;
        ref.StyleEvents = events;
        return Replaced::Changed;
    }
    if (ref.childRefs.empty()) return Replaced::NotFound;
    return ReplaceIn(ref.childRefs.mut(), eid, events);
}

Replaced ReplaceIn(std::vector<ContentRef>& refs, std::int64_t eid, const std::vector<StyleEventRef>& events) {
    for (auto& r : refs)
        if (const Replaced found = ReplaceInRef(r, eid, events); found != Replaced::NotFound) return found;
    return Replaced::NotFound;
}

}  // namespace

// False stands both for an EID that is not found and for events that were equal already.
bool replaceContentRefStyleEvents(std::vector<ContentRef>& refs, std::int64_t eid,
                                  const std::vector<StyleEventRef>& events) {
    return ReplaceIn(refs, eid, events) == Replaced::Changed;
}

// Adds the entries that came after the last call and sorts only if needed. A nested ref is listed
// under the position of its top-level entry, from where ReplaceInRef finds it again.
void StorylineBuilder::indexEntryEIDs() {
    const auto add = [this](const auto& self, const ContentRef& ref, std::size_t entry) -> void {
        // EIDs 5, 9, 7 clear the flag at 7. As long as they only rise, the appended index is
        // sorted already and the sort is skipped.
        if (!eidIndex_.empty() && ref.EID < eidIndex_.back().eid) eidIndexSorted_ = false;
        eidIndex_.push_back({ref.EID, entry});
        for (const auto& child : ref.childRefs) self(self, child, entry);
    };
    for (; eidIndexed_ < contentEntries_.size(); ++eidIndexed_) add(add, contentEntries_[eidIndexed_], eidIndexed_);
    if (eidIndexSorted_) return;
    // Stable, so that of entries with the same EID the first in document order stays in front and
    // is the one found.
    std::stable_sort(eidIndex_.begin(), eidIndex_.end(),
                     [](const eidEntry& a, const eidEntry& b) { return a.eid < b.eid; });
    eidIndexSorted_ = true;
}

// Reaches the entries of contentEntries_ and what is nested in them. Children of a block that is
// still open are not there yet and are not found before its EndBlock.
bool StorylineBuilder::ReplaceStyleEvents(std::int64_t eid, const std::vector<StyleEventRef>& events) {
    // A lookup per back-link paragraph of a footnote body: not by a walk of every entry
    // before it. While the entries hold their EIDs in order (each entry's nested EIDs
    // between its own and the next entry's) the entry is found by its EID alone; otherwise
    // by the index.
    if (eidsInOrder_) {
        // Finds the last entry whose EID is not above the one sought. With entries 5 (holding 6
        // and 7) and 8, EID 7 stops at 8 and steps back to 5, whose children are then searched.
        const auto after = std::upper_bound(contentEntries_.begin(), contentEntries_.end(), eid,
                                            [](std::int64_t v, const ContentRef& e) { return v < e.EID; });
        // The EID lies below that of the first entry, or there are no entries.
        if (after == contentEntries_.begin()) return false;
        return ReplaceInRef(*std::prev(after), eid, events) == Replaced::Changed;
    }
    indexEntryEIDs();
    const auto at = std::lower_bound(eidIndex_.begin(), eidIndex_.end(), eid,
                                     [](const eidEntry& e, std::int64_t v) { return e.eid < v; });
    // lower_bound gives the next higher EID when this one is missing, so the match has to be
    // checked.
    if (at == eidIndex_.end() || at->eid != eid) return false;
    return ReplaceInRef(contentEntries_[at->entry], eid, events) == Replaced::Changed;
}

// ---- deferred styles and serialisation ----

void StorylineBuilder::resolveChildStyles(ContentRef& wrapper) {
    // EndBlock gives every wrapper a context. One without it was put together in another way, and
    // its children's styles could not be resolved.
    if (wrapper.StyleCtx() == nullptr) common::ThrowPanic("resolveChildStyles: wrapper has no StyleContext");
    const style::StyleContext& ctx = *wrapper.StyleCtx();
    for (auto& child : wrapper.childRefs) {
        // A child without a spec has nothing to resolve, and one that already has a style keeps
        // it.
        if (child.StyleSpec.empty() || !child.Style.empty()) continue;
        auto [tag, classes] = parseStyleSpec(child.StyleSpec);
        // Classes already named by the wrapper's scopes are taken out of the child's own list, so
        // that they are not applied a second time on the child.
        classes = stripScopeClasses(classes, ctx.Scopes());
        std::string name;
        if (child.Type == model::SymImage) {
            name = ctx.ResolveImage(classes);
            styles_->ResolveStyle(name, style::styleUsageImage);
        } else {
            name = ctx.Resolve(tag, classes);
            styles_->ResolveStyle(name, style::styleUsageText);
        }
        // A ready-made entry is serialised from its struct, so the name has to be put there as
        // well as on the ref.
        if (child.RawEntry) child.RawEntry->Set(model::SymStyle, SymbolByNameValue{name});
        child.Style = intern(name);
    }
    // The serialised children are made again once the margins are collapsed.
}

// Gives a style name to the top-level entries that have a spec and to the children of wrappers.
// Without a registry nothing can be resolved, and entries keep the style they were added with.
void StorylineBuilder::resolveDeferredStyles() {
    if (styles_ == nullptr || contentEntries_.empty()) return;
    for (auto& e : contentEntries_) {
        if (e.StyleSpec.empty()) continue;
        auto [tag, classes] = parseStyleSpec(e.StyleSpec);
        const style::StyleContext* ctx = e.StyleCtx();
        // Wrappers bring the context saved by EndBlock; an entry without one is resolved in a
        // fresh context.
        std::string name =
            ctx != nullptr ? ctx->Resolve(tag, classes) : style::NewStyleContext(styles_).Resolve(tag, classes);
        if (e.RawEntry) e.RawEntry->Set(model::SymStyle, SymbolByNameValue{name});
        e.Style = intern(name);
        // The children come after the wrapper and skip those with a fixed style, whereas a
        // top-level spec replaces a style given earlier.
        if (!e.childRefs.empty()) resolveChildStyles(e);
        if (e.Children().Len() > 0) {
            if (style::StyleTracer* t = styles_->Tracer(); style::TraceEnabled(t))
                t->TraceAssign("wrapper", std::to_string(e.EID), e.Style, location(), e.StyleSpec);
            styles_->ResolveStyle(e.Style, style::styleUsageWrapper);
        }
    }
}

// Copies the entries into the fragments and keeps them in the builder. It is not free of effects,
// though: styles are resolved and margins collapsed on the stored entries.
std::pair<model::Fragment, model::Fragment> StorylineBuilder::Build() & { return build(false); }

// Moves the entries out while serialising and leaves the builder without any, which keeps memory
// down for long storylines.
std::pair<model::Fragment, model::Fragment> StorylineBuilder::Build() && { return build(true); }

std::pair<model::Fragment, model::Fragment> StorylineBuilder::build(bool release) {
    // The back-link rewrite is done by now: the EID index goes before the margin tree is
    // made beside the entries (a later replacement indexes them again).
    std::vector<eidEntry>().swap(eidIndex_);
    eidIndexed_ = 0;
    eidIndexSorted_ = true;
    // Of a long storyline, the pages of that index and of whatever else was let go while
    // the entries were made go back before the margin tree is made beside them.
    if (contentEntries_.size() >= packFrom_) common::TrimHeap();
    // Styles first, then margins, then serialising: entries are written out only when neither step
    // can change them any more.
    resolveDeferredStyles();
    {
        // The margin tree lives in a block of its own, so it is freed before the serialised
        // storyline starts to grow.
        ContentTree tree = CollapseMargins();
        applyCollapsedMargins(tree);
    }
    // These entries had a spec, so they were not registered for text use when added. It is done
    // now with the name they hold after the margins are collapsed.
    if (styles_ != nullptr)
        for (const auto& e : contentEntries_)
            if (!e.StyleSpec.empty() && !e.Style.empty()) styles_->ResolveStyle(e.Style, style::styleUsageText);

    // The wrappers' children are serialised once more, now with their final styles, and
    // moved into their wrappers' entries.
    StructValue story = StructValue().Set(model::SymStoryName, SymbolByNameValue{name_});
    if (!contentEntries_.empty()) {
        // Released, an entry gives up what it holds; otherwise it is copied.
        auto entry = [release](ContentRef& ref, ListValue children) {
            return release ? takenEntry(ref, std::move(children)) : contentEntry(ref, std::move(children));
        };
        auto make = [&](ContentRef& e) {
            // Without nested refs the entry's own children are used. A wrapper has its list
            // rebuilt from childRefs instead, because the one made by EndBlock predates the final
            // styles.
            if (e.childRefs.empty()) return entry(e, release ? e.TakeChildren() : e.Children());
            ListValue children;
            children.Reserve(e.childRefs.size());
            for (auto& c : e.childRefs) children.Add(entry(c, release ? c.TakeChildren() : c.Children()));
            return entry(e, std::move(children));
        };
        if (release && contentEntries_.size() >= packFrom_) {
            // Each entry is packed as soon as it is made and goes with its tree, so the
            // storyline is never held whole as a tree, nor beside the entries it is made of.
            // The entries let go lie in small pieces among what lives on, which the packed
            // blocks cannot take: their pages go back to the system every so often.
            constexpr std::size_t kTrimEvery = 1 << 16;
            model::PackedList packed;
            // Counting from 1 puts the first trim after 65536 entries and not at the very start.
            // Each entry is popped once its packed form exists.
            for (std::size_t done = 1; !contentEntries_.empty(); contentEntries_.pop_front(), ++done) {
                packed.Add(make(contentEntries_.front()));
                if (done % kTrimEvery == 0) common::TrimHeap();
            }
            // Popping every element can still leave the deque holding storage; the swap lets that
            // go before the heap is trimmed.
            std::deque<ContentRef>().swap(contentEntries_);
            packed.ShrinkToFit();
            common::TrimHeap();
            story.Set(model::SymContentList, std::move(packed));
        } else {
            ListValue list;
            list.Reserve(contentEntries_.size());
            if (release) {
                // Popping as it goes keeps an entry and its serialised form together in memory for
                // one entry at a time.
                for (; !contentEntries_.empty(); contentEntries_.pop_front()) list.Add(make(contentEntries_.front()));
                std::deque<ContentRef>().swap(contentEntries_);
            } else {
                for (auto& e : contentEntries_) list.Add(make(e));
            }
            story.SetList(model::SymContentList, std::move(list));
        }
    }
    model::Fragment storyline = model::NewNamedFragment(model::SymStoryline, name_, std::move(story));
    // The section holds no content of its own: its template names the storyline, so both fragments
    // must use the same name_.
    StructValue pageTemplate = StructValue()
                                   .SetInt(model::SymUniqueID, pageTemplateEID_)
                                   .SetSymbol(model::SymType, model::SymText)
                                   .Set(model::SymStoryName, SymbolByNameValue{name_});
    model::Fragment section =
        model::NewNamedFragment(model::SymSection, sectionName_,
                                StructValue()
                                    .Set(model::SymSectionName, SymbolByNameValue{sectionName_})
                                    .SetList(model::SymPageTemplates, ListValue(Value(std::move(pageTemplate)))));
    return {std::move(storyline), std::move(section)};
}

// Writes the entries as they stand, without resolving styles, collapsing margins or making a
// section. Specs still open are therefore not reflected, and wrappers go out with the children
// serialised last.
model::Fragment StorylineBuilder::BuildStorylineOnly() const {
    StructValue v = StructValue().Set(model::SymStoryName, SymbolByNameValue{name_});
    if (!contentEntries_.empty()) {
        ListValue list;
        list.Reserve(contentEntries_.size());
        for (const auto& e : contentEntries_) list.Add(NewContentEntry(e));
        v.SetList(model::SymContentList, std::move(list));
    }
    return model::NewNamedFragment(model::SymStoryline, name_, std::move(v));
}

ListValue styleEventsValue(const std::vector<StyleEventRef>& events) {
    ListValue list;
    list.Reserve(events.size());
    for (const auto& ev : events) {
        StructValue s;
        // Two fixed fields, plus one for each condition that holds: a footnote link with a style
        // and a target reserves 5. The sum has to be kept in step with the setters below.
        s.Reserve(2 + !ev.Style.empty() + !ev.LinkTo.empty() + ev.IsFootnoteLink);
        s.SetInt(model::SymOffset, ev.Offset).SetInt(model::SymLength, ev.Length);
        if (!ev.Style.empty()) s.Set(model::SymStyle, SymbolByNameValue{ev.Style});
        if (!ev.LinkTo.empty()) s.Set(model::SymLinkTo, SymbolByNameValue{ev.LinkTo});
        if (ev.IsFootnoteLink) s.SetSymbol(model::SymYjDisplay, model::SymYjNote);
        list.Add(std::move(s));
    }
    return list;
}

namespace {

// Sets two fields, which the reservation in contentEntry counts as 2.
void MarkFootnote(StructValue& s) {
    s.SetSymbol(model::SymPosition, model::SymFooter).SetSymbol(model::SymYjClassification, model::SymFootnote);
}

StructValue contentEntry(const ContentRef& ref, ListValue children) {
    // A ready-made entry goes out as it is, apart from the footnote mark. The ref's other fields
    // and the children passed in are not used, so whatever changes such an entry has to change its
    // struct.
    if (ref.RawEntry) {
        StructValue s = *ref.RawEntry;
        if (ref.FootnoteContent) MarkFootnote(s);
        return s;
    }
    // Sized at once: a book holds an entry per paragraph.
    StructValue s;
    // Mirrors the conditions of the setters below. A styled paragraph with text reserves 2 + 1 + 1
    // = 4; a styled image reserves 2 + 1 + 2 = 5, since resource name and alt text are written
    // even when empty.
    s.Reserve(2 + !ref.Style.empty() + (ref.HeadingLevel > 0) + !ref.StyleEvents.empty() +
              (ref.Type == model::SymImage ? 2 : !ref.ContentName.empty()) + (children.Len() > 0) +
              (ref.FootnoteContent ? 2 : 0));
    s.SetInt(model::SymUniqueID, ref.EID).SetSymbol(model::SymType, ref.Type);
    if (!ref.Style.empty()) s.Set(model::SymStyle, SymbolByNameValue{ref.Style});
    if (ref.HeadingLevel > 0) s.SetInt(model::SymYjHeadingLevel, ref.HeadingLevel);
    if (!ref.StyleEvents.empty()) s.SetList(model::SymStyleEvents, styleEventsValue(ref.StyleEvents));
    if (ref.Type == model::SymImage) {
        s.Set(model::SymResourceName, SymbolByNameValue{ref.ResourceName()});
        s.SetString(model::SymAltText, ref.AltText());
    } else if (!ref.ContentName.empty()) {
        model::StringStruct content;
        content.Reserve(2);
        // The text itself stays in the accumulator's chunk. The entry carries just the chunk's
        // name and the position in it.
        content.Set("$403", Value(std::int64_t{ref.ContentOffset})).Set("name", SymbolByNameValue{ref.ContentName});
        s.Set(model::SymContent, std::move(content));
    }
    if (children.Len() > 0) s.SetList(model::SymContentList, std::move(children));
    if (ref.FootnoteContent) MarkFootnote(s);
    return s;
}

// contentEntry of a ref that is let go after: its ready-made entry is moved out.
StructValue takenEntry(ContentRef& ref, ListValue children) {
    if (!ref.RawEntry) return contentEntry(ref, std::move(children));
    StructValue s = std::move(*ref.RawEntry);
    // A moved-from optional still counts as holding a value, so it is reset to show that the entry
    // is gone.
    ref.RawEntry.reset();
    if (ref.FootnoteContent) MarkFootnote(s);
    return s;
}

}  // namespace

// Uses the serialised children and not childRefs, so a wrapper whose children were never
// serialised comes out without them.
StructValue NewContentEntry(const ContentRef& ref) { return contentEntry(ref, ref.Children()); }

// Gives the entry's own EID, then those below it in document order, descending through nested
// entries.
std::vector<std::int64_t> collectStructEIDs(const StructValue& entry) {
    std::vector<std::int64_t> out;
    if (auto id = entry.GetInt(model::SymUniqueID)) out.push_back(*id);
    const ListValue* list = entry.GetList(model::SymContentList);
    if (list == nullptr) return out;
    // One string in the list is enough to make it mixed content, as written by AddMixedContent.
    const bool mixed =
        std::any_of(list->begin(), list->end(), [](const Value& v) { return v.As<std::string>() != nullptr; });
    for (const auto& v : *list) {
        const auto* s = v.As<StructValue>();
        if (s == nullptr) continue;
        if (mixed) {
            const auto id = s->GetInt(model::SymUniqueID);
            const auto type = s->GetSymbol(model::SymType);
            // In mixed content only images of these two types are counted, and they are not
            // descended into. For a text entry 10 holding a string and an image 11, the result is
            // 10, 11.
            if (id && type && (*type == model::SymImage || *type == model::SymKVG)) out.push_back(*id);
        } else {
            const auto ids = collectStructEIDs(*s);
            out.insert(out.end(), ids.begin(), ids.end());
        }
    }
    return out;
}

std::vector<std::int64_t> collectChildEIDs(const ListValue& children) {
    std::vector<std::int64_t> out;
    for (const auto& v : children)
        if (const auto* s = v.As<StructValue>()) {
            const auto ids = collectStructEIDs(*s);
            out.insert(out.end(), ids.begin(), ids.end());
        }
    return out;
}

// The entry has no content list; it shows the storyline it names, scaled to fit a container of the
// given width and height.
StructValue NewCoverPageTemplateEntry(std::int64_t eid, const std::string& storylineName, std::int64_t width,
                                      std::int64_t height) {
    return StructValue()
        .SetSymbol(model::SymFloat, model::SymCenter)
        .SetInt(model::SymUniqueID, eid)
        .SetSymbol(model::SymLayout, model::SymScaleFit)
        .SetSymbol(model::SymType, model::SymContainer)
        .Set(model::SymStoryName, SymbolByNameValue{storylineName})
        .SetInt(model::SymContainerWidth, width)
        .SetInt(model::SymContainerHeight, height);
}

// ---- style specs ----

namespace {

// The words that count as a tag when they open a style spec; one missing here is treated as a
// class. The size must follow the list, as a larger one would add empty names.
constexpr std::array<std::string_view, 28> kSpecTags = {
    "b",  "blockquote", "code", "div", "em", "h1",   "h2",  "h3",    "h4", "h5", "h6", "i", "img", "li",
    "ol", "p",          "pre",  "s",   "span", "strong", "sub", "sup", "table", "td", "th", "tr", "u", "ul"};

// Joins the words from index from on with single spaces; an index at or past the end gives an
// empty string.
std::string Join(const std::vector<std::string_view>& words, std::size_t from) {
    std::string out;
    for (std::size_t i = from; i < words.size(); ++i) {
        if (!out.empty()) out += ' ';
        out += words[i];
    }
    return out;
}

}  // namespace

// Splits a spec into tag and classes. "p intro first" gives "p" and "intro first", "intro first"
// gives no tag and the whole text, and a spec without words gives two empty strings. Only the
// first word can be the tag, so a class that shares a tag's name must not come first.
std::pair<std::string, std::string> parseStyleSpec(std::string_view spec) {
    const auto words = style::SplitClassNames(spec);
    if (words.empty()) return {};
    if (std::find(kSpecTags.begin(), kSpecTags.end(), words[0]) == kSpecTags.end()) return {"", std::string(spec)};
    return {std::string(words[0]), Join(words, 1)};
}

std::string stripScopeClasses(std::string_view classes, const std::vector<style::StyleScope>& scopes) {
    const bool anyScopeClass =
        std::any_of(scopes.begin(), scopes.end(), [](const style::StyleScope& s) { return !s.Classes.empty(); });
    // With nothing to remove, the text is returned as it came, spacing included; otherwise the
    // kept words are joined anew.
    if (classes.empty() || !anyScopeClass) return std::string(classes);
    std::vector<std::string_view> kept;
    for (auto c : style::SplitClassNames(classes)) {
        // A class goes if any scope at any depth names it, by exact match: from "a b c" with a
        // scope holding "b", "a c" remains.
        const bool inScope = std::any_of(scopes.begin(), scopes.end(), [&](const style::StyleScope& s) {
            return std::find(s.Classes.begin(), s.Classes.end(), c) != s.Classes.end();
        });
        if (!inScope) kept.push_back(c);
    }
    return Join(kept, 0);
}

}  // namespace zevo::convert::kfx::story
