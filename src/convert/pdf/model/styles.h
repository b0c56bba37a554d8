// Style records: what one block is laid out with once its style is resolved, and the
// small value types inside it. Styles are plain values, copied into and out of every
// merge and never changed in place. Lengths are points.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "css/model.h"
#include "fb2/model.h"

namespace zevo::convert::pdf::model {

// The root font size and line height of the whole writer: the fallbacks wherever a
// style gives no positive size ("rem" is always 8.4 points).
inline constexpr double pdfRootFontSize = 8.4;
inline constexpr double pdfRootLineHeight = 14.28;

// Keep-with-next line count of the intrinsic headings, and the keep value an avoided
// page break forces.
inline constexpr std::int64_t pdfDefaultKeepLines = 2;
inline constexpr std::int64_t pdfSingleKeepLine = 1;

enum textAlign : int {
    textAlignLeft = 0,
    textAlignCenter = 1,
    textAlignRight = 2,
    textAlignJustify = 3,
};
// "left", "center", "right", "justify"; "unknown" for any other value.
std::string_view String(textAlign a);

enum textVerticalAlign : int {
    textVerticalAlignBaseline = 0,
    textVerticalAlignSub = 1,
    textVerticalAlignSuper = 2,
};
// "baseline", "sub", "super"; "unknown" for any other value.
std::string_view String(textVerticalAlign a);

enum paragraphHyphenation : int {
    paragraphHyphenationAuto = 0,    // the hyphenator inserts soft hyphens
    paragraphHyphenationNone = 1,    // no hyphenation; soft hyphens in the text are dropped
    paragraphHyphenationManual = 2,  // only soft hyphens already in the text
};

enum pdfPageBreakMode : int {
    pdfPageBreakAuto = 0,
    pdfPageBreakAlways = 1,
    pdfPageBreakAvoid = 2,
};

// A DeviceRGB colour, components nominally 0 to 1; the zero value is black.
struct pdfColor {
    double R = 0;
    double G = 0;
    double B = 0;

    double clampedR() const;
    double clampedG() const;
    double clampedB() const;
    // The fill-colour operator: the three clamped components and "rg" ("1 0.5 0 rg").
    std::string contentOperator() const;
    // The stroke-colour operator, the same with "RG".
    std::string strokeOperator() const;
    // "#rrggbb" in lower-case hexadecimal, each clamped component x 255 + 0.5, truncated.
    std::string String() const;

    bool operator==(const pdfColor&) const = default;
};

// A CSS width: points, or with Percent a percentage of the available width.
struct pdfBlockLength {
    double Value = 0;
    bool Percent = false;

    // Points of the length within an available width.
    double resolve(double available) const { return Percent ? Value * available / 100 : Value; }

    bool operator==(const pdfBlockLength&) const = default;
};

// A length as written in CSS, kept beside the resolved points so that it can be
// resolved again against another font size. Set only for the relative forms.
struct pdfCSSLengthSpec {
    double Value = 0;     // the number as written
    std::string Unit;     // "em", "rem" or "%"; for a line height also "number" (a factor)
    std::string Keyword;  // only "normal", for a line height
    bool Set = false;

    bool operator==(const pdfCSSLengthSpec&) const = default;
};

// Inserts soft hyphens (U+00AD) at every permitted hyphenation point of a word. The
// PDF writer's one is made over the book's language; it returns every word unchanged
// when no dictionary fits.
class paragraphHyphenator {
public:
    virtual ~paragraphHyphenator() = default;
    virtual std::string Hyphenate(std::string_view word) const = 0;
};

// The character and line part of a style.
struct paragraphStyle {
    std::string FontFamily;  // first family of font-family, quotes removed
    bool Bold = false;
    bool HasBold = false;
    bool Italic = false;
    bool HasItalic = false;
    double FontSize = 0;
    pdfCSSLengthSpec FontSizeSpec;
    double LineHeight = 0;  // baseline to baseline
    pdfCSSLengthSpec LineHeightSpec;
    bool LineHeightExplicit = false;  // when false the cascade rescales it with the font size
    double LetterSpacing = 0;
    pdfCSSLengthSpec LetterSpacingSpec;
    double FirstLineIndent = 0;
    pdfCSSLengthSpec FirstLineIndentSpec;
    bool HasFirstLineIndent = false;
    textAlign Align = textAlignLeft;
    bool HasAlign = false;
    textVerticalAlign VerticalAlign = textVerticalAlignBaseline;
    bool HasVerticalAlign = false;
    pdfColor Color;  // no has-flag: taken over where it differs from the fallback's
    bool Underline = false;
    bool HasUnderline = false;
    bool Strikethrough = false;
    bool HasStrikethrough = false;
    bool PreserveSpace = false;  // white space and line breaks kept as written
    bool HasPreserveSpace = false;
    bool NoWrap = false;
    bool HasNoWrap = false;
    paragraphHyphenation Hyphenation = paragraphHyphenationAuto;
    bool HasHyphenation = false;
    // Attached by layout from the document before a paragraph is broken (the document
    // owns it); the style resolver never sets it.
    const paragraphHyphenator* Hyphenator = nullptr;

    bool operator==(const paragraphStyle&) const = default;
};

// The whole style of a block.
struct pdfBlockResolvedStyle {
    paragraphStyle Paragraph;
    double SpaceBefore = 0;  // margin-top
    pdfCSSLengthSpec SpaceBeforeSpec;
    bool HasSpaceBefore = false;
    double SpaceAfter = 0;  // margin-bottom
    pdfCSSLengthSpec SpaceAfterSpec;
    bool HasSpaceAfter = false;
    double MarginLeft = 0;
    pdfCSSLengthSpec MarginLeftSpec;
    double MarginRight = 0;
    pdfCSSLengthSpec MarginRightSpec;
    double PaddingTop = 0;
    pdfCSSLengthSpec PaddingTopSpec;
    double PaddingRight = 0;
    pdfCSSLengthSpec PaddingRightSpec;
    double PaddingBottom = 0;
    pdfCSSLengthSpec PaddingBottomSpec;
    double PaddingLeft = 0;
    pdfCSSLengthSpec PaddingLeftSpec;
    pdfBlockLength Width;
    bool HasWidth = false;
    pdfBlockLength MinWidth;
    bool HasMinWidth = false;
    pdfBlockLength MaxWidth;
    bool HasMaxWidth = false;
    pdfColor BackgroundColor;
    bool HasBackground = false;
    double BorderWidth = 0;
    pdfColor BorderColor;
    bool HasBorder = false;
    bool KeepTogether = false;
    bool HasKeepTogether = false;
    std::int64_t KeepWithNextLines = 0;  // lines of the next block that must share this page
    bool PageBreakBefore = false;
    pdfPageBreakMode PageBreakBeforeMode = pdfPageBreakAuto;
    bool HasPageBreakBefore = false;
    bool PageBreakAfter = false;
    pdfPageBreakMode PageBreakAfterMode = pdfPageBreakAuto;
    bool HasPageBreakAfter = false;
    bool Hidden = false;  // display: none
    bool HasHidden = false;
    std::int64_t Orphans = 0;
    std::int64_t Widows = 0;

    bool operator==(const pdfBlockResolvedStyle&) const = default;
};

// One of the book's stylesheets with its parsed CSS; the style resolver and the font
// registry are both built from the same list.
struct pdfParsedStylesheet {
    const fb2::Stylesheet* stylesheet = nullptr;  // the book's sheet with its resources
    css::Stylesheet parsed;
};

}  // namespace zevo::convert::pdf::model
