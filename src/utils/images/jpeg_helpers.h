// JPEG files that carry a JFIF density segment, and the grey test used to decide
// whether a raster can be written as a one-component JPEG.
#pragma once

#include <cstdint>
#include <string>

#include "common/error.h"
#include "utils/images/image.h"

namespace zevo::utils::images {

// Density unit of a JFIF segment; the value is the unit code written into it.
enum DpiType : std::uint8_t {
    DpiNoUnits = 0,    // the densities give only the pixel aspect ratio
    DpiPxPerInch = 1,
    DpiPxPerSm = 2,    // pixels per centimetre
};

// JPEG density used when no positive dpi is known.
inline constexpr int defaultJPEGDPI = 300;

// True when every pixel has equal red, green and blue (alpha ignored); grey layouts
// and images without pixels are grey. Stops at the first coloured pixel.
bool IsGrayscale(const Image& img);

// The density for a dpi setting: defaultJPEGDPI when dpi is not above 0, 32767 when
// above 32767, else dpi.
std::int16_t JPEGDensityFromDPI(int dpi);

// Encodes img as JPEG at the given quality (EncodeJPEG), then inserts the JFIF segment
// with the given unit and densities (EnsureJFIFAPP0). Every file written here carries
// that segment.
common::Result<std::string> EncodeJPEGWithDPI(const Image& img, int quality, DpiType unit, std::int16_t x_density,
                                              std::int16_t y_density);

// Inserts a JFIF APP0 segment (version 1.02, the unit and densities, no thumbnail)
// right after the start-of-image marker, unless an APP0 segment is already there.
// Works in place; returns whether it inserted. Fails with "jpeg too small" below 4
// bytes and "not a jpeg" when the data does not start with FF D8.
common::Result<bool> EnsureJFIFAPP0(std::string& jpeg, DpiType unit, std::int16_t x_density, std::int16_t y_density);

}  // namespace zevo::utils::images
