// Values of SVG attributes: numbers and number lists, solid paints, transform lists,
// style properties and the geometry attribute table.
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <string>
#include <system_error>

#include "common/quote.h"
#include "common/strings.h"
#include "utils/images/svg_parse.h"

namespace zevo::utils::images {

// Turns the text of SVG attributes into checked numbers, colours, matrices and style fields, and
// refuses what it cannot represent with an error. Text flows upwards: a scanner finds where a
// number ends, a converter checks its range, and the list reader joins the two for transforms and
// dash arrays. Style properties go through one dispatcher that reuses the number and paint
// parsers. Refusals from the transform and style entry points are wrapped around one shared
// sentinel error, while the number and paint parsers return plain errors that those entry points
// turn into wrapped ones. Apart from constant tables and errors built once, no state is kept
// between calls.
const common::Error& ErrUnsupportedSVG() {
    static const common::Error err = common::Error::Sentinel("unsupported vector SVG");
    return err;
}

namespace svg {

using common::Error;
using common::Errorf;
using common::Fail;
using common::Result;
using common::Status;

// Wraps the sentinel rather than building a fresh error, and repeats its message as the prefix, so
// the text reads "unsupported vector SVG: " followed by the reason.
Error Unsupported(std::string_view reason) {
    return Error::WrapWith(ErrUnsupportedSVG(), fmt::format("{}: {}", ErrUnsupportedSVG().Message(), reason));
}

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Returns the index of the first non-digit at or after i. A result equal to i means there was no
// digit, which is how MatchSVGNumber tells a missing part from a present one.
std::size_t Digits(std::string_view s, std::size_t i) {
    while (i < s.size() && IsDigit(s[i])) ++i;
    return i;
}

// The range from tab to carriage return also takes in vertical tab and form feed, which
// IsListSeparator does not accept. Plain comparisons keep the result independent of the locale.
bool IsAsciiSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

bool IsListSeparator(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ','; }

// Shared by the two range failures in svgVectorNumberValue, so overflow during conversion and a
// value beyond the limit read the same to the caller.
const Error& ErrExcessive() {
    static const Error err("non-finite or excessive SVG coordinate");
    return err;
}

}  // namespace

// Returns the length of the number at the start of s, or 0 if there is none; text after it is
// ignored. For example "1.5e3px" gives 5, "-.5" gives 3, "5." gives 2, and "." or a lone sign
// gives 0. It measures without converting, so the range is left to svgVectorNumberValue.
std::size_t MatchSVGNumber(std::string_view s) {
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t m = Digits(s, i);
    if (m > i) {  // digits, an optional point, more digits
        i = m;
        // A second point ends the number, so "1.5.5" yields 1.5 first and the next scan starts at
        // ".5", as compact SVG lists expect.
        if (i < s.size() && s[i] == '.') i = Digits(s, i + 1);
    } else if (i + 1 < s.size() && s[i] == '.' && IsDigit(s[i + 1])) {
        i = Digits(s, i + 1);
    } else {
        return 0;
    }
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        // The exponent is looked at through a separate index and taken over only if a digit
        // follows. In "2em" the scan therefore stops after the 2 instead of swallowing the "e".
        std::size_t j = i + 1;
        if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
        std::size_t k = Digits(s, j);
        if (k > j) i = k;
    }
    return i;
}

// Converts text that must be one number from end to end; "12px" fails here, so callers strip units
// first. The value returned is finite and no larger in magnitude than kMaxCoordinate.
Result<double> svgVectorNumberValue(std::string_view text) {
    std::string_view t = text;
    // std::from_chars does not accept a leading plus, so one is dropped. The look at the next
    // character keeps "+-5" from turning into a valid "-5".
    if (t.size() > 1 && t[0] == '+' && t[1] != '+' && t[1] != '-') t.remove_prefix(1);
    double v = 0;
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v, std::chars_format::general);
    if (ec == std::errc::result_out_of_range) return Fail(ErrExcessive());
    if (ec != std::errc() || end != t.data() + t.size() || t.empty())
        return Fail(Errorf("invalid number {}", common::Quote(text)));
    // std::from_chars also reads words such as "inf" and "nan" as values, so finiteness has to be
    // tested after a successful conversion.
    if (!std::isfinite(v) || std::abs(v) > kMaxCoordinate) return Fail(ErrExcessive());
    return v;
}

namespace {

// Reads numbers into out; on failure returns the error and leaves the good prefix.
Status ReadNumbers(std::string_view text, std::vector<double>& out) {
    std::string_view t = common::TrimSpace(text);
    while (!t.empty()) {
        // The scanner decides where each number ends, so separators are optional wherever a sign
        // or point already splits the text: "10-5" reads as 10 and -5. A run of separators counts
        // as one, but a comma before the first number is an error because nothing matches there.
        std::size_t n = MatchSVGNumber(t);
        if (n == 0) return Fail(Error("invalid SVG number list"));
        auto v = svgVectorNumberValue(t.substr(0, n));
        if (!v) return Fail(v.error());
        out.push_back(*v);
        t.remove_prefix(n);
        while (!t.empty() && IsListSeparator(t.front())) t.remove_prefix(1);
    }
    return common::Ok();
}

}  // namespace

// All or nothing: the numbers read before an error are dropped with the local vector. Empty or
// blank text succeeds with an empty list, so callers that need a certain count must check it.
Result<std::vector<double>> svgVectorNumbers(std::string_view text) {
    std::vector<double> out;
    if (auto st = ReadNumbers(text, out); !st) return Fail(st.error());
    return out;
}

// Keeps what was read before the error: "1 2 x" appends 1 and 2 and returns false. The vector is
// not cleared first, so new numbers go after any the caller already holds.
bool svgVectorNumbersPrefix(std::string_view text, std::vector<double>& out) {
    return ReadNumbers(text, out).has_value();
}

// ---- paints ----

namespace {

// The name is a view, which is fine for the table below because it points at string literals that
// live as long as the program.
struct NamedColor {
    std::string_view name;
    SVGColor color;
};

// Takes plain ints so that the table needs no casts, and makes each colour opaque. The narrowing
// is unchecked, so components must stay within 0 to 255.
constexpr NamedColor C(std::string_view n, int r, int g, int b) {
    return {n, SVGColor{static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g), static_cast<std::uint8_t>(b), 255}};
}

// The SVG 1.1 colour keywords, sorted by name.
constexpr auto kColorKeywords = std::to_array<NamedColor>({
    C("aliceblue", 240, 248, 255), C("antiquewhite", 250, 235, 215), C("aqua", 0, 255, 255),
    C("aquamarine", 127, 255, 212), C("azure", 240, 255, 255), C("beige", 245, 245, 220),
    C("bisque", 255, 228, 196), C("black", 0, 0, 0), C("blanchedalmond", 255, 235, 205),
    C("blue", 0, 0, 255), C("blueviolet", 138, 43, 226), C("brown", 165, 42, 42),
    C("burlywood", 222, 184, 135), C("cadetblue", 95, 158, 160), C("chartreuse", 127, 255, 0),
    C("chocolate", 210, 105, 30), C("coral", 255, 127, 80), C("cornflowerblue", 100, 149, 237),
    C("cornsilk", 255, 248, 220), C("crimson", 220, 20, 60), C("cyan", 0, 255, 255),
    C("darkblue", 0, 0, 139), C("darkcyan", 0, 139, 139), C("darkgoldenrod", 184, 134, 11),
    C("darkgray", 169, 169, 169), C("darkgreen", 0, 100, 0), C("darkgrey", 169, 169, 169),
    C("darkkhaki", 189, 183, 107), C("darkmagenta", 139, 0, 139), C("darkolivegreen", 85, 107, 47),
    C("darkorange", 255, 140, 0), C("darkorchid", 153, 50, 204), C("darkred", 139, 0, 0),
    C("darksalmon", 233, 150, 122), C("darkseagreen", 143, 188, 143), C("darkslateblue", 72, 61, 139),
    C("darkslategray", 47, 79, 79), C("darkslategrey", 47, 79, 79), C("darkturquoise", 0, 206, 209),
    C("darkviolet", 148, 0, 211), C("deeppink", 255, 20, 147), C("deepskyblue", 0, 191, 255),
    C("dimgray", 105, 105, 105), C("dimgrey", 105, 105, 105), C("dodgerblue", 30, 144, 255),
    C("firebrick", 178, 34, 34), C("floralwhite", 255, 250, 240), C("forestgreen", 34, 139, 34),
    C("fuchsia", 255, 0, 255), C("gainsboro", 220, 220, 220), C("ghostwhite", 248, 248, 255),
    C("gold", 255, 215, 0), C("goldenrod", 218, 165, 32), C("gray", 128, 128, 128),
    C("green", 0, 128, 0), C("greenyellow", 173, 255, 47), C("grey", 128, 128, 128),
    C("honeydew", 240, 255, 240), C("hotpink", 255, 105, 180), C("indianred", 205, 92, 92),
    C("indigo", 75, 0, 130), C("ivory", 255, 255, 240), C("khaki", 240, 230, 140),
    C("lavender", 230, 230, 250), C("lavenderblush", 255, 240, 245), C("lawngreen", 124, 252, 0),
    C("lemonchiffon", 255, 250, 205), C("lightblue", 173, 216, 230), C("lightcoral", 240, 128, 128),
    C("lightcyan", 224, 255, 255), C("lightgoldenrodyellow", 250, 250, 210), C("lightgray", 211, 211, 211),
    C("lightgreen", 144, 238, 144), C("lightgrey", 211, 211, 211), C("lightpink", 255, 182, 193),
    C("lightsalmon", 255, 160, 122), C("lightseagreen", 32, 178, 170), C("lightskyblue", 135, 206, 250),
    C("lightslategray", 119, 136, 153), C("lightslategrey", 119, 136, 153), C("lightsteelblue", 176, 196, 222),
    C("lightyellow", 255, 255, 224), C("lime", 0, 255, 0), C("limegreen", 50, 205, 50),
    C("linen", 250, 240, 230), C("magenta", 255, 0, 255), C("maroon", 128, 0, 0),
    C("mediumaquamarine", 102, 205, 170), C("mediumblue", 0, 0, 205), C("mediumorchid", 186, 85, 211),
    C("mediumpurple", 147, 112, 219), C("mediumseagreen", 60, 179, 113), C("mediumslateblue", 123, 104, 238),
    C("mediumspringgreen", 0, 250, 154), C("mediumturquoise", 72, 209, 204), C("mediumvioletred", 199, 21, 133),
    C("midnightblue", 25, 25, 112), C("mintcream", 245, 255, 250), C("mistyrose", 255, 228, 225),
    C("moccasin", 255, 228, 181), C("navajowhite", 255, 222, 173), C("navy", 0, 0, 128),
    C("oldlace", 253, 245, 230), C("olive", 128, 128, 0), C("olivedrab", 107, 142, 35),
    C("orange", 255, 165, 0), C("orangered", 255, 69, 0), C("orchid", 218, 112, 214),
    C("palegoldenrod", 238, 232, 170), C("palegreen", 152, 251, 152), C("paleturquoise", 175, 238, 238),
    C("palevioletred", 219, 112, 147), C("papayawhip", 255, 239, 213), C("peachpuff", 255, 218, 185),
    C("peru", 205, 133, 63), C("pink", 255, 192, 203), C("plum", 221, 160, 221),
    C("powderblue", 176, 224, 230), C("purple", 128, 0, 128), C("red", 255, 0, 0),
    C("rosybrown", 188, 143, 143), C("royalblue", 65, 105, 225), C("saddlebrown", 139, 69, 19),
    C("salmon", 250, 128, 114), C("sandybrown", 244, 164, 96), C("seagreen", 46, 139, 87),
    C("seashell", 255, 245, 238), C("sienna", 160, 82, 45), C("silver", 192, 192, 192),
    C("skyblue", 135, 206, 235), C("slateblue", 106, 90, 205), C("slategray", 112, 128, 144),
    C("slategrey", 112, 128, 144), C("snow", 255, 250, 250), C("springgreen", 0, 255, 127),
    C("steelblue", 70, 130, 180), C("tan", 210, 180, 140), C("teal", 0, 128, 128),
    C("thistle", 216, 191, 216), C("tomato", 255, 99, 71), C("turquoise", 64, 224, 208),
    C("violet", 238, 130, 238), C("wheat", 245, 222, 179), C("white", 255, 255, 255),
    C("whitesmoke", 245, 245, 245), C("yellow", 255, 255, 0), C("yellowgreen", 154, 205, 50),
});

// ColorKeyword searches by halving, which would miss entries in an unsorted table. A keyword added
// out of order therefore stops the build instead of failing at run time.
static_assert(std::is_sorted(kColorKeywords.begin(), kColorKeywords.end(),
                             [](const NamedColor& a, const NamedColor& b) { return a.name < b.name; }));

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    // The negative result lets parseSVGVectorPaint test a digit with a simple comparison against
    // zero.
    return -1;
}

}  // namespace

// Expects a name already in lower case, since the comparison is exact.
std::optional<SVGColor> ColorKeyword(std::string_view lower) {
    auto it = std::lower_bound(kColorKeywords.begin(), kColorKeywords.end(), lower,
                               [](const NamedColor& a, std::string_view n) { return a.name < n; });
    // The search returns the first name not below the wanted one, which need not be equal: "grean"
    // lands on "green". The end test covers words that sort after "yellowgreen".
    if (it == kColorKeywords.end() || it->name != lower) return std::nullopt;
    return it->color;
}

// Has three outcomes that callers must keep apart: an error, a success holding an empty optional
// for "none", and a success holding a colour.
Result<std::optional<SVGColor>> parseSVGVectorPaint(std::string_view value) {
    if (value == "none") return std::optional<SVGColor>{};
    // The longest keyword, "lightgoldenrodyellow", has 20 characters, so a longer value cannot
    // match and need not be copied into lower case.
    if (value.size() <= 20) {
        if (auto c = ColorKeyword(common::AsciiLower(value))) return std::optional<SVGColor>{*c};
    }
    if (!value.empty() && value[0] == '#') {
        std::string_view hex = value.substr(1);
        int d[6];
        // The length test comes before the loop and guards it, so the index never passes the six
        // slots of d. The loop stops at the first character that is not a hexadecimal digit.
        bool ok = hex.size() == 3 || hex.size() == 6;
        for (std::size_t i = 0; ok && i < hex.size(); ++i) ok = (d[i] = HexValue(hex[i])) >= 0;
        if (!ok) return Fail(Errorf("invalid hexadecimal color {}", common::Quote(value)));
        SVGColor c;
        if (hex.size() == 3) {
            // A short digit stands for itself doubled, and 17 times the digit equals that: in
            // "#f80" the f gives 15 * 17 = 255 and the 8 gives 8 * 17 = 136, the same as 0x88.
            c.R = static_cast<std::uint8_t>(d[0] * 17);
            c.G = static_cast<std::uint8_t>(d[1] * 17);
            c.B = static_cast<std::uint8_t>(d[2] * 17);
        } else {
            // Each pair is a high and a low digit: "#1a2b3c" gives 1 * 16 + 10 = 26, then 43 and
            // 60.
            c.R = static_cast<std::uint8_t>(d[0] * 16 + d[1]);
            c.G = static_cast<std::uint8_t>(d[2] * 16 + d[3]);
            c.B = static_cast<std::uint8_t>(d[4] * 16 + d[5]);
        }
        return std::optional<SVGColor>{c};
    }
    return Fail(Error("paint is not a named or hexadecimal solid color"));
}

// ---- transforms ----

bool TransformInBounds(const SVGMatrix& m) {
    for (double v : {m.A, m.B, m.C, m.D, m.E, m.F})
        if (!std::isfinite(v) || std::abs(v) > kMaxCoordinate) return false;
    // A determinant near zero means the matrix flattens shapes to a line or point and cannot be
    // inverted usefully, so it is refused along with overflow.
    double det = m.Determinant();
    return std::isfinite(det) && std::abs(det) >= 1e-12;
}

// Multiplies the listed functions into one matrix, reading from left to right. Blank text gives a
// default SVGMatrix, which has to be the identity because the cases below also set only the
// entries they change. With check_bounds off, a singular or very large product is returned to the
// caller as it is.
Result<SVGMatrix> parseSVGVectorTransform(std::string_view text, bool check_bounds) {
    constexpr double kPi = 3.141592653589793;
    std::string_view t = common::TrimSpace(text);
    SVGMatrix product;
    while (!t.empty()) {
        std::size_t open = t.find('(');
        if (open == std::string_view::npos) return Fail(Unsupported("invalid transform"));
        std::string_view name = common::TrimSpace(t.substr(0, open));
        std::size_t close = t.find(')', open + 1);
        if (close == std::string_view::npos) return Fail(Unsupported("invalid transform arguments"));
        // For "translate(10,20)" open is 9 and close is 15, so the five characters "10,20" are
        // read and 16 characters are removed at the end of the round.
        auto args = svgVectorNumbers(t.substr(open + 1, close - open - 1));
        if (!args) return Fail(Unsupported("invalid transform arguments"));
        const std::vector<double>& a = *args;
        SVGMatrix f;
        if (name == "matrix") {
            if (a.size() != 6) return Fail(Unsupported("matrix arguments"));
            f = {a[0], a[1], a[2], a[3], a[4], a[5]};
        } else if (name == "translate") {
            if (a.size() != 1 && a.size() != 2) return Fail(Unsupported("translate/scale arguments"));
            f.E = a[0];
            f.F = a.size() == 2 ? a[1] : 0;
        } else if (name == "scale") {
            if (a.size() != 1 && a.size() != 2) return Fail(Unsupported("translate/scale arguments"));
            f.A = a[0];
            // A single factor scales both axes, whereas a single translate value leaves the
            // vertical shift at 0.
            f.D = a.size() == 2 ? a[1] : a[0];
        } else if (name == "rotate") {
            if (a.size() != 1 && a.size() != 3) return Fail(Unsupported("rotate arguments"));
            double r = a[0] * kPi / 180, c = std::cos(r), s = std::sin(r);
            // The entries are in SVG order, column by column. For 90 degrees c is about 0 and s is
            // 1, which carries the point (1, 0) to (0, 1).
            f = {c, s, -s, c, 0, 0};
            if (a.size() == 3) {
                SVGMatrix to{1, 0, 0, 1, a[1], a[2]}, back{1, 0, 0, 1, -a[1], -a[2]};
                // Turns about a point by moving it to the origin, rotating and moving back. With
                // rotate(90, 10, 0) the point (10, 0) stays put and (11, 0) goes to (10, 1).
                f = to.Then(f).Then(back);
            }
        } else if (name == "skewX" || name == "skewY") {
            if (a.size() != 1) return Fail(Unsupported("skew arguments"));
            double tn = std::tan(a[0] * kPi / 180);
            if (name == "skewX") f.C = tn; else f.B = tn;
        } else {
            return Fail(Unsupported(fmt::format("transform {}", common::Quote(name))));
        }
        // Later functions are applied to the coordinates first, as SVG requires: "translate(10)
        // scale(2)" takes x = 3 to 6 and then to 16. Swapping the operands would give 26.
        product = product.Then(f);
        // The running product is tested after each function, not just the final one. "scale(1e-9)
        // scale(1e9)" is refused at its first step, where the determinant is 1e-18, although the
        // whole would be the identity.
        if (check_bounds && !TransformInBounds(product)) return Fail(Unsupported("singular or excessive transform"));
        t.remove_prefix(close + 1);
        while (!t.empty() && (IsAsciiSpace(t.front()) || t.front() == ','))
            t.remove_prefix(1);
    }
    return product;
}

// ---- style properties ----

namespace {

// Removes the suffix at most once, and the result still points into the caller's text.
std::string_view TrimSuffix(std::string_view s, std::string_view suffix) {
    if (s.ends_with(suffix)) s.remove_suffix(suffix.size());
    return s;
}

// The cause of a refused property, or nothing.
std::optional<Error> ApplyProperty(VectorSVGStyle& st, std::string_view p, std::string_view v) {
    // Writes to out only on success, so a bad value leaves the target field as it was. The error
    // travels back as an optional, where an empty one means success.
    auto number = [](std::string_view text, double& out) -> std::optional<Error> {
        auto n = svgVectorNumberValue(text);
        if (!n) return n.error();
        out = *n;
        return std::nullopt;
    };
    if (p == "fill" || p == "stroke") {
        // A paint of "none" is stored as an empty optional, which overrides a colour set earlier
        // and which DrawPath reads as nothing to paint.
        auto paint = parseSVGVectorPaint(v);
        if (!paint) return paint.error();
        (p == "fill" ? st.Fill : st.Stroke) = *paint;
        return std::nullopt;
    }
    if (p == "opacity") {
        // Nothing is stored for opacity. The value 1 changes nothing and is accepted; other values
        // would need the element drawn as a group first, so they are refused.
        auto n = svgVectorNumberValue(v);
        if (!n || *n != 1) return Error("element/group opacity requires compositing");
        return std::nullopt;
    }
    if (p == "fill-rule") {
        if (v == "evenodd") st.EvenOdd = true;
        else if (v == "nonzero") st.EvenOdd = false;
        else return Error("unsupported fill rule");
        return std::nullopt;
    }
    if (p == "fill-opacity" || p == "stroke-opacity") {
        // A percentage is divided by 100 before clamping, so "50%" gives 0.5 and "150%" gives 1.
        // Out-of-range values are clamped rather than refused.
        bool percent = v.ends_with('%');
        double n = 0;
        if (auto e = number(percent ? v.substr(0, v.size() - 1) : v, n)) return e;
        if (percent) n /= 100;
        (p == "fill-opacity" ? st.FillOpacity : st.StrokeOpacity) = std::clamp(n, 0.0, 1.0);
        return std::nullopt;
    }
    if (p == "stroke-width") {
        double n = 0;
        if (auto e = number(TrimSuffix(v, "px"), n)) return e;
        // Zero is allowed and simply means no visible stroke, which DrawPath checks for.
        if (n < 0) return Error("negative stroke width");
        st.StrokeWidth = n;
        return std::nullopt;
    }
    if (p == "stroke-linecap") {
        if (v == "butt") st.Cap = SVGCapButt;
        else if (v == "round") st.Cap = SVGCapRound;
        else if (v == "square") st.Cap = SVGCapSquare;
        else return Error("unsupported line cap");
        return std::nullopt;
    }
    if (p == "stroke-linejoin") {
        if (v == "miter") st.Join = SVGJoinMiter;
        else if (v == "round") st.Join = SVGJoinRound;
        else if (v == "bevel") st.Join = SVGJoinBevel;
        else return Error("unsupported line join");
        return std::nullopt;
    }
    if (p == "stroke-dasharray") {
        // Cleared before parsing, so "none", an empty list and a refused value alike leave a solid
        // line. This is the one property whose old value is lost on an error.
        st.Dash.clear();
        if (v == "none") return std::nullopt;
        auto list = svgVectorNumbers(v);
        if (!list) return list.error();
        bool positive = false;
        for (double d : *list) {
            if (d < 0) return Error("negative dash length");
            positive = positive || d > 0;
        }
        // A list of zeros is treated as no dashing. A list stored here therefore has a sum above
        // zero, which matters because DrawPath divides by that sum.
        if (positive) st.Dash = std::move(*list);
        return std::nullopt;
    }
    // Negative offsets are kept, since they only shift where the pattern starts.
    if (p == "stroke-dashoffset") return number(TrimSuffix(v, "px"), st.DashOffset);
    if (p == "stroke-miterlimit") {
        double n = 0;
        if (auto e = number(TrimSuffix(v, "px"), n)) return e;
        // The limit is a ratio of miter length to line width, which cannot fall below 1.
        if (n < 1) return Error("invalid miter limit");
        st.MiterLimit = n;
        return std::nullopt;
    }
    return Error("unsupported property");
}

}  // namespace

// Adds the property name and quoted value to the cause, so a message names the declaration that
// failed. Values are compared as given, so the caller must trim surrounding spaces beforehand.
Status setSVGVectorStyle(VectorSVGStyle& style, std::string_view property, std::string_view value) {
    if (auto cause = ApplyProperty(style, property, value))
        return Fail(Unsupported(fmt::format("{}={}: {}", property, common::Quote(value), cause->Message())));
    return common::Ok();
}

// Tells whether an attribute defines the shape of the given element, as opposed to its style or
// transform. Matching is exact and case-sensitive, and the same name can differ by tag: "rx"
// counts for rect and ellipse but not for circle. Unknown tags give false.
bool svgVectorGeometryAttribute(std::string_view tag, std::string_view a) {
    if (tag == "svg") return a == "width" || a == "height";
    if (tag == "line") return a == "x1" || a == "y1" || a == "x2" || a == "y2";
    if (tag == "path") return a == "d";
    if (tag == "rect")
        return a == "x" || a == "y" || a == "width" || a == "height" || a == "rx" || a == "ry";
    if (tag == "circle") return a == "cx" || a == "cy" || a == "r";
    if (tag == "ellipse") return a == "cx" || a == "cy" || a == "rx" || a == "ry";
    if (tag == "polygon" || tag == "polyline") return a == "points";
    return false;
}

}  // namespace svg
}  // namespace zevo::utils::images
