/*
 * Checks that LanguageTag parses codes into a canonical form, finds a language by its own name and
 * gives its base and English name.
 */
#include "common/language.h"

#include <gtest/gtest.h>

using namespace zevo::common;

TEST(LanguageTag, ParseCanonicalises) {
    struct Case { std::string in, want; };
    // Case and separator are normalised, and the retired codes "iw" and "in" give way to "he" and
    // "id"; "no" is kept and not turned into "nb".
    const Case cases[] = {
        {"ru", "ru"}, {"en-us", "en-US"}, {"EN_gb", "en-GB"}, {"iw", "he"}, {"in", "id"},
        {"sr-latn", "sr-Latn"}, {"und", "und"}, {"no", "no"}, {"nb", "nb"}, {"pt-BR", "pt-BR"},
    };
    for (const auto& c : cases) {
        auto r = LanguageTag::Parse(c.in);
        ASSERT_TRUE(r.has_value()) << c.in << ": " << r.error().Message();
        EXPECT_EQ(r->String(), c.want) << c.in;
    }
    for (const char* bad : {"english", "", "r", "ru-", "xx-yy-zz-1234567890", "русский"}) {
        EXPECT_FALSE(LanguageTag::Parse(bad).has_value()) << bad;
    }
}

TEST(LanguageTag, AutonymsBaseAndNames) {
    auto ru = LanguageTag::FromAutonym("Русский");
    ASSERT_TRUE(ru.has_value());
    EXPECT_EQ(ru->String(), "ru");
    // All capitals still match, so the lookup ignores case.
    EXPECT_EQ(LanguageTag::FromAutonym("DEUTSCH")->String(), "de");
    EXPECT_FALSE(LanguageTag::FromAutonym("klingonish").has_value());

    EXPECT_EQ(LanguageTag::Parse("en-US")->Base().first.String(), "en");
    EXPECT_EQ(LanguageTag::Parse("sr-Latn")->Base().first.String(), "sr");
    // An undetermined tag still yields a base, "en", but with Low confidence, so the second member
    // tells such a guess apart.
    auto und = LanguageTag().Base();
    EXPECT_EQ(und.first.String(), "en");
    EXPECT_EQ(und.second, Confidence::Low);

    EXPECT_EQ(LanguageTag::Parse("ru")->EnglishName(), "Russian");
    EXPECT_EQ(LanguageTag::Parse("nb")->EnglishName(), "Norwegian Bokm\u00e5l");
    EXPECT_EQ(LanguageTag::Parse("no")->EnglishName(), "Norwegian");
    EXPECT_EQ(LanguageTag::Parse("sl")->EnglishName(), "Slovenian");
    EXPECT_EQ(LanguageTag().String(), "und");
    EXPECT_TRUE(LanguageTag().IsUndetermined());
}
