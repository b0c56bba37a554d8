// How two values of one KFX style property combine. Four properties have fixed rules;
// for every other the first matching row of the style list (29 rows, tried in order)
// decides, against the property's name, whether the existing value is a measure, the
// units of both values and the four flags of a merge context; plain override is the
// default. No merge fails: values of unexpected kinds fall through to a rule's last case.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "convert/kfx/model/value.h"
#include "convert/kfx/style/tracer.h"

namespace zevo::convert::kfx::style {

// The facts of a merge that are not in the values.
struct mergeContext {
    bool allowWritingModeConvert = false;
    bool sourceIsWrapper = false;
    bool sourceIsContainer = false;
    bool sourceIsInline = false;
};

// The CSS converter, the style mapper, the first pass of Register and the cascade's
// inherited, tag and composite styles.
inline constexpr mergeContext mergeContextInline{true, false, false, true};
// The second pass of Register and the cascade's class styles.
inline constexpr mergeContext mergeContextClassOverride{false, false, false, true};

// A rule function: (existing, incoming) -> (merged, keep). Every rule here keeps.
using mergeFn = std::pair<model::Value, bool> (*)(const model::Value& existing, const model::Value& incoming);

struct propertyMergeRule {
    std::string_view name;  // as traces show it
    mergeFn fn = nullptr;
};

// A style-list key: property, isMeasure, existingUnit, newUnit and the four context
// flags. As a row a field may be "*" (anything); as the facts of a merge it holds them.
struct styleListKey {
    std::array<std::string, 8> fields;

    const std::string& property() const { return fields[0]; }
    // Every field matches, in order.
    bool matches(const styleListKey& actual) const;
};

// An empty or "*" expected field matches anything; otherwise the texts must be equal
// ignoring case (the keys and facts are ASCII, so ASCII folding is the whole folding).
bool matchesField(std::string_view expected, std::string_view actual);

// The text split at every ","; at most eight parts used, missing or empty ones "*",
// nothing trimmed ("margin_right,true" gives margin_right, true and six "*").
styleListKey parseStyleListKey(std::string_view text);

struct StyleListEntry {
    std::string Key;
    std::string Class;
};

struct styleListRule {
    styleListKey key;
    propertyMergeRule rule;
};

// The merge rows of the style list, in the order they are tried.
std::span<const StyleListEntry> defaultStyleListEntries();
// The rule of a merger class, matched as a whole text; nothing for an unknown class.
std::optional<propertyMergeRule> mergeRuleForClass(std::string_view className);
// The rules of entries in order, entries of unknown classes left out.
std::vector<styleListRule> buildStyleListRules(std::span<const StyleListEntry> entries);
// The rules of the built-in style list, built once.
const std::vector<styleListRule>& styleListRules();

// The facts of one merge as a style-list key.
styleListKey buildStyleListActual(model::KFXSymbol sym, const model::Value& existing, const model::Value& incoming,
                                  const mergeContext& ctx);
propertyMergeRule selectMergeRule(model::KFXSymbol sym, const model::Value& existing, const model::Value& incoming,
                                  const mergeContext& ctx);
// The merge of two values of one property; a null existing value gives the incoming one
// (no rule, no trace). With a tracer, each merge is traced.
std::pair<model::Value, bool> mergeStyleProperty(model::KFXSymbol sym, const model::Value& existing,
                                                 const model::Value& incoming, const mergeContext& ctx,
                                                 StyleTracer* tracer);
// Sets dst[sym], merging with an existing value; a merge that does not keep removes it.
void mergePropertyWithRules(model::StructValue& dst, model::KFXSymbol sym, model::Value incoming,
                            const mergeContext& ctx, StyleTracer* tracer);
// mergePropertyWithRules for every property of src, in ascending id.
void mergeAllWithRules(model::StructValue& dst, const model::StructValue& src, const mergeContext& ctx,
                       StyleTracer* tracer);
// Every property of src stored into dst, replacing.
void mergeAllOverride(model::StructValue& dst, const model::StructValue& src);

// The rule functions.
std::pair<model::Value, bool> mergeOverride(const model::Value& existing, const model::Value& incoming);
std::pair<model::Value, bool> mergeCumulative(const model::Value& existing, const model::Value& incoming);
std::pair<model::Value, bool> mergeRelative(const model::Value& existing, const model::Value& incoming);
std::pair<model::Value, bool> mergeOverrideMaximum(const model::Value& existing, const model::Value& incoming);
std::pair<model::Value, bool> mergeBaselineStyle(const model::Value& existing, const model::Value& incoming);
std::pair<model::Value, bool> mergeKeepLinesTogether(const model::Value& existing, const model::Value& incoming);
std::pair<model::Value, bool> mergeBackgroundRepeat(const model::Value& existing, const model::Value& incoming);
std::pair<model::Value, bool> mergeHorizontalPosition(const model::Value& existing, const model::Value& incoming);
std::pair<model::Value, bool> mergeLayoutHints(const model::Value& existing, const model::Value& incoming);

// Both measures of one unit: DimensionValue(combine(e, i), unit); otherwise nothing.
std::optional<model::Value> mergeMeasure(const model::Value& existing, const model::Value& incoming,
                                         double (*combine)(double, double));
// Both measures of one unit: the existing one when its number is larger, else the
// incoming one (ties go to it); otherwise nothing.
std::optional<model::Value> pickMeasureByMagnitude(const model::Value& existing, const model::Value& incoming);

}  // namespace zevo::convert::kfx::style
