/*
 * Turns an image's pixel size into sizes and positions in points for layout. Everything starts
 * from the pixel size, and an unusable one travels on as zeros, which the fitting functions turn
 * into an empty optional. Box placement goes through the natural size, while block images get a
 * width from their reference width or the screen and derive the height from it. Both paths end in
 * the same fitting function with enlarging off. No state is kept between calls, so a size missing
 * from the prepared image is read from its data again each time.
 */
#include "convert/pdf/images/geometry.h"

#include <algorithm>
#include <cmath>

#include "common/strings.h"
#include "convert/pdf/images/jpeg_header.h"
#include "convert/pdf/styles/boxes.h"
#include "utils/images/decode.h"
#include "utils/images/svg_raster.h"

namespace zevo::convert::pdf::images {

namespace {

// Both the divisor of the proportional width rule and the threshold for the GIF exception, so the
// two change together.
constexpr std::int64_t kFullWidthPixels = 512;

}  // namespace

bool pdfImageIsSVG(const content::BookImage& img) { return common::ToLower(img.MimeType).ends_with("svg+xml"); }

pdfPixelSize pdfImagePixelSize(const content::BookImage* img) {
    if (img == nullptr) return {};
    if (img->Dim.Width > 0 && img->Dim.Height > 0) return {img->Dim.Width, img->Dim.Height};
    const std::string_view data(img->Data);
    if (pdfImageIsSVG(*img)) {
        auto size = utils::images::SVGImageSize(data, 0, 0);
        if (!size) return {};
        return {size->width, size->height};
    }
    // The header walk comes first; data it rejects, or a frame with a zero side, still gets a try
    // with the general decoder.
    if (auto jpeg = readJPEGHeader(data); jpeg && jpeg->Width > 0 && jpeg->Height > 0) {
        return {jpeg->Width, jpeg->Height};
    }
    auto size = utils::images::DecodeSize(data);
    if (!size) return {};
    return {size->width, size->height};
}

pdfImageSize naturalPDFImageSize(const model::pdfDocumentSpec& doc, const content::BookImage* img) {
    const pdfPixelSize px = pdfImagePixelSize(img);
    if (px.Width <= 0 || px.Height <= 0) return {};
    // Each axis has its own ratio: on a 600 pixel wide screen and a 300 point wide page, 200
    // pixels become 100 points.
    if (doc.ScreenWidthPx > 0 && doc.ScreenHeightPx > 0 && doc.PageWidth > 0 && doc.PageHeight > 0) {
        return {static_cast<double>(px.Width) * doc.PageWidth / static_cast<double>(doc.ScreenWidthPx),
                static_cast<double>(px.Height) * doc.PageHeight / static_cast<double>(doc.ScreenHeightPx)};
    }
    if (doc.ScreenDPI > 0) {
        const double dpi = static_cast<double>(doc.ScreenDPI);
        return {72 * static_cast<double>(px.Width) / dpi, 72 * static_cast<double>(px.Height) / dpi};
    }
    return {};
}

std::optional<pdfImageSize> fitPDFImageDimensions(double width, double height, double maxWidth, double maxHeight,
                                                  bool allowUpscale) {
    // The comparisons are negated so that NaN is rejected along with zero and negative sizes.
    if (!(width > 0) || !(height > 0) || !(maxWidth > 0) || !(maxHeight > 0)) return std::nullopt;
    double scale = std::min(maxWidth / width, maxHeight / height);
    if (!(scale > 0) || std::isinf(scale)) return std::nullopt;
    if (!allowUpscale && scale > 1) scale = 1;
    const pdfImageSize out{scale * width, scale * height};
    // Scaling very small sizes can underflow to zero even when the scale itself is positive.
    if (!(out.Width > 0) || !(out.Height > 0)) return std::nullopt;
    return out;
}

std::optional<model::pdfRect> fitPDFImageInBox(const model::pdfDocumentSpec& doc, const content::BookImage* img,
                                               double x, double y, double maxWidth, double maxHeight) {
    const pdfImageSize natural = naturalPDFImageSize(doc, img);
    auto fitted = fitPDFImageDimensions(natural.Width, natural.Height, maxWidth, maxHeight, false);
    if (!fitted) return std::nullopt;
    model::pdfRect r;
    // The clamp keeps rounding in the fitted size from moving the corner outside the box.
    r.X1 = x + std::max((maxWidth - fitted->Width) / 2, 0.0);
    r.Y1 = y + std::max((maxHeight - fitted->Height) / 2, 0.0);
    r.X2 = r.X1 + fitted->Width;
    r.Y2 = r.Y1 + fitted->Height;
    return r;
}

double pdfBlockImageReferenceWidth(const model::pdfTextBlock& block, const model::pdfBlockResolvedStyle& style,
                                   double availableWidth, double rootlessContentWidth, const content::BookImage* img,
                                   bool forceContentWidth) {
    double limit = availableWidth;
    if (!forceContentWidth && !block.StripRootHorizontalMargins) {
        const pdfPixelSize px = pdfImagePixelSize(img);
        if (px.Width > 0 && px.Height > 0) limit = rootlessContentWidth;
    }
    return styles::blockContentWidth(limit, style);
}

bool pdfBlockImageUsesScreenWidthCap(const content::BookImage* img, std::int64_t widthPx) {
    if (img == nullptr || widthPx <= kFullWidthPixels) return false;
    const std::string& mime = img->LayoutMimeType.empty() ? img->MimeType : img->LayoutMimeType;
    return common::ToLower(mime).find("gif") != std::string::npos;
}

std::optional<pdfImageSize> fitPDFBlockImageSize(const model::pdfDocumentSpec& doc, const content::BookImage* img,
                                                 double maxWidth, double maxHeight, double widthReference,
                                                 bool forceContentWidth) {
    const pdfPixelSize px = pdfImagePixelSize(img);
    if (px.Width <= 0 || px.Height <= 0 || !(maxWidth > 0) || !(maxHeight > 0)) return std::nullopt;
    const double reference = widthReference > 0 ? widthReference : maxWidth;
    double width = maxWidth;
    if (!forceContentWidth) {
        // With a reference of 400 points, a 256 pixel image gets 200 points, and one of 512 pixels
        // or more gets 400.
        width = reference * std::min(static_cast<double>(px.Width) / kFullWidthPixels, 1.0);
        if (pdfBlockImageUsesScreenWidthCap(img, px.Width) && doc.ScreenWidthPx > 0 && doc.PageWidth > 0) {
            // A 600 pixel GIF on a 1200 pixel screen with a 360 point page gets 180 points,
            // whatever the reference width.
            const double s = doc.PageWidth * static_cast<double>(px.Width) / static_cast<double>(doc.ScreenWidthPx);
            if (s > 0 && std::isfinite(s)) width = std::min(s, maxWidth);
        }
    }
    const double height = width * static_cast<double>(px.Height) / static_cast<double>(px.Width);
    // The reference may be wider than the room, so both sides can still shrink here: an 800 by 400
    // image at 400 points wide is 200 high, and a 300 point limit makes it 300 by 150.
    return fitPDFImageDimensions(width, height, maxWidth, maxHeight, false);
}

}  // namespace zevo::convert::pdf::images
