// The book-wide fragments of a KFX book: the book metadata ($490), the reading order
// ($258 and inside the document data $538), the content features ($585), one auxiliary
// data fragment per section ($597) and the container entity map ($419).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "config/model.h"
#include "content/content.h"
#include "convert/kfx/model/fragment.h"
#include "utils/log/log.h"

namespace zevo::convert::kfx {

namespace ion {
class Writer;
}

// What the content features announce.
struct ContentFeatureInfo {
    std::int64_t ReflowSectionSize = 1;  // 1 to 256
    bool HasTables = false;
    bool HasTableWithLinks = false;
    std::int64_t MaxImageWidth = 0;
    std::int64_t MaxImageHeight = 0;
    std::string Language;  // the book's language tag ("und" when undetermined)
};

// One row of the entity dependencies of the entity map.
struct EntityDependency {
    model::KFXSymbol FragmentID = model::KFXSymbol(0);
    std::vector<model::KFXSymbol> MandatoryDeps;
    std::vector<model::KFXSymbol> OptionalDeps;
};

// $490. bodyFontFamily is the book's embedded body font family, or "" when the book
// embeds none (the font information is absent or names no body family).
model::Fragment BuildBookMetadata(const content::Content& c, const config::DocumentConfig& cfg,
                                  std::string_view containerID, std::string_view coverResourceName,
                                  std::string_view bodyFontFamily, const utils::log::Logger& log);

// $258: the reading order over the section names (an empty struct without sections).
model::Fragment BuildMetadata(const std::vector<std::string>& sectionNames);

// $538: the document defaults, the reading order and the largest EID in use;
// kfxFontFamily is the body font family as KFX names it, or "".
model::Fragment BuildDocumentData(const std::vector<std::string>& sectionNames, std::int64_t maxEID,
                                  std::string_view kfxFontFamily);

// BuildMetadata's and BuildDocumentData's values written into w as they are made, each
// section name as the symbol id symbolID gives it, the document data's field keys as
// keyID gives them and its other fields through writeValue: a list of one symbol a
// section is never held as values.
// ReadingOrderSizeBound is at least the bytes the reading order adds to either. Errors:
// "local symbol not found: <name>" (for an id below 1), and writeValue's.
common::Status WriteMetadata(ion::Writer& w, const std::vector<std::string>& sectionNames,
                             const std::function<std::int64_t(std::string_view)>& symbolID);
common::Status WriteDocumentData(ion::Writer& w, const std::vector<std::string>& sectionNames, std::int64_t maxEID,
                                 std::string_view kfxFontFamily,
                                 const std::function<std::int64_t(std::string_view)>& symbolID,
                                 const std::function<common::Result<std::int64_t>(std::string_view)>& keyID,
                                 const std::function<common::Status(const model::Value&)>& writeValue);
std::size_t ReadingOrderSizeBound(const std::vector<std::string>& sectionNames);

// $585.
model::Fragment BuildContentFeatures(const ContentFeatureInfo& info);

// One $597 per non-empty section name, named "<name>-ad", in list order; each value
// null unless withValues.
std::vector<model::Fragment> BuildAuxiliaryDataFragments(const std::vector<std::string>& sectionNames,
                                                         bool withValues = true);
// The $597 of one non-empty section name, for a caller adding them one by one.
model::Fragment AuxiliaryDataFragment(std::string_view sectionName, bool withValue);
// The name of a section's $597: "<name>-ad".
std::string AuxiliaryDataName(std::string_view sectionName);
// The value of the $597 named name. It names no document-local symbol, so it can be made
// when its record is written; AuxiliaryDataSizeBound is at least the bytes it takes there.
model::Value AuxiliaryDataValue(std::string name);
std::size_t AuxiliaryDataSizeBound(std::string_view name);

// $419 over every fragment added so far, but leaveOut (the map's own fragment, for a
// map made once it is in the list), and the fragments named by moreNames, which are not
// held in the list: moreNames calls the function it is given with each one's place (it
// goes before the list's fragment of that place; at the end past the last) and name, in
// the order of their places.
using PlacedNames = std::function<void(const std::function<void(std::size_t, std::string_view)>&)>;
model::Fragment BuildContainerEntityMap(std::string_view containerID, const model::FragmentList& fragments,
                                        const std::vector<EntityDependency>& deps,
                                        const model::Fragment* leaveOut = nullptr, const PlacedNames& moreNames = nullptr);

// BuildContainerEntityMap's value written into w as it is made, each name as the symbol
// id symbolID gives it, the dependency rows (if any) through writeValue: far less than
// the value, a text each, on a book of many fragments. Errors: "local symbol not found:
// <name>" (for an id below 1), and writeValue's.
common::Status WriteContainerEntityMap(ion::Writer& w, std::string_view containerID,
                                       const model::FragmentList& fragments, const std::vector<EntityDependency>& deps,
                                       const model::Fragment* leaveOut, const PlacedNames& moreNames,
                                       const std::function<std::int64_t(std::string_view)>& symbolID,
                                       const std::function<common::Status(const model::Value&)>& writeValue);

// The dependency rows of the entity map: none in this writer, whose raw media carry their
// location only as their fragment name and get their ids when the container is written.
std::vector<EntityDependency> ComputeEntityDependencies(const model::FragmentList& fragments);

// The reflow section size for the largest per-section position count.
std::int64_t ReflowSectionSize(std::int64_t largestSectionPositions);

}  // namespace zevo::convert::kfx
