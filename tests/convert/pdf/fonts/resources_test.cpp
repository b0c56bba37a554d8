/*
 * Checks how the glyphs used in a document become PDF font objects and how page text is pointed at
 * them. Used glyphs are grouped by font key, preparePDFFontResources turns the groups into named
 * resources with object numbers, and assignPDFFontResourceNames then rewrites the page lines to
 * match. The order matters, because the rewriting needs the CID map that was fixed when the font
 * program was embedded. The tests cover built-in TrueType faces that are subset, book faces that
 * are embedded whole, the ToUnicode map, and the error messages.
 */
#include "convert/pdf/fonts/resources.h"

#include <gtest/gtest.h>

#include "convert/pdf/fonts/testing.h"
#include "convert/pdf/fonts/shaping.h"

using namespace zevo;
using namespace zevo::convert::pdf::fonts;
using zevo::convert::pdf::docwriter::Format;
namespace model = zevo::convert::pdf::model;

namespace {

// Rune is just the first byte of the source, so it is right for ASCII alone: "\xC3\xA9" gives
// 0xC3, not U+00E9. The cast to unsigned char keeps such bytes from turning negative. An empty
// source gives rune 0.
model::shapedGlyph Glyph(std::uint16_t id, std::string source, int width = 500) {
    model::shapedGlyph g;
    g.GlyphID = id;
    g.Source = std::move(source);
    g.Rune = g.Source.empty() ? 0 : static_cast<unsigned char>(g.Source[0]);
    g.Width = g.Advance = width;
    g.HasAdvance = true;
    return g;
}

pdfGlyphMap Used(std::initializer_list<model::shapedGlyph> glyphs) {
    pdfGlyphMap m;
    for (const auto& g : glyphs) m.Put(g);
    return m;
}

// Compares values in their written PDF form. A key that is not there gives "<absent>", so a test
// can require its absence with the same kind of check.
std::string Entry(const zevo::convert::pdf::docwriter::Dict& d, std::string_view key) {
    const auto* v = d.Find(key);
    return v ? Format(*v) : "<absent>";
}

// A registry holding one book family, "Book", over the given font program.
struct BookRegistry {
    // Declared before reg because members are destroyed in reverse order: the sheets are still
    // alive when this holder lets go of the registry.
    convert::pdf::fonts::testing::BookSheets sheets;
    std::shared_ptr<pdfFontRegistry> reg;
    explicit BookRegistry(const std::string& font) {
        sheets.Add("@font-face { font-family: Book; src: url(#f); }", {{"#f", "font/ttf", font}});
        reg = newPDFFontRegistryFromParsed(sheets.Parsed(), {});
        // An EXPECT and not an ASSERT, since the fatal form returns from the function and cannot
        // be used in a constructor.
        EXPECT_EQ(reg->families().size(), 1u);
    }
};

}  // namespace

TEST(FontResources, OneResourcePerUsedKeyInKeyOrder) {
    model::pdfUsedGlyphs used;
    used[{"serif", true, false}] = Used({Glyph(36, "A")});
    used[{"Noto Sans Math", false, false}] = Used({Glyph(3, " ")});
    used[{"serif", false, false}] = Used({Glyph(68, "a")});
    // A key without glyphs must take neither a resource name nor object numbers; otherwise next
    // would end at 40 and there would be four results.
    used[{"Unused", false, false}] = {};
    // Passed by reference: it goes in as the first free object number and comes back as the next
    // free one. Three fonts of five objects each move it from 20 to 35.
    std::int64_t next = 20;
    auto res = preparePDFFontResources(nullptr, used, next);
    ASSERT_TRUE(res.has_value()) << res.error().Message();
    EXPECT_EQ(next, 35);
    ASSERT_EQ(res->size(), 3u);
    // Names follow key order and not the order of insertion above. Families compare by character
    // code, so "N" comes before "s", and the regular serif comes before the bold one.
    const std::vector<std::tuple<std::string, pdfFontKey, std::int64_t>> want = {
        {"F1", {"Noto Sans Math"}, 20}, {"F2", {"serif"}, 25}, {"F3", {"serif", true, false}, 30}};
    for (std::size_t i = 0; i < 3; ++i) {
        const auto& r = (*res)[i];
        EXPECT_EQ(r.Name, std::get<0>(want[i]));
        EXPECT_EQ(r.Key, std::get<1>(want[i]));
        // The five numbers of a font are consecutive. For F2 they run from 25 to 29, and the
        // references inside its dictionaries must name these same numbers, or a reader would
        // follow them to another font's objects.
        auto n = std::get<2>(want[i]);
        EXPECT_EQ(r.IDs.Type0Font, n);
        EXPECT_EQ(r.IDs.CIDFont, n + 1);
        EXPECT_EQ(r.IDs.FontDescriptor, n + 2);
        EXPECT_EQ(r.IDs.FontFile, n + 3);
        EXPECT_EQ(r.IDs.ToUnicode, n + 4);
        EXPECT_EQ(Entry(r.Objects.Type0Font, "DescendantFonts"), fmt::format("[{} 0 R]", n + 1));
        EXPECT_EQ(Entry(r.Objects.Type0Font, "ToUnicode"), fmt::format("{} 0 R", n + 4));
        EXPECT_EQ(Entry(r.Objects.CIDFont, "FontDescriptor"), fmt::format("{} 0 R", n + 2));
        EXPECT_EQ(Entry(r.Objects.FontDescriptor, "FontFile2"), fmt::format("{} 0 R", n + 3));
    }
    EXPECT_EQ(pdfFontResourcesVersion(*res), "1.4");
    // Within a family the order is regular, italic, bold, so bold weighs more than italic. The
    // family is compared first: "Serif" with both flags still sorts before plain "serif", since
    // capitals have lower codes.
    EXPECT_LT(comparePDFFontKeys({"serif"}, {"serif", false, true}), 0);
    EXPECT_LT(comparePDFFontKeys({"serif", false, true}, {"serif", true, false}), 0);
    EXPECT_LT(comparePDFFontKeys({"Serif", true, true}, {"serif"}), 0);
    EXPECT_EQ(comparePDFFontKeys({"x", true, true}, {"x", true, true}), 0);
}

TEST(FontResources, BuiltinTrueTypeFacesAreSubset) {
    auto face = *resolvePDFFontFace(nullptr, {"serif"});
    pdfGlyphMap used = Used({Glyph(36, "A", 722), Glyph(68, "a", 562)});
    // The prefix is compared as a fixed string, so it has to come out the same on every run for
    // the same name and glyphs. The font name in all three dictionaries below must carry it too.
    EXPECT_EQ(subsetPDFFontName("NotoSerif-Regular", used), "PWHZOE+NotoSerif-Regular");
    auto o = fontResourceObjects(&face, used, {7, 8, 9, 10, 11});
    ASSERT_TRUE(o.has_value()) << o.error().Message();
    // The subset renumbers glyphs densely in order of glyph id and keeps 0 for .notdef: 36 becomes
    // 1 and 68 becomes 2.
    EXPECT_EQ(o->CIDMap, (pdfCIDMap{{0, 0}, {36, 1}, {68, 2}}));
    EXPECT_EQ(Entry(o->Type0Font, "BaseFont"), "/PWHZOE+NotoSerif-Regular");
    EXPECT_EQ(Entry(o->Type0Font, "Encoding"), "/Identity-H");
    EXPECT_EQ(Entry(o->Type0Font, "Subtype"), "/Type0");
    EXPECT_EQ(Entry(o->CIDFont, "BaseFont"), "/PWHZOE+NotoSerif-Regular");
    EXPECT_EQ(Entry(o->CIDFont, "Subtype"), "/CIDFontType2");
    EXPECT_EQ(Entry(o->CIDFont, "CIDToGIDMap"), "/Identity");
    EXPECT_EQ(Entry(o->CIDFont, "CIDSystemInfo"), "<< /Ordering <4964656E74697479> /Registry <41646F6265> /Supplement 0 >>");
    EXPECT_EQ(Entry(o->CIDFont, "DW"), "1000");
    // Widths are listed under the new CIDs and come from the used glyphs, 722 for "A" and 562 for
    // "a". Neighbouring CIDs still get an entry of their own.
    EXPECT_EQ(Entry(o->CIDFont, "W"), "[1 [722] 2 [562]]");
    EXPECT_EQ(Entry(o->FontDescriptor, "FontName"), "/PWHZOE+NotoSerif-Regular");
    EXPECT_EQ(Entry(o->FontDescriptor, "Ascent"), "1069");
    EXPECT_EQ(Entry(o->FontDescriptor, "Descent"), "-293");
    EXPECT_EQ(Entry(o->FontDescriptor, "CapHeight"), "714");
    EXPECT_EQ(Entry(o->FontDescriptor, "Flags"), "34");
    EXPECT_EQ(Entry(o->FontDescriptor, "ItalicAngle"), "0");
    EXPECT_EQ(Entry(o->FontDescriptor, "StemV"), "80");
    EXPECT_EQ(Entry(o->FontDescriptor, "FontBBox"),
              fmt::format("[{} {} {} {}]", face.BBox[0], face.BBox[1], face.BBox[2], face.BBox[3]));
    EXPECT_EQ(Entry(o->FontDescriptor, "FontFile3"), "<absent>");
    EXPECT_EQ(Entry(o->FontFile, "Length1"), std::to_string(o->FontFileData.size()));
    EXPECT_EQ(Entry(o->FontFile, "Subtype"), "<absent>");
    EXPECT_LT(o->FontFileData.size(), face.Data->size() / 10);
    // The map must be keyed by the CIDs written in the page text, not by the face's glyph ids;
    // with 36 in place of 1, copied text would come out wrong.
    EXPECT_NE(o->ToUnicode.find("<0001> <0041>\n<0002> <0061>\n"), std::string::npos);

    // The page text is rewritten to the subset's CIDs.
    auto shaped = shapeTextWithCache(nullptr, face, "Aa");
    ASSERT_TRUE(shaped.has_value());
    ASSERT_EQ(shaped->Glyphs[0].GlyphID, 36);
    model::pdfUsedGlyphs all;
    all[{"serif"}] = shaped->Used;
    std::int64_t next = 7;
    auto res = preparePDFFontResources(nullptr, all, next);
    ASSERT_TRUE(res.has_value()) << res.error().Message();
    std::vector<model::pdfPage> pages(1);
    model::pdfPageLine line;
    line.FontKey = {"serif"};
    line.Text = *shaped;
    // The line is copied into the page, so the results have to be read from pages and not from the
    // local variable.
    pages[0].Lines.push_back(line);
    assignPDFFontResourceNames(pages, *res);
    const auto& out = pages[0].Lines[0];
    EXPECT_EQ(out.FontName, "F1");
    EXPECT_EQ(out.Text.Glyphs[0].GlyphID, 1);
    EXPECT_EQ(out.Text.Glyphs[1].GlyphID, 2);
    // The used glyphs are keyed anew along with the text, so lookups by the old ids 36 and 68 no
    // longer apply.
    ASSERT_EQ(out.Text.Used.size(), 2u);
    EXPECT_EQ(out.Text.Used.Find(1)->GlyphID, 1);
    EXPECT_EQ(out.Text.Used.Find(2)->Source, "a");
}

TEST(FontResources, BookFacesEmbeddedWholeWhereTheyMustBe) {
    // fsType forbids subsetting: the whole font under its plain name, CIDs = glyph ids.
    auto spec = convert::pdf::fonts::testing::RectFont(20, U'a');
    spec.fsType = 0x0100;
    spec.postScriptName = "Locked-Regular";
    // An em other than 1000 units makes the scaling of the descriptor's metrics visible.
    spec.unitsPerEm = 2048;
    spec.ascent = 1900;
    BookRegistry locked(convert::pdf::fonts::testing::Build(spec));
    auto face = *locked.reg->fontForKey({"Book"});
    auto o = fontResourceObjects(&face, Used({Glyph(5, "e")}), {1, 2, 3, 4, 5});
    ASSERT_TRUE(o.has_value()) << o.error().Message();
    EXPECT_EQ(Entry(o->Type0Font, "BaseFont"), "/Locked-Regular");
    // Embedded whole, the font keeps its numbering: glyph 5 stays CID 5, and no entry for 0 is
    // added as it is for a subset.
    EXPECT_EQ(o->CIDMap, (pdfCIDMap{{5, 5}}));
    EXPECT_EQ(o->FontFileData, *face.Data);
    EXPECT_EQ(Entry(o->FontFile, "Length1"), std::to_string(face.Data->size()));
    EXPECT_EQ(Entry(o->CIDFont, "W"), "[5 [500]]");
    // The descriptor's metrics in glyph space: 1900 units of 2048 are 928 thousandths,
    // -200 are -98 (rounded half away from zero; 1000-unit faces keep their values).
    EXPECT_EQ(Entry(o->FontDescriptor, "Ascent"), "928");
    EXPECT_EQ(Entry(o->FontDescriptor, "Descent"), "-98");
    EXPECT_EQ(Entry(o->FontDescriptor, "FontBBox"), "[-24 -122 488 439]");

    // CFF outlines: CIDFontType0 over the whole font as FontFile3 /OpenType.
    BookRegistry cff(convert::pdf::fonts::testing::FixtureFont("zevo-book-cff.otf"));
    face = *cff.reg->fontForKey({"Book"});
    auto shaped = shapeTextWithCache(nullptr, face, "Book");
    ASSERT_TRUE(shaped.has_value());
    model::pdfUsedGlyphs used;
    used[{"Book"}] = shaped->Used;
    used[{"serif"}] = Used({Glyph(36, "A")});
    std::int64_t next = 7;
    auto res = preparePDFFontResources(cff.reg.get(), used, next);
    ASSERT_TRUE(res.has_value()) << res.error().Message();
    // "Book" sorts before "serif", so the book face is the first resource and takes numbers 7 to
    // 11. That makes its font file object 10, the reference expected below.
    const auto& r = (*res)[0];
    EXPECT_EQ(r.Key, pdfFontKey{"Book"});
    EXPECT_EQ(Entry(r.Objects.CIDFont, "BaseFont"), "/ZevoBookCFF-Regular");
    EXPECT_EQ(Entry(r.Objects.CIDFont, "Subtype"), "/CIDFontType0");
    // CIDToGIDMap belongs to TrueType-based CID fonts, so a CIDFontType0 font must leave it out.
    EXPECT_EQ(Entry(r.Objects.CIDFont, "CIDToGIDMap"), "<absent>");
    EXPECT_EQ(Entry(r.Objects.FontDescriptor, "FontFile3"), "10 0 R");
    EXPECT_EQ(Entry(r.Objects.FontDescriptor, "FontFile2"), "<absent>");
    EXPECT_EQ(Entry(r.Objects.FontFile, "Subtype"), "/OpenType");
    EXPECT_EQ(Entry(r.Objects.FontFile, "Length1"), "<absent>");
    EXPECT_EQ(r.Objects.FontFileData, *face.Data);
    EXPECT_TRUE(r.OpenTypeFontFile);
    // One OpenType font file raises the version for the whole set, even though the serif face
    // beside it would need just 1.4.
    EXPECT_EQ(pdfFontResourcesVersion(*res), "1.6");
}

TEST(FontResources, ToUnicodeMap) {
    model::shapedGlyph second = Glyph(9, "");  // a later glyph of a cluster
    model::shapedGlyph runeOnly = Glyph(8, "");
    // With an empty source the rune is used instead. U+1F600 lies above U+FFFF, so it is written
    // as the surrogate pair D83D DE00.
    runeOnly.Rune = 0x1F600;
    // Four glyphs give three entries. Glyph 9 has neither source nor rune and is dropped, while
    // glyph 300, hexadecimal 012C, is mapped from its source text because its rune is merely the
    // first byte.
    std::string cmap = toUnicodeCMap(Used({Glyph(5, "ffi"), second, runeOnly, Glyph(300, "\xC3\xA9")}));
    EXPECT_EQ(cmap,
              "/CIDInit /ProcSet findresource begin\n"
              "12 dict begin\n"
              "begincmap\n"
              "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
              "/CMapName /ZEVOToUnicode def\n"
              "/CMapType 2 def\n"
              "1 begincodespacerange\n"
              "<0000> <FFFF>\n"
              "endcodespacerange\n"
              "3 beginbfchar\n"
              "<0005> <006600660069>\n"
              "<0008> <D83DDE00>\n"
              "<012C> <00E9>\n"
              "endbfchar\n"
              "endcmap\n"
              "CMapName currentdict /CMap defineresource pop\n"
              "end\n"
              "end\n");
    pdfGlyphMap many;
    // A bfchar block may hold at most 100 entries, so 250 glyphs must be split into blocks of 100,
    // 100 and 50.
    for (std::uint16_t id = 1; id <= 250; ++id) many.Put(Glyph(id, "x"));
    std::string blocks = toUnicodeCMap(many);
    std::vector<std::string> counts;
    // Each match is preceded by its count, which is cut out from after the previous line break up
    // to the match. The increment steps past the match so that the search moves on.
    for (std::size_t at = 0; (at = blocks.find(" beginbfchar\n", at)) != std::string::npos; ++at)
        counts.push_back(blocks.substr(blocks.rfind('\n', at) + 1, at - blocks.rfind('\n', at) - 1));
    EXPECT_EQ(counts, (std::vector<std::string>{"100", "100", "50"}));
    // With nothing to map, the block is left out altogether and not written with a count of 0.
    EXPECT_EQ(toUnicodeCMap(Used({second})).find("beginbfchar"), std::string::npos);

    for (auto [in, want] : std::vector<std::pair<std::string, std::string>>{
             {"\xC3\xA9", "00E9"}, {"ffi", "006600660069"}, {"\xF0\x9F\x98\x80", "D83DDE00"}, {"\xFF", "FFFD"}})
        EXPECT_EQ(utf16BEHexString(in), want);
}

TEST(FontResources, FragmentsAreRenamedAndRemappedLineTextIsNot) {
    auto face = *resolvePDFFontFace(nullptr, {"serif"});
    auto shaped = *shapeTextWithCache(nullptr, face, "Aa");
    model::shapedText withMissing = shaped;
    model::shapedGlyph missing;
    missing.Missing = model::pdfMissingGlyphPrintable;
    withMissing.Glyphs.push_back(missing);
    model::pdfUsedGlyphs used;
    // Taken from the text before the missing glyph was added, so that glyph has no entry in the
    // CID map.
    used[{"serif"}] = shaped.Used;
    std::int64_t next = 7;
    auto res = *preparePDFFontResources(nullptr, used, next);

    std::vector<model::pdfPage> pages(1);
    model::pdfPageLine line;
    line.FontKey = {"serif"};
    line.Text = withMissing;
    model::pdfPageLineFragment frag;
    frag.FontKey = {"serif"};
    frag.Text = withMissing;
    line.Fragments = {frag, frag};
    // No resource was prepared for this key. Such a fragment must come through unchanged, with an
    // empty font name and its old glyph ids.
    line.Fragments[1].FontKey = {"Nowhere"};
    pages[0].Lines.push_back(line);
    assignPDFFontResourceNames(pages, res);
    const auto& out = pages[0].Lines[0];
    EXPECT_EQ(out.FontName, "F1");
    EXPECT_EQ(out.Text, withMissing);  // the line's own text keeps the face's ids
    EXPECT_EQ(out.Fragments[0].FontName, "F1");
    EXPECT_EQ(out.Fragments[0].Text.Glyphs[0].GlyphID, 1);
    EXPECT_EQ(out.Fragments[0].Text.Glyphs[1].GlyphID, 2);
    // A missing glyph is written as CID 0 and does not make the remapping fail for want of a map
    // entry.
    EXPECT_EQ(out.Fragments[0].Text.Glyphs[2].GlyphID, 0);
    EXPECT_EQ(out.Fragments[1].FontName, "");
    EXPECT_EQ(out.Fragments[1].Text, withMissing);
}

TEST(FontResources, FailuresNameTheFont) {
    pdfGlyphMap used = Used({Glyph(3, "a")});
    EXPECT_EQ(fontResourceObjects(nullptr, used, {}).error().Message(), "font face is required");
    auto face = *resolvePDFFontFace(nullptr, {"serif"});
    EXPECT_EQ(fontResourceObjects(&face, {}, {}).error().Message(), "at least one used glyph is required");
    EXPECT_EQ(fontResourceObjects(&face, Used({Glyph(60000, "a")}), {}).error().Message(),
              "subset TrueType font NotoSerif-Regular: composite glyph reference 60000 out of range");
    builtinFontFace noOutlines = face;
    // Gives the copy a font program of its own with a head table but no outlines. The copy keeps
    // its PostScript name, which the message must quote, and the bytes held by face are not
    // touched.
    noOutlines.Data = std::make_shared<const std::string>(convert::pdf::fonts::testing::Assemble({{"head", std::string(54, '\0')}}));
    EXPECT_EQ(fontResourceObjects(&noOutlines, used, {}).error().Message(),
              "classify font program NotoSerif-Regular: unsupported font outline tables");
    // A used glyph that the map lacks is an error and is not silently dropped, since the page text
    // would otherwise refer to a glyph that was never embedded.
    EXPECT_EQ(remapUsedGlyphsToCIDs(Used({Glyph(5, "a")}), {{4, 1}}).error().Message(),
              "used glyph 5 is missing from subset CID map");
}
