/*
 * Tests rasters for colour and produces JPEG data with a density segment near its start.
 * EncodeJPEGWithDPI encodes first and then passes the finished bytes to EnsureJFIFAPP0, which
 * edits that same string, so an error from either step ends the call without returning data.
 */
#include "utils/images/jpeg_helpers.h"

#include <cstring>

#include "utils/images/encode.h"

namespace zevo::utils::images {

bool IsGrayscale(const Image& img) {
    if (img.IsGrayFormat() || img.Empty()) return true;
    const int ch = img.Channels();
    for (int y = 0; y < img.Height(); ++y) {
        const std::uint8_t* p = img.Row(y);
        // Branch-free over the row, so the scan vectorises; stop after the row.
        unsigned diff = 0;
        // XOR is 0 only for equal samples, so any difference leaves a bit set in diff: 10, 10, 11
        // gives 0 | 1 = 1. Stepping by ch passes over alpha.
        for (int x = 0; x < img.Width(); ++x, p += ch) diff |= static_cast<unsigned>(p[0] ^ p[1]) | (p[1] ^ p[2]);
        if (diff) return false;
    }
    return true;
}

std::int16_t JPEGDensityFromDPI(int dpi) {
    if (dpi <= 0) return defaultJPEGDPI;
    if (dpi > 32767) return 32767;
    return static_cast<std::int16_t>(dpi);
}

common::Result<std::string> EncodeJPEGWithDPI(const Image& img, int quality, DpiType unit, std::int16_t x_density,
                                              std::int16_t y_density) {
    auto data = EncodeJPEG(img, quality);
    if (!data) return data;
    if (auto ok = EnsureJFIFAPP0(*data, unit, x_density, y_density); !ok) return common::Fail(std::move(ok.error()));
    return data;
}

common::Result<bool> EnsureJFIFAPP0(std::string& jpeg, DpiType unit, std::int16_t x_density, std::int16_t y_density) {
    if (jpeg.size() < 4) return common::Fail(common::Error("jpeg too small"));
    const auto* b = reinterpret_cast<const unsigned char*>(jpeg.data());
    if (b[0] != 0xFF || b[1] != 0xD8) return common::Fail(common::Error("not a jpeg"));
    // An existing APP0 is left untouched, including whatever densities it holds.
    if (b[2] == 0xFF && b[3] == 0xE0) return false;
    // Unsigned copies make the shifts below plain byte extraction, high byte first: 300 is 0x012C
    // and is stored as 01 2C.
    const auto x = static_cast<std::uint16_t>(x_density);
    const auto y = static_cast<std::uint16_t>(y_density);
    const unsigned char seg[18] = {
        0xFF, 0xE0,                     // APP0
        0x00, 0x10,                     // length 16, counting itself
        'J', 'F', 'I', 'F', 0x00,       // identifier
        0x01, 0x02,                     // version 1.02
        static_cast<unsigned char>(unit),
        static_cast<unsigned char>(x >> 8), static_cast<unsigned char>(x & 0xFF),
        static_cast<unsigned char>(y >> 8), static_cast<unsigned char>(y & 0xFF),
        0x00, 0x00,                     // no thumbnail
    };
    // Offset 2 is just past FF D8. The insertion may reallocate the string, so b must not be used
    // after it.
    jpeg.insert(2, reinterpret_cast<const char*>(seg), sizeof seg);
    return true;
}

}  // namespace zevo::utils::images
