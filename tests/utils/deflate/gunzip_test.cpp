#include "utils/deflate/gunzip.h"

#include <gtest/gtest.h>

using zevo::utils::deflate::Gunzip;

TEST(Gunzip, InflatesAndRefusesDamage) {
    // Our own gzip of "as-so-ciate\n" (level 9, no name, no time).
    const std::string gz("\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\x4b\x2c\xd6\x2d\xce\xd7\x4d\xce\x4c"
                         "\x2c\x49\xe5\x02\x00\x1f\x01\xb1\x49\x0c\x00\x00\x00", 32);
    auto ok = Gunzip(gz);
    ASSERT_TRUE(ok.has_value()) << ok.error().Message();
    EXPECT_EQ(*ok, "as-so-ciate\n");
    EXPECT_FALSE(Gunzip(gz.substr(0, 20)).has_value());  // truncated
    std::string bad = gz;
    bad[12] ^= 0x55;
    EXPECT_FALSE(Gunzip(bad).has_value());  // corrupt
    EXPECT_FALSE(Gunzip("plain text").has_value());
    EXPECT_FALSE(Gunzip("").has_value());
    // What follows the member is ignored, a second member too.
    EXPECT_EQ(Gunzip(gz + "junk").value_or(""), "as-so-ciate\n");
    EXPECT_EQ(Gunzip(gz + gz).value_or(""), "as-so-ciate\n");
    std::string wrongSize = gz;
    wrongSize[28] = 0x0d;  // the trailer's length
    EXPECT_FALSE(Gunzip(wrongSize).has_value());
}
