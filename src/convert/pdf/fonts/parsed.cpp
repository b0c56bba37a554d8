/*
 * Checks a font's table directory by hand, then opens the same bytes with HarfBuzz. Parse runs
 * sfntProblem, then the library check, and only then creates HarfBuzz objects. Metrics and Bounds
 * go back to the raw tables through rawTTFTable, while the name and glyph methods ask font_. Both
 * routes read the one buffer that data_ keeps alive.
 */
#include "convert/pdf/fonts/parsed.h"

#include <hb-ot.h>
#include <hb.h>

#include "convert/pdf/fonts/harfbuzz_load.h"
#include "convert/pdf/fonts/sfnt.h"

namespace zevo::convert::pdf::fonts {

using common::Error;
using common::Fail;
using common::Failf;
using common::Result;

// Returns a view into data, so the caller must keep the bytes alive. The first record with the tag
// decides: if its range does not fit, later records are not tried.
std::optional<std::string_view> rawTTFTable(std::string_view data, std::string_view tag) {
    if (tag.size() != 4 || data.size() < sfnt::kOffsetTableSize) return std::nullopt;
    std::uint64_t numTables = sfnt::U16(data, 4);
    for (std::uint64_t i = 0; i < numTables; ++i) {
        std::uint64_t at = sfnt::kOffsetTableSize + sfnt::kTableRecordSize * i;
        if (at + sfnt::kTableRecordSize > data.size()) break;
        if (data.substr(at, 4) != tag) continue;
        // Held in 64 bits so the sum cannot wrap: offset 0xFFFFFFFF plus length 2 would be 1 in 32
        // bits and pass the bounds test.
        std::uint64_t offset = sfnt::U32(data, at + 8), length = sfnt::U32(data, at + 12);
        if (offset + length > data.size()) return std::nullopt;
        return data.substr(offset, length);
    }
    return std::nullopt;
}

std::uint16_t fontEmbeddingFSType(std::string_view data) {
    auto os2 = rawTTFTable(data, "OS/2");
    // fsType fills bytes 8 and 9, hence the minimum of ten. The fallback 0 leaves the
    // no-subsetting bit clear, so such a font may be subset.
    if (!os2 || os2->size() < 10) return 0;
    return sfnt::U16(*os2, 8);
}

namespace {

// Why data is not a plain sfnt font, or "".
std::string sfntProblem(std::string_view data) {
    if (data.size() < sfnt::kOffsetTableSize) return "font data too short";
    std::uint32_t version = sfnt::U32(data, 0);
    switch (version) {
        case 0x00010000u:  // TrueType outlines
        case 0x74727565u:  // 'true' (Apple TrueType)
        case 0x4F54544Fu:  // 'OTTO' (CFF outlines)
            break;
        case 0x74746366u:  // 'ttcf'
            return "font collections are not supported";
        case 0x774F4646u:  // 'wOFF'
        case 0x774F4632u:  // 'wOF2'
            return "WOFF and WOFF2 fonts are not supported";
        default:
            return fmt::format("not a TrueType or OpenType font (sfnt version 0x{:08X})", version);
    }
    std::uint64_t numTables = sfnt::U16(data, 4);
    // The whole directory must fit before the loop reads its records: ten tables need 12 + 16 x 10
    // = 172 bytes.
    if (data.size() < sfnt::kOffsetTableSize + sfnt::kTableRecordSize * numTables)
        return "font table directory exceeds data length";
    for (std::uint64_t i = 0; i < numTables; ++i) {
        std::uint64_t at = sfnt::kOffsetTableSize + sfnt::kTableRecordSize * i;
        std::uint64_t offset = sfnt::U32(data, at + 8), length = sfnt::U32(data, at + 12);
        if (offset + length > data.size())
            return fmt::format("font table {} exceeds data length", data.substr(at, 4));
    }
    for (std::string_view tag : {"cmap", "head", "hhea", "hmtx", "maxp"})
        if (!rawTTFTable(data, tag)) return fmt::format("missing required table {}", tag);
    auto maxp = *rawTTFTable(data, "maxp");
    if (maxp.size() < 6) return "maxp table too short";
    // Guarantees that glyph 0 exists, which GlyphIndex relies on as its fallback. Parse also reads
    // this count again without checking the table.
    if (sfnt::U16(maxp, 4) == 0) return "font has no glyphs";
    return "";
}

}  // namespace

parsedFont::~parsedFont() {
    // font_ is still null when Parse gives up early. The bytes outlive this call, because data_ is
    // released only after the destructor body.
    if (font_) hb_font_destroy(font_);
}

Result<std::shared_ptr<const parsedFont>> parsedFont::Parse(std::shared_ptr<const std::string> data) {
    if (!data) return Failf("parse font: no font data");
    if (auto why = sfntProblem(*data); !why.empty()) return Fail(Error("parse font: " + why));

    // Asked before the first HarfBuzz call, so a library that failed to load is reported with its
    // own reason and not as the generic face failure below.
    if (auto why = harfbuzzLoadError(); !why.empty()) return Fail(Error("parse OpenType font: " + why));

    std::shared_ptr<parsedFont> f(new parsedFont());
    f->data_ = std::move(data);
    f->numGlyphs_ = sfnt::U16(*rawTTFTable(*f->data_, "maxp"), 4);
    // The blob borrows the bytes without copying and has no destroy callback, so data_ must live
    // as long as font_.
    hb_blob_t* blob = hb_blob_create(f->data_->data(), static_cast<unsigned>(f->data_->size()),
                                     HB_MEMORY_MODE_READONLY, nullptr, nullptr);
    hb_face_t* face = hb_face_create(blob, 0);
    // The face holds its own reference to the blob, so the local one is dropped here; the font
    // does the same for the face below.
    hb_blob_destroy(blob);
    // HarfBuzz signals failure with its shared empty object, so a null test would miss it.
    if (face == hb_face_get_empty()) {
        hb_face_destroy(face);
        return Failf("parse OpenType font: the shaping face could not be made");
    }
    f->font_ = hb_font_create(face);
    hb_face_destroy(face);
    if (f->font_ == hb_font_get_empty()) {
        f->font_ = nullptr;
        return Failf("parse OpenType font: the shaping font could not be made");
    }
    int upem = static_cast<int>(hb_face_get_upem(hb_font_get_face(f->font_)));
    // Makes one font unit equal 64: at 1000 units per em the scale is 64000, and an advance of 600
    // units comes back as 38400. It must precede the next call, after which the font ignores
    // changes.
    hb_font_set_scale(f->font_, upem * 64, upem * 64);
    hb_font_make_immutable(f->font_);
    return std::shared_ptr<const parsedFont>(std::move(f));
}

Result<fontHeaderMetrics> parsedFont::Metrics() const {
    auto head = rawTTFTable(*data_, "head");
    auto hhea = rawTTFTable(*data_, "hhea");
    if (!head || head->size() < 20) return Failf("read metrics: head table too short");
    if (!hhea || hhea->size() < 36) return Failf("read metrics: hhea table too short");
    fontHeaderMetrics m;
    m.UnitsPerEm = sfnt::U16(*head, 18);
    if (m.UnitsPerEm < 16 || m.UnitsPerEm > 16384) return Failf("read metrics: invalid units per em {}", m.UnitsPerEm);
    m.Ascent = sfnt::I16(*hhea, 4);
    int descent = sfnt::I16(*hhea, 6);
    // Some fonts store the descender as a positive depth; 250 becomes -250 so that below the
    // baseline is negative.
    m.Descent = descent > 0 ? -descent : descent;
    auto os2 = rawTTFTable(*data_, "OS/2");
    // sCapHeight fills bytes 88 and 89 and exists from table version 2 on.
    if (os2 && os2->size() >= 90 && sfnt::U16(*os2, 0) >= 2) {
        m.CapHeight = sfnt::I16(*os2, 88);
    } else if (std::array<std::int32_t, 4> ext{}; Extents26_6(GlyphIndex(U'H'), ext)) {
        // ext[1] is the glyph's top edge: 45696 gives 714 units. A font that does not map "H" is
        // measured by glyph 0, and CapHeight stays 0 if no extents are found.
        m.CapHeight = round26_6(ext[1]);
    }
    return m;
}

Result<std::array<int, 4>> parsedFont::Bounds() const {
    auto head = rawTTFTable(*data_, "head");
    if (!head || head->size() < 54) return Failf("read bounds: head table too short");
    return std::array<int, 4>{sfnt::I16(*head, 36), sfnt::I16(*head, 38), sfnt::I16(*head, 40), sfnt::I16(*head, 42)};
}

std::string parsedFont::PostScriptName() const {
    hb_face_t* face = hb_font_get_face(font_);
    // The first call only asks for the length, which excludes the terminator. The second needs
    // room for it, hence size + 1, and sets len to the bytes written without it.
    unsigned size = hb_ot_name_get_utf8(face, HB_OT_NAME_ID_POSTSCRIPT_NAME, HB_LANGUAGE_INVALID, nullptr, nullptr);
    if (size == 0) return "";
    std::string name(size + 1, '\0');
    unsigned len = size + 1;
    hb_ot_name_get_utf8(face, HB_OT_NAME_ID_POSTSCRIPT_NAME, HB_LANGUAGE_INVALID, &len, name.data());
    name.resize(len);
    return name;
}

std::uint16_t parsedFont::GlyphIndex(char32_t r) const {
    hb_codepoint_t g = 0;
    // numGlyphs_ comes from a 16-bit field, so an index below it fits the narrowing cast.
    if (!hb_font_get_nominal_glyph(font_, r, &g) || g >= static_cast<hb_codepoint_t>(numGlyphs_)) return 0;
    return static_cast<std::uint16_t>(g);
}

Result<std::int32_t> parsedFont::Advance26_6(std::uint32_t gid) const {
    if (gid >= static_cast<std::uint32_t>(numGlyphs_)) return Failf("glyph {} is beyond the font's {} glyphs", gid, numGlyphs_);
    return hb_font_get_glyph_h_advance(font_, gid);
}

bool parsedFont::Extents26_6(std::uint32_t gid, std::array<std::int32_t, 4>& out) const {
    hb_glyph_extents_t e{};
    if (!hb_font_get_glyph_extents(font_, gid, &e)) return false;
    // out is written only on success. With y pointing up, the bottom edge is y bearing plus the
    // negative height.
    out = {e.x_bearing, e.y_bearing, e.width, e.height};
    return true;
}

}  // namespace zevo::convert::pdf::fonts
