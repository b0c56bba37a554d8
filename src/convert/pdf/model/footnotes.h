// Printed page-foot footnotes: the notes as layout blocks, the references found on a
// page, the queue a page prints and the plans of the footnote layout.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "content/content.h"
#include "convert/pdf/model/blocks.h"
#include "convert/pdf/model/glyphs.h"
#include "convert/pdf/model/pages.h"

namespace zevo::convert::pdf::model {

// One footnote section as printed at the foot of a page.
struct pdfPrintedFootnote {
    std::string ID;         // the section's id, the key of the book's footnote index
    std::string LabelText;  // the expanded label template, trimmed; empty without one
    std::vector<pdfTextBlock> TitleBlocks;  // empty when the section has no title text
    std::vector<pdfTextBlock> BodyBlocks;   // everything after the title

    bool operator==(const pdfPrintedFootnote&) const = default;
};

// Footnote id to its printed record.
using pdfPrintedFootnotes = std::map<std::string, pdfPrintedFootnote, std::less<>>;


// One footnote queued for a page.
struct pdfPrintedFootnoteQueueEntry {
    std::string ID;
    std::string PageLabel;  // printed in front of the note's title on this page
    bool Nested = false;    // queued because another queued note refers to it

    bool operator==(const pdfPrintedFootnoteQueueEntry&) const = default;
};

// The footnotes of one page of the main layout, laid out.
struct pdfPrintedFootnotePagePlan {
    std::int64_t PageIndex = 0;  // index into the main layout's pages
    std::vector<pdfPrintedFootnoteRef> Refs;
    std::vector<pdfPrintedFootnoteQueueEntry> Queue;
    std::vector<pdfPage> QueuePages;
    pdfUsedGlyphs UsedGlyphs;            // glyphs of the queue pages
    std::int64_t ContinuationPages = 0;  // queue pages after the first, never negative
};

// The main layout made under footnote reserves, with the page plans. Where the layout
// packs each page as it leaves it (a document with a PageLeft hook), each page's notes
// are placed as it is left instead: Pages are then the final pages, continuation pages
// among them, and there are no plans nor page reserves (PlansPlaced).
struct pdfPrintedFootnoteReservedLayout {
    std::vector<pdfPage> Pages;
    pdfUsedGlyphs UsedGlyphs;
    std::vector<pdfPrintedFootnotePagePlan> Plans;
    std::vector<double> PageBottomReserves;  // one static reserve per page, or none
    double FootnoteTextHeight = 0;
    bool PlansPlaced = false;
};

// Printed footnotes are on exactly when the content is present, its output format is
// pdf and its footnote mode is float or floatRenumbered: the one test every part of
// the writer uses.
bool pdfPrintedFootnotesEnabled(const content::Content* c);

}  // namespace zevo::convert::pdf::model
