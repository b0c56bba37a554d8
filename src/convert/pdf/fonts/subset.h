// The TrueType subsetter: cuts a font with a glyf table down to .notdef, the glyphs a
// PDF uses and every glyph their composites refer to, renumbered densely in that order.
// glyf, loca, hmtx, cmap, post, maxp, hhea and head are rebuilt, the layout tables and
// the glyph-indexed tables that are not renumbered are dropped, the rest is copied,
// and the file is written with fresh table checksums and the head checksum adjustment.
//
// The font bytes come from books and are not trusted: every offset and length is
// checked in 64-bit arithmetic before it is used, and the walk over composite glyphs
// keeps its own stack and marks visited glyphs, so neither a deep chain of composites
// nor a cycle can exhaust anything.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace zevo::convert::pdf::fonts {

// One used glyph as the subsetter sees it: its id in the input font and the code point
// it stands for (0 when none).
struct subsetGlyph {
    std::uint16_t GlyphID = 0;
    std::int32_t Rune = 0;
};

// One table of the input font. Data views the font bytes.
struct ttfTableRecord {
    std::string Tag;
    std::uint32_t Checksum = 0;
    std::uint32_t Offset = 0;
    std::uint32_t Length = 0;
    std::string_view Data;
};

struct ttfSubsetTables {
    std::uint32_t ScalerType = 0;  // the first four bytes of the file
    std::map<std::string, ttfTableRecord> Records;  // a tag that occurs twice keeps its last record
};

struct trueTypeFontSubset {
    std::string Data;                                // the subset font file
    std::map<std::uint16_t, std::uint16_t> GlyphMap;  // input glyph id -> subset glyph id
};

struct ttfCmapEntry {
    std::uint16_t Code = 0;
    std::uint16_t GID = 0;
};

// Subsets the font to the used glyphs (ascending by glyph id, each id once). The
// second value is false, with no error, only for a font without a glyf table, which
// is then not subset.
common::Result<std::pair<trueTypeFontSubset, bool>> subsetTrueTypeFont(std::string_view font,
                                                                       std::span<const subsetGlyph> used);

// The steps, each usable alone.
common::Result<ttfSubsetTables> parseTTFTables(std::string_view font);
common::Result<std::vector<std::uint64_t>> parseLocaOffsets(std::string_view loca, int numGlyphs, int format);
common::Result<std::vector<std::uint16_t>> collectSubsetGlyphOrder(std::string_view glyf,
                                                                   const std::vector<std::uint64_t>& offsets,
                                                                   int numGlyphs, std::span<const subsetGlyph> used);
common::Status compositeGlyphDependencies(std::string_view glyf, const std::vector<std::uint64_t>& offsets,
                                          std::uint32_t gid, std::vector<std::uint16_t>& components);
// glyphMap: input glyph id -> subset glyph id, -1 for glyphs not in the subset.
common::Result<std::pair<std::string, std::string>> buildCompactSubsetGlyfLoca(
    std::string_view glyf, const std::vector<std::uint64_t>& offsets, std::span<const std::uint16_t> order,
    std::span<const std::int32_t> glyphMap, int format);
common::Status rewriteCompositeGlyphReferences(std::string& glyph, std::span<const std::int32_t> glyphMap,
                                               std::uint32_t gid);
common::Result<std::string> buildCompactSubsetHmtx(std::string_view hmtx, std::span<const std::uint16_t> order,
                                                   int numberOfHMetrics);
// The advance and left side bearing of an input glyph.
common::Result<std::pair<std::uint16_t, std::int16_t>> hmtxMetric(std::string_view hmtx, int gid,
                                                                  int numberOfHMetrics);
std::string buildCompactSubsetCmap(std::span<const subsetGlyph> used, std::span<const std::int32_t> glyphMap);
common::Result<std::string> encodeLocaOffsets(const std::vector<std::uint64_t>& offsets, int format);
// Writes the tables in the order given; checksums, offsets and lengths are computed
// from their data.
common::Result<std::string> writeTTFWithChecksums(const std::vector<ttfTableRecord>& records,
                                                  std::uint32_t scalerType);

bool dropTrueTypeSubsetTable(std::string_view tag);
std::string buildSubsetPostTable(std::string_view post);
// searchRange, entrySelector, rangeShift of a table directory and of a format 4 cmap.
std::array<std::uint16_t, 3> ttfSearchParams(int numTables);
std::array<std::uint16_t, 3> ttfCmapSearchParams(int segCount);
std::uint32_t tableChecksum(std::string_view data);
inline std::uint64_t align4(std::uint64_t v) { return (v + 3) & ~std::uint64_t(3); }

}  // namespace zevo::convert::pdf::fonts
