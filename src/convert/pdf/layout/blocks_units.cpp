// Blocks from the structure of the book: body intros, sections with their titles,
// vignettes and moved end vignettes, footnote bodies and their back-link blocks.
#include <algorithm>
#include <unordered_map>

#include "common/strings.h"
#include "convert/pdf/layout/blocks.h"
#include "convert/pdf/layout/classes.h"
#include "convert/pdf/layout/inline_runs.h"

namespace zevo::convert::pdf::layout {

namespace {

using model::pdfTextBlock;

// How many notes are passed on to be let go at once.
constexpr std::size_t kNotesMadeAtOnce = 512;

// Puts the writer state's current section title back on every way out.
class SectionTitleScope {
public:
    // An untitled section leaves the enclosing title in force, as the state is changed for a
    // non-empty title alone. The old title is saved in both cases, so the destructor can restore
    // it without asking which one applied.
    SectionTitleScope(content::WriterState* st, const fb2::Section& s) : st_(st) {
        if (st_ == nullptr) return;
        saved_ = st_->CurrentSectionTitle;
        std::string title = s.AsTitleText("");
        if (!title.empty()) st_->CurrentSectionTitle = std::move(title);
    }
    // Nested sections end in reverse order, so each scope hands back the title that was current
    // when it began, also when an exception leaves the section early.
    ~SectionTitleScope() {
        if (st_ != nullptr) st_->CurrentSectionTitle = std::move(saved_);
    }
    // A copy would write the saved title back a second time, at the end of its own life.
    SectionTitleScope(const SectionTitleScope&) = delete;
    SectionTitleScope& operator=(const SectionTitleScope&) = delete;

private:
    // Not owned. It may be null, which turns the whole scope into a no-op; otherwise the state has
    // to outlive the scope.
    content::WriterState* st_;
    std::string saved_;
};

// A null state gives a null book, which appendVignetteBlock takes as having no vignettes.
const fb2::FictionBook* bookOf(const content::WriterState* st) {
    return st == nullptr ? nullptr : st->Book().Book.get();
}

// Depth 1 and below is a chapter, depth 2 gets the extra h2 class, and deeper levels share the
// plain section class.
std::string sectionTitleContainerClasses(int depth) {
    if (depth <= 1) return "chapter-title";
    if (depth == 2) return "section-title section-title-h2";
    return "section-title";
}

std::string sectionTitleHeaderStyleName(int depth) { return depth <= 1 ? "chapter-title-header" : "section-title-header"; }

// The default for appendTitleBlocks when the caller names no header style.
std::string pdfHeadingStyleName(int depth) { return depth < 2 ? "chapter-title-header" : "section-title-header"; }

// A title inside one of these containers has its root margins stripped even when the caller passes
// false, as appendBodyIntroBlocks does for the body title.
bool titleWrapperStripRootHorizontalMargins(std::string_view styleClasses) {
    return hasPDFStyleClass(styleClasses, "body-title") || hasPDFStyleClass(styleClasses, "chapter-title") ||
           hasPDFStyleClass(styleClasses, "section-title");
}

void appendTitleVignetteBlock(pdfBlocks& blocks, const fb2::FictionBook* book, int depth, bool top,
                              std::string_view styleClasses, std::string_view contextClasses) {
    // The position doubles as the lookup key for the book's vignette and as the end of the block's
    // class name, so depth 2 with top set gives the class "vignette-section-title-top".
    const char* position = depth == 1 ? (top ? "chapter-title-top" : "chapter-title-bottom")
                                      : (top ? "section-title-top" : "section-title-bottom");
    appendVignetteBlock(blocks, book, position, styleClasses, contextClasses, true);
}

void appendEndVignette(pdfBlocks& blocks, const fb2::FictionBook* book, int depth, std::string_view contextClasses,
                       bool strip) {
    appendVignetteBlock(blocks, book, depth == 1 ? "chapter-end" : "section-end", "", contextClasses, strip);
}

// For depths from 1 up this picks the same position as appendEndVignette does, so a moved vignette
// is the one its section would have shown itself.
std::string pdfEndVignettePosition(int titleDepth) { return titleDepth < 2 ? "chapter-end" : "section-end"; }

// Returns the highest unit index found in the section or below it, or -1 if there is none. On the
// way, a titled section with units nested in it gives its end vignette to the last of them. Say
// titled chapter A is unit 0 and holds titled section B, unit 1: B has nothing nested and keeps
// its own, then A sees last = 1, is suppressed, and B inherits "chapter-end".
int pdfCollectSectionEndVignetteTransfers(const fb2::Section& section, int titleDepth,
                                          const std::unordered_map<const fb2::Section*, int>& unitIndexBySection,
                                          const structure::Plan& plan, pdfSectionEndVignetteTransfers& transfers) {
    const bool titled = section.HasTitle();
    // An untitled section does not use up a level; its children are counted at its own depth.
    const int childDepth = titled ? titleDepth + 1 : titleDepth;
    int last = -1;
    for (const fb2::FlowItem& item : section.Content) {
        if (item.Kind != fb2::kFlowSection || !item.Section()) continue;
        last = std::max(last, pdfCollectSectionEndVignetteTransfers(*item.Section(), childDepth, unitIndexBySection, plan,
                                                                    transfers));
    }
    // Units below the section count here, but not the section itself, so one without nested units
    // keeps its vignette. The index is valid because it was taken from a position in plan.Units.
    if (titled && last >= 0) {
        const fb2::Section* receiver = plan.Units[static_cast<std::size_t>(last)].Section;
        if (receiver != nullptr) {
            transfers.Suppress.insert(&section);
            // Children are visited before this point, so inner positions are pushed before outer
            // ones. If a depth 3 unit closes both its depth 2 parent and the chapter, its list
            // reads "section-end", then "chapter-end".
            transfers.Inherited[receiver].push_back(pdfEndVignettePosition(titleDepth));
        }
    }
    auto own = unitIndexBySection.find(&section);
    // The section's own index is joined with those below it, so a section that is no unit itself
    // still reports its children's units to its parent.
    return std::max(own == unitIndexBySection.end() ? -1 : own->second, last);
}

// Adds at most one block. It reads the references registered while runs were built, so it has to
// run after all content that may point to the note; a note nobody refers to gets none.
void appendPDFDefaultFootnoteBacklinkBlock(pdfBlocks& blocks, content::WriterState* st, std::string_view sectionID) {
    if (!pdfDefaultFootnoteBacklinksEnabled(contentOf(st)) || common::TrimSpace(sectionID).empty()) return;
    auto it = st->BackLinkIndex.find(sectionID);
    if (it == st->BackLinkIndex.end() || it->second.empty()) return;
    std::vector<std::string> refIDs;
    refIDs.reserve(it->second.size());
    for (const content::BackLinkRef& r : it->second) refIDs.emplace_back(r.RefID);
    auto [text, runs] = pdfBacklinkBlockContent(st, refIDs);
    if (text.empty() || runs.empty()) return;
    pdfTextBlock b;
    b.Kind = model::pdfBlockParagraph;
    b.StyleName = "p";
    // With the footnote context and no style classes of its own, the block is placed among the
    // note's paragraphs.
    b.ContextClasses = fb2::CompactString::Shared("footnote");
    b.Runs = std::move(runs);
    setPDFBlockText(b, std::move(text), contentOf(st));
    // The ids are moved away last, since pdfBacklinkBlockContent above still needed them.
    b.SetBacklinkRefIDs(std::move(refIDs));
    blocks.push_back(std::move(b));
}

}  // namespace

// Builds one note without its back-link block. The title is made of paragraph blocks and not
// headings, with the note's id as anchor.
void appendFootnoteSectionContentBlocks(pdfBlocks& blocks, content::WriterState* st, const fb2::Section& section,
                                        const pdfSectionIDSet* splitSections) {
    appendTitleParagraphBlocks(blocks, st, section.Title.get(), section.ID, "footnote-title", "footnote-title", false);
    // Taken after the title, so the title keeps "footnote-title" as its context and the pass at
    // the end leaves it alone.
    const std::size_t mark = blocks.size();
    for (const fb2::Epigraph& e : section.Epigraphs) appendEpigraphBlocks(blocks, st, &e, "", false);
    appendImageBlock(blocks, {section.Image.get(), section.ID, "", "", false});
    if (section.Annotation) {
        appendFlowBlocks(blocks, section.Annotation->Items, {st, 1, splitSections, "annotation", "annotation", false, nullptr});
    }
    appendFlowBlocks(blocks, section.Content, {st, 1, splitSections, "footnote", "footnote", false, nullptr});
    // Epigraphs, the image and the annotation were built without the footnote context, and
    // sections nested in the note start with an empty one, so it is added here for everything
    // after the title.
    for (std::size_t i = mark; i < blocks.size(); ++i) {
        blocks[i].ContextClasses = fb2::CompactString::Shared(joinStyleClasses({blocks[i].ContextClasses, "footnote"}));
    }
}

// Makes a block for each title item that has something to show. Three values are carried from item
// to item: the anchor goes to the first image or heading block, firstLine picks the "-first" or
// "-next" class, and afterImage marks the heading that directly follows an image.
void appendTitleBlocks(pdfBlocks& blocks, const pdfTitleBlockOptions& opts) {
    if (opts.Title == nullptr) return;
    const std::string header = opts.HeaderStyleName.empty() ? pdfHeadingStyleName(opts.Depth) : opts.HeaderStyleName;
    const bool strip = opts.StripRootHorizontalMargins || titleWrapperStripRootHorizontalMargins(opts.StyleClasses);
    const std::string context = trimmedText(opts.ContextClasses);
    std::string anchor = opts.ID;
    bool firstLine = true;
    bool afterImage = false;
    for (const fb2::TitleItem& item : opts.Title->Items) {
        if (item.EmptyLine) {
            pdfTextBlock b;
            b.Kind = model::pdfBlockEmptyLine;
            b.StyleName = "emptyline";
            // The class is built from the header name, for example "body-title-header-emptyline".
            b.StyleClasses = joinStyleClasses({opts.StyleClasses, header + "-emptyline"});
            b.ContextClasses = context;
            b.StripRootHorizontalMargins = strip;
            blocks.push_back(std::move(b));
            // An empty line breaks the link to an image above it, so the next heading is not
            // marked as title-after-image. The anchor is left for a later block.
            afterImage = false;
            continue;
        }
        const fb2::Paragraph* p = item.Paragraph.get();
        if (p == nullptr) continue;
        // The first paragraph of the title takes "-first" even if it turns out to have nothing to
        // show; those after it take "-next".
        const std::string position = header + (firstLine ? "-first" : "-next");
        firstLine = false;
        if (auto image = paragraphImageOnly(p)) {
            appendStyledImageBlock(blocks, {image->ImageID, anchor, image->Alt, "image",
                                            joinStyleClasses({header, p->Style, opts.StyleClasses, position, "heading-image"}),
                                            opts.ContextClasses, strip});
            // The image block carries the title's id, so no later line may repeat it.
            anchor.clear();
            afterImage = true;
            continue;
        }
        pdfTextAndLinks text = inlineSegmentsTextAndLinks(p->Text);
        const bool registerBacklinks =
            pdfRegisterDefaultFootnoteBacklinks(contentOf(opts.State), opts.StyleClasses, opts.ContextClasses);
        pdfInlineRuns runs = paragraphInlineRuns(p, opts.State, registerBacklinks);
        std::string classes = joinStyleClasses({p->Style, opts.StyleClasses, position});
        auto [finalRuns, links] =
            pdfDisablePrintedFootnoteLinks(contentOf(opts.State), std::move(runs), std::move(text.Links));
        if (afterImage) classes = joinStyleClasses({classes, "title-after-image"});
        if (paragraphIsCodeBlock(p)) classes = joinStyleClasses({classes, "code"});
        // Skipping here leaves the anchor and afterImage as they were, so both pass to the next
        // line that makes a block.
        if (text.Text.empty() && !inlineRunsRenderable(finalRuns)) continue;
        pdfTextBlock b;
        b.Kind = model::pdfBlockHeading;
        b.ID = std::move(anchor);
        // A moved-from string may hold anything, so it is emptied explicitly; otherwise the next
        // heading could carry the same id.
        anchor.clear();
        b.Runs = std::move(finalRuns);
        setPDFBlockText(b, std::move(text.Text), contentOf(opts.State));
        b.Depth = opts.Depth;
        b.StyleName = header;
        b.StyleClasses = std::move(classes);
        b.ContextClasses = context;
        b.StripRootHorizontalMargins = strip;
        b.SetLinks(std::move(links));
        blocks.push_back(std::move(b));
        afterImage = false;
    }
}

// Used for the titles of poems, stanzas and notes, which become ordinary paragraph blocks at depth
// 1. Unlike appendTitleBlocks it drops empty lines.
void appendTitleParagraphBlocks(pdfBlocks& blocks, content::WriterState* st, const fb2::Title* title, std::string_view id,
                                std::string_view styleClass, std::string_view contextClasses, bool strip) {
    if (title == nullptr) return;
    std::string anchor(id);
    bool first = true;
    const std::string cls(styleClass);
    for (const fb2::TitleItem& item : title->Items) {
        if (item.EmptyLine || !item.Paragraph) continue;
        // Works on a copy, because the anchor may have to be written into the paragraph's id and
        // the book itself is const.
        fb2::Paragraph p = *item.Paragraph;
        if (p.ID.empty()) p.ID = anchor;
        const std::size_t before = blocks.size();
        // Each line gets the class and its numbered form: "poem-title" with "poem-title-first",
        // then "poem-title" with "poem-title-next".
        appendParagraphBlock(blocks, {st, model::pdfBlockParagraph, &p, 1,
                                      joinStyleClasses({cls, cls + (first ? "-first" : "-next")}),
                                      std::string(contextClasses), strip});
        first = false;
        // The anchor is used up when a block was really added; a line that yields nothing leaves
        // it to the next.
        if (blocks.size() > before) anchor.clear();
    }
}

// Adds nothing when there is no book, when the book has no entry for the position, or when the
// entry's id is blank, so callers ask for a vignette without checking first.
void appendVignetteBlock(pdfBlocks& blocks, const fb2::FictionBook* book, std::string_view position,
                         std::string_view styleClasses, std::string_view contextClasses, bool strip) {
    if (book == nullptr) return;
    auto it = book->VignetteIDs.find(common::VignettePos(std::string(position)));
    if (it == book->VignetteIDs.end()) return;
    const std::string id = trimmedText(it->second);
    if (id.empty()) return;
    // isTitleTopVignetteBlock and isTitleBottomVignetteBlock recognise vignettes by this class, so
    // a change to the prefix or to a position name has to be made there too.
    const std::string positionClass = "vignette-" + std::string(position);
    appendStyledImageBlock(blocks, {id, "", "", "image",
                                    joinStyleClasses({"image-vignette", "vignette", positionClass, styleClasses}),
                                    std::string(contextClasses), strip});
}

// Covers the book, chapter and section titles. End vignettes match neither this test nor the one
// for the bottom.
bool isTitleTopVignetteBlock(const model::pdfTextBlock& b) {
    return blockHasStyleClass(b, "vignette-book-title-top") || blockHasStyleClass(b, "vignette-chapter-title-top") ||
           blockHasStyleClass(b, "vignette-section-title-top");
}

bool isTitleBottomVignetteBlock(const model::pdfTextBlock& b) {
    return blockHasStyleClass(b, "vignette-book-title-bottom") ||
           blockHasStyleClass(b, "vignette-chapter-title-bottom") ||
           blockHasStyleClass(b, "vignette-section-title-bottom");
}

namespace {

// Sections nest as deep as the book's markup may (a thousand levels and more), and each
// level is a call of appendSectionBlocks through its flow: what a level does besides
// recursing lives in the two functions below, kept out of its frame.

// A section's title with its vignettes, its epigraphs, image and annotation.
[[gnu::noinline]] void appendSectionHeadBlocks(pdfBlocks& blocks, const pdfSectionBlockOptions& opts) {
    // The pointer is not checked here; appendSectionBlocks has done so before the call.
    const fb2::Section& s = *opts.Section;
    content::WriterState* st = opts.State;
    const fb2::FictionBook* book = bookOf(st);
    const std::string titleClasses = sectionTitleContainerClasses(opts.Depth);
    const std::string titleContext = joinStyleClasses({opts.ContextClasses, titleClasses});
    const bool titled = s.Title != nullptr;
    const bool strip = opts.StripRootHorizontalMargins;

    // The vignettes depend on the title being there, while appendTitleBlocks checks for a null
    // title itself. The calls stand in reading order: top vignette, title, bottom vignette.
    if (titled) appendTitleVignetteBlock(blocks, book, opts.Depth, true, titleClasses, titleContext);
    appendTitleBlocks(blocks, {st, s.Title.get(), opts.Depth, s.ID, sectionTitleHeaderStyleName(opts.Depth), titleClasses,
                               titleContext, strip});
    if (titled) appendTitleVignetteBlock(blocks, book, opts.Depth, false, titleClasses, titleContext);
    for (const fb2::Epigraph& e : s.Epigraphs) appendEpigraphBlocks(blocks, st, &e, opts.ContextClasses, strip);
    appendImageBlock(blocks, {s.Image.get(), s.ID, "", opts.ContextClasses, strip});
    if (s.Annotation) {
        // Sections nested in an annotation get no transfers. This matches
        // pdfCollectSectionEndVignetteTransfers, which walks a section's content and not its
        // annotation.
        appendFlowBlocks(blocks, s.Annotation->Items,
                         {st, opts.Depth, opts.SplitSections, "annotation",
                          joinStyleClasses({opts.ContextClasses, "annotation"}), strip, nullptr});
    }
}

// A section's end vignette and the end vignettes moved to it.
[[gnu::noinline]] void appendSectionTailBlocks(pdfBlocks& blocks, const pdfSectionBlockOptions& opts) {
    const fb2::Section& s = *opts.Section;
    const fb2::FictionBook* book = bookOf(opts.State);
    const bool strip = opts.StripRootHorizontalMargins;
    // Without a transfer table nothing is suppressed, and each titled section closes with its own
    // vignette.
    const bool suppressed = opts.EndVignettes != nullptr && opts.EndVignettes->Suppress.contains(&s);
    if (s.Title != nullptr && !suppressed) appendEndVignette(blocks, book, opts.Depth, opts.ContextClasses, strip);
    if (opts.EndVignettes != nullptr) {
        auto it = opts.EndVignettes->Inherited.find(&s);
        // Lies outside the title check above, so an untitled section can still show vignettes
        // handed down to it. They follow the section's own one, in the order they were collected.
        if (it != opts.EndVignettes->Inherited.end()) {
            for (const std::string& position : it->second) {
                appendVignetteBlock(blocks, book, position, "", opts.ContextClasses, strip);
            }
        }
    }
}

}  // namespace

// The title scope has to open before the head, so that runs built for the title, epigraphs and
// content all see this section's title. The content may recurse into nested sections through
// appendFlowItem, and the tail comes after them so that end vignettes close the whole section.
void appendSectionBlocks(pdfBlocks& blocks, const pdfSectionBlockOptions& opts) {
    if (opts.Section == nullptr) return;
    SectionTitleScope scope(opts.State, *opts.Section);
    appendSectionHeadBlocks(blocks, opts);
    appendFlowBlocks(blocks, opts.Section->Content,
                     {opts.State, opts.Depth, opts.SplitSections, "", opts.ContextClasses,
                      opts.StripRootHorizontalMargins, opts.EndVignettes});
    appendSectionTailBlocks(blocks, opts);
}

void appendBodyIntroBlocks(pdfBlocks& blocks, content::WriterState* st, const fb2::Body* body, bool includeImage) {
    if (body == nullptr) return;
    const fb2::FictionBook* book = bookOf(st);
    if (includeImage) appendImageBlock(blocks, {body->Image.get(), "", "", "", false});
    // Vignettes belong to the main body's title; other bodies still get their title blocks,
    // without them.
    const bool titled = body->Title != nullptr && body->Main();
    if (titled) appendVignetteBlock(blocks, book, "book-title-top", "body-title", "body-title", true);
    appendTitleBlocks(blocks, {st, body->Title.get(), 1, "", "body-title-header", "body-title", "body-title", false});
    if (titled) appendVignetteBlock(blocks, book, "book-title-bottom", "body-title", "body-title", true);
    for (const fb2::Epigraph& e : body->Epigraphs) appendEpigraphBlocks(blocks, st, &e, "", false);
}

void appendFootnoteBodyBlocks(pdfBlocks& blocks, content::WriterState* st, const fb2::Body* body,
                              const pdfSectionIDSet* splitSections, const pdfNotesMade& notesMade) {
    if (body == nullptr) return;
    appendBodyIntroBlocks(blocks, st, body, true);
    // Every note is built before any back-link block, so that references from one note
    // to another are registered in time. The notes go straight into the list, each
    // followed by a place for its back-link block; the places left empty are closed up
    // once the back-links are known. A note's id is kept here (one text, an end each),
    // since the note itself may be gone by then.
    const std::size_t notes = body->Sections.size();
    std::vector<std::size_t> places;
    places.reserve(notes);
    std::string ids;
    // Entry i is the end of note i's id within ids. For the ids "n1" and "n22" the text is "n1n22"
    // and the ends are 2 and 5, so the second id starts at 2 and is 3 long.
    std::vector<std::size_t> idEnds;
    idEnds.reserve(notes);
    std::size_t made = 0;  // the notes before this one are passed to notesMade
    for (std::size_t i = 0; i < notes; ++i) {
        const std::size_t from = blocks.size();
        appendFootnoteSectionContentBlocks(blocks, st, body->Sections[i], splitSections);
        sharePDFBlockNames(std::span(blocks).subspan(from));
        places.push_back(blocks.size());
        // An empty block holds the place, so filling in a back-link later does not shift the notes
        // behind it.
        blocks.emplace_back();
        ids += body->Sections[i].ID;
        idEnds.push_back(ids.size());
        // Passes on half-open ranges, the last one possibly short: 1000 notes give (0, 512) and
        // (512, 1000). The note's id has to be saved before this call, and nothing below reads the
        // sections again.
        if (notesMade && (i + 1 - made == kNotesMadeAtOnce || i + 1 == notes)) {
            notesMade(made, i + 1);
            made = i + 1;
        }
    }
    std::vector<bool> filled(notes, false);
    pdfBlocks backlink;
    for (std::size_t i = 0; i < notes; ++i) {
        backlink.clear();
        const std::size_t idStart = i == 0 ? 0 : idEnds[i - 1];
        // Runs after all notes are built. The scratch list receives one block or none, and the
        // note's place remains unfilled in the latter case.
        appendPDFDefaultFootnoteBacklinkBlock(backlink, st, std::string_view(ids).substr(idStart, idEnds[i] - idStart));
        if (backlink.empty()) continue;
        blocks[places[i]] = std::move(backlink.front());
        filled[i] = true;
    }
    // Without notes there is no first place, and front() on an empty vector is undefined.
    if (notes == 0) return;
    std::size_t to = places.front();
    std::size_t next = 0;
    // Closes the gaps in one pass, starting at the first place since nothing before it moves. With
    // two notes of two blocks each, the places are 2 and 5; if just the second is filled, 2 is
    // skipped, blocks 3, 4 and 5 move to 2, 3 and 4, and the last slot is erased.
    for (std::size_t from = to; from < blocks.size(); ++from) {
        if (next < notes && from == places[next]) {
            if (!filled[next++]) continue;
        }
        // As long as no gap has been met both indexes are equal, and moving a block onto itself
        // has to be avoided.
        if (to != from) blocks[to] = std::move(blocks[from]);
        ++to;
    }
    blocks.erase(blocks.begin() + static_cast<std::ptrdiff_t>(to), blocks.end());
}

// Tells appendSectionTailBlocks which sections leave out their end vignette and which show those
// of others. Without a book, a plan or section units the result is empty and every titled section
// keeps its own.
pdfSectionEndVignetteTransfers pdfSectionEndVignetteTransfersForPlan(const fb2::FictionBook* book,
                                                                     const structure::Plan* plan) {
    pdfSectionEndVignetteTransfers out;
    if (book == nullptr || plan == nullptr) return out;
    std::unordered_map<const fb2::Section*, int> unitIndexBySection;
    for (std::size_t i = 0; i < plan->Units.size(); ++i) {
        const structure::Unit& u = plan->Units[i];
        // The index is the position in plan.Units, which the collecting walk uses to find the last
        // unit and to look its section up again.
        if (u.Kind == structure::UnitSection && u.Section != nullptr) unitIndexBySection.emplace(u.Section, static_cast<int>(i));
    }
    if (unitIndexBySection.empty()) return out;
    for (const fb2::Body& body : book->Bodies) {
        if (body.Footnotes()) continue;
        for (const fb2::Section& s : body.Sections) {
            // Top-level sections start at title depth 1. The returned index is dropped, because no
            // section lies around them that could hand a vignette down.
            pdfCollectSectionEndVignetteTransfers(s, 1, unitIndexBySection, *plan, out);
        }
    }
    return out;
}

}  // namespace zevo::convert::pdf::layout
