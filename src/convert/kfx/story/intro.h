// The parts of a body that come before its sections: its image, its title block and
// its epigraphs; and vignettes, the small decorative images a book's style rules place
// around titles and at chapter and section ends.
#pragma once

#include "common/enums.h"
#include "convert/kfx/model/images.h"
#include "convert/kfx/story/builder.h"
#include "convert/kfx/style/registry.h"
#include "fb2/model.h"

namespace zevo::convert::kfx::story {

// The body's image as an image entry of its own; nothing when the body has none or its
// picture has no resource. Its FB2 id, when new, points at the entry.
void processBodyImageOnly(const fb2::Body& body, StorylineBuilder& sb, style::StyleRegistry* styles,
                          const model::imageResourceInfoByID& imageResources, eidByFB2ID& idToEID);

// The vignette of pos as an image styled "image-vignette-end" (no style without a
// registry); the same conditions.
void addEndVignette(const fb2::FictionBook* book, StorylineBuilder& sb, style::StyleRegistry* styles,
                    const model::imageResourceInfoByID* imageResources, const common::VignettePos& pos);

}  // namespace zevo::convert::kfx::story
