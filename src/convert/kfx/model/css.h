// What the KFX writer reads of the book's CSS everywhere: the rules a Kindle reader
// applies, font weights as KFX symbols and font families as KFX names.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "convert/kfx/model/symbols.h"
#include "css/model.h"

namespace zevo::convert::kfx::model {

// The sheet's plain rules in order, with the rules of each @media block whose query
// holds for KFX (amzn-kf8 and amzn-et true, zevo-pdf false) in the block's place; font
// faces, imports and other media blocks give nothing. The pointers are into the sheet.
std::vector<const css::Rule*> flattenStylesheetForKFX(const css::Stylesheet* sheet);

// A CSS font-weight as a KFX weight symbol: the keyword first (any case: bold and bolder
// bold ($361), normal $350, medium $359, lighter light $357), else a positive number by
// its integer part (700 and above $361, 600 semi_bold $360, 500 $359, above 300 $350,
// else $357); anything else nothing. (The constants SymMedium, SymLight and SymSemibold
// name other ids; the ids here are the YJ names'.)
std::optional<KFXSymbol> ConvertFontWeight(const css::Value& v);

// "nav-" and the family without its leading and trailing quote characters; empty when
// nothing is left.
std::string ToKFXFontFamily(std::string_view family);

// The first family of a CSS font-family list, trimmed of blanks and quotes: "default"
// (any case) as "default", a "nav-" family as written, a generic family in lower case,
// any other "nav-" plus the family; empty for an empty text.
std::string ToKFXFontFamilyFromCSS(std::string_view families);

}  // namespace zevo::convert::kfx::model
