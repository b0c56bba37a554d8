// The KFX value model: everything a fragment body is made of. A Value is one of
// fourteen kinds; structs and lists own their elements (flat vectors, no node per
// field), byte payloads are shared, and a copy of a value is a deep copy of its
// structure. Symbol by id, by document-local name and by text read back are three
// kinds; blob and raw bytes two; symbol-keyed and string-keyed structs two.
//
//   StructValue entry = StructValue()
//                           .SetInt(SymUniqueID, 1001)
//                           .SetSymbol(SymType, SymText)
//                           .Set(SymStyle, SymbolByNameValue{"s1J"});
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "convert/kfx/ion/decimal.h"
#include "convert/kfx/model/symbols.h"

namespace zevo::convert::kfx::model {

using ion::Decimal;

class Value;
class ListValue;
struct StructField;
struct StringField;

// Bytes shared between the values that hold them (a copy shares, never duplicates;
// a prepared image's data can be held without a copy through the aliasing constructor
// of shared_ptr).
class Bytes {
public:
    Bytes() = default;
    explicit Bytes(std::string data) : data_(std::make_shared<const std::string>(std::move(data))) {}
    explicit Bytes(std::shared_ptr<const std::string> data) : data_(std::move(data)) {}

    std::string_view view() const { return data_ ? std::string_view(*data_) : std::string_view(); }
    std::size_t size() const { return data_ ? data_->size() : 0; }
    bool operator==(const Bytes& o) const { return view() == o.view(); }

private:
    std::shared_ptr<const std::string> data_;
};

// A symbol by id.
struct SymbolValue {
    KFXSymbol id;
    bool operator==(const SymbolValue&) const = default;
};
// A document-local symbol by its text (the name of a storyline, section, chunk, style,
// resource, anchor...); the container numbers it.
struct SymbolByNameValue {
    std::string name;
    bool operator==(const SymbolByNameValue&) const = default;
};
// A symbol given by its text as read back from Ion data; read as a symbol, never written.
struct ReadSymbolValue {
    std::string text;
    bool operator==(const ReadSymbolValue&) const = default;
};
// An Ion blob.
struct BlobValue {
    Bytes bytes;
    bool operator==(const BlobValue&) const = default;
};
// The whole body of a raw media or font fragment, written outside Ion.
struct RawValue {
    Bytes bytes;
    bool operator==(const RawValue&) const = default;
};

// A struct keyed by symbol id: no key twice, iterated (and written) in ascending id.
class StructValue {
public:
    StructValue() = default;
    StructValue(std::initializer_list<std::pair<KFXSymbol, Value>> fields);

    // Setters store (replacing an earlier value) and return the same struct, so calls
    // chain; on a temporary the chain stays a temporary and moves into its destination.
    StructValue& Set(KFXSymbol field, Value v) &;
    StructValue&& Set(KFXSymbol field, Value v) &&;
    StructValue& SetString(KFXSymbol field, std::string text) &;
    StructValue&& SetString(KFXSymbol field, std::string text) &&;
    StructValue& SetInt(KFXSymbol field, std::int64_t v) &;
    StructValue&& SetInt(KFXSymbol field, std::int64_t v) &&;
    StructValue& SetSymbol(KFXSymbol field, KFXSymbol v) &;
    StructValue&& SetSymbol(KFXSymbol field, KFXSymbol v) &&;
    StructValue& SetList(KFXSymbol field, ListValue v) &;
    StructValue&& SetList(KFXSymbol field, ListValue v) &&;
    StructValue& SetFloat(KFXSymbol field, double v) &;
    StructValue&& SetFloat(KFXSymbol field, double v) &&;
    StructValue& SetBool(KFXSymbol field, bool v) &;
    StructValue&& SetBool(KFXSymbol field, bool v) &&;
    StructValue& SetStruct(KFXSymbol field, StructValue v) &;
    StructValue&& SetStruct(KFXSymbol field, StructValue v) &&;

    // The value of a field; a null value when absent.
    const Value& Get(KFXSymbol field) const;
    // The field's value for reading or changing in place, or nullptr.
    const Value* Find(KFXSymbol field) const;
    Value* Find(KFXSymbol field);

    // Typed getters: found only for exactly that kind (GetInt of a float or a decimal
    // finds nothing; GetSymbol finds a SymbolValue only).
    std::optional<std::int64_t> GetInt(KFXSymbol field) const;
    std::optional<std::string_view> GetString(KFXSymbol field) const;
    std::optional<KFXSymbol> GetSymbol(KFXSymbol field) const;
    const ListValue* GetList(KFXSymbol field) const;
    ListValue* GetList(KFXSymbol field);
    const StructValue* GetStruct(KFXSymbol field) const;
    StructValue* GetStruct(KFXSymbol field);

    bool HasKey(KFXSymbol field) const { return Find(field) != nullptr; }
    StructValue& Delete(KFXSymbol field) &;
    StructValue&& Delete(KFXSymbol field) &&;
    // The field ids, ascending.
    std::vector<KFXSymbol> Keys() const;

    std::size_t Len() const { return fields_.size(); }
    bool Empty() const { return fields_.empty(); }
    void Reserve(std::size_t n) { fields_.reserve(n); }
    std::vector<StructField>::const_iterator begin() const { return fields_.begin(); }
    std::vector<StructField>::const_iterator end() const { return fields_.end(); }

    bool operator==(const StructValue&) const;

private:
    std::vector<StructField> fields_;  // ascending key
};

// A struct keyed by text ("$146", "name", "version"), iterated in byte order of the keys.
class StringStruct {
public:
    StringStruct() = default;
    StringStruct(std::initializer_list<std::pair<std::string, Value>> fields);

    StringStruct& Set(std::string key, Value v) &;
    StringStruct&& Set(std::string key, Value v) &&;
    const Value& Get(std::string_view key) const;
    const Value* Find(std::string_view key) const;
    Value* Find(std::string_view key);
    bool HasKey(std::string_view key) const { return Find(key) != nullptr; }
    StringStruct& Delete(std::string_view key);

    std::size_t Len() const { return fields_.size(); }
    bool Empty() const { return fields_.empty(); }
    void Reserve(std::size_t n) { fields_.reserve(n); }
    std::vector<StringField>::const_iterator begin() const { return fields_.begin(); }
    std::vector<StringField>::const_iterator end() const { return fields_.end(); }

    bool operator==(const StringStruct&) const;

private:
    std::vector<StringField> fields_;  // ascending byte order of the keys
};

// An ordered list of values.
class ListValue {
public:
    ListValue() = default;
    // ListValue{1, "a", SymUnitEm}: the items, moved in. (A single ListValue is copied or
    // moved as it is, not nested.)
    template <typename... T>
        requires(sizeof...(T) > 0 && !(sizeof...(T) == 1 && (std::is_same_v<std::remove_cvref_t<T>, ListValue> && ...)))
    explicit ListValue(T&&... items);
    explicit ListValue(std::vector<Value> items);

    ListValue& Add(Value v) &;
    ListValue&& Add(Value v) &&;
    ListValue& AddSymbol(KFXSymbol s) &;
    ListValue&& AddSymbol(KFXSymbol s) &&;
    ListValue& AddString(std::string s) &;
    ListValue&& AddString(std::string s) &&;

    std::size_t Len() const;
    // The element, or a null value for an index out of range (negative included).
    const Value& Get(std::int64_t i) const;
    Value* At(std::size_t i);
    const std::vector<Value>& ToSlice() const { return items_; }
    std::vector<Value>& Items() { return items_; }
    void Reserve(std::size_t n) { items_.reserve(n); }
    std::vector<Value>::const_iterator begin() const;
    std::vector<Value>::const_iterator end() const;

    bool operator==(const ListValue&) const;

private:
    std::vector<Value> items_;
};

// The kinds, in the order of Value's alternatives.
enum class Kind : std::uint8_t {
    Null,
    Int,
    Float,
    Decimal,
    String,
    Bool,
    Blob,
    Symbol,
    SymbolByName,
    ReadSymbol,
    Raw,
    Struct,
    StringStruct,
    List,
};

class Value {
public:
    using Variant = std::variant<std::monostate, std::int64_t, double, ion::Decimal, std::string, bool, BlobValue,
                                 SymbolValue, SymbolByNameValue, ReadSymbolValue, RawValue, StructValue,
                                 model::StringStruct, ListValue>;

    Value() noexcept = default;  // null
    Value(std::nullptr_t) noexcept {}
    template <typename T>
        requires std::is_integral_v<T> && (!std::is_same_v<T, bool>)
    Value(T v) : v_(std::in_place_type<std::int64_t>, static_cast<std::int64_t>(v)) {}
    template <typename T>
        requires std::is_same_v<T, bool>
    Value(T v) : v_(std::in_place_type<bool>, v) {}
    template <typename T>
        requires std::is_floating_point_v<T>
    Value(T v) : v_(std::in_place_type<double>, static_cast<double>(v)) {}
    Value(ion::Decimal d) : v_(d) {}
    Value(std::string s) : v_(std::in_place_type<std::string>, std::move(s)) {}
    Value(std::string_view s) : v_(std::in_place_type<std::string>, s) {}
    Value(const char* s) : v_(std::in_place_type<std::string>, s) {}
    Value(KFXSymbol s) : v_(SymbolValue{s}) {}
    Value(SymbolValue s) : v_(s) {}
    Value(SymbolByNameValue s) : v_(std::move(s)) {}
    Value(ReadSymbolValue s) : v_(std::move(s)) {}
    Value(BlobValue b) : v_(std::move(b)) {}
    Value(RawValue r) : v_(std::move(r)) {}
    Value(StructValue s) : v_(std::move(s)) {}
    Value(model::StringStruct s) : v_(std::move(s)) {}
    Value(ListValue l) : v_(std::move(l)) {}

    Kind kind() const { return static_cast<Kind>(v_.index()); }
    bool IsNull() const { return v_.index() == 0; }

    // The payload of one kind, or nullptr: As<std::int64_t>(), As<double>(),
    // As<Decimal>(), As<std::string>() (the string kind), As<bool>(), As<SymbolValue>(),
    // As<StructValue>(), As<ListValue>()...
    template <typename T>
    const T* As() const {
        return std::get_if<T>(&v_);
    }
    template <typename T>
    T* As() {
        return std::get_if<T>(&v_);
    }

    const Variant& variant() const { return v_; }

    bool operator==(const Value& o) const { return v_ == o.v_; }

private:
    Variant v_;
};

// The name of a value's kind, as error messages and dumps give it ("int", "StructValue").
std::string_view TypeName(const Value& v);
std::string_view KindName(Kind k);

struct StructField {
    KFXSymbol key;
    model::Value value;
    bool operator==(const StructField&) const = default;
};

struct StringField {
    std::string key;
    model::Value value;
    bool operator==(const StringField&) const = default;
};

// ---- inline members that need the complete types ----

inline StructValue&& StructValue::Set(KFXSymbol f, Value v) && { return std::move(Set(f, std::move(v))); }
inline StructValue& StructValue::SetString(KFXSymbol f, std::string t) & { return Set(f, Value(std::move(t))); }
inline StructValue&& StructValue::SetString(KFXSymbol f, std::string t) && {
    return std::move(Set(f, Value(std::move(t))));
}
inline StructValue& StructValue::SetInt(KFXSymbol f, std::int64_t v) & { return Set(f, Value(v)); }
inline StructValue&& StructValue::SetInt(KFXSymbol f, std::int64_t v) && { return std::move(Set(f, Value(v))); }
inline StructValue& StructValue::SetSymbol(KFXSymbol f, KFXSymbol v) & { return Set(f, Value(v)); }
inline StructValue&& StructValue::SetSymbol(KFXSymbol f, KFXSymbol v) && { return std::move(Set(f, Value(v))); }
inline StructValue& StructValue::SetList(KFXSymbol f, ListValue v) & { return Set(f, Value(std::move(v))); }
inline StructValue&& StructValue::SetList(KFXSymbol f, ListValue v) && {
    return std::move(Set(f, Value(std::move(v))));
}
inline StructValue& StructValue::SetFloat(KFXSymbol f, double v) & { return Set(f, Value(v)); }
inline StructValue&& StructValue::SetFloat(KFXSymbol f, double v) && { return std::move(Set(f, Value(v))); }
inline StructValue& StructValue::SetBool(KFXSymbol f, bool v) & { return Set(f, Value(v)); }
inline StructValue&& StructValue::SetBool(KFXSymbol f, bool v) && { return std::move(Set(f, Value(v))); }
inline StructValue& StructValue::SetStruct(KFXSymbol f, StructValue v) & { return Set(f, Value(std::move(v))); }
inline StructValue&& StructValue::SetStruct(KFXSymbol f, StructValue v) && {
    return std::move(Set(f, Value(std::move(v))));
}
inline StructValue&& StructValue::Delete(KFXSymbol f) && { return std::move(Delete(f)); }
inline bool StructValue::operator==(const StructValue& o) const { return fields_ == o.fields_; }

inline StringStruct&& StringStruct::Set(std::string k, Value v) && { return std::move(Set(std::move(k), std::move(v))); }
inline bool StringStruct::operator==(const StringStruct& o) const { return fields_ == o.fields_; }

template <typename... T>
    requires(sizeof...(T) > 0 && !(sizeof...(T) == 1 && (std::is_same_v<std::remove_cvref_t<T>, ListValue> && ...)))
ListValue::ListValue(T&&... items) {
    items_.reserve(sizeof...(T));
    (items_.emplace_back(std::forward<T>(items)), ...);
}
inline ListValue& ListValue::Add(Value v) & {
    items_.push_back(std::move(v));
    return *this;
}
inline ListValue&& ListValue::Add(Value v) && { return std::move(Add(std::move(v))); }
inline ListValue& ListValue::AddSymbol(KFXSymbol s) & { return Add(Value(s)); }
inline ListValue&& ListValue::AddSymbol(KFXSymbol s) && { return std::move(Add(Value(s))); }
inline ListValue& ListValue::AddString(std::string s) & { return Add(Value(std::move(s))); }
inline ListValue&& ListValue::AddString(std::string s) && { return std::move(Add(Value(std::move(s)))); }
inline std::size_t ListValue::Len() const { return items_.size(); }
inline Value* ListValue::At(std::size_t i) { return i < items_.size() ? &items_[i] : nullptr; }
inline std::vector<Value>::const_iterator ListValue::begin() const { return items_.begin(); }
inline std::vector<Value>::const_iterator ListValue::end() const { return items_.end(); }
inline bool ListValue::operator==(const ListValue& o) const { return items_ == o.items_; }

}  // namespace zevo::convert::kfx::model
