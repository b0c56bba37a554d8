// CSS values as KFX values: units as unit symbols, lengths as measures, keywords as
// enumeration symbols, colours as opaque ARGB integers, and the unit arithmetic the
// style code shares (percent font sizes in rem, the inverse font-size factor, image
// widths as a percentage). Free functions without state: nothing logs and nothing is
// cached; a value without a KFX form gives no result (or, for units, an error), and the
// caller decides what to do with it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "common/error.h"
#include "convert/kfx/model/css.h"
#include "convert/kfx/model/symbols.h"
#include "convert/kfx/model/value.h"
#include "css/model.h"

namespace zevo::convert::kfx::style {

using model::ConvertFontWeight;

// A number with its KFX unit.
struct KFXNumber {
    double value = 0;
    model::KFXSymbol unit = model::SymUnitLh;
};

// One row of the unit table: the CSS unit as the parser gives it (lower case; "" for a
// plain number) and its KFX unit symbol.
struct CSSUnit {
    std::string_view css;
    model::KFXSymbol kfx;
};
// The eleven units a CSS value may carry ("ex" is em with the number unchanged).
std::span<const CSSUnit> cssUnits();

// The value's number with the KFX symbol of its unit; "unsupported unit: <unit>" for a
// unit outside the table (compared exactly: "PX" is unknown).
common::Result<KFXNumber> CSSValueToKFX(const css::Value& val);
// The measure of CSSValueToKFX, or its error.
common::Result<model::StructValue> MakeDimensionValue(const css::Value& val);

// A border radius: one measure, or a list of two when the two words differ. The text is
// cssVal.Raw, else rawVal; a single word falls back to rawVal read with unit as the
// default unit.
std::optional<model::Value> MakeBorderRadiusValue(const css::Value& cssVal, std::string_view rawVal,
                                                  std::string_view unit);

// Keyword converters. Each compares the lower-cased keyword (or, where noted, the
// keyword or else the raw text) with whole words; a "name lookup" reads the text as a
// YJ symbol name or "$N" within the YJ table.
std::optional<model::KFXSymbol> ConvertTextAlign(const css::Value& v);
std::optional<model::KFXSymbol> ConvertWritingMode(const css::Value& v);        // keyword or raw
std::optional<model::KFXSymbol> ConvertTextCombine(const css::Value& v);        // keyword or raw
std::optional<model::KFXSymbol> ConvertTextOrientation(const css::Value& v);    // keyword or raw
std::optional<model::KFXSymbol> ConvertTextEmphasisStyle(const css::Value& v);  // keyword or raw
std::optional<model::KFXSymbol> ConvertListStyle(std::string_view value);
std::optional<model::KFXSymbol> ConvertBorderStyle(std::string_view style);
std::optional<model::KFXSymbol> ConvertFloat(const css::Value& v);
std::optional<model::KFXSymbol> ConvertClear(const css::Value& v);
std::optional<model::KFXSymbol> convertYjBreak(const css::Value& v);        // keyword or raw
std::optional<model::KFXSymbol> ConvertBaselineStyle(const css::Value& v);  // keyword or raw

// The two halves of an emphasis position; 0 for a half not given.
struct EmphasisPosition {
    model::KFXSymbol horizontal = model::KFXSymbol(0);
    model::KFXSymbol vertical = model::KFXSymbol(0);
};
// Given when at least one half was set.
std::optional<EmphasisPosition> ConvertTextEmphasisPosition(const css::Value& v);

struct TextDecorationResult {
    bool Underline = false;
    bool Strikethrough = false;
    bool None = false;
};
TextDecorationResult ConvertTextDecoration(const css::Value& v);

// At most one of the two is set.
struct VerticalAlignResult {
    bool UseBaselineStyle = false;
    model::KFXSymbol BaselineStyle = model::KFXSymbol(0);
    bool UseBaselineShift = false;
    model::StructValue BaselineShift;
};
std::optional<VerticalAlignResult> ConvertVerticalAlign(const css::Value& v);

struct RGB {
    int r = 0, g = 0, b = 0;
    bool operator==(const RGB&) const = default;
};
// #rgb, #rrggbb (a digit that is not hexadecimal counts as 0), rgb() and rgba() (each
// component a decimal integer, anything else 0, clamped to 0..255; alpha ignored) and
// the named colours, of the trimmed text.
std::optional<RGB> ParseColor(std::string_view raw);
inline std::optional<RGB> ParseColor(const css::Value& v) { return ParseColor(v.Raw); }
// The colour as KFX stores it: opaque ARGB.
inline std::int64_t ColorARGB(const RGB& c) {
    return std::int64_t(0xFF000000u) | (std::int64_t(c.r) << 16) | (std::int64_t(c.g) << 8) | std::int64_t(c.b);
}

struct NamedColor {
    std::string_view name;
    RGB rgb;
};
// The colour names ParseColor knows (22 names; gray and grey, aqua and cyan, fuchsia and
// magenta are one colour each).
std::span<const NamedColor> namedColors();

// A percentage font size in rem: p / 100 up to 100, 1 + (p - 100) / 160 above, both to
// six significant digits.
double PercentToRem(double percent);
// The em factor of a stored font size: an em measure's number; a rem measure's number,
// above 1 turned back through PercentToRem's upper branch; 1 for anything else, 0
// included.
double FontSizeMultiplier(const model::Value& fontSize);
// The width as a percentage of 512 pixels, clamped to 0..100, to three decimals.
double ImageWidthPercent(std::int64_t imageWidthPx);

}  // namespace zevo::convert::kfx::style
