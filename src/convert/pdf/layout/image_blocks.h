// Image blocks on the page (illustrations, the body image, vignettes, heading images)
// and the vertical centring of title content between a top and a bottom title
// vignette.
//
// What the page layout engine expects:
// - layoutImageBlock places block `index` (kind image) with its collapsed style at the
//   left edge and within the width limit the engine gives. It works on the engine's
//   state: it reads top, bottom, y, pageHasText, contentWidth, rootlessContentWidth
//   and the current page; it moves y down past what it places, sets pageHasText and
//   previousRenderedImage, starts new pages only through pdfPageLayout::newTextPage,
//   adds anchors with addPDFPageAnchor and decoration with addBlockDecoration, and
//   drives titleGroup. It returns an error only from nextBlockKeepHeight.
// - pdfFitImageBlock is the one sizing of a block image, shared with the engine's
//   keep-with-next measure.
// - The engine resets titleGroup at every new page and the text placer resets it for
//   every text block that is not a title header.
// Until image blocks are built in, layoutImageBlock places nothing.
#pragma once

#include <cstddef>
#include <optional>

#include "common/error.h"
#include "content/images.h"
#include "convert/pdf/images/geometry.h"
#include "convert/pdf/model/blocks.h"
#include "convert/pdf/model/document.h"
#include "convert/pdf/model/pages.h"
#include "convert/pdf/model/styles.h"

namespace zevo::convert::pdf::fonts {
class pdfFontRegistry;
}

namespace zevo::convert::pdf::layout {

class pdfPageLayout;

// The content placed between a top and a bottom title vignette, to be centred between
// them. Pages are indexes into the layout's pages.
struct pdfTitleVignetteContentGroup {
    bool active = false;
    int page = -1;           // the page of the top vignette
    double topBoundary = 0;  // y of the top vignette's bottom edge
    std::size_t lineStart = 0;
    std::size_t imageStart = 0;
    std::size_t annotationStart = 0;

    void reset() { *this = pdfTitleVignetteContentGroup{}; }
    void start(const model::pdfPage& p, int pageIndex, double boundary);
    // Centres the group's content between topBoundary and bottomBoundary when p is the
    // group's page; resets the group in every case.
    void finish(model::pdfPage* p, int pageIndex, const fonts::pdfFontRegistry* fonts, double bottomBoundary);
};

// The drawn size of a block image within widthLimit (the width the engine gives the
// block) and maxHeight; none when it cannot be fitted.
std::optional<images::pdfImageSize> pdfFitImageBlock(const model::pdfDocumentSpec& doc, const content::BookImage* img,
                                                     const model::pdfTextBlock& block,
                                                     const model::pdfBlockResolvedStyle& style, double widthLimit,
                                                     double rootlessContentWidth, double maxHeight);

common::Status layoutImageBlock(pdfPageLayout& l, int index, const model::pdfTextBlock& block,
                                const model::pdfBlockResolvedStyle& style, double left, double widthLimit);

}  // namespace zevo::convert::pdf::layout
