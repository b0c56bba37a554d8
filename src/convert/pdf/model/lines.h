// Broken lines: what the line breaker makes of a paragraph before page layout places
// them. Lengths are points.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "convert/pdf/model/glyphs.h"
#include "convert/pdf/model/styles.h"

namespace zevo::convert::pdf::fonts {
class pdfTextShaperCache;
}

namespace zevo::convert::pdf::model {

enum paragraphFitness : int {
    paragraphFitnessTight = 0,
    paragraphFitnessDecent = 1,
    paragraphFitnessLoose = 2,
    paragraphFitnessVeryLoose = 3,
};
// "tight", "decent", "loose", "very-loose"; "unknown" for any other value.
std::string_view String(paragraphFitness f);

// The break statistics of one line; copied onto every placed line.
struct paragraphLineBreakStats {
    double AvailableWidth = 0;   // after the line's indent
    double AdjustmentRatio = 0;  // stretch > 0, shrink < 0; +inf when the line cannot be set
    double Badness = 0;
    double Demerits = 0;
    paragraphFitness Fitness = paragraphFitnessDecent;
    bool Hyphenated = false;
    bool Emergency = false;  // overfull and forced, or ends at an emergency break
    bool SingleWord = false;

    bool operator==(const paragraphLineBreakStats&) const = default;
};

// A styled piece of a broken line (mixed-style paragraphs); page layout copies it into
// a pdfPageLineFragment field by field.
struct paragraphLineFragment {
    shapedText Text;  // empty for an image
    double Width = 0;  // natural width of Text, or the image width
    double FontSize = 0;
    double LetterSpacing = 0;  // 0 for an image
    pdfFontKey FontKey;
    pdfColor Color;
    bool Underline = false;
    bool Strikethrough = false;
    double BaselineShift = 0;  // from the line's baseline, up positive
    std::string StyleClasses;
    std::string LinkHref;
    std::string AnchorID;
    std::string FootnoteID;
    std::string ImageID;  // an inline image; empty for text
    double ImageHeight = 0;

    bool operator==(const paragraphLineFragment&) const = default;
};

// One finished line.
struct paragraphLine {
    shapedText Text;  // the whole line in the paragraph's base face
    double Width = 0;  // natural width, without justification
    double Indent = 0;  // first-line indent and initial inset
    double ExtraWordSpacing = 0;  // per justification gap (negative when shrinking)
    double ExtraCharSpacing = 0;  // between neighbouring glyphs (negative when shrinking)
    int JustificationGaps = 0;
    std::vector<paragraphLineFragment> Fragments;  // empty for a single-style line
    paragraphLineBreakStats BreakStats;

    bool operator==(const paragraphLine&) const = default;
};

// The first lines of a paragraph that leave room on the left (a drop cap).
struct paragraphLineShape {
    std::vector<double> InitialInsets;  // left inset of line 0, 1, 2, ...; none beyond
    fonts::pdfTextShaperCache* TextShapers = nullptr;  // the document's shaper cache
};

}  // namespace zevo::convert::pdf::model
