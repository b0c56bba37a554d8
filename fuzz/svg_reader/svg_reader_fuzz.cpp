// Fuzzes the SVG readers: the strict vector reader (whose scene must keep its
// invariants), the lenient size probe and a small rendering.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "utils/images/svg_raster.h"
#include "utils/images/vector_svg.h"

namespace {

using namespace zevo::utils::images;

void Check(bool ok) {
    if (!ok) __builtin_trap();
}

void CheckScene(const VectorSVG& v) {
    // The bounds are written so that NaN fails as well, since every comparison with it is false.
    Check(v.Width >= 1e-6 && v.Height >= 1e-6);
    Check(v.Paths.size() <= 10000);
    for (const VectorSVGPath& p : v.Paths) {
        for (std::size_t i = 0; i < p.Path.size();) {
            std::int32_t code = p.Path[i];
            Check(code >= SVGMoveTo && code <= SVGClose);
            // Path is one flat run: a command code, then its coordinates. A cubic code at index 3
            // takes 6 values, so index 9 must exist and the next code is read at index 10. A close
            // has no coordinates and moves on by one.
            std::size_t n = code == SVGMoveTo || code == SVGLineTo ? 2 : code == SVGQuadTo ? 4 : code == SVGCubicTo ? 6 : 0;
            Check(i + n < p.Path.size());  // the command has all its coordinates
            i += n + 1;
        }
        Check(p.StrokeWidth >= 0 && p.MiterLimit >= 1);
        Check(p.FillOpacity >= 0 && p.FillOpacity <= 1 && p.StrokeOpacity >= 0 && p.StrokeOpacity <= 1);
        for (double d : p.Dash) Check(d >= 0 && std::isfinite(d));
        for (double c : {p.Transform.A, p.Transform.B, p.Transform.C, p.Transform.D, p.Transform.E, p.Transform.F})
            Check(std::isfinite(c) && std::abs(c) <= 1e6);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view svg(reinterpret_cast<const char*>(data), size);
    // A refused input is a valid outcome; the checks apply only to what a reader returns.
    if (auto v = ReadVectorSVG(svg)) CheckScene(*v);
    if (auto s = SVGImageSize(svg, 64, 64)) Check(s->width >= 1 && s->height >= 1 && s->width <= 64 && s->height <= 64);
    // Inputs over 8192 bytes go through the two readers above but are not rendered.
    if (size <= 8192) {
        if (auto img = RasterizeSVGToTransparentImage(svg, 32, 32, 2))
            Check(img->Format() == PixelFormat::RGBA && img->Width() >= 1 && img->Width() <= 32 && img->Height() >= 1 &&
                  img->Height() <= 32);
    }
    return 0;
}
