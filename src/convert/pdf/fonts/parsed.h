// A font program parsed for layout: the sfnt checks of our own, then HarfBuzz over the
// same bytes for the character map, advances, glyph extents, name records and shaping.
// Header metrics are read from the raw head, hhea and OS/2 tables.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"

struct hb_font_t;

namespace zevo::convert::pdf::fonts {

// The bytes of one table of an sfnt file by its four-letter tag, or nothing when the
// file has no such table or the table's range lies beyond the data. Collections and
// wrapped formats are not recognised.
std::optional<std::string_view> rawTTFTable(std::string_view data, std::string_view tag);

// The OS/2 fsType embedding permissions; 0 without an OS/2 table of at least 10 bytes.
std::uint16_t fontEmbeddingFSType(std::string_view data);

// Header metrics in font units.
struct fontHeaderMetrics {
    int UnitsPerEm = 0;
    int Ascent = 0;     // hhea ascender
    int Descent = 0;    // hhea descender, negative
    int CapHeight = 0;  // OS/2 sCapHeight (version 2 and later), else the top of "H"
};

// One parsed font program, shared by every face copy made from it. Immutable and safe
// to use from several threads (HarfBuzz fonts are).
class parsedFont {
public:
    ~parsedFont();
    parsedFont(const parsedFont&) = delete;
    parsedFont& operator=(const parsedFont&) = delete;

    // Checks that data is a plain sfnt font (TrueType or OpenType; not a collection,
    // WOFF, WOFF2 or EOT) with the tables layout needs, then opens it with HarfBuzz.
    // Errors read "parse font: ..." (our checks) or "parse OpenType font: ...".
    static common::Result<std::shared_ptr<const parsedFont>> Parse(std::shared_ptr<const std::string> data);

    std::string_view Data() const { return *data_; }
    const std::shared_ptr<const std::string>& SharedData() const { return data_; }
    int NumGlyphs() const { return numGlyphs_; }

    // Metrics from the raw tables: "read metrics: ..." when hhea or the units per em
    // are unusable.
    common::Result<fontHeaderMetrics> Metrics() const;
    // head xMin, yMin, xMax, yMax: "read bounds: ..." when head is too short.
    common::Result<std::array<int, 4>> Bounds() const;
    // The PostScript name record (name id 6), or "".
    std::string PostScriptName() const;

    // The character map's glyph for a code point; 0 when there is none, also when the
    // map names a glyph the font does not have.
    std::uint16_t GlyphIndex(char32_t r) const;
    // The horizontal advance in 26.6 font units.
    common::Result<std::int32_t> Advance26_6(std::uint32_t gid) const;
    // Glyph extents in 26.6 font units: x bearing, y bearing (top, y up), width,
    // height (negative downwards). False for a glyph without outline.
    bool Extents26_6(std::uint32_t gid, std::array<std::int32_t, 4>& out) const;

    // HarfBuzz's font at a scale of 64 x units per em (results in 26.6 font units).
    hb_font_t* HBFont() const { return font_; }

private:
    parsedFont() = default;
    std::shared_ptr<const std::string> data_;
    hb_font_t* font_ = nullptr;
    int numGlyphs_ = 0;
};

// 26.6 fixed point to whole units: half up (v + 32) >> 6, so negative halves move
// toward zero; and half away from zero.
inline int round26_6(std::int32_t v) { return static_cast<int>((std::int64_t(v) + 32) >> 6); }
inline int round26_6AwayFromZero(std::int32_t v) {
    return v < 0 ? -static_cast<int>((-std::int64_t(v) + 32) >> 6) : static_cast<int>((std::int64_t(v) + 32) >> 6);
}

}  // namespace zevo::convert::pdf::fonts
