// Small images made on the spot for the image tests: JPEGs in grey, colour and CMYK,
// PNGs with transparency, SVGs the vector reader takes or refuses.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "content/images.h"
#include "support/png_file.h"
#include "utils/images/encode.h"
#include "utils/images/image.h"

namespace zevo::convert::pdf::images::testing {

namespace img = utils::images;

// A w x h raster of one colour.
inline img::Image Solid(int w, int h, img::PixelFormat f, img::RGBA8 c) {
    img::Image out(w, h, f);
    out.Fill(c);
    return out;
}

inline std::string JPEGOf(const img::Image& i) {
    auto j = img::EncodeJPEG(i, 90);
    return j.value_or("");
}

// A CMYK JPEG of w x h pixels (libjpeg writes the four components as given).
inline std::string CMYKJPEG(int w, int h) {
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* buf = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &buf, &size);
    c.image_width = static_cast<JDIMENSION>(w);
    c.image_height = static_cast<JDIMENSION>(h);
    c.input_components = 4;
    c.in_color_space = JCS_CMYK;
    jpeg_set_defaults(&c);
    jpeg_start_compress(&c, TRUE);
    std::string row(static_cast<std::size_t>(w) * 4, '\0');
    for (int x = 0; x < w; ++x) row[4 * x] = static_cast<char>(200);  // cyan
    while (c.next_scanline < c.image_height) {
        JSAMPROW r = reinterpret_cast<JSAMPROW>(row.data());
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::string out(reinterpret_cast<const char*>(buf), size);
    std::free(buf);
    return out;
}

// An 8-bit PNG of the given colour type and unfiltered rows.
inline std::string PNGOf(int w, int h, int colour, std::vector<std::uint8_t> rows) {
    zevo::testing::PNGSpec s;
    s.width = w;
    s.height = h;
    s.colour = colour;
    s.rows = std::move(rows);
    return zevo::testing::MakePNG(s);
}

inline content::BookImage Book(std::string mime, std::string data, std::int64_t w = 0, std::int64_t h = 0) {
    content::BookImage b;
    b.MimeType = std::move(mime);
    b.Data = std::move(data);
    b.Filename = "images/img00001";
    b.Dim = {w, h};
    return b;
}

// An SVG of one path: a quadratic from (0, 0) with control (3, 3) to (6, 0), filled
// black at half opacity.
inline const std::string kQuadSVG =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 6 3"><path d="M0 0 Q3 3 6 0 Z" fill="#000" fill-opacity="0.5"/></svg>)";
// An SVG the vector reader refuses (it holds text).
inline const std::string kTextSVG =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 20 10"><rect width="20" height="10" fill="#f00"/><text x="1" y="8">Hi</text></svg>)";

}  // namespace zevo::convert::pdf::images::testing
