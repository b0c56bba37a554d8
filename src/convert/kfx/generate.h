// The KFX writer (kfx and azw8): the container id, every fragment of the book in a fixed
// order, the "CONT" container, the optional LZMA envelope, the debug files and the
// output file.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/context.h"
#include "common/error.h"
#include "config/model.h"
#include "content/content.h"
#include "convert/kfx/container/container.h"
#include "convert/kfx/document.h"
#include "convert/kfx/model/images.h"
#include "convert/kfx/position/position.h"
#include "convert/kfx/style/registry.h"
#include "convert/kfx/style/tracer.h"
#include "css/model.h"
#include "fb2/model.h"
#include "utils/log/log.h"

namespace zevo::convert::kfx {

// Writes the book to tempPath (finalPath names it in the log records). Cancellation
// returns the context's error and writes nothing.
common::Status Generate(const common::Context& ctx, const content::Content& c, const std::string& tempPath,
                        const std::string& finalPath, const config::DocumentConfig& cfg,
                        const utils::log::Logger& log);

// Fills the container's fragments and format capabilities, over a writer state of its
// own that the storylines advance.
common::Status buildFragments(const common::Context& ctx, container::Container& kfx, const content::Content& c,
                              const config::DocumentConfig& cfg, const utils::log::Logger& log);

struct StyleRegistryResult {
    style::StyleRegistry Registry;
    std::optional<css::Stylesheet> CSS;  // none when the book has no CSS
};

// The registry over the book's CSS stylesheets (types "" and "text/css"), or the
// built-in styles alone.
StyleRegistryResult buildStyleRegistry(const fb2::List<fb2::Stylesheet>& sheets, style::StyleTracer* tracer,
                                       const utils::log::Logger& log);

// The facts of the content features.
ContentFeatureInfo collectContentFeatureInfo(const content::Content& c, const model::imageResourceInfoByID& images,
                                             std::int64_t largestSectionPositions);

// Whether any of the sections (searched into nested sections, not into citations, poems,
// epigraphs, annotations or titles) holds a table; sets hasTableWithLinks when one of
// them holds a link.
bool checkSectionsForTables(const fb2::List<fb2::Section>& sections, bool& hasTableWithLinks);
bool checkSectionForTables(const fb2::Section& section, bool& hasTableWithLinks);
bool tableHasLinks(const fb2::Table& table);
bool segmentHasLinks(const fb2::InlineSegment& segment);

// The largest sum of item lengths over the items of one section (an EID of no section
// counts under the empty name).
std::int64_t largestSectionPositions(const position::SectionEIDs& sections,
                                     const std::vector<position::PositionItem>& items);
std::int64_t largestSectionPositions(const position::SectionEIDs& sections, const position::PositionTable& items);

// Every link target named by the style events of the storylines.
std::map<std::string, bool> collectLinkTargets(const model::FragmentList& fragments);

// What the writer reads of the content fragments besides writing them: the styles,
// resources and link targets they name, taken from each fragment as it is added, so
// that none is read again once made.
struct ContentNames {
    std::set<std::string, std::less<>> Styles;     // those StyleRegistry::scanValueForStyles marks
    std::set<std::string, std::less<>> Resources;  // as collectReferencedResourceNames
    void Take(const model::Fragment& f);
    // The link targets of the storylines taken, as collectLinkTargets gives them.
    std::map<std::string, bool> LinkTargets() const;

private:
    // Each target a four-byte length and its bytes, as often as it is named but for one
    // named again at once: a book of many notes names as many targets, which are held
    // here as bytes rather than as map nodes while the storylines are built.
    std::string links_;
    std::string_view last_;
};

// The format capabilities of the container.
struct FormatFeature {
    std::string Key;
    std::int64_t Version = 0;
};
model::Value FormatCapabilities(const std::vector<FormatFeature>& features);

}  // namespace zevo::convert::kfx
