// Resizing rasters with separable filters: Lanczos (3 lobes) for quality, linear
// (triangle) for speed. Weights are computed once per axis; rows are filtered in
// floating point and split across threads for large images. Images with alpha are
// filtered premultiplied, so transparent pixels lend no colour to their neighbours.
#pragma once

#include <cstdint>

#include "common/error.h"
#include "utils/images/image.h"

namespace zevo::utils::images {

enum class ResampleFilter : std::uint8_t {
    Linear,   // triangle, support 1
    Lanczos,  // Lanczos-3, support 3
};

// Resizes src to width x height. One of the two may be 0: it then follows the aspect
// ratio (rounded half up, at least 1). The result keeps the layout of src.
// Fails for an empty source, a target side below 1 (after the aspect rule) and a
// target side above maxRasterDim.
common::Result<Image> Resize(const Image& src, int width, int height, ResampleFilter filter);

}  // namespace zevo::utils::images
