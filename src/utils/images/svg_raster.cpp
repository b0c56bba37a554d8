// SVG rasterisation: the lenient walk of the shared SVG parser gives the paths, cairo
// fills and strokes them anti-aliased onto a transparent or white canvas.
#include "utils/images/svg_raster.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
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

constexpr double kDefaultSVGSize = 2048;  // a side the view box does not give
constexpr double kSVGMaxRasterDim = 8192;

double SideOrDefault(double v) { return v > 0 ? v : kDefaultSVGSize; }

struct ViewBox {
    double x = 0, y = 0, width = 0, height = 0;
};

ViewBox SceneViewBox(const svg::ParsedScene& s) {
    if (s.has_view_box) return {s.vector.X, s.vector.Y, s.vector.Width, s.vector.Height};
    return {0, 0, s.width_attr, s.height_attr};
}

void AddPath(cairo_t* cr, const svg::PathCommands& p) {
    cairo_new_path(cr);
    double cx = 0, cy = 0, sx = 0, sy = 0;
    for (std::size_t i = 0; i < p.size();) {
        switch (static_cast<int>(p[i])) {
            case SVGMoveTo:
                cx = sx = p[i + 1];
                cy = sy = p[i + 2];
                cairo_move_to(cr, cx, cy);
                i += 3;
                break;
            case SVGLineTo:
                cx = p[i + 1];
                cy = p[i + 2];
                cairo_line_to(cr, cx, cy);
                i += 3;
                break;
            case SVGQuadTo: {
                double qx = p[i + 1], qy = p[i + 2], x = p[i + 3], y = p[i + 4];
                cairo_curve_to(cr, cx + 2.0 / 3 * (qx - cx), cy + 2.0 / 3 * (qy - cy), x + 2.0 / 3 * (qx - x),
                               y + 2.0 / 3 * (qy - y), x, y);
                cx = x;
                cy = y;
                i += 5;
                break;
            }
            case SVGCubicTo:
                cairo_curve_to(cr, p[i + 1], p[i + 2], p[i + 3], p[i + 4], p[i + 5], p[i + 6]);
                cx = p[i + 5];
                cy = p[i + 6];
                i += 7;
                break;
            default:  // close
                cairo_close_path(cr);
                cx = sx;
                cy = sy;
                i += 1;
                break;
        }
    }
}

// Length of the control polygon: an upper bound of the outline's length.
double PolygonLength(const svg::PathCommands& p) {
    double len = 0, cx = 0, cy = 0, sx = 0, sy = 0;
    auto to = [&](double x, double y) {
        len += std::hypot(x - cx, y - cy);
        cx = x;
        cy = y;
    };
    for (std::size_t i = 0; i < p.size();) {
        int code = static_cast<int>(p[i]);
        std::size_t n = code == SVGMoveTo || code == SVGLineTo ? 2 : code == SVGQuadTo ? 4 : code == SVGCubicTo ? 6 : 0;
        if (code == SVGMoveTo) {
            cx = sx = p[i + 1];
            cy = sy = p[i + 2];
        } else if (code == SVGClose) {
            to(sx, sy);
        } else {
            for (std::size_t k = 1; k < n; k += 2) to(p[i + k], p[i + k + 1]);
        }
        i += n + 1;
    }
    return len;
}

// The most dashes one stroke is cut into; a finer pattern is drawn as a solid stroke
// whose opacity is the pattern's share of dash, which is what it looks like anyway.
constexpr double kMaxDashes = 1e6;

void DrawPath(cairo_t* cr, const svg::ScenePath& path, const SVGMatrix& view) {
    const VectorSVGStyle& st = path.style;
    bool fill = st.Fill && st.FillOpacity > 0;
    bool stroke = st.Stroke && st.StrokeOpacity > 0 && st.StrokeWidth > 0;
    if (!fill && !stroke) return;
    SVGMatrix m = view.Then(path.transform);
    double det = m.Determinant();
    // cairo refuses a matrix it cannot invert; such a shape covers no area anyway.
    if (!std::isfinite(det) || std::abs(det) < 1e-200 || !std::isfinite(1 / det)) return;
    for (double v : {m.A, m.B, m.C, m.D, m.E, m.F})
        if (!std::isfinite(v)) return;
    cairo_matrix_t cm;
    cairo_matrix_init(&cm, m.A, m.B, m.C, m.D, m.E, m.F);
    cairo_set_matrix(cr, &cm);
    AddPath(cr, path.path);
    if (fill) {
        const SVGColor& c = *st.Fill;
        cairo_set_source_rgba(cr, c.R / 255.0, c.G / 255.0, c.B / 255.0, c.A / 255.0 * st.FillOpacity);
        cairo_set_fill_rule(cr, st.EvenOdd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
        cairo_fill_preserve(cr);
    }
    if (stroke) {
        const SVGColor& c = *st.Stroke;
        double alpha = c.A / 255.0 * st.StrokeOpacity;
        bool dashed = !st.Dash.empty();
        if (dashed) {
            double period = 0, on = 0;
            for (std::size_t k = 0; k < st.Dash.size(); ++k) {
                period += st.Dash[k];
                if (k % 2 == 0) on += st.Dash[k];
            }
            // An odd list repeats with dashes and gaps swapped: half of it is dash.
            double share = st.Dash.size() % 2 == 1 ? 0.5 : on / period;
            if (PolygonLength(path.path) / period > kMaxDashes) {
                dashed = false;
                alpha *= share;
            }
        }
        cairo_set_source_rgba(cr, c.R / 255.0, c.G / 255.0, c.B / 255.0, alpha);
        cairo_set_line_width(cr, st.StrokeWidth);
        cairo_set_line_cap(cr, st.Cap == SVGCapRound    ? CAIRO_LINE_CAP_ROUND
                               : st.Cap == SVGCapSquare ? CAIRO_LINE_CAP_SQUARE
                                                        : CAIRO_LINE_CAP_BUTT);
        cairo_set_line_join(cr, st.Join == SVGJoinRound   ? CAIRO_LINE_JOIN_ROUND
                                : st.Join == SVGJoinBevel ? CAIRO_LINE_JOIN_BEVEL
                                                          : CAIRO_LINE_JOIN_MITER);
        cairo_set_miter_limit(cr, st.MiterLimit);
        cairo_set_dash(cr, st.Dash.data(), dashed ? static_cast<int>(st.Dash.size()) : 0, st.DashOffset);
        cairo_stroke_preserve(cr);
    }
    cairo_new_path(cr);
}

void ApplyGroupEvent(cairo_t* cr, const svg::GroupEvent& e) {
    cairo_identity_matrix(cr);
    if (e.open) {
        cairo_push_group(cr);
    } else {
        cairo_pop_group_to_source(cr);
        cairo_paint_with_alpha(cr, e.opacity);
    }
}

// cairo's premultiplied native-endian ARGB, converted in place into straight R, G, B,
// A bytes: the canvas becomes the image without a copy.
void UnpremultiplyInPlace(Image& img) {
    for (int y = 0; y < img.Height(); ++y) {
        std::uint8_t* px = img.Row(y);
        for (int x = 0; x < img.Width(); ++x, px += 4) {
            std::uint32_t p;
            std::memcpy(&p, px, 4);
            unsigned a = p >> 24, r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
            if (a != 0 && a != 255) {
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

SVGSize svgImageDimensions(int target_width, int target_height, double view_width, double view_height) {
    double vw = std::ceil(view_width), vh = std::ceil(view_height);
    if (!(vw > 0)) vw = kDefaultSVGSize;
    if (!(vh > 0)) vh = kDefaultSVGSize;
    double tw = target_width, th = target_height;
    double w, h;
    if (tw > 0 && th > 0) {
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
    constexpr double kHuge = std::numeric_limits<double>::max();
    if (!std::isfinite(w)) w = kHuge;
    if (!std::isfinite(h)) h = kHuge;
    w = std::max(w, 1.0);
    h = std::max(h, 1.0);
    if (w > kSVGMaxRasterDim || h > kSVGMaxRasterDim) {
        double s = std::min(kSVGMaxRasterDim / w, kSVGMaxRasterDim / h);
        w = std::max(1.0, std::round(w * s));
        h = std::max(1.0, std::round(h * s));
    }
    return {static_cast<int>(w), static_cast<int>(h)};
}

Result<SVGSize> SVGImageSize(std::string_view svg_data, int target_width, int target_height) {
    auto scene = svg::ParseSVGScene(svg_data, /*lenient=*/true);
    if (!scene) return Fail(std::move(scene.error()));
    ViewBox vb = SceneViewBox(*scene);
    return svgImageDimensions(target_width, target_height, vb.width, vb.height);
}

Result<Image> rasterizeSVG(std::string_view svg_data, int target_width, int target_height, bool white_background,
                               double stroke_factor) {
    std::string scaled;
    if (stroke_factor > 0 && stroke_factor != 1) {
        scaled = ScaleSVGStrokeWidth(svg_data, stroke_factor);
        svg_data = scaled;
    }
    auto scene = svg::ParseSVGScene(svg_data, /*lenient=*/true);
    if (!scene) return Fail(std::move(scene.error()));
    ViewBox vb = SceneViewBox(*scene);
    SVGSize size = svgImageDimensions(target_width, target_height, vb.width, vb.height);

    // cairo draws straight into the image's pixels (its ARGB32 rows are 4 x width
    // bytes, which is also the packed RGBA stride).
    const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, size.width);
    if (stride < 0) return Fail(Errorf("create {}x{} canvas: invalid width", size.width, size.height));
    Image img(size.width, size.height, PixelFormat::RGBA, static_cast<std::size_t>(stride));
    std::memset(img.Data(), 0, img.Stride() * static_cast<std::size_t>(img.Height()));
    std::unique_ptr<cairo_surface_t, void (*)(cairo_surface_t*)> surface(
        cairo_image_surface_create_for_data(img.Data(), CAIRO_FORMAT_ARGB32, size.width, size.height, stride),
        cairo_surface_destroy);
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
        return Fail(Errorf("create {}x{} canvas: {}", size.width, size.height,
                           cairo_status_to_string(cairo_surface_status(surface.get()))));
    std::unique_ptr<cairo_t, void (*)(cairo_t*)> ctx(cairo_create(surface.get()), cairo_destroy);
    cairo_t* cr = ctx.get();
    if (white_background) {
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_paint(cr);
    }

    // The view box stretched over the raster, each axis on its own.
    double sx = size.width / SideOrDefault(vb.width), sy = size.height / SideOrDefault(vb.height);
    SVGMatrix view{sx, 0, 0, sy, -vb.x * sx, -vb.y * sy};
    const auto& paths = scene->paths;
    const auto& groups = scene->groups;
    std::size_t g = 0;
    for (std::size_t i = 0; i <= paths.size(); ++i) {
        for (; g < groups.size() && groups[g].at == i; ++g) ApplyGroupEvent(cr, groups[g]);
        if (i < paths.size()) DrawPath(cr, paths[i], view);
    }
    if (cairo_status(cr) != CAIRO_STATUS_SUCCESS)
        return Fail(Errorf("render SVG: {}", cairo_status_to_string(cairo_status(cr))));
    ctx.reset();
    cairo_surface_finish(surface.get());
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

std::string ScaleSVGStrokeWidth(std::string_view s, double factor) {
    if (!(factor > 0) || factor == 1) return std::string(s);
    constexpr std::string_view kKey = "stroke-width";
    auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; };
    auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
    std::string out;
    out.reserve(s.size() + 16);
    std::size_t copied = 0;
    for (std::size_t pos = s.find(kKey); pos != std::string_view::npos; pos = s.find(kKey, pos + 1)) {
        std::size_t j = pos + kKey.size();
        while (j < s.size() && is_space(s[j])) ++j;
        if (j >= s.size() || (s[j] != '=' && s[j] != ':')) continue;
        ++j;
        while (j < s.size() && is_space(s[j])) ++j;
        if (j < s.size() && (s[j] == '"' || s[j] == '\'')) ++j;
        // An unsigned decimal: digits with an optional fraction, or a bare fraction.
        std::size_t start = j, k = j;
        while (k < s.size() && is_digit(s[k])) ++k;
        if (k < s.size() && s[k] == '.' && k + 1 < s.size() && is_digit(s[k + 1])) {
            ++k;
            while (k < s.size() && is_digit(s[k])) ++k;
        }
        if (k == start) continue;
        double v = 0;
        auto [end, ec] = std::from_chars(s.data() + start, s.data() + k, v, std::chars_format::fixed);
        if (ec != std::errc() || end != s.data() + k) continue;
        double scaled = v * factor;
        if (!std::isfinite(scaled)) continue;
        char buf[512];
        auto res = std::to_chars(buf, buf + sizeof buf, scaled, std::chars_format::fixed);
        if (res.ec != std::errc()) continue;
        out.append(s.substr(copied, start - copied));
        out.append(buf, res.ptr);
        copied = k;
        pos = k - 1;
    }
    out.append(s.substr(copied));
    return out;
}

}  // namespace zevo::utils::images
