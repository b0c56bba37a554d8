// ReadVectorSVG: the strict walk of the shared SVG parser, whose scene is the result.
#include "utils/images/vector_svg.h"

#include "utils/images/svg_parse.h"

namespace zevo::utils::images {

common::Result<VectorSVG> ReadVectorSVG(std::string_view data) {
    auto scene = svg::ParseSVGScene(data, /*lenient=*/false);
    if (!scene) return common::Fail(std::move(scene.error()));
    return std::move(scene->vector);
}

}  // namespace zevo::utils::images
