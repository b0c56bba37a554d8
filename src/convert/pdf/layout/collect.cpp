#include "convert/pdf/layout/collect.h"

#include <algorithm>
#include <functional>
#include <iterator>
#include <optional>
#include <set>
#include <span>
#include <utility>

#include "common/strings.h"
#include "common/utf8.h"
#include "convert/pdf/layout/classes.h"
#include "convert/pdf/layout/inline_runs.h"
#include "convert/pdf/layout/printed_footnotes.h"
#include "fb2/pool.h"
#include "fb2/templates.h"

namespace zevo::convert::pdf::layout {

namespace {

using model::pdfTextBlock;

constexpr std::size_t kInitialBlocks = 64;

std::string unitKindText(structure::UnitKind k) {
    switch (k) {
        case structure::UnitCover: return "cover";
        case structure::UnitBodyImage: return "body-image";
        case structure::UnitBodyIntro: return "body-intro";
        case structure::UnitSection: return "section";
        case structure::UnitFootnotesBody: return "footnotes-body";
        case structure::UnitAnnotation: return "annotation";
        case structure::UnitTOC: return "toc";
    }
    return "unknown";
}

pdfTextBlock pageBreakBlock(std::string id, std::string text) {
    pdfTextBlock b;
    b.Kind = model::pdfBlockPageBreak;
    b.ID = std::move(id);
    b.Text = std::move(text);
    return b;
}

// About how many blocks a flow, a section and the book give, erring on the high side:
// a few for the page break, the vignettes, the back-link block and the contents entry
// a section may add, one a line of a title, one a flow item; poems and citations count
// their own.
std::size_t flowBlocksEstimate(const fb2::List<fb2::FlowItem>& items);

std::size_t titleBlocksEstimate(const fb2::Ptr<fb2::Title>& title) { return title ? title->Items.size() + 2 : 0; }

std::size_t epigraphBlocksEstimate(const fb2::List<fb2::Epigraph>& epigraphs) {
    std::size_t n = 0;
    for (const fb2::Epigraph& e : epigraphs) n += flowBlocksEstimate(e.Flow.Items) + e.TextAuthors.size();
    return n;
}

std::size_t sectionBlocksEstimate(const fb2::Section& s) {
    std::size_t n = 5 + titleBlocksEstimate(s.Title) + epigraphBlocksEstimate(s.Epigraphs);
    if (s.Annotation) n += flowBlocksEstimate(s.Annotation->Items);
    return n + flowBlocksEstimate(s.Content);
}

std::size_t flowBlocksEstimate(const fb2::List<fb2::FlowItem>& items) {
    std::size_t n = items.size();
    for (const fb2::FlowItem& item : items) {
        if (item.Section()) n += sectionBlocksEstimate(*item.Section());
        if (item.Cite()) n += flowBlocksEstimate(item.Cite()->Items) + item.Cite()->TextAuthors.size();
        if (item.Poem()) {
            n += titleBlocksEstimate(item.Poem()->Title) + epigraphBlocksEstimate(item.Poem()->Epigraphs) +
                 item.Poem()->Subtitles.size() + item.Poem()->TextAuthors.size() + 1;
            for (const fb2::Stanza& st : item.Poem()->Stanzas) n += st.Verses.size() + titleBlocksEstimate(st.Title) + 2;
        }
    }
    return n;
}

std::size_t bookBlocksEstimate(const fb2::FictionBook& book) {
    std::size_t n = 64;  // the generated pages' titles and the annotation, about
    for (const fb2::Body& body : book.Bodies) {
        n += 4 + titleBlocksEstimate(body.Title) + epigraphBlocksEstimate(body.Epigraphs);
        for (const fb2::Section& s : body.Sections) n += sectionBlocksEstimate(s);
    }
    return n;
}

// Hands each part of the bodies back to the book's owner once its blocks are made, so
// that the blocks and the whole model are never both held. A top-level section goes
// when the next unit is not one split off it; a body's title, epigraphs and image once
// its intro is made; each note of a footnote body once its blocks are made, unless the
// notes are printed with the pages later or read at their references (both when notes
// float).
// Nothing else reads a part again: the plan and the contents keep their own ids and
// titles, a block holds what it shows. A debug run keeps the whole book.
class bodyParts {
public:
    explicit bodyParts(const content::Content& c)
        : c_(c), on_(!c.Debug && c.OnBodyPartRead != nullptr), keepNotes_(common::IsFloat(c.FootnotesMode)) {}

    // Before the blocks of u are made.
    void Before(const structure::Unit& u) {
        if (!on_) return;
        if (u.Kind == structure::UnitSection && !u.IsTopLevel) return;  // part of the pending section
        pass();
        if (u.Kind == structure::UnitSection && u.Section != nullptr) pending_ = find(u.Section);
    }

    // After the blocks of u are made.
    void After(const structure::Unit& u) {
        if (!on_ || u.Body == nullptr) return;
        const std::optional<std::size_t> body = bodyIndex(u.Body);
        if (!body) return;
        if (u.Kind == structure::UnitBodyIntro) {
            c_.OnBodyPartRead({*body, content::Content::BodyPart::kBodyHead});
        } else if (u.Kind == structure::UnitFootnotesBody && !keepNotes_) {
            c_.OnBodyPartRead({*body, content::Content::BodyPart::kBodyHead});
        }
    }

    // What lets the notes of the footnote body u go as their blocks are made (nothing
    // when notes are kept). Each run of them is let go together and the pool's slabs
    // they leave wholly free go back at once, before the next notes' blocks are made
    // into the blocks they freed.
    pdfNotesMade NotesMade(const structure::Unit& u) const {
        if (!on_ || keepNotes_ || u.Kind != structure::UnitFootnotesBody || u.Body == nullptr) return {};
        const std::optional<std::size_t> body = bodyIndex(u.Body);
        if (!body) return {};
        return [this, b = *body](std::size_t first, std::size_t end) {
            for (std::size_t i = first; i < end; ++i) c_.OnBodyPartRead({b, i});
            if (fb2::RecordPoolFreedSinceTrim() > 0) fb2::TrimRecordPool();
        };
    }

    // After the last unit.
    void End() {
        if (on_) pass();
    }

private:
    void pass() {
        if (pending_) c_.OnBodyPartRead(*std::exchange(pending_, std::nullopt));
    }

    std::optional<std::size_t> bodyIndex(const fb2::Body* b) const {
        const auto& bodies = c_.Book->Bodies;
        for (std::size_t i = 0; i < bodies.size(); ++i)
            if (&bodies[i] == b) return i;
        return std::nullopt;
    }

    // Where a top-level section sits. The units follow the bodies' order, so the search
    // goes on from the last one found; a section not found after it stops the releases
    // (nothing is let go that was not found).
    std::optional<content::Content::BodyPart> find(const fb2::Section* s) {
        const auto& bodies = c_.Book->Bodies;
        for (std::size_t b = body_; b < bodies.size(); ++b) {
            const auto& sections = bodies[b].Sections;
            for (std::size_t i = b == body_ ? section_ : 0; i < sections.size(); ++i) {
                if (&sections[i] != s) continue;
                body_ = b;
                section_ = i + 1;
                return content::Content::BodyPart{b, i};
            }
        }
        on_ = false;
        return std::nullopt;
    }

    const content::Content& c_;
    bool on_;
    const bool keepNotes_;
    std::size_t body_ = 0;     // where the search for the next top-level section starts
    std::size_t section_ = 0;
    std::optional<content::Content::BodyPart> pending_;  // the top-level section being made
};

void appendUnitBlocks(pdfBlocks& blocks, content::WriterState* st, const structure::Unit& unit,
                      const pdfSectionIDSet& splitSections, const std::set<const fb2::Body*>& splitBodies,
                      const pdfSectionEndVignetteTransfers& endVignettes,
                      const pdfNotesMade& notesMade) {
    switch (unit.Kind) {
        case structure::UnitBodyImage:
            if (unit.Body != nullptr) appendImageBlock(blocks, {unit.Body->Image.get(), unit.ID, "", "", false});
            break;
        case structure::UnitBodyIntro:
            appendBodyIntroBlocks(blocks, st, unit.Body, !splitBodies.contains(unit.Body));
            break;
        case structure::UnitSection:
            appendSectionBlocks(blocks, {st, unit.Section, unit.TitleDepth, &splitSections, "", false, &endVignettes});
            break;
        case structure::UnitFootnotesBody:
            appendFootnoteBodyBlocks(blocks, st, unit.Body, &splitSections, notesMade);
            break;
        default:
            break;  // the cover page is drawn by the page engine; the generated pages come later
    }
}

void insertAnnotationPageBlocks(pdfBlocks& blocks, model::pdfTOC& toc, content::WriterState* st,
                                const config::DocumentConfig* cfg) {
    const content::Content* c = contentOf(st);
    if (cfg == nullptr || !cfg->Annotation.Enable || c == nullptr || c->Book == nullptr) return;
    const fb2::Ptr<fb2::Flow>& annotation = c->Book->Description.TitleInfo.Annotation;
    if (!annotation || annotation->Items.empty()) return;
    std::string title = trimmedText(cfg->Annotation.Title);
    if (title.empty()) title = "Annotation";
    pdfBlocks page;
    page.push_back(pageBreakBlock("annotation-page", title));
    const fb2::Ptr<fb2::Title> pageTitle = pdfTitleFromStrings({title});
    appendTitleBlocks(page, {st, pageTitle.get(), 1, "annotation-page-title", "annotation-title", "", "annotation-title",
                             false});
    appendFlowBlocks(page, annotation->Items, {st, 1, nullptr, "annotation", "annotation", false, nullptr});
    sharePDFBlockNames(page);
    // In front, within the room already made where there is enough.
    blocks.insert(blocks.begin(), std::make_move_iterator(page.begin()), std::make_move_iterator(page.end()));
    if (cfg->Annotation.InTOC) toc.PushFront("annotation-page", title, true);
}

void insertTOCPageBlocks(pdfBlocks& blocks, const content::Content* c, const model::pdfTOC& entries,
                         const config::DocumentConfig* cfg) {
    if (cfg == nullptr || cfg->TOCPage.Placement == common::TOCPagePlacementNone || entries.empty()) return;
    const fb2::Ptr<fb2::Title> title = pdfTOCPageTitle(c, cfg);
    pdfBlocks page = buildTOCPageBlocks(title.get(), entries, cfg->TOCPage.ChaptersWithoutTitle, cfg->TOCType);
    if (page.size() <= 1) return;
    if (cfg->TOCPage.Placement == common::TOCPagePlacementBefore) {
        blocks.insert(blocks.begin(), std::make_move_iterator(page.begin()), std::make_move_iterator(page.end()));
    } else if (cfg->TOCPage.Placement == common::TOCPagePlacementAfter) {
        for (pdfTextBlock& b : page) blocks.push_back(std::move(b));
    }
}

void appendTOCEntryBlocks(pdfBlocks& blocks, const std::vector<tocnav::Node>& nodes) {
    for (const tocnav::Node& n : nodes) {
        const std::string title = trimmedText(n.item.title);
        if (title.empty() || n.item.id.empty()) continue;
        pdfTextBlock b;
        b.Kind = model::pdfBlockTOCEntry;
        b.StyleName = "toc-item";
        b.Text = title;
        model::pdfInlineRun run;
        run.Text = title;
        run.StyleClasses = "link-toc";
        b.Runs.push_back(std::move(run));
        b.Depth = n.item.level <= 0 ? 1 : n.item.level;
        b.AddLink({0, static_cast<int>(common::utf8::RuneCount(title)), "#" + n.item.id});
        blocks.push_back(std::move(b));
        appendTOCEntryBlocks(blocks, n.children);
    }
}

void flattenInto(std::vector<tocnav::Item>& out, structure::Contents::Range entries, bool includeUntitled,
                 int level) {
    for (const structure::Contents::Entry e : entries) {
        const std::string title = trimmedText(e.Title());
        if ((e.IncludeInTOC() || includeUntitled) && !title.empty() && !e.ID().empty()) {
            tocnav::Item item;
            item.id = std::string(e.ID());
            item.title = title;
            item.href = "#" + item.id;
            item.level = level;
            out.push_back(std::move(item));
            flattenInto(out, e.Children(), includeUntitled, level + 1);
        } else {
            flattenInto(out, e.Children(), includeUntitled, level);
        }
    }
}

std::vector<model::pdfDebugStructureTOCEntry> debugTOCEntries(structure::Contents::Range entries) {
    std::vector<model::pdfDebugStructureTOCEntry> out;
    for (const structure::Contents::Entry e : entries) {
        out.push_back({std::string(e.ID()), std::string(e.Title()), e.IncludeInTOC(), debugTOCEntries(e.Children())});
    }
    return out;
}

}  // namespace

std::vector<tocnav::Item> flattenPDFTOCEntries(const model::pdfTOC& entries, bool includeUntitled, int level) {
    std::vector<tocnav::Item> out;
    flattenInto(out, entries.Top(), includeUntitled, level);
    return out;
}

fb2::Ptr<fb2::Title> pdfTitleFromStrings(const std::vector<std::string>& lines) {
    auto title = fb2::MakePtr<fb2::Title>();
    for (const std::string& line : lines) {
        const std::string text = trimmedText(line);
        if (text.empty()) continue;
        auto p = fb2::MakePtr<fb2::Paragraph>();
        fb2::InlineSegment seg;
        seg.Kind = std::string(fb2::kInlineText);
        seg.Text = text;
        p->Text.push_back(std::move(seg));
        fb2::TitleItem item;
        item.Paragraph = std::move(p);
        title->Items.push_back(std::move(item));
    }
    if (title->Items.empty()) return nullptr;
    return title;
}

fb2::Ptr<fb2::Title> pdfTOCPageTitle(const content::Content* c, const config::DocumentConfig* cfg) {
    std::vector<std::string> lines;
    std::string first;
    if (c != nullptr && c->Book != nullptr) first = trimmedText(c->Book->Description.TitleInfo.BookTitle.Value);
    lines.push_back(first.empty() ? "Contents" : first);
    if (cfg != nullptr && !common::TrimSpace(cfg->TOCPage.AuthorsTemplate).empty() && c != nullptr && c->Book != nullptr) {
        auto authors = fb2::ExpandTemplateMetainfo(*c->Book, "authors_template", cfg->TOCPage.AuthorsTemplate,
                                                   c->SrcName, c->OutputFormat);
        if (authors) lines.push_back(trimmedText(*authors));
    }
    return pdfTitleFromStrings(lines);
}

pdfBlocks buildTOCPageBlocks(const fb2::Title* title, const model::pdfTOC& entries, bool includeUntitled,
                             common::TOCType tocType) {
    std::vector<tocnav::Item> items = flattenPDFTOCEntries(entries, includeUntitled, 1);
    if (items.empty()) return {};
    pdfBlocks page;
    page.reserve(items.size() + 4);
    page.push_back(pageBreakBlock("toc-page", "Contents"));
    appendTitleBlocks(page, {nullptr, title, 1, "toc-page-title", "toc-title", "", "toc-title", false});
    appendTOCEntryBlocks(page, tocnav::Shape(std::move(items), tocType));
    sharePDFBlockNames(page);
    return page;
}

model::pdfDebugStructurePlan pdfDebugStructurePlanFromPlan(const structure::Plan* plan,
                                                           const config::DocumentConfig* cfg) {
    model::pdfDebugStructurePlan out;
    if (plan == nullptr) return out;
    out.Units.reserve(plan->Units.size());
    for (std::size_t i = 0; i < plan->Units.size(); ++i) {
        const structure::Unit& u = plan->Units[i];
        model::pdfDebugStructureUnit d;
        d.Index = static_cast<std::int64_t>(i);
        d.Kind = unitKindText(u.Kind);
        d.ID = u.ID;
        d.Title = u.Title;
        d.Depth = u.Depth;
        d.TitleDepth = u.TitleDepth;
        d.ForceNewPage = u.ForceNewPage;
        d.IsTopLevel = u.IsTopLevel;
        if (u.Body != nullptr) d.BodyName = u.Body->Name;
        if (u.Section != nullptr) d.SectionID = u.Section->ID;
        out.Units.push_back(std::move(d));
    }
    out.Landmarks = plan->Landmarks;
    if (cfg != nullptr) {
        out.Generated.AnnotationPage = cfg->Annotation.Enable;
        out.Generated.AnnotationInTOC = cfg->Annotation.InTOC;
        out.Generated.TOCPagePlacement = common::String(cfg->TOCPage.Placement);
        out.Generated.TOCIncludeChaptersWithoutTitle = cfg->TOCPage.ChaptersWithoutTitle;
        out.Generated.TOCType = common::String(cfg->TOCType);
    }
    return out;
}

std::vector<model::pdfDebugStructureTOCEntry> pdfDebugStructureTOCEntries(const model::pdfTOC& entries) {
    return debugTOCEntries(entries.Top());
}

common::Result<model::pdfContentPlan> collectPDFContent(content::WriterState* st, const config::DocumentConfig* cfg) {
    const content::Content* c = contentOf(st);
    if (c == nullptr || c->Book == nullptr) return model::pdfContentPlan{};
    auto built = structure::BuildPlan(c);
    if (!built) return common::Fail(built.error());
    structure::Plan& plan = **built;
    if (pdfDefaultFootnoteBacklinksEnabled(contentOf(st))) st->BackLinkIndex = content::BackLinkRefs{};

    model::pdfContentPlan out;
    // Only the debug dumps read the summary of the plan; a book of many units would
    // otherwise hold it through the whole layout.
    if (c->Debug) out.DebugPlan = pdfDebugStructurePlanFromPlan(&plan, cfg);
    // Room for the blocks is made once, not through ever larger copies of the list (room
    // never used is not held in memory); a book that gives more grows it as usual.
    pdfBlocks blocks;
    blocks.reserve(std::max(kInitialBlocks, bookBlocksEstimate(*c->Book)));
    std::vector<std::string_view> splitIDs;
    std::set<const fb2::Body*> splitBodies;
    for (const structure::Unit& u : plan.Units) {
        // The unit's own copy of the id: the section's goes with it once its blocks are made.
        if (u.Kind == structure::UnitSection && u.Section != nullptr && !u.ID.empty()) splitIDs.push_back(u.ID);
        if (u.Kind == structure::UnitBodyImage && u.Body != nullptr) splitBodies.insert(u.Body);
    }
    const pdfSectionIDSet splitSections(std::move(splitIDs));
    const pdfSectionEndVignetteTransfers endVignettes = pdfSectionEndVignetteTransfersForPlan(c->Book.get(), &plan);
    bodyParts parts(*c);
    for (const structure::Unit& u : plan.Units) {
        parts.Before(u);
        if (u.ForceNewPage && u.Kind != structure::UnitCover) blocks.push_back(pageBreakBlock(u.ID, u.Title));
        const std::size_t from = blocks.size();
        appendUnitBlocks(blocks, st, u, splitSections, splitBodies, endVignettes, parts.NotesMade(u));
        sharePDFBlockNames(std::span(blocks).subspan(from));
        parts.After(u);
    }
    parts.End();
    model::pdfTOC toc = std::move(plan.TOC);
    insertAnnotationPageBlocks(blocks, toc, st, cfg);
    insertTOCPageBlocks(blocks, c, toc, cfg);
    if (c->Debug) out.DebugPlan.TOC = pdfDebugStructureTOCEntries(toc);
    out.PrintedFootnotes = buildPDFPrintedFootnoteBlocks(st);
    out.Blocks = std::move(blocks);
    out.TOC = std::move(toc);
    return out;
}

}  // namespace zevo::convert::pdf::layout
