// Titles (of bodies, sections, poems, stanzas, footnotes and the generated pages). A
// title without pictures becomes one heading text entry: its lines joined by line
// feeds, each line carrying its first-line or next-line style, each break its break
// style and each empty line its empty-line style, with a base line-height style over
// whatever no other event covers. A title with pictures is emitted line by line as
// heading paragraphs instead. The style names derive from one base by suffixes:
//
//   base              the heading entry's spec, with the heading tag ("h1 chapter-title-header")
//   base-first        the first line
//   base-next         every later line
//   base-break        the line feed between two lines
//   base-emptyline    the line feed of an empty line
#pragma once

#include <string_view>

#include "content/writer_state.h"
#include "convert/kfx/model/images.h"
#include "convert/kfx/story/accumulator.h"
#include "convert/kfx/story/builder.h"
#include "convert/kfx/story/paragraph.h"
#include "convert/kfx/style/context.h"
#include "convert/kfx/style/registry.h"
#include "fb2/model.h"

namespace zevo::convert::kfx::story {

// The title as one heading entry at headingLevel (1 to 6), its style spec the heading
// tag and headerStyleBase, resolved when the storyline is built; a title with pictures
// goes to addTitleAsParagraphs. Only the first line's id is recorded.
void addTitleAsHeading(content::WriterState* state, const fb2::Title* title, const style::StyleContext& ctx,
                       std::string_view headerStyleBase, int headingLevel, StorylineBuilder& sb,
                       style::StyleRegistry* styles, const model::imageResourceInfoByID* imageResources,
                       ContentAccumulator& ca, eidByFB2ID* idToEID);

// One paragraph (text, mixed or picture entry) per title line, with the classes
// styleBase and styleBase-first or -next; a text line after a picture-only heading line
// gets "title-after-image" too.
void addTitleAsParagraphs(content::WriterState* state, const fb2::Title* title, const style::StyleContext& ctx,
                          std::string_view styleBase, int headingLevel, StorylineBuilder& sb,
                          style::StyleRegistry* styles, const model::imageResourceInfoByID* imageResources,
                          ContentAccumulator& ca, eidByFB2ID* idToEID);

// Makes the style names a title may use exist: the header base with its suffixes, then
// each class of the wrapper. Marks nothing used.
void markTitleStylesUsed(std::string_view wrapperClass, std::string_view headerBase, style::StyleRegistry* styles);

// The style every part of a heading's text that no other event covers gets: only
// line_height 100/99 lh (text usage, marked used).
std::string registerTitleBaseLineHeightStyle(style::StyleRegistry& styles);

}  // namespace zevo::convert::kfx::story
