// Image resources: which way each kind of image takes (JPEG as it stands, opaque PNGs
// with their image data as they stand, decoded rasters as Flate RGB on white or
// re-encoded JPEG, SVG forms and their rasterised fallback), the names and numbers of
// the resources, and the failures.
#include "convert/pdf/images/resources.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "convert/pdf/docwriter/objects.h"
#include "convert/pdf/images/testing.h"
#include "convert/pdf/testing.h"
#include "support/png_file.h"
#include "utils/images/decode.h"
#include "utils/images/encode.h"
#include "utils/log/log.h"

namespace zevo::convert::pdf::images {
namespace {

namespace img = utils::images;
using testing::Book;
using testing::Solid;

// Single book images are turned into PDF resources, whose dictionaries, data and errors are then
// checked. Dictionary values are compared as formatted text, and a missing key reads as an empty
// string, which is how the tests state that an entry must be absent. For PNGs kept as stored, a
// small reader written here undoes the predictors and unpacks the samples, and its pixels must
// equal those of the normal decoder. The last tests hand whole pages to preparePDFImageResources,
// which collects the ids in use, names and numbers the resources and reports failures and SVG
// choices.
std::string Entry(const pdfImageResource& r, std::string_view key) {
    const docwriter::Object* o = r.Dict.Find(key);
    return o == nullptr ? "" : docwriter::Format(*o);
}

// A failure is recorded but does not stop the test: the caller gets an empty resource, so its own
// checks fail instead of reading a missing value.
pdfImageResource Make(const content::BookImage& b, const config::ImagesConfig& cfg = {}) {
    auto r = makePDFImageResource(b, cfg, utils::log::Logger());
    EXPECT_TRUE(r.has_value()) << r.error().Message();
    return r.value_or(pdfImageResource{});
}

// A 2 x 1 RGBA PNG: one opaque red pixel, one fully transparent black one.
std::string TransparentPNG() {
    zevo::testing::PNGSpec s;
    s.width = 2;
    s.height = 1;
    s.colour = 6;
    // The hidden pixel is black on purpose: if alpha were dropped rather than composited, it would
    // come out black instead of white.
    s.rows = {255, 0, 0, 255, 0, 0, 0, 0};
    return zevo::testing::MakePNG(s);
}

// Colour type 2 is RGB without alpha, three bytes for the one pixel.
std::string OnePixelPNG() { return testing::PNGOf(1, 1, 2, {1, 2, 3}); }

TEST(PDFImageResource, EachKindTakesItsWay) {
    struct Case {
        const char* what;
        content::BookImage image;
        const char* subtype;
        const char* colorSpace;
        const char* filter;
    };
    const std::string rgbJPEG = testing::JPEGOf(Solid(8, 4, img::PixelFormat::RGB, {10, 200, 30, 255}));
    const std::string greyJPEG = testing::JPEGOf(Solid(8, 4, img::PixelFormat::Gray, {90, 90, 90, 255}));
    // The third row puts JPEG bytes under a PNG type and still expects DCTDecode, so the bytes
    // decide. The CMYK file is a JPEG too, but it is decoded to RGB instead of embedded. The last
    // row spells its type in mixed case and must still be treated as an SVG; its size of 20 by 10
    // serves the raster fallback.
    const Case cases[] = {
        {"colour JPEG", Book("image/jpeg", rgbJPEG), "/Image", "/DeviceRGB", "/DCTDecode"},
        {"grey JPEG", Book("image/jpeg", greyJPEG), "/Image", "/DeviceGray", "/DCTDecode"},
        {"a JPEG by its bytes, whatever its type says", Book("image/png", rgbJPEG), "/Image", "/DeviceRGB", "/DCTDecode"},
        {"CMYK JPEG", Book("image/jpeg", testing::CMYKJPEG(8, 4)), "/Image", "/DeviceRGB", "/FlateDecode"},
        {"PNG", Book("image/png", TransparentPNG()), "/Image", "/DeviceRGB", "/FlateDecode"},
        {"vector SVG", Book("image/svg+xml", testing::kQuadSVG), "/Form", "", ""},
        {"refused SVG", Book("image/SVG+XML", testing::kTextSVG, 20, 10), "/Image", "/DeviceRGB", "/FlateDecode"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const pdfImageResource r = Make(c.image);
        // For the form, the empty expectations below mean that ColorSpace and Filter must not be
        // in the dictionary at all.
        EXPECT_EQ(Entry(r, "Subtype"), c.subtype);
        EXPECT_EQ(Entry(r, "ColorSpace"), c.colorSpace);
        EXPECT_EQ(Entry(r, "Filter"), c.filter);
        if (std::string_view(c.filter) == "/DCTDecode") {
            EXPECT_EQ(r.Data, c.image.Data) << "embedded unchanged";
        }
        if (std::string_view(c.subtype) == "/Image") {
            EXPECT_EQ(Entry(r, "BitsPerComponent"), "8");
        }
    }
}

// The pixels a PDF reader draws from a Flate image with the PNG predictors: rows
// unfiltered, samples unpacked, then looked up in the indexed palette or widened from
// grey, three bytes a pixel as flattenImageToRGB gives them.
std::string DrawnRGB(const pdfImageResource& r) {
    // A missing or non-integer entry reads as -1, which no valid width, depth or predictor equals,
    // so the checks below turn it into a mismatch.
    const auto integer = [](const docwriter::Dict& d, std::string_view key) {
        const docwriter::Object* o = d.Find(key);
        return o != nullptr && o->AsInteger() != nullptr ? o->AsInteger()->Value : std::int64_t{-1};
    };
    // Problems are returned as text rather than asserted, since the function yields a string; such
    // a text does not match the expected pixels, so the caller's comparison fails.
    const docwriter::Dict* parms = r.Dict.Find("DecodeParms") ? r.Dict.Find("DecodeParms")->AsDict() : nullptr;
    if (parms == nullptr || integer(*parms, "Predictor") != 15) return "no PNG predictors";
    const std::int64_t w = integer(r.Dict, "Width"), h = integer(r.Dict, "Height");
    const std::int64_t depth = integer(r.Dict, "BitsPerComponent"), colours = integer(*parms, "Colors");
    // The predictor takes its row length from DecodeParms and the image takes it from its own
    // dictionary. If the two differ, a reader would cut the rows in the wrong places.
    if (integer(*parms, "Columns") != w || integer(*parms, "BitsPerComponent") != depth) return "parameters differ";
    // Rows are rounded up to whole bytes: 13 pixels at 4 bits are 52 bits, and (52 + 7) / 8 gives
    // 7.
    const std::size_t rowBytes = static_cast<std::size_t>(w * colours * depth + 7) / 8;
    // Filters look back one whole pixel, but at least one byte: 8-bit RGB gives 3, while a 4-bit
    // palette gives 0 and is raised to 1.
    const std::size_t bpp = std::max<std::size_t>(1, static_cast<std::size_t>(colours * depth / 8));
    const std::string z = pdf::testing::Inflate(r.Data);
    // Each row carries a filter byte in front, so 5 rows of 7 bytes must inflate to 5 * 8 = 40
    // bytes.
    if (z.size() != (rowBytes + 1) * static_cast<std::size_t>(h)) return "inflated size differs";
    // The row above the first one counts as all zeros, as the PNG filters define it.
    std::vector<std::uint8_t> rows(rowBytes * static_cast<std::size_t>(h)), prev(rowBytes, 0);
    for (std::int64_t y = 0; y < h; ++y) {
        const auto* in = reinterpret_cast<const std::uint8_t*>(z.data()) + static_cast<std::size_t>(y) * (rowBytes + 1);
        std::uint8_t* out = rows.data() + static_cast<std::size_t>(y) * rowBytes;
        for (std::size_t x = 0; x < rowBytes; ++x) {
            // a is the byte one pixel to the left, b the byte above and c the byte above a; left
            // of the row's start both a and c are 0.
            const int a = x >= bpp ? out[x - bpp] : 0, b = prev[x], c = x >= bpp ? prev[x - bpp] : 0;
            const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
            // The row's filter byte, 0 to 4, picks the entry: none, left, above, average or Paeth.
            // Paeth takes the neighbour nearest to a + b - c, with ties going to a, then b. For a
            // = 10, b = 20, c = 15 the estimate is 15 and c wins.
            const int predicted[] = {0, a, b, (a + b) / 2, pa <= pb && pa <= pc ? a : (pb <= pc ? b : c)};
            // The sum wraps modulo 256 as PNG requires: 250 + 10 is stored as 4.
            out[x] = static_cast<std::uint8_t>(in[1 + x] + predicted[in[0]]);
        }
        // The next row's filters refer to the restored bytes, not the filtered ones, so prev is
        // filled after the row is done.
        std::copy_n(out, rowBytes, prev.data());
    }
    const docwriter::Object* space = r.Dict.Find("ColorSpace");
    // An indexed space is the array [/Indexed base highest lookup], so item 3 holds the palette
    // bytes; a device space is a plain name and leaves this null.
    const docwriter::Array* indexed = space->AsArray();
    std::string rgb;
    for (std::int64_t y = 0; y < h; ++y) {
        const std::uint8_t* row = rows.data() + static_cast<std::size_t>(y) * rowBytes;
        for (std::int64_t s = 0; s < w * colours; ++s) {
            const std::int64_t bit = s * depth;
            // Samples are packed from the high bits down. At depth 4, sample 1 starts at bit 4,
            // the shift is 8 - 4 - 4 = 0 and the mask 15 keeps the low half of the byte. At depth
            // 8 the shift is 0.
            const unsigned v = (row[bit / 8] >> (8 - depth - bit % 8)) & ((1u << depth) - 1);
            if (indexed != nullptr) {
                // Index v starts at byte 3 * v. The lookup must cover every index found in the
                // rows, because substr throws when the start lies beyond the string.
                rgb += indexed->Items[3].AsHexString()->Bytes.substr(3 * v, 3);
            } else if (colours == 1) {
                // Grey is stretched to the full range: at 2 bits the values 0, 1, 2 and 3 become
                // 0, 85, 170 and 255.
                rgb.append(3, static_cast<char>(v * 255 / ((1u << depth) - 1)));
            } else {
                rgb.push_back(static_cast<char>(v));
            }
        }
    }
    return rgb;
}

// A PNG file with its image data cut into IDAT chunks of at most n bytes.
std::string SplitImageData(const std::string& png, std::size_t n) {
    // The first 8 bytes are the PNG signature, which is not part of any chunk.
    std::string out = png.substr(0, 8), data;
    for (const auto& [type, body] : zevo::testing::PNGChunks(png)) {
        if (type == "IDAT") {
            data += body;
            continue;
        }
        // The pieces are written when IEND arrives, just ahead of it, so they stand in a row as
        // PNG demands. With n = 200, data of 450 bytes becomes chunks of 200, 200 and 50.
        for (std::size_t at = 0; type == "IEND" && at < data.size(); at += n)
            zevo::testing::AppendPNGChunk(out, "IDAT", data.substr(at, n));
        zevo::testing::AppendPNGChunk(out, type, body);
    }
    return out;
}

zevo::testing::PNGSpec Pattern(int w, int h, int colour, int depth, int colours = 256) {
    zevo::testing::PNGSpec s;
    s.width = w;
    s.height = h;
    s.colour = colour;
    s.depth = depth;
    // The rows are made last because their length and packing depend on the fields set above.
    s.rows = zevo::testing::PNGPatternRows(s, colours);
    return s;
}

TEST(PDFImageResource, OpaquePNGsKeepTheirImageData) {
    // Colour rows the PNG writer filters every way, its data in several chunks.
    img::Image photo(37, 21, img::PixelFormat::RGB);
    for (int y = 0; y < photo.Height(); ++y)
        for (int x = 0; x < photo.Width() * 3; ++x) photo.Row(y)[x] = static_cast<std::uint8_t>((x * x + 7 * y * y) % 251);
    auto filtered = img::EncodePNG(photo);
    ASSERT_TRUE(filtered.has_value());
    // The rows may use 16 indices while the palette has 3 colours. The gAMA chunk checks that an
    // additional chunk does not push the file off the stored path; its length is given explicitly
    // because the bytes start with zeros.
    zevo::testing::PNGSpec shortPalette = Pattern(13, 5, 3, 4, 16);
    shortPalette.chunks = {{"PLTE", zevo::testing::PNGPalette(3)}, {"gAMA", std::string("\0\0\xB1\x8F", 4)}};
    zevo::testing::PNGSpec palette = Pattern(9, 4, 3, 8, 200);
    palette.chunks = {{"PLTE", zevo::testing::PNGPalette(200)}};
    zevo::testing::PNGSpec bits = Pattern(11, 3, 3, 1, 2);
    bits.chunks = {{"PLTE", zevo::testing::PNGPalette(2)}};
    struct Case {
        const char* what;
        std::string png;
        const char* colorSpace;  // its start
        const char* bits;
    };
    // The number after /DeviceRGB is the highest index the depth allows, not the palette's own: 15
    // for 4 bits even with 3 colours, 255 for 8 bits with 200. The lookup therefore has to be
    // filled up beyond the file's entries.
    const Case cases[] = {
        {"filtered RGB in three chunks", SplitImageData(*filtered, 200), "/DeviceRGB", "8"},
        {"8-bit grey", zevo::testing::MakePNG(Pattern(6, 4, 0, 8)), "/DeviceGray", "8"},
        {"2-bit grey, rows ending inside a byte", zevo::testing::MakePNG(Pattern(5, 3, 0, 2)), "/DeviceGray", "2"},
        {"4-bit palette of 3 colours, indices past it black", zevo::testing::MakePNG(shortPalette),
         "[/Indexed /DeviceRGB 15 <", "4"},
        {"8-bit palette", zevo::testing::MakePNG(palette), "[/Indexed /DeviceRGB 255 <", "8"},
        {"1-bit palette", zevo::testing::MakePNG(bits), "[/Indexed /DeviceRGB 1 <", "1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const content::BookImage book = Book("image/png", c.png);
        const pdfImageResource r = Make(book);
        EXPECT_EQ(Entry(r, "Filter"), "/FlateDecode");
        EXPECT_TRUE(Entry(r, "ColorSpace").starts_with(c.colorSpace)) << Entry(r, "ColorSpace");
        EXPECT_EQ(Entry(r, "BitsPerComponent"), c.bits);
        // One zlib stream may be spread over several IDAT chunks, and a PDF stream holds it in one
        // piece, so the chunk bodies are joined before comparing.
        std::string data;
        for (const auto& [type, body] : zevo::testing::PNGChunks(c.png))
            if (type == "IDAT") data += body;
        EXPECT_TRUE(r.Data == data) << "the file's image data, unchanged";
        // The normal decoder is the reference for size and pixels, independent of the stored path.
        auto decoded = decodePDFImage(book);
        ASSERT_TRUE(decoded.has_value()) << decoded.error().Message();
        EXPECT_EQ(Entry(r, "Width"), std::to_string(decoded->Width()));
        EXPECT_TRUE(DrawnRGB(r) == flattenImageToRGB(*decoded)) << "drawn as the decoder reads it";
    }
}

TEST(PDFImageResource, OtherPNGsAreDecoded) {
    zevo::testing::PNGSpec keyed = Pattern(4, 2, 3, 8, 4);
    // The tRNS bytes belong to the first palette entries in order: entry 0 is opaque, entry 1
    // transparent, and entries without a byte are opaque.
    keyed.chunks = {{"PLTE", zevo::testing::PNGPalette(4)}, {"tRNS", std::string("\xFF\x00", 2)}};
    const std::string rgb = zevo::testing::MakePNG(Pattern(4, 3, 2, 8));
    std::string interlaced = rgb.substr(0, 8);
    // The copies are taken while the string holds just the signature, so each variant gets its own
    // chunks afterwards.
    std::string badCRC = interlaced, cut = interlaced, trailing = interlaced;
    for (auto [type, body] : zevo::testing::PNGChunks(rgb)) {
        // Shortening the body before the chunk is written gives it a matching length and CRC, so
        // the damage is confined to the compressed stream, which loses its last 6 bytes.
        zevo::testing::AppendPNGChunk(cut, type, type == "IDAT" ? body.substr(0, body.size() - 6) : body);
        zevo::testing::AppendPNGChunk(trailing, type, type == "IDAT" ? body + "junk" : body);
        zevo::testing::AppendPNGChunk(badCRC, type, body);
        // At this moment the last byte of the string is the last CRC byte of the IDAT chunk; after
        // IEND is appended it would belong to that chunk instead.
        if (type == "IDAT") badCRC.back() ^= 1;
    }
    // One pixel is the same picture interlaced or not.
    for (auto [type, body] : zevo::testing::PNGChunks(zevo::testing::MakePNG(Pattern(1, 1, 2, 8)))) {
        // Byte 12, the last of the 13 header bytes, is the interlace method. The loop variable is
        // a copy, so the edit reaches the new file alone.
        if (type == "IHDR") body[12] = 1;
        zevo::testing::AppendPNGChunk(interlaced, type, body);
    }
    struct Case {
        const char* what;
        std::string png;
    };
    const Case cases[] = {
        {"RGBA", TransparentPNG()},
        {"grey and alpha", zevo::testing::MakePNG(Pattern(3, 2, 4, 8))},
        {"palette with transparency", zevo::testing::MakePNG(keyed)},
        {"16-bit RGB", zevo::testing::MakePNG(Pattern(3, 2, 2, 16))},
        {"interlaced", interlaced},
        {"image data with a wrong CRC", badCRC},
        {"image data cut short", cut},
        {"bytes after the image data", trailing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const content::BookImage book = Book("image/png", c.png);
        // Having no value here means the data cannot be used as stored; it is not yet a failure,
        // since makePDFImageResource goes on to decode the file.
        EXPECT_FALSE(makePNGStreamImageResource(book).has_value());
        auto r = makePDFImageResource(book, {}, utils::log::Logger());
        auto decoded = img::Decode(c.png);
        // The decoder may reject a damaged file. The resource must then fail as well, with the
        // decoder's own message, and otherwise show the decoder's pixels.
        ASSERT_EQ(r.has_value(), decoded.has_value());
        if (!decoded) {
            EXPECT_EQ(r.error().Message(), decoded.error().Message());
            continue;
        }
        EXPECT_EQ(Entry(*r, "ColorSpace"), "/DeviceRGB");
        // Decoded rasters are compressed as bare RGB rows without filter bytes, so predictor
        // parameters here would make a reader misread them.
        EXPECT_EQ(Entry(*r, "DecodeParms"), "");
        EXPECT_TRUE(pdf::testing::Inflate(r->Data) == flattenImageToRGB(decoded->image));
    }
}

TEST(PDFImageResource, RastersAreCompositedOnWhite) {
    const pdfImageResource png = Make(Book("image/png", TransparentPNG()));
    EXPECT_EQ(Entry(png, "Width"), "2");
    EXPECT_EQ(Entry(png, "Height"), "1");
    // The opaque red pixel is kept and the transparent black one turns white.
    EXPECT_EQ(pdf::testing::Inflate(png.Data), std::string("\xFF\x00\x00\xFF\xFF\xFF", 6));

    // Half-transparent colours over white, grey with alpha as three equal samples.
    img::Image rgba(3, 1, img::PixelFormat::RGBA);
    // Black at alpha 128 leaves 255 - 128 = 127 of the white, or 7F in each sample. The second
    // pixel is opaque and keeps 100, 150, 200, which is 64 96 C8; the third is fully transparent
    // and becomes white.
    const std::uint8_t px[] = {0, 0, 0, 128, 100, 150, 200, 255, 255, 255, 255, 0};
    std::copy(std::begin(px), std::end(px), rgba.Row(0));
    EXPECT_EQ(flattenImageToRGB(rgba), std::string("\x7F\x7F\x7F\x64\x96\xC8\xFF\xFF\xFF", 9));
    img::Image ga(1, 1, img::PixelFormat::GrayAlpha);
    ga.Row(0)[0] = 0;
    ga.Row(0)[1] = 0;
    EXPECT_EQ(flattenImageToRGB(ga), "\xFF\xFF\xFF");
}

TEST(PDFImageResource, JPEGRasterFormat) {
    config::ImagesConfig cfg;
    cfg.RasterFormat = common::RasterFormatJpeg;
    cfg.JPEGQuality = 80;
    cfg.Optimize = true;
    // Sixteen RGB pixels with all samples 77 look grey but are stored as colour, so a grey result
    // must come from examining the pixels.
    const std::string greyPNG = testing::PNGOf(4, 4, 2, std::vector<std::uint8_t>(48, 77));
    const pdfImageResource grey = Make(Book("image/png", greyPNG), cfg);
    EXPECT_EQ(Entry(grey, "Filter"), "/DCTDecode");
    EXPECT_EQ(Entry(grey, "ColorSpace"), "/DeviceGray") << "grey-only with optimize on";
    // JFIF density 300 dpi when the screen has none: units 1, densities 300.
    ASSERT_GT(grey.Data.size(), 18u);
    EXPECT_EQ(grey.Data.substr(6, 5), std::string("JFIF\0", 5));
    // After the JFIF tag and two version bytes come the unit, 1 for dots per inch, and two
    // big-endian densities: 01 2C is 256 + 44 = 300.
    EXPECT_EQ(grey.Data.substr(13, 5), std::string("\x01\x01\x2C\x01\x2C", 5));

    cfg.Optimize = false;
    EXPECT_EQ(Entry(Make(Book("image/png", greyPNG), cfg), "ColorSpace"), "/DeviceRGB");
    cfg.Screen.DPI = 167;
    // A screen density in the settings replaces the 300: A7 is 167.
    EXPECT_EQ(Make(Book("image/png", greyPNG), cfg).Data.substr(13, 5), std::string("\x01\x00\xA7\x00\xA7", 5));

    // An SVG rasterised on request, then written as JPEG.
    cfg.RasterizeSVG = true;
    const pdfImageResource svg = Make(Book("image/svg+xml", testing::kQuadSVG, 60, 30), cfg);
    EXPECT_EQ(Entry(svg, "Filter"), "/DCTDecode");
    // The width is the 60 passed to Book, not the 6 of the SVG's view box.
    EXPECT_EQ(Entry(svg, "Width"), "60");
}

TEST(PDFImageResource, FailuresNameTheImage) {
    model::pdfDocumentSpec doc;
    content::BookImages images;
    images["b.png"] = std::make_shared<content::BookImage>(Book("image/png", OnePixelPNG()));
    // Empty data is the first failure tried; the same entry is given a real header further down.
    images["giant.png"] = std::make_shared<content::BookImage>(Book("image/png", std::string()));
    doc.Images = &images;
    std::vector<model::pdfPage> pages(1);
    pages[0].Images = {{"giant.png", "", 0, 0, 1, 1}, {"b.png", "", 0, 0, 1, 1}};
    std::int64_t next = 7;
    // One bad image fails the whole call, although b.png could be made, and the message carries
    // the id so the image can be found in the book.
    auto r = preparePDFImageResources(doc, pages, next);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Message(), "prepare pdf image \"giant.png\": empty image data");

    // A PNG declaring 60000 x 60000 pixels is refused before pixels are allocated.
    std::string giant("\x89PNG\r\n\x1A\n", 8);
    // EA 60 is 60000, for width and height alike. At three bytes a pixel that would need 10.8 GB,
    // while the file itself is tiny, so the refusal has to come from the header.
    zevo::testing::AppendPNGChunk(giant, "IHDR", std::string("\0\0\xEA\x60\0\0\xEA\x60\x08\x02\0\0\0", 13));
    zevo::testing::AppendPNGChunk(giant, "IDAT", std::string("\x78\x9c\x63\x00\x00\x00\x01\x00\x01", 9));
    zevo::testing::AppendPNGChunk(giant, "IEND", "");
    // The document points at the same map, so changing the entry is enough for the second call.
    images["giant.png"]->Data = giant;
    r = preparePDFImageResources(doc, pages, next);
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().Message().starts_with("prepare pdf image \"giant.png\": png: "));
    EXPECT_NE(r.error().Message().find("60000x60000"), std::string::npos) << r.error().Message();
}

TEST(PDFImageResource, NamesAndNumbersBySortedID) {
    model::pdfDocumentSpec doc;
    content::BookImages images;
    const std::string png = OnePixelPNG();
    images["b"] = std::make_shared<content::BookImage>(Book("image/png", png));
    images["d"] = std::make_shared<content::BookImage>(Book("image/png", png));
    doc.Images = &images;
    std::vector<model::pdfPage> pages(2);
    // The ids come unsorted, d is used on both pages, c is not in the map and one id is empty. The
    // list must come out sorted, with d once and without the empty id.
    pages[0].Images = {{"d", "", 0, 0, 1, 1}, {"b", "", 0, 0, 1, 1}};
    pages[1].Images = {{"c", "", 0, 0, 1, 1}, {"d", "", 0, 0, 1, 1}, {"", "", 0, 0, 1, 1}};
    EXPECT_EQ(usedPDFImageIDs(pages), (std::vector<std::string>{"b", "c", "d"}));
    // The counter is passed by reference: it enters as the first free object number and leaves as
    // the next free one.
    std::int64_t next = 20;
    auto r = preparePDFImageResources(doc, pages, next);
    ASSERT_TRUE(r.has_value()) << r.error().Message();
    ASSERT_EQ(r->size(), 2u) << "the missing image c is skipped";
    // Names come from the position in the sorted id list, while object numbers are spent on
    // resources that are made. So c uses up Im2 but no number, and b and d get 20 and 21.
    EXPECT_EQ(r->at("b").Name, "Im1");
    EXPECT_EQ(r->at("b").ObjectID, 20);
    EXPECT_EQ(r->at("d").Name, "Im3") << "c keeps its number";
    EXPECT_EQ(r->at("d").ObjectID, 21);
    EXPECT_EQ(next, 22);
}

TEST(PDFImageResource, SVGWaysAreLogged) {
    auto sink = std::make_shared<utils::log::MemorySink>();
    model::pdfDocumentSpec doc;
    // The sink keeps the records of both calls below, so the counts at the end cover the two runs
    // together.
    doc.Log = utils::log::Logger({sink});
    content::BookImages images;
    images["t.svg"] = std::make_shared<content::BookImage>(Book("image/svg+xml", testing::kTextSVG, 20, 10));
    images["q.svg"] = std::make_shared<content::BookImage>(Book("image/svg+xml", testing::kQuadSVG));
    doc.Images = &images;
    std::vector<model::pdfPage> pages(1);
    pages[0].Images = {{"t.svg", "", 0, 0, 1, 1}, {"q.svg", "", 0, 0, 1, 1}};
    std::int64_t next = 1;
    // In this first run vector forms are allowed: q.svg becomes a form and t.svg, which holds
    // text, falls back to a raster.
    ASSERT_TRUE(preparePDFImageResources(doc, pages, next).has_value());
    // Removing transparency makes every SVG here a raster, q.svg included, even though
    // RasterizeSVG is not set.
    doc.ImageConfig.RemoveTransparency = true;
    auto rasterised = preparePDFImageResources(doc, pages, next);
    ASSERT_TRUE(rasterised.has_value());
    EXPECT_EQ(Entry(rasterised->at("q.svg"), "Subtype"), "/Image");
    const auto fallback = sink->Find("Falling back to SVG rasterization for PDF output");
    ASSERT_EQ(fallback.size(), 1u) << "only the refused SVG, only while vector forms are made";
    EXPECT_EQ(utils::log::FieldText(fallback[0], "id"), "t.svg");
    EXPECT_EQ(utils::log::FieldText(fallback[0], "filename"), "images/img00001");
    EXPECT_NE(utils::log::FindField(fallback[0], "error"), nullptr);
    const auto requested = sink->Find("Rasterizing SVG as requested by configuration");
    // Both SVGs are logged in the second run, in sorted id order, so q.svg comes before t.svg
    // although the page draws it second.
    ASSERT_EQ(requested.size(), 2u);
    EXPECT_EQ(utils::log::FieldText(requested[0], "id"), "q.svg");
}

}  // namespace
}  // namespace zevo::convert::pdf::images
