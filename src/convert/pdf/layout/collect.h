// Block collection: the prepared book as one flat list of layout blocks in reading
// order, with the contents tree, the printed footnotes and the structure-plan summary.
// Runs once per book, before styles are resolved.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "common/error.h"
#include "config/model.h"
#include "content/content.h"
#include "content/writer_state.h"
#include "convert/pdf/layout/blocks.h"
#include "convert/pdf/model/document.h"
#include "convert/structure/plan.h"
#include "convert/tocnav/shape.h"

namespace zevo::convert::pdf::layout {

// st and cfg may be absent (no state or no book: an empty plan). Fails only when the
// structure plan does, with its error unchanged. In the default footnote mode the
// state's back-link registry is replaced by the references met here, in reading order.
common::Result<model::pdfContentPlan> collectPDFContent(content::WriterState* st, const config::DocumentConfig* cfg);

// ---- the steps, for tests ----

model::pdfDebugStructurePlan pdfDebugStructurePlanFromPlan(const structure::Plan* plan,
                                                           const config::DocumentConfig* cfg);
std::vector<model::pdfDebugStructureTOCEntry> pdfDebugStructureTOCEntries(const model::pdfTOC& entries);

// The title of the generated contents page: the book title (or "Contents") and the
// expanded authors template when there is one.
fb2::Ptr<fb2::Title> pdfTOCPageTitle(const content::Content* c, const config::DocumentConfig* cfg);
// A title of one plain paragraph per non-blank line; none without such a line.
fb2::Ptr<fb2::Title> pdfTitleFromStrings(const std::vector<std::string>& lines);
// The listed entries depth first, levels counted from level.
std::vector<tocnav::Item> flattenPDFTOCEntries(const model::pdfTOC& entries, bool includeUntitled, int level);
// The contents page: its page break, its title and one entry block per listed entry;
// empty when nothing is listed.
pdfBlocks buildTOCPageBlocks(const fb2::Title* title, const model::pdfTOC& entries, bool includeUntitled,
                             common::TOCType tocType);

}  // namespace zevo::convert::pdf::layout
