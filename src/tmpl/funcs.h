// The parts of the general function library and the conversions they share.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tmpl/value.h"

namespace zevo::tmpl::detail {

void AddDefaultFuncs(FuncMap& m);   // default empty coalesce ternary
void AddStringFuncs(FuncMap& m);    // lower upper title trim ... split splitList join
void AddListFuncs(FuncMap& m);      // list append ... sortAlpha, dict get set hasKey keys
void AddNumberFuncs(FuncMap& m);    // add sub ... atoi int float64 toString
void AddDateFuncs(FuncMap& m);      // now date dateInZone unixEpoch
void AddEncodingFuncs(FuncMap& m);  // b64enc b64dec toJson toPrettyJson
void AddPathFuncs(FuncMap& m);      // base dir ext clean isAbs
void AddRegexFuncs(FuncMap& m);     // regexMatch ... regexSplit

// The methods a time value offers to templates (.Format, .Year, .Unix, ...); an empty
// function for an unknown name.
Function TimeMethod(const Value& t, std::string_view name);

// A value as text: texts as they are, everything else in its %v form ("<nil>" for nil).
std::string StrVal(const Value& v);
// Emptiness: nil, false, 0, 0.0, "" and empty lists and maps; records and times never are.
bool Empty(const Value& v);
// Lenient number conversions: numbers, booleans (1 or 0) and numeric texts ("0x1F",
// "3.0"); anything else gives 0.
std::int64_t ToInt64(const Value& v);
double ToFloat64(const Value& v);
// The texts of a list (nil elements left out); a non-list gives its own text, nil none.
std::vector<std::string> StrSlice(const Value& v);

}  // namespace zevo::tmpl::detail
