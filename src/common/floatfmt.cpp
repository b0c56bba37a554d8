#include "common/floatfmt.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace zevo::common {

namespace {

bool AppendSpecial(std::string& out, double v) {
    if (std::isnan(v)) {
        out += "NaN";
    } else if (std::isinf(v)) {
        out += v < 0 ? "-Inf" : "+Inf";
    } else {
        return false;
    }
    return true;
}

}  // namespace

void AppendG(std::string& out, double v) {
    if (AppendSpecial(out, v)) return;
    if (v == 0) {
        out += std::signbit(v) ? "-0" : "0";
        return;
    }
    // The shortest round-trip digits come from the scientific form "-d.ddde+XX".
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
    if (sci.front() == '-') {
        out += '-';
        sci.remove_prefix(1);
    }
    const std::size_t e = sci.find('e');
    char digits[32];
    std::size_t n = 0;
    for (char c : sci.substr(0, e)) {
        if (c != '.') digits[n++] = c;
    }
    int exp = 0;
    const char* expStart = sci.data() + e + 1;
    if (*expStart == '+') ++expStart;
    std::from_chars(expStart, sci.data() + sci.size(), exp);

    const std::string_view d(digits, n);
    if (exp < -4 || exp >= 6) {
        out += d[0];
        if (n > 1) {
            out += '.';
            out += d.substr(1);
        }
        out += 'e';
        out += exp < 0 ? '-' : '+';
        const int a = std::abs(exp);
        if (a < 10) out += '0';
        out += std::to_string(a);
        return;
    }
    if (exp < 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-exp - 1), '0');
        out += d;
    } else if (static_cast<std::size_t>(exp) + 1 >= n) {
        out += d;
        out.append(static_cast<std::size_t>(exp) + 1 - n, '0');
    } else {
        out += d.substr(0, static_cast<std::size_t>(exp) + 1);
        out += '.';
        out += d.substr(static_cast<std::size_t>(exp) + 1);
    }
}

std::string FormatG(double v) {
    std::string out;
    AppendG(out, v);
    return out;
}

std::string FormatShortestPlain(double v) {
    std::string out;
    if (AppendSpecial(out, v)) return out;
    char buf[400];  // the longest plain double is about 330 characters
    const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    out.assign(buf, res.ptr);
    return out;
}

}  // namespace zevo::common
