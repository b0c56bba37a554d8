// Printing of values as the template language prints them: the %v form, print, println,
// printf with its verbs, flags, width and precision, and the float texts.
#pragma once

#include <string>
#include <string_view>

#include "tmpl/value.h"

namespace zevo::tmpl {

// Appends the %v form: "[a b]" for lists, "map[k:v]" for maps, "{f1 f2}" for records,
// "<nil>" for nil, floats in their shortest form ("1.5", "1e+06").
void AppendValue(std::string& out, const Value& v);
std::string FormatValue(const Value& v);

// print: the %v forms, with a space between two operands when neither is a text.
std::string Sprint(Args args);
// println: the %v forms separated by spaces, then a newline.
std::string Sprintln(Args args);
// printf: verbs %v %+v %s %q %d %b %o %x %X %c %U %t %e %E %f %F %g %G %T %%, flags
// "+-# 0", width and precision (also "*"); a verb that does not fit its operand prints
// "%!d(string=abc)", a missing operand "%!d(MISSING)", extra operands "%!(EXTRA int=1)".
std::string Sprintf(std::string_view format, Args args);

// The float text of strconv's FormatFloat with the formats 'e', 'E', 'f', 'g', 'G'; a
// negative precision asks for the fewest digits that read back exactly.
std::string FormatFloat(double f, char fmt, int prec);

}  // namespace zevo::tmpl
