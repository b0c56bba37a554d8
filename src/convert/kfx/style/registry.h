// The book's KFX style table. It holds named styles (the built-in ones, the book's CSS
// styles and styles created on demand), resolves a named style through its parent chain
// into a flat property set, and gives every distinct flat set one generated name ("s"
// and upper-case base 36, from s1J on). Content stores only generated names; at the end
// the styles that the finished content references become $157 style fragments, in the
// order their names were first registered.
//
// One registry per book, used on the conversion thread only. Nothing here fails: names
// not yet registered are created on demand, and a missing or looping parent chain ends
// quietly.
//
//   StyleRegistry reg = DefaultStyleRegistry();
//   std::string p = reg.ResolveStyle("p", styleUsageText);          // "s1J"
//   std::string r = reg.RegisterResolved(props, styleUsageInline, false);
//   ...
//   reg.ResetUsed();
//   for (const auto& f : content.All()) reg.scanValueForStyles(f->Value);
//   std::vector<model::Fragment> styles = reg.BuildFragments();
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/strmap.h"
#include "convert/kfx/model/fragment.h"
#include "convert/kfx/model/links.h"
#include "convert/kfx/model/value.h"
#include "convert/kfx/style/merge.h"
#include "convert/kfx/style/tracer.h"

namespace zevo::convert::kfx::style {

// How a generated name is used; the bits decide its line-height handling when the style
// fragments are built.
using styleUsage = std::uint8_t;
inline constexpr styleUsage styleUsageText = 1;     // a text block
inline constexpr styleUsage styleUsageImage = 2;    // an image
inline constexpr styleUsage styleUsageWrapper = 4;  // a container around other entries
inline constexpr styleUsage styleUsageInline = 8;   // an inline run inside text

// A named style. Properties are keyed by KFX property id (the map is a StructValue,
// kept in ascending id).
struct StyleDef {
    std::string Name;
    std::string Parent;  // the style whose resolved properties come first; "" for none
    model::StructValue Properties;
    // For sub, sup and small: the cascade looks for "<enclosing>--<class>" in its place.
    bool DescendantReplacement = false;
    bool Hidden = false;  // display: none
};

// The texts of CSS ::before and ::after content for a base style.
struct PseudoElementContent {
    std::string Before;
    std::string After;
};

struct TableElementProps {
    bool BorderCollapse = true;
    model::Value BorderSpacingH;
    model::Value BorderSpacingV;
    bool HasBorderCollapse = false;
};

using PseudoContentMap = common::StringMap<PseudoElementContent>;

struct cascadeValues;

class StyleRegistry {
public:
    // An empty registry: no styles, counter at 54, no tracer, empty external links.
    StyleRegistry() = default;
    StyleRegistry(StyleRegistry&&) noexcept = default;
    StyleRegistry& operator=(StyleRegistry&&) noexcept = default;
    StyleRegistry(const StyleRegistry&) = delete;
    StyleRegistry& operator=(const StyleRegistry&) = delete;

    // The tracer (owned by the caller, who keeps it alive as long as the registry) or
    // none.
    void SetTracer(StyleTracer* tracer) { tracer_ = tracer; }
    StyleTracer* Tracer() const { return tracer_; }

    // Adds a style, or merges it into the one of that name: the old properties, then the
    // new ones over them by the merge rules (class-override context); the old parent kept
    // when the new one is empty; DescendantReplacement and Hidden, once set, stay set.
    // A re-registered name keeps its place in the order.
    void Register(StyleDef def);
    // Merges one property into a map; a merge that does not keep leaves the map as it was.
    void mergeProperty(model::StructValue& dst, model::KFXSymbol sym, model::Value val,
                       const mergeContext& ctx) const;
    // The style with its parent chain folded in (nearer styles win property by
    // property); a repeated or missing ancestor ends the chain. The result has no parent
    // and both flags false.
    StyleDef resolveInheritance(const StyleDef& def) const;
    // The properties resolveInheritance gives for a held style, shared rather than
    // copied: kept by name while no style they depend on changes (untraced runs only).
    std::shared_ptr<const model::StructValue> ResolvedProperties(const StyleDef& def) const;
    // A number that changes whenever what a held style resolves to may have changed.
    std::uint64_t ResolutionEpoch() const { return cascadeEpoch_; }
    // Creates an empty style (with an inferred parent and the KFX enhancements) for a
    // name not yet held.
    void EnsureBaseStyle(std::string_view name);

    // The generated name of a named style's resolved properties (created on demand),
    // with usage ORed into its bits, except that a text use of a name already used
    // inline leaves its bits alone. "" for "".
    std::string ResolveStyle(std::string_view name, styleUsage usage);
    // The generated name of an already resolved property set, after removing what a
    // generated style never holds (title breaks, automatic height, table-element
    // properties, ...). An inline-only use (usage exactly styleUsageInline) has its own
    // names. markUsed adds the name to the used set.
    std::string RegisterResolved(model::StructValue props, styleUsage usage, bool markUsed);
    // The cover image's style {font_size 1 rem, line_height 1 lh}, marked used.
    std::string ResolveCoverImageStyle();
    // The collapse and spacing of the table element, from the resolved "table" style.
    TableElementProps GetTableElementProps();

    bool IsHidden(std::string_view name) const;
    bool IsDescendantReplacement(std::string_view name) const;

    void SetBodyFontFamily(std::string family) { bodyFontFamily_ = std::move(family); }
    const std::string& BodyFontFamily() const { return bodyFontFamily_; }
    // The anchor id of an external URL.
    std::string RegisterExternalLink(std::string_view url) { return externalLinks_.Register(url); }
    model::ExternalLinkRegistry& ExternalLinks() { return externalLinks_; }
    const model::ExternalLinkRegistry& ExternalLinks() const { return externalLinks_; }

    // The style of a name, or nullptr.
    const StyleDef* Find(std::string_view name) const;
    // The stored style for changing in place, or nullptr.
    StyleDef* MutableStyle(std::string_view name);
    // Style names in the order of their first registration.
    const std::vector<std::string>& Order() const { return order_; }
    std::size_t Len() const { return order_.size(); }
    // The usage bits of a generated name (0 for a name without any).
    styleUsage Usage(std::string_view name) const;
    // The number behind the last generated name.
    std::int64_t ResolvedCounter() const { return resolvedCounter_; }

    // The set of styles the finished content references.
    bool IsUsed(std::string_view name) const { return used_.find(name) != used_.end(); }
    std::size_t UsedCount() const { return used_.size(); }
    void MarkUsed(std::string_view name);
    // Empties the used set (before the finished content is scanned).
    void ResetUsed() {
        used_.clear();
        for (auto& [key, answer] : cascadeMemo_) answer.marked = false;
    }

    // The ::before / ::after texts of a base style name, or nullptr.
    const PseudoElementContent* FindPseudoContent(std::string_view base) const;
    // The pseudo-element texts by base style name; absent until the first is recorded.
    std::optional<PseudoContentMap>& PseudoContent() { return pseudoContent_; }
    const std::optional<PseudoContentMap>& PseudoContent() const { return pseudoContent_; }

    // Marks used every style named by a $157 field anywhere in a value (structs and
    // lists walked; string-keyed structs and other values not entered). A symbol gives
    // its YJ name or "$N", a symbol by name its text.
    void scanValueForStyles(const model::Value& v);
    // The names scanValueForStyles would mark used, added to out.
    static void CollectStyleNames(const model::Value& v, std::set<std::string, std::less<>>& out);
    // One $157 fragment per used style, in registration order: inheritance folded in,
    // zero margins dropped, em font sizes in rem, the body font as "default", line
    // heights set or removed by usage; {$173 style_name: the name, the properties}.
    std::vector<model::Fragment> BuildFragments() const;

    // The parent a style created on demand gets: "<base>" for "<base>-first", "-next"
    // and "-break" when base is held and no block style name, "subtitle" for names
    // ending in "-subtitle"; none for block style names.
    std::string inferParentStyle(std::string_view name) const;
    // The body font family written as "default": a family equal to the body font's KFX
    // name becomes "default", and a style without a family gets it unless inlineOnly.
    model::StructValue normalizeFontFamily(model::StructValue props, bool inlineOnly) const;

private:
    friend class StyleContext;

    // What the cascade remembers for one query at one position: the properties, or the
    // generated name (which may be "").
    struct cascadeAnswer {
        std::shared_ptr<const model::StructValue> props;
        std::string name;
        // The usage already recorded for the name, and whether it is marked used.
        styleUsage noted = 0;
        bool marked = false;
    };
    // A cascade position's number; positions of one number hold the same values.
    // kUnsharedCascade marks a position whose answers are not remembered.
    static constexpr std::uint64_t kUnsharedCascade = ~std::uint64_t(0);
    // Where one step from a position leads: its number and, once known, its values.
    struct cascadePosition {
        std::uint64_t id = 0;
        std::shared_ptr<const cascadeValues> values;
    };

    std::string nextGeneratedName();
    std::string registerFilteredStyle(model::StructValue props, styleUsage usage, bool markUsed);
    // Register for a name of either kind: a generated name changes no answer the cascade
    // remembers, another name can.
    void registerStyle(StyleDef def, bool generated);
    void dropResolutionCache();
    void dropCascadeMemo();
    // The number of the position derived from parent by one step (op, tag, classes),
    // one per distinct step while nothing the cascade reads changes; kUnsharedCascade
    // when the step names what looks like a generated name.
    // The values, when given, are kept as where the step leads.
    std::uint64_t cascadeID(std::uint64_t parent, char op, std::string_view tag, std::string_view classes,
                            std::shared_ptr<const cascadeValues> values = nullptr) const;
    // The position the step was numbered for, or nullptr (never for kUnsharedCascade or
    // a step naming what looks like a generated name).
    const cascadePosition* findCascadePosition(std::uint64_t parent, char op, std::string_view tag,
                                               std::string_view classes) const;
    // The key of a step, built in cascadeKey_.
    const std::string& cascadeStepKey(std::uint64_t parent, char op, std::string_view tag,
                                      std::string_view classes) const;
    // True when the element's tag or a class looks like a generated name (the cascade
    // keeps no answer that depends on one: generated names appear all the time).
    static bool namesGenerated(std::string_view tag, std::string_view classes);
    // The usage a repeated registration of the generated name g records.
    void noteGeneratedUse(const std::string& g, styleUsage usage, bool markUsed);
    // noteGeneratedUse of an answer's name, skipped when the answer has recorded as much
    // (usage bits and the used mark are only ever added).
    void noteAnswerUse(cascadeAnswer& a, styleUsage usage, bool markUsed) {
        if ((a.noted & usage) == usage && (a.marked || !markUsed)) return;
        noteGeneratedUse(a.name, usage, markUsed);
        a.noted |= usage;
        a.marked = a.marked || markUsed;
    }

    common::StringMap<StyleDef> styles_;
    std::vector<std::string> order_;
    common::StringSet used_;
    common::StringMap<styleUsage> usage_;
    common::StringMap<std::string> resolved_;  // signature to generated name
    std::int64_t resolvedCounter_ = 54;
    StyleTracer* tracer_ = nullptr;
    model::ExternalLinkRegistry externalLinks_;
    std::string bodyFontFamily_;
    std::optional<PseudoContentMap> pseudoContent_;

    // ResolveStyle's answers by name while no style they depend on changes (untraced
    // runs only, so that a trace records every resolution): dropped when a held style is
    // merged or changed in place, or when a name some style names as its parent appears.
    common::StringMap<std::string> resolveCache_;
    // ResolvedProperties' answers by name, dropped with resolveCache_.
    mutable common::StringMap<std::shared_ptr<const model::StructValue>> inheritCache_;
    common::StringSet parentNames_;
    std::string sigBuf_;  // the signature being built

    // The cascade's answers by position number, query and element (untraced runs only);
    // dropped whenever a style the cascade reads may have changed, which moves the epoch
    // on (an answer computed across such a change is not kept).
    mutable common::StringMap<cascadeAnswer> cascadeMemo_;
    mutable common::StringMap<cascadePosition> cascadeIDs_;
    mutable std::string cascadeKey_;
    mutable std::string memoKey_;
    mutable std::uint64_t nextCascadeID_ = 1;
    std::uint64_t cascadeEpoch_ = 0;
};

// The registry of the 86 built-in styles, untraced.
StyleRegistry DefaultStyleRegistry();

// The 20 block style names and the names beginning with "section-title-wrap-h",
// "section-title-vig-h" or "vignette-".
bool isBlockStyleName(std::string_view name);
// sizing_bounds content_bounds with a width of exactly 32 em (the built-in table style).
bool isKP3TableStyle(const model::StructValue& props);
// True when some element of the list reads as that symbol.
bool containsSymbolAny(const model::ListValue& list, model::KFXSymbol sym);
// Titles kept together: body-, chapter- and section-title, the section-title wrappers
// and every other "-title" name but footnote-, annotation- and toc-title.
bool shouldHaveBreakInsideAvoid(std::string_view name);
// $131 and $132 page breaks as yj breaks; no yj break before a block that avoids breaks
// inside, nor an "always" one.
void convertPageBreaksToYjBreaks(model::StructValue& props);
// Title layout hints, yj breaks, keeping titles together and link colours, on a copy.
StyleDef applyKFXEnhancements(std::string_view name, StyleDef def);

// What a style fragment's properties go through (each takes the map and gives it back).
model::StructValue stripZeroMargins(model::StructValue props);
model::StructValue normalizeFontSizeUnits(model::StructValue props);
model::StructValue ensureDefaultLineHeight(model::StructValue props);
// For a font size in rem other than 1 (finite and above 0): a line height where
// missing (1 lh below 1 rem, 1.0101 lh above) and the vertical spacings in lh rescaled
// by the font size (below) or the line height (above).
model::StructValue adjustLineHeightForFontSize(model::StructValue props);
// A centred bold title of 1.125 rem.
bool isSectionTitleHeaderTextStyle(const model::StructValue& props);

}  // namespace zevo::convert::kfx::style
