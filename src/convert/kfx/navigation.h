// Navigation of a KFX book: the book navigation ($389) with the contents, the landmarks
// (cover, contents page, start of reading) and the approximate page list, and the
// anchors ($266) of the internal link targets that some link names.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/enums.h"
#include "convert/kfx/ion/writer.h"
#include "convert/kfx/model/fragment.h"
#include "convert/kfx/position/position.h"
#include "convert/kfx/storyline.h"
#include "convert/tocnav/shape.h"

namespace zevo::convert::kfx {

using position::PageEntry;
using position::PositionItem;

// $389. pageSize 0 writes no page list.
model::Fragment BuildNavigation(const std::vector<TOCEntry>& toc, const std::vector<PositionItem>& items,
                                std::int64_t pageSize, bool includeUntitled, common::TOCType tocType,
                                const LandmarkInfo& landmarks);

// What the navigation is made of, once the positions are known: the listed contents
// entries reduced to their titles, levels and EIDs, the approximate pages and the
// landmarks. A small part of the value it makes, so a book of many chapters can keep it
// instead of the value until the value is written.
struct NavigationPlan {
    struct Title {
        std::string Text;
        std::int64_t EID = 0;
        int Level = 0;
    };
    std::vector<Title> Titles;  // in reading order
    std::vector<PageEntry> Pages;
    common::TOCType TOCType = common::TOCTypeNormal;
    LandmarkInfo Landmarks;
};
NavigationPlan PlanNavigation(const std::vector<TOCEntry>& toc, const std::vector<PositionItem>& items,
                              std::int64_t pageSize, bool includeUntitled, common::TOCType tocType,
                              const LandmarkInfo& landmarks);
// The same with the approximate pages already cut.
NavigationPlan PlanNavigation(const std::vector<TOCEntry>& toc, std::vector<PageEntry> pages, bool includeUntitled,
                              common::TOCType tocType, const LandmarkInfo& landmarks);
// The value of BuildNavigation made from its plan.
model::Value NavigationValue(const NavigationPlan& plan);
// That value written into w as it is made, an entry at a time, each through
// writeValue (which writes a value at the writer's place): a small part of the memory
// the value takes.
common::Status WriteNavigation(const NavigationPlan& plan, ion::Writer& w,
                               const std::function<common::Status(const model::Value&)>& writeValue);
// At least the bytes of that value written as Ion.
std::size_t NavigationSizeBound(const NavigationPlan& plan);
// The document-local symbols that value names.
std::vector<std::string> NavigationSymbols(const NavigationPlan& plan);

// The contents entries as navigation entries, shaped as tocType asks.
model::ListValue buildNavEntries(const std::vector<TOCEntry>& toc, bool includeUntitled, common::TOCType tocType);
// The entries that are listed (titled, or all with includeUntitled, untitled ones as
// "[No Title]"), in reading order; a left-out entry's children take its place.
std::vector<tocnav::Item> flattenTOCEntries(const std::vector<TOCEntry>& toc, bool includeUntitled, int level);
model::ListValue buildNavEntriesFromNodes(const std::vector<tocnav::Node>& nodes);

// The landmarks container, or nothing when no EID is above 0.
std::optional<model::StructValue> buildLandmarksContainer(std::int64_t coverEID, std::int64_t tocEID,
                                                          std::int64_t startEID, const std::string& tocLabel);
model::StructValue NewLandmarkEntry(model::KFXSymbol type, const std::string& label, std::int64_t eid);
model::ListValue buildPageListEntries(const std::vector<PageEntry>& pages);

// One anchor per referenced id that the id map places (EID other than 0), in ascending
// byte order of the ids.
std::vector<model::Fragment> buildAnchorFragments(const position::AnchorTable& eidByFB2ID,
                                                  const std::map<std::string, bool>& referenced);

}  // namespace zevo::convert::kfx
