// Text layout from inline runs: the one entry through which every text of the page
// layout is broken into lines. A paragraph that keeps its white space is wrapped glyph
// by glyph at its own line ends; one whose runs carry no styling is plain text for the
// single-style breaker; anything else is laid out here as a mixed-style paragraph:
// every run with its own resolved style and font, words across runs, each word a list
// of styled fragments, inline images sized to the line, and the same breaker over the
// units built from the words.
//
// Also the style of one inline run (class styles, descendant rules, direct bold,
// italic, code, sub and super, footnote-mark sizing) and the run context that blocks
// hand down to their runs.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.h"
#include "convert/pdf/fonts/face.h"
#include "convert/pdf/fonts/registry.h"
#include "convert/pdf/layout/linebreak.h"
#include "convert/pdf/model/blocks.h"
#include "convert/pdf/model/document.h"
#include "convert/pdf/model/lines.h"
#include "convert/pdf/styles/resolver.h"

namespace zevo::convert::pdf::layout {

using model::pdfInlineRun;

// One glyph with the fragment it was shaped in; a forced line end of preformatted text
// has neither.
struct inlineGlyphPiece {
    model::shapedGlyph Glyph;
    paragraphLineFragment Template;
    bool Newline = false;
};

// A word of a mixed-style paragraph.
struct paragraphInlineWord {
    std::string Text;
    std::vector<paragraphLineFragment> Fragments;
    double Width = 0;
};

// ---- run classes and text ----

// The run texts concatenated, white space trimmed at both ends.
std::string plainInlineRunText(std::span<const pdfInlineRun> runs);
std::string plainInlineRunText(const model::pdfRunList& runs);
inline std::string plainInlineRunText(const std::vector<pdfInlineRun>& runs) { return plainInlineRunText(std::span(runs)); }
bool inlineRunHasStyleClass(std::string_view className, const pdfInlineRun& run);
bool inlineRunHasContextClass(std::string_view className, const pdfInlineRun& run);
// The class list without every occurrence of the name, joined with single spaces.
std::string removeInlineRunStyleClass(std::string_view classes, std::string_view remove);

// ---- run styles ----

// The resolver's "ancestor--candidate" style names for the run's context, in order.
std::vector<std::string> inlineRunContextDescendantStyleNames(const styles::pdfStyleResolver* resolver,
                                                              const pdfInlineRun& run);
model::paragraphStyle inlineRunParagraphStyle(const styles::pdfStyleResolver* resolver,
                                              const model::paragraphStyle& style, const pdfInlineRun& run);
// Bold, italic, underline, strike-through and code as the run sets them; with
// includeScript also sub and super.
model::paragraphStyle applyInlineRunDirectStyle(bool includeScript, model::paragraphStyle style,
                                                const pdfInlineRun& run);
// The heading level of the run's context (1 to 6), 0 for none.
int inlineRunHeadingLevel(const pdfInlineRun& run);
// The size factor of a footnote mark that follows the surrounding text.
double inlineFootnoteLinkFontSizeFactor(const pdfInlineRun& run);

// ---- fragments ----

// The styled, shaped fragment of a run's text, or its image fragment.
common::Result<paragraphLineFragment> inlineRunFragment(const fonts::pdfFontRegistry* registry,
                                                        const styles::pdfStyleResolver* resolver,
                                                        std::string_view text, double maxWidth,
                                                        const model::pdfDocumentSpec& doc,
                                                        const model::paragraphStyle& style, const pdfInlineRun& run);
struct inlineImageSize {
    double Width = 0;
    double Height = 0;
    double BaselineShift = 0;
};
inlineImageSize inlineImageFragmentSize(std::string_view imageID, const fonts::builtinFontFace* face, double maxWidth,
                                        const model::pdfDocumentSpec& doc, const model::paragraphStyle& style);
// The line box around the baseline: (ascent, descent), both positive.
std::pair<double, double> inlineLineBoxMetrics(const fonts::builtinFontFace* face, double lineHeight,
                                               const model::paragraphStyle& style);
std::vector<paragraphLineFragment> inlinePiecesToFragments(std::span<const inlineGlyphPiece> pieces);
double paragraphFragmentsRightOverhang(std::span<const paragraphLineFragment> fragments, double width);

// ---- run context ----

// Copies of the runs whose context classes start with the given ones.
std::vector<pdfInlineRun> contextInlineRuns(std::span<const pdfInlineRun> runs, std::string_view contextClasses);
std::vector<pdfInlineRun> contextInlineRuns(const model::pdfRunList& runs, std::string_view contextClasses);
inline std::vector<pdfInlineRun> contextInlineRuns(const std::vector<pdfInlineRun>& runs, std::string_view contextClasses) {
    return contextInlineRuns(std::span(runs), contextClasses);
}
// The classes a block hands down to its runs.
std::string inlineRunContextClassesForBlock(const model::pdfTextBlock& block);

// ---- layout ----

common::Result<std::vector<paragraphLine>> layoutInline(const fonts::pdfFontRegistry* registry,
                                                        const styles::pdfStyleResolver* resolver,
                                                        const fonts::builtinFontFace& baseFace, std::string_view text,
                                                        std::span<const pdfInlineRun> runs,
                                                        const paragraphLineShape& shape, double maxWidth,
                                                        const model::pdfDocumentSpec& doc,
                                                        const model::paragraphStyle& style);

// Preformatted text: glyph by glyph, a line at every line feed, wrapped at the last
// breakable space; never justified, no indent.
common::Result<std::vector<paragraphLine>> layoutPreformattedParagraph(const fonts::pdfFontRegistry* registry,
                                                                       const styles::pdfStyleResolver* resolver,
                                                                       std::span<const pdfInlineRun> runs,
                                                                       double maxWidth,
                                                                       const model::pdfDocumentSpec& doc,
                                                                       const model::paragraphStyle& style);
// The lines of pieces a preformatted paragraph wraps into.
std::vector<std::vector<inlineGlyphPiece>> wrapPreformattedPieces(std::vector<inlineGlyphPiece> pieces,
                                                                  double maxWidth);

// Mixed-style units wider than the narrowest line cut at glyph clusters (never a unit
// holding an image).
std::vector<paragraphUnit> splitInlineEmergencyParagraphUnits(std::vector<paragraphUnit> units,
                                                              const paragraphLineShape& shape, double maxWidth,
                                                              const model::paragraphStyle& style);

}  // namespace zevo::convert::pdf::layout
