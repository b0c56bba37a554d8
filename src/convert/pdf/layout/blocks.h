// The block builders: the structure of the book (body intros, sections with their
// titles and vignettes, footnote bodies with their back-link blocks) and the content of
// its flows (paragraphs, subtitles, images, tables, poems, citations, epigraphs, nested
// sections) as layout blocks. Everything decorative is said by the style names and
// classes set here; the style resolver and the margin rules key on them.
//
// The builders append to the list they are given and report nothing: absent parts give
// no blocks. They read the book through the writer state they are given and change only
// that state: they register footnote back-links (in the default footnote mode) and set
// its current section title while a section is built.
#pragma once

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "content/content.h"
#include "content/writer_state.h"
#include "convert/pdf/model/blocks.h"
#include "convert/structure/plan.h"
#include "fb2/model.h"

namespace zevo::convert::pdf::layout {

using pdfBlocks = std::vector<model::pdfTextBlock>;
// Ids of the sections that have a plan unit of their own: views of the book's ids,
// held sorted (a book may have a hundred thousand of them).
class pdfSectionIDSet {
public:
    pdfSectionIDSet() = default;
    // Sorted here; repeats are dropped.
    explicit pdfSectionIDSet(std::vector<std::string_view> ids) : ids_(std::move(ids)) {
        std::sort(ids_.begin(), ids_.end());
        ids_.erase(std::unique(ids_.begin(), ids_.end()), ids_.end());
    }
    bool contains(std::string_view id) const { return std::binary_search(ids_.begin(), ids_.end(), id); }

private:
    std::vector<std::string_view> ids_;
};

// End vignettes moved to the last unit of a section printed in pieces: the sections
// whose own end vignette is not drawn at their end, and the positions a section draws
// after its own content, innermost first.
struct pdfSectionEndVignetteTransfers {
    std::set<const fb2::Section*> Suppress;
    std::map<const fb2::Section*, std::vector<std::string>> Inherited;
};

// The container context of flow content.
struct pdfBlockBuildContext {
    content::WriterState* State = nullptr;
    int Depth = 0;
    const pdfSectionIDSet* SplitSections = nullptr;
    std::string StyleClasses;    // classes the container's paragraphs, images and tables carry
    std::string ContextClasses;  // classes of every enclosing container
    bool StripRootHorizontalMargins = false;
    const pdfSectionEndVignetteTransfers* EndVignettes = nullptr;
};

// ---- flow content ----

void appendFlowItem(pdfBlocks& blocks, const fb2::FlowItem& item, const pdfBlockBuildContext& ctx);
void appendFlowBlocks(pdfBlocks& blocks, const fb2::List<fb2::FlowItem>& items, const pdfBlockBuildContext& ctx);

struct pdfParagraphBlockOptions {
    content::WriterState* State = nullptr;
    model::pdfBlockKind Kind = model::pdfBlockParagraph;  // paragraph, subtitle, poem or text-author
    const fb2::Paragraph* Paragraph = nullptr;
    int Depth = 0;
    std::string StyleClasses;
    std::string ContextClasses;
    bool StripRootHorizontalMargins = false;
};
void appendParagraphBlock(pdfBlocks& blocks, const pdfParagraphBlockOptions& opts);

// "cite" to "cite-subtitle", "poem" to "poem-subtitle", "epigraph" to
// "epigraph-subtitle", "annotation" to "annotation-subtitle", others kept.
std::string subtitleStyleClasses(std::string_view containerClasses);
// The first subtitle class among the classes, else "section-subtitle".
std::string subtitleStyleName(std::string_view classes);

struct pdfImageBlockOptions {
    const fb2::Image* Image = nullptr;
    std::string FallbackID;
    std::string StyleClasses;
    std::string ContextClasses;
    bool StripRootHorizontalMargins = false;
};
void appendImageBlock(pdfBlocks& blocks, const pdfImageBlockOptions& opts);

struct pdfStyledImageBlockOptions {
    std::string ImageID;
    std::string AnchorID;
    std::string Alt;
    std::string StyleName;
    std::string StyleClasses;
    std::string ContextClasses;
    bool StripRootHorizontalMargins = false;
};
void appendStyledImageBlock(pdfBlocks& blocks, const pdfStyledImageBlockOptions& opts);

void appendPoemBlocks(pdfBlocks& blocks, content::WriterState* st, const fb2::Poem* poem, int depth,
                      std::string_view contextClasses, bool stripRootHorizontalMargins);
// The display text, else the value as YYYY-MM-DD, else "".
std::string poemDateText(const fb2::Date& date);
void appendCiteBlocks(pdfBlocks& blocks, content::WriterState* st, const fb2::Cite* cite, int depth,
                      const pdfSectionIDSet* splitSections, std::string_view contextClasses,
                      bool stripRootHorizontalMargins);
void appendEpigraphBlocks(pdfBlocks& blocks, content::WriterState* st, const fb2::Epigraph* epigraph,
                          std::string_view contextClasses, bool stripRootHorizontalMargins);
// The runs of every placed cell of the table, keyed by its place; none without cells.
std::map<model::pdfTableCellKey, std::vector<model::pdfInlineRun>> pdfTableCellInlineRuns(const fb2::Table& table,
                                                                                          content::WriterState* st,
                                                                                          bool registerBacklinks);

// ---- structure ----

struct pdfTitleBlockOptions {
    content::WriterState* State = nullptr;
    const fb2::Title* Title = nullptr;
    int Depth = 0;
    std::string ID;  // the anchor of the first block made
    std::string HeaderStyleName;
    std::string StyleClasses;
    std::string ContextClasses;
    bool StripRootHorizontalMargins = false;
};
void appendTitleBlocks(pdfBlocks& blocks, const pdfTitleBlockOptions& opts);
// Title lines as paragraphs (footnote, poem and stanza titles).
void appendTitleParagraphBlocks(pdfBlocks& blocks, content::WriterState* st, const fb2::Title* title, std::string_view id,
                                std::string_view styleClass, std::string_view contextClasses,
                                bool stripRootHorizontalMargins);

struct pdfSectionBlockOptions {
    content::WriterState* State = nullptr;
    const fb2::Section* Section = nullptr;
    int Depth = 0;  // the section's title depth
    const pdfSectionIDSet* SplitSections = nullptr;
    std::string ContextClasses;
    bool StripRootHorizontalMargins = false;
    const pdfSectionEndVignetteTransfers* EndVignettes = nullptr;
};
void appendSectionBlocks(pdfBlocks& blocks, const pdfSectionBlockOptions& opts);

void appendBodyIntroBlocks(pdfBlocks& blocks, content::WriterState* st, const fb2::Body* body, bool includeImage);
// A footnote body: its intro, then each note followed by its back-link block. notesMade,
// when set, is called with the places in the body of a run of notes, [first, end), once
// their blocks are made, a few hundred at a time: nothing reads those notes of the body
// again, so they may be let go there, together (records let go one by one would leave
// their memory to the blocks made next, scattered in small holes).
using pdfNotesMade = std::function<void(std::size_t first, std::size_t end)>;
void appendFootnoteBodyBlocks(pdfBlocks& blocks, content::WriterState* st, const fb2::Body* body,
                              const pdfSectionIDSet* splitSections, const pdfNotesMade& notesMade = {});
// One footnote section: its title lines ("footnote-title"), then its epigraphs, image,
// annotation and content, each block in the context "footnote".
void appendFootnoteSectionContentBlocks(pdfBlocks& blocks, content::WriterState* st, const fb2::Section& section,
                                        const pdfSectionIDSet* splitSections);

// Vignettes by position ("book-title-top", "chapter-end", ...).
void appendVignetteBlock(pdfBlocks& blocks, const fb2::FictionBook* book, std::string_view position,
                         std::string_view styleClasses, std::string_view contextClasses,
                         bool stripRootHorizontalMargins);
bool isTitleTopVignetteBlock(const model::pdfTextBlock& block);
bool isTitleBottomVignetteBlock(const model::pdfTextBlock& block);

pdfSectionEndVignetteTransfers pdfSectionEndVignetteTransfersForPlan(const fb2::FictionBook* book,
                                                                     const structure::Plan* plan);

}  // namespace zevo::convert::pdf::layout
