// The two sections a KFX book gets that its FB2 text does not hold: the annotation page
// (an optional heading, then the book's annotation as body text) and the contents page
// (the book title and author line as a heading, then one numbered, nested list of linked
// contents lines). Each becomes one storyline, one section and its own text chunks,
// numbered after what the bodies' storylines used, and takes its place in the reading
// order: the contents page and the annotation right after the first section (the cover
// when there is one), or the contents page at the very end.
//
//   auto gen = addGeneratedSections(ctx, st, cfg, reg, fragments, story.SectionNames, story.TOC,
//                                   story.SectionEIDs, story.NextEID, story.Landmarks,
//                                   story.EIDByFB2ID, images, log);
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "common/context.h"
#include "common/error.h"
#include "config/model.h"
#include "content/writer_state.h"
#include "convert/kfx/model/fragment.h"
#include "convert/kfx/model/images.h"
#include "convert/kfx/position/position.h"
#include "convert/kfx/story/accumulator.h"
#include "convert/kfx/story/builder.h"
#include "convert/kfx/storyline.h"
#include "convert/kfx/style/context.h"
#include "convert/kfx/style/registry.h"
#include "utils/log/log.h"

namespace zevo::convert::kfx {

// What the generated sections change besides the fragment list and the two maps.
struct GeneratedSections {
    std::vector<std::string> SectionNames;  // the new reading order
    std::vector<TOCEntry> TOC;              // with the annotation first when it is listed
    std::int64_t NextEID = 0;
    LandmarkInfo Landmarks;
};

// Builds the annotation section (when enabled and the book has an annotation) and the
// contents page (unless its placement is none), adding their storyline, section and
// text-chunk fragments to fragments and their EIDs to sectionEIDs; the contents lines'
// anchors go into eidByFB2ID. Fails with the context's error when cancelled and with the
// error of a fragment that cannot be added.
common::Result<GeneratedSections> addGeneratedSections(
    const common::Context& ctx, content::WriterState& st, const config::DocumentConfig& cfg,
    style::StyleRegistry& registry, model::FragmentList& fragments, const std::vector<std::string>& sectionNames,
    const std::vector<TOCEntry>& toc, position::SectionEIDs& sectionEIDs, std::int64_t nextEID,
    const LandmarkInfo& landmarks, story::eidByFB2ID& eidByFB2ID, const model::imageResourceInfoByID& images,
    const utils::log::Logger& log);

// The first section number no name "c<base 36>" (either letter case) takes; 0 when none.
std::int64_t nextSectionIndex(const std::vector<std::string>& sectionNames);
// The first text-chunk number no $145 fragment "content_<n>" (or "content_<n>_...")
// takes; 1 when none.
std::int64_t nextContentBaseCounter(const model::FragmentList& fragments);

// One line of the contents page.
struct tocPageEntry {
    std::string Title;     // the text shown
    std::string AnchorID;  // the id the line links to
    std::int64_t FirstEID = 0;
    std::vector<tocPageEntry> Children;
};

// The lines of the contents entries: an untitled entry is replaced by its children one
// level up, or, with includeUntitled, shown as "[No Title]" with its children under it.
std::vector<tocPageEntry> buildTOCEntryTree(const std::vector<TOCEntry>& entries, bool includeUntitled);

// Makes every line's anchor id name its entry's first EID (offset 0), later lines winning.
void collectTOCAnchors(const std::vector<tocPageEntry>& tree, story::eidByFB2ID& eidByFB2ID);

// Appends the contents list to the builder as one ready-made entry; nothing for an empty
// tree. The line texts go into ca; styles may be absent.
void addTOCList(story::StorylineBuilder& sb, style::StyleRegistry* styles, story::ContentAccumulator& ca,
                const std::vector<tocPageEntry>& tree);

// One contents-list build. EIDs are taken in pre-order: the list, then per line its item,
// its text and its nested list.
class tocListBuilder {
public:
    tocListBuilder(std::int64_t firstEID, style::StyleRegistry* styles, story::ContentAccumulator& ca);

    // A list and every EID it took, in order; only the outermost list carries a style.
    std::pair<model::StructValue, std::vector<std::int64_t>> buildTOCList(const std::vector<tocPageEntry>& entries,
                                                                          bool nested);
    std::pair<model::StructValue, std::vector<std::int64_t>> buildTOCListItem(const tocPageEntry& entry);
    // The line's text entry; its EID is the struct's $155.
    model::StructValue buildTOCTextEntry(const tocPageEntry& entry);

    std::int64_t NextEID() const { return eidCounter_; }

private:
    std::int64_t eidCounter_;
    style::StyleRegistry* styles_;
    story::ContentAccumulator& ca_;
    style::StyleContext styleContext_;
};

}  // namespace zevo::convert::kfx
