/*
 * Turns font bytes into a face for PDF output and picks how those bytes are embedded. loadRawFont
 * opens them through parsedFont, copies the header metrics and bounds, then derives the descriptor
 * flags and a PDF-safe name. pdfFontProgram needs no parsed face: it goes by whichever outline
 * table rawTTFTable finds first.
 */
#include "convert/pdf/fonts/face.h"

#include "common/strings.h"
#include "common/utf8.h"

namespace zevo::convert::pdf::fonts {

using common::Error;
using common::Fail;
using common::Failf;
using common::Result;

Result<pdfFontProgramInfo> pdfFontProgram(std::string_view data) {
    if (rawTTFTable(data, "glyf"))
        return pdfFontProgramInfo{"truetype", true, "CIDFontType2", true, "FontFile2", "", true};
    if (rawTTFTable(data, "CFF "))
        return pdfFontProgramInfo{"opentype_cff", false, "CIDFontType0", false, "FontFile3", "OpenType", false};
    if (rawTTFTable(data, "CFF2"))
        return pdfFontProgramInfo{"opentype_cff2", false, "CIDFontType0", false, "FontFile3", "OpenType", false};
    return Failf("unsupported font outline tables");
}

std::string sanitizePDFName(std::string_view name) {
    name = common::TrimSpace(name);
    std::string out;
    out.reserve(name.size());
    for (std::size_t i = 0, n = 0; i < name.size(); i += n) {
        // Decode sets n to the bytes consumed, so a multi-byte character is dropped whole: "Été 1"
        // becomes "t-1".
        char32_t r = common::utf8::Decode(name, i, n);
        if ((r >= 'A' && r <= 'Z') || (r >= 'a' && r <= 'z') || (r >= '0' && r <= '9') || r == '-' || r == '_')
            out += static_cast<char>(r);
        else if (r == ' ')
            out += '-';
    }
    return out.empty() ? "ZEVOFont" : out;
}

Result<builtinFontFace> loadRawFont(std::string_view label, std::shared_ptr<const std::string> data, bool fixedPitch,
                                    bool italic) {
    // Parse gets its own reference, so data can still be moved into the face below and both share
    // one buffer.
    auto parsed = parsedFont::Parse(data);
    if (!parsed) return Fail(parsed.error());
    auto metrics = (*parsed)->Metrics();
    if (!metrics) return Fail(metrics.error());
    auto bounds = (*parsed)->Bounds();
    if (!bounds) return Fail(bounds.error());

    builtinFontFace f;
    f.Data = std::move(data);
    f.Font = *parsed;
    f.TextFace = *parsed;
    f.UnitsPerEm = metrics->UnitsPerEm;
    f.Ascent = metrics->Ascent;
    f.Descent = metrics->Descent;
    f.CapHeight = metrics->CapHeight;
    f.BBox = *bounds;
    std::string name = (*parsed)->PostScriptName();
    if (name.empty()) name = std::string(label);
    // The flags combine as bits: an italic face whose name contains "serif", in any letter case,
    // gets 32 + 2 + 64 = 98.
    f.Flags = 32;
    if (fixedPitch) f.Flags |= 1;
    if (common::ToLower(name).find("serif") != std::string::npos) f.Flags |= 2;
    if (italic) f.Flags |= 64;
    f.PostScriptName = sanitizePDFName(name);
    // Reads through f.Data because data has already been moved from.
    f.EmbeddingFSType = fontEmbeddingFSType(*f.Data);
    return f;
}

}  // namespace zevo::convert::pdf::fonts
