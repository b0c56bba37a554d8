// CSS declarations written into a PDF style: which properties are understood, the
// order they are applied in, and how CSS values become points, relative length
// specs, keywords and colours. Nothing here logs or fails: a declaration that cannot
// be understood leaves the style as it was.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "convert/pdf/model/styles.h"
#include "css/model.h"

namespace zevo::convert::pdf::styles {

// The properties applied first, in this order; every other property is deferred and
// applied after them in ascending order of its name.
inline constexpr std::array<std::string_view, 16> pdfCSSInitialStyleProperties = {
    "font-family",  "font-weight",    "font-style",  "color",       "background-color", "background",
    "border",       "border-width",   "border-color", "border-style", "text-decoration", "font-size",
    "line-height",  "letter-spacing", "vertical-align", "white-space"};

// The style with the rule's declarations applied: the initial properties, then the
// deferred ones. Property names are matched without regard to case; where a rule
// spells one property several ways, the spelling last in byte order (the lower-case
// one) wins.
model::pdfBlockResolvedStyle applyPDFStyleProperties(model::pdfBlockResolvedStyle style,
                                                     const css::Properties& properties);

// ---- value conversions (nullopt: the caller leaves the style unchanged) ----

// The lower-cased keyword, or the lower-cased trimmed text.
std::string cssKeyword(const css::Value& v);
// The text as written; else the keyword; else the number and its unit.
std::string formatCSSValue(const css::Value& v);

// Points of a length by its unit, relative units against fontSize. A result that is
// not finite does not convert.
std::optional<double> pdfCSSLengthPoints(const css::Value& v, double fontSize);
// A font size: "%" is a percentage of the root size, "em" of current.
std::optional<double> pdfCSSFontSizePoints(const css::Value& v, double current);
// A line height: "normal" is 1.7 font sizes, a bare number a factor, "%" of the size.
std::optional<double> pdfCSSLineHeightPoints(const css::Value& v, double fontSize);
std::optional<double> pdfCSSLetterSpacingPoints(const css::Value& v, double fontSize);
// A width: "%" is kept as a percentage, other lengths as points; "auto" fails.
std::optional<model::pdfBlockLength> pdfCSSBlockLength(const css::Value& v, double fontSize);
// The relative form of a length ("%", "em", "rem"), unset for any other.
model::pdfCSSLengthSpec pdfCSSRelativeLengthSpec(const css::Value& v);
// The relative form of a line height, which also keeps "normal" and bare numbers.
model::pdfCSSLengthSpec pdfCSSLineHeightSpec(const css::Value& v);
std::optional<double> pdfCSSBorderWidth(const css::Value& v, double fontSize);
// The whole part of a number of at least 1.
std::optional<std::int64_t> pdfCSSPositiveInt(const css::Value& v);
// One word of a shorthand as a CSS value.
css::Value parsePDFCSSValueToken(std::string_view token);

struct pdfCSSBox {
    double Top = 0, Right = 0, Bottom = 0, Left = 0;
    model::pdfCSSLengthSpec TopSpec, RightSpec, BottomSpec, LeftSpec;
};
// The four sides of a margin or padding shorthand; with allowAuto "auto" is 0.
std::optional<pdfCSSBox> pdfCSSBoxShorthand(const css::Value& v, bool allowAuto, double fontSize);

std::optional<std::string> pdfCSSFontFamily(const css::Value& v);
std::optional<bool> pdfCSSFontWeightBold(const css::Value& v);
std::optional<bool> pdfCSSFontStyleItalic(const css::Value& v);
std::optional<model::textAlign> pdfCSSTextAlign(const css::Value& v);
std::optional<model::textVerticalAlign> pdfCSSVerticalAlign(const css::Value& v);
std::optional<model::paragraphHyphenation> pdfCSSHyphenation(const css::Value& v);

// A colour: hexadecimal with or without "#", one of seven names, or rgb(); the words
// that mean no colour ("transparent", "inherit", "currentcolor") fail.
std::optional<model::pdfColor> pdfCSSColor(const css::Value& v);

}  // namespace zevo::convert::pdf::styles
