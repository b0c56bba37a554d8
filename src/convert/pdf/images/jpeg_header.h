// The frame header of a JPEG file, read without decoding it: what decides whether the
// file can be embedded as it stands.
#pragma once

#include <optional>
#include <string_view>

namespace zevo::convert::pdf::images {

struct jpegFrameHeader {
    int Width = 0;
    int Height = 0;
    int Components = 0;  // 1 grey, 3 colour, 4 CMYK or YCCK
    int Precision = 0;   // bits per sample
    bool Lossless = false;
};

// The first frame header of data, walking the marker segments from the start-of-image
// marker; none when data is no JPEG or ends (or reaches its scan) before a frame header.
std::optional<jpegFrameHeader> readJPEGHeader(std::string_view data);

}  // namespace zevo::convert::pdf::images
