// One storyline under construction. The storyline code walks the book and calls the
// builder's add operations; each hands out an element id (EID), records one entry as a
// ContentRef and returns the EID. Entries stay unserialised until Build, because some
// things are known only at the end: styles given as deferred style specs (resolved
// through the registry and the cascade), vertical margins that collapse across
// neighbours, and the style events of back-link paragraphs, rewritten once their
// locations are known. Build gives one $259 storyline and one $260 section fragment; the
// texts live in the book's ContentAccumulator.
//
// Besides entries the builder keeps two stacks: open wrapper blocks (StartBlock /
// EndBlock), whose entries become the children of one wrapper entry, and open margin
// containers (EnterContainer / ExitContainer), whose ids, kinds and flags are stamped on
// every entry for margin collapsing.
//
//   StorylineBuilder sb("l1", "c1", 1000, &reg);   // page template 1000, entries from 1001
//   auto [chunk, at] = acc.Add("Hello");
//   sb.StartBlock("poem", &reg, nullptr);
//   sb.AddContentAndEvents(SymText, chunk, at, "p poem", "", events);
//   sb.EndBlock();
//   auto [storyline, section] = sb.Build();
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/strmap.h"
#include "convert/kfx/model/fragment.h"
#include "convert/kfx/model/images.h"
#include "convert/kfx/model/symbols.h"
#include "convert/kfx/model/value.h"
#include "convert/kfx/position/position.h"
#include "convert/kfx/story/containers.h"
#include "convert/kfx/story/entry_fields.h"
#include "convert/kfx/style/context.h"
#include "convert/kfx/style/registry.h"

namespace zevo::content {
class WriterState;
}
namespace zevo::fb2 {
struct Table;
struct TableCell;
}

namespace zevo::convert::kfx::story {

class ContentAccumulator;
class ContentTree;

// Where each FB2 id lies; the first position recorded for an id wins.
using eidByFB2ID = position::AnchorTable;

// One inline run of a text entry, in characters of the entry's text.
struct StyleEventRef {
    std::int64_t Offset = 0;
    std::int64_t Length = 0;
    std::string Style;   // a generated name, or ""
    std::string LinkTo;  // an anchor id, or ""
    bool IsFootnoteLink = false;

    bool operator==(const StyleEventRef&) const = default;
};

// One item of a mixed text-and-image entry.
struct InlineContentItem {
    std::string Text;
    bool IsImage = false;
    std::string ResourceName;
    std::string Style;
    std::string AltText;
};

// What few entries have: a picture's resource and alternative text, the marks an empty
// line leaves on its neighbours, and a wrapper's serialised children and cascade
// position.
struct ContentRefRare {
    std::string ResourceName;
    std::string AltText;
    OptionalDouble StripMarginBottomTransfer;
    OptionalDouble EmptyLineMarginBottom;
    OptionalDouble EmptyLineMarginTop;
    model::ListValue Children;
    Sparse<style::StyleContext> StyleCtx;
};

// One entry. Copied by value into the builder. A storyline of a whole notes body holds
// hundreds of thousands of them, so an entry is a small record of 80 bytes: its texts
// are shared (the builder interns them), what most entries lack takes one pointer each
// or sits in the side record, and what its margin container is (kind, flags, parent) is
// read from the builder's containers by ContainerID. Its vertical margins are read from
// its style when the margins are collapsed.
struct ContentRef {
    std::int64_t EID = 0;  // 0 for a raw entry added without one
    // Content types are known symbols, below 2048.
    model::KFXSymbol Type : 12 = model::KFXSymbol(0);
    bool FootnoteContent : 1 = false;
    bool StripMarginBottom : 1 = false;
    bool IsFloatImage : 1 = false;
    std::int32_t HeadingLevel : 16 = 0;
    std::int32_t ContentOffset = 0;   // position of the text in the chunk's list
    SharedText ContentName;           // the chunk holding the text; "" for none
    SharedText Style;                 // resolved name; "" while deferred
    SharedText StyleSpec;             // deferred spec: an optional tag, then classes
    SparseVector<StyleEventRef> StyleEvents;
    SparseVector<ContentRef> childRefs;  // unserialised children of a wrapper
    Sparse<model::StructValue> RawEntry;   // a ready-made entry, written as it is
    Sparse<ContentRefRare> rare;
    // For margin collapsing.
    std::int32_t ContainerID = 0;
    std::int32_t EntryOrder = 0;

    // The side record's fields ("" or absent without one); Rare() makes it.
    const std::string& ResourceName() const { return rare ? rare->ResourceName : NoText(); }
    const std::string& AltText() const { return rare ? rare->AltText : NoText(); }
    OptionalDouble StripMarginBottomTransfer() const { return rare ? rare->StripMarginBottomTransfer : OptionalDouble(); }
    OptionalDouble EmptyLineMarginBottom() const { return rare ? rare->EmptyLineMarginBottom : OptionalDouble(); }
    OptionalDouble EmptyLineMarginTop() const { return rare ? rare->EmptyLineMarginTop : OptionalDouble(); }
    // The serialised children of a wrapper.
    const model::ListValue& Children() const { return rare ? rare->Children : NoChildren(); }
    void SetChildren(model::ListValue children) {
        if (children.Len() > 0 || rare) Rare().Children = std::move(children);
    }
    // Moves the serialised children out.
    model::ListValue TakeChildren() { return rare ? std::move(rare->Children) : model::ListValue(); }
    // A wrapper's cascade position, or nullptr.
    const style::StyleContext* StyleCtx() const { return rare && rare->StyleCtx ? &*rare->StyleCtx : nullptr; }
    ContentRefRare& Rare() {
        if (!rare) rare = ContentRefRare{};
        return *rare;
    }

private:
    static const std::string& NoText() {
        static const std::string none;
        return none;
    }
    static const model::ListValue& NoChildren() {
        static const model::ListValue none;
        return none;
    }
};
static_assert(model::LargestKnownSymbol < 2048);

// The vertical margins (lh) an entry's style gives it, and whether it avoids a break
// after it.
struct EntryMargins {
    std::optional<double> top;
    std::optional<double> bottom;
    bool breakAfterAvoid = false;
};

// How a wrapper block opens its margin container; Kind 0 means a title block.
struct BlockOptions {
    ContainerKind Kind = ContainerRoot;
    ContainerFlags Flags = 0;
};

struct marginContainerInfo {
    std::int64_t id = 0;
    ContainerKind kind = ContainerRoot;
    ContainerFlags flags = 0;
    double marginMT = 0;
    double marginMB = 0;
};

// An opened margin container: 12 bytes, one per section, poem, stanza, footnote, ...
struct containerHierarchyInfo {
    std::int32_t parentID = 0;
    std::int32_t entryOrder = 0;
    ContainerKind kind : 8 = ContainerRoot;
    ContainerFlags flags : 16 = 0;
};
static_assert(FlagForceTransferMBToLastChild <= UINT16_MAX);

struct containerMargins {
    double marginTop = 0;
    double marginBottom = 0;
};

// An open wrapper block.
struct BlockBuilder {
    std::string styleSpec;
    style::StyleRegistry* styles = nullptr;
    style::StyleContext ctx;
    std::int64_t eid = 0;
    std::vector<ContentRef> children;
};

class StorylineBuilder {
public:
    // The page template takes startEID; entries follow from startEID + 1.
    StorylineBuilder(std::string storyName, std::string sectionName, std::int64_t startEID,
                     style::StyleRegistry* styles);

    const std::string& Name() const { return name_; }
    const std::string& SectionName() const { return sectionName_; }
    style::StyleRegistry* Styles() const { return styles_; }
    // The top-level entries, each in place from when it is added until the builder goes.
    const std::deque<ContentRef>& Entries() const { return contentEntries_; }

    // ---- EIDs ----
    std::int64_t NextEID() const { return eidCounter_; }
    void SetNextEID(std::int64_t eid) { eidCounter_ = eid; }
    // The first top-level entry's EID, or the next EID when there is none.
    std::int64_t FirstEID() const;
    std::int64_t PageTemplateEID() const { return pageTemplateEID_; }
    // The page template, then each top-level entry's EID followed by those nested in it.
    std::vector<std::int64_t> AllEIDs() const;

    // ---- margin containers ----
    void EnterContainer(ContainerKind kind, ContainerFlags flags);
    void ExitContainer();
    void SetContainerMargins(double mt, double mb);
    std::pair<double, double> GetContainerMargins(std::int64_t containerID) const;
    std::int64_t CurrentContainerID() const;
    ContainerKind CurrentContainerKind() const;
    ContainerFlags CurrentContainerFlags() const;
    std::int64_t ParentContainerID() const;
    // The containers opened so far, numbered from 1 in the order they were opened.
    std::size_t ContainerCount() const { return containerHierarchy_.size(); }
    // The container with that id, or nullptr.
    const containerHierarchyInfo* Container(std::int64_t id) const {
        return id >= 1 && std::uint64_t(id) <= containerHierarchy_.size() ? &containerHierarchy_[std::size_t(id - 1)]
                                                                           : nullptr;
    }

    // ---- pending state ----
    void SetPendingEmptyLineMarginTop(double margin) { pendingEmptyLineMarginTop_ = margin; }
    std::optional<double> consumePendingEmptyLineMarginTop() { return std::exchange(pendingEmptyLineMarginTop_, {}); }
    void SetPendingFootnoteContent() { pendingFootnoteContent_ = true; }
    bool consumePendingFootnoteContent() { return std::exchange(pendingFootnoteContent_, false); }
    void SetPendingFootnoteMore() { pendingFootnoteMore_ = true; }
    bool HasPendingFootnoteMore() const { return pendingFootnoteMore_; }
    bool consumePendingFootnoteMore() { return std::exchange(pendingFootnoteMore_, false); }
    // The last entry (the open block's last child, else the last top-level entry) is an
    // image.
    bool PreviousEntryIsImage() const;
    // That last entry, or nullptr.
    ContentRef* PreviousEntry() { return previousEntry(); }
    void MarkPreviousEntryStripMB(std::optional<double> transfer);
    void SetPreviousEntryEmptyLineMarginBottom(double margin);

    // ---- blocks ----
    // Opens a wrapper block (a title block unless opts says otherwise) with its margin
    // container; returns the wrapper's EID.
    std::int64_t StartBlock(std::string_view styleSpec, style::StyleRegistry* styles, const BlockOptions* opts);
    // Closes the innermost block; a block with children becomes one wrapper entry.
    void EndBlock();

    // ---- entries ----
    std::int64_t AddContent(model::KFXSymbol contentType, std::string contentName, std::int64_t contentOffset,
                            std::string styleSpec, std::string style);
    std::int64_t AddContentAndEvents(model::KFXSymbol contentType, std::string contentName,
                                     std::int64_t contentOffset, std::string styleSpec, std::string style,
                                     std::vector<StyleEventRef> events);
    std::int64_t AddContentWithHeading(model::KFXSymbol contentType, std::string contentName,
                                       std::int64_t contentOffset, std::string styleSpec, std::string style,
                                       std::vector<StyleEventRef> events, std::int64_t headingLevel);
    std::int64_t AddContentWithHeadingDeferred(model::KFXSymbol contentType, std::string contentName,
                                               std::int64_t contentOffset, std::string styleSpec,
                                               std::vector<StyleEventRef> events, std::int64_t headingLevel);
    std::int64_t AddImage(std::string resourceName, std::string style, std::string altText, bool isFloatImage);
    std::int64_t AddImageDeferred(std::string resourceName, std::string styleSpec, std::string altText);
    // A paragraph of text and inline images as one ready-made entry (its text is not put
    // into a chunk): the paragraph's EID, then one per image item.
    std::int64_t AddMixedContent(std::string styleSpec, std::string style, const std::vector<InlineContentItem>& items,
                                 const std::vector<StyleEventRef>& events, std::int64_t headingLevel);
    // A vertical spacer of marginTopLh lines.
    std::int64_t AddEmptyLineSpacer(double marginTopLh, style::StyleRegistry* styles);
    // A finished entry written as it is; takes no EID.
    void AddRawEntry(model::StructValue entry);
    // Stamps a complete ref with the open container and adds it; returns its EID.
    std::int64_t addEntry(ContentRef&& ref);
    std::int64_t addEntry(const ContentRef& ref) { return addEntry(ContentRef(ref)); }

    // True when the entry with that EID was found and its events changed.
    bool ReplaceStyleEvents(std::int64_t eid, const std::vector<StyleEventRef>& events);

    // Resolves deferred styles and serialises: (storyline, section). Never fails. The
    // entries stay as they are built; on a builder about to go (std::move(sb).Build())
    // their ready-made entries and serialised children are moved into the storyline
    // instead of copied, and each entry is let go once it is written, so the builder is
    // left with none. Of a long storyline (PackEntriesFrom top-level entries or more)
    // the entries are then a packed list (model::PackedList), each entry packed as soon
    // as it is made, not a tree of them all; a shorter one's tree is small, and read
    // faster than packed entries.
    std::pair<model::Fragment, model::Fragment> Build() &;
    std::pair<model::Fragment, model::Fragment> Build() &&;
    static constexpr std::size_t kPackEntriesFrom = 4096;
    void PackEntriesFrom(std::size_t n) { packFrom_ = n; }
    // The storyline fragment of the entries as they stand.
    model::Fragment BuildStorylineOnly() const;

    // ---- tables (table.cpp) ----
    // One table as one ready-made entry: the table's EID, then per row the row's, per
    // cell the cell's followed by its content's, the table body's last. imageResources
    // and idToEID may be absent.
    std::int64_t AddTable(content::WriterState* c, const fb2::Table& table, style::StyleRegistry* styles,
                          ContentAccumulator& ca, const model::imageResourceInfoByID* imageResources,
                          eidByFB2ID* idToEID);
    // A cell's content: one image entry per picture with a resource, one text entry with
    // its text in a chunk, or one text entry of text and inline pictures.
    model::ListValue buildImageOnlyCellContent(const fb2::TableCell& cell, const std::vector<std::string>& imageIDs,
                                               const model::imageResourceInfoByID* imageResources,
                                               style::StyleRegistry* styles, const style::StyleContext& cellCtx);
    model::ListValue buildTextOnlyCellContent(content::WriterState* c, const fb2::TableCell& cell,
                                              ContentAccumulator& ca, style::StyleRegistry* styles,
                                              std::string_view ancestorTag, const std::string& textStyle,
                                              eidByFB2ID* idToEID);
    model::ListValue buildMixedCellContent(content::WriterState* c, const fb2::TableCell& cell,
                                           const model::imageResourceInfoByID* imageResources,
                                           style::StyleRegistry* styles, std::string_view ancestorTag,
                                           const std::string& textStyle, eidByFB2ID* idToEID);

    // ---- vertical margins (collapse.cpp) ----
    // The tree of containers and entries with its margins collapsed.
    ContentTree CollapseMargins();
    ContentTree buildContentTree();
    // Gives every entry whose margins changed a style variant carrying them.
    void applyCollapsedMargins(ContentTree& tree);

    // The shared text equal to s: the one this builder already holds, else a new one it
    // keeps.
    SharedText intern(std::string_view s);

private:
    std::int64_t takeEID() { return eidCounter_++; }
    ContentRef* previousEntry();
    const ContentRef* previousEntry() const;
    std::string location() const;
    void traceAndRegister(std::string_view typeLabel, std::int64_t eid, const std::string& style,
                          std::string_view spec, style::styleUsage usage, bool registerNow);
    void resolveDeferredStyles();
    std::pair<model::Fragment, model::Fragment> build(bool release);
    void resolveChildStyles(ContentRef& wrapper);

    // The vertical margins (lh) and the break-after-avoid of a resolved style.
    struct styleMargins : EntryMargins {
        std::shared_ptr<const model::StructValue> props;  // the resolved properties
    };
    // Those of a held style, or nullptr; remembered while the registry's styles resolve
    // as they did.
    const styleMargins* marginsOf(const std::string& style);
    // Reads the margins of the entries nested in ref's children, as the tree's entries
    // are read (a traced run records those resolutions too).
    void marginsOfNested(const ContentRef& ref);

    std::string name_;
    std::string sectionName_;
    style::StyleRegistry* styles_;
    // A deque: a storyline of a whole notes body holds hundreds of thousands of entries,
    // which grow with no copy of them all and go one by one as a released Build writes them.
    std::deque<ContentRef> contentEntries_;
    std::int64_t eidCounter_;
    std::int64_t pageTemplateEID_;
    std::vector<std::unique_ptr<BlockBuilder>> blockStack_;
    std::int64_t containerIDCounter_ = 0;
    std::vector<marginContainerInfo> marginContainerStack_;
    std::map<std::int64_t, containerMargins> containerMarginsMap_;
    std::vector<containerHierarchyInfo> containerHierarchy_;  // container id - 1
    std::int64_t entryOrderCounter_ = 0;
    std::optional<double> pendingEmptyLineMarginTop_;
    bool pendingFootnoteContent_ = false;
    bool pendingFootnoteMore_ = false;
    common::StringMap<styleMargins> marginsByStyle_;
    common::StringMap<SharedText> interned_;
    SharedText lastInterned_;
    styleMargins marginsTraced_;
    std::uint64_t marginsEpoch_ = 0;

    // The EIDs of the top-level entries and of every entry nested in them, each with the
    // index of its top-level entry, for ReplaceStyleEvents once the entries' EIDs are out
    // of order: extended by the entries added since the last lookup and sorted by EID
    // (stably, so the first of equal EIDs in document order comes first) only when an EID
    // came in below its predecessor.
    struct eidEntry {
        std::int64_t eid = 0;
        std::size_t entry = 0;
    };
    void indexEntryEIDs();
    // The top-level entries hold their EIDs in order (see ReplaceStyleEvents), and the
    // greatest EID they hold.
    bool eidsInOrder_ = true;
    std::int64_t lastEID_ = 0;
    std::vector<eidEntry> eidIndex_;
    std::size_t eidIndexed_ = 0;  // leading top-level entries in eidIndex_
    bool eidIndexSorted_ = true;
    std::size_t packFrom_ = kPackEntriesFrom;
};

StorylineBuilder NewStorylineBuilder(std::string storyName, std::string sectionName, std::int64_t startEID,
                                     style::StyleRegistry* styles);

// The $155 entry struct of a ref (see the builder's serialisation); a raw entry as it
// is, with the two footnote keys added for footnote content.
model::StructValue NewContentEntry(const ContentRef& ref);
// The style_events list of an event list.
model::ListValue styleEventsValue(const std::vector<StyleEventRef>& events);
// The EIDs inside an entry struct: its id, then (for a mixed paragraph only its inline
// images and artwork) those of its content list, depth first.
std::vector<std::int64_t> collectStructEIDs(const model::StructValue& entry);
std::vector<std::int64_t> collectChildEIDs(const model::ListValue& children);
// Depth-first through child refs; false when the EID is missing or its events are equal.
bool replaceContentRefStyleEvents(std::vector<ContentRef>& refs, std::int64_t eid,
                                  const std::vector<StyleEventRef>& events);
// The cover's page template: a centred, scaled-to-fit container of the cover's size.
model::StructValue NewCoverPageTemplateEntry(std::int64_t eid, const std::string& storylineName, std::int64_t width,
                                             std::int64_t height);

// A deferred spec split into (tag, classes): the first word is a tag when it is exactly
// one of 28 HTML element names.
std::pair<std::string, std::string> parseStyleSpec(std::string_view spec);
// The classes without those any scope carries (a wrapper's own classes are not applied
// to its children again).
std::string stripScopeClasses(std::string_view classes, const std::vector<style::StyleScope>& scopes);

}  // namespace zevo::convert::kfx::story
