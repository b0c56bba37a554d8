// Sections and the block content of a storyline. processStorylineSectionContent emits one
// FB2 section: its margin container, title block, epigraphs, image, annotation and
// content, with nested sections either emitted in place (with contents entries for the
// titled ones) or handed back to the caller for a storyline of their own when the book
// wants them on a new page. processFlowItem emits one block of any flow (a section's
// content, an epigraph, an annotation, a cite, a footnote), poems and cites open their
// own margin containers, and processFootnoteSectionContent emits one section of a
// footnote body with the marks of floating footnotes.
//
// FB2 empty lines add no entry: they become vertical space, kept pending in the cascade
// position's empty-line state and in the builder, and taken by the next entry (or, in
// front of an image, by the entry before it or by a spacer between two images).
//
//   std::vector<TOCEntry> toc;
//   std::vector<sectionWorkItem> later;   // titled subsections that start a new page
//   auto st = processStorylineSectionContent(&state, &section, sb, &reg, &images, acc,
//                                            1, 1, 1, toc, later, &ids);
#pragma once

#include <string_view>
#include <vector>

#include "common/enums.h"
#include "common/error.h"
#include "content/writer_state.h"
#include "convert/kfx/model/images.h"
#include "convert/kfx/model/symbols.h"
#include "convert/kfx/model/value.h"
#include "convert/kfx/story/accumulator.h"
#include "convert/kfx/story/backlinks.h"
#include "convert/kfx/story/builder.h"
#include "convert/kfx/story/toc.h"
#include "convert/kfx/style/context.h"
#include "convert/kfx/style/registry.h"
#include "fb2/model.h"

namespace zevo::convert::kfx::story {

// A nested section that needs a storyline of its own. The section code fills section,
// depth and titleDepth; the storyline driver sets the rest when it queues the item.
struct sectionWorkItem {
    const fb2::Section* section = nullptr;
    int depth = 0;
    int titleDepth = 0;
    TOCEntry* parentEntry = nullptr;  // the entry that receives this section's entry; none at top level
    bool isTopLevel = false;
    bool isChapterEnd = false;
};

// Where a flow sits among sections, for the sections nested inside its epigraphs,
// annotation, cites or footnote content: those are emitted in place at depth + 1 (title
// depth: titleDepth), never split off and without contents entries. Absent, a flow
// counts as the content of an untitled top-level section.
struct flowNesting {
    int depth = 1;
    int titleDepth = 1;
    int storylineRootDepth = 1;
};

// Emits section into sb. depth is its depth among sections (1 for a body's top-level
// section), titleDepth its title depth (1 makes its title a chapter title; a nested
// section gets this one's plus 1 when this one has a title), storylineRootDepth the
// depth of the section the storyline starts with. The titled nested sections emitted in
// place append their contents entries to directChildTOC; those that start a new page
// are appended to nestedTitledSections instead, unemitted. The content's
// CurrentSectionTitle names this section while it is emitted and is restored afterwards.
// idToEID may be absent. Fails only with the error of a nested section.
common::Status processStorylineSectionContent(content::WriterState* c, const fb2::Section* section,
                                              StorylineBuilder& sb, style::StyleRegistry* styles,
                                              const model::imageResourceInfoByID* imageResources,
                                              ContentAccumulator& ca, int depth, int titleDepth,
                                              int storylineRootDepth, std::vector<TOCEntry>& directChildTOC,
                                              std::vector<sectionWorkItem>& nestedTitledSections,
                                              eidByFB2ID* idToEID);

// Emits one flow item at the cascade position ctx. next is the item after it in the same
// list (or nullptr): an image followed by a paragraph or subtitle keeps its own margins.
// contextName makes the subtitle class (contextName + "-subtitle"). An item of kind
// "section" is emitted in place as described at flowNesting. imageResources and idToEID
// may be absent (generated pages).
void processFlowItem(content::WriterState* c, const fb2::FlowItem* item, const fb2::FlowItem* next,
                     const style::StyleContext& ctx, std::string_view contextName, StorylineBuilder& sb,
                     style::StyleRegistry* styles, const model::imageResourceInfoByID* imageResources,
                     ContentAccumulator& ca, eidByFB2ID* idToEID, const flowNesting* nesting = nullptr);

// Two paragraphs in a row of a section's content, the first a drop cap and one of them
// with a negative side margin, emitted together in one "dropcap-margin-wrapper" block;
// true when it did so (the caller then skips next).
bool processDropcapParagraphPair(content::WriterState* c, const fb2::FlowItem* item, const fb2::FlowItem* next,
                                 const style::StyleContext& ctx, StorylineBuilder& sb, style::StyleRegistry* styles,
                                 const model::imageResourceInfoByID* imageResources, ContentAccumulator& ca,
                                 eidByFB2ID* idToEID);

// The bottom margin (lh) handed from the first paragraph of a drop-cap pair to the
// second: the second's bottom margin in lh when it has one, else the first's when it is
// below one line, else 0.
double dropcapPairBoundaryMargin(const model::StructValue& firstProps, const model::StructValue& secondProps);
// The property as a positive measure in lh: (value, true); otherwise (0, false).
std::pair<double, bool> marginLH(const model::StructValue& props, model::KFXSymbol sym);

// The section holds more than pictures and empty lines: a title with text, an epigraph,
// an annotation item, a paragraph, subtitle, poem, cite or table, or a nested section
// that does. False for nullptr.
bool sectionHasNonTrivialContent(const fb2::Section* section);

// The book's vignette for pos as a picture entry of spec "image-vignette", when the book
// names one and it has a resource; nothing otherwise.
void addVignetteImage(const fb2::FictionBook* book, StorylineBuilder& sb,
                      const model::imageResourceInfoByID* imageResources, const common::VignettePos& pos);

// A poem in its poem container, each stanza in a stanza container, at the caller's
// position ctx.
void processPoem(content::WriterState* c, const fb2::Poem* poem, const style::StyleContext& ctx,
                 StorylineBuilder& sb, style::StyleRegistry* styles,
                 const model::imageResourceInfoByID* imageResources, ContentAccumulator& ca, eidByFB2ID* idToEID,
                 const flowNesting* nesting = nullptr);

// A cite in its cite container, at the caller's position ctx.
void processCite(content::WriterState* c, const fb2::Cite* cite, const style::StyleContext& ctx,
                 StorylineBuilder& sb, style::StyleRegistry* styles,
                 const model::imageResourceInfoByID* imageResources, ContentAccumulator& ca, eidByFB2ID* idToEID,
                 const flowNesting* nesting = nullptr);

// One section of a footnote body in its footnote container. In the float footnote modes
// its first entry is marked as footnote content, and one with more than one visible
// block shows the book's "more" text in front of its first paragraph (or as an entry of
// its own before a leading image or table). A section with an id ends with
// addBacklinks, when given.
void processFootnoteSectionContent(content::WriterState* c, const fb2::Section* section, StorylineBuilder& sb,
                                   style::StyleRegistry* styles, const model::imageResourceInfoByID* imageResources,
                                   ContentAccumulator& ca, eidByFB2ID* idToEID,
                                   const kfxBacklinkCallback& addBacklinks);

}  // namespace zevo::convert::kfx::story
