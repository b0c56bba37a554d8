// The line breaker: a paragraph as break units, the cheapest set of line ends over the
// whole paragraph (a total-fit search with our own badness, demerits and fitness
// classes), the greedy fallback, the statistics of every line and its justification
// spacing; and the layout of a paragraph in one style and one face.
//
// Lengths are points. The search only adds up unit widths measured once; it shapes
// nothing. Its state table keeps a few machine words per state, and the states of the
// first lines (those with their own left inset) only over the positions those lines
// reach, so a drop cap beside a huge paragraph costs next to nothing.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.h"
#include "convert/pdf/fonts/face.h"
#include "convert/pdf/model/glyphs.h"
#include "convert/pdf/model/lines.h"
#include "convert/pdf/model/styles.h"

namespace zevo::convert::pdf::layout {

using model::paragraphFitness;
using model::paragraphLine;
using model::paragraphLineBreakStats;
using model::paragraphLineFragment;
using model::paragraphLineShape;
using model::paragraphStyle;
using model::shapedText;

// The demerits an emergency or fallback line adds.
inline constexpr double paragraphEmergencyDemerits = 1'000'000;

// One piece of a word between allowed breaks.
struct paragraphWordPart {
    std::string Text;
    bool BreakAfter = false;  // a line may end after this part although the word goes on
    bool Hyphenated = false;  // such a line end counts as hyphenated
    std::string HyphenText;   // shown at the line end: "-" at a hyphenation point

    bool operator==(const paragraphWordPart&) const = default;
};

// The smallest piece the breaker works with.
struct paragraphUnit {
    std::string Text;  // soft hyphens removed
    double Width = 0;
    int WordIndex = 0;  // neighbours of different words have one space between them
    bool EndWord = false;
    bool BreakAfter = false;
    bool Hyphenated = false;
    std::string HyphenText;
    double HyphenWidth = 0;
    int GlyphCount = 0;
    int HyphenGlyphCount = 0;
    double RightOverhang = 0;
    double HyphenRightOverhang = 0;
    bool EmergencyBreakAfter = false;  // inside a word, no hyphen shown
    std::vector<paragraphLineFragment> Fragments;  // mixed-style paragraphs only
    std::vector<paragraphLineFragment> HyphenFragments;
};

// Moves a word part's text and break flags into the unit made of it: part `j` of the
// `count` parts of word `word`.
void takeWordPart(paragraphUnit& u, paragraphWordPart& part, std::size_t word, std::size_t j, std::size_t count);

// One chosen line end.
struct paragraphBreak {
    int End = 0;  // one past the last unit of the line
    bool HyphenAfter = false;
    bool Hyphenated = false;
    bool Emergency = false;

    bool operator==(const paragraphBreak&) const = default;
};

struct paragraphBreakCandidate {
    paragraphBreak Break;
    double Cost = 0;
    paragraphFitness Fitness = model::paragraphFitnessDecent;
};

// ---- words and parts ----

// The text cut at Unicode white space other than U+00A0; no empty words.
std::vector<std::string_view> breakableWords(std::string_view text);
// The words of a paragraph; with noWrap one word, the words joined by single spaces.
std::vector<std::string> paragraphWords(std::string_view text, bool noWrap);
// Parts ending after "-", "/", U+2010, U+2012-U+2014 and U+2044 (never U+2011).
std::vector<paragraphWordPart> punctuationWordParts(std::string_view word);
// Parts at soft hyphens (hyphenated in Auto mode first) and punctuation breaks; in mode
// None soft hyphens are deleted.
std::vector<paragraphWordPart> hyphenatedWordParts(std::string_view word, const model::paragraphHyphenator* hyphenator,
                                                   model::paragraphHyphenation mode);
// The first character is a combining mark (Mn, Mc or Me).
bool startsWithCombiningMark(std::string_view text);

// ---- measuring ----

// Ink of the last glyph beyond the measured width, 0 or more.
double shapedTextRightOverhang(const shapedText& text, double fontSize, double letterSpacing);

// ---- line geometry ----

// First-line indent (on the line starting at unit 0) plus the line's initial inset,
// negative values as 0.
double paragraphLineIndent(const paragraphStyle& style, const paragraphLineShape& shape, int lineNumber, int start);
// max(measure - min(indent, measure), 1).
double paragraphAvailableWidth(double maxWidth, double indent);
// The narrowest line a paragraph can have; units wider than it are split in an emergency.
double paragraphNarrowestLineWidth(double maxWidth, const paragraphStyle& style, const paragraphLineShape& shape);

// ---- formulas ----

struct paragraphAdjustment {
    double Ratio = 0;  // +inf when the line cannot be set
    bool Forced = false;
};
paragraphAdjustment paragraphAdjustmentRatio(int gaps, bool last, bool singleWord, double width, double available);
double paragraphBadness(double ratio);
// The class of a ratio: below -0.5 Tight, to 0.5 Decent, to 1 Loose, else VeryLoose.
paragraphFitness paragraphRatioFitness(double ratio);
paragraphLineBreakStats lineBreakStats(int gaps, bool firstLine, bool last, bool singleWord, bool hyphenated,
                                       bool previousHyphenated, paragraphFitness previousFitness, double width,
                                       double available);
// (extra word spacing, extra char spacing) of a justified line.
std::pair<double, double> paragraphJustificationSpacing(bool last, int gaps, int glyphs, double width,
                                                        double available, const paragraphStyle& style);

// ---- breaking ----

std::vector<paragraphBreak> chooseBreaks(std::span<const paragraphUnit> units, const paragraphLineShape& shape,
                                         double spaceWidth, double maxWidth, const paragraphStyle& style);
// Lines filled one after the other; used when the search finds no finite path.
std::vector<paragraphBreak> emergencyParagraphBreaks(std::span<const paragraphUnit> units,
                                                     const paragraphLineShape& shape, double spaceWidth,
                                                     double maxWidth, const paragraphStyle& style);

// Turns breaks into lines, in order, remembering the previous line.
class paragraphLineFinalizer {
public:
    paragraphLineFinalizer(const paragraphStyle& style, double maxWidth, const paragraphLineShape& shape)
        : style_(style), maxWidth_(maxWidth), shape_(shape) {}

    paragraphLine finalize(int lineIndex, int start, int end, bool hyphenAfter, bool hyphenated, bool emergency,
                           std::span<const paragraphUnit> units, shapedText text, bool last, double width,
                           std::vector<paragraphLineFragment> fragments);

private:
    const paragraphStyle& style_;
    double maxWidth_;
    const paragraphLineShape& shape_;
    bool previousHyphenated_ = false;
    paragraphFitness previousFitness_ = model::paragraphFitnessDecent;
};

// The unit texts, one space between words, and the hyphen when shown.
std::string joinUnits(std::span<const paragraphUnit> units, bool hyphenAfter);

// Lets the line breaker measure words through `worker` into the measured words of
// `document` (made now, when it has none yet), so that a layout worker and the page
// loop keep one copy of a book's words; the worker still shapes with its own shapers
// and logs through its own faces. Call before either is used by another thread.
void sharePDFMeasuredWords(fonts::pdfTextShaperCache& document, fonts::pdfTextShaperCache& worker);

// A paragraph of one style in one face. Empty or blank text gives no lines.
common::Result<std::vector<paragraphLine>> layoutParagraph(const fonts::builtinFontFace& face, std::string_view text,
                                                           const paragraphLineShape& shape, double maxWidth,
                                                           const paragraphStyle& style);

}  // namespace zevo::convert::pdf::layout
