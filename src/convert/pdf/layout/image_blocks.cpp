#include "convert/pdf/layout/image_blocks.h"

#include "convert/pdf/layout/classes.h"
#include "convert/pdf/layout/page_layout.h"
#include "convert/pdf/styles/boxes.h"

namespace zevo::convert::pdf::layout {

void pdfTitleVignetteContentGroup::start(const model::pdfPage& p, int pageIndex, double boundary) {
    active = true;
    page = pageIndex;
    topBoundary = boundary;
    lineStart = p.Lines.size();
    imageStart = p.Images.size();
    annotationStart = p.Annotations.size();
}

void pdfTitleVignetteContentGroup::finish(model::pdfPage*, int, const fonts::pdfFontRegistry*, double) { reset(); }

std::optional<images::pdfImageSize> pdfFitImageBlock(const model::pdfDocumentSpec& doc, const content::BookImage* img,
                                                     const model::pdfTextBlock& block,
                                                     const model::pdfBlockResolvedStyle& style, double widthLimit,
                                                     double rootlessContentWidth, double maxHeight) {
    const bool force = blockHasStyleClass(block, "vignette") || blockHasStyleClass(block, "heading-image");
    const double blockWidth = styles::blockContentWidth(widthLimit, style);
    const double reference =
        images::pdfBlockImageReferenceWidth(block, style, widthLimit, rootlessContentWidth, img, force);
    return images::fitPDFBlockImageSize(doc, img, blockWidth, maxHeight, reference, force);
}

common::Status layoutImageBlock(pdfPageLayout&, int, const model::pdfTextBlock&, const model::pdfBlockResolvedStyle&,
                                double, double) {
    return common::Ok();
}

}  // namespace zevo::convert::pdf::layout
