// Test helpers for the PDF styles: declarations, sheets and blocks written briefly.
#pragma once

#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "convert/pdf/model/blocks.h"
#include "convert/pdf/styles/resolver.h"
#include "css/parser.h"
#include "utils/log/log.h"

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

// A resolver built from sheets of CSS text, logging into sink when given.
inline std::shared_ptr<pdfStyleResolver> ResolverFor(std::initializer_list<std::string_view> sheets,
                                                     std::shared_ptr<utils::log::MemorySink> sink = nullptr) {
    std::vector<model::pdfParsedStylesheet> parsed;
    for (std::string_view css : sheets) parsed.push_back({nullptr, css::NewParser().Parse(css)});
    utils::log::Logger log;
    if (sink) log = utils::log::Logger({sink});
    return newPDFStyleResolverFromParsed(parsed, nullptr, log);
}

// A block of kind with style name, own classes and context classes.
inline model::pdfTextBlock Block(model::pdfBlockKind kind, std::string styleName = {}, std::string classes = {},
                                 std::string context = {}, int depth = 0) {
    model::pdfTextBlock b;
    b.Kind = kind;
    b.StyleName = std::move(styleName);
    b.StyleClasses = std::move(classes);
    b.ContextClasses = std::move(context);
    b.Depth = depth;
    return b;
}

}  // namespace zevo::convert::pdf::styles::testing
