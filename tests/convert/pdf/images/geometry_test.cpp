// Image geometry for layout: natural sizes on the built-in screen, the 512-pixel rule
// and the GIF screen-width cap of block images, fitting without enlarging.
#include "convert/pdf/images/geometry.h"

#include <tuple>

#include <gtest/gtest.h>

#include "convert/pdf/images/testing.h"

namespace zevo::convert::pdf::images {
namespace {

using testing::Book;

// The built-in screen: 1264 x 1680 pixels at 300 dpi, and its page.
model::pdfDocumentSpec Screen() {
    model::pdfDocumentSpec d;
    d.ScreenWidthPx = 1264;
    d.ScreenHeightPx = 1680;
    d.ScreenDPI = 300;
    d.PageWidth = 303.36;
    d.PageHeight = 403.2;
    return d;
}

TEST(PDFImageGeometry, PixelAndNaturalSizes) {
    const content::BookImage sized = Book("image/png", "", 632, 100);
    EXPECT_EQ(pdfImagePixelSize(&sized), (pdfPixelSize{632, 100}));
    EXPECT_NEAR(naturalPDFImageSize(Screen(), &sized).Width, 151.68, 1e-9);
    model::pdfDocumentSpec dpiOnly;
    dpiOnly.ScreenDPI = 300;
    EXPECT_NEAR(naturalPDFImageSize(dpiOnly, &sized).Width, 151.68, 1e-9) << "72 / 300 points per pixel";
    EXPECT_EQ(naturalPDFImageSize(model::pdfDocumentSpec{}, &sized), pdfImageSize{});

    // Without a prepared size the data are read: a JPEG, an SVG by its view box.
    const content::BookImage jpeg = Book("image/jpeg", testing::JPEGOf(testing::Solid(40, 30, utils::images::PixelFormat::RGB, {1, 2, 3, 255})));
    EXPECT_EQ(pdfImagePixelSize(&jpeg), (pdfPixelSize{40, 30}));
    const content::BookImage svg = Book("image/svg+xml", testing::kQuadSVG);
    EXPECT_EQ(pdfImagePixelSize(&svg), (pdfPixelSize{6, 3}));
    const content::BookImage broken = Book("image/png", "not an image");
    EXPECT_EQ(pdfImagePixelSize(&broken), pdfPixelSize{});
    EXPECT_EQ(pdfImagePixelSize(nullptr), pdfPixelSize{});
}

TEST(PDFImageGeometry, BlockImageWidths) {
    struct Case {
        const char* what;
        const char* mime;
        std::int64_t widthPx;
        double maxWidth;
        double reference;
        bool force;
        double want;
    };
    const Case cases[] = {
        {"256 px take half the reference", "image/png", 256, 250, 200, false, 100},
        {"1024 px take the whole reference", "image/png", 1024, 250, 200, false, 200},
        {"no reference: the room's width", "image/png", 512, 250, 0, false, 250},
        {"forced: the room's width", "image/png", 100, 250, 200, true, 250},
        {"a 1000-px GIF at its screen size", "image/gif", 1000, 280, 200, false, 240},
        {"a 1000-px GIF in a narrower room", "image/gif", 1000, 220, 200, false, 220},
        {"a 500-px GIF by the 512 rule", "image/gif", 500, 280, 200, false, 200.0 * 500 / 512},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const content::BookImage b = Book(c.mime, "", c.widthPx, c.widthPx / 2);
        auto size = fitPDFBlockImageSize(Screen(), &b, c.maxWidth, 1000, c.reference, c.force);
        ASSERT_TRUE(size.has_value());
        EXPECT_NEAR(size->Width, c.want, 1e-9);
        EXPECT_NEAR(size->Height, c.want / 2, 1e-9);
    }
    // The room's height bounds the pair, keeping the aspect ratio.
    const content::BookImage tall = Book("image/png", "", 1024, 2048);
    auto fitted = fitPDFBlockImageSize(Screen(), &tall, 250, 100, 200, false);
    ASSERT_TRUE(fitted.has_value());
    EXPECT_NEAR(fitted->Width, 50, 1e-9);
    EXPECT_NEAR(fitted->Height, 100, 1e-9);
    EXPECT_FALSE(fitPDFBlockImageSize(Screen(), &tall, 0, 100, 200, false).has_value());
    EXPECT_FALSE(fitPDFBlockImageSize(Screen(), nullptr, 250, 100, 200, false).has_value());
    // The layout MIME type decides over the MIME type.
    content::BookImage converted = Book("image/gif", "", 1000, 500);
    converted.LayoutMimeType = "image/png";
    EXPECT_FALSE(pdfBlockImageUsesScreenWidthCap(&converted, 1000));
}

TEST(PDFImageGeometry, BlockImageReferenceWidth) {
    // The block's margins and paddings take 20 points of whatever width it is given.
    model::pdfBlockResolvedStyle style;
    style.MarginLeft = 6;
    style.MarginRight = 4;
    style.PaddingLeft = 5;
    style.PaddingRight = 5;
    const content::BookImage sized = Book("image/png", "", 256, 128);
    const content::BookImage unsized = Book("image/png", "not an image");
    struct Case {
        const char* what;
        const content::BookImage* img;
        bool strip;
        bool force;
        double want;
    };
    const Case cases[] = {
        {"within the width without the root's margins", &sized, false, false, 200},
        {"a forced width keeps the room", &sized, false, true, 180},
        {"a block without the root's margins keeps the room", &sized, true, false, 180},
        {"an image of no known size keeps the room", &unsized, false, false, 180},
        {"no image keeps the room", nullptr, false, false, 180},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        model::pdfTextBlock block;
        block.Kind = model::pdfBlockImage;
        block.StripRootHorizontalMargins = c.strip;
        EXPECT_DOUBLE_EQ(pdfBlockImageReferenceWidth(block, style, 200, 220, c.img, c.force), c.want);
    }
    // The block's own width rules narrow the reference as they narrow its content.
    model::pdfBlockResolvedStyle half = style;
    half.HasMaxWidth = true;
    half.MaxWidth.Percent = true;
    half.MaxWidth.Value = 50;
    model::pdfTextBlock block;
    EXPECT_DOUBLE_EQ(pdfBlockImageReferenceWidth(block, half, 200, 220, &sized, false), 100);

    // Through the fit: 256 pixels take half of the 200-point reference, 1024 the whole;
    // a 1000-pixel GIF is drawn at its screen size, 240 points.
    for (auto [mime, px, want] : {std::tuple{"image/png", 256, 100.0}, std::tuple{"image/png", 1024, 200.0},
                                  std::tuple{"image/gif", 1000, 240.0}}) {
        SCOPED_TRACE(px);
        const content::BookImage img = Book(mime, "", px, px / 2);
        const double reference = pdfBlockImageReferenceWidth(block, style, 300, 220, &img, false);
        auto size = fitPDFBlockImageSize(Screen(), &img, 280, 1000, reference, false);
        ASSERT_TRUE(size.has_value());
        EXPECT_NEAR(size->Width, want, 1e-9);
    }
}

TEST(PDFImageGeometry, FittingNeverEnlarges) {
    EXPECT_EQ(fitPDFImageDimensions(10, 20, 100, 100, false), (pdfImageSize{10, 20}));
    EXPECT_EQ(fitPDFImageDimensions(10, 20, 100, 100, true), (pdfImageSize{50, 100}));
    EXPECT_EQ(fitPDFImageDimensions(200, 100, 100, 100, false), (pdfImageSize{100, 50}));
    EXPECT_FALSE(fitPDFImageDimensions(0, 20, 100, 100, false).has_value());
    EXPECT_FALSE(fitPDFImageDimensions(10, 20, 100, -1, false).has_value());

    // A cover smaller than the page is centred on it at its natural size.
    const content::BookImage cover = Book("image/jpeg", "", 632, 840);
    auto r = fitPDFImageInBox(Screen(), &cover, 0, 0, 303.36, 403.2);
    ASSERT_TRUE(r.has_value());
    EXPECT_NEAR(r->X1, 75.84, 1e-9);
    EXPECT_NEAR(r->Y1, 100.8, 1e-9);
    EXPECT_NEAR(r->X2 - r->X1, 151.68, 1e-9);
    EXPECT_NEAR(r->Y2 - r->Y1, 201.6, 1e-9);
    // A larger one is fitted into the box and starts at its corner on the tight side.
    const content::BookImage big = Book("image/jpeg", "", 2528, 1680);
    auto b = fitPDFImageInBox(Screen(), &big, 10, 20, 303.36, 403.2);
    ASSERT_TRUE(b.has_value());
    EXPECT_NEAR(b->X1, 10, 1e-9);
    EXPECT_NEAR(b->X2, 313.36, 1e-9);
    EXPECT_FALSE(fitPDFImageInBox(Screen(), nullptr, 0, 0, 10, 10).has_value());
}

}  // namespace
}  // namespace zevo::convert::pdf::images
