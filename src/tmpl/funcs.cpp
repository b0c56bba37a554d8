// The general function library: assembly, the shared conversions and the default-value
// functions.
#include "tmpl/funcs.h"

#include <cmath>

#include "tmpl/literals.h"
#include "tmpl/print.h"
#include "tmpl/template.h"

namespace zevo::tmpl {

namespace detail {

// Turns template values into text, a truth test, integers and floats, and builds the table of
// functions that templates call. The numeric conversions report no error: whatever they cannot
// read becomes 0. GenericFuncs hands one map to each Add function in turn, and those functions
// rely on the same conversions, so a change here shows in list, number and other groups alike.
std::string StrVal(const Value& v) {
    if (v.IsText()) return v.Text();
    return FormatValue(v);
}

bool Empty(const Value& v) {
    switch (v.kind()) {
        case Value::Kind::Nil: return true;
        case Value::Kind::Bool: return !v.Bool();
        case Value::Kind::Int: return v.Int() == 0;
        // Negative zero equals 0 and so counts as empty; NaN does not.
        case Value::Kind::Float: return v.Float() == 0;
        case Value::Kind::Text: return v.Text().empty();
        case Value::Kind::List: return v.ListRef().empty();
        case Value::Kind::Map: return v.MapRef().empty();
        case Value::Kind::Record:
        case Value::Kind::Time:
        case Value::Kind::Func: return false;
    }
    return false;
}

namespace {

// The range test is negated so that NaN, for which both comparisons are false, takes the early
// return too. The upper bound is exclusive because 2^63 is one more than INT64_MAX.
std::int64_t FloatToInt(double f) {
    // Out of range and NaN give the minimum, as the conversion does on common hardware.
    if (!(f >= -9.2233720368547758e18 && f < 9.2233720368547758e18)) return INT64_MIN;
    // The cast cuts towards zero: 3.9 gives 3 and -3.9 gives -3. Outside the tested range it would
    // be undefined.
    return static_cast<std::int64_t>(f);
}

// "3.0" and "3.00" read as "3"; "3.5" stays.
std::string_view TrimZeroDecimal(std::string_view s) {
    bool found_zero = false;
    for (std::size_t i = s.size(); i > 0; --i) {
        char c = s[i - 1];
        if (c == '.') {
            // A dot counts only after a zero was seen, so "3." is left as it is.
            if (found_zero) return s.substr(0, i - 1);
        } else if (c == '0') {
            found_zero = true;
        } else {
            return s;
        }
    }
    return s;
}

}  // namespace

std::int64_t ToInt64(const Value& v) {
    switch (v.kind()) {
        case Value::Kind::Int: return v.Int();
        case Value::Kind::Float: return FloatToInt(v.Float());
        case Value::Kind::Bool: return v.Bool() ? 1 : 0;
        case Value::Kind::Text: {
            std::int64_t i;
            // Trimming comes first, so the integer parser gets "3" for "3.0". i is read only after
            // a successful parse.
            if (ParseIntBase0(TrimZeroDecimal(v.Text()), i)) return i;
            return 0;
        }
        default: return 0;
    }
}

double ToFloat64(const Value& v) {
    switch (v.kind()) {
        // Integers beyond 2^53 may be rounded to the nearest double.
        case Value::Kind::Int: return static_cast<double>(v.Int());
        case Value::Kind::Float: return v.Float();
        case Value::Kind::Bool: return v.Bool() ? 1 : 0;
        case Value::Kind::Text: {
            double f;
            if (ParseFloatText(v.Text(), f)) return f;
            return 0;
        }
        default: return 0;
    }
}

std::vector<std::string> StrSlice(const Value& v) {
    std::vector<std::string> out;
    if (v.IsList()) {
        out.reserve(v.ListRef().size());
        for (const Value& e : v.ListRef())
            if (!e.IsNil()) out.push_back(StrVal(e));
    } else if (!v.IsNil()) {
        out.push_back(StrVal(v));
    }
    return out;
}

void AddDefaultFuncs(FuncMap& m) {
    // default DEFAULT GIVEN: GIVEN unless it is empty or missing.
    m.emplace("default", MakeFunction([](const Value& d, Args given) -> Value {
                  // With only the default passed, given has no elements and must not be indexed.
                  if (given.empty() || Empty(given[0])) return d;
                  return given[0];
              }));
    m.emplace("empty", MakeFunction([](const Value& v) { return Empty(v); }));
    m.emplace("coalesce", MakeFunction([](Args vals) -> Value {
                  for (const Value& v : vals)
                      if (!Empty(v)) return v;
                  // Reached when there are no arguments or each one is empty.
                  return Value();
              }));
    // ternary TRUE FALSE CONDITION, usually `cond | ternary "a" "b"`.
    m.emplace("ternary", MakeFunction([](const Value& t, const Value& f, bool cond) { return cond ? t : f; }));
}

}  // namespace detail

const FuncMap& GenericFuncs() {
    // Built once, on the first call; C++ makes that initialization thread-safe, and later calls
    // share the same map.
    static const FuncMap funcs = [] {
        FuncMap m;
        detail::AddDefaultFuncs(m);
        detail::AddStringFuncs(m);
        detail::AddListFuncs(m);
        detail::AddNumberFuncs(m);
        detail::AddDateFuncs(m);
        detail::AddEncodingFuncs(m);
        detail::AddPathFuncs(m);
        detail::AddRegexFuncs(m);
        return m;
    }();
    return funcs;
}

}  // namespace zevo::tmpl
