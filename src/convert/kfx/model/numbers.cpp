#include "convert/kfx/model/numbers.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string_view>

namespace zevo::convert::kfx::model {
namespace {

constexpr int kMinPow = -323, kMaxPow = 308;


// Correctly rounded powers of ten, read once from their decimal texts.
const std::array<double, kMaxPow - kMinPow + 1>& PowerTable() {
    static const auto table = [] {
        std::array<double, kMaxPow - kMinPow + 1> t{};
        for (int k = kMinPow; k <= kMaxPow; ++k) {
            const std::string text = "1e" + std::to_string(k);
            double v = 0;
            std::from_chars(text.data(), text.data() + text.size(), v);
            t[std::size_t(k - kMinPow)] = v;
        }
        return t;
    }();
    return table;
}

// Go's math.Round: halves away from zero.
double RoundHalfAway(double x) { return std::round(x); }

// The shortest round-trip digits of v and the decimal exponent of the first one:
// v = 0.d1d2... x 10^point (digits without sign or leading zeros).
struct Digits {
    std::string digits;
    int point = 0;
    bool negative = false;
};

Digits ShortestDigits(double v) {
    char buf[64];
    const auto end = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific).ptr;
    std::string_view s(buf, std::size_t(end - buf));
    Digits d;
    if (!s.empty() && s[0] == '-') {
        d.negative = true;
        s.remove_prefix(1);
    }
    const auto e = s.find('e');
    for (char c : s.substr(0, e))
        if (c != '.') d.digits.push_back(c);
    int exp = 0;
    auto exp_text = s.substr(e + 1);
    if (!exp_text.empty() && exp_text[0] == '+') exp_text.remove_prefix(1);
    std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exp);
    while (d.digits.size() > 1 && d.digits.back() == '0') d.digits.pop_back();
    d.point = exp + 1;
    return d;
}

// The exact decimal of the shortest digits, with the point after the first digit.
std::string ExponentForm(double v) {
    const Digits d = ShortestDigits(v);
    std::string out = d.negative ? "-" : "";
    out.push_back(d.digits[0]);
    if (d.digits.size() > 1) {
        out.push_back('.');
        out.append(d.digits, 1);
    }
    out.push_back('d');
    out.append(std::to_string(d.point - 1));
    return out;
}

// Shortest round-trip positional text ("12.3457", "0.000123"), or nothing where the
// shortest form puts the first digit's exponent outside -4..5.
std::optional<std::string> Positional(double v) {
    const Digits d = ShortestDigits(v);
    const int exp = d.point - 1;
    if (exp < -4 || exp > 5) return std::nullopt;
    char buf[64];
    const auto end = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed).ptr;
    return std::string(buf, std::size_t(end - buf));
}

}  // namespace

double Pow10(int k) {
    if (k < kMinPow) return 0;
    if (k > kMaxPow) return HUGE_VAL;
    return PowerTable()[std::size_t(k - kMinPow)];
}

double RoundSignificant(double v, int n) {
    if (v == 0 || !std::isfinite(v)) return v;
    const double log10 = std::log(std::fabs(v)) * 0.4342944819032518;
    const int k = n - 1 - int(std::floor(log10));
    const double p = Pow10(k);
    if (std::isfinite(p) && p != 0) {
        const double scaled = v * p;
        if (std::isfinite(scaled) && scaled != 0) return RoundHalfAway(scaled) / p;
    }
    // Only magnitudes near the ends of the double range get here: scale in two steps.
    const int k1 = k / 2, k2 = k - k1;
    const double r = RoundHalfAway(v * Pow10(k1) * Pow10(k2));
    const double back = r / Pow10(k1) / Pow10(k2);
    return std::isfinite(back) ? back : v;
}

std::string formatNumber(double v) {
    double r = RoundSignificant(v, SignificantFigures);
    if (!std::isfinite(r) || r == 0) return "0.";
    if (r == 1) return "1.";
    const double two63 = 9223372036854775808.0;
    if (r == std::trunc(r)) {
        if (std::fabs(r) < two63) return std::to_string(std::int64_t(r)) + ".";
        return ExponentForm(r);
    }
    if (std::fabs(r) < 1) {
        const double rounded = r;
        int e = 0;
        do {
            --e;
            r *= 10;
        } while (std::fabs(r) < 1 && e > -13);
        auto digits = Positional(r);
        if (!digits) return ExponentForm(rounded);
        return *digits + "d" + std::to_string(e);
    }
    auto digits = Positional(r);
    return digits ? *digits : ExponentForm(r);
}

ion::Decimal NumberDecimal(double v) {
    // formatNumber always gives a valid decimal text.
    return ion::ParseDecimal(formatNumber(v)).value_or(ion::Decimal{});
}

StructValue DimensionValue(double value, KFXSymbol unit) {
    StructValue s;
    s.Reserve(2);
    s.Set(SymUnit, Value(unit));
    s.Set(SymValue, Value(NumberDecimal(value)));
    return s;
}

double decimalToFloat64(const ion::Decimal& d) {
    const bool negative = d.coefficient < 0 || (d.coefficient == 0 && d.negative_zero);
    const std::uint64_t m =
        d.coefficient < 0 ? std::uint64_t(0) - std::uint64_t(d.coefficient) : std::uint64_t(d.coefficient);
    double out;
    if (m == 0 || d.exponent < kMinPow) {
        out = 0;
    } else if (d.exponent > kMaxPow) {
        out = HUGE_VAL;
    } else {
        // The digits and the exponent read back as one number: the exact value rounded
        // once to the nearest double (a product with a rounded power of ten can be one
        // unit off: 123456789 x 1e-8 is not 1.23456789).
        char buf[48];
        char* end = std::to_chars(buf, buf + 24, m).ptr;
        *end++ = 'e';
        end = std::to_chars(end, buf + sizeof buf, d.exponent).ptr;
        const auto res = std::from_chars(buf, end, out);
        if (res.ec == std::errc::result_out_of_range) out = d.exponent > 0 ? HUGE_VAL : 0;
    }
    return negative ? -out : out;
}

std::string toBase36(std::int64_t v) {
    if (v <= 0) return "0";
    char buf[16];
    int n = 0;
    while (v > 0) {
        const int d = int(v % 36);
        buf[n++] = char(d < 10 ? '0' + d : 'A' + d - 10);
        v /= 36;
    }
    std::string out;
    out.reserve(std::size_t(n));
    while (n > 0) out.push_back(buf[--n]);
    return out;
}

std::optional<std::int64_t> parseBase36(std::string_view s) {
    if (s.empty()) return std::nullopt;
    std::int64_t v = 0;
    for (char ch : s) {
        int d;
        if (ch >= '0' && ch <= '9')
            d = ch - '0';
        else if (ch >= 'A' && ch <= 'Z')
            d = ch - 'A' + 10;
        else if (ch >= 'a' && ch <= 'z')
            d = ch - 'a' + 10;
        else
            return std::nullopt;
        if (v > (INT64_MAX - d) / 36) return std::nullopt;
        v = v * 36 + d;
    }
    return v;
}

}  // namespace zevo::convert::kfx::model
