// Laying one style over another. Every merge takes a base (the style being built), an
// override (the style that contributes) and a fallback (what the override was built
// over) and returns a new style; an override field counts as set when its has-flag is
// true or its value differs from the fallback's. Lengths the book wrote relative to a
// font size keep their relative form and are resolved again against the font size
// each merge names.
#pragma once

#include "convert/pdf/model/styles.h"

namespace zevo::convert::pdf::styles {

using model::paragraphStyle;
using model::pdfBlockResolvedStyle;
using model::pdfCSSLengthSpec;

// ---- relative lengths ----

// Points of a relative length: "em" and "%" of fontSize (8.4 when not positive), "rem"
// of the root size; 0 for an unset spec.
double pdfResolveCSSLengthSpec(const pdfCSSLengthSpec& spec, double fontSize);
// A relative font size against the inherited size (8.4 when not positive).
double pdfResolveCSSFontSizeSpec(const pdfCSSLengthSpec& spec, double inheritedFontSize);
// A relative line height: "normal" is 1.7 font sizes, a bare number a factor.
double pdfResolveCSSLineHeightSpec(const pdfCSSLengthSpec& spec, double fontSize);
// The length is a percentage within 0.001 of percent.
bool pdfCSSSpecPercent(const pdfCSSLengthSpec& spec, double percent);
// The font size the box lengths of a full merge resolve against.
double pdfRelativeLengthFontSize(const pdfBlockResolvedStyle& base, const pdfBlockResolvedStyle& override,
                                 const pdfBlockResolvedStyle& fallback, double inheritedFontSize);
// The same for the context and container merges and the context margins.
double pdfContextRelativeLengthFontSize(const pdfBlockResolvedStyle& override, const pdfBlockResolvedStyle& fallback,
                                        double inheritedFontSize);

// ---- paragraph merges ----

paragraphStyle mergePDFLineHeightOverride(paragraphStyle base, const paragraphStyle& override,
                                          const paragraphStyle& fallback);
// Font size, line height (an implicit one rescaled when asked) and letter spacing.
paragraphStyle mergePDFParagraphLengthOverrides(paragraphStyle base, const paragraphStyle& override,
                                                const paragraphStyle& fallback, double inheritedFontSize,
                                                bool scaleImplicitLineHeight);
// Family, weight, slant and the lengths; what inline runs take from their classes.
paragraphStyle mergePDFParagraphFontOverrideFields(paragraphStyle base, const paragraphStyle& override,
                                                   const paragraphStyle& fallback, double inheritedFontSize);
// The font fields and the first-line indent.
paragraphStyle mergePDFParagraphFontOverrides(paragraphStyle base, const paragraphStyle& override,
                                              const paragraphStyle& fallback, double inheritedFontSize);
// Alignments, colour, decorations, white space and hyphenation.
paragraphStyle mergePDFParagraphBehaviorOverrides(paragraphStyle base, const paragraphStyle& override,
                                                  const paragraphStyle& fallback);
paragraphStyle mergePDFParagraphOverridesWithFont(paragraphStyle base, const paragraphStyle& override,
                                                  const paragraphStyle& fallback, double inheritedFontSize);
// What a parent passes down: only what the override states explicitly (relative sizes
// against the base's own size; vertical alignment and decorations never).
paragraphStyle mergePDFInheritedParagraphStyle(paragraphStyle base, const paragraphStyle& override,
                                               const paragraphStyle& fallback);

// ---- block merges ----

pdfBlockResolvedStyle mergePDFSpacingOverrides(pdfBlockResolvedStyle base, const pdfBlockResolvedStyle& override,
                                               const pdfBlockResolvedStyle& fallback, double relativeLengthFontSize);
pdfBlockResolvedStyle mergePDFDimensionOverrides(pdfBlockResolvedStyle base, const pdfBlockResolvedStyle& override,
                                                 const pdfBlockResolvedStyle& fallback);
pdfBlockResolvedStyle mergePDFBoxOverrides(pdfBlockResolvedStyle base, const pdfBlockResolvedStyle& override,
                                           const pdfBlockResolvedStyle& fallback, double relativeLengthFontSize);
pdfBlockResolvedStyle mergePDFBlockBehaviorOverrides(pdfBlockResolvedStyle base,
                                                     const pdfBlockResolvedStyle& override,
                                                     const pdfBlockResolvedStyle& fallback);
// The full merge: paragraph, box and block behaviour.
pdfBlockResolvedStyle mergePDFStyleOverridesWithFont(pdfBlockResolvedStyle base,
                                                     const pdfBlockResolvedStyle& override,
                                                     const pdfBlockResolvedStyle& fallback, double inheritedFontSize);
// A surrounding container's block fields: vertical spacing, paddings, dimensions and
// behaviour; the margins and the paragraph stay the base's.
pdfBlockResolvedStyle mergePDFContextStyleOverrides(pdfBlockResolvedStyle base,
                                                    const pdfBlockResolvedStyle& override,
                                                    const pdfBlockResolvedStyle& fallback, double inheritedFontSize);
// The context merge plus the left and right margins.
pdfBlockResolvedStyle mergePDFContainerStyleOverrides(pdfBlockResolvedStyle base,
                                                      const pdfBlockResolvedStyle& override,
                                                      const pdfBlockResolvedStyle& fallback,
                                                      double inheritedFontSize);

// ---- finishing ----

// A line height left implicit is rescaled with a font size that differs from the
// fallback's.
pdfBlockResolvedStyle injectPDFImplicitLineHeight(pdfBlockResolvedStyle style, const pdfBlockResolvedStyle& fallback);
// The common root rhythm "font-size: 80%; line-height: 150%" stands for the built-in
// 8.4 on 14.28.
paragraphStyle normalizePDFDefaultCSSRootRhythm(paragraphStyle style);
// The paragraph with every explicit flag cleared and no hyphenator.
paragraphStyle pdfParagraphClassFallbackStyle(paragraphStyle style);

}  // namespace zevo::convert::pdf::styles
