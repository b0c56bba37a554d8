/*
 * Checks quoting of strings and single characters: printable text stays readable, the rest becomes
 * an escape.
 */
#include "common/quote.h"

#include <gtest/gtest.h>

using namespace zevo::common;

TEST(Quote, GoCompatibleStrings) {
    struct Case { std::string in, want; };
    const Case cases[] = {
        {"", "\"\""},
        {"plain text", "\"plain text\""},
        {"a\"b\\c", "\"a\\\"b\\\\c\""},
        {"line\nbreak\ttab\r\a\b\f\v", "\"line\\nbreak\\ttab\\r\\a\\b\\f\\v\""},
        {"\x01\x7f", "\"\\x01\\x7f\""},
        {"\xff", "\"\\xff\""},
        {"\xd0", "\"\\xd0\""},                               // truncated sequence
        {"Привет, мир", "\"Привет, мир\""},                 // letters stay readable
        {"a\u00a0b\u00adc", "\"a\\u00a0b\\u00adc\""},       // no-break space, soft hyphen
        {"\u0085", "\"\\u0085\""},
        {"\U000E0001", "\"\\U000e0001\""},                  // a format character above the BMP
        {"\U0001F600", "\"\U0001F600\""},                   // a symbol above the BMP is printable
        {"日本語", "\"日本語\""},
    };
    for (const auto& c : cases) EXPECT_EQ(Quote(c.in), c.want) << c.in;
}

TEST(Quote, RuneLiterals) {
    EXPECT_EQ(QuoteRune('_'), "'_'");
    EXPECT_EQ(QuoteRune('\''), "'\\''");
    EXPECT_EQ(QuoteRune('"'), "'\"'");
    EXPECT_EQ(QuoteRune('\n'), "'\\n'");
    // The argument is a code point, not a byte: 0xD0 is a printable letter here, though Quote
    // escapes the lone byte 0xD0.
    EXPECT_EQ(QuoteRune(0xD0), "'\u00d0'");
    EXPECT_EQ(QuoteRune(0xA0), "'\\u00a0'");
    EXPECT_EQ(QuoteRune(0x00), "'\\x00'");
}
