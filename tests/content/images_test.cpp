/*
 * Checks how the binaries of a book become images whose bytes, type, size and file name suit an
 * output format. Inputs are small fixture files or pictures drawn in memory. Most tests adjust a
 * copy of the shared base settings, run one binary through a harness, and then inspect both the
 * returned image and the entries left in the harness's log sink. Where pixels were rewritten, many
 * tests decode the result again, so that the claimed type has to match the bytes. The later tests
 * compare whole-book preparation with one-by-one calls and try the encoding, fitting and extension
 * helpers directly.
 */
#include "content/images.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "fb2/read.h"
#include "fb2/testing.h"
#include "support/png_file.h"
#include "support/scratch.h"
#include "utils/images/jpeg_quality.h"
#include "utils/images/decode.h"
#include "utils/images/encode.h"
#include "utils/images/resample.h"
#include "utils/images/svg_raster.h"

namespace zevo::content {
namespace {

namespace img = utils::images;
namespace log = utils::log;
using common::OutputFmt;
using fb2::BinaryObject;
using fb2::BrokenImage;
using fb2::FictionBook;
using fb2::InlineImage;

// A missing file is reported by name and the read is still tried, because GoogleTest's fatal
// checks cannot be used in a function that returns a value.
std::string Fixture(const std::string& name) {
    const std::string path = std::string(ZEVO_TEST_FIXTURES) + "/images/" + name;
    EXPECT_TRUE(std::filesystem::is_regular_file(path)) << "missing fixture " << name;
    return zevo::testing::ReadFileBytes(path);
}

// The base that tests copy and change: a 1264x1680 screen at 300 DPI and JPEG quality 75. Many
// expected numbers below come from these values, such as the width 1264 of a rendered SVG or the
// density bytes of a written JPEG, so changing them here breaks those tables.
config::ImagesConfig Cfg() {
    config::ImagesConfig c;
    c.Screen = {1264, 1680, 300};
    c.JPEGQuality = 75;
    return c;
}

// The type is only what the book declares. Several tests pass a wrong or made-up one to show that
// raster images are judged by their bytes.
BinaryObject Bin(std::string id, std::string type, std::string data, bool vignette = false) {
    return BinaryObject{std::move(id), std::move(type), std::move(data), vignette};
}

// An SVG with the given view box: a black frame around a transparent middle.
std::string SVG(int w, int h) {
    // The view box is the only size the drawing states. The PDF row of the SVG table relies on
    // this when it expects 100x50 for SVG(100, 50).
    return fmt::format(
        "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 {0} {1}\">"
        "<rect x=\"0\" y=\"0\" width=\"{0}\" height=\"{1}\" fill=\"none\" stroke=\"#000\" stroke-width=\"1\"/></svg>",
        w, h);
}

// An opaque width x height RGB picture of a horizontal grey ramp, or with colour.
img::Image Picture(int w, int h, bool colour = true) {
    img::Image p(w, h, img::PixelFormat::RGB);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint8_t* px = p.Row(y) + x * 3;
            // The ramp runs from 0 in the first column to 255 in the last. At width 20, column 10
            // gets 10 * 255 / 19 = 134. The max keeps a picture one pixel wide or high from
            // dividing by zero.
            px[0] = static_cast<std::uint8_t>(x * 255 / std::max(1, w - 1));
            // In colour, green follows the row and not the column. Without colour all three
            // samples are equal, so the picture is grey in content but still stored as RGB, which
            // the grey tests below depend on.
            px[1] = colour ? static_cast<std::uint8_t>(y * 255 / std::max(1, h - 1)) : px[0];
            px[2] = px[0];
        }
    return p;
}

// Encodes the colour ramp at the given quality. A failed encoding is reported and gives an empty
// string, so the caller still runs on.
std::string JPEG(int w, int h, int quality) {
    auto j = img::EncodeJPEG(Picture(w, h), quality);
    EXPECT_TRUE(j.has_value());
    return j.value_or("");
}

std::string PNG(const img::Image& p) {
    auto png = img::EncodePNG(p);
    EXPECT_TRUE(png.has_value());
    return png.value_or("");
}

// On failure the error is reported and a 1x1 grey picture comes back, so callers can go on using
// the result. Their size checks then fail as well.
img::DecodedImage MustDecode(const std::string& data) {
    auto d = img::Decode(data);
    EXPECT_TRUE(d.has_value()) << (d ? "" : d.error().Message());
    if (!d) return {img::Image(1, 1, img::PixelFormat::Gray), img::ImageFormat::Png};
    return std::move(*d);
}

// The number of colour components in a JPEG's frame header, 0 when there is none.
int JPEGComponents(std::string_view j) {
    // Starts after the two-byte start marker and hops from segment to segment. The loop condition
    // keeps the furthest byte read, i + 9, inside the data.
    for (std::size_t i = 2; i + 9 < j.size();) {
        if (static_cast<unsigned char>(j[i]) != 0xFF) return 0;
        unsigned m = static_cast<unsigned char>(j[i + 1]);
        std::size_t len = (static_cast<unsigned char>(j[i + 2]) << 8) | static_cast<unsigned char>(j[i + 3]);
        // In a frame header the component count follows the marker (2 bytes), the length (2), the
        // precision (1), the height (2) and the width (2), which puts it at offset 9.
        if (m == 0xC0 || m == 0xC1 || m == 0xC2) return static_cast<unsigned char>(j[i + 9]);
        // The stored length counts its own two bytes but not the marker. A segment at offset 2
        // with length 16 is therefore followed by the next one at 2 + 2 + 16 = 20.
        i += 2 + len;
    }
    return 0;
}

// Gives each run its own logger and the sink it writes to. The sink has to be declared before the
// logger, because members are initialised in declaration order and the logger is built from it.
struct Harness {
    std::shared_ptr<log::MemorySink> sink = std::make_shared<log::MemorySink>();
    log::Logger logger{{sink}};

    BookImage Prepare(const BinaryObject& b, OutputFmt f, const config::ImagesConfig& c, bool cover = false) {
        return PrepareImage(b, f, cover, c, logger);
    }
};

// Runs four 8x8 fixtures through the output formats with default, JPEG-raster and
// embedded-Markdown settings, and checks the type and whether the bytes were touched.
TEST(PrepareImage, RasterOutcomePerFormat) {
    const std::string jpeg = Fixture("jpeg-rgb.jpg");
    const std::string alpha_png = Fixture("png-rgba8.png");
    const std::string gif = Fixture("gif-plain.gif");
    const std::string webp = Fixture("webp-lossy.webp");
    auto jpeg_out = [] {
        auto c = Cfg();
        c.RasterFormat = common::RasterFormatJpeg;
        return c;
    }();
    auto md_embedded = [] {
        auto c = Cfg();
        c.Markdown = common::MarkdownImageModeEmbedded;
        return c;
    }();
    struct Case {
        const char* name;
        OutputFmt format;
        config::ImagesConfig cfg;
        // A reference, so the table copies no image data. The strings it refers to are locals of
        // the test and outlive the table.
        const std::string& data;
        std::string_view mime, layout;
        bool kept;  // the original bytes pass through
    };
    // WebP stays as it is for EPUB but is rewritten for Kobo. The Kindle formats get JPEG even
    // from a transparent PNG or a GIF. Asking for JPEG rasters does not rewrite what is already
    // JPEG. Only the PDF rows with JPEG rasters fill the layout type, which names the type the
    // picture had before.
    const Case cases[] = {
        {"epub2 jpeg", common::OutputFmtEpub2, Cfg(), jpeg, "image/jpeg", "", true},
        {"epub3 transparent png", common::OutputFmtEpub3, Cfg(), alpha_png, "image/png", "", true},
        {"epub2 gif, jpeg rasters", common::OutputFmtEpub2, jpeg_out, gif, "image/jpeg", "", false},
        {"kepub webp", common::OutputFmtKepub, Cfg(), webp, "image/png", "", false},
        {"kepub webp, jpeg rasters", common::OutputFmtKepub, jpeg_out, webp, "image/jpeg", "", false},
        {"kepub3 jpeg", common::OutputFmtKepub3, Cfg(), jpeg, "image/jpeg", "", true},
        {"epub2 webp", common::OutputFmtEpub2, Cfg(), webp, "image/webp", "", true},
        {"kfx jpeg", common::OutputFmtKfx, Cfg(), jpeg, "image/jpeg", "", true},
        {"kfx transparent png", common::OutputFmtKfx, Cfg(), alpha_png, "image/jpeg", "", false},
        {"azw8 gif", common::OutputFmtAzw8, Cfg(), gif, "image/jpeg", "", false},
        {"pdf gif", common::OutputFmtPdf, Cfg(), gif, "image/gif", "", true},
        {"pdf gif, jpeg rasters", common::OutputFmtPdf, jpeg_out, gif, "image/jpeg", "image/gif", false},
        {"pdf jpeg, jpeg rasters", common::OutputFmtPdf, jpeg_out, jpeg, "image/jpeg", "image/jpeg", true},
        {"md placeholder png", common::OutputFmtMd, Cfg(), alpha_png, "image/png", "", true},
        {"md embedded png", common::OutputFmtMd, md_embedded, alpha_png, "image/jpeg", "", false},
        {"txt webp", common::OutputFmtTxt, Cfg(), webp, "image/webp", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness run;
        // The declared type is one that does not exist, so the expected type can only come from
        // the data.
        BookImage out = run.Prepare(Bin("i", "image/x-whatever", c.data), c.format, c.cfg);
        EXPECT_EQ(out.MimeType, c.mime);
        EXPECT_EQ(out.LayoutMimeType, c.layout);
        EXPECT_EQ(out.Dim.Width, 8);
        EXPECT_EQ(out.Dim.Height, 8);
        if (c.kept) {
            EXPECT_EQ(out.Data, c.data);
            continue;
        }
        // Data and MimeType agree; written JPEGs carry our density segment.
        img::DecodedImage d = MustDecode(out.Data);
        EXPECT_EQ(img::FormatMimeType(d.format), c.mime);
        EXPECT_EQ(d.image.Width(), 8);
        if (d.format == img::ImageFormat::Jpeg) {
            // Bytes 2 and 3 directly follow the start marker, so this asks for the APP0 marker to
            // be the first segment.
            EXPECT_EQ(out.Data.substr(2, 2), "\xFF\xE0");
        }
    }
}

// A binary marked as prepared is taken as it is, even as a cover that would be
// resized to the screen or a PNG that a Kindle format writes as JPEG.
TEST(PrepareImage, PreparedBinaryPassesThrough) {
    auto cfg = Cfg();
    cfg.Cover.Resize = common::ImageResizeModeStretch;
    for (const char* fixture : {"jpeg-rgb.jpg", "png-rgba8.png"}) {
        SCOPED_TRACE(fixture);
        // The declared type has to be the true one here, because a prepared binary's type is taken
        // over unchanged. The first letter of the fixture name selects it.
        BinaryObject bin = Bin("c", std::string("image/") + (fixture[0] == 'j' ? "jpeg" : "png"), Fixture(fixture));
        bin.Prepared = true;
        Harness run;
        BookImage out = run.Prepare(bin, common::OutputFmtKfx, cfg, true);
        EXPECT_EQ(out.Data, bin.Data);
        EXPECT_EQ(out.MimeType, bin.ContentType);
        // The size is still filled in, although the bytes are neither changed nor mentioned in the
        // log.
        EXPECT_EQ(out.Dim.Width, 8);
        EXPECT_EQ(out.Dim.Height, 8);
        EXPECT_TRUE(run.sink->Entries().empty());
    }
}

TEST(PrepareImage, TransparencyIsFlattenedOntoWhite) {
    struct Case {
        const char* name;
        std::string fixture;
        OutputFmt format;
        bool remove;
        std::string_view mime;
    };
    // The Kindle row has the setting off and is flattened all the same, since its output is JPEG.
    // The EPUB rows are flattened because the setting asks for it, and they come out as PNG
    // whatever they were.
    const Case cases[] = {
        {"kfx png", "png-rgba8.png", common::OutputFmtKfx, false, "image/jpeg"},
        {"epub gif", "gif-transparent.gif", common::OutputFmtEpub2, true, "image/png"},
        {"epub webp", "webp-alpha.webp", common::OutputFmtEpub2, true, "image/png"},
        {"epub palette png", "png-palette-trns.png", common::OutputFmtEpub2, true, "image/png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto cfg = Cfg();
        cfg.RemoveTransparency = c.remove;
        Harness run;
        BookImage out = run.Prepare(Bin("t", "image/png", Fixture(c.fixture)), c.format, cfg);
        EXPECT_EQ(out.MimeType, c.mime);
        img::DecodedImage d = MustDecode(out.Data);
        EXPECT_TRUE(d.image.IsOpaque());
        // In these 8x8 fixtures (6, 1) lies in the transparent quadrant and (1, 1) in a red one.
        // The limits leave some room because the JPEG row is lossy: nearly white and clearly red
        // are enough.
        img::RGBA8 hole = d.image.At(6, 1), red = d.image.At(1, 1);
        EXPECT_GE(std::min({hole.r, hole.g, hole.b}), 240) << "transparent quadrant is white";
        EXPECT_GE(red.r, 200);
        EXPECT_LE(red.g, 60);
        EXPECT_EQ(run.sink->Find("Removing image transparency").size(), 1u);
    }
    // Opaque images are left alone, bytes and all.
    auto cfg = Cfg();
    cfg.RemoveTransparency = true;
    const std::string opaque = Fixture("png-rgb8.png");
    Harness run;
    EXPECT_EQ(run.Prepare(Bin("o", "image/png", opaque), common::OutputFmtEpub2, cfg).Data, opaque);
    // For pdf with JPEG rasters the layout type tells the writer it was flattened.
    cfg.RasterFormat = common::RasterFormatJpeg;
    BookImage gif = run.Prepare(Bin("g", "image/gif", Fixture("gif-transparent.gif")), common::OutputFmtPdf, cfg);
    EXPECT_EQ(gif.MimeType, "image/jpeg");
    // Without flattening, the same route gives a GIF the layout type "image/gif", as the format
    // table above shows. The flattened picture counts as PNG, while the written bytes are JPEG in
    // both cases.
    EXPECT_EQ(gif.LayoutMimeType, "image/png");
}

// Each binary is declared as something it is not. The map key stays the book's ID, even a
// misleading one such as "a.jpg", while the type and the extension of the file name follow the
// data. The bytes of a.jpg are not rewritten just because its label was wrong.
TEST(PrepareImage, DecodesByContentNotDeclaredType) {
    const std::string png = Fixture("png-rgb8.png");
    Harness run;
    BookImages images;
    FictionBook book;
    book.Binaries.push_back(Bin("a.jpg", "image/jpeg", png));
    book.Binaries.push_back(Bin("b.png", "image/png", Fixture("jpeg-rgb.jpg")));
    book.Binaries.push_back(Bin("c.bmp", "image/png", Fixture("bmp-rgb24.bmp")));
    book.Binaries.push_back(Bin("d.tif", "image/png", Fixture("tiff-rgb.tif")));
    images = PrepareImages(book, common::OutputFmtEpub2, Cfg(), run.logger);
    ASSERT_EQ(images.size(), 4u);
    EXPECT_EQ(images["a.jpg"]->MimeType, "image/png");
    EXPECT_EQ(images["a.jpg"]->Filename, "images/img00001.png");
    EXPECT_EQ(images["a.jpg"]->Data, png);
    EXPECT_EQ(images["b.png"]->MimeType, "image/jpeg");
    EXPECT_EQ(images["b.png"]->Filename, "images/img00002.jpg");
    EXPECT_EQ(images["c.bmp"]->MimeType, "image/bmp");
    EXPECT_EQ(images["c.bmp"]->Filename, "images/img00003.bmp");
    EXPECT_EQ(images["d.tif"]->MimeType, "image/tiff");
    EXPECT_EQ(images["d.tif"]->Filename, "images/img00004.tiff");
}

TEST(PrepareImage, CoverResizeModes) {
    // Builds settings for a small 40x60 screen, so that the expected sizes in the table can be
    // worked out by hand.
    auto screen = [](common::ImageResizeMode mode) {
        auto c = Cfg();
        c.Screen = {40, 60, 300};
        c.Cover.Resize = mode;
        return c;
    };
    const std::string wide = PNG(Picture(20, 10));   // lower and wider than the screen
    const std::string tall = PNG(Picture(20, 80));   // higher than the screen
    struct Case {
        const char* name;
        common::ImageResizeMode mode;
        const std::string& data;
        std::int64_t w, h;
        bool kept;
    };
    // The 20x10 cover grows by 60 / 10 = 6 under keepAR and becomes 120x60, wider than the screen,
    // because only the height counts there. Fit takes the smaller ratio: min(40 / 20, 60 / 10) = 2
    // gives 40x20, and for 20x80 min(2, 0.75) gives 15x60. Stretch ignores the proportions.
    const Case cases[] = {
        {"none", common::ImageResizeModeNone, wide, 20, 10, true},
        {"keepAR enlarges", common::ImageResizeModeKeepAR, wide, 120, 60, false},
        {"keepAR never shrinks", common::ImageResizeModeKeepAR, tall, 20, 80, true},
        {"stretch", common::ImageResizeModeStretch, wide, 40, 60, false},
        {"fit wide to the width", common::ImageResizeModeFit, wide, 40, 20, false},
        {"fit tall to the height", common::ImageResizeModeFit, tall, 15, 60, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness run;
        BookImage out = run.Prepare(Bin("cover", "image/png", c.data), common::OutputFmtEpub2, screen(c.mode), true);
        EXPECT_EQ(out.Dim.Width, c.w);
        EXPECT_EQ(out.Dim.Height, c.h);
        if (c.kept) {
            EXPECT_EQ(out.Data, c.data);
            continue;
        }
        img::DecodedImage d = MustDecode(out.Data);
        EXPECT_EQ(d.image.Width(), c.w);
        EXPECT_EQ(d.image.Height(), c.h);
    }
    // A changed GIF cover is written as PNG, the same image of the new size.
    Harness run;
    BookImage gif = run.Prepare(Bin("cover", "image/gif", Fixture("gif-plain.gif")), common::OutputFmtEpub2,
                                screen(common::ImageResizeModeStretch), true);
    EXPECT_EQ(gif.MimeType, "image/png");
    EXPECT_EQ(MustDecode(gif.Data).image.Width(), 40);
    // A cover is never scaled by scale_factor.
    auto scaled = screen(common::ImageResizeModeNone);
    scaled.ScaleFactor = 0.5;
    EXPECT_EQ(run.Prepare(Bin("cover", "image/png", wide), common::OutputFmtEpub2, scaled, true).Data, wide);
    // A grey picture held in colour comes out grey wherever it is written as grey: as
    // PNG, and as JPEG under optimize (one component); without optimize the JPEG keeps
    // three. The samples are those of the picture resized in colour.
    const img::Image grey = Picture(20, 10, false);
    // The reference for the comparison below, resized as RGB. The samples are compared for
    // equality, so the filter named here has to be the one used for covers.
    auto enlarged = img::Resize(grey, 120, 60, img::ResampleFilter::Lanczos);
    ASSERT_TRUE(enlarged);
    auto keep_ar = screen(common::ImageResizeModeKeepAR);
    zevo::testing::PNGSpec rgb_grey;  // an RGB file, not a grey one
    rgb_grey.width = 20;
    rgb_grey.height = 10;
    // Each row is copied as 60 bytes, 20 pixels of three samples. MakePNG then stores them as RGB,
    // so the file itself does not say that the picture is grey.
    for (int y = 0; y < 10; ++y) rgb_grey.rows.insert(rgb_grey.rows.end(), grey.Row(y), grey.Row(y) + 60);
    BookImage png = run.Prepare(Bin("cover", "image/png", zevo::testing::MakePNG(rgb_grey)), common::OutputFmtEpub2,
                                keep_ar, true);
    const img::DecodedImage back = MustDecode(png.Data);
    // Being grey has to be found out from the samples, as the source file was RGB.
    EXPECT_EQ(back.image.Format(), img::PixelFormat::Gray);
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 120; ++x) ASSERT_EQ(back.image.At(x, y), enlarged->At(x, y)) << x << "," << y;
    for (bool optimize : {true, false}) {
        auto c = keep_ar;
        c.Optimize = optimize;
        // A JPEG with three components whose colours are all grey.
        img::Image rgb(20, 10, img::PixelFormat::RGB);
        // Setting all three samples to 128 gives a neutral grey, so the JPEG encoded from it keeps
        // three components with no colour in them.
        for (int y = 0; y < 10; ++y)
            for (int x = 0; x < 20; ++x) std::memset(rgb.Row(y) + x * 3, 128, 3);
        const std::string jpeg = img::EncodeJPEG(rgb, 90).value_or("");
        // Confirms the premise: if the source already had one component, the comparison below
        // would say nothing about the optimize setting.
        ASSERT_EQ(JPEGComponents(jpeg), 3);
        BookImage out = run.Prepare(Bin("cover", "image/jpeg", jpeg), common::OutputFmtEpub2, c, true);
        EXPECT_EQ(JPEGComponents(out.Data), optimize ? 1 : 3) << optimize;
        EXPECT_EQ(out.Dim.Height, 60);
    }
}

// Plain text and placeholder Markdown show image names only: every image gets the type
// Markdown with image files would give it (so the same file name), but keeps its bytes.
TEST(PrepareImage, NameOnlyFormatsDoNoPixelWork) {
    // Sets every option that could lead to pixel work, so that each case below can switch on just
    // one of them.
    auto cfg = [](common::ImageResizeMode resize, double scale, bool transparency, common::MarkdownImageMode md) {
        auto c = Cfg();
        c.Screen = {40, 60, 300};
        c.Cover.Resize = resize;
        c.ScaleFactor = scale;
        c.RemoveTransparency = transparency;
        c.Markdown = md;
        return c;
    };
    const std::string big_jpeg = JPEG(8, 8, 98);  // above the quality asked for: re-encoded
    const std::string gif = Fixture("gif-plain.gif");
    const std::string clear_gif = Fixture("gif-transparent.gif");
    const std::string png = Fixture("png-rgb8.png");
    struct Case {
        const char* name;
        const std::string& data;
        bool cover;
        common::ImageResizeMode resize;
        double scale;
        bool transparency;
        std::string_view mime;
    };
    const Case cases[] = {
        {"stretched gif cover", gif, true, common::ImageResizeModeStretch, 1, false, "image/png"},
        {"gif cover kept", gif, true, common::ImageResizeModeNone, 1, false, "image/gif"},
        {"keepAR cover higher than the screen", png, true, common::ImageResizeModeKeepAR, 1, false, "image/png"},
        {"scaled gif", gif, false, common::ImageResizeModeNone, 0.5, false, "image/png"},
        {"transparent gif flattened", clear_gif, false, common::ImageResizeModeNone, 1, true, "image/png"},
        {"re-encoded jpeg", big_jpeg, false, common::ImageResizeModeNone, 1, false, "image/jpeg"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness run;
        const BinaryObject bin = Bin("i", "image/x-whatever", c.data);
        // The same binary prepared for Markdown with separate image files serves as the reference.
        // The two name-only formats have to report its type, because the file name is made from
        // it.
        const BookImage full = run.Prepare(
            bin, common::OutputFmtMd, cfg(c.resize, c.scale, c.transparency, common::MarkdownImageModeExternal), c.cover);
        EXPECT_EQ(full.MimeType, c.mime);
        for (OutputFmt f : {common::OutputFmtTxt, common::OutputFmtMd}) {
            const BookImage named = run.Prepare(
                bin, f, cfg(c.resize, c.scale, c.transparency, common::MarkdownImageModePlaceholder), c.cover);
            EXPECT_EQ(named.MimeType, full.MimeType) << common::String(f);
            // Type and bytes may disagree here: a stretched GIF cover is called "image/png" while
            // its data is still the GIF. That holds only for formats that show the name and never
            // write the data.
            EXPECT_EQ(named.Data, c.data) << common::String(f);
        }
    }
    // A broken image is still found out, and named as the placeholder.
    Harness run;
    // Leaving the pixels alone does not mean skipping the check of the data: bytes that are no
    // image are still replaced.
    const BookImage broken = run.Prepare(Bin("b", "image/png", "not an image"), common::OutputFmtTxt, Cfg());
    EXPECT_EQ(broken.Data, BrokenImage());
}

TEST(PrepareImage, ScaleFactorResizesOtherImages) {
    struct Case {
        double factor;
        int h;
        std::int64_t want_w, want_h;
    };
    // The height is computed first and cut to a whole number, and the width follows from it. With
    // 0.33, 40 * 0.33 = 13.2 gives 13 rows, and 20 * 13 / 40 = 6.5 rounds to 7. With 0.1, half a
    // row becomes one, and the width is 20 * 1 / 5 = 4.
    const Case cases[] = {
        {0.5, 40, 10, 20},  // 20x40 -> half
        {1.5, 40, 30, 60},
        {0.33, 40, 7, 13},  // 13.2 truncated; the width follows
        {0.1, 5, 4, 1},     // truncates to 0: one row stays
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.factor);
        auto cfg = Cfg();
        cfg.ScaleFactor = c.factor;
        Harness run;
        BookImage out = run.Prepare(Bin("i", "image/png", PNG(Picture(20, c.h))), common::OutputFmtEpub2, cfg);
        EXPECT_EQ(out.Dim.Width, c.want_w);
        EXPECT_EQ(out.Dim.Height, c.want_h);
        EXPECT_EQ(MustDecode(out.Data).image.Height(), c.want_h);
        EXPECT_EQ(out.MimeType, "image/png");
    }
    // A factor of 1 changes nothing.
    auto cfg = Cfg();
    cfg.ScaleFactor = 1;
    const std::string jpeg = Fixture("jpeg-rgb.jpg");
    Harness run;
    // Comparing the bytes shows that the image was not even encoded again, which equal pixels
    // would not prove for a JPEG.
    EXPECT_EQ(run.Prepare(Bin("i", "image/jpeg", jpeg), common::OutputFmtEpub2, cfg).Data, jpeg);
}

// Follows one set of options, optimize with quality 80, over JPEGs above and below that quality, a
// grey PNG for Kindle, and one PNG for two formats.
TEST(PrepareImage, OptimizeReencodesOnlyWhatItGains) {
    auto cfg = Cfg();
    cfg.Optimize = true;
    cfg.JPEGQuality = 80;
    Harness run;
    // Saved at 95: re-encoded at 80 with a JFIF segment at the screen's density.
    const std::string high = Fixture("jpeg-rgb.jpg");
    BookImage out = run.Prepare(Bin("hi", "image/jpeg", high), common::OutputFmtEpub2, cfg);
    EXPECT_NE(out.Data, high);
    EXPECT_EQ(out.Data.substr(2, 2), "\xFF\xE0");
    // In a JFIF segment right after the start marker, the density unit is at offset 13, followed
    // by two bytes for each direction. 0x012C is 300.
    EXPECT_EQ(out.Data.substr(13, 5), std::string("\x01\x01\x2C\x01\x2C", 5));  // px/inch, 300 x 300
    auto q = img::jpegquality::Reader::NewFromBytes(out.Data);
    ASSERT_TRUE(q.has_value());
    EXPECT_EQ(q->Quality(), 80);
    ASSERT_EQ(run.sink->Find("JPEG quality level higher than requested, reencoding...").size(), 1u);
    // Saved at 70: kept byte for byte, no JFIF segment added.
    const std::string low = JPEG(16, 16, 70);
    // A quality below the one asked for is never raised, since encoding again would cost detail
    // and could add bytes.
    EXPECT_EQ(run.Prepare(Bin("lo", "image/jpeg", low), common::OutputFmtEpub2, cfg).Data, low);
    auto skipped = run.sink->Find("JPEG quality level already lower than requested, skipping...");
    ASSERT_EQ(skipped.size(), 1u);
    EXPECT_EQ(log::FieldText(skipped[0], "id"), "lo");
    // A grey picture in colour layout becomes a one-component JPEG.
    BookImage grey = run.Prepare(Bin("g", "image/png", PNG(Picture(8, 8, false))), common::OutputFmtKfx, cfg);
    // The picture was stored as RGB with equal samples, so a single component shows that grey was
    // recognised from the content.
    EXPECT_EQ(JPEGComponents(grey.Data), 1);
    // PNG is re-encoded for EPUB (same pixels) but not for pdf.
    const std::string png = Fixture("png-rgb8.png");
    BookImage epub = run.Prepare(Bin("p", "image/png", png), common::OutputFmtEpub2, cfg);
    EXPECT_NE(epub.Data, png);
    EXPECT_EQ(MustDecode(epub.Data).image.At(1, 1), MustDecode(png).image.At(1, 1));
    EXPECT_EQ(run.Prepare(Bin("p", "image/png", png), common::OutputFmtPdf, cfg).Data, png);
    EXPECT_EQ(run.sink->Find("Skipping non-JPEG source image optimization for output format").size(), 1u);
}

// A picture that only the optimisation touches is recompressed as what it is (a
// palette stays a palette, grey stays grey, the depth stays) and never comes out
// larger than the book has it: the book's own bytes stay where nothing is gained.
TEST(PrepareImage, OptimisationNeverEnlargesAPicture) {
    using zevo::testing::MakePNG;
    using zevo::testing::PNGSpec;
    // Describes one PNG by the numbers of its header: colour type 0 is grey, 2 RGB, 3 palette and
    // 4 grey with alpha. The last two fields count palette entries and the transparent ones among
    // them, and zero leaves the chunk out.
    struct Kind {
        const char* name;
        int colour, depth, palette = 0, transparent = 0;
    };
    const Kind kinds[] = {
        {"palette", 3, 8, 120},         {"palette with transparency", 3, 8, 60, 5},
        {"1-bit palette", 3, 1, 2},     {"2-bit palette", 3, 2, 4},
        {"4-bit palette", 3, 4, 16, 1}, {"grey", 0, 8},
        {"grey and alpha", 4, 8},       {"16-bit RGB", 2, 16},
    };
    // Writes the same picture in two ways. The tidy one uses compression level 9. The careless one
    // stores the data uncompressed and adds a text chunk, so there is plenty to gain.
    auto png = [](const Kind& k, bool careless) {
        PNGSpec s;
        s.width = 97;
        s.height = 61;
        s.colour = k.colour;
        s.depth = k.depth;
        s.level = careless ? 0 : 9;
        if (k.palette) s.chunks.push_back({"PLTE", zevo::testing::PNGPalette(k.palette)});
        // Gives the first entries of the palette an alpha of 64 out of 255. Entries beyond the
        // chunk are opaque by the PNG rules.
        if (k.transparent) s.chunks.push_back({"tRNS", std::string(static_cast<std::size_t>(k.transparent), '\x40')});
        // The length has to be given because the keyword and the text are separated by a zero
        // byte, at which an ordinary string constructor would stop.
        if (careless) s.chunks.push_back({"tEXt", std::string("Comment\0written without care", 29)});
        // The pattern is limited to the number of palette entries, so that no pixel refers to a
        // colour that the palette lacks.
        s.rows = zevo::testing::PNGPatternRows(s, k.palette ? k.palette : 256);
        return MakePNG(s);
    };
    auto cfg = Cfg();
    cfg.Optimize = true;
    for (const Kind& k : kinds)
        for (bool careless : {false, true}) {
            SCOPED_TRACE(::testing::Message() << k.name << (careless ? ", stored data and a text chunk" : ""));
            const std::string in = png(k, careless);
            Harness run;
            const BookImage out = run.Prepare(Bin("p", "image/png", in), common::OutputFmtEpub2, cfg);
            EXPECT_EQ(out.MimeType, "image/png");
            // Equality is allowed on purpose: a tidy file may have nothing left to gain, and then
            // its own bytes come back.
            EXPECT_LE(out.Data.size(), in.size());
            if (careless) {
                EXPECT_LT(out.Data.size(), in.size() * 3 / 4);
            }
            // The header data starts at byte 16, after the signature (8), the chunk length (4) and
            // the chunk name (4). Width and height take 8 more, so bit depth and colour type are
            // at 24 and 25.
            EXPECT_EQ(out.Data.substr(24, 2), in.substr(24, 2)) << "bit depth and colour type";
            const img::DecodedImage a = MustDecode(out.Data), b = MustDecode(in);
            ASSERT_EQ(a.image.Format(), b.image.Format());
            EXPECT_EQ(out.Dim.Width, b.image.Width());
            EXPECT_EQ(out.Dim.Height, b.image.Height());
            for (int y = 0; y < b.image.Height(); ++y)
                for (int x = 0; x < b.image.Width(); ++x) ASSERT_EQ(a.image.At(x, y), b.image.At(x, y)) << x << "," << y;
        }

    // An animated PNG would lose its frames: it is kept as it is.
    PNGSpec anim;
    anim.width = anim.height = 32;
    anim.level = 0;
    // The acTL chunk announces 2 frames and marks the file as animated. Stored data and a text
    // chunk would make it easy to shrink, so keeping every byte is not due to a lack of gain. Both
    // strings hold zero bytes and need explicit lengths.
    anim.chunks = {{"acTL", std::string("\0\0\0\x02\0\0\0\0", 8)}, {"tEXt", std::string("a\0b", 3)}};
    anim.rows = zevo::testing::PNGPatternRows(anim);
    const std::string animated = MakePNG(anim);
    Harness run;
    EXPECT_EQ(run.Prepare(Bin("a", "image/png", animated), common::OutputFmtEpub2, cfg).Data, animated);

    // A JPEG above the quality asked for is re-encoded when that makes it smaller, and
    // kept byte for byte when it does not; one below is kept.
    const std::string large = JPEG(96, 96, 98);
    BookImage out = run.Prepare(Bin("j", "image/jpeg", large), common::OutputFmtEpub2, cfg);
    EXPECT_LT(out.Data.size(), large.size());
    EXPECT_EQ(img::jpegquality::Reader::NewFromBytes(out.Data)->Quality(), 75);
    auto close = cfg;
    // With 99 asked for, a JPEG saved at 100 still qualifies for encoding. At 8x8 the result is
    // not smaller, so the attempt is dropped and logged.
    close.JPEGQuality = 99;
    const std::string tiny = JPEG(8, 8, 100);
    out = run.Prepare(Bin("t", "image/jpeg", tiny), common::OutputFmtEpub2, close);
    EXPECT_EQ(out.Data, tiny);
    EXPECT_EQ(run.sink->Find("Recompressed image is not smaller, keeping the original").size(), 1u);
    const std::string low = JPEG(96, 96, 60);
    EXPECT_EQ(run.Prepare(Bin("l", "image/jpeg", low), common::OutputFmtEpub2, cfg).Data, low);
}

// Data that cannot be decoded, or a resize that cannot be done, gives the broken-image picture
// instead of an error. That picture is an SVG and then goes through the SVG rules of the format,
// which is why its final type differs between the cases.
TEST(PrepareImage, FailuresSubstituteThePlaceholder) {
    const BinaryObject bad = Bin("bad", "image/jpeg", "not an image at all");
    {
        // epub2: the placeholder stays SVG with its natural size.
        Harness run;
        BookImage out = run.Prepare(bad, common::OutputFmtEpub2, Cfg());
        EXPECT_EQ(out.Data, BrokenImage());
        EXPECT_EQ(out.MimeType, "image/svg+xml");
        EXPECT_EQ(mimeToExt(out.MimeType), "svg");
        // Passing zero for both target sizes gives the drawing's natural size, which the EPUB
        // result has to carry.
        auto natural = img::SVGImageSize(BrokenImage(), 0, 0);
        ASSERT_TRUE(natural.has_value());
        EXPECT_EQ(out.Dim.Width, natural->width);
        EXPECT_EQ(out.Dim.Height, natural->height);
        auto warn = run.sink->Find("Unable to decode image");
        ASSERT_EQ(warn.size(), 1u);
        EXPECT_EQ(warn[0].level, log::Level::Warn);
        EXPECT_EQ(log::FieldText(warn[0], "id"), "bad");
        EXPECT_EQ(log::FieldText(warn[0], "content-type"), "image/jpeg");
        // A decoding failure has a cause, so the entry must have an error field. The resize
        // failure at the end of this test must not have one.
        EXPECT_NE(log::FindField(warn[0], "error"), nullptr);
        EXPECT_EQ(run.sink->Find("Substituting image with broken placeholder").size(), 1u);
    }
    struct Case {
        const char* name;
        OutputFmt format;
        bool cover, rasterize;
        common::RasterFormat raster;
        std::string_view mime;
    };
    // For Kindle only the cover has to become JPEG, and other placeholders stay vector. For EPUB
    // it depends on the rasterize option, and the raster format then chooses between PNG and JPEG.
    // Embedded Markdown gets JPEG without that option.
    const Case cases[] = {
        {"kfx cover", common::OutputFmtKfx, true, false, common::RasterFormatAuto, "image/jpeg"},
        {"kfx other", common::OutputFmtKfx, false, false, common::RasterFormatAuto, "image/svg+xml"},
        {"epub rasterize", common::OutputFmtEpub2, false, true, common::RasterFormatAuto, "image/png"},
        {"epub rasterize jpeg", common::OutputFmtEpub2, false, true, common::RasterFormatJpeg, "image/jpeg"},
        {"md embedded", common::OutputFmtMd, false, false, common::RasterFormatAuto, "image/jpeg"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto cfg = Cfg();
        cfg.RasterizeSVG = c.rasterize;
        cfg.RasterFormat = c.raster;
        // Set for every row, but it matters only to the Markdown one.
        cfg.Markdown = common::MarkdownImageModeEmbedded;
        Harness run;
        BookImage out = run.Prepare(bad, c.format, cfg, c.cover);
        EXPECT_EQ(out.MimeType, c.mime);
        EXPECT_FALSE(out.BuiltinVignette);
        if (c.mime != "image/svg+xml") {
            EXPECT_EQ(img::FormatMimeType(MustDecode(out.Data).format), c.mime);
        }
    }
    // A resize beyond the raster limit fails too, without a cause to report.
    auto cfg = Cfg();
    // The source is a valid 8x8 PNG, so decoding succeeds and only the stretch to 9000x9000 fails.
    // No huge test file is needed.
    cfg.Screen = {9000, 9000, 300};
    cfg.Cover.Resize = common::ImageResizeModeStretch;
    Harness run;
    BookImage out = run.Prepare(Bin("c", "image/png", Fixture("png-rgb8.png")), common::OutputFmtEpub2, cfg, true);
    EXPECT_EQ(out.Data, BrokenImage());
    auto warn = run.sink->Find("Unable to resize image");
    ASSERT_EQ(warn.size(), 1u);
    EXPECT_EQ(log::FindField(warn[0], "error"), nullptr);
}

// With this option a failure keeps the book's own bytes and declared type, even for a Kindle cover
// that would otherwise become JPEG. The width stays 0 because nothing was decoded, and no
// placeholder is logged.
TEST(PrepareImage, UseBrokenKeepsTheOriginalBytes) {
    auto cfg = Cfg();
    cfg.UseBroken = true;
    Harness run;
    BookImage out = run.Prepare(Bin("bad", "image/jpeg", "garbage"), common::OutputFmtKfx, cfg, true);
    EXPECT_EQ(out.Data, "garbage");
    EXPECT_EQ(out.MimeType, "image/jpeg");
    EXPECT_EQ(out.Dim.Width, 0);
    EXPECT_TRUE(run.sink->Find("Substituting image with broken placeholder").empty());
    // A Kobo WebP whose resize fails keeps its WebP bytes and says so.
    cfg.Screen = {9000, 9000, 300};
    cfg.Cover.Resize = common::ImageResizeModeStretch;
    const std::string webp = Fixture("webp-lossy.webp");
    // Kobo output normally turns WebP into PNG. When the resize fails first, the bytes stay WebP,
    // so the type must say WebP too. The width is 8 because this file did decode.
    BookImage kept = run.Prepare(Bin("w", "image/webp", webp), common::OutputFmtKepub, cfg, true);
    EXPECT_EQ(kept.Data, webp);
    EXPECT_EQ(kept.MimeType, "image/webp");
    EXPECT_EQ(kept.Dim.Width, 8);
}

TEST(PrepareImage, SVGOutcomePerFormat) {
    const std::string svg = SVG(100, 50);
    struct Case {
        const char* name;
        OutputFmt format;
        bool cover, rasterize, remove;
        common::RasterFormat raster;
        double scale;
        std::string_view mime;
        std::int64_t w, h;
    };
    // A rendered SVG takes the screen width: 100x50 becomes 1264 wide and 50 * 1264 / 100 = 632
    // high, and a factor of 0.5 halves both. The cover and PDF rows ignore the factor, and PDF
    // keeps the natural 100x50. EPUB vectors pass through without a size. A Kindle vector scaled
    // to almost nothing is drawn as a 2x1 JPEG.
    const Case cases[] = {
        {"epub kept", common::OutputFmtEpub2, false, false, true, common::RasterFormatAuto, 0, "image/svg+xml", 0, 0},
        {"epub rasterized", common::OutputFmtEpub3, false, true, false, common::RasterFormatAuto, 0.5, "image/png", 632,
         316},
        {"epub rasterized jpeg", common::OutputFmtEpub2, false, true, false, common::RasterFormatJpeg, 0, "image/jpeg",
         1264, 632},
        {"kfx vector", common::OutputFmtKfx, false, false, false, common::RasterFormatAuto, 0, "image/svg+xml", 1264,
         632},
        {"kfx vector scaled", common::OutputFmtKfx, false, false, false, common::RasterFormatAuto, 0.5, "image/svg+xml",
         632, 316},
        {"kfx vector scaled below a pixel", common::OutputFmtKfx, false, false, false, common::RasterFormatAuto, 0.001,
         "image/jpeg", 2, 1},
        {"kfx no transparency", common::OutputFmtKfx, false, false, true, common::RasterFormatAuto, 0, "image/jpeg",
         1264, 632},
        {"kfx cover", common::OutputFmtKfx, true, false, false, common::RasterFormatAuto, 0.5, "image/jpeg", 1264, 632},
        {"pdf natural size", common::OutputFmtPdf, false, true, false, common::RasterFormatAuto, 0.5, "image/png", 100,
         50},
        {"md embedded", common::OutputFmtMd, false, false, false, common::RasterFormatAuto, 0, "image/jpeg", 1264, 632},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto cfg = Cfg();
        cfg.RasterizeSVG = c.rasterize;
        cfg.RemoveTransparency = c.remove;
        cfg.RasterFormat = c.raster;
        cfg.ScaleFactor = c.scale;
        cfg.Markdown = common::MarkdownImageModeEmbedded;
        Harness run;
        // The declared type is in mixed case. It is still recognised as SVG, and a vector result
        // reports it in lower case.
        BookImage out = run.Prepare(Bin("s", "image/SVG+XML", svg), c.format, cfg, c.cover);
        EXPECT_EQ(out.MimeType, c.mime);
        EXPECT_EQ(out.Dim.Width, c.w);
        EXPECT_EQ(out.Dim.Height, c.h);
        if (c.mime == "image/svg+xml") {
            EXPECT_EQ(out.Data, svg);
            continue;
        }
        img::DecodedImage d = MustDecode(out.Data);
        EXPECT_EQ(img::FormatMimeType(d.format), c.mime);
        EXPECT_EQ(d.image.Width(), c.w);
        EXPECT_EQ(d.image.Height(), c.h);
    }
    // Rendered PNG keeps the transparent middle unless transparency is removed.
    auto cfg = Cfg();
    cfg.RasterizeSVG = true;
    Harness run;
    EXPECT_FALSE(MustDecode(run.Prepare(Bin("s", "image/svg+xml", svg), common::OutputFmtEpub2, cfg).Data)
                     .image.IsOpaque());
    cfg.RemoveTransparency = true;
    EXPECT_TRUE(MustDecode(run.Prepare(Bin("s", "image/svg+xml", svg), common::OutputFmtEpub2, cfg).Data)
                    .image.IsOpaque());
    // Both calls above drew the SVG, and this message appears once for each.
    EXPECT_EQ(run.sink->Find("Rasterizing SVG as requested by configuration").size(), 2u);
    // An SVG that does not parse fails as "parse" when kept as vector.
    BookImage bad = run.Prepare(Bin("x", "image/svg+xml", "<svg"), common::OutputFmtKfx, Cfg());
    EXPECT_EQ(bad.Data, BrokenImage());
    EXPECT_EQ(run.sink->Find("Unable to parse image").size(), 1u);
}

TEST(RasterizeSVG, ThickensBuiltinVignettesForJPEGOutput) {
    // A hairline that a Kindle rendering at screen width would all but lose.
    const std::string line =
        "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 1264 40\">"
        "<path d=\"M0 20H1264\" stroke=\"#000\" stroke-width=\"2\"/></svg>";
    // Counts the dark pixels down column 600, which measures the thickness of the horizontal line.
    // The drawing is 1264 wide like the screen, so its units map to pixels one to one.
    auto dark_rows = [](const BookImage& out) {
        img::DecodedImage d = MustDecode(out.Data);
        int rows = 0;
        for (int y = 0; y < d.image.Height(); ++y) rows += d.image.At(600, y).r < 128;
        return rows;
    };
    Harness run;
    BookImage plain = RasterizeSVG(Bin("v", "image/svg+xml", line), common::OutputFmtKfx, false, Cfg(), run.logger);
    BookImage vignette =
        RasterizeSVG(Bin("v", "image/svg+xml", line, true), common::OutputFmtKfx, false, Cfg(), run.logger);
    EXPECT_TRUE(vignette.BuiltinVignette);
    EXPECT_EQ(vignette.MimeType, "image/jpeg");
    // A stroke 2 wide centred on y = 20 covers rows 19 and 20. With the vignette flag the same
    // drawing gives 8 rows.
    EXPECT_EQ(dark_rows(plain), 2);
    EXPECT_EQ(dark_rows(vignette), 8);
}

// With the built-in image settings the placeholders' JPEG rasters are built in: they
// must be what drawing them gives, byte for byte, with the same log; other settings, a
// scaled not-found placeholder or the cover draw them.
TEST(RasterizeSVG, ReadyMadePlaceholdersMatchTheDrawing) {
    // These four changes, with the base screen, make up the settings under which the stored
    // rasters apply. Changing one of them sends the placeholder through the drawing code.
    config::ImagesConfig builtin = Cfg();
    builtin.JPEGQuality = 95;
    builtin.Optimize = true;
    builtin.Cover.Resize = common::ImageResizeModeStretch;
    const struct {
        const char* file;
        std::string_view svg;
    } placeholders[] = {{"broken.jpg", BrokenImage()}, {"not-found.jpg", fb2::NotFoundImage()}};
    // Reduces each log entry to its message and id, so that two runs can be compared as plain
    // lists.
    auto entries = [](const Harness& run) {
        std::vector<std::string> out;
        for (const log::Entry& e : run.sink->Entries()) out.push_back(e.message + " " + log::FieldText(e, "id"));
        return out;
    };
    for (const auto& p : placeholders) {
        SCOPED_TRACE(p.file);
        const BinaryObject bin = Bin("ph", "image/svg+xml", std::string(p.svg));
        for (OutputFmt format : {common::OutputFmtKfx, common::OutputFmtAzw8}) {
            Harness ready_run, drawn_run;
            const BookImage ready = RasterizeSVG(bin, format, false, builtin, ready_run.logger);
            // DrawSVG draws the picture itself, so it serves as the reference for what
            // RasterizeSVG returns.
            const BookImage drawn = DrawSVG(bin, format, false, builtin, drawn_run.logger);
            if (ready.Data != drawn.Data) {
                // When the bytes differ, the freshly drawn raster is saved in the test's temporary
                // directory under the name of the stored file, ready to replace it.
                const std::string redo = ::testing::TempDir() + p.file;
                std::ofstream(redo, std::ios::binary) << drawn.Data;
                ADD_FAILURE() << "the ready-made placeholder raster is stale; the one drawn now is in " << redo;
            }
            EXPECT_EQ(ready.MimeType, "image/jpeg");
            EXPECT_EQ(ready.MimeType, drawn.MimeType);
            EXPECT_EQ(ready.Dim.Width, drawn.Dim.Width);
            EXPECT_EQ(ready.Dim.Height, drawn.Dim.Height);
            EXPECT_EQ(entries(ready_run), entries(drawn_run));
        }
    }

    const BinaryObject missing = Bin("nf", "image/svg+xml", std::string(fb2::NotFoundImage()));
    Harness run;
    const std::string ready = RasterizeSVG(missing, common::OutputFmtKfx, false, builtin, run.logger).Data;
    auto other = builtin;
    other.JPEGQuality = 80;
    // Another quality must give other bytes. Equal ones would mean that the stored raster was
    // returned although the settings do not match.
    EXPECT_NE(RasterizeSVG(missing, common::OutputFmtKfx, false, other, run.logger).Data, ready);
    other = builtin;
    other.ScaleFactor = 2;
    EXPECT_EQ(RasterizeSVG(missing, common::OutputFmtKfx, false, other, run.logger).Dim.Width, 400);
    // As a cover the same drawing fills the screen width instead of taking its usual size, so the
    // stored raster cannot be used for it.
    EXPECT_EQ(RasterizeSVG(missing, common::OutputFmtKfx, true, builtin, run.logger).Dim.Width, 1264);

    // A Kindle cover that fails to decode shows the broken placeholder as JPEG: the
    // ready-made one.
    const BookImage cover = run.Prepare(Bin("bad", "image/jpeg", "garbage"), common::OutputFmtKfx, builtin, true);
    // The expected picture is drawn with the cover flag off, although the binary was prepared as a
    // cover: a placeholder keeps its own size and is not blown up to the screen.
    EXPECT_EQ(cover.Data,
              DrawSVG(Bin("bad", "image/svg+xml", std::string(BrokenImage())), common::OutputFmtKfx, false, builtin,
                      run.logger)
                  .Data);
    EXPECT_EQ(cover.MimeType, "image/jpeg");
}

// Of six binaries three become images. The others are a font, a type in capitals and a repeated
// ID. They are logged and use up no number, so the file names count 1, 2, 3 without gaps.
TEST(PrepareImages, NumbersImageBinariesAndFindsTheCover) {
    FictionBook book;
    // The reference is the ID with a leading "#". The binary "r.jpg" below has an ID with which
    // this reference also ends, so matching by ending alone would take it for a cover too.
    book.Description.TitleInfo.Coverpage.push_back(InlineImage{"#cover.jpg", "", ""});
    const std::string jpeg = PNG(Picture(10, 10));
    book.Binaries.push_back(Bin("font", "application/x-font-ttf", "ttf"));
    book.Binaries.push_back(Bin("cover.jpg", "image/png", jpeg));
    book.Binaries.push_back(Bin("upper", "IMAGE/PNG", jpeg));
    book.Binaries.push_back(Bin("r.jpg", "image/png", jpeg));
    // The first binary with an ID wins. These bytes are no image, so using them would replace the
    // cover with the placeholder.
    book.Binaries.push_back(Bin("cover.jpg", "image/png", "second copy"));
    book.Binaries.push_back(Bin("pic", "image/svg+xml", SVG(10, 10)));
    auto cfg = Cfg();
    cfg.Screen = {40, 60, 300};
    cfg.Cover.Resize = common::ImageResizeModeStretch;
    Harness run;
    BookImages images = PrepareImages(book, common::OutputFmtEpub2, cfg, run.logger);
    ASSERT_EQ(images.size(), 3u);
    EXPECT_EQ(images["cover.jpg"]->Filename, "images/img00001.png");
    EXPECT_EQ(images["r.jpg"]->Filename, "images/img00002.png");
    EXPECT_EQ(images["pic"]->Filename, "images/img00003.svg");
    // Only the binary the coverpage names is the cover: a binary whose id merely ends
    // the reference keeps its own size.
    EXPECT_EQ(images["cover.jpg"]->Dim.Width, 40);
    EXPECT_EQ(images["r.jpg"]->Dim.Width, 10);
    auto skipped = run.sink->Find("Skipping non-image binary");
    ASSERT_EQ(skipped.size(), 2u);
    // The type check before preparation is case-sensitive, so "IMAGE/PNG" counts as a non-image,
    // although the SVG check on a single image ignores case.
    EXPECT_EQ(log::FieldText(skipped[1], "content-type"), "IMAGE/PNG");
    auto dup = run.sink->Find("Duplicate binary ID found, skipping");
    ASSERT_EQ(dup.size(), 1u);
    EXPECT_EQ(log::FieldText(dup[0], "id"), "cover.jpg");
}

// Images are prepared on several threads, yet every record and every log entry comes
// out as preparing the binaries one by one in book order gives, under the caller's
// logger name and fields.
TEST(PrepareImages, ConcurrentPreparationMatchesOneByOne) {
    FictionBook book;
    book.Description.TitleInfo.Coverpage.push_back(InlineImage{"#c", "", ""});
    book.Binaries.push_back(Bin("c", "image/jpeg", JPEG(30, 20, 90)));
    book.Binaries.push_back(Bin("font", "application/x-font-ttf", "ttf"));
    // Mixes broken data, JPEG, SVG and ever larger PNGs, 320 to 640 pixels wide. Each takes a
    // different amount of work, so threads may finish in another order than the book's.
    for (int i = 0; i < 12; ++i) {
        const std::string id = fmt::format("p{}", i);
        if (i % 4 == 0) book.Binaries.push_back(Bin(id, "image/png", "broken bytes"));
        else if (i % 4 == 1) book.Binaries.push_back(Bin(id, "image/jpeg", JPEG(20 + i, 10 + i, 95)));
        else if (i % 4 == 2) book.Binaries.push_back(Bin(id, "image/svg+xml", SVG(10 + i, 5)));
        else book.Binaries.push_back(Bin(id, "image/png", PNG(Picture(200 + i * 40, 150, i % 3 == 0))));
    }
    book.Binaries.push_back(Bin("p1", "image/png", "duplicate"));
    auto cfg = Cfg();
    cfg.Cover.Resize = common::ImageResizeModeStretch;
    cfg.Screen = {60, 80, 300};
    for (OutputFmt format : {common::OutputFmtEpub2, common::OutputFmtKfx, common::OutputFmtTxt}) {
        SCOPED_TRACE(common::String(format));
        // Two separate sinks, one for the whole-book call and one for the loop below, so the two
        // logs can be compared entry by entry.
        Harness all, one;
        const log::Logger named_all = all.logger.Named("images").With({log::String("book", "b")});
        const log::Logger named_one = one.logger.Named("images").With({log::String("book", "b")});
        BookImages images = PrepareImages(book, format, cfg, named_all);

        int number = 1;
        std::set<std::string> seen;
        // Repeats by hand the rules of the whole-book call: skip non-images, then skip repeated
        // IDs, then prepare. The messages and the order of the fields must stay the same as there,
        // because both are compared below.
        for (const BinaryObject& bin : book.Binaries) {
            if (!bin.ContentType.starts_with("image/")) {
                named_one.Debug("Skipping non-image binary",
                                {log::String("id", bin.ID), log::String("content-type", bin.ContentType)});
                continue;
            }
            if (!seen.insert(bin.ID).second) {
                named_one.Debug("Duplicate binary ID found, skipping", {log::String("id", bin.ID)});
                continue;
            }
            SCOPED_TRACE(bin.ID);
            BookImage want = PrepareImage(bin, format, bin.ID == "c", cfg, named_one);
            ASSERT_TRUE(images.contains(bin.ID));
            const BookImage& got = *images[bin.ID];
            EXPECT_EQ(got.Data, want.Data);
            EXPECT_EQ(got.MimeType, want.MimeType);
            EXPECT_EQ(got.Dim.Width, want.Dim.Width);
            EXPECT_EQ(got.Dim.Height, want.Dim.Height);
            // The number moves on only for binaries that get this far. It is padded to five
            // digits, as in "images/img00001.jpg".
            EXPECT_EQ(got.Filename, fmt::format("images/img{:05d}.{}", number++, mimeToExt(want.MimeType)));
        }
        EXPECT_EQ(images.size(), seen.size());

        const auto got = all.sink->Entries(), want = one.sink->Entries();
        ASSERT_EQ(got.size(), want.size());
        // Guards against two nearly empty logs that would agree without showing anything about
        // order.
        ASSERT_GT(got.size(), 5u);
        for (std::size_t i = 0; i < got.size(); ++i) {
            SCOPED_TRACE(want[i].message);
            EXPECT_EQ(got[i].message, want[i].message);
            EXPECT_EQ(got[i].level, want[i].level);
            EXPECT_EQ(got[i].logger, "images");
            ASSERT_EQ(got[i].fields.size(), want[i].fields.size());
            for (std::size_t f = 0; f < got[i].fields.size(); ++f) {
                EXPECT_EQ(got[i].fields[f].key, want[i].fields[f].key);
                EXPECT_EQ(log::FieldText(got[i], got[i].fields[f].key), log::FieldText(want[i], want[i].fields[f].key));
            }
        }
    }
}

TEST(EncodeImage, WritesPNGAndJPEGOnly) {
    Harness run;
    auto cfg = Cfg();
    // With no DPI set, the density written is still 300, the 0x012C in the bytes checked below.
    cfg.Screen.DPI = 0;  // the default density
    auto jpeg = encodeImage("jpeg", Picture(4, 4), "id1", cfg, run.logger);
    ASSERT_TRUE(jpeg.has_value());
    EXPECT_EQ(jpeg->substr(13, 5), std::string("\x01\x01\x2C\x01\x2C", 5));
    EXPECT_EQ(JPEGComponents(*jpeg), 3);
    EXPECT_EQ(run.sink->Find("Inserting jpeg JFIF APP0 marker segment").size(), 1u);
    auto png = encodeImage("png", Picture(4, 4), "id1", cfg, run.logger);
    ASSERT_TRUE(png.has_value());
    EXPECT_EQ(png->substr(1, 3), "PNG");
    auto gif = encodeImage("gif", Picture(4, 4), "id1", cfg, run.logger);
    ASSERT_FALSE(gif.has_value());
    EXPECT_EQ(gif.error().Message(), "unsupported image format \"gif\", ID - id1");
    // A picture without pixels is refused by the encoder. The wrapper puts the format and the ID
    // in front of the cause, so only the start of the message is fixed here.
    auto empty = encodeImage("png", img::Image(), "id2", cfg, run.logger);
    ASSERT_FALSE(empty.has_value());
    EXPECT_THAT(empty.error().Message(), ::testing::StartsWith("unable to encode processed PNG, ID - id2: "));
}

TEST(ResizeImageToFitBox, TouchesTheBox) {
    struct Case {
        int w, h;
        std::int64_t bw, bh;
        int want_w, want_h;  // 0: no result
    };
    // The smaller ratio decides: 20x10 in 40x60 grows by min(2, 6) = 2, and 10x20 by min(4, 3) =
    // 3. A picture larger than the box shrinks in the same way, 80x120 by half. A side of zero or
    // less gives no result, and neither does the last box, where the picture would have to become
    // 9000x4500.
    const Case cases[] = {
        {20, 10, 40, 60, 40, 20}, {10, 20, 40, 60, 30, 60}, {80, 120, 40, 60, 40, 60},
        {20, 10, 0, 60, 0, 0},    {20, 10, 40, -1, 0, 0},   {20, 10, 9000, 100000, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << " in " << c.bw << "x" << c.bh);
        auto out = resizeImageToFitBox(Picture(c.w, c.h), c.bw, c.bh);
        ASSERT_EQ(out.has_value(), c.want_w > 0);
        if (!out) continue;
        EXPECT_EQ(out->Width(), c.want_w);
        EXPECT_EQ(out->Height(), c.want_h);
    }
    // A picture without pixels has no ratio to scale by, so it gives no result even for a valid
    // box.
    EXPECT_FALSE(resizeImageToFitBox(img::Image(), 10, 10).has_value());
}

TEST(MimeToExt, KnownTypesThenTheTable) {
    // The lookup ignores case. Types outside the image list can still have an extension, as PDF
    // does. Anything unknown, empty or malformed falls back to "img", so a file name always gets
    // an extension.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"image/jpeg", "jpg"},     {"IMAGE/JPEG", "jpg"}, {"image/png", "png"},         {"image/gif", "gif"},
        {"image/bmp", "bmp"},      {"image/tiff", "tiff"}, {"image/webp", "webp"},      {"image/svg+xml", "svg"},
        {"application/pdf", "pdf"}, {"image/x-unknown", "img"}, {"", "img"}, {"no slash;;=", "img"},
    };
    for (auto [mime, ext] : cases) EXPECT_EQ(mimeToExt(mime), ext) << mime;
}

// A real book with JPEG, PNG (with alpha), animated and transparent GIF and broken
// images: every image comes out in a form the format takes, described truly.
TEST(PrepareImages, CorpusBookMeetsTheWritersExpectations) {
    const std::string path = std::string(ZEVO_SOURCE_DIR) + "/../shared/corpus/public/fb2document-test1-images.fb2";
    if (!std::filesystem::exists(path)) GTEST_SKIP() << "corpus book not available: " << path;
    fb2::testing::Parsed parsed = fb2::testing::ParseText(zevo::testing::ReadFileBytes(path));
    ASSERT_TRUE(parsed.book.has_value()) << parsed.book.error().Message();
    const FictionBook& book = parsed.Book();
    for (OutputFmt format : {common::OutputFmtEpub2, common::OutputFmtKfx}) {
        SCOPED_TRACE(common::String(format));
        Harness run;
        BookImages images = PrepareImages(book, format, Cfg(), run.logger);
        // Holds because the binaries of this book all declare image types and have distinct IDs.
        // Broken ones count too, since they are replaced and not dropped.
        EXPECT_EQ(images.size(), book.Binaries.size());
        for (const auto& [id, image] : images) {
            SCOPED_TRACE(id);
            EXPECT_THAT(image->Filename, ::testing::EndsWith("." + mimeToExt(image->MimeType)));
            // The book has no SVG of its own that would come out here, so a vector result has to
            // be the broken-image picture. It is checked by its bytes, as it has no pixels to
            // decode.
            if (image->MimeType == "image/svg+xml") {
                EXPECT_EQ(image->Data, BrokenImage());
                continue;
            }
            img::DecodedImage d = MustDecode(image->Data);
            EXPECT_EQ(img::FormatMimeType(d.format), image->MimeType);
            EXPECT_EQ(image->Dim.Width, d.image.Width());
            EXPECT_EQ(image->Dim.Height, d.image.Height());
            if (format == common::OutputFmtKfx) {
                // Kindle output takes rasters as JPEG only, so the PNG and GIF binaries of the
                // book must have been rewritten.
                EXPECT_EQ(d.format, img::ImageFormat::Jpeg);
            }
        }
        // The broken binaries are reported one by one.
        EXPECT_FALSE(run.sink->Find("Unable to decode image").empty());
    }
}

}  // namespace
}  // namespace zevo::content
