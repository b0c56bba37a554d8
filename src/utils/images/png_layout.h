// Internal: how the PNG writer stores a raster it was given as an Image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "utils/images/image.h"
#include "utils/images/png.h"

namespace zevo::utils::images::detail {

struct PNGLayout {
    PNGColour colour = PNGColour::RGB;
    int bit_depth = 8;
    std::string chunks;  // PLTE and, when some entry is not opaque, tRNS
    // The packed rows, row_bytes each; empty when the image's own rows are stored as
    // they are.
    std::size_t row_bytes = 0;
    std::vector<std::uint8_t> rows;
};

// The smallest colour type and bit depth that hold every pixel of img exactly, judged
// by the size of the unfiltered data with the palette: a palette of up to 256 colours
// (alpha included) at 1, 2, 4 or 8 bits, grey at the fewest bits its levels need, grey
// with alpha, RGB or RGBA; alpha is dropped from an opaque image. On a tie the image
// keeps its own layout.
PNGLayout ChoosePNGLayout(const Image& img);

// Appends one chunk (length, type, data, CRC) to out.
void AppendPNGChunk(std::string& out, const char type[4], std::string_view data);

}  // namespace zevo::utils::images::detail
