// Decoding of raster image files, chosen by the data's signature (never by a declared
// type): JPEG (grey, RGB, CMYK and YCCK, Adobe's inverted CMYK included), PNG (every
// colour type and depth, palette transparency), GIF (the first frame), BMP, TIFF (the
// first page of the baseline forms libtiff reads as RGBA) and WebP (lossy, lossless,
// alpha; the first frame of an animation).
#pragma once

#include <optional>
#include <string_view>

#include "common/error.h"
#include "utils/images/image.h"

namespace zevo::utils::images {

struct DecodedImage {
    Image image;
    ImageFormat format;
};

// The format the data's first bytes announce, if any.
std::optional<ImageFormat> DetectFormat(std::string_view data);

// Decodes the whole image. Samples come out at 8 bits, non-premultiplied, in the layout
// closest to the file (grey stays grey; alpha only where the file can carry it).
// Fails with "image: unknown format" for an unrecognised signature, with the codec's
// own message (prefixed by the format name) for broken data, and without decoding
// anything for an image whose declared size is empty or above kMaxImagePixels.
common::Result<DecodedImage> Decode(std::string_view data);

struct DecodedSize {
    int width = 0, height = 0;
    ImageFormat format = ImageFormat::Png;
};

// The size and format Decode reports, failing exactly where Decode fails, for callers
// that need no pixels: a JPEG is still read through to its end (so broken files fail
// alike) but decoded at an eighth of its size; other formats are decoded in full.
common::Result<DecodedSize> DecodeSize(std::string_view data);

}  // namespace zevo::utils::images
