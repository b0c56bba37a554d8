// Loaded faces: the built-in Noto faces and the book's own, with the metrics line
// layout, the font descriptor and the debug dumps use, and how each font program is
// embedded (TrueType or CFF outlines).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <tuple>

#include "common/error.h"
#include "convert/pdf/fonts/parsed.h"
#include "convert/pdf/model/glyphs.h"
#include "utils/log/log.h"

namespace zevo::convert::pdf::fonts {

using model::pdfFontKey;

// Identity of one missing-glyph warning.
struct pdfMissingGlyphLogKey {
    std::string FontFamily;  // the requested family, trimmed, "serif" when empty
    bool Bold = false;
    bool Italic = false;
    std::string PostScriptName;  // of the face shaped with
    char32_t Rune = 0;
    model::pdfMissingGlyphKind Kind = model::pdfMissingGlyphNone;

    auto operator<=>(const pdfMissingGlyphLogKey&) const = default;
};

// The warnings already written, shared by a registry and every face copy it hands out.
struct pdfMissingGlyphLogSet {
    std::mutex Mu;
    std::set<pdfMissingGlyphLogKey> Seen;
};

// Attached to face copies handed out by a registry that has a logger.
struct pdfMissingGlyphLogger {
    utils::log::Logger Log;
    pdfFontKey FontKey;  // the requested key
    std::shared_ptr<pdfMissingGlyphLogSet> Seen;
};

// One loaded face (the name covers book faces too). The master faces are shared and
// never change after loading; whoever needs a face for a key takes a copy (which
// shares the font bytes and both handles) and sets Key and MissingGlyphLog on it.
struct builtinFontFace {
    std::string PostScriptName;  // PDF-safe (sanitizePDFName)
    std::shared_ptr<const std::string> Data;  // the font program exactly as read
    std::shared_ptr<const parsedFont> Font;      // character map, advances, metrics, names
    std::shared_ptr<const parsedFont> TextFace;  // the shaping face over the same bytes
    pdfFontKey Key;        // the key this copy was resolved for; empty on master faces
    bool Builtin = false;  // the thirteen built-in faces and their copies
    int UnitsPerEm = 0;
    int Ascent = 0;     // font units, the horizontal header's ascender
    int Descent = 0;    // font units, negative below the baseline
    int CapHeight = 0;  // font units
    std::array<int, 4> BBox{};  // xMin, yMin, xMax, yMax from the font header, font units
    int Flags = 0;              // PDF font descriptor flags
    int ItalicAngle = 0;        // always 0
    std::uint16_t EmbeddingFSType = 0;  // OS/2 fsType, 0 without a usable OS/2 table
    std::shared_ptr<const pdfMissingGlyphLogger> MissingGlyphLog;  // optional
};

// How a font program is embedded, by its outline tables.
struct pdfFontProgramInfo {
    std::string OutlineKind;  // "truetype", "opentype_cff", "opentype_cff2"
    bool TrueTypeOutlines = false;
    std::string CIDFontSubtype;  // "CIDFontType2" or "CIDFontType0"
    bool CIDToGIDMapIdentity = false;
    std::string FontFileKey;      // "FontFile2" or "FontFile3"
    std::string FontFileSubtype;  // "" or "OpenType"
    bool FontFileLength1 = false;
};

// glyf, then "CFF ", then CFF2 decides; none of them: "unsupported font outline tables".
common::Result<pdfFontProgramInfo> pdfFontProgram(std::string_view data);

// Parses a font program and fills a face (Builtin clear). Errors: "parse font: %w",
// "parse OpenType font: %w", "read metrics: %w", "read bounds: %w".
common::Result<builtinFontFace> loadRawFont(std::string_view label, std::shared_ptr<const std::string> data,
                                            bool fixedPitch, bool italic);

// Trimmed; A-Z, a-z, 0-9, "-" and "_" kept, spaces turned into "-", everything else
// dropped; "ZEVOFont" when nothing is left.
std::string sanitizePDFName(std::string_view name);

// Subsetting is allowed unless fsType bit 0x0100 (no subsetting) is set.
inline bool allowPDFTrueTypeSubsetting(const builtinFontFace& f) { return (f.EmbeddingFSType & 0x0100) == 0; }

// A value in font units in thousandths of an em: (v x 1000 + upem / 2) / upem,
// truncating; v itself when upem is not positive.
inline int fontUnitsToPDFWidth(std::int64_t v, int unitsPerEm) {
    if (unitsPerEm <= 0) return static_cast<int>(v);
    return static_cast<int>((v * 1000 + unitsPerEm / 2) / unitsPerEm);
}

// The built-in families.
struct builtinFamily {
    std::shared_ptr<const builtinFontFace> Regular, Bold, Italic, BoldIt;
    const std::shared_ptr<const builtinFontFace>& match(bool bold, bool italic) const {
        return bold ? (italic ? BoldIt : Bold) : (italic ? Italic : Regular);
    }
};

// Loads the thirteen built-in faces once per process; every call returns the first
// call's outcome ("load builtin font %s: %w").
common::Status initBuiltinFonts();
// The built-in family a family name maps to (the families are empty until
// initBuiltinFonts succeeded).
const builtinFamily& builtinFamilyFor(std::string_view fontFamily);
// The shared master face for a family name and variant, inflated and parsed when it is
// first asked for (a failure, "load builtin font %s: %w", is kept for every later call);
// callers copy it before setting a key.
common::Result<std::shared_ptr<const builtinFontFace>> builtinFont(std::string_view fontFamily, bool bold,
                                                                   bool italic);

// Gzip decompression of a whole font program.
common::Result<std::string> gunzipFont(std::string_view data);
common::Result<builtinFontFace> loadBuiltinFont(std::string_view label, std::string_view gzData, bool fixedPitch,
                                                bool italic);

}  // namespace zevo::convert::pdf::fonts
