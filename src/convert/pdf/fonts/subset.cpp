/*
 * Cuts a TrueType font down to the glyphs a document uses and renumbers them without gaps. The
 * table directory is parsed first, then a walk over the used glyphs and the components they refer
 * to fixes the new glyph order. That order, with its inverse from old id to new id, drives the
 * rebuilding of glyf, loca, hmtx and cmap, so these must agree on it. Counts in maxp and hhea are
 * patched to match, tables tied to the old numbering are dropped, and the rest are copied. The
 * writer then lays out the file and computes its checksums last, because they depend on the final
 * bytes.
 */
#include "convert/pdf/fonts/subset.h"

#include <algorithm>
#include <bit>

#include "convert/pdf/fonts/sfnt.h"

namespace zevo::convert::pdf::fonts {

using common::Fail;
using common::Failf;
using common::Result;
using common::Status;

namespace {

// Values of the loca format field in head: short entries are 16 bits and hold half the offset,
// long entries are 32 bits and hold the offset itself.
constexpr int kLocaShort = 0;
constexpr int kLocaLong = 1;

// Composite glyph component flags.
constexpr std::uint16_t kArg1And2AreWords = 0x0001;
// The three scale flags give the size of the transform after the arguments: one, two or four
// 16-bit numbers.
constexpr std::uint16_t kWeHaveAScale = 0x0008;
constexpr std::uint16_t kMoreComponents = 0x0020;
constexpr std::uint16_t kWeHaveAnXAndYScale = 0x0040;
constexpr std::uint16_t kWeHaveATwoByTwo = 0x0080;

// A format 4 subtable's length is 16 bits: 16 + 8 x segCount bytes at most 65535, so
// at most 8189 segments, the last being the closing 0xFFFF one.
constexpr std::size_t kMaxCmapEntries = 8188;

// The bytes of glyph gid, checked against the glyf table.
Result<std::string_view> glyphBytes(std::string_view glyf, const std::vector<std::uint64_t>& offsets,
                                    std::uint32_t gid) {
    // The offsets hold one entry more than there are glyphs, since a glyph ends where the next
    // begins. With 3 glyphs there are 4 offsets: gid 2 reads entries 2 and 3, and gid 3 is
    // refused. Widening to 64 bits keeps the addition from wrapping.
    if (std::uint64_t(gid) + 1 >= offsets.size()) return Failf("glyph {} has invalid loca offsets", gid);
    std::uint64_t start = offsets[gid], end = offsets[gid + 1];
    if (end < start || end > glyf.size()) return Failf("glyph {} has invalid loca offsets", gid);
    // Equal offsets give an empty view, which is a valid glyph without an outline, such as a
    // space; callers test for it before reading a header.
    return glyf.substr(start, end - start);
}

// Walks the component records of a composite glyph (numberOfContours < 0), calling
// fn(offset of the record, glyph index) for each.
template <typename Fn>
Status forEachComponent(std::string_view glyph, std::uint32_t gid, Fn&& fn) {
    // Records start after the 10-byte glyph header: the contour count and four bounding box
    // values, 16 bits each.
    std::uint64_t pos = 10;
    for (;;) {
        if (glyph.size() < pos + 4) return Failf("composite glyph {} component truncated", gid);
        std::uint16_t flags = sfnt::U16(glyph, pos);
        std::uint16_t index = sfnt::U16(glyph, pos + 2);
        // The flags and index are already read here, so fn may overwrite the index in place
        // without upsetting the walk.
        if (auto st = fn(pos, index); !st) return st;
        // Flags and index take 4 bytes, then two arguments of one or two bytes each. With word
        // arguments and a single scale the record is 4 + 4 + 2 = 10 bytes. A wrong size here would
        // make the next record be read from the middle of this one.
        std::uint64_t size = 4 + ((flags & kArg1And2AreWords) ? 4 : 2);
        if (flags & kWeHaveAScale) size += 2;
        else if (flags & kWeHaveAnXAndYScale) size += 4;
        else if (flags & kWeHaveATwoByTwo) size += 8;
        pos += size;
        if (pos > glyph.size()) return Failf("composite glyph {} component data truncated", gid);
        // Whatever follows the last record, such as hinting instructions, is not looked at. The
        // loop ends even on bad data, as pos grows by at least 6 each round and is checked against
        // the glyph's size.
        if (!(flags & kMoreComponents)) return {};
    }
}

}  // namespace

// Reads the directory into records keyed by tag, after checking that the whole directory and each
// table's range lie inside the font. Stored checksums are kept but not verified.
Result<ttfSubsetTables> parseTTFTables(std::string_view font) {
    if (font.size() < sfnt::kOffsetTableSize) return Failf("font data too short");
    std::uint64_t numTables = sfnt::U16(font, 4);
    if (font.size() < sfnt::kOffsetTableSize + sfnt::kTableRecordSize * numTables)
        return Failf("font table directory exceeds data length");
    ttfSubsetTables t;
    t.ScalerType = sfnt::U32(font, 0);
    for (std::uint64_t i = 0; i < numTables; ++i) {
        std::size_t at = sfnt::kOffsetTableSize + sfnt::kTableRecordSize * i;
        ttfTableRecord r;
        r.Tag = std::string(font.substr(at, 4));
        r.Checksum = sfnt::U32(font, at + 4);
        r.Offset = sfnt::U32(font, at + 8);
        r.Length = sfnt::U32(font, at + 12);
        // The sum is taken in 64 bits, so a large offset plus a large length cannot wrap around
        // and pass the check.
        if (std::uint64_t(r.Offset) + r.Length > font.size()) return Failf("font table {} exceeds data length", r.Tag);
        r.Data = font.substr(r.Offset, r.Length);
        // A tag that occurs twice keeps its last record. The key is copied from r.Tag before the
        // assignment moves r.
        t.Records[r.Tag] = std::move(r);
    }
    return t;
}

// Returns numGlyphs + 1 byte offsets into glyf whatever the format, so later code need not know
// how they were stored. A short entry of 7 becomes offset 14. Order and range are left to
// glyphBytes, which checks them glyph by glyph.
Result<std::vector<std::uint64_t>> parseLocaOffsets(std::string_view loca, int numGlyphs, int format) {
    std::uint64_t n = std::uint64_t(std::max(numGlyphs, 0)) + 1;
    std::vector<std::uint64_t> offsets;
    if (format == kLocaShort) {
        if (loca.size() < 2 * n) return Failf("short loca table too small");
        offsets.resize(n);
        for (std::uint64_t i = 0; i < n; ++i) offsets[i] = std::uint64_t(sfnt::U16(loca, 2 * i)) * 2;
    } else if (format == kLocaLong) {
        if (loca.size() < 4 * n) return Failf("long loca table too small");
        offsets.resize(n);
        for (std::uint64_t i = 0; i < n; ++i) offsets[i] = sfnt::U32(loca, 4 * i);
    } else {
        return Failf("unsupported loca format {}", format);
    }
    return offsets;
}

// Fills components with the direct components of one glyph, in record order and with repeats. The
// vector is cleared first, so a caller can reuse it; empty and simple glyphs leave it empty.
Status compositeGlyphDependencies(std::string_view glyf, const std::vector<std::uint64_t>& offsets,
                                  std::uint32_t gid, std::vector<std::uint16_t>& components) {
    components.clear();
    auto glyph = glyphBytes(glyf, offsets, gid);
    if (!glyph) return Fail(glyph.error());
    if (glyph->empty()) return {};
    if (glyph->size() < 10) return Failf("glyph {} data too short", gid);
    // A contour count of zero or more marks a simple glyph; a negative one marks a composite.
    if (sfnt::I16(*glyph, 0) >= 0) return {};
    return forEachComponent(*glyph, gid, [&](std::uint64_t, std::uint16_t index) -> Status {
        components.push_back(index);
        return {};
    });
}

// The position of a glyph in the result is its new id. If glyph 5 is used and is built from 7 and
// 9, both simple, the order is 0, 5, 7, 9, and glyph 5 becomes 1.
Result<std::vector<std::uint16_t>> collectSubsetGlyphOrder(std::string_view glyf,
                                                           const std::vector<std::uint64_t>& offsets, int numGlyphs,
                                                           std::span<const subsetGlyph> used) {
    // A depth-first walk in preorder, components in their order: popping a glyph and
    // pushing its components in reverse visits exactly what the recursive walk visits,
    // in the same order, with memory bounded by the component records read (each glyph
    // is read once).
    std::vector<std::uint16_t> order;
    std::vector<bool> visited(std::size_t(std::max(numGlyphs, 0)), false);
    std::vector<std::uint32_t> stack;
    std::vector<std::uint16_t> components;
    auto walk = [&](std::uint32_t root) -> Status {
        stack.push_back(root);
        while (!stack.empty()) {
            std::uint32_t g = stack.back();
            stack.pop_back();
            // Applies to used ids and component indexes alike, and must come before visited is
            // indexed.
            if (g >= visited.size()) return Failf("composite glyph reference {} out of range", g);
            // A glyph can be on the stack several times, through shared components or repeated
            // use, and gets its place at the first pop. This also ends the walk when composites
            // refer to each other in a circle.
            if (visited[g]) continue;
            visited[g] = true;
            order.push_back(static_cast<std::uint16_t>(g));
            if (auto st = compositeGlyphDependencies(glyf, offsets, g, components); !st) return st;
            for (auto it = components.rbegin(); it != components.rend(); ++it) stack.push_back(*it);
        }
        return {};
    };
    // Glyph 0 is the missing-glyph shape in TrueType and has to stay at id 0, so it is walked
    // before the used glyphs.
    if (numGlyphs > 0)
        if (auto st = walk(0); !st) return Fail(st.error());
    for (const auto& g : used)
        if (auto st = walk(g.GlyphID); !st) return Fail(st.error());
    return order;
}

// Replaces old component ids by new ones in a copy of the glyph. Each component must have a place
// in glyphMap, where -1 means not in the subset; collectSubsetGlyphOrder provides this by
// following components. On failure the copy may be partly rewritten and must be discarded.
Status rewriteCompositeGlyphReferences(std::string& glyph, std::span<const std::int32_t> glyphMap,
                                       std::uint32_t gid) {
    if (glyph.size() < 10) return Failf("glyph {} data too short", gid);
    if (sfnt::I16(glyph, 0) >= 0) return {};
    return forEachComponent(glyph, gid, [&](std::uint64_t pos, std::uint16_t index) -> Status {
        if (index >= glyphMap.size() || glyphMap[index] < 0)
            return Failf("composite glyph {} component {} missing from subset", gid, index);
        // The new index takes the same two bytes, so the record offsets and the view being walked
        // stay valid.
        sfnt::PutU16(glyph, pos + 2, static_cast<std::uint32_t>(glyphMap[index]));
        return {};
    });
}

// Copies the glyphs in their new order and builds the loca table that matches. Returns glyf first,
// then loca.
Result<std::pair<std::string, std::string>> buildCompactSubsetGlyfLoca(std::string_view glyf,
                                                                       const std::vector<std::uint64_t>& offsets,
                                                                       std::span<const std::uint16_t> order,
                                                                       std::span<const std::int32_t> glyphMap,
                                                                       int format) {
    if (format != kLocaShort && format != kLocaLong) return Failf("unsupported loca format {}", format);
    std::string out;
    std::vector<std::uint64_t> newOffsets;
    newOffsets.reserve(order.size() + 1);
    std::string copy;
    for (std::uint16_t g : order) {
        // An empty glyph adds no bytes, so the next glyph gets the same offset and the empty one
        // keeps its zero length.
        newOffsets.push_back(out.size());
        auto bytes = glyphBytes(glyf, offsets, g);
        if (!bytes) return Fail(bytes.error());
        if (!bytes->empty()) {
            copy.assign(*bytes);
            if (auto st = rewriteCompositeGlyphReferences(copy, glyphMap, g); !st) return Fail(st.error());
            out += copy;
            // Short loca stores offsets halved, so each glyph must end on an even byte: a 13-byte
            // glyph is padded to 14, and the next entry is stored as 7.
            if (format == kLocaShort && out.size() % 2) out += '\0';
        }
        // Offsets past what the loca format can hold fail here already, before
        // the rest of the glyphs is copied.
        if (format == kLocaShort && out.size() > 0x1FFFF) return Failf("subset glyf offsets do not fit short loca format");
    }
    // The closing offset gives the last glyph its end; loca needs one entry more than there are
    // glyphs.
    newOffsets.push_back(out.size());
    auto loca = encodeLocaOffsets(newOffsets, format);
    if (!loca) return Fail(loca.error());
    return std::pair{std::move(out), std::move(*loca)};
}

// The inverse of parseLocaOffsets. It fails instead of truncating an offset the format cannot
// hold.
Result<std::string> encodeLocaOffsets(const std::vector<std::uint64_t>& offsets, int format) {
    std::string out;
    if (format == kLocaShort) {
        out.reserve(offsets.size() * 2);
        for (auto o : offsets) {
            // The largest offset that fits is 0x1FFFE, stored as 0xFFFF.
            if (o % 2 || o > 0x1FFFF) return Failf("subset glyf offsets do not fit short loca format");
            sfnt::AppendU16(out, static_cast<std::uint32_t>(o / 2));
        }
    } else if (format == kLocaLong) {
        out.reserve(offsets.size() * 4);
        for (auto o : offsets) {
            if (o > 0xFFFFFFFFu) return Failf("subset glyf offsets do not fit long loca format");
            sfnt::AppendU32(out, static_cast<std::uint32_t>(o));
        }
    } else {
        return Failf("unsupported loca format {}", format);
    }
    return out;
}

// Returns a glyph's advance width and left side bearing. The table starts with numberOfHMetrics
// full pairs; glyphs after those store just a bearing and share the last pair's advance.
Result<std::pair<std::uint16_t, std::int16_t>> hmtxMetric(std::string_view hmtx, int gid, int numberOfHMetrics) {
    if (gid < 0) return Failf("invalid glyph id {}", gid);
    std::uint64_t g = std::uint64_t(gid), n = std::uint64_t(std::max(numberOfHMetrics, 0));
    if (g < n) {
        if (hmtx.size() < 4 * (g + 1)) return Failf("hmtx metric for glyph {} truncated", gid);
        return std::pair{sfnt::U16(hmtx, 4 * g), sfnt::I16(hmtx, 4 * g + 2)};
    }
    if (n == 0 || hmtx.size() < 4 * n) return Failf("hmtx metric for glyph {} truncated", gid);
    // With 3 full pairs, glyph 5 has its bearing at 4 * 3 + 2 * (5 - 3) = 16 and its advance in
    // the last pair, at byte 8.
    std::uint64_t lsb = 4 * n + 2 * (g - n);
    if (hmtx.size() < lsb + 2) return Failf("hmtx left side bearing for glyph {} truncated", gid);
    return std::pair{sfnt::U16(hmtx, 4 * (n - 1)), sfnt::I16(hmtx, lsb)};
}

// Writes a full pair for each glyph, even where the source shared an advance, because renumbering
// breaks up the run of glyphs that shared it. The metric count in hhea must therefore equal the
// number of glyphs in order.
Result<std::string> buildCompactSubsetHmtx(std::string_view hmtx, std::span<const std::uint16_t> order,
                                           int numberOfHMetrics) {
    if (numberOfHMetrics <= 0 || hmtx.size() < 4 * std::uint64_t(numberOfHMetrics)) return Failf("invalid hmtx table");
    std::string out;
    out.reserve(order.size() * 4);
    for (std::uint16_t g : order) {
        auto m = hmtxMetric(hmtx, g, numberOfHMetrics);
        if (!m) return Fail(m.error());
        sfnt::AppendU16(out, m->first);
        sfnt::AppendU16(out, static_cast<std::uint16_t>(m->second));
    }
    return out;
}

// Binary search hints for the table directory, whose records are 16 bytes: search range, entry
// selector, range shift. For 12 tables the largest power of two is 8, giving 128, 3 and 192 - 128
// = 64.
std::array<std::uint16_t, 3> ttfSearchParams(int numTables) {
    if (numTables <= 0) return {0, 0, 0};
    unsigned p = std::bit_floor(unsigned(numTables));
    auto range = static_cast<std::uint16_t>(16 * p);
    return {range, static_cast<std::uint16_t>(std::countr_zero(p)), static_cast<std::uint16_t>(16 * numTables - range)};
}

// The same hints for cmap segments, counted in 2-byte entries. For 3 segments the power of two is
// 2, giving 4, 1 and 6 - 4 = 2.
std::array<std::uint16_t, 3> ttfCmapSearchParams(int segCount) {
    if (segCount <= 0) return {0, 0, 0};
    unsigned p = std::bit_floor(unsigned(segCount));
    auto range = static_cast<std::uint16_t>(2 * p);
    return {range, static_cast<std::uint16_t>(std::countr_zero(p)), static_cast<std::uint16_t>(2 * segCount - range)};
}

// Builds a cmap with a single format 4 subtable in which each code point is a segment of its own,
// so start and end codes are equal and no glyph array is needed.
std::string buildCompactSubsetCmap(std::span<const subsetGlyph> used, std::span<const std::int32_t> glyphMap) {
    // Used glyphs come in ascending id, so a code point several glyphs carry maps to
    // the lowest of them.
    std::vector<ttfCmapEntry> entries;
    std::vector<bool> taken(0x10000, false);
    for (const auto& g : used) {
        if (g.Rune < 1 || g.Rune > 0xFFFF || taken[std::size_t(g.Rune)]) continue;
        // Tested before the code point is marked as taken, so a glyph outside the subset does not
        // block a later one with the same code point.
        if (g.GlyphID >= glyphMap.size() || glyphMap[g.GlyphID] < 0) continue;
        taken[std::size_t(g.Rune)] = true;
        entries.push_back({static_cast<std::uint16_t>(g.Rune), static_cast<std::uint16_t>(glyphMap[g.GlyphID])});
    }
    // Format 4 segments must ascend by code, while the input is ordered by glyph id. Sorting
    // before the cut below also means the lowest code points are the ones kept.
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.Code < b.Code; });
    // The embedded program's cmap serves nothing the PDF draws (text is drawn by CID),
    // so code points beyond what one format 4 subtable can hold are left out.
    if (entries.size() > kMaxCmapEntries) entries.resize(kMaxCmapEntries);

    int segCount = int(entries.size()) + 1;
    auto [searchRange, entrySelector, rangeShift] = ttfCmapSearchParams(segCount);
    std::string out;
    out.reserve(12 + 16 + 8 * std::size_t(segCount));
    sfnt::AppendU16(out, 0);   // version
    sfnt::AppendU16(out, 1);   // numTables
    sfnt::AppendU16(out, 3);   // platform: Windows
    sfnt::AppendU16(out, 1);   // encoding: Unicode BMP
    sfnt::AppendU32(out, 12);  // subtable offset
    sfnt::AppendU16(out, 4);
    // The subtable's length: two entries plus the closing segment make 3 segments, so 16 + 24 = 40
    // bytes.
    sfnt::AppendU16(out, static_cast<std::uint32_t>(16 + 8 * segCount));
    sfnt::AppendU16(out, 0);  // language
    sfnt::AppendU16(out, static_cast<std::uint32_t>(2 * segCount));
    sfnt::AppendU16(out, searchRange);
    sfnt::AppendU16(out, entrySelector);
    sfnt::AppendU16(out, rangeShift);
    for (const auto& e : entries) sfnt::AppendU16(out, e.Code);  // endCode
    sfnt::AppendU16(out, 0xFFFF);
    sfnt::AppendU16(out, 0);                                      // reservedPad
    for (const auto& e : entries) sfnt::AppendU16(out, e.Code);  // startCode
    sfnt::AppendU16(out, 0xFFFF);
    // A reader adds the delta to the code modulo 65536. Code 0x41 for glyph 3 stores 0xFFC2, and
    // 0x41 + 0xFFC2 = 0x10003 wraps to 3.
    for (const auto& e : entries) sfnt::AppendU16(out, (std::uint32_t(e.GID) - e.Code) & 0xFFFF);  // idDelta
    // The closing segment's delta of 1 wraps 0xFFFF to glyph 0.
    sfnt::AppendU16(out, 1);
    // Zero tells the reader to take the glyph from the delta alone.
    for (int i = 0; i < segCount; ++i) sfnt::AppendU16(out, 0);  // idRangeOffset
    return out;
}

// Tags are compared as four characters, so the trailing space of the SVG tag counts. A table not
// listed stays in the subset, so one that holds glyph ids must be listed here or rebuilt in
// subsetTrueTypeFont.
bool dropTrueTypeSubsetTable(std::string_view tag) {
    // Layout and vertical tables, and the glyph-indexed tables the subset would have
    // to renumber (device metrics, variations, bitmaps, colour and SVG glyphs).
    static constexpr std::string_view kDropped[] = {
        "GSUB", "GPOS", "GDEF", "BASE", "JSTF", "MATH", "DSIG", "FFTM", "VORG", "vhea", "vmtx", "kern", "meta",
        "hdmx", "LTSH", "VDMX", "gvar", "HVAR", "VVAR", "EBLC", "EBDT", "EBSC", "CBLC", "CBDT", "sbix", "COLR",
        "SVG "};
    return std::find(std::begin(kDropped), std::end(kDropped), tag) != std::end(kDropped);
}

// Keeps the 32-byte header, with values such as the italic angle and underline, and sets version
// 3.0, which carries no glyph names. The names that may follow in the source are in the old glyph
// order. A table that is too short is replaced by a zeroed header.
std::string buildSubsetPostTable(std::string_view post) {
    std::string out = post.size() >= 32 ? std::string(post.substr(0, 32)) : std::string(32, '\0');
    sfnt::PutU32(out, 0, 0x00030000);
    return out;
}

// Sums the data as big-endian 32-bit words, wrapping on overflow. A tail is filled up with zero
// bytes, the same padding the writer adds: bytes 01 02 03 04 05 give 0x01020304 + 0x05000000 =
// 0x06020304.
std::uint32_t tableChecksum(std::string_view data) {
    std::uint32_t sum = 0;
    std::size_t i = 0;
    for (; i + 4 <= data.size(); i += 4) sum += sfnt::U32(data, i);
    if (i < data.size()) {
        std::uint32_t last = 0;
        for (std::size_t k = 0; k < 4; ++k)
            last = last << 8 | (i + k < data.size() ? static_cast<unsigned char>(data[i + k]) : 0u);
        sum += last;
    }
    return sum;
}

// Lays out the header, the directory and then the tables, in the order given. Checksum, offset and
// length come from each record's Data, not from its fields. The caller must pass records sorted by
// tag, and a head table whose adjustment field is already zero.
Result<std::string> writeTTFWithChecksums(const std::vector<ttfTableRecord>& records, std::uint32_t scalerType) {
    int numTables = int(records.size());
    auto [searchRange, entrySelector, rangeShift] = ttfSearchParams(numTables);
    std::size_t size = sfnt::kOffsetTableSize + sfnt::kTableRecordSize * records.size();
    for (const auto& r : records) size += align4(r.Data.size());
    std::string out;
    out.reserve(size);
    sfnt::AppendU32(out, scalerType);
    sfnt::AppendU16(out, static_cast<std::uint32_t>(numTables));
    sfnt::AppendU16(out, searchRange);
    sfnt::AppendU16(out, entrySelector);
    sfnt::AppendU16(out, rangeShift);
    // Reserves the directory, so that table data can be appended while the records are filled in
    // by position.
    out.resize(sfnt::kOffsetTableSize + sfnt::kTableRecordSize * records.size(), '\0');
    std::int64_t headAt = -1;
    for (std::size_t i = 0; i < records.size(); ++i) {
        const auto& r = records[i];
        if (r.Data.size() > 0xFFFFFFFFu || out.size() > 0xFFFFFFFFu) return Failf("font table {} exceeds data length", r.Tag);
        std::size_t at = sfnt::kOffsetTableSize + sfnt::kTableRecordSize * i;
        std::string tag = r.Tag;
        tag.resize(4, ' ');
        out.replace(at, 4, tag);
        sfnt::PutU32(out, at + 4, tableChecksum(r.Data));
        // Taken before the data is appended, so it is the table's start. The padding after each
        // table keeps these starts at multiples of 4.
        sfnt::PutU32(out, at + 8, static_cast<std::uint32_t>(out.size()));
        sfnt::PutU32(out, at + 12, static_cast<std::uint32_t>(r.Data.size()));
        if (r.Tag == "head" && r.Data.size() >= 12) headAt = std::int64_t(out.size());
        out += r.Data;
        out.resize(align4(out.size()), '\0');
    }
    if (headAt < 0) return Failf("subset font missing head checksum adjustment");
    sfnt::PutU32(out, std::size_t(headAt) + 8, 0);
    // The checksum of the whole file, taken with this field at zero, is subtracted from the
    // constant the font format prescribes, so the finished file sums to that constant. Nothing in
    // the file may change after this.
    sfnt::PutU32(out, std::size_t(headAt) + 8, 0xB1B0AFBAu - tableChecksum(out));
    return out;
}

// Returns the subset and true, or an empty subset and false when the font has no glyf table, as
// with CFF outlines. A font that has glyf but lacks a table needed to cut it is an error.
Result<std::pair<trueTypeFontSubset, bool>> subsetTrueTypeFont(std::string_view font,
                                                               std::span<const subsetGlyph> used) {
    auto tables = parseTTFTables(font);
    if (!tables) return Fail(tables.error());
    auto& recs = tables->Records;
    auto find = [&](const char* tag) -> const ttfTableRecord* {
        auto it = recs.find(tag);
        return it == recs.end() ? nullptr : &it->second;
    };
    const auto* glyf = find("glyf");
    if (!glyf) return std::pair{trueTypeFontSubset{}, false};
    const auto *loca = find("loca"), *head = find("head"), *maxp = find("maxp"), *hhea = find("hhea"),
               *hmtx = find("hmtx");
    if (!loca || !head || !maxp || !hhea || !hmtx)
        return Failf("TrueType font has glyf table but is missing loca/head/maxp/hhea/hmtx");
    // These sizes cover the fields read and patched by fixed offset below: up to byte 52 in head,
    // 6 in maxp and 36 in hhea.
    if (head->Data.size() < 54 || maxp->Data.size() < 6 || hhea->Data.size() < 36)
        return Failf("TrueType font has invalid head/maxp/hhea tables");

    // The subset keeps this format, so the copied head table goes on describing the new loca
    // correctly.
    int locaFormat = sfnt::I16(head->Data, 50);
    int numGlyphs = sfnt::U16(maxp->Data, 4);
    int numberOfHMetrics = sfnt::U16(hhea->Data, 34);
    auto offsets = parseLocaOffsets(loca->Data, numGlyphs, locaFormat);
    if (!offsets) return Fail(offsets.error());

    auto order = collectSubsetGlyphOrder(glyf->Data, *offsets, numGlyphs, used);
    if (!order) return Fail(order.error());
    if (order->size() > 65535) return Failf("TrueType subset has too many glyphs: {}", order->size());
    // The inverse of order, from old id to new id, with -1 for glyphs left out. The walk has
    // checked each id in order against numGlyphs, so the writes below stay in range.
    std::vector<std::int32_t> glyphMap(std::size_t(numGlyphs), -1);
    for (std::size_t i = 0; i < order->size(); ++i) glyphMap[(*order)[i]] = std::int32_t(i);

    auto glyfLoca = buildCompactSubsetGlyfLoca(glyf->Data, *offsets, *order, glyphMap, locaFormat);
    if (!glyfLoca) return Fail(glyfLoca.error());
    auto newHmtx = buildCompactSubsetHmtx(hmtx->Data, *order, numberOfHMetrics);
    if (!newHmtx) return Fail(newHmtx.error());
    std::string newCmap = buildCompactSubsetCmap(used, glyphMap);
    // Declared outside the loop so that the rebuilt bytes last until the file is written.
    std::string newPost;
    std::string newHead(head->Data), newMaxp(maxp->Data), newHhea(hhea->Data);
    // The checksum adjustment must be zero before the writer sums the head table, or the directory
    // would hold a checksum that includes the old font's adjustment.
    sfnt::PutU32(newHead, 8, 0);
    sfnt::PutU16(newMaxp, 4, static_cast<std::uint32_t>(order->size()));
    // Matches buildCompactSubsetHmtx, which writes a full metric pair for each glyph.
    sfnt::PutU16(newHhea, 34, static_cast<std::uint32_t>(order->size()));

    // Records come sorted by tag (byte-wise) from the map.
    std::vector<ttfTableRecord> out;
    out.reserve(recs.size());
    // Replacements are made for tables the source has; a font without cmap or post does not gain
    // one.
    for (const auto& [tag, rec] : recs) {
        if (dropTrueTypeSubsetTable(tag)) continue;
        // Checksum, offset and length stay zero here, as the writer computes them from Data.
        ttfTableRecord r{tag, 0, 0, 0, rec.Data};
        if (tag == "glyf") r.Data = glyfLoca->first;
        else if (tag == "loca") r.Data = glyfLoca->second;
        else if (tag == "hmtx") r.Data = *newHmtx;
        else if (tag == "cmap") r.Data = newCmap;
        else if (tag == "post") r.Data = newPost = buildSubsetPostTable(rec.Data);
        else if (tag == "head") r.Data = newHead;
        else if (tag == "maxp") r.Data = newMaxp;
        else if (tag == "hhea") r.Data = newHhea;
        out.push_back(std::move(r));
    }
    auto bytes = writeTTFWithChecksums(out, tables->ScalerType);
    if (!bytes) return Fail(bytes.error());
    trueTypeFontSubset result;
    result.Data = std::move(*bytes);
    // Gives the caller the new id for each old one, including glyph 0 and components that were
    // pulled in without being used directly.
    for (std::size_t i = 0; i < order->size(); ++i)
        result.GlyphMap.emplace((*order)[i], static_cast<std::uint16_t>(i));
    return std::pair{std::move(result), true};
}

}  // namespace zevo::convert::pdf::fonts
