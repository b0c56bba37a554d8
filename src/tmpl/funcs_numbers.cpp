// Integer arithmetic and conversions. Arguments are converted leniently (numbers, booleans,
// numeric texts; anything else counts as 0); arithmetic wraps around on overflow.
#include <charconv>

#include "tmpl/funcs.h"

namespace zevo::tmpl::detail {

using common::Failf;

namespace {

// Registers integer arithmetic, maximum and minimum, and the conversion functions. Operands of the
// arithmetic go through ToInt64 first, so fractions are cut before the sum: add 1.5 1.5 gives 2.
// Add, Sub and Mul work on unsigned numbers, where overflow is defined, and Wrap turns the bits
// back into a signed number, so INT64_MAX plus 1 becomes INT64_MIN. Div and Mod return an error
// for a zero divisor.
std::int64_t Wrap(std::uint64_t u) { return static_cast<std::int64_t>(u); }
std::int64_t Add(std::int64_t a, std::int64_t b) { return Wrap(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b)); }
std::int64_t Sub(std::int64_t a, std::int64_t b) { return Wrap(static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b)); }
std::int64_t Mul(std::int64_t a, std::int64_t b) { return Wrap(static_cast<std::uint64_t>(a) * static_cast<std::uint64_t>(b)); }

Result<std::int64_t> Div(std::int64_t a, std::int64_t b) {
    if (b == 0) return Failf("runtime error: integer divide by zero");
    // The plain division would be undefined for INT64_MIN, so negation goes through Sub.
    if (b == -1) return Sub(0, a);  // INT64_MIN / -1 wraps
    // Rounds towards zero: -7 / 2 gives -3.
    return a / b;
}
Result<std::int64_t> Mod(std::int64_t a, std::int64_t b) {
    if (b == 0) return Failf("runtime error: integer divide by zero");
    // The remainder is 0 for any a, and INT64_MIN % -1 would be undefined.
    if (b == -1) return 0;
    // The sign follows the dividend: -7 % 3 gives -1.
    return a % b;
}

// Decimal only, optional sign; out of range gives the nearest limit, anything else 0.
std::int64_t Atoi(std::string_view s) {
    std::string_view v = s;
    // from_chars accepts a minus sign but no plus.
    if (!v.empty() && v[0] == '+') v.remove_prefix(1);
    if (v.empty() || v[0] == '+') return 0;
    std::int64_t out = 0;
    auto r = std::from_chars(v.data(), v.data() + v.size(), out);
    // Trailing characters are tested before the range: "12abc" gives 0. For a number that is too
    // large, from_chars still moves past all its digits, so the range test below is reached.
    if (r.ptr != v.data() + v.size()) return 0;
    if (r.ec == std::errc::result_out_of_range) return v[0] == '-' ? INT64_MIN : INT64_MAX;
    if (r.ec != std::errc()) return 0;
    return out;
}

}  // namespace

void AddNumberFuncs(FuncMap& m) {
    m.emplace("add", MakeFunction([](Args args) {
                  // add without arguments gives 0.
                  std::int64_t sum = 0;
                  for (const Value& v : args) sum = Add(sum, ToInt64(v));
                  return sum;
              }));
    m.emplace("sub", MakeFunction([](const Value& a, const Value& b) { return Sub(ToInt64(a), ToInt64(b)); }));
    m.emplace("mul", MakeFunction([](const Value& a, Args rest) {
                  std::int64_t p = ToInt64(a);
                  for (const Value& v : rest) p = Mul(p, ToInt64(v));
                  return p;
              }));
    m.emplace("div", MakeFunction([](const Value& a, const Value& b) { return Div(ToInt64(a), ToInt64(b)); }));
    m.emplace("mod", MakeFunction([](const Value& a, const Value& b) { return Mod(ToInt64(a), ToInt64(b)); }));
    m.emplace("max", MakeFunction([](const Value& a, Args rest) {
                  std::int64_t r = ToInt64(a);
                  for (const Value& v : rest) r = std::max(r, ToInt64(v));
                  return r;
              }));
    m.emplace("min", MakeFunction([](const Value& a, Args rest) {
                  std::int64_t r = ToInt64(a);
                  for (const Value& v : rest) r = std::min(r, ToInt64(v));
                  return r;
              }));
    // Unlike int, this reads "0x1F" as 0, since parsing stops at the x.
    m.emplace("atoi", MakeFunction([](std::string_view s) { return Atoi(s); }));
    m.emplace("int", MakeFunction([](const Value& v) { return ToInt64(v); }));
    m.emplace("float64", MakeFunction([](const Value& v) { return ToFloat64(v); }));
    m.emplace("toString", MakeFunction([](const Value& v) { return StrVal(v); }));
}

}  // namespace zevo::tmpl::detail
