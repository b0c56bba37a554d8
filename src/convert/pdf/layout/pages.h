// The page layout engine: the block list laid out into pages, with every glyph the
// placed lines use, per font. Re-entrant: all state lives in the call.
//
// Until page layout is built in, a document is one empty page.
#pragma once

#include "common/error.h"
#include "convert/pdf/model/document.h"
#include "convert/pdf/model/pages.h"

namespace zevo::convert::pdf::layout {

common::Result<model::pdfPageLayoutResult> layoutPDFPages(const model::pdfDocumentSpec& doc);

}  // namespace zevo::convert::pdf::layout
