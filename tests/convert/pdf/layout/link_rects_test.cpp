// Link rectangles of placed lines: fragment links against block links, lines found in
// their block text (across lines, after hyphenation), justification, blank targets.
#include "convert/pdf/layout/link_rects.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/utf8.h"

namespace zevo::convert::pdf::layout {
namespace {

using namespace model;

constexpr double kSize = 10;  // every glyph is 500 units wide: 5 points at this size

// Shaped text of s, one glyph per code point, clusters counted from 0.
shapedText Shaped(std::string_view s) {
    shapedText t;
    int i = 0;
    for (std::size_t at = 0, n = 0; at < s.size(); at += n, ++i) {
        const char32_t r = common::utf8::Decode(s, at, n);
        shapedGlyph g;
        g.GlyphID = 1;
        g.Rune = r;
        g.Source = std::string(s.substr(at, n));
        g.Width = g.Advance = 500;
        g.HasAdvance = true;
        g.ClusterStart = i;
        g.ClusterEnd = i + 1;
        t.Glyphs.push_back(std::move(g));
    }
    return t;
}

paragraphLineFragment Fragment(std::string_view text, std::string href = "") {
    paragraphLineFragment f;
    f.Text = Shaped(text);
    f.Width = 5.0 * static_cast<double>(f.Text.Glyphs.size());
    f.FontSize = kSize;
    f.LinkHref = std::move(href);
    return f;
}

paragraphLine Line(std::string_view text) {
    paragraphLine l;
    l.Text = Shaped(text);
    l.Width = 5.0 * static_cast<double>(l.Text.Glyphs.size());
    return l;
}

paragraphLine FragmentLine(std::vector<paragraphLineFragment> fragments) {
    std::string text;
    for (const paragraphLineFragment& f : fragments) {
        for (const shapedGlyph& g : f.Text.Glyphs) text += g.Source;
    }
    paragraphLine l = Line(text);
    l.Fragments = std::move(fragments);
    return l;
}

pdfTextBlock Block(std::string text, std::vector<pdfTextLink> links) {
    pdfTextBlock b;
    b.Text = std::move(text);
    b.SetLinks(std::move(links));
    return b;
}

// Places the lines one under another at x 100 from baseline 500 down by 20, the search
// position carried from line to line as page layout carries it (a cursor that never
// rescans the text, which must land where a search from the start would).
std::vector<pdfLinkAnnotation> Place(const pdfTextBlock& block, const std::vector<paragraphLine>& lines) {
    pdfPage page;
    pdfLineSearchCursor cursor = lineSearchCursorAt(block.Text, 0);
    double y = 500;
    for (const paragraphLine& line : lines) {
        addLinkAnnotations(page, line, cursor.Rune, 100, y, kSize, block);
        const int next = nextLineSearchStart(block.Text, line, cursor.Rune);
        advanceLineSearch(block.Text, line.Text.Glyphs, cursor);
        EXPECT_EQ(cursor.Rune, next);
        EXPECT_EQ(cursor.Byte, lineSearchCursorAt(block.Text, next).Byte);
        y -= 20;
    }
    return page.Annotations;
}

pdfLinkAnnotation Rect(double x1, double y1, double x2, double y2, std::string href) {
    return {{x1, y1, x2, y2}, std::move(href)};
}

TEST(LinkRects, FragmentLinksTakeThePlaceOfBlockLinks) {
    const pdfTextBlock block = Block("ab cd", {{0, 5, "#whole"}});
    // A linked fragment: its rectangle only, the target trimmed.
    EXPECT_EQ(Place(block, {FragmentLine({Fragment("ab "), Fragment("cd", " #x ")})}),
              (std::vector<pdfLinkAnnotation>{Rect(115, 498, 125, 510, "#x")}));
    // Fragments without a link: the block's links apply.
    EXPECT_EQ(Place(block, {FragmentLine({Fragment("ab "), Fragment("cd")})}),
              (std::vector<pdfLinkAnnotation>{Rect(100, 498, 125, 510, "#whole")}));
    EXPECT_EQ(Place(block, {Line("ab cd")}), (std::vector<pdfLinkAnnotation>{Rect(100, 498, 125, 510, "#whole")}));
    // No links anywhere: nothing.
    EXPECT_TRUE(Place(Block("ab cd", {}), {Line("ab cd")}).empty());
}

TEST(LinkRects, BlockLinksFollowTheLinesThroughTheBlockText) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<pdfTextLink> links;
        std::vector<std::string> lines;
        std::vector<pdfLinkAnnotation> want;
    };
    const std::vector<Case> cases = {
        {"a link across two lines gives one rectangle on each",
         "one two three four",
         {{4, 13, "#t"}},
         {"one two ", "three four"},
         {Rect(120, 498, 135, 510, "#t"), Rect(100, 478, 125, 490, "#t")}},
        {"a hyphenated line is found without its hyphen, the next line after it",
         "extraordinary things",
         {{0, 13, "#w"}, {14, 20, "#t"}},
         {"extra-", "ordinary things"},
         {Rect(100, 498, 125, 510, "#w"), Rect(100, 478, 140, 490, "#w"), Rect(145, 478, 175, 490, "#t")}},
        {"a repeated word is looked for after the previous line",
         "go go go",
         {{6, 8, "#third"}},
         {"go go", "go"},
         {Rect(100, 478, 110, 490, "#third")}},
        {"offsets count code points",
         "żółw żółw",
         {{5, 9, "#second"}},
         {"żółw", "żółw"},
         {Rect(100, 478, 120, 490, "#second")}},
        {"a line not in the block text gets nothing and moves nothing",
         "alpha beta",
         {{6, 10, "#b"}},
         {"gamma", "alpha", "beta"},
         {Rect(100, 458, 120, 470, "#b")}},
        {"a blank target gets nothing",
         "alpha beta",
         {{0, 5, " \t"}, {6, 10, ""}},
         {"alpha beta"},
         {}},
    };
    for (const Case& c : cases) {
        std::vector<paragraphLine> lines;
        for (const std::string& l : c.lines) lines.push_back(Line(l));
        EXPECT_EQ(Place(Block(c.text, c.links), lines), c.want) << c.name;
    }
}

TEST(LinkRects, JustificationMovesFragmentLinksButNotBlockLinks) {
    // Two justification gaps widened by 4 points each: "cc" is drawn at 100 + 30 + 8.
    paragraphLine plain = Line("aa bb cc");
    plain.ExtraWordSpacing = 4;
    EXPECT_EQ(Place(Block("aa bb cc", {{6, 8, "#c"}}), {plain}),
              (std::vector<pdfLinkAnnotation>{Rect(130, 498, 140, 510, "#c")}));

    paragraphLine mixed = FragmentLine({Fragment("aa "), Fragment("bb "), Fragment("cc", "#c")});
    mixed.ExtraWordSpacing = 4;
    EXPECT_EQ(Place(Block("aa bb cc", {}), {mixed}),
              (std::vector<pdfLinkAnnotation>{Rect(138, 498, 148, 510, "#c")}));
}

TEST(LinkRects, FragmentRectanglesOfShiftedTextImagesAndDropCaps) {
    paragraphLineFragment sup = Fragment("1", "#n1");
    sup.FontSize = 5;
    sup.Width = 2.5;
    sup.BaselineShift = 3;
    paragraphLineFragment image;
    image.ImageID = "pic";
    image.Width = 20;
    image.ImageHeight = 30;
    image.LinkHref = "https://example.org";
    paragraphLineFragment unsized = image;
    unsized.ImageHeight = 0;
    paragraphLineFragment blank = Fragment("x", "   ");
    EXPECT_EQ(Place(Block("", {}), {FragmentLine({Fragment("a"), sup, image, unsized, blank})}),
              (std::vector<pdfLinkAnnotation>{Rect(105, 502, 107.5, 508, "#n1"),
                                              Rect(107.5, 500, 127.5, 530, "https://example.org")}));

    pdfPage page;
    paragraphLineFragment cap = Fragment("W", "#cap");
    cap.FontSize = 30;
    cap.Width = 20;
    EXPECT_TRUE(addFragmentLinkAnnotations(page, cap, 50, 400));
    EXPECT_FALSE(addFragmentLinkAnnotations(page, Fragment("W"), 50, 400));
    EXPECT_EQ(page.Annotations, (std::vector<pdfLinkAnnotation>{Rect(50, 394, 70, 430, "#cap")}));
}

TEST(LinkRects, LineRuneRange) {
    struct Case {
        std::string_view text, line;
        int from;
        pdfLineRuneRange want;
    };
    for (const Case& c : {
             Case{"ab-cd", "ab-", 0, {0, 2, true}},   // one hyphen goes, the text has "ab" anyway
             Case{"ab-cd", "ab--", 0, {0, 3, true}},  // only one
             Case{"x ab", "  ab \t", 0, {2, 4, true}},
             Case{"ab ab", "ab", 1, {3, 5, true}},
             Case{"ab", "ab", -4, {0, 2, true}},
             Case{"ab", " -", 1, {1, 1, false}},   // nothing left
             Case{"ab", "", 0, {0, 0, false}},
             Case{"ab", "ab", 1, {1, 1, false}},
             Case{"ąb ąb", "ąb", 2, {3, 5, true}},
         }) {
        const pdfLineRuneRange r = lineRuneRange(c.text, c.line, c.from);
        EXPECT_EQ(std::tie(r.Start, r.End, r.OK), std::tie(c.want.Start, c.want.End, c.want.OK))
            << c.text << " / " << c.line << " from " << c.from;
    }
}

TEST(LinkRects, GlyphSourceOffsetXWithClusters) {
    // "fi" as one ligature glyph of cluster [0, 2), then "x" [2, 3).
    shapedGlyph fi;
    fi.Advance = 1000;
    fi.HasAdvance = true;
    fi.ClusterStart = 0;
    fi.ClusterEnd = 2;
    shapedGlyph x = fi;
    x.Advance = 500;
    x.ClusterStart = 2;
    x.ClusterEnd = 3;
    const std::vector<shapedGlyph> glyphs = {fi, x};
    EXPECT_EQ(glyphSourceOffsetX(glyphs, 0, kSize, true), 0);
    EXPECT_EQ(glyphSourceOffsetX(glyphs, 1, kSize, false), 0);   // inside the ligature: its start
    EXPECT_EQ(glyphSourceOffsetX(glyphs, 1, kSize, true), 10);   // ... or its end
    EXPECT_EQ(glyphSourceOffsetX(glyphs, 2, kSize, false), 10);
    EXPECT_EQ(glyphSourceOffsetX(glyphs, 9, kSize, false), 15);  // past the end: the whole line
    // Glyphs without a range stand for one character each.
    shapedGlyph bare;
    bare.Width = 500;
    EXPECT_EQ(glyphSourceOffsetX({bare, bare, bare}, 2, kSize, true), 10);
}

}  // namespace
}  // namespace zevo::convert::pdf::layout
