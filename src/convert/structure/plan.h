// The reading-order structure plan: a prepared book as a flat list of units, each a
// stretch of the book that starts on a new page, plus the contents tree and the
// landmarks. The PDF writer lays its pages out unit by unit; the plain-text and
// Markdown writers render unit by unit.
//
// The plan decides which sections become units of their own (titled sections at the
// depths where the book's styles ask for a page break) and which stay inside their
// parent, and how contents entries nest: titled sections hang under their titled
// ancestors whether or not they were split, and the entries of untitled sections rise
// to their parent's level.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "common/error.h"
#include "content/content.h"
#include "fb2/model.h"

namespace zevo::convert::structure {

enum UnitKind : int {
    UnitCover = 0,
    UnitBodyImage = 1,
    UnitBodyIntro = 2,
    UnitSection = 3,
    UnitFootnotesBody = 4,
    UnitAnnotation = 5,  // named for the writers' dumps; the builder makes none
    UnitTOC = 6,         // likewise
};

// A book of a hundred thousand sections has as many units: the small fields share
// eight bytes.
struct Unit {
    UnitKind Kind = UnitCover;
    int Depth = 0;            // section nesting depth (1 directly in a body); 0 for other kinds
    int TitleDepth = 0;       // 1 + the number of titled sections enclosing the section; 0 for other kinds
    bool ForceNewPage = false;
    bool IsTopLevel = false;  // the section is a direct child of its body
    std::string ID;           // anchor id of the unit's start
    std::string Title;        // display title
    const fb2::Body* Body = nullptr;        // body-image, body-intro and footnotes-body units
    const fb2::Section* Section = nullptr;  // section units
};

struct TOCEntry {
    std::string ID;  // target anchor
    std::string Title;
    bool IncludeInTOC = false;
    std::vector<std::shared_ptr<TOCEntry>> Children;
};

struct LandmarkInfo {
    std::string CoverID;  // the cover's id when there is a cover unit
    std::string StartID;  // where reading starts
    std::string TOCID;    // left empty by the builder
    std::string TOCLabel;  // left empty by the builder
};

struct Plan {
    std::vector<Unit> Units;  // reading order
    std::vector<std::shared_ptr<TOCEntry>> TOC;
    LandmarkInfo Landmarks;
};

// Builds the plan of a prepared book. Reads Book, CoverID, OutputFormat and
// FootnotesMode and the book's page-break rules; changes nothing. The plan points into
// the book and must not outlive it. Fails only with "nil content or book". Without
// contents the plan's TOC stays empty (the units are the same), for a writer that
// shows no contents.
common::Result<std::unique_ptr<Plan>> BuildPlan(const content::Content* c, bool contents = true);

}  // namespace zevo::convert::structure
