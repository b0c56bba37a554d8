// The JSON debug dumps: their form, the order they are written in and where writing
// stops, and what the records say of lines, glyphs, justification, fonts and printed
// footnotes.
#include "convert/pdf/debug_dumps.h"

#include <cmath>
#include <filesystem>
#include <limits>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/files.h"
#include "convert/pdf/fonts/face.h"
#include "convert/pdf/styles/resolver.h"
#include "convert/pdf/styles/trace.h"
#include "convert/pdf/testing.h"
#include "support/scratch.h"

namespace zevo::convert::pdf {
namespace {

namespace fs = std::filesystem;
using model::pdfPage;
using model::pdfPageLine;
using model::pdfPageLineFragment;
using model::shapedGlyph;
using model::shapedText;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Json = nlohmann::ordered_json;

// Glyph ids count up from 1 in the order of the runes, so a repeated rune still gets its own id.
// Widths are in thousandths of the font size: the default 500 at size 10 advances 5 points, the
// figure most expected widths below are worked out from.
shapedText Text(std::u32string_view runes, int width = 500) {
    shapedText t;
    std::uint16_t id = 1;
    for (char32_t r : runes) t.Glyphs.push_back(testing::Glyph(id++, r, width));
    return t;
}

// Starts the line at x 10 with its baseline at y 100, so a line drawn 20 points wide ends at 30.
// Only the available width is set in the break statistics; a test that needs a ratio, a badness or
// a break flag sets it on the returned copy.
pdfPageLine Line(std::u32string_view runes, double available) {
    pdfPageLine l;
    l.X = 10;
    l.Y = 100;
    l.FontSize = 10;
    l.FontKey = {"serif", false, false};
    l.Text = Text(runes);
    l.BreakStats.AvailableWidth = available;
    return l;
}

// Relies on Json being the ordered variant, which keeps keys as they stood in the text. With plain
// nlohmann::json the keys would come back sorted and the order checks would prove nothing.
std::vector<std::string> Keys(const Json& object) {
    std::vector<std::string> out;
    for (const auto& [k, v] : object.items()) out.push_back(k);
    return out;
}

Json ReadJSON(const std::string& path) {
    const std::string text = zevo::testing::ReadFileBytes(path);
    // A dump must end with its closing bracket and one newline. This is EXPECT and not ASSERT
    // because ASSERT returns without a value and so cannot be used in a function that returns
    // Json.
    EXPECT_TRUE(text.ends_with("}\n") || text.ends_with("]\n")) << path;
    return Json::parse(text);
}

// A debug document over dir with a resolver that traces.
model::pdfDocumentSpec DebugDoc(const std::string& dir) {
    model::pdfDocumentSpec doc;
    doc.Debug = true;
    doc.WorkDir = dir;
    // The tracer gets the same directory as WorkDir, so the trace lands beside the dumps. It keeps
    // its own copy of the setting: clearing WorkDir later does not redirect it.
    doc.Styles = styles::newPDFStyleResolver(nullptr, styles::newPDFStyleTracer(dir));
    return doc;
}

TEST(PDFDebugJSON, IndentsByTwoKeepsKeyOrderAndEscapesMarkup) {
    pdfDebugJSON j;
    j.beginObject();
    j.str("z", "a<b>&\"c\"\n");
    j.str("utf8", "Привет");
    // The byte 0xff can never occur in UTF-8. It is replaced by U+FFFD, the bytes ef bf bd in the
    // expected text, and does not fail the dump.
    j.str("bad", "a\xff");
    // Very small and very large numbers take an exponent of at least two digits, 1e-05 and 1e+06;
    // 0.25 stays in plain decimal form.
    j.num("small", 1e-05);
    j.num("large", 1e+06);
    j.num("plain", 0.25);
    // An array closed with nothing in it stays on one line as [], and the empty object inside the
    // list below does the same as {}.
    j.key("empty").beginArray();
    j.endArray();
    j.key("list").beginArray();
    j.integer(1);
    j.beginObject();
    j.endObject();
    j.endArray();
    // The Omit forms drop the key together with an empty, zero or false value, so "gone" appears
    // nowhere in the text. The plain boolean call after them still writes its false.
    j.strOmit("gone", "");
    j.numOmit("gone", 0);
    j.booleanOmit("gone", false);
    j.integerOmit("gone", 0);
    j.boolean("a", false);
    j.endObject();
    EXPECT_EQ(j.text(),
              "{\n"
              "  \"z\": \"a\\u003cb\\u003e\\u0026\\\"c\\\"\\n\",\n"
              "  \"utf8\": \"Привет\",\n"
              "  \"bad\": \"a\xef\xbf\xbd\",\n"
              "  \"small\": 1e-05,\n"
              "  \"large\": 1e+06,\n"
              "  \"plain\": 0.25,\n"
              "  \"empty\": [],\n"
              "  \"list\": [\n"
              "    1,\n"
              "    {}\n"
              "  ],\n"
              "  \"a\": false\n"
              "}");
    // Parsing undoes the escapes, so whoever reads a dump gets the original string back.
    EXPECT_EQ(Json::parse(j.text())["z"], "a<b>&\"c\"\n");
    EXPECT_EQ(j.error(), "");
}

TEST(PDFDebugJSON, AValueItCannotEncodeIsAMarshalErrorAndNothingIsWritten) {
    zevo::testing::ScratchDir dir;
    const std::string path = dir.Path() + "/x.json";
    auto s = writeJSONDebugDump(path, [](pdfDebugJSON& j) {
        j.beginArray();
        // The string is 3 MiB, large enough that a writer passing text on in pieces would already
        // have let some go when the bad number arrives.
        j.str(std::string(3 << 20, 'x'));  // handed over before the failure
        j.beginArray();
        j.endArray();
        // JSON has no way to write infinity. The callback reports nothing itself and goes on to
        // close its array; the error surfaces as the result of writeJSONDebugDump.
        j.num(std::numeric_limits<double>::infinity());
        j.endArray();
    });
    ASSERT_FALSE(s);
    // The message names the file without its directory, so it does not depend on where the scratch
    // directory lies.
    EXPECT_EQ(s.error().Message(), "marshal x.json: json: unsupported value: +Inf");
    // A failed dump must leave no partial file behind, even though the long string came before the
    // failure.
    EXPECT_FALSE(fs::exists(path));
}

TEST(PDFDebugDumps, NothingWithoutTheDebugFlagOrAWorkDirectory) {
    zevo::testing::ScratchDir dir;
    model::pdfDocumentSpec doc = DebugDoc(dir.Path());
    doc.Debug = false;
    ASSERT_TRUE(writePDFDebugDumps(doc, {pdfPage{}}, {}, {}));
    doc.Debug = true;
    // The resolver's tracer still points at the scratch directory, so the emptiness check below
    // also covers the style trace, not just the dumps.
    doc.WorkDir.clear();
    ASSERT_TRUE(writePDFDebugDumps(doc, {pdfPage{}}, {}, {}));
    EXPECT_TRUE(fs::is_empty(dir.Path()));
}

TEST(PDFDebugDumps, AWorkDirectoryThatCannotBeWrittenStopsAtTheFirstDump) {
    zevo::testing::ScratchDir dir;
    // A path below a plain file cannot be written, whoever runs the test.
    const std::string file = dir.Path() + "/file";
    ASSERT_TRUE(common::WriteFile(file, "x", 0644));
    model::pdfDocumentSpec doc = DebugDoc(file + "/work");
    auto s = writePDFDebugDumps(doc, {pdfPage{}}, {}, {});
    ASSERT_FALSE(s);
    // Naming the structure plan shows both that it is the first dump and that the run ended there.
    // Only the start is compared, because the rest of the message depends on the system.
    EXPECT_THAT(s.error().Message(), ::testing::StartsWith("write book.pdf-structure-plan.json: "));
}

// A book of two pages: headings and a paragraph with markup in its text, a justified
// line, a line whose break could not be set, and an empty second page.
TEST(PDFDebugDumps, WritesTheTenDumpsAndTheTraceInOrder) {
    zevo::testing::ScratchDir dir;
    model::pdfDocumentSpec doc = DebugDoc(dir.Path());
    // Ten values go in, but the keys checked below are nine: the empty string in eighth place has
    // no key in the dump.
    doc.DebugPlan.Units.push_back({0, "section", "s1", "One", 1, 1, true, "", "s1", true});
    doc.DebugPlan.Landmarks.StartID = "s1";
    doc.DebugPlan.Generated.TOCType = "normal";
    // Neither heading is given a style name. The dump has to work it out from the depth:
    // chapter-title-header for 1 and section-title-header for 2.
    model::pdfTextBlock h1;
    h1.Kind = model::pdfBlockHeading;
    h1.Depth = 1;
    h1.Text = "One";
    model::pdfTextBlock h2 = h1;
    h2.Depth = 2;
    model::pdfTextBlock p;
    p.Text = "a < b & c";
    p.StyleName = "p";
    // The spaces around the class are trimmed in the dump, which shows "first".
    p.StyleClasses = " first ";
    doc.Blocks = {h1, h2, p};

    pdfPage page;
    page.ObjectID = 3;
    page.ContentID = 4;
    // Three glyphs of 5 points make 15, and 5 extra points on the one space fill the 20 available.
    pdfPageLine justified = Line(U"a b", 20);
    justified.ExtraWordSpacing = 5;
    justified.BreakStats.AdjustmentRatio = 0.5;
    justified.BreakStats.Badness = 12.5;
    justified.BreakStats.Demerits = 100;
    // 15 points in 100 fit without justification. The infinite badness set next could not be
    // encoded as JSON, so the dump must leave out this line's whole line_break record or fail.
    pdfPageLine unset = Line(U"x<y", 100);
    unset.BreakStats.Badness = std::numeric_limits<double>::infinity();
    page.Lines = {justified, unset};
    model::pdfDebugPrintedFootnotes summary;
    summary.SourcePageCount = summary.FinalPageCount = 2;
    ASSERT_TRUE(writePDFDebugDumps(doc, {page, pdfPage{}}, {}, summary));

    std::vector<std::string> written;
    for (const auto& e : fs::directory_iterator(dir.Path())) written.push_back(e.path().filename().string());
    // Directory iteration has no fixed order, so both lists are sorted before they are compared.
    // Equality also rules out stray files, but says nothing about the order of writing.
    std::sort(written.begin(), written.end());
    std::vector<std::string> want(pdfDebugDumpFileNames.begin(), pdfDebugDumpFileNames.end());
    want.push_back(std::string(styles::pdfStyleTraceFileName));
    std::sort(want.begin(), want.end());
    EXPECT_EQ(written, want);
    // Checked on the raw bytes, since parsing would turn the escapes back into the characters
    // looked for. The paragraph and the second line put < and & into the input.
    for (std::string_view name : pdfDebugDumpFileNames) {
        EXPECT_THAT(zevo::testing::ReadFileBytes(dir.Path() + "/" + std::string(name)),
                    ::testing::Not(::testing::ContainsRegex("[<>&]")))
            << name;
    }

    const Json plan = ReadJSON(dir.Path() + "/book.pdf-structure-plan.json");
    EXPECT_THAT(Keys(plan), ElementsAre("units", "landmarks", "generated"));
    EXPECT_THAT(Keys(plan["units"][0]), ElementsAre("index", "kind", "id", "title", "depth", "title_depth",
                                                    "force_new_page", "section_id", "is_top_level"));
    // Only StartID was set, yet four keys are expected: landmarks are written in full, unlike a
    // unit's empty string.
    EXPECT_THAT(Keys(plan["landmarks"]), ElementsAre("CoverID", "StartID", "TOCID", "TOCLabel"));
    EXPECT_THAT(Keys(plan["generated"]), ElementsAre("annotation_page", "annotation_in_toc", "toc_type"));

    const Json styles = ReadJSON(dir.Path() + "/book.pdf-resolved-styles.json");
    ASSERT_FALSE(styles.empty());
    EXPECT_EQ(Keys(styles[0])[0], "name");

    const Json blocks = ReadJSON(dir.Path() + "/book.pdf-text-blocks.json");
    ASSERT_EQ(blocks.size(), 3u);
    EXPECT_EQ(blocks[0]["style_name"], "chapter-title-header");
    EXPECT_EQ(blocks[1]["style_name"], "section-title-header");
    // Block indexes count from 0. The kind was never set, so paragraph is the default, and a depth
    // of 0 gets no key. Comparing ordered documents compares key order as well.
    EXPECT_EQ(blocks[2], Json::parse(R"({"index": 2, "kind": "paragraph", "style_name": "p",
                                         "style_classes": "first", "text": "a < b & c"})"));

    const Json notes = ReadJSON(dir.Path() + "/book.pdf-printed-footnotes.json");
    // The summary's zero counts and its false flag are written out; they are not dropped as empty
    // values are elsewhere.
    EXPECT_EQ(notes, Json::parse(R"({"enabled": false, "source_page_count": 2, "final_page_count": 2,
                                     "plan_count": 0, "reserve_count": 0, "continuation_page_count": 0,
                                     "skipped_count": 0, "overflow_count": 0})"));

    const Json pages = ReadJSON(dir.Path() + "/book.pdf-layout-pages.json");
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_THAT(Keys(pages[0]), ElementsAre("number", "object_id", "content_id", "lines"));
    // Page numbers count from 1. Object and content ids of 0 are left out, but the lines array is
    // written even when empty.
    EXPECT_EQ(pages[1], Json::parse(R"({"number": 2, "lines": []})"));
    const Json& line = pages[0]["lines"][0];
    EXPECT_THAT(Keys(line),
                ElementsAre("text", "x", "y", "font_size", "font_family", "font_weight", "font_style", "color", "width",
                            "advance_width", "drawn_width", "available_width", "right_edge", "visual_left",
                            "visual_right", "justified", "extra_word_spacing", "line_break"));
    EXPECT_EQ(line["text"], "a b");
    // The advance width is the glyphs alone, 3 × 5 = 15. The drawn width adds the 5 points on the
    // gap, and x 10 plus 20 gives the right edge of 30.
    EXPECT_EQ(line["advance_width"], 15);
    EXPECT_EQ(line["drawn_width"], 20);
    EXPECT_EQ(line["right_edge"], 30);
    EXPECT_EQ(line["line_break"], Json::parse(R"({"available_width": 20, "adjustment_ratio": 0.5,
                                                  "badness": 12.5, "demerits": 100, "fitness": "decent"})"));
    EXPECT_FALSE(pages[0]["lines"][1].contains("line_break")) << "infinite badness";

    const Json glyphs = ReadJSON(dir.Path() + "/book.pdf-line-glyphs.json");
    ASSERT_EQ(glyphs.size(), 2u) << "the empty page has no line";
    EXPECT_THAT(Keys(glyphs[0]), ElementsAre("page", "line", "text", "x", "y", "font_size", "glyphs"));
    EXPECT_EQ(glyphs[1]["text"], "x<y");

    const Json justification = ReadJSON(dir.Path() + "/book.pdf-justification.json");
    ASSERT_EQ(justification.size(), 1u) << "the line that fits and is not justified is left out";
    // 5 points over one gap, cap 4: the last point goes to the two glyph gaps, 0.5 each.
    EXPECT_EQ(justification[0]["decision"], "stretch_word_and_char_spacing_capped");
    // The single gap takes its cap of 4 out of the 5 points, which leaves 1.
    EXPECT_EQ(justification[0]["residual_after_word_spacing"], 1);
    // Three glyphs have two gaps between them, and at size 10 each takes at most 0.25. So 1 - 2 ×
    // 0.25 leaves 0.5 that no spacing absorbs.
    EXPECT_EQ(justification[0]["residual_after_char_spacing"], 0.5);
    EXPECT_THAT(Keys(justification[0]),
                ElementsAre("page", "line", "text", "decision", "natural_width", "drawn_width", "available_width",
                            "residual", "justification_gaps", "glyph_count", "extra_word_spacing",
                            "word_spacing_cap", "char_spacing_cap", "word_spacing_capped",
                            "char_spacing_capped", "residual_after_word_spacing", "residual_after_char_spacing", "break_candidate_summary",
                            "rejected_candidates_recorded", "line_break"));

    // A dump with nothing to list is still written, as an empty array, so the set of files does
    // not depend on the book.
    EXPECT_EQ(ReadJSON(dir.Path() + "/book.pdf-images.json"), Json::array());
    EXPECT_EQ(ReadJSON(dir.Path() + "/book.pdf-links.json"), Json::array());
    EXPECT_EQ(ReadJSON(dir.Path() + "/book.pdf-fonts.json"), Json::array());

    const std::string trace = zevo::testing::ReadFileBytes(dir.Path() + "/" + std::string(styles::pdfStyleTraceFileName));
    EXPECT_THAT(trace, HasSubstr("ASSIGN: section-title-header"));
    EXPECT_THAT(trace, HasSubstr("ASSIGN: chapter-title-header"));
    EXPECT_TRUE(doc.Styles->tracer->entries.empty()) << "flushed";

    // A second run gives the same files.
    const std::string first = zevo::testing::ReadFileBytes(dir.Path() + "/book.pdf-layout-pages.json");
    // The same document is used again although its tracer was emptied by the first run; the page
    // dump must not depend on that.
    ASSERT_TRUE(writePDFDebugDumps(doc, {page, pdfPage{}}, {}, summary));
    EXPECT_EQ(zevo::testing::ReadFileBytes(dir.Path() + "/book.pdf-layout-pages.json"), first);
}

TEST(PDFDebugDumps, ImagesAndLinksAreListedPerPageAndForTheBook) {
    zevo::testing::ScratchDir dir;
    model::pdfDocumentSpec doc = DebugDoc(dir.Path());
    // The first page stays empty so that the records must carry page 2, the position in the book
    // and not the position among pages with content.
    pdfPage p1, p2;
    p2.Images.push_back({"cover.jpg", "Im1", 1, 2, 30, 40});
    // An empty resource name drops its key, while the zero x and y are kept, because 0 is a real
    // position.
    p2.Images.push_back({"lost.png", "", 0, 0, 5, 5});
    // The leading # is what separates the two links here: this one is marked internal, the web
    // address is not.
    p2.Annotations.push_back({{1, 2, 3, 4}, "#n1"});
    p2.Annotations.push_back({{0, 0, 1, 1}, "https://example.org/?a=1&b=2"});
    // Links are numbered on from this id in the order they are listed, so the two get 15 and 16.
    doc.FirstAnnotationID = 15;
    ASSERT_TRUE(writePDFDebugDumps(doc, {p1, p2}, {}, {}));

    EXPECT_EQ(ReadJSON(dir.Path() + "/book.pdf-images.json"), Json::parse(R"([
        {"page": 2, "image_id": "cover.jpg", "resource_name": "Im1", "x": 1, "y": 2, "width": 30, "height": 40},
        {"page": 2, "image_id": "lost.png", "x": 0, "y": 0, "width": 5, "height": 5}])"));
    const Json links = ReadJSON(dir.Path() + "/book.pdf-links.json");
    EXPECT_EQ(links, Json::parse(R"([
        {"page": 2, "object_id": 15, "href": "#n1", "internal": true, "rect": {"x1": 1, "y1": 2, "x2": 3, "y2": 4}},
        {"page": 2, "object_id": 16, "href": "https://example.org/?a=1&b=2", "internal": false,
         "rect": {"x1": 0, "y1": 0, "x2": 1, "y2": 1}}])"));
    const Json pages = ReadJSON(dir.Path() + "/book.pdf-layout-pages.json");
    // The lists inside a page are the same records as in the files for the whole book, page number
    // included.
    EXPECT_EQ(pages[1]["images"], ReadJSON(dir.Path() + "/book.pdf-images.json"));
    EXPECT_EQ(pages[1]["links"], links);
}

// Glyphs of a line in two fragments: the pen moves by each glyph's advance, the letter
// spacing between glyphs of a run, the word spacing after a space, and by the
// fragment's advance from one fragment to the next.
TEST(PDFDebugDumps, LineGlyphsFollowThePen) {
    zevo::testing::ScratchDir dir;
    model::pdfDocumentSpec doc = DebugDoc(dir.Path());
    // The line has no glyphs of its own, so the text "A B" expected below can only come from
    // joining its fragments.
    pdfPageLine l = Line(U"", 0);
    l.ExtraWordSpacing = 2;
    pdfPageLineFragment a;
    a.Text = Text(U"A ");
    a.FontSize = 10;
    a.LetterSpacing = 1;
    a.Width = 11;  // 5 + 5 + one letter spacing
    pdfPageLineFragment b;
    b.Text = Text(U"B");
    // Offsets are in thousandths of the fragment's font size: at size 20, 100 is 2 points and -50
    // is -1.
    b.Text.Glyphs[0].XOffset = 100;
    b.Text.Glyphs[0].YOffset = -50;
    b.Text.Glyphs[0].Missing = model::pdfMissingGlyphPrintable;
    b.FontSize = 20;
    b.BaselineShift = 3;
    b.Width = 10;
    l.Fragments = {a, b};
    pdfPage page;
    page.Lines = {l};
    ASSERT_TRUE(writePDFDebugDumps(doc, {page}, {}, {}));

    const Json glyphs = ReadJSON(dir.Path() + "/book.pdf-line-glyphs.json");
    ASSERT_EQ(glyphs.size(), 1u);
    EXPECT_EQ(glyphs[0]["text"], "A B");
    // A starts at 10, and 5 plus 1 of letter spacing puts the space at 16. Fragment 2 starts at 10
    // + 11 + 2 of word spacing = 23, and its offset of 2 makes 25. Its y is 100 + 3 - 1 = 102. The
    // index restarts in each fragment, while fragments count from 1.
    EXPECT_EQ(glyphs[0]["glyphs"], Json::parse(R"([
        {"index": 0, "fragment": 1, "pdf_cid": 1, "source": "A", "rune": "U+0041", "x": 10, "y": 100, "advance": 5},
        {"index": 1, "fragment": 1, "pdf_cid": 2, "source": " ", "rune": "U+0020", "x": 16, "y": 100, "advance": 5},
        {"index": 0, "fragment": 2, "pdf_cid": 1, "source": "B", "rune": "U+0042", "x": 25, "y": 102, "advance": 10,
         "x_offset": 2, "y_offset": -1, "missing_glyph": "printable"}])"));
}

// One row of the decision table. The amount is positive for both directions, the points to add or
// to take away over the whole line, and shrink picks which function is called.
struct DecisionCase {
    const char* name;
    bool shrink;
    double amount;
    int gaps, glyphs;
    double size;
    std::string_view want;
};

TEST(PDFDebugJustification, DecisionsByCaps) {
    // At size 10 a word gap stretches by at most 4, so 10 points over 2 gaps leave 2. Nine glyphs
    // have 8 gaps and need 0.25 each, just within the cap; eight have 7 and need about 0.29, past
    // it. A single glyph has no gap to track. Shrinking has a tighter word cap: 1.5 a gap passes
    // and 2 does not.
    const DecisionCase cases[] = {
        {"no gaps", false, 5, 0, 10, 10, "justified_no_adjustment"},
        {"within the tolerance", false, 0.001, 3, 10, 10, "justified_no_adjustment"},
        {"words take it all", false, 6, 3, 10, 10, "stretch_word_spacing"},
        {"words capped, one glyph", false, 20, 2, 1, 10, "stretch_word_spacing_capped"},
        {"10 over 2 gaps, 9 glyphs: 0.25 a glyph", false, 10, 2, 9, 10, "stretch_word_spacing_capped_with_tracking"},
        {"10 over 2 gaps, 8 glyphs", false, 10, 2, 8, 10, "stretch_word_and_char_spacing_capped"},
        {"small type: word cap 3", false, 7, 2, 5, 5, "stretch_word_spacing_capped_with_tracking"},
        {"shrink within the word cap", true, 3, 2, 10, 10, "shrink_word_spacing"},
        {"shrink past the word cap, tracking", true, 4, 2, 10, 10, "shrink_word_spacing_capped_with_tracking"},
        {"shrink past both caps", true, 10, 2, 10, 10, "shrink_word_and_char_spacing_capped"},
    };
    for (const DecisionCase& c : cases) {
        // All rows share one EXPECT, so the name is what tells which row failed.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.shrink ? pdfDebugJustificationShrinkDecision(c.amount, c.gaps, c.glyphs, c.size)
                           : pdfDebugJustificationStretchDecision(c.amount, c.gaps, c.glyphs, c.size),
                  c.want);
    }
}

TEST(PDFDebugJustification, LinesSetWithoutJustification) {
    // Two glyphs make 10 points in 20, and no extra spacing is set.
    pdfPageLine fits = Line(U"ab", 20);
    EXPECT_EQ(pdfDebugJustificationDecision(fits), "not_justified");
    pdfPageLine over = Line(U"abcde", 20);  // 25 points in 20
    EXPECT_EQ(pdfDebugJustificationDecision(over), "overflow_unjustified");
    // The flags add up on the same line: it still overflows here, and it is still hyphenated when
    // Emergency is set below. The results therefore fix the precedence: emergency, then
    // hyphenated, then overflow.
    over.BreakStats.Hyphenated = true;
    EXPECT_EQ(pdfDebugJustificationDecision(over), "hyphenated_break_unjustified");
    over.BreakStats.Emergency = true;
    EXPECT_EQ(pdfDebugJustificationDecision(over), "emergency_break_unjustified");
    // Justified, natural width beyond the available one by no more than the tolerance.
    pdfPageLine close = Line(U"a b", 14.9995);
    // Any extra spacing, however small, makes the line count as justified. The 15 points exceed
    // the available width by 0.0005, too little to call a shrink.
    close.ExtraCharSpacing = -0.0001;
    EXPECT_EQ(pdfDebugJustificationDecision(close), "justified_no_adjustment");
    // Now 1 point must go, and the one word gap can take it within its cap. The decision follows
    // from the widths, although only character spacing is set on the line.
    close.BreakStats.AvailableWidth = 14;
    EXPECT_EQ(pdfDebugJustificationDecision(close), "shrink_word_spacing");
}

// Fonts: a resource without a face is left out; a TrueType subset lists the subset
// glyph ids, the same font embedded whole does not.
TEST(PDFDebugDumps, FontsWithTheirGlyphMaps) {
    ASSERT_TRUE(fonts::initBuiltinFonts());
    auto face = fonts::builtinFont("serif", false, true);
    // Stops the test here if the font is not found, before the double dereference below.
    ASSERT_TRUE(face.has_value());
    fonts::pdfFontResource subset;
    subset.Key = {"serif", false, true};
    subset.Name = "F1";
    subset.Face = **face;
    // Put in descending order on purpose for the check below: the dump lists used glyph ids
    // sorted, 7 before 40.
    subset.Used.Put(testing::Glyph(40, U'a', 500));
    subset.Used.Put(testing::Glyph(7, U'b', 500));
    // Maps original glyph ids to the ids used in the PDF. Glyph 0 has an entry although it was not
    // put into Used, so the dump has to tell mapped glyphs from used ones.
    subset.CIDMap = {{0, 0}, {7, 1}, {40, 2}};
    subset.Objects.Type0Font.Set("BaseFont", docwriter::Name{"ABCDEF+NotoSerif-Italic"});
    // Four bytes, far shorter than the face's own data, which is what makes this resource count as
    // a subset.
    subset.Objects.FontFileData = "glyf";
    subset.Objects.ToUnicode = "cmap";
    fonts::pdfFontResource whole = subset;
    whole.Name = "F2";
    // The embedded bytes now equal the face's data, so the copy is no subset although its map and
    // its font name are unchanged.
    whole.Objects.FontFileData = *whole.Face.Data;
    // A CFF font program (a table directory naming only its "CFF " table): even with
    // embedded data shorter than the face's it has no subset ids.
    fonts::pdfFontResource cff = subset;
    cff.Name = "F4";
    using namespace std::string_literals;
    // The s suffix keeps the zero bytes inside the literals; as plain C strings they would end at
    // the first one.
    const std::string cffProgram = "OTTO\0\x01\0\0\0\0\0\0"s + "CFF \0\0\0\0\0\0\0\x1c\0\0\0\x04"s + "cff!";
    // Replaces the pointer in this copy and leaves the data shared by the other resources alone.
    // The 64 added bytes make the face's data longer than what is embedded.
    cff.Face.Data = std::make_shared<const std::string>(cffProgram + std::string(64, '\0'));
    cff.Objects.FontFileData = cffProgram;
    fonts::pdfFontResource faceless;
    faceless.Name = "F3";

    zevo::testing::ScratchDir dir;
    ASSERT_TRUE(writePDFDebugDumps(DebugDoc(dir.Path()), {pdfPage{}}, {subset, whole, faceless, cff}, {}));
    const Json fonts = ReadJSON(dir.Path() + "/book.pdf-fonts.json");
    // Four resources go in and three come out. The faceless one stood third, so F4 moves up to
    // index 2.
    ASSERT_EQ(fonts.size(), 3u);
    const Json& f = fonts[0];
    EXPECT_THAT(Keys(f), ElementsAre("resource_name", "family", "italic", "post_script_name", "pdf_base_font",
                                     "outline_kind", "pdf_cid_font_subtype", "pdf_embedded_font_file", "units_per_em",
                                     "ascent", "descent", "cap_height", "bbox", "flags", "italic_angle",
                                     "original_font_file_size", "embedded_font_file_size",
                                     "embedded_font_file_stream_size", "to_unicode_stream_size", "subset",
                                     "used_glyph_count", "used_glyph_ids", "original_glyph_ids", "pdf_cids",
                                     "subset_glyph_ids", "glyph_id_map"));
    EXPECT_EQ(f["pdf_base_font"], "ABCDEF+NotoSerif-Italic");
    EXPECT_EQ(f["outline_kind"], "truetype");
    EXPECT_EQ(f["embedded_font_file_size"], 4);
    EXPECT_EQ(f["used_glyph_ids"], Json::parse("[7, 40]"));
    EXPECT_EQ(f["pdf_cids"], Json::parse("[1, 2]"));
    // Glyph 0 belongs to the subset although no text used it, which is why this list has one id
    // more than used_glyph_ids.
    EXPECT_EQ(f["subset_glyph_ids"], Json::parse("[0, 1, 2]"));
    // The entry for glyph 0 carries neither a subset id nor a used flag, so a reader must treat
    // both keys as optional.
    EXPECT_EQ(f["glyph_id_map"], Json::parse(R"([{"original_glyph_id": 0, "pdf_cid": 0},
        {"original_glyph_id": 7, "pdf_cid": 1, "subset_glyph_id": 1, "used": true},
        {"original_glyph_id": 40, "pdf_cid": 2, "subset_glyph_id": 2, "used": true}])"));

    const Json& w = fonts[1];
    EXPECT_EQ(w["resource_name"], "F2");
    // A font embedded whole has no subset key at all, rather than one set to false.
    EXPECT_FALSE(w.contains("subset"));
    EXPECT_FALSE(w.contains("subset_glyph_ids"));
    for (const Json& e : w["glyph_id_map"]) EXPECT_FALSE(e.contains("subset_glyph_id"));

    const Json& c = fonts[2];
    EXPECT_EQ(c["resource_name"], "F4");
    EXPECT_EQ(c["outline_kind"], "opentype_cff");
    EXPECT_EQ(c["pdf_cid_font_subtype"], "CIDFontType0");
    EXPECT_EQ(c["pdf_embedded_font_file"], "FontFile3");
    EXPECT_EQ(c["subset"], true) << "shorter than the face's data";
    EXPECT_FALSE(c.contains("subset_glyph_ids"));
    for (const Json& e : c["glyph_id_map"]) EXPECT_FALSE(e.contains("subset_glyph_id"));
}

// The summary of a reserved layout with printed footnotes: plans with their queue
// pages, the static reserves, and the pages no plan refers to.
TEST(PDFDebugPrintedFootnotes, SummaryOfAReservedLayout) {
    content::Content c;
    c.OutputFormat = common::OutputFmtPdf;
    c.FootnotesMode = common::FootnotesModeFloat;
    model::pdfDocumentSpec doc;
    // The document holds a pointer to c, so the change of mode near the end of the test reaches it
    // without rebuilding the document.
    doc.Content = &c;
    doc.PrintedFootnotes["n1"] = {};

    model::pdfPrintedFootnoteReservedLayout reserved;
    reserved.Pages.resize(4);
    reserved.FootnoteTextHeight = 50;
    // Indexed by page. Only the 30 on page 1 is expected in the list of reserves; pages with 0 are
    // not listed.
    reserved.PageBottomReserves = {0, 30, 0, 0};
    model::pdfPrintedFootnotePagePlan plan;
    plan.PageIndex = 1;
    plan.Refs = {{"n1", "1"}};
    plan.Queue = {{"n1", "1.", false}, {"n2", "", true}};
    plan.QueuePages.resize(2);
    plan.QueuePages[0].Lines = {Line(U"n", 100)};  // 98 to 110
    // A level stroke at y 120 with width 1 reaches half its width higher, to 120.5, and sets the
    // top of the bounds. The line's 98 stays the bottom, which gives a height of 22.5.
    plan.QueuePages[0].Strokes.push_back({0, 120, 10, 120, 1, {}});
    plan.ContinuationPages = 1;
    reserved.Plans = {plan};
    model::pdfPrintedFootnotePagePlan late = plan;
    late.PageIndex = 9;  // out of range: no reserve, not a page with references
    late.QueuePages.clear();
    late.ContinuationPages = 0;
    reserved.Plans.push_back(late);

    const model::pdfDebugPrintedFootnotes out = pdfDebugPrintedFootnotesFromReserved(doc, reserved);
    EXPECT_TRUE(out.Enabled);
    EXPECT_EQ(out.SourcePageCount, 4);
    EXPECT_EQ(out.FootnoteTextHeight, 50);
    // The plan with the page out of range still counts as a plan.
    EXPECT_EQ(out.PlanCount, 2);
    EXPECT_EQ(out.ContinuationPageCount, 1);
    // Of the 4 pages only page 1 has references. Page 9 does not exist and must not lower the
    // count to 2.
    EXPECT_EQ(out.PagesWithoutPrintedRefs, 3);
    ASSERT_EQ(out.Reserves.size(), 1u);
    EXPECT_EQ(out.Reserves[0].PageIndex, 1);
    EXPECT_EQ(out.ReserveCount, 1);
    ASSERT_EQ(out.Plans[0].QueuePages.size(), 2u);
    ASSERT_TRUE(out.Plans[0].QueuePages[0].Bounds.has_value());
    EXPECT_EQ(out.Plans[0].QueuePages[0].Bounds->Top, 120.5);
    EXPECT_EQ(out.Plans[0].QueuePages[0].Bounds->Bottom, 98);
    EXPECT_EQ(out.Plans[0].QueuePages[0].Bounds->Height, 22.5);
    EXPECT_EQ(out.Plans[0].QueuePages[0].LineCount, 1);
    EXPECT_FALSE(out.Plans[0].QueuePages[1].Bounds.has_value()) << "a page without content";
    // The reserve is looked up by the plan's page: 30 for page 1, and 0 for page 9, which lies
    // past the end of the reserves.
    EXPECT_EQ(out.Plans[0].Reserve, 30);
    EXPECT_EQ(out.Plans[1].Reserve, 0);
    EXPECT_EQ(out.Plans[0].Queue[1].Nested, true);

    // Without printed footnotes only the page count and the text height are filled.
    c.FootnotesMode = common::FootnotesModeDefault;
    const model::pdfDebugPrintedFootnotes off = pdfDebugPrintedFootnotesFromReserved(doc, reserved);
    EXPECT_FALSE(off.Enabled);
    EXPECT_EQ(off.SourcePageCount, 4);
    EXPECT_TRUE(off.Plans.empty());
    EXPECT_EQ(off.PlanCount, 0);
}

TEST(PDFDebugPrintedFootnotes, ReserveOverflowWhereTheReserveWasClamped) {
    model::pdfPrintedFootnoteReservedLayout reserved;
    reserved.FootnoteTextHeight = 50;
    // These are the reserves granted to each page; the call below passes what the pages asked for,
    // 55, 40 and 30, and then the cap.
    reserved.PageBottomReserves = {40, 40, 20};
    for (std::int64_t i = 0; i < 3; ++i) {
        model::pdfPrintedFootnotePagePlan p;
        p.PageIndex = i;
        p.QueuePages.resize(1);
        reserved.Plans.push_back(p);
    }
    model::pdfDebugPrintedFootnotes out;
    // Page 0 was clamped to the cap of 40; page 1 got all it asked; page 2 is below
    // the cap.
    pdfDebugPrintedFootnotesReserveOverflow(out, reserved, {55, 40, 30}, 40);
    // Page 2 also got less than it asked for, 20 instead of 30, but its reserve lies below the
    // cap, so clamping was not the reason and it is not reported.
    ASSERT_EQ(out.Overflow.size(), 1u);
    EXPECT_EQ(out.Overflow[0].Kind, "reserve");
    EXPECT_EQ(out.Overflow[0].Reason, "clamped_to_main_text_minimum");
    EXPECT_EQ(out.Overflow[0].PageIndex, 0);
    // Value is the height asked for and Limit the cap it was cut to, so the two show 15 points
    // that did not fit.
    EXPECT_EQ(out.Overflow[0].Value, 55);
    EXPECT_EQ(out.Overflow[0].Limit, 40);

    model::pdfDebugPrintedFootnotes none;
    // A cap of 0 means there is no limit, so even page 0, granted 40 of its 55, gives no record.
    pdfDebugPrintedFootnotesReserveOverflow(none, reserved, {55, 40, 30}, 0);
    EXPECT_TRUE(none.Overflow.empty()) << "no cap";
}

}  // namespace
}  // namespace zevo::convert::pdf
