// Names: how CSS selectors map onto PDF style names, and which names a layout block
// is styled from. Selectors are not matched against a tree: an element selector maps
// to the style names of the blocks that element becomes, a class selector to the
// class, and a descendant selector to ancestor "--" target names, which the cascade
// looks up for blocks whose context and classes fit.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "convert/pdf/model/blocks.h"
#include "css/model.h"

namespace zevo::convert::pdf::styles {

// The class names of a list, split at Unicode white space, in order (repeats kept).
std::vector<std::string_view> pdfStyleClassList(std::string_view classes);

// ---- selectors ----

// The style names a rule's selector writes; none for a selector no block can match.
std::vector<std::string> pdfSelectorStyleNames(const css::Selector& selector);
// A class colliding with an element name is named with a leading "." (".p").
std::string pdfClassSelectorStyleName(std::string_view cls);
bool pdfSelectorClassCollidesWithElement(std::string_view cls);
std::vector<std::string> pdfDescendantSelectorStyleNames(const css::Selector& selector);
std::vector<std::string> pdfDescendantSelectorTargets(const css::Selector& selector);

// ---- blocks ----

// The style name a block starts from: its own, else one by its kind.
std::string pdfStyleNameForBlock(const model::pdfTextBlock& block);
// "chapter-title-header" for depth 1 and above it, else "section-title-header".
std::string_view pdfHeadingStyleName(int depth);
// The element a block stands for ("p", "h1".."h6", "img", "table", "td", "th"), or "".
std::string pdfElementTagForBlock(const model::pdfTextBlock& block);
std::string pdfTagStyleNameForBlock(const model::pdfTextBlock& block);
// The tag, then each class and tag.class, adjacent repeats dropped.
std::vector<std::string> pdfSelectorCandidatesForBlock(const model::pdfTextBlock& block);
// tag.class for each class; none without a tag.
std::vector<std::string> pdfElementClassStyleNames(const model::pdfTextBlock& block);

// The nine container classes whose margins flow into the blocks inside them.
bool pdfContainerStyleClass(std::string_view cls);
// A container class the block lists as its own class and as its context.
bool shouldSkipContextInheritedMargins(const model::pdfTextBlock& block, std::string_view cls);

}  // namespace zevo::convert::pdf::styles
