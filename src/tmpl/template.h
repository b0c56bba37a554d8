// The template engine: templates written in the text/template language of Go (actions in
// "{{ }}", pipelines, variables, if/else if/else, range, with, trim markers, comments,
// the built-in functions and printf), parsed once and executed many times over a Value.
//
//   auto t = tmpl::Parse("output_name_template", text, tmpl::GenericFuncs());
//   if (!t) return Fail(t.error());          // a parse error (IsParseError)
//   auto out = t->Execute(data);             // text, untrimmed, or an execution error
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "tmpl/value.h"

namespace zevo::tmpl {

namespace detail {
struct Tree;
}

// Bounds of one execution, far beyond what a real template needs; going past one is an
// execution error naming the template. Steps count the actions walked, the commands run
// and the loop turns taken, and one more for every 64 bytes a function is given or
// gives back, so that work on large values counts as it costs.
struct Limits {
    std::uint32_t max_depth = 1000;            // nesting of lists, maps and records
    std::uint64_t max_size = 16 * 1024 * 1024;  // bytes of the output and of any produced text or value
    std::uint64_t max_steps = 10'000'000;      // steps per execution
};

// A parsed template; copies share the parse tree. A default-constructed Template holds
// none and fails to execute.
class Template {
public:
    // The template's name, as it appears in error messages.
    const std::string& Name() const;

    // Executes the template over data. Errors read like
    //   template: NAME:LINE:COL: executing "NAME" at <.Missing>: can't evaluate field Missing in type T
    Result<std::string> Execute(const Value& data, const Limits& limits = {}) const;
    // Appends the output to out; on error out is left as it was.
    Status ExecuteTo(std::string& out, const Value& data, const Limits& limits = {}) const;

private:
    friend Result<Template> Parse(std::string name, std::string_view text, const FuncMap& funcs);
    std::shared_ptr<const detail::Tree> tree_;
};

// Parses a template. The function map (looked up before the built-ins) fixes which
// functions the template may call; it is not needed after parsing. Errors read like
//   template: NAME:LINE: function "foo" not defined
Result<Template> Parse(std::string name, std::string_view text, const FuncMap& funcs);

// The general function library (string, list, dictionary, number, date, encoding, path,
// regular-expression, JSON and default-value functions). No function reads the
// environment or files. Copy it to add functions of your own.
const FuncMap& GenericFuncs();

// Whether an error came from parsing, respectively from executing, a template. An error
// returned by a function keeps its identity: err.Is(cause) finds it through the execution
// error.
bool IsParseError(const Error& err);
bool IsExecError(const Error& err);

}  // namespace zevo::tmpl
