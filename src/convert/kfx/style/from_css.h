// The registry of a book with CSS: the built-in styles with the book's stylesheet
// mapped over them.
#pragma once

#include <string>
#include <vector>

#include "convert/kfx/style/registry.h"
#include "css/model.h"
#include "utils/log/log.h"

namespace zevo::convert::kfx::style {

struct RegistryFromCSS {
    StyleRegistry Registry;
    std::vector<std::string> Warnings;  // for the caller to log
};

// The book's style registry over its parsed stylesheet (sheet may be null), with the
// tracer set (tracer may be null). For now the stylesheet's rules are not mapped: the
// built-in styles alone, with no warnings.
RegistryFromCSS NewStyleRegistryFromCSS(const css::Stylesheet* sheet, StyleTracer* tracer,
                                        const utils::log::Logger& log);

}  // namespace zevo::convert::kfx::style
