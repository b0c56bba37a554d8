// Embedded fonts: the @font-face files the stylesheet resources carry, the body family,
// weight and style symbols, and the $262/$418 pairs with their locations.
#include <string>

#include <gtest/gtest.h>

#include "convert/kfx/fonts.h"
#include "css/parser.h"
#include "utils/log/log.h"

using namespace zevo;
using namespace zevo::convert::kfx;
using namespace zevo::convert::kfx::model;

namespace {

// The data's length is passed explicitly because the literal starts with a NUL byte: built from
// the pointer alone, the string would stop there and be empty. The 8 bytes are 0, 1, 0, 0 and the
// four letters.
fb2::StylesheetResource Resource(std::string url, std::string mime, std::string data = std::string("\0\1\0\0font", 8)) {
    fb2::StylesheetResource r;
    r.OriginalURL = std::move(url);
    r.MimeType = std::move(mime);
    r.Data = std::move(data);
    r.Loaded = true;
    return r;
}

// What one Build call leaves behind. The sink is shared with the logger, so a test can still
// search the log entries once that logger is gone.
struct Fonts {
    FontInfo info;
    std::shared_ptr<utils::log::MemorySink> sink = std::make_shared<utils::log::MemorySink>();
};

// The same CSS text goes in twice: raw in the book's single stylesheet, which also carries the
// resources, and parsed as the sheet that holds the rules. The sheets, the parsed CSS and the
// logger are locals, so callers read the returned info, font bytes included, after those have been
// destroyed.
Fonts Build(const std::string& css, std::vector<fb2::StylesheetResource> resources) {
    Fonts f;
    fb2::List<fb2::Stylesheet> sheets;
    fb2::Stylesheet& sheet = sheets.emplace_back();
    sheet.Type = "text/css";
    sheet.Data = css;
    for (auto& r : resources) sheet.Resources.push_back(std::move(r));
    const css::Stylesheet parsed = css::Parser().Parse(css);
    utils::log::Logger log{{f.sink}};
    f.info = BuildFontInfo(sheets, &parsed, &log);
    return f;
}

}  // namespace

TEST(KFXFonts, FacesFamiliesAndFragments) {
    const Fonts f = Build(R"(
@font-face { font-family: "My Font"; src: url("fonts/a.ttf") format("truetype"), url(fonts/z.ttf);
             font-weight: bold; font-style: oblique; }
@font-face { font-family: 'My Font'; src: url(fonts/b.ttf); font-weight: 600; }
@font-face { font-family: Other; src: url(fonts/a.ttf); }
@font-face { font-family: Octet; src: url(fonts/c.bin); }
@font-face { font-family: Upper; src: url(fonts/d.ttf); }
@font-face { font-family: Missing; src: url(fonts/none.ttf); }
body { font-family: "My Font", serif; }
)",
                         {Resource("fonts/a.ttf", "font/ttf", "A-bytes"), Resource("fonts/b.ttf", "application/x-font-ttf"),
                          Resource("fonts/c.bin", "application/octet-stream"), Resource("fonts/d.ttf", "Font/ttf")});
    // Three families drop out: Octet for its application/octet-stream type, Upper because
    // "Font/ttf" is not matched in that case, Missing because no resource has its URL. The two
    // differently quoted "My Font" rules join under one lower-case key.
    ASSERT_EQ(f.info.FontOrder, (std::vector<std::string>{"my font", "other"}));
    ASSERT_EQ(f.info.AllFonts.at("my font").size(), 2u);
    EXPECT_EQ(f.info.AllFonts.at("my font")[0].Weight, SymBold);
    EXPECT_EQ(f.info.AllFonts.at("my font")[0].Style, SymItalic);
    // The second face names no font-style, so it falls back to normal.
    EXPECT_EQ(f.info.AllFonts.at("my font")[1].Style, SymNormal);
    EXPECT_EQ(f.info.AllFonts.at("my font")[1].Weight, KFXSymbol(360));  // 600: semi-bold
    // The quoted name keeps the case of the body rule, while the AllFonts keys are lower-case; the
    // unquoted MyFont of the next test comes out as "myfont".
    EXPECT_EQ(f.info.BodyFontFamily, "My Font");
    EXPECT_EQ(f.info.GetKFXFontFamily(), "nav-My Font");
    const auto detected = f.sink->Find("Detected body font rule");
    ASSERT_EQ(detected.size(), 1u);
    EXPECT_EQ(utils::log::FieldText(detected[0], "font-family"), "My Font");

    // "Other" shares a.ttf with "My Font": that file is written once, under the first family.
    const FontFragments out = BuildFontFragments(f.info, 5);
    ASSERT_EQ(out.Fonts.size(), 2u);
    ASSERT_EQ(out.Raw.size(), 2u);
    const auto& first = *out.Fonts[0].Value.As<StructValue>();
    EXPECT_EQ(out.Fonts[0].FType, SymFont);
    EXPECT_TRUE(out.Fonts[0].IsRoot());
    // Built from the lower-case key, so it differs in case from GetKFXFontFamily() above.
    EXPECT_EQ(first.GetString(SymFontFamily), "nav-my font");
    EXPECT_EQ(first.GetSymbol(SymFontStyle), SymItalic);
    EXPECT_EQ(first.GetSymbol(SymFontWeight), SymBold);
    EXPECT_EQ(first.GetSymbol(SymFontStretch), SymNormal);
    // Numbering starts at the 5 passed in and goes up by one for each file written: rsrc5, then
    // rsrc6. This string must equal the raw fragment's name, since that is what ties a face to its
    // bytes.
    EXPECT_EQ(first.GetString(SymLocation), "resource/rsrc5");
    EXPECT_EQ(out.Raw[0].FType, SymRawFont);
    EXPECT_EQ(out.Raw[0].FIDName, "resource/rsrc5");
    EXPECT_EQ(out.Raw[0].Value.As<RawValue>()->bytes.view(), "A-bytes");
    EXPECT_EQ(out.Fonts[1].Value.As<StructValue>()->GetString(SymLocation), "resource/rsrc6");
    EXPECT_EQ(out.Raw[1].FIDName, "resource/rsrc6");
}

// Only the first body rule with a plain selector decides. In the second row that rule has just a
// margin, so the later font-family is not consulted; in the third, body.x is passed over. Georgia
// has no @font-face, so both names stay empty, without even the "nav-" prefix.
TEST(KFXFonts, BodyRuleFirstPlainOnly) {
    const std::string face = "@font-face { font-family: MyFont; src: url(f.otf); }\n";
    struct Case {
        const char* css;
        const char* body;
        const char* kfx;
    } cases[] = {
        {"body { font-family: MyFont; }", "myfont", "nav-myfont"},
        {"body { margin: 0; } body { font-family: MyFont; }", "", ""},
        {"body.x { font-family: MyFont; } body { font-family: MyFont; }", "myfont", "nav-myfont"},
        {"body { font-family: Georgia; }", "", ""},
    };
    for (const auto& tc : cases) {
        const Fonts f = Build(face + tc.css, {Resource("f.otf", "font/otf")});
        EXPECT_EQ(f.info.BodyFontFamily, tc.body) << tc.css;
        EXPECT_EQ(f.info.GetKFXFontFamily(), tc.kfx) << tc.css;
    }
    const Fonts none = Build("body { font-family: serif; }", {});
    EXPECT_FALSE(none.info.HasFonts());
    EXPECT_TRUE(BuildFontFragments(none.info, 1).Fonts.empty());
    // With no sheets, a null parsed stylesheet and a null log are accepted and give an empty
    // result.
    EXPECT_FALSE(BuildFontInfo({}, nullptr, nullptr).HasFonts());
}

TEST(KFXFonts, DescriptorTexts) {
    // Surrounding spaces are ignored, but a range such as "100 900", an unknown word, a negative
    // number or an empty text falls back to normal.
    struct Weight {
        const char* text;
        KFXSymbol symbol;
    } weights[] = {{"bold", SymBold}, {"bolder", SymBold}, {" 700 ", SymBold}, {"100 900", SymNormal},
                   {"", SymNormal},   {"heavy", SymNormal}, {"normal", SymNormal}, {"-5", SymNormal}};
    for (const auto& tc : weights) EXPECT_EQ(normalizeWeightToSymbol(tc.text), tc.symbol) << tc.text;
    for (const char* s : {"italic", "Oblique", " ITALIC"}) EXPECT_EQ(normalizeStyleToSymbol(s), SymItalic) << s;
    for (const char* s : {"normal", "", "slanted"}) EXPECT_EQ(normalizeStyleToSymbol(s), SymNormal) << s;

    // The first complete url() wins, whatever its case, without its quotes and padding: the second
    // row skips local(X) and never gets to c.ttf. An unclosed url( yields nothing.
    struct Src {
        const char* text;
        const char* url;
    } srcs[] = {{R"(url("fonts/a.ttf") format("truetype"))", "fonts/a.ttf"},
                {"local(X), URL( 'b.woff' ), url(c.ttf)", "b.woff"},
                {"local(X)", ""},
                {"url(open", ""}};
    for (const auto& tc : srcs) EXPECT_EQ(extractURLFromSrc(tc.text), tc.url) << tc.text;

    FontInfo info;
    info.AllFonts["zeta"].push_back({});
    info.AllFonts["alpha"].push_back({});
    // Indexing alone creates the key, with no faces under it.
    info.AllFonts["empty"];
    info.FontOrder = {"zeta", "empty", "zeta"};
    // The repeated "zeta" counts once. "empty" has no faces, so its place in FontOrder is not
    // honoured: it comes after "alpha", with the remaining families in name order.
    EXPECT_EQ(info.orderedFontFamilies(), (std::vector<std::string>{"zeta", "alpha", "empty"}));
}

// ---- end to end ----

#include "common/files.h"
#include "content/stylesheets.h"
#include "convert/kfx/generate.h"
#include "convert/kfx/testing.h"
#include "support/kfx_ionjs.h"

TEST(KFXFonts, EmbeddedFontInTheBook) {
    ZEVO_REQUIRE_IONJS();
    auto font = common::ReadFile(ZEVO_SOURCE_DIR "/tests/fixtures/fonts/zevo-book.ttf", 1 << 20, "font");
    ASSERT_TRUE(font.has_value());
    auto tb = convert::kfx::testing::MakeBook(R"(<title-info><book-title>Fonts</book-title><lang>en</lang></title-info>
<document-info><id>0190a0a0-0000-7000-8000-0000000000f1</id></document-info>)",
                                    "<body><section><p>Text.</p></section></body>");
    ASSERT_TRUE(tb->c->Book);
    fb2::Stylesheet& sheet = tb->c->Book->Stylesheets.emplace_back();
    sheet.Type = "text/css";
    sheet.Data = R"(@font-face { font-family: "Zevo Book"; src: url(#zevo-font); font-style: italic; }
body { font-family: "Zevo Book", serif; })";
    // The id matches the "#zevo-font" in the @font-face src. Unlike in Build, the sheet gets no
    // resource by hand, so the binary must be in the book before NormalizeStylesheets runs, and
    // that before Generate.
    tb->c->Book->Binaries.push_back(fb2::BinaryObject{"zevo-font", "font/ttf", *font, false});
    content::NormalizeStylesheets(*tb->c->Book, "", "", tb->log);
    const std::string path = (tb->work / "fonts.kfx");
    ASSERT_TRUE(convert::kfx::Generate(tb->ctx, *tb->c, path, path, {}, tb->log));
    const auto check = zevo::testing::RunKFXScript("check.js", {path});
    EXPECT_TRUE(check.ok) << check.output;

    const auto decoded = zevo::testing::DecodeKFXWithIonJS(path);
    ASSERT_TRUE(decoded.ok) << decoded.error;
    int fonts = 0, raw = 0;
    for (const auto& e : decoded.json["entities"]) {
        if (e["type"] == 418) {
            ++raw;
            // The decoded raw value is text with two characters for each byte, hence twice the
            // file's size.
            EXPECT_EQ(e["raw"].get<std::string>().size(), font->size() * 2);
        }
        if (e["type"] != 262) continue;
        ++fonts;
        const std::string payload = e["payload"].dump();
        EXPECT_NE(payload.find(R"(["$11",{"string":"nav-zevo book"}])"), std::string::npos) << payload;
        EXPECT_NE(payload.find(R"(["$12",{"symbol":"$382"}])"), std::string::npos) << payload;
        EXPECT_NE(payload.find(R"(["$165",{"string":"resource/rsrc1"}])"), std::string::npos) << payload;
    }
    // The checks inside the loop pass unnoticed if no entity has the type, so the counts prove
    // that exactly one of each was seen.
    EXPECT_EQ(fonts, 1);
    EXPECT_EQ(raw, 1);
    EXPECT_EQ(tb->sink->Find("Detected embedded body font").size(), 1u);
}
