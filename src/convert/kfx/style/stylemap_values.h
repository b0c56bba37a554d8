// The values of style map rows: one KFX property name of a matching row and the CSS
// value it applies to become KFX properties. About forty names have conversions of
// their own (colours, margins and paddings, shadows, polygon paths, page bleed,
// background size and position, crop limits, line height, widows and orphans, text
// decoration, ...); any other name is converted by the row's value type. Nothing fails:
// what does not convert gives no property, with a debug line for shadow parts passed
// over ("Shadow inset/outset ignored", "Shadow token unparsed", "Shadow missing required
// offsets") when a logger is given.
//
//   auto props = convertStyleMapProp("shadows", CSS "2px 3px red", "", "", "composite",
//                                    "box-shadow", &log);    // {shadows: [{...}]}
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "convert/kfx/model/symbols.h"
#include "convert/kfx/model/value.h"
#include "css/model.h"
#include "utils/log/log.h"

namespace zevo::convert::kfx::style {

// The KFX properties of one property name of a row: cssVal is the rule's value or the
// row's fixed value, rawVal, unit and valType the row's texts at this name's place,
// sourceAttr the CSS property or HTML attribute matched. Given when at least one
// property results.
std::optional<model::StructValue> convertStyleMapProp(std::string_view prop, const css::Value& cssVal,
                                                      std::string_view rawVal, std::string_view unit,
                                                      std::string_view valType, std::string_view sourceAttr,
                                                      const utils::log::Logger* log);

// "normal" is 1.2 em; a plain number or lh stays lh, em is divided by 1.2 into lh, other
// units are their KFX measure.
std::optional<model::Value> convertStyleMapLineHeight(const css::Value& cssVal, std::string_view rawVal);
// A non-zero length: em on the vertical margins and paddings divided by 1.2 into lh, em
// on the horizontal ones kept, other units their KFX measure.
std::optional<model::Value> convertStyleMapDimension(model::KFXSymbol sym, const css::Value& cssVal);

// A position keyword's percentage ("top"/"left" 0, "center" 50, "right"/"bottom" 100),
// else the number of cssVal, else rawVal read with unit.
std::optional<model::Value> parseDimensionFromCSS(const css::Value& cssVal, std::string_view rawVal,
                                                  std::string_view unit);
// One word: a position keyword as a percentage, or a length; "auto" and "" give nothing.
std::optional<model::Value> parseDimensionToken(std::string_view token);
std::optional<double> positionKeywordPercent(std::string_view token);

struct XYPair {
    std::optional<model::Value> x, y;
};
// A background position: one keyword places both axes, one length x with y at 50%, two
// words x and y. Both set when given.
std::optional<XYPair> parseXYPair(const css::Value& cssVal, std::string_view rawVal);
// A background size: one or two lengths, "auto" leaving its axis out; at least one set.
std::optional<XYPair> parseBackgroundSize(const css::Value& cssVal, std::string_view rawVal);

// One, two or four percentages as {top, right, bottom, left}; no negative side, and
// opposite sides at most 100 together.
std::optional<model::StructValue> parseMaxCropPercentage(std::string_view val);
// "left", "right", "top", "bottom" and "all" as user margins of -100 percent.
std::optional<model::StructValue> parsePageBleed(std::string_view val);
// polygon(x% y%, ...) as [0, x, y, 1, x, y, ..., 4] in fractions of one.
std::optional<model::ListValue> parsePolygonPath(std::string_view val);
std::optional<double> parsePolygonPercent(std::string_view token);
// Box or text shadows: per entry offsets, blur, spread (box shadows, 0 px by default) and
// colour.
std::optional<model::ListValue> parseShadows(std::string_view raw, bool isText, const utils::log::Logger* log);
// Split at commas outside parentheses, each piece trimmed.
std::vector<std::string> splitShadowEntries(std::string_view raw);
// Commas as blanks, then split on white space.
std::vector<std::string> splitStyleTokens(std::string_view val);
// A finite number with one optional trailing "%".
std::optional<double> parsePercent(std::string_view val);
// A number cut to an integer, else the keyword or rawVal read as a decimal integer.
std::optional<std::int64_t> parseIntValue(const css::Value& cssVal, std::string_view rawVal);
std::optional<model::KFXSymbol> ConvertBackgroundRepeat(const css::Value& css);

}  // namespace zevo::convert::kfx::style
