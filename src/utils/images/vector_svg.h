// The vector SVG reader: a strict subset of SVG read into a flat scene of filled and
// stroked paths with accumulated transforms and resolved solid-colour styles, for the
// writers that reproduce SVG artwork as vector operators. Anything outside the subset
// is refused; callers then rasterise the image instead.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace zevo::utils::images {

// An opaque or translucent colour: non-premultiplied 8-bit red, green, blue, alpha.
struct SVGColor {
    std::uint8_t R = 0, G = 0, B = 0, A = 255;
    friend bool operator==(const SVGColor&, const SVGColor&) = default;
};

// An affine transform in SVG's matrix(a b c d e f) order: (x, y) maps to
// (A*x + C*y + E, B*x + D*y + F).
struct SVGMatrix {
    double A = 1, B = 0, C = 0, D = 1, E = 0, F = 0;

    // The transform that applies `inner` first and then this one.
    SVGMatrix Then(const SVGMatrix& inner) const {
        return {A * inner.A + C * inner.B, B * inner.A + D * inner.B,
                A * inner.C + C * inner.D, B * inner.C + D * inner.D,
                A * inner.E + C * inner.F + E, B * inner.E + D * inner.F + F};
    }
    double Determinant() const { return A * D - B * C; }
    friend bool operator==(const SVGMatrix&, const SVGMatrix&) = default;
};

// Path command codes of VectorSVGPath::Path, each followed by its coordinates.
enum VectorSVGCommand : std::int32_t {
    SVGMoveTo = 0,   // x y
    SVGLineTo = 1,   // x y
    SVGQuadTo = 2,   // control x y, end x y
    SVGCubicTo = 3,  // control 1, control 2, end: six values
    SVGClose = 4,    // no values
};

// Line cap and join codes (the same numbers PDF uses).
inline constexpr int SVGCapButt = 0, SVGCapRound = 1, SVGCapSquare = 2;
inline constexpr int SVGJoinMiter = 0, SVGJoinRound = 1, SVGJoinBevel = 2;

// The resolved paint and stroke settings of one shape.
struct VectorSVGStyle {
    std::optional<SVGColor> Fill = SVGColor{0, 0, 0, 255};  // none: no fill
    std::optional<SVGColor> Stroke;                         // none: no stroke
    double FillOpacity = 1;    // 0..1
    double StrokeOpacity = 1;  // 0..1
    double StrokeWidth = 1;    // user units, never negative
    double MiterLimit = 4;     // at least 1
    int Cap = SVGCapButt;
    int Join = SVGJoinMiter;
    bool EvenOdd = false;      // even-odd fill rule when true, nonzero otherwise
    std::vector<double> Dash;  // empty: solid; else no length negative, one positive
    double DashOffset = 0;
};

// One shape: its outline in its own user space as 26.6 fixed-point coordinates (the
// user-space value is the integer divided by 64), and the transform to view-box space.
struct VectorSVGPath : VectorSVGStyle {
    std::vector<std::int32_t> Path;  // commands as above; empty when the shape draws nothing
    SVGMatrix Transform;
};

// The scene: the root view box (Width and Height at least 1e-6) and the shapes in
// document order.
struct VectorSVG {
    double X = 0, Y = 0, Width = 0, Height = 0;
    std::vector<VectorSVGPath> Paths;
};

// "unsupported vector SVG": most refusals wrap it ("unsupported vector SVG: <reason>").
const common::Error& ErrUnsupportedSVG();

// Reads the SVG bytes into a scene, or refuses them. A pure function of the bytes.
common::Result<VectorSVG> ReadVectorSVG(std::string_view data);

}  // namespace zevo::utils::images
