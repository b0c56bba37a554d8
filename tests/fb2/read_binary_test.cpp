// Binaries: whole, partial and failing payloads, and the size cap.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fb2/read_internal.h"
#include "fb2/testing.h"

using namespace zevo;
using namespace zevo::fb2;
using fb2::testing::Fixture;
using fb2::testing::ParseText;

TEST(ReadBinary, DecodesWholeAndKeepsThePrefixOfABrokenPayload) {
    auto p = ParseText(Fixture("binaries.fb2"));
    ASSERT_TRUE(p.book) << p.book.error().Message();
    const auto& bins = p.Book().Binaries;
    ASSERT_EQ(bins.size(), 3u);
    EXPECT_EQ(bins[0].ID, "whole");
    EXPECT_EQ(bins[0].ContentType, "image/png");
    EXPECT_EQ(bins[0].Data, "ABCDEF");
    EXPECT_FALSE(bins[0].BuiltinVignette);
    EXPECT_EQ(bins[1].Data, "ABCDEF");  // the no-break space is white space; "!" stops decoding
    EXPECT_EQ(bins[2].Data, "");
    // The single warning is for "cut", so the binary that ends up with no data raises neither a
    // warning nor an error.
    auto warn = p.sink->Find("Unable to fully decode binary");
    ASSERT_EQ(warn.size(), 1u);
    EXPECT_EQ(utils::log::FieldText(warn[0], "id"), "cut");
    EXPECT_EQ(utils::log::FieldText(warn[0], "contentType"), "image/jpeg");
    const auto* err = utils::log::FindField(warn[0], "error");
    ASSERT_NE(err, nullptr);
    // Eight base64 characters make the six bytes "ABCDEF", so offset 8 is the character right
    // after them, counted once white space is gone.
    EXPECT_EQ(std::get<common::Error>(*err).Message(), "illegal base64 data at input byte 8");
    EXPECT_EQ(p.sink->Entries().size(), 1u);
}

TEST(ReadBinary, NothingDecodedFailsTheBook) {
    auto p = ParseText(Fixture("binary-bad.fb2"));
    // When not even one byte can be decoded, the whole parse fails instead of keeping an empty
    // prefix with a warning.
    ASSERT_FALSE(p.book);
    EXPECT_EQ(p.book.error().Message(), "binary: decode binary \"img1\": illegal base64 data at input byte 0");

    // The group lacks its second "=", so it yields no byte, and the offset 3 is the end of the
    // text.
    auto pad = ParseText("<FictionBook><binary id=\"x\">QQ=</binary></FictionBook>");
    ASSERT_FALSE(pad.book);
    EXPECT_EQ(pad.book.error().Message(), "binary: decode binary \"x\": illegal base64 data at input byte 3");
}

TEST(ReadBinary, SizeIsEstimatedFromTheRawTextBeforeDecoding) {
    // The estimate is length * 3 / 4 rounded down, so 7 gives 5. These two lengths give 268435456
    // and 268435457 and so sit on either side of the cap.
    EXPECT_EQ(detail::EstimateDecodedSize(357913942), kMaxBinaryDecodedSize);
    EXPECT_EQ(detail::EstimateDecodedSize(357913943), kMaxBinaryDecodedSize + 1);
    EXPECT_EQ(detail::EstimateDecodedSize(7), 5);

    // Unicode spaces are removed as well as the ASCII ones, wherever they stand.
    EXPECT_EQ(detail::NormalizeBase64(" QU\tJD\r\n\v\f\u00a0RE\u2003VG\u3000 "), "QUJDREVG");
    EXPECT_EQ(detail::NormalizeBase64("Q\xffU"), "Q\xffU");  // invalid bytes stay (and fail decoding)
}
