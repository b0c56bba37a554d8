/*
 * Checks the image decoder against small fixture files and against headers patched or built byte
 * by byte. In the parameterised test a table row names a file, Decode turns its bytes into an
 * image, and the pixels chosen by Probes are compared with it. Further tests cover signatures,
 * broken data and the agreement of DecodeSize with Decode. For the size limit, the OfSize helpers
 * put large dimensions in front of very little pixel data, so the declared size alone has to cause
 * the refusal. Some of the same helpers then run at 8x8, which shows that the patching itself
 * leaves a readable file.
 */
#include "utils/images/decode.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/scratch.h"
#include "utils/images/encode.h"

namespace zevo::utils::images {
namespace {

using ::testing::HasSubstr;

// The check is an EXPECT because ASSERT needs a function returning void. A missing file is
// therefore reported by name, and the read is still attempted.
std::string ReadFixture(const std::string& name) {
    const std::string path = std::string(ZEVO_TEST_FIXTURES) + "/images/" + name;
    EXPECT_TRUE(std::filesystem::is_regular_file(path)) << name;
    return zevo::testing::ReadFileBytes(path);
}

// The fixtures (made by tests/fixtures/images/make-fixtures.sh) are 8x8 images in
// four quadrants; probes sit at the centre pixels (1,1), (6,1), (1,6), (6,6).
enum class Pattern { Colour, Grey, Alpha, GreyAlpha, Bilevel, Red };

struct Probe {
    int x, y;
    RGBA8 want;
};

// Probes come in the order top-left, top-right, bottom-left, bottom-right, one for each 4x4
// quadrant. The GreyAlpha levels are the luma of the Alpha colours: red gives 0.2126 * 255, about
// 54, and blue gives 0.0722 * 255, about 18.
std::vector<Probe> Probes(Pattern p) {
    switch (p) {
        case Pattern::Colour:
            return {{1, 1, {255, 0, 0, 255}}, {6, 1, {0, 255, 0, 255}}, {1, 6, {0, 0, 255, 255}}, {6, 6, {255, 255, 255, 255}}};
        case Pattern::Grey:
            return {{1, 1, {0, 0, 0, 255}}, {6, 1, {85, 85, 85, 255}}, {1, 6, {170, 170, 170, 255}}, {6, 6, {255, 255, 255, 255}}};
        case Pattern::Alpha:  // the top-right quadrant is transparent; its colour is not compared
            return {{1, 1, {255, 0, 0, 255}}, {6, 1, {0, 0, 0, 0}}, {1, 6, {0, 0, 255, 255}}, {6, 6, {255, 255, 255, 255}}};
        case Pattern::GreyAlpha:
            return {{1, 1, {54, 54, 54, 255}}, {6, 1, {0, 0, 0, 0}}, {1, 6, {18, 18, 18, 255}}, {6, 6, {255, 255, 255, 255}}};
        case Pattern::Bilevel:
            return {{1, 1, {0, 0, 0, 255}}, {6, 1, {255, 255, 255, 255}}, {1, 6, {0, 0, 0, 255}}, {6, 6, {255, 255, 255, 255}}};
        case Pattern::Red:
            return {{1, 1, {255, 0, 0, 255}}, {6, 1, {255, 0, 0, 255}}, {1, 6, {255, 0, 0, 255}}, {6, 6, {255, 0, 0, 255}}};
    }
    return {};
}

struct FixtureCase {
    const char* file;
    ImageFormat format;
    PixelFormat layout;
    Pattern pattern;
    int tolerance;  // per sample, for lossy files
};

// Holds no state; it only ties the parameter type to the suite name.
class DecodeFixture : public ::testing::TestWithParam<FixtureCase> {};

TEST_P(DecodeFixture, DecodesLayoutSizeAndPixels) {
    const FixtureCase& c = GetParam();
    const std::string data = ReadFixture(c.file);
    auto got = Decode(data);
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(got->format, c.format);
    const Image& img = got->image;
    // Size mismatches are fatal here because the probes below read as far as (6,6).
    ASSERT_EQ(img.Width(), 8);
    ASSERT_EQ(img.Height(), 8);
    EXPECT_EQ(img.Format(), c.layout);
    // Opacity is expected from the pattern, not from the layout: webp-animated.webp decodes to
    // RGBA, yet its Red pattern has alpha 255 at each probe, so IsOpaque must still be true.
    const bool transparent = c.pattern == Pattern::Alpha || c.pattern == Pattern::GreyAlpha;
    EXPECT_EQ(img.IsOpaque(), !transparent);
    for (const Probe& p : Probes(c.pattern)) {
        const RGBA8 px = img.At(p.x, p.y);
        SCOPED_TRACE(::testing::Message() << "pixel " << p.x << "," << p.y);
        // Alpha has to match exactly even for lossy files; the tolerance covers colour samples
        // only.
        EXPECT_EQ(px.a, p.want.a);
        if (p.want.a == 0) continue;
        EXPECT_NEAR(px.r, p.want.r, c.tolerance);
        EXPECT_NEAR(px.g, p.want.g, c.tolerance);
        EXPECT_NEAR(px.b, p.want.b, c.tolerance);
    }
}

using F = ImageFormat;
using L = PixelFormat;
using P = Pattern;

// The layout column is what Decode should produce, not what the file stores: 16-bit, palette, CMYK
// and YCCK sources are listed as plain Gray, RGB or RGBA. Only the JPEG rows and the lossy WebP
// row have a tolerance above 0.
INSTANTIATE_TEST_SUITE_P(
    Formats, DecodeFixture,
    ::testing::Values(
        FixtureCase{"png-gray1.png", F::Png, L::Gray, P::Bilevel, 0},
        FixtureCase{"png-gray8.png", F::Png, L::Gray, P::Grey, 0},
        FixtureCase{"png-gray16.png", F::Png, L::Gray, P::Grey, 0},
        FixtureCase{"png-grayalpha.png", F::Png, L::GrayAlpha, P::GreyAlpha, 0},
        FixtureCase{"png-rgb8.png", F::Png, L::RGB, P::Colour, 0},
        FixtureCase{"png-rgb16.png", F::Png, L::RGB, P::Colour, 0},
        FixtureCase{"png-rgba8.png", F::Png, L::RGBA, P::Alpha, 0},
        FixtureCase{"png-rgba16.png", F::Png, L::RGBA, P::Alpha, 0},
        FixtureCase{"png-palette.png", F::Png, L::RGB, P::Colour, 0},
        FixtureCase{"png-palette-trns.png", F::Png, L::RGBA, P::Alpha, 0},
        FixtureCase{"png-interlaced.png", F::Png, L::RGB, P::Colour, 0},
        FixtureCase{"jpeg-gray.jpg", F::Jpeg, L::Gray, P::Grey, 4},
        FixtureCase{"jpeg-rgb.jpg", F::Jpeg, L::RGB, P::Colour, 8},
        FixtureCase{"jpeg-progressive.jpg", F::Jpeg, L::RGB, P::Colour, 8},
        FixtureCase{"jpeg-cmyk.jpg", F::Jpeg, L::RGB, P::Colour, 8},
        FixtureCase{"jpeg-ycck.jpg", F::Jpeg, L::RGB, P::Colour, 8},
        FixtureCase{"gif-plain.gif", F::Gif, L::RGB, P::Colour, 0},
        FixtureCase{"gif-transparent.gif", F::Gif, L::RGBA, P::Alpha, 0},
        FixtureCase{"gif-animated.gif", F::Gif, L::RGB, P::Red, 0},
        FixtureCase{"bmp-rgb24.bmp", F::Bmp, L::RGB, P::Colour, 0},
        FixtureCase{"bmp-palette.bmp", F::Bmp, L::RGB, P::Colour, 0},
        FixtureCase{"bmp-rgba32.bmp", F::Bmp, L::RGBA, P::Alpha, 0},
        FixtureCase{"tiff-rgb.tif", F::Tiff, L::RGB, P::Colour, 0},
        FixtureCase{"tiff-rgb-lzw.tif", F::Tiff, L::RGB, P::Colour, 0},
        FixtureCase{"tiff-rgb-tiled.tif", F::Tiff, L::RGB, P::Colour, 0},
        FixtureCase{"tiff-rgb16.tif", F::Tiff, L::RGB, P::Colour, 0},
        FixtureCase{"tiff-gray.tif", F::Tiff, L::Gray, P::Grey, 0},
        FixtureCase{"tiff-bilevel.tif", F::Tiff, L::Gray, P::Bilevel, 0},
        FixtureCase{"tiff-palette.tif", F::Tiff, L::RGB, P::Colour, 0},
        FixtureCase{"tiff-rgba.tif", F::Tiff, L::RGBA, P::Alpha, 0},
        FixtureCase{"tiff-cmyk.tif", F::Tiff, L::RGB, P::Colour, 0},
        FixtureCase{"webp-lossy.webp", F::Webp, L::RGB, P::Colour, 8},
        FixtureCase{"webp-lossless.webp", F::Webp, L::RGB, P::Colour, 0},
        FixtureCase{"webp-alpha.webp", F::Webp, L::RGBA, P::Alpha, 0},
        FixtureCase{"webp-animated.webp", F::Webp, L::RGBA, P::Red, 0}),
    [](const auto& info) {
        // GoogleTest accepts only letters, digits and underscores in a parameter name and needs
        // the names to be unique, so "png-gray1.png" becomes "png_gray1_png". Two files whose
        // names differ only in punctuation would clash.
        std::string n = info.param.file;
        for (char& ch : n)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return n;
    });

TEST(DecodeSignature, FormatComesFromTheBytesNotTheName) {
    // A PNG file under a JPEG name, and the reverse, decode as what they are.
    EXPECT_EQ(DetectFormat(ReadFixture("png-rgb8.png")), ImageFormat::Png);
    EXPECT_EQ(DetectFormat(ReadFixture("jpeg-rgb.jpg")), ImageFormat::Jpeg);
    EXPECT_EQ(DetectFormat("RIFF\x10\0\0\0WAVEfmt "), std::nullopt);
    EXPECT_EQ(DetectFormat(""), std::nullopt);

    // Text that matches no signature never reaches a codec, so the message carries the general
    // "image: " prefix instead of a codec's own.
    auto unknown = Decode("<svg xmlns='http://www.w3.org/2000/svg'/>");
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().Message(), "image: unknown format");
}

TEST(DecodeErrors, BrokenDataGivesTheCodecsMessage) {
    struct Case {
        std::string data;
        std::string prefix;
    };
    const std::string png = ReadFixture("png-rgb8.png");
    const std::string jpeg = ReadFixture("jpeg-rgb.jpg");
    const std::string gif = ReadFixture("gif-plain.gif");
    const std::string tiff = ReadFixture("tiff-rgb-lzw.tif");
    const std::string webp = ReadFixture("webp-lossy.webp");
    const std::string bmp = ReadFixture("bmp-rgb24.bmp");
    // Each cut leaves enough leading bytes to recognise the format, so the error must come from
    // that codec. For example, 40 bytes of PNG hold the 8-byte signature, the 25-byte IHDR chunk
    // and 7 bytes of the next chunk, while 20 bytes of WebP end right after the first chunk
    // header.
    const Case cases[] = {
        {png.substr(0, 40), "png: "},
        {jpeg.substr(0, 4), "jpeg: "},
        {gif.substr(0, 30), "gif: "},
        {tiff.substr(0, 12), "tiff: "},
        {webp.substr(0, 20), "webp: "},
        {bmp.substr(0, 10), "bmp: "},
    };
    for (const Case& c : cases) {
        auto got = Decode(c.data);
        ASSERT_FALSE(got) << c.prefix;
        EXPECT_THAT(got.error().Message(), ::testing::StartsWith(c.prefix));
    }
}

// DecodeSize reports what Decode does, success or failure, JPEG (read at an eighth of
// its size) or not, whole or cut short.
TEST(DecodeSize, AgreesWithDecode) {
    std::vector<std::string> inputs;
    for (const char* name : {"jpeg-rgb.jpg", "jpeg-gray.jpg", "jpeg-progressive.jpg", "jpeg-cmyk.jpg", "jpeg-ycck.jpg",
                             "png-rgba8.png", "gif-plain.gif"}) {
        const std::string data = ReadFixture(name);
        inputs.push_back(data);
        // Half a file may still hold its dimensions while lacking pixel data, the case where a
        // size-only read could succeed and a full decode fail.
        inputs.push_back(data.substr(0, data.size() / 2));
        // Four bytes end before the dimensions in each of these formats.
        inputs.push_back(data.substr(0, 4));
    }
    inputs.push_back("not an image");
    for (const std::string& data : inputs) {
        SCOPED_TRACE(data.size());
        auto full = Decode(data);
        auto size = DecodeSize(data);
        // Fatal, because the lines below read either both errors or both values.
        ASSERT_EQ(full.has_value(), size.has_value());
        if (!full) {
            EXPECT_EQ(size.error().Message(), full.error().Message());
            continue;
        }
        EXPECT_EQ(size->width, full->image.Width());
        EXPECT_EQ(size->height, full->image.Height());
        EXPECT_EQ(size->format, full->format);
    }
}

// ---- declared sizes beyond the limit are refused before decoding -----------------

std::uint32_t Crc32(std::string_view s) {
    // Bitwise CRC-32 as used by PNG chunks: the register starts with all bits set and is inverted
    // at the end.
    std::uint32_t c = 0xFFFFFFFFu;
    for (unsigned char b : s) {
        c ^= b;
        // The subtraction turns the low bit into a mask, 0 or 0xFFFFFFFF, so the reflected
        // polynomial is applied only when the bit shifted out is 1.
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return ~c;
}

// Overwrites four bytes in place, highest first, and does not grow the string: the caller must
// have at + 4 bytes already there. 20000 (0x4E20) is written as 00 00 4E 20.
void PutBE32(std::string& s, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (24 - 8 * i));
}
// Lowest byte first, also in place; bits beyond the given byte count are dropped. 20000 in two
// bytes is written as 20 4E. The count must not exceed 8, or the shift would reach the width of
// the value.
void PutLE(std::string& s, std::size_t at, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) s[at + i] = static_cast<char>(v >> (8 * i));
}

std::string SmallRgb() {
    Image img(8, 8, PixelFormat::RGB);
    img.Fill({10, 20, 30, 255});
    return EncodePNG(img).value();
}

// The IHDR type starts at byte 12, after the signature and the chunk length, with width at 16 and
// height at 20. The checksum covers the type and 13 data bytes, 17 in all, and is stored at 29. It
// must be computed after both writes, or the decoder could fail on the checksum instead of the
// size.
std::string PngOfSize(std::uint32_t w, std::uint32_t h) {
    std::string s = SmallRgb();
    PutBE32(s, 16, w);
    PutBE32(s, 20, h);
    PutBE32(s, 29, Crc32(std::string_view(s).substr(12, 17)));
    return s;
}

std::string JpegOfSize(std::uint16_t w, std::uint16_t h) {
    Image img(8, 8, PixelFormat::RGB);
    img.Fill({10, 20, 30, 255});
    std::string s = EncodeJPEG(img, 80).value();
    // FF C0 marks a baseline frame header. Two length bytes and one precision byte follow it, so
    // height starts at offset 5 and width at 7; JPEG stores the height first.
    const auto sof = s.find("\xFF\xC0");
    EXPECT_NE(sof, std::string::npos);
    s[sof + 5] = static_cast<char>(h >> 8);
    s[sof + 6] = static_cast<char>(h);
    s[sof + 7] = static_cast<char>(w >> 8);
    s[sof + 8] = static_cast<char>(w);
    return s;
}

// The size goes in twice, in the logical screen at byte 6 and in the image descriptor, so both
// declare the same dimensions.
std::string GifOfSize(std::uint16_t w, std::uint16_t h) {
    std::string s = "GIF89a";
    s.append(7, '\0');
    PutLE(s, 6, w, 2);
    PutLE(s, 8, h, 2);
    s[10] = static_cast<char>(0x80);  // global table of 2 colours
    // The length is passed because the text starts with a zero byte and would otherwise count as
    // empty.
    s.append("\0\0\0\xFF\xFF\xFF", 6);
    s += ',';
    std::string desc(9, '\0');
    PutLE(desc, 4, w, 2);
    PutLE(desc, 6, h, 2);
    s += desc;
    // Minimum code size 2, a sub-block of two data bytes, the zero that ends the sub-blocks, and
    // the trailer.
    s.append("\x02\x02\x44\x01\x00;", 6);
    return s;
}

// A 14-byte file header and a 40-byte info header put the pixels at offset 54. Only 12 pixel bytes
// follow whatever size is declared, enough for one row of four 24-bit pixels.
std::string BmpOfSize(std::int32_t w, std::int32_t h) {
    std::string s(54, '\0');
    s[0] = 'B';
    s[1] = 'M';
    PutLE(s, 2, 54 + 12, 4);
    PutLE(s, 10, 54, 4);
    PutLE(s, 14, 40, 4);
    PutLE(s, 18, static_cast<std::uint32_t>(w), 4);
    PutLE(s, 22, static_cast<std::uint32_t>(h), 4);
    PutLE(s, 26, 1, 2);
    PutLE(s, 28, 24, 2);
    s.append(12, '\0');
    return s;
}

std::string TiffOfSize(std::uint32_t w, std::uint32_t h) {
    struct Entry {
        std::uint16_t tag, type;
        std::uint32_t value;
    };
    // Directory entries must be in ascending tag order. The single strip of 16 bytes at offset 200
    // ends at 216, the length the string is resized to below.
    const Entry entries[] = {{256, 4, w}, {257, 4, h}, {258, 3, 8}, {259, 3, 1}, {262, 3, 1},
                             {273, 4, 200}, {277, 3, 1}, {278, 4, h}, {279, 4, 16}};
    std::string s("II*\0\x08\0\0\0", 8);
    std::string n(2, '\0');
    PutLE(n, 0, std::size(entries), 2);
    s += n;
    for (const Entry& e : entries) {
        std::string b(12, '\0');
        PutLE(b, 0, e.tag, 2);
        PutLE(b, 2, e.type, 2);
        PutLE(b, 4, 1, 4);
        // Writing four bytes also suits the 16-bit entries: in little-endian order a short value
        // lands in the first two bytes of the field, where TIFF expects it.
        PutLE(b, 8, e.value, 4);
        s += b;
    }
    // A next-directory offset of 0 ends the chain.
    s.append(4, '\0');
    s.resize(216, '\0');
    return s;
}

std::string WebpOfSize(std::uint32_t w, std::uint32_t h) {
    std::string s = ReadFixture("webp-lossless.webp");
    const auto at = s.find("VP8L");
    EXPECT_NE(at, std::string::npos);
    const std::size_t bits = at + 9;  // after the chunk header and the 0x2F signature
    std::uint32_t v = 0;
    // The cast through unsigned char stops a byte of 0x80 or more from being sign-extended over
    // the higher bits.
    for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(static_cast<unsigned char>(s[bits + i])) << (8 * i);
    // Width and height are stored less one in 14 bits each, so 16384 becomes 0x3FFF, the largest
    // value that fits. The mask keeps the top four bits, which hold the alpha flag and the
    // version.
    v = (v & ~0x0FFFFFFFu) | ((w - 1) & 0x3FFF) | (((h - 1) & 0x3FFF) << 14);
    PutLE(s, bits, v, 4);
    return s;
}

// The header of the animated fixture (RIFF, VP8X) alone, its canvas (24 bits less
// one each) set to w x h.
std::string AnimatedWebpHeaderOfSize(std::uint32_t w, std::uint32_t h) {
    // 30 bytes are the 12-byte RIFF header, the 8-byte chunk header and the 10-byte VP8X payload.
    // Four flag bytes come first in that payload, which puts the canvas width at 24 and the height
    // at 27.
    std::string s = ReadFixture("webp-animated.webp").substr(0, 30);
    EXPECT_EQ(s.compare(12, 4, "VP8X"), 0);
    PutLE(s, 24, w - 1, 3);
    PutLE(s, 27, h - 1, 3);
    return s;
}

TEST(DecodeLimits, RefusesImagesOverOneHundredMegapixels) {
    struct Case {
        const char* name;
        std::string data;
    };
    // 20000 x 20000 is 400 megapixels. The overflow rows catch a product taken in 32 bits:
    // 0x7FFFFFFF squared wraps to 1, and 0xFFFFFFFF * 2 wraps to -2 as a signed number, both of
    // which would pass a simple upper limit.
    const Case cases[] = {
        {"png", PngOfSize(20000, 20000)},
        {"png overflowing 32 bits", PngOfSize(0x7FFFFFFF, 0x7FFFFFFF)},
        {"jpeg", JpegOfSize(20000, 20000)},
        {"gif", GifOfSize(20000, 20000)},
        {"bmp", BmpOfSize(20000, 20000)},
        {"tiff", TiffOfSize(20000, 20000)},
        {"tiff overflowing 32 bits", TiffOfSize(0xFFFFFFFF, 2)},
        {"webp", WebpOfSize(16384, 16384)},
        // The animation decoder allocates the whole canvas as soon as it is made, so
        // the size is judged from the header before: the header alone gives this error.
        {"animated webp", AnimatedWebpHeaderOfSize(20000, 20000)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = Decode(c.data);
        ASSERT_FALSE(got);
        EXPECT_THAT(got.error().Message(), HasSubstr("exceeds 100 megapixels"));
    }
}

TEST(DecodeBmp, RefusesMissingPixelRowsAndUnknownCompression) {
    // The decoder would read absent rows as black: a cut file, or a header alone
    // declaring millions of pixels, must fail instead. A compression code above 2^31
    // would be read as uncompressed.
    const std::string bmp = ReadFixture("bmp-rgb24.bmp");
    // The untouched file has to decode first, so that the failures below are due to the changes
    // made to it.
    ASSERT_TRUE(Decode(bmp));
    std::string odd = bmp;
    // Byte 30 is the compression field of the info header.
    PutLE(odd, 30, 0x9D470003, 4);
    struct Case {
        std::string data;
        const char* error;
    };
    // Cutting 4 bytes leaves one 24-byte row incomplete. 40 x 524296 is about 21 megapixels, under
    // the size limit, so only the comparison of the needed 62,915,520 bytes with the 12 present
    // can refuse it.
    const Case cases[] = {
        {bmp.substr(0, bmp.size() - 4), "bmp: truncated pixel data"},
        {BmpOfSize(40, 524296), "bmp: truncated pixel data"},
        {odd, "bmp: unsupported compression 0x9d470003"},
    };
    for (const Case& c : cases) {
        auto got = Decode(c.data);
        ASSERT_FALSE(got) << c.error;
        EXPECT_THAT(got.error().Message(), ::testing::StartsWith(c.error));
    }
}

// The base images are already 8x8, so correct offsets and a correct checksum leave them decodable,
// and a misplaced write would show up here.
TEST(DecodeLimits, AcceptsAPatchedHeaderWithinTheLimit) {
    // The crafted-header helpers are sound: a small declared size is not refused as
    // too large (the data then fails or succeeds on its own terms).
    for (const std::string& data : {PngOfSize(8, 8), JpegOfSize(8, 8), WebpOfSize(8, 8)}) {
        auto got = Decode(data);
        ASSERT_TRUE(got) << got.error().Message();
        EXPECT_EQ(got->image.Width(), 8);
    }
    // Zero dimensions must give their own error, since a product of 0 would pass the upper limit.
    auto zero = Decode(GifOfSize(0, 0));
    ASSERT_FALSE(zero);
    EXPECT_THAT(zero.error().Message(), HasSubstr("invalid image size 0x0"));
}

}  // namespace
}  // namespace zevo::utils::images
