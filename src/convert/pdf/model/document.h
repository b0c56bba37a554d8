// The record that carries one book through layout and writing, and the result of
// collecting the book's blocks.
//
// pdfDocumentSpec is filled once by Generate. Callees take it by reference and copy it
// only where they change a field for themselves (a copy copies the block list). The
// style resolver, font registry and shaper cache are built once per book and shared by
// every copy and every layout pass.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "config/model.h"
#include "content/content.h"
#include "content/writer_state.h"
#include "convert/pdf/model/blocks.h"
#include "convert/pdf/model/debug.h"
#include "convert/pdf/model/footnotes.h"
#include "convert/pdf/model/pages.h"
#include "convert/pdf/model/styles.h"
#include "convert/structure/plan.h"
#include "fb2/model.h"
#include "utils/log/log.h"

namespace zevo::convert::pdf::styles {
class pdfStyleResolver;
}
namespace zevo::convert::pdf::fonts {
class pdfFontRegistry;
class pdfTextShaperCache;
}
namespace zevo::convert::pdf::layout {
class pdfLayoutPasses;
}

namespace zevo::convert::pdf::model {

// The contents tree: records in pre-order with their ids and titles in one text.
using pdfTOC = structure::Contents;

// What block collection gives the driver.
struct pdfContentPlan {
    std::vector<pdfTextBlock> Blocks;  // reading order
    pdfTOC TOC;                        // the contents tree, the annotation entry in front when added
    pdfPrintedFootnotes PrintedFootnotes;
    pdfDebugStructurePlan DebugPlan;  // made for a debug run only
};

struct pdfDocumentSpec {
    double PageWidth = 0;       // points
    double PageHeight = 0;      // points
    double PageFrameWidth = 0;  // frame thickness in points; 0: no frame
    std::int64_t ScreenWidthPx = 0;
    std::int64_t ScreenHeightPx = 0;
    std::int64_t ScreenDPI = 0;
    std::string Title;     // Info dictionary
    std::string Author;    // Info dictionary
    std::string Subject;   // Info dictionary
    std::string Keywords;  // Info dictionary
    std::string XMP;       // the XMP packet; empty: no metadata stream
    std::vector<pdfTextBlock> Blocks;  // reading order; rewritten by pseudo content and back-links
    pdfTOC TOC;                        // for the outline
    pdfPrintedFootnotes PrintedFootnotes;     // empty outside the float footnote modes
    std::vector<double> PageBottomReserves;   // per-page bottom reserves; the driver leaves it empty
    // Set by the footnote layout on its own copy, or by the writer on its document in
    // the float modes, which saves that copy of the blocks.
    bool DynamicPrintedFootnoteReserves = false;
    pdfDebugStructurePlan DebugPlan;
    const content::Content* Content = nullptr;  // the prepared book
    content::WriterState* State = nullptr;      // the writer state over Content; its back-link registry is advanced
    std::shared_ptr<styles::pdfStyleResolver> Styles;
    const content::BookImages* Images = nullptr;  // image id to prepared image; may be absent
    std::string CoverID;
    config::ImagesConfig ImageConfig;  // a copy of document.images
    // Absent without a book or for the undetermined language; otherwise it leaves every
    // word unchanged when no dictionary fits.
    std::shared_ptr<const paragraphHyphenator> Hyphenator;
    std::shared_ptr<fonts::pdfFontRegistry> Fonts;
    std::shared_ptr<fonts::pdfTextShaperCache> TextShapers;  // absent from the driver
    // Given each page the layout has moved on from, whose lines never change again
    // (backgrounds and borders still may): the writer packs their lines there. Before
    // the call the layout applies the page's page-local footnote labels and records its
    // printed-footnote references (PackedFootnoteRefs). Absent wherever something reads
    // the lines of pages after layout (the debug dumps).
    std::function<void(pdfPage&)> PageLeft;
    // Given the index of each block the layout has placed and never reads again: the
    // writer lets its texts and runs go there when no later layout reads them. Absent
    // wherever the book is laid out again or the blocks are read after layout.
    std::function<void(std::size_t)> BlockPlaced;
    // Threads that break the text blocks of the main layout into lines ahead of its
    // page loop; 0: none. Nested layouts (printed-footnote queues) use none.
    unsigned LayoutWorkers = 0;
    // What each layout of the book leaves for the next, when the writer lays it out
    // again with only its back-link blocks changed; absent otherwise.
    layout::pdfLayoutPasses* Passes = nullptr;
    bool Debug = false;   // a debug report is being written
    std::string WorkDir;  // the book's work directory
    // A folder where the writer may keep the packed texts of left pages in a file of
    // its own (unlinked) until their streams are written; empty: held in memory.
    std::string SpoolDir;
    // The number of the file's first link annotation, the rest following it in page
    // order; set by the writer (0 while they are not numbered).
    std::int64_t FirstAnnotationID = 0;
    utils::log::Logger Log;  // a default logger discards everything
};

}  // namespace zevo::convert::pdf::model
