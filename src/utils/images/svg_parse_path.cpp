// Shape geometry into move, line, quadratic, cubic and close commands: the path-data
// grammar (absolute and relative commands, implicit repetition, smooth curves,
// elliptical arcs as cubic segments of at most a quarter turn), rectangles with and
// without rounded corners, circles, ellipses, lines, polygons and polylines.
#include <charconv>
#include <cmath>
#include <limits>

#include "common/quote.h"
#include "common/strings.h"
#include "utils/images/svg_parse.h"

namespace zevo::utils::images::svg {

using common::Error;
using common::Errorf;
using common::Fail;
using common::Result;

namespace {

// Turns shape elements into a flat list of doubles. compileSVGVectorShape reads the attributes
// into a Geometry and then chooses a route: points and lines go straight to a PathWriter,
// rectangles and ellipses through their own builders, and path data through a PathDataParser,
// which has a PathWriter of its own. The writer's current point ties successive commands together,
// since relative commands, smooth curves and arcs all start from it. ToFixedPoint is a separate
// last step over the finished list.
constexpr double kPi = 3.141592653589793;
// Control-point distance of a cubic quarter circle of radius 1.
constexpr double kKappa = 0.5522847498307936;

// Tracks two points besides the output: the current one (cx_, cy_) and the start of the open
// subpath (sx_, sy_). The output list belongs to the caller and must outlive the writer.
class PathWriter {
public:
    explicit PathWriter(PathCommands& out) : out_(out) {}

    void MoveTo(double x, double y) {
        Push(SVGMoveTo, {x, y});
        cx_ = sx_ = x;
        cy_ = sy_ = y;
        need_move_ = false;
    }
    void LineTo(double x, double y) {
        Begin();
        Push(SVGLineTo, {x, y});
        cx_ = x;
        cy_ = y;
    }
    void QuadTo(double x1, double y1, double x, double y) {
        Begin();
        Push(SVGQuadTo, {x1, y1, x, y});
        cx_ = x;
        cy_ = y;
    }
    void CubicTo(double x1, double y1, double x2, double y2, double x, double y) {
        // The caller has worked out its control points before Begin may insert a move. The two
        // agree because Close has already put the current point at the start of the subpath, which
        // is where that move goes.
        Begin();
        Push(SVGCubicTo, {x1, y1, x2, y2, x, y});
        cx_ = x;
        cy_ = y;
    }
    void Close() {
        if (need_move_) return;  // nothing drawn since the last close
        Push(SVGClose, {});
        // Later relative commands count from the subpath's start: after "M5 5 h10 z", "l1 0"
        // writes a move to (5, 5) and a line to (6, 5).
        cx_ = sx_;
        cy_ = sy_;
        need_move_ = true;
    }
    // An elliptical arc from the current point (x_axis_rotation in degrees).
    void ArcTo(double rx, double ry, double rotation, bool large, bool sweep, double x, double y);

    double X() const { return cx_; }
    double Y() const { return cy_; }

private:
    // A drawing command right after a close starts a new subpath at the closed one's start.
    void Begin() {
        if (need_move_) MoveTo(sx_, sy_);
    }
    void Push(VectorSVGCommand code, std::initializer_list<double> v) {
        // The code is stored as a double among the coordinates, so a reader must step from command
        // to command by length; a coordinate can have the same value as a code.
        out_.push_back(code);
        out_.insert(out_.end(), v);
    }

    PathCommands& out_;
    double cx_ = 0, cy_ = 0, sx_ = 0, sy_ = 0;
    bool need_move_ = false;
};

// Converts the arc from its end points to a centre and two angles, then follows it with cubics.
// The work is done in a frame turned by the rotation, where the ellipse's axes lie along x and y.
void PathWriter::ArcTo(double rx, double ry, double rotation, bool large, bool sweep, double x, double y) {
    double x1 = cx_, y1 = cy_;
    if (x1 == x && y1 == y) return;  // an arc to the current point draws nothing
    rx = std::abs(rx);
    ry = std::abs(ry);
    // A zero radius means a straight line in SVG, and it must be caught before the divisions by rx
    // and ry.
    if (rx == 0 || ry == 0) {
        LineTo(x, y);
        return;
    }
    double phi = rotation * kPi / 180, cphi = std::cos(phi), sphi = std::sin(phi);
    double dx2 = (x1 - x) / 2, dy2 = (y1 - y) / 2;
    // Half the chord, turned into the ellipse's frame. Measured from the chord's middle, the end
    // points there are (x1p, y1p) and its negative, which is why theta2 below only flips the
    // signs.
    double x1p = cphi * dx2 + sphi * dy2, y1p = -sphi * dx2 + cphi * dy2;
    double lambda = (x1p * x1p) / (rx * rx) + (y1p * y1p) / (ry * ry);
    // For radii of 1 and a chord of 10 along x, lambda is 25, so both radii grow by 5 and the arc
    // becomes a half circle of radius 5.
    if (lambda > 1) {  // radii too small to reach the end point: scale them up
        double s = std::sqrt(lambda);
        rx *= s;
        ry *= s;
    }
    double rx2 = rx * rx, ry2 = ry * ry;
    double den = rx2 * y1p * y1p + ry2 * x1p * x1p;
    double num = rx2 * ry2 - den;
    // num is 0 when the radii only just reach, and rounding can take it slightly below. The max
    // keeps the square root from becoming NaN.
    double coef = den > 0 ? std::sqrt(std::max(0.0, num / den)) : 0;
    // Two ellipses pass through both points, with centres on opposite sides of the chord. The two
    // flags together choose the side.
    if (large == sweep) coef = -coef;
    double cxp = coef * rx * y1p / ry, cyp = -coef * ry * x1p / rx;
    double ecx = cphi * cxp - sphi * cyp + (x1 + x) / 2;
    double ecy = sphi * cxp + cphi * cyp + (y1 + y) / 2;
    double theta1 = std::atan2((y1p - cyp) / ry, (x1p - cxp) / rx);
    double theta2 = std::atan2((-y1p - cyp) / ry, (-x1p - cxp) / rx);
    double dtheta = theta2 - theta1;
    // The difference of two atan2 results can have the wrong sign for the requested direction. A
    // full turn corrects it: with sweep set, -pi/2 becomes 3*pi/2.
    if (sweep && dtheta < 0) dtheta += 2 * kPi;
    if (!sweep && dtheta > 0) dtheta -= 2 * kPi;
    // Very large radii can overflow when squared and leave NaN here. The test has to precede the
    // cast to int below, which is undefined for such a value.
    if (!std::isfinite(dtheta)) {
        LineTo(x, y);
        return;
    }
    // A half turn gives 2 segments. The 1e-9 absorbs rounding that would split an exact quarter
    // turn in two, and the minimum of 1 keeps the division below defined.
    int segments = std::max(1, static_cast<int>(std::ceil(std::abs(dtheta) / (kPi / 2) - 1e-9)));
    double delta = dtheta / segments;
    // Scales the tangents to the control-point distance. For a quarter turn it is 4/3 * tan(22.5
    // degrees) = 0.5523, the same as kKappa. A negative delta makes t negative, which turns the
    // tangents round to the direction of travel.
    double t = 4.0 / 3.0 * std::tan(delta / 4);
    auto point = [&](double a, double& px, double& py) {
        double ca = std::cos(a), sa = std::sin(a);
        px = ecx + rx * ca * cphi - ry * sa * sphi;
        py = ecy + rx * ca * sphi + ry * sa * cphi;
    };
    auto tangent = [&](double a, double& dx, double& dy) {
        double ca = std::cos(a), sa = std::sin(a);
        dx = -rx * sa * cphi - ry * ca * sphi;
        dy = -rx * sa * sphi + ry * ca * cphi;
    };
    double a = theta1, px = x1, py = y1;
    for (int k = 0; k < segments; ++k) {
        // Counted from theta1 each time, so rounding does not add up over the segments.
        double b = theta1 + delta * (k + 1);
        double qx, qy, d1x, d1y, d2x, d2y;
        // The last segment ends on the given point, not on the computed one, so rounding leaves no
        // gap before the next command.
        if (k + 1 == segments) {
            qx = x;
            qy = y;
        } else {
            point(b, qx, qy);
        }
        tangent(a, d1x, d1y);
        tangent(b, d2x, d2y);
        CubicTo(px + t * d1x, py + t * d1y, qx - t * d2x, qy - t * d2y, qx, qy);
        a = b;
        px = qx;
        py = qy;
    }
}

bool IsWsp(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool IsNumberStart(char c) { return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'; }

// Reads the text in one pass with the index i_ and writes each command as soon as its arguments
// are complete. The output list must outlive the parser, because w_ refers to it.
class PathDataParser {
public:
    PathDataParser(std::string_view d, PathCommands& out) : s_(d), w_(out) {}

    // Parses the whole text; on error the commands read so far stay in the output.
    std::optional<Error> Run() {
        SkipWsp();
        // Empty or blank path data is valid and gives no commands.
        if (i_ == s_.size()) return std::nullopt;
        if (s_[i_] != 'M' && s_[i_] != 'm') return Err("path data must begin with a moveto");
        while (i_ < s_.size()) {
            // Kept because i_ has moved past the letter and any white space by the time Command
            // finds the letter unknown.
            cmd_pos_ = i_;
            char cmd = s_[i_++];
            SkipWsp();
            if (auto e = Command(cmd)) return e;
            SkipWsp();
        }
        return std::nullopt;
    }

private:
    // Reports the current i_, so an error must be raised while i_ still stands at the offending
    // text. Number therefore advances only on success.
    Error Err(std::string_view what) const { return Errorf("{} at offset {}", what, i_); }

    void SkipWsp() {
        while (i_ < s_.size() && IsWsp(s_[i_])) ++i_;
    }
    void SkipCommaWsp() {
        SkipWsp();
        if (i_ < s_.size() && s_[i_] == ',') {
            ++i_;
            SkipWsp();
        }
    }
    // After one argument group: true when another group of the same command follows.
    bool MoreArguments() {
        // A digit, sign or dot after the separator repeats the command. Anything else is left for
        // Run, which reads it as the next command letter.
        SkipCommaWsp();
        return i_ < s_.size() && IsNumberStart(s_[i_]);
    }

    std::optional<Error> Number(double& v) {
        // Takes the number that starts at i_ and stops where it ends, so separators are optional:
        // "10-5" reads as 10 and -5, and "1.5.5" as 1.5 and .5.
        std::size_t n = MatchSVGNumber(s_.substr(i_));
        if (n == 0) return Err("expected a number");
        std::string_view t = s_.substr(i_, n);
        // std::from_chars does not accept a leading plus sign, though the SVG grammar does.
        if (t[0] == '+') t.remove_prefix(1);
        auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v, std::chars_format::general);
        // A text such as 1e999 fits the grammar but not a double. The narrower limit of 1e6 is not
        // tested here; compileSVGVectorShape applies it in strict mode.
        if (ec != std::errc() || end != t.data() + t.size() || !std::isfinite(v)) return Err("number out of range");
        i_ += n;
        return std::nullopt;
    }
    // Numbers separated by optional comma-wsp.
    template <std::size_t N>
    std::optional<Error> Numbers(double (&v)[N]) {
        for (std::size_t k = 0; k < N; ++k) {
            if (k > 0) SkipCommaWsp();
            if (auto e = Number(v[k])) return e;
        }
        return std::nullopt;
    }
    std::optional<Error> Flag(bool& f) {
        // Reads exactly one character, because flags may run into what follows: in "A5 5 0 0110
        // 20" the flags are 0 and 1 and the end point is (10, 20). Number would take 0110 as a
        // whole.
        if (i_ < s_.size() && (s_[i_] == '0' || s_[i_] == '1')) {
            f = s_[i_++] == '1';
            return std::nullopt;
        }
        return Err("expected an arc flag");
    }

    std::optional<Error> Command(char cmd);

    std::string_view s_;
    std::size_t i_ = 0;
    std::size_t cmd_pos_ = 0;
    PathWriter w_;
    // Second control point of the last cubic and control point of the last quadratic,
    // for the smooth forms (valid only right after a curve of the same kind).
    double last_cx_ = 0, last_cy_ = 0;
    char last_kind_ = 0;  // 'C' or 'Q' after such a curve, else 0
};

// Handles one letter with all the argument groups after it. A group is read completely before the
// writer is called, so an error leaves the earlier groups in the output and nothing of the failed
// one. Lenient drawing relies on this.
std::optional<Error> PathDataParser::Command(char cmd) {
    bool rel = cmd >= 'a' && cmd <= 'z';
    char up = rel ? static_cast<char>(cmd - 'a' + 'A') : cmd;
    if (up == 'Z') {
        w_.Close();
        last_kind_ = 0;
        SkipWsp();
        // A closepath takes no arguments. A stray number or comma is caught here, since Run would
        // otherwise take it for a command letter.
        if (i_ < s_.size() && !(IsNumberStart(s_[i_]) || s_[i_] == ',')) return std::nullopt;
        if (i_ < s_.size()) return Err("unexpected number after closepath");
        return std::nullopt;
    }
    bool first = true;
    do {
        // Taken afresh for each group, because a relative group counts from the end of the one
        // before: "l1 0 1 0" from the origin ends at (2, 0).
        double ox = rel ? w_.X() : 0, oy = rel ? w_.Y() : 0;
        char kind = 0;
        switch (up) {
            case 'M': {
                double v[2];
                if (auto e = Numbers(v)) return e;
                // Further pairs after a moveto are lines: "m1 1 2 2" at the start of a path moves
                // to (1, 1) and draws to (3, 3).
                if (first) w_.MoveTo(ox + v[0], oy + v[1]);
                else w_.LineTo(ox + v[0], oy + v[1]);
                break;
            }
            case 'L': {
                double v[2];
                if (auto e = Numbers(v)) return e;
                w_.LineTo(ox + v[0], oy + v[1]);
                break;
            }
            case 'H': {
                double v[1];
                if (auto e = Numbers(v)) return e;
                w_.LineTo(ox + v[0], w_.Y());
                break;
            }
            case 'V': {
                double v[1];
                if (auto e = Numbers(v)) return e;
                w_.LineTo(w_.X(), oy + v[0]);
                break;
            }
            case 'C': {
                double v[6];
                if (auto e = Numbers(v)) return e;
                w_.CubicTo(ox + v[0], oy + v[1], ox + v[2], oy + v[3], ox + v[4], oy + v[5]);
                last_cx_ = ox + v[2];
                last_cy_ = oy + v[3];
                kind = 'C';
                break;
            }
            case 'S': {
                double v[4];
                if (auto e = Numbers(v)) return e;
                double x1 = w_.X(), y1 = w_.Y();
                // Mirrors the last control point through the current point: with the current point
                // at (10, 10) and the control at (8, 12), the new one is (12, 8). Without a cubic
                // just before, the current point itself serves.
                if (last_kind_ == 'C') {
                    x1 = 2 * w_.X() - last_cx_;
                    y1 = 2 * w_.Y() - last_cy_;
                }
                w_.CubicTo(x1, y1, ox + v[0], oy + v[1], ox + v[2], oy + v[3]);
                last_cx_ = ox + v[0];
                last_cy_ = oy + v[1];
                kind = 'C';
                break;
            }
            case 'Q': {
                double v[4];
                if (auto e = Numbers(v)) return e;
                w_.QuadTo(ox + v[0], oy + v[1], ox + v[2], oy + v[3]);
                last_cx_ = ox + v[0];
                last_cy_ = oy + v[1];
                kind = 'Q';
                break;
            }
            case 'T': {
                double v[2];
                if (auto e = Numbers(v)) return e;
                double x1 = w_.X(), y1 = w_.Y();
                if (last_kind_ == 'Q') {
                    x1 = 2 * w_.X() - last_cx_;
                    y1 = 2 * w_.Y() - last_cy_;
                }
                w_.QuadTo(x1, y1, ox + v[0], oy + v[1]);
                // Stores the mirrored point, not one from the text, so a chain of T commands keeps
                // mirroring its own result.
                last_cx_ = x1;
                last_cy_ = y1;
                kind = 'Q';
                break;
            }
            case 'A': {
                double r[3], p[2];
                bool large = false, sweep = false;
                if (auto e = Numbers(r)) return e;
                SkipCommaWsp();
                if (auto e = Flag(large)) return e;
                SkipCommaWsp();
                if (auto e = Flag(sweep)) return e;
                SkipCommaWsp();
                if (auto e = Numbers(p)) return e;
                w_.ArcTo(r[0], r[1], r[2], large, sweep, ox + p[0], oy + p[1]);
                break;
            }
            default:
                // Moves back to the letter so that the reported offset is that of the command
                // itself.
                i_ = cmd_pos_;
                return Err(fmt::format("unknown path command {}", common::QuoteRune(static_cast<unsigned char>(cmd))));
        }
        // kind is 0 for anything but a curve, so a line between two curves ends the mirroring. It
        // is set for each group, so repeated S groups mirror one another.
        last_kind_ = kind;
        first = false;
    } while (MoreArguments());
    return std::nullopt;
}

// ---- shapes ----

struct Geometry {
    // An absent attribute stays 0: a position at the origin, or a size with which the rect and
    // ellipse builders draw nothing.
    double x = 0, y = 0, width = 0, height = 0, rx = 0, ry = 0;
    double cx = 0, cy = 0, r = 0, x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    // Tell an absent radius from one given as 0, which matters when a rect copies one radius to
    // the other.
    bool has_rx = false, has_ry = false;
    std::string_view d, points;
};

// Negative values are refused for these names only; coordinates may be negative.
bool IsSizeAttr(std::string_view n) { return n == "width" || n == "height" || n == "r" || n == "rx" || n == "ry"; }

// A lenient length: a number with an optional absolute unit (96 pixels to the inch) or a
// percentage of the viewport side the attribute measures.
Result<double> LenientLength(std::string_view name, std::string_view v, const ShapeOptions& o) {
    struct Unit { std::string_view suffix; double scale; };
    static constexpr Unit kUnits[] = {{"px", 1}, {"pt", 96.0 / 72}, {"pc", 16}, {"mm", 96 / 25.4},
                                      {"cm", 96 / 2.54}, {"in", 96}};
    double scale = 1;
    if (v.ends_with('%')) {
        v.remove_suffix(1);
        bool horizontal = name == "x" || name == "width" || name == "cx" || name == "rx" || name == "x1" ||
                          name == "x2";
        bool vertical = name == "y" || name == "height" || name == "cy" || name == "ry" || name == "y1" ||
                        name == "y2";
        double w = o.viewport_width, h = o.viewport_height;
        // Anything that is neither horizontal nor vertical, such as r, uses the normalised
        // diagonal. For a viewport of 300 x 400 that is sqrt(125000) = 353.6, so 10% gives about
        // 35.4.
        scale = horizontal ? w / 100 : vertical ? h / 100 : std::sqrt((w * w + h * h) / 2) / 100;
    } else {
        for (const Unit& u : kUnits) {
            if (v.ends_with(u.suffix)) {
                v.remove_suffix(u.suffix.size());
                scale = u.scale;
                break;
            }
        }
    }
    auto n = svgVectorNumberValue(common::TrimSpace(v));
    if (!n) return Fail(n.error());
    return *n * scale;
}

void CompileRect(PathWriter& w, const Geometry& g) {
    if (g.width <= 0 || g.height <= 0) return;
    double x = g.x, y = g.y, wd = g.width, ht = g.height;
    // A radius may take at most half its side: rx = 30 on a width of 40 becomes 20. If either
    // radius ends up 0, the corners are square.
    double rx = std::min(g.rx, wd / 2), ry = std::min(g.ry, ht / 2);
    if (rx <= 0 || ry <= 0) {
        w.MoveTo(x, y);
        w.LineTo(x + wd, y);
        w.LineTo(x + wd, y + ht);
        w.LineTo(x, y + ht);
        w.Close();
        return;
    }
    double kx = kKappa * rx, ky = kKappa * ry;
    // Leaves out an edge of zero length, which occurs when the radii use up a whole side.
    auto line = [&](double px, double py) {
        if (px != w.X() || py != w.Y()) w.LineTo(px, py);
    };
    w.MoveTo(x + rx, y);
    line(x + wd - rx, y);
    w.CubicTo(x + wd - rx + kx, y, x + wd, y + ry - ky, x + wd, y + ry);
    line(x + wd, y + ht - ry);
    w.CubicTo(x + wd, y + ht - ry + ky, x + wd - rx + kx, y + ht, x + wd - rx, y + ht);
    line(x + rx, y + ht);
    w.CubicTo(x + rx - kx, y + ht, x, y + ht - ry + ky, x, y + ht - ry);
    line(x, y + ry);
    // This corner ends exactly at the first point, so the close adds no visible edge.
    w.CubicTo(x, y + ry - ky, x + rx - kx, y, x + rx, y);
    w.Close();
}

void CompileEllipse(PathWriter& w, double cx, double cy, double rx, double ry) {
    // Covers an ellipse with only one radius given as well, since the other stays 0; unlike a
    // rect, it does not copy the radius.
    if (rx <= 0 || ry <= 0) return;
    double kx = kKappa * rx, ky = kKappa * ry;
    // Four quarter curves starting at the right-hand point. For a circle of radius 10 at the
    // origin, the first runs from (10, 0) to (0, 10) with controls (10, 5.52) and (5.52, 10).
    w.MoveTo(cx + rx, cy);
    w.CubicTo(cx + rx, cy + ky, cx + kx, cy + ry, cx, cy + ry);
    w.CubicTo(cx - kx, cy + ry, cx - rx, cy + ky, cx - rx, cy);
    w.CubicTo(cx - rx, cy - ky, cx - kx, cy - ry, cx, cy - ry);
    w.CubicTo(cx + kx, cy - ry, cx + rx, cy - ky, cx + rx, cy);
    w.Close();
}

}  // namespace

Result<PathCommands> CompilePathData(std::string_view d, bool lenient) {
    PathCommands out;
    PathDataParser parser(d, out);
    // In lenient mode the error is dropped and out holds the commands written before it.
    if (auto e = parser.Run(); e && !lenient) return Fail(*e);
    return out;
}

Result<PathCommands> compileSVGVectorShape(std::string_view tag, std::span<const GeometryAttr> attrs,
                                           const ShapeOptions& o) {
    const bool lenient = o.lenient;
    bool is_path = tag == "path";
    bool is_poly = tag == "polygon" || tag == "polyline";
    if (!is_path && !is_poly && tag != "line" && tag != "rect" && tag != "circle" && tag != "ellipse")
        return Fail(Unsupported(fmt::format("element {}", tag)));

    Geometry g;
    for (const GeometryAttr& a : attrs) {
        if (a.name == "d") {
            g.d = a.value;
            continue;
        }
        if (a.name == "points") {
            g.points = a.value;
            continue;
        }
        double v = 0;
        if (lenient) {
            auto n = LenientLength(a.name, a.value, o);
            if (!n) return Fail(n.error());
            v = *n;
        } else {
            std::string_view text = a.value;
            // px is the only unit strict mode takes off; "5mm" stays whole and is refused as a
            // number.
            if (text.ends_with("px")) text.remove_suffix(2);
            auto n = svgVectorNumberValue(text);
            if (!n) {
                // A number out of range is told apart from one that cannot be read at all.
                bool readable = !text.empty() && MatchSVGNumber(text) == text.size();
                if (readable) return Fail(Unsupported(fmt::format("geometry {}: {}", a.name, n.error().Message())));
                return Fail(Unsupported(fmt::format("invalid geometry {}", a.name)));
            }
            v = *n;
        }
        if (v < 0 && IsSizeAttr(a.name)) {
            if (lenient) return Fail(Error("negative size"));
            return Fail(Unsupported(fmt::format("invalid geometry {}", a.name)));
        }
        std::string_view n = a.name;
        if (n == "x") g.x = v;
        else if (n == "y") g.y = v;
        else if (n == "width") g.width = v;
        else if (n == "height") g.height = v;
        else if (n == "rx") { g.rx = v; g.has_rx = true; }
        else if (n == "ry") { g.ry = v; g.has_ry = true; }
        else if (n == "cx") g.cx = v;
        else if (n == "cy") g.cy = v;
        else if (n == "r") g.r = v;
        else if (n == "x1") g.x1 = v;
        else if (n == "y1") g.y1 = v;
        else if (n == "x2") g.x2 = v;
        else if (n == "y2") g.y2 = v;
    }
    if (tag == "rect") {
        // Done before CompileRect limits the radii, so the copy is limited by its own side: rx="5"
        // alone on a rect 100 wide and 6 high gives 5 and 3.
        if (g.has_rx && !g.has_ry) g.ry = g.rx;
        if (g.has_ry && !g.has_rx) g.rx = g.ry;
    }

    PathCommands out;
    PathWriter w(out);
    if (is_poly) {
        std::vector<double> pts;
        bool ok = svgVectorNumbersPrefix(g.points, pts);
        // Coordinates come in pairs, so an odd count is an error even if each number was read.
        // Lenient mode cuts 5 numbers down to 4.
        if (!ok || pts.size() % 2 != 0) {
            if (!lenient) return Fail(Unsupported("invalid polygon points"));
            pts.resize(pts.size() / 2 * 2);  // draw the pairs read before the error
        }
        for (std::size_t k = 0; k < pts.size(); k += 2) {
            if (k == 0) w.MoveTo(pts[k], pts[k + 1]);
            else w.LineTo(pts[k], pts[k + 1]);
        }
        // This close is the only difference between the two tags. Without any points nothing has
        // been written, so there is no subpath to close.
        if (tag == "polygon" && !pts.empty()) w.Close();
        return out;
    }
    if (is_path) {
        if (!lenient) {
            // Tests the numbers as written against the 1e6 limit before any parsing, stepping over
            // other characters one at a time. Such a refusal therefore comes before any syntax
            // error. Positions summed from relative commands are not covered; they meet their
            // limit in ToFixedPoint.
            std::string_view rest = g.d;
            while (!rest.empty()) {
                std::size_t n = MatchSVGNumber(rest);
                if (n == 0) {
                    rest.remove_prefix(1);
                    continue;
                }
                if (auto v = svgVectorNumberValue(rest.substr(0, n)); !v)
                    return Fail(Unsupported(fmt::format("path coordinate: {}", v.error().Message())));
                rest.remove_prefix(n);
            }
        }
        auto p = CompilePathData(g.d, lenient);
        if (!p) return Fail(Unsupported(fmt::format("compile path: {}", p.error().Message())));
        return p;
    }
    if (tag == "line") {
        w.MoveTo(g.x1, g.y1);
        w.LineTo(g.x2, g.y2);
    } else if (tag == "rect") {
        CompileRect(w, g);
    } else if (tag == "circle") {
        CompileEllipse(w, g.cx, g.cy, g.r, g.r);
    } else {
        CompileEllipse(w, g.cx, g.cy, g.rx, g.ry);
    }
    return out;
}

// Expects whole commands in the PathCommands layout, as it reads a command's coordinates without
// testing for the end of the list. After a false result out holds only the part converted so far.
bool ToFixedPoint(const PathCommands& in, std::vector<std::int32_t>& out) {
    out.clear();
    out.reserve(in.size());
    constexpr double kMax = std::numeric_limits<std::int32_t>::max();
    for (std::size_t i = 0; i < in.size();) {
        int code = static_cast<int>(in[i]);
        out.push_back(code);
        // Codes are copied unscaled and only coordinates are multiplied, so the length of each
        // command has to be known. A close has none.
        std::size_t n = code == SVGMoveTo || code == SVGLineTo ? 2 : code == SVGQuadTo ? 4 : code == SVGCubicTo ? 6 : 0;
        for (std::size_t k = 1; k <= n; ++k) {
            // 64 steps to the unit: 1.5 becomes 96. The largest coordinate that fits is therefore
            // about 33.5 million.
            double v = std::round(in[i + k] * 64);
            // Written as a negated comparison so that NaN, for which every comparison is false, is
            // refused too. The test must come before the cast.
            if (!(std::abs(v) <= kMax)) return false;
            out.push_back(static_cast<std::int32_t>(v));
        }
        i += n + 1;
    }
    return true;
}

}  // namespace zevo::utils::images::svg
