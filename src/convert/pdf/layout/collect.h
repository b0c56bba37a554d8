// Block collection: the prepared book as one flat list of layout blocks in reading
// order, with the contents tree, the printed footnotes and the structure-plan summary.
// Runs once per book, before styles are resolved.
//
// Until collection is built in, the plan is empty.
#pragma once

#include "common/error.h"
#include "config/model.h"
#include "content/content.h"
#include "convert/pdf/model/document.h"

namespace zevo::convert::pdf::layout {

// c and cfg may be absent. Fails only when the structure plan does.
common::Result<model::pdfContentPlan> collectPDFContent(content::Content* c, const config::DocumentConfig* cfg);

}  // namespace zevo::convert::pdf::layout
