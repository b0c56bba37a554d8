// The parts of a body that come before its sections: its image, its title block and
// its epigraphs; and the vignettes at chapter and section ends.
#pragma once

#include "common/enums.h"
#include "content/writer_state.h"
#include "convert/kfx/model/images.h"
#include "convert/kfx/story/accumulator.h"
#include "convert/kfx/story/builder.h"
#include "convert/kfx/style/registry.h"
#include "fb2/model.h"

namespace zevo::convert::kfx::story {

// The body's image as an image entry of its own; nothing when the body has none or its
// picture has no resource. Its FB2 id, when new, points at the entry.
void processBodyImageOnly(const fb2::Body& body, StorylineBuilder& sb, style::StyleRegistry* styles,
                          const model::imageResourceInfoByID& imageResources, eidByFB2ID& idToEID);

// The body's image (unless skipImage), its title as a "body-title" block (the main
// body's framed by the book-title vignettes) and its epigraphs. Never fails.
void processBodyIntroContent(content::WriterState* c, const fb2::Body& body, StorylineBuilder& sb,
                             style::StyleRegistry* styles, const model::imageResourceInfoByID& imageResources,
                             ContentAccumulator& ca, eidByFB2ID& idToEID, bool skipImage);

// The book's vignette for pos (a chapter or section end) as an image styled
// "image-vignette-end" (no style without a registry); nothing without a book, an id for
// pos or a resource for it (imageResources may be absent).
void addEndVignette(const fb2::FictionBook* book, StorylineBuilder& sb, style::StyleRegistry* styles,
                    const model::imageResourceInfoByID* imageResources, const common::VignettePos& pos);

}  // namespace zevo::convert::kfx::story
