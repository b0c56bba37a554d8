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
#pragma once

#include <cstddef>
#include <functional>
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

// An image may end this far below the bottom limit.
inline constexpr double pdfImageBottomSlack = 4.284;

// The image of the given height placed from y ends below the slack under bottom.
bool pdfBlockImageOverflowsBottom(double y, double height, double bottom);

// The shift of an image of width in a block of blockWidth: half the difference when
// centred, the whole when right-aligned, never negative.
double pdfBlockImageAlignOffset(model::textAlign align, double blockWidth, double width);

// The vertical extent of lines and images.
struct pdfVisualBounds {
    double Top = 0;
    double Bottom = 0;
};

// Calls include(top, bottom) for each extent of a placed line: one per fragment (an
// inline image from its baseline up, text by its face's ascent and descent), or one
// for the line in its own font. A face without usable metrics counts 0.8 and 0.2 of
// the size above and below.
void includePDFLineVisualBounds(const std::function<void(double, double)>& include,
                                const fonts::pdfFontRegistry* fonts, const model::pdfPageLine& line);

// The extent of the page's lines [lineStart, lineEnd) and images [imageStart,
// imageEnd) (clamped to the lists); none when nothing has an extent.
std::optional<pdfVisualBounds> pdfPageTitleContentVisualBounds(const model::pdfPage& page, std::size_t lineStart,
                                                               std::size_t lineEnd, std::size_t imageStart,
                                                               std::size_t imageEnd,
                                                               const fonts::pdfFontRegistry* fonts);

// Moves the lines, images and annotation rectangles of the ranges up by shift.
void shiftPDFTitleContent(model::pdfPage* page, std::size_t lineStart, std::size_t lineEnd, std::size_t imageStart,
                          std::size_t imageEnd, std::size_t annotationStart, std::size_t annotationEnd,
                          double shift);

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
    // With the bottom vignette (its top edge at bottomBoundary) just placed as the last
    // image of p: centres the lines, images and annotations placed since start between
    // the two boundaries when p is the group's page and the bottom vignette lies below
    // the top one; resets the group in every case.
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
