/*
 * Turns template values into text, either in their default form or through a printf-like format
 * with flags, width, precision and verbs. Sprintf hands the format to a Printer, which parses each
 * directive into one shared set of flags and then dispatches on the value's kind, recursing into
 * lists, maps and records. AppendValue is the shared base of FormatValue, Sprint and Sprintln, and
 * it starts a Printer just for kinds other than text and integers. Floats are first reduced to
 * decimal digits plus a point position, except where a fixed precision lets to_chars write the
 * text directly. Bad verbs and missing or surplus arguments become markers in the output, so
 * formatting goes on after them.
 */
#include "tmpl/print.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "common/quote.h"
#include "common/strings.h"
#include "common/utf8.h"
#include "tmpl/limits.h"
#include "tmpl/time.h"

namespace zevo::tmpl {

namespace utf8 = common::utf8;
using detail::CheckDepth;
using detail::CheckGrowth;

// ---- Floats -------------------------------------------------------------------------

namespace {

// Decimal digits of a float: value = 0.d1d2d3... * 10^dp, no trailing zeros; zero has no
// digits and dp 0.
struct Digits {
    std::string d;
    int dp = 0;
};

// Digits from a scientific text "d.ddde+XX" written by to_chars.
Digits FromScientific(std::string_view s) {
    Digits out;
    std::size_t e = s.find('e');
    std::string_view mant = s.substr(0, e);
    // The copy gives atoi a terminated string, and atoi accepts the leading '+' that to_chars
    // writes for non-negative exponents.
    int exp = std::atoi(std::string(s.substr(e + 1)).c_str());
    for (char c : mant)
        if (c != '.') out.d += c;
    while (!out.d.empty() && out.d.back() == '0') out.d.pop_back();
    std::size_t lead = 0;
    while (lead < out.d.size() && out.d[lead] == '0') ++lead;
    out.d.erase(0, lead);
    if (out.d.empty()) {
        out.dp = 0;
        return out;
    }
    // The scientific form has one digit before its point while Digits has none, hence the extra 1:
    // "1.25e+02" becomes d "125", dp 3, that is 0.125 * 10^3.
    out.dp = exp + 1;
    return out;
}

// Yields the fewest digits that still read back as the same double, because to_chars is called
// without a precision.
Digits ShortestDigits(double v) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    return FromScientific(std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)));
}

// Rounds v to n significant digits; n must be at least 1, since n - 1 is the count after the
// point. Callers cap n at 500 so that the digits, point and exponent fit in the buffer. Trailing
// zeros are stripped again, so fewer than n digits may come back.
Digits SignificantDigits(double v, int n) {
    char buf[512];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific, n - 1);
    return FromScientific(std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)));
}

// Writes d.ddde+XX with prec digits after the point, filling with zeros when d is shorter. Surplus
// digits are cut, not rounded, so the caller must pass digits already rounded to the wanted
// length.
void FmtE(std::string& out, const Digits& d, int prec, char e) {
    out += d.d.empty() ? '0' : d.d[0];
    if (prec > 0) {
        out += '.';
        int i = 1;
        int m = std::min(static_cast<int>(d.d.size()), prec + 1);
        for (; i < m; ++i) out += d.d[static_cast<std::size_t>(i)];
        for (; i <= prec; ++i) out += '0';
    }
    out += e;
    int exp = d.d.empty() ? 0 : d.dp - 1;
    out += exp < 0 ? '-' : '+';
    if (exp < 0) exp = -exp;
    // The exponent has at least two digits: 6 prints as "e+06", 123 as "e+123".
    if (exp < 10) out += '0';
    out += std::to_string(exp);
}

// Writes plain decimal notation with prec digits after the point. Whole-number places beyond the
// known digits become zeros: d "1", dp 4 gives "1000". Like FmtE, it cuts rather than rounds.
void FmtF(std::string& out, const Digits& d, int prec) {
    int nd = static_cast<int>(d.d.size());
    if (d.dp > 0) {
        int m = std::min(nd, d.dp);
        out.append(d.d, 0, static_cast<std::size_t>(m));
        for (; m < d.dp; ++m) out += '0';
    } else {
        out += '0';
    }
    if (prec > 0) {
        out += '.';
        for (int i = 1; i <= prec; ++i) {
            // Index of the digit at this decimal place. It is negative while still in the zeros
            // that follow the point: for 0.0012 (d "12", dp -2) and prec 4, j runs -2, -1, 0, 1
            // and gives "0012".
            int j = d.dp + i - 1;
            out += (j >= 0 && j < nd) ? d.d[static_cast<std::size_t>(j)] : '0';
        }
    }
}

}  // namespace

// A negative prec asks for the shortest digits that round-trip. Any fmt other than f, F, e and E
// is handled as 'g', with 'G' differing just in the exponent letter.
std::string FormatFloat(double v, char fmt, int prec) {
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
    std::string out;
    // signbit also catches negative zero, which a test for v < 0 would miss, so it prints as "-0".
    // From here on the work is done on the magnitude.
    if (std::signbit(v)) out += '-';
    double a = std::fabs(v);
    bool upper = fmt == 'E' || fmt == 'G';
    char e = upper ? 'E' : 'e';
    if (fmt == 'f' || fmt == 'F') {
        if (prec < 0) {
            Digits d = ShortestDigits(a);
            // Just enough decimals to show every digit: 1234.5 has 5 digits and dp 4, giving 1; a
            // whole number gives 0.
            FmtF(out, d, std::max(static_cast<int>(d.d.size()) - d.dp, 0));
        } else {
            char buf[1100];
            auto r = std::to_chars(buf, buf + sizeof buf, a, std::chars_format::fixed, prec);
            if (r.ec == std::errc()) {
                out.append(buf, static_cast<std::size_t>(r.ptr - buf));
            } else {
                // Reached when the text does not fit in the buffer, which takes a precision of
                // many hundreds. The first 17 significant digits are kept and FmtF fills the rest
                // with zeros.
                FmtF(out, SignificantDigits(a, 17), prec);
            }
        }
        return out;
    }
    if (fmt == 'e' || fmt == 'E') {
        if (prec < 0) {
            Digits d = ShortestDigits(a);
            FmtE(out, d, std::max(static_cast<int>(d.d.size()) - 1, 0), e);
        } else {
            // One digit stands before the point, hence prec + 1. Past the cap of 500, FmtE
            // supplies zeros up to the requested precision.
            FmtE(out, SignificantDigits(a, std::min(prec + 1, 500)), prec, e);
        }
        return out;
    }
    // 'g' and 'G'.
    bool shortest = prec < 0;
    Digits d;
    if (shortest) {
        d = ShortestDigits(a);
        prec = static_cast<int>(d.d.size());
    } else {
        if (prec == 0) prec = 1;
        d = SignificantDigits(a, std::min(prec, 500));
    }
    int nd = static_cast<int>(d.d.size());
    int eprec = prec;
    if (eprec > nd && nd >= d.dp) eprec = nd;
    // The shortest form switches to an exponent at a fixed limit of 6, however many digits there
    // are: 100000 stays as it is, while 1000000 has exp 6 and becomes "1e+06".
    if (shortest) eprec = 6;
    int exp = d.dp - 1;
    // Exponent form is for values below 0.0001 or too large for the precision. With prec 3, 1234.5
    // yields digits "123" and exp 3, so it prints as "1.23e+03".
    if (exp < -4 || exp >= eprec) {
        if (prec > nd) prec = nd;
        FmtE(out, d, prec - 1, e);
        return out;
    }
    // Drops the padding that an explicit precision would add, as 'g' shows no trailing zeros: 0.5
    // at precision 10 has one digit, so prec falls to 1 and the result is "0.5".
    if (prec > d.dp) prec = nd;
    FmtF(out, d, std::max(prec - d.dp, 0));
    return out;
}

// ---- The printer --------------------------------------------------------------------

namespace {

// Appends to a string owned by the caller, which must outlive the printer. The flags describe the
// current directive and stay in force for nested values, so a width on a list applies to each
// element: "%3d" of 1 and 2 gives "[  1   2]".
class Printer {
public:
    explicit Printer(std::string& out) : buf_(out) {}

    void ClearFlags() { f_ = Flags{}; }

    void PrintArg(const Value& v, char32_t verb, int depth = 0);
    void Printf(std::string_view format, Args args);

private:
    struct Flags {
        bool plus = false, minus = false, sharp = false, space = false, zero = false;
        // Printf moves '+' and '#' here for the verb 'v'. There they ask for record member names
        // and quoted text, and must not add signs or base prefixes to numbers.
        bool plus_v = false, sharp_v = false;
        // Tell an absent precision from an explicit zero, which matters for "%.0d" and "%.0f".
        bool wid_present = false, prec_present = false;
        int wid = 0, prec = 0;
    };

    void WritePadding(int n) {
        if (n <= 0) return;
        buf_.append(static_cast<std::size_t>(n), f_.zero ? '0' : ' ');
    }
    // Width is measured in code points, not bytes, so accented text lines up. Text longer than the
    // width is written whole. Parsing clears zero whenever minus is set, so padding on the right
    // is made of spaces.
    void Pad(std::string_view s) {
        if (!f_.wid_present || f_.wid == 0) {
            buf_ += s;
            return;
        }
        int width = f_.wid - static_cast<int>(utf8::RuneCount(s));
        if (!f_.minus) {
            WritePadding(width);
            buf_ += s;
        } else {
            buf_ += s;
            WritePadding(width);
        }
    }
    // Precision for text counts code points, and the cut falls on a code point boundary: "%.2s" of
    // "héllo" keeps three bytes, "hé".
    std::string_view Truncate(std::string_view s) const {
        if (!f_.prec_present) return s;
        int n = f_.prec;
        for (std::size_t i = 0, sz = 0; i < s.size(); i += sz) {
            utf8::Decode(s, i, sz);
            if (--n < 0) return s.substr(0, i);
        }
        return s;
    }

    void BadVerb(char32_t verb, const Value& v);
    void FmtBool(bool b, char32_t verb, const Value& v);
    void FmtInt(std::int64_t i, char32_t verb, const Value& v);
    void FmtInteger(std::uint64_t u, int base, bool negative, char32_t verb, bool upper);
    void FmtFloat(double d, char32_t verb, const Value& v);
    void FmtFloatWith(double d, char fmt, int prec);
    void FmtString(std::string_view s, char32_t verb, const Value& v);
    void FmtSx(std::string_view s, bool upper);

    std::string& buf_;
    Flags f_;
};

// Writes a marker such as "%!z(type=value)". The inner PrintArg cannot lead back here, because
// each kind accepts 'v' and nil is dealt with first.
void Printer::BadVerb(char32_t verb, const Value& v) {
    buf_ += "%!";
    utf8::Append(buf_, verb);
    buf_ += '(';
    if (v.IsNil()) {
        buf_ += "<nil>";
    } else {
        buf_ += v.TypeName();
        buf_ += '=';
        PrintArg(v, 'v');
    }
    buf_ += ')';
}

void Printer::FmtBool(bool b, char32_t verb, const Value& v) {
    if (verb == 't' || verb == 'v') {
        Pad(b ? "true" : "false");
        return;
    }
    BadVerb(verb, v);
}

void Printer::FmtInteger(std::uint64_t u, int base, bool negative, char32_t verb, bool upper) {
    const char* digits = upper ? "0123456789ABCDEFX" : "0123456789abcdefx";
    int prec = 0;
    if (f_.prec_present) {
        prec = f_.prec;
        // An explicit precision of zero prints the value zero as no digits at all, leaving just
        // the width, in spaces even under the '0' flag.
        if (prec == 0 && u == 0) {
            bool old = f_.zero;
            f_.zero = false;
            WritePadding(f_.wid);
            f_.zero = old;
            return;
        }
    } else if (f_.zero && !f_.minus && f_.wid_present) {
        // Zero padding is done as a minimum digit count so that the zeros land after the sign.
        // "%06d" of -42 reserves one place for the sign, making 5 digits, and prints "-00042".
        prec = f_.wid;
        if (negative || f_.plus || f_.space) --prec;
    }
    char tmp[72];
    std::string big;
    // Digits are written from the end backwards. A 64-bit value takes up to 64 binary digits, and
    // the rest of the 70 leaves room for prefix and sign; prec adds space for leading zeros.
    std::size_t need = 70 + static_cast<std::size_t>(std::max(prec, 0));
    char* buf = tmp;
    if (need > sizeof tmp) {
        big.resize(need);
        buf = big.data();
    }
    std::size_t i = need;
    do {
        buf[--i] = digits[u % static_cast<unsigned>(base)];
        u /= static_cast<unsigned>(base);
    } while (u != 0);
    while (i > 0 && static_cast<int>(need - i) < prec) buf[--i] = '0';
    if (f_.sharp) {
        if (base == 2) {
            buf[--i] = 'b';
            buf[--i] = '0';
        } else if (base == 8) {
            // The octal prefix is a single 0, skipped when the precision has already put one in
            // front.
            if (buf[i] != '0') buf[--i] = '0';
        } else if (base == 16) {
            buf[--i] = digits[16];
            buf[--i] = '0';
        }
    }
    if (verb == 'O') {
        buf[--i] = 'o';
        buf[--i] = '0';
    }
    if (negative) {
        buf[--i] = '-';
    } else if (f_.plus) {
        buf[--i] = '+';
    } else if (f_.space) {
        buf[--i] = ' ';
    }
    // The zeros are already in the digits, or an explicit precision overrides the flag, so the
    // remaining width must be spaces: "%08.3d" of 7 gives five spaces and "007".
    bool old = f_.zero;
    f_.zero = false;
    Pad(std::string_view(buf + i, need - i));
    f_.zero = old;
}

void Printer::FmtInt(std::int64_t v, char32_t verb, const Value& val) {
    bool neg = v < 0;
    // Negating in unsigned arithmetic is well defined even for the lowest int64, whose magnitude
    // does not fit in an int64.
    std::uint64_t u = neg ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
    switch (verb) {
        case 'v':
        case 'd': FmtInteger(u, 10, neg, verb, false); return;
        case 'b': FmtInteger(u, 2, neg, verb, false); return;
        case 'o':
        case 'O': FmtInteger(u, 8, neg, verb, false); return;
        case 'x': FmtInteger(u, 16, neg, verb, false); return;
        case 'X': FmtInteger(u, 16, neg, verb, true); return;
        case 'c': {
            std::string s;
            // Numbers outside the Unicode range print as the replacement rune instead of being
            // narrowed to some other character.
            utf8::Append(s, (v < 0 || v > 0x10FFFF) ? utf8::kRuneError : static_cast<char32_t>(v));
            Pad(s);
            return;
        }
        case 'q': {
            char32_t r = (v < 0 || v > 0x10FFFF) ? utf8::kRuneError : static_cast<char32_t>(v);
            Pad(common::QuoteRune(r));
            return;
        }
        case 'U': {
            std::string s = fmt::format("U+{:04X}", u);
            if (f_.sharp && v >= 0 && v <= 0x10FFFF && common::IsPrint(static_cast<char32_t>(v))) {
                s += " '";
                utf8::Append(s, static_cast<char32_t>(v));
                s += '\'';
            }
            Pad(s);
            return;
        }
        default: BadVerb(verb, val);
    }
}

// Puts an explicit sign at num[0] first, so that the later steps can rely on the magnitude
// starting at num[1]. The sign is removed at the end if no flag asked for it.
void Printer::FmtFloatWith(double v, char fmt, int prec) {
    std::string num = FormatFloat(v, fmt, prec);
    if (num[0] != '-' && num[0] != '+') num.insert(num.begin(), '+');
    if (f_.space && num[0] == '+' && !f_.plus) num[0] = ' ';
    // Infinity and NaN are padded with spaces, since zeros in front would look like digits.
    // Infinity keeps its '+' even without a flag, while NaN loses it unless '+' or a space was
    // given.
    if (num[1] == 'I' || num[1] == 'N') {
        bool old = f_.zero;
        f_.zero = false;
        std::string_view s = num;
        if (num[1] == 'N' && !f_.space && !f_.plus) s.remove_prefix(1);
        Pad(s);
        f_.zero = old;
        return;
    }
    if (f_.plus || num[0] != '+') {
        // The sign has to go out before the zeros: "%08.2f" of -3.14159 has the text "-3.14", so
        // three zeros follow the sign and the result is "-0003.14".
        if (f_.zero && !f_.minus && f_.wid_present && f_.wid > static_cast<int>(num.size())) {
            buf_ += num[0];
            WritePadding(f_.wid - static_cast<int>(num.size()));
            buf_.append(num, 1);
            return;
        }
        Pad(num);
        return;
    }
    Pad(std::string_view(num).substr(1));
}

void Printer::FmtFloat(double d, char32_t verb, const Value& v) {
    int prec = f_.prec_present ? f_.prec : -1;
    switch (verb) {
        case 'v': FmtFloatWith(d, 'g', prec); return;
        case 'g':
        case 'G': FmtFloatWith(d, static_cast<char>(verb), prec); return;
        case 'f':
        case 'F':
        case 'e':
        // These verbs default to six decimals, whereas 'v' and 'g' default to the shortest digits.
        case 'E': FmtFloatWith(d, static_cast<char>(verb), f_.prec_present ? f_.prec : 6); return;
        default: BadVerb(verb, v);
    }
}

// Hex dump of the bytes; here precision counts bytes, not code points. The output goes straight to
// the buffer, so its final width is worked out beforehand for the padding.
void Printer::FmtSx(std::string_view s, bool upper) {
    const char* digits = upper ? "0123456789ABCDEFX" : "0123456789abcdefx";
    int length = static_cast<int>(s.size());
    if (f_.prec_present && f_.prec < length) length = f_.prec;
    int width = 2 * length;
    if (width > 0) {
        if (f_.space) {
            if (f_.sharp) width *= 2;
            // One space between bytes, and with '#' a prefix on each byte: "abc" takes 6 + 2 = 8
            // columns under "% x" and 12 + 2 = 14 under "% #x".
            width += length - 1;
        } else if (f_.sharp) {
            width += 2;
        }
    } else {
        if (f_.wid_present) WritePadding(f_.wid);
        return;
    }
    if (f_.wid_present && f_.wid > width && !f_.minus) WritePadding(f_.wid - width);
    if (f_.sharp) {
        buf_ += '0';
        buf_ += digits[16];
    }
    for (int i = 0; i < length; ++i) {
        if (f_.space && i > 0) {
            buf_ += ' ';
            if (f_.sharp) {
                buf_ += '0';
                buf_ += digits[16];
            }
        }
        auto c = static_cast<unsigned char>(s[static_cast<std::size_t>(i)]);
        buf_ += digits[c >> 4];
        buf_ += digits[c & 0xF];
    }
    if (f_.wid_present && f_.wid > width && f_.minus) WritePadding(f_.wid - width);
}

void Printer::FmtString(std::string_view s, char32_t verb, const Value& v) {
    switch (verb) {
        case 'v':
            if (f_.sharp_v) {
                Pad(common::Quote(s));
                return;
            }
            [[fallthrough]];
        case 's': Pad(Truncate(s)); return;
        case 'x': FmtSx(s, false); return;
        case 'X': FmtSx(s, true); return;
        case 'q': {
            std::string_view t = Truncate(s);
            // "%#q" prefers a back-quoted form, which has no escapes. It is possible just when the
            // text is valid UTF-8 and holds no back quote and no control character other than tab;
            // otherwise the normal quoting is used.
            if (f_.sharp && t.find('`') == std::string_view::npos && utf8::Valid(t)) {
                bool plain = true;
                for (char c : t)
                    if ((static_cast<unsigned char>(c) < ' ' && c != '\t') || c == 0x7F) plain = false;
                if (plain) {
                    Pad(std::string("`") + std::string(t) + "`");
                    return;
                }
            }
            Pad(common::Quote(t));
            return;
        }
        default: BadVerb(verb, v);
    }
}

// Dispatches on the value's kind. Containers write their own brackets and pass the same verb and
// flags down with depth + 1, so a verb that does not suit an element is reported at that element.
void Printer::PrintArg(const Value& v, char32_t verb, int depth) {
    using K = Value::Kind;
    // A map changed after it was put into a list can hide nesting from the value's own
    // figures: the walk stops at the limit, and at the size limit.
    CheckDepth(static_cast<std::uint64_t>(depth));
    CheckGrowth(buf_);
    if (verb == 'T') {
        Pad(v.TypeName());
        return;
    }
    switch (v.kind()) {
        case K::Nil:
            // Inside a container nil is written bare whatever the verb and width; at the top level
            // it takes the width under 'v' and is a bad verb otherwise.
            if (depth > 0) {
                buf_ += "<nil>";
            } else if (verb == 'v') {
                Pad("<nil>");
            } else {
                BadVerb(verb, v);
            }
            return;
        case K::Bool: FmtBool(v.Bool(), verb, v); return;
        case K::Int: FmtInt(v.Int(), verb, v); return;
        case K::Float: FmtFloat(v.Float(), verb, v); return;
        case K::Text: FmtString(v.Text(), verb, v); return;
        case K::Time:
            if (verb == 'v' || verb == 's' || verb == 'x' || verb == 'X' || verb == 'q') {
                FmtString(TimeString(v.TimeRef()), verb, v);
            } else {
                BadVerb(verb, v);
            }
            return;
        case K::List: {
            buf_ += '[';
            bool first = true;
            for (const Value& e : v.ListRef()) {
                if (!first) buf_ += ' ';
                first = false;
                PrintArg(e, verb, depth + 1);
            }
            buf_ += ']';
            return;
        }
        case K::Map: {
            buf_ += "map[";
            bool first = true;
            for (const auto& [k, e] : v.MapRef()) {
                if (!first) buf_ += ' ';
                first = false;
                // Keys go through the same verb and flags as the values. The temporary Value
                // exists for the bad-verb marker, which needs a type name.
                FmtString(k, verb, Value(k));
                buf_ += ':';
                PrintArg(e, verb, depth + 1);
            }
            buf_ += ']';
            return;
        }
        case K::Record: {
            buf_ += '{';
            bool first = true;
            for (const auto& m : v.RecordRef().Members()) {
                if (m.IsMethod()) continue;
                if (!first) buf_ += ' ';
                first = false;
                if (f_.plus_v) {
                    buf_ += m.name;
                    buf_ += ':';
                }
                PrintArg(m.value, verb, depth + 1);
            }
            buf_ += '}';
            return;
        }
        case K::Func:
            if (verb == 'v' || verb == 'p') {
                Pad(fmt::format("{:#x}", reinterpret_cast<std::uintptr_t>(v.Func().Identity())));
            } else {
                BadVerb(verb, v);
            }
            return;
    }
}

// Reads decimal digits from i onwards; present stays false if there are none. The limit is tested
// before each multiplication, so n stays at or below 10,000,009 and cannot overflow. Moving i to
// the end on giving up makes Printf report a missing verb.
int ParseNum(std::string_view s, std::size_t& i, bool& present) {
    int n = 0;
    present = false;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
        if (n > 1'000'000) {  // absurd width or precision: give up on the verb
            present = false;
            i = s.size();
            return 0;
        }
        n = n * 10 + (s[i] - '0');
        present = true;
        ++i;
    }
    return n;
}

void Printer::Printf(std::string_view format, Args args) {
    std::size_t end = format.size();
    std::size_t arg_num = 0;
    for (std::size_t i = 0; i < end;) {
        std::size_t last = i;
        while (i < end && format[i] != '%') ++i;
        if (i > last) buf_.append(format.substr(last, i - last));
        if (i >= end) break;
        ++i;  // skip %
        ClearFlags();
        for (; i < end; ++i) {
            char c = format[i];
            if (c == '#') {
                f_.sharp = true;
            } else if (c == '0') {
                // '-' beats '0' in either order: it clears zero when it comes later and blocks it
                // when it came first.
                f_.zero = !f_.minus;
            } else if (c == '+') {
                f_.plus = true;
            } else if (c == '-') {
                f_.minus = true;
                f_.zero = false;
            } else if (c == ' ') {
                f_.space = true;
            } else {
                break;
            }
        }
        // Width.
        if (i < end && format[i] == '*') {
            ++i;
            if (arg_num < args.size() && args[arg_num].IsInt() && std::llabs(args[arg_num].Int()) <= 1'000'000) {
                f_.wid = static_cast<int>(args[arg_num].Int());
                f_.wid_present = true;
            } else {
                buf_ += "%!(BADWIDTH)";
            }
            // The argument is used up even if it was not a usable width, so the following verbs
            // keep their own arguments.
            ++arg_num;
            if (f_.wid < 0) {
                // A negative width from an argument means left alignment with the absolute value,
                // as if '-' had been written.
                f_.wid = -f_.wid;
                f_.minus = true;
                f_.zero = false;
            }
        } else {
            f_.wid = ParseNum(format, i, f_.wid_present);
        }
        // Precision.
        if (i + 1 < end && format[i] == '.') {
            ++i;
            if (format[i] == '*') {
                ++i;
                if (arg_num < args.size() && args[arg_num].IsInt() && std::llabs(args[arg_num].Int()) <= 1'000'000) {
                    f_.prec = static_cast<int>(args[arg_num].Int());
                    f_.prec_present = true;
                    // A negative precision from an argument counts as none given.
                    if (f_.prec < 0) {
                        f_.prec = 0;
                        f_.prec_present = false;
                    }
                } else {
                    buf_ += "%!(BADPREC)";
                }
                ++arg_num;
            } else {
                f_.prec = ParseNum(format, i, f_.prec_present);
                // A dot without digits means precision zero: "%.f" of 2.6 prints "3".
                if (!f_.prec_present) {
                    f_.prec = 0;
                    f_.prec_present = true;
                }
            }
        }
        if (i >= end) {
            buf_ += "%!(NOVERB)";
            break;
        }
        std::size_t size = 1;
        char32_t verb = static_cast<unsigned char>(format[i]);
        if (verb >= 0x80) verb = utf8::Decode(format, i, size);
        i += size;
        // "%%" takes no argument, so this test must come before the check for missing ones.
        if (verb == '%') {
            buf_ += '%';
            continue;
        }
        if (arg_num >= args.size()) {
            buf_ += "%!";
            utf8::Append(buf_, verb);
            buf_ += "(MISSING)";
            continue;
        }
        if (verb == 'v') {
            f_.sharp_v = f_.sharp;
            f_.sharp = false;
            f_.plus_v = f_.plus;
            f_.plus = false;
        }
        PrintArg(args[arg_num], verb);
        // PrintArg checks the size on entry, before it writes, so the output of this argument is
        // checked here.
        CheckGrowth(buf_);
        ++arg_num;
    }
    if (arg_num < args.size()) {
        // Without this the last directive's width and flags would also shape the surplus values.
        ClearFlags();
        buf_ += "%!(EXTRA ";
        for (std::size_t k = arg_num; k < args.size(); ++k) {
            if (k > arg_num) buf_ += ", ";
            if (args[k].IsNil()) {
                buf_ += "<nil>";
            } else {
                buf_ += args[k].TypeName();
                buf_ += '=';
                PrintArg(args[k], 'v');
            }
        }
        buf_ += ')';
    }
}

}  // namespace

// Appends the default form and keeps what out already holds. Text and integers, which need no
// flags, skip the Printer; 24 characters hold any int64, whose longest form has 20.
void AppendValue(std::string& out, const Value& v) {
    switch (v.kind()) {
        case Value::Kind::Text: out += v.Text(); return;
        case Value::Kind::Int: {
            char buf[24];
            auto r = std::to_chars(buf, buf + sizeof buf, v.Int());
            out.append(buf, static_cast<std::size_t>(r.ptr - buf));
            return;
        }
        default: {
            Printer p(out);
            p.PrintArg(v, 'v');
        }
    }
}

std::string FormatValue(const Value& v) {
    std::string out;
    AppendValue(out, v);
    return out;
}

// Puts a space between two neighbours only when neither is text: "a", 1, 2, "b" gives "a1 2b".
std::string Sprint(Args args) {
    std::string out;
    bool prev_string = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        bool is_string = args[i].IsText();
        if (i > 0 && !is_string && !prev_string) out += ' ';
        AppendValue(out, args[i]);
        prev_string = is_string;
    }
    return out;
}

// Unlike Sprint, separates all arguments with a space whatever their kind, and ends with a newline
// even when there are none.
std::string Sprintln(Args args) {
    std::string out;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (i > 0) out += ' ';
        AppendValue(out, args[i]);
    }
    out += '\n';
    return out;
}

std::string Sprintf(std::string_view format, Args args) {
    std::string out;
    Printer p(out);
    p.Printf(format, args);
    return out;
}

}  // namespace zevo::tmpl
