// The style trace: every style decision as a numbered text entry (the built-in
// defaults, each media block, each CSS rule and what it changed, each drop-cap rule
// and placement, each collapsed margin and the style given to every block), written
// to "book.pdf-style-trace.txt" in the book's work directory while a debug report is
// written. A tracer made without a work directory is disabled and ignores every call;
// callers holding no tracer at all skip the call. Tracing never changes the book.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "convert/pdf/model/blocks.h"
#include "convert/pdf/model/styles.h"
#include "css/model.h"

namespace zevo::convert::pdf::styles {

struct pdfStyleTraceEntry {
    std::string Operation;  // "DEFAULT", "MEDIA", "CSS", "IGNORE", "UPDATE", "DROPCAP CSS", "DROPCAP", "COLLAPSE", "ASSIGN"
    std::string StyleName;  // the style, selector, query or block the entry is about
    std::string Details;    // may hold several lines separated by "\n"

    bool operator==(const pdfStyleTraceEntry&) const = default;
};

// What the trace shows of a drop cap as laid out.
struct pdfTraceDropcap {
    const model::pdfInlineRun* Run = nullptr;    // the drop-cap letter
    std::int64_t Lines = 0;                       // lines it spans
    const model::paragraphStyle* Style = nullptr;  // the style the letter is shaped with
    double PaddingRight = 0;
    double GlyphWidth = 0;  // width of the letter's fragment
    double ExclusionWidth = 0;
    double ReservedHeight = 0;
};

class pdfStyleTracer {
public:
    bool enabled = false;  // made with a work directory
    std::string workDir;
    std::vector<pdfStyleTraceEntry> entries;  // in recording order
    std::map<std::string, std::int64_t, std::less<>> sections;  // entries per section

    bool isEnabled() const { return enabled; }

    // ---- while the resolver is built ----

    // A built-in style as it stands before any CSS ("DEFAULT").
    void traceDefault(std::string_view name, const model::pdfBlockResolvedStyle& style);
    // A media block: its query, whether it held, and its rule count ("MEDIA").
    void traceMedia(std::string_view query, bool matched, std::int64_t rules);
    // A rule and the style names it writes ("CSS").
    void traceRule(const css::Selector& selector, const css::Properties& properties,
                   const std::vector<std::string>& mapped);
    // A rule that writes no style ("IGNORE").
    void traceIgnoredRule(const css::Selector& selector, const css::Properties& properties);
    // A named style before and after a rule ("UPDATE").
    void traceStyleUpdate(std::string_view name, const model::pdfBlockResolvedStyle& before,
                          const model::pdfBlockResolvedStyle& after);
    // A drop-cap rule for a parent style: its font size as written, chars and lines
    // ("DROPCAP CSS").
    void traceDropcapPattern(std::string_view selector, std::string_view parent, const css::Value& fontSize,
                             std::int64_t chars, std::int64_t lines);

    // ---- during layout (every layout pass records again) ----

    // A drop cap placed on block blockIndex: layout is the drop-cap layout (its Run,
    // Lines, Style, PaddingRight, Fragment.Width, ExclusionWidth and ReservedHeight are
    // read) and base the paragraph style it was made from ("DROPCAP").
    template <typename Layout>
    void traceDropcapResolved(std::int64_t blockIndex, const model::pdfTextBlock& block, const Layout& layout,
                              const model::paragraphStyle& base) {
        if (!enabled) return;
        traceDropcap(blockIndex, block,
                     pdfTraceDropcap{&layout.Run, static_cast<std::int64_t>(layout.Lines), &layout.Style,
                                     layout.PaddingRight, layout.Fragment.Width, layout.ExclusionWidth,
                                     layout.ReservedHeight},
                     base);
    }
    void traceDropcap(std::int64_t blockIndex, const model::pdfTextBlock& block, const pdfTraceDropcap& dropcap,
                      const model::paragraphStyle& base);
    // The bottom margin of one block collapsed with the top margin of the next
    // ("COLLAPSE").
    void traceMarginCollapse(std::int64_t previousIndex, std::int64_t currentIndex,
                             const model::pdfTextBlock& previousBlock, const model::pdfTextBlock& currentBlock,
                             double previousMargin, double currentMargin, double collapsed);

    // ---- by the debug dumps ----

    // The style a block is given, under its style name ("ASSIGN").
    void traceAssign(const model::pdfTextBlock& block, std::string_view styleName,
                     const model::pdfBlockResolvedStyle& style);

    // Writes the trace file and returns its path, clearing the entries; "" when the
    // tracer is disabled or holds no entry, or when the file cannot be written (the
    // entries then stay). Never fails the conversion.
    std::string flush();

private:
    void add(std::string_view operation, std::string_view section, std::string styleName, std::string details);
};

// A tracer for workDir, enabled exactly when workDir is not empty.
std::shared_ptr<pdfStyleTracer> newPDFStyleTracer(std::string_view workDir);

// The name of the trace file in the work directory.
inline constexpr std::string_view pdfStyleTraceFileName = "book.pdf-style-trace.txt";

// ---- the text forms of the trace and the resolved-style dump ----

// Every field of a style on one line.
std::string pdfTraceFormatResolvedStyle(const model::pdfBlockResolvedStyle& style);
// One "field: before -> after" line per differing field, joined by "\n  "; "" when
// nothing differs.
std::string pdfTraceStyleDiff(const model::pdfBlockResolvedStyle& before, const model::pdfBlockResolvedStyle& after);
// "name: value" in ascending order of the names, joined by "; "; "(none)" for none.
std::string pdfTraceFormatCSSProperties(const css::Properties& properties);
// The text with white space collapsed and trimmed, cut to 120 characters and "…".
std::string pdfTraceExcerpt(std::string_view text);
// "50%" or "120pt" in the shortest plain digits; "" when ok is false.
std::string pdfBlockLengthString(const model::pdfBlockLength& length, bool ok);
// The same, "auto" when ok is false.
std::string pdfTraceBlockLength(const model::pdfBlockLength& length, bool ok);
// The background colour, "none" without one.
std::string pdfTraceBackgroundColor(const model::pdfBlockResolvedStyle& style);
// The border colour, "none" without a border of positive width.
std::string pdfTraceBorderColor(const model::pdfBlockResolvedStyle& style);
// The same two, "" instead of "none".
std::string pdfDebugBackgroundColor(const model::pdfBlockResolvedStyle& style);
std::string pdfDebugBorderColor(const model::pdfBlockResolvedStyle& style);
// "none", "manual"; "auto" for any other value.
std::string_view pdfHyphenationString(model::paragraphHyphenation h);
// "bold" or "normal"; "italic" or "normal".
std::string_view pdfCSSFontWeightString(bool bold);
std::string_view pdfCSSFontStyleString(bool italic);
// The family trimmed, "serif" when that leaves nothing.
std::string pdfTraceFontFamily(std::string_view family);

}  // namespace zevo::convert::pdf::styles
