// The value readers: numbers, symbols, measures.
#include <gtest/gtest.h>

#include "convert/kfx/model/numbers.h"
#include "convert/kfx/model/readers.h"

using namespace zevo::convert::kfx::model;

// Feeds values of many kinds to the readers, which return an empty optional for what they cannot
// use. Measures build on the other two readers' ground: a unit that may be a symbol or its text,
// and a value that must be numeric.
TEST(Readers, Numbers) {
    EXPECT_EQ(numericFromAny(Value(3)), 3.0);
    EXPECT_EQ(numericFromAny(Value(2.5)), 2.5);
    EXPECT_EQ(numericFromAny(Value(Decimal{15, -1})), 1.5);
    // Nothing is coerced: the text "3" is not parsed, true is not 1 and null is not 0.
    for (const Value& v : {Value("3"), Value(true), Value(), Value(SymUnitEm), Value(StructValue())})
        EXPECT_FALSE(numericFromAny(v).has_value()) << TypeName(v);
}

TEST(Readers, SymbolsFromText) {
    struct Case {
        const char* text;
        std::int64_t id;  // 0: nothing
    };
    // A plus sign and leading zeros are accepted, digits too many for an integer are refused, and
    // names are case-sensitive.
    const Case cases[] = {
        {"margin_top", 47}, {"$10", 10}, {"$851", 851}, {"$+47", 47}, {"$0047", 47},
        // Only ids of the YJ table: no system, local, negative or unknown ids.
        {"$9", 0}, {"$852", 0}, {"$999", 0}, {"$-5", 0}, {"$", 0}, {"$a", 0}, {"", 0}, {"$4x", 0},
        {"$99999999999999999999", 0}, {"Margin_Top", 0},
    };
    for (const auto& c : cases) {
        auto id = symbolIDFromString(c.text);
        if (c.id == 0) EXPECT_FALSE(id.has_value()) << c.text;
        else EXPECT_EQ(id, KFXSymbol(c.id)) << c.text;
    }
    EXPECT_EQ(symbolIDFromAny(Value(SymUnitEm)), SymUnitEm);
    EXPECT_EQ(symbolIDFromAny(Value("em")), SymUnitEm);
    EXPECT_EQ(symbolIDFromAny(Value(ReadSymbolValue{"em"})), SymUnitEm);
    // A symbol by name is not looked up in the table, even when its text is a known name, unlike
    // the read symbol above.
    EXPECT_FALSE(symbolIDFromAny(Value(SymbolByNameValue{"em"})).has_value());
    // A bare integer is not taken for an id, though 308 lies within the table.
    EXPECT_FALSE(symbolIDFromAny(Value(308)).has_value());
}

TEST(Readers, Measures) {
    auto m = measureParts(Value(DimensionValue(1.5, SymUnitEm)));
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->value, 1.5);
    EXPECT_EQ(m->unit, SymUnitEm);
    // The unit may also be text and the value an integer.
    m = measureParts(Value(StructValue().SetString(SymUnit, "em").SetInt(SymValue, 3)));
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->unit, SymUnitEm);
    EXPECT_EQ(m->value, 3);
    // Refused in turn: a value given as text, a missing unit, an unknown unit name, a struct keyed
    // by strings, and a bare number.
    for (const Value& v : {Value(StructValue().SetString(SymUnit, "em").SetString(SymValue, "12")),
                           Value(StructValue().SetInt(SymValue, 3)),
                           Value(StructValue().SetString(SymUnit, "no_unit").SetInt(SymValue, 3)),
                           Value(StringStruct{{"$306", SymUnitEm}, {"$307", 1}}), Value(3)})
        EXPECT_FALSE(measureParts(v).has_value()) << TypeName(v);
}
