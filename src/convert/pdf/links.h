// Everything in the PDF that points somewhere, on the writing side: back-link page
// numbers resolved after each layout, the outline, the link annotations and the named
// destinations.
//
// Until links are built in, back-links never change, there is no outline and no named
// destination, and no annotation object is written.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "convert/pdf/docwriter/writer.h"
#include "convert/pdf/model/document.h"
#include "convert/pdf/model/pages.h"

namespace zevo::convert::pdf {

struct pdfOutlineItem {
    std::int64_t ObjectID = 0;
    std::string Title;
    std::int64_t PageID = 0;  // object number of the page it opens
    std::int64_t ParentID = 0;
    std::int64_t PrevID = 0;
    std::int64_t NextID = 0;
    std::int64_t FirstID = 0;
    std::int64_t LastID = 0;
    std::int64_t Count = 0;  // all descendants
    std::vector<std::shared_ptr<pdfOutlineItem>> Children;
};

struct pdfOutlines {
    std::int64_t RootID = 0;  // 0: no outline
    std::vector<std::shared_ptr<pdfOutlineItem>> Items;  // pre-order
};

// After a layout: the pages of the back-link references written into the content's
// registry and the back-link blocks of doc rebuilt; true when anything changed.
bool resolvePDFBacklinkPagesAndText(model::pdfDocumentSpec& doc, const std::vector<model::pdfPage>& pages);
// The outline of the contents tree, its root and items numbered from nextObjectID.
pdfOutlines buildOutlines(const model::pdfTOC& entries, const std::vector<model::pdfPage>& pages,
                          std::int64_t& nextObjectID);
common::Status writeOutlineObjects(docwriter::Writer& writer, const pdfOutlines& outlines);
// Writes every page's link annotations under their numbers.
common::Status writeAnnotationObjects(docwriter::Writer& writer, const std::vector<model::pdfPage>& pages);
// The value of the Catalog's Names: every anchor to its first page; none without anchors.
std::optional<docwriter::Dict> namedDestinations(const std::vector<model::pdfPage>& pages);

}  // namespace zevo::convert::pdf
