/*
 * Checks how font faces are made, first from the built-in Noto fonts and then from raw font bytes.
 * The raw tests build a small synthetic font as a map of tables, change single fields or whole
 * tables, assemble the bytes again and load them, so that each expectation follows from one known
 * edit. Built-in faces are shared between callers, which the first test checks by comparing
 * pointers. The remaining tests cover name cleaning, the choice of PDF font objects by outline
 * table, and rounding to thousandths of an em.
 */
#include "convert/pdf/fonts/face.h"

#include <gtest/gtest.h>

#include "convert/pdf/fonts/testing.h"

using namespace zevo;
using namespace zevo::convert::pdf::fonts;

namespace {

std::shared_ptr<const std::string> Bytes(std::string s) { return std::make_shared<const std::string>(std::move(s)); }

}  // namespace

// The expected flags are sums of PDF font descriptor bits: 1 fixed pitch, 2 serif, 32 nonsymbolic,
// 64 italic. Serif italic is therefore 32 + 2 + 64 = 98, and monospace is 32 + 1 = 33.
TEST(BuiltinFonts, EveryFamilyAndVariantHasItsFace) {
    struct Case {
        const char* family;
        bool bold, italic;
        const char* name;
        int flags;
    };
    // The flags describe the face that was found and not the request: italic monospace gets the
    // upright face and keeps 33 without the italic bit. The math and symbol families have one face
    // each, so bold and italic change nothing there.
    for (const auto& c : std::vector<Case>{
             {"serif", false, false, "NotoSerif-Regular", 34},
             {"serif", true, false, "NotoSerif-Bold", 34},
             {"serif", false, true, "NotoSerif-Italic", 98},
             {"serif", true, true, "NotoSerif-BoldItalic", 98},
             {"sans-serif", false, false, "NotoSans-Regular", 32},
             {"Sans", true, false, "NotoSans-Bold", 32},
             {"sans", false, true, "NotoSans-Italic", 96},
             {"sans", true, true, "NotoSans-BoldItalic", 96},
             {"monospace", false, false, "NotoSansMono-Regular", 33},
             {"monospace", false, true, "NotoSansMono-Regular", 33},  // no italic monospace face
             {"monospace", true, true, "NotoSansMono-Bold", 33},
             {"Noto Sans Math", true, false, "NotoSansMath-Regular", 32},
             {"Noto Sans Symbols", false, true, "NotoSansSymbols-Regular", 32},
             {"Noto Sans Symbols 2", true, true, "NotoSansSymbols2-Regular", 32},
         }) {
        auto face = builtinFont(c.family, c.bold, c.italic);
        ASSERT_TRUE(face.has_value()) << face.error().Message();
        const auto& f = **face;
        EXPECT_EQ(f.PostScriptName, c.name) << c.family << c.bold << c.italic;
        EXPECT_EQ(f.Flags, c.flags) << c.name;
        EXPECT_TRUE(f.Builtin) << c.name;
        EXPECT_EQ(f.UnitsPerEm, 1000) << c.name;
        EXPECT_EQ(f.EmbeddingFSType, 0) << c.name;
        // A shared face carries an empty key, because one face answers for many family names. The
        // registry puts the requested key on the face it hands out.
        EXPECT_EQ(f.Key, pdfFontKey{}) << c.name;
        EXPECT_TRUE(f.TextFace && f.Font) << c.name;
        auto info = pdfFontProgram(*f.Data);
        ASSERT_TRUE(info.has_value());
        EXPECT_EQ(info->OutlineKind, "truetype") << c.name;
    }
    // Header metrics come from the raw tables (hhea, OS/2, head).
    const auto& serif = **builtinFont("serif", false, false);
    // The reference above outlives the temporary result it was taken from, so these lines rely on
    // the built-in faces staying loaded after the call returns.
    EXPECT_EQ(serif.Ascent, 1069);
    EXPECT_EQ(serif.Descent, -293);
    EXPECT_EQ(serif.CapHeight, 714);
    EXPECT_LT(serif.BBox[0], 0);
    EXPECT_GT(serif.BBox[3], serif.Ascent / 2);
    // Faces are loaded once and shared.
    EXPECT_EQ(builtinFont("serif", false, false)->get(), builtinFont("Georgia", false, false)->get());
}

// Families are compared by address, so builtinFamilyFor has to return the same object for every
// spelling that means one family. The references are taken before initBuiltinFonts runs and must
// still match afterwards.
TEST(BuiltinFonts, FamilyNamesMapToBuiltinFamilies) {
    const auto& serif = builtinFamilyFor("serif");
    const auto& sans = builtinFamilyFor("sans");
    const auto& mono = builtinFamilyFor("mono");
    ASSERT_TRUE(initBuiltinFonts().has_value());
    struct Case {
        const char* family;
        const builtinFamily* want;
    };
    // Case and surrounding spaces do not matter, as " MONO " shows. A name with both words, such
    // as "DejaVu Sans Mono", goes to sans, so "sans" outranks "mono". Names with no hint at all,
    // including the empty one, end at serif.
    for (const auto& c : std::vector<Case>{{"Courier New", &mono}, {"Monospace", &mono}, {" MONO ", &mono},
                                           {"Noto Sans Mono", &sans}, {"DejaVu Sans Mono", &sans},
                                           {"Mono Sans", &sans}, {"sans-serif", &sans}, {"Georgia", &serif},
                                           {"", &serif}, {"noto sans math", &builtinFamilyFor("Noto Sans Math")}}) {
        EXPECT_EQ(&builtinFamilyFor(c.family), c.want) << c.family;
    }
    // Without this check the math row above would also pass if both spellings simply fell through
    // to the sans family.
    EXPECT_NE(&builtinFamilyFor("Noto Sans Math"), &sans);
}

TEST(FontNames, SanitizePDFName) {
    // An inner space becomes a hyphen, while a tab, a plus sign and each byte outside ASCII are
    // dropped: "Ünïcode" loses two letters and leaves "ncode". A plus must not survive because PDF
    // uses it to separate a subset tag from the font name. When nothing is left, the fixed name
    // stands in, so the result is never empty here.
    for (auto [in, want] : std::vector<std::pair<std::string, std::string>>{
             {"Times New Roman", "Times-New-Roman"},
             {"Font+Name", "FontName"},
             {"  Noto_Serif-Bold\t", "Noto_Serif-Bold"},
             {"Ünïcode-embedded", "ncode-embedded"},
             {"a\tb", "ab"},
             {"\xff", "ZEVOFont"},
             {"   ", "ZEVOFont"},
         })
        EXPECT_EQ(sanitizePDFName(in), want) << in;
}

TEST(RawFonts, LoadsMetricsNamesAndPermissions) {
    auto spec = convert::pdf::fonts::testing::RectFont(4);
    // The em size differs from 1000 on purpose: the metrics below must come back in the font's own
    // units, 1900 and not 1900 * 1000 / 2048.
    spec.unitsPerEm = 2048;
    spec.ascent = 1900, spec.descent = -500, spec.capHeight = 1400;
    // 0x0108 joins 0x0008, editable embedding, with 0x0100, no subsetting. The second bit is what
    // makes allowPDFTrueTypeSubsetting answer false below.
    spec.fsType = 0x0108;
    spec.postScriptName = "Book Serif+Face";
    auto face = loadRawFont("Book-embedded", Bytes(convert::pdf::fonts::testing::Build(spec)), true, true);
    ASSERT_TRUE(face.has_value()) << face.error().Message();
    EXPECT_EQ(face->PostScriptName, "Book-SerifFace");
    EXPECT_EQ(face->UnitsPerEm, 2048);
    EXPECT_EQ(face->Ascent, 1900);
    EXPECT_EQ(face->Descent, -500);
    EXPECT_EQ(face->CapHeight, 1400);
    EXPECT_EQ(face->BBox, (std::array<int, 4>{-50, -250, 1000, 900}));
    EXPECT_EQ(face->Flags, 32 + 1 + 2 + 64);  // nonsymbolic, fixed pitch, "serif" in the name, italic
    EXPECT_EQ(face->EmbeddingFSType, 0x0108);
    EXPECT_FALSE(face->Builtin);
    EXPECT_FALSE(allowPDFTrueTypeSubsetting(*face));

    // Without a name record the label names the face; a positive descender is made
    // negative; without a version 2 OS/2 table the cap height is the top of "H".
    spec = convert::pdf::fonts::testing::RectFont(10, U'A');  // "H" is glyph 8, a rectangle 700 high
    auto tables = convert::pdf::fonts::testing::Tables(spec);
    // Offset 6 of hhea holds the descender. The format expects a negative number there, so 300
    // stands for a font with the wrong sign.
    convert::pdf::fonts::testing::Set16(tables["hhea"], 6, 300);
    // The cap height field arrives with version 2 of OS/2 and lies beyond byte 78. Both the length
    // and the version number are cut back, so the loader has to measure the glyph instead.
    tables["OS/2"].resize(78);
    convert::pdf::fonts::testing::Set16(tables["OS/2"], 0, 1);
    face = loadRawFont("Ünïcode-embedded", Bytes(convert::pdf::fonts::testing::Assemble(tables)), false, false);
    ASSERT_TRUE(face.has_value()) << face.error().Message();
    EXPECT_EQ(face->PostScriptName, "ncode-embedded");
    EXPECT_EQ(face->Descent, -300);
    EXPECT_EQ(face->CapHeight, 700);
    EXPECT_EQ(face->Flags, 32);
}

TEST(RawFonts, RefusesWhatIsNoPlainFontWithItsReason) {
    auto good = convert::pdf::fonts::testing::Tables(convert::pdf::fonts::testing::RectFont(4));
    // Each case edits its own copy of the tables, so no case sees another's damage. Assembling
    // afterwards writes a fresh table directory, which leaves the absent table as the one thing
    // wrong.
    auto without = [&](const char* tag) {
        auto t = good;
        t.erase(tag);
        return convert::pdf::fonts::testing::Assemble(t);
    };
    auto edited = [&](auto edit) {
        auto t = good;
        edit(t);
        return convert::pdf::fonts::testing::Assemble(t);
    };
    std::string wrapped = convert::pdf::fonts::testing::Assemble(good);
    // The file header takes 12 bytes, and in a table record the offset sits at byte 8 and the
    // length at byte 12. In 32 bits 0xFFFFFFF0 + 0x20 is 0x10, which would look like a table
    // inside the file, so the bounds check must not wrap.
    convert::pdf::fonts::testing::Set32(wrapped, 12 + 8, 0xFFFFFFF0u);  // offset + length wraps 32 bits
    convert::pdf::fonts::testing::Set32(wrapped, 12 + 12, 0x20);
    std::string collection = "ttcf" + std::string(40, '\0');
    std::string woff2 = "wOF2" + std::string(40, '\0');
    // The length 8 is passed explicitly because the literal holds zero bytes; without it the
    // string would end after the second byte.
    std::string eot = std::string("\x40\x10\x00\x00\x02\x00\x02\x00", 8) + std::string(60, '\0');
    struct Case {
        const char* name;
        std::string data;
        const char* want;
    };
    // The prefix of each message names the stage that failed: parsing, metrics or bounds. Offset 4
    // of maxp is the glyph count and offset 18 of head is the units per em. A head table of 44
    // bytes still contains the whole bounding box, which ends at byte 43, yet it is refused as too
    // short.
    for (const auto& c : std::vector<Case>{
             {"empty", "", "parse font: font data too short"},
             {"collection", collection, "parse font: font collections are not supported"},
             {"woff2", woff2, "parse font: WOFF and WOFF2 fonts are not supported"},
             {"eot", eot, "parse font: not a TrueType or OpenType font (sfnt version 0x40100000)"},
             {"wrap", wrapped, "parse font: font table OS/2 exceeds data length"},
             {"no cmap", without("cmap"), "parse font: missing required table cmap"},
             {"no hhea", without("hhea"), "parse font: missing required table hhea"},
             {"no glyphs", edited([](auto& t) { convert::pdf::fonts::testing::Set16(t["maxp"], 4, 0); }), "parse font: font has no glyphs"},
             {"units per em", edited([](auto& t) { convert::pdf::fonts::testing::Set16(t["head"], 18, 0); }),
              "read metrics: invalid units per em 0"},
             {"short hhea", edited([](auto& t) { t["hhea"].resize(20); }), "read metrics: hhea table too short"},
             {"short head", edited([](auto& t) { t["head"].resize(44); }), "read bounds: head table too short"},
         }) {
        auto face = loadRawFont("x", Bytes(c.data), false, false);
        ASSERT_FALSE(face.has_value()) << c.name;
        EXPECT_EQ(face.error().Message(), c.want) << c.name;
    }
}

TEST(RawFonts, TablesAndOutlineClassification) {
    auto t = convert::pdf::fonts::testing::Tables(convert::pdf::fonts::testing::RectFont(3));
    std::string font = convert::pdf::fonts::testing::Assemble(t);
    EXPECT_EQ(rawTTFTable(font, "head"), std::string_view(t["head"]));
    EXPECT_FALSE(rawTTFTable(font, "GSUB"));
    EXPECT_FALSE(rawTTFTable(font, "hea"));       // tags have four letters
    // Eleven bytes are one short of the 12-byte file header, so the lookup must give up before it
    // reads a table count.
    EXPECT_FALSE(rawTTFTable(font.substr(0, 11), "head"));
    std::string cut = font.substr(0, font.size() - 8);  // the last table no longer fits
    EXPECT_FALSE(rawTTFTable(cut, "post"));
    EXPECT_EQ(fontEmbeddingFSType(font), 0);
    // The embedding permissions fill bytes 8 and 9 of OS/2, so nine bytes cut the field in half.
    // The answer is then 0, the same as for a font that sets no restriction.
    t["OS/2"].resize(9);
    EXPECT_EQ(fontEmbeddingFSType(convert::pdf::fonts::testing::Assemble(t)), 0);

    struct Case {
        const char* table;
        const char* kind;
        const char* subtype;
        const char* file;
    };
    for (const auto& c : std::vector<Case>{{"glyf", "truetype", "CIDFontType2", "FontFile2"},
                                           {"CFF ", "opentype_cff", "CIDFontType0", "FontFile3"},
                                           {"CFF2", "opentype_cff2", "CIDFontType0", "FontFile3"}}) {
        // One-byte tables are enough because the outline kind is chosen by which table is present
        // and not by its contents.
        auto info = pdfFontProgram(convert::pdf::fonts::testing::Assemble({{c.table, "x"}, {"head", "y"}}));
        ASSERT_TRUE(info.has_value()) << c.table;
        EXPECT_EQ(info->OutlineKind, c.kind);
        EXPECT_EQ(info->CIDFontSubtype, c.subtype);
        EXPECT_EQ(info->FontFileKey, c.file);
        EXPECT_EQ(info->TrueTypeOutlines, std::string(c.table) == "glyf");
        EXPECT_EQ(info->CIDToGIDMapIdentity, info->TrueTypeOutlines);
        EXPECT_EQ(info->FontFileLength1, info->TrueTypeOutlines);
        EXPECT_EQ(info->FontFileSubtype, info->TrueTypeOutlines ? "" : "OpenType");
    }
    EXPECT_EQ(pdfFontProgram(convert::pdf::fonts::testing::Assemble({{"head", "y"}})).error().Message(), "unsupported font outline tables");
}

TEST(FontUnits, ConvertToThousandthsOfAnEm) {
    // The pair -3 to -2 and 3 to 3 pins the rounding: it agrees with adding half an em and then
    // dividing toward zero, (-3000 + 500) / 1000 = -2.5, cut to -2.
    EXPECT_EQ(fontUnitsToPDFWidth(-3, 1000), -2);
    EXPECT_EQ(fontUnitsToPDFWidth(3, 1000), 3);
    EXPECT_EQ(fontUnitsToPDFWidth(1229, 2048), 600);
    // An em of zero would mean dividing by zero, so the value comes back unscaled.
    EXPECT_EQ(fontUnitsToPDFWidth(77, 0), 77);
    EXPECT_EQ(round26_6(-3 * 64), -3);
    EXPECT_EQ(round26_6(32), 1);    // half up
    EXPECT_EQ(round26_6(-32), 0);   // a negative half moves toward zero
    // The two functions part only on negative halves: -32/64 is -0.5, which goes to -1 here and to
    // 0 above.
    EXPECT_EQ(round26_6AwayFromZero(-32), -1);
    EXPECT_EQ(round26_6AwayFromZero(95), 1);
}
