/*
 * Records how styles come about as readable text and dumps the resolved styles for debugging. The
 * trace methods share one pattern: return at once when the tracer is disabled, otherwise format
 * the details and pass them to add, which appends an entry and counts it under a section. The
 * entries and section counts gather in memory until flush writes them to a file in the work
 * directory and, on success, empties both. The text forms at the top serve the trace and the
 * resolver's debug dump, which differ mainly in how they show a value that is not set.
 */
#include "convert/pdf/styles/trace.h"

#include <fmt/format.h>

#include "common/files.h"
#include "common/floatfmt.h"
#include "common/paths.h"
#include "common/quote.h"
#include "common/strings.h"
#include "common/utf8.h"
#include "convert/pdf/styles/declarations.h"
#include "convert/pdf/styles/resolver.h"

namespace zevo::convert::pdf::styles {

namespace m = model;

namespace {

using common::FormatG;
using common::Quote;

// Appended after the limit is applied, so a cut excerpt is up to 121 characters long.
constexpr std::string_view kExcerptEllipsis = "\u2026";
// Counts decoded characters, not bytes, so text in any script gets the same visible length.
constexpr std::size_t kExcerptRunes = 120;

std::string_view Bool(bool v) { return v ? "true" : "false"; }

// The line height a paragraph is set on: its own (the root one when not positive), at
// least its font size (the root one when not positive).
double EffectiveLineHeight(const m::paragraphStyle& p) {
    const double lh = p.LineHeight > 0 ? p.LineHeight : m::pdfRootLineHeight;
    const double fs = p.FontSize > 0 ? p.FontSize : m::pdfRootFontSize;
    // A line is never set lower than its font: a line height of 10 with a font size of 12 gives
    // 12.
    return lh > fs ? lh : fs;
}

// Presence, number and unit all count, so 50% against 50pt is a difference, and so is a length
// that was set against one that was not.
bool LengthDiffers(const m::pdfBlockLength& a, bool hasA, const m::pdfBlockLength& b, bool hasB) {
    return hasA != hasB || a.Value != b.Value || a.Percent != b.Percent;
}

}  // namespace

// ---- text forms ----

std::string_view pdfHyphenationString(m::paragraphHyphenation h) {
    switch (h) {
        case m::paragraphHyphenationNone: return "none";
        case m::paragraphHyphenationManual: return "manual";
        // Any value other than none and manual is shown as "auto".
        default: return "auto";
    }
}

// Weight is held as a flag, so just these two words can appear, never a numeric weight.
std::string_view pdfCSSFontWeightString(bool bold) { return bold ? "bold" : "normal"; }
std::string_view pdfCSSFontStyleString(bool italic) { return italic ? "italic" : "normal"; }

// A family that is empty or only white space is shown as "serif"; a named one is shown trimmed.
std::string pdfTraceFontFamily(std::string_view family) {
    const std::string_view t = common::TrimSpace(family);
    return t.empty() ? std::string("serif") : std::string(t);
}

// ok tells whether the length was set at all. An unset one gives an empty string whatever its
// value, while a set zero is still printed, so the two stay distinct in the dump. A value of 50
// with Percent set reads "50%", without it "50pt".
std::string pdfBlockLengthString(const m::pdfBlockLength& length, bool ok) {
    if (!ok) return {};
    std::string out = common::FormatShortestPlain(length.Value);
    out += length.Percent ? "%" : "pt";
    return out;
}

// The trace form of the same length: an unset one reads "auto" rather than leaving a gap in the
// line.
std::string pdfTraceBlockLength(const m::pdfBlockLength& length, bool ok) {
    return ok ? pdfBlockLengthString(length, true) : std::string("auto");
}

// Empty when there is no background; the dump uses this form, the trace uses
// pdfTraceBackgroundColor, which says "none".
std::string pdfDebugBackgroundColor(const m::pdfBlockResolvedStyle& s) {
    return s.HasBackground ? s.BackgroundColor.String() : std::string();
}

// A colour is given only for a border that would show: the flag must be set and the width must be
// above zero. A flagged border of width 0 gives an empty string.
std::string pdfDebugBorderColor(const m::pdfBlockResolvedStyle& s) {
    return s.HasBorder && s.BorderWidth > 0 ? s.BorderColor.String() : std::string();
}

std::string pdfTraceBackgroundColor(const m::pdfBlockResolvedStyle& s) {
    return s.HasBackground ? s.BackgroundColor.String() : std::string("none");
}

// Applies the same test as pdfDebugBorderColor, so the trace and the dump agree on when a border
// exists.
std::string pdfTraceBorderColor(const m::pdfBlockResolvedStyle& s) {
    return s.HasBorder && s.BorderWidth > 0 ? s.BorderColor.String() : std::string("none");
}

// Puts the whole style on one line. Margins and padding follow the CSS order
// top/right/bottom/left, with SpaceBefore as the top margin and SpaceAfter as the bottom one. The
// arguments are matched to the placeholders by position, and "border" takes two of them, so a new
// field has to be added at the same place in both; two swapped numbers would still compile and end
// up under the wrong label.
std::string pdfTraceFormatResolvedStyle(const m::pdfBlockResolvedStyle& s) {
    const m::paragraphStyle& p = s.Paragraph;
    return fmt::format(
        "font-family={}, font-weight={}, font-style={}, color={}, background={}, border={}pt {}, underline={}, "
        "strikethrough={}, font-size={}pt, line-height={}pt, letter-spacing={}pt, text-indent={}pt, align={}, "
        "vertical-align={}, hyphens={}, margins={}/{}/{}/{}, padding={}/{}/{}/{}, width={}, min-width={}, "
        "max-width={}, keep-together={}, keep-next={}, page-break-before={}, page-break-after={}, hidden={}, "
        "orphans={}, widows={}",
        pdfTraceFontFamily(p.FontFamily), pdfCSSFontWeightString(p.Bold), pdfCSSFontStyleString(p.Italic),
        p.Color.String(), pdfTraceBackgroundColor(s), FormatG(s.BorderWidth), pdfTraceBorderColor(s),
        Bool(p.Underline), Bool(p.Strikethrough), FormatG(p.FontSize), FormatG(p.LineHeight),
        FormatG(p.LetterSpacing), FormatG(p.FirstLineIndent), m::String(p.Align), m::String(p.VerticalAlign),
        pdfHyphenationString(p.Hyphenation), FormatG(s.SpaceBefore), FormatG(s.MarginRight), FormatG(s.SpaceAfter),
        FormatG(s.MarginLeft), FormatG(s.PaddingTop), FormatG(s.PaddingRight), FormatG(s.PaddingBottom),
        FormatG(s.PaddingLeft), pdfTraceBlockLength(s.Width, s.HasWidth),
        pdfTraceBlockLength(s.MinWidth, s.HasMinWidth), pdfTraceBlockLength(s.MaxWidth, s.HasMaxWidth),
        Bool(s.KeepTogether), s.KeepWithNextLines, Bool(s.PageBreakBefore), Bool(s.PageBreakAfter), Bool(s.Hidden),
        s.Orphans, s.Widows);
}

// Lists the properties whose values differ, as "name: before -> after", where a is the style
// before and b the one after. The result is empty when none of the compared fields differ, which
// traceStyleUpdate relies on. A field is reported only if it has a line below, so a new style
// field needs one here too.
std::string pdfTraceStyleDiff(const m::pdfBlockResolvedStyle& a, const m::pdfBlockResolvedStyle& b) {
    const m::paragraphStyle& pa = a.Paragraph;
    const m::paragraphStyle& pb = b.Paragraph;
    std::vector<std::string> lines;
    // Adds its line unconditionally; the comparison is left to the caller or to the helpers below,
    // which test first.
    const auto text = [&](std::string_view name, std::string_view from, std::string_view to) {
        lines.push_back(fmt::format("{}: {} -> {}", name, from, to));
    };
    const auto flag = [&](std::string_view name, bool from, bool to) {
        if (from != to) text(name, Bool(from), Bool(to));
    };
    // Compares the stored numbers exactly, not their printed forms, so even a tiny change is
    // listed.
    const auto number = [&](std::string_view name, double from, double to) {
        if (from != to) text(name, FormatG(from), FormatG(to));
    };
    const auto integer = [&](std::string_view name, std::int64_t from, std::int64_t to) {
        if (from != to) lines.push_back(fmt::format("{}: {} -> {}", name, from, to));
    };
    // The presence flags travel with the lengths, so setting a width that was unset reads "width:
    // auto -> 50%".
    const auto length = [&](std::string_view name, const m::pdfBlockLength& from, bool hasFrom,
                            const m::pdfBlockLength& to, bool hasTo) {
        if (LengthDiffers(from, hasFrom, to, hasTo))
            text(name, pdfTraceBlockLength(from, hasFrom), pdfTraceBlockLength(to, hasTo));
    };

    if (pa.FontFamily != pb.FontFamily) text("font-family", pdfTraceFontFamily(pa.FontFamily), pdfTraceFontFamily(pb.FontFamily));
    if (pa.Bold != pb.Bold) text("font-weight", pdfCSSFontWeightString(pa.Bold), pdfCSSFontWeightString(pb.Bold));
    if (pa.Italic != pb.Italic) text("font-style", pdfCSSFontStyleString(pa.Italic), pdfCSSFontStyleString(pb.Italic));
    if (pa.Align != pb.Align) text("text-align", m::String(pa.Align), m::String(pb.Align));
    if (pa.VerticalAlign != pb.VerticalAlign)
        text("vertical-align", m::String(pa.VerticalAlign), m::String(pb.VerticalAlign));
    if (pa.Color != pb.Color) text("color", pa.Color.String(), pb.Color.String());
    flag("underline", pa.Underline, pb.Underline);
    flag("strikethrough", pa.Strikethrough, pb.Strikethrough);
    if (pa.Hyphenation != pb.Hyphenation)
        text("hyphens", pdfHyphenationString(pa.Hyphenation), pdfHyphenationString(pb.Hyphenation));
    number("font-size", pa.FontSize, pb.FontSize);
    number("line-height", pa.LineHeight, pb.LineHeight);
    number("letter-spacing", pa.LetterSpacing, pb.LetterSpacing);
    number("text-indent", pa.FirstLineIndent, pb.FirstLineIndent);
    number("margin-top", a.SpaceBefore, b.SpaceBefore);
    number("margin-bottom", a.SpaceAfter, b.SpaceAfter);
    number("margin-left", a.MarginLeft, b.MarginLeft);
    number("margin-right", a.MarginRight, b.MarginRight);
    number("padding-top", a.PaddingTop, b.PaddingTop);
    number("padding-right", a.PaddingRight, b.PaddingRight);
    number("padding-bottom", a.PaddingBottom, b.PaddingBottom);
    number("padding-left", a.PaddingLeft, b.PaddingLeft);
    length("width", a.Width, a.HasWidth, b.Width, b.HasWidth);
    length("min-width", a.MinWidth, a.HasMinWidth, b.MinWidth, b.HasMinWidth);
    length("max-width", a.MaxWidth, a.HasMaxWidth, b.MaxWidth, b.HasMaxWidth);
    // The flag and the colour are both compared, so a new colour on an existing background is
    // listed as well as a background that appears or goes.
    if (a.HasBackground != b.HasBackground || a.BackgroundColor != b.BackgroundColor)
        text("background-color", pdfTraceBackgroundColor(a), pdfTraceBackgroundColor(b));
    // Width and colour share one line, so a change in either shows the whole border on both sides.
    if (a.HasBorder != b.HasBorder || a.BorderWidth != b.BorderWidth || a.BorderColor != b.BorderColor) {
        lines.push_back(fmt::format("border: {}pt {} -> {}pt {}", FormatG(a.BorderWidth), pdfTraceBorderColor(a),
                                    FormatG(b.BorderWidth), pdfTraceBorderColor(b)));
    }
    flag("keep-together", a.KeepTogether, b.KeepTogether);
    integer("keep-next", a.KeepWithNextLines, b.KeepWithNextLines);
    flag("page-break-before", a.PageBreakBefore, b.PageBreakBefore);
    flag("page-break-after", a.PageBreakAfter, b.PageBreakAfter);
    flag("hidden", a.Hidden, b.Hidden);
    integer("orphans", a.Orphans, b.Orphans);
    integer("widows", a.Widows, b.Widows);
    // Only the lines after the first get the two-space indent, as the first one follows whatever
    // the caller has put before it. With no lines the result is the empty string.
    return common::Join(lines, "\n  ");
}

// Writes the properties as one line of declarations, such as "name: value; name: value". An empty
// set reads "(none)", so the line in the trace is not left blank.
std::string pdfTraceFormatCSSProperties(const css::Properties& properties) {
    if (properties.empty()) return "(none)";
    std::string out;
    for (const auto& [name, value] : properties) {  // ascending byte order of the names
        if (!out.empty()) out += "; ";
        out += name;
        out += ": ";
        out += formatCSSValue(value);
    }
    return out;
}

// Shortens text for one line of the trace: each run of white space, line breaks included, becomes
// one space, and text beyond the limit is replaced by an ellipsis. Empty or blank text gives an
// empty string.
std::string pdfTraceExcerpt(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t runes = 0;
    bool space = false, cut = false;
    for (std::size_t i = 0, size = 1; i < text.size(); i += size) {
        const char32_t r = common::utf8::Decode(text, i, size);
        if (common::IsSpace(r)) {
            // A space is only noted here and written once another character follows. That drops
            // trailing white space, and the test on out drops leading white space.
            space = !out.empty();
            continue;
        }
        if (space) {
            // Reached only when more text follows the space, so 120 characters followed by nothing
            // but white space are not marked as cut.
            if (runes == kExcerptRunes) {
                cut = true;
                break;
            }
            out += ' ';
            // The joined space counts towards the limit. With 119 characters written, the space is
            // the 120th, and the character after it then triggers the cut below.
            ++runes;
            space = false;
        }
        if (runes == kExcerptRunes) {
            cut = true;
            break;
        }
        // Copies the source bytes of the character as they are instead of encoding it again.
        out.append(text.substr(i, size));
        ++runes;
    }
    if (cut) out += kExcerptEllipsis;
    return out;
}

// ---- the tracer ----

std::shared_ptr<pdfStyleTracer> newPDFStyleTracer(std::string_view workDir) {
    auto t = std::make_shared<pdfStyleTracer>();
    // An empty directory gives a tracer that is switched off, not a null pointer, so callers can
    // use the result without testing it. While it is off, the trace calls record nothing and flush
    // writes nothing.
    t->enabled = !workDir.empty();
    t->workDir = std::string(workDir);
    return t;
}

// Does not test enabled; the trace methods do that before they format anything. The operation
// labels the entry in the detailed list, while the section is only a key for the summary counts.
// Both containers change together here, so the counts add up to the number of entries.
void pdfStyleTracer::add(std::string_view operation, std::string_view section, std::string styleName,
                         std::string details) {
    entries.push_back(pdfStyleTraceEntry{std::string(operation), std::move(styleName), std::move(details)});
    auto it = sections.find(section);
    if (it == sections.end()) {
        sections.emplace(std::string(section), 1);
    } else {
        ++it->second;
    }
}

void pdfStyleTracer::traceDefault(std::string_view name, const m::pdfBlockResolvedStyle& style) {
    // The test stands before the formatting, so a disabled tracer does not pay for building the
    // long style text. The other trace methods do the same.
    if (!enabled) return;
    add("DEFAULT", "default", std::string(name), pdfTraceFormatResolvedStyle(style));
}

void pdfStyleTracer::traceMedia(std::string_view query, bool matched, std::int64_t rules) {
    if (!enabled) return;
    // Both outcomes share the operation "MEDIA" but are counted in separate sections, so the
    // summary shows how many queries applied and how many did not.
    add("MEDIA", matched ? "media_matched" : "media_skipped", std::string(query),
        fmt::format("{}, rules={}", matched ? "matched" : "skipped", rules));
}

// Takes the style names the selector was mapped to and lists them beside its declarations, so the
// trace shows which styles a rule writes. The selector's raw text serves as the entry's name.
void pdfStyleTracer::traceRule(const css::Selector& selector, const css::Properties& properties,
                               const std::vector<std::string>& mapped) {
    if (!enabled) return;
    add("CSS", "css_rule", selector.Raw,
        fmt::format("maps to: {}\n  properties: {}", common::Join(mapped, ", "), pdfTraceFormatCSSProperties(properties)));
}

// For a rule whose selector gives no style name. Its declarations are still listed, so a reader
// can see what had no effect.
void pdfStyleTracer::traceIgnoredRule(const css::Selector& selector, const css::Properties& properties) {
    if (!enabled) return;
    add("IGNORE", "ignored_rule", selector.Raw,
        "no PDF style mapping\n  properties: " + pdfTraceFormatCSSProperties(properties));
}

// Needs a copy of the style taken before the change; passing the live style as both arguments
// would compare it with itself.
void pdfStyleTracer::traceStyleUpdate(std::string_view name, const m::pdfBlockResolvedStyle& before,
                                      const m::pdfBlockResolvedStyle& after) {
    if (!enabled) return;
    std::string diff = pdfTraceStyleDiff(before, after);
    // An update that changes nothing still gets an entry, so the section count is the number of
    // updates, not of changes.
    if (diff.empty()) diff = "no effective change";
    add("UPDATE", "style_update", std::string(name), std::move(diff));
}

void pdfStyleTracer::traceDropcapPattern(std::string_view selector, std::string_view parent,
                                         const css::Value& fontSize, std::int64_t chars, std::int64_t lines) {
    if (!enabled) return;
    // The size is printed as the rule gave it, number and unit, since it is not resolved to points
    // here.
    add("DROPCAP CSS", "dropcap_css", std::string(selector),
        fmt::format("parent={}, font-size={}{}, chars={}, lines={}", parent, FormatG(fontSize.Value), fontSize.Unit,
                    chars, lines));
}

// Describes one drop cap in four parts: the character with its classes, the paragraph style it
// starts from, its own style and the space it takes. The block index is the entry's name, so it
// can be matched to the block.
void pdfStyleTracer::traceDropcap(std::int64_t blockIndex, const m::pdfTextBlock& block, const pdfTraceDropcap& d,
                                  const m::paragraphStyle& base) {
    if (!enabled) return;
    // Stand in for a null Run or Style, so the formatting below needs no branches; the entry then
    // shows default values. Being static, they outlive the references bound to them.
    static const m::pdfInlineRun kNoRun;
    static const m::paragraphStyle kNoStyle;
    const m::pdfInlineRun& run = d.Run != nullptr ? *d.Run : kNoRun;
    const m::paragraphStyle& style = d.Style != nullptr ? *d.Style : kNoStyle;
    std::string out = fmt::format("block #{} {}", blockIndex, m::String(block.Kind));
    if (!block.ID.empty()) out += ", id=" + Quote(block.ID);
    // The character count is the constant 1 here, while the line count comes from the drop cap.
    out += fmt::format("\n  char={}, classes={}, context={}, chars={}, lines={}", Quote(run.Text),
                       Quote(run.StyleClasses), Quote(run.ContextClasses), 1, d.Lines);
    // The base line height is the effective one, raised to the font size if needed, while the drop
    // cap's below is printed as stored.
    out += fmt::format("\n  base: font-family={}, font-size={}pt, line-height={}pt", base.FontFamily,
                       FormatG(base.FontSize), FormatG(EffectiveLineHeight(base)));
    out += fmt::format("\n  dropcap: font-family={}, font-size={}pt, line-height={}pt, bold={}, italic={}, color={}",
                       style.FontFamily, FormatG(style.FontSize), FormatG(style.LineHeight), Bool(style.Bold),
                       Bool(style.Italic), style.Color.String());
    out += fmt::format("\n  geometry: padding-right={}pt, glyph-width={}pt, exclusion-width={}pt, reserved-height={}pt",
                       FormatG(d.PaddingRight), FormatG(d.GlyphWidth), FormatG(d.ExclusionWidth),
                       FormatG(d.ReservedHeight));
    add("DROPCAP", "dropcap_resolved", fmt::format("#{}", blockIndex), std::move(out));
}

// Only reports: the collapsed margin is worked out by the caller and printed as given, next to the
// two margins it came from, so the result can be checked by hand.
void pdfStyleTracer::traceMarginCollapse(std::int64_t previousIndex, std::int64_t currentIndex,
                                         const m::pdfTextBlock& previousBlock, const m::pdfTextBlock& currentBlock,
                                         double previousMargin, double currentMargin, double collapsed) {
    if (!enabled) return;
    add("COLLAPSE", "margin_collapsed", fmt::format("#{} -> #{}", previousIndex, currentIndex),
        fmt::format("previous #{} {} margin-bottom={}\n  current #{} {} margin-top={}\n  collapsed margin-top={}",
                    previousIndex, m::String(previousBlock.Kind), FormatG(previousMargin), currentIndex,
                    m::String(currentBlock.Kind), FormatG(currentMargin), FormatG(collapsed)));
}

// Records the final style of a block. Optional parts are added only when they hold something, so a
// depth of 0, blank classes or an empty ID leave no trace in the line.
void pdfStyleTracer::traceAssign(const m::pdfTextBlock& block, std::string_view styleName,
                                 const m::pdfBlockResolvedStyle& style) {
    if (!enabled) return;
    std::string out = "block kind=";
    out += m::String(block.Kind);
    if (!block.ID.empty()) out += ", id=" + Quote(block.ID);
    if (block.Depth != 0) out += fmt::format(", depth={}", block.Depth);
    if (const std::string_view classes = common::TrimSpace(block.StyleClasses); !classes.empty()) {
        out += ", classes=" + Quote(classes);
    }
    if (!block.ImageID().empty()) out += ", image_id=" + Quote(block.ImageID());
    // The excerpt is taken before quoting, so the limit applies to the text itself and not to the
    // quotes around it.
    if (!block.Text.empty()) out += "\n  text: " + Quote(pdfTraceExcerpt(block.Text));
    out += "\n  resolved: " + pdfTraceFormatResolvedStyle(style);
    add("ASSIGN", "assigned", std::string(styleName), std::move(out));
}

// Returns the path of the written file, or an empty string both when there was nothing to write
// and when writing failed, so the result alone does not tell these apart.
std::string pdfStyleTracer::flush() {
    if (!enabled || entries.empty()) return {};
    std::string text = "=== PDF Style Trace ===\n\nSummary:\n";
    for (const auto& [name, count] : sections) text += fmt::format("  {}: {}\n", name, count);
    text += "\nDetailed Trace:\n";
    text.append(80, '-');
    text += '\n';
    std::size_t n = 0;
    for (const pdfStyleTraceEntry& e : entries) {
        // Numbers start at 1 on each flush and are padded to four digits: the seventh entry is
        // "[0007]", while larger numbers simply grow wider.
        text += fmt::format("[{:04d}] {}: {}\n", ++n, e.Operation, e.StyleName);
        if (!e.Details.empty()) {
            // Details may span several lines, so each one is indented on its own. The seven spaces
            // match the width of "[0001] ", which lines the details up under the operation.
            for (std::string_view line : common::Split(e.Details, "\n")) {
                text += "       ";
                text += line;
                text += '\n';
            }
        }
        text += '\n';
    }
    std::string path = common::JoinPath(workDir, pdfStyleTraceFileName);
    // The mode is octal: the owner may write, all others may only read. On failure the entries
    // stay in memory, so a later flush can try again.
    if (!common::WriteFile(path, text, 0644)) return {};
    // Both are cleared together; otherwise the next summary would count entries that are no longer
    // listed.
    entries.clear();
    sections.clear();
    return path;
}

// ---- the resolved-style dump ----

std::vector<m::pdfDebugResolvedStyle> pdfStyleResolver::debugStyles() const {
    // Builds one record per resolved style, with enums and colours turned into text and measures
    // kept as numbers. Each record owns its strings, so the list stays valid when the resolver
    // changes later.
    std::vector<m::pdfDebugResolvedStyle> out;
    out.reserve(styles.size());
    for (const auto& [name, s] : styles) {  // ascending byte order of the names
        const m::paragraphStyle& p = s.Paragraph;
        m::pdfDebugResolvedStyle d;
        d.Name = name;
        d.FontFamily = pdfTraceFontFamily(p.FontFamily);
        d.FontWeight = pdfCSSFontWeightString(p.Bold);
        d.FontStyle = pdfCSSFontStyleString(p.Italic);
        d.FontSize = p.FontSize;
        // The stored value, not the effective line height, so a value of zero or below appears as
        // it is.
        d.LineHeight = p.LineHeight;
        d.LetterSpacing = p.LetterSpacing;
        d.FirstLineIndent = p.FirstLineIndent;
        d.TextAlign = m::String(p.Align);
        d.VerticalAlign = m::String(p.VerticalAlign);
        d.Color = p.Color.String();
        d.Underline = p.Underline;
        d.Strikethrough = p.Strikethrough;
        d.PreserveSpace = p.PreserveSpace;
        d.NoWrap = p.NoWrap;
        d.SpaceBefore = s.SpaceBefore;
        d.SpaceAfter = s.SpaceAfter;
        d.MarginLeft = s.MarginLeft;
        d.MarginRight = s.MarginRight;
        d.PaddingTop = s.PaddingTop;
        d.PaddingRight = s.PaddingRight;
        d.PaddingBottom = s.PaddingBottom;
        d.PaddingLeft = s.PaddingLeft;
        // Unset lengths become empty strings here, where the trace would say "auto"; the same goes
        // for the colours below, where it would say "none".
        d.Width = pdfBlockLengthString(s.Width, s.HasWidth);
        d.MinWidth = pdfBlockLengthString(s.MinWidth, s.HasMinWidth);
        d.MaxWidth = pdfBlockLengthString(s.MaxWidth, s.HasMaxWidth);
        d.BackgroundColor = pdfDebugBackgroundColor(s);
        // The width is copied even when the border does not show, so it can stand beside an empty
        // border colour.
        d.BorderWidth = s.BorderWidth;
        d.BorderColor = pdfDebugBorderColor(s);
        d.Hyphenation = pdfHyphenationString(p.Hyphenation);
        d.KeepTogether = s.KeepTogether;
        d.KeepWithNextLines = s.KeepWithNextLines;
        d.PageBreakBefore = s.PageBreakBefore;
        d.PageBreakAfter = s.PageBreakAfter;
        d.Hidden = s.Hidden;
        d.Orphans = s.Orphans;
        d.Widows = s.Widows;
        out.push_back(std::move(d));
    }
    return out;
}

// Accepts a null resolver and gives an empty list for it, so a caller without styles needs no test
// of its own.
std::vector<m::pdfDebugResolvedStyle> pdfDebugStyles(const pdfStyleResolver* resolver) {
    return resolver != nullptr ? resolver->debugStyles() : std::vector<m::pdfDebugResolvedStyle>{};
}

}  // namespace zevo::convert::pdf::styles
