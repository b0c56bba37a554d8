#include "common/base64.h"

#include <random>

#include <gtest/gtest.h>

using namespace zevo::common;

TEST(Base64, EncodesWithPaddingAndRoundTrips) {
    EXPECT_EQ(base64::Encode(""), "");
    EXPECT_EQ(base64::Encode("f"), "Zg==");
    EXPECT_EQ(base64::Encode("fo"), "Zm8=");
    EXPECT_EQ(base64::Encode("foo"), "Zm9v");
    EXPECT_EQ(base64::Encode("foobar"), "Zm9vYmFy");
    EXPECT_EQ(base64::Encode(std::string("\xff\xfe\x00", 3)), "//4A");

    std::mt19937 rng(7);
    for (std::size_t len = 0; len < 70; ++len) {
        std::string data(len, '\0');
        for (auto& c : data) c = static_cast<char>(rng());
        std::string enc = base64::Encode(data);
        ASSERT_EQ(enc.size(), base64::EncodedLen(len));
        auto dec = base64::Decode(enc);
        ASSERT_TRUE(dec.has_value()) << enc;
        EXPECT_EQ(*dec, data);
    }
}

// Where decoding stops and which bytes it keeps.
TEST(Base64, StopsAtTheFirstUnacceptableCharacter) {
    struct Case {
        std::string in;
        std::string kept;
        std::optional<std::size_t> offset;
    };
    const Case cases[] = {
        {"QUJD", "ABC", std::nullopt},
        {"QUJDRA==", "ABCD", std::nullopt},
        {"QUJDREU=", "ABCDE", std::nullopt},
        {"!UJD", "", 0},                // invalid first character
        {"QUJD!UJD", "ABC", 4},         // stray character after a group
        {"QUJDQU!D", "ABC", 6},         // inside the second group
        {"QUJDQ", "ABC", 4},            // incomplete last group: offset of the group
        {"QUJDQUI", "ABC", 4},
        {"QUJD=AAA", "ABC", 4},         // "=" as first of a group
        {"QUJDQ===", "ABC", 5},         // "=" as second of a group
        {"QUJDQU=", "ABC", 7},          // one "=" where two are needed, then the end
        {"QUJDQU=x", "ABC", 6},         // one "=" where two are needed, then data
        {"QUJDRA==QUJD", "ABCD", 8},    // data after the padding keeps the padded group
        {"QUJDREU=QQ==", "ABCDE", 8},
        {"QUJD QUJD", "ABC", 4},        // white space is not skipped
        {"", "", std::nullopt},
    };
    for (const auto& c : cases) {
        std::string out = "pre";
        auto st = base64::DecodeAppend(c.in, out);
        EXPECT_EQ(out, "pre" + c.kept) << c.in;
        EXPECT_EQ(st.written, c.kept.size()) << c.in;
        EXPECT_EQ(st.error_offset, c.offset) << c.in;
    }
    auto bad = base64::Decode("QUJD!UJD");
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().Message(), "illegal base64 data at input byte 4");
}
