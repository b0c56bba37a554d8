#include "convert/pdf/fonts/shaping.h"

#include <gtest/gtest.h>

#include "common/utf8.h"
#include "convert/pdf/fonts/face.h"

#include "convert/pdf/fonts/testing.h"

using namespace zevo;
using namespace zevo::convert::pdf::fonts;
using zevo::convert::pdf::model::pdfMissingGlyphCombining;
using zevo::convert::pdf::model::pdfMissingGlyphNone;
using zevo::convert::pdf::model::pdfMissingGlyphPrintable;
using zevo::convert::pdf::model::pdfMissingGlyphSpace;
namespace ulog = zevo::utils::log;

namespace {

struct Logged {
    std::shared_ptr<ulog::MemorySink> sink = std::make_shared<ulog::MemorySink>();
    ulog::Logger log{{sink}};
    std::vector<ulog::Entry> Missing() const { return sink->Find("Using synthetic PDF missing glyph"); }
};

// A registry without book faces but with a logger.
std::shared_ptr<pdfFontRegistry> Registry(const Logged& l) { return newPDFFontRegistryFromParsed({}, l.log); }

builtinFontFace Face(const pdfFontRegistry& reg, pdfFontKey key) {
    auto f = reg.fontForKey(key);
    EXPECT_TRUE(f.has_value()) << f.error().Message();
    return *f;
}

std::string Sources(const shapedText& t) {
    std::string s;
    for (const auto& g : t.Glyphs) s += "[" + g.Source + "]";
    return s;
}

}  // namespace

TEST(Shaping, OpenTypeShaperFormsLigaturesAndClusters) {
    Logged l;
    auto reg = Registry(l);
    auto serif = Face(*reg, {"serif"});
    auto cache = newPDFTextShaperCache();
    auto shaped = shapeTextWithCache(cache.get(), serif, "office");
    ASSERT_TRUE(shaped.has_value()) << shaped.error().Message();
    ASSERT_EQ(shaped->Glyphs.size(), 4u) << Sources(*shaped);
    EXPECT_EQ(Sources(*shaped), "[o][ffi][c][e]");
    const auto& lig = shaped->Glyphs[1];
    EXPECT_EQ(lig.Rune, U'f');
    EXPECT_EQ(lig.ClusterStart, 1);
    EXPECT_EQ(lig.ClusterEnd, 4);
    EXPECT_EQ(lig.FontKey, pdfFontKey{"serif"});
    EXPECT_TRUE(lig.HasAdvance && lig.HasInkBounds);
    EXPECT_GT(lig.Width, 0);
    EXPECT_LE(lig.InkLeft, lig.InkRight);
    EXPECT_EQ(shaped->Used.size(), 4u);
    EXPECT_TRUE(shaped->Used.Contains(lig.GlyphID));

    // One character the face lacks sends the whole text through the character map.
    auto simple = shapeTextWithCache(cache.get(), serif, "office\u4E2D");
    ASSERT_TRUE(simple.has_value());
    EXPECT_EQ(Sources(*simple), "[o][f][f][i][c][e][\u4E2D]");
    EXPECT_EQ(simple->Glyphs[6].Missing, pdfMissingGlyphPrintable);
    EXPECT_EQ(simple->Glyphs[6].ClusterStart, 6);
    EXPECT_EQ(simple->Glyphs[6].ClusterEnd, 7);
    EXPECT_EQ(simple->Used.size(), 5u);  // o f i c e

    // A base letter and a mark with no precomposed form: two glyphs of one cluster.
    auto marked = shapeTextWithCache(cache.get(), serif, "q\u0301x");
    ASSERT_TRUE(marked.has_value());
    ASSERT_EQ(marked->Glyphs.size(), 3u);
    EXPECT_EQ(marked->Glyphs[0].Source, "q\u0301");
    EXPECT_EQ(marked->Glyphs[0].Rune, U'q');
    EXPECT_EQ(marked->Glyphs[1].Source, "");
    EXPECT_EQ(marked->Glyphs[1].Rune, 0u);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(marked->Glyphs[i].ClusterStart, 0);
        EXPECT_EQ(marked->Glyphs[i].ClusterEnd, 2);
    }
    EXPECT_EQ(marked->Glyphs[2].ClusterStart, 2);

    // Empty text, and the same results without a cache.
    auto empty = shapeTextWithCache(cache.get(), serif, "");
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->Glyphs.empty() && empty->Used.empty());
    EXPECT_EQ(*shapeTextWithCache(nullptr, serif, "office"), *shaped);
    EXPECT_EQ(l.Missing().size(), 1u);  // U+4E2D, once
}

TEST(Shaping, ShaperCacheKeepsOneShaperPerFace) {
    pdfTextShaperCache cache;
    auto a = *resolvePDFFontFace(nullptr, {"serif"});
    auto b = *resolvePDFFontFace(nullptr, {"Georgia"});  // another copy of the same face
    auto c = *resolvePDFFontFace(nullptr, {"sans"});
    EXPECT_EQ(&cache.shaperFor(a), &cache.shaperFor(b));
    EXPECT_NE(&cache.shaperFor(a), &cache.shaperFor(c));
    // The glyphs carry the key of the face passed in, not of the first user.
    auto shaped = shapeTextWithCache(&cache, b, "a");
    ASSERT_TRUE(shaped.has_value());
    EXPECT_EQ(shaped->Glyphs[0].FontKey, pdfFontKey{"Georgia"});
}

// A text put together from the shapes of its words and of the space is exactly the
// text shaped whole, on the first call and from the cache, and falls back to whole
// shaping wherever the pieces could differ: a face whose lookups see the space, words
// starting with a mark or ending in a joiner, characters the face lacks; a face
// whose room for word shapes is full shapes the words past it whole, to the same glyphs.
TEST(Shaping, TextsPutTogetherFromWordsMatchWholeShaping) {
    Logged l;
    auto reg = Registry(l);
    const std::vector<std::string> texts = {
        "office fi fl ffi",
        "\u041F\u0440\u0438\u0432\u0435\u0442, \u043C\u0438\u0440! \u2014 \u0441\u043A\u0430\u0437\u0430\u043B.",
        "  leading,  doubled and trailing  ",
        " ",
        "AV To Wa Ty \u00ABLT\u00BB",
        "q\u0301x \u0301ab c\u0301",  // a word starting with a mark
        "x\u200D y e\u200Dx",          // a word ending in a zero-width joiner
        "1\u20442 3\u20444",
        "word\u00A0word \u00A0lead",
        "hyphen- ated",
        "office\u4E2D ab",  // a character the face lacks: the character map
        "a\xFF b",          // invalid UTF-8
        "single",
    };
    for (const pdfFontKey& key : {pdfFontKey{"serif"}, pdfFontKey{"serif", true, true}, pdfFontKey{"sans", false, true},
                                  pdfFontKey{"monospace"}, pdfFontKey{"Noto Sans Symbols"}}) {
        SCOPED_TRACE(key.Family);
        const builtinFontFace face = Face(*reg, key);
        EXPECT_EQ(pdfFaceShapesWordsApart(face), key.Family != "Noto Sans Symbols");
        // Also with room for a few glyphs only: words past it are shaped each time.
        for (const std::size_t room : {kPDFWordGlyphBudget, std::size_t{8}}) {
            pdfTextShaperCache cache;
            cache.WordGlyphBudget = room;
            for (int pass = 0; pass < 2; ++pass) {
                for (const std::string& text : texts) {
                    auto whole = shapeTextWithCache(nullptr, face, text);
                    auto byWords = shapeTextByWords(&cache, face, text);
                    ASSERT_TRUE(whole.has_value() && byWords.has_value()) << text;
                    EXPECT_EQ(*byWords, *whole) << text << " pass " << pass << " room " << room;
                }
            }
        }
        pdfTextShaperCache cache;
        auto empty = shapeTextByWords(&cache, face, "");
        ASSERT_TRUE(empty.has_value());
        EXPECT_TRUE(empty->Glyphs.empty());
    }
}

// Faces whose tables could shape across a space are shaped whole: a kerning table, a
// lookup that skips base glyphs (and so the space); a plain face is not.
TEST(Shaping, FacesThatMayShapeAcrossSpacesAreNotTakenApart) {
    using convert::pdf::fonts::testing::Put16;
    auto load = [](const std::vector<std::pair<std::string, std::string>>& extra) {
        auto spec = convert::pdf::fonts::testing::RectFont(40, U' ');
        spec.extraTables = extra;
        auto face = loadRawFont("Book", std::make_shared<const std::string>(convert::pdf::fonts::testing::Build(spec)),
                                false, false);
        EXPECT_TRUE(face.has_value()) << face.error().Message();
        return *face;
    };
    // A GSUB of one lookup of the given flag and no subtables.
    auto gsub = [](std::uint16_t flag) {
        std::string t;
        for (int v : {1, 0, 10, 12, 14}) Put16(t, v);  // version, script, feature and lookup lists
        Put16(t, 0);                                   // no scripts
        Put16(t, 0);                                   // no features
        Put16(t, 1);                                   // one lookup
        Put16(t, 4);                                   // at 4 from the list
        for (int v : {1, int{flag}, 0}) Put16(t, v);   // single substitution, flag, no subtables
        return t;
    };
    EXPECT_TRUE(pdfFaceShapesWordsApart(load({})));
    EXPECT_TRUE(pdfFaceShapesWordsApart(load({{"GSUB", gsub(0x0008)}})));  // ignores marks only
    EXPECT_FALSE(pdfFaceShapesWordsApart(load({{"GSUB", gsub(0x0002)}})));
    std::string kern;
    for (int v : {0, 1, 0, 6 + 8, 0x0001, 0, 0, 0, 0}) Put16(kern, v);  // one empty format 0 subtable
    EXPECT_FALSE(pdfFaceShapesWordsApart(load({{"kern", kern}})));
    builtinFontFace faceless;
    EXPECT_FALSE(pdfFaceShapesWordsApart(faceless));
}

TEST(Shaping, BuiltinFacesFallBackByUnicodeBlock) {
    struct Case {
        char32_t rune;
        std::vector<std::string> order;
        std::string from;  // "" for a missing glyph
    };
    const std::vector<std::string> math = {"Noto Sans Math", "Noto Sans Symbols 2", "Noto Sans Symbols", "monospace"};
    const std::vector<std::string> mono = {"monospace", "Noto Sans Symbols 2", "Noto Sans Symbols", "Noto Sans Math"};
    const std::vector<std::string> symbols = {"Noto Sans Symbols 2", "Noto Sans Symbols", "Noto Sans Math",
                                              "monospace"};
    Logged l;
    auto reg = Registry(l);
    auto serif = Face(*reg, {"serif", true, false});
    for (const auto& c : std::vector<Case>{{0x2192, math, "Noto Sans Math"},
                                           {0x2500, mono, "monospace"},
                                           {0x2605, symbols, "Noto Sans Symbols 2"},
                                           {0x1D400, math, "Noto Sans Math"},
                                           {0x1F600, symbols, ""},
                                           {0x4E2D, symbols, ""}}) {
        std::vector<std::string> order;
        for (const auto& k : pdfBuiltinSymbolFallbackKeys(c.rune)) {
            EXPECT_FALSE(k.Bold || k.Italic);
            order.push_back(k.Family);
        }
        EXPECT_EQ(order, c.order) << std::hex << std::uint32_t(c.rune);
        std::string text = common::utf8::Encode(c.rune);
        auto shaped = shapeTextWithCache(nullptr, serif, "a" + text);
        ASSERT_TRUE(shaped.has_value());
        ASSERT_EQ(shaped->Glyphs.size(), 2u);
        const auto& g = shaped->Glyphs[1];
        EXPECT_EQ(g.Source, text);
        EXPECT_EQ(g.ClusterStart, 1);
        if (c.from.empty()) {
            EXPECT_EQ(g.Missing, pdfMissingGlyphPrintable) << std::hex << std::uint32_t(c.rune);
            EXPECT_EQ(g.FontKey, pdfFontKey{});
        } else {
            EXPECT_EQ(g.FontKey, pdfFontKey{c.from}) << std::hex << std::uint32_t(c.rune);
            EXPECT_NE(g.GlyphID, 0);
            EXPECT_TRUE(shaped->Used.Contains(g.GlyphID));
            EXPECT_GT(g.Width, 0);
        }
    }
    EXPECT_FALSE(pdfRuneUsesBuiltinSymbolFallback(0x4E2D));
    EXPECT_TRUE(pdfRuneUsesBuiltinSymbolFallback(0x1F600));
    // The symbol faces themselves do not fall back.
    auto symbols2 = Face(*reg, {"Noto Sans Symbols 2"});
    auto none = pdfBuiltinSymbolFallbackGlyph(symbols2, 0x2192);
    ASSERT_TRUE(none.has_value());
    EXPECT_FALSE(none->has_value());
}

TEST(Shaping, BookFacesGetMissingGlyphsOfTheirKind) {
    convert::pdf::fonts::testing::BookSheets sheets;
    auto spec = convert::pdf::fonts::testing::RectFont(5, U'a');  // a-d
    spec.glyphs[0].advance = 333;               // .notdef
    auto zeroNotdef = spec;
    zeroNotdef.glyphs[0].advance = 0;
    zeroNotdef.postScriptName = "ZeroNotdef";
    sheets.Add("@font-face { font-family: Book; src: url(#f); }\n@font-face { font-family: Zero; src: url(#z); }",
               {{"#f", "font/ttf", convert::pdf::fonts::testing::Build(spec)}, {"#z", "font/ttf", convert::pdf::fonts::testing::Build(zeroNotdef)}});
    Logged l;
    auto reg = newPDFFontRegistryFromParsed(sheets.Parsed(), l.log);
    auto book = Face(*reg, {"Book"});
    auto shaped = shapeTextWithCache(nullptr, book, "a\u00A0\u0301x\u2192");
    ASSERT_TRUE(shaped.has_value());
    const std::vector<std::tuple<std::string, int, int, int>> want = {
        // source, missing kind, width, ink right
        {"a", pdfMissingGlyphNone, 401, 401},
        {"\u00A0", pdfMissingGlyphSpace, 333, 0},
        {"\u0301", pdfMissingGlyphCombining, 0, 0},
        {"x", pdfMissingGlyphPrintable, 333, 333},
        {"\u2192", pdfMissingGlyphPrintable, 333, 333},  // book faces never fall back
    };
    ASSERT_EQ(shaped->Glyphs.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        const auto& g = shaped->Glyphs[i];
        EXPECT_EQ(g.Source, std::get<0>(want[i])) << i;
        EXPECT_EQ(int(g.Missing), std::get<1>(want[i])) << i;
        EXPECT_EQ(g.Width, std::get<2>(want[i])) << i;
        EXPECT_EQ(g.Advance, g.Width) << i;
        EXPECT_EQ(g.InkRight, std::get<3>(want[i])) << i;
        EXPECT_EQ(g.ClusterStart, int(i)) << i;
        EXPECT_EQ(g.ClusterEnd, int(i) + 1) << i;
    }
    auto zero = shapeTextWithCache(nullptr, Face(*reg, {"Zero"}), "x");
    ASSERT_TRUE(zero.has_value());
    EXPECT_EQ(zero->Glyphs[0].Width, 500);

    // Warned once per font, character and kind; again for another family.
    shapeTextWithCache(nullptr, book, "xxx");
    shapeTextWithCache(nullptr, Face(*reg, {"Book", true, false}), "x");
    auto warnings = l.Missing();
    std::vector<std::string> seen;
    for (const auto& e : warnings)
        seen.push_back(ulog::FieldText(e, "font_family") + " " + ulog::FieldText(e, "rune") + " " +
                       ulog::FieldText(e, "kind"));
    EXPECT_EQ(seen, (std::vector<std::string>{"Book U+00A0 space", "Book U+0301 combining-mark", "Book U+0078 printable",
                                              "Book U+2192 printable", "Zero U+0078 printable",
                                              "Book U+0078 printable"}));
    ASSERT_FALSE(warnings.empty());
    std::vector<std::string> keys;
    for (const auto& f : warnings[2].fields) keys.push_back(f.key);
    EXPECT_EQ(keys, (std::vector<std::string>{"font_family", "bold", "italic", "font", "rune", "char", "kind",
                                              "advance_width"}));
    EXPECT_EQ(ulog::FieldText(warnings[2], "char"), "x");
    EXPECT_EQ(std::get<std::int64_t>(*ulog::FindField(warnings[2], "advance_width")), 333);
    EXPECT_TRUE(std::get<bool>(*ulog::FindField(warnings.back(), "bold")));

    // A face without a registry logger never warns.
    l.sink->Clear();
    auto plain = resolvePDFFontFace(nullptr, {"serif"});
    shapeTextWithCache(nullptr, *plain, "\u4E2D");
    EXPECT_TRUE(l.Missing().empty());
}

TEST(Shaping, FontKeysForStyles) {
    convert::pdf::model::paragraphStyle s;
    s.FontFamily = "  ";
    EXPECT_EQ(pdfFontKeyForStyle(s), pdfFontKey{"serif"});
    s.FontFamily = " Book Serif ";
    s.Bold = true;
    EXPECT_EQ(pdfFontKeyForStyle(s), (pdfFontKey{"Book Serif", true, false}));
    auto found = fontForStyle(nullptr, s);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->second, (pdfFontKey{"Book Serif", true, false}));
    EXPECT_EQ(found->first.PostScriptName, "NotoSerif-Bold");
}

TEST(Shaping, ShapersNeedTheirFaces) {
    builtinFontFace bare;
    EXPECT_EQ(simplePDFTextShaper{&bare}.Shape("a").error().Message(), "font face is required");
    EXPECT_EQ(simplePDFTextShaper{nullptr}.Shape("a").error().Message(), "font face is required");
    openTypePDFTextShaper ot;
    ot.face = &bare;
    EXPECT_EQ(ot.Shape("a").error().Message(), "OpenType font face is required");
    EXPECT_EQ(pdfFontGlyph(bare, {}, U'a').error().Message(), "font face is required");
    EXPECT_FALSE(canShapeOpenTypeText(bare, ""));
}
