/*
 * Keeps the book's styles by name and gives each distinct property signature one generated name.
 * ResolveStyle flattens a named style over its parents and RegisterResolved takes a ready set;
 * both encode the result into the shared buffer sigBuf_ and look that text up in resolved_, and
 * only a miss makes a new name and style. The caches rest on the stored definitions, so
 * registerStyle drops them when a definition they may depend on changes, and MutableStyle when one
 * is handed out for change.
 */
#include "convert/kfx/style/registry.h"

#include <array>
#include <cstring>

#include "convert/kfx/model/numbers.h"
#include "convert/kfx/model/readers.h"
#include "convert/kfx/style/context.h"
#include "convert/kfx/style/signature.h"

namespace zevo::convert::kfx::style {

using model::KFXSymbol;
using model::StructValue;
using model::Value;

namespace {

bool IsSymbol(const Value* v, KFXSymbol s) { return v != nullptr && model::symbolIDFromAny(*v) == s; }

// Properties that belong on the table element itself, never in a generated style.
constexpr std::array<KFXSymbol, 3> kTableElementProperties = {
    model::SymTableBorderCollapse, model::SymBorderSpacingHorizontal, model::SymBorderSpacingVertical};

// Runs before the signature is taken, so a style with an auto height and the same style without
// one share a generated name.
void DropAutoHeight(StructValue& props) {
    if (IsSymbol(props.Find(model::SymHeight), model::SymAuto)) props.Delete(model::SymHeight);
}

}  // namespace

// For a changed definition: flattened properties and cascade results may both be stale. resolved_
// stays, since it maps property texts to names and does not depend on any definition.
void StyleRegistry::dropResolutionCache() {
    resolveCache_.clear();
    inheritCache_.clear();
    dropCascadeMemo();
}

// Destroys the entries that findCascadePosition points to. nextCascadeID_ is not reset, so
// positions entered afterwards get ids unlike the earlier ones, and the epoch changes with each
// drop.
void StyleRegistry::dropCascadeMemo() {
    cascadeMemo_.clear();
    cascadeIDs_.clear();
    ++cascadeEpoch_;
}

namespace {

// "s" and upper-case base 36, as nextGeneratedName makes them.
bool LooksGenerated(std::string_view name) {
    if (name.size() < 2 || name[0] != 's') return false;
    for (char c : name.substr(1))
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'))) return false;
    return true;
}

}  // namespace

// Steps with such names are not memoized, because registerStyle leaves the cascade memo alone for
// generated styles and a remembered miss would go stale.
bool StyleRegistry::namesGenerated(std::string_view tag, std::string_view classes) {
    if (LooksGenerated(tag)) return true;
    // Class lists are split only when something in them could be a generated name.
    return classes.find('s') != std::string_view::npos && AnyClassName(classes, LooksGenerated);
}

// The key is the bytes of parent, op, tag, a NUL and the classes: tag "p" with classes "a b" takes
// 8 + 1 + 1 + 1 + 3 = 14 bytes. The NUL keeps "ab" with "c" apart from "a" with "bc". The result
// is the shared cascadeKey_, good until the next call.
const std::string& StyleRegistry::cascadeStepKey(std::uint64_t parent, char op, std::string_view tag,
                                                 std::string_view classes) const {
    cascadeKey_.resize(sizeof parent + 1 + tag.size() + 1 + classes.size());
    char* p = cascadeKey_.data();
    std::memcpy(p, &parent, sizeof parent);
    p += sizeof parent;
    *p++ = op;
    // An empty view may hold a null pointer, which memcpy must not be given even for no bytes.
    if (!tag.empty()) std::memcpy(p, tag.data(), tag.size());
    p += tag.size();
    *p++ = '\0';
    if (!classes.empty()) std::memcpy(p, classes.data(), classes.size());
    return cascadeKey_;
}

std::uint64_t StyleRegistry::cascadeID(std::uint64_t parent, char op, std::string_view tag,
                                       std::string_view classes, std::shared_ptr<const cascadeValues> values) const {
    if (parent == kUnsharedCascade || namesGenerated(tag, classes)) return kUnsharedCascade;
    auto [it, inserted] = cascadeIDs_.try_emplace(cascadeStepKey(parent, op, tag, classes));
    // A key keeps the id it got first. Its values are the first non-null ones offered; later ones
    // are ignored.
    if (inserted) it->second.id = nextCascadeID_++;
    if (!it->second.values) it->second.values = std::move(values);
    return it->second.id;
}

// Only looks and enters nothing, so null stands both for a step that cannot be shared and for one
// not met yet. The pointer ends with dropCascadeMemo.
const StyleRegistry::cascadePosition* StyleRegistry::findCascadePosition(std::uint64_t parent, char op,
                                                                         std::string_view tag,
                                                                         std::string_view classes) const {
    if (parent == kUnsharedCascade || namesGenerated(tag, classes)) return nullptr;
    auto it = cascadeIDs_.find(cascadeStepKey(parent, op, tag, classes));
    return it == cascadeIDs_.end() ? nullptr : &it->second;
}

void StyleRegistry::noteGeneratedUse(const std::string& g, styleUsage usage, bool markUsed) {
    if (markUsed) MarkUsed(g);
    if (usage != 0) usage_[g] |= usage;
}

const StyleDef* StyleRegistry::Find(std::string_view name) const {
    auto it = styles_.find(name);
    return it == styles_.end() ? nullptr : &it->second;
}

StyleDef* StyleRegistry::MutableStyle(std::string_view name) {
    auto it = styles_.find(name);
    if (it == styles_.end()) return nullptr;
    // Dropped before the caller edits, so the edits must be finished before the next resolution,
    // which would otherwise cache a half-changed style.
    dropResolutionCache();
    return &it->second;
}

styleUsage StyleRegistry::Usage(std::string_view name) const {
    auto it = usage_.find(name);
    return it == usage_.end() ? 0 : it->second;
}

void StyleRegistry::MarkUsed(std::string_view name) {
    if (used_.find(name) == used_.end()) used_.emplace(name);
}

const PseudoElementContent* StyleRegistry::FindPseudoContent(std::string_view base) const {
    if (!pseudoContent_) return nullptr;
    auto it = pseudoContent_->find(base);
    return it == pseudoContent_->end() ? nullptr : &it->second;
}

bool StyleRegistry::IsHidden(std::string_view name) const {
    const StyleDef* d = Find(name);
    return d != nullptr && d->Hidden;
}

bool StyleRegistry::IsDescendantReplacement(std::string_view name) const {
    const StyleDef* d = Find(name);
    return d != nullptr && d->DescendantReplacement;
}

void StyleRegistry::Register(StyleDef def) { registerStyle(std::move(def), false); }

void StyleRegistry::registerStyle(StyleDef def, bool generated) {
    auto it = styles_.find(def.Name);
    if (it != styles_.end()) {
        StyleDef& old = it->second;
        // Built afresh: the first pass finds nothing to meet and copies the old properties, and
        // the second lets the rules decide where both have a value.
        StructValue merged;
        merged.Reserve(old.Properties.Len() + def.Properties.Len());
        for (const auto& f : old.Properties)
            mergePropertyWithRules(merged, f.key, f.value, mergeContextInline, tracer_);
        for (auto& f : def.Properties)
            mergePropertyWithRules(merged, f.key, f.value, mergeContextClassOverride, tracer_);
        if (!def.Parent.empty()) {
            // Noted while def.Parent still holds its text. A definition without a parent leaves
            // the old parent in place.
            parentNames_.insert(def.Parent);
            old.Parent = std::move(def.Parent);
        }
        old.Properties = std::move(merged);
        old.DescendantReplacement = old.DescendantReplacement || def.DescendantReplacement;
        old.Hidden = def.Hidden || old.Hidden;
        dropResolutionCache();
        if (TraceEnabled(tracer_)) tracer_->TraceRegister(old.Name + " (merged)", old.Properties);
        return;
    }
    // A name that some chain names as its parent changes what that chain resolves to.
    if (parentNames_.find(def.Name) != parentNames_.end()) dropResolutionCache();
    // A new name is found where the cascade found nothing before.
    else if (!generated) dropCascadeMemo();
    if (!def.Parent.empty()) parentNames_.insert(def.Parent);
    order_.push_back(def.Name);
    // The key needs its own copy, as def and its name are moved into the map in the same call.
    std::string name = def.Name;
    auto& stored = styles_.emplace(std::move(name), std::move(def)).first->second;
    if (TraceEnabled(tracer_)) tracer_->TraceRegister(stored.Name, stored.Properties);
}

void StyleRegistry::mergeProperty(StructValue& dst, KFXSymbol sym, Value val, const mergeContext& ctx) const {
    Value* existing = dst.Find(sym);
    if (existing == nullptr) {
        dst.Set(sym, std::move(val));
        return;
    }
    auto [merged, keep] = mergeStyleProperty(sym, *existing, val, ctx, tracer_);
    // Unlike in mergePropertyWithRules, a merge that does not keep leaves the existing value here.
    if (keep) *existing = std::move(merged);
}

StyleDef StyleRegistry::resolveInheritance(const StyleDef& def) const {
    StyleDef out;
    out.Name = def.Name;
    if (def.Parent.empty()) {
        out.Properties = def.Properties;
        return out;
    }
    // Chains are short: a linear search of the names met is the cheapest visited set.
    std::vector<const StyleDef*> chain{&def};
    std::string_view parent = def.Parent;
    const auto visited = [&](std::string_view n) {
        for (const StyleDef* d : chain)
            if (d->Name == n) return true;
        return false;
    };
    // Ends at a style without a parent, at an unknown parent, or at a name already met, so a
    // circle a -> b -> a stops after b.
    while (!parent.empty() && !visited(parent)) {
        const StyleDef* p = Find(parent);
        if (p == nullptr) break;
        chain.push_back(p);
        parent = p->Parent;
    }
    // Starts from the farthest ancestor and overlays towards def, so the nearest value wins: a
    // chain of three begins with index 2, then sets the properties of 1 and 0. Values replace
    // plainly; no merge rules apply.
    out.Properties = chain.back()->Properties;
    for (std::size_t i = chain.size() - 1; i-- > 0;)
        for (const auto& f : chain[i]->Properties) out.Properties.Set(f.key, f.value);
    if (TraceEnabled(tracer_)) tracer_->TraceInheritance(def.Name, def.Parent, out.Properties);
    return out;
}

// With a tracer the cache is bypassed, so that inheritance is recorded on each call. The cache
// goes by name alone, so def must be the stored style of that name. Results handed out outlive a
// cache drop through the shared pointer.
std::shared_ptr<const StructValue> StyleRegistry::ResolvedProperties(const StyleDef& def) const {
    if (TraceEnabled(tracer_)) return std::make_shared<const StructValue>(resolveInheritance(def).Properties);
    if (auto it = inheritCache_.find(def.Name); it != inheritCache_.end()) return it->second;
    auto props = std::make_shared<const StructValue>(resolveInheritance(def).Properties);
    inheritCache_.emplace(def.Name, props);
    return props;
}

void StyleRegistry::EnsureBaseStyle(std::string_view name) {
    if (styles_.find(name) != styles_.end()) return;
    std::string parent = inferParentStyle(name);
    if (TraceEnabled(tracer_)) tracer_->TraceAutoCreate(name, parent);
    Register(applyKFXEnhancements(name, StyleDef{std::string(name), std::move(parent), {}, false, false}));
}

// A name such as "verse-first" gets the parent "verse", but only when that base is already
// registered and is no block style. EnsureBaseStyle asks once, when it creates the style, so a
// base that comes later is not taken up.
std::string StyleRegistry::inferParentStyle(std::string_view name) const {
    if (isBlockStyleName(name)) return {};
    for (std::string_view suffix : {"-first", "-next", "-break"}) {
        if (name.size() > suffix.size() && name.ends_with(suffix)) {
            const auto base = name.substr(0, name.size() - suffix.size());
            if (!isBlockStyleName(base) && Find(base) != nullptr) return std::string(base);
        }
    }
    constexpr std::string_view kSubtitle = "-subtitle";
    if (name.size() > kSubtitle.size() && name.ends_with(kSubtitle) && Find("subtitle") != nullptr)
        return "subtitle";
    return {};
}

std::string StyleRegistry::nextGeneratedName() { return "s" + model::toBase36(++resolvedCounter_); }

std::string StyleRegistry::ResolveStyle(std::string_view name, styleUsage usage) {
    if (name.empty()) return {};
    const bool traced = TraceEnabled(tracer_);
    const auto addUsage = [&](const std::string& g) {
        styleUsage& bits = usage_[g];
        // Text use is not added to a style already used inline; the other way round, inline use is
        // added to text use.
        if (!(usage == styleUsageText && (bits & styleUsageInline) != 0)) bits |= usage;
    };
    if (!traced) {
        if (auto it = resolveCache_.find(name); it != resolveCache_.end()) {
            addUsage(it->second);
            return it->second;
        }
    }
    // Creates the style if need be; the dereference of Find below relies on it.
    EnsureBaseStyle(name);
    StructValue props = resolveInheritance(*Find(name)).Properties;
    DropAutoHeight(props);
    sigBuf_.clear();
    appendStyleSignature(sigBuf_, props);
    std::string g;
    if (auto it = resolved_.find(sigBuf_); it != resolved_.end()) {
        g = it->second;
        addUsage(g);
    } else {
        g = nextGeneratedName();
        resolved_.emplace(sigBuf_, g);
        usage_[g] = usage;
        registerStyle(StyleDef{g, {}, std::move(props), false, false}, true);
    }
    // Stored last, because registerStyle can clear this cache.
    if (!traced) resolveCache_.emplace(std::string(name), g);
    return g;
}

std::string StyleRegistry::RegisterResolved(StructValue props, styleUsage usage, bool markUsed) {
    return registerFilteredStyle(std::move(props), usage, markUsed);
}

std::string StyleRegistry::registerFilteredStyle(StructValue props, styleUsage usage, bool markUsed) {
    // Titles lose their break properties, and the bottom margin too unless the text is both
    // left-aligned and bold: left-aligned alone still loses it.
    if (const auto* hints = props.GetList(model::SymLayoutHints);
        hints != nullptr && containsSymbolAny(*hints, model::SymTreatAsTitle)) {
        props.Delete(model::SymBreakInside).Delete(model::SymYjBreakBefore).Delete(model::SymYjBreakAfter);
        if (!(IsSymbol(props.Find(model::SymTextAlignment), model::SymLeft) &&
              IsSymbol(props.Find(model::SymFontWeight), model::SymBold)))
            props.Delete(model::SymMarginBottom);
    }
    DropAutoHeight(props);
    for (KFXSymbol s : kTableElementProperties) props.Delete(s);
    if (isKP3TableStyle(props)) props.Delete(model::SymBreakInside);

    sigBuf_.clear();
    // Inline styles get a name apart from the same properties used otherwise. The test is for
    // equality, so inline combined with other bits gets no prefix.
    if (usage == styleUsageInline) sigBuf_.append("inline:");
    appendStyleSignature(sigBuf_, props);
    if (auto it = resolved_.find(sigBuf_); it != resolved_.end()) {
        const std::string& g = it->second;
        if (markUsed) MarkUsed(g);
        if (usage != 0) usage_[g] |= usage;
        return g;
    }
    std::string g = nextGeneratedName();
    resolved_.emplace(sigBuf_, g);
    if (markUsed) MarkUsed(g);
    if (usage != 0) usage_[g] = usage;
    registerStyle(StyleDef{g, {}, std::move(props), false, false}, true);
    return g;
}

// Goes through the same table as the other styles, so one of just these two properties shares the
// name. The style is marked used but gets no usage bits here.
std::string StyleRegistry::ResolveCoverImageStyle() {
    StructValue props = StructValue()
                            .Set(model::SymFontSize, model::DimensionValue(1, model::SymUnitRem))
                            .Set(model::SymLineHeight, model::DimensionValue(1, model::SymUnitLh));
    sigBuf_.clear();
    appendStyleSignature(sigBuf_, props);
    if (auto it = resolved_.find(sigBuf_); it != resolved_.end()) {
        MarkUsed(it->second);
        return it->second;
    }
    std::string g = nextGeneratedName();
    resolved_.emplace(sigBuf_, g);
    MarkUsed(g);
    registerStyle(StyleDef{g, {}, std::move(props), false, false}, true);
    return g;
}

TableElementProps StyleRegistry::GetTableElementProps() {
    TableElementProps out;
    out.BorderSpacingH = model::DimensionValue(0.9, model::SymUnitPt);
    out.BorderSpacingV = model::DimensionValue(0.9, model::SymUnitPt);
    EnsureBaseStyle("table");
    if (const StyleDef* table = Find("table")) {
        const StructValue props = resolveInheritance(*table).Properties;
        if (const Value* h = props.Find(model::SymBorderSpacingHorizontal)) out.BorderSpacingH = *h;
        if (const Value* v = props.Find(model::SymBorderSpacingVertical)) out.BorderSpacingV = *v;
        if (const Value* c = props.Find(model::SymTableBorderCollapse)) {
            // Set for a value of any kind; BorderCollapse itself is filled only from a bool.
            out.HasBorderCollapse = true;
            if (const bool* b = c->As<bool>()) out.BorderCollapse = *b;
        }
    }
    return out;
}

bool isKP3TableStyle(const StructValue& props) {
    if (!IsSymbol(props.Find(model::SymSizingBounds), model::SymContentBounds)) return false;
    const auto width = model::measureParts(props.Get(model::SymWidth));
    return width && width->unit == model::SymUnitEm && width->value == 32;
}

bool containsSymbolAny(const model::ListValue& list, KFXSymbol sym) {
    for (const auto& item : list)
        if (model::symbolIDFromAny(item) == sym) return true;
    return false;
}

}  // namespace zevo::convert::kfx::style
