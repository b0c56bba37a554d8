// Optional passes over the prepared book's running text: dialogue punctuation repairs
// and drop-cap marking. Both change the book in place and never fail.
#pragma once

#include <string>
#include <string_view>

#include "config/model.h"
#include "fb2/model.h"

namespace zevo::content {

// The class that marks a paragraph opening a chapter or section with a drop cap.
inline constexpr std::string_view kDropcapClass = "has-dropcap";

// Applies the enabled transformations, in the order speech, dashes, dialogue, to
// every text segment (at any depth) of the paragraphs of every section of every body.
// Titles, epigraphs, annotations, subtitles, poems, cites and tables keep their text,
// and so does a segment holding only white space.
void TransformText(fb2::FictionBook& book, const config::TextTransformConfig& cfg);

// The transformations of one text segment:
//   speech:   a leading character of From, and the white space after it, becomes To
//             when something other than white space follows;
//   dashes:   a character of From between two white-space characters (not first or
//             last) becomes To;
//   dialogue: To is written before every character of From but the first of the
//             text, in place of the white space before it.
std::string ApplyTextTransformations(std::string_view text, const config::TextTransformConfig& cfg);

// When enabled, adds kDropcapClass to the first paragraph of each section (any depth)
// of the main bodies whose first top-level text segment starts with a character that
// is neither white space nor in IgnoreSymbols. A section's nested section ends the
// search in the outer section; other blocks before the first paragraph are skipped.
void MarkDropcaps(fb2::FictionBook& book, const config::DropcapsConfig& cfg);

}  // namespace zevo::content
