// SVG images as vector Form XObjects: the scene of the vector SVG reader drawn on the
// unit square (the page scales the form to the image's rectangle), one graphics state
// per translucent path, the stream left uncompressed.
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"
#include "convert/pdf/images/resources.h"
#include "utils/images/vector_svg.h"

namespace zevo::convert::pdf::images {

// The form of the SVG data, or the vector reader's refusal (the caller then rasterises).
common::Result<pdfImageResource> makePDFSVGForm(std::string_view data);

// The form of a scene already read.
pdfImageResource pdfSVGFormFromScene(const utils::images::VectorSVG& scene);

// A number with 12 decimals, trailing zeros and then a trailing point removed, "-0"
// written "0" (a value that is not finite is written "0").
void appendPDFSVGNumber(std::string& buf, double v);

}  // namespace zevo::convert::pdf::images
