// The contents of a KFX book as the storyline builds it: one entry per body title,
// titled section and footnote body, nested entries below their parent.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zevo::convert::kfx::story {

// One contents entry.
struct TOCEntry {
    std::string ID;           // "a-" and the section name for body titles and footnote bodies, else the FB2 id
    std::string Title;
    std::int64_t FirstEID = 0;
    bool IncludeInTOC = false;
    std::vector<TOCEntry> Children;
};

}  // namespace zevo::convert::kfx::story
