// Footnote back-link paragraphs. In a footnote body every footnote section with an FB2
// id ends with one paragraph of back-links, one link per reference to the footnote,
// each leading back to the reference's anchor. The link texts come from the book's
// back-link template ("[<]" when it gives nothing) and may show the page or location of
// the reference, which move as the storyline grows; so the paragraphs are written with
// the numbers known at the time and rewritten in place, after the body's last section,
// until they no longer change (at most six passes); then the paragraphs are let go.
//
//   kfxBacklinkParagraphs paragraphs;
//   auto backlinks = newKFXBacklinkCallback(&fragments, sectionNames, chapterStarts, paragraphs);
//   ... backlinks(&state, "n1", sb, &reg, acc, &ids);   // at the end of footnote n1
//   refreshKFXBacklinkParagraphs(&state, paragraphs, &sb, &reg, acc, &fragments, sectionNames,
//                                chapterStarts, ids);   // before sb.Build()
//
// The "more" indicator of floating footnotes also lives here, as a paragraph of its own
// for a footnote that continues with an image or a table before any text.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <unordered_map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "content/writer_state.h"
#include "convert/kfx/model/fragment.h"
#include "convert/kfx/position/position.h"
#include "convert/kfx/story/accumulator.h"
#include "convert/kfx/story/builder.h"
#include "convert/kfx/style/registry.h"

namespace zevo::convert::kfx::story {

// The style class of a back-link run.
inline constexpr std::string_view kBacklinkStyleClass = "link-backlink";
// Refresh passes after a footnote body before giving up.
inline constexpr int kfxBacklinkLocationResolveMaxIterations = 6;

// One written back-link paragraph, as its list hands it out: the views last while the
// list keeps it.
struct kfxBacklinkParagraph {
    std::string_view ContentName;               // the chunk holding its text
    std::int64_t ContentOffset = 0;             // its position in the chunk
    std::int64_t EID = 0;                       // the paragraph entry's EID
    std::span<const std::string_view> RefIDs;   // the RefID of every reference it was made for, in order
};

// The back-link paragraphs written in one footnote body, kept until the body is built. A
// notes body writes one per footnote, so a paragraph costs a 24-byte record and a view
// per reference; the chunk names are kept once for the paragraphs written in a row into
// one chunk. The reference ids view the texts of the refs they were taken from, which
// live as long as the writer state that registered them.
class kfxBacklinkParagraphs {
public:
    void Add(std::string_view contentName, std::int64_t contentOffset, std::int64_t eid,
             std::span<const content::BackLinkRef> refs);
    std::size_t size() const { return records_.size(); }
    bool empty() const { return records_.empty(); }
    kfxBacklinkParagraph operator[](std::size_t i) const;
    // Lets every paragraph go, with the memory held for them.
    void Release();

private:
    struct record {
        std::int64_t eid = 0;
        std::int64_t offset = 0;
        std::uint32_t name = 0;     // in names_
        std::uint32_t refsEnd = 0;  // in refIDs_, the paragraph's ids ending there
    };
    std::vector<record> records_;
    std::vector<std::string> names_;
    std::vector<std::string_view> refIDs_;
};

// Called at the end of each footnote section that has an FB2 id (after the pending
// footnote-content and "more" marks are cleared): adds the section's back-link
// paragraph.
using kfxBacklinkCallback =
    std::function<void(content::WriterState* c, std::string_view sectionID, StorylineBuilder& sb,
                       style::StyleRegistry* styles, ContentAccumulator& ca, const eidByFB2ID* idToEID)>;

// Where back-link references lie, over storylines of which all but the last are
// finished. The items of every finished storyline are walked once and kept as spans and
// page starts, so each resolution walks only the storyline still being built; the
// numbers are those of a walk over everything. The finished storylines and their texts
// must not change between calls (the storyline in progress may).
class kfxBacklinkPositions {
public:
    // Sets LocationNumber and, with a page size, PageNumber of every reference of c
    // whose anchor lies in a section of sectionNames: those with fragments in fragments,
    // then pending as the storyline in progress. Texts come from ca.
    void Resolve(content::WriterState* c, const model::FragmentList& fragments, const ContentAccumulator& ca,
                 const std::vector<std::string>& sectionNames, const position::ChapterStarts& chapterStarts,
                 const eidByFB2ID& idToEID, const StorylineBuilder* pending);
    // Takes the items of the sections in walks from there instead of from their
    // fragments (walks must outlive the resolutions).
    void UseWalks(const position::SectionWalks* walks) { walks_ = walks; }

private:
    struct span {
        std::int64_t start = 0, length = 0;
    };
    struct tail {
        std::unordered_map<std::int64_t, span> spans;
        std::vector<std::pair<std::int64_t, std::int64_t>> pages;  // (pid, page) ascending
    };
    void add(const std::vector<position::PositionItem>& items, std::unordered_map<std::int64_t, span>& spans,
             std::vector<std::pair<std::int64_t, std::int64_t>>& pages, std::int64_t& total,
             std::optional<position::ApproximatePager>& pager) const;
    std::optional<std::int64_t> pid(const tail& t, std::int64_t eid, std::int64_t offset) const;
    std::int64_t page(const tail& t, std::int64_t pid) const;

    const position::SectionWalks* walks_ = nullptr;
    std::size_t walked_ = 0;  // leading section names whose items are kept
    std::int64_t total_ = 0;  // their positions
    std::unordered_map<std::int64_t, span> spans_;
    std::vector<std::pair<std::int64_t, std::int64_t>> pages_;
    std::optional<position::ApproximatePager> pager_;  // with a page size, standing after them
    bool started_ = false;
};

// The callback of one footnote body. It reads the pass's fragments, section names and
// chapter starts (all must outlive it) through positions when a reference still lacks
// its location and its anchor has a place already, and appends every paragraph it
// makes to paragraphs.
kfxBacklinkCallback newKFXBacklinkCallback(kfxBacklinkPositions& positions, const model::FragmentList* fragments,
                                           const std::vector<std::string>& sectionNames,
                                           const position::ChapterStarts& chapterStarts,
                                           kfxBacklinkParagraphs& paragraphs);
// The same with positions of its own (every resolution walks everything).
kfxBacklinkCallback newKFXBacklinkCallback(const model::FragmentList* fragments,
                                           const std::vector<std::string>& sectionNames,
                                           const position::ChapterStarts& chapterStarts,
                                           kfxBacklinkParagraphs& paragraphs);

// The text of a back-link paragraph for refs (their back-link texts joined by U+00A0)
// and one run per link, in characters, styled as a back-link and leading to the
// reference's RefID. No refs: empty text and no runs.
std::pair<std::string, std::vector<StyleEventRef>> kfxBacklinkParagraphContent(
    const content::WriterState* c, std::span<const content::BackLinkRef> refs, style::StyleRegistry* styles);

// Adds the paragraph for refs as a text entry of spec "p" and records it in paragraphs;
// false (and nothing is added) without refs.
bool addBacklinkParagraph(const content::WriterState* c, std::span<const content::BackLinkRef> refs,
                          StorylineBuilder& sb, style::StyleRegistry* styles, ContentAccumulator& ca,
                          kfxBacklinkParagraphs& paragraphs);

// The storyline in progress and its section, serialised as they stand, for the
// position walk.
position::PendingStoryline storylineSnapshotFragments(const StorylineBuilder& sb);

// Brings the reference locations up to date over fragments, the accumulator's texts
// and sb as the storyline in progress, then rewrites paragraphs, until a rewrite
// changes nothing or after six passes; then lets the paragraphs go. Nothing with no
// paragraphs.
void refreshKFXBacklinkParagraphs(content::WriterState* c, kfxBacklinkParagraphs& paragraphs,
                                  StorylineBuilder* sb, style::StyleRegistry* styles, ContentAccumulator& ca,
                                  kfxBacklinkPositions& positions, const model::FragmentList* fragments,
                                  const std::vector<std::string>& sectionNames,
                                  const position::ChapterStarts& chapterStarts, const eidByFB2ID& idToEID);
void refreshKFXBacklinkParagraphs(content::WriterState* c, kfxBacklinkParagraphs& paragraphs,
                                  StorylineBuilder* sb, style::StyleRegistry* styles, ContentAccumulator& ca,
                                  const model::FragmentList* fragments, const std::vector<std::string>& sectionNames,
                                  const position::ChapterStarts& chapterStarts, const eidByFB2ID& idToEID);

// Rewrites each paragraph's text in place from the current references (an id no longer
// registered is left out) and, with sb, its runs; true when any text or run changed.
bool rewriteKFXBacklinkParagraphs(const content::WriterState* c, const kfxBacklinkParagraphs& paragraphs,
                                  StorylineBuilder* sb, style::StyleRegistry* styles, ContentAccumulator& ca);

// Adds the "more" text of floating footnotes as a paragraph of its own, leaving the
// pending footnote-content mark for the entry that follows. Nothing without c, sb, ca
// or a "more" text.
void addStandaloneFootnoteMoreIndicator(const content::WriterState* c, StorylineBuilder* sb,
                                        style::StyleRegistry* styles, ContentAccumulator* ca);

}  // namespace zevo::convert::kfx::story
