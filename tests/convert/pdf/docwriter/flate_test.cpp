// Stream compression: zlib data that inflate gives back unchanged.
#include "convert/pdf/docwriter/flate.h"

#include <string>

#include <gtest/gtest.h>

#include "convert/pdf/testing.h"

namespace zevo::convert::pdf::docwriter {
namespace {

using pdf::testing::Inflate;

TEST(FlateStream, ZlibDataThatInflates) {
    std::string big;
    // About 629 KB of varied drawing operators, so the round trip also covers input far larger
    // than the two short strings.
    for (int i = 0; i < 20000; ++i) big += "q\n0 0 1 rg\n" + std::to_string(i) + " 0 10 10 re f\nQ\n";
    for (const std::string& data : {std::string(), std::string("BT\nET\n"), big}) {
        auto z = flateStream(data);
        ASSERT_TRUE(z.has_value());
        // Even empty input must yield the two-byte zlib header, which the next check reads.
        ASSERT_GE(z->size(), 2u);
        EXPECT_EQ(static_cast<unsigned char>((*z)[0]) & 0x0F, 8) << "deflate, RFC 1950 header";
        EXPECT_EQ(Inflate(*z), data);
    }
}

TEST(FlateData, SameStreamAsContentStreams) {
    const std::string raw(3000, '\x7f');
    auto a = flateData(raw, "compress image data", "finish image data compression");
    auto b = flateStream(raw);
    // Both results are dereferenced below, so a missing one has to end the test here.
    ASSERT_TRUE(a.has_value() && b.has_value());
    EXPECT_EQ(*a, *b);
    EXPECT_EQ(Inflate(*a), raw);
}

}  // namespace
}  // namespace zevo::convert::pdf::docwriter
