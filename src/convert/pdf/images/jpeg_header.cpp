/*
 * Walks the marker segments of a JPEG from its start to the first frame header and reads the size
 * and sample layout there, without decoding pixels.
 */
#include "convert/pdf/images/jpeg_header.h"

#include <cstddef>
#include <cstdint>

namespace zevo::convert::pdf::images {

std::optional<jpegFrameHeader> readJPEGHeader(std::string_view data) {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(data[i]); };
    if (data.size() < 4 || byte(0) != 0xFF || byte(1) != 0xD8) return std::nullopt;
    std::size_t at = 2;
    while (at + 1 < data.size()) {
        if (byte(at) != 0xFF) return std::nullopt;
        while (at < data.size() && byte(at) == 0xFF) ++at;  // fill bytes
        if (at >= data.size()) return std::nullopt;
        const std::uint8_t marker = byte(at++);
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;  // no length
        // A second start, the end of the image or the start of scan data before a frame header
        // means there is no size to find.
        if (marker == 0xD8 || marker == 0xD9 || marker == 0xDA) return std::nullopt;
        if (at + 2 > data.size()) return std::nullopt;
        const std::size_t length = (static_cast<std::size_t>(byte(at)) << 8) | byte(at + 1);
        // The length counts its own two bytes, so a smaller value is malformed; this bound also
        // covers the reads below.
        if (length < 2 || at + length > data.size()) return std::nullopt;
        // C4, C8 and CC lie in the frame range but are not frame headers.
        const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame) {
            if (length < 8) return std::nullopt;
            jpegFrameHeader h;
            h.Precision = byte(at + 2);
            h.Height = (byte(at + 3) << 8) | byte(at + 4);
            h.Width = (byte(at + 5) << 8) | byte(at + 6);
            h.Components = byte(at + 7);
            h.Lossless = marker == 0xC3 || marker == 0xC7 || marker == 0xCB || marker == 0xCF;
            return h;
        }
        at += length;
    }
    return std::nullopt;
}

}  // namespace zevo::convert::pdf::images
