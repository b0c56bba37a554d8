// What the storyline generator (story::generateStoryline) hands the KFX writer: the content fragments (storylines,
// sections, text chunks) with the facts the book-wide fragments are built from.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/context.h"
#include "common/error.h"
#include "content/content.h"
#include "content/writer_state.h"
#include "convert/kfx/model/fragment.h"
#include "convert/kfx/model/images.h"
#include "convert/kfx/position/position.h"
#include "convert/kfx/story/toc.h"
#include "convert/kfx/style/registry.h"

namespace zevo::convert::kfx {

using story::TOCEntry;
using story::Contents;

// The book's landmarks (0 when absent).
struct LandmarkInfo {
    std::int64_t CoverEID = 0;
    std::int64_t TOCEID = 0;
    std::int64_t StartEID = 0;
    std::string TOCLabel;
};

using position::anchorTarget;

struct StorylineResult {
    model::FragmentList Fragments;  // storylines, sections, text chunks
    std::int64_t NextEID = 0;
    std::vector<std::string> SectionNames;  // in reading order
    story::Contents TOC;
    position::SectionEIDs SectionEIDs;  // section name to its EIDs
    position::AnchorTable EIDByFB2ID;
    LandmarkInfo Landmarks;
    position::ChapterStarts ChapterStarts;
    // The position items of every section added with its storyline, taken as they are
    // added (the generated pages' too, while the fragments' list calls its hook).
    std::shared_ptr<position::SectionWalks> Walks;
};

}  // namespace zevo::convert::kfx
