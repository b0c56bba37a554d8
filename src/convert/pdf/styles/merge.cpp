/*
 * Layers an override style onto a base, field by field, taking only what the override states. A
 * field counts as stated through its has-flag, its relative spec, or a value that differs from the
 * same field of a fallback style, which serves as the baseline for comparison. Font size is
 * settled before the lengths that depend on it, so relative specs resolve against the merged size.
 * The full merge covers paragraph, box and block behaviour; the context and container merges leave
 * the paragraph alone and take vertical spacing more sparingly. Styles are passed and returned by
 * value, with no shared state.
 */
#include "convert/pdf/styles/merge.h"

#include <cmath>

namespace zevo::convert::pdf::styles {

namespace m = model;

namespace {

// Zero, negative and NaN sizes all fail the comparison and become the root size, so relative
// lengths do not collapse to nothing.
double PositiveOrRoot(double size) { return size > 0 ? size : m::pdfRootFontSize; }

bool Differs(const m::pdfColor& a, const m::pdfColor& b) { return a.R != b.R || a.G != b.G || a.B != b.B; }

// A field with a has-flag: taken with its flag when the flag is true or the value differs.
template <typename T>
void TakeFlagged(T& value, bool& flag, const T& ov, bool ovFlag, const T& fb) {
    // The flag is copied, not just raised: an unflagged value that differs from the fallback
    // replaces a flagged base value and leaves the flag false. A flagged value equal to the
    // fallback is still taken.
    if (ovFlag || ov != fb) {
        value = ov;
        flag = ovFlag;
    }
}

// A length with a relative spec: resolved anew from a set spec, else copied when it differs.
void TakeLength(double& value, pdfCSSLengthSpec& spec, double ov, const pdfCSSLengthSpec& ovSpec, double fb,
                double fontSize) {
    // The spec is tested first because the number beside it may have been worked out for another
    // font size. With 2em and a fontSize of 10 the result is 20, whatever ov holds.
    if (ovSpec.Set) {
        value = pdfResolveCSSLengthSpec(ovSpec, fontSize);
        spec = ovSpec;
    } else if (ov != fb) {
        value = ov;
        // The old spec must go with the old value, or a later merge that uses this style as its
        // override would resolve the spec and lose the plain number.
        spec = {};
    }
}

// Space before or after: a set spec resolves; else taken when flagged or different.
void TakeSpacing(double& value, pdfCSSLengthSpec& spec, double ov, const pdfCSSLengthSpec& ovSpec, bool ovFlag,
                 double fb, double fontSize) {
    if (ovSpec.Set) {
        value = pdfResolveCSSLengthSpec(ovSpec, fontSize);
        spec = ovSpec;
    } else if (ovFlag || ov != fb) {
        // The flag lets a zero through: with base 12, ov 0 and fb 0, a flagged override gives 0
        // while an unflagged one leaves 12.
        value = ov;
        spec = {};
    }
}

// Space before or after from a container: only what is not 0, or what differs when unflagged.
void TakeContextSpacing(double& value, pdfCSSLengthSpec& spec, double ov, const pdfCSSLengthSpec& ovSpec,
                        bool ovFlag, double fb, double fontSize) {
    if (ovSpec.Set) {
        const double v = pdfResolveCSSLengthSpec(ovSpec, fontSize);
        // A relative spacing that resolves to zero, such as 0em, leaves both the value and the
        // spec of base in place.
        if (v != 0) value = v, spec = ovSpec;
    } else if (ovFlag ? ov != 0 : ov != fb) {
        // Reached by a flagged value other than zero, or by an unflagged one that differs from the
        // fallback. A flagged zero therefore keeps the base spacing, while an unflagged zero
        // against a fallback of 12 replaces it.
        value = ov;
        spec = {};
    }
}

void TakeWidth(m::pdfBlockLength& len, bool& has, const m::pdfBlockLength& ov, bool ovHas,
               const m::pdfBlockLength& fb, bool fbHas) {
    // Here the flag is compared with the fallback's flag and does not force a copy by itself. A
    // width identical to the fallback leaves base alone, and one that is absent where the fallback
    // has one clears the base flag.
    if (ovHas != fbHas || ov.Value != fb.Value || ov.Percent != fb.Percent) {
        len = ov;
        has = ovHas;
    }
}

// All four sides resolve against the same fs, and each side is decided on its own, so an override
// may change one padding and keep the other three. There is no flag, so a plain padding equal to
// the fallback is not taken.
pdfBlockResolvedStyle MergePaddings(pdfBlockResolvedStyle base, const pdfBlockResolvedStyle& ov,
                                    const pdfBlockResolvedStyle& fb, double fs) {
    TakeLength(base.PaddingTop, base.PaddingTopSpec, ov.PaddingTop, ov.PaddingTopSpec, fb.PaddingTop, fs);
    TakeLength(base.PaddingRight, base.PaddingRightSpec, ov.PaddingRight, ov.PaddingRightSpec, fb.PaddingRight, fs);
    TakeLength(base.PaddingBottom, base.PaddingBottomSpec, ov.PaddingBottom, ov.PaddingBottomSpec, fb.PaddingBottom,
               fs);
    TakeLength(base.PaddingLeft, base.PaddingLeftSpec, ov.PaddingLeft, ov.PaddingLeftSpec, fb.PaddingLeft, fs);
    return base;
}

pdfBlockResolvedStyle MergeSideMargins(pdfBlockResolvedStyle base, const pdfBlockResolvedStyle& ov,
                                       const pdfBlockResolvedStyle& fb, double fs) {
    TakeLength(base.MarginLeft, base.MarginLeftSpec, ov.MarginLeft, ov.MarginLeftSpec, fb.MarginLeft, fs);
    TakeLength(base.MarginRight, base.MarginRightSpec, ov.MarginRight, ov.MarginRightSpec, fb.MarginRight, fs);
    return base;
}

}  // namespace

// Percentages are taken of the font size, like em: 150% and 1.5em both give 18 at size 12. The rem
// unit ignores fontSize. A set spec with another unit returns its number unchanged, and an unset
// spec gives 0.
double pdfResolveCSSLengthSpec(const pdfCSSLengthSpec& spec, double fontSize) {
    if (!spec.Set) return 0;
    fontSize = PositiveOrRoot(fontSize);
    if (spec.Unit == "em") return spec.Value * fontSize;
    if (spec.Unit == "rem") return spec.Value * m::pdfRootFontSize;
    if (spec.Unit == "%") return fontSize * spec.Value / 100;
    return spec.Value;
}

// The second argument must be the inherited size, not the element's own, since the own size is
// what is being worked out: 80% of an inherited 10 gives 8.
double pdfResolveCSSFontSizeSpec(const pdfCSSLengthSpec& spec, double inheritedFontSize) {
    return pdfResolveCSSLengthSpec(spec, PositiveOrRoot(inheritedFontSize));
}

// The keyword and bare-number cases come first because the general resolver knows neither. At size
// 10, "normal" gives 17 and a bare 1.5 gives 15; an em, rem or percentage falls through to the
// general rule.
double pdfResolveCSSLineHeightSpec(const pdfCSSLengthSpec& spec, double fontSize) {
    fontSize = PositiveOrRoot(fontSize);
    if (spec.Keyword == "normal") return fontSize * 1.7;
    if (spec.Unit == "number") return fontSize * spec.Value;
    return pdfResolveCSSLengthSpec(spec, fontSize);
}

// The tolerance absorbs rounding in parsed numbers: 80.0005 matches 80, while 80.002 does not.
bool pdfCSSSpecPercent(const pdfCSSLengthSpec& spec, double percent) {
    return spec.Set && spec.Unit == "%" && spec.Value - percent > -0.001 && spec.Value - percent < 0.001;
}

// Picks the size that em and percentage box lengths are measured against. The order mirrors the
// paragraph merge: the override's spec, then a size differing from the fallback, then the base
// size. The inherited and root sizes serve only when base has no positive size.
double pdfRelativeLengthFontSize(const pdfBlockResolvedStyle& base, const pdfBlockResolvedStyle& override,
                                 const pdfBlockResolvedStyle& fallback, double inheritedFontSize) {
    const auto& ov = override.Paragraph;
    if (ov.FontSizeSpec.Set) return pdfResolveCSSFontSizeSpec(ov.FontSizeSpec, inheritedFontSize);
    if (ov.FontSize != fallback.Paragraph.FontSize) return ov.FontSize;
    if (base.Paragraph.FontSize > 0) return base.Paragraph.FontSize;
    if (inheritedFontSize > 0) return inheritedFontSize;
    return m::pdfRootFontSize;
}

// Unlike pdfRelativeLengthFontSize this does not look at a base style. An override size equal to
// the root size is treated as not stated, so the inherited size wins over it when it is positive.
double pdfContextRelativeLengthFontSize(const pdfBlockResolvedStyle& override, const pdfBlockResolvedStyle& fallback,
                                        double inheritedFontSize) {
    const auto& ov = override.Paragraph;
    if (ov.FontSizeSpec.Set) return pdfResolveCSSFontSizeSpec(ov.FontSizeSpec, inheritedFontSize);
    if (ov.FontSize != fallback.Paragraph.FontSize && ov.FontSize != m::pdfRootFontSize) return ov.FontSize;
    if (inheritedFontSize > 0) return inheritedFontSize;
    return m::pdfRootFontSize;
}

// An explicit line height always wins, while an implicit one is taken only if base has no explicit
// one and the value differs from the fallback. The implicit branch leaves the explicit flag false.
paragraphStyle mergePDFLineHeightOverride(paragraphStyle base, const paragraphStyle& override,
                                          const paragraphStyle& fallback) {
    if (override.LineHeightExplicit) {
        base.LineHeight = override.LineHeight;
        base.LineHeightSpec = override.LineHeightSpec;
        base.LineHeightExplicit = true;
    } else if (!base.LineHeightExplicit && override.LineHeight != fallback.LineHeight) {
        base.LineHeight = override.LineHeight;
        base.LineHeightSpec = override.LineHeightSpec;
    }
    return base;
}

// The order matters: font size first, then line height, then letter spacing, because the later two
// resolve against the base.FontSize settled at the start. A plain font size clears the old spec so
// that the two do not disagree.
paragraphStyle mergePDFParagraphLengthOverrides(paragraphStyle base, const paragraphStyle& override,
                                                const paragraphStyle& fallback, double inheritedFontSize,
                                                bool scaleImplicitLineHeight) {
    if (override.FontSizeSpec.Set) {
        base.FontSize = pdfResolveCSSFontSizeSpec(override.FontSizeSpec, inheritedFontSize);
        base.FontSizeSpec = override.FontSizeSpec;
    } else if (override.FontSize != fallback.FontSize) {
        base.FontSize = override.FontSize;
        base.FontSizeSpec = {};
    }

    paragraphStyle working = override;
    if (scaleImplicitLineHeight && override.FontSizeSpec.Set && !override.LineHeightExplicit) {
        // Keeps the override's ratio of line height to font size when the size is resolved anew.
        // An override of size 10 and line height 15 that resolves to size 20 gets a line height of
        // 30.
        if (override.LineHeight != fallback.LineHeight && override.FontSize > 0) {
            base.LineHeight = override.LineHeight * base.FontSize / override.FontSize;
        }
        // Makes the line height look unstated to the merge that follows; otherwise it could write
        // the unscaled number over the one just scaled.
        working.LineHeight = fallback.LineHeight;
    }
    base = mergePDFLineHeightOverride(std::move(base), working, fallback);

    // A set spec has the last word over the number merged above, and it uses the final font size.
    // Marking the result explicit keeps later implicit line heights from replacing it.
    if (override.LineHeightSpec.Set) {
        base.LineHeight = pdfResolveCSSLineHeightSpec(override.LineHeightSpec, base.FontSize);
        base.LineHeightSpec = override.LineHeightSpec;
        base.LineHeightExplicit = true;
    }
    TakeLength(base.LetterSpacing, base.LetterSpacingSpec, override.LetterSpacing, override.LetterSpacingSpec,
               fallback.LetterSpacing, base.FontSize);
    return base;
}

paragraphStyle mergePDFParagraphFontOverrideFields(paragraphStyle base, const paragraphStyle& override,
                                                   const paragraphStyle& fallback, double inheritedFontSize) {
    // The family has no flag, so naming the same family as the fallback has no effect and base
    // keeps its own.
    if (override.FontFamily != fallback.FontFamily) base.FontFamily = override.FontFamily;
    TakeFlagged(base.Bold, base.HasBold, override.Bold, override.HasBold, fallback.Bold);
    TakeFlagged(base.Italic, base.HasItalic, override.Italic, override.HasItalic, fallback.Italic);
    return mergePDFParagraphLengthOverrides(std::move(base), override, fallback, inheritedFontSize, true);
}

paragraphStyle mergePDFParagraphFontOverrides(paragraphStyle base, const paragraphStyle& override,
                                              const paragraphStyle& fallback, double inheritedFontSize) {
    // Runs before the indent so that an indent in em follows the merged size: 2em on text that
    // ends up at 12 becomes 24.
    base = mergePDFParagraphFontOverrideFields(std::move(base), override, fallback, inheritedFontSize);
    if (override.FirstLineIndentSpec.Set) {
        base.FirstLineIndent = pdfResolveCSSLengthSpec(override.FirstLineIndentSpec, base.FontSize);
        base.FirstLineIndentSpec = override.FirstLineIndentSpec;
        // The flag is carried over as it stands in the override and may be false, unlike in the
        // inherited merge, which sets it to true.
        base.HasFirstLineIndent = override.HasFirstLineIndent;
    } else if (override.HasFirstLineIndent || override.FirstLineIndent != fallback.FirstLineIndent) {
        base.FirstLineIndent = override.FirstLineIndent;
        base.HasFirstLineIndent = override.HasFirstLineIndent;
        base.FirstLineIndentSpec = {};
    }
    return base;
}

// Nothing here depends on the font size, so no size is passed in. Colour is the one field without
// a flag and is recognised only by differing from the fallback.
paragraphStyle mergePDFParagraphBehaviorOverrides(paragraphStyle base, const paragraphStyle& override,
                                                  const paragraphStyle& fallback) {
    TakeFlagged(base.Align, base.HasAlign, override.Align, override.HasAlign, fallback.Align);
    TakeFlagged(base.VerticalAlign, base.HasVerticalAlign, override.VerticalAlign, override.HasVerticalAlign,
                fallback.VerticalAlign);
    if (Differs(override.Color, fallback.Color)) base.Color = override.Color;
    TakeFlagged(base.Underline, base.HasUnderline, override.Underline, override.HasUnderline, fallback.Underline);
    TakeFlagged(base.Strikethrough, base.HasStrikethrough, override.Strikethrough, override.HasStrikethrough,
                fallback.Strikethrough);
    TakeFlagged(base.PreserveSpace, base.HasPreserveSpace, override.PreserveSpace, override.HasPreserveSpace,
                fallback.PreserveSpace);
    TakeFlagged(base.NoWrap, base.HasNoWrap, override.NoWrap, override.HasNoWrap, fallback.NoWrap);
    TakeFlagged(base.Hyphenation, base.HasHyphenation, override.Hyphenation, override.HasHyphenation,
                fallback.Hyphenation);
    return base;
}

paragraphStyle mergePDFParagraphOverridesWithFont(paragraphStyle base, const paragraphStyle& override,
                                                  const paragraphStyle& fallback, double inheritedFontSize) {
    base = mergePDFParagraphFontOverrides(std::move(base), override, fallback, inheritedFontSize);
    return mergePDFParagraphBehaviorOverrides(std::move(base), override, fallback);
}

// Passes a style down by inheritance, and is stricter than the full merge: flagged fields need
// their flag, and a mere difference from the fallback is not enough. Family, colour, font size,
// line height and letter spacing can still be taken by difference. Vertical alignment, underline
// and strikethrough are not touched and stay as base has them.
paragraphStyle mergePDFInheritedParagraphStyle(paragraphStyle base, const paragraphStyle& override,
                                               const paragraphStyle& fallback) {
    if (override.FontFamily != fallback.FontFamily) base.FontFamily = override.FontFamily;
    if (override.HasBold) base.Bold = override.Bold, base.HasBold = true;
    if (override.HasItalic) base.Italic = override.Italic, base.HasItalic = true;
    // The size base has on entry is the reference for a relative font size: with 12 here, an
    // override of 1.5em gives 18. The false passed below turns off the rescaling of implicit line
    // heights.
    const double parentSize = base.FontSize;
    base = mergePDFParagraphLengthOverrides(std::move(base), override, fallback, parentSize, false);
    if (override.FirstLineIndentSpec.Set) {
        base.FirstLineIndent = pdfResolveCSSLengthSpec(override.FirstLineIndentSpec, base.FontSize);
        base.FirstLineIndentSpec = override.FirstLineIndentSpec;
        base.HasFirstLineIndent = true;
    } else if (override.HasFirstLineIndent) {
        base.FirstLineIndent = override.FirstLineIndent;
        base.FirstLineIndentSpec = {};
        base.HasFirstLineIndent = true;
    }
    if (override.HasAlign) base.Align = override.Align, base.HasAlign = true;
    if (Differs(override.Color, fallback.Color)) base.Color = override.Color;
    if (override.HasPreserveSpace) base.PreserveSpace = override.PreserveSpace, base.HasPreserveSpace = true;
    if (override.HasNoWrap) base.NoWrap = override.NoWrap, base.HasNoWrap = true;
    if (override.HasHyphenation) base.Hyphenation = override.Hyphenation, base.HasHyphenation = true;
    return base;
}

// Vertical spacing honours the has-flags, so a flagged zero removes it. Side margins and paddings
// have no flags, so a plain zero equal to the fallback leaves the base value standing.
pdfBlockResolvedStyle mergePDFSpacingOverrides(pdfBlockResolvedStyle base, const pdfBlockResolvedStyle& ov,
                                               const pdfBlockResolvedStyle& fb, double fs) {
    TakeSpacing(base.SpaceBefore, base.SpaceBeforeSpec, ov.SpaceBefore, ov.SpaceBeforeSpec, ov.HasSpaceBefore,
                fb.SpaceBefore, fs);
    TakeSpacing(base.SpaceAfter, base.SpaceAfterSpec, ov.SpaceAfter, ov.SpaceAfterSpec, ov.HasSpaceAfter,
                fb.SpaceAfter, fs);
    base = MergeSideMargins(std::move(base), ov, fb, fs);
    return MergePaddings(std::move(base), ov, fb, fs);
}

pdfBlockResolvedStyle mergePDFDimensionOverrides(pdfBlockResolvedStyle base, const pdfBlockResolvedStyle& ov,
                                                 const pdfBlockResolvedStyle& fb) {
    TakeWidth(base.Width, base.HasWidth, ov.Width, ov.HasWidth, fb.Width, fb.HasWidth);
    TakeWidth(base.MinWidth, base.HasMinWidth, ov.MinWidth, ov.HasMinWidth, fb.MinWidth, fb.HasMinWidth);
    TakeWidth(base.MaxWidth, base.HasMaxWidth, ov.MaxWidth, ov.HasMaxWidth, fb.MaxWidth, fb.HasMaxWidth);
    if (ov.HasBackground != fb.HasBackground) {
        base.HasBackground = ov.HasBackground;
        base.BackgroundColor = ov.BackgroundColor;
    }
    // Width, colour and presence of the border move as one unit. A difference in any of them
    // copies all three, so base never ends up with one style's width and another's colour.
    if (ov.HasBorder != fb.HasBorder || ov.BorderWidth != fb.BorderWidth || Differs(ov.BorderColor, fb.BorderColor)) {
        base.HasBorder = ov.HasBorder;
        base.BorderWidth = ov.BorderWidth;
        base.BorderColor = ov.BorderColor;
    }
    return base;
}

// Only the spacing step needs a font size; widths are copied together with their percent mark and
// are not resolved here.
pdfBlockResolvedStyle mergePDFBoxOverrides(pdfBlockResolvedStyle base, const pdfBlockResolvedStyle& override,
                                           const pdfBlockResolvedStyle& fallback, double relativeLengthFontSize) {
    base = mergePDFSpacingOverrides(std::move(base), override, fallback, relativeLengthFontSize);
    return mergePDFDimensionOverrides(std::move(base), override, fallback);
}

pdfBlockResolvedStyle mergePDFBlockBehaviorOverrides(pdfBlockResolvedStyle base, const pdfBlockResolvedStyle& ov,
                                                     const pdfBlockResolvedStyle& fb) {
    TakeFlagged(base.KeepTogether, base.HasKeepTogether, ov.KeepTogether, ov.HasKeepTogether, fb.KeepTogether);
    TakeFlagged(base.Hidden, base.HasHidden, ov.Hidden, ov.HasHidden, fb.Hidden);
    // The switch, its mode and its flag are copied together so that they keep describing the same
    // break. A flagged override applies even when it equals the fallback, which lets it cancel a
    // break set in base.
    if (ov.HasPageBreakBefore || ov.PageBreakBefore != fb.PageBreakBefore ||
        ov.PageBreakBeforeMode != fb.PageBreakBeforeMode) {
        base.PageBreakBefore = ov.PageBreakBefore;
        base.PageBreakBeforeMode = ov.PageBreakBeforeMode;
        base.HasPageBreakBefore = ov.HasPageBreakBefore;
    }
    if (ov.HasPageBreakAfter || ov.PageBreakAfter != fb.PageBreakAfter ||
        ov.PageBreakAfterMode != fb.PageBreakAfterMode) {
        base.PageBreakAfter = ov.PageBreakAfter;
        base.PageBreakAfterMode = ov.PageBreakAfterMode;
        base.HasPageBreakAfter = ov.HasPageBreakAfter;
    }
    // These three counts have no flag, so an override equal to the fallback cannot replace a
    // different count in base.
    if (ov.KeepWithNextLines != fb.KeepWithNextLines) base.KeepWithNextLines = ov.KeepWithNextLines;
    if (ov.Orphans != fb.Orphans) base.Orphans = ov.Orphans;
    if (ov.Widows != fb.Widows) base.Widows = ov.Widows;
    return base;
}

pdfBlockResolvedStyle mergePDFStyleOverridesWithFont(pdfBlockResolvedStyle base,
                                                     const pdfBlockResolvedStyle& override,
                                                     const pdfBlockResolvedStyle& fallback, double inheritedFontSize) {
    // Worked out from base before its paragraph is moved from and merged. The box merge then
    // measures em lengths against the size the paragraph ends up with, provided base starts with a
    // positive size or the override states one.
    const double fs = pdfRelativeLengthFontSize(base, override, fallback, inheritedFontSize);
    base.Paragraph = mergePDFParagraphOverridesWithFont(std::move(base.Paragraph), override.Paragraph,
                                                        fallback.Paragraph, inheritedFontSize);
    base = mergePDFBoxOverrides(std::move(base), override, fallback, fs);
    return mergePDFBlockBehaviorOverrides(std::move(base), override, fallback);
}

// Applies a surrounding element's style without touching the paragraph fields or the side margins.
// Zero spacing from a spec or a flagged value does not erase what base already has.
pdfBlockResolvedStyle mergePDFContextStyleOverrides(pdfBlockResolvedStyle base, const pdfBlockResolvedStyle& ov,
                                                    const pdfBlockResolvedStyle& fb, double inheritedFontSize) {
    const double fs = pdfContextRelativeLengthFontSize(ov, fb, inheritedFontSize);
    TakeContextSpacing(base.SpaceBefore, base.SpaceBeforeSpec, ov.SpaceBefore, ov.SpaceBeforeSpec,
                       ov.HasSpaceBefore, fb.SpaceBefore, fs);
    TakeContextSpacing(base.SpaceAfter, base.SpaceAfterSpec, ov.SpaceAfter, ov.SpaceAfterSpec, ov.HasSpaceAfter,
                       fb.SpaceAfter, fs);
    base = MergePaddings(std::move(base), ov, fb, fs);
    base = mergePDFDimensionOverrides(std::move(base), ov, fb);
    return mergePDFBlockBehaviorOverrides(std::move(base), ov, fb);
}

pdfBlockResolvedStyle mergePDFContainerStyleOverrides(pdfBlockResolvedStyle base, const pdfBlockResolvedStyle& ov,
                                                      const pdfBlockResolvedStyle& fb, double inheritedFontSize) {
    base = mergePDFContextStyleOverrides(std::move(base), ov, fb, inheritedFontSize);
    // Adds the side margins that the context merge leaves out. The size is computed from the same
    // inputs as inside that merge, so margins and paddings use the same em.
    return MergeSideMargins(std::move(base), ov, fb, pdfContextRelativeLengthFontSize(ov, fb, inheritedFontSize));
}

pdfBlockResolvedStyle injectPDFImplicitLineHeight(pdfBlockResolvedStyle style, const pdfBlockResolvedStyle& fallback) {
    auto& p = style.Paragraph;
    const auto& f = fallback.Paragraph;
    // Line heights are compared exactly, so only one still equal to the fallback's is treated as
    // untouched. With a fallback of size 10 and line height 15, a style of size 20 still at 15 is
    // scaled to 30.
    if (!p.LineHeightExplicit && f.FontSize > 0 && f.LineHeight > 0 && p.FontSize > 0 &&
        p.LineHeight == f.LineHeight && p.FontSize != f.FontSize) {
        p.LineHeight = p.FontSize * f.LineHeight / f.FontSize;
    }
    return style;
}

paragraphStyle normalizePDFDefaultCSSRootRhythm(paragraphStyle style) {
    // Both percentages must match; either one alone leaves the style as it is. The specs are
    // cleared so that a later merge cannot resolve 80% or 150% again, and the line height becomes
    // implicit so it can scale with the font size.
    if (pdfCSSSpecPercent(style.FontSizeSpec, 80) && pdfCSSSpecPercent(style.LineHeightSpec, 150)) {
        style.FontSize = m::pdfRootFontSize;
        style.FontSizeSpec = {};
        style.LineHeight = m::pdfRootLineHeight;
        style.LineHeightSpec = {};
        style.LineHeightExplicit = false;
    }
    return style;
}

// Clears the paragraph's stated marks but keeps the values and relative specs, so the result can
// act as a baseline for comparison without its plain flagged values counting as stated. The
// hyphenator pointer is dropped as well.
paragraphStyle pdfParagraphClassFallbackStyle(paragraphStyle style) {
    style.HasBold = style.HasItalic = style.LineHeightExplicit = style.HasFirstLineIndent = false;
    style.HasAlign = style.HasVerticalAlign = style.HasUnderline = style.HasStrikethrough = false;
    style.HasPreserveSpace = style.HasNoWrap = style.HasHyphenation = false;
    style.Hyphenator = nullptr;
    return style;
}

}  // namespace zevo::convert::pdf::styles
