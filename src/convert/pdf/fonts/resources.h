// Font resources: one embedded Type0 font per used font key, with its five objects.
// The driver prepares them once the other objects are numbered, names the fonts of
// the pages' lines after them, and writes them after the page objects.
//
// Until the fonts are built in, no resource is made (pages then draw no text).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "convert/pdf/docwriter/writer.h"
#include "convert/pdf/fonts/registry.h"
#include "convert/pdf/model/glyphs.h"
#include "convert/pdf/model/pages.h"

namespace zevo::convert::pdf::fonts {

// Consecutive object numbers: Type0Font = n, CIDFont = n + 1, FontDescriptor = n + 2,
// FontFile = n + 3, ToUnicode = n + 4.
struct fontObjectIDs {
    std::int64_t Type0Font = 0;
    std::int64_t CIDFont = 0;
    std::int64_t FontDescriptor = 0;
    std::int64_t FontFile = 0;
    std::int64_t ToUnicode = 0;
};

struct pdfFontResource {
    model::pdfFontKey Key;
    std::string Name;  // "F1", "F2", ... in key order
    fontObjectIDs IDs;
};

// One resource per key of used whose glyph map is not empty, in key order; takes five
// object numbers each from nextObjectID.
common::Result<std::vector<pdfFontResource>> preparePDFFontResources(const pdfFontRegistry* registry,
                                                                     const model::pdfUsedGlyphs& used,
                                                                     std::int64_t& nextObjectID);
// Names the fonts of every line and fragment after the resources and rewrites their
// glyph ids to the resources' CIDs.
void assignPDFFontResourceNames(std::vector<model::pdfPage>& pages, const std::vector<pdfFontResource>& resources);
// Writes the five objects of every resource.
common::Status writePDFFontObjects(docwriter::Writer& writer, const std::vector<pdfFontResource>& resources);
// The PDF version the resources need ("1.4"; "1.6" once an OpenType font file is
// embedded). The driver sets it as the header's version.
std::string_view pdfFontResourcesVersion(const std::vector<pdfFontResource>& resources);

}  // namespace zevo::convert::pdf::fonts
