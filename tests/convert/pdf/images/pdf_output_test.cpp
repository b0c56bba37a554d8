// Images in whole files: hand-built pages that draw a JPEG, a grey JPEG, a PNG with
// transparency (on two pages) and a vector SVG, written by the document build and
// read back by qpdf and poppler's pdfimages; PNGs kept as stored, drawn by poppler.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "convert/pdf/document.h"
#include "convert/pdf/images/resources.h"
#include "convert/pdf/images/testing.h"
#include "convert/pdf/testing.h"
#include "support/png_file.h"
#include "support/scratch.h"
#include "utils/images/decode.h"
#include "utils/images/encode.h"

namespace zevo::convert::pdf {
namespace {

namespace img = utils::images;
using images::testing::Book;
using images::testing::Solid;
using pdf::testing::HaveTool;
using pdf::testing::RunTool;

// Two tests each build a complete PDF in memory with buildPDFDocument and let command-line tools
// judge the bytes. The layout step is swapped for a lambda that puts images at fixed places, so
// the book needs no text and the result depends on the images alone. The ids in the layout must
// match the keys of the image map, and that map must outlive the build because the document spec
// holds a pointer to it. The first test checks structure, sharing and untouched JPEG bytes; the
// second compares pixels. A test skips itself when its tools are not installed.
struct Drawn {
    content::BookImages images;
    std::string rgbJPEG, greyJPEG;
};

Drawn Fixture() {
    Drawn d;
    d.rgbJPEG = images::testing::JPEGOf(Solid(40, 30, img::PixelFormat::RGB, {200, 30, 30, 255}));
    d.greyJPEG = images::testing::JPEGOf(Solid(16, 12, img::PixelFormat::Gray, {90, 90, 90, 255}));
    // Colour type 6 has four bytes a pixel, so these 16 bytes are opaque blue on one diagonal and
    // transparent black on the other. The alpha is flattened into the colours, so pdfimages has no
    // separate mask to list and each drawing gives one row.
    const std::string png = images::testing::PNGOf(2, 2, 6, {0, 0, 255, 255, 0, 0, 0, 0,
                                                                               0, 0, 0, 0, 0, 0, 255, 255});
    d.images["a.jpg"] = std::make_shared<content::BookImage>(Book("image/jpeg", d.rgbJPEG, 40, 30));
    d.images["b.jpg"] = std::make_shared<content::BookImage>(Book("image/jpeg", d.greyJPEG, 16, 12));
    d.images["c.png"] = std::make_shared<content::BookImage>(Book("image/png", png, 2, 2));
    d.images["d.svg"] = std::make_shared<content::BookImage>(Book("image/svg+xml", images::testing::kQuadSVG, 6, 3));
    return d;
}

pdfWriterSteps DrawingSteps() {
    // Everything but the layout stays at its default, so the image preparation and writing under
    // test are the real ones.
    pdfWriterSteps s = defaultPDFWriterSteps();
    s.layoutPDFPages = [](const model::pdfDocumentSpec&) -> common::Result<model::pdfPageLayoutResult> {
        model::pdfPageLayoutResult r;
        r.Pages.resize(2);
        // The id "missing" has no entry in the fixture's map. The build must still succeed and
        // draw the other three, which the row count in the test confirms.
        r.Pages[0].Images = {{"a.jpg", "", 20, 300, 80, 60},
                             {"b.jpg", "", 120, 300, 64, 48},
                             {"c.png", "", 20, 200, 40, 40},
                             {"missing", "", 0, 0, 10, 10}};
        // Drawing c.png a second time, at another size, is what lets the test compare object
        // numbers across pages.
        r.Pages[1].Images = {{"c.png", "", 20, 200, 80, 80}, {"d.svg", "", 20, 50, 120, 60}};
        return r;
    };
    return s;
}

// The rows of pdfimages -list after its two header lines, split at white space.
std::vector<std::vector<std::string>> ListRows(const std::string& out) {
    std::vector<std::vector<std::string>> rows;
    std::size_t line = 0;
    for (std::size_t at = 0; at < out.size();) {
        std::size_t end = out.find('\n', at);
        // A last line without a newline ends at the end of the text; the end + 1 below then passes
        // out.size() and stops the outer loop.
        if (end == std::string::npos) end = out.size();
        if (line++ >= 2) {
            std::vector<std::string> cols;
            std::size_t i = at;
            while (i < end) {
                while (i < end && out[i] == ' ') ++i;
                std::size_t j = i;
                while (j < end && out[j] != ' ') ++j;
                // With trailing spaces i has already reached end, so j equals i and no empty
                // column is added.
                if (j > i) cols.emplace_back(out.substr(i, j - i));
                i = j;
            }
            if (!cols.empty()) rows.push_back(std::move(cols));
        }
        at = end + 1;
    }
    return rows;
}

TEST(PDFImageOutput, PagesDrawEachImageFromOneObject) {
    if (!HaveTool("qpdf") || !HaveTool("pdfimages")) GTEST_SKIP() << "qpdf or pdfimages (poppler-utils) is not installed";
    Drawn d = Fixture();
    model::pdfDocumentSpec doc;
    doc.PageWidth = 303.36;
    doc.PageHeight = 403.2;
    doc.Images = &d.images;
    auto pdf = buildPDFDocument(doc, DrawingSteps());
    ASSERT_TRUE(pdf.has_value()) << pdf.error().Message();
    zevo::testing::ScratchDir dir;
    const std::string path = dir / "images.pdf";
    zevo::testing::WriteFileBytes(path, *pdf);

    // Exit status and text are both checked, because qpdf can repair some damage and report it
    // merely as a warning.
    const auto check = RunTool("qpdf --check '" + path + "'");
    EXPECT_EQ(check.status, 0) << check.output;
    EXPECT_EQ(check.output.find("WARNING"), std::string::npos) << check.output;

    // page num type width height color comp bpc enc interp object ...
    const auto list = RunTool("pdfimages -list '" + path + "'");
    ASSERT_EQ(list.status, 0) << list.output;
    const auto rows = ListRows(list.output);
    // This has to be an ASSERT: the loop indexes want by row, and objects[3] is read after it, so
    // another count would run past the arrays.
    ASSERT_EQ(rows.size(), 4u) << list.output << "three rasters on page 1, the PNG again on page 2, no SVG raster";
    struct Want {
        const char* page;
        const char* width;
        const char* height;
        const char* color;
        const char* enc;
    };
    // The rows follow the drawing order of the layout, page by page. In the enc column pdfimages
    // prints "jpeg" for DCT data and "image" for plain samples such as Flate ones.
    const Want want[] = {{"1", "40", "30", "rgb", "jpeg"},
                         {"1", "16", "12", "gray", "jpeg"},
                         {"1", "2", "2", "rgb", "image"},
                         {"2", "2", "2", "rgb", "image"}};
    std::vector<std::string> objects;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(list.output);
        // Column 10, the object number, is the last one read, so a row needs at least 11 columns.
        ASSERT_GE(rows[i].size(), 11u);
        EXPECT_EQ(rows[i][0], want[i].page);
        EXPECT_EQ(rows[i][2], "image");
        EXPECT_EQ(rows[i][3], want[i].width);
        EXPECT_EQ(rows[i][4], want[i].height);
        EXPECT_EQ(rows[i][5], want[i].color);
        EXPECT_EQ(rows[i][8], want[i].enc);
        objects.push_back(rows[i][10]);
    }
    EXPECT_EQ(objects[2], objects[3]) << "the PNG drawn twice is one object";

    // The JPEGs come back byte for byte.
    const auto extract = RunTool("cd '" + dir.Path() + "' && pdfimages -j -f 1 -l 1 images.pdf x");
    ASSERT_EQ(extract.status, 0) << extract.output;
    EXPECT_EQ(zevo::testing::ReadFileBytes(dir / "x-000.jpg"), d.rgbJPEG);
    EXPECT_EQ(zevo::testing::ReadFileBytes(dir / "x-001.jpg"), d.greyJPEG);

    // The SVG is a form drawn with vector operators.
    EXPECT_NE(pdf->find("/Subtype /Form"), std::string::npos);
    // A plain text search finds these operators because the form's stream is written without
    // compression.
    EXPECT_NE(pdf->find("/GS1 gs\n0 0 0 rg\n0 0 m\n2 2 4 2 6 0 c\nh\nf\n"), std::string::npos);
}

// PNGs kept as stored are drawn by poppler as the decoder reads the files: a palette of
// 4 bits with indices past its end, 2-bit grey, and colour rows filtered every way.
TEST(PDFImageOutput, StoredPNGsDrawTheirPixels) {
    if (!HaveTool("pdfimages")) GTEST_SKIP() << "pdfimages (poppler-utils) is not installed";
    zevo::testing::PNGSpec palette;
    palette.width = 7;
    palette.height = 3;
    palette.colour = 3;
    palette.depth = 4;
    // The pattern is made from the size, colour type and depth, so those must be set first. A row
    // of 7 pixels at 4 bits is 28 bits, stored in 4 bytes with 4 bits of padding.
    palette.rows = zevo::testing::PNGPatternRows(palette, 16);
    palette.chunks = {{"PLTE", zevo::testing::PNGPalette(5)}};
    zevo::testing::PNGSpec grey = palette;
    grey.colour = 0;
    grey.depth = 2;
    // The copied PLTE chunk has to go, since PNG does not allow a palette in a grey image.
    grey.chunks.clear();
    grey.rows = zevo::testing::PNGPatternRows(grey);
    img::Image photo(23, 9, img::PixelFormat::RGB);
    for (int y = 0; y < photo.Height(); ++y)
        for (int x = 0; x < photo.Width() * 3; ++x) photo.Row(y)[x] = static_cast<std::uint8_t>((x * x + 5 * y) % 253);
    // A failed encode becomes an empty string, which shows up later as a failed build or decode
    // instead of a crash here.
    const std::string pngs[] = {zevo::testing::MakePNG(palette), zevo::testing::MakePNG(grey),
                                img::EncodePNG(photo).value_or("")};
    content::BookImages books;
    for (std::size_t i = 0; i < 3; ++i)
        books["p" + std::to_string(i)] = std::make_shared<content::BookImage>(Book("image/png", pngs[i]));
    pdfWriterSteps steps = defaultPDFWriterSteps();
    steps.layoutPDFPages = [](const model::pdfDocumentSpec&) -> common::Result<model::pdfPageLayoutResult> {
        model::pdfPageLayoutResult r;
        r.Pages.resize(1);
        r.Pages[0].Images = {{"p0", "", 20, 300, 70, 30}, {"p1", "", 20, 200, 70, 30}, {"p2", "", 20, 100, 69, 27}};
        return r;
    };
    model::pdfDocumentSpec doc;
    doc.PageWidth = 303.36;
    doc.PageHeight = 403.2;
    doc.Images = &books;
    auto pdf = buildPDFDocument(doc, steps);
    ASSERT_TRUE(pdf.has_value()) << pdf.error().Message();
    // The predictor entry is written for PNG rows that keep their filter bytes, so finding it
    // shows that stored data was used.
    EXPECT_NE(pdf->find("/Predictor 15"), std::string::npos);
    zevo::testing::ScratchDir dir;
    zevo::testing::WriteFileBytes(dir / "stored.pdf", *pdf);
    const auto extract = RunTool("cd '" + dir.Path() + "' && pdfimages -png stored.pdf x");
    ASSERT_EQ(extract.status, 0) << extract.output;
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        // The files come out in drawing order, so x-000 belongs to p0, x-001 to p1 and x-002 to
        // p2.
        auto drawn = img::Decode(zevo::testing::ReadFileBytes(dir / ("x-00" + std::to_string(i) + ".png")));
        auto source = img::Decode(pngs[i]);
        ASSERT_TRUE(drawn.has_value() && source.has_value());
        // Both sides are flattened to RGB first, so a grey or palette source can be compared with
        // whatever pixel format pdfimages chose for its PNG.
        EXPECT_TRUE(images::flattenImageToRGB(drawn->image) == images::flattenImageToRGB(source->image));
    }
}

}  // namespace
}  // namespace zevo::convert::pdf
