// Printed page-foot footnotes, what is printed and in which order: every footnote
// section as a printed record (title and body blocks, the label template's text), the
// references found on a page or in a broken line, the queue of notes a page prints
// (its references in order, then the notes queued notes refer to, breadth first, each
// once), the queue as blocks headed by page labels and laid out as a small document
// of its own, and, in the renumbered mode, references relabelled 1, 2, 3 per page.
//
// Everything here does nothing unless printed footnotes are on (see
// pdfPrintedFootnotesEnabled) and the document carries printed footnotes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "content/content.h"
#include "content/writer_state.h"
#include "convert/pdf/model/blocks.h"
#include "convert/pdf/model/document.h"
#include "convert/pdf/model/footnotes.h"
#include "convert/pdf/model/lines.h"
#include "convert/pdf/model/pages.h"

namespace zevo::convert::pdf::styles {
class pdfStyleResolver;
}

namespace zevo::convert::pdf::layout {

// Printed footnotes are on and the mode is floatRenumbered.
bool pdfPrintedFootnoteReferencesRenumbered(const content::Content* c);

// One printed record per footnote of the book's index whose body and section exist;
// empty when printed footnotes are off, the book has no footnotes or none exists.
model::pdfPrintedFootnotes buildPDFPrintedFootnoteBlocks(content::WriterState* st);

// The label template's text for a note, trimmed; "" without a template. A template
// that fails gives "body.note".
std::string pdfPrintedFootnoteTemplateLabel(const content::Content* c, const fb2::FootnoteRef& ref);

// The references of a placed page (lines, then fragments, in order) or of one broken
// line: each footnote once, at its first reference, only those with a printed record.
std::vector<model::pdfPrintedFootnoteRef> pdfPrintedFootnotePageRefs(const model::pdfDocumentSpec& doc,
                                                                     const model::pdfPage& page);
std::vector<model::pdfPrintedFootnoteRef> pdfPrintedFootnoteParagraphLineRefs(const model::pdfDocumentSpec& doc,
                                                                              const model::paragraphLine& line);

// The notes a page with these references prints, in order.
std::vector<model::pdfPrintedFootnoteQueueEntry> buildPDFPrintedFootnoteQueue(
    const model::pdfDocumentSpec& doc, const std::vector<model::pdfPrintedFootnoteRef>& refs);

// The references inside a note's title and body blocks (table cells in ascending row,
// column order), each footnote once.
std::vector<model::pdfPrintedFootnoteRef> pdfPrintedFootnoteNestedRefs(const model::pdfDocumentSpec& doc,
                                                                       const model::pdfPrintedFootnote& note);

// The queue as layout blocks: each note's heading (its page label, and the label
// template's text after a no-break space) and its body, references to notes of the
// same queue relabelled.
std::vector<model::pdfTextBlock> pdfPrintedFootnoteQueueBlocks(
    const model::pdfDocumentSpec& doc, const std::vector<model::pdfPrintedFootnoteQueueEntry>& queue);

// The queue laid out on pages whose text area is areaHeight tall (1 point when not
// positive): the queue pages, and the glyphs they use.
common::Result<model::pdfPageLayoutResult> layoutPDFPrintedFootnoteQueue(
    const model::pdfDocumentSpec& doc, const std::vector<model::pdfPrintedFootnoteQueueEntry>& queue,
    double areaHeight);

// In the renumbered mode: the references of each page relabelled 1, 2, 3 in reading
// order (a note referred to twice keeps its number), reshaped, justified lines
// re-justified. Fails with "shape page-local footnote label %q: %w".
common::Status applyPDFPageLocalFootnoteReferenceLabels(const model::pdfDocumentSpec& doc,
                                                        std::vector<model::pdfPage>& pages, model::pdfUsedGlyphs& used,
                                                        const styles::pdfStyleResolver* resolver);
// The same for one page.
common::Status applyPDFPageLocalFootnoteReferenceLabels(const model::pdfDocumentSpec& doc, model::pdfPage& page,
                                                        model::pdfUsedGlyphs& used,
                                                        const styles::pdfStyleResolver* resolver);

}  // namespace zevo::convert::pdf::layout
