// The registry of a book with CSS: the built-in styles, the texts of the book's
// ::before and ::after rules, the book's rules mapped into named styles and registered
// over the built-ins, then the KFX adjustments over the whole table (style-specific
// removals, changed sub, sup and small values carried into their heading variants, a
// warning for vertical margins on the root elements, and the per-style KFX enhancements).
// Every pass over the table walks it in registration order, so the result and the trace
// are the same on every run.
#pragma once

#include <string>
#include <string_view>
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
// tracer set (tracer may be null). Warnings: the pseudo-element ones, then the mapper's.
RegistryFromCSS NewStyleRegistryFromCSS(const css::Stylesheet* sheet, StyleTracer* tracer,
                                        const utils::log::Logger& log);

// Records the content texts of the sheet's pseudo-element rules by base style name; a
// warning for every other property of such a rule.
std::vector<std::string> extractPseudoContent(StyleRegistry& reg, const css::Stylesheet* sheet);
// "<base>--before" and "<base>--after" set that side of base; other names are ignored.
void registerPseudoContentByName(StyleRegistry& reg, std::string_view styleName, std::string text);
// The text between matching double or single quotes; "" for none, normal, counters,
// attributes and unquoted words.
std::string parseCSSContent(const css::Value& value);

// footnote-title-first and -next without vertical margins, code and footnote-title
// without alignment, then propagateToHeadingDescendants.
void applyKFXStyleAdjustments(StyleRegistry& reg);
// The properties of sub, sup and small that the book changed from the built-in values,
// set into h1--sub ... h6--small (rem font sizes as em).
void propagateToHeadingDescendants(StyleRegistry& reg);
// "Ignoring KFX root vertical margin" for a non-zero margin-top or margin-bottom of html
// or body; the margins stay.
void logIgnoredRootVerticalMargins(const StyleRegistry& reg, const utils::log::Logger& log);
// The KFX enhancements on every style, in registration order.
void PostProcessForKFX(StyleRegistry& reg);

// A rem measure as an em measure of the same number; anything else unchanged.
model::Value convertFontSizeToEm(const model::Value& value);
// The same properties with equal values.
bool stylePropsMatchDefaults(const model::StructValue& a, const model::StructValue& b);

}  // namespace zevo::convert::kfx::style
