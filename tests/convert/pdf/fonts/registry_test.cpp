/*
 * Tests the registry that turns the @font-face rules of parsed style sheets into PDF font faces
 * and picks one for each requested family and variant. Each test builds sheets with their font
 * resources, hands them to newPDFFontRegistryFromParsed, and then asks for faces by key or reads
 * the registered families. A memory sink catches the log entries, whose order and field names are
 * checked as closely as the faces. The last test covers the small parsers for CSS values, MIME
 * types and family names that these decisions rest on.
 */
#include "convert/pdf/fonts/registry.h"

#include <gtest/gtest.h>

#include "convert/pdf/fonts/testing.h"

using namespace zevo;
using namespace zevo::convert::pdf::fonts;
namespace ulog = zevo::utils::log;

namespace {

// All these fonts have the same glyphs, so the PostScript name is the mark by which a test tells
// which resource was chosen.
std::string NamedFont(const std::string& psName, std::uint16_t fsType = 0) {
    auto spec = convert::pdf::fonts::testing::RectFont(30, U'a');
    spec.postScriptName = psName;
    spec.fsType = fsType;
    return convert::pdf::fonts::testing::Build(spec);
}

// The family is pasted in without quotes, so the caller decides how it is quoted; the tests use
// single, double and no quotes. Extra declarations follow src and need their own semicolons.
std::string FontFace(const std::string& family, const std::string& url, const std::string& extra = "") {
    return "@font-face { font-family: " + family + "; src: url(\"" + url + "\") format(\"truetype\"); " + extra + " }\n";
}

// The sink must stay declared before the logger, because members are initialized in that order and
// the logger is built from the sink.
struct Logged {
    std::shared_ptr<ulog::MemorySink> sink = std::make_shared<ulog::MemorySink>();
    ulog::Logger log{{sink}};
    std::size_t Count(std::string_view msg) const { return sink->Find(msg).size(); }
};

// Keys are returned in the order they were logged, so comparing the list fixes the order of the
// fields as well as their names.
std::vector<std::string> FieldKeys(const ulog::Entry& e) {
    std::vector<std::string> keys;
    for (const auto& f : e.fields) keys.push_back(f.key);
    return keys;
}

}  // namespace

TEST(FontRegistry, VariantAndFamilyFallbacks) {
    convert::pdf::fonts::testing::BookSheets sheets;
    sheets.Add(FontFace("'Book Serif'", "#regular") + FontFace("\"Bold Only\"", "#bold", "font-weight: 700;") +
                   FontFace("Noto Sans Symbols", "#symbols"),
               {{"#regular", "font/ttf", NamedFont("BookSerif-Regular")},
                {"#bold", "application/x-font-ttf", NamedFont("BoldOnly-Bold")},
                {"#symbols", "font/ttf", NamedFont("BookSymbols")}});
    Logged logged;
    auto reg = newPDFFontRegistryFromParsed(sheets.Parsed(), logged.log);
    ASSERT_EQ(logged.Count("Loaded PDF @font-face resource"), 3u);

    struct Case {
        const char* family;
        bool bold, italic;
        const char* font;
    };
    // A missing variant may lose bold or italic but never gains either: the bold face serves bold
    // italic, while a regular or plain italic request leaves the family. The built-in family then
    // taken keeps the requested variant, so italic "Bold Only" ends at NotoSerif-Italic. Family
    // names ignore case and outer spaces, except that the exact spelling "Noto Sans Symbols" is
    // reserved for the built-in font, so only another spelling reaches the book's.
    for (const auto& c : std::vector<Case>{
             {"Book Serif", false, false, "BookSerif-Regular"},
             {"book serif", true, false, "BookSerif-Regular"},  // a family holding only a regular face serves all
             {" BOOK SERIF ", false, true, "BookSerif-Regular"},
             {"Book Serif", true, true, "BookSerif-Regular"},
             {"Book Serif", true, true, "BookSerif-Regular"},  // warned once
             {"Bold Only", true, true, "BoldOnly-Bold"},        // drops italic
             {"Bold Only", false, false, "NotoSerif-Regular"},  // never adds bold
             {"Bold Only", false, true, "NotoSerif-Italic"},
             {"Courier New", false, false, "NotoSansMono-Regular"},
             {"Monospace", false, false, "NotoSansMono-Regular"},
             {"MONO", true, false, "NotoSansMono-Bold"},
             {"Noto Sans Mono", false, false, "NotoSans-Regular"},
             {"Mono Sans", false, false, "NotoSans-Regular"},
             {"Georgia", false, false, "NotoSerif-Regular"},
             {"", false, false, "NotoSerif-Regular"},
             {"Noto Sans Symbols", false, false, "NotoSansSymbols-Regular"},  // never the book's
             {"noto sans symbols", false, false, "BookSymbols"},
             {"Noto Sans Math", true, true, "NotoSansMath-Regular"},
         }) {
        pdfFontKey key{c.family, c.bold, c.italic};
        auto face = reg->fontForKey(key);
        ASSERT_TRUE(face.has_value()) << face.error().Message();
        EXPECT_EQ(face->PostScriptName, c.font) << c.family << c.bold << c.italic;
        // The face carries the key exactly as requested, with its case and spaces, even when the
        // font came from a fallback.
        EXPECT_EQ(face->Key, key);
        ASSERT_TRUE(face->MissingGlyphLog);
        EXPECT_EQ(face->MissingGlyphLog->FontKey, key);
    }

    auto variants = logged.sink->Find("Using fallback PDF font face for missing variant");
    // The repeated bold italic request for "Book Serif" adds no entry, since a warning is given
    // once for each family and variant.
    ASSERT_EQ(variants.size(), 4u);  // book serif bold, italic, bold italic; bold only bold italic
    EXPECT_EQ(FieldKeys(variants[0]), (std::vector<std::string>{"font_family", "requested_bold", "requested_italic",
                                                                "selected_bold", "selected_italic", "font"}));
    EXPECT_EQ(ulog::FieldText(variants[0], "font_family"), "book serif");
    EXPECT_EQ(ulog::FieldText(variants[3], "font"), "BoldOnly-Bold");
    auto families = logged.sink->Find("Using fallback PDF font family for missing family");
    std::vector<std::string> warned;
    for (const auto& e : families) warned.push_back(ulog::FieldText(e, "font_family"));
    // "Bold Only" appears twice because its regular and italic requests are different variants.
    // Built-in names such as "Monospace", "MONO" and the empty family fall back silently. "Courier
    // New" also ends at the monospace font but is not a built-in alias, so it is reported.
    EXPECT_EQ(warned, (std::vector<std::string>{"Bold Only", "Bold Only", "Courier New", "Mono Sans", "Georgia"}));
    EXPECT_EQ(FieldKeys(families[0]),
              (std::vector<std::string>{"font_family", "requested_bold", "requested_italic", "font"}));
    for (const auto& e : logged.sink->Entries()) EXPECT_EQ(e.logger, "pdf-fonts");
}

TEST(FontRegistry, RegistersFirstUsableFaceOfEachVariant) {
    std::string woff2 = "wOF2" + std::string(60, '\0');
    auto noOutlines = convert::pdf::fonts::testing::Tables(convert::pdf::fonts::testing::RectFont(5));
    // Removing both outline tables leaves a font that still parses, so it is refused at the later
    // outline check and not as a broken file.
    noOutlines.erase("glyf");
    noOutlines.erase("loca");
    convert::pdf::fonts::testing::BookSheets sheets;
    // Besides the two duplicates of the regular "Book" face, these rules cover different ways to
    // register nothing: unreadable data, no outlines, a MIME type that is no font, an unknown URL,
    // an empty resource, a family that is only quotes, a source without a URL, and a rule nested
    // in @media.
    sheets.Add(FontFace("Book", "#first") + FontFace("Book", "#second") +  // the first wins
                   FontFace("Book", "#italic", "font-style: oblique 10deg;") +  // oblique with an angle is upright
                   FontFace("Wrapped", "#woff2") + FontFace("Outlines", "#none") + FontFace("Text", "#text") +
                   FontFace("Missing", "#nowhere") + FontFace("Empty", "#empty") + FontFace("\"''\"", "#first") +
                   "@font-face { font-family: NoURL; src: local(Book); }\n"
                   "@media screen { @font-face { font-family: Inner; src: url(#first); } }\n",
               {{"#first", "font/ttf", NamedFont("First")},
                {"#second", "font/ttf", NamedFont("Second")},
                {"#italic", "font/ttf", NamedFont("Oblique")},
                {"#woff2", "font/woff2", woff2},
                {"#none", "application/octet-stream", convert::pdf::fonts::testing::Assemble(noOutlines)},
                {"#text", "text/plain", NamedFont("Text")},
                {"#empty", "font/ttf", ""}});
    // A second sheet cannot replace a face the first registered.
    sheets.Add(FontFace("BOOK", "#third", "font-weight: bolder;") + FontFace("book", "#fourth"),
               {{"#third", "font/otf", NamedFont("Third")}, {"#fourth", "font/ttf", NamedFont("Fourth")}});
    Logged logged;
    auto reg = newPDFFontRegistryFromParsed(sheets.Parsed(), logged.log);
    std::vector<std::string> families;
    for (const auto& [name, fam] : reg->families()) families.push_back(name);
    // Names are stored in lower case, so "Book", "BOOK" and "book" from both sheets share one
    // entry.
    EXPECT_EQ(families, (std::vector<std::string>{"book"}));
    const auto& faces = reg->families().at("book").faces;
    ASSERT_EQ(faces.size(), 2u);
    EXPECT_EQ(faces.at({false, false})->PostScriptName, "First");
    // The faces are keyed by bold, then italic. The second sheet fills the bold slot that was
    // still empty, because "bolder" counts as bold, but its regular face comes too late.
    EXPECT_EQ(faces.at({true, false})->PostScriptName, "Third");

    auto skipped = logged.sink->Find("Skipping unsupported PDF @font-face resource");
    // Only the WOFF2 font and the one without outlines are reported with this message; the other
    // unusable rules do not produce it.
    ASSERT_EQ(skipped.size(), 2u);
    EXPECT_EQ(FieldKeys(skipped[0]), (std::vector<std::string>{"family", "url", "reason", "error"}));
    EXPECT_EQ(ulog::FieldText(skipped[0], "reason"), "font_parse_failed");
    EXPECT_EQ(ulog::FieldText(skipped[0], "url"), "#woff2");
    // This entry has a font field because the file was parsed and its name is known. After a parse
    // failure there is no name to give, so the first entry lacks it.
    EXPECT_EQ(FieldKeys(skipped[1]), (std::vector<std::string>{"family", "url", "font", "reason", "error"}));
    EXPECT_EQ(ulog::FieldText(skipped[1], "reason"), "unsupported_outline_tables");
    EXPECT_EQ(skipped[1].level, ulog::Level::Warn);
}

TEST(FontRegistry, LogsSupportAndEmbeddingRestrictions) {
    convert::pdf::fonts::testing::BookSheets sheets;
    // The weight 600 is the lowest that counts as bold, and together with italic it puts "Locked"
    // in the bold italic slot.
    sheets.Add(FontFace("Plain", "#plain") + FontFace("Locked", "#locked", "font-weight: 600; font-style: italic;") +
                   FontFace("Compact", "#cff"),
               {{"#plain", "font/ttf", convert::pdf::fonts::testing::FixtureFont("zevo-book.ttf")},
                {"#locked", "font/ttf", NamedFont("Locked", 0x0108)},
                {"#cff", "font/otf", convert::pdf::fonts::testing::FixtureFont("zevo-book-cff.otf")}});
    Logged logged;
    auto reg = newPDFFontRegistryFromParsed(sheets.Parsed(), logged.log);
    EXPECT_EQ(reg->families().size(), 3u);

    auto loaded = logged.sink->Find("Loaded PDF @font-face resource");
    // Find compares whole messages: the two entries ending in "with limitations" are not counted
    // here, though they begin with the same words.
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded[0].level, ulog::Level::Info);
    EXPECT_EQ(FieldKeys(loaded[0]),
              (std::vector<std::string>{"family", "url", "bold", "italic", "font", "outline_kind",
                                        "pdf_cid_font_subtype", "pdf_embedded_font_file", "opentype_shaping_supported",
                                        "pdf_embedding_supported", "pdf_subsetting_supported",
                                        "pdf_subsetting_status"}));
    auto text = [](const ulog::Entry& e, const char* k) { return ulog::FieldText(e, k); };
    // The field must exist and hold a bool, since std::get throws on another type. A flag logged
    // as text would therefore fail the test.
    auto flag = [](const ulog::Entry& e, const char* k) { return std::get<bool>(*ulog::FindField(e, k)); };
    EXPECT_EQ(text(loaded[0], "font"), "ZevoBook-Regular");
    EXPECT_EQ(text(loaded[0], "outline_kind"), "truetype");
    EXPECT_EQ(text(loaded[0], "pdf_cid_font_subtype"), "CIDFontType2");
    EXPECT_EQ(text(loaded[0], "pdf_embedded_font_file"), "FontFile2");
    EXPECT_TRUE(flag(loaded[0], "opentype_shaping_supported"));
    EXPECT_TRUE(flag(loaded[0], "pdf_embedding_supported"));
    EXPECT_TRUE(flag(loaded[0], "pdf_subsetting_supported"));
    EXPECT_EQ(text(loaded[0], "pdf_subsetting_status"), "compact_truetype");

    auto limited = logged.sink->Find("Loaded PDF @font-face resource with limitations");
    // The entries follow the order of the rules, so index 0 is "Locked" and index 1 is "Compact".
    // Both fonts are still registered; the warning says that they will be embedded whole.
    ASSERT_EQ(limited.size(), 2u);
    EXPECT_EQ(limited[0].level, ulog::Level::Warn);
    EXPECT_TRUE(flag(limited[0], "bold"));
    EXPECT_TRUE(flag(limited[0], "italic"));
    EXPECT_FALSE(flag(limited[0], "pdf_subsetting_supported"));
    EXPECT_EQ(text(limited[0], "pdf_subsetting_status"), "disabled_by_font_fs_type");
    EXPECT_EQ(std::get<std::vector<std::string>>(*ulog::FindField(limited[0], "limitations")),
              (std::vector<std::string>{"font_disallows_subsetting_full_font_will_be_embedded"}));
    EXPECT_EQ(text(limited[1], "outline_kind"), "opentype_cff");
    EXPECT_EQ(text(limited[1], "pdf_cid_font_subtype"), "CIDFontType0");
    EXPECT_EQ(text(limited[1], "pdf_embedded_font_file"), "FontFile3");
    EXPECT_EQ(text(limited[1], "pdf_subsetting_status"), "not_supported_for_cff");
    EXPECT_EQ(std::get<std::vector<std::string>>(*ulog::FindField(limited[1], "limitations")),
              (std::vector<std::string>{"cff_subsetting_not_implemented_full_font_will_be_embedded"}));

    auto restricted = logged.sink->Find("PDF font has embedding restrictions");
    // Only the font with embedding bits set is reported. Being unable to subset CFF is a limit of
    // the output and not of the licence, so "Compact" has no entry here.
    ASSERT_EQ(restricted.size(), 1u);
    EXPECT_EQ(FieldKeys(restricted[0]),
              (std::vector<std::string>{"family", "url", "font", "fs_type", "restricted_license_embedding",
                                        "preview_and_print_embedding", "editable_embedding", "no_subsetting",
                                        "bitmap_embedding_only"}));
    // 0x0108 is 0x0100 + 0x0008, so no_subsetting and editable_embedding are true. The bits for
    // restricted (0x0002), preview and print (0x0004) and bitmap only (0x0200) are clear.
    EXPECT_EQ(text(restricted[0], "fs_type"), "0x0108");
    EXPECT_FALSE(flag(restricted[0], "restricted_license_embedding"));
    EXPECT_FALSE(flag(restricted[0], "preview_and_print_embedding"));
    EXPECT_TRUE(flag(restricted[0], "editable_embedding"));
    EXPECT_TRUE(flag(restricted[0], "no_subsetting"));
    EXPECT_FALSE(flag(restricted[0], "bitmap_embedding_only"));
}

TEST(FontRegistry, WithoutLoggerOrRegistry) {
    convert::pdf::fonts::testing::BookSheets sheets;
    sheets.Add(FontFace("Book", "#f"), {{"#f", "font/ttf", NamedFont("Quiet")}});
    auto quiet = newPDFFontRegistryFromParsed(sheets.Parsed(), {});
    // The family has only a regular face, so this request takes the fallback that would normally
    // warn. With an empty logger it must still succeed, and the face then has no missing-glyph
    // log.
    auto face = quiet->fontForKey({"Book", true, true});
    ASSERT_TRUE(face.has_value());
    EXPECT_EQ(face->PostScriptName, "Quiet");
    EXPECT_FALSE(face->MissingGlyphLog);

    pdfFontKey key{"Georgia", true, false};
    // A null registry is allowed and goes straight to the built-in fonts, still with the requested
    // key on the face.
    face = resolvePDFFontFace(nullptr, key);
    ASSERT_TRUE(face.has_value());
    EXPECT_EQ(face->PostScriptName, "NotoSerif-Bold");
    EXPECT_EQ(face->Key, key);
    EXPECT_FALSE(face->MissingGlyphLog);
    EXPECT_EQ(builtinFont("Georgia", true, false).value()->Key, pdfFontKey{});  // the master is untouched
}

TEST(FontRegistry, FaceRuleHelpers) {
    // The first url() wins whatever format() says, and local() entries are passed over. The
    // function name ignores case, and spaces and quotes around the address are removed. No URL or
    // an unclosed one gives an empty string.
    for (auto [src, url] : std::vector<std::pair<const char*, const char*>>{
             {"url(\"#a\") format(\"woff\"), url(#b)", "#a"},
             {"local(X), URL( 'fonts/x.ttf' )", "fonts/x.ttf"},
             {"local(X)", ""},
             {"url(#unclosed", ""},
         })
        EXPECT_EQ(pdfFontFaceURL(src), url) << src;
    // Numbers count as bold from 600 up and must be whole, so "700.5" is not bold. Of the words,
    // only "bold" and "bolder" are accepted here; "semibold" is not.
    for (auto [w, bold] : std::vector<std::pair<const char*, bool>>{
             {"bold", true}, {" BOLDER ", true}, {"600", true}, {"900", true}, {"599", false}, {"normal", false},
             {"lighter", false}, {"regular", false}, {"", false}, {"semibold", false}, {"700.5", false}})
        EXPECT_EQ(pdfFontFaceBold(w), bold) << w;
    // The whole value has to match after trimming and lower-casing, so an angle after "oblique"
    // makes it upright.
    for (auto [s, italic] : std::vector<std::pair<const char*, bool>>{
             {"italic", true}, {" Oblique", true}, {"oblique 10deg", false}, {"normal", false}})
        EXPECT_EQ(pdfFontFaceItalic(s), italic) << s;
    // WOFF2 and embedded OpenType pass this test although the loader refuses their data. That way
    // such a font reaches the loader, and the log can give a reason for skipping it.
    for (auto [m, ok] : std::vector<std::pair<const char*, bool>>{
             {"font/woff2", true}, {" Application/Font-SFNT", true}, {"application/x-font-ttf", true},
             {"application/vnd.ms-fontobject", true}, {"application/octet-stream", true}, {"text/plain", false},
             {"image/png", false}, {"", false}})
        EXPECT_EQ(pdfFontResourceMIMEType(m), ok) << m;
    // An alias is a name that may fall back to a built-in family without a warning. "Courier" is
    // one and "Courier New" is not, which is why the latter is logged as a missing family.
    for (auto [f, alias] : std::vector<std::pair<const char*, bool>>{
             {"", true}, {" Serif ", true}, {"sans-serif", true}, {"Courier", true}, {"Noto Serif Display", true},
             {"Noto Sans Mono", true}, {"Noto Sans Symbols 2", true}, {"Courier New", false}, {"Georgia", false}})
        EXPECT_EQ(pdfFontFamilyIsBuiltinAlias(f), alias) << f;
    EXPECT_TRUE(pdfFontKeyIsBuiltinSymbolFallback({"Noto Sans Symbols 2"}));
    // The symbol check is exact about case and spaces, unlike the family lookup. This lets a
    // book's own "noto sans symbols" be found while the exact name stays with the built-in font.
    EXPECT_FALSE(pdfFontKeyIsBuiltinSymbolFallback({"noto sans math"}));
    EXPECT_FALSE(pdfFontKeyIsBuiltinSymbolFallback({" Noto Sans Math"}));
    // A blank family becomes "serif". Otherwise only the outer spaces go and the case is kept, so
    // lower-casing for lookup happens elsewhere.
    EXPECT_EQ(normalizedPDFFontFamily("  "), "serif");
    EXPECT_EQ(normalizedPDFFontFamily(" Book "), "Book");
}
