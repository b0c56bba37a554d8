// Class lists of blocks and runs: names separated by white space, each once, in the
// order they were first given; tested by exact name.
#pragma once

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "convert/pdf/model/blocks.h"

namespace zevo::convert::pdf::layout {

// Every value split at Unicode white space, each name kept where it first occurs,
// joined with single spaces (blank values vanish).
std::string joinStyleClasses(std::initializer_list<std::string_view> values);
std::string joinStyleClasses(const std::vector<std::string_view>& values);

// Whether the class list holds the name exactly.
bool hasPDFStyleClass(std::string_view classes, std::string_view className);
bool blockHasStyleClass(const model::pdfTextBlock& block, std::string_view className);

// The names of a class list, split at Unicode white space.
std::vector<std::string_view> splitStyleClasses(std::string_view classes);

// Gives the style names and class lists of the blocks and of their runs one shared copy
// per distinct text (fb2::CompactString::Shared): a book repeats a handful of them over
// all its blocks.
void sharePDFBlockNames(std::span<model::pdfTextBlock> blocks);

// Unicode white space trimmed at both ends, as a new text.
std::string trimmedText(std::string_view s);

}  // namespace zevo::convert::pdf::layout
