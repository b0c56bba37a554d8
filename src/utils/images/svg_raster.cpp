// SVG rasterisation: the lenient walk of the shared SVG parser gives the paths, cairo
// fills and strokes them anti-aliased onto a transparent or white canvas.
//
// cairo (and the font, X and compression libraries it pulls in) is loaded on the first
// rasterisation rather than at program start: most runs never draw an SVG, and mapping
// those libraries would cost every run several milliseconds.
#include "utils/images/svg_raster.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <dlfcn.h>
#include <limits>
#include <memory>

#include <cairo.h>

#include "utils/images/svg_parse.h"

namespace zevo::utils::images {

using common::Error;
using common::Errorf;
using common::Fail;
using common::Result;

namespace {

// The cairo entry points the rasteriser calls, resolved from the shared library.
struct CairoApi {
    // The types are taken from cairo.h through decltype, which does not evaluate its operand and
    // so creates no link-time reference to cairo. The pointers stay null until LoadCairo fills
    // them.
    decltype(&::cairo_close_path) close_path = nullptr;
    decltype(&::cairo_create) create = nullptr;
    decltype(&::cairo_curve_to) curve_to = nullptr;
    decltype(&::cairo_destroy) destroy = nullptr;
    decltype(&::cairo_fill_preserve) fill_preserve = nullptr;
    decltype(&::cairo_format_stride_for_width) format_stride_for_width = nullptr;
    decltype(&::cairo_identity_matrix) identity_matrix = nullptr;
    decltype(&::cairo_image_surface_create_for_data) image_surface_create_for_data = nullptr;
    decltype(&::cairo_line_to) line_to = nullptr;
    decltype(&::cairo_matrix_init) matrix_init = nullptr;
    decltype(&::cairo_move_to) move_to = nullptr;
    decltype(&::cairo_new_path) new_path = nullptr;
    decltype(&::cairo_paint) paint = nullptr;
    decltype(&::cairo_paint_with_alpha) paint_with_alpha = nullptr;
    decltype(&::cairo_pop_group_to_source) pop_group_to_source = nullptr;
    decltype(&::cairo_push_group) push_group = nullptr;
    decltype(&::cairo_set_dash) set_dash = nullptr;
    decltype(&::cairo_set_fill_rule) set_fill_rule = nullptr;
    decltype(&::cairo_set_line_cap) set_line_cap = nullptr;
    decltype(&::cairo_set_line_join) set_line_join = nullptr;
    decltype(&::cairo_set_line_width) set_line_width = nullptr;
    decltype(&::cairo_set_matrix) set_matrix = nullptr;
    decltype(&::cairo_set_miter_limit) set_miter_limit = nullptr;
    decltype(&::cairo_set_source_rgb) set_source_rgb = nullptr;
    decltype(&::cairo_set_source_rgba) set_source_rgba = nullptr;
    decltype(&::cairo_status) status = nullptr;
    decltype(&::cairo_status_to_string) status_to_string = nullptr;
    decltype(&::cairo_stroke_preserve) stroke_preserve = nullptr;
    decltype(&::cairo_surface_destroy) surface_destroy = nullptr;
    decltype(&::cairo_surface_finish) surface_finish = nullptr;
    decltype(&::cairo_surface_status) surface_status = nullptr;
};

// The name carries the major version, so the runtime library is enough and the ABI matches the
// cairo.h declarations used above.
constexpr const char* kCairoLibrary = "libcairo.so.2";

// Opens cairo once per process; every later call returns the same table, or the same
// error when the library or one of its functions is missing.
Result<const CairoApi*> LoadCairo() {
    // The initialiser of a function-local static runs once, even when several threads arrive
    // together. A failure is remembered as well, so installing cairo later has no effect until the
    // process restarts.
    static const Result<const CairoApi*> loaded = []() -> Result<const CairoApi*> {
        static CairoApi api;
        // RTLD_NOW resolves the library's own references here, so a broken installation fails at
        // this call and not in the middle of a drawing. RTLD_LOCAL keeps its symbols from serving
        // libraries loaded later.
        void* lib = dlopen(kCairoLibrary, RTLD_NOW | RTLD_LOCAL);
        if (lib == nullptr) {
            const char* why = dlerror();
            return Fail(Errorf("unable to load {} to rasterise SVG: {}", kCairoLibrary,
                               why != nullptr ? why : "unknown error"));
        }
        // Pairs each exported name with the field it fills. A function added to CairoApi needs a
        // row here too, or its pointer stays null and the first call through it crashes.
        const struct {
            const char* name;
            void** slot;
        } symbols[] = {
        {"cairo_close_path", reinterpret_cast<void**>(&api.close_path)},
        {"cairo_create", reinterpret_cast<void**>(&api.create)},
        {"cairo_curve_to", reinterpret_cast<void**>(&api.curve_to)},
        {"cairo_destroy", reinterpret_cast<void**>(&api.destroy)},
        {"cairo_fill_preserve", reinterpret_cast<void**>(&api.fill_preserve)},
        {"cairo_format_stride_for_width", reinterpret_cast<void**>(&api.format_stride_for_width)},
        {"cairo_identity_matrix", reinterpret_cast<void**>(&api.identity_matrix)},
        {"cairo_image_surface_create_for_data", reinterpret_cast<void**>(&api.image_surface_create_for_data)},
        {"cairo_line_to", reinterpret_cast<void**>(&api.line_to)},
        {"cairo_matrix_init", reinterpret_cast<void**>(&api.matrix_init)},
        {"cairo_move_to", reinterpret_cast<void**>(&api.move_to)},
        {"cairo_new_path", reinterpret_cast<void**>(&api.new_path)},
        {"cairo_paint", reinterpret_cast<void**>(&api.paint)},
        {"cairo_paint_with_alpha", reinterpret_cast<void**>(&api.paint_with_alpha)},
        {"cairo_pop_group_to_source", reinterpret_cast<void**>(&api.pop_group_to_source)},
        {"cairo_push_group", reinterpret_cast<void**>(&api.push_group)},
        {"cairo_set_dash", reinterpret_cast<void**>(&api.set_dash)},
        {"cairo_set_fill_rule", reinterpret_cast<void**>(&api.set_fill_rule)},
        {"cairo_set_line_cap", reinterpret_cast<void**>(&api.set_line_cap)},
        {"cairo_set_line_join", reinterpret_cast<void**>(&api.set_line_join)},
        {"cairo_set_line_width", reinterpret_cast<void**>(&api.set_line_width)},
        {"cairo_set_matrix", reinterpret_cast<void**>(&api.set_matrix)},
        {"cairo_set_miter_limit", reinterpret_cast<void**>(&api.set_miter_limit)},
        {"cairo_set_source_rgb", reinterpret_cast<void**>(&api.set_source_rgb)},
        {"cairo_set_source_rgba", reinterpret_cast<void**>(&api.set_source_rgba)},
        {"cairo_status", reinterpret_cast<void**>(&api.status)},
        {"cairo_status_to_string", reinterpret_cast<void**>(&api.status_to_string)},
        {"cairo_stroke_preserve", reinterpret_cast<void**>(&api.stroke_preserve)},
        {"cairo_surface_destroy", reinterpret_cast<void**>(&api.surface_destroy)},
        {"cairo_surface_finish", reinterpret_cast<void**>(&api.surface_finish)},
        {"cairo_surface_status", reinterpret_cast<void**>(&api.surface_status)},
        };
        for (const auto& sym : symbols) {
            *sym.slot = dlsym(lib, sym.name);
            // One missing function fails the whole load, so the drawing code can call through the
            // table without testing pointers.
            if (*sym.slot == nullptr)
                return Fail(Errorf("unable to load {} to rasterise SVG: function {} is missing", kCairoLibrary,
                                   sym.name));
        }
        // The library stays loaded for the life of the process.
        return &api;
    }();
    return loaded;
}

constexpr double kDefaultSVGSize = 2048;  // a side the view box does not give
constexpr double kSVGMaxRasterDim = 8192;

// The comparison is also false for NaN, so the result is a positive divisor for the scale factors
// in rasterizeSVG.
double SideOrDefault(double v) { return v > 0 ? v : kDefaultSVGSize; }

struct ViewBox {
    // In user units. A width or height that is not positive means the document gave none, and the
    // size code then substitutes the default side.
    double x = 0, y = 0, width = 0, height = 0;
};

ViewBox SceneViewBox(const svg::ParsedScene& s) {
    // A view box takes precedence over the width and height attributes, which serve as a box at
    // the origin when there is none.
    if (s.has_view_box) return {s.vector.X, s.vector.Y, s.vector.Width, s.vector.Height};
    return {0, 0, s.width_attr, s.height_attr};
}

void AddPath(const CairoApi& cairo, cairo_t* cr, const svg::PathCommands& p) {
    // The path is one flat run of doubles, each command code followed by its operands: 3 slots for
    // a move or line, 5 for a quadratic, 7 for a cubic and 1 for a close. Commands must be
    // complete, since operands are read without a length check. Points are transformed as they are
    // added, so the matrix has to be set before this call.
    cairo.new_path(cr);
    double cx = 0, cy = 0, sx = 0, sy = 0;
    for (std::size_t i = 0; i < p.size();) {
        switch (static_cast<int>(p[i])) {
            case SVGMoveTo:
                // The start of the sub-path is remembered next to the current point because a
                // close moves the pen back there.
                cx = sx = p[i + 1];
                cy = sy = p[i + 2];
                cairo.move_to(cr, cx, cy);
                i += 3;
                break;
            case SVGLineTo:
                cx = p[i + 1];
                cy = p[i + 2];
                cairo.line_to(cr, cx, cy);
                i += 3;
                break;
            case SVGQuadTo: {
                double qx = p[i + 1], qy = p[i + 2], x = p[i + 3], y = p[i + 4];
                // cairo has no quadratic curves, so the same curve is written as a cubic whose
                // control points lie two thirds of the way from each end to the single control
                // point. From (0, 0) through (3, 3) to (6, 0) they become (2, 2) and (4, 2).
                cairo.curve_to(cr, cx + 2.0 / 3 * (qx - cx), cy + 2.0 / 3 * (qy - cy), x + 2.0 / 3 * (qx - x),
                               y + 2.0 / 3 * (qy - y), x, y);
                cx = x;
                cy = y;
                i += 5;
                break;
            }
            case SVGCubicTo:
                cairo.curve_to(cr, p[i + 1], p[i + 2], p[i + 3], p[i + 4], p[i + 5], p[i + 6]);
                // Cubics are passed straight on, but the end point must still be recorded for a
                // quadratic that may follow.
                cx = p[i + 5];
                cy = p[i + 6];
                i += 7;
                break;
            default:  // close
                cairo.close_path(cr);
                // Without this, a quadratic straight after a close would be computed from the last
                // drawn point instead of the sub-path's start.
                cx = sx;
                cy = sy;
                i += 1;
                break;
        }
    }
}

// Length of the control polygon: an upper bound of the outline's length.
double PolygonLength(const svg::PathCommands& p) {
    // Measured in the path's own units, before any transform, which are also the units of the dash
    // lengths it is compared with. A right-angled outline with sides 3 and 4 and a close gives 3 +
    // 4 + 5 = 12.
    double len = 0, cx = 0, cy = 0, sx = 0, sy = 0;
    auto to = [&](double x, double y) {
        len += std::hypot(x - cx, y - cy);
        cx = x;
        cy = y;
    };
    for (std::size_t i = 0; i < p.size();) {
        int code = static_cast<int>(p[i]);
        // The number of operands after the code; a close has none. It must agree with the layout
        // AddPath reads, or the two would step through the same path differently.
        std::size_t n = code == SVGMoveTo || code == SVGLineTo ? 2 : code == SVGQuadTo ? 4 : code == SVGCubicTo ? 6 : 0;
        if (code == SVGMoveTo) {
            // A move sets the pen down elsewhere without drawing, so it adds nothing to the
            // length.
            cx = sx = p[i + 1];
            cy = sy = p[i + 2];
        } else if (code == SVGClose) {
            to(sx, sy);
        } else {
            // Visits the operand pairs in order, control points included. A cubic has n = 6, so k
            // takes 1, 3 and 5 and three segments are added.
            for (std::size_t k = 1; k < n; k += 2) to(p[i + k], p[i + k + 1]);
        }
        i += n + 1;
    }
    return len;
}

// The most dashes one stroke is cut into; a finer pattern is drawn as a solid stroke
// whose opacity is the pattern's share of dash, which is what it looks like anyway.
constexpr double kMaxDashes = 1e6;

void DrawPath(const CairoApi& cairo, cairo_t* cr, const svg::ScenePath& path, const SVGMatrix& view) {
    const VectorSVGStyle& st = path.style;
    // Paint that is absent or fully transparent is skipped before any cairo work is done. A stroke
    // also needs a width above zero.
    bool fill = st.Fill && st.FillOpacity > 0;
    bool stroke = st.Stroke && st.StrokeOpacity > 0 && st.StrokeWidth > 0;
    if (!fill && !stroke) return;
    // The shape's own transform acts first and the view scaling second, which takes shape
    // coordinates to canvas pixels.
    SVGMatrix m = view.Then(path.transform);
    double det = m.Determinant();
    // cairo refuses a matrix it cannot invert; such a shape covers no area anyway.
    if (!std::isfinite(det) || std::abs(det) < 1e-200 || !std::isfinite(1 / det)) return;
    // The translation part does not enter the determinant, so an infinite or NaN offset would pass
    // the test above. cairo would then put the context into an error state that spoils the rest of
    // the drawing.
    for (double v : {m.A, m.B, m.C, m.D, m.E, m.F})
        if (!std::isfinite(v)) return;
    cairo_matrix_t cm;
    cairo.matrix_init(&cm, m.A, m.B, m.C, m.D, m.E, m.F);
    // Replaces the matrix of the previous shape instead of multiplying onto it. It stays in force
    // for the stroke, so line widths and dash lengths scale with the shape.
    cairo.set_matrix(cr, &cm);
    AddPath(cairo, cr, path.path);
    if (fill) {
        const SVGColor& c = *st.Fill;
        // cairo takes components from 0 to 1, and the colour's own alpha is multiplied by the
        // style's opacity.
        cairo.set_source_rgba(cr, c.R / 255.0, c.G / 255.0, c.B / 255.0, c.A / 255.0 * st.FillOpacity);
        cairo.set_fill_rule(cr, st.EvenOdd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
        // The path is kept for the stroke that may follow. Filling first lets the inner half of
        // the stroke cover the edge of the fill.
        cairo.fill_preserve(cr);
    }
    if (stroke) {
        const SVGColor& c = *st.Stroke;
        double alpha = c.A / 255.0 * st.StrokeOpacity;
        bool dashed = !st.Dash.empty();
        if (dashed) {
            // Sums the whole pattern and, at even positions, the dashes alone. For the list 4, 1
            // the period is 5 and the dashes make up 4, a share of 0.8.
            double period = 0, on = 0;
            for (std::size_t k = 0; k < st.Dash.size(); ++k) {
                period += st.Dash[k];
                if (k % 2 == 0) on += st.Dash[k];
            }
            // An odd list repeats with dashes and gaps swapped: half of it is dash.
            double share = st.Dash.size() % 2 == 1 ? 0.5 : on / period;
            // Limits the work a tiny pattern on a long path could cause. An outline of 10,000,000
            // units with a period of 5 would need 2,000,000 repeats, so it is drawn solid, with
            // its alpha multiplied by the share.
            if (PolygonLength(path.path) / period > kMaxDashes) {
                dashed = false;
                alpha *= share;
            }
        }
        cairo.set_source_rgba(cr, c.R / 255.0, c.G / 255.0, c.B / 255.0, alpha);
        cairo.set_line_width(cr, st.StrokeWidth);
        cairo.set_line_cap(cr, st.Cap == SVGCapRound    ? CAIRO_LINE_CAP_ROUND
                               : st.Cap == SVGCapSquare ? CAIRO_LINE_CAP_SQUARE
                                                        : CAIRO_LINE_CAP_BUTT);
        cairo.set_line_join(cr, st.Join == SVGJoinRound   ? CAIRO_LINE_JOIN_ROUND
                                : st.Join == SVGJoinBevel ? CAIRO_LINE_JOIN_BEVEL
                                                          : CAIRO_LINE_JOIN_MITER);
        cairo.set_miter_limit(cr, st.MiterLimit);
        // A count of 0 turns dashing off. The call is needed for solid lines too, because the
        // context would otherwise keep the pattern of an earlier path.
        cairo.set_dash(cr, st.Dash.data(), dashed ? static_cast<int>(st.Dash.size()) : 0, st.DashOffset);
        cairo.stroke_preserve(cr);
    }
    // Drops the path that the preserving calls left behind, so nothing carries over to the next
    // shape.
    cairo.new_path(cr);
}

void ApplyGroupEvent(const CairoApi& cairo, cairo_t* cr, const svg::GroupEvent& e) {
    // DrawPath leaves its matrix set, so it is reset here to make group work happen in canvas
    // pixels and not in the last shape's coordinates.
    cairo.identity_matrix(cr);
    if (e.open) {
        // Drawing now goes to a temporary transparent layer until the matching close. Groups can
        // nest, but opens and closes must pair up, as popping without a push puts the context into
        // an error state.
        cairo.push_group(cr);
    } else {
        cairo.pop_group_to_source(cr);
        // The layer is blended as one picture. With opacity 0.5, two overlapping opaque shapes
        // show only the upper one at half strength where they overlap, which fading each shape
        // separately would not achieve.
        cairo.paint_with_alpha(cr, e.opacity);
    }
}

// cairo's premultiplied native-endian ARGB, converted in place into straight R, G, B,
// A bytes: the canvas becomes the image without a copy.
void UnpremultiplyInPlace(Image& img) {
    for (int y = 0; y < img.Height(); ++y) {
        // Each row is fetched anew, so padding at the end of a row would not upset the walk.
        std::uint8_t* px = img.Row(y);
        for (int x = 0; x < img.Width(); ++x, px += 4) {
            std::uint32_t p;
            // The whole pixel is copied into an integer before any byte is overwritten, which is
            // what makes the in-place change possible. Reading it as a native integer matches
            // cairo's layout on either byte order, and memcpy avoids alignment and aliasing
            // trouble.
            std::memcpy(&p, px, 4);
            unsigned a = p >> 24, r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
            // Alpha 0 would divide by zero, and its colour is already zero in premultiplied form.
            // At alpha 255 straight and premultiplied values are equal.
            if (a != 0 && a != 255) {
                // Adding half of alpha rounds to the nearest value: red 64 at alpha 128 gives
                // (16320 + 64) / 128 = 128. The cap holds the result within a byte if a component
                // exceeds its alpha.
                r = std::min(255u, (r * 255 + a / 2) / a);
                g = std::min(255u, (g * 255 + a / 2) / a);
                b = std::min(255u, (b * 255 + a / 2) / a);
            }
            px[0] = static_cast<std::uint8_t>(r);
            px[1] = static_cast<std::uint8_t>(g);
            px[2] = static_cast<std::uint8_t>(b);
            px[3] = static_cast<std::uint8_t>(a);
        }
    }
}

}  // namespace

// Picks the raster size while keeping the view's proportions, apart from rounding. A 200 x 100
// view becomes 100 x 50 inside a 100 x 100 target, 50 x 25 for a target width of 50 alone, and 200
// x 100 with no target. A target side of zero or less counts as not given.
SVGSize svgImageDimensions(int target_width, int target_height, double view_width, double view_height) {
    double vw = std::ceil(view_width), vh = std::ceil(view_height);
    // Written as a negated comparison so that NaN takes the default as well as zero and negative
    // sides.
    if (!(vw > 0)) vw = kDefaultSVGSize;
    if (!(vh > 0)) vh = kDefaultSVGSize;
    double tw = target_width, th = target_height;
    double w, h;
    if (tw > 0 && th > 0) {
        // The smaller ratio wins, so the picture fits inside both target sides and one of them may
        // come out shorter than asked.
        double s = std::min(tw / vw, th / vh);
        w = std::round(s * vw);
        h = std::round(s * vh);
    } else if (tw > 0) {
        w = tw;
        h = std::round(tw * vh / vw);
    } else if (th > 0) {
        w = std::round(th * vw / vh);
        h = th;
    } else {
        w = vw;
        h = vh;
    }
    // An infinite side would make the scale below 0, and infinity times 0 is NaN. The largest
    // finite value keeps that arithmetic defined, and the side then ends up at the limit.
    constexpr double kHuge = std::numeric_limits<double>::max();
    if (!std::isfinite(w)) w = kHuge;
    if (!std::isfinite(h)) h = kHuge;
    // Very flat views can round to nothing: 1000 x 1 at a target width of 100 gives a height of
    // 0.1, which becomes 0 and is raised to 1 pixel here.
    w = std::max(w, 1.0);
    h = std::max(h, 1.0);
    if (w > kSVGMaxRasterDim || h > kSVGMaxRasterDim) {
        // Both sides shrink by the same factor, so 16384 x 100 becomes 8192 x 50. Afterwards both
        // lie between 1 and 8192, which makes the casts to int well defined.
        double s = std::min(kSVGMaxRasterDim / w, kSVGMaxRasterDim / h);
        w = std::max(1.0, std::round(w * s));
        h = std::max(1.0, std::round(h * s));
    }
    return {static_cast<int>(w), static_cast<int>(h)};
}

// Applies the same lenient parse and size rule as rasterizeSVG but draws nothing, so cairo is not
// loaded.
Result<SVGSize> SVGImageSize(std::string_view svg_data, int target_width, int target_height) {
    auto scene = svg::ParseSVGScene(svg_data, /*lenient=*/true);
    if (!scene) return Fail(std::move(scene.error()));
    ViewBox vb = SceneViewBox(*scene);
    return svgImageDimensions(target_width, target_height, vb.width, vb.height);
}

// Parses the document, settles the size, lets cairo draw into the image's memory and then converts
// the pixels to straight RGBA. A stroke_factor of 1, or one not above zero, leaves the text as it
// is.
Result<Image> rasterizeSVG(std::string_view svg_data, int target_width, int target_height, bool white_background,
                               double stroke_factor) {
    // Declared outside the branch because svg_data is pointed at it, so it has to live until
    // parsing is done.
    std::string scaled;
    if (stroke_factor > 0 && stroke_factor != 1) {
        scaled = ScaleSVGStrokeWidth(svg_data, stroke_factor);
        svg_data = scaled;
    }
    auto scene = svg::ParseSVGScene(svg_data, /*lenient=*/true);
    if (!scene) return Fail(std::move(scene.error()));
    ViewBox vb = SceneViewBox(*scene);
    SVGSize size = svgImageDimensions(target_width, target_height, vb.width, vb.height);
    // Loaded after the parse has succeeded, so a document that cannot be read does not cost the
    // library load.
    auto loaded = LoadCairo();
    if (!loaded) return Fail(loaded.error());
    const CairoApi& cairo = **loaded;

    // cairo draws straight into the image's pixels (its ARGB32 rows are 4 x width
    // bytes, which is also the packed RGBA stride).
    const int stride = cairo.format_stride_for_width(CAIRO_FORMAT_ARGB32, size.width);
    // cairo returns -1 for a width it cannot handle, and this must be caught before the cast to an
    // unsigned size.
    if (stride < 0) return Fail(Errorf("create {}x{} canvas: invalid width", size.width, size.height));
    Image img(size.width, size.height, PixelFormat::RGBA, static_cast<std::size_t>(stride));
    // All-zero pixels are fully transparent in premultiplied ARGB, and cairo blends onto whatever
    // the buffer already holds.
    std::memset(img.Data(), 0, img.Stride() * static_cast<std::size_t>(img.Height()));
    // The surface borrows the pixels without copying them, so the image must outlive it. Declaring
    // the image first ensures this on the early returns too, since locals are destroyed in reverse
    // order.
    std::unique_ptr<cairo_surface_t, void (*)(cairo_surface_t*)> surface(
        cairo.image_surface_create_for_data(img.Data(), CAIRO_FORMAT_ARGB32, size.width, size.height, stride),
        cairo.surface_destroy);
    // cairo reports a failed creation through an error surface and not through a null pointer, so
    // the status is what has to be tested.
    if (cairo.surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
        return Fail(Errorf("create {}x{} canvas: {}", size.width, size.height,
                           cairo.status_to_string(cairo.surface_status(surface.get()))));
    std::unique_ptr<cairo_t, void (*)(cairo_t*)> ctx(cairo.create(surface.get()), cairo.destroy);
    cairo_t* cr = ctx.get();
    if (white_background) {
        cairo.set_source_rgb(cr, 1, 1, 1);
        cairo.paint(cr);
    }

    // The view box stretched over the raster, each axis on its own.
    double sx = size.width / SideOrDefault(vb.width), sy = size.height / SideOrDefault(vb.height);
    // Moves the view box origin to the canvas corner while scaling. A box from x = 10 with width
    // 100 on a 200 pixel canvas gives sx = 2 and an offset of -20, so x = 10 lands on 0 and x =
    // 110 on 200.
    SVGMatrix view{sx, 0, 0, sy, -vb.x * sx, -vb.y * sy};
    const auto& paths = scene->paths;
    const auto& groups = scene->groups;
    std::size_t g = 0;
    // Runs one step past the last path, because a group that ends after it has its event at index
    // paths.size().
    for (std::size_t i = 0; i <= paths.size(); ++i) {
        // Events for position i are applied before path i is drawn. The index g only moves
        // forward, so events have to be sorted by position; one that is out of order would block
        // those after it.
        for (; g < groups.size() && groups[g].at == i; ++g) ApplyGroupEvent(cairo, cr, groups[g]);
        if (i < paths.size()) DrawPath(cairo, cr, paths[i], view);
    }
    // A cairo context keeps its first error and ignores later drawing, so a single test here
    // covers the calls made above.
    if (cairo.status(cr) != CAIRO_STATUS_SUCCESS)
        return Fail(Errorf("render SVG: {}", cairo.status_to_string(cairo.status(cr))));
    // The context goes first, then finishing the surface writes out pending drawing and ends
    // cairo's use of the buffer. Converting the pixels before that could miss drawing or let cairo
    // touch converted data.
    ctx.reset();
    cairo.surface_finish(surface.get());
    surface.reset();
    UnpremultiplyInPlace(img);
    return img;
}

Result<Image> RasterizeSVGToImage(std::string_view svg_data, int target_width, int target_height,
                                      double stroke_factor) {
    return rasterizeSVG(svg_data, target_width, target_height, true, stroke_factor);
}

Result<Image> RasterizeSVGToTransparentImage(std::string_view svg_data, int target_width, int target_height,
                                                 double stroke_factor) {
    return rasterizeSVG(svg_data, target_width, target_height, false, stroke_factor);
}

// Edits the text without parsing it, which covers both the attribute form with "=" and the style
// form with ":". Numbers that cannot be handled stay as written.
std::string ScaleSVGStrokeWidth(std::string_view s, double factor) {
    if (!(factor > 0) || factor == 1) return std::string(s);
    constexpr std::string_view kKey = "stroke-width";
    auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; };
    auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
    std::string out;
    out.reserve(s.size() + 16);
    // Marks how far the source has been copied into out, so the text between two replacements is
    // carried over unchanged.
    std::size_t copied = 0;
    for (std::size_t pos = s.find(kKey); pos != std::string_view::npos; pos = s.find(kKey, pos + 1)) {
        std::size_t j = pos + kKey.size();
        while (j < s.size() && is_space(s[j])) ++j;
        // Skips mentions that are not assignments, such as a longer name that merely begins with
        // the key.
        if (j >= s.size() || (s[j] != '=' && s[j] != ':')) continue;
        ++j;
        while (j < s.size() && is_space(s[j])) ++j;
        if (j < s.size() && (s[j] == '"' || s[j] == '\'')) ++j;
        // An unsigned decimal: digits with an optional fraction, or a bare fraction.
        std::size_t start = j, k = j;
        while (k < s.size() && is_digit(s[k])) ++k;
        // The point is taken only if a digit follows it, so in "5." the 5 alone is replaced and
        // the point stays behind it.
        if (k < s.size() && s[k] == '.' && k + 1 < s.size() && is_digit(s[k + 1])) {
            ++k;
            while (k < s.size() && is_digit(s[k])) ++k;
        }
        // Values that do not begin with a digit or a fraction, such as "inherit" or "-2", are left
        // alone.
        if (k == start) continue;
        double v = 0;
        auto [end, ec] = std::from_chars(s.data() + start, s.data() + k, v, std::chars_format::fixed);
        if (ec != std::errc() || end != s.data() + k) continue;
        double scaled = v * factor;
        if (!std::isfinite(scaled)) continue;
        // Large enough for fixed notation: the largest double has 309 digits before the point, and
        // the shortest form of the smallest ones also stays well below 512 characters.
        char buf[512];
        auto res = std::to_chars(buf, buf + sizeof buf, scaled, std::chars_format::fixed);
        if (res.ec != std::errc()) continue;
        // Copies up to the number and then adds the new one; whatever follows, such as a unit,
        // comes along with the next copy. With a factor of 2, "1.5px" becomes "3px" and "1e3"
        // becomes "2e3".
        out.append(s.substr(copied, start - copied));
        out.append(buf, res.ptr);
        copied = k;
        // The loop searches from pos + 1, so this resumes right after the replaced number.
        pos = k - 1;
    }
    // Adds the rest after the last replacement, which is the whole input if nothing was replaced.
    out.append(s.substr(copied));
    return out;
}

}  // namespace zevo::utils::images
