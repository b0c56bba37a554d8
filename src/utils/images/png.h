// A PNG file's picture as the file stores it, for recompressing a PNG without changing
// what it is: the colour type, bit depth, palette and transparency stay, and so do the
// samples, byte for byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace zevo::utils::images {

// PNG colour types.
enum class PNGColour : std::uint8_t {
    Gray = 0,
    RGB = 2,
    Palette = 3,
    GrayAlpha = 4,
    RGBA = 6,
};

// Samples a pixel of the colour type carries.
constexpr int PNGChannels(PNGColour c) {
    switch (c) {
        case PNGColour::Gray:
        case PNGColour::Palette: return 1;
        case PNGColour::GrayAlpha: return 2;
        case PNGColour::RGB: return 3;
        case PNGColour::RGBA: return 4;
    }
    return 1;
}

struct PNGPicture {
    int width = 0, height = 0;
    PNGColour colour = PNGColour::RGB;
    int bit_depth = 8;  // 1, 2, 4, 8 or 16, as the colour type allows
    // Whole chunks (length, type, data, CRC) that go between the header and the image
    // data, in file order: the palette, its transparency, and the colour-space chunks
    // (gAMA, cHRM, sRGB, iCCP) that decide how the samples look.
    std::string chunks;
    // The file carries an animation (APNG): rewriting it would keep the first frame only.
    bool animated = false;
    // Unfiltered scanlines without filter bytes, interlacing undone: height rows of
    // row_bytes, sub-byte samples packed from the high bits, 16-bit samples big-endian.
    std::size_t row_bytes = 0;
    std::vector<std::uint8_t> rows;
};

// Reads a PNG file into its stored form. Fails where Decode fails on the same bytes,
// with the same messages: a broken stream, a bad critical chunk, an empty or oversized
// declared size. Chunks other than the ones PNGPicture keeps are dropped (text, time,
// physical size, background, private chunks); so is a kept chunk whose CRC is wrong.
common::Result<PNGPicture> DecodePNGPicture(std::string_view data);

// Writes the picture as a PNG of the same colour type, bit depth and chunks, not
// interlaced, with the writer's filtering and compression.
common::Result<std::string> EncodePNG(const PNGPicture& picture);

// The picture decoded from `file` written again, as EncodePNG does, where a fast
// trial compression says that its data comes out smaller than the file's own; else
// the file's own image data (and interlacing) under the picture's chunks. Either way
// the result holds the same samples as the file; it may still not be smaller than the
// file, whose dropped chunks may have been few.
common::Result<std::string> RecompressPNG(const PNGPicture& picture, std::string_view file);

}  // namespace zevo::utils::images
