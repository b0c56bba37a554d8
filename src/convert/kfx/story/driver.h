// The storylines of a whole book. generateStoryline decides the reading order and the
// cut into storylines: the cover; per body its image (when the body title starts a page
// of its own), its title with its epigraphs, then every top-level section, each
// followed right away by those of its subsections that start a page of their own; and
// last the footnote bodies, whose sections end in back-link paragraphs. Section n is
// named "c" plus n in base 36 and its storyline "l" plus n + 1, from one counter shared
// by all of them. What is inside a section is emitted by the section code.
#pragma once

#include <cstdint>
#include <functional>

#include "common/context.h"
#include "common/error.h"
#include "content/writer_state.h"
#include "convert/kfx/model/images.h"
#include "convert/kfx/storyline.h"
#include "convert/kfx/style/registry.h"

namespace zevo::convert::kfx::story {

// The storylines of st's book with EIDs from firstEID on; advances st (back-link
// locations, references). The back-link replay installed in st before the call is in
// place again after it, whatever the outcome. Fails on cancellation, on a duplicate
// fragment and on an error of the section code; the partial results are then dropped.
// Every fragment is passed to added (when given) as it is added to the results, after
// which it never changes.
common::Result<StorylineResult> generateStoryline(const common::Context& ctx, content::WriterState& st,
                                                  style::StyleRegistry* registry,
                                                  const model::imageResourceInfoByID& images, std::int64_t firstEID,
                                                  std::function<void(const model::FragmentPtr&)> added = nullptr);

}  // namespace zevo::convert::kfx::story
