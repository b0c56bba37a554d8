// The SVG parsing code that the vector reader and the rasteriser share: numbers,
// paints, transforms, style properties, shape and path-data compilation, and the
// document walk over the XML tokens. Two modes: strict (anything outside the vector
// subset is refused with an error that wraps ErrUnsupportedSVG) and lenient (what is
// not supported is left out; only a document that cannot be read at all fails).
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "utils/images/vector_svg.h"

namespace zevo::utils::images::svg {

inline constexpr std::string_view kSVGNamespace = "http://www.w3.org/2000/svg";
inline constexpr std::size_t kMaxOpenElements = 256;
inline constexpr std::size_t kMaxScenePaths = 10000;
inline constexpr double kMaxCoordinate = 1e6;

// "unsupported vector SVG: <reason>", wrapping ErrUnsupportedSVG.
common::Error Unsupported(std::string_view reason);

// Length of the SVG number ([+-]?(?:[0-9]+\.?[0-9]*|\.[0-9]+)(?:[eE][+-]?[0-9]+)?)
// that starts s, or 0 when none does.
std::size_t MatchSVGNumber(std::string_view s);

// One number: the whole text, finite, magnitude at most 1e6.
common::Result<double> svgVectorNumberValue(std::string_view text);
// A list of numbers separated by any runs of white space and commas ("1-2" is two).
common::Result<std::vector<double>> svgVectorNumbers(std::string_view text);
// As svgVectorNumbers, but keeps the numbers read before the first bad one; returns
// false when the list did not read to its end.
bool svgVectorNumbersPrefix(std::string_view text, std::vector<double>& out);

// The SVG 1.1 colour keyword (lower-case) or nothing.
std::optional<SVGColor> ColorKeyword(std::string_view lower);
// "none" (no paint), a colour keyword in any letter case, or #rgb / #rrggbb. The error
// is the plain cause.
common::Result<std::optional<SVGColor>> parseSVGVectorPaint(std::string_view value);

// Every coefficient finite with magnitude at most 1e6, determinant at least 1e-12.
bool TransformInBounds(const SVGMatrix& m);
// The transform attribute's function list. Errors wrap ErrUnsupportedSVG. Without
// check_bounds the running product is not tested (lenient drawing).
common::Result<SVGMatrix> parseSVGVectorTransform(std::string_view text, bool check_bounds = true);

// Applies one style property (strict): errors read "<wrapped>: name=\"value\": cause".
common::Status setSVGVectorStyle(VectorSVGStyle& style, std::string_view property, std::string_view value);

// Whether the attribute carries geometry for that tag (compiled, not styled).
bool svgVectorGeometryAttribute(std::string_view tag, std::string_view attribute);

// Compiled outline in user space, as doubles in the VectorSVGPath command layout
// (a command code followed by its coordinates).
using PathCommands = std::vector<double>;

struct GeometryAttr {
    std::string_view name;
    std::string_view value;  // trimmed
};

struct ShapeOptions {
    bool lenient = false;
    // Lenient only: the viewport that percentages refer to.
    double viewport_width = 0;
    double viewport_height = 0;
};

// Path data (the d attribute grammar: absolute and relative commands, smooth curves,
// elliptical arcs) into commands. Strict mode fails at the first error with a plain
// cause; lenient mode keeps what was read before it and never fails.
common::Result<PathCommands> CompilePathData(std::string_view d, bool lenient);

// A shape element into commands. Strict errors wrap ErrUnsupportedSVG; in lenient
// mode an error means the element draws nothing.
common::Result<PathCommands> compileSVGVectorShape(std::string_view tag, std::span<const GeometryAttr> attrs,
                                                   const ShapeOptions& options = {});

// The result of one document walk.
struct ScenePath {
    PathCommands path;
    SVGMatrix transform;
    VectorSVGStyle style;
};

// Group opacity (lenient drawing only): paths [open.at, close.at) are composited
// together and painted with the opacity. Events are in document order.
struct GroupEvent {
    std::size_t at = 0;  // index of the first path after the event
    double opacity = 1;
    bool open = false;
};

struct ParsedScene {
    VectorSVG vector;            // strict: the whole result; lenient: the view box
    bool has_view_box = false;   // lenient: a usable viewBox on the root
    double width_attr = 0;       // lenient: the root's width and height in user units
    double height_attr = 0;      //   (0 when absent or unusable)
    std::vector<ScenePath> paths;       // lenient only
    std::vector<GroupEvent> groups;     // lenient only
};

// Walks the document. Strict: refusals as the vector reader defines them, with the
// paths converted to 26.6 fixed point into `vector`. Lenient: fails only on XML errors
// or a root that is not svg.
common::Result<ParsedScene> ParseSVGScene(std::string_view data, bool lenient);

// Converts compiled commands to 26.6 fixed point; false when a value does not fit.
bool ToFixedPoint(const PathCommands& in, std::vector<std::int32_t>& out);

}  // namespace zevo::utils::images::svg
