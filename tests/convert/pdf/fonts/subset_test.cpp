/*
 * Builds small TrueType fonts in memory, runs them through the subsetter and checks the bytes that
 * come back. A font description is turned into named tables, the tables into a font file, and
 * tests break either the description or the finished tables, depending on what must be wrong. Most
 * results are read back with the big-endian loaders and raw table lookups, and one test asks
 * fontTools for a second opinion. Steps such as the character map, the loca encoding and the
 * metric lookup are also called directly, to reach results that a whole run does not show. The
 * sample font and its list of used glyphs are shared constants of several tests, so a change there
 * moves the expected numbers in them.
 */
#include "convert/pdf/fonts/subset.h"

#include <gtest/gtest.h>

#include <functional>

#include "convert/pdf/fonts/testing.h"
#include "convert/pdf/fonts/parsed.h"

using namespace zevo;
using namespace zevo::convert::pdf::fonts;
using convert::pdf::fonts::testing::Get16;
using convert::pdf::fonts::testing::Get32;

namespace {

// A missing table comes back as an empty string, so comparing two tables that are both absent
// succeeds. Tests that compare tables this way need a separate check that the tag exists.
std::string Table(std::string_view font, const char* tag) {
    auto t = rawTTFTable(font, tag);
    return t ? std::string(*t) : std::string();
}

// The component glyph ids of glyph gid of a font.
std::vector<std::uint16_t> Components(const std::string& font, std::uint32_t gid) {
    // Byte 4 of maxp is the glyph count, and byte 50 of head says whether loca holds short (0) or
    // long (1) offsets. Both are needed to read loca.
    std::string head = Table(font, "head"), maxp = Table(font, "maxp");
    auto offsets = parseLocaOffsets(Table(font, "loca"), Get16(maxp, 4), Get16(head, 50));
    EXPECT_TRUE(offsets.has_value());
    std::vector<std::uint16_t> out;
    std::string glyf = Table(font, "glyf");
    EXPECT_TRUE(compositeGlyphDependencies(glyf, *offsets, gid, out).has_value());
    return out;
}

// The example of a composite: glyph 68 is made of glyphs 3 and 120, in a font of 130
// rectangles that also carries tables a subset must drop or keep.
convert::pdf::fonts::testing::FontSpec ExampleFont() {
    auto f = convert::pdf::fonts::testing::RectFont(130);
    // Only the outline data is replaced, so glyph 68 keeps its own advance of 400 + 68 = 468.
    f.glyphs[68].data = convert::pdf::fonts::testing::CompositeGlyph({3, 120});
    f.postScriptName = "Example-Regular";
    for (const char* tag : {"GSUB", "GPOS", "GDEF", "DSIG", "kern", "hdmx", "LTSH", "VDMX", "gvar", "COLR", "SVG "})
        f.extraTables.emplace_back(tag, std::string(8, '\x11'));
    // The explicit length matters because the bytes include zeros; without it the string would end
    // at the first one.
    f.extraTables.emplace_back("cvt ", std::string("\x00\x10\x00\x20", 4));
    f.extraTables.emplace_back("fpgm", std::string("\xB0\x00", 2));
    f.extraTables.emplace_back("prep", std::string("\xB0\x01", 2));
    return f;
}

// Pairs of input glyph id and code point. They differ from the font's own map on purpose of the
// checks: there 'a' belongs to glyph 33, here to glyph 36, so a subset map copied from the font
// would show.
const std::vector<subsetGlyph> kUsed = {{36, U'a'}, {68, U'b'}};

}  // namespace

TEST(TrueTypeSubset, KeepsNotdefUsedGlyphsAndComponentsInWalkOrder) {
    std::string font = convert::pdf::fonts::testing::Build(ExampleFont());
    auto res = subsetTrueTypeFont(font, kUsed);
    ASSERT_TRUE(res.has_value()) << res.error().Message();
    // The second member tells whether a subset was made. It is false, without an error, for a font
    // that has no glyf table.
    ASSERT_TRUE(res->second);
    const auto& sub = res->first;
    // New ids are given in the order glyphs are first met: 0, then the used glyphs 36 and 68, then
    // the components 3 and 120 that glyph 68 brings in.
    EXPECT_EQ(sub.GlyphMap, (std::map<std::uint16_t, std::uint16_t>{{0, 0}, {36, 1}, {68, 2}, {3, 3}, {120, 4}}));
    // Input glyph 68 is now glyph 2, and its references must use the new ids. Component 3 happens
    // to keep its number, so it is 120 becoming 4 that proves the rewrite.
    EXPECT_EQ(Components(sub.Data, 2), (std::vector<std::uint16_t>{3, 4}));

    EXPECT_EQ(Get16(Table(sub.Data, "maxp"), 4), 5);
    // Byte 34 of hhea counts the full four-byte metrics in hmtx, so it has to agree with the glyph
    // count checked above.
    EXPECT_EQ(Get16(Table(sub.Data, "hhea"), 34), 5);
    // One full metric per subset glyph, copied from the input glyph.
    std::string hmtx = Table(sub.Data, "hmtx"), inHmtx = Table(font, "hmtx");
    ASSERT_EQ(hmtx.size(), 20u);
    // Input glyph ids listed by new id. Their advances are 400, 436, 468, 403 and 520, all
    // different, so a metric taken from the wrong glyph is noticed.
    const std::uint16_t order[] = {0, 36, 68, 3, 120};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(hmtx.substr(4 * i, 4), inHmtx.substr(4 * order[i], 4)) << i;

    // Whole-file checksum, including the written adjustment.
    EXPECT_EQ(tableChecksum(sub.Data), 0xB1B0AFBAu);
    EXPECT_EQ(Get32(Table(sub.Data, "post"), 0), 0x00030000u);
    EXPECT_EQ(Table(sub.Data, "post").size(), 32u);

    // Tables sorted byte-wise; dropped ones gone, the others copied unchanged.
    std::vector<std::string> tags;
    // The directory starts after a 12-byte header and has 16 bytes per table: tag, checksum,
    // offset and length, four bytes each.
    for (std::size_t i = 0; i < Get16(sub.Data, 4); ++i) tags.push_back(sub.Data.substr(12 + 16 * i, 4));
    EXPECT_EQ(tags, (std::vector<std::string>{"OS/2", "cmap", "cvt ", "fpgm", "glyf", "head", "hhea", "hmtx", "loca",
                                              "maxp", "name", "post", "prep"}));
    for (const char* tag : {"OS/2", "name", "cvt ", "fpgm", "prep"}) EXPECT_EQ(Table(sub.Data, tag), Table(font, tag)) << tag;
    // Thirteen is the length of the tag list above. The largest power of two within it is 8, which
    // gives 8 * 16 = 128, log2 = 3 and 13 * 16 - 128 = 80.
    auto params = ttfSearchParams(13);
    EXPECT_EQ(Get16(sub.Data, 6), params[0]);
    EXPECT_EQ(Get16(sub.Data, 8), params[1]);
    EXPECT_EQ(Get16(sub.Data, 10), params[2]);
    // Every table's record holds its own checksum.
    for (std::size_t i = 0; i < tags.size(); ++i) {
        std::string t = Table(sub.Data, tags[i].c_str());
        // Bytes 8 to 11 of head hold the whole-file adjustment, which can only be known once the
        // table checksums are. The record of head is therefore summed with those four bytes as
        // zero.
        std::uint32_t sum = tags[i] == "head" ? tableChecksum(t.substr(0, 8) + std::string(4, '\0') + t.substr(12))
                                              : tableChecksum(t);
        EXPECT_EQ(Get32(sub.Data, 12 + 16 * i + 4), sum) << tags[i];
    }
}

TEST(TrueTypeSubset, FontToolsReadsTheSubsetWithoutWarning) {
    // Without Python or fontTools the test is reported as skipped, not as passed.
    if (!convert::pdf::fonts::testing::HaveFontTools()) GTEST_SKIP() << "python3-fonttools is not installed";
    std::string font = convert::pdf::fonts::testing::Build(ExampleFont());
    auto res = subsetTrueTypeFont(font, kUsed);
    ASSERT_TRUE(res.has_value()) << res.error().Message();
    std::string report = convert::pdf::fonts::testing::FontToolsReport(res->first.Data);
    // An empty report, as when the process cannot be started, would satisfy this check and the
    // next one. The exact lines searched for after them rule that out.
    EXPECT_EQ(report.find("warning"), std::string::npos) << report;
    EXPECT_EQ(report.find("error"), std::string::npos) << report;
    // The two spaces after cvt are intended: the tag itself ends in a space, and another one
    // separates the tags.
    EXPECT_NE(report.find("tables OS/2 cmap cvt  fpgm glyf head hhea hmtx loca maxp name post prep\n"), std::string::npos)
        << report;
    EXPECT_NE(report.find("glyphs 5\n"), std::string::npos) << report;
    // Codes are decimal: 97 is 'a' on new glyph 1 and 98 is 'b' on new glyph 2. The components
    // have no code point and stay out of the map.
    EXPECT_NE(report.find("cmap 97=1 98=2\n"), std::string::npos) << report;
}

TEST(TrueTypeSubset, SearchParameters) {
    struct Case {
        int n;
        std::array<std::uint16_t, 3> table, cmap;
    };
    // With p the largest power of two not above n, the values are p, log2 p and n - p, the first
    // and last scaled by 16 bytes per table record or 2 per cmap segment. For 14, p is 8: 128, 3
    // and 224 - 128 = 96, or 16, 3 and 28 - 16 = 12. One is the smallest count, and 16 is an exact
    // power, which leaves a shift of 0.
    for (const auto& c : std::vector<Case>{{1, {16, 0, 0}, {2, 0, 0}},
                                           {3, {32, 1, 16}, {4, 1, 2}},
                                           {14, {128, 3, 96}, {16, 3, 12}},
                                           {16, {256, 4, 0}, {32, 4, 0}}}) {
        EXPECT_EQ(ttfSearchParams(c.n), c.table) << c.n;
        EXPECT_EQ(ttfCmapSearchParams(c.n), c.cmap) << c.n;
    }
}

TEST(TrueTypeSubset, CmapHasOneSegmentPerCodePoint) {
    // Indexed by input glyph id, holding the new id; -1 marks a glyph that is not in the subset.
    std::vector<std::int32_t> map(10, -1);
    map[4] = 1, map[5] = 2, map[6] = 3, map[7] = 4, map[8] = 5;
    // 'B' twice (the lower input id wins), U+1D400 and 0 carry no entry, glyph 9 is
    // not in the subset.
    std::vector<subsetGlyph> used = {{4, U'B'}, {5, U'A'}, {6, U'B'}, {7, 0x1D400}, {8, 0}, {9, U'C'}};
    std::string cmap = buildCompactSubsetCmap(used, map);
    // The 12 bytes are the 4-byte cmap header and one 8-byte subtable record. The subtable has 14
    // bytes of header, 8 for each of three segments (A, B and the closing FFFF) and 2 of padding:
    // 14 + 24 + 2 = 40.
    ASSERT_EQ(cmap.size(), 12u + 40u);
    EXPECT_EQ(Get16(cmap, 2), 1);                              // one subtable
    EXPECT_EQ(Get16(cmap, 4), 3);  // Windows
    EXPECT_EQ(Get16(cmap, 6), 1);  // Unicode BMP
    std::string st = cmap.substr(12);
    EXPECT_EQ(Get16(st, 0), 4);
    EXPECT_EQ(Get16(st, 2), 40);
    EXPECT_EQ(Get16(st, 6), 6);  // segCountX2
    EXPECT_EQ(Get16(st, 8), 4);  // searchRange, entrySelector, rangeShift
    EXPECT_EQ(Get16(st, 10), 1);
    EXPECT_EQ(Get16(st, 12), 2);
    // endCode A B FFFF, pad, startCode A B FFFF, idDelta, idRangeOffset.
    const std::uint16_t want[] = {'A', 'B', 0xFFFF, 0, 'A', 'B', 0xFFFF, std::uint16_t(2 - 'A'), std::uint16_t(1 - 'B'), 1,
                                  0, 0, 0};
    // With a zero idRangeOffset the glyph is code plus idDelta, modulo 65536. For 'A' the delta is
    // 2 - 65, stored as 0xFFC1, and 65 + 0xFFC1 wraps to 2. The last segment adds 1 to 0xFFFF and
    // lands on glyph 0. These 13 values fill bytes 14 to 39, the rest of the subtable.
    for (std::size_t i = 0; i < std::size(want); ++i) EXPECT_EQ(Get16(st, 14 + 2 * i), want[i]) << i;
}

TEST(TrueTypeSubset, PostBecomesVersionThreeKeepingItsMetrics) {
    std::string post;
    convert::pdf::fonts::testing::Put32(post, 0x00020000);
    convert::pdf::fonts::testing::Put32(post, 0xFFF40000);  // italic angle -12
    convert::pdf::fonts::testing::Put16(post, 0xFF9C), convert::pdf::fonts::testing::Put16(post, 50);  // underline position, thickness
    convert::pdf::fonts::testing::Put32(post, 1);                                    // fixed pitch
    post += std::string(16, '\x07');                              // memory fields
    post += std::string("\x00\x02\x00\x00\x00\x01\x05glyph", 13);  // names
    std::string out = buildSubsetPostTable(post);
    ASSERT_EQ(out.size(), 32u);
    EXPECT_EQ(Get32(out, 0), 0x00030000u);
    // The 28 bytes are the angle (4), underline position and thickness (2 + 2), fixed pitch (4)
    // and memory fields (16). The glyph names after byte 32 are cut off.
    EXPECT_EQ(out.substr(4), post.substr(4, 28));
    // Input too short for the 32-byte header is not an error: the result has the version and zeros
    // for every metric.
    EXPECT_EQ(buildSubsetPostTable("short"), std::string("\x00\x03\x00\x00", 4) + std::string(28, '\0'));
}

TEST(TrueTypeSubset, FontWithoutGlyfIsNotSubset) {
    // The tables are edited before assembly, so offsets, lengths and checksums in the file still
    // agree and the missing outlines are the one thing under test.
    auto tables = convert::pdf::fonts::testing::Tables(convert::pdf::fonts::testing::RectFont(3));
    tables.erase("glyf");
    tables.erase("loca");
    tables["CFF "] = "cff";
    auto res = subsetTrueTypeFont(convert::pdf::fonts::testing::Assemble(tables, 0x4F54544F), kUsed);
    // Glyphs 36 and 68 do not exist in this three-glyph font, yet the call is expected to succeed,
    // with the flag saying that no subset was made.
    ASSERT_TRUE(res.has_value()) << res.error().Message();
    EXPECT_FALSE(res->second);
}

TEST(TrueTypeSubset, DeepChainsAndCyclesOfComposites) {
    // 65,535 glyphs, each composite referring to the next: the whole chain is kept,
    // in order, without recursion.
    convert::pdf::fonts::testing::FontSpec chain;
    // The glyph count in maxp has 16 bits, so 65,535 is the most a font can have, with ids 0 to
    // 65534.
    chain.glyphs.resize(65535);
    for (std::uint16_t g = 1; g < 65534; ++g) chain.glyphs[g].data = convert::pdf::fonts::testing::CompositeGlyph({std::uint16_t(g + 1)});
    chain.glyphs[65534].data = convert::pdf::fonts::testing::RectGlyph(0, 0, 10, 10);
    auto res = subsetTrueTypeFont(convert::pdf::fonts::testing::Build(chain), std::vector<subsetGlyph>{{1, U'a'}});
    ASSERT_TRUE(res.has_value()) << res.error().Message();
    EXPECT_EQ(res->first.GlyphMap.size(), 65535u);
    // The walk meets glyph 0, then 1, 2 and so on, so each id maps to itself up to the last one.
    EXPECT_EQ(res->first.GlyphMap.at(65534), 65534);
    EXPECT_EQ(Components(res->first.Data, 65533), (std::vector<std::uint16_t>{65534}));

    // Glyphs 1 and 2 refer to each other: each is taken once.
    auto cycle = convert::pdf::fonts::testing::RectFont(4);
    cycle.glyphs[1].data = convert::pdf::fonts::testing::CompositeGlyph({2});
    cycle.glyphs[2].data = convert::pdf::fonts::testing::CompositeGlyph({1, 3});
    res = subsetTrueTypeFont(convert::pdf::fonts::testing::Build(cycle), std::vector<subsetGlyph>{{2, U'b'}});
    ASSERT_TRUE(res.has_value()) << res.error().Message();
    // Glyph 2 is used and gets id 1. Its components 1 and 3 follow as 2 and 3, and the reference
    // from glyph 1 back to 2 finds it already numbered, which ends the walk.
    EXPECT_EQ(res->first.GlyphMap, (std::map<std::uint16_t, std::uint16_t>{{0, 0}, {2, 1}, {1, 2}, {3, 3}}));
    EXPECT_EQ(Components(res->first.Data, 1), (std::vector<std::uint16_t>{2, 3}));
}

TEST(TrueTypeSubset, EmptyUseKeepsNotdefAlone) {
    auto res = subsetTrueTypeFont(convert::pdf::fonts::testing::Build(convert::pdf::fonts::testing::RectFont(5)), {});
    ASSERT_TRUE(res.has_value()) << res.error().Message();
    EXPECT_EQ(res->first.GlyphMap, (std::map<std::uint16_t, std::uint16_t>{{0, 0}}));
}

TEST(TrueTypeSubset, HostileFontsFailWithTheirReason) {
    using Tables = std::map<std::string, std::string>;
    // Edits the font description before the tables are made, so loca, maxp and hhea stay
    // consistent with the changed glyphs. The helper below edits finished tables instead, for
    // fonts whose tables contradict each other.
    auto tablesOf = [](std::function<void(convert::pdf::fonts::testing::FontSpec&)> edit) {
        auto f = convert::pdf::fonts::testing::RectFont(8);
        edit(f);
        return convert::pdf::fonts::testing::Tables(f);
    };
    struct Case {
        const char* name;
        std::string font;
        std::vector<subsetGlyph> used;
        std::string want;
    };
    Tables base = tablesOf([](auto&) {});
    auto with = [&](std::function<void(Tables&)> edit) {
        // Works on a copy, so that one case's damage does not reach the next.
        Tables t = base;
        edit(t);
        return convert::pdf::fonts::testing::Assemble(t);
    };
    // A table whose offset plus length wraps 32 bits.
    std::string wrapped = convert::pdf::fonts::testing::Build(convert::pdf::fonts::testing::RectFont(8));
    // The first directory record starts at byte 12, with its offset field 8 bytes in and its
    // length 12 bytes in. 0xFFFFFFF0 + 0x20 is 0x10 in 32-bit arithmetic, which would look like a
    // place inside the file, so the sum has to be checked without wrapping.
    convert::pdf::fonts::testing::Set32(wrapped, 12 + 8, 0xFFFFFFF0u);
    convert::pdf::fonts::testing::Set32(wrapped, 12 + 12, 0x20);
    std::string wrappedTag = wrapped.substr(12, 4);
    const std::vector<subsetGlyph> one = {{2, U'B'}};
    // The base font has eight glyphs of 34 bytes. Nine loca entries need 36 bytes in the long
    // format or 18 in the short one, so 20 and 10 are too few; eight metrics need 32 bytes of
    // hmtx, so 20 is too few. Byte 12 of the long loca is where glyph 2 ends: 0 lies before its
    // start at 68, and 0xFFFFFFF0 lies past the table. Nine directory records need 12 + 144 bytes,
    // but that case has 26.
    std::vector<Case> cases = {
        {"short", "\x00\x01\x00\x00\x00", one, "font data too short"},
        {"directory", std::string("\x00\x01\x00\x00\x00\x09", 6) + std::string(20, '\0'), one,
         "font table directory exceeds data length"},
        {"wrap", wrapped, one, "font table " + wrappedTag + " exceeds data length"},
        {"no loca", with([](Tables& t) { t.erase("loca"); }), one,
         "TrueType font has glyf table but is missing loca/head/maxp/hhea/hmtx"},
        {"short head", with([](Tables& t) { t["head"].resize(50); }), one,
         "TrueType font has invalid head/maxp/hhea tables"},
        {"loca format", with([](Tables& t) { convert::pdf::fonts::testing::Set16(t["head"], 50, 2); }), one, "unsupported loca format 2"},
        {"short loca", with([](Tables& t) { t["loca"].resize(20); }), one, "long loca table too small"},
        {"short short loca", with([](Tables& t) { convert::pdf::fonts::testing::Set16(t["head"], 50, 0); t["loca"].resize(10); }), one,
         "short loca table too small"},
        {"beyond font", convert::pdf::fonts::testing::Assemble(base), {{200, 'x'}},
         "composite glyph reference 200 out of range"},
        {"loca backwards", with([](Tables& t) { convert::pdf::fonts::testing::Set32(t["loca"], 12, 0); }), one,
         "glyph 2 has invalid loca offsets"},
        {"loca past glyf", with([](Tables& t) { convert::pdf::fonts::testing::Set32(t["loca"], 12, 0xFFFFFFF0u); }), one,
         "glyph 2 has invalid loca offsets"},
        {"tiny glyph", convert::pdf::fonts::testing::Assemble(tablesOf([](auto& f) { f.glyphs[2].data = std::string(6, '\x01'); })), one,
         "glyph 2 data too short"},
        {"component truncated",
         convert::pdf::fonts::testing::Assemble(tablesOf([](auto& f) {
             f.glyphs[2].data = convert::pdf::fonts::testing::CompositeGlyph({3});
             // The flags follow the 10-byte glyph header. Bit 0x0020 promises another component,
             // but the data ends after the first, at byte 18.
             convert::pdf::fonts::testing::Set16(f.glyphs[2].data, 10, 0x0023);  // claims another component
         })),
         one, "composite glyph 2 component truncated"},
        {"component data truncated",
         convert::pdf::fonts::testing::Assemble(tablesOf([](auto& f) {
             f.glyphs[2].data = convert::pdf::fonts::testing::CompositeGlyph({3});
             // Bit 0x0080 promises four more 16-bit values after the offsets, and the glyph has no
             // bytes left for them.
             convert::pdf::fonts::testing::Set16(f.glyphs[2].data, 10, 0x0083);  // claims a 2x2 transform
         })),
         one, "composite glyph 2 component data truncated"},
        {"component out of range",
         convert::pdf::fonts::testing::Assemble(tablesOf([](auto& f) { f.glyphs[2].data = convert::pdf::fonts::testing::CompositeGlyph({3, 500}); })), one,
         "composite glyph reference 500 out of range"},
        {"no hmetrics", convert::pdf::fonts::testing::Assemble(tablesOf([](auto& f) { f.numberOfHMetrics = 0; })), one, "invalid hmtx table"},
        {"hmtx short", with([](Tables& t) { t["hmtx"].resize(20); }), one, "invalid hmtx table"},
        {"lsb truncated",
         with([](Tables& t) {
             // With a single full metric, glyph 0 takes 4 bytes and the others 2 each for the
             // bearing alone. The six bytes kept cover glyphs 0 and 1, while the bearing of glyph
             // 2 would start at byte 6.
             convert::pdf::fonts::testing::Set16(t["hhea"], 34, 1);
             t["hmtx"].resize(4 + 2);
         }),
         one, "hmtx left side bearing for glyph 2 truncated"},
        {"no glyphs", convert::pdf::fonts::testing::Assemble(tablesOf([](auto& f) { f.glyphs.clear(); f.cmap.clear(); })), one,
         "composite glyph reference 2 out of range"},
    };
    for (const auto& c : cases) {
        auto res = subsetTrueTypeFont(c.font, c.used);
        ASSERT_FALSE(res.has_value()) << c.name;
        // The whole message is compared, so a font rejected for another reason than the intended
        // one fails the test.
        EXPECT_EQ(res.error().Message(), c.want) << c.name;
    }
}

TEST(TrueTypeSubset, StepErrorsCallersCannotReachThroughTheWhole) {
    // Glyph 1 has no new id, so the composite made of it below cannot be rewritten. The 7 passed
    // along is the id named in the message.
    std::vector<std::int32_t> map = {0, -1};
    std::string glyph = convert::pdf::fonts::testing::CompositeGlyph({1});
    EXPECT_EQ(rewriteCompositeGlyphReferences(glyph, map, 7).error().Message(),
              "composite glyph 7 component 1 missing from subset");
    EXPECT_EQ(hmtxMetric(std::string(8, '\0'), -1, 2).error().Message(), "invalid glyph id -1");
    // Eight bytes hold two full metrics; glyph 3 of a claimed five would need bytes 12 to 15.
    EXPECT_EQ(hmtxMetric(std::string(8, '\0'), 3, 5).error().Message(), "hmtx metric for glyph 3 truncated");
    // The short format stores half of each offset in 16 bits. An odd offset such as 3 has no exact
    // half, and 0x20000 halves to 0x10000, one more than fits.
    EXPECT_EQ(encodeLocaOffsets({0, 3}, 0).error().Message(), "subset glyf offsets do not fit short loca format");
    EXPECT_EQ(encodeLocaOffsets({0, 0x20000}, 0).error().Message(), "subset glyf offsets do not fit short loca format");
    EXPECT_EQ(encodeLocaOffsets({0}, 3).error().Message(), "unsupported loca format 3");
    // The whole-file adjustment is stored in head, so a table list without head has no place for
    // it.
    EXPECT_EQ(writeTTFWithChecksums({{"cmap", 0, 0, 0, "x"}}, 0x00010000).error().Message(),
              "subset font missing head checksum adjustment");
}

TEST(TrueTypeSubset, ShortLocaKeepsOffsetsEvenAndRefusesOverflow) {
    // Three glyphs of odd length: padded so every offset stays even.
    std::string glyf = convert::pdf::fonts::testing::RectGlyph(0, 0, 1, 1) + "x";
    // The right side is built first, so this makes three copies, 3 * 35 = 105 bytes, matching the
    // offsets below.
    glyf += glyf + glyf;
    std::vector<std::uint64_t> offsets = {0, 35, 70, 105};
    std::vector<std::int32_t> map = {0, 1, 2};
    std::vector<std::uint16_t> order = {0, 1, 2};
    auto res = buildCompactSubsetGlyfLoca(glyf, offsets, order, map, 0);
    ASSERT_TRUE(res.has_value()) << res.error().Message();
    // Each 35-byte glyph grows to 36, so the glyphs start at 0, 36 and 72 and the data ends at
    // 108. The loca entries checked next are the halves: 0, 18, 36 and 54.
    EXPECT_EQ(res->first.size(), 108u);
    EXPECT_EQ(res->second, std::string("\x00\x00\x00\x12\x00\x24\x00\x36", 8));
    // In the long format nothing is added between glyphs.
    res = buildCompactSubsetGlyfLoca(glyf, offsets, order, map, 1);
    ASSERT_TRUE(res.has_value()) << res.error().Message();
    // The map keeps every id and the glyphs are simple outlines, so the output must equal the
    // input byte for byte.
    EXPECT_EQ(res->first, glyf);

    // A glyf of more than 0x1FFFF bytes cannot be addressed in the short format; the
    // subsetter fails rather than switching formats.
    std::string big = convert::pdf::fonts::testing::RectGlyph(0, 0, 1, 1);
    // An even length keeps padding out of the picture. With three such glyphs the offset 0x10000
    // still fits as 0x8000, but 0x20000 does not, so size alone causes the failure.
    big.resize(0x10000, '\0');
    big += big + big;
    EXPECT_EQ(buildCompactSubsetGlyfLoca(big, {0, 0x10000, 0x20000, 0x30000}, order, map, 0).error().Message(),
              "subset glyf offsets do not fit short loca format");
}
