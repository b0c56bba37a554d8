/*
 * Carries footnotes from the book's sections to blocks that can be laid out beside the text that
 * refers to them. buildPDFPrintedFootnoteBlocks makes one record per footnote id; the reference
 * collectors then read ids off pages, paragraph lines or other records, and
 * buildPDFPrintedFootnoteQueue turns them into an ordered list without duplicates. The queue's
 * entries become copies of the record blocks with new headings and relabelled references, laid out
 * as a small document of their own. Separately, finished pages can have their reference glyphs
 * replaced by numbers that start at 1 on each page.
 */
#include "convert/pdf/layout/printed_footnotes.h"

#include <cmath>
#include <set>
#include <span>

#include <fmt/format.h>

#include "common/quote.h"
#include "common/strings.h"
#include "common/utf8.h"
#include "convert/pdf/fonts/registry.h"
#include "convert/pdf/fonts/shaping.h"
#include "convert/pdf/layout/blocks.h"
#include "convert/pdf/layout/classes.h"
#include "convert/pdf/layout/inline_layout.h"
#include "convert/pdf/layout/inline_runs.h"
#include "convert/pdf/layout/linebreak.h"
#include "convert/pdf/layout/page_layout.h"
#include "convert/pdf/layout/pages.h"
#include "convert/pdf/model/line_metrics.h"
#include "convert/pdf/styles/pseudo.h"
#include "convert/pdf/styles/resolver.h"
#include "fb2/templates.h"

namespace zevo::convert::pdf::layout {

namespace m = model;

namespace {

using IDSet = std::set<std::string, std::less<>>;

std::string trimmed(std::string_view s) { return std::string(common::TrimSpace(s)); }

// The collectors and the queue builders return an empty result when this is false, so they can be
// called for a document without printed footnotes.
bool hasPrintedFootnotes(const m::pdfDocumentSpec& doc) {
    return !doc.PrintedFootnotes.empty() && m::pdfPrintedFootnotesEnabled(doc.Content);
}

// Compares the id as given; callers trim it first.
bool hasRecord(const m::pdfDocumentSpec& doc, std::string_view id) {
    return doc.PrintedFootnotes.find(id) != doc.PrintedFootnotes.end();
}

// ---- records ----

const fb2::Section* footnoteSectionByRef(const fb2::FictionBook& book, const fb2::FootnoteRef& ref) {
    // An index that is negative or past the end gives null, which callers take as a note without a
    // section. The pointer leads into the book and lives no longer than it does.
    if (ref.BodyIdx < 0 || static_cast<std::size_t>(ref.BodyIdx) >= book.Bodies.size()) return nullptr;
    const fb2::Body& body = book.Bodies[static_cast<std::size_t>(ref.BodyIdx)];
    if (ref.SectionIdx < 0 || static_cast<std::size_t>(ref.SectionIdx) >= body.Sections.size()) return nullptr;
    return &body.Sections[static_cast<std::size_t>(ref.SectionIdx)];
}

// Items without a paragraph do not count as content, but a paragraph with no text and an image
// with alternative text does.
bool titleEmpty(const fb2::Title* title) {
    if (title == nullptr) return true;
    for (const fb2::TitleItem& item : title->Items) {
        if (!item.Paragraph) continue;
        if (!item.Paragraph->AsPlainText().empty() || !item.Paragraph->AsImageAlt().empty()) return false;
    }
    return true;
}

// The body number is the reference's own when positive, else the one-based place of its body among
// the footnote bodies, and 0 when the book has just one such body. With bodies main, notes,
// comments and a reference of BodyIdx 2, SectionIdx 4 and no numbers of its own, the result is {2,
// 5}; were comments the one footnote body, it would be {0, 5}.
std::pair<std::int64_t, std::int64_t> templateNumbers(const fb2::FictionBook& book, const fb2::FootnoteRef& ref) {
    std::int64_t bodyNum = ref.BodyNum;
    std::int64_t footnoteBodies = 0;
    std::int64_t position = 0;
    for (std::size_t i = 0; i < book.Bodies.size(); ++i) {
        if (!book.Bodies[i].Footnotes()) continue;
        ++footnoteBodies;
        // Stays 0 when the reference points at a body that is not a footnote body.
        if (static_cast<std::int64_t>(i) == ref.BodyIdx) position = footnoteBodies;
    }
    if (bodyNum <= 0) bodyNum = position;
    if (footnoteBodies == 1) bodyNum = 0;
    const std::int64_t noteNum = ref.NoteNum > 0 ? ref.NoteNum : ref.SectionIdx + 1;
    return {bodyNum, noteNum};
}

// ---- references ----

std::string fragmentText(const m::shapedText& text) {
    // A glyph's Source text goes before its Rune, since one glyph can stand for several
    // characters; a glyph with neither adds nothing.
    std::string out;
    for (const m::shapedGlyph& g : text.Glyphs) {
        if (!g.Source.empty()) {
            out += g.Source;
        } else if (g.Rune != 0) {
            common::utf8::Append(out, g.Rune);
        }
    }
    return out;
}

template <typename Fragment>
void appendFragmentRef(const m::pdfDocumentSpec& doc, const Fragment& f, IDSet& seen,
                       std::vector<m::pdfPrintedFootnoteRef>& refs) {
    // Serves page fragments and paragraph fragments alike. A fragment that also has a link target
    // is not taken as a reference. The first fragment with an id supplies the label, so where a
    // reference is split over several fragments the later pieces are dropped by the seen check.
    std::string id = trimmed(f.FootnoteID);
    if (id.empty() || !common::TrimSpace(f.LinkHref).empty()) return;
    if (seen.contains(id) || !hasRecord(doc, id)) return;
    // The id is copied into seen before the next line moves it away.
    seen.insert(id);
    refs.push_back({std::move(id), trimmed(fragmentText(f.Text))});
}

bool referenceFragment(const m::pdfPageLineFragment& f) {
    return !common::TrimSpace(f.FootnoteID).empty() && common::TrimSpace(f.LinkHref).empty();
}

// n is the one-based place in the queue. For label " [7] " and n 3 the result is "3" when
// references are renumbered and "[7]" otherwise; a blank label also gives "3".
std::string queueLabel(const m::pdfDocumentSpec& doc, std::string_view label, std::size_t n) {
    const std::string number = std::to_string(n > 0 ? n : 1);
    if (pdfPrintedFootnoteReferencesRenumbered(doc.Content)) return number;
    std::string t = trimmed(label);
    return t.empty() ? number : t;
}

void appendNestedRefsFromRuns(const m::pdfDocumentSpec& doc, std::span<const m::pdfInlineRun> runs, IDSet& seen,
                              std::vector<m::pdfPrintedFootnoteRef>& refs) {
    std::size_t i = 0;
    while (i < runs.size()) {
        std::string id = trimmed(runs[i].FootnoteID);
        // Runs inside a note may refer to another note by a plain "#id" link, so the link target
        // is tried when there is no footnote id. Targets that are not footnotes fall out below at
        // the record check.
        if (id.empty()) {
            const std::string_view href = common::TrimSpace(runs[i].LinkHref);
            if (href.starts_with('#')) id = trimmed(href.substr(1));
        }
        if (id.empty()) {
            ++i;
            continue;
        }
        std::string label = runs[i].Text.str();
        // Neighbouring runs with the same footnote id are one reference in several styles, and
        // their texts join into one label: "1" and "2" give "12". Runs known by link alone are not
        // joined, as the comparison reads the footnote id.
        std::size_t j = i + 1;
        for (; j < runs.size() && common::TrimSpace(runs[j].FootnoteID) == id; ++j) label += runs[j].Text;
        // Moves on before the checks below, so that a skipped reference cannot hold the loop in
        // place.
        i = j;
        if (seen.contains(id) || !hasRecord(doc, id)) continue;
        seen.insert(id);
        refs.push_back({std::move(id), trimmed(label)});
    }
}

// ---- queue blocks ----

using QueueLabels = std::map<std::string, std::string, std::less<>>;

// Entries with a blank id or label are left out, so references to them are not rewritten. For a
// repeated id the first label stays, as emplace does not overwrite.
QueueLabels queueLabels(const std::vector<m::pdfPrintedFootnoteQueueEntry>& queue) {
    QueueLabels out;
    for (const m::pdfPrintedFootnoteQueueEntry& e : queue) {
        std::string id = trimmed(e.ID);
        std::string label = trimmed(e.PageLabel);
        if (id.empty() || label.empty()) continue;
        out.emplace(std::move(id), std::move(label));
    }
    return out;
}

// The footnote a run refers to among the queue's: its footnote id, else its link's
// "#" target; "" when the queue has neither.
std::string runTarget(const m::pdfInlineRun& run, const QueueLabels& labels) {
    std::string id = trimmed(run.FootnoteID);
    if (id.empty()) {
        const std::string_view href = common::TrimSpace(run.LinkHref);
        if (href.starts_with('#')) id = std::string(href.substr(1));
    }
    // A run that leads to a note outside this queue counts as no target and keeps its link.
    if (id.empty() || !labels.contains(id)) return "";
    return id;
}

// Neighbouring runs with one target are handled as a single reference. They take the footnote id
// and lose link and anchor. When renumbering, the first run gets the whole new label and the
// others are emptied: "[", "7", "]" for a note labelled 2 become the decorated 2 and two empty
// texts. Without renumbering the texts stay as they were.
std::vector<m::pdfInlineRun> relabelRuns(std::vector<m::pdfInlineRun> runs, const QueueLabels& labels,
                                         bool renumbered, const styles::pdfStyleResolver* resolver) {
    std::size_t i = 0;
    while (i < runs.size()) {
        const std::string target = runTarget(runs[i], labels);
        if (target.empty()) {
            ++i;
            continue;
        }
        std::size_t j = i;
        for (; j < runs.size() && runTarget(runs[j], labels) == target; ++j) {
            // The id is set before the link is cleared, so the run still resolves to the same
            // target although its link is gone.
            runs[j].FootnoteID = target;
            runs[j].LinkHref.clear();
            runs[j].AnchorID.clear();
            if (renumbered && j > i) runs[j].Text.clear();
        }
        // The lookup cannot miss: runTarget returns an id only when labels holds it.
        if (renumbered)
            runs[i].Text =
                styles::pdfDecoratedFootnoteReferenceLabel(resolver, runs[i].StyleClasses, labels.find(target)->second);
        i = j;
    }
    return trimInlineRuns(std::move(runs));
}

bool linkTargetsQueue(const m::pdfTextLink& link, const QueueLabels& labels) {
    const std::string_view href = common::TrimSpace(link.Href);
    return href.starts_with('#') && labels.contains(href.substr(1));
}

// Applies the same rewriting in three places a block can hold a reference: its runs, its own links
// and its table cells. Blocks are changed in place, so callers pass copies of the record's blocks.
void relabelQueueReferences(std::vector<m::pdfTextBlock>& blocks, const QueueLabels& labels, bool renumbered,
                            const styles::pdfStyleResolver* resolver) {
    if (blocks.empty() || labels.empty()) return;
    for (m::pdfTextBlock& b : blocks) {
        if (!b.Runs.empty()) {
            b.Runs = relabelRuns(std::move(b.Runs), labels, renumbered, resolver);
            // The plain text has to follow the runs, whose labels may just have changed.
            b.Text = plainInlineRunText(b.Runs);
        }
        b.EraseLinksIf([&](const m::pdfTextLink& l) { return linkTargetsQueue(l, labels); });
        if (m::pdfTableCellRunMap* cells = b.MutableTableCellRuns())
            for (auto& [key, runs] : *cells) runs = relabelRuns(std::move(runs), labels, renumbered, resolver);
    }
}

// Takes the block by value, so the styles, classes and id of the original carry over while its
// runs and text give way to the new text. Runs and Text are set together to keep them equal.
m::pdfTextBlock singleRunBlock(m::pdfTextBlock b, std::string text) {
    m::pdfInlineRun run;
    run.Text = text;
    b.Runs.assign(1, std::move(run));
    b.Text = std::move(text);
    return b;
}

// A fresh shell of the document for a nested layout: everything but the block lists,
// the contents tree, the printed footnotes and the cover.
m::pdfDocumentSpec nestedDocument(const m::pdfDocumentSpec& doc) {
    // Fields are copied one by one, so a new field of the document that nested layout reads has to
    // be added here too. Fonts and shapers are handed on as pointers, which lets the nested layout
    // use the same ones.
    m::pdfDocumentSpec out;
    out.PageWidth = doc.PageWidth;
    out.PageHeight = doc.PageHeight;
    out.PageFrameWidth = doc.PageFrameWidth;
    out.ScreenWidthPx = doc.ScreenWidthPx;
    out.ScreenHeightPx = doc.ScreenHeightPx;
    out.ScreenDPI = doc.ScreenDPI;
    out.Title = doc.Title;
    out.Author = doc.Author;
    out.Subject = doc.Subject;
    out.Keywords = doc.Keywords;
    out.Content = doc.Content;
    out.State = doc.State;
    out.Styles = doc.Styles;
    out.Images = doc.Images;
    out.ImageConfig = doc.ImageConfig;
    out.Hyphenator = doc.Hyphenator;
    out.Fonts = doc.Fonts;
    out.TextShapers = doc.TextShapers;
    out.Debug = doc.Debug;
    out.WorkDir = doc.WorkDir;
    out.Log = doc.Log;
    return out;
}

// ---- page-local labels ----

void collectLabelGlyphs(m::pdfUsedGlyphs& used, const m::shapedText& text, const m::pdfFontKey& holder) {
    // Labels shaped after layout can bring glyphs the laid-out text did not use, so they are added
    // to the used set here. Glyph 0 and glyphs marked missing are left out, and a key without a
    // family is filed under regular serif.
    for (const m::shapedGlyph& g : text.Glyphs) {
        if (g.GlyphID == 0 || g.Missing != m::pdfMissingGlyphNone) continue;
        m::pdfFontKey key = pdfActualGlyphFontKey(g, holder);
        if (key.Family.empty()) key = m::pdfFontKey{"serif", false, false};
        used[key].Put(g);
    }
}

// The line keeps its own joined copy of its fragments' glyphs and used set. Once a fragment's text
// is replaced that copy is stale and has to be built anew, in fragment order.
void rebuildLineText(m::pdfPageLine& line) {
    m::shapedText text;
    for (const m::pdfPageLineFragment& f : line.Fragments) {
        text.Glyphs.insert(text.Glyphs.end(), f.Text.Glyphs.begin(), f.Text.Glyphs.end());
        for (const auto& [id, g] : f.Text.Used) text.Used.Put(id, g);
    }
    line.Text = std::move(text);
}

// A new label is seldom as wide as the old one, so the spacing that filled a justified line no
// longer fits. A line without extra spacing was not stretched and is left alone.
void rejustifyLine(m::pdfPageLine& line) {
    if (line.ExtraWordSpacing == 0 && line.ExtraCharSpacing == 0) return;
    const double available = line.BreakStats.AvailableWidth;
    // Written as a negated comparison so that NaN is turned away along with zero and negative
    // widths.
    if (!(available > 0) || !std::isfinite(available)) return;
    const int gaps = m::pdfPageLineJustificationSpaceCount(line);
    // With no gap to widen, the old spacing is dropped instead of being kept for a width that has
    // changed.
    if (gaps <= 0) {
        line.ExtraWordSpacing = 0;
        line.ExtraCharSpacing = 0;
        return;
    }
    m::paragraphStyle style;
    style.Align = m::textAlignJustify;
    style.FontSize = line.FontSize;
    const auto [ws, cs] = paragraphJustificationSpacing(false, gaps, static_cast<int>(line.Text.Glyphs.size()),
                                                        m::pdfPageLineAdvanceWidth(line), available, style);
    line.ExtraWordSpacing = ws;
    line.ExtraCharSpacing = cs;
}

}  // namespace

// The mode is read only after the enabled check has passed; the order of the two conditions
// matters for a null c.
bool pdfPrintedFootnoteReferencesRenumbered(const content::Content* c) {
    return m::pdfPrintedFootnotesEnabled(c) && c->FootnotesMode == common::FootnotesModeFloatRenumbered;
}

// ---- records ----

std::string pdfPrintedFootnoteTemplateLabel(const content::Content* c, const fb2::FootnoteRef& ref) {
    // A blank template means no label, and the note's heading then shows the page label alone.
    if (c == nullptr || c->Book == nullptr || common::TrimSpace(c->FootnoteLabelTemplate).empty()) return "";
    const fb2::FictionBook& book = *c->Book;
    const auto [bodyNum, noteNum] = templateNumbers(book, ref);
    const fb2::Body* body = ref.BodyIdx >= 0 && static_cast<std::size_t>(ref.BodyIdx) < book.Bodies.size()
                                ? &book.Bodies[static_cast<std::size_t>(ref.BodyIdx)]
                                : nullptr;
    const fb2::Section* section = footnoteSectionByRef(book, ref);
    auto label = fb2::ExpandTemplateFootnoteLabel(book, "label_template", c->FootnoteLabelTemplate, c->OutputFormat,
                                                  bodyNum, noteNum, body, section);
    // A template that fails to expand does not stop the conversion: the label falls back to body
    // and note number, such as "2.5", or "0.5" when there is a single footnote body.
    if (!label) return trimmed(fmt::format("{}.{}", bodyNum, noteNum));
    return trimmed(*label);
}

m::pdfPrintedFootnotes buildPDFPrintedFootnoteBlocks(content::WriterState* st) {
    const content::Content* c = contentOf(st);
    if (!m::pdfPrintedFootnotesEnabled(c) || c->Book == nullptr || c->FootnotesIndex.empty()) return {};
    m::pdfPrintedFootnotes out;
    for (const auto& [id, ref] : c->FootnotesIndex) {
        const fb2::Section* section = footnoteSectionByRef(*c->Book, ref);
        // A note without a section gets no record, and the record checks later leave out
        // references to it.
        if (section == nullptr) continue;
        m::pdfPrintedFootnote note;
        note.ID = id;
        // An empty title leaves TitleBlocks empty, which makes pdfPrintedFootnoteQueueBlocks build
        // a heading block itself.
        if (!titleEmpty(section->Title.get()))
            appendTitleParagraphBlocks(note.TitleBlocks, st, section->Title.get(), section->ID, "footnote-title",
                                       "footnote-title", false);
        // The body is built from a copy without its title, so the title is not printed twice and
        // the book's section stays as it was.
        fb2::Section untitled = *section;
        untitled.Title.reset();
        appendFootnoteSectionContentBlocks(note.BodyBlocks, st, untitled, nullptr);
        for (m::pdfTextBlock& b : note.BodyBlocks) b.ContextClasses = joinStyleClasses({b.ContextClasses, "footnote"});
        // Shared: the queue blocks copied from them then take the names' words only.
        sharePDFBlockNames(note.TitleBlocks);
        sharePDFBlockNames(note.BodyBlocks);
        note.LabelText = pdfPrintedFootnoteTemplateLabel(c, ref);
        out.emplace(id, std::move(note));
    }
    return out;
}

// ---- references ----

std::vector<m::pdfPrintedFootnoteRef> pdfPrintedFootnotePageRefs(const m::pdfDocumentSpec& doc, const m::pdfPage& page) {
    std::vector<m::pdfPrintedFootnoteRef> refs;
    if (!hasPrintedFootnotes(doc)) return refs;
    IDSet seen;
    // Packed references come first and so lead the queue. They are taken as they are, without
    // trimming or a record check; buildPDFPrintedFootnoteQueue does both later.
    for (const m::pdfPrintedFootnoteRef& ref : page.PackedFootnoteRefs) {
        if (seen.insert(ref.ID).second) refs.push_back(ref);
    }
    for (const m::pdfPageLine& line : page.Lines)
        for (const m::pdfPageLineFragment& f : line.Fragments) appendFragmentRef(doc, f, seen, refs);
    return refs;
}

// Duplicates are removed within this line only. Two lines that refer to the same note both report
// it, and the queue builder drops the second when their references are put together.
std::vector<m::pdfPrintedFootnoteRef> pdfPrintedFootnoteParagraphLineRefs(const m::pdfDocumentSpec& doc,
                                                                          const m::paragraphLine& line) {
    std::vector<m::pdfPrintedFootnoteRef> refs;
    if (!hasPrintedFootnotes(doc)) return refs;
    IDSet seen;
    for (const m::paragraphLineFragment& f : line.Fragments) appendFragmentRef(doc, f, seen, refs);
    return refs;
}

// Gives the note's direct references, title before body. Following them further is left to
// buildPDFPrintedFootnoteQueue.
std::vector<m::pdfPrintedFootnoteRef> pdfPrintedFootnoteNestedRefs(const m::pdfDocumentSpec& doc,
                                                                   const m::pdfPrintedFootnote& note) {
    std::vector<m::pdfPrintedFootnoteRef> refs;
    if (!hasPrintedFootnotes(doc)) return refs;
    IDSet seen;
    for (const auto* list : {&note.TitleBlocks, &note.BodyBlocks}) {
        for (const m::pdfTextBlock& b : *list) {
            appendNestedRefsFromRuns(doc, std::vector<m::pdfInlineRun>(b.Runs), seen, refs);
            // The cell map is ordered by (row, column): cells are read in that order.
            for (const auto& [key, runs] : b.TableCellRuns()) appendNestedRefsFromRuns(doc, runs, seen, refs);
        }
    }
    return refs;
}

// Page references go in first, in the order given, then the notes they lead to, level by level. If
// a page refers to a and b, a refers to c, and c refers to a and d, the queue is a, b, c, d, with
// c and d marked as nested.
std::vector<m::pdfPrintedFootnoteQueueEntry> buildPDFPrintedFootnoteQueue(
    const m::pdfDocumentSpec& doc, const std::vector<m::pdfPrintedFootnoteRef>& refs) {
    std::vector<m::pdfPrintedFootnoteQueueEntry> queue;
    if (!hasPrintedFootnotes(doc) || refs.empty()) return queue;
    IDSet seen;
    for (const m::pdfPrintedFootnoteRef& ref : refs) {
        std::string id = trimmed(ref.ID);
        if (id.empty() || seen.contains(id) || !hasRecord(doc, id)) continue;
        seen.insert(id);
        std::string label = queueLabel(doc, ref.Label, queue.size() + 1);
        queue.push_back({std::move(id), std::move(label), false});
    }
    // The queue grows while it is walked, so its size is read again on each round and entries are
    // reached by index, which stays valid when push_back reallocates. Notes that refer to each
    // other cannot loop, as seen admits an id once.
    for (std::size_t i = 0; i < queue.size(); ++i) {
        const auto note = doc.PrintedFootnotes.find(queue[i].ID);
        if (note == doc.PrintedFootnotes.end()) continue;
        for (const m::pdfPrintedFootnoteRef& ref : pdfPrintedFootnoteNestedRefs(doc, note->second)) {
            std::string id = trimmed(ref.ID);
            if (id.empty() || seen.contains(id)) continue;
            seen.insert(id);
            std::string label = queueLabel(doc, ref.Label, queue.size() + 1);
            queue.push_back({std::move(id), std::move(label), true});
        }
    }
    return queue;
}

// ---- queue blocks and layout ----

std::vector<m::pdfTextBlock> pdfPrintedFootnoteQueueBlocks(const m::pdfDocumentSpec& doc,
                                                           const std::vector<m::pdfPrintedFootnoteQueueEntry>& queue) {
    std::vector<m::pdfTextBlock> out;
    if (queue.empty() || !hasPrintedFootnotes(doc)) return out;
    const bool renumbered = pdfPrintedFootnoteReferencesRenumbered(doc.Content);
    const styles::pdfStyleResolver* resolver = doc.Styles.get();
    // Labels of the whole queue are gathered before any block is built, so a note can refer to one
    // printed after it.
    const QueueLabels labels = queueLabels(queue);
    for (const m::pdfPrintedFootnoteQueueEntry& entry : queue) {
        const auto it = doc.PrintedFootnotes.find(entry.ID);
        if (it == doc.PrintedFootnotes.end()) continue;
        const m::pdfPrintedFootnote& note = it->second;
        std::string heading = entry.PageLabel;
        // The heading is decorated by the same function as the renumbered references, here with
        // the link-footnote class.
        if (renumbered) heading = styles::pdfDecoratedFootnoteReferenceLabel(resolver, "link-footnote", heading);
        std::string title = trimmed(heading);
        if (title.empty()) title = "?";
        const std::string labelText = trimmed(note.LabelText);
        // The no-break space keeps the page label and the note's own label on one line: page label
        // 2 and label text "2.5" give "2 2.5".
        if (!labelText.empty()) title += "\u00A0" + labelText;

        std::vector<m::pdfTextBlock> blocks;
        blocks.reserve(note.BodyBlocks.size() + 1);
        if (!note.TitleBlocks.empty()) {
            // The first title block lends its style and id; its text is replaced by the heading.
            blocks.push_back(singleRunBlock(note.TitleBlocks.front(), std::move(title)));
        } else {
            m::pdfTextBlock b;
            b.Kind = m::pdfBlockParagraph;
            b.ID = trimmed(note.ID);
            b.ContextClasses = "footnote-title";
            b.StyleClasses = joinStyleClasses({"footnote-title", "footnote-title-first"});
            blocks.push_back(singleRunBlock(std::move(b), std::move(title)));
        }
        // Copied, not moved: the record belongs to the document and may be needed for other
        // queues.
        blocks.insert(blocks.end(), note.BodyBlocks.begin(), note.BodyBlocks.end());
        relabelQueueReferences(blocks, labels, renumbered, resolver);
        for (m::pdfTextBlock& b : blocks) out.push_back(std::move(b));
    }
    return out;
}

// An empty queue gives an empty result without running a layout.
common::Result<m::pdfPageLayoutResult> layoutPDFPrintedFootnoteQueue(
    const m::pdfDocumentSpec& doc, const std::vector<m::pdfPrintedFootnoteQueueEntry>& queue, double areaHeight) {
    std::vector<m::pdfTextBlock> blocks = pdfPrintedFootnoteQueueBlocks(doc, queue);
    if (blocks.empty()) return m::pdfPageLayoutResult{};
    std::shared_ptr<const styles::pdfStyleResolver> resolver = doc.Styles;
    // This fallback serves the margin computation below.
    if (!resolver) resolver = styles::newPDFStyleResolver(nullptr);
    const pdfContentMarginsResult margins = pdfContentMargins(doc, resolver.get(), pdfBasePageMargin, false);
    // The shell carries no printed footnotes, so the nested layout finds none to place and does
    // not start another one inside itself.
    m::pdfDocumentSpec q = nestedDocument(doc);
    // The margins are added on top so that the space between them is the requested area: margins
    // of 36 and 36 with an area of 120 give a page height of 192. A zero or negative area becomes
    // 1, keeping the content height positive.
    q.PageHeight = margins.Top + margins.Bottom + (areaHeight > 0 ? areaHeight : 1);
    q.Blocks = std::move(blocks);
    return layoutPDFPages(q);
}

// ---- page-local labels ----

common::Status applyPDFPageLocalFootnoteReferenceLabels(const m::pdfDocumentSpec& doc, std::vector<m::pdfPage>& pages,
                                                        m::pdfUsedGlyphs& used,
                                                        const styles::pdfStyleResolver* resolver) {
    // Stops at the first failure, with the pages before it already relabelled and the failing one
    // possibly in part.
    for (m::pdfPage& page : pages) {
        if (auto s = applyPDFPageLocalFootnoteReferenceLabels(doc, page, used, resolver); !s) return s;
    }
    return common::Ok();
}

common::Status applyPDFPageLocalFootnoteReferenceLabels(const m::pdfDocumentSpec& doc, m::pdfPage& page,
                                                        m::pdfUsedGlyphs& used,
                                                        const styles::pdfStyleResolver* resolver) {
    {
        // Numbers belong to this page alone and follow the first appearance of each id: references
        // n4, n9, n4 become 1, 2, 1. The footnote mode is not looked at here, so the caller
        // decides whether pages are renumbered.
        std::map<std::string, std::string, std::less<>> labels;
        std::size_t counter = 1;
        for (m::pdfPageLine& line : page.Lines) {
            bool changed = false;
            for (m::pdfPageLineFragment& f : line.Fragments) {
                if (!referenceFragment(f)) continue;
                std::string label;
                if (auto it = labels.find(f.FootnoteID); it != labels.end()) {
                    label = it->second;
                } else {
                    label = std::to_string(counter++);
                    labels.emplace(f.FootnoteID, label);
                }
                // An image reference keeps its picture, but only after its note has taken a
                // number, so later text references to that note and the notes after it count on
                // correctly.
                if (!common::TrimSpace(f.ImageID).empty()) continue;
                const std::string decorated = styles::pdfDecoratedFootnoteReferenceLabel(resolver, f.StyleClasses, label);
                auto fail = [&](const common::Error& e) {
                    return common::Fail(common::Error::WrapWith(
                        e, fmt::format("shape page-local footnote label {}: {}", common::Quote(decorated), e.Message())));
                };
                auto face = fonts::resolvePDFFontFace(doc.Fonts.get(), f.FontKey);
                if (!face) return fail(face.error());
                auto shaped = fonts::shapeTextWithCache(doc.TextShapers.get(), *face, decorated);
                if (!shaped) return fail(shaped.error());
                f.Text = std::move(*shaped);
                // The width has to change with the glyphs, at the fragment's own size and letter
                // spacing.
                f.Width = m::shapedWidthPoints(f.Text.Glyphs, f.FontSize, f.LetterSpacing);
                collectLabelGlyphs(used, f.Text, f.FontKey);
                changed = true;
            }
            if (!changed) continue;
            // The text is rebuilt first because rejustifyLine counts the glyphs in line.Text.
            rebuildLineText(line);
            rejustifyLine(line);
        }
    }
    return common::Ok();
}

}  // namespace zevo::convert::pdf::layout
