#include "utils/images/jpeg_quality.h"

#include <gtest/gtest.h>

#include <sstream>

#include "support/scratch.h"
#include "utils/images/encode.h"

namespace zevo::utils::images::jpegquality {
namespace {

using namespace std::string_literals;

std::string Segment(int marker, const std::string& body) {
    const std::size_t len = body.size() + 2;
    std::string s = {'\xFF', static_cast<char>(marker), static_cast<char>(len >> 8), static_cast<char>(len & 0xFF)};
    return s + body;
}

// One 8-bit table: its number byte and 64 values.
std::string Table(int number, const std::array<int, 64>& values) {
    std::string s(1, static_cast<char>(number));
    for (int v : values) s += static_cast<char>(v);
    return s;
}

std::array<int, 64> Scaled(const std::array<int, 64>& t, int factor) {
    std::array<int, 64> out{};
    for (std::size_t i = 0; i < 64; ++i) out[i] = t[i] * factor;
    return out;
}

std::array<int, 64> Filled(int v) {
    std::array<int, 64> out{};
    out.fill(v);
    return out;
}

const std::string kSOI = "\xFF\xD8";
const std::string kEOI = "\xFF\xD9";

common::Result<int> Estimate(const std::string& data) {
    auto r = Reader::NewFromBytes(data);
    if (!r) return common::Fail(r.error());
    return r->Quality();
}

TEST(JpegQuality, FilesSavedAtAKnownQuality) {
    utils::images::Image img(32, 32, utils::images::PixelFormat::RGB);
    img.Fill({120, 80, 40, 255});
    for (int q : {25, 50, 75, 85, 95, 100}) {
        auto jpeg = utils::images::EncodeJPEG(img, q);
        ASSERT_TRUE(jpeg);
        auto got = Estimate(*jpeg);
        ASSERT_TRUE(got) << got.error().Message();
        EXPECT_EQ(*got, q);
        // A stream reader gives the same answer.
        std::istringstream in(*jpeg);
        auto streamed = Reader::New(in);
        ASSERT_TRUE(streamed);
        EXPECT_EQ(streamed->Quality(), q);
    }
    // Made by ImageMagick at quality 95.
    auto im = Estimate(zevo::testing::ReadFileBytes(ZEVO_TEST_FIXTURES "/images/jpeg-rgb.jpg"));
    ASSERT_TRUE(im) << im.error().Message();
    EXPECT_EQ(*im, 95);
}

TEST(JpegQuality, TablesOfOneSegment) {
    struct Case {
        const char* name;
        std::string dqt_body;
        int want;
    };
    const Case cases[] = {
        {"all ones", Table(0, Filled(1)), 100},
        {"standard tables unscaled", Table(0, deftabs[0]) + Table(1, deftabs[1]), 50},
        {"standard luminance doubled", Table(0, Scaled(deftabs[0], 2)), 25},
        // Table 1 first: table 0's sum starts from table 1's mean (200), so the mean
        // is (200 + 64 x 100) / 64 and the quality 5000 / 103.125, not 50.
        {"chrominance before luminance", Table(1, Scaled(deftabs[1], 2)) + Table(0, deftabs[0]), 48},
        // Precision bits of the number byte are not looked at.
        {"precision bits ignored", Table(0x10, deftabs[0]), 50},
    };
    for (const Case& c : cases) {
        auto got = Estimate(kSOI + Segment(0xDB, c.dqt_body) + kEOI);
        ASSERT_TRUE(got) << c.name << ": " << got.error().Message();
        EXPECT_EQ(*got, c.want) << c.name;
    }
}

TEST(JpegQuality, OtherSegmentsAreSkippedWhole) {
    // An APP1 body that looks like an all-ones table must not be read as one.
    const std::string fake = "\xFF\xDB\x00\x43"s + Table(0, Filled(1));
    const std::string data =
        kSOI + Segment(0xE1, fake) + Segment(0xC4, "xyz") + Segment(0xDB, Table(0, deftabs[0])) + kEOI;
    auto got = Estimate(data);
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(*got, 50);

    // A chrominance-only segment leaves the estimate to the next DQT segment.
    auto split = Estimate(kSOI + Segment(0xDB, Table(1, deftabs[1])) + Segment(0xDB, Table(0, Filled(1))) + kEOI);
    ASSERT_TRUE(split);
    EXPECT_EQ(*split, 100);
}

TEST(JpegQuality, Errors) {
    std::string truncated = kSOI + Segment(0xDB, Table(1, deftabs[1]) + Table(0, deftabs[0]));
    truncated.resize(truncated.size() - 60);  // the second table is cut short
    std::string many_markers = kSOI;
    for (int i = 0; i < maxMarkerIterations; ++i) many_markers += Segment(0xE0, "");
    struct Case {
        const char* name;
        std::string data;
        const common::Error* want;
        const char* message;
    };
    const Case cases[] = {
        {"no start of image", "\xFF\xD9\xFF\xDB", &ErrInvalidJPEG(), "invalid JPEG header"},
        {"a PNG", "\x89PNG\r\n\x1A\n", &ErrInvalidJPEG(), "invalid JPEG header"},
        {"data ends without a DQT", kSOI + Segment(0xE0, "JFIF"), &ErrInvalidJPEG(), "invalid JPEG header"},
        // The end-of-image marker is read like any other, so its missing length fails.
        {"end of image without a DQT", kSOI + Segment(0xE0, "JFIF") + kEOI, nullptr, "EOF"},
        {"marker limit reached before the DQT", many_markers + Segment(0xDB, Table(0, deftabs[0])), &ErrInvalidJPEG(),
         "invalid JPEG header"},
        {"table of 100 bytes", kSOI + Segment(0xDB, std::string(100, '\x01')), &ErrWrongTable(),
         "wrong size for quantization table"},
        {"length below 2", kSOI + "\xFF\xE0\x00\x01"s, &ErrShortSegment(), "short segment length"},
        {"DQT cut short", truncated, &ErrShortDQT(), "section DQT is too short"},
        {"table 2 first", kSOI + Segment(0xDB, Table(2, deftabs[0])), &ErrNoReference(),
         "quantization table has no reference table"},
    };
    for (const Case& c : cases) {
        auto got = Estimate(c.data);
        ASSERT_FALSE(got) << c.name << " gave " << *got;
        if (c.want) {
            EXPECT_TRUE(got.error().Is(*c.want)) << c.name << ": " << got.error().Message();
        }
        EXPECT_EQ(got.error().Message(), c.message) << c.name;
    }
    // One marker fewer and the table is reached.
    std::string within = kSOI;
    for (int i = 0; i < maxMarkerIterations - 1; ++i) within += Segment(0xE0, "");
    auto ok = Estimate(within + Segment(0xDB, Table(0, deftabs[0])));
    ASSERT_TRUE(ok) << ok.error().Message();
    EXPECT_EQ(*ok, 50);
    // A length cut in half is the reader's end-of-data error.
    auto cut = Estimate(kSOI + "\xFF\xDB\x00"s);
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error().Message(), "unexpected EOF");
}

}  // namespace
}  // namespace zevo::utils::images::jpegquality
