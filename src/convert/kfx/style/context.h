// The cascade position of an element while content is emitted: the enclosing elements
// (scopes, outermost first), the values descendants inherit, where the inherited side
// margins came from, a running em font-size factor and the empty-line state shared by
// every position derived from one root. A StyleContext is a small value: Push and
// PushBlock return new positions and never change the one they start from (only the
// registry and the empty-line state are shared, and the values of one position, which
// never change). The registry remembers where each step from a position led, so the
// same step taken again costs one look-up.
//
// The cascade is no selector engine: the book's CSS is already a table of named KFX
// styles, some under composite names ("section--sup", "poem>p", "cite--p.first"). A
// query builds those names from the element and its scopes, looks them up as they
// stand, and merges what it finds by the merge rules; the precedence is
// inherited < tag < classes < parent>child < ancestor--descendant (outer scopes first).
//
//   StyleContext root = NewStyleContext(&reg);           // html and body as blocks
//   StyleContext sec = root.PushBlock("div", "section");
//   std::string p = sec.Resolve("p", "first");           // a generated name
//   std::string run = sec.Push("p", "").ResolveInlineDelta("strong");
//
// Nothing here fails: without a registry every query gives an empty result, unknown
// names are skipped, and values whose units do not combine are left as they are.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "convert/kfx/model/symbols.h"
#include "convert/kfx/model/value.h"
#include "convert/kfx/style/registry.h"

namespace zevo::convert::kfx::style {

// One enclosing element.
struct StyleScope {
    std::string Tag;  // may be empty
    std::vector<std::string> Classes;
    bool operator==(const StyleScope&) const = default;
};

// The accumulated value of one side margin and the style names that added to it.
struct marginOrigin {
    model::Value value;
    std::vector<std::string> contributors;  // a set; kept in the order the names came

    bool HasContributor(std::string_view name) const;
};

// margin_left and margin_right origins (ascending symbol id, so iteration never
// depends on hashing).
using marginOrigins = std::map<model::KFXSymbol, marginOrigin>;

// The vertical space an FB2 empty line hands to the next element.
struct emptyLineState {
    double pendingMargin = 0;
};

// What a cascade position holds besides its registry and empty-line state; shared by
// the contexts of one position and never changed once made.
struct cascadeValues {
    model::StructValue inherited;
    marginOrigins origins;
    std::vector<StyleScope> scopes;
    double fontSizeAccumEm = 1.0;
};

// The values of a bare position.
const cascadeValues& bareCascadeValues();

// How an image is placed.
enum ImageKind : int {
    ImageBlock = 0,        // an entry of its own, sized in percent of the screen width
    ImageInline = 1,       // inside text, sized in em
    ImageInlineFixed = 2,  // inside a heading's text, sized in rem
};

class StyleContext {
public:
    // A context without registry or state; it resolves nothing.
    StyleContext() = default;

    // ---- descending ----

    // Enters an element whose inheritable properties pass to its descendants; margins
    // are not inherited.
    StyleContext Push(std::string_view tag, std::string_view classes) const;
    // Enters a block container: like Push, and its side margins accumulate into the
    // inherited ones (a style that already contributed to a side restarts it).
    StyleContext PushBlock(std::string_view tag, std::string_view classes) const;
    // This position without the side margins the html and body styles contributed.
    StyleContext WithoutRootHorizontalMargins() const;

    // ---- queries (none changes the context) ----

    // The cascaded properties of an element at this position (a fresh map).
    model::StructValue resolveProperties(std::string_view tag, std::string_view classes) const;
    // The same properties, shared with the cascade's memo where it keeps them.
    std::shared_ptr<const model::StructValue> SharedProperties(std::string_view tag, std::string_view classes) const;
    // The generated name of resolveProperties (text usage, marked used); "" without a
    // registry.
    std::string Resolve(std::string_view tag, std::string_view classes) const;
    // One property of resolveProperties, or nothing.
    std::optional<model::Value> ResolveProperty(std::string_view tag, std::string_view classes,
                                                model::KFXSymbol prop) const;
    // The deferred style spec: the tag, the classes of every scope (outermost first) and
    // the classes, joined by single spaces.
    std::string StyleSpec(std::string_view tag, std::string_view classes) const;
    // "html > body > div.section.chapter"; "(root)" without scopes.
    std::string ScopePath() const;
    // The inline style of a text run: what differs from the inherited values (footnote
    // references sized from an enclosing heading or superscript); "" when nothing differs.
    std::string ResolveInlineDelta(std::string_view classes) const;
    // The lines a drop cap spans (2 to 10), from its font size in em or rem.
    std::optional<int> ResolveDropcapLines(std::string_view classes) const;
    // The inline style of a drop-cap letter; "" when nothing differs.
    std::string ResolveDropcapGlyphDelta(std::string_view classes) const;

    // The combined side margin of the html and body styles.
    std::optional<model::Value> rootHorizontalMargin(model::KFXSymbol sym) const;
    // The top and bottom margins (lh) a container's own styles give: the tag's style with
    // each class style laid over it, property by property.
    std::pair<double, double> ExtractContainerMargins(std::string_view tag, std::string_view classes) const;
    // The spacing (lh) of an FB2 empty line from the style styleSpec of registry: half
    // its top margin in em; 0.5 by default; 0 without the style.
    double GetEmptyLineMargin(std::string_view styleSpec, const StyleRegistry* registry) const;
    // Sets (replaces) the pending margin shared by every context of this root.
    void AddEmptyLineMargin(double margin) const;
    // The pending margin, which becomes 0.
    double ConsumePendingMargin() const;

    // The style of an image entry through the cascade (no usage bits, marked used).
    std::string ResolveImage(std::string_view classes) const;
    // The style of an image of a known pixel size; the flag (a float image) is always
    // false here.
    std::pair<std::string, bool> ResolveImageWithDimensions(ImageKind kind, std::int64_t imageWidth,
                                                            std::int64_t imageHeight, std::string_view blockStyle) const;
    std::string resolveInlineImage(model::StructValue props, std::int64_t imageWidth, std::int64_t imageHeight,
                                   bool fixed) const;
    std::pair<std::string, bool> resolveBlockImage(model::StructValue props, std::int64_t imageWidth,
                                                   std::string_view blockStyle) const;

    // ---- the state, for callers and checks ----

    StyleRegistry* Registry() const { return registry_; }
    const model::StructValue& Inherited() const { return vals().inherited; }
    const marginOrigins& MarginOrigins() const { return vals().origins; }
    const std::vector<StyleScope>& Scopes() const { return vals().scopes; }
    double FontSizeAccumEm() const { return vals().fontSizeAccumEm; }
    const std::shared_ptr<emptyLineState>& EmptyLine() const { return emptyLine_; }

private:
    friend StyleContext newBareStyleContext(StyleRegistry* registry);

    const cascadeValues& vals() const;
    // This position's registry and empty-line state with other values.
    StyleContext withValues(std::uint64_t cascadeID, std::shared_ptr<const cascadeValues> values) const;
    StyleContext derive(std::string_view tag, std::string_view classes, bool block) const;
    StyleContext deriveValues(std::string_view tag, std::string_view classes, bool block) const;
    // The same values (registry and empty-line state aside).
    bool sameValues(const StyleContext& o) const;
    model::StructValue filterTagDefaultsIfInherited(const model::StructValue& props) const;
    model::StructValue handleContainerAwareMargins(model::StructValue& result, const model::StructValue& props,
                                                   std::string_view styleName) const;
    bool hasNonRootHorizontalMarginContributor(model::KFXSymbol side) const;
    bool hasNonRootScope() const;
    std::shared_ptr<const model::StructValue> resolved(std::string_view name) const;
    model::StructValue computeProperties(std::string_view tag, std::string_view classes) const;
    std::string computeInlineDelta(std::string_view classes) const;
    // The memo key of a query at this position, built in the registry's buffer (valid
    // until the next query), or nullptr when its answers are not kept.
    const std::string* memoKey(char op, std::string_view tag, std::string_view classes) const;

    StyleRegistry* registry_ = nullptr;
    // The position's number in the registry's memo: 0 for a bare position (every bare
    // position holds the same values).
    std::uint64_t cascadeID_ = 0;
    // Null for a bare position: nothing inherited, no scopes, factor 1.
    std::shared_ptr<const cascadeValues> values_;
    std::shared_ptr<emptyLineState> emptyLine_;
};

inline const cascadeValues& StyleContext::vals() const { return values_ ? *values_ : bareCascadeValues(); }

// A root position for content: a bare context with html and body pushed as blocks.
StyleContext NewStyleContext(StyleRegistry* registry);
// No scopes, nothing inherited, factor 1, a new empty-line state (table cells see
// neither html nor body).
StyleContext newBareStyleContext(StyleRegistry* registry);

// The nine properties descendants inherit: font family, style, weight and size, text
// colour, letter spacing, alignment, indent and line height.
bool isInheritedProperty(model::KFXSymbol sym);
// True for an absent value or a measure whose number is 0.
bool isZeroMargin(const model::Value* v);
// Equal values of one property: both absent; measures of equal number and unit;
// symbols of one id; otherwise same kind and value. A null value counts as absent.
bool propsEqual(const model::Value* a, const model::Value* b);
// Every origin copied with its own contributor set.
marginOrigins copyMarginOrigins(const marginOrigins& origins);

// Two measures of one unit subtracted, or two plain numbers; nothing otherwise.
std::optional<model::Value> subtractCumulative(const model::Value& existing, const model::Value& subtract);
// A margin in lh: em divided by 1.2 (six significant digits), lh as it is, 0 otherwise.
double extractMarginValue(const model::StructValue& props, model::KFXSymbol sym);
// A variant of a generated image style with fixed top and bottom margins in lh, under
// the usage bits of baseStyle; baseStyle itself when the registry does not hold it.
std::string ensureFixedBlockImageMargins(StyleRegistry* styles, std::string_view baseStyle, double mtLh, double mbLh);

// The names of a class list: split on runs of Unicode white space, empty names dropped.
std::vector<std::string_view> SplitClassNames(std::string_view classes);
// True when pred holds for one of those names; the list is not split into a vector.
bool AnyClassName(std::string_view classes, bool (*pred)(std::string_view));

}  // namespace zevo::convert::kfx::style
