// The CSS property converter: one CSS rule of the book's stylesheet becomes one KFX
// style (its name, a parent for a descendant rule, the KFX properties) with warnings
// for what could not be converted. A rule's declarations are normalised (zero lengths
// dropped, ex as em, a stray text-decoration: none dropped), converted by name through
// a fixed table of 67 CSS property names (shorthands and a few special properties by
// their own code), and auto side margins become a box alignment. Every property is
// stored through the merge rules in the inline context, so two declarations landing on
// one KFX property combine by those rules; declarations are converted in ascending byte
// order of their names, so the outcome is the same on every run.
//
// Nothing fails: unusable values become warnings or debug lines on the "css-converter"
// logger ("Unknown CSS property", "Unhandled keyword value", "Unsupported CSS value
// ignored").
//
//   Converter conv = NewConverter(log);
//   ConversionResult r = conv.ConvertRule(rule);   // r.Style.Name, r.Style.Properties
#pragma once

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "convert/kfx/model/symbols.h"
#include "convert/kfx/model/value.h"
#include "convert/kfx/style/registry.h"
#include "convert/kfx/style/tracer.h"
#include "css/model.h"
#include "utils/log/log.h"

namespace zevo::convert::kfx::style {

// How a CSS property of the table is converted.
enum class cssConversion {
    FontSize,
    FontWeight,
    FontStyle,
    FontFamily,
    LineHeight,
    Generic,
    Color,
    TextIndent,
    TextAlign,
    Hyphens,
    Length,
    WritingMode,
    TextOrientation,
    TextCombine,
    EmphasisStyle,
    Special,
    Float,
    Clear,
    YjBreak,
    BorderCollapse,
    DecorationFlag,
    BaselineStyle,
    Shorthand,
};

struct cssPropertyRow {
    std::string_view css;
    model::KFXSymbol kfx;  // SymbolSpecialHandling for special and shorthand properties
    cssConversion conversion;
};

// The 67 CSS property names the converter knows, in table order.
std::span<const cssPropertyRow> cssToKFXPropertyTable();
// The row of a CSS property name, or nullptr.
const cssPropertyRow* cssToKFXProperty(std::string_view name);

struct ConversionResult {
    StyleDef Style;
    std::vector<std::string> Warnings;  // in the order the problems were met
};

// The drop-cap settings a "dropcap" descendant rule gives its enclosing style.
struct dropcapConfig {
    int chars = 0;
    int lines = 0;
    bool operator==(const dropcapConfig&) const = default;
};

class Converter {
public:
    // Logs through log's child "css-converter" (a default logger discards).
    explicit Converter(const utils::log::Logger& log = {});

    // The tracer (the caller's; may be null).
    void SetTracer(StyleTracer* tracer) { tracer_ = tracer; }
    StyleTracer* Tracer() const { return tracer_; }
    const utils::log::Logger& Log() const { return log_; }

    ConversionResult ConvertRule(const css::Rule& rule) const;

    // One declaration into props (through the merge rules), warnings appended.
    void convertProperty(std::string_view name, const css::Value& value, model::StructValue& props,
                         std::vector<std::string>& warnings) const;
    // One length under sym: vertical sides (margin and padding top and bottom) in lh,
    // horizontal sides in em, other symbols in their own unit.
    void setDimensionProperty(model::KFXSymbol sym, const css::Value& value, model::StructValue& props,
                              std::vector<std::string>& warnings) const;
    // "Unsupported CSS value ignored" at debug level, unless the value's text is empty.
    void logUnsupportedValue(std::string_view property, const css::Value& value) const;

    // The shorthands: "border", "margin", "padding", "background"; other names nothing.
    void expandShorthand(std::string_view name, const css::Value& value, model::StructValue& props,
                         std::vector<std::string>& warnings) const;
    // One to four words over the sides top, right, bottom, left; five or more give
    // "invalid shorthand value: <value>" and store nothing.
    void expandBoxShorthand(const css::Value& value, model::StructValue& props, std::vector<std::string>& warnings,
                            model::KFXSymbol symTop, model::KFXSymbol symRight, model::KFXSymbol symBottom,
                            model::KFXSymbol symLeft) const;
    // Border style, colour and weight words, in order; other words are skipped.
    void expandBorderShorthand(const css::Value& value, model::StructValue& props) const;
    // The first colour word as the fill colour.
    void expandBackgroundShorthand(const css::Value& value, model::StructValue& props) const;
    // "display" (ignored), "white-space", the break properties, "vertical-align",
    // "text-decoration" and the emphasis position.
    void convertSpecialProperty(std::string_view name, const css::Value& value, model::StructValue& props) const;
    // Only "avoid" (or "avoid-page") is stored: first, last or break_inside avoid.
    void applyBreakBefore(const css::Value& value, model::StructValue& props) const;
    void applyBreakAfter(const css::Value& value, model::StructValue& props) const;
    void applyBreakInside(const css::Value& value, model::StructValue& props) const;

    // The drop-cap settings of the sheet's "dropcap" descendant rules, by the style name
    // of the enclosing selector: one character over the rule's font size in lines
    // (rounded, 2 to 10; 3 without a font size).
    std::map<std::string, dropcapConfig> detectDropcapPatterns(const css::Stylesheet* sheet) const;

private:
    void store(model::StructValue& props, model::KFXSymbol sym, model::Value v) const;

    utils::log::Logger log_;
    StyleTracer* tracer_ = nullptr;
};

inline Converter NewConverter(const utils::log::Logger& log) { return Converter(log); }

// A shorthand word as a CSS value: "auto", "inherit" and "initial" as keywords; else a
// leading number ("+", "-", "." and digits; 0 when it does not parse) with the rest,
// lower-cased, as its unit; a word without a number keeps its text only.
css::Value parseShorthandValue(std::string_view s);

// The declarations without zero lengths of the margin, padding and font-size
// properties and without empty values, ex lengths as em (x 0.44), and text-decoration:
// none dropped for an element other than u, a, ins, del, s, strike and br. With a
// tracer, a change is recorded under context (the selector text).
css::Properties::Map normalizeCSSProperties(const css::Properties& props, std::string_view element,
                                            StyleTracer* tracer, std::string_view context);
bool shouldDropZeroValue(std::string_view name, const css::Value& val);
// Each declaration as formatCSSValue gives it, empty texts left out.
std::map<std::string, std::string> cssValuesToStrings(const css::Properties::Map& src);
// The raw text, else the keyword, else "" for a plain 0, else the number (shortest,
// exponent beyond 1e-4 to 1e6) and the unit.
std::string formatCSSValue(const css::Value& val);
// The entries of after that are new or changed against before.
model::StructValue diffProps(const model::StructValue& before, const model::StructValue& after);
// Auto vertical margins as 0 em; auto side margins as a box alignment (both: center,
// left only: right, right only: left) unless one is already set.
void resolveMarginAuto(model::StructValue& props);

}  // namespace zevo::convert::kfx::style
