// Drop caps on the layout side: the marked first letter split off the paragraph's
// runs again, the number of lines it spans, its padding, its size, glyphs and place
// beside the first baseline, and the left insets that keep later lines clear of a
// drop cap already drawn on the page.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/error.h"
#include "convert/pdf/model/blocks.h"
#include "convert/pdf/model/document.h"
#include "convert/pdf/model/lines.h"
#include "convert/pdf/model/styles.h"
#include "convert/pdf/styles/resolver.h"

namespace zevo::convert::pdf::layout {

// The drop cap of one paragraph as built for layout.
struct pdfDropcapLayout {
    model::pdfInlineRun Run;  // its text is the drop-cap letter with its combining marks
    std::vector<model::pdfInlineRun> BodyRuns;
    std::string BodyText;  // plain text of the body runs; empty when blank
    model::paragraphLineFragment Fragment;
    model::paragraphStyle Style;  // the style the letter is shaped with
    int Lines = 0;
    double PaddingRight = 0;
    double ExclusionWidth = 0;  // padding plus letter width: the inset of the spanned lines
    double ReservedHeight = 0;
    double BaselineY = 0;  // page y, up
    double TopY = 0;
    double BottomY = 0;
    int BodySearchOffset = 0;  // code points of the drop-cap text
};

// A drop cap drawn on a page, which later paragraphs flow around.
struct pdfActiveDropcap {
    int Page = 0;
    double X = 0;
    double TopY = 0;
    double BottomY = 0;
    double ExclusionWidth = 0;
    int Lines = 0;
    std::string Char;
    int BodySearchOffset = 0;
};

struct pdfDropcapRuns {
    model::pdfInlineRun Run;
    std::vector<model::pdfInlineRun> Body;
    bool OK = false;
};

// The first text run, when it carries "dropcap", split after its letter.
pdfDropcapRuns splitPDFDropcapRuns(std::span<const model::pdfInlineRun> runs);
int clampPDFDropcapLines(int lines);
// From the run style's relative font size, else the drop-cap rule of the block's
// first class that has one, else 3; always 2 to 10.
int pdfDropcapLineCount(const styles::pdfStyleResolver* resolver, const model::pdfTextBlock& block,
                        const model::paragraphStyle& style);
double pdfDropcapPaddingRight(const styles::pdfStyleResolver* resolver, const model::pdfInlineRun& run,
                              double fontSize);
// 0.9 x reservedHeight / 0.76: the cap height covers the top 90 % of the lines.
double pdfDropcapRenderFontSize(double reservedHeight);
// Plain text of the body runs when not blank, else empty.
std::string pdfDropcapBodyText(std::span<const model::pdfInlineRun> bodyRuns);

// The drop cap of a paragraph at its first baseline; none when the runs hold no
// marked letter. Fails only on font lookup or shaping.
common::Result<std::optional<pdfDropcapLayout>> buildPDFDropcapLayout(const model::pdfDocumentSpec& doc,
                                                                      const styles::pdfStyleResolver* resolver,
                                                                      const model::pdfTextBlock& block,
                                                                      const model::paragraphStyle& base,
                                                                      std::span<const model::pdfInlineRun> runs,
                                                                      double firstBaselineY);

bool pdfLineOverlapsDropcap(double lineY, double lineHeight, double fontSize, const pdfActiveDropcap& active);
// The insets of the first lines of a paragraph beside the page's active drop cap (at
// most 20 lines); none on another page, for other blocks than paragraphs, or without
// a positive exclusion width.
model::paragraphLineShape pdfActiveDropcapShape(const pdfActiveDropcap* active, int page,
                                                const model::pdfTextBlock& block, double firstBaselineY,
                                                const model::paragraphStyle& style);

}  // namespace zevo::convert::pdf::layout
