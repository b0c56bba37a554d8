// Navigation of a KFX book: the book navigation ($389) with the contents, the landmarks
// (cover, contents page, start of reading) and the approximate page list, and the
// anchors ($266) of the internal link targets that some link names.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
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
        std::string_view Text;
        std::int64_t EID = 0;
        int Level = 0;
    };
    // The listed titles in reading order, their texts one after another in one text and
    // a record of sixteen bytes each, as a book of many chapters lists a title each.
    class TitleList {
    public:
        class Iterator {
        public:
            Iterator(const TitleList* of, std::size_t at) : of_(of), at_(at) {}
            Title operator*() const { return (*of_)[at_]; }
            Iterator& operator++() {
                ++at_;
                return *this;
            }
            bool operator!=(const Iterator& other) const { return at_ != other.at_; }

        private:
            const TitleList* of_;
            std::size_t at_;
        };
        void Reserve(std::size_t n) { records_.reserve(n); }
        void Add(std::string_view text, std::int64_t eid, int level);
        std::size_t size() const { return records_.size(); }
        bool empty() const { return records_.empty(); }
        Title operator[](std::size_t i) const;
        Iterator begin() const { return {this, 0}; }
        Iterator end() const { return {this, records_.size()}; }

    private:
        struct Record {
            std::int64_t EID = 0;
            std::uint32_t End = 0;  // of its text in texts_
            std::int32_t Level = 0;
        };
        std::string texts_;
        std::vector<Record> records_;
    };
    TitleList Titles;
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
// The same from the contents kept compact.
NavigationPlan PlanNavigation(const Contents& toc, std::vector<PageEntry> pages, bool includeUntitled,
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
