// The page layout engine: the block list laid out into pages (an optional cover page
// first), with every glyph the placed lines use, per font. Re-entrant: all state lives
// in the call (see page_layout.h), so a footnote queue can be laid out while a page of
// the book is being filled.
#pragma once

#include <cstddef>
#include <functional>

#include "common/error.h"
#include "convert/pdf/model/document.h"
#include "convert/pdf/model/pages.h"

namespace zevo::convert::pdf::layout {

common::Result<model::pdfPageLayoutResult> layoutPDFPages(const model::pdfDocumentSpec& doc);

// What a layout does with a page it leaves (each page but the last, in order, and only
// for a document with a PageLeft hook): called with the page and its index once its
// page-local labels and printed-footnote references are set, before the PageLeft
// hook. A failure ends the layout with it.
using pdfPageLeaving = std::function<common::Status(model::pdfPage& page, std::size_t index)>;
common::Result<model::pdfPageLayoutResult> layoutPDFPagesLeaving(const model::pdfDocumentSpec& doc,
                                                                 pdfPageLeaving leaving);

}  // namespace zevo::convert::pdf::layout
