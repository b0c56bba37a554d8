#include <gtest/gtest.h>

#include <string>

#include "common/utf8.h"
#include "utils/charset/charset.h"

namespace zevo::utils::charset {
namespace {

using namespace std::string_literals;

TEST(TrimIncompleteUTF8, CutsOnlyAnUnfinishedLastCharacter) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"abc", "abc"},
        {"a\xC3\xA9"s, "a\xC3\xA9"s},                      // é complete
        {"a\xC3"s, "a"},                                   // two-byte character, one byte in
        {"a\xE2\x82\xAC"s, "a\xE2\x82\xAC"s},              // € complete
        {"a\xE2\x82"s, "a"},                               // three-byte character, two bytes in
        {"a\xE2"s, "a"},
        {"a\xF0\x9F\x98\x80"s, "a\xF0\x9F\x98\x80"s},      // 😀 complete: its first byte is four back
        {"a\xF0\x9F\x98"s, "a"},                           // four-byte character, three bytes in
        {"a\xF0\x9F"s, "a"},
        {"a\xF0"s, "a"},
        {"\xC3\xA9"s, "\xC3\xA9"s},                        // a character at the very start
        {"\xA9"s, ""},                                     // a lone continuation byte
        {"ab\x80\x80\x80\x80"s, "ab"},                     // only four bytes are searched
        {"a\xEF\xBF\xBD"s, "a\xEF\xBF\xBD"s},              // a real U+FFFD is a complete character
        {"a\xC3\xA9\x80"s, "a\xC3\xA9\x80"s},              // a stray byte after a character stays
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(TrimIncompleteUTF8(in), want) << testing::PrintToString(in);
}

TEST(TrimIncompleteUTF8, WindowEndingInsideACharacterIsValidAfterTrimming) {
    // A 2048-byte window cut through a two-, three- and four-byte character.
    for (std::string ch : {"\xD0\x96"s, "\xE2\x80\x94"s, "\xF0\x9F\x93\x96"s}) {
        std::string text;
        while (text.size() < 4096) text += "ab" + ch;
        for (std::size_t cut = 2040; cut < 2048; ++cut) {
            std::string_view window = std::string_view(text).substr(0, cut);
            std::string_view trimmed = TrimIncompleteUTF8(window);
            EXPECT_TRUE(common::utf8::Valid(trimmed)) << cut;
            EXPECT_LT(window.size() - trimmed.size(), ch.size()) << cut;  // only the partial character goes
            EXPECT_TRUE(ContainsNonASCII(trimmed));
        }
    }
}

TEST(ContainsNonASCII, FindsAHighByteAnywhere) {
    EXPECT_FALSE(ContainsNonASCII(""));
    EXPECT_FALSE(ContainsNonASCII(std::string(1000, '\x7F')));
    for (std::size_t pos : {0u, 7u, 8u, 77u, 998u, 999u}) {
        std::string s(1000, 'a');
        s[pos] = '\x80';
        EXPECT_TRUE(ContainsNonASCII(s)) << pos;
    }
}

}  // namespace
}  // namespace zevo::utils::charset
