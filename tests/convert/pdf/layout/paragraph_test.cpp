// Single-style paragraphs laid out with the built-in serif face.
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "common/language.h"
#include "content/text/hyphenator.h"
#include "convert/pdf/fonts/registry.h"
#include "convert/pdf/fonts/shaping.h"
#include "convert/pdf/layout/linebreak.h"
#include "convert/pdf/model/line_metrics.h"
#include "utils/log/log.h"

using namespace zevo;
using namespace zevo::convert::pdf;
using namespace zevo::convert::pdf::layout;

namespace {

// EXPECT only records a failure and carries on; the streamed message is evaluated only when the
// check fails, so error() is not read on a result that holds a face.
fonts::builtinFontFace Serif() {
    auto f = fonts::resolvePDFFontFace(nullptr, {"serif"});
    EXPECT_TRUE(f.has_value()) << f.error().Message();
    return *f;
}

// Line height follows the size, so 10 points gives 17. Fields not set here keep the model's
// defaults, and no Hyphenator is set; tests that need one, or another hyphenation mode, change the
// returned copy.
model::paragraphStyle Style(double size = 10, model::textAlign align = model::textAlignJustify) {
    model::paragraphStyle s;
    s.FontSize = size;
    s.LineHeight = size * 1.7;
    s.Align = align;
    return s;
}

// Rebuilds the text from the source of each glyph of the line, so it shows what the layout put
// there: a hyphen added at a break is included, as in "Extra-", and a space dropped at a break is
// not.
std::string Text(const model::shapedText& t) {
    std::string out;
    for (const model::shapedGlyph& g : t.Glyphs) out += g.Source;
    return out;
}

std::vector<std::string> Texts(const std::vector<model::paragraphLine>& lines) {
    std::vector<std::string> out;
    for (const auto& l : lines) out.push_back(Text(l.Text));
    return out;
}

// For layouts that must succeed: an error fails the test without stopping it and comes back as no
// lines, so callers check the size before they index. Tests that expect an error call
// layoutParagraph directly.
std::vector<model::paragraphLine> Layout(std::string_view text, double measure, const model::paragraphStyle& style,
                                         const model::paragraphLineShape& shape = {}) {
    auto lines = layoutParagraph(Serif(), text, shape, measure, style);
    EXPECT_TRUE(lines.has_value()) << lines.error().Message();
    return lines ? *lines : std::vector<model::paragraphLine>{};
}

// Adapts the content hyphenator to the interface the paragraph style takes. The style holds only a
// pointer to it, so an instance has to outlive each layout that uses the style, and lang has to be
// a tag that LanguageTag::Parse accepts.
class dictionaryHyphenator : public model::paragraphHyphenator {
public:
    explicit dictionaryHyphenator(std::string_view lang)
        : h_(content::text::NewHyphenator(*common::LanguageTag::Parse(lang), {})) {}
    std::string Hyphenate(std::string_view word) const override { return h_.Hyphenate(word); }

private:
    content::text::Hyphenator h_;
};

// Counts a line only if it is both flagged as hyphenated and drawn with a final "-". A hyphen that
// merely belongs to the text does not count without the flag, nor does a flag without its hyphen.
int HyphenatedLines(const std::vector<model::paragraphLine>& lines) {
    int n = 0;
    for (const auto& l : lines) {
        const std::string t = Text(l.Text);
        if (l.BreakStats.Hyphenated && t.ends_with("-")) ++n;
    }
    return n;
}

}  // namespace

TEST(LayoutParagraph, EmptyTextAndErrors) {
    EXPECT_TRUE(Layout("", 100, Style()).empty());
    // Text of nothing but white space gives no lines at all, not one blank line.
    EXPECT_TRUE(Layout(" \t\n ", 100, Style()).empty());
    auto size = layoutParagraph(Serif(), "x", {}, 100, Style(0));
    // The fatal check has to come first, since error() may be read only when there is no value.
    ASSERT_FALSE(size.has_value());
    EXPECT_EQ(size.error().Message(), "paragraph font size must be positive: 0");
    auto width = layoutParagraph(Serif(), "x", {}, -2.5, Style());
    ASSERT_FALSE(width.has_value());
    EXPECT_EQ(width.error().Message(), "paragraph width must be positive: -2.5");
}

TEST(LayoutParagraph, OneLineIsFirstAndLast) {
    const auto lines = Layout("A short line.", 300, Style());
    ASSERT_EQ(lines.size(), 1u);
    const auto& l = lines[0];
    EXPECT_EQ(Text(l.Text), "A short line.");
    // The sole line is also the last one, so it is not stretched to the measure of 300 although
    // the style is justified. Its two spaces are still counted as gaps, but both extra spacings
    // stay 0.
    EXPECT_EQ(l.BreakStats.AdjustmentRatio, 0);
    EXPECT_EQ(l.BreakStats.Badness, 0);
    EXPECT_EQ(l.BreakStats.Demerits, 100);
    EXPECT_EQ(l.JustificationGaps, 2);
    EXPECT_EQ(l.ExtraWordSpacing, 0);
    EXPECT_EQ(l.ExtraCharSpacing, 0);
    // With nothing added to the spacing, the line's width has to be the plain shaped width of its
    // glyphs at 10 points.
    EXPECT_NEAR(l.Width, model::shapedWidthPoints(l.Text.Glyphs, 10, 0), 1e-9);
}

TEST(LayoutParagraph, JustifiedLinesFillTheMeasure) {
    const std::string text =
        "It was the best of times, it was the worst of times, it was the age of wisdom, it was the age of "
        "foolishness, it was the epoch of belief, it was the epoch of incredulity, it was the season of Light.";
    auto style = Style();
    // With hyphenation off no line gains a hyphen, which lets the lines, joined by single spaces,
    // equal the input at the end.
    style.Hyphenation = model::paragraphHyphenationNone;
    const auto lines = Layout(text, 150, style);
    ASSERT_GT(lines.size(), 3u);
    // Leaves out the last line, which is not justified. At least four lines are required above, so
    // at least three are measured here.
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
        const auto& l = lines[i];
        SCOPED_TRACE(Text(l.Text));
        // Word spacing is added once per gap and character spacing between neighbouring glyphs,
        // hence one less than their number: 30 glyphs with 0.1 extra each grow the line by 2.9.
        const double drawn = l.Width + l.ExtraWordSpacing * l.JustificationGaps +
                             l.ExtraCharSpacing * (static_cast<double>(l.Text.Glyphs.size()) - 1);
        // The line fills the measure but for the ink of its last glyph standing out on
        // the right, unless both spacings reached their caps.
        const double overhang = shapedTextRightOverhang(l.Text, 10, 0);
        // At this size character spacing is capped at 0.25 and word spacing at 4. Below the first
        // cap the line must reach its target; at it, word spacing must be at its own cap too, and
        // the line may stay short.
        if (l.ExtraCharSpacing < 0.25 - 1e-9) {
            EXPECT_NEAR(drawn, 150 - overhang, 0.002);
        } else {
            EXPECT_NEAR(l.ExtraWordSpacing, 4, 1e-9);
            EXPECT_LT(drawn, 150);
        }
        EXPECT_FALSE(l.BreakStats.Emergency);
    }
    EXPECT_EQ(lines.back().ExtraWordSpacing, 0);
    // Words are never lost or doubled.
    std::string joined;
    for (const auto& l : lines) joined += (joined.empty() ? "" : " ") + Text(l.Text);
    EXPECT_EQ(joined, text);
}

TEST(LayoutParagraph, NoBreakSpacesAndNoWrap) {
    // U+00A0 and U+2011 keep their neighbours together on a narrow measure.
    const auto kept = Layout("aaaa\u00A0bbbb cc\u2011dd", 50, Style(10, model::textAlignLeft));
    // The ordinary space is the only place to break, so a line can hold just one of these two
    // groups, whole.
    for (const auto& l : kept) {
        const std::string t = Text(l.Text);
        EXPECT_TRUE(t == "aaaa\u00A0bbbb" || t == "cc\u2011dd") << t;
    }
    // A NoWrap paragraph breaks only after its punctuation break characters, and is
    // never cut in an emergency.
    auto style = Style(10, model::textAlignLeft);
    style.NoWrap = true;
    const auto lines = Layout("one two/three four", 50, style);
    EXPECT_EQ(Texts(lines), (std::vector<std::string>{"one two/", "three four"}));
    // The piece up to the slash counts as a single word although it has a space in it, because
    // without wrapping that space is no place to break.
    EXPECT_TRUE(lines[0].BreakStats.SingleWord);
}

TEST(LayoutParagraph, OverlongWordIsCutAtClusters) {
    const auto lines = Layout("Incomprehensibilities", 40, Style(10, model::textAlignLeft));
    ASSERT_GT(lines.size(), 1u);
    std::string joined;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string t = Text(lines[i].Text);
        // These cuts come from lack of room and not from hyphenation, so no hyphen is added and
        // the pieces joined together give back the word exactly.
        EXPECT_FALSE(t.ends_with("-")) << t;
        joined += t;
        // The last piece ends with the paragraph, not with a cut, so it is left out of these
        // checks.
        if (i + 1 < lines.size()) {
            EXPECT_TRUE(lines[i].BreakStats.Emergency) << t;
            // Compare the 100 demerits of the fitting line in OneLineIsFirstAndLast: a cut costs
            // at least ten thousand times as much.
            EXPECT_GE(lines[i].BreakStats.Demerits, 1'000'000) << t;
            EXPECT_LE(lines[i].Width, 40.001) << t;
        }
    }
    EXPECT_EQ(joined, "Incomprehensibilities");

    // A decomposed accent stays with its letter.
    const auto marked = Layout("e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301", 8, Style(10));
    // A cut between a letter and its accent would show as a next line starting with the bare mark.
    for (const auto& l : marked) EXPECT_FALSE(startsWithCombiningMark(Text(l.Text))) << Text(l.Text);

    // A single cluster wider than the line sits alone on a forced line.
    const auto forced = Layout("W", 3, Style(10));
    ASSERT_EQ(forced.size(), 1u);
    EXPECT_EQ(forced[0].BreakStats.AdjustmentRatio, 1);
    // The line counts as an emergency even though nothing was cut: the one glyph cannot fit in 3
    // points and cannot be divided.
    EXPECT_TRUE(forced[0].BreakStats.Emergency);
}

TEST(LayoutParagraph, SoftHyphensByMode) {
    const std::string text = "Extra\u00ADordinarily";
    struct row {
        model::paragraphHyphenation mode;
        std::vector<std::string> lines;
    };
    // No hyphenator is set, so the soft hyphen is the only source of a hyphenated break and the
    // automatic mode has to give the same lines as the manual one.
    const row rows[] = {
        {model::paragraphHyphenationAuto, {"Extra-", "ordinarily"}},
        {model::paragraphHyphenationManual, {"Extra-", "ordinarily"}},
    };
    for (const row& r : rows) {
        auto style = Style(10, model::textAlignLeft);
        style.Hyphenation = r.mode;
        const auto lines = Layout(text, 50, style);
        EXPECT_EQ(Texts(lines), r.lines) << r.mode;
        ASSERT_FALSE(lines.empty());
        EXPECT_TRUE(lines[0].BreakStats.Hyphenated);
    }
    auto none = Style(10, model::textAlignLeft);
    none.Hyphenation = model::paragraphHyphenationNone;
    // The word may still be cut for lack of room, so the lines themselves are not fixed here; what
    // matters is that neither a visible hyphen nor the soft one is left in them.
    for (const auto& l : Layout(text, 50, none)) {
        EXPECT_EQ(Text(l.Text).find('-'), std::string::npos);
        EXPECT_EQ(Text(l.Text).find("\u00AD"), std::string::npos);
    }
}

TEST(LayoutParagraph, DictionaryHyphenation) {
    struct row {
        const char* lang;
        std::string text;
    };
    const row rows[] = {
        {"en",
         "Representatives of international organizations discussed extraordinary circumstances, "
         "unquestionably complicated responsibilities and characteristically incomprehensible "
         "administrative considerations throughout the afternoon."},
        {"ru",
         "Представители международных организаций обсуждали чрезвычайные обстоятельства, "
         "несомненно сложные обязанности и характерные непостижимые административные "
         "соображения в течение всего послеобеденного времени."},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.lang);
        const dictionaryHyphenator h(r.lang);
        auto style = Style(10);
        style.Hyphenator = &h;
        const auto lines = Layout(r.text, 120, style);
        EXPECT_GT(HyphenatedLines(lines), 0);
        // The hyphenator stays set, so this shows that the mode overrides it. Neither text has a
        // hyphen of its own.
        style.Hyphenation = model::paragraphHyphenationNone;
        EXPECT_EQ(HyphenatedLines(Layout(r.text, 120, style)), 0);
    }
}

// Paragraphs of one document share the measured words of its shaper cache: the same
// words in another size, letter spacing, face or hyphenation come out as they do
// with a fresh cache, whatever was laid out before; so do they from a cache too small
// to keep more than a few of them (the words and texts past its room measured anew),
// and from one that, past a quarter of its room, keeps only what it meets again.
TEST(LayoutParagraph, SharedCacheMeasuresWordsPerStyleAndFace) {
    const std::string text =
        "Representatives of international organizations discussed extraordinary circumstances, "
        "unquestionably complicated responsibilities throughout the afternoon.";
    const dictionaryHyphenator h("en");
    auto italic = fonts::resolvePDFFontFace(nullptr, {"serif", false, true});
    ASSERT_TRUE(italic.has_value());
    // Rows point to their face, so serif and italic have to live as long as the rows do.
    struct row {
        const char* name;
        const fonts::builtinFontFace* face;
        model::paragraphStyle style;
    };
    const fonts::builtinFontFace serif = Serif();
    auto hyphenated = Style(10);
    hyphenated.Hyphenator = &h;
    auto none = hyphenated;
    none.Hyphenation = model::paragraphHyphenationNone;
    auto spaced = hyphenated;
    spaced.LetterSpacing = 1;
    const row rows[] = {
        {"10 points", &serif, hyphenated}, {"14 points", &serif, Style(14)}, {"no hyphenation", &serif, none},
        {"letter spacing", &serif, spaced}, {"italic face", &*italic, hyphenated},
    };
    // Three rooms, two passes and five rows make 30 comparisons. Each room gets its own cache, so
    // words kept under one budget cannot help another.
    for (const std::size_t room : {fonts::kPDFMeasuredWordBudget, std::size_t{40}, std::size_t{3}}) {
        SCOPED_TRACE(room);
        model::paragraphLineShape shared;
        const auto cache = fonts::newPDFTextShaperCache();
        cache->MeasuredWordBudget = room;
        cache->WordGlyphBudget = room;
        // The shape holds a bare pointer; the cache variable owns the object and keeps it alive
        // through both passes.
        shared.TextShapers = cache.get();
        // In the first pass the opening row meets an empty cache; in the second it meets one
        // already used for the other sizes, spacings and faces, so a word kept under too coarse a
        // key would show up as a difference.
        for (int pass = 0; pass < 2; ++pass) {
            for (const row& r : rows) {
                SCOPED_TRACE(r.name);
                // The empty shape names no shared cache, which makes this the reference result.
                auto fresh = layoutParagraph(*r.face, text, {}, 150, r.style);
                auto cached = layoutParagraph(*r.face, text, shared, 150, r.style);
                ASSERT_TRUE(fresh.has_value() && cached.has_value());
                EXPECT_EQ(*cached, *fresh);
            }
        }
    }
}

// A layout worker measures into the document's words with the faces of its own
// registry copy: it lays out the lines a fresh cache gives, and its registry warns
// about each character no face has where the text first has it, as it would on its
// own (a word with such a character is never kept, so its warning is never skipped).
TEST(LayoutParagraph, WorkerCacheMeasuresIntoTheDocumentsWords) {
    // A face from a registry of its own, with a log of its own, so the warnings of each layout can
    // be told apart. The sink is shared with the logger and can still be read after the
    // constructor ends.
    struct logged {
        std::shared_ptr<utils::log::MemorySink> sink = std::make_shared<utils::log::MemorySink>();
        fonts::builtinFontFace face;
        logged() {
            auto reg = fonts::newPDFFontRegistryFromParsed({}, utils::log::Logger({sink}));
            auto f = reg->fontForKey({"serif"});
            // Fatal gtest checks cannot be used in a constructor, so the failure is recorded and
            // the face is copied only if there is one.
            EXPECT_TRUE(f.has_value());
            if (f) face = *f;
        }
        // Gives the code points in the order they were logged, repeats included; an entry without
        // a "rune" field is skipped.
        std::vector<std::string> missingRunes() const {
            std::vector<std::string> out;
            for (const utils::log::Entry& e : sink->Find("Using synthetic PDF missing glyph"))
                if (const auto* v = utils::log::FindField(e, "rune")) out.push_back(std::get<std::string>(*v));
            return out;
        }
    };
    const auto document = fonts::newPDFTextShaperCache();
    const auto worker = fonts::newPDFTextShaperCache();
    // Both links are made before the first layout, so the words page measures through the
    // document's cache can be met by work through the worker's.
    worker->shareWordShapes(*document);
    sharePDFMeasuredWords(*document, *worker);
    const model::paragraphLineShape onDocument{{}, document.get()}, onWorker{{}, worker.get()};
    const model::paragraphStyle style = Style(10);

    // One for the document's layout, one for the worker's and one for the reference without a
    // shared cache.
    const logged page, work, alone;
    auto first = layoutParagraph(page.face, "alpha \u6F22beta gamma", onDocument, 150, style);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(page.missingRunes(), std::vector<std::string>{"U+6F22"});

    // Mixes words the document has already measured (alpha, gamma), new ones (delta), repeats, and
    // two words with a character the face lacks, of which only the first was laid out before.
    const std::string text = "alpha \u6F22beta delta \u5B57epsilon gamma alpha delta";
    auto shared = layoutParagraph(work.face, text, onWorker, 150, style);
    auto fresh = layoutParagraph(alone.face, text, {}, 150, style);
    ASSERT_TRUE(shared.has_value() && fresh.has_value());
    EXPECT_EQ(*shared, *fresh);
    // U+6F22 was already reported to page's log, yet work has to report it as well, and before
    // U+5B57, as the text has them. Had the word been taken from the shared ones, the first entry
    // would be absent.
    EXPECT_EQ(work.missingRunes(), (std::vector<std::string>{"U+6F22", "U+5B57"}));
    EXPECT_EQ(work.missingRunes(), alone.missingRunes());
}
