// Readers that look into KFX values without caring how they were made: numbers,
// symbols (by id or by text) and measures. An unreadable value gives no result.
#pragma once

#include <optional>
#include <string_view>

#include "convert/kfx/model/symbols.h"
#include "convert/kfx/model/value.h"

namespace zevo::convert::kfx::model {

// An integer, a float or a decimal (through decimalToFloat64) as a double.
std::optional<double> numericFromAny(const Value& v);

// A symbol by id gives its id; a string or a symbol read back by text gives
// symbolIDFromString of its text; anything else (a document-local symbol included)
// nothing.
std::optional<KFXSymbol> symbolIDFromAny(const Value& v);

// A YJ name gives its id; else "$" and a decimal integer (optional sign) within the YJ
// table (10 to 851) gives that id, so text from a book cannot name system, local or
// unknown ids; else nothing.
std::optional<KFXSymbol> symbolIDFromString(std::string_view text);

struct MeasureParts {
    double value = 0;
    KFXSymbol unit = KFXSymbol(0);
};

// A struct holding both $307 value (a decimal or another number) and $306 unit (a
// symbol as symbolIDFromAny reads it) gives its number and unit.
std::optional<MeasureParts> measureParts(const Value& v);
std::optional<MeasureParts> measureParts(const StructValue& s);

}  // namespace zevo::convert::kfx::model
