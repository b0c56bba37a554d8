// Lines set in every built-in face and in a TrueType and a CFF book face, written as a
// whole PDF by the document build, then read by tools no one here wrote: qpdf checks
// the file, pdffonts lists the fonts, pdftotext reads the text back through the
// ToUnicode maps, and fontTools reads every embedded TrueType subset. Skips where a
// tool is missing.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <vector>

#include "convert/pdf/document.h"
#include "convert/pdf/fonts/testing.h"
#include "convert/pdf/fonts/resources.h"
#include "convert/pdf/fonts/shaping.h"
#include "convert/pdf/testing.h"
#include "support/scratch.h"

namespace zevo::convert::pdf {
namespace {

using namespace model;
using pdf::testing::HaveTool;
using pdf::testing::RunTool;

struct Sample {
    pdfFontKey key;
    std::string text;
};

// Latin with a ligature and accents, and Cyrillic, in every text face; the math and
// symbol faces set characters of their own.
const std::vector<Sample>& Samples() {
    // The list is built once and returned by reference. The index of a sample decides its page and
    // its height on that page, so the order matters as well as the contents.
    static const std::vector<Sample> samples = [] {
        std::vector<Sample> s;
        const std::string text = "office caf\u00e9 \u00e9l\u00e8ve \u041f\u0440\u0438\u0432\u0435\u0442";
        for (const char* family : {"serif", "sans-serif"})
            for (bool bold : {false, true})
                for (bool italic : {false, true}) s.push_back({{family, bold, italic}, text});
        // Only upright monospace is listed. An italic request would resolve to the same upright
        // font, and the tests count one font for each sample.
        s.push_back({{"monospace"}, text});
        s.push_back({{"monospace", true, false}, text});
        s.push_back({{"Noto Sans Math"}, "\u2200x\u2208\u211d \u2211"});
        s.push_back({{"Noto Sans Symbols"}, "\u2695\u2696"});
        s.push_back({{"Noto Sans Symbols 2"}, "\u2605\u265e"});
        s.push_back({{"Book TT"}, text});
        s.push_back({{"Book CFF"}, text});
        return s;
    }();
    return samples;
}

// One line a sample, eight lines a page, each glyph filed under its own font.
pdfWriterSteps SampleLines() {
    pdfWriterSteps s = defaultPDFWriterSteps();
    // Only the layout step is replaced; the other steps stay as the default build has them. The
    // first error from resolving or shaping ends the layout and is passed up.
    s.layoutPDFPages = [](const pdfDocumentSpec& doc) -> common::Result<pdfPageLayoutResult> {
        pdfPageLayoutResult r;
        for (std::size_t i = 0; i < Samples().size(); ++i) {
            const auto& sample = Samples()[i];
            auto face = fonts::resolvePDFFontFace(doc.Fonts.get(), sample.key);
            if (!face) return common::Fail(face.error());
            auto shaped = fonts::shapeTextWithCache(doc.TextShapers.get(), *face, sample.text);
            if (!shaped) return common::Fail(shaped.error());
            // A page is opened at samples 0 and 8, before any line is added, since Pages.back()
            // below needs one. Fifteen samples make two pages of eight and seven lines.
            if (i % 8 == 0) r.Pages.emplace_back();
            pdfPageLine line;
            line.X = 20;
            // Lines run down the page from 380 in steps of 40: sample 7 sits at 100, and sample 8
            // starts again at 380 on the next page.
            line.Y = 380 - 40 * double(i % 8);
            line.FontSize = 12;
            line.FontKey = sample.key;
            line.Text = *shaped;
            // A glyph with an empty family belongs to the font that was asked for; any other key
            // names the fallback font that supplied it. Filing it under the wrong key would leave
            // it out of the subset of the font that draws it.
            for (const auto& [id, g] : shaped->Used) r.UsedGlyphs[g.FontKey.Family.empty() ? sample.key : g.FontKey].Put(g);
            r.Pages.back().Lines.push_back(std::move(line));
        }
        return r;
    };
    return s;
}

// The two book faces, "Book TT" and "Book CFF".
struct BookFaces : convert::pdf::fonts::testing::BookSheets {
    BookFaces() {
        Add("@font-face { font-family: 'Book TT'; src: url(#tt); }\n"
            "@font-face { font-family: 'Book CFF'; src: url(#cff); }\n",
            {{"#tt", "font/ttf", convert::pdf::fonts::testing::FixtureFont("zevo-book.ttf")},
             {"#cff", "font/otf", convert::pdf::fonts::testing::FixtureFont("zevo-book-cff.otf")}});
    }
};

struct PDFFont {
    std::string name, type, emb, sub, uni;
};

// The rows of pdffonts.
std::vector<PDFFont> ListFonts(const std::string& path) {
    auto run = RunTool("pdffonts '" + path + "'");
    EXPECT_EQ(run.status, 0) << run.output;
    std::vector<PDFFont> out;
    // The type column may contain spaces, as in "CID Type 0C (OT)", so it is matched lazily up to
    // Identity-H. Header rows and fonts with another encoding fail the match and are left out
    // without an error; the set of names compared in the test is what reveals a lost font.
    const std::regex row(R"(^(\S+)\s+(.+?)\s+Identity-H\s+(yes|no)\s+(yes|no)\s+(yes|no)\s+\d+\s+\d+$)");
    for (const auto& line : zevo::testing::Lines(run.output)) {
        std::smatch m;
        if (std::regex_match(line, m, row)) out.push_back({m[1], m[2], m[3], m[4], m[5]});
    }
    return out;
}

}  // namespace

TEST(FontOutput, EveryFaceEmbedsAndReadsBack) {
    if (!HaveTool("qpdf") || !HaveTool("pdffonts") || !HaveTool("pdftotext"))
        GTEST_SKIP() << "qpdf or poppler-utils is not installed";
    BookFaces sheets;
    pdfDocumentSpec doc;
    doc.PageWidth = 303.36;
    doc.PageHeight = 403.2;
    doc.Title = "Fonts";
    doc.Fonts = fonts::newPDFFontRegistryFromParsed(sheets.Parsed(), {});
    auto pdf = buildPDFDocument(doc, SampleLines());
    ASSERT_TRUE(pdf.has_value()) << pdf.error().Message();
    // The second build gets fresh steps and the same document. A clock value or an unstable order
    // of objects reaching the output could make the bytes differ.
    EXPECT_EQ(*buildPDFDocument(doc, SampleLines()), *pdf) << "two builds are byte-identical";
    EXPECT_TRUE(pdf->starts_with("%PDF-1.6\n")) << "a CFF font file needs PDF 1.6";

    zevo::testing::ScratchDir dir;
    const std::string path = dir / "fonts.pdf";
    zevo::testing::WriteFileBytes(path, *pdf);
    auto check = RunTool("qpdf --check '" + path + "'");
    EXPECT_EQ(check.status, 0) << check.output;
    EXPECT_EQ(check.output.find("WARNING"), std::string::npos) << check.output;

    auto listed = ListFonts(path);
    std::set<std::string> names;
    for (const auto& f : listed) {
        // A subset is named like "ABCDEF+NotoSans-Bold", and the part after the plus is kept.
        // Without a plus, find returns npos, npos + 1 wraps to 0, and the whole name remains.
        names.insert(f.name.substr(f.name.find('+') + 1));
        EXPECT_EQ(f.emb, "yes") << f.name;
        EXPECT_EQ(f.uni, "yes") << f.name;
        // The CFF font is embedded whole and so has no subset tag, which is why its full name can
        // be compared directly.
        bool cff = f.name == "ZevoBookCFF-Regular";
        EXPECT_EQ(f.sub, cff ? "no" : "yes") << f.name;
        EXPECT_EQ(f.type, cff ? "CID Type 0C (OT)" : "CID TrueType") << f.name;
    }
    EXPECT_EQ(names, (std::set<std::string>{"NotoSerif-Regular", "NotoSerif-Bold", "NotoSerif-Italic",
                                            "NotoSerif-BoldItalic", "NotoSans-Regular", "NotoSans-Bold",
                                            "NotoSans-Italic", "NotoSans-BoldItalic", "NotoSansMono-Regular",
                                            "NotoSansMono-Bold", "NotoSansMath-Regular", "NotoSansSymbols-Regular",
                                            "NotoSansSymbols2-Regular", "ZevoBook-Regular", "ZevoBookCFF-Regular"}));

    auto text = RunTool("pdftotext -enc UTF-8 '" + path + "' -");
    ASSERT_EQ(text.status, 0) << text.output;
    std::size_t lines = 0;
    for (auto line : zevo::testing::Lines(text.output)) {
        if (line.starts_with('\f')) line.erase(0, 1);  // a new page
        // The line matches only if each joined glyph in "office" maps back to all its letters, so
        // this also tests the ToUnicode maps.
        if (line == Samples()[0].text) ++lines;
    }
    EXPECT_EQ(lines, 12u) << text.output;  // eight Noto text faces, two mono, two book faces
    for (const char* symbols : {"\u2200x\u2208\u211d \u2211", "\u2695\u2696", "\u2605\u265e"})
        EXPECT_NE(text.output.find(symbols), std::string::npos) << symbols;
}

TEST(FontOutput, FontToolsReadsEveryTrueTypeSubset) {
    if (!convert::pdf::fonts::testing::HaveFontTools()) GTEST_SKIP() << "python3-fonttools is not installed";
    BookFaces sheets;
    pdfDocumentSpec doc;
    doc.Fonts = fonts::newPDFFontRegistryFromParsed(sheets.Parsed(), {});
    // The layout step is called directly in this test, with no document build around it, so the
    // shaper cache it reads is set here.
    doc.TextShapers = fonts::newPDFTextShaperCache();
    auto laid = SampleLines().layoutPDFPages(doc);
    ASSERT_TRUE(laid.has_value()) << laid.error().Message();
    std::int64_t next = 7;
    auto resources = fonts::preparePDFFontResources(doc.Fonts.get(), laid->UsedGlyphs, next);
    ASSERT_TRUE(resources.has_value()) << resources.error().Message();
    // Every sample uses a different font, so there must be exactly one resource for each.
    ASSERT_EQ(resources->size(), Samples().size());

    zevo::testing::ScratchDir dir;
    for (const auto& r : *resources) {
        // The CFF face is not subset, and the script below reads the glyf table, which that font
        // does not have.
        if (r.Key.Family == "Book CFF") continue;
        const auto& o = r.Objects;
        // Length1 states the size of the font program before any stream compression, so it must
        // equal the raw data.
        EXPECT_EQ(o.FontFile.Find("Length1")->AsInteger()->Value, std::int64_t(o.FontFileData.size())) << r.Name;
        // Glyphs: .notdef, the used ones and their components, as fontTools finds them
        // in the whole font.
        std::string original = dir / (r.Name + "-whole.ttf");
        zevo::testing::WriteFileBytes(original, *r.Face.Data);
        std::string ids;
        // The list ends with a comma, as in "3,7,"; the script skips the empty piece that
        // splitting leaves.
        for (const auto& [id, g] : r.Used) ids += std::to_string(id) + ",";
        // The walk starts from glyph 0 and the used glyphs and adds the parts of each composite,
        // while the seen set keeps shared parts from being counted twice. The script sits inside
        // single quotes for the shell, so it may contain only double quotes.
        auto closure = RunTool(std::string(convert::pdf::fonts::testing::kPython) + " -c '"
                               "import sys\n"
                               "from fontTools.ttLib import TTFont\n"
                               "f = TTFont(sys.argv[1]); glyf = f[\"glyf\"]; order = f.getGlyphOrder()\n"
                               "todo = [0] + [int(i) for i in sys.argv[2].split(\",\") if i]; seen = set()\n"
                               "while todo:\n"
                               "    g = order[todo.pop()]\n"
                               "    if g in seen: continue\n"
                               "    seen.add(g)\n"
                               "    if glyf[g].isComposite(): todo += [f.getGlyphID(c) for c in glyf[g].getComponentNames(glyf)]\n"
                               "print(len(seen))' '" +
                               original + "' '" + ids + "'");
        ASSERT_EQ(closure.status, 0) << closure.output;
        std::string report = convert::pdf::fonts::testing::FontToolsReport(o.FontFileData);
        EXPECT_EQ(report.find("warning"), std::string::npos) << r.Name << "\n" << report;
        EXPECT_EQ(report.find("error"), std::string::npos) << r.Name << "\n" << report;
        // The closure output still ends in its newline, which closes the number: a count of 12
        // cannot match a report line "glyphs 123".
        EXPECT_NE(report.find("glyphs " + closure.output), std::string::npos) << r.Name << "\n" << report;
        // Layout tables have done their work once the text is shaped, so the subset leaves them
        // out. The leading space ties each tag to the list of tables in the report.
        for (const char* dropped : {" GSUB", " GPOS", " DSIG", " GDEF"})
            EXPECT_EQ(report.find(dropped), std::string::npos) << r.Name << dropped << "\n" << report;
    }
}

}  // namespace zevo::convert::pdf
