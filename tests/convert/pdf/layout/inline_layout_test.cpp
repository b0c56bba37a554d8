// Mixed-style and preformatted paragraphs laid out from inline runs with the built-in
// faces.
#include "convert/pdf/layout/inline_layout.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "content/images.h"
#include "convert/pdf/fonts/shaping.h"
#include "convert/pdf/styles/testing.h"

using namespace zevo;
using namespace zevo::convert::pdf;
using namespace zevo::convert::pdf::layout;
using model::pdfInlineRun;

namespace {

// The face handed to layoutInline as the paragraph's base font. The inline image test also reads
// its units, ascent and descent to work out the expected line box, so both sides of that check use
// the same built-in face.
fonts::builtinFontFace Serif() {
    auto f = fonts::resolvePDFFontFace(nullptr, {"serif"});
    EXPECT_TRUE(f.has_value()) << f.error().Message();
    return *f;
}

// The line height is 1.7 times the size, so a size of 8 gives 13.6, the side expected for an image
// with an unknown id. A size of 0 passes through unchanged and is how the font size error is
// provoked.
model::paragraphStyle Style(double size = 10, model::textAlign align = model::textAlignLeft) {
    model::paragraphStyle s;
    s.FontSize = size;
    s.LineHeight = size * 1.7;
    s.Align = align;
    return s;
}

pdfInlineRun TextRun(std::string text, std::string classes = {}) {
    pdfInlineRun r;
    r.Text = std::move(text);
    r.StyleClasses = std::move(classes);
    return r;
}
pdfInlineRun Bold(std::string text) {
    pdfInlineRun r = TextRun(std::move(text));
    r.Bold = true;
    return r;
}
pdfInlineRun Image(std::string id) {
    pdfInlineRun r;
    r.ImageID = std::move(id);
    return r;
}

// Rebuilds the text from the source characters each glyph stands for, not from glyph ids. A
// ligature therefore gives back all its letters, and a hyphen added at a line break shows up as a
// real "-".
std::string Text(const model::shapedText& t) {
    std::string out;
    for (const model::shapedGlyph& g : t.Glyphs) out += g.Source;
    return out;
}

// Each fragment as its text ("<id>" for an image), "|" between fragments.
std::string Fragments(const model::paragraphLine& l) {
    std::string out;
    for (std::size_t i = 0; i < l.Fragments.size(); ++i) {
        if (i > 0) out += "|";
        const auto& f = l.Fragments[i];
        out += f.ImageID.empty() ? Text(f.Text) : "<" + f.ImageID + ">";
    }
    return out;
}

// Keeps only the text of each line, so a comparison with it checks the breaks and leaves out how a
// line is divided into fragments.
std::vector<std::string> Texts(const std::vector<model::paragraphLine>& lines) {
    std::vector<std::string> out;
    for (const auto& l : lines) out.push_back(Text(l.Text));
    return out;
}

// Holds what a call to layoutInline needs: an optional style resolver, the document with its
// shaper cache, and the book's images. A test sets the resolver or adds images first and then
// calls the object like a function. The resolver stays null unless a test assigns one, which makes
// the layout run without a stylesheet.
struct Layout {
    std::shared_ptr<styles::pdfStyleResolver> resolver;
    model::pdfDocumentSpec doc;
    content::BookImages images;

    Layout() { doc.TextShapers = fonts::newPDFTextShaperCache(); }

    // Runs the layout with an empty block text, so the runs are the sole source of the words. A
    // layout error is recorded as a test failure and comes back as an empty vector, which is why
    // callers assert the number of lines before they index into it.
    std::vector<model::paragraphLine> operator()(const std::vector<pdfInlineRun>& runs, double measure,
                                                 const model::paragraphStyle& style,
                                                 const model::paragraphLineShape& shape = {}) {
        // The document keeps a pointer to this object's own map. Setting it on each call means
        // images added between two calls are seen, and the pointer stays right if the object has
        // been copied.
        doc.Images = &images;
        auto lines = layoutInline(nullptr, resolver.get(), Serif(), "", runs, shape, measure, doc, style);
        EXPECT_TRUE(lines.has_value()) << lines.error().Message();
        return lines ? *lines : std::vector<model::paragraphLine>{};
    }
    // Only the type and the pixel size are filled in, with no picture data, because these tests
    // look at nothing but the space an image takes. The id is the key by which a run's ImageID
    // finds it.
    void AddImage(const std::string& id, int w, int h) {
        auto img = std::make_shared<content::BookImage>();
        img->MimeType = "image/png";
        img->Dim.Width = w;
        img->Dim.Height = h;
        images[id] = img;
    }
};

// Inserts a soft hyphen between every two letters.
class everywhereHyphenator : public model::paragraphHyphenator {
public:
    // "abc" becomes a, soft hyphen, b, soft hyphen, c, so a break is offered at each inner
    // position and the measure alone decides where a word divides. It steps by bytes, so words
    // given to it must be ASCII: a letter of several bytes would be torn apart.
    std::string Hyphenate(std::string_view word) const override {
        std::string out;
        for (std::size_t i = 0; i < word.size(); ++i) {
            if (i > 0) out += "\u00AD";
            out += word[i];
        }
        return out;
    }
};

// Returns the first fragment whose whole text equals the given one, or null. The pointer leads
// into the caller's lines, so these must outlive it. Words that are looked up need to be unique in
// the paragraph, or an earlier match hides the later one.
const model::paragraphLineFragment* FragmentWithText(const std::vector<model::paragraphLine>& lines,
                                                      std::string_view text) {
    for (const auto& l : lines)
        for (const auto& f : l.Fragments)
            if (Text(f.Text) == text) return &f;
    return nullptr;
}

}  // namespace

TEST(InlineLayout, ChoosesTheWay) {
    Layout layout;
    // Runs that differ only in their context classes are plain text.
    pdfInlineRun ctx = TextRun("in context");
    ctx.ContextClasses = "epigraph";
    const auto plain = layout({TextRun("Plain "), ctx}, 300, Style());
    ASSERT_EQ(plain.size(), 1u);
    // An empty fragment list is the sign of the plain way: the whole line is then held in its Text
    // alone.
    EXPECT_TRUE(plain[0].Fragments.empty());
    EXPECT_EQ(Text(plain[0].Text), "Plain in context");
    // One bold run makes the whole paragraph mixed-style.
    const auto mixed = layout({TextRun("Plain "), Bold("bold")}, 300, Style());
    ASSERT_EQ(mixed.size(), 1u);
    // In the mixed way the space between two words is a fragment of its own, while the line's Text
    // still holds the full string.
    EXPECT_EQ(Fragments(mixed[0]), "Plain| |bold");
    EXPECT_EQ(Text(mixed[0].Text), "Plain bold");
    // The block text stands in for missing runs.
    auto fromText = layoutInline(nullptr, nullptr, Serif(), " block text ", {}, {}, 300, layout.doc, Style());
    // No runs are given here, so the block text is used, and its outer spaces are dropped. The
    // null resolver shows that a stylesheet is not required.
    ASSERT_TRUE(fromText.has_value());
    EXPECT_EQ(Texts(*fromText), std::vector<std::string>{"block text"});
    // Errors of the mixed way.
    auto size = layoutInline(nullptr, nullptr, Serif(), "", std::vector{Bold("x")}, {}, 100, layout.doc, Style(0));
    // Each error case has one bad value and one good one, so the message can come from a single
    // check: size 0 with a width of 100, then width 0 with a size of 10.
    ASSERT_FALSE(size.has_value());
    EXPECT_EQ(size.error().Message(), "paragraph font size must be positive: 0");
    auto width = layoutInline(nullptr, nullptr, Serif(), "", std::vector{Bold("x")}, {}, 0, layout.doc, Style());
    ASSERT_FALSE(width.has_value());
    EXPECT_EQ(width.error().Message(), "paragraph width must be positive: 0");
}

TEST(InlineLayout, WordsAcrossRunsHyphenateAcrossTheStyleChange) {
    Layout layout;
    const everywhereHyphenator h;
    auto style = Style();
    style.Hyphenator = &h;
    const auto one = layout({TextRun("wor"), Bold("ds")}, 300, Style());
    ASSERT_EQ(one.size(), 1u);
    // No white space lies between the two runs, so they form one word in two fragments. A style
    // change is neither a break nor a place to stretch, hence no justification gap.
    EXPECT_EQ(Fragments(one[0]), "wor|ds");
    EXPECT_EQ(one[0].JustificationGaps, 0);
    // On a narrow measure the word breaks inside, with a shown hyphen, also at the
    // style boundary.
    const auto lines = layout({TextRun("wor"), Bold("dswor"), TextRun("ds")}, 14, style);
    ASSERT_GT(lines.size(), 1u);
    // Taking the shown hyphen off each line but the last and joining the rest must give back the
    // exact word. This catches a letter lost or doubled where a break meets a style change.
    std::string joined;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string t = Text(lines[i].Text);
        if (i + 1 < lines.size()) {
            EXPECT_TRUE(t.ends_with("-")) << t;
            EXPECT_TRUE(lines[i].BreakStats.Hyphenated);
            t.pop_back();
        }
        joined += t;
    }
    EXPECT_EQ(joined, "wordswords");
}

TEST(InlineLayout, HyphenInsideALinkBelongsToIt) {
    Layout layout;
    const everywhereHyphenator h;
    auto style = Style();
    style.Hyphenator = &h;
    // The link follows "see" with no space, so the two form one word. The measure of 30 at size 10
    // is meant to fit "see" and break inside the link, so that the hyphen has link text before it.
    pdfInlineRun link = TextRun("linkedword", "link-external");
    link.LinkHref = "https://example.com/";
    const auto lines = layout({TextRun("see"), link}, 30, style);
    ASSERT_GT(lines.size(), 1u);
    bool sawHyphen = false;
    for (const auto& l : lines) {
        // Lines that do not end in a separate hyphen fragment are passed over. The flag checked
        // after the loop makes sure at least one such line was met, as otherwise the test would
        // pass without comparing anything.
        if (l.Fragments.empty() || Text(l.Fragments.back().Text) != "-") continue;
        sawHyphen = true;
        EXPECT_EQ(l.Fragments.back().LinkHref, "https://example.com/");
        EXPECT_EQ(l.Fragments.back().StyleClasses, "link-external");
    }
    EXPECT_TRUE(sawHyphen);
}

TEST(InlineLayout, LigatureWordsAreUnbreakable) {
    Layout layout;
    const everywhereHyphenator h;
    auto style = Style();
    style.Hyphenator = &h;
    // "office" fits a line, "office of-" would too, but the ligature keeps the word whole.
    const auto lines = layout({Bold("office office")}, 45, style);
    EXPECT_EQ(Texts(lines), (std::vector<std::string>{"office", "office"}));
    // The hyphenator offers a soft hyphen between all the letters, so a missing Hyphenated flag
    // means the offers were turned down and not that there were none.
    for (const auto& l : lines) EXPECT_FALSE(l.BreakStats.Hyphenated);
}

TEST(InlineLayout, InlineImages) {
    Layout layout;
    layout.AddImage("wide", 32, 16);
    // Sticks to the text around it unless white space separates them.
    const auto joined = layout({TextRun("a"), Image("wide"), TextRun("b")}, 300, Style(8));
    ASSERT_EQ(joined.size(), 1u);
    EXPECT_EQ(Fragments(joined[0]), "a|<wide>|b");
    EXPECT_EQ(joined[0].JustificationGaps, 0);
    const auto apart = layout({TextRun("a "), Image("wide"), TextRun(" b")}, 300, Style(8));
    EXPECT_EQ(Fragments(apart[0]), "a| |<wide>| |b");
    // One gap for each space around the image. The image itself adds none, as the joined case
    // above shows with 0 gaps.
    EXPECT_EQ(apart[0].JustificationGaps, 2);
    // 32 x 16 pixels at 8 points: 16 x 8.
    const auto* img = &apart[0].Fragments[2];
    EXPECT_DOUBLE_EQ(img->Width, 16);
    EXPECT_DOUBLE_EQ(img->ImageHeight, 8);
    // Scaled down to the measure; an unknown id takes one line height square.
    const auto narrow = layout({Image("wide")}, 10, Style(8));
    // The natural 16 x 8 is wider than the measure of 10, so both sides shrink by 10/16: the width
    // becomes 10 and the height 5, which keeps the proportions.
    EXPECT_DOUBLE_EQ(narrow[0].Fragments[0].Width, 10);
    EXPECT_DOUBLE_EQ(narrow[0].Fragments[0].ImageHeight, 5);
    const auto unknown = layout({Image("nope")}, 300, Style(8));
    EXPECT_DOUBLE_EQ(unknown[0].Fragments[0].Width, 8 * 1.7);
    EXPECT_DOUBLE_EQ(unknown[0].Fragments[0].ImageHeight, 8 * 1.7);
    // A word holding an image is never cut, however narrow the line.
    const auto whole = layout({TextRun("abcdef"), Image("wide")}, 5, Style(8));
    ASSERT_EQ(whole.size(), 1u);
    // The line box of the Noto face, not the 0.8/0.2 split.
    const auto face = Serif();
    const auto [a, d] = inlineLineBoxMetrics(&face, 10, Style(10));
    const double fa = 10.0 * face.Ascent / face.UnitsPerEm, fd = -10.0 * face.Descent / face.UnitsPerEm;
    // The difference is compared because space added equally above and below cancels out in it.
    // With an ascent of 1069 and a descent of -293 per 1000 units, size 10 gives 10.69 - 2.93 =
    // 7.76, where a 0.8/0.2 split would give 8 - 2 = 6.
    EXPECT_NEAR(a - d, fa - fd, 1e-9);
    EXPECT_NE(fa, 8);
}

TEST(InlineLayout, RunStyles) {
    Layout layout;
    // The stylesheet has a rule for footnote links only, so the sub, sup and code sizes checked
    // below do not come from a rule of the book.
    layout.resolver = styles::testing::ResolverFor({".link-footnote { font-size: 0.8em; vertical-align: super; }"});
    pdfInlineRun sub = TextRun("sub");
    sub.Subscript = true;
    pdfInlineRun sup = TextRun("sup");
    sup.Superscript = true;
    pdfInlineRun code = TextRun("code");
    code.Code = true;
    pdfInlineRun codeClass = TextRun("coded", "code");
    codeClass.Code = true;
    pdfInlineRun underlined = TextRun("under ");
    underlined.Underline = true;
    // The measure of 500 keeps all the runs on one line, which lets the later checks look at
    // lines[0] alone. The spaces between the runs make each styled word a fragment that can be
    // found by its text.
    const auto lines = layout({TextRun("x "), sub, TextRun(" "), sup, TextRun(" "), code, TextRun(" "), codeClass, TextRun(" "),
                               underlined, TextRun("after")},
                              500, Style(10));
    ASSERT_EQ(lines.size(), 1u);
    struct row {
        const char* text;
        double size, shift;
        const char* family;
    };
    // A negative shift lowers the text and a positive one raises it. A code run without a class
    // shrinks from 10 to 7, while one that carries the "code" class keeps the paragraph's 10; both
    // use the monospace family.
    const row rows[] = {
        {"sub", 7.2, -1.8, "serif"},
        {"sup", 7.2, 3.4, "serif"},
        {"code", 7, 0, "monospace"},
        {"coded", 10, 0, "monospace"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.text);
        const auto* f = FragmentWithText(lines, r.text);
        ASSERT_NE(f, nullptr);
        EXPECT_NEAR(f->FontSize, r.size, 1e-9);
        EXPECT_NEAR(f->BaselineShift, r.shift, 1e-9);
        EXPECT_EQ(f->FontKey.Family, r.family);
    }
    // The space after an underlined run takes the paragraph's style.
    const auto& frags = lines[0].Fragments;
    // Stops one short of the end because the fragment after the match is read too. The space was
    // typed inside the underlined run, yet it must come out without the underline.
    for (std::size_t i = 0; i + 1 < frags.size(); ++i) {
        if (Text(frags[i].Text) != "under") continue;
        EXPECT_TRUE(frags[i].Underline);
        EXPECT_FALSE(frags[i + 1].Underline);
    }
}

TEST(InlineLayout, FootnoteMarkSizes) {
    Layout layout;
    layout.resolver = styles::testing::ResolverFor({".link-footnote { font-size: 0.8em; vertical-align: super; }"});
    struct row {
        const char* context;
        bool super;
        double size;
    };
    // At size 10 the rule's 0.8em is 8, which a mark without the superscript flag gets in body
    // text. The flag brings it to 7.5, and to 7 in a heading context; a heading mark without the
    // flag gets 9. The context classes therefore count along with the flag.
    const row rows[] = {
        {"", true, 7.5},
        {"h2", true, 7},
        {"chapter-title", true, 7},
        {"", false, 8},
        {"h2", false, 9},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(fmt::format("{} {}", r.context, r.super));
        pdfInlineRun mark = TextRun("1", "link-footnote");
        mark.LinkHref = "#n1";
        mark.Superscript = r.super;
        mark.ContextClasses = r.context;
        const auto lines = layout({TextRun("text"), mark}, 300, Style(10));
        const auto* f = FragmentWithText(lines, "1");
        ASSERT_NE(f, nullptr);
        EXPECT_NEAR(f->FontSize, r.size, 1e-9);
        EXPECT_EQ(f->LinkHref, "#n1");
    }
    // A book that sizes its footnote marks keeps its own size.
    layout.resolver = styles::testing::ResolverFor({".link-footnote { font-size: 50%; vertical-align: super; }"});
    pdfInlineRun mark = TextRun("1", "link-footnote");
    mark.Superscript = true;
    const auto own = layout({TextRun("text"), mark}, 300, Style(10));
    // 50% of 10 is 5, even with the superscript flag set, where the 0.8em rule gave 7.5 for the
    // same mark.
    EXPECT_NEAR(FragmentWithText(own, "1")->FontSize, 5, 1e-9);
}

TEST(InlineLayout, NoWrapAndEmergencySplits) {
    Layout layout;
    auto noWrap = Style();
    noWrap.NoWrap = true;
    const auto one = layout({TextRun("several words "), Bold("that never wrap")}, 30, noWrap);
    // The text is far wider than 30 but stays on one line, and the Emergency flag records that the
    // line does not fit its measure.
    ASSERT_EQ(one.size(), 1u);
    EXPECT_TRUE(one[0].BreakStats.Emergency);
    // A word wider than every line is cut at the style boundary and inside each style.
    const auto cut = layout({TextRun("abcdef"), Bold("ghijkl")}, 20, Style());
    ASSERT_GT(cut.size(), 2u);
    std::string joined;
    for (const auto& l : cut) {
        joined += Text(l.Text);
        // The small allowance above 20 takes up rounding in the summed glyph widths.
        EXPECT_LE(l.Width, 20.001) << Text(l.Text);
    }
    // No hyphenator is set, so the cuts must leave the letters as they were: no hyphen is added
    // and none is lost.
    EXPECT_EQ(joined, "abcdefghijkl");
    // No piece starts with a combining mark.
    const auto marks = layout({Bold("e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301")}, 6, Style());
    for (const auto& l : marks) EXPECT_FALSE(startsWithCombiningMark(Text(l.Text))) << Text(l.Text);
}

TEST(InlineLayout, RunContext) {
    const std::vector<pdfInlineRun> runs = {TextRun("a"), TextRun("b")};
    // A context of nothing but spaces counts as empty and leaves the runs equal to the input.
    EXPECT_EQ(contextInlineRuns(runs, "  "), runs);
    pdfInlineRun own = TextRun("c");
    own.ContextClasses = "poem epigraph";
    const auto with = contextInlineRuns(std::vector{own}, "epigraph cite");
    // The outer context goes first and the run's own classes follow, with repeats left out:
    // "epigraph" is already there, so only "poem" is added.
    EXPECT_EQ(with[0].ContextClasses, "epigraph cite poem");
    // Each occurrence of the class is taken out, and the names left are joined by single spaces.
    EXPECT_EQ(removeInlineRunStyleClass(" a link-footnote b link-footnote ", "link-footnote"), "a b");
    EXPECT_EQ(removeInlineRunStyleClass("  ", "x"), "");
    // Only the ends of the joined text are trimmed. "  a " and " b " meet with two spaces between
    // them, and both stay.
    EXPECT_EQ(plainInlineRunText(std::vector{TextRun("  a "), TextRun(" b ")}), "a  b");
    model::pdfTextBlock heading;
    heading.Kind = model::pdfBlockHeading;
    heading.Depth = 2;
    heading.ContextClasses = "section";
    heading.StyleClasses = "own";
    const std::string classes = inlineRunContextClassesForBlock(heading);
    // The order runs from the outside in: the classes inherited from the context, then those that
    // follow from the block's kind and depth, and last the block's own.
    EXPECT_TRUE(classes.starts_with("section ")) << classes;
    EXPECT_NE(classes.find("section-title-header"), std::string::npos) << classes;
    EXPECT_TRUE(classes.ends_with(" own")) << classes;
}

TEST(PreformattedLayout, LinesAndSpaces) {
    Layout layout;
    // Justified alignment, a first line indent and insets are set on purpose. Preformatted text
    // must ignore them, and the loop over the rows checks that the indent, the extra spacing and
    // the gaps are all 0.
    auto pre = Style(10, model::textAlignJustify);
    pre.PreserveSpace = true;
    pre.FirstLineIndent = 20;
    model::paragraphLineShape insets;
    insets.InitialInsets = {50, 50};
    // Room for "aaa bbb" and two spaces, not for the "c" after them.
    auto shaped = fonts::shapeTextWithCache(nullptr, Serif(), "aaa bbb  ");
    ASSERT_TRUE(shaped.has_value());
    // Glyph widths are in thousandths of the font size, so at size 10 a width of 600 adds 6.
    // Starting from 1 leaves a little slack, so that rounding does not push the two spaces off the
    // line.
    double wrapAt = 1;
    for (const auto& g : shaped->Glyphs) wrapAt += 10.0 * g.Width / 1000;
    struct row {
        const char* name;
        std::vector<pdfInlineRun> runs;
        double measure;
        std::vector<std::string> lines;
    };
    // CR LF, a lone CR and a lone LF each end one line. A line end at the very end opens no
    // further line, and spaces at the end of a line are dropped, so a line of nothing but spaces
    // comes out empty. Spaces at the start of a line with text stay.
    const row rows[] = {
        {"kept spaces", {TextRun("  two  spaces")}, 300, {"  two  spaces"}},
        {"line ends", {TextRun("a\r\nb\rc\nd")}, 300, {"a", "b", "c", "d"}},
        {"empty middle line", {TextRun("a\n\nb\n")}, 300, {"a", "", "b"}},
        {"line of spaces", {TextRun("a\n   \nb")}, 300, {"a", "", "b"}},
        {"wrap at the last space", {TextRun("aaa bbb  ccc ddd")}, wrapAt, {"aaa bbb", "ccc ddd"}},
        {"runs", {TextRun("code "), Bold("bold\nnext")}, 300, {"code bold", "next"}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const auto lines = layout(r.runs, r.measure, pre, insets);
        EXPECT_EQ(Texts(lines), r.lines);
        for (const auto& l : lines) {
            EXPECT_EQ(l.Indent, 0);
            EXPECT_EQ(l.ExtraWordSpacing, 0);
            EXPECT_EQ(l.ExtraCharSpacing, 0);
            EXPECT_EQ(l.JustificationGaps, 0);
        }
    }
    // A no-break space never allows a wrap, and a word longer than the measure is cut
    // where it reaches it, with no hyphen.
    const auto nbsp = layout({TextRun("aaa\u00A0bbb ccc")}, 30, pre);
    ASSERT_EQ(nbsp.size(), 2u);
    // The first line must reach past the no-break space into "bbb". A break at that space would
    // have left just "aaa" there.
    EXPECT_TRUE(Text(nbsp[0].Text).starts_with("aaa\u00A0b")) << Text(nbsp[0].Text);
    const auto word = layout({TextRun("abcdefghijklmnopqrstuvwxyz")}, 30, pre);
    ASSERT_GT(word.size(), 2u);
    std::string joined;
    for (const auto& l : word) {
        EXPECT_LE(l.Width, 30.001);
        joined += Text(l.Text);
    }
    EXPECT_EQ(joined, "abcdefghijklmnopqrstuvwxyz");
}

TEST(PreformattedLayout, StatisticsAndImages) {
    Layout layout;
    layout.AddImage("img", 128, 16);
    auto pre = Style(10);
    pre.PreserveSpace = true;
    // Three lines, each for one purpose: text ended by a line end, an image followed by text, and
    // the last line.
    const auto lines = layout({TextRun("short\n"), Image("img"), TextRun("x\nlast")}, 100, pre);
    ASSERT_EQ(lines.size(), 3u);
    // A non-last line that fits cannot be set as a justified line.
    EXPECT_TRUE(std::isinf(lines[0].BreakStats.AdjustmentRatio));
    EXPECT_EQ(lines[0].BreakStats.Fitness, model::paragraphFitnessVeryLoose);
    EXPECT_EQ(lines[2].BreakStats.AdjustmentRatio, 0);
    EXPECT_EQ(lines[2].BreakStats.Fitness, model::paragraphFitnessDecent);
    // The image keeps its width and a fragment of its own.
    ASSERT_EQ(lines[1].Fragments.size(), 2u);
    // 128 pixels at size 10 give 128 / 16 * 10 = 80, the same scale as 32 pixels giving 16 at size
    // 8. That is below the measure of 100, so nothing is scaled down.
    EXPECT_DOUBLE_EQ(lines[1].Fragments[0].Width, 80);
    EXPECT_EQ(lines[1].Fragments[0].ImageID, "img");
    EXPECT_EQ(Fragments(lines[1]), "<img>|x");
    // Empty text gives no lines.
    EXPECT_TRUE(layout({TextRun("")}, 100, pre).empty());
    const auto only = layout({TextRun("one")}, 100, pre);
    ASSERT_EQ(only.size(), 1u);
    EXPECT_EQ(only[0].BreakStats.Demerits, 100);  // first and last
}
