/*
 * Builds Hyphenators from language tags with NewHyphenator and checks the text they return, the
 * dictionary they settle on and what is logged on the way. A Hyphenator without a dictionary
 * converts to false but can still be called, and then returns its input unchanged. Expected
 * strings are written with "-" for the soft hyphen, and Visible converts the results to match.
 */
#include "content/text/hyphenator.h"

#include <gtest/gtest.h>

using namespace zevo;
using content::text::Hyphenator;
using content::text::NewHyphenator;
namespace ulog = zevo::utils::log;

namespace {

constexpr std::string_view kSHY = "\u00AD";

// A tag that does not parse is recorded as a failure, and the empty tag is returned so that the
// test can go on.
common::LanguageTag Tag(std::string_view s) {
    auto t = common::LanguageTag::Parse(s);
    EXPECT_TRUE(t.has_value()) << s;
    return t.value_or(common::LanguageTag());
}

// Writes U+00AD as "-" so that failures read easily.
std::string Visible(std::string s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // Near the end of the string compare uses just the bytes that are left, so a last lone
        // byte cannot match or be read past.
        if (s.compare(i, kSHY.size(), kSHY) == 0) {
            out += '-';
            // U+00AD takes two bytes in UTF-8. This skips one, and the loop's own increment skips
            // the other.
            i += kSHY.size() - 1;
        } else {
            out += s[i];
        }
    }
    return out;
}

}  // namespace

TEST(Hyphenator, BreaksWordsAtPatternPoints) {
    auto en = NewHyphenator(Tag("en-US"), {});
    ASSERT_TRUE(en);
    EXPECT_EQ(en.Language(), "en-us");
    EXPECT_EQ(en.Hyphenate("hyphenation"), "hy\u00ADphen\u00ADation");

    struct Case {
        std::string lang, in, want;  // "-" in want stands for U+00AD
    };
    // A leading byte order mark is dropped, while a later one is kept. Bytes that are not valid
    // UTF-8 come through as they are. That literal is split after \xFE because a hex escape takes
    // in all following hex digits and would swallow the "a" of "again".
    const Case cases[] = {
        // No case folding: the capital matches no pattern, so the first break goes.
        {"en-US", "Hyphenation", "Hyphen-ation"},
        // The exception list wins over the patterns (which would give as-so-ci-ate)...
        {"en-US", "associate", "as-so-ciate"},
        // ...and an exception without "-" is never broken (the patterns break pre-sent).
        {"en-US", "present", "present"},
        // Two code points stay on each side: the patterns allow a-go, a-gain, even-t.
        {"en-US", "ago again ahead event", "ago again ahead event"},
        {"ru", "программирование", "про-грам-ми-ро-ва-ние"},
        // Only words change; digits, punctuation and spacing pass through, a run of
        // letters with digits inside is one word, and a run that begins with digits
        // starts its word at the first letter.
        {"en-US", "(hyphenation), 42 - hyphenation!\n\t", "(hy-phen-ation), 42 - hy-phen-ation!\n\t"},
        {"en-US", "hyphen2hyphen 2hyphenation", "hy-phen2hy-phen 2hy-phen-ation"},
        {"en-US", "\xEF\xBB\xBFhyphenation \xEF\xBB\xBF", "hy-phen-ation \xEF\xBB\xBF"},
        {"en-US", "", ""},
        {"en-US", "ago\xFF\xFE" "again\xC3", "ago\xFF\xFE" "again\xC3"},
    };
    for (const auto& c : cases) {
        auto h = NewHyphenator(Tag(c.lang), {});
        ASSERT_TRUE(h) << c.lang;
        EXPECT_EQ(Visible(h.Hyphenate(c.in)), c.want) << c.lang << " " << c.in;
    }
}

TEST(Hyphenator, AnyHyphenTextAndAppending) {
    auto en = NewHyphenator(Tag("en"), {});
    ASSERT_TRUE(en);
    // The exception for "associate" holds whatever the separator is: it gives as|so|ciate, not the
    // break the patterns would add.
    EXPECT_EQ(en.HyphString("hyphenation associate", "|"), "hy|phen|ation as|so|ciate");
    EXPECT_EQ(en.HyphString("associate", "-"), "as-so-ciate");
    // Text already in the output must stay in front of what is appended.
    std::string out = "> ";
    en.AppendHyphenated(out, "hyphenation", "=");
    EXPECT_EQ(out, "> hy=phen=ation");
}

TEST(Hyphenator, AbsentReturnsTextUnchanged) {
    Hyphenator none;
    EXPECT_FALSE(none);
    EXPECT_EQ(none.Language(), "");
    EXPECT_EQ(none.Hyphenate("hyphenation"), "hyphenation");
    // Without a dictionary even the leading byte order mark stays, unlike in the cases above.
    EXPECT_EQ(none.HyphString("\xEF\xBB\xBFhyphenation", "-"), "\xEF\xBB\xBFhyphenation");
}

TEST(Hyphenator, ChoosesDictionaryByNameTableAndBaseLanguage) {
    struct Case {
        std::string tag, dict;
    };
    // A tag need not be a dictionary's name: pt-BR ends at pt, en-AU at en-us rather than en-gb,
    // and sr-Latn at sr-cyrl, the one Serbian dictionary under sr.
    const Case cases[] = {
        {"en-US", "en-us"},      {"en-GB", "en-gb"},           {"en", "en-us"},       {"en-AU", "en-us"},
        {"de", "de-1901"},       {"de-DE", "de-1901"},         {"de-AT", "de-1996"},  {"de-CH", "de-ch-1901"},
        {"de-1996", "de-1996"},  {"ru-RU", "ru"},              {"sr-Latn", "sr-cyrl"}, {"sr", "sr-cyrl"},
        {"el-GR", "el-monoton"}, {"la-x-classic", "la-x-classic"}, {"pt-BR", "pt"}, {"zh", "zh-latn-pinyin"},
    };
    for (const auto& c : cases) {
        // Limited to warnings, because dictionaries without an exception list, such as de-1996,
        // log a debug note that would otherwise fill the sink.
        auto sink = std::make_shared<ulog::MemorySink>(ulog::Level::Warn);
        auto h = NewHyphenator(Tag(c.tag), ulog::Logger({sink}));
        ASSERT_TRUE(h) << c.tag;
        EXPECT_EQ(h.Language(), c.dict) << c.tag;
        EXPECT_TRUE(sink->Entries().empty()) << c.tag;
    }
}

TEST(Hyphenator, BookWithoutLanguageGetsAmericanEnglish) {
    // An empty tag falls back to en-us, whereas a known language without a dictionary, as in the
    // next test, turns hyphenation off.
    auto h = NewHyphenator(common::LanguageTag(), {});
    ASSERT_TRUE(h);
    EXPECT_EQ(h.Language(), "en-us");
    EXPECT_EQ(h.Hyphenate("hyphenation"), "hy\u00ADphen\u00ADation");
}

TEST(Hyphenator, NoDictionaryMeansNoHyphenatorAndOneWarning) {
    // nb does not borrow the nn dictionary, though the two are closely related.
    for (const char* tag : {"nb", "ja", "ko-KR"}) {
        auto sink = std::make_shared<ulog::MemorySink>();
        auto h = NewHyphenator(Tag(tag), ulog::Logger({sink}));
        EXPECT_FALSE(h) << tag;
        EXPECT_EQ(h.Hyphenate("hyphenation"), "hyphenation");
        auto all = sink->Entries();
        ASSERT_EQ(all.size(), 1u) << tag;
        EXPECT_EQ(all[0].level, ulog::Level::Warn);
        EXPECT_EQ(all[0].message, "Unable to find suitable hyphenation dictionary, turning off hyphenation");
        // The entry carries the full tag, so ko-KR is not shortened to ko.
        EXPECT_EQ(ulog::FieldText(all[0], "language"), tag);
    }
}

TEST(Hyphenator, UnknownBaseLanguageIsWarnedAbout) {
    // Nothing can be inferred for an undetermined language in Antarctica.
    auto sink = std::make_shared<ulog::MemorySink>();
    EXPECT_FALSE(NewHyphenator(Tag("und-AQ"), ulog::Logger({sink})));
    auto all = sink->Entries();
    // Both warnings are wanted, in this order: first the undetermined base, then the dictionary
    // that could not be found for it.
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].message, "Unable to determine language base");
    EXPECT_EQ(ulog::FieldText(all[0], "tag"), "und-AQ");
    EXPECT_EQ(ulog::FieldText(all[0], "base"), "und");
    EXPECT_EQ(all[1].message, "Unable to find suitable hyphenation dictionary, turning off hyphenation");
}

TEST(Hyphenator, MissingExceptionListIsOnlyADebugNote) {
    auto sink = std::make_shared<ulog::MemorySink>();
    auto h = NewHyphenator(Tag("de-AT"), ulog::Logger({sink}));
    // The patterns alone are enough for a working hyphenator.
    ASSERT_TRUE(h);
    auto notes = sink->Find("No exceptions dictionary found, leaving empty");
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].level, ulog::Level::Debug);
    EXPECT_EQ(ulog::FieldText(notes[0], "tag"), "de-AT");
    EXPECT_EQ(ulog::FieldText(notes[0], "name"), "de-1996");
    EXPECT_EQ(sink->Entries().size(), 1u);

    // Emptied so that the check below sees the en-US run alone. That dictionary has both files and
    // logs nothing, not even at debug level.
    sink->Clear();
    ASSERT_TRUE(NewHyphenator(Tag("en-US"), ulog::Logger({sink})));
    EXPECT_TRUE(sink->Entries().empty());
}
