// The cascade: deriving positions and resolving an element's properties, its inline
// deltas and drop caps.
#include "convert/kfx/style/context.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "common/strings.h"
#include "common/utf8.h"
#include "convert/kfx/model/numbers.h"
#include "convert/kfx/model/readers.h"
#include "convert/kfx/style/css_values.h"
#include "convert/kfx/style/merge.h"

namespace zevo::convert::kfx::style {

using model::KFXSymbol;
using model::StructValue;
using model::Value;

namespace {

// A value that is no measure counts as not em.
bool IsEm(const Value& v) {
    const auto m = model::measureParts(v);
    return m && m->unit == model::SymUnitEm;
}

// The two scopes NewStyleContext opens. Margins and scopes that stem from them alone do not count
// as a container's influence in the filters below.
bool IsRootName(std::string_view n) { return n == "html" || n == "body"; }

// The font-factor step over one style's properties.
struct FontFactor {
    double base;  // the context's factor
    // The factor so far, starting at the context's own.
    double F;
    // Set once a size in em was met; computeProperties then writes the product F as the final
    // size.
    bool hadEm = false;

    // An em size multiplies what has built up, another unit starts again from the context's
    // factor, and a non-em multiplier of 1 changes nothing. From base 1, em multipliers 1.5 and
    // 0.8 give 1.2; a following non-em multiplier of 2 gives 2, not 2.4.
    void Step(const StructValue& props) {
        const Value* fs = props.Find(model::SymFontSize);
        if (fs == nullptr) return;
        const double m = FontSizeMultiplier(*fs);
        if (IsEm(*fs)) {
            F *= m;
            hadEm = true;
        } else if (m != 1) {
            F = base * m;
        }
    }
};

std::string JoinViews(const std::vector<std::string_view>& parts) {
    std::string out;
    for (auto p : parts) {
        if (!out.empty()) out += ' ';
        out += p;
    }
    return out;
}

// Calls fn with each white-space separated name in s, in order, until fn returns true;
// says whether it did.
template <typename Fn>
bool ForEachClassName(std::string_view s, Fn&& fn) {
    // npos in start means the scan stands between names. Decode sets size for a character past
    // ASCII; for ASCII it stays 1.
    std::size_t i = 0, start = std::string_view::npos;
    while (i < s.size()) {
        std::size_t size = 1;
        const auto c = static_cast<unsigned char>(s[i]);
        const bool white =
            c < 0x80 ? c == ' ' || (c >= '\t' && c <= '\r') : common::IsSpace(common::utf8::Decode(s, i, size));
        if (white) {
            if (start != std::string_view::npos && fn(s.substr(start, i - start))) return true;
            start = std::string_view::npos;
        } else if (start == std::string_view::npos) {
            start = i;
        }
        i += size;
    }
    // A name running to the end of s has no white space after it to report it in the loop.
    return start != std::string_view::npos && fn(s.substr(start));
}

}  // namespace

// The names are views into s, which must outlive them; duplicates are kept.
std::vector<std::string_view> SplitClassNames(std::string_view s) {
    std::vector<std::string_view> out;
    ForEachClassName(s, [&out](std::string_view name) {
        out.push_back(name);
        return false;
    });
    return out;
}

bool AnyClassName(std::string_view s, bool (*pred)(std::string_view)) { return ForEachClassName(s, pred); }

bool marginOrigin::HasContributor(std::string_view name) const {
    return std::find(contributors.begin(), contributors.end(), name) != contributors.end();
}

// These pass from a position to whatever is inside it, blocks and inline elements alike. The left
// and right margins are not listed, because deriveValues hands them down by its own rule, for
// blocks only.
bool isInheritedProperty(KFXSymbol sym) {
    switch (sym) {
        case model::SymFontFamily:
        case model::SymFontStyle:
        case model::SymFontWeight:
        case model::SymFontSize:
        case model::SymTextColor:
        case model::SymLetterspacing:
        case model::SymTextAlignment:
        case model::SymTextIndent:
        case model::SymLineHeight:
            return true;
        default:
            return false;
    }
}

// An absent or null margin counts as zero, and so does a zero in whatever unit; a value that is no
// measure does not.
bool isZeroMargin(const Value* v) {
    if (v == nullptr || v->IsNull()) return true;
    const auto m = model::measureParts(*v);
    return m && m->value == 0;
}

// Null counts as absent, and two absent values are equal. Measures must agree in number and unit
// without conversion, so 1 em and 1 rem differ. Symbols compare by id, and the rest by kind and
// value.
bool propsEqual(const Value* a, const Value* b) {
    const bool aAbsent = a == nullptr || a->IsNull();
    const bool bAbsent = b == nullptr || b->IsNull();
    if (aAbsent || bAbsent) return aAbsent && bAbsent;
    const auto ma = model::measureParts(*a);
    const auto mb = model::measureParts(*b);
    if (ma && mb) return ma->value == mb->value && ma->unit == mb->unit;
    const auto* sa = a->As<model::SymbolValue>();
    const auto* sb = b->As<model::SymbolValue>();
    if (sa != nullptr && sb != nullptr) return sa->id == sb->id;
    return a->kind() == b->kind() && *a == *b;
}

marginOrigins copyMarginOrigins(const marginOrigins& origins) { return origins; }

// ---- creation ----

const cascadeValues& bareCascadeValues() {
    static const cascadeValues bare;
    return bare;
}

// The empty-line state is handed on by pointer, so contexts derived from one root share it,
// whereas the cascade values are constant and replaced as a whole.
StyleContext StyleContext::withValues(std::uint64_t cascadeID, std::shared_ptr<const cascadeValues> values) const {
    StyleContext out;
    out.registry_ = registry_;
    out.cascadeID_ = cascadeID;
    out.values_ = std::move(values);
    out.emptyLine_ = emptyLine_;
    return out;
}

// Starts a fresh empty-line state, so two contexts made here do not affect each other through it.
StyleContext newBareStyleContext(StyleRegistry* registry) {
    StyleContext c;
    c.registry_ = registry;
    c.emptyLine_ = std::make_shared<emptyLineState>();
    return c;
}

StyleContext NewStyleContext(StyleRegistry* registry) {
    // The scopes of a context made here thus begin with html and body, which is why the later
    // checks leave those two names out.
    return newBareStyleContext(registry).PushBlock("html", "").PushBlock("body", "");
}

// Null for a missing registry, an empty name or an unknown style alike, so callers can try a
// composed name and skip it when nothing comes back.
std::shared_ptr<const StructValue> StyleContext::resolved(std::string_view name) const {
    if (registry_ == nullptr || name.empty()) return nullptr;
    const StyleDef* def = registry_->Find(name);
    if (def == nullptr) return nullptr;
    return registry_->ResolvedProperties(*def);
}

// ---- descending ----

StyleContext StyleContext::derive(std::string_view tag, std::string_view classes, bool block) const {
    if (registry_ == nullptr) return deriveValues(tag, classes, block);
    // Block and inline steps need separate keys: the same tag and classes add left and right
    // margins in one and not in the other.
    const char op = block ? 'B' : 'I';
    const bool traced = TraceEnabled(registry_->Tracer());
    // A step taken before from this position leads where it led then: the styles it read
    // are unchanged while the registry keeps the step, and those it created exist.
    if (!traced)
        if (const auto* known = registry_->findCascadePosition(cascadeID_, op, tag, classes);
            known != nullptr && known->values)
            return withValues(known->id, known->values);
    // Compared after the step to learn whether reading the styles changed the registry.
    const std::uint64_t epoch = registry_->cascadeEpoch_;
    StyleContext out = deriveValues(tag, classes, block);
    if (traced) {
        // With this id memoKey gives null, so answers for the position are computed anew and never
        // stored under an id that other positions could share.
        out.cascadeID_ = StyleRegistry::kUnsharedCascade;
        return out;
    }
    if (registry_->cascadeEpoch_ != epoch) {
        // The step created styles as it read them; the position is shared only if the
        // same step, now reading nothing new, gives the same values.
        const std::uint64_t again = registry_->cascadeEpoch_;
        const StyleContext check = deriveValues(tag, classes, block);
        if (registry_->cascadeEpoch_ != again || !check.sameValues(out)) {
            out.cascadeID_ = StyleRegistry::kUnsharedCascade;
            return out;
        }
    }
    out.cascadeID_ = registry_->cascadeID(cascadeID_, op, tag, classes, out.values_);
    return out;
}

// Used to decide whether a position may be shared, hence the exact comparison of numbers. The
// origin counts are compared first, because the loop below walks both maps in step and tests only
// the end of the first.
bool StyleContext::sameValues(const StyleContext& other) const {
    const cascadeValues& v = vals();
    const cascadeValues& o = other.vals();
    if (!(v.inherited == o.inherited) || !(v.scopes == o.scopes) || v.fontSizeAccumEm != o.fontSizeAccumEm ||
        v.origins.size() != o.origins.size())
        return false;
    for (auto a = v.origins.begin(), b = o.origins.begin(); a != v.origins.end(); ++a, ++b)
        if (a->first != b->first || !(a->second.value == b->second.value) ||
            a->second.contributors != b->second.contributors)
            return false;
    return true;
}

// Folds the tag's style and then the classes in their order into a copy of this position's values,
// a later inherited property replacing an earlier one, and finally adds the element as the
// innermost scope. This context stays as it was, since its values may be shared with others.
StyleContext StyleContext::deriveValues(std::string_view tag, std::string_view classes, bool block) const {
    StyleContext out;
    out.registry_ = registry_;
    out.emptyLine_ = emptyLine_;
    cascadeValues nv;
    nv.inherited = vals().inherited;
    nv.origins = copyMarginOrigins(vals().origins);
    double F = vals().fontSizeAccumEm;

    // The block-inheritance step of one property of style s.
    const auto take = [&](KFXSymbol sym, const Value& v, std::string_view s) {
        if (isInheritedProperty(sym)) {
            nv.inherited.Set(sym, v);
            return;
        }
        // Any other property that is not inherited ends at its own element and is not handed down.
        if (!block || (sym != model::SymMarginLeft && sym != model::SymMarginRight)) return;
        auto it = nv.origins.find(sym);
        if (it == nv.origins.end()) {
            // The origin's value and the inherited margin are set together in these three branches
            // and must stay equal; the contributors tell later steps which styles the margin
            // already holds.
            nv.origins.emplace(sym, marginOrigin{v, {std::string(s)}});
            nv.inherited.Set(sym, v);
        } else if (it->second.HasContributor(s)) {
            // A style that has contributed before sets the margin to its own value instead of
            // adding to it, so a block with a class inside another with the same class is not
            // indented twice.
            it->second.value = v;
            nv.inherited.Set(sym, v);
        } else {
            it->second.value = mergeCumulative(it->second.value, v).first;
            it->second.contributors.emplace_back(s);
            nv.inherited.Set(sym, it->second.value);
        }
    };

    if (!tag.empty()) {
        if (auto r = resolved(tag)) {
            for (const auto& f : *r) take(f.key, f.value, tag);
            // The tag comes first, so F still equals the parent's factor here and the unit makes
            // no difference.
            if (const Value* fs = r->Find(model::SymFontSize)) F = vals().fontSizeAccumEm * FontSizeMultiplier(*fs);
        }
    }
    const auto names = SplitClassNames(classes);
    if (registry_ != nullptr) {
        for (auto cls : names) {
            // Must come before resolved, which finds existing styles only. A style created here
            // can change the registry's epoch, which derive looks at.
            registry_->EnsureBaseStyle(cls);
            auto r = resolved(cls);
            if (!r) continue;
            for (const auto& f : *r) take(f.key, f.value, cls);
            if (const Value* fs = r->Find(model::SymFontSize)) {
                const double m = FontSizeMultiplier(*fs);
                // An em size compounds with the tag and the classes before it; another unit
                // restarts from the parent's factor. With a parent at 1 and a tag multiplier of 2,
                // a class multiplier of 0.5 gives 1 in em and 0.5 otherwise.
                F = IsEm(*fs) ? F * m : vals().fontSizeAccumEm * m;
            }
        }
    }
    nv.scopes.reserve(vals().scopes.size() + 1);
    nv.scopes.insert(nv.scopes.end(), vals().scopes.begin(), vals().scopes.end());
    StyleScope scope{std::string(tag), {}};
    scope.Classes.reserve(names.size());
    // Copied, since the names are views into the caller's text while the scope lives as long as
    // the context. A class without a style is kept too, because names like "cite--p" are composed
    // from scope classes.
    for (auto n : names) scope.Classes.emplace_back(n);
    nv.scopes.push_back(std::move(scope));
    nv.fontSizeAccumEm = F;
    out.values_ = std::make_shared<const cascadeValues>(std::move(nv));
    return out;
}

// An inline step: inherited properties are taken over, margins are not.
StyleContext StyleContext::Push(std::string_view tag, std::string_view classes) const {
    return derive(tag, classes, false);
}

// A block step: besides the inherited properties, left and right margins build up over nested
// blocks.
StyleContext StyleContext::PushBlock(std::string_view tag, std::string_view classes) const {
    return derive(tag, classes, true);
}

// ---- texts ----

std::string StyleContext::ScopePath() const {
    if (vals().scopes.empty()) return "(root)";
    std::string out;
    for (const auto& s : vals().scopes) {
        if (!out.empty()) out += " > ";
        out += s.Tag.empty() ? std::string_view("*") : std::string_view(s.Tag);
        for (const auto& c : s.Classes) {
            out += '.';
            out += c;
        }
    }
    return out;
}

// Scope classes go in from the outermost inwards, but scope tags are left out. Inside html, body
// and div.section, the tag p with class note gives "p section note". Repeated classes stay
// repeated.
std::string StyleContext::StyleSpec(std::string_view tag, std::string_view classes) const {
    std::string out;
    const auto add = [&](std::string_view w) {
        if (!out.empty()) out += ' ';
        out += w;
    };
    if (!tag.empty()) add(tag);
    for (const auto& s : vals().scopes)
        for (const auto& c : s.Classes) add(c);
    for (auto c : SplitClassNames(classes)) add(c);
    return out;
}

// ---- the cascade ----

bool StyleContext::hasNonRootHorizontalMarginContributor(KFXSymbol side) const {
    if (isZeroMargin(vals().inherited.Find(side))) return false;
    auto it = vals().origins.find(side);
    if (it == vals().origins.end()) return false;
    return std::any_of(it->second.contributors.begin(), it->second.contributors.end(),
                       [](const std::string& c) { return !IsRootName(c); });
}

// A root element with a class counts as non-root, as the class may carry styling of its own.
bool StyleContext::hasNonRootScope() const {
    return std::any_of(vals().scopes.begin(), vals().scopes.end(),
                       [](const StyleScope& s) { return !IsRootName(s.Tag) || !s.Classes.empty(); });
}

// Keeps a tag's defaults from undoing what its containers set. A side margin is dropped when a
// non-root style has contributed to that side, and an inherited property when a non-root scope
// exists and the context already has a value. Within a centred block, for instance, a paragraph
// tag's own alignment gives way. Class styles do not pass through here.
StructValue StyleContext::filterTagDefaultsIfInherited(const StructValue& props) const {
    const bool left = props.HasKey(model::SymMarginLeft) && hasNonRootHorizontalMarginContributor(model::SymMarginLeft);
    const bool right =
        props.HasKey(model::SymMarginRight) && hasNonRootHorizontalMarginContributor(model::SymMarginRight);
    const bool nonRootScope = hasNonRootScope();
    bool inheritedOverlap = false;
    if (nonRootScope)
        for (const auto& f : props)
            if (isInheritedProperty(f.key) && vals().inherited.HasKey(f.key)) inheritedOverlap = true;
    if (!left && !right && !inheritedOverlap) return props;
    StructValue out;
    out.Reserve(props.Len());
    for (const auto& f : props) {
        if (f.key == model::SymMarginLeft && left) continue;
        if (f.key == model::SymMarginRight && right) continue;
        if (nonRootScope && isInheritedProperty(f.key) && vals().inherited.HasKey(f.key)) continue;
        out.Set(f.key, f.value);
    }
    return out;
}

// Puts the left and right margins straight into result and returns the other properties, so that
// the caller's merge does not meet the margins a second time.
StructValue StyleContext::handleContainerAwareMargins(StructValue& result, const StructValue& props,
                                                      std::string_view styleName) const {
    if (!props.HasKey(model::SymMarginLeft) && !props.HasKey(model::SymMarginRight)) return props;
    StructValue out;
    out.Reserve(props.Len());
    StyleTracer* tracer = registry_ != nullptr ? registry_->Tracer() : nullptr;
    const bool traced = TraceEnabled(tracer);
    for (const auto& f : props) {
        if (f.key != model::SymMarginLeft && f.key != model::SymMarginRight) {
            out.Set(f.key, f.value);
            continue;
        }
        const std::string_view marginName = f.key == model::SymMarginLeft ? "margin-left" : "margin-right";
        const Value& v = f.value;
        auto origin = vals().origins.find(f.key);
        // The inherited margin that result began with already contains this style's share, as when
        // an element's class is also that of a block around it; adding it again would double the
        // indent.
        if (origin != vals().origins.end() && origin->second.HasContributor(styleName)) {
            if (traced) {
                const Value* cur = result.Find(f.key);
                tracer->TraceMarginAccumulate(marginName, styleName, "skip", origin->second.value, v,
                                              cur != nullptr ? *cur : Value(), ScopePath());
            }
        } else if (Value* e = result.Find(f.key)) {
            // Copied before the merge overwrites it, and only when a trace will read it.
            Value before = traced ? *e : Value();
            *e = mergeCumulative(*e, v).first;
            if (traced) tracer->TraceMarginAccumulate(marginName, styleName, "accumulate", before, v, *e, ScopePath());
        } else {
            result.Set(f.key, v);
            if (traced) tracer->TraceMarginAccumulate(marginName, styleName, "set", Value(), v, v, ScopePath());
        }
    }
    return out;
}

// Gives the registry's one key buffer, which the next call overwrites, so a caller that queries
// further must copy it first. Null means that the answer must be neither looked up nor stored: no
// registry, an unshared position, or tracing, where a remembered answer would leave steps out of
// the trace.
const std::string* StyleContext::memoKey(char op, std::string_view tag, std::string_view classes) const {
    if (registry_ == nullptr || cascadeID_ == StyleRegistry::kUnsharedCascade || TraceEnabled(registry_->Tracer()))
        return nullptr;
    std::string& key = registry_->memoKey_;
    key.clear();
    // The id goes in as raw bytes of fixed length and needs no separator, but tag and classes do:
    // without the NUL, tag "a" with class "b" would equal tag "ab" with none. The op keeps the
    // kinds of answers apart in their common map.
    key.append(1, op).append(reinterpret_cast<const char*>(&cascadeID_), sizeof cascadeID_).append(tag);
    key.append(1, '\0').append(classes);
    return &key;
}

std::shared_ptr<const StructValue> StyleContext::SharedProperties(std::string_view tag,
                                                                  std::string_view classes) const {
    const std::string* key = memoKey('P', tag, classes);
    if (key == nullptr) return std::make_shared<const StructValue>(computeProperties(tag, classes));
    if (auto it = registry_->cascadeMemo_.find(*key); it != registry_->cascadeMemo_.end()) return it->second.props;
    std::string kept = *key;  // the buffer serves the queries below
    const std::uint64_t epoch = registry_->cascadeEpoch_;
    auto props = std::make_shared<const StructValue>(computeProperties(tag, classes));
    // Stored only if the registry's epoch stood still during the computation; otherwise the
    // properties may rest on styles as they were before the change.
    if (registry_->cascadeEpoch_ == epoch && !StyleRegistry::namesGenerated(tag, classes))
        registry_->cascadeMemo_.emplace(std::move(kept), StyleRegistry::cascadeAnswer{props, {}, 0, false});
    return props;
}

// Returns a copy the caller may change, while the shared properties stay constant.
StructValue StyleContext::resolveProperties(std::string_view tag, std::string_view classes) const {
    if (registry_ == nullptr) return {};
    return *SharedProperties(tag, classes);
}

// Resolves an element placed inside this position, so the element itself must not have been
// pushed. Each step merges over the result of those before it, which makes their order the
// precedence.
StructValue StyleContext::computeProperties(std::string_view tag, std::string_view classes) const {
    StructValue M;
    if (registry_ == nullptr) return M;
    const auto mergeInto = [&](const StructValue& P, const mergeContext& ctx) {
        for (const auto& f : P) registry_->mergeProperty(M, f.key, f.value, ctx);
    };

    // 1. Inherited values (M is empty: a copy).
    M = vals().inherited;
    FontFactor ff{vals().fontSizeAccumEm, vals().fontSizeAccumEm};

    // 2. The tag's style.
    if (auto r = resolved(tag)) {
        const StructValue filtered = filterTagDefaultsIfInherited(*r);
        const StructValue P = handleContainerAwareMargins(M, filtered, tag);
        // The inherited margins are already in M, which lets the tag's margins add to them here
        // before the rest is merged.
        mergeInto(P, mergeContextInline);
        // Steps over the filtered properties, so a tag size that gave way to the inherited one
        // does not count in the factor either.
        ff.Step(P);
    }

    const auto names = SplitClassNames(classes);

    // 3. Descendant replacements: the outermost scope naming an "<ancestor>--<class>".
    std::vector<std::pair<std::string_view, std::string>> replacement;  // class -> style
    const auto replacementOf = [&](std::string_view c) -> const std::string* {
        for (const auto& [k, v] : replacement)
            if (k == c) return &v;
        return nullptr;
    };
    std::string name;
    if (!vals().scopes.empty()) {
        for (auto c : names) {
            const StyleDef* def = registry_->Find(c);
            // A class takes part only if its own style exists and is marked for replacement; a
            // class listed twice is looked up once.
            if (def == nullptr || !def->DescendantReplacement || replacementOf(c) != nullptr) continue;
            bool found = false;
            for (const auto& s : vals().scopes) {
                const auto tryName = [&](std::string_view a) {
                    name.assign(a).append("--").append(c);
                    if (registry_->Find(name) == nullptr) return false;
                    replacement.emplace_back(c, name);
                    return true;
                };
                // Within a scope the classes are tried before the tag, and the first existing
                // style wins. For class subtitle inside html, body and div.epigraph the order is
                // "html--subtitle", "body--subtitle", "epigraph--subtitle", "div--subtitle".
                for (const auto& a : s.Classes)
                    if ((found = tryName(a))) break;
                if (!found && !s.Tag.empty()) found = tryName(s.Tag);
                if (found) break;
            }
        }
    }

    // 4. Classes.
    for (auto c : names) {
        const std::string* rep = replacementOf(c);
        auto r = resolved(rep != nullptr ? std::string_view(*rep) : c);
        if (!r) continue;
        ff.Step(*r);
        // Passes the class name even when a replacement supplies the properties, because
        // deriveValues records contributors under class names; with the replacement's name a
        // margin already inherited would be added again.
        const StructValue P = handleContainerAwareMargins(M, *r, c);
        mergeInto(P, mergeContextClassOverride);
    }

    if (!vals().scopes.empty()) {
        std::vector<std::string_view> candidates;
        candidates.reserve(names.size() + 1);
        if (!tag.empty()) candidates.push_back(tag);
        candidates.insert(candidates.end(), names.begin(), names.end());
        // Composed names without a style are simply passed over. Margins of these styles go
        // through the ordinary merge, not the container-aware step.
        const auto apply = [&](const std::string& n) {
            if (auto r = resolved(n)) {
                mergeInto(*r, mergeContextInline);
                ff.Step(*r);
            }
        };

        // 5. Direct-parent styles.
        const StyleScope& parent = vals().scopes.back();
        const auto parentRules = [&](std::string_view p) {
            // With parent class cite, tag p and class note this tries "cite>p" and then
            // "cite>note". The buffer is reused, so apply must be done with a name before the next
            // is composed.
            for (auto d : candidates) apply(name.assign(p).append(">").append(d));
        };
        for (const auto& p : parent.Classes) parentRules(p);
        if (!parent.Tag.empty()) parentRules(parent.Tag);

        // 6. Ancestor-descendant styles, outer scopes first.
        const auto ancestorRules = [&](std::string_view a) {
            for (auto d : candidates) {
                // This class already took an ancestor's style in place of its own in step 3;
                // applying such styles here would merge that one twice.
                if (replacementOf(d) != nullptr) continue;
                apply(name.assign(a).append("--").append(d));
                // For ancestor epigraph, tag p and class note the names tried are "epigraph--p",
                // "epigraph--note" and "epigraph--p.note", the most specific last so that it
                // merges over the others.
                if (!tag.empty() && d != tag) apply(name.assign(a).append("--").append(tag).append(".").append(d));
            }
        };
        for (const auto& s : vals().scopes) {
            for (const auto& a : s.Classes) ancestorRules(a);
            if (!s.Tag.empty()) ancestorRules(s.Tag);
        }
    }

    // 7. Compounded em sizes become one absolute size.
    if (ff.hadEm) {
        // Replaces the size left by the merges with the product of the steps, and only where that
        // size is in rem. From factor 1, em multipliers of 1.2 and 0.5 make 60 percent, which is
        // then converted to rem.
        if (Value* fs = M.Find(model::SymFontSize)) {
            const auto m = model::measureParts(*fs);
            if (m && m->unit == model::SymUnitRem) *fs = model::DimensionValue(PercentToRem(100 * ff.F), model::SymUnitRem);
        }
    }
    return M;
}

// Registers the properties as a text style, marks it used and gives its name; without a registry
// the name is empty.
std::string StyleContext::Resolve(std::string_view tag, std::string_view classes) const {
    if (registry_ == nullptr) return {};
    const std::string* key = memoKey('R', tag, classes);
    if (key == nullptr) return registry_->RegisterResolved(computeProperties(tag, classes), styleUsageText, true);
    if (auto it = registry_->cascadeMemo_.find(*key); it != registry_->cascadeMemo_.end()) {
        // A remembered answer skips RegisterResolved, so its use has to be noted here.
        registry_->noteAnswerUse(it->second, styleUsageText, true);
        return it->second.name;
    }
    std::string kept = *key;  // the buffer serves the queries below
    const std::uint64_t epoch = registry_->cascadeEpoch_;
    std::string name = registry_->RegisterResolved(resolveProperties(tag, classes), styleUsageText, true);
    if (registry_->cascadeEpoch_ == epoch && !StyleRegistry::namesGenerated(tag, classes))
        registry_->cascadeMemo_.emplace(std::move(kept), StyleRegistry::cascadeAnswer{nullptr, name, styleUsageText, true});
    return name;
}

std::optional<Value> StyleContext::ResolveProperty(std::string_view tag, std::string_view classes,
                                                   KFXSymbol prop) const {
    StructValue props = resolveProperties(tag, classes);
    const Value* v = props.Find(prop);
    if (v == nullptr) return std::nullopt;
    // Returned by value, as v points into the local props.
    return *v;
}

// ---- inline deltas ----

namespace {

bool IsBoxProperty(KFXSymbol k) {
    // Relies on the symbol numbers of each group running without a gap from Top to Right.
    return (k >= model::SymMarginTop && k <= model::SymMarginRight) ||
           (k >= model::SymPaddingTop && k <= model::SymPaddingRight);
}

bool IsHeadingTag(std::string_view t) { return t.size() == 2 && t[0] == 'h' && t[1] >= '1' && t[1] <= '6'; }

double Round5(double v) { return std::round(v * 1e5) / 1e5; }

}  // namespace

std::string StyleContext::ResolveInlineDelta(std::string_view classes) const {
    if (registry_ == nullptr) return {};
    const std::string* key = memoKey('D', "", classes);
    if (key == nullptr) return computeInlineDelta(classes);
    if (auto it = registry_->cascadeMemo_.find(*key); it != registry_->cascadeMemo_.end()) {
        // An empty name is a valid remembered answer, meaning no difference from the surrounding
        // text; there is then no style whose use could be noted.
        if (!it->second.name.empty()) registry_->noteAnswerUse(it->second, styleUsageInline, false);
        return it->second.name;
    }
    std::string kept = *key;  // the buffer serves the queries below
    const std::uint64_t epoch = registry_->cascadeEpoch_;
    std::string name = computeInlineDelta(classes);
    if (registry_->cascadeEpoch_ == epoch && !StyleRegistry::namesGenerated("", classes))
        registry_->cascadeMemo_.emplace(std::move(kept),
                                        StyleRegistry::cascadeAnswer{nullptr, name, name.empty() ? styleUsage(0) : styleUsageInline, false});
    return name;
}

// Resolves the classes without a tag and keeps what differs from the inherited values, so the
// style event repeats nothing the paragraph already sets. Footnote links get their size from their
// surroundings, and a changed size gets a matching line height.
std::string StyleContext::computeInlineDelta(std::string_view classes) const {
    const std::shared_ptr<const StructValue> shared = SharedProperties("", classes);
    const StructValue& I = *shared;
    StructValue D;
    const Value* ifs = I.Find(model::SymFontSize);
    const bool fontSizeChanged = ifs != nullptr && !propsEqual(ifs, vals().inherited.Find(model::SymFontSize));

    std::optional<Value> ctxFontSize, ctxLineHeight;
    if (fontSizeChanged && classes.find("link-footnote") != std::string_view::npos) {
        std::vector<std::string_view> ctxClasses;
        // The classes named before link-footnote stand for the text the link sits in; resolved
        // with the innermost scope's tag they tell whether that text is superscript.
        for (auto c : SplitClassNames(classes)) {
            if (c == "link-footnote") break;
            ctxClasses.push_back(c);
        }
        const std::string_view T = vals().scopes.empty() ? std::string_view() : std::string_view(vals().scopes.back().Tag);
        const std::string ctxClassText = JoinViews(ctxClasses);
        std::optional<StructValue> Q;
        if (!ctxClasses.empty()) Q = resolveProperties(T, ctxClassText);
        // Can become true only when Q holds a value, which the branch below relies on when it
        // reads Q.
        bool sup = false;
        if (Q) {
            const auto* b = Q->Find(model::SymBaselineStyle);
            const auto* sv = b != nullptr ? b->As<model::SymbolValue>() : nullptr;
            sup = sv != nullptr && sv->id == model::SymSuperscript;
        }
        std::optional<Value> H;
        // The outermost heading scope decides, by its tag's own style; the search ends there even
        // if that style has no size.
        for (const auto& s : vals().scopes) {
            if (!IsHeadingTag(s.Tag)) continue;
            if (auto r = resolved(s.Tag))
                if (const Value* hfs = r->Find(model::SymFontSize)) H = *hfs;
            break;
        }
        // In a heading the link is sized from the heading tag: at 1.5 rem it gets 1.35 rem, or
        // 1.05 rem when superscript.
        if (H) {
            const auto m = model::measureParts(*H);
            if (m && m->unit == model::SymUnitRem)
                ctxFontSize = model::DimensionValue((sup ? 0.7 : 0.9) * m->value, model::SymUnitRem);
        } else if (sup) {
            // In superscript text outside a heading the link takes over that text's size and line
            // height, or the inherited ones, in place of the values its own classes gave.
            if (const Value* q = Q->Find(model::SymFontSize))
                ctxFontSize = *q;
            else if (const Value* q = vals().inherited.Find(model::SymFontSize))
                ctxFontSize = *q;
            if (const Value* q = Q->Find(model::SymLineHeight))
                ctxLineHeight = *q;
            else if (const Value* q = vals().inherited.Find(model::SymLineHeight))
                ctxLineHeight = *q;
        }
    }

    const bool considerLineHeight = fontSizeChanged && vals().inherited.HasKey(model::SymLineHeight);
    for (const auto& f : I) {
        // Alignment, indent, margins and padding belong to the paragraph as a whole, not to a run
        // inside it.
        if (f.key == model::SymTextAlignment || f.key == model::SymTextIndent || IsBoxProperty(f.key)) continue;
        if (f.key == model::SymLineHeight && !considerLineHeight) continue;
        const Value* v = &f.value;
        if (f.key == model::SymFontSize && ctxFontSize) v = &*ctxFontSize;
        if (f.key == model::SymLineHeight && ctxLineHeight) v = &*ctxLineHeight;
        // Compared after the replacements above, so a footnote link that ends up at the
        // paragraph's size adds no size at all.
        if (propsEqual(vals().inherited.Find(f.key), v)) continue;
        D.Set(f.key, *v);
    }

    // A changed size keeps the paragraph's absolute line spacing.
    if (const Value* fd = D.Find(model::SymFontSize)) {
        const Value* fp = vals().inherited.Find(model::SymFontSize);
        const Value* lp = vals().inherited.Find(model::SymLineHeight);
        // Line height in lh scales with the font size, so it is divided by the change in size: a
        // paragraph at 1 rem and 1.2 lh with a run at 0.75 rem gives the run 1.6 lh. This
        // overrides a line height the loop set; other units are left as they are.
        if (fp != nullptr && lp != nullptr) {
            const auto Fp = model::measureParts(*fp);
            const auto Fd = model::measureParts(*fd);
            const auto Lp = model::measureParts(*lp);
            if (Fp && Fd && Lp && Fp->unit == model::SymUnitRem && Fd->unit == model::SymUnitRem &&
                Lp->unit == model::SymUnitLh && Fd->value > 0)
                D.Set(model::SymLineHeight,
                      model::DimensionValue(Round5(Lp->value * Fp->value / Fd->value), model::SymUnitLh));
        }
    }
    // Nothing differs: no style is registered, and the empty name says so.
    if (D.Empty()) return {};
    return registry_->RegisterResolved(std::move(D), styleUsageInline, false);
}

// No value means that the classes give no usable size: none at all, one in another unit than em or
// rem, or one not above zero.
std::optional<int> StyleContext::ResolveDropcapLines(std::string_view classes) const {
    if (registry_ == nullptr) return std::nullopt;
    const StructValue props = resolveProperties("", classes);
    const Value* fs = props.Find(model::SymFontSize);
    if (fs == nullptr) return std::nullopt;
    const auto m = model::measureParts(*fs);
    if (!m || (m->unit != model::SymUnitEm && m->unit != model::SymUnitRem) || !(m->value > 0)) return std::nullopt;
    // Rounds half up and then limits to 2 to 10 lines: 2.5 gives 3, 1.2 gives 2 and 12 gives 10.
    const double lines = std::floor(m->value + 0.5);
    return static_cast<int>(std::clamp(lines, 2.0, 10.0));
}

// The look of the drop cap's letter apart from its layout. Size, line height, float and alignment
// are left out along with the box properties, and the size is what ResolveDropcapLines turns into
// a line count. What equals the inherited value is dropped too, and an empty name means nothing is
// left.
std::string StyleContext::ResolveDropcapGlyphDelta(std::string_view classes) const {
    if (registry_ == nullptr) return {};
    const StructValue I = resolveProperties("", classes);
    StructValue D;
    for (const auto& f : I) {
        switch (f.key) {
            case model::SymFontSize:
            case model::SymTextAlignment:
            case model::SymTextIndent:
            case model::SymLineHeight:
            case model::SymFloat:
            case model::SymFloatClear:
                continue;
            default:
                break;
        }
        if (IsBoxProperty(f.key) || propsEqual(vals().inherited.Find(f.key), &f.value)) continue;
        D.Set(f.key, f.value);
    }
    if (D.Empty()) return {};
    return registry_->RegisterResolved(std::move(D), styleUsageInline, false);
}

}  // namespace zevo::convert::kfx::style
