// The page layout engine: the block list laid out into pages (an optional cover page
// first), with every glyph the placed lines use, per font. Re-entrant: all state lives
// in the call (see page_layout.h), so a footnote queue can be laid out while a page of
// the book is being filled.
#pragma once

#include "common/error.h"
#include "convert/pdf/model/document.h"
#include "convert/pdf/model/pages.h"

namespace zevo::convert::pdf::layout {

common::Result<model::pdfPageLayoutResult> layoutPDFPages(const model::pdfDocumentSpec& doc);

}  // namespace zevo::convert::pdf::layout
