// Slash-separated path functions (lexical only; nothing touches the file system).
#include "common/paths.h"
#include "tmpl/funcs.h"

namespace zevo::tmpl::detail {


// Registers path functions that work on the text alone, passing all but isAbs on to the shared
// path helpers.
void AddPathFuncs(FuncMap& m) {
    m.emplace("base", MakeFunction([](std::string_view p) { return std::string(common::BaseName(p)); }));
    m.emplace("dir", MakeFunction([](std::string_view p) { return common::DirName(p); }));
    m.emplace("ext", MakeFunction([](std::string_view p) { return std::string(common::Extension(p)); }));
    m.emplace("clean", MakeFunction([](std::string_view p) { return common::CleanPath(p); }));
    // The empty test must come first, as p[0] is undefined on an empty view.
    m.emplace("isAbs", MakeFunction([](std::string_view p) { return !p.empty() && p[0] == '/'; }));
}

}  // namespace zevo::tmpl::detail
