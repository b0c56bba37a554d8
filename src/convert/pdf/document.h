// The document build: the book laid out (again while back-link page numbers change,
// at most four layouts), every object numbered once after the last layout, and the
// objects written in a fixed order into one buffer or out through a sink.
//
// Fixed object numbers: 1 Catalog, 2 the page tree, 3 the first page, 4 its content
// stream, 5 Info, 6 the XMP stream (kept free without a packet). From 7 on, one
// counter hands out, in this order: page and content stream for every further page,
// one per image, the outline root and its items, one per link annotation, five per
// font resource.
#pragma once

#include <string>
#include <vector>

#include "common/error.h"
#include "convert/pdf/model/debug.h"
#include "convert/pdf/model/document.h"
#include "convert/pdf/model/pages.h"
#include "convert/pdf/steps.h"

namespace zevo::convert::pdf {

// The result of one layout pass.
struct pdfDocumentLayout {
    std::vector<model::pdfPage> Pages;
    model::pdfUsedGlyphs UsedGlyphs;
    model::pdfDebugPrintedFootnotes PrintedFootnotes;
};

// One layout pass: under printed-footnote reserves when printed footnotes are on and
// the document has some, else the plain page layout. A document without a shaper
// cache gets one for this call.
common::Result<pdfDocumentLayout> layoutPDFDocumentPages(const model::pdfDocumentSpec& doc,
                                                         const pdfWriterSteps& steps = defaultPDFWriterSteps());

// The complete PDF file; with a sink, the file goes to the sink as it is written and
// the result is empty. Errors: a layout error, "pdf document must contain at least one
// page", or an image, font, debug-dump, compression, object-writer or sink error, each
// unchanged.
common::Result<std::string> buildPDFDocument(model::pdfDocumentSpec doc,
                                             const pdfWriterSteps& steps = defaultPDFWriterSteps(),
                                             docwriter::Writer::Sink sink = {});

}  // namespace zevo::convert::pdf
