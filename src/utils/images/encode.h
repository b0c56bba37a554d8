// Writing rasters as PNG and JPEG files.
#pragma once

#include <string>

#include "common/error.h"
#include "utils/images/image.h"

namespace zevo::utils::images {

// PNG at high compression (at least as small as zlib at level 9 with adaptive filters
// on our pictures, and several times faster), 8 bits a sample, in the image's layout;
// an image with alpha that is fully opaque is written without alpha. The same image
// always gives the same bytes.
common::Result<std::string> EncodePNG(const Image& img);

// Baseline JPEG at quality 1..100 (values outside are clamped), 4:2:0 chroma, Huffman
// tables optimised for images up to a million pixels (the standard tables above). Grey layouts give a one-component file; alpha is flattened
// onto white first. No APP0/JFIF segment is written: EnsureJFIFAPP0 adds ours.
common::Result<std::string> EncodeJPEG(const Image& img, int quality);

}  // namespace zevo::utils::images
