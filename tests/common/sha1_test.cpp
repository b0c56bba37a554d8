// SHA-1 against the standard's test vectors, in one piece and in parts.
#include <gtest/gtest.h>

#include "common/sha1.h"

using zevo::common::SHA1;

TEST(SHA1, KnownDigests) {
    EXPECT_EQ(SHA1::HexOf(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    EXPECT_EQ(SHA1::HexOf("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
    SHA1 h;
    h.Update("abcdbcdecdefdefgefghfghighij");
    h.Update("");
    h.Update("hijkijkljklmklmnlmnomnopnopq");
    const SHA1::Digest d = h.Final();
    EXPECT_EQ(d, SHA1::Of("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"));
    EXPECT_EQ(d[0], 0x84);
    EXPECT_EQ(d[19], 0xf1);
}
