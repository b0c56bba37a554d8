// The style list: which merger class applies to a property meeting an existing value,
// keyed by property, isMeasure, existingUnit, newUnit, allowWritingModeConvert,
// sourceIsWrapper, sourceIsContainer and sourceIsInline. The rows are tried in this
// order. Rows needing a wrapper or container source, or a source that is not inline,
// never match with the two merge contexts there are; they stay as data all the same.
#include <array>

#include "common/strings.h"
#include "convert/kfx/style/merge.h"

namespace zevo::convert::kfx::style {
namespace {

// Adjacent string literals join at compile time, so each class name below is one literal. Both
// tables need the same prefix, since mergeRuleForClass compares full names.
#define ZEVO_MERGER "com.amazon.yj.style.merger.rules."

// Narrow rows have to stand above the general ones for the same property: "margin_top,true" placed
// before "margin_top,true,*,*,true" would match first and hide it. Positions left off at the end
// of a key count as "*". The array size must follow the number of rows, because a larger size
// would compile and add empty entries.
const std::array<StyleListEntry, 29> kStyleList = {{
    {"yj.float_clear,false,*,*,true", ZEVO_MERGER "YJHorizontalPositionRuleMerger"},
    {"layout_hints,false", ZEVO_MERGER "YJCumulativeRuleMerger"},
    {"margin_top,true,*,*,*,*,true", ZEVO_MERGER "YJCumulativeRuleMerger"},
    {"padding_top,true,*,*,*,*,true", ZEVO_MERGER "YJCumulativeRuleMerger"},
    {"baseline_style,*", ZEVO_MERGER "YJBaselineStyleRuleMerger"},
    {"*,false", ZEVO_MERGER "YJOverridingRuleMerger"},
    {"margin_top,true,*,*,true", ZEVO_MERGER "YJOverrideMaximumRuleMerger"},
    {"margin_bottom,true,*,*,*,true", ZEVO_MERGER "YJOverrideMaximumRuleMerger"},
    {"margin_left,true,*,*,*,*,*,false", ZEVO_MERGER "YJCumulativeRuleMerger"},
    {"margin_left,true,*,*,*,*,*,true", ZEVO_MERGER "YJCumulativeInSameContainerRuleMerger"},
    {"margin_right,true", ZEVO_MERGER "YJCumulativeRuleMerger"},
    {"padding_top,true,*,*,true", ZEVO_MERGER "YJCumulativeRuleMerger"},
    {"padding_bottom,true,*,*,*,true", ZEVO_MERGER "YJCumulativeRuleMerger"},
    {"padding_left,true", ZEVO_MERGER "YJCumulativeRuleMerger"},
    {"padding_right,true", ZEVO_MERGER "YJCumulativeRuleMerger"},
    {"margin_top,true", ZEVO_MERGER "YJOverridingRuleMerger"},
    {"margin_bottom,true", ZEVO_MERGER "YJOverridingRuleMerger"},
    {"padding_top,true", ZEVO_MERGER "YJOverridingRuleMerger"},
    {"padding_bottom,true", ZEVO_MERGER "YJOverridingRuleMerger"},
    {"font_size,true,*,em", ZEVO_MERGER "YJRelativeRuleMerger"},
    {"line_height,true", ZEVO_MERGER "YJOverridingRuleMerger"},
    {"text_indent,true", ZEVO_MERGER "YJOverridingRuleMerger"},
    {"background_sizex,true", ZEVO_MERGER "YJOverridingRuleMerger"},
    {"background_sizey,true", ZEVO_MERGER "YJOverridingRuleMerger"},
    {"background_positionx,true", ZEVO_MERGER "YJOverridingRuleMerger"},
    {"background_positiony,true", ZEVO_MERGER "YJOverridingRuleMerger"},
    {"baseline_shift,true,percent,percent", ZEVO_MERGER "YJCumulativeRuleMerger"},
    {"*,true,*,percent", ZEVO_MERGER "YJRelativeRuleMerger"},
    {"*,true", ZEVO_MERGER "YJOverridingRuleMerger"},
}};

// Ties a class name to the label and the function that carry out its merge.
struct ClassRule {
    std::string_view className;
    propertyMergeRule rule;
};

const std::array<ClassRule, 7> kClassRules = {{
    {ZEVO_MERGER "YJOverridingRuleMerger", {"override", mergeOverride}},
    {ZEVO_MERGER "YJCumulativeRuleMerger", {"cumulative", mergeCumulative}},
    {ZEVO_MERGER "YJRelativeRuleMerger", {"relative", mergeRelative}},
    {ZEVO_MERGER "YJOverrideMaximumRuleMerger", {"override-maximum", mergeOverrideMaximum}},
    {ZEVO_MERGER "YJBaselineStyleRuleMerger", {"baseline-style", mergeBaselineStyle}},
    {ZEVO_MERGER "YJHorizontalPositionRuleMerger", {"horizontal-position", mergeHorizontalPosition}},
    // Plain override, not a sum.
    {ZEVO_MERGER "YJCumulativeInSameContainerRuleMerger", {"cumulative-same-container", mergeOverride}},
}};

#undef ZEVO_MERGER

}  // namespace

// The span refers to a static array and stays valid for the whole run.
std::span<const StyleListEntry> defaultStyleListEntries() { return kStyleList; }

// Compares the full name, case included, and returns a copy of the rule, or nothing for a class
// that is not in the table.
std::optional<propertyMergeRule> mergeRuleForClass(std::string_view className) {
    for (const auto& c : kClassRules)
        if (c.className == className) return c.rule;
    return std::nullopt;
}

// Wildcards count on the expected side alone: an actual "*" does not match an expected "em". Case
// is ignored for ASCII letters.
bool matchesField(std::string_view expected, std::string_view actual) {
    if (expected.empty() || expected == "*") return true;
    return common::EqualFoldAscii(expected, actual);
}

// All positions have to match. The row "font_size,true,*,em" takes a new unit of em whatever the
// existing unit is, but not a new unit of rem.
bool styleListKey::matches(const styleListKey& actual) const {
    for (std::size_t i = 0; i < fields.size(); ++i)
        if (!matchesField(fields[i], actual.fields[i])) return false;
    return true;
}

// "margin_top,true" fills the first two positions and sets the others to "*". An empty part also
// becomes "*", and parts beyond the last position are dropped.
styleListKey parseStyleListKey(std::string_view text) {
    styleListKey key;
    std::size_t i = 0;
    for (auto part : common::Split(text, ",")) {
        if (i == key.fields.size()) break;
        key.fields[i++] = part.empty() ? std::string("*") : std::string(part);
    }
    for (; i < key.fields.size(); ++i) key.fields[i] = "*";
    return key;
}

// Keeps the order of the entries, on which the precedence rests. An entry whose class has no merge
// rule is left out without a message.
std::vector<styleListRule> buildStyleListRules(std::span<const StyleListEntry> entries) {
    std::vector<styleListRule> rules;
    rules.reserve(entries.size());
    for (const auto& e : entries)
        if (auto rule = mergeRuleForClass(e.Class)) rules.push_back(styleListRule{parseStyleListKey(e.Key), *rule});
    return rules;
}

// Built at the first call and shared afterwards; the language makes that first call thread-safe.
const std::vector<styleListRule>& styleListRules() {
    static const std::vector<styleListRule> rules = buildStyleListRules(defaultStyleListEntries());
    return rules;
}

}  // namespace zevo::convert::kfx::style
