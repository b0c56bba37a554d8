// CSS ::before and ::after content. The PDF writer takes exactly one form of it: a
// quoted "content" text, attached to the style names the rule's selector maps to and
// inserted into the text of the inline runs that carry one of those names as a class.
// The resolver collects the texts while it is built; the document build inserts them
// into the blocks and the printed footnotes once, before the first layout; table cells
// take them when the table is laid out and printed-footnote labels consult them
// directly. No other property of a pseudo-element rule has any effect.
//
// A run group for a class: adjacent runs with the same link and the same footnote that
// both carry the class. A link or a note reference split into several runs (bold or
// italic inside it) gets its texts once, around the whole group.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "convert/pdf/model/blocks.h"
#include "convert/pdf/model/footnotes.h"
#include "css/model.h"

namespace zevo::convert::pdf::styles {

class pdfStyleResolver;

// The text of a "content" value: the trimmed raw text between a pair of equal quotes
// (double or single), taken as it stands (no escapes decoded); empty for "none",
// "normal", an unquoted value (counters, attr() and the like) or an empty quote.
std::string pdfParseCSSContent(const css::Value& value);

// The pseudo-element texts that apply to a class list: those of its first class (in
// order, split at white space) that has a before or an after text. Class points into
// classes, Before and After into the resolver.
struct pdfPseudoContentMatch {
    std::string_view Class;
    std::string_view Before;
    std::string_view After;
    bool Found = false;
};

// Adjacent runs in one group for cls: equal links, equal footnotes, both carrying cls.
bool pdfPseudoContentSameGroup(std::string_view cls, const model::pdfInlineRun& left,
                               const model::pdfInlineRun& right);
bool pdfStartsPseudoContentGroup(const std::vector<model::pdfInlineRun>& runs, std::size_t index,
                                 std::string_view cls);
bool pdfEndsPseudoContentGroup(const std::vector<model::pdfInlineRun>& runs, std::size_t index,
                               std::string_view cls);

// The runs with the before text put in front of the first run of every group and the
// after text behind its last run; changed tells whether any text was inserted (the runs
// come back as they came otherwise). The table layout calls it with each cell's runs
// and the table's (possibly scaled) resolver, before the context classes are added.
std::pair<std::vector<model::pdfInlineRun>, bool> applyPDFPseudoContentToInlineRuns(
    std::vector<model::pdfInlineRun> runs, const pdfStyleResolver* resolver);

// Every block's runs through applyPDFPseudoContentToInlineRuns; a block whose runs
// changed gets its Text rebuilt from them, trimmed. Blocks without runs keep their
// text, and so does every block when the resolver has no pseudo content.
std::vector<model::pdfTextBlock> applyPDFPseudoContentToBlocks(std::vector<model::pdfTextBlock> blocks,
                                                               const pdfStyleResolver* resolver);
// The five block lists of every printed footnote through applyPDFPseudoContentToBlocks.
model::pdfPrintedFootnotes applyPDFPseudoContentToPrintedFootnotes(model::pdfPrintedFootnotes footnotes,
                                                                   const pdfStyleResolver* resolver);

// A footnote label with the pseudo-element texts of a class list around it (before +
// label + after) when the list has any; else the label unchanged. The printed
// footnotes call it with the class "link-footnote" and a note's queue label for the
// note's heading when references are renumbered, and with a reference run's (or a
// placed reference fragment's) own StyleClasses and its new number when they relabel
// references.
std::string pdfDecoratedFootnoteReferenceLabel(const pdfStyleResolver* resolver, std::string_view classes,
                                               std::string_view label);

}  // namespace zevo::convert::pdf::styles
