// Page content streams: the drawing order, the text state kept over a page, the four
// forms of glyph runs, boxes for glyphs no font has, decorations, and pages whose
// lines were packed when layout left them.
#include "convert/pdf/content_stream.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "convert/pdf/testing.h"

namespace zevo::convert::pdf {
namespace {

using namespace model;
using pdf::testing::Glyph;

pdfPageLine Line(std::vector<shapedGlyph> glyphs, double x, double y, double size, std::string font = "F1") {
    pdfPageLine l;
    l.X = x;
    l.Y = y;
    l.FontSize = size;
    l.FontName = std::move(font);
    l.Text.Glyphs = std::move(glyphs);
    return l;
}

// The text between "q\nBT\n" and "ET\nQ\n".
std::string TextObject(const std::string& content) {
    const std::size_t begin = content.find("q\nBT\n");
    const std::size_t end = content.find("ET\nQ\n");
    EXPECT_NE(begin, std::string::npos);
    EXPECT_NE(end, std::string::npos);
    return content.substr(begin + 5, end - begin - 5);
}

// What follows the text object.
std::string AfterText(const std::string& content) { return content.substr(content.find("ET\nQ\n") + 5); }

TEST(PageContent, DrawingOrderAndSkippedElements) {
    pdfPage page;
    const pdfPageBorder frame{0.12, 0.12, 303.12, 402.96, 0.24, {0.996, 0.996, 0.996}};
    page.Backgrounds = {{10, 20, 30, 40, {1, 0, 0}}, {0, 0, 0, 5, {}}};
    page.Borders = {{1, 2, 3, 4, 0.5, {0, 0, 1}}, {1, 2, 3, 4, 0, {}}};
    page.Strokes = {{10, 10, 10, 10, 1, {}}, {5, 6, 7, 8, 0.5, {0, 1, 0}}};
    page.Images = {{"cover", "Im1", 0, 0, 100, 200}, {"missing", "", 0, 0, 10, 10}};
    EXPECT_EQ(pageContent(page, nullptr, frame),
              "q\n0.996 0.996 0.996 RG\n0.24 w\n0.12 0.12 303.12 402.96 re S\nQ\n"
              "q\n1 0 0 rg\n10 20 30 40 re f\nQ\n"
              "q\n0 0 1 RG\n0.5 w\n1 2 3 4 re S\nQ\n"
              "q\n0 1 0 RG\n0.5 w\n1 J\n5 6 m 7 8 l S\nQ\n"
              "q\n100 0 0 200 0 0 cm\n/Im1 Do\nQ\n"
              "q\nBT\nET\nQ\n");
    EXPECT_EQ(pageContent(pdfPage{}), "q\nBT\nET\nQ\n");
}

TEST(PageContent, TextStateKeptOverThePage) {
    pdfPage page;
    page.Lines.push_back(Line({Glyph(1, 'a', 500)}, 10, 700, 10));
    page.Lines.push_back(Line({Glyph(2, 'b', 500)}, 10, 686, 10));  // same state: matrix and string only
    pdfPageLine spaced = Line({Glyph(3, 'c', 500)}, 10, 672, 10);
    spaced.LetterSpacing = 0.5;
    page.Lines.push_back(spaced);
    page.Lines.push_back(Line({Glyph(1, 'a', 500)}, 10, 658, 10));  // back to 0
    pdfPageLine red = Line({Glyph(1, 'a', 500)}, 10, 644, 12, "F2");
    red.Color = {1, 0, 0};
    page.Lines.push_back(red);
    page.Lines.push_back(Line({}, 10, 630, 10));                      // no glyphs
    page.Lines.push_back(Line({Glyph(1, 'a', 500)}, 10, 616, 10, ""));  // no font
    EXPECT_EQ(TextObject(pageContent(page)),
              "/F1 10 Tf\n0 0 0 rg\n1 0 0 1 10 700 Tm\n<0001> Tj\n"
              "1 0 0 1 10 686 Tm\n<0002> Tj\n"
              "0.5 Tc\n1 0 0 1 10 672 Tm\n<0003> Tj\n"
              "0 Tc\n1 0 0 1 10 658 Tm\n<0001> Tj\n"
              "/F2 12 Tf\n1 0 0 rg\n1 0 0 1 10 644 Tm\n<0001> Tj\n");
}

TEST(PageContent, GlyphRunForms) {
    struct Case {
        const char* name;
        pdfPageLine line;
        const char* want;  // after the text state
    };
    pdfPageLine justified = Line({Glyph(1, 'a', 500), Glyph(2, ' ', 250), Glyph(3, 'b', 500)}, 0, 0, 10);
    justified.ExtraWordSpacing = 1.2;
    shapedGlyph kerned = Glyph(1, 'V', 600);
    kerned.Advance = 550;
    pdfPageLine kerning = Line({kerned, Glyph(2, 'A', 600)}, 0, 0, 10);
    shapedGlyph mark = Glyph(2, 0x0301, 0);
    mark.XOffset = -250;
    mark.YOffset = 100;
    pdfPageLine offsets = Line({Glyph(1, 'e', 500), mark, Glyph(3, ' ', 250), Glyph(4, 'x', 500)}, 0, 0, 10);
    offsets.LetterSpacing = 0.5;
    offsets.ExtraWordSpacing = 2;
    shapedGlyph missing = Glyph(0, 0x4E2D, 500);
    missing.Missing = pdfMissingGlyphPrintable;
    shapedGlyph combining = Glyph(0, 0x0301, 0);
    combining.Missing = pdfMissingGlyphCombining;
    pdfPageLine withMissing = Line({Glyph(1, 'a', 500), missing, combining, Glyph(2, 'b', 500)}, 0, 0, 10);
    pdfPageLine onlyMark = Line({combining}, 0, 0, 10);
    const Case cases[] = {
        {"plain", Line({Glyph(1, 'a', 500), Glyph(0x1234, 'b', 500)}, 0, 0, 10), "<00011234> Tj\n"},
        {"justified", justified, "[<0001> <0002> -120 <0003>] TJ\n"},
        {"kerned", kerning, "[<0001> 50 <0002>] TJ\n"},
        {"offsets", offsets,
         "1 0 0 1 0 0 Tm\n<0001> Tj\n"
         "1 0 0 1 3 1 Tm\n<0002> Tj\n"
         "1 0 0 1 6 0 Tm\n<0003> Tj\n"
         "1 0 0 1 11 0 Tm\n<0004> Tj\n"},
        {"missing", withMissing, "[<0001> -500 <0002>] TJ\n"},
        {"only a missing mark", onlyMark, ""},
    };
    for (const Case& c : cases) {
        pdfPage page;
        page.Lines.push_back(c.line);
        const std::string text = TextObject(pageContent(page));
        const std::size_t tm = text.find(" Tm\n");
        ASSERT_NE(tm, std::string::npos) << c.name;
        EXPECT_EQ(text.substr(tm + 4), c.want) << c.name;
    }
}

TEST(PageContent, BoxesForMissingGlyphs) {
    shapedGlyph missing = Glyph(0, 0x4E2D, 500);
    missing.Missing = pdfMissingGlyphPrintable;
    pdfPageLine l = Line({Glyph(1, 'a', 500), missing}, 20, 100, 10);
    l.Color = {0, 0, 1};
    pdfPage page;
    page.Lines.push_back(l);
    // The box stands where the glyph would: 5 wide, 10 high, 2.5 below the baseline.
    EXPECT_EQ(AfterText(pageContent(page)),
              "q\n0 0 1 RG\n0.625 w\n25 97.5 5 10 re S\n25 97.5 m 30 107.5 l S\n25 107.5 m 30 97.5 l S\nQ\n");
}

TEST(PageContent, Decorations) {
    pdfPageLine under = Line({Glyph(1, 'a', 500), Glyph(2, ' ', 250), Glyph(3, 'b', 500)}, 10, 100, 8.4);
    under.Underline = true;
    under.ExtraWordSpacing = 1;
    pdfPageLine small = Line({Glyph(1, 'a', 1000)}, 0, 50, 6);
    small.Strikethrough = true;
    small.Color = {1, 0, 0};
    pdfPage page;
    page.Lines = {under, small};
    // 1.25 em at 8.4 plus the word spacing of the justified line: 10.5 + 1.
    EXPECT_EQ(AfterText(pageContent(page)),
              "q\n0 0 0 RG\n0.4667 w\n10 98.992 m 21.5 98.992 l S\nQ\n"
              "q\n1 0 0 RG\n0.4 w\n0 51.8 m 6 51.8 l S\nQ\n");
}

TEST(PageContent, FragmentsDrawnWhereTheirAdvancesPutThem) {
    pdfPageLine l;
    l.X = 10;
    l.Y = 100;
    l.ExtraWordSpacing = 2;
    pdfPageLineFragment word;
    word.Text.Glyphs = {Glyph(1, 'a', 500), Glyph(2, ' ', 250)};
    word.Width = 7.5;
    word.FontSize = 10;
    word.FontName = "F1";
    word.Underline = true;
    pdfPageLineFragment image;
    image.ImageID = "pic";
    image.Width = 20;
    image.ImageHeight = 8;
    image.Strikethrough = true;
    pdfPageLineFragment sup = word;
    sup.Text.Glyphs = {Glyph(3, 'b', 500)};
    sup.Width = 3.5;
    sup.FontSize = 7;
    sup.FontName = "F2";
    sup.BaselineShift = 3;
    sup.Underline = false;
    l.Fragments = {word, image, sup};
    pdfPage page;
    page.Lines.push_back(l);
    const std::string content = pageContent(page);
    // The word at 10; the image (drawn as an image elsewhere) from 19.5; the raised
    // fragment after the image at 39.5, 3 up. The line's word spacing makes every
    // fragment a positioned array.
    EXPECT_EQ(TextObject(content),
              "/F1 10 Tf\n0 0 0 rg\n1 0 0 1 10 100 Tm\n[<0001> <0002>] TJ\n"
              "/F2 7 Tf\n1 0 0 1 39.5 103 Tm\n[<0003>] TJ\n");
    // Fragment decorations cover the fragment's own width; an image's strike-through
    // runs at half its height.
    EXPECT_EQ(AfterText(content),
              "q\n0 0 0 RG\n0.5556 w\n10 98.8 m 17.5 98.8 l S\nQ\n"
              "q\n0 0 0 RG\n0.4 w\n19.5 104 m 39.5 104 l S\nQ\n");
}

// A page with every kind of run, drawn from its lines and drawn from its packed text,
// gives one stream: glyph ids go to the subset's, a font without a resource is not
// drawn, and boxes and decorations come out in place.
TEST(PageContent, PackedPageDrawsAsItsLines) {
    const pdfFontKey serif{"serif", false, false}, bold{"serif", true, false}, gone{"nowhere", false, false};
    auto keyed = [](pdfPageLine l, const pdfFontKey& key) {
        l.FontName.clear();
        l.FontKey = key;
        return l;
    };
    pdfPage page;
    page.Backgrounds = {{10, 20, 30, 40, {1, 0, 0}}};
    page.Images = {{"pic", "Im1", 0, 0, 10, 10}};
    pdfPageLine justified = keyed(Line({Glyph(1, 'a', 500), Glyph(2, ' ', 250), Glyph(3, 'b', 500)}, 5, 90, 10), serif);
    justified.ExtraWordSpacing = 1.2;
    justified.ExtraCharSpacing = 0.1;
    justified.Underline = true;
    shapedGlyph kerned = Glyph(1, 'V', 600);
    kerned.Advance = 550;
    kerned.HasAdvance = true;
    shapedGlyph mark = Glyph(2, 0x0301, 0);
    mark.XOffset = -250;
    mark.YOffset = 100;
    shapedGlyph missing = Glyph(0, 0x4E2D, 500);
    missing.Missing = pdfMissingGlyphPrintable;
    page.Lines = {justified,
                  keyed(Line({kerned, Glyph(2, 'A', 600)}, 5, 80, 10), bold),
                  keyed(Line({Glyph(1, 'e', 500), mark, Glyph(3, ' ', 250)}, 5, 70, 10), serif),
                  keyed(Line({Glyph(1, 'a', 500), missing, Glyph(2, 'b', 500)}, 5, 60, 10), serif),
                  keyed(Line({Glyph(1, 'z', 500)}, 5, 50, 10), gone)};
    pdfPageLine mixed;
    mixed.X = 10;
    mixed.Y = 40;
    mixed.FontKey = serif;
    mixed.ExtraWordSpacing = 2;
    pdfPageLineFragment word;
    word.Text.Glyphs = {Glyph(1, 'a', 500), Glyph(2, ' ', 250)};
    word.Width = 7.5;
    word.FontSize = 10;
    word.FontKey = serif;
    word.Strikethrough = true;
    pdfPageLineFragment raised = word;
    raised.Text.Glyphs = {Glyph(3, 'b', 500)};
    raised.FontKey = bold;
    raised.FontSize = 7;
    raised.BaselineShift = 3;
    raised.Color = {0, 0, 1};
    mixed.Fragments = {word, raised};
    page.Lines.push_back(mixed);

    std::vector<fonts::pdfFontResource> resources(2);
    resources[0].Key = serif;
    resources[0].Name = "F1";
    resources[0].CIDMap = {{1, 7}, {2, 8}, {3, 9}};
    resources[1].Key = bold;
    resources[1].Name = "F2";  // no subset: ids kept

    std::vector<pdfPage> named = {page};
    fonts::assignPDFFontResourceNames(named, resources);
    const std::string want = pageContent(named[0]);
    ASSERT_NE(want.find("[<0007> <0008> -120 <0009>] TJ"), std::string::npos) << want;  // subset ids
    ASSERT_NE(want.find("/F2 7 Tf"), std::string::npos) << want;

    pdfPackedFonts packed;
    packPDFPageText(page, packed);
    EXPECT_TRUE(page.Lines.empty());
    const pdfPackedFontResources drawnWith = resolvePDFPackedFonts(packed, resources);
    EXPECT_EQ(pageContent(page, &drawnWith), want);
}

// Texts put to the spool come back byte for byte, from the file (more than its buffer
// holds is put) or from memory where there is no file to be had.
TEST(PackedTextSpool, TextsComeBackAsTheyWere) {
    const std::string dir = ::testing::TempDir();
    const struct {
        std::string name;
        std::string dir;
        bool spooled;  // every text leaves its page once put
        bool firstLeaves;
    } cases[] = {
        {"file", dir, true, true},
        {"no folder given", "", false, false},
        // What the spool took before the file failed waits in its memory; the rest stays put.
        {"folder missing", dir + "/no-such-folder", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<pdfPackedPageText> texts(40);
        std::vector<std::string> want;
        for (std::size_t i = 0; i < texts.size(); ++i) {
            // Sizes around the spool's piece, and an empty text that is never spooled.
            const std::size_t n = i == 7 ? 0 : (i % 3 == 0 ? 100000 : 17 + i);
            for (std::size_t k = 0; k < n; ++k) texts[i].Deflated += static_cast<char>('a' + (i * 7 + k) % 26);
            texts[i].InflatedSize = n * 2;
            want.push_back(texts[i].Deflated);
        }
        {
            pdfPackedTextSpool spool(c.dir);
            for (pdfPackedPageText& t : texts) spool.put(t);
            EXPECT_EQ(texts[0].Deflated.empty(), c.firstLeaves);
            for (std::size_t i = 0; i < texts.size(); ++i) {
                if (c.spooled) EXPECT_TRUE(texts[i].Deflated.empty()) << i;
                EXPECT_EQ(texts[i].empty(), want[i].empty()) << i;
            }
            spool.finish();
            EXPECT_EQ(spool.spooled() > 0, c.name == "file");
            // Read back out of order.
            for (std::size_t i = texts.size(); i-- > 0;) {
                ASSERT_TRUE(spool.restore(texts[i])) << i;
                EXPECT_EQ(texts[i].Deflated, want[i]) << i;
                EXPECT_EQ(texts[i].InflatedSize, want[i].size() * 2) << i;
                EXPECT_EQ(texts[i].SpooledSize, 0u) << i;
            }
        }
    }
    // The file is unlinked: nothing is left in the folder.
    for (const auto& e : std::filesystem::directory_iterator(dir))
        EXPECT_EQ(e.path().filename().string().rfind(".pages-", 0), std::string::npos) << e.path();
}

}  // namespace
}  // namespace zevo::convert::pdf
