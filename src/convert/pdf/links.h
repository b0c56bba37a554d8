// Everything in the PDF that points somewhere, on the writing side: back-link page
// numbers resolved after each layout, the outline, the link annotations and the named
// destinations.
//
// Internal targets are "#" and an anchor id some page lists; anything else is an
// external URI. Named destinations and outline entries show their whole page.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "convert/pdf/docwriter/writer.h"
#include "convert/pdf/model/document.h"
#include "convert/pdf/model/pages.h"

namespace zevo::convert::pdf {

// One outline item. The items are held in pre-order, so that an item with children
// has the next one as its first.
struct pdfOutlineItem {
    std::int64_t ObjectID = 0;
    std::int64_t PageID = 0;  // object number of the page it opens
    std::int64_t ParentID = 0;
    std::int64_t PrevID = 0;
    std::int64_t NextID = 0;
    std::int64_t FirstID = 0;
    std::int64_t LastID = 0;
    std::int64_t Count = 0;  // all descendants
    std::uint32_t TitleAt = 0;  // the title's place in the outline's Titles
    std::uint32_t TitleSize = 0;
};

struct pdfOutlines {
    std::int64_t RootID = 0;  // 0: no outline
    std::vector<pdfOutlineItem> Items;  // pre-order
    std::string Titles;                 // every item's title, one after another

    std::string_view Title(const pdfOutlineItem& item) const {
        return std::string_view(Titles).substr(item.TitleAt, item.TitleSize);
    }
};

// After a layout: the pages of the back-link references written into the content's
// registry and the back-link blocks of doc rebuilt; true when anything changed.
bool resolvePDFBacklinkPagesAndText(model::pdfDocumentSpec& doc, const std::vector<model::pdfPage>& pages);
// Drops every annotation whose target is "#" and an id that no page lists among its
// anchors, so that no link points at a destination the file does not have. External
// targets and "#" alone are kept. Call before annotations are numbered.
void dropPDFDeadLinkAnnotations(std::vector<model::pdfPage>& pages);
// The outline of the contents tree, its root and items numbered from nextObjectID.
// Entries whose id is on no page or whose title is blank give way to their children;
// every entry opens its page's first listing of its id.
pdfOutlines buildOutlines(const model::pdfTOC& entries, const std::vector<model::pdfPage>& pages,
                          std::int64_t& nextObjectID);
common::Status writeOutlineObjects(docwriter::Writer& writer, const pdfOutlines& outlines);
// Writes every page's link annotations, numbered from firstID on in page order.
common::Status writeAnnotationObjects(docwriter::Writer& writer, const std::vector<model::pdfPage>& pages,
                                      std::int64_t firstID);
// Appends the Catalog's Names entry (its key and value) to the object open in writer,
// a piece at a time: every anchor to its first page; nothing without anchors.
common::Status writeNamedDestinations(docwriter::Writer& writer, const std::vector<model::pdfPage>& pages);

}  // namespace zevo::convert::pdf
