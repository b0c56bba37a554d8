/*
 * Turns loosely typed values into plain numbers, symbol ids and measures by trying each stored
 * kind in turn, with nullopt for whatever does not fit. A measure is read by finding both fields
 * first, then passing the unit through the symbol reader and the value through the number reader,
 * so one unreadable half rejects the whole.
 */
#include "convert/kfx/model/readers.h"

#include <charconv>

#include "convert/kfx/model/numbers.h"

namespace zevo::convert::kfx::model {

std::optional<double> numericFromAny(const Value& v) {
    if (const auto* i = v.As<std::int64_t>()) return double(*i);
    if (const auto* f = v.As<double>()) return *f;
    if (const auto* d = v.As<ion::Decimal>()) return decimalToFloat64(*d);
    return std::nullopt;
}

std::optional<KFXSymbol> symbolIDFromString(std::string_view text) {
    if (auto id = YJSymbolID(text); id != KFXSymbol(-1)) return id;
    // The length test guarantees a character after "$", which the sign test below reads.
    if (text.size() < 2 || text[0] != '$') return std::nullopt;
    auto digits = text.substr(1);
    bool negative = false;
    if (digits[0] == '+' || digits[0] == '-') {
        negative = digits[0] == '-';
        digits.remove_prefix(1);
    }
    std::int64_t n = 0;
    const auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    // from_chars takes a minus sign itself, so a second sign, as in "$--5" or "$+-5", must be
    // refused here. A lone "$+" leaves digits empty.
    if (digits.empty() || ec != std::errc() || p != digits.data() + digits.size() || digits[0] == '-')
        return std::nullopt;
    if (negative) n = -n;
    // "$47" passes; "$-47" becomes -47 and "$852" lies past the table, so both give nothing.
    if (n < kFirstYJSymbol || n > LargestKnownSymbol) return std::nullopt;
    return KFXSymbol(n);
}

std::optional<KFXSymbol> symbolIDFromAny(const Value& v) {
    if (const auto* s = v.As<SymbolValue>()) return s->id;
    if (const auto* s = v.As<std::string>()) return symbolIDFromString(*s);
    if (const auto* s = v.As<ReadSymbolValue>()) return symbolIDFromString(s->text);
    return std::nullopt;
}

std::optional<MeasureParts> measureParts(const StructValue& s) {
    const Value* value = s.Find(SymValue);
    const Value* unit = s.Find(SymUnit);
    if (value == nullptr || unit == nullptr) return std::nullopt;
    const auto u = symbolIDFromAny(*unit);
    if (!u) return std::nullopt;
    const auto n = numericFromAny(*value);
    if (!n) return std::nullopt;
    return MeasureParts{*n, *u};
}

std::optional<MeasureParts> measureParts(const Value& v) {
    const auto* s = v.As<StructValue>();
    return s ? measureParts(*s) : std::nullopt;
}

}  // namespace zevo::convert::kfx::model
