// Test helpers for the PDF styles: declarations and rules written as CSS text.
#pragma once

#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "css/parser.h"

namespace zevo::convert::pdf::styles::testing {

// The declarations of "x { body }" as the CSS parser reads them.
inline css::Properties Declarations(std::string_view body) {
    const css::Stylesheet sheet = css::NewParser().Parse("x {" + std::string(body) + "}");
    for (const auto& item : sheet.Items) {
        if (item.Rule) return item.Rule->Properties;
    }
    ADD_FAILURE() << "no rule in: " << body;
    return {};
}

}  // namespace zevo::convert::pdf::styles::testing
