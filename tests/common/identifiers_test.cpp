/*
 * Runs tables of raw identifiers through NormalizeASIN and NormalizeISBN, which drop separators,
 * raise letters to upper case and check what is left. An empty err in a row means that success is
 * expected.
 */
#include "common/identifiers.h"

#include <gtest/gtest.h>

using namespace zevo::common;

TEST(Identifiers, NormalizeASIN) {
    struct Case { std::string in, want, err; };
    // Blank input succeeds with an empty result, but ten hyphens are an error: they are not blank,
    // yet nothing is left of them.
    const Case cases[] = {
        {" b00-abc 1234 ", "B00ABC1234", ""},
        {"   ", "", ""},
        {"", "", ""},
        {"----------", "", "asin must be 10 characters, got 0"},
        {"B00ABC123_", "", "asin must be alphanumeric A-Z0-9, got '_'"},
        {"B00ABC12", "", "asin must be 10 characters, got 8"},
        // nine characters, one of them two bytes long: 10 bytes, failing on its first byte
        {"B00ABC12\xc3\xa9", "", "asin must be alphanumeric A-Z0-9, got '\u00c3'"},
        {"b00\u00a0abc\t1234", "B00ABC1234", ""},
    };
    for (const auto& c : cases) {
        auto r = NormalizeASIN(c.in);
        if (c.err.empty()) {
            ASSERT_TRUE(r.has_value()) << c.in << ": " << r.error().Message();
            EXPECT_EQ(*r, c.want);
        } else {
            ASSERT_FALSE(r.has_value()) << c.in;
            EXPECT_EQ(r.error().Message(), c.err);
        }
    }
}

TEST(Identifiers, NormalizeISBN) {
    struct Case { std::string in, want, kind, err; };
    // For 9783161484100 the digits weighted 1, 3, 1, 3 and so on add up to 100, a multiple of 10;
    // ending in 1 gives 101 and fails. In an ISBN-10 a final X counts as 10, and the X in second
    // place is rejected. Unlike with an ASIN, hyphens alone give an empty result without an error.
    const Case cases[] = {
        {"978-3-16-148410-0", "9783161484100", "ISBN-13", ""},
        {"0-8044-2957-x", "080442957X", "ISBN-10", ""},
        {" 0 8044 2957 X ", "080442957X", "ISBN-10", ""},
        {"--", "", "", ""},
        {"0X04429570", "", "", "invalid ISBN-10 checksum: \"0X04429570\""},
        {"0804429571", "", "", "invalid ISBN-10 checksum: \"0804429571\""},
        {"9783161484101", "", "", "invalid ISBN-13 checksum: \"9783161484101\""},
        {"978316148410X", "", "", "invalid ISBN-13 checksum: \"978316148410X\""},
        {"978316148410", "", "", "isbn must be 10 or 13 characters after normalization, got 12"},
    };
    for (const auto& c : cases) {
        auto r = NormalizeISBN(c.in);
        if (c.err.empty()) {
            ASSERT_TRUE(r.has_value()) << c.in << ": " << r.error().Message();
            EXPECT_EQ(r->isbn, c.want);
            EXPECT_EQ(r->kind, c.kind);
        } else {
            ASSERT_FALSE(r.has_value()) << c.in;
            EXPECT_EQ(r.error().Message(), c.err);
        }
    }
}
