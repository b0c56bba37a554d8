/*
 * Checks how a language tag leads to a sentence model and where the resulting splitter cuts real
 * text. The selection tests give NewSplitter a logger that writes to a memory sink, so the model
 * name and the warnings can both be compared, while the cutting tests pass an empty logger.
 * Sentences hands out string views, which the tests copy into strings for comparison and glue
 * together again to check that the source text comes back whole.
 */
#include "content/text/splitter.h"

#include <gtest/gtest.h>

using namespace zevo;
using content::text::NewSplitter;
using content::text::Splitter;
namespace ulog = zevo::utils::log;

namespace {

// Returns a value, so it cannot use ASSERT_TRUE, which needs a void function. A tag that does not
// parse is recorded as a failure and the test goes on with a default tag.
common::LanguageTag Tag(std::string_view s) {
    auto t = common::LanguageTag::Parse(s);
    EXPECT_TRUE(t.has_value()) << s;
    return t.value_or(common::LanguageTag());
}

// Adds no separator, so a result equal to the source shows that nothing was dropped, repeated or
// moved between parts.
std::string Joined(const std::vector<std::string_view>& parts) {
    std::string s;
    for (auto p : parts) s.append(p);
    return s;
}

}  // namespace

TEST(Splitter, ChoosesModelByEnglishNameThenBaseLanguage) {
    struct Case {
        std::string tag, model;
    };
    const Case cases[] = {
        {"ru", "russian"},    {"ru-RU", "russian"},  {"en-US", "english"}, {"en", "english"},
        {"pt-BR", "portuguese"}, {"no", "norwegian"}, {"de-CH", "german"}, {"el", "greek"},
        {"tr", "turkish"},    {"cs", "czech"},
    };
    for (const auto& c : cases) {
        // A new sink for each tag keeps the entries of one case from being counted in the next.
        auto sink = std::make_shared<ulog::MemorySink>();
        auto s = NewSplitter(Tag(c.tag), ulog::Logger({sink}));
        ASSERT_TRUE(s) << c.tag;
        EXPECT_EQ(s.Model(), c.model) << c.tag;
        // Finding a model must be silent; a warning here would mean that a fallback was reported.
        EXPECT_TRUE(sink->Entries().empty()) << c.tag;
    }
    // A book without a language gets English through the inferred base language.
    auto und = NewSplitter(common::LanguageTag(), {});
    ASSERT_TRUE(und);
    EXPECT_EQ(und.Model(), "english");
}

TEST(Splitter, NoModelMeansNoSplitterAndAWarning) {
    // Slovenian and Norwegian Bokmål have no model under their English names;
    // Hungarian, Icelandic and Korean have no model at all.
    for (const char* tag : {"sl", "nb", "hu", "is", "ko"}) {
        auto sink = std::make_shared<ulog::MemorySink>();
        auto s = NewSplitter(Tag(tag), ulog::Logger({sink}));
        EXPECT_FALSE(s) << tag;
        auto all = sink->Entries();
        // Must be an ASSERT: the lines below index all[0], which does not exist when nothing was
        // logged.
        ASSERT_EQ(all.size(), 1u) << tag;
        EXPECT_EQ(all[0].level, ulog::Level::Warn);
        EXPECT_EQ(all[0].message, "Unable to find suitable sentence tokenizer model, turning off sentence splitting");
        EXPECT_EQ(ulog::FieldText(all[0], "language"), tag);
    }
}

// A tag with a region but no language gives two warnings in a fixed order: first the base that
// stayed "und", then the model that could not be found for it. The wholly empty tag, in contrast,
// ends up with English.
TEST(Splitter, UnknownBaseLanguageIsWarnedAbout) {
    auto sink = std::make_shared<ulog::MemorySink>();
    EXPECT_FALSE(NewSplitter(Tag("und-AQ"), ulog::Logger({sink})));
    auto all = sink->Entries();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].level, ulog::Level::Warn);
    EXPECT_EQ(all[0].message, "Unable to determine language base");
    EXPECT_EQ(ulog::FieldText(all[0], "tag"), "und-AQ");
    EXPECT_EQ(ulog::FieldText(all[0], "base"), "und");
    EXPECT_EQ(all[1].message, "Unable to find suitable sentence tokenizer model, turning off sentence splitting");
}

// A default-constructed Splitter tests false but can still be called, so callers need no branch of
// their own. It gives exactly one part even for empty text, where a splitter with a model gives
// none.
TEST(Splitter, AbsentSplitterYieldsTheTextOnce) {
    Splitter none;
    EXPECT_FALSE(none);
    const std::string text = "One. Two. Three.";
    auto parts = none.Sentences(text);
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(parts[0], text);
    EXPECT_EQ(none.Sentences("").size(), 1u);
}

TEST(Splitter, ParagraphsSplitAsAReaderExpects) {
    struct Case {
        std::string lang;
        std::string text;
        std::vector<std::string> want;
    };
    // The periods in "Dr.", "St.", "vs." and "U.S." and the one in "$2.50" must not cut, while
    // "1990." must. The newline and indent after "спросил он." stay with that sentence.
    const Case cases[] = {
        {"en",
         "Dr. Watson arrived at noon. He had walked from Baker St. through the rain! Did anyone notice? "
         "Mr. Holmes did not.",
         {"Dr. Watson arrived at noon. ", "He had walked from Baker St. through the rain! ",
          "Did anyone notice? ", "Mr. Holmes did not."}},
        {"en",
         "It cost $2.50 in 1990. Prices rose 5% vs. last year. The U.S. economy grew (slowly). Then it stopped.",
         {"It cost $2.50 in 1990. ", "Prices rose 5% vs. last year. ", "The U.S. economy grew (slowly). ",
          "Then it stopped."}},
        {"ru",
         "Он пришёл домой в 5 ч. вечера. Было темно, т. е. фонари уже горели. Кто там? "
         "Никто не ответил… Тишина!",
         {"Он пришёл домой в 5 ч. вечера. ", "Было темно, т. е. фонари уже горели. ", "Кто там? ",
          "Никто не ответил… Тишина!"}},
        {"ru",
         "Проф. Иванов и др. учёные приехали в г. Москву. «Зачем?» — спросил он.\n  Ответа не было.",
         {"Проф. Иванов и др. учёные приехали в г. Москву. ", "«Зачем?» — спросил он.\n  ", "Ответа не было."}},
    };
    for (const auto& c : cases) {
        auto s = NewSplitter(Tag(c.lang), {});
        ASSERT_TRUE(s) << c.lang;
        auto parts = s.Sentences(c.text);
        std::vector<std::string> got(parts.begin(), parts.end());
        EXPECT_EQ(got, c.want) << c.text;
        EXPECT_EQ(Joined(parts), c.text);
    }
}

// PunktTokenizer leaves the white space between two sentences at the head of the second; the parts
// here carry it at the tail of the first. Blanks before the first sentence still belong to the
// first part.
TEST(Splitter, WhiteSpaceEndsTheSentenceBeforeIt) {
    auto s = NewSplitter(Tag("en"), {});
    ASSERT_TRUE(s);
    struct Case {
        std::string text;
        std::vector<std::string> want;
    };
    const Case cases[] = {
        {"First one. Second one.", {"First one. ", "Second one."}},
        {"  First one.\n\t Second one.  ", {"  First one.\n\t ", "Second one.  "}},
        {"First one.\u00A0\u2003Second one.", {"First one.\u00A0\u2003", "Second one."}},
        {"Just one", {"Just one"}},
        {" \n ", {" \n "}},
    };
    for (const auto& c : cases) {
        auto parts = s.Sentences(c.text);
        std::vector<std::string> got(parts.begin(), parts.end());
        EXPECT_EQ(got, c.want) << c.text;
        EXPECT_EQ(Joined(parts), c.text);
    }
    EXPECT_TRUE(s.Sentences("").empty());

    // The consumer may stop early.
    std::vector<std::string_view> seen;
    // The callback's result says whether to go on. After "Two. " seen holds 2 parts, 2 < 2 is
    // false, and "Three." is never delivered.
    s.Sentences("One. Two. Three.", [&](std::string_view p) {
        seen.push_back(p);
        return seen.size() < 2;
    });
    EXPECT_EQ(seen, (std::vector<std::string_view>{"One. ", "Two. "}));
}
