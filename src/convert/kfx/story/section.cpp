/*
 * Turns the nested sections of a book into storyline entries, handing finished images, tables and
 * text to a shared builder while filling the id map and the contents entries. A recursive walk
 * emits a section's head, then its flow in order; titled subsections that the book wants broken
 * off are put on a list for the caller instead of being emitted. Flow items are dispatched by
 * kind, and epigraphs, cites, annotations and footnotes run through the same dispatcher with their
 * own style context. Containers are opened before margins are set or children emitted, and closed
 * by scope or by an explicit end. The gap of an empty line is kept both in the style context and
 * in the builder, so a list of items has to share one context and be handled in order.
 */
#include "convert/kfx/story/section.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "convert/kfx/model/readers.h"
#include "convert/kfx/story/dropcap.h"
#include "convert/kfx/story/paragraph.h"
#include "convert/kfx/story/title.h"
#include "convert/kfx/style/css_values.h"

namespace zevo::convert::kfx::story {

using model::StructValue;
using style::NewStyleContext;
using style::StyleContext;

namespace {

// An image after an empty line that spans the screen and has no caption below gets
// these top and bottom margins and floats.
constexpr double kFullWidthImageMarginLh = 2.6;
// A drop-cap pair hands the first paragraph's bottom margin on only below one line.
constexpr double kDropcapFirstMarginLimitLh = 1.0 / 1.2 - 0.000001;

// Gives nullptr when there is no state or the state holds no book. The callers then go without
// vignettes, and EmitSection splits nothing off.
const fb2::FictionBook* BookOf(const content::WriterState* c) {
    return c != nullptr ? c->Book().Book.get() : nullptr;
}

// Yields nullptr both for absent resources and for an unknown href, so callers need one test. One
// leading "#" is cut off: "#pic.png" and "pic.png" find the same entry, while "##pic.png" is
// looked up as "#pic.png".
const model::imageResourceInfo* FindImage(const model::imageResourceInfoByID* imageResources,
                                          std::string_view href) {
    if (imageResources == nullptr) return nullptr;
    if (href.starts_with('#')) href.remove_prefix(1);
    auto it = imageResources->find(std::string(href));
    return it == imageResources->end() ? nullptr : &it->second;
}

// Points the id at offset 0 of the entry. Since the first recording wins, an id may be recorded
// again further down the call chain without moving, which the section code relies on.
void Record(eidByFB2ID* idToEID, const std::string& id, std::int64_t eid) { recordFB2ID(idToEID, id, {eid, 0}); }

// A margin container open for the lifetime of the scope.
class ContainerScope {
public:
    ContainerScope(StorylineBuilder& sb, ContainerKind kind, ContainerFlags flags) : sb_(sb) {
        sb_.EnterContainer(kind, flags);
    }
    // Leaving the container in the destructor keeps enter and exit paired on early returns too,
    // such as the null section and the failed subsection in EmitSection.
    ~ContainerScope() { sb_.ExitContainer(); }
    ContainerScope(const ContainerScope&) = delete;
    ContainerScope& operator=(const ContainerScope&) = delete;

private:
    StorylineBuilder& sb_;
};

// The content's current section title, put back when the scope ends.
class SectionTitleScope {
public:
    SectionTitleScope(content::WriterState* c, std::string title) : c_(c) {
        // The title being replaced is kept in saved_, so nested sections restore titles in reverse
        // order: after a subsection ends, the remaining text of its parent is again under the
        // parent's title. Without a state both ends do nothing.
        if (c_ != nullptr) saved_ = std::exchange(c_->CurrentSectionTitle, std::move(title));
    }
    ~SectionTitleScope() {
        if (c_ != nullptr) c_->CurrentSectionTitle = std::move(saved_);
    }
    SectionTitleScope(const SectionTitleScope&) = delete;
    SectionTitleScope& operator=(const SectionTitleScope&) = delete;

private:
    content::WriterState* c_;
    std::string saved_;
};

// Here it is called after the EnterContainer or StartBlock whose margins it sets, and before the
// children are emitted. Keep that order when adding a container.
void SetMarginsFrom(StorylineBuilder& sb, const StyleContext& ctx, std::string_view tag, std::string_view classes) {
    const auto [mt, mb] = ctx.ExtractContainerMargins(tag, classes);
    sb.SetContainerMargins(mt, mb);
}

// An ordinary paragraph-like element: no heading level, drop caps may be wrapped.
void AddParagraph(content::WriterState* c, const fb2::Paragraph& para, const StyleContext& ctx,
                  std::string_view classes, StorylineBuilder& sb, style::StyleRegistry* styles,
                  const model::imageResourceInfoByID* imageResources, ContentAccumulator& ca, eidByFB2ID* idToEID) {
    addParagraphWithImages(c, &para, ctx, classes, 0, sb, styles, imageResources, ca, idToEID, true, false);
}

void EmitFlowItems(content::WriterState* c, const fb2::List<fb2::FlowItem>& items, const StyleContext& ctx,
                   std::string_view contextName, StorylineBuilder& sb, style::StyleRegistry* styles,
                   const model::imageResourceInfoByID* imageResources, ContentAccumulator& ca, eidByFB2ID* idToEID,
                   const flowNesting* nesting) {
    for (std::size_t i = 0; i < items.size(); ++i) {
        // The lookahead is needed by images, which treat a following paragraph or subtitle as a
        // caption. The last item gets nullptr, which counts as no caption.
        const fb2::FlowItem* next = i + 1 < items.size() ? &items[i + 1] : nullptr;
        processFlowItem(c, &items[i], next, ctx, contextName, sb, styles, imageResources, ca, idToEID, nesting);
    }
}

// An epigraph in its margin container, at the position base.PushBlock("div", "epigraph").
void EmitEpigraph(content::WriterState* c, const fb2::Epigraph& epigraph, const StyleContext& base,
                  StorylineBuilder& sb, style::StyleRegistry* styles,
                  const model::imageResourceInfoByID* imageResources, ContentAccumulator& ca, eidByFB2ID* idToEID,
                  const flowNesting* nesting) {
    ContainerScope container(sb, ContainerEpigraph, FlagTransferMBToLastChild);
    // The container returns no eid of its own, so the id is tied to the entry that comes next,
    // normally the first one of the epigraph.
    Record(idToEID, epigraph.Flow.ID, sb.NextEID());
    const StyleContext ctx = base.PushBlock("div", "epigraph");
    SetMarginsFrom(sb, ctx, "div", "epigraph");
    EmitFlowItems(c, epigraph.Flow.Items, ctx, "epigraph", sb, styles, imageResources, ca, idToEID, nesting);
    for (const auto& author : epigraph.TextAuthors)
        AddParagraph(c, author, ctx, "text-author", sb, styles, imageResources, ca, idToEID);
}

// A block image of a flow, after an empty line or another image (see the header).
void EmitFlowImage(content::WriterState* c, const fb2::Image& image, const fb2::FlowItem* next,
                   const StyleContext& ctx, StorylineBuilder& sb, style::StyleRegistry* styles,
                   const model::imageResourceInfoByID* imageResources, ContentAccumulator& ca, eidByFB2ID* idToEID) {
    // A picture has no text that could carry the "more" run of a floating footnote, so a pending
    // one is written as an entry of its own ahead of the picture.
    if (sb.consumePendingFootnoteMore()) addStandaloneFootnoteMoreIndicator(c, &sb, styles, &ca);
    const model::imageResourceInfo* res = FindImage(imageResources, image.Href);
    // Leaving here, before the pending margin is consumed, keeps the gap of a preceding empty line
    // for the item that follows the picture that could not be found.
    if (res == nullptr) return;
    const bool prevWasImage = sb.PreviousEntryIsImage();
    const double pendingMargin = ctx.ConsumePendingMargin();
    if (pendingMargin > 0) {
        // An empty line stored its margin in both ctx and the builder, and the gap must appear
        // once. Between two pictures it becomes a spacer entry; after anything else it becomes the
        // bottom margin of the previous entry. In both cases the builder's copy is consumed, or
        // the gap could be applied a second time as a top margin.
        if (prevWasImage) {
            sb.consumePendingEmptyLineMarginTop();
            sb.AddEmptyLineSpacer(pendingMargin, styles);
        } else {
            sb.SetPreviousEntryEmptyLineMarginBottom(pendingMargin);
            sb.consumePendingEmptyLineMarginTop();
        }
    }
    const bool nextIsCaptionLike =
        next != nullptr && (next->Kind == fb2::kFlowParagraph || next->Kind == fb2::kFlowSubtitle);
    auto [imageStyle, isFloat] = ctx.ResolveImageWithDimensions(style::ImageBlock, res->Width, res->Height, "image");
    // Four conditions must hold together: the previous entry is no picture, an empty line came
    // before, no caption-like item follows, and the picture's width reaches 100 percent. The style
    // resolved above is then swapped for one with 2.6 lh above and below, and the image is floated
    // whatever the cascade said. A picture directly after another one keeps its resolved style.
    if (!prevWasImage && pendingMargin > 0 && !nextIsCaptionLike && style::ImageWidthPercent(res->Width) >= 100) {
        imageStyle = style::ensureFixedBlockImageMargins(styles, imageStyle, kFullWidthImageMarginLh,
                                                         kFullWidthImageMarginLh);
        isFloat = true;
    }
    // The id is recorded at the eid that AddImage returns, not at a NextEID taken earlier, because
    // a "more" entry or a spacer may have been added in between.
    const std::int64_t eid = sb.AddImage(res->ResourceName, std::move(imageStyle), image.Alt, isFloat);
    Record(idToEID, image.ID, eid);
}

// A section's or footnote's own picture: the cascade's block image style, no empty-line
// handling.
void EmitSectionImage(const fb2::Image& image, const model::imageResourceInfo& res, StorylineBuilder& sb,
                      style::StyleRegistry* styles, eidByFB2ID* idToEID) {
    // Starts from a fresh context, so margins pending in a flow's context do not reach this
    // picture. The caller has already found the resource; for an unknown picture it calls nothing,
    // and the id stays unrecorded.
    auto [imageStyle, isFloat] =
        NewStyleContext(styles).ResolveImageWithDimensions(style::ImageBlock, res.Width, res.Height, "image");
    const std::int64_t eid = sb.AddImage(res.ResourceName, std::move(imageStyle), image.Alt, isFloat);
    Record(idToEID, image.ID, eid);
}

void EmitSectionTitle(content::WriterState* c, const fb2::Title& title, int depth, int titleDepth,
                      int storylineRootDepth, StorylineBuilder& sb, style::StyleRegistry* styles,
                      const model::imageResourceInfoByID* imageResources, ContentAccumulator& ca,
                      eidByFB2ID* idToEID) {
    std::string wrapper;
    std::string_view headerBase;
    int level = 1;
    common::VignettePos top, bottom;
    // titleDepth counts titled ancestors, not nesting, so a titled section that sits inside
    // untitled ones can still get the chapter wrapper and heading level 1.
    if (titleDepth == 1) {
        wrapper = "chapter-title";
        headerBase = "chapter-title-header";
        top = common::VignettePosChapterTitleTop();
        bottom = common::VignettePosChapterTitleBottom();
    } else {
        // The relative level starts anew at the storyline's root, the absolute one does not. With
        // depth 4 in a storyline rooted at depth 3 the relative level is 4 - 3 + 1 = 2 and the
        // absolute one 4. At the root itself, depth 3 gives 1, which the clamp raises to 2. With a
        // root depth below 2, depth is used directly, so depth 8 gives 6 for both.
        const int relative = std::clamp(storylineRootDepth < 2 ? depth : depth - storylineRootDepth + 1, 2, 6);
        const int absolute = std::min(depth, 6);
        // For relative 2 and absolute 4 this gives "section-title section-title-h2
        // section-title-wrap-h2 section-title-vig-h4": title and wrapper look follow the place in
        // the storyline, the vignette class follows the place in the book.
        wrapper = fmt::format("section-title section-title-h{0} section-title-wrap-h{0} section-title-vig-h{1}",
                              relative, absolute);
        headerBase = "section-title-header";
        // The heading level is the absolute one, so it does not change when a section is moved
        // into a storyline of its own.
        level = absolute;
        top = common::VignettePosSectionTitleTop();
        bottom = common::VignettePosSectionTitleBottom();
    }
    const fb2::FictionBook* book = BookOf(c);
    // Both vignettes and the heading lie between StartBlock and EndBlock, so they become children
    // of the one title wrapper. The style context is pushed with the same class list the block was
    // opened with; the two have to stay equal for the heading to inherit what the wrapper sets.
    sb.StartBlock(wrapper, styles, nullptr);
    addVignetteImage(book, sb, imageResources, top);
    const StyleContext titleCtx = NewStyleContext(styles).Push("div", wrapper);
    markTitleStylesUsed(wrapper, headerBase, styles);
    addTitleAsHeading(c, &title, titleCtx, headerBase, level, sb, styles, imageResources, ca, idToEID);
    addVignetteImage(book, sb, imageResources, bottom);
    sb.EndBlock();
}

// Declared ahead because the calls form a cycle: EmitSection reaches EmitSectionInPlace through
// the flow items, and that calls EmitSection again.
common::Status EmitSection(content::WriterState* c, const fb2::Section* section, StorylineBuilder& sb,
                           style::StyleRegistry* styles, const model::imageResourceInfoByID* imageResources,
                           ContentAccumulator& ca, int depth, int titleDepth, int storylineRootDepth,
                           std::vector<TOCEntry>& directChildTOC, std::vector<sectionWorkItem>& nestedTitledSections,
                           eidByFB2ID* idToEID, bool splitAllowed);

// A section inside an epigraph, annotation, cite or footnote: emitted where it stands,
// its own subsections too, without contents entries.
void EmitSectionInPlace(content::WriterState* c, const fb2::Section& section, StorylineBuilder& sb,
                        style::StyleRegistry* styles, const model::imageResourceInfoByID* imageResources,
                        ContentAccumulator& ca, eidByFB2ID* idToEID, const flowNesting* nesting) {
    // n describes the surrounding section, hence the + 1 on depth below, while titleDepth already
    // counts the surrounding title. A section in a titled footnote comes with depth 1 and title
    // depth 2, so it is emitted at depth 2 with a section title, not a chapter title.
    const flowNesting n = nesting != nullptr ? *nesting : flowNesting{};
    Record(idToEID, section.ID, sb.NextEID());
    // Both lists exist to satisfy EmitSection. The contents entries gathered in toc are dropped,
    // and split stays empty because splitting is turned off in the call.
    std::vector<TOCEntry> toc;
    std::vector<sectionWorkItem> split;
    // Nothing below splits, so nothing can fail.
    (void)EmitSection(c, &section, sb, styles, imageResources, ca, n.depth + 1, n.titleDepth, n.storylineRootDepth,
                      toc, split, idToEID, false);
    // Same rule as for nested sections in EmitSection: a titled section below chapter level is
    // closed with an end vignette, an untitled one or a chapter is not.
    if (section.HasTitle() && n.titleDepth > 1)
        addVignetteImage(BookOf(c), sb, imageResources, common::VignettePosSectionEnd());
}

// Sections nest as deep as the book's markup may (a thousand levels and more), and each
// level is a call of EmitSection: what a level does besides recursing lives in the
// functions below, kept out of its frame.

// A section's margins, title, epigraphs, image and annotation.
[[gnu::noinline]] void EmitSectionHead(content::WriterState* c, const fb2::Section* section, StorylineBuilder& sb,
                                       style::StyleRegistry* styles,
                                       const model::imageResourceInfoByID* imageResources, ContentAccumulator& ca,
                                       int depth, int titleDepth, int storylineRootDepth, const flowNesting& inner,
                                       eidByFB2ID* idToEID) {
    // A section made of nothing but pictures and empty lines gets no section margins, so it adds
    // no space of its own.
    if (sectionHasNonTrivialContent(section)) {
        if (styles != nullptr) styles->EnsureBaseStyle("section");
        SetMarginsFrom(sb, NewStyleContext(styles), "div", "section");
    }
    // For a nested section the id was already recorded before the recursion, and this call changes
    // nothing. It matters for the section a storyline starts with, which enters through
    // processStorylineSectionContent.
    Record(idToEID, section->ID, sb.NextEID());

    if (section->Title)
        EmitSectionTitle(c, *section->Title, depth, titleDepth, storylineRootDepth, sb, styles, imageResources, ca,
                         idToEID);

    // Each epigraph starts from a fresh context, so one epigraph's leftover state does not reach
    // the next.
    for (const auto& epigraph : section->Epigraphs)
        EmitEpigraph(c, epigraph, NewStyleContext(styles), sb, styles, imageResources, ca, idToEID, &inner);

    if (section->Image)
        if (const auto* res = FindImage(imageResources, section->Image->Href))
            EmitSectionImage(*section->Image, *res, sb, styles, idToEID);

    if (const fb2::Flow* annotation = section->Annotation.get()) {
        // Several items get a real wrapper block, and the annotation's id points at that wrapper.
        // With one item or none no wrapper entry is started; a margin container is enough, and the
        // id points at the next entry instead.
        if (annotation->Items.size() > 1) {
            const BlockOptions opts{ContainerAnnotation, 0};
            const std::int64_t wrapperEID = sb.StartBlock("annotation", styles, &opts);
            Record(idToEID, annotation->ID, wrapperEID);
            const StyleContext ctx = NewStyleContext(styles).Push("div", "annotation");
            SetMarginsFrom(sb, NewStyleContext(styles), "div", "annotation");
            EmitFlowItems(c, annotation->Items, ctx, "annotation", sb, styles, imageResources, ca, idToEID, &inner);
            sb.EndBlock();
        } else {
            ContainerScope annotationContainer(sb, ContainerAnnotation, FlagForceTransferMBToLastChild);
            Record(idToEID, annotation->ID, sb.NextEID());
            const StyleContext ctx = NewStyleContext(styles).PushBlock("div", "annotation");
            SetMarginsFrom(sb, ctx, "div", "annotation");
            EmitFlowItems(c, annotation->Items, ctx, "annotation", sb, styles, imageResources, ca, idToEID, &inner);
        }
    }
}

// The contents entry of a nested section, made when its own entries are known.
[[gnu::noinline]] void AddNestedTOCEntry(const fb2::Section& nested, std::int64_t firstEID,
                                         std::vector<TOCEntry>&& childTOC, std::vector<TOCEntry>& directChildTOC,
                                         std::optional<std::size_t>& lastEntry) {
    // A titled section keeps its descendants' entries as children. An untitled one has no entry,
    // so its entries move up: after a titled sibling A, an untitled section holding B puts B under
    // A; with no titled sibling before it, B joins the parent's own list. An untitled section
    // without entries adds nothing.
    if (nested.HasTitle()) {
        TOCEntry entry;
        entry.ID = nested.ID;
        entry.Title = nested.AsTitleText("");
        entry.FirstEID = firstEID;
        entry.IncludeInTOC = true;
        entry.Children = std::move(childTOC);
        directChildTOC.push_back(std::move(entry));
        // An index is kept rather than a pointer because later push_backs may reallocate the
        // vector.
        lastEntry = directChildTOC.size() - 1;
    } else if (!childTOC.empty()) {
        auto& dest = lastEntry ? directChildTOC[*lastEntry].Children : directChildTOC;
        dest.insert(dest.end(), std::make_move_iterator(childTOC.begin()), std::make_move_iterator(childTOC.end()));
    }
}

// The flow of a section besides its nested sections: one item, or a drop-cap pair of
// two (then true).
struct SectionFlow {
    explicit SectionFlow(style::StyleRegistry* styles) : styles(styles), ctx(NewStyleContext(styles)) {}

    // True tells the caller that next has been emitted as well and must be skipped. When the pair
    // is refused, processDropcapParagraphPair has emitted nothing and consumed no margin, so going
    // on to processFlowItem writes the item exactly once.
    [[gnu::noinline]] bool Emit(content::WriterState* c, const fb2::FlowItem& item, const fb2::FlowItem* next,
                                StorylineBuilder& sb, const model::imageResourceInfoByID* imageResources,
                                ContentAccumulator& ca, eidByFB2ID* idToEID, const flowNesting& inner) {
        if (next != nullptr && mayStartDropcapPair(item) &&
            processDropcapParagraphPair(c, &item, next, ctx, sb, styles, imageResources, ca, idToEID))
            return true;
        processFlowItem(c, &item, next, ctx, "section", sb, styles, imageResources, ca, idToEID, &inner);
        return false;
    }

private:
    bool mayStartDropcapPair(const fb2::FlowItem& it) {
        if (styles == nullptr || it.Kind != fb2::kFlowParagraph || !it.Paragraph()) return false;
        // The keys are views into the paragraphs' Style strings, so the book must outlive this
        // object. An entry is inserted as false first and filled in only when it is new, which
        // limits the property lookup to the first paragraph of a class list.
        auto [pos, inserted] = dropcapByClasses.try_emplace(it.Paragraph()->Style, false);
        if (inserted) pos->second = hasDropcapProps(ctx.resolveProperties("p", it.Paragraph()->Style));
        return pos->second;
    }

    style::StyleRegistry* styles;
    // Const, yet it carries the pending empty-line margin from one item to the next, which is why
    // one SectionFlow serves the whole section instead of one per item.
    const StyleContext ctx;
    // Whether a paragraph of these classes is a drop cap at the content's position, asked
    // once per class list rather than once per paragraph.
    std::map<std::string_view, bool> dropcapByClasses;
};

common::Status EmitSection(content::WriterState* c, const fb2::Section* section, StorylineBuilder& sb,
                           style::StyleRegistry* styles, const model::imageResourceInfoByID* imageResources,
                           ContentAccumulator& ca, int depth, int titleDepth, int storylineRootDepth,
                           std::vector<TOCEntry>& directChildTOC, std::vector<sectionWorkItem>& nestedTitledSections,
                           eidByFB2ID* idToEID, bool splitAllowed) {
    ContainerScope container(sb, ContainerSection, 0);
    // The container is already open at this point, so a null section still enters and leaves one
    // and reports success.
    if (section == nullptr) return common::Ok();
    SectionTitleScope currentTitle(c, section->AsTitleText(""));
    const fb2::FictionBook* book = BookOf(c);
    // Only a title raises the title depth; nesting raises depth alone. Below a chapter with title
    // depth 1, an untitled subsection has title depth 2 and hands 2 on to its own subsections,
    // though they are one level deeper.
    const int childTitleDepth = section->HasTitle() ? titleDepth + 1 : titleDepth;
    const flowNesting inner{depth, childTitleDepth, storylineRootDepth};
    EmitSectionHead(c, section, sb, styles, imageResources, ca, depth, titleDepth, storylineRootDepth, inner, idToEID);

    // Made once the first item of the flow comes, so a section of sections holds none.
    std::unique_ptr<SectionFlow> flow;
    std::optional<std::size_t> lastEntry;  // in directChildTOC, made by this section
    const auto& items = section->Content;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const fb2::FlowItem& item = items[i];
        if (item.Kind == fb2::kFlowSection && item.Section()) {
            const fb2::Section& nested = *item.Section();
            const bool nestedTitled = nested.HasTitle();
            // A section put aside is not emitted here at all: no id is recorded, no end vignette
            // added and no contents entry made. The work item holds a pointer into the book
            // together with the depths the section would have had here, so it can be processed
            // later as if in place.
            if (splitAllowed && nestedTitled && book != nullptr && book->SectionNeedsBreak(depth + 1)) {
                nestedTitledSections.push_back({&nested, depth + 1, childTitleDepth, nullptr, false, false});
                continue;
            }
            // Taken before the recursion because the contents entry is built after it, when
            // NextEID has moved past the section's content.
            const std::int64_t firstEID = sb.NextEID();
            Record(idToEID, nested.ID, firstEID);
            // Fresh lists per subsection keep its entries apart until AddNestedTOCEntry decides
            // whether they become children or move up.
            std::vector<TOCEntry> childTOC;
            std::vector<sectionWorkItem> childSplit;
            // A failure is passed up at once, without a contents entry for this subsection; the
            // scopes on the way close their containers and restore the section titles.
            if (auto st = EmitSection(c, &nested, sb, styles, imageResources, ca, depth + 1, childTitleDepth,
                                      storylineRootDepth, childTOC, childSplit, idToEID, splitAllowed);
                !st)
                return st;
            // childTitleDepth is the title depth the nested section was emitted with. At 1 it is a
            // chapter, which gets no end vignette here.
            if (nestedTitled && childTitleDepth > 1)
                addVignetteImage(book, sb, imageResources, common::VignettePosSectionEnd());
            // Sections split off further down are appended after those already listed, which keeps
            // the list in reading order.
            nestedTitledSections.insert(nestedTitledSections.end(), std::make_move_iterator(childSplit.begin()),
                                        std::make_move_iterator(childSplit.end()));
            AddNestedTOCEntry(nested, firstEID, std::move(childTOC), directChildTOC, lastEntry);
            continue;
        }
        if (!flow) flow = std::make_unique<SectionFlow>(styles);
        const fb2::FlowItem* next = i + 1 < items.size() ? &items[i + 1] : nullptr;
        // A drop-cap pair used up the next item too, so the index moves one extra step.
        if (flow->Emit(c, item, next, sb, imageResources, ca, idToEID, inner)) ++i;
    }
    return common::Ok();
}

bool HasText(const fb2::Paragraph& para) { return paragraphHasTextContent(para); }

}  // namespace

// ---- sections ----

common::Status processStorylineSectionContent(content::WriterState* c, const fb2::Section* section,
                                              StorylineBuilder& sb, style::StyleRegistry* styles,
                                              const model::imageResourceInfoByID* imageResources,
                                              ContentAccumulator& ca, int depth, int titleDepth,
                                              int storylineRootDepth, std::vector<TOCEntry>& directChildTOC,
                                              std::vector<sectionWorkItem>& nestedTitledSections,
                                              eidByFB2ID* idToEID) {
    return EmitSection(c, section, sb, styles, imageResources, ca, depth, titleDepth, storylineRootDepth,
                       directChildTOC, nestedTitledSections, idToEID, true);
}

// Pictures, the section's own or in its flow, and empty lines do not count. Subsections are
// searched recursively, so a shell around a single paragraph does count. A null section gives
// false.
bool sectionHasNonTrivialContent(const fb2::Section* section) {
    if (section == nullptr) return false;
    if (section->HasTitle() || !section->Epigraphs.empty()) return true;
    if (section->Annotation && !section->Annotation->Items.empty()) return true;
    for (const auto& item : section->Content) {
        const std::string_view kind = item.Kind;
        if (kind == fb2::kFlowParagraph || kind == fb2::kFlowSubtitle || kind == fb2::kFlowPoem ||
            kind == fb2::kFlowCite || kind == fb2::kFlowTable)
            return true;
        if (kind == fb2::kFlowSection && item.Section() && sectionHasNonTrivialContent(item.Section().get())) return true;
    }
    return false;
}

void addVignetteImage(const fb2::FictionBook* book, StorylineBuilder& sb,
                      const model::imageResourceInfoByID* imageResources, const common::VignettePos& pos) {
    // Vignettes are optional: a missing book, resource table, position, id or resource each ends
    // the call without an entry, so callers need not check first.
    if (book == nullptr || imageResources == nullptr) return;
    auto it = book->VignetteIDs.find(pos);
    if (it == book->VignetteIDs.end() || it->second.empty()) return;
    auto res = imageResources->find(it->second);
    if (res == imageResources->end()) return;
    sb.AddImageDeferred(res->second.ResourceName, "image-vignette", "");
}

// ---- flow items ----

void processFlowItem(content::WriterState* c, const fb2::FlowItem* item, const fb2::FlowItem* next,
                     const StyleContext& ctx, std::string_view contextName, StorylineBuilder& sb,
                     style::StyleRegistry* styles, const model::imageResourceInfoByID* imageResources,
                     ContentAccumulator& ca, eidByFB2ID* idToEID, const flowNesting* nesting) {
    // An item of unknown kind, or one whose payload is absent, is passed over without output or
    // error.
    if (item == nullptr) return;
    const std::string_view kind = item->Kind;
    if (kind == fb2::kFlowParagraph) {
        if (!item->Paragraph()) return;
        // The value is dropped on purpose. For text the gap of an empty line stays in the builder
        // as a pending top margin; the copy in ctx serves images and would otherwise be used by a
        // later picture that has no empty line before it.
        ctx.ConsumePendingMargin();
        AddParagraph(c, *item->Paragraph(), ctx, item->Paragraph()->Style, sb, styles, imageResources, ca, idToEID);
    } else if (kind == fb2::kFlowSubtitle) {
        if (!item->Subtitle()) return;
        ctx.ConsumePendingMargin();
        // The context name selects the class: in a cite a subtitle with style "small" gets
        // "cite-subtitle small", in a section "section-subtitle small".
        std::string classes = fmt::format("{}-subtitle", contextName);
        if (!item->Subtitle()->Style.empty()) classes.append(1, ' ').append(item->Subtitle()->Style);
        AddParagraph(c, *item->Subtitle(), ctx, classes, sb, styles, imageResources, ca, idToEID);
    } else if (kind == fb2::kFlowEmptyLine) {
        // The empty line makes the gap itself, so a text entry before it is marked to give up its
        // bottom margin. A picture is left alone; EmitFlowImage and the pending margin deal with
        // the space after it.
        if (!sb.PreviousEntryIsImage()) sb.MarkPreviousEntryStripMB(std::nullopt);
        const double margin = ctx.GetEmptyLineMargin("emptyline", styles);
        if (margin > 0) {
            // Stored twice because the consumers differ: images read the copy in ctx to choose
            // between a spacer and a bottom margin, other entries are served by the builder's
            // copy. Whoever uses one has to clear the other.
            sb.SetPendingEmptyLineMarginTop(margin);
            ctx.AddEmptyLineMargin(margin);
        }
    } else if (kind == fb2::kFlowImage) {
        if (item->Image()) EmitFlowImage(c, *item->Image(), next, ctx, sb, styles, imageResources, ca, idToEID);
    } else if (kind == fb2::kFlowTable) {
        if (!item->Table()) return;
        // Like a picture, a table cannot carry the "more" run itself, so a pending one goes in
        // front of it.
        if (sb.consumePendingFootnoteMore()) addStandaloneFootnoteMoreIndicator(c, &sb, styles, &ca);
        const std::int64_t eid = sb.AddTable(c, *item->Table(), styles, ca, imageResources, idToEID);
        Record(idToEID, item->Table()->ID, eid);
    } else if (kind == fb2::kFlowPoem) {
        if (!item->Poem()) return;
        // Recorded before the poem opens its container, because processPoem returns no eid; the id
        // lands on the next entry. The cite below works the same way.
        Record(idToEID, item->Poem()->ID, sb.NextEID());
        processPoem(c, item->Poem().get(), ctx, sb, styles, imageResources, ca, idToEID, nesting);
    } else if (kind == fb2::kFlowCite) {
        if (!item->Cite()) return;
        Record(idToEID, item->Cite()->ID, sb.NextEID());
        processCite(c, item->Cite().get(), ctx, sb, styles, imageResources, ca, idToEID, nesting);
    } else if (kind == fb2::kFlowSection) {
        // EmitSection handles the sections in its own flow before they get here, so this serves
        // sections inside epigraphs, annotations, cites and footnotes.
        if (item->Section())
            EmitSectionInPlace(c, *item->Section(), sb, styles, imageResources, ca, idToEID, nesting);
    }
}

// ---- drop-cap pairs ----

std::pair<double, bool> marginLH(const StructValue& props, model::KFXSymbol sym) {
    // The flag tells a usable margin from none. A missing property, another unit than lh, zero and
    // negative values all give {0, false}; writing the test as !(value > 0) turns down NaN as
    // well.
    const model::Value* v = props.Find(sym);
    if (v == nullptr) return {0, false};
    const auto m = model::measureParts(*v);
    if (!m || m->unit != model::SymUnitLh || !(m->value > 0)) return {0, false};
    return {m->value, true};
}

// The second paragraph's bottom margin wins whatever its size; the first one's is used only below
// about 0.8333 lh. Second 0.5 gives 0.5; no second and first 0.4 gives 0.4; no second and first
// 0.9 gives 0.
double dropcapPairBoundaryMargin(const StructValue& firstProps, const StructValue& secondProps) {
    if (auto [mb, ok] = marginLH(secondProps, model::SymMarginBottom); ok) return mb;
    if (auto [mb, ok] = marginLH(firstProps, model::SymMarginBottom); ok && mb < kDropcapFirstMarginLimitLh) return mb;
    return 0;
}

bool processDropcapParagraphPair(content::WriterState* c, const fb2::FlowItem* item, const fb2::FlowItem* next,
                                 const StyleContext& ctx, StorylineBuilder& sb, style::StyleRegistry* styles,
                                 const model::imageResourceInfoByID* imageResources, ContentAccumulator& ca,
                                 eidByFB2ID* idToEID) {
    if (item == nullptr || next == nullptr || styles == nullptr) return false;
    if (item->Kind != fb2::kFlowParagraph || next->Kind != fb2::kFlowParagraph || !item->Paragraph() ||
        !next->Paragraph())
        return false;
    const fb2::Paragraph& first = *item->Paragraph();
    const fb2::Paragraph& second = *next->Paragraph();
    // Both paragraphs need visible text; a paragraph holding just a picture leaves the pair to be
    // emitted item by item.
    if (!HasText(first) || !HasText(second)) return false;
    const StructValue firstProps = ctx.resolveProperties("p", first.Style);
    if (!hasDropcapProps(firstProps)) return false;
    const StructValue secondProps = ctx.resolveProperties("p", second.Style);
    // The shared wrapper exists to hold negative side margins. If neither paragraph has one, the
    // two are emitted separately.
    if (!hasNegativeHorizontalMargin(firstProps) && !hasNegativeHorizontalMargin(secondProps)) return false;

    // All refusals lie above this line. Consuming the margin earlier would take it away from
    // processFlowItem, which handles the item after a refusal.
    ctx.ConsumePendingMargin();
    styles->EnsureBaseStyle(kDropcapWrapperStyle);
    const std::string wrapperStyle = resolveDropcapMarginWrapperStyle(ctx, {&firstProps, &secondProps});
    const BlockOptions opts{ContainerSection, 0};
    sb.StartBlock(kDropcapWrapperStyle, styles, &opts);
    // The side margins are the wrapper's business, so the paragraphs inside are resolved without
    // the root's; otherwise they could be applied twice.
    const StyleContext pairCtx = ctx.WithoutRootHorizontalMargins();
    // The last two arguments say that no further wrapper may be made and that the paragraph
    // already sits in one.
    addParagraphWithImages(c, &first, pairCtx, first.Style, 0, sb, styles, imageResources, ca, idToEID, false, true);
    // Has to stand between the two paragraphs, since it acts on the entry emitted last. It sets
    // the space between them, 0 if neither margin qualifies.
    sb.MarkPreviousEntryStripMB(dropcapPairBoundaryMargin(firstProps, secondProps));
    addParagraphWithImages(c, &second, pairCtx, second.Style, 0, sb, styles, imageResources, ca, idToEID, false,
                           true);
    sb.EndBlock();
    // Must follow EndBlock directly: the style goes to the last drop-cap wrapper, and another one
    // made in between would receive it instead.
    applyResolvedStyleToLastDropcapWrapper(&sb, wrapperStyle);
    return true;
}

// ---- poems and cites ----

namespace {

// The written form of the date wins over its value. Otherwise the day is the local one: 2001-05-31
// 22:30 UTC with an offset of 7200 seconds is 00:30 the next day and gives "2001-06-01". Flooring
// keeps times before 1970 on the right day. With neither form the text is empty.
std::string PoemDateText(const fb2::Date& date) {
    if (!date.Display.empty()) return date.Display;
    if (date.Value.IsZero()) return {};
    const auto local = date.Value.UTC + std::chrono::seconds(date.Value.OffsetSeconds);
    const std::chrono::year_month_day ymd{std::chrono::floor<std::chrono::days>(local)};
    return fmt::format("{:04d}-{:02d}-{:02d}", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                       static_cast<unsigned>(ymd.day()));
}

}  // namespace

void processPoem(content::WriterState* c, const fb2::Poem* poem, const StyleContext& ctx, StorylineBuilder& sb,
                 style::StyleRegistry* styles, const model::imageResourceInfoByID* imageResources,
                 ContentAccumulator& ca, eidByFB2ID* idToEID, const flowNesting* nesting) {
    if (poem == nullptr) return;
    ContainerScope container(sb, ContainerPoem, 0);
    const StyleContext poemCtx = ctx.PushBlock("div", "poem");
    SetMarginsFrom(sb, poemCtx, "div", "poem");
    // Heading level 0 makes the title ordinary paragraphs, so a poem's title is not given a
    // heading level by this call.
    if (poem->Title)
        addTitleAsParagraphs(c, poem->Title.get(), poemCtx, "poem-title", 0, sb, styles, imageResources, ca, idToEID);
    for (const auto& epigraph : poem->Epigraphs)
        EmitEpigraph(c, epigraph, poemCtx, sb, styles, imageResources, ca, idToEID, nesting);
    for (const auto& subtitle : poem->Subtitles)
        AddParagraph(c, subtitle, poemCtx, "poem-subtitle", sb, styles, imageResources, ca, idToEID);
    for (const auto& stanza : poem->Stanzas) {
        ContainerScope stanzaContainer(sb, ContainerStanza, FlagStripMiddleMarginBottom | FlagTransferMBToLastChild);
        // Built from the poem's context, so titles and verses inherit from poem and stanza alike,
        // and made anew for each stanza.
        const StyleContext stanzaCtx = poemCtx.PushBlock("div", "stanza");
        SetMarginsFrom(sb, stanzaCtx, "div", "stanza");
        if (stanza.Title)
            addTitleAsParagraphs(c, stanza.Title.get(), stanzaCtx, "stanza-title", 0, sb, styles, imageResources, ca,
                                 idToEID);
        if (stanza.Subtitle)
            AddParagraph(c, *stanza.Subtitle, stanzaCtx, "stanza-subtitle", sb, styles, imageResources, ca, idToEID);
        for (const auto& verse : stanza.Verses)
            AddParagraph(c, verse, stanzaCtx, "verse", sb, styles, imageResources, ca, idToEID);
    }
    for (const auto& author : poem->TextAuthors)
        AddParagraph(c, author, poemCtx, "text-author", sb, styles, imageResources, ca, idToEID);
    if (poem->Date) {
        std::string text = PoemDateText(*poem->Date);
        // A date without text adds no entry. The text goes straight into the accumulator and the
        // builder, bypassing addParagraphWithImages, so it gets no hyphenation or inline styles.
        if (!text.empty()) {
            std::string dateStyle = poemCtx.Resolve("p", "date");
            auto [chunk, offset] = ca.Add(std::move(text));
            sb.AddContent(model::SymText, std::move(chunk), offset, "", std::move(dateStyle));
        }
    }
}

void processCite(content::WriterState* c, const fb2::Cite* cite, const StyleContext& ctx, StorylineBuilder& sb,
                 style::StyleRegistry* styles, const model::imageResourceInfoByID* imageResources,
                 ContentAccumulator& ca, eidByFB2ID* idToEID, const flowNesting* nesting) {
    if (cite == nullptr) return;
    ContainerScope container(sb, ContainerCite, FlagTransferMBToLastChild);
    const StyleContext citeCtx = ctx.PushBlock("blockquote", "cite");
    SetMarginsFrom(sb, citeCtx, "blockquote", "cite");
    // The name "cite" passed here is what turns subtitles inside into "cite-subtitle". Cites and
    // poems within the cite recurse through the same dispatcher with citeCtx as their base.
    EmitFlowItems(c, cite->Items, citeCtx, "cite", sb, styles, imageResources, ca, idToEID, nesting);
    for (const auto& author : cite->TextAuthors)
        AddParagraph(c, author, citeCtx, "text-author", sb, styles, imageResources, ca, idToEID);
}

// ---- footnote sections ----

void processFootnoteSectionContent(content::WriterState* c, const fb2::Section* section, StorylineBuilder& sb,
                                   style::StyleRegistry* styles, const model::imageResourceInfoByID* imageResources,
                                   ContentAccumulator& ca, eidByFB2ID* idToEID,
                                   const kfxBacklinkCallback& addBacklinks) {
    ContainerScope container(sb, ContainerFootnote, 0);
    if (section == nullptr) return;

    // The title comes before the id is recorded and before the footnote marks are set, so links to
    // the footnote lead to its body and the title cannot take up either mark.
    if (section->Title && !section->Title->Items.empty()) {
        const StyleContext titleCtx = NewStyleContext(styles).PushBlock("div", "footnote-title");
        if (styles != nullptr) styles->EnsureBaseStyle("footnote-title");
        addTitleAsParagraphs(c, section->Title.get(), titleCtx, "footnote-title", 0, sb, styles, imageResources, ca,
                             idToEID);
    }
    Record(idToEID, section->ID, sb.NextEID());

    const bool floating = c != nullptr && common::IsFloat(c->Book().FootnotesMode);
    if (floating) sb.SetPendingFootnoteContent();
    const bool moreIndicatorHidden = styles != nullptr && styles->IsHidden("footnote-more");
    // The "more" run needs a floating footnote with more than one visible element, a text to show
    // and a style that is not hidden. A footnote of one paragraph gets none. floating being true
    // also guarantees that c is not null here.
    if (floating && fb2::CountFootnoteVisibleElements(section) > 1 && !c->Book().MoreParaStr.empty() &&
        !moreIndicatorHidden)
        sb.SetPendingFootnoteMore();

    // Sections nested in the footnote sit below a top-level section.
    const flowNesting inner{1, section->HasTitle() ? 2 : 1, 1};
    for (const auto& epigraph : section->Epigraphs)
        EmitEpigraph(c, epigraph, NewStyleContext(styles), sb, styles, imageResources, ca, idToEID, &inner);

    if (section->Image)
        if (const auto* res = FindImage(imageResources, section->Image->Href)) {
            // Done inside the lookup, so the mark is kept for the following content if the picture
            // is not found.
            if (sb.consumePendingFootnoteMore()) addStandaloneFootnoteMoreIndicator(c, &sb, styles, &ca);
            EmitSectionImage(*section->Image, *res, sb, styles, idToEID);
        }

    // Unlike a section's annotation, this one gets a margin container for any number of items, so
    // no wrapper entry is started and the id points at the next entry.
    if (const fb2::Flow* annotation = section->Annotation.get()) {
        ContainerScope annotationContainer(sb, ContainerAnnotation, FlagForceTransferMBToLastChild);
        Record(idToEID, annotation->ID, sb.NextEID());
        const StyleContext ctx = NewStyleContext(styles).PushBlock("div", "annotation");
        SetMarginsFrom(sb, ctx, "div", "annotation");
        EmitFlowItems(c, annotation->Items, ctx, "annotation", sb, styles, imageResources, ca, idToEID, &inner);
    }

    const StyleContext footnoteCtx = NewStyleContext(styles).PushBlock("div", "footnote");
    EmitFlowItems(c, section->Content, footnoteCtx, "footnote", sb, styles, imageResources, ca, idToEID, &inner);

    // Marks that no entry has taken, as in an empty footnote, are cleared here; left standing they
    // would attach to whatever the builder receives next.
    sb.consumePendingFootnoteContent();
    sb.consumePendingFootnoteMore();
    // Comes after the marks are cleared, so the back links cannot take them, and while the
    // footnote container is still open. Without an id there is nothing to link back from, and an
    // empty callback is allowed.
    if (addBacklinks && !section->ID.empty()) addBacklinks(c, section->ID, sb, styles, ca, idToEID);
}

}  // namespace zevo::convert::kfx::story
