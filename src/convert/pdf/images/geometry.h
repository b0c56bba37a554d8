// The geometry of the book's images for layout: their pixel size, their natural size
// on the page (one image pixel is one screen pixel), and the sizes block images and the
// cover are drawn at within the room they have. Nothing here fails: a question that
// cannot be answered is answered "not ok".
#pragma once

#include <cstdint>
#include <optional>

#include "content/images.h"
#include "convert/pdf/model/blocks.h"
#include "convert/pdf/model/document.h"
#include "convert/pdf/model/pages.h"
#include "convert/pdf/model/styles.h"

namespace zevo::convert::pdf::images {

struct pdfPixelSize {
    std::int64_t Width = 0;
    std::int64_t Height = 0;

    bool operator==(const pdfPixelSize&) const = default;
};

// A width and a height in points.
struct pdfImageSize {
    double Width = 0;
    double Height = 0;

    bool operator==(const pdfImageSize&) const = default;
};

// True when the lower-cased MIME type ends in "svg+xml".
bool pdfImageIsSVG(const content::BookImage& img);

// The prepared size when it has both sides, else the size read from the data (an SVG
// by its view box); {0, 0} when there is no image or the data cannot be read.
pdfPixelSize pdfImagePixelSize(const content::BookImage* img);

// The image at one screen pixel per image pixel on the page; by the screen dpi when the
// screen or the page has no size; {0, 0} when neither can be used.
pdfImageSize naturalPDFImageSize(const model::pdfDocumentSpec& doc, const content::BookImage* img);

// (width, height) scaled to fit (maxWidth, maxHeight), never enlarged unless
// allowUpscale; none when a size is not above 0 or the scale is unusable.
std::optional<pdfImageSize> fitPDFImageDimensions(double width, double height, double maxWidth, double maxHeight,
                                                  bool allowUpscale);

// The natural size fitted into the box at (x, y), centred in it and never starting
// before its corner.
std::optional<model::pdfRect> fitPDFImageInBox(const model::pdfDocumentSpec& doc, const content::BookImage* img,
                                               double x, double y, double maxWidth, double maxHeight);

// The width a block image's 512-pixel rule measures against: the block's content width
// within availableWidth, or within rootlessContentWidth (the content width without the
// root's horizontal margins) when the width is not forced, the image has a pixel size and
// the block keeps the root's margins.
double pdfBlockImageReferenceWidth(const model::pdfTextBlock& block, const model::pdfBlockResolvedStyle& style,
                                   double availableWidth, double rootlessContentWidth, const content::BookImage* img,
                                   bool forceContentWidth);

// A GIF (by its layout MIME type, else its MIME type) more than 512 pixels wide is
// drawn at its screen size rather than by the 512-pixel rule.
bool pdfBlockImageUsesScreenWidthCap(const content::BookImage* img, std::int64_t widthPx);

// The drawn size of a block image: a forced width takes maxWidth; otherwise an image
// 512 pixels wide or more takes the whole reference width (maxWidth when the reference
// is not above 0) and a narrower one a proportional part; the height follows the
// aspect ratio, and the pair is fitted into the room without enlarging.
std::optional<pdfImageSize> fitPDFBlockImageSize(const model::pdfDocumentSpec& doc, const content::BookImage* img,
                                                 double maxWidth, double maxHeight, double widthReference,
                                                 bool forceContentWidth);

}  // namespace zevo::convert::pdf::images
