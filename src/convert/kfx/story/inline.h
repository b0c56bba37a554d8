// Which pictures a table cell holds, and the two routines that turn a table cell's inline content into
// text and style events: one for cells of text only (the text goes into the caller's
// writer), one for cells that mix text and pictures (a list of text and image items).
// In a cell, a picture without a prepared resource shows its alternative text, or
// "[image]" when it has none.
//
//   MixedContentResult r = processMixedInlineSegments(cell.Content, &reg, &state, cellCtx, &images);
//   // r.Items: "Price ", {image e3}, " each"; r.Events count an image as one character
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "content/writer_state.h"
#include "convert/kfx/model/images.h"
#include "convert/kfx/story/builder.h"
#include "convert/kfx/story/events.h"
#include "convert/kfx/story/writer.h"
#include "convert/kfx/style/context.h"
#include "convert/kfx/style/registry.h"
#include "fb2/model.h"

namespace zevo::convert::kfx::story {

using InlineSegments = fb2::List<fb2::InlineSegment>;

// The ids of every picture in the content (its href without one leading "#"), depth
// first, in document order; an id may repeat.
std::vector<std::string> extractCellImages(const InlineSegments& content);

struct MixedContentResult {
    std::vector<InlineContentItem> Items;
    std::vector<StyleEventRef> Events;  // not yet reduced
    std::vector<BacklinkRefWithOffset> BacklinkRefIDs;
};

struct TextOnlyResult {
    std::vector<StyleEventRef> Events;  // not yet reduced
    std::vector<BacklinkRefWithOffset> BacklinkRefIDs;
};

// The cell's content as text items and inline pictures. Offsets count the characters of
// all earlier items (a pending space included) and one per picture. Runs resolve in
// inlineCtx; no hyphenation; an event is kept even when its style is empty. Without
// imageResources every picture becomes its alternative text.
MixedContentResult processMixedInlineSegments(const InlineSegments& segments, style::StyleRegistry* styles,
                                              content::WriterState* c, const style::StyleContext& inlineCtx,
                                              const model::imageResourceInfoByID* imageResources);
// The cell's content written as text into nw, pictures as their alternative text.
TextOnlyResult processInlineSegments(content::WriterState* c, const InlineSegments& segments, normalizingWriter& nw,
                                     style::StyleRegistry* styles, const style::StyleContext& inlineCtx);

}  // namespace zevo::convert::kfx::story
