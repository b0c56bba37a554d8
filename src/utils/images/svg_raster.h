// SVG to pixels: the raster size an SVG gets, the anti-aliased drawing of its paths
// (lenient: content outside the supported subset is left out) and the stroke-width
// scaling applied to built-in artwork.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/error.h"
#include "utils/images/image.h"

namespace zevo::utils::images {

struct SVGSize {
    int width = 0;
    int height = 0;
    friend bool operator==(const SVGSize&, const SVGSize&) = default;
};

// The raster size for targets (a target not above 0 is absent) and a view box: sides
// rounded up, 2048 for a side not above 0, scaled to fit the targets keeping the
// aspect ratio, at least 1 and at most 8192 per side.
SVGSize svgImageDimensions(int target_width, int target_height, double view_width, double view_height);

// The raster size the SVG would get, without drawing it: the root's viewBox size, or
// its width and height attributes when it has no usable viewBox.
common::Result<SVGSize> SVGImageSize(std::string_view svg, int target_width, int target_height);

// Renders the SVG at the size svgImageDimensions gives, its view box stretched over
// the whole raster, into an RGBA image with straight alpha (fully opaque on white).
// A stroke factor above 0 and other than 1 scales stroke widths first.
common::Result<Image> RasterizeSVGToImage(std::string_view svg, int target_width, int target_height,
                                              double stroke_factor);  // on opaque white
common::Result<Image> RasterizeSVGToTransparentImage(std::string_view svg, int target_width,
                                                         int target_height, double stroke_factor);
// The common body of the two.
common::Result<Image> rasterizeSVG(std::string_view svg, int target_width, int target_height,
                                       bool white_background, double stroke_factor);

// Multiplies every stroke-width value (attribute or style declaration) by the factor;
// a factor not above 0, or equal to 1, returns the text unchanged.
std::string ScaleSVGStrokeWidth(std::string_view svg, double factor);

}  // namespace zevo::utils::images
