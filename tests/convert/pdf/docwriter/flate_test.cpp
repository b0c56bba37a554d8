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
    for (int i = 0; i < 20000; ++i) big += "q\n0 0 1 rg\n" + std::to_string(i) + " 0 10 10 re f\nQ\n";
    for (const std::string& data : {std::string(), std::string("BT\nET\n"), big}) {
        auto z = flateStream(data);
        ASSERT_TRUE(z.has_value());
        ASSERT_GE(z->size(), 2u);
        EXPECT_EQ(static_cast<unsigned char>((*z)[0]) & 0x0F, 8) << "deflate, RFC 1950 header";
        EXPECT_EQ(Inflate(*z), data);
    }
}

}  // namespace
}  // namespace zevo::convert::pdf::docwriter
