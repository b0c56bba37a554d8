/*
 * Checks how a paragraph is cut into lines, from the price of one line up to the choice of breaks
 * for a whole paragraph. The formula tests feed plain numbers to the line statistics and the
 * justification spacing, and the word tests look at where a word may be split. The search tests
 * build units with made-up widths, so no font is needed, then compare the chosen breaks and the
 * finalized lines with values worked out by hand. The last test prices each possible break set of
 * small generated paragraphs and expects the search to match the lowest total.
 */
#include "convert/pdf/layout/linebreak.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "common/language.h"
#include "content/text/hyphenator.h"
#include "convert/pdf/fonts/registry.h"
#include "convert/pdf/fonts/shaping.h"

using namespace zevo;
using namespace zevo::convert::pdf;
using namespace zevo::convert::pdf::layout;
using model::paragraphFitness;
using model::paragraphFitnessDecent;
using model::paragraphFitnessLoose;
using model::paragraphFitnessTight;
using model::paragraphFitnessVeryLoose;

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

model::paragraphStyle Style(double size = 10, model::textAlign align = model::textAlignLeft) {
    model::paragraphStyle s;
    s.FontSize = size;
    s.LineHeight = size * 1.7;
    s.Align = align;
    return s;
}

// A unit of a word: width, word index, flags "e" end of word, "b" break after, "h"
// hyphenated with a shown "-" of width 1, "x" emergency break after.
void ExpectNear(double got, double want) {
    // The difference of two infinities is not a number, so a line that cannot be set is compared
    // by equality and the tolerance is kept for finite values.
    if (std::isinf(want)) {
        EXPECT_EQ(got, want);
    } else {
        EXPECT_NEAR(got, want, 1e-6);
    }
}

// The text is a placeholder, as the tests steer the search by width and flags alone. Units that
// share a word index are pieces of one word and get no space between them.
paragraphUnit Unit(double width, int word, std::string_view flags) {
    paragraphUnit u;
    u.Text = "u";
    u.Width = width;
    u.WordIndex = word;
    u.EndWord = flags.find('e') != std::string_view::npos;
    u.BreakAfter = flags.find('b') != std::string_view::npos;
    u.EmergencyBreakAfter = flags.find('x') != std::string_view::npos;
    // This flag also sets the break, so a unit needs no "b" beside it. The hyphen's width counts
    // only when the line ends here: a unit of 10 then takes 11.
    if (flags.find('h') != std::string_view::npos) {
        u.BreakAfter = true;
        u.Hyphenated = true;
        u.HyphenText = "-";
        u.HyphenWidth = 1;
    }
    return u;
}

// Writes parts in a form that can be compared as one string. A hyphen that must be added at the
// break follows a plus sign, so "[soft|h+-]" differs from "[well-|h]", where the hyphen is already
// in the text.
std::string Parts(const std::vector<paragraphWordPart>& parts) {
    std::string out;
    for (const paragraphWordPart& p : parts) {
        out += "[" + p.Text;
        if (p.BreakAfter) out += p.Hyphenated ? "|h" : "|b";
        if (!p.HyphenText.empty()) out += "+" + p.HyphenText;
        out += "]";
    }
    return out;
}

// Puts the content hyphenator behind the interface that the layout code takes. The language tag
// must be one that parses, because the result is dereferenced at once.
class dictionaryHyphenator : public model::paragraphHyphenator {
public:
    explicit dictionaryHyphenator(std::string_view lang)
        : h_(content::text::NewHyphenator(*common::LanguageTag::Parse(lang), {})) {}
    std::string Hyphenate(std::string_view word) const override { return h_.Hyphenate(word); }

private:
    content::text::Hyphenator h_;
};

}  // namespace

TEST(LineBreakFormulas, StatisticsOfOneLine) {
    struct row {
        const char* name;
        int gaps;
        bool first, last, single, hyph, prevHyph;
        paragraphFitness prevFit;
        double w, a;
        double ratio, badness, demerits;
        paragraphFitness fit;
        bool emergency;
    };
    // A last line that fills less than 35 % of the width has badness that grows with the square of
    // the shortfall. At 20 of 100 this is 250 x 0.15 squared = 5.625, and the demerits are 15.625
    // squared, about 244.
    const double shortLast = 250 * std::pow((35.0 - 20) / 100, 2);
    // Demerits start from (badness + 10) squared, so a perfect line costs 100, and fixed charges
    // are added. A forced line pays 1'000'000, and 10'000'000 more when it is first but not last.
    // A hyphenated end pays 350, and 1800 more after another hyphenated line. A jump from tight to
    // loose pays 900, while decent to loose pays nothing. The single word at half the width pays
    // 22.5 squared + 5000 + 20000 x 0.25 = 10506.25; the forced last line has no 5000 for its
    // single word.
    const row rows[] = {
        {"one-line paragraph", 3, true, true, false, false, false, paragraphFitnessDecent, 60, 100, 0, 0, 100,
         paragraphFitnessDecent, false},
        {"short last line", 3, false, true, false, false, false, paragraphFitnessDecent, 20, 100, 0, shortLast,
         std::pow(shortLast + 10, 2), paragraphFitnessDecent, false},
        {"last line at 35 %", 3, false, true, false, false, false, paragraphFitnessDecent, 35, 100, 0, 0, 100,
         paragraphFitnessDecent, false},
        {"forced first line", 0, true, false, true, false, false, paragraphFitnessDecent, 120, 100, 1, 100,
         110 * 110 + 1'000'000 + 10'000'000 + 5000, paragraphFitnessLoose, true},
        {"forced later line", 0, false, false, true, false, false, paragraphFitnessDecent, 120, 100, 1, 100,
         110 * 110 + 1'000'000 + 5000, paragraphFitnessLoose, true},
        {"forced last line", 0, false, true, true, false, false, paragraphFitnessDecent, 120, 100, 1, 0,
         100 + 1'000'000, paragraphFitnessLoose, true},
        {"hyphenated", 4, false, false, false, true, false, paragraphFitnessDecent, 100, 100, 0, 0, 100 + 350,
         paragraphFitnessDecent, false},
        {"hyphenated after hyphenated", 4, false, false, false, true, true, paragraphFitnessDecent, 100, 100, 0, 0,
         100 + 350 + 1800, paragraphFitnessDecent, false},
        // 10 of slack over 2 gaps: 10 / max(20, 2 x 2) = 0.5 is still decent; 16 / 20 loose.
        {"decent to loose", 2, false, false, false, false, false, paragraphFitnessDecent, 84, 100, 0.8, 51.2,
         61.2 * 61.2, paragraphFitnessLoose, false},
        {"tight to loose", 2, false, false, false, false, false, paragraphFitnessTight, 84, 100, 0.8, 51.2,
         61.2 * 61.2 + 900, paragraphFitnessLoose, false},
        // 1 point over with 2 gaps: q = 1 / (2 x 0.75).
        {"shrunk", 2, false, false, false, false, false, paragraphFitnessDecent, 101, 100, -1 / 1.5,
         100 * std::pow(1 / 1.5, 3), std::pow(100 * std::pow(1 / 1.5, 3) + 10, 2), paragraphFitnessTight, false},
        {"overfull beyond shrink", 2, false, false, false, false, false, paragraphFitnessDecent, 104, 100, kInf, kInf,
         kInf, paragraphFitnessVeryLoose, false},
        {"last line of several words too wide", 2, false, true, false, false, false, paragraphFitnessDecent, 101,
         100, kInf, kInf, kInf, paragraphFitnessVeryLoose, false},
        {"single word that fits", 0, false, false, true, false, false, paragraphFitnessDecent, 50, 100, 0.5, 12.5,
         22.5 * 22.5 + 5000 + 20000 * 0.25, paragraphFitnessDecent, false},
        // A preformatted line: several pieces, no gaps, not the last line.
        {"no gaps, several words", 0, false, false, false, false, false, paragraphFitnessDecent, 50, 100, kInf, kInf,
         kInf, paragraphFitnessVeryLoose, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const auto s = lineBreakStats(r.gaps, r.first, r.last, r.single, r.hyph, r.prevHyph, r.prevFit, r.w, r.a);
        EXPECT_DOUBLE_EQ(s.AvailableWidth, r.a);
        // These three go through the helper because some rows expect infinity: a line of several
        // words that is too wide to shrink, or that has no gaps to stretch.
        ExpectNear(s.AdjustmentRatio, r.ratio);
        ExpectNear(s.Badness, r.badness);
        ExpectNear(s.Demerits, r.demerits);
        EXPECT_EQ(s.Fitness, r.fit);
        EXPECT_EQ(s.Emergency, r.emergency);
        EXPECT_EQ(s.Hyphenated, r.hyph);
        EXPECT_EQ(s.SingleWord, r.single);
    }
}

TEST(LineBreakFormulas, JustificationSpacing) {
    const auto justified = Style(10, model::textAlignJustify);
    struct row {
        const char* name;
        bool last;
        int gaps, glyphs;
        double width, available;
        model::paragraphStyle style;
        double ws, cs;
    };
    // At size 10 a gap first grows by up to 4 or shrinks by up to 1.8, and the rest goes between
    // the glyphs, up to 0.25 each. In the first row a slack of 10 over 2 gaps wants 5 each: 4 is
    // taken and the remaining 2 are shared by the 30 spaces between 31 glyphs. When both caps are
    // reached, the word gaps take what is left: 20 - 4 - 2 x 0.25 = 15.5 on top of 4. Last lines,
    // lines without gaps and lines that are not justified stay as they are.
    const row rows[] = {
        {"stretch into char spacing", false, 2, 31, 90, 100, justified, 4, 2.0 / 30},
        {"shrink", false, 2, 21, 103, 100, justified, -1.5, 0},
        {"shrink past the word cap", false, 1, 11, 103, 100, justified, -1.8, -std::min(1.2 / 10, 0.25)},
        {"stretch past both caps", false, 1, 3, 80, 100, justified, 4 + (20 - 4 - 0.5) / 1, 0.25},
        {"last line", true, 2, 31, 90, 100, justified, 0, 0},
        {"no gaps", false, 0, 31, 90, 100, justified, 0, 0},
        {"left aligned", false, 2, 31, 90, 100, Style(10), 0, 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const auto [ws, cs] = paragraphJustificationSpacing(r.last, r.gaps, r.glyphs, r.width, r.available, r.style);
        EXPECT_NEAR(ws, r.ws, 1e-9);
        EXPECT_NEAR(cs, r.cs, 1e-9);
    }
}

TEST(LineBreakWords, PartsAndBreakCharacters) {
    struct row {
        const char* word;
        model::paragraphHyphenation mode;
        const char* parts;
    };
    // Slashes allow a break that does not count as hyphenated; hyphens and dashes allow one that
    // does, with nothing added. A soft hyphen vanishes from the text and leaves a shown "-" at its
    // break, in manual mode too, while mode none drops it without a break. The non-breaking hyphen
    // stays inside its part. A word of soft hyphens alone gives no parts.
    const row rows[] = {
        {"well-known", model::paragraphHyphenationAuto, "[well-|h][known]"},
        {"and/or", model::paragraphHyphenationAuto, "[and/|b][or]"},
        {"a\u2044b\u2010c\u2012d\u2013e\u2014f", model::paragraphHyphenationAuto,
         "[a\u2044|b][b\u2010|h][c\u2012|h][d\u2013|h][e\u2014|h][f]"},
        {"non\u2011breaking", model::paragraphHyphenationAuto, "[non\u2011breaking]"},
        {"soft\u00ADly", model::paragraphHyphenationAuto, "[soft|h+-][ly]"},
        {"soft\u00ADly", model::paragraphHyphenationManual, "[soft|h+-][ly]"},
        {"soft\u00ADly", model::paragraphHyphenationNone, "[softly]"},
        {"re\u00AD-do", model::paragraphHyphenationAuto, "[re|h+-][-|h][do]"},
        {"\u00AD\u00AD", model::paragraphHyphenationAuto, ""},
        {"", model::paragraphHyphenationAuto, ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.word);
        // No hyphenator is passed, so even in auto mode the breaks can come only from characters
        // in the word itself.
        EXPECT_EQ(Parts(hyphenatedWordParts(r.word, nullptr, r.mode)), r.parts);
    }
    // The no-break space does not separate words, while spaces, tabs and line feeds do, and
    // leading or trailing ones yield no empty words. The views point into a string literal, so
    // they stay valid for the comparison.
    EXPECT_EQ(breakableWords("  one\u00A0two \t three\n"),
              (std::vector<std::string_view>{"one\u00A0two", "three"}));
    // With true as the second argument the text stays one word, trimmed, and each run of blanks
    // becomes a single space.
    EXPECT_EQ(paragraphWords(" a  b\tc ", true), std::vector<std::string>{"a b c"});
    // Only the first code point decides, so a mark after a base letter does not count.
    EXPECT_TRUE(startsWithCombiningMark("\u0301a"));
    EXPECT_TRUE(startsWithCombiningMark("\u20DD"));  // enclosing
    EXPECT_FALSE(startsWithCombiningMark("a\u0301"));
}

TEST(LineBreakWords, DictionaryHyphenationOnlyInAutoMode) {
    const dictionaryHyphenator en("en");
    const auto auto_ = hyphenatedWordParts("hyphenation", &en, model::paragraphHyphenationAuto);
    // The number of parts is left open, so a change in the patterns' exact break points does not
    // fail the test. The calls below pass the same hyphenator, which shows that the mode alone
    // turns it off.
    EXPECT_GT(auto_.size(), 1u) << Parts(auto_);
    EXPECT_EQ(Parts(hyphenatedWordParts("hyphenation", &en, model::paragraphHyphenationManual)), "[hyphenation]");
    EXPECT_EQ(Parts(hyphenatedWordParts("hyphenation", &en, model::paragraphHyphenationNone)), "[hyphenation]");
}

// The breaks of synthetic units finalized into lines without text.
std::vector<model::paragraphLine> Finalized(const std::vector<paragraphUnit>& units, const paragraphLineShape& shape,
                                            double space, double measure, const model::paragraphStyle& style,
                                            std::vector<paragraphBreak>* breaksOut = nullptr) {
    // The search returns only where lines end, so the widths that the finalizer needs are added up
    // again here from the units.
    const auto breaks = chooseBreaks(units, shape, space, measure, style);
    if (breaksOut != nullptr) *breaksOut = breaks;
    // One finalizer takes the lines in order from the first, since the demerits of a line can
    // depend on the line before it.
    paragraphLineFinalizer fin(style, measure, shape);
    std::vector<model::paragraphLine> lines;
    int start = 0;
    for (std::size_t i = 0; i < breaks.size(); ++i) {
        double w = 0;
        for (int k = start; k < breaks[i].End; ++k) {
            // A space is counted only where the word changes inside the line. Parts of one word
            // join without a gap, and the space at a break belongs to neither line.
            if (k > start && units[k].WordIndex != units[k - 1].WordIndex) w += space;
            w += units[k].Width;
        }
        // The hyphen's width is added only when one is drawn, which is the case for neither
        // emergency breaks nor word ends.
        if (breaks[i].HyphenAfter) w += units[breaks[i].End - 1].HyphenWidth;
        lines.push_back(fin.finalize(static_cast<int>(i), start, breaks[i].End, breaks[i].HyphenAfter,
                                     breaks[i].Hyphenated, breaks[i].Emergency, units, {}, i + 1 == breaks.size(), w,
                                     {}));
        // End is the index after the line's last unit, so it is also the start of the next line.
        start = breaks[i].End;
    }
    return lines;
}

TEST(LineBreakSearch, HyphenatedLinesInARow) {
    // One word of three 10-point parts on lines of 11: every line ends at a hyphen but
    // the last, and the second hyphenated line pays for the first.
    const std::vector<paragraphUnit> units = {Unit(10, 0, "h"), Unit(10, 0, "h"), Unit(10, 0, "e")};
    std::vector<paragraphBreak> breaks;
    // Each part with its hyphen is 10 + 1 = 11 and fills the line exactly, so there is no slack to
    // add to the demerits checked below.
    const auto lines = Finalized(units, {}, 2, 11, Style(), &breaks);
    ASSERT_EQ(breaks.size(), 3u);
    EXPECT_EQ(breaks[0], (paragraphBreak{1, true, true, false}));
    EXPECT_EQ(breaks[1], (paragraphBreak{2, true, true, false}));
    EXPECT_EQ(breaks[2], (paragraphBreak{3, false, false, false}));
    // Taking away this base and the charge for a single word leaves only the hyphen charges: 350
    // for the first line, 350 + 1800 for the second.
    const auto base = [](const model::paragraphLine& l) { return std::pow(l.BreakStats.Badness + 10, 2); };
    const double single = 5000;  // one word that fills its line
    EXPECT_NEAR(lines[0].BreakStats.Demerits - base(lines[0]) - single, 350, 1e-6);
    EXPECT_NEAR(lines[1].BreakStats.Demerits - base(lines[1]) - single, 350 + 1800, 1e-6);
    EXPECT_FALSE(lines[2].BreakStats.Hyphenated);
}

TEST(LineBreakSearch, EmergencyPiecesAndForcedLines) {
    // A word cut into three clusters, wider than the line: broken at its emergency
    // points, no hyphen shown, each such line marked and charged.
    const std::vector<paragraphUnit> word = {Unit(8, 0, "x"), Unit(8, 0, "x"), Unit(8, 0, "e")};
    std::vector<paragraphBreak> breaks;
    // Two clusters need 16 and the line has 10, so each cluster gets a line of its own. The last
    // one ends the word, so its break is an ordinary one.
    const auto lines = Finalized(word, {}, 2, 10, Style(), &breaks);
    ASSERT_EQ(breaks.size(), 3u);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(breaks[i], (paragraphBreak{i + 1, false, false, true})) << i;
        EXPECT_TRUE(lines[i].BreakStats.Emergency);
        EXPECT_GE(lines[i].BreakStats.Demerits, 1'000'000);
    }
    EXPECT_FALSE(breaks[2].Emergency);

    // One cluster wider than the line: a forced first line.
    const auto forced = Finalized({Unit(30, 0, "e"), Unit(5, 1, "e")}, {}, 2, 10, Style());
    ASSERT_EQ(forced.size(), 2u);
    EXPECT_EQ(forced[0].BreakStats.AdjustmentRatio, 1);
    EXPECT_TRUE(forced[0].BreakStats.Emergency);
    // The forced line pays 1'000'000, and as the first line of a longer paragraph another
    // 10'000'000.
    EXPECT_GE(forced[0].BreakStats.Demerits, 11'000'000);

    // The greedy fill used when no path is finite.
    const auto greedy = emergencyParagraphBreaks(word, {}, 2, 17, Style());
    ASSERT_EQ(greedy.size(), 2u);
    EXPECT_EQ(greedy[0], (paragraphBreak{2, false, false, true}));
    EXPECT_EQ(greedy[1], (paragraphBreak{3, false, false, false}));
}

TEST(LineBreakSearch, InsetsAndFirstLineIndent) {
    auto style = Style();
    style.FirstLineIndent = 5;
    paragraphLineShape shape;
    // Insets belong to lines by position, and lines past the end of the list have none. The first
    // line adds its own indent to its inset, 5 + 30 = 35, which leaves 65 of 100.
    shape.InitialInsets = {30, 30, -4};
    std::vector<paragraphUnit> units;
    // Forty single-unit words are enough to run past the three inset lines, so the first line of
    // full width can be checked as well.
    for (int i = 0; i < 40; ++i) units.push_back(Unit(9, i, "e"));
    const auto lines = Finalized(units, shape, 1, 100, style);
    ASSERT_GE(lines.size(), 4u);
    EXPECT_DOUBLE_EQ(lines[0].Indent, 35);
    EXPECT_DOUBLE_EQ(lines[1].Indent, 30);
    EXPECT_DOUBLE_EQ(lines[2].Indent, 0);  // a negative inset counts as 0
    EXPECT_DOUBLE_EQ(lines[3].Indent, 0);
    EXPECT_DOUBLE_EQ(lines[0].BreakStats.AvailableWidth, 65);
    EXPECT_DOUBLE_EQ(lines[1].BreakStats.AvailableWidth, 70);
    EXPECT_DOUBLE_EQ(lines[3].BreakStats.AvailableWidth, 100);
    // Six words of 9 and five spaces fit 65 (59), seven fit 70 (69), ten fit 100 (99).
    const std::vector<int> perLine = {6, 7, 10};
    int start = 0;
    std::vector<paragraphBreak> breaks;
    Finalized(units, shape, 1, 100, style, &breaks);
    for (std::size_t i = 0; i < perLine.size(); ++i) {
        EXPECT_EQ(breaks[i].End - start, perLine[i]) << i;
        start = breaks[i].End;
    }
    // Negative first-line indents count as 0 as well.
    style.FirstLineIndent = -20;
    EXPECT_DOUBLE_EQ(paragraphLineIndent(style, {}, 0, 0), 0);
    // An indent wider than the measure still leaves a width of 1, so the available width does not
    // drop to zero or below.
    EXPECT_DOUBLE_EQ(paragraphAvailableWidth(10, 50), 1);
}

TEST(LineBreakSearch, FullLines) {
    // Lines of 21 with spaces of 1 hold two words exactly.
    const std::vector<paragraphUnit> units = {Unit(10, 0, "e"), Unit(10, 1, "e"), Unit(10, 2, "e"),
                                              Unit(10, 3, "e")};
    const auto breaks = chooseBreaks(units, {}, 1, 21, Style());
    ASSERT_EQ(breaks.size(), 2u);
    EXPECT_EQ(breaks[0].End, 2);
    EXPECT_EQ(breaks[1].End, 4);
    // A paragraph without units has no breaks at all, not one empty line.
    EXPECT_TRUE(chooseBreaks({}, {}, 1, 21, Style()).empty());
}

namespace {

// The total demerits of a break set, line after line as the search prices them; +inf
// when a line cannot be set.
double TotalDemerits(const std::vector<paragraphUnit>& units, const std::vector<int>& ends, double space,
                     double measure, const model::paragraphStyle& style) {
    // Prices a given set of line ends without the search. The hyphen state and the fitness of the
    // previous line are carried along because they change the next line's price, so lines cannot
    // be priced apart from each other. A paragraph starts as if after a decent line without a
    // hyphen.
    double total = 0;
    int start = 0;
    bool prevHyph = false;
    paragraphFitness prevFit = paragraphFitnessDecent;
    for (std::size_t k = 0; k < ends.size(); ++k) {
        const int end = ends[k];
        double w = 0;
        int gaps = 0;
        for (int i = start; i < end; ++i) {
            if (i > start && units[i].WordIndex != units[i - 1].WordIndex) {
                w += space;
                ++gaps;
            }
            w += units[i].Width;
        }
        const paragraphUnit& last = units[end - 1];
        // Added without a check, because in these tests only units built with the "h" flag are
        // given a hyphen width.
        w += last.HyphenWidth;
        const double a = paragraphAvailableWidth(measure, paragraphLineIndent(style, {}, static_cast<int>(k), start));
        // A line counts as a single word when its first and last units share a word index, even if
        // it holds several parts of that word.
        const auto s = lineBreakStats(gaps, start == 0, end == static_cast<int>(units.size()),
                                      units[start].WordIndex == last.WordIndex, last.Hyphenated, prevHyph, prevFit, w,
                                      a);
        // One line that cannot be set rules out the whole set, so the remaining lines need no
        // pricing.
        if (std::isinf(s.Demerits)) return kInf;
        total += s.Demerits;
        prevHyph = last.Hyphenated;
        prevFit = s.Fitness;
        start = end;
    }
    return total;
}

}  // namespace

TEST(LineBreakSearch, FindsTheCheapestBreakSet) {
    // Small paragraphs of words in one or two hyphenated parts: the search must find the
    // cheapest of all break sets, which are few enough here to try them all.
    auto style = Style();
    // The indent makes the first line narrower than the others, so the search must also take
    // account of which line it is filling.
    style.FirstLineIndent = 6;
    // The start value is fixed, so each run tests the same paragraphs and a failing round can be
    // repeated.
    std::uint32_t x = 99;
    const auto next = [&x](int mod) {
        x = x * 1664525u + 1013904223u;
        // The upper bits are used because the low bits of such a generator repeat after short
        // cycles. The result lies between 0 and mod - 1.
        return static_cast<int>((x >> 16) % static_cast<std::uint32_t>(mod));
    };
    for (int round = 0; round < 60; ++round) {
        std::vector<paragraphUnit> units;
        const int words = 3 + next(5);
        // The limit is checked before a word is added, so a word of two parts can bring 10 units
        // to 12. That leaves at most 11 optional breaks, or 2048 sets to try.
        for (int w = 0; w < words && units.size() < 11; ++w) {
            const int parts = 1 + next(2);
            for (int p = 0; p < parts; ++p)
                units.push_back(Unit(5 + next(14), w, p + 1 == parts ? "e" : "h"));
        }
        // The narrowest first line has 30 - 6 = 24, and the widest unit with its hyphen is 18 + 1
        // = 19, so each unit fits on a line by itself.
        const double measure = 30 + next(30);
        std::vector<paragraphBreak> breaks = chooseBreaks(units, {}, 2, measure, style);
        // The list of sets below holds only breaks after words and hyphenated parts, so rounds
        // with an emergency line are left out of the comparison.
        if (std::any_of(breaks.begin(), breaks.end(), [](const paragraphBreak& b) { return b.Emergency; })) continue;
        std::vector<int> chosen;
        for (const auto& b : breaks) chosen.push_back(b.End);
        // The chosen set is priced by the same function as its rivals. Totals are compared rather
        // than breaks, so another set with an equal price is accepted.
        const double found = TotalDemerits(units, chosen, 2, measure, style);
        // Every set of ends after breakable units, the last one always included.
        std::vector<int> ends;
        // The last unit is left out because its end is added to each set below.
        for (std::size_t i = 0; i + 1 < units.size(); ++i)
            if (units[i].EndWord || units[i].BreakAfter) ends.push_back(static_cast<int>(i) + 1);
        double best = kInf;
        // Each bit of the mask turns one optional break on or off; mask 0 puts the whole paragraph
        // on one line. Going through the bits upwards keeps the ends in rising order, as the
        // pricing needs.
        for (std::uint32_t mask = 0; mask < (1u << ends.size()); ++mask) {
            std::vector<int> set;
            for (std::size_t i = 0; i < ends.size(); ++i)
                if (mask & (1u << i)) set.push_back(ends[i]);
            set.push_back(static_cast<int>(units.size()));
            best = std::min(best, TotalDemerits(units, set, 2, measure, style));
        }
        SCOPED_TRACE(fmt::format("round {} measure {}", round, measure));
        // The tolerance grows with the total, since demerits can run to many thousands and
        // rounding errors grow with them.
        EXPECT_NEAR(found, best, 1e-6 * std::max(1.0, best));
    }
}
