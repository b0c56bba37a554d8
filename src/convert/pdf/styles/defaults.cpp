/*
 * Builds the styles that hold before any CSS is applied, as a map from name to resolved style.
 * Small helpers set up the shared starting points: a serif text base, a table cell and a heading
 * whose margins grow with its font size. The public intrinsic functions wrap these for headings
 * and paragraphs, and the map is put together from both. Everything is returned by value, so
 * changing one result cannot affect another.
 */
#include "convert/pdf/styles/defaults.h"

namespace zevo::convert::pdf::styles {

namespace m = model;

namespace {

// The zero indent is flagged as stated, so a merge that uses this style as the override applies it
// even where its fallback is also zero.
m::pdfBlockResolvedStyle basePDFStyle(m::textAlign align) {
    m::pdfBlockResolvedStyle s;
    s.Paragraph.FontFamily = "serif";
    s.Paragraph.FontSize = m::pdfRootFontSize;
    s.Paragraph.LineHeight = m::pdfRootLineHeight;
    s.Paragraph.FirstLineIndent = 0;
    s.Paragraph.HasFirstLineIndent = true;
    s.Paragraph.Align = align;
    s.Paragraph.Hyphenation = m::paragraphHyphenationAuto;
    return s;
}

m::pdfBlockResolvedStyle serifStyle() {
    m::pdfBlockResolvedStyle s;
    s.Paragraph.FontFamily = "serif";
    s.Paragraph.FontSize = m::pdfRootFontSize;
    s.Paragraph.LineHeight = m::pdfRootLineHeight;
    return s;
}

m::pdfBlockResolvedStyle headingPDFStyleWithLineHeight(double fontSize, double lineHeight, double marginFactor) {
    m::pdfBlockResolvedStyle s;
    s.Paragraph.FontFamily = "serif";
    s.Paragraph.Bold = true;
    s.Paragraph.FontSize = fontSize;
    s.Paragraph.LineHeight = lineHeight;
    s.Paragraph.LineHeightExplicit = true;
    s.Paragraph.FirstLineIndent = 0;
    s.Paragraph.HasFirstLineIndent = true;
    s.Paragraph.Align = m::textAlignCenter;
    s.KeepTogether = true;
    s.KeepWithNextLines = m::pdfDefaultKeepLines;
    s.SpaceBefore = fontSize * marginFactor;
    s.SpaceAfter = fontSize * marginFactor;
    return s;
}

m::pdfBlockResolvedStyle cellStyle() {
    m::pdfBlockResolvedStyle s = serifStyle();
    s.Paragraph.FirstLineIndent = 0;
    s.Paragraph.HasFirstLineIndent = true;
    s.PaddingTop = s.PaddingRight = s.PaddingBottom = s.PaddingLeft = 4.2;
    s.BorderWidth = 0.45;
    s.BorderColor = m::pdfColor{};
    s.HasBorder = true;
    return s;
}

}  // namespace

double pdfHeadingMarginFactor(int depth) { return depth <= 1 ? 0.67 : 0.83; }

m::pdfBlockResolvedStyle intrinsicHeadingPDFStyle(int depth) {
    return headingPDFStyleWithLineHeight(12.6, pdfHeadingLineHeight, pdfHeadingMarginFactor(depth));
}

m::pdfBlockResolvedStyle intrinsicSectionTitleHeaderPDFStyle() {
    return headingPDFStyleWithLineHeight(12.6, pdfSectionHeadingLineHeight, 0.83);
}

m::pdfBlockResolvedStyle intrinsicParagraphPDFStyle() {
    m::pdfBlockResolvedStyle s = serifStyle();
    s.SpaceBefore = m::pdfRootFontSize;
    s.SpaceAfter = m::pdfRootFontSize;
    s.Orphans = 2;
    s.Widows = 2;
    return s;
}

pdfStyleMap defaultPDFStyles() {
    pdfStyleMap out;

    auto image = basePDFStyle(m::textAlignCenter);
    image.KeepTogether = true;
    out.emplace("image", image);

    m::pdfBlockResolvedStyle code;
    code.Paragraph.FontFamily = "monospace";
    code.Paragraph.FontSize = m::pdfRootFontSize;
    code.Paragraph.LineHeight = m::pdfRootLineHeight;
    // An explicit line height is not rescaled with the font size by injectPDFImplicitLineHeight,
    // and an implicit one cannot replace it in a merge.
    code.Paragraph.LineHeightExplicit = true;
    code.Paragraph.Align = m::textAlignLeft;
    code.Paragraph.PreserveSpace = true;
    code.Paragraph.Hyphenation = m::paragraphHyphenationNone;
    code.Orphans = 1;
    code.Widows = 1;
    out.emplace("code", code);

    auto table = basePDFStyle(m::textAlignLeft);
    table.SpaceBefore = m::pdfRootFontSize;
    table.SpaceAfter = m::pdfRootFontSize;
    table.KeepTogether = true;
    out.emplace("table", table);

    out.emplace("td", cellStyle());
    auto th = cellStyle();
    th.Paragraph.Bold = true;
    th.Paragraph.Align = m::textAlignCenter;
    out.emplace("th", th);

    out.emplace("__html__", serifStyle());
    out.emplace("__body__", serifStyle());
    out.emplace("__page__", serifStyle());

    const auto p = intrinsicParagraphPDFStyle();
    out.emplace("p", p);
    out.emplace("body-title-header", intrinsicHeadingPDFStyle(1));
    out.emplace("chapter-title-header", intrinsicHeadingPDFStyle(1));
    out.emplace("section-title-header", intrinsicSectionTitleHeaderPDFStyle());

    // Starts as a copy of the paragraph style. Both spacings are flagged so that the zero below
    // counts as a stated value in a spacing merge and is not mistaken for an unset one.
    auto afterImage = p;
    afterImage.SpaceBefore = 8.567991432;
    afterImage.HasSpaceBefore = true;
    afterImage.SpaceAfter = 0;
    afterImage.HasSpaceAfter = true;
    out.emplace("title-after-image", afterImage);
    return out;
}

}  // namespace zevo::convert::pdf::styles
