// The built-in functions of the language (and, or and the printing, comparison, indexing
// and escaping functions), applied to evaluated arguments.
#pragma once

#include "tmpl/node.h"
#include "tmpl/value.h"

namespace zevo::tmpl::detail {

struct BuiltinArity {
    std::size_t fixed;
    bool variadic;
};
BuiltinArity ArityOf(Builtin b);
// The declared kind of argument i (printf's format is a text, everything else any value).
Param BuiltinParam(Builtin b, std::size_t i);

// Runs a built-in other than and/or (which the executor evaluates lazily).
Result<Value> CallBuiltin(Builtin b, Args args);

// The escapers, also used by the function library.
std::string HTMLEscape(std::string_view s);
std::string JSEscape(std::string_view s);
std::string QueryEscape(std::string_view s);

}  // namespace zevo::tmpl::detail
