/*
 * Translates a vector SVG scene into the text of a PDF content stream and wraps it as a Form
 * XObject. Each path with commands becomes a self-contained block: save the state, set matrix,
 * opacity, colours and line style, write the outline, paint, restore. All output goes through
 * FormOut into one string, and its coordinates through appendPDFSVGNumber, so that the numbers
 * stay in a form PDF can read. Opacity cannot be written in the stream itself, so it goes into
 * named graphics states that the form's resources carry.
 */
#include "convert/pdf/images/svg_form.h"

#include <cmath>

#include <fmt/format.h>

namespace zevo::convert::pdf::images {

namespace {

using docwriter::Array;
using docwriter::Dict;
using docwriter::Integer;
using docwriter::Name;
using docwriter::Number;
using utils::images::VectorSVGPath;

// Path coordinates are fixed-point with 64 steps to the unit: a stored 96 means 1.5.
constexpr double kFixedOne = 64;

// Appends to a string it does not own, which must outlive it. The methods return the object so
// that calls can be chained into one PDF operator line.
class FormOut {
public:
    explicit FormOut(std::string& buf) : buf_(buf) {}
    FormOut& num(double v) {
        appendPDFSVGNumber(buf_, v);
        return *this;
    }
    FormOut& sp() {
        buf_ += ' ';
        return *this;
    }
    FormOut& operator<<(std::string_view s) {
        buf_ += s;
        return *this;
    }
    FormOut& point(double x, double y) { return num(x).sp().num(y); }

private:
    std::string& buf_;
};

// Scales channels from 0..255 to PDF's 0..1, so 51 is written as 0.2. The operator picks the
// target: rg for filling, RG for stroking.
void writeColor(FormOut& out, const utils::images::SVGColor& c, std::string_view op) {
    out.num(c.R / 255.0).sp().num(c.G / 255.0).sp().num(c.B / 255.0) << " " << op << "\n";
}

// The path's commands; a quadratic segment becomes the cubic with the same curve.
void writePath(FormOut& out, const std::vector<std::int32_t>& path) {
    // Tracked because a quadratic segment does not store its start, which the conversion to a
    // cubic needs.
    double cx = 0, cy = 0;        // current point
    double sx = 0, sy = 0;        // start of the subpath
    const std::size_t n = path.size();
    const auto at = [&](std::size_t i) { return path[i] / kFixedOne; };
    std::size_t i = 0;
    while (i < n) {
        const std::int32_t cmd = path[i++];
        switch (cmd) {
            case utils::images::SVGMoveTo:
                // Operands cut short end the path here; the commands already written stay.
                if (i + 2 > n) return;
                cx = sx = at(i);
                cy = sy = at(i + 1);
                out.point(cx, cy) << " m\n";
                i += 2;
                break;
            case utils::images::SVGLineTo:
                if (i + 2 > n) return;
                cx = at(i);
                cy = at(i + 1);
                out.point(cx, cy) << " l\n";
                i += 2;
                break;
            case utils::images::SVGQuadTo: {
                if (i + 4 > n) return;
                const double qx = at(i), qy = at(i + 1), px = at(i + 2), py = at(i + 3);
                // Each cubic control point lies two thirds of the way from an end point to the
                // quadratic one. From (0,0) over (3,3) to (6,0) this writes "2 2 4 2 6 0 c".
                out.point(cx + 2.0 / 3.0 * (qx - cx), cy + 2.0 / 3.0 * (qy - cy)).sp();
                out.point(px + 2.0 / 3.0 * (qx - px), py + 2.0 / 3.0 * (qy - py)).sp();
                out.point(px, py) << " c\n";
                cx = px;
                cy = py;
                i += 4;
                break;
            }
            case utils::images::SVGCubicTo:
                if (i + 6 > n) return;
                out.point(at(i), at(i + 1)).sp().point(at(i + 2), at(i + 3)).sp().point(at(i + 4), at(i + 5)) << " c\n";
                cx = at(i + 4);
                cy = at(i + 5);
                i += 6;
                break;
            case utils::images::SVGClose:
                out << "h\n";
                // Closing moves the current point back to the start of the subpath, and a curve
                // that follows must be computed from there.
                cx = sx;
                cy = sy;
                break;
            default:
                break;  // an unknown code is skipped
        }
    }
}

}  // namespace

// Works only on the part of buf behind start, so text written earlier is not trimmed.
void appendPDFSVGNumber(std::string& buf, double v) {
    if (!std::isfinite(v)) {
        buf += '0';
        return;
    }
    const std::size_t start = buf.size();
    // Fixed notation, since PDF numbers have no exponent form. The point stops the trimming of
    // zeros: "10.000000000000" becomes "10." and then "10", not "1".
    fmt::format_to(std::back_inserter(buf), "{:.12f}", v);
    while (buf.size() > start && buf.back() == '0') buf.pop_back();
    if (buf.size() > start && buf.back() == '.') buf.pop_back();
    // Tiny negative values round to this: -1e-13 prints as "-0.000000000000" and is trimmed to
    // "-0".
    if (std::string_view(buf).substr(start) == "-0") buf.resize(start), buf += '0';
}

pdfImageResource pdfSVGFormFromScene(const utils::images::VectorSVG& scene) {
    const double X = scene.X, Y = scene.Y, W = scene.Width, H = scene.Height;
    std::string data;
    data.reserve(128 * scene.Paths.size());
    FormOut out(data);
    Dict states;
    int index = 0;
    for (const VectorSVGPath& p : scene.Paths) {
        // Counted before empty paths are skipped, so a state's name follows the path's place in
        // the scene: the third path uses GS3 even if the second is empty.
        ++index;
        if (p.Path.empty()) continue;
        out << "q\n";
        const utils::images::SVGMatrix& t = p.Transform;
        // Joins the path's own transform with the mapping of the view box onto the unit square,
        // turning y over because SVG counts down and PDF up. An identity transform in a 200 x 100
        // box at the origin gives "0.005 0 0 -0.01 0 1 cm", which takes (0,100) to (0,0) and
        // (200,0) to (1,1).
        out.num(t.A / W).sp().num(-t.B / H).sp().num(t.C / W).sp().num(-t.D / H).sp();
        out.num((t.E - X) / W).sp().num(1 - (t.F - Y) / H) << " cm\n";
        // Opaque paths need no state; q has already isolated them from the opacity of the path
        // before.
        if (p.FillOpacity != 1 || p.StrokeOpacity != 1) {
            const std::string name = fmt::format("GS{}", index);
            states.Set(name, Dict{{"Type", Name{"ExtGState"}},
                                  {"ca", Number{p.FillOpacity}},
                                  {"CA", Number{p.StrokeOpacity}}});
            out << "/" << name << " gs\n";
        }
        const bool fill = p.Fill.has_value() && p.FillOpacity > 0;
        const bool stroke = p.Stroke.has_value() && p.StrokeWidth > 0 && p.StrokeOpacity > 0;
        if (fill) writeColor(out, *p.Fill, "rg");
        if (stroke) {
            // Colours and line style come before the outline, as PDF allows no such operators
            // between building a path and painting it.
            writeColor(out, *p.Stroke, "RG");
            // The width is in the path's own units, as the matrix set above scales it too.
            out.num(p.StrokeWidth) << " w\n" << std::to_string(p.Cap) << " J\n" << std::to_string(p.Join) << " j\n";
            out.num(p.MiterLimit) << " M\n[";
            // Without dashes this leaves "[] ", which with the offset means a solid line.
            for (double d : p.Dash) out.num(d) << " ";
            out << "] ";
            out.num(p.DashOffset) << " d\n";
        }
        writePath(out, p.Path);
        // The star selects the even-odd rule for the fill; a stroke alone has no such variant.
        if (fill && stroke) {
            out << (p.EvenOdd ? "B*\n" : "B\n");
        } else if (fill) {
            out << (p.EvenOdd ? "f*\n" : "f\n");
        } else if (stroke) {
            out << "S\n";
        } else {
            // A path that paints nothing must still be ended before Q.
            out << "n\n";
        }
        out << "Q\n";
    }
    Dict resources;
    if (!states.Entries.empty()) resources.Set("ExtGState", std::move(states));
    pdfImageResource r;
    // The box is the unit square the matrices map to, so whatever falls outside the view box is
    // clipped.
    r.Dict = Dict{{"Type", Name{"XObject"}},
                  {"Subtype", Name{"Form"}},
                  {"FormType", Integer{1}},
                  {"BBox", Array{Integer{0}, Integer{0}, Integer{1}, Integer{1}}},
                  {"Resources", std::move(resources)}};
    r.Data = std::move(data);
    return r;
}

// The reader's error is passed on unchanged for the caller to log.
common::Result<pdfImageResource> makePDFSVGForm(std::string_view data) {
    auto scene = utils::images::ReadVectorSVG(data);
    if (!scene) return common::Fail(scene.error());
    return pdfSVGFormFromScene(*scene);
}

}  // namespace zevo::convert::pdf::images
