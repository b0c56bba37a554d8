/*
 * Joins an incoming value of a style property with the one already there and writes the outcome
 * into the destination struct. mergePropertyWithRules stores an absent property as it is; for a
 * present one mergeStyleProperty has selectMergeRule choose a function, runs it on both values and
 * traces the result. The choice compares eight short texts about the merge with the rows of the
 * style list, after a switch has dealt with the properties of fixed rules. The rule functions work
 * from the two values alone.
 */
#include "convert/kfx/style/merge.h"

#include <charconv>

#include "convert/kfx/model/numbers.h"
#include "convert/kfx/model/readers.h"
#include "convert/kfx/style/signature.h"

namespace zevo::convert::kfx::style {

using model::KFXSymbol;
using model::ListValue;
using model::StructValue;
using model::Value;

namespace {

using Merged = std::pair<Value, bool>;

Merged Keep(Value v) { return {std::move(v), true}; }

// The facts of a merge as views (no allocation per merge); unknown property ids are
// written into the buffer as "$N".
struct Facts {
    std::array<std::string_view, 8> fields;
    char buf[24];

    Facts(KFXSymbol sym, const Value& existing, const Value& incoming, const mergeContext& ctx) {
        auto name = model::YJName(sym);
        if (name.empty()) {
            buf[0] = '$';
            const auto end = std::to_chars(buf + 1, buf + sizeof buf, std::int64_t(sym)).ptr;
            name = std::string_view(buf, std::size_t(end - buf));
        }
        const auto flag = [](bool b) { return b ? std::string_view("true") : std::string_view("false"); };
        // A "*" here is a fact, not a wildcard: it equals no named unit, so a row that asks for
        // one fails while a row with "*" in that field still matches.
        fields = {name,
                  "false",
                  "*",
                  "*",
                  flag(ctx.allowWritingModeConvert),
                  flag(ctx.sourceIsWrapper),
                  flag(ctx.sourceIsContainer),
                  flag(ctx.sourceIsInline)};
        // The incoming unit is read only when the existing value is a measure: an existing value
        // of another kind met by 2em gives "false", "*", "*".
        if (const auto e = model::measureParts(existing)) {
            fields[1] = "true";
            fields[2] = UnitName(e->unit);
            if (const auto i = model::measureParts(incoming)) fields[3] = UnitName(i->unit);
        }
    }
    // The first field may view buf, so the views of a copy would point into the original.
    Facts(const Facts&) = delete;
    Facts& operator=(const Facts&) = delete;

    // Measures read units through symbolIDFromAny, which gives only ids of the YJ table,
    // so every unit has a name.
    static std::string_view UnitName(KFXSymbol u) { return model::YJName(u); }

    bool MatchedBy(const styleListKey& row) const {
        for (std::size_t i = 0; i < fields.size(); ++i)
            if (!matchesField(row.fields[i], fields[i])) return false;
        return true;
    }
};

const ListValue* AsList(const Value& v) { return v.As<ListValue>(); }

// The elements of the lists in order, each kept the first time its encoding occurs.
ListValue JoinUnique(const ListValue* a, const ListValue* b) {
    // Equality goes by the encoded text of an item: [a, b] and [b, c] give [a, b, c], and a repeat
    // inside one list goes too. A null list, which AsList gives for other kinds, adds nothing.
    ListValue out;
    std::vector<std::string> seen;
    std::string enc;
    auto add = [&](const ListValue* l) {
        if (l == nullptr) return;
        for (const auto& item : *l) {
            enc.clear();
            appendStyleValue(enc, item);
            bool dup = false;
            for (const auto& s : seen)
                if (s == enc) {
                    dup = true;
                    break;
                }
            if (dup) continue;
            seen.push_back(enc);
            out.Add(item);
        }
    };
    add(a);
    add(b);
    return out;
}

double Add(double a, double b) { return a + b; }

}  // namespace

styleListKey buildStyleListActual(KFXSymbol sym, const Value& existing, const Value& incoming,
                                  const mergeContext& ctx) {
    const Facts facts(sym, existing, incoming, ctx);
    styleListKey key;
    for (std::size_t i = 0; i < key.fields.size(); ++i) key.fields[i] = std::string(facts.fields[i]);
    return key;
}

propertyMergeRule selectMergeRule(KFXSymbol sym, const Value& existing, const Value& incoming,
                                  const mergeContext& ctx) {
    switch (sym) {
        case model::SymBaselineStyle:
            // Under mergeContextClassOverride the new baseline style simply replaces the old one;
            // with the flag set the choice goes on to the style list.
            if (!ctx.allowWritingModeConvert) return {"override", mergeOverride};
            break;
        case model::SymBackgroundRepeat: return {"background-repeat", mergeBackgroundRepeat};
        case model::SymLayoutHints: return {"cumulative", mergeLayoutHints};
        case model::SymKeepLinesTogether: return {"keep-lines-together", mergeKeepLinesTogether};
        default: break;
    }
    const Facts facts(sym, existing, incoming, ctx);
    // The first match wins, so a narrow row has effect only when it stands before the broader
    // ones.
    for (const auto& row : styleListRules())
        if (facts.MatchedBy(row.key)) return row.rule;
    return {"override", mergeOverride};
}

std::pair<Value, bool> mergeStyleProperty(KFXSymbol sym, const Value& existing, const Value& incoming,
                                          const mergeContext& ctx, StyleTracer* tracer) {
    // A null incoming value is not caught here and reaches the rule function, which must cope with
    // it.
    if (existing.IsNull()) return Keep(incoming);
    const propertyMergeRule rule = selectMergeRule(sym, existing, incoming, ctx);
    auto result = rule.fn(existing, incoming);
    if (TraceEnabled(tracer)) tracer->TraceMerge(model::Name(sym), rule.name, existing, incoming, result.first);
    return result;
}

void mergePropertyWithRules(StructValue& dst, KFXSymbol sym, Value incoming, const mergeContext& ctx,
                            StyleTracer* tracer) {
    Value* existing = dst.Find(sym);
    if (existing == nullptr) {
        dst.Set(sym, std::move(incoming));
        return;
    }
    auto [value, keep] = mergeStyleProperty(sym, *existing, incoming, ctx, tracer);
    if (keep) *existing = std::move(value);
    else dst.Delete(sym);
}

void mergeAllWithRules(StructValue& dst, const StructValue& src, const mergeContext& ctx, StyleTracer* tracer) {
    for (const auto& f : src) mergePropertyWithRules(dst, f.key, f.value, ctx, tracer);
}

void mergeAllOverride(StructValue& dst, const StructValue& src) {
    for (const auto& f : src) dst.Set(f.key, f.value);
}

// No units are converted: with Add, 1em and 0.5em give 1.5em, but 1em and 5pt give nothing and the
// caller goes on to its next case.
std::optional<Value> mergeMeasure(const Value& existing, const Value& incoming, double (*combine)(double, double)) {
    const auto e = model::measureParts(existing);
    const auto i = model::measureParts(incoming);
    if (!e || !i || e->unit != i->unit) return std::nullopt;
    return Value(model::DimensionValue(combine(e->value, i->value), e->unit));
}

std::optional<Value> pickMeasureByMagnitude(const Value& existing, const Value& incoming) {
    const auto e = model::measureParts(existing);
    const auto i = model::measureParts(incoming);
    if (!e || !i || e->unit != i->unit) return std::nullopt;
    // The comparison is signed: from -2em and 1em it takes 1em in either order.
    return e->value > i->value ? existing : incoming;
}

std::pair<Value, bool> mergeOverride(const Value&, const Value& incoming) { return Keep(incoming); }

std::pair<Value, bool> mergeCumulative(const Value& existing, const Value& incoming) {
    const ListValue* e = AsList(existing);
    const ListValue* i = AsList(incoming);
    // One list with items is enough for this path, and a side that is no list is then left out.
    // Two empty lists pass on to the cases below.
    if ((e != nullptr && e->Len() > 0) || (i != nullptr && i->Len() > 0)) return Keep(JoinUnique(e, i));
    if (auto sum = mergeMeasure(existing, incoming, Add)) return Keep(std::move(*sum));
    const auto en = model::numericFromAny(existing);
    const auto in = model::numericFromAny(incoming);
    if (en && in) return Keep(*en + *in);
    return Keep(incoming);
}

std::pair<Value, bool> mergeRelative(const Value& existing, const Value& incoming) {
    const auto e = model::measureParts(existing);
    const auto i = model::measureParts(incoming);
    if (e && i) {
        if (i->unit == model::SymUnitEm) return Keep(model::DimensionValue(e->value * i->value, e->unit));
        if (i->unit == model::SymUnitPercent) return Keep(model::DimensionValue(e->value * i->value / 100, e->unit));
    }
    return Keep(incoming);
}

std::pair<Value, bool> mergeOverrideMaximum(const Value& existing, const Value& incoming) {
    if (auto picked = pickMeasureByMagnitude(existing, incoming)) return Keep(std::move(*picked));
    const auto e = model::numericFromAny(existing);
    const auto i = model::numericFromAny(incoming);
    if (e && i && *e > *i) return Keep(existing);
    return Keep(incoming);
}

std::pair<Value, bool> mergeBaselineStyle(const Value& existing, const Value& incoming) {
    if (incoming.IsNull()) return Keep(existing);
    // A later SymNormal does not undo another baseline style. An existing value that is no symbol
    // at all also differs from SymNormal and is kept.
    if (model::symbolIDFromAny(incoming) == model::SymNormal && !existing.IsNull() &&
        model::symbolIDFromAny(existing) != model::SymNormal)
        return Keep(existing);
    return Keep(incoming);
}

std::pair<Value, bool> mergeBackgroundRepeat(const Value& existing, const Value& incoming) {
    if (existing.IsNull()) return Keep(incoming);
    if (incoming.IsNull()) return Keep(existing);
    static const auto repeatX = model::symbolIDFromString("repeat_x");
    static const auto repeatY = model::symbolIDFromString("repeat_y");
    static const auto noRepeat = model::symbolIDFromString("no_repeat");
    const auto rank = [](const Value& v) {
        const auto s = model::symbolIDFromAny(v);
        if (!s) return -1;
        if (*s == model::SymBackgroundRepeat) return 3;
        if (*s == repeatX || *s == repeatY) return 2;
        if (*s == noRepeat) return 1;
        return 0;
    };
    // Ties keep the existing value, so repeat_x met by repeat_y stays repeat_x; a value that is no
    // symbol ranks lowest and gives way to any symbol.
    return Keep(rank(incoming) > rank(existing) ? incoming : existing);
}

std::pair<Value, bool> mergeHorizontalPosition(const Value& existing, const Value& incoming) {
    if (existing.IsNull()) return Keep(incoming);
    if (incoming.IsNull()) return Keep(existing);
    const auto e = model::symbolIDFromAny(existing);
    const auto i = model::symbolIDFromAny(incoming);
    // Two different symbols become SymBoth, and SymBoth met by a single side stays SymBoth, since
    // the two differ again.
    if (e && i) return Keep(*e != *i ? Value(model::SymBoth) : incoming);
    if (existing.kind() == incoming.kind() && existing == incoming) return Keep(existing);
    return Keep(incoming);
}

std::pair<Value, bool> mergeLayoutHints(const Value& existing, const Value& incoming) {
    static const ListValue kEmpty;
    const ListValue* e = AsList(existing);
    const ListValue* i = AsList(incoming);
    // A value that is not a list counts as an empty one, so the result is a list in any case.
    if (e == nullptr) e = &kEmpty;
    if (i == nullptr) i = &kEmpty;
    // With one side empty the other is returned as it stands, duplicates included; JoinUnique runs
    // only when both have items.
    if (e->Len() == 0) return Keep(*i);
    if (i->Len() == 0) return Keep(*e);
    return Keep(JoinUnique(e, i));
}

std::pair<Value, bool> mergeKeepLinesTogether(const Value& existing, const Value& incoming) {
    // Brings both forms to a struct: true becomes one with SymKeepLinesTogether set. False and
    // other kinds give nothing, so an incoming false leaves a readable existing value alone.
    const auto read = [](const Value& v) -> std::optional<StructValue> {
        if (const auto* s = v.As<StructValue>()) return *s;
        if (const auto* b = v.As<bool>(); b != nullptr && *b)
            return StructValue().SetBool(model::SymKeepLinesTogether, true);
        return std::nullopt;
    };
    auto e = read(existing);
    if (!e) return Keep(incoming);
    const auto i = read(incoming);
    if (!i) return Keep(existing);
    // Merged field by field: the incoming field wins a clash, and fields that only the existing
    // value has stay.
    mergeAllOverride(*e, *i);
    return Keep(std::move(*e));
}

}  // namespace zevo::convert::kfx::style
