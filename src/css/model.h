// The stylesheet model: what the CSS parser keeps of a sheet (simple and descendant
// rulesets, @import, @media with a simplified query, @font-face) and writes back out.
// Plain records; a parsed Stylesheet owns everything reachable from it.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <iosfwd>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.h"

namespace zevo::css {

enum PseudoElement : int { PseudoNone = 0, PseudoBefore = 1, PseudoAfter = 2 };

// A selector naming an element and/or a class, with an optional ::before/::after and
// the chain of its descendant ancestors (nearest ancestor first).
struct Selector {
    std::string Raw;      // the selector's text, trimmed
    std::string Element;  // may be empty
    std::string Class;    // may be empty; everything after the first "."
    PseudoElement Pseudo = PseudoNone;
    // The nearest ancestor of a descendant selector, or none. Ancestors are immutable once
    // parsed, so copies of a selector share them.
    std::shared_ptr<const Selector> Ancestor;
};

// A declaration's value. Raw is the normalised text; a single numeric token fills
// Value/Unit, a single identifier, hash or string fills Keyword, and a value of several
// tokens is a Keyword as a whole.
struct Value {
    std::string Raw;
    double Value = 0;
    std::string Unit;
    std::string Keyword;

    bool IsNumeric() const;
    bool IsKeyword() const;

    bool operator==(const css::Value&) const = default;
};

// The declarations of a rule: a map from property name to value, each name once,
// iterated in ascending byte order of the names. Copies are cheap: the rules made from
// one selector list share their declarations until one of them is changed, so each
// still behaves as if it owned a copy of its own.
class Properties {
public:
    using Map = std::map<std::string, css::Value, std::less<>>;
    using const_iterator = Map::const_iterator;
    using value_type = Map::value_type;

    Properties() = default;
    Properties(std::initializer_list<value_type> init);
    explicit Properties(Map m);

    const_iterator begin() const { return map().begin(); }
    const_iterator end() const { return map().end(); }
    std::size_t size() const { return m_ ? m_->size() : 0; }
    bool empty() const { return size() == 0; }
    const_iterator find(std::string_view name) const { return map().find(name); }
    bool contains(std::string_view name) const { return m_ && m_->find(name) != m_->end(); }
    // The value of a property, or nullptr.
    const css::Value* Get(std::string_view name) const;

    // Sets (or replaces) a property.
    void Set(std::string name, css::Value v);
    // Removes a property; false when it was absent.
    bool Erase(std::string_view name);
    // Mutable access to the whole map (detaches a shared map first).
    Map& Mutable();

    const Map& map() const;

    bool operator==(const Properties& o) const { return map() == o.map(); }

private:
    std::shared_ptr<Map> m_;
};

struct Rule {
    css::Selector Selector;
    css::Properties Properties;
    int SourceLine = 0;  // always 0
};

struct MediaFeature {
    std::string Name;
    bool Negated = false;
};

// The facts a media query is tested against.
struct MediaContext {
    bool KF8 = false;
    bool ET = false;
    bool ZEVOPDF = false;
};

struct MediaQuery {
    std::string Raw;   // the prelude text
    std::string Type;  // lower-cased media type, may be empty
    bool Negated = false;
    std::vector<MediaFeature> Features;

    // True when the type and every feature hold. Known names: "all" and "screen" always
    // hold, "amzn-kf8", "amzn-et" and "zevo-pdf" by the context; any other name is false.
    bool Evaluate(const MediaContext& ctx) const;
};

struct MediaBlock {
    MediaQuery Query;
    std::vector<css::Rule> Rules;
};

struct FontFace {
    std::string Family;
    std::string Src;
    std::string Style;
    std::string Weight;
};

// An owned, optional record held by reference: tests like a pointer, copies deeply.
// Keeps a list of items small however large the records are.
template <typename T>
class Box {
public:
    Box() = default;
    Box(T v) : p_(std::make_unique<T>(std::move(v))) {}  // NOLINT: implicit, as for an optional
    Box(const Box& o) : p_(o.p_ ? std::make_unique<T>(*o.p_) : nullptr) {}
    Box(Box&&) noexcept = default;
    Box& operator=(const Box& o) {
        if (this != &o) p_ = o.p_ ? std::make_unique<T>(*o.p_) : nullptr;
        return *this;
    }
    Box& operator=(Box&&) noexcept = default;

    bool has_value() const { return p_ != nullptr; }
    explicit operator bool() const { return p_ != nullptr; }
    T& operator*() { return *p_; }
    const T& operator*() const { return *p_; }
    T* operator->() { return p_.get(); }
    const T* operator->() const { return p_.get(); }
    void reset() { p_.reset(); }

private:
    std::unique_ptr<T> p_;
};

// Exactly one of the four is set in a parsed sheet.
struct StylesheetItem {
    Box<css::Rule> Rule = {};
    Box<css::MediaBlock> MediaBlock = {};
    Box<css::FontFace> FontFace = {};
    Box<std::string> Import = {};  // the imported URL as written, unquoted
};

struct WriteResult {
    std::int64_t n = 0;     // bytes written
    common::Status status;  // the first write error
};

struct Stylesheet {
    std::vector<StylesheetItem> Items;
    std::vector<std::string> Warnings;  // one per dropped selector

    // Writes the sheet as CSS text: items in order, properties in ascending name order.
    WriteResult WriteTo(std::ostream& out) const;
    // Replaces every url(...) reference through fn (address in, new address out).
    void RewriteURLs(const std::function<std::string(std::string_view)>& fn);
    // The @font-face items that name a family, in sheet order.
    std::vector<const css::FontFace*> FontFaces() const;
};

}  // namespace zevo::css
