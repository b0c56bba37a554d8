/*
 * Turns parsed CSS declarations into fields of a resolved block style. applyPDFStyleProperties
 * drives it in two passes: properties from a fixed list are applied in list order, then the
 * remaining names go to a handler that matches them by name. That order lets margins, paddings and
 * widths resolve against the font size set in the first pass. The converters return nothing for a
 * value they cannot read, and the field then keeps what it had. Relative lengths are stored both
 * as points and as a spec, so the cascade can resolve them again against another font size.
 */
#include "convert/pdf/styles/declarations.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <vector>

#include <fmt/format.h>

#include "common/strings.h"

namespace zevo::convert::pdf::styles {

namespace m = model;

namespace {

std::string Lower(std::string_view s) { return common::AsciiLower(s); }

// A fixed list, so the result does not depend on the locale as the C library's isspace does.
bool IsASCIISpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Splits on runs of whitespace, so blank input gives an empty list. The words are views into s,
// and the caller must keep that text alive while using them.
std::vector<std::string_view> Words(std::string_view s) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && IsASCIISpace(s[i])) ++i;
        const std::size_t start = i;
        while (i < s.size() && !IsASCIISpace(s[i])) ++i;
        if (i > start) out.push_back(s.substr(start, i - start));
    }
    return out;
}

// Turns an overflowed or undefined result into no value, which keeps infinities and NaN out of the
// layout fields.
std::optional<double> Finite(double v) {
    if (!std::isfinite(v)) return std::nullopt;
    return v;
}

// A decimal number, an optional "+" in front; the whole text must be the number.
std::optional<double> ParseNumber(std::string_view s) {
    // std::from_chars does not accept a leading plus, so it is removed first. A second plus is
    // refused.
    if (!s.empty() && s[0] == '+') s.remove_prefix(1);
    if (s.empty() || s[0] == '+') return std::nullopt;
    double d = 0;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), d);
    // Text left over after the number, as in "12x", makes the whole input fail.
    if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
    // from_chars also reads words such as "inf" and "nan"; this turns them away.
    return Finite(d);
}

// ---- colours ----

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Two digits make one byte: "80" gives 8 * 16 + 0 = 128. One bad digit fails the pair.
std::optional<int> parseHexByte(char hi, char lo) {
    const int h = HexDigit(hi), l = HexDigit(lo);
    if (h < 0 || l < 0) return std::nullopt;
    return h * 16 + l;
}

m::pdfColor rgbBytesColor(int r, int g, int b) { return m::pdfColor{r / 255.0, g / 255.0, b / 255.0}; }

// Accepts three or six digits, with or without the hash sign; another length or a bad digit gives
// no colour.
std::optional<m::pdfColor> pdfHexColor(std::string_view s) {
    if (!s.empty() && s[0] == '#') s.remove_prefix(1);
    char d[6];
    if (s.size() == 3) {
        // The short form doubles each digit, so "fa0" is read as "ffaa00".
        for (int i = 0; i < 3; ++i) d[2 * i] = d[2 * i + 1] = s[i];
    } else if (s.size() == 6) {
        std::copy(s.begin(), s.end(), d);
    } else {
        return std::nullopt;
    }
    const auto r = parseHexByte(d[0], d[1]), g = parseHexByte(d[2], d[3]), b = parseHexByte(d[4], d[5]);
    if (!r || !g || !b) return std::nullopt;
    return rgbBytesColor(*r, *g, *b);
}

// Expects lower-case text, as pdfCSSColor passes it. Green is half intensity, as CSS defines that
// name.
std::optional<m::pdfColor> pdfNamedColor(std::string_view lower) {
    if (lower == "red") return m::pdfColor{1, 0, 0};
    if (lower == "blue") return m::pdfColor{0, 0, 1};
    if (lower == "gray" || lower == "grey") return m::pdfColor{0.5, 0.5, 0.5};
    if (lower == "black") return m::pdfColor{0, 0, 0};
    if (lower == "green") return m::pdfColor{0, 0.5, 0};
    if (lower == "white") return m::pdfColor{1, 1, 1};
    return std::nullopt;
}

// A percentage is divided by 100 and a plain number by 255, so "50%" gives 0.5 and "51" gives 0.2.
// Values outside the range are clamped: "300" becomes 1 and "-5" becomes 0.
std::optional<double> pdfRGBComponent(std::string_view part) {
    part = common::TrimSpace(part);
    double scale = 255;
    if (!part.empty() && part.back() == '%') {
        part.remove_suffix(1);
        scale = 100;
    }
    const auto n = ParseNumber(part);
    if (!n) return std::nullopt;
    return std::clamp(*n / scale, 0.0, 1.0);
}

// Reads only the form with commas and three components.
std::optional<m::pdfColor> pdfRGBFunctionColor(std::string_view lower) {
    if (!lower.starts_with("rgb(") || !lower.ends_with(")")) return std::nullopt;
    // Drops the four characters of "rgb(" and the closing bracket, five in all. Both checks above
    // have passed, so the text has at least five characters and the subtraction cannot wrap.
    const auto parts = common::Split(lower.substr(4, lower.size() - 5), ",");
    if (parts.size() != 3) return std::nullopt;
    const auto r = pdfRGBComponent(parts[0]), g = pdfRGBComponent(parts[1]), b = pdfRGBComponent(parts[2]);
    if (!r || !g || !b) return std::nullopt;
    return m::pdfColor{*r, *g, *b};
}

// ---- properties ----

using Style = m::pdfBlockResolvedStyle;

// Only whether a border shows is stored, not its pattern. A visible style needs a width, so one of
// zero or less becomes 1. An unknown word changes nothing, which lets the shorthand pass any
// leftover word here.
void applyPDFBorderStyle(Style& s, const css::Value& v) {
    const std::string k = cssKeyword(v);
    if (k == "none" || k == "hidden") {
        s.HasBorder = false;
    } else if (k == "solid" || k == "dashed" || k == "dotted" || k == "double") {
        if (s.BorderWidth <= 0) s.BorderWidth = 1;
        s.HasBorder = true;
    }
}

void applyPDFBorderShorthand(Style& s, const css::Value& v) {
    const std::string text = formatCSSValue(v);
    const auto words = Words(text);
    if (words.empty()) return;
    // The shorthand first resets width, colour and visibility, so parts it does not name do not
    // survive from an earlier declaration.
    s.BorderWidth = 1;
    s.BorderColor = m::pdfColor{};
    s.HasBorder = true;
    for (std::string_view w : words) {
        const css::Value token = parsePDFCSSValueToken(w);
        // Each word is tried as a width, then as a colour, then as a style, so the words may come
        // in varied order. "2px dashed red" gives a width of 1.5 points, a visible border and red.
        if (const auto width = pdfCSSBorderWidth(token, s.Paragraph.FontSize)) {
            s.BorderWidth = *width;
            s.HasBorder = *width > 0;
        } else if (const auto c = pdfCSSColor(token)) {
            s.BorderColor = *c;
        } else {
            applyPDFBorderStyle(s, token);
        }
    }
}

void applyPDFTextDecoration(Style& s, const css::Value& v) {
    const std::string text = Lower(formatCSSValue(v));
    auto words = Words(text);
    const std::string keyword = cssKeyword(v);
    // When the formatted text is blank, the keyword stands in as the only word.
    if (words.empty()) words.push_back(keyword);
    bool recognised = false, underline = false, strike = false;
    for (std::string_view w : words) {
        w = common::TrimSpace(w);
        if (w == "none") {
            recognised = true;
        } else if (w == "underline") {
            recognised = underline = true;
        } else if (w == "line-through") {
            recognised = strike = true;
        }
    }
    // Without a known word the earlier decoration stays. With one, both lines are written, so
    // "underline" also removes an inherited strikethrough and "none" removes both.
    if (!recognised) return;
    s.Paragraph.Underline = underline;
    s.Paragraph.HasUnderline = true;
    s.Paragraph.Strikethrough = strike;
    s.Paragraph.HasStrikethrough = true;
}

// Both settings are written together, each with its flag, so "normal" can undo an earlier "nowrap"
// or "pre". An unknown keyword returns before anything is touched.
void applyPDFWhiteSpace(Style& s, const css::Value& v) {
    const std::string k = cssKeyword(v);
    bool preserve = false, nowrap = false;
    if (k == "normal" || k == "pre-line") {
    } else if (k == "nowrap") {
        nowrap = true;
    } else if (k == "pre" || k == "pre-wrap" || k == "break-spaces") {
        preserve = true;
    } else {
        return;
    }
    s.Paragraph.PreserveSpace = preserve;
    s.Paragraph.HasPreserveSpace = true;
    s.Paragraph.NoWrap = nowrap;
    s.Paragraph.HasNoWrap = true;
}

// The case numbers are positions in pdfCSSInitialStyleProperties, and applyPDFStyleProperties runs
// them in that order. Adding or moving a name in that list means changing the cases here as well.
void applyInitialProperty(Style& s, std::size_t index, const css::Value& v) {
    auto& p = s.Paragraph;
    switch (index) {
        case 0:  // font-family
            if (auto f = pdfCSSFontFamily(v)) p.FontFamily = std::move(*f);
            break;
        case 1:  // font-weight
            if (auto b = pdfCSSFontWeightBold(v)) p.Bold = *b, p.HasBold = true;
            break;
        case 2:  // font-style
            if (auto i = pdfCSSFontStyleItalic(v)) p.Italic = *i, p.HasItalic = true;
            break;
        case 3:  // color
            if (auto c = pdfCSSColor(v)) p.Color = *c;
            break;
        case 4:  // background-color
        case 5:  // background
            // "background" comes after "background-color", so it wins when both hold a colour. The
            // whole value must read as one colour.
            if (auto c = pdfCSSColor(v)) s.BackgroundColor = *c, s.HasBackground = true;
            break;
        case 6:  // border
            applyPDFBorderShorthand(s, v);
            break;
        case 7:  // border-width
            if (auto w = pdfCSSBorderWidth(v, p.FontSize)) s.BorderWidth = *w, s.HasBorder = *w > 0;
            break;
        case 8:  // border-color
            // A colour alone does not create a border; there must already be a width above zero.
            if (auto c = pdfCSSColor(v)) s.BorderColor = *c, s.HasBorder = s.BorderWidth > 0;
            break;
        case 9:  // border-style
            applyPDFBorderStyle(s, v);
            break;
        case 10:  // text-decoration
            applyPDFTextDecoration(s, v);
            break;
        case 11:  // font-size
            // At this point p.FontSize is still the size from before this declaration, which is
            // what "em" refers to. An absolute size yields an empty spec and so clears an earlier
            // relative one.
            if (auto size = pdfCSSFontSizePoints(v, p.FontSize)) {
                p.FontSize = *size;
                p.FontSizeSpec = pdfCSSRelativeLengthSpec(v);
            }
            break;
        case 12:  // line-height
            // Font size is applied one case earlier, so line height and letter spacing resolve
            // against the new size.
            if (auto lh = pdfCSSLineHeightPoints(v, p.FontSize)) {
                p.LineHeight = *lh;
                p.LineHeightSpec = pdfCSSLineHeightSpec(v);
                p.LineHeightExplicit = true;
            }
            break;
        case 13:  // letter-spacing
            if (auto ls = pdfCSSLetterSpacingPoints(v, p.FontSize)) {
                p.LetterSpacing = *ls;
                p.LetterSpacingSpec = pdfCSSRelativeLengthSpec(v);
            }
            break;
        case 14:  // vertical-align
            if (auto a = pdfCSSVerticalAlign(v)) p.VerticalAlign = *a, p.HasVerticalAlign = true;
            break;
        case 15:  // white-space
            applyPDFWhiteSpace(s, v);
            break;
        default: break;
    }
}

// Compares exactly, so the name must already be in lower case. The position found is the case
// number applyInitialProperty switches on.
std::optional<std::size_t> InitialIndex(std::string_view lowerName) {
    for (std::size_t i = 0; i < pdfCSSInitialStyleProperties.size(); ++i) {
        if (pdfCSSInitialStyleProperties[i] == lowerName) return i;
    }
    return std::nullopt;
}

// "left" and "right" are treated as a plain forced break; the page side is not recorded.
bool pdfCSSForcedPageBreakKeyword(std::string_view k) {
    return k == "always" || k == "page" || k == "left" || k == "right";
}
bool pdfCSSAvoidPageBreakKeyword(std::string_view k) { return k == "avoid" || k == "avoid-page"; }
bool pdfCSSAutoPageBreakKeyword(std::string_view k) {
    return k == "auto" || k == "initial" || k == "unset" || k == "revert";
}

// Undoes the keep count that an earlier "avoid" put in place. A count above 1 stays, since it asks
// for more than that single-line keep. It reads the old mode, so it must be called before the mode
// is overwritten.
void pdfClearPageBreakAfterAvoidKeep(Style& s) {
    if (s.PageBreakAfterMode == m::pdfPageBreakAvoid && s.KeepWithNextLines <= 1) s.KeepWithNextLines = 0;
}

// A length with its relative spec into value and spec; nothing when it does not convert.
void SetLength(const css::Value& v, double fontSize, double& value, m::pdfCSSLengthSpec& spec, bool* flag = nullptr) {
    const auto pts = pdfCSSLengthPoints(v, fontSize);
    if (!pts) return;
    value = *pts;
    // Written even when the unit is absolute: the empty spec then replaces an old relative one,
    // which would otherwise be resolved later in place of the new points.
    spec = pdfCSSRelativeLengthSpec(v);
    if (flag != nullptr) *flag = true;
}

// The clear keyword removes the limit altogether: "auto" for width and min-width, "none" for
// max-width. An unreadable value leaves the earlier length in force.
void SetWidth(const css::Value& v, double fontSize, std::string_view clearKeyword, m::pdfBlockLength& len, bool& has) {
    if (cssKeyword(v) == clearKeyword) {
        len = {};
        has = false;
        return;
    }
    if (auto l = pdfCSSBlockLength(v, fontSize)) len = *l, has = true;
}

// True when the name is one the deferred handlers know (whether or not the value is usable).
bool applyDeferredProperty(Style& s, std::string_view name, const css::Value& v) {
    auto& p = s.Paragraph;
    const double fs = p.FontSize;
    // Recognised but without effect on the style.
    if (name == "clear" || name == "float") return true;
    if (name == "display") {
        const std::string k = cssKeyword(v);
        if (k == "none") {
            s.Hidden = true, s.HasHidden = true;
        } else if (k == "block" || k == "inline" || k == "inline-block" || k == "list-item" || k == "table" ||
                   k == "table-row" || k == "table-cell") {
            // The flag is set for visible values too, so that "block" can override an earlier
            // "none". A display value not listed here leaves both fields alone.
            s.Hidden = false, s.HasHidden = true;
        }
        return true;
    }
    if (name == "hyphens" || name == "-webkit-hyphens") {
        if (auto h = pdfCSSHyphenation(v)) p.Hyphenation = *h, p.HasHyphenation = true;
        return true;
    }
    if (name == "orphans") {
        if (auto n = pdfCSSPositiveInt(v)) s.Orphans = *n;
        return true;
    }
    if (name == "widows") {
        if (auto n = pdfCSSPositiveInt(v)) s.Widows = *n;
        return true;
    }
    if (name == "text-align") {
        if (auto a = pdfCSSTextAlign(v)) p.Align = *a, p.HasAlign = true;
        return true;
    }
    if (name == "text-indent") {
        SetLength(v, fs, p.FirstLineIndent, p.FirstLineIndentSpec, &p.HasFirstLineIndent);
        return true;
    }
    if (name == "margin") {
        // The shorthand is applied as a whole or not at all. "auto" is allowed and counts as 0.
        // Top and bottom land in SpaceBefore and SpaceAfter, which have flags; the side margins
        // have none.
        if (auto b = pdfCSSBoxShorthand(v, true, fs)) {
            s.SpaceBefore = b->Top, s.SpaceBeforeSpec = b->TopSpec, s.HasSpaceBefore = true;
            s.SpaceAfter = b->Bottom, s.SpaceAfterSpec = b->BottomSpec, s.HasSpaceAfter = true;
            s.MarginLeft = b->Left, s.MarginLeftSpec = b->LeftSpec;
            s.MarginRight = b->Right, s.MarginRightSpec = b->RightSpec;
        }
        return true;
    }
    if (name == "margin-top") return SetLength(v, fs, s.SpaceBefore, s.SpaceBeforeSpec, &s.HasSpaceBefore), true;
    if (name == "margin-bottom") return SetLength(v, fs, s.SpaceAfter, s.SpaceAfterSpec, &s.HasSpaceAfter), true;
    if (name == "margin-left") return SetLength(v, fs, s.MarginLeft, s.MarginLeftSpec), true;
    if (name == "margin-right") return SetLength(v, fs, s.MarginRight, s.MarginRightSpec), true;
    if (name == "padding") {
        // Padding has no "auto", so that word makes the whole declaration fail.
        if (auto b = pdfCSSBoxShorthand(v, false, fs)) {
            s.PaddingTop = b->Top, s.PaddingTopSpec = b->TopSpec;
            s.PaddingRight = b->Right, s.PaddingRightSpec = b->RightSpec;
            s.PaddingBottom = b->Bottom, s.PaddingBottomSpec = b->BottomSpec;
            s.PaddingLeft = b->Left, s.PaddingLeftSpec = b->LeftSpec;
        }
        return true;
    }
    if (name == "padding-top") return SetLength(v, fs, s.PaddingTop, s.PaddingTopSpec), true;
    if (name == "padding-right") return SetLength(v, fs, s.PaddingRight, s.PaddingRightSpec), true;
    if (name == "padding-bottom") return SetLength(v, fs, s.PaddingBottom, s.PaddingBottomSpec), true;
    if (name == "padding-left") return SetLength(v, fs, s.PaddingLeft, s.PaddingLeftSpec), true;
    if (name == "width") return SetWidth(v, fs, "auto", s.Width, s.HasWidth), true;
    if (name == "min-width") return SetWidth(v, fs, "auto", s.MinWidth, s.HasMinWidth), true;
    if (name == "max-width") return SetWidth(v, fs, "none", s.MaxWidth, s.HasMaxWidth), true;
    if (name == "break-before" || name == "page-break-before") {
        const std::string k = cssKeyword(v);
        if (pdfCSSForcedPageBreakKeyword(k)) {
            s.PageBreakBefore = true, s.PageBreakBeforeMode = m::pdfPageBreakAlways;
        } else if (pdfCSSAvoidPageBreakKeyword(k)) {
            s.PageBreakBefore = false, s.PageBreakBeforeMode = m::pdfPageBreakAvoid;
        } else if (pdfCSSAutoPageBreakKeyword(k)) {
            s.PageBreakBefore = false, s.PageBreakBeforeMode = m::pdfPageBreakAuto;
        } else {
            // Leaves before the flag is set, so an unknown keyword does not count as a page break
            // setting.
            return true;
        }
        // Set for "auto" as well, so it can cancel an earlier forced break.
        s.HasPageBreakBefore = true;
        return true;
    }
    if (name == "break-after" || name == "page-break-after") {
        const std::string k = cssKeyword(v);
        if (pdfCSSForcedPageBreakKeyword(k)) {
            // Must come before the next line, because the helper checks whether the mode is still
            // "avoid".
            pdfClearPageBreakAfterAvoidKeep(s);
            s.PageBreakAfter = true, s.PageBreakAfterMode = m::pdfPageBreakAlways;
        } else if (pdfCSSAutoPageBreakKeyword(k)) {
            pdfClearPageBreakAfterAvoidKeep(s);
            s.PageBreakAfter = false, s.PageBreakAfterMode = m::pdfPageBreakAuto;
        } else if (pdfCSSAvoidPageBreakKeyword(k)) {
            s.PageBreakAfter = false, s.PageBreakAfterMode = m::pdfPageBreakAvoid;
            // "avoid" after a block means keeping it with what follows. A count already present is
            // left as it is.
            if (s.KeepWithNextLines == 0) s.KeepWithNextLines = m::pdfSingleKeepLine;
        } else {
            return true;
        }
        s.HasPageBreakAfter = true;
        return true;
    }
    if (name == "break-inside" || name == "page-break-inside") {
        const std::string k = cssKeyword(v);
        if (pdfCSSAvoidPageBreakKeyword(k)) {
            s.KeepTogether = true, s.HasKeepTogether = true;
        } else if (pdfCSSAutoPageBreakKeyword(k)) {
            s.KeepTogether = false, s.HasKeepTogether = true;
        }
        return true;
    }
    return false;
}

// Lets applyPDFStyleProperties skip the lower-case copy for names that are already in lower case.
bool HasUpper(std::string_view s) {
    return std::any_of(s.begin(), s.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

}  // namespace

// Prefers the parsed keyword and falls back to the trimmed raw text, so a value that carries only
// raw text can still match a keyword. With neither, the result is empty and matches no keyword.
std::string cssKeyword(const css::Value& v) {
    if (!v.Keyword.empty()) return Lower(v.Keyword);
    return Lower(common::TrimSpace(v.Raw));
}

// The raw text wins because it keeps a value of several words whole. Without raw text or keyword
// the value is rebuilt from its parts, so 1.5 and "em" give "1.5em".
std::string formatCSSValue(const css::Value& v) {
    if (!v.Raw.empty()) return v.Raw;
    if (!v.Keyword.empty()) return v.Keyword;
    return fmt::format("{}{}", v.Value, v.Unit);
}

// Converts to points at 72 to the inch and 96 pixels to the inch, so 16px gives 12. A number
// without a unit counts as points. "em" and "%" use the font size passed in, "rem" the root size.
// An unknown unit gives no value.
std::optional<double> pdfCSSLengthPoints(const css::Value& v, double fontSize) {
    if (!v.IsNumeric()) return std::nullopt;
    const std::string unit = Lower(v.Unit);
    const double x = v.Value;
    if (unit.empty() || unit == "pt") return Finite(x);
    if (unit == "px") return Finite(72 * x / 96);
    if (unit == "in") return Finite(72 * x);
    if (unit == "cm") return Finite(72 * x / 2.54);
    if (unit == "mm") return Finite(72 * x / 25.4);
    if (unit == "em") return Finite(fontSize * x);
    if (unit == "rem") return Finite(m::pdfRootFontSize * x);
    if (unit == "%") return Finite(fontSize * x / 100);
    return std::nullopt;
}

std::optional<double> pdfCSSFontSizePoints(const css::Value& v, double current) {
    if (v.Unit == "%" && v.IsNumeric()) return Finite(m::pdfRootFontSize * v.Value / 100);
    return pdfCSSLengthPoints(v, current);
}

std::optional<double> pdfCSSLineHeightPoints(const css::Value& v, double fontSize) {
    if (cssKeyword(v) == "normal") return Finite(1.7 * fontSize);
    // A bare number is a multiplier here, so it must be caught before pdfCSSLengthPoints, which
    // would read it as points. At font size 10, "1.5" gives 15, not 1.5.
    if (v.IsNumeric() && v.Unit.empty()) return Finite(v.Value * fontSize);
    if (v.IsNumeric() && v.Unit == "%") return Finite(v.Value * fontSize / 100);
    return pdfCSSLengthPoints(v, fontSize);
}

std::optional<double> pdfCSSLetterSpacingPoints(const css::Value& v, double fontSize) {
    // Returns a real 0 instead of nothing, so "normal" resets an earlier spacing.
    if (cssKeyword(v) == "normal") return 0.0;
    return pdfCSSLengthPoints(v, fontSize);
}

std::optional<m::pdfBlockLength> pdfCSSBlockLength(const css::Value& v, double fontSize) {
    if (cssKeyword(v) == "auto") return std::nullopt;
    // A percentage stays a percentage, marked by the true flag, because the width it refers to is
    // not known here. It must be caught before the conversion below, which would take it as a
    // share of the font size.
    if (v.IsNumeric() && v.Unit == "%") return m::pdfBlockLength{v.Value, true};
    if (auto pts = pdfCSSLengthPoints(v, fontSize)) return m::pdfBlockLength{*pts, false};
    return std::nullopt;
}

// Keeps value and unit only for lengths that depend on a font size. Other units give an empty
// spec, which tells the cascade to use the stored points.
m::pdfCSSLengthSpec pdfCSSRelativeLengthSpec(const css::Value& v) {
    if (!v.IsNumeric()) return {};
    std::string unit = Lower(v.Unit);
    if (unit != "%" && unit != "em" && unit != "rem") return {};
    return m::pdfCSSLengthSpec{v.Value, std::move(unit), "", true};
}

m::pdfCSSLengthSpec pdfCSSLineHeightSpec(const css::Value& v) {
    if (cssKeyword(v) == "normal") return m::pdfCSSLengthSpec{0, "", "normal", true};
    if (!v.IsNumeric()) return {};
    if (!v.Unit.empty()) return pdfCSSRelativeLengthSpec(v);
    // A unitless line height is kept as a multiplier under the unit name "number", so it can be
    // applied again when the font size changes.
    return m::pdfCSSLengthSpec{v.Value, "number", "", true};
}

std::optional<double> pdfCSSBorderWidth(const css::Value& v, double fontSize) {
    const std::string k = cssKeyword(v);
    if (k == "thin") return 0.5;
    if (k == "medium") return 1.0;
    if (k == "thick") return 2.0;
    return pdfCSSLengthPoints(v, fontSize);
}

std::optional<std::int64_t> pdfCSSPositiveInt(const css::Value& v) {
    // Written as a negated comparison so that NaN is refused along with values below 1.
    if (!v.IsNumeric() || !(v.Value >= 1)) return std::nullopt;
    // A count past the integer range is no count.
    if (v.Value >= 9.2e18) return std::nullopt;
    // Truncates, so 2.9 becomes 2. The range check above has to come first, because casting a
    // value the integer cannot hold is undefined.
    return static_cast<std::int64_t>(v.Value);
}

// Splits one word into a number and a unit, or stores it as a keyword. "1.5EM" gives 1.5 and "em";
// "Solid" gives the keyword "solid". Raw keeps the original spelling in both cases.
css::Value parsePDFCSSValueToken(std::string_view token) {
    token = common::TrimSpace(token);
    css::Value out;
    if (token.empty()) return out;
    out.Raw = std::string(token);
    auto numeric = [](char c) { return c == '+' || c == '-' || c == '.' || (c >= '0' && c <= '9'); };
    // A word that does not start like a number becomes a keyword, including colours such as
    // "#fff".
    if (!numeric(token[0])) {
        out.Keyword = Lower(token);
        return out;
    }
    std::size_t n = 0;
    while (n < token.size() && numeric(token[n])) ++n;
    const auto number = ParseNumber(token.substr(0, n));
    // A malformed number such as "1-2px" keeps its raw text only, with neither value nor keyword.
    if (!number) return out;
    out.Value = *number;
    out.Unit = Lower(token.substr(n));
    return out;
}

// Reads one to four lengths and spreads them over the sides; words after the fourth are ignored.
// One unreadable word rejects the whole box, so a side is never set from half a declaration.
std::optional<pdfCSSBox> pdfCSSBoxShorthand(const css::Value& v, bool allowAuto, double fontSize) {
    std::string fallback;
    std::vector<std::string_view> words;
    if (v.Raw.empty()) {
        fallback = formatCSSValue(v);
        // The word is a view into fallback, which is why that string is declared outside the
        // branch.
        words.push_back(fallback);
    } else {
        words = Words(v.Raw);
    }
    if (words.empty()) return std::nullopt;
    double pts[4] = {};
    m::pdfCSSLengthSpec specs[4];
    const std::size_t n = std::min<std::size_t>(words.size(), 4);
    for (std::size_t i = 0; i < n; ++i) {
        const css::Value token = parsePDFCSSValueToken(words[i]);
        // Leaves this entry at 0 with an empty spec.
        if (allowAuto && token.Keyword == "auto") continue;
        const auto p = pdfCSSLengthPoints(token, fontSize);
        if (!p) return std::nullopt;
        pts[i] = *p;
        specs[i] = pdfCSSRelativeLengthSpec(token);
    }
    // Indexes of top, right, bottom, left for one to four values.
    static constexpr std::size_t sides[4][4] = {{0, 0, 0, 0}, {0, 1, 0, 1}, {0, 1, 2, 1}, {0, 1, 2, 3}};
    // The empty check above guarantees n is at least 1, so the row exists. For "10pt 20pt" the row
    // is 0, 1, 0, 1: top and bottom get 10, right and left get 20. With three values the left side
    // repeats the second.
    const auto& at = sides[n - 1];
    pdfCSSBox b;
    b.Top = pts[at[0]], b.TopSpec = specs[at[0]];
    b.Right = pts[at[1]], b.RightSpec = specs[at[1]];
    b.Bottom = pts[at[2]], b.BottomSpec = specs[at[2]];
    b.Left = pts[at[3]], b.LeftSpec = specs[at[3]];
    return b;
}

// Takes the first family of the list without its quotes, so "'Noto Serif', serif" gives Noto
// Serif. When nothing is left, there is no value and the earlier family stays.
std::optional<std::string> pdfCSSFontFamily(const css::Value& v) {
    const std::string text = formatCSSValue(v);
    std::string_view s = common::TrimSpace(text);
    s = s.substr(0, s.find(','));
    s = common::TrimSpace(s);
    while (!s.empty() && (s.front() == '"' || s.front() == '\'')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == '"' || s.back() == '\'')) s.remove_suffix(1);
    if (s.empty()) return std::nullopt;
    return std::string(s);
}

// Numeric weights count as bold from 600 up, so 500 is regular. "bolder" and "lighter" are fixed
// answers and do not look at the surrounding weight.
std::optional<bool> pdfCSSFontWeightBold(const css::Value& v) {
    const std::string k = cssKeyword(v);
    if (k == "bold" || k == "bolder") return true;
    if (k == "normal" || k == "lighter" || k == "regular") return false;
    if (v.IsNumeric()) return v.Value >= 600;
    return std::nullopt;
}

std::optional<bool> pdfCSSFontStyleItalic(const css::Value& v) {
    const std::string k = cssKeyword(v);
    if (k == "italic" || k == "oblique") return true;
    if (k == "normal") return false;
    return std::nullopt;
}

// "start" and "end" map to left and right without regard to text direction.
std::optional<m::textAlign> pdfCSSTextAlign(const css::Value& v) {
    const std::string k = cssKeyword(v);
    if (k == "left" || k == "start") return m::textAlignLeft;
    if (k == "right" || k == "end") return m::textAlignRight;
    if (k == "center") return m::textAlignCenter;
    if (k == "justify") return m::textAlignJustify;
    return std::nullopt;
}

// Other CSS values, such as "top" or "middle", give nothing and leave the alignment as it was.
std::optional<m::textVerticalAlign> pdfCSSVerticalAlign(const css::Value& v) {
    const std::string k = cssKeyword(v);
    if (k == "sub") return m::textVerticalAlignSub;
    if (k == "sup" || k == "super") return m::textVerticalAlignSuper;
    if (k == "baseline") return m::textVerticalAlignBaseline;
    return std::nullopt;
}

std::optional<m::paragraphHyphenation> pdfCSSHyphenation(const css::Value& v) {
    const std::string k = cssKeyword(v);
    if (k == "auto") return m::paragraphHyphenationAuto;
    if (k == "none") return m::paragraphHyphenationNone;
    if (k == "manual") return m::paragraphHyphenationManual;
    return std::nullopt;
}

std::optional<m::pdfColor> pdfCSSColor(const css::Value& v) {
    const std::string raw = formatCSSValue(v);
    const std::string_view text = common::TrimSpace(raw);
    if (text.empty()) return std::nullopt;
    const std::string lower = Lower(text);
    // These words name no colour of their own, so the caller leaves its field unchanged.
    if (lower == "currentcolor" || lower == "inherit" || lower == "transparent") return std::nullopt;
    // Tries hex, then names, then the rgb form. Hex can take the original spelling because
    // HexDigit accepts both cases; the other two need the lower-case copy.
    if (auto c = pdfHexColor(text)) return c;
    if (auto c = pdfNamedColor(lower)) return c;
    return pdfRGBFunctionColor(lower);
}

// Applies one set of declarations on top of the given style and returns the result. Properties
// that are absent or unreadable leave what the style already had.
m::pdfBlockResolvedStyle applyPDFStyleProperties(m::pdfBlockResolvedStyle style, const css::Properties& properties) {
    // The initial properties in their fixed order. Names are visited in ascending byte
    // order, so of several spellings of one name the last (the lower-case one) is kept.
    std::array<const css::Value*, pdfCSSInitialStyleProperties.size()> initial{};
    for (const auto& [name, value] : properties) {
        const auto i = HasUpper(name) ? InitialIndex(Lower(name)) : InitialIndex(name);
        if (i) initial[*i] = &value;
    }
    // Runs by list position, not by name order, so font size is in place before line height and
    // letter spacing need it. Null entries are properties that were not declared.
    for (std::size_t i = 0; i < initial.size(); ++i) {
        if (initial[i] != nullptr) applyInitialProperty(style, i, *initial[i]);
    }
    // The remaining names run in byte order, so the lower-case shorthand "margin" comes before
    // "margin-left" and the single side overrides it. Names from the fixed list are skipped here,
    // as they have already been applied.
    for (const auto& [name, value] : properties) {
        if (HasUpper(name)) {
            const std::string lower = Lower(name);
            if (!InitialIndex(lower)) applyDeferredProperty(style, lower, value);
        } else if (!InitialIndex(name)) {
            applyDeferredProperty(style, name, value);
        }
    }
    return style;
}

}  // namespace zevo::convert::pdf::styles
