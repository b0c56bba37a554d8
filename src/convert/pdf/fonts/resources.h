// The embedded fonts of a PDF: one Type0 font with Identity-H encoding per used font
// key, over one CIDFont, its font descriptor, the font program (TrueType subset to the
// used glyphs, CFF embedded whole) and a ToUnicode map. Resources are named "F1",
// "F2", ... in key order and take five consecutive object numbers each; the glyph ids
// of the laid-out pages are rewritten to the CIDs of the embedded fonts.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "convert/pdf/docwriter/objects.h"
#include "convert/pdf/docwriter/writer.h"
#include "convert/pdf/fonts/face.h"
#include "convert/pdf/fonts/registry.h"
#include "convert/pdf/fonts/subset.h"
#include "convert/pdf/model/glyphs.h"
#include "convert/pdf/model/pages.h"

namespace zevo::convert::pdf::fonts {

using model::pdfGlyphMap;

// Glyph id of the face -> CID written in the content streams.
using pdfCIDMap = std::map<std::uint16_t, std::uint16_t>;

struct fontObjects {
    docwriter::Dict Type0Font, CIDFont, FontDescriptor, FontFile;
    std::string FontFileData;  // the uncompressed font program to embed
    std::string ToUnicode;     // the uncompressed CMap text
    pdfCIDMap CIDMap;
};

struct fontObjectIDs {
    std::int64_t Type0Font = 0, CIDFont = 0, FontDescriptor = 0, FontFile = 0, ToUnicode = 0;
};

struct pdfFontResource {
    pdfFontKey Key;
    std::string Name;  // "F1", "F2", ...
    fontObjectIDs IDs;
    builtinFontFace Face;
    pdfGlyphMap Used;  // glyph id of the face -> glyph, as layout reported it
    pdfCIDMap CIDMap;
    fontObjects Objects;
    bool OpenTypeFontFile = false;  // embedded as FontFile3 /OpenType (needs PDF 1.6)
};

// One resource per key with used glyphs, in key order; nextObjectID advances by 5 per
// resource. Errors end the preparation unchanged.
common::Result<std::vector<pdfFontResource>> preparePDFFontResources(const pdfFontRegistry* registry,
                                                                     const model::pdfUsedGlyphs& used,
                                                                     std::int64_t& nextObjectID);
// By Family (byte-wise), then Bold, then Italic (false first).
int comparePDFFontKeys(const pdfFontKey& a, const pdfFontKey& b);
// Names every line and fragment after its font and rewrites their glyph ids to CIDs.
void assignPDFFontResourceNames(std::vector<model::pdfPage>& pages, const std::vector<pdfFontResource>& resources);
common::Status writePDFFontObjects(docwriter::Writer& writer, const std::vector<pdfFontResource>& resources);
// The header version the fonts need: "1.6" when an OpenType font file is embedded,
// else "1.4".
std::string_view pdfFontResourcesVersion(const std::vector<pdfFontResource>& resources);

common::Result<fontObjects> fontResourceObjects(const builtinFontFace* face, const pdfGlyphMap& used,
                                                const fontObjectIDs& ids);
// A copy of dict with Filter /FlateDecode, and data compressed.
common::Result<std::pair<docwriter::Dict, std::string>> compressedPDFStream(const docwriter::Dict& dict,
                                                                            std::string_view data);
common::Result<pdfGlyphMap> remapUsedGlyphsToCIDs(const pdfGlyphMap& used, const pdfCIDMap& cidMap);
void remapShapedTextGlyphIDs(model::shapedText& text, const pdfCIDMap& cidMap);

std::string subsetPDFFontName(std::string_view postScriptName, const pdfGlyphMap& used);
docwriter::Array widthsArray(const pdfGlyphMap& used);
std::string toUnicodeCMap(const pdfGlyphMap& used);
std::string utf16BEHexString(std::string_view text);
pdfCIDMap identityCIDMap(const pdfGlyphMap& used);
docwriter::Dict cidSystemInfo(std::string_view registry, std::string_view ordering);
docwriter::Array intArray(std::initializer_list<std::int64_t> values);
std::string glyphUnicodeText(const model::shapedGlyph& glyph);

// The subsetter's view of a used-glyph map.
common::Result<std::pair<trueTypeFontSubset, bool>> subsetTrueTypeFont(std::string_view font, const pdfGlyphMap& used);

}  // namespace zevo::convert::pdf::fonts
