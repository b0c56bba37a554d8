/*
 * Sizes a block image, finds it a page and draws it there, and centres title content between two
 * vignettes. Page coordinates grow upward, so the shared cursor l.y falls as content is placed,
 * and a top edge has the larger value. layoutImageBlock takes its size from pdfFitImageBlock,
 * settles page breaks, records the image and then moves the cursor past it. A top title vignette
 * stores the page's list sizes in l.titleGroup; the matching bottom one measures what was added
 * since and shifts it, so both calls must come right after their own image is appended.
 */
#include "convert/pdf/layout/image_blocks.h"

#include <algorithm>

#include "convert/pdf/fonts/registry.h"
#include "convert/pdf/layout/blocks.h"
#include "convert/pdf/layout/classes.h"
#include "convert/pdf/layout/page_layout.h"
#include "convert/pdf/styles/boxes.h"

namespace zevo::convert::pdf::layout {

namespace m = model;

namespace {

std::size_t clampIndex(std::size_t i, std::size_t size) { return std::min(i, size); }

// Ascent and descent above and below the baseline for a font at a size: the face's,
// else 0.8 and 0.2 of the size.
std::pair<double, double> fontVerticalExtent(const fonts::pdfFontRegistry* fonts, const m::pdfFontKey& key,
                                             double fontSize) {
    const double s = fontSize > 0 ? fontSize : m::pdfRootFontSize;
    auto face = fonts::resolvePDFFontFace(fonts, key);
    if (face && face->UnitsPerEm > 0) {
        const double ascent = s * face->Ascent / face->UnitsPerEm;
        // The face's descent is negative below the baseline, so the sign is turned to give a
        // distance. With 1000 units per em, ascent 750 and descent -250, a 12 point size gives 9
        // and 3.
        const double descent = -(s * face->Descent) / face->UnitsPerEm;
        // A face with a zero ascent or a descent of the wrong sign falls through to the fixed
        // shares, 8 and 2 for a 10 point size.
        if (ascent > 0 && descent >= 0) return {ascent, descent};
    }
    return {0.8 * s, 0.2 * s};
}

}  // namespace

bool pdfBlockImageOverflowsBottom(double y, double height, double bottom) {
    // With bottom at 50 the limit is 45.716: an image ending at 46 still fits, one ending at 45
    // does not.
    return y - height < bottom - pdfImageBottomSlack;
}

double pdfBlockImageAlignOffset(m::textAlign align, double blockWidth, double width) {
    // A 200 wide image in a 300 wide block moves by 50 when centred and by 100 when right-aligned.
    // An image wider than its block stays at the left edge.
    if (align == m::textAlignCenter) return std::max((blockWidth - width) / 2, 0.0);
    if (align == m::textAlignRight) return std::max(blockWidth - width, 0.0);
    return 0;
}

void includePDFLineVisualBounds(const std::function<void(double, double)>& include,
                                const fonts::pdfFontRegistry* fonts, const m::pdfPageLine& line) {
    if (line.Fragments.empty()) {
        const auto [ascent, descent] = fontVerticalExtent(fonts, line.FontKey, line.FontSize);
        include(line.Y + ascent, line.Y - descent);
        return;
    }
    for (const m::pdfPageLineFragment& f : line.Fragments) {
        const double base = line.Y + f.BaselineShift;
        if (!f.ImageID.empty() && f.ImageHeight > 0) {
            include(base + f.ImageHeight, base);
            continue;
        }
        const auto [ascent, descent] = fontVerticalExtent(fonts, f.FontKey, f.FontSize);
        include(base + ascent, base - descent);
    }
}

std::optional<pdfVisualBounds> pdfPageTitleContentVisualBounds(const m::pdfPage& page, std::size_t lineStart,
                                                               std::size_t lineEnd, std::size_t imageStart,
                                                               std::size_t imageEnd,
                                                               const fonts::pdfFontRegistry* fonts) {
    bool any = false;
    pdfVisualBounds out;
    const auto include = [&](double top, double bottom) {
        // Written as a negation so that a NaN extent is dropped along with empty and inverted
        // ones.
        if (!(top > bottom)) return;
        // The first extent replaces the zeros in out; merged with them, Bottom could never rise
        // above 0.
        if (!any) {
            out = {top, bottom};
            any = true;
            return;
        }
        out.Top = std::max(out.Top, top);
        out.Bottom = std::min(out.Bottom, bottom);
    };
    const std::size_t l1 = clampIndex(lineEnd, page.Lines.size());
    for (std::size_t i = clampIndex(lineStart, page.Lines.size()); i < l1; ++i) {
        includePDFLineVisualBounds(include, fonts, page.Lines[i]);
    }
    const std::size_t i1 = clampIndex(imageEnd, page.Images.size());
    for (std::size_t i = clampIndex(imageStart, page.Images.size()); i < i1; ++i) {
        const m::pdfPageImage& img = page.Images[i];
        if (img.Y < img.Y + img.Height) include(img.Y + img.Height, img.Y);
    }
    if (!any) return std::nullopt;
    return out;
}

void shiftPDFTitleContent(m::pdfPage* page, std::size_t lineStart, std::size_t lineEnd, std::size_t imageStart,
                          std::size_t imageEnd, std::size_t annotationStart, std::size_t annotationEnd,
                          double shift) {
    if (page == nullptr || shift == 0) return;
    for (std::size_t i = clampIndex(lineStart, page->Lines.size()); i < clampIndex(lineEnd, page->Lines.size()); ++i) {
        page->Lines[i].Y += shift;
    }
    for (std::size_t i = clampIndex(imageStart, page->Images.size()); i < clampIndex(imageEnd, page->Images.size());
         ++i) {
        page->Images[i].Y += shift;
    }
    const std::size_t n = page->Annotations.size();
    for (std::size_t i = clampIndex(annotationStart, n); i < clampIndex(annotationEnd, n); ++i) {
        // Both edges move by the same amount, so the rectangle keeps its height and stays over the
        // shifted content.
        page->Annotations[i].Rect.Y1 += shift;
        page->Annotations[i].Rect.Y2 += shift;
    }
}

void pdfTitleVignetteContentGroup::start(const model::pdfPage& p, int pageIndex, double boundary) {
    active = true;
    page = pageIndex;
    topBoundary = boundary;
    // The current list sizes become the first indexes of the group, which leaves out the top
    // vignette and everything placed before it.
    lineStart = p.Lines.size();
    imageStart = p.Images.size();
    annotationStart = p.Annotations.size();
}

void pdfTitleVignetteContentGroup::finish(m::pdfPage* p, int pageIndex, const fonts::pdfFontRegistry* fonts,
                                          double bottomBoundary) {
    // The stored indexes only mean something in the lists of the page where the group started.
    if (active && p != nullptr && pageIndex == page) {
        const std::size_t lineEnd = p->Lines.size();
        // The bottom vignette, just placed, stays where it is.
        const std::size_t imageEnd = p->Images.empty() ? 0 : p->Images.size() - 1;
        const std::size_t annotationEnd = p->Annotations.size();
        const auto bounds = pdfPageTitleContentVisualBounds(*p, lineStart, lineEnd, imageStart, imageEnd, fonts);
        if (bounds && bottomBoundary < topBoundary) {
            // Distance between the two midpoints. Boundaries 700 and 300 with content from 680 to
            // 600 give 500 - 640 = -140, so the content moves down by 140. Content taller than the
            // gap sticks out equally at both ends.
            const double shift = (topBoundary + bottomBoundary) / 2 - (bounds->Top + bounds->Bottom) / 2;
            shiftPDFTitleContent(p, lineStart, lineEnd, imageStart, imageEnd, annotationStart, annotationEnd, shift);
        }
    }
    reset();
}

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

common::Status layoutImageBlock(pdfPageLayout& l, int index, const m::pdfTextBlock& block,
                                const m::pdfBlockResolvedStyle& style, double left, double widthLimit) {
    const double blockWidth = styles::blockContentWidth(widthLimit, style);
    const double backgroundWidth = styles::blockBoxWidth(widthLimit, style);
    // A missing image, or one that cannot be sized, is skipped without an error, and the cursor,
    // the page flags and the title group stay as they were.
    if (l.doc.Images == nullptr) return common::Ok();
    const auto it = l.doc.Images->find(block.ImageID().str());
    if (it == l.doc.Images->end() || it->second == nullptr) return common::Ok();
    const content::BookImage* img = it->second.get();

    const double sb = l.effectiveSpaceBefore(style);
    // Measured against the full page height, not the room left under l.y: an image too tall for
    // the rest of this page keeps its size and moves to the next one.
    const double maxHeight =
        (l.top - l.bottom) - sb - style.PaddingTop - style.PaddingBottom - style.SpaceAfter;
    if (!(maxHeight > 0)) return common::Ok();
    const auto size = pdfFitImageBlock(l.doc, img, block, style, widthLimit, l.rootlessContentWidth, maxHeight);
    if (!size) return common::Ok();

    // On a page without text these checks are skipped, as a break there could leave a page with
    // nothing on it.
    if (l.pageHasText) {
        const double needed = size->Height + sb + style.PaddingTop + style.PaddingBottom + style.SpaceAfter;
        const std::int64_t keepLines = l.keepWithNextLines(static_cast<std::size_t>(index));
        auto keep = l.nextBlockKeepHeight(static_cast<std::size_t>(index) + 1, l.top - l.bottom, keepLines);
        if (!keep) return common::Fail(keep.error());
        // Breaks early so the image stays with what follows, but only if both fit on one page.
        // With y 300, bottom 50, top 750 and needed 200, a keep of 80 breaks, since 20 is under 50
        // and 280 fits in 700. A keep of 600 does not, because 800 would not fit on a fresh page
        // either.
        if (*keep > 0 && l.y - needed - *keep < l.bottom && *keep + needed <= l.top - l.bottom) {
            l.newTextPage();
        } else if (l.y - needed < l.bottom - pdfImageBottomSlack) {
            l.newTextPage();
        }
    }
    l.y -= l.effectiveSpaceBefore(style);
    l.y -= style.PaddingTop;
    // Catches a page without text whose cursor is already low. The spacing taken above belonged to
    // the old page, so it is applied again after the break.
    if (pdfBlockImageOverflowsBottom(l.y, size->Height, l.bottom)) {
        l.newTextPage();
        l.y -= l.effectiveSpaceBefore(style);
        l.y -= style.PaddingTop;
    }

    // Added after the last possible break before the image, so the anchor lands on the image's own
    // page.
    addPDFPageAnchor(l.currentPage(), block.ID);
    const double imageTop = l.y;
    l.y -= size->Height;
    const double x = left + style.MarginLeft + style.PaddingLeft +
                     pdfBlockImageAlignOffset(style.Paragraph.Align, blockWidth, size->Width);
    // An image is stored by its lower left corner, hence the height taken off imageTop.
    l.currentPage().Images.push_back(
        m::pdfPageImage{block.ImageID().str(), "", x, imageTop - size->Height, size->Width, size->Height});

    // Runs after the append, because start must count the top vignette as already placed and
    // finish takes the last image to be the bottom one. A heading image leaves an open group
    // alone; any other image drops it, and its content is then not centred.
    if (isTitleTopVignetteBlock(block)) {
        l.titleGroup.start(l.currentPage(), l.page, l.y);
    } else if (isTitleBottomVignetteBlock(block)) {
        l.titleGroup.finish(&l.currentPage(), l.page, l.doc.Fonts.get(), imageTop);
    } else if (!blockHasStyleClass(block, "heading-image")) {
        l.titleGroup.reset();
    }
    l.pageHasText = true;
    l.previousRenderedImage = true;
    // The cursor is still at the image's lower edge here, so the padding is added on both sides:
    // an image from 500 down to 400 with paddings of 10 gets a box from 510 to 390.
    l.addBlockDecoration(l.page, left + style.MarginLeft, l.y - style.PaddingBottom, backgroundWidth,
                         imageTop + style.PaddingTop, style);
    l.y -= style.SpaceAfter + style.PaddingBottom;
    // A forced break comes last, so the decoration and the trailing space are spent on the image's
    // page.
    if (pdfStyleForcesPageBreakAfter(style) && l.pageHasText) l.newTextPage();
    return common::Ok();
}

}  // namespace zevo::convert::pdf::layout
