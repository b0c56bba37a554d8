// The KFX value model: everything a fragment body is made of. A Value is one of
// fifteen kinds; structs and lists own their elements (each in one block of the heap,
// no node per field), byte payloads are shared, and a copy of a value is a deep copy of
// its structure. Symbol by id, by document-local name and by text read back are three
// kinds; blob and raw bytes two; symbol-keyed and string-keyed structs two.
//
// A value is sixteen bytes: numbers, symbols by id, structs and lists are held in
// place (a struct or a list is one pointer to its block), the texts, decimals and bytes
// in a payload of their own on the heap. A book's storylines hold millions of values,
// so every byte of one counts many times over. A list may also be held packed: its
// items kept as bytes and read back one at a time.
//
//   StructValue entry = StructValue()
//                           .SetInt(SymUniqueID, 1001)
//                           .SetSymbol(SymType, SymText)
//                           .Set(SymStyle, SymbolByNameValue{"s1J"});
#pragma once

#include <cstdint>
#include <cstring>
#include <new>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/packed.h"
#include "convert/kfx/ion/decimal.h"
#include "convert/kfx/model/symbols.h"

namespace zevo::convert::kfx::model {

using ion::Decimal;

class Value;
class ListValue;
class PackedList;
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
// resource, anchor...); the container numbers it. The values of one name share one copy
// of it (a book names the same style or chunk many thousands of times): read it through
// a value, never change it in place.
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
    const StructField* begin() const { return fields_.begin(); }
    const StructField* end() const { return fields_.end(); }

    bool operator==(const StructValue&) const;

private:
    common::PackedArray<StructField> fields_;  // ascending key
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
    const StringField* begin() const { return fields_.begin(); }
    const StringField* end() const { return fields_.end(); }

    bool operator==(const StringStruct&) const;

private:
    common::PackedArray<StringField> fields_;  // ascending byte order of the keys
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
    std::span<const Value> ToSlice() const;
    std::span<Value> Items();
    void Reserve(std::size_t n) { items_.reserve(n); }
    const Value* begin() const;
    const Value* end() const;

    bool operator==(const ListValue&) const;

private:
    common::PackedArray<Value> items_;
};

// A list held as bytes: each item is encoded as it is added, a few bytes for a number
// or a symbol and the bytes of a text, with no node of its own, and read back one item
// at a time as a value. A storyline of a whole notes body has hundreds of thousands of
// entries: held so, it takes a small part of the room of its tree, and only the entry
// being read is ever a tree. An item is read back equal to the value added (a blob's or
// a raw value's bytes as a copy of their own); a packed list added inside an item comes
// back as a plain list.
//
//   PackedList packed;
//   packed.Add(entry);                 // the entry's tree may go now
//   for (PackedList::Reader r(packed); r.Next(item);) use(item);
class PackedList {
public:
    PackedList() = default;

    void Add(const Value& v);
    std::size_t Len() const { return count_; }
    bool Empty() const { return count_ == 0; }
    // Gives back the room reserved ahead of the next item.
    void ShrinkToFit();

    // The items in order, each read into a value of the caller's. Over a long list the
    // names read recently are kept by the reader, so that a name met again (a style, a
    // chunk) is shared at once rather than looked up among all the names in use.
    class Reader {
    public:
        explicit Reader(const PackedList& list);
        // A reader that lets each block of the list go once its items are read: the
        // list is then left with no items, for its holder to let go.
        static Reader Consuming(PackedList& list);
        ~Reader();
        Reader(const Reader&) = delete;
        Reader& operator=(const Reader&) = delete;
        Reader(Reader&&) noexcept;
        // The next item into out; false, with out null, after the last.
        bool Next(Value& out);

        struct Names;

    private:
        const PackedList* list_;
        PackedList* consumed_ = nullptr;
        std::size_t block_ = 0, at_ = 0;
        std::unique_ptr<Names> names_;
    };
    // Calls f with each item in order, one item read at a time.
    template <typename F>
    void ForEach(F&& f) const;
    // The items as a plain list.
    ListValue Unpack() const;

    bool operator==(const PackedList& o) const;

private:
    // The items lie in blocks growing to a quarter of a megabyte, none across two, so
    // the bytes are never copied as they grow.
    std::vector<std::string> blocks_;
    std::size_t count_ = 0;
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
    Packed,
};

class Value {
public:
    Value() noexcept : i_(0) {}  // null
    Value(std::nullptr_t) noexcept : i_(0) {}
    template <typename T>
        requires std::is_integral_v<T> && (!std::is_same_v<T, bool>)
    Value(T v) : i_(static_cast<std::int64_t>(v)), kind_(Kind::Int) {}
    template <typename T>
        requires std::is_same_v<T, bool>
    Value(T v) : i_(0), kind_(Kind::Bool) {
        b_ = v;
    }
    template <typename T>
        requires std::is_floating_point_v<T>
    Value(T v) : f_(static_cast<double>(v)), kind_(Kind::Float) {}
    Value(ion::Decimal d) : p_(new ion::Decimal(d)), kind_(Kind::Decimal) {}
    Value(std::string s) : p_(new std::string(std::move(s))), kind_(Kind::String) {}
    Value(std::string_view s) : p_(new std::string(s)), kind_(Kind::String) {}
    Value(const char* s) : p_(new std::string(s)), kind_(Kind::String) {}
    Value(KFXSymbol s) : sym_{s}, kind_(Kind::Symbol) {}
    Value(SymbolValue s) : sym_(s), kind_(Kind::Symbol) {}
    Value(SymbolByNameValue s) : p_(ShareName(std::move(s))), kind_(Kind::SymbolByName) {}
    Value(ReadSymbolValue s) : p_(new ReadSymbolValue(std::move(s))), kind_(Kind::ReadSymbol) {}
    Value(BlobValue b) : p_(new BlobValue(std::move(b))), kind_(Kind::Blob) {}
    Value(RawValue r) : p_(new RawValue(std::move(r))), kind_(Kind::Raw) {}
    Value(StructValue s) noexcept : s_(std::move(s)), kind_(Kind::Struct) {}
    Value(model::StringStruct s) noexcept : ss_(std::move(s)), kind_(Kind::StringStruct) {}
    Value(ListValue l) noexcept : l_(std::move(l)), kind_(Kind::List) {}
    Value(PackedList p) : p_(new PackedList(std::move(p))), kind_(Kind::Packed) {}

    // A symbol by name with a copy of the name its own, not shared with the other values
    // of the name but with its own copies (made without the lock the shared names take,
    // as a packed list's reader on another thread makes them); equal to a shared one.
    static Value OwnName(std::string name);

    Value(const Value& o) : i_(0) { CopyFrom(o); }
    Value(Value&& o) noexcept : i_(0) { MoveFrom(o); }
    Value& operator=(const Value& o) {
        if (this != &o) {
            Value copy(o);
            Reset();
            MoveFrom(copy);
        }
        return *this;
    }
    Value& operator=(Value&& o) noexcept {
        if (this != &o) {
            // o may live inside this value (a field of this struct): taken before this goes.
            Value taken;
            taken.MoveFrom(o);
            Reset();
            MoveFrom(taken);
        }
        return *this;
    }
    ~Value() { Reset(); }

    Kind kind() const { return kind_; }
    bool IsNull() const { return kind_ == Kind::Null; }

    // The payload of one kind, or nullptr: As<std::int64_t>(), As<double>(),
    // As<Decimal>(), As<std::string>() (the string kind), As<bool>(), As<SymbolValue>(),
    // As<StructValue>(), As<ListValue>()...
    template <typename T>
    const T* As() const {
        if (kind_ != KindOf<T>()) return nullptr;
        if constexpr (std::is_same_v<T, std::int64_t>) return &i_;
        else if constexpr (std::is_same_v<T, double>) return &f_;
        else if constexpr (std::is_same_v<T, bool>) return &b_;
        else if constexpr (std::is_same_v<T, SymbolValue>) return &sym_;
        else if constexpr (std::is_same_v<T, StructValue>) return &s_;
        else if constexpr (std::is_same_v<T, model::StringStruct>) return &ss_;
        else if constexpr (std::is_same_v<T, ListValue>) return &l_;
        else return static_cast<const T*>(p_);
    }
    // A symbol by name is shared by every value of that name, so it is only read.
    template <typename T>
    std::conditional_t<std::is_same_v<T, SymbolByNameValue>, const T*, T*> As() {
        if constexpr (std::is_same_v<T, SymbolByNameValue>) return static_cast<const Value*>(this)->As<T>();
        else return const_cast<T*>(static_cast<const Value*>(this)->As<T>());
    }

    bool operator==(const Value& o) const;

private:
    template <typename T>
    static constexpr Kind KindOf() {
        if constexpr (std::is_same_v<T, std::int64_t>) return Kind::Int;
        else if constexpr (std::is_same_v<T, double>) return Kind::Float;
        else if constexpr (std::is_same_v<T, ion::Decimal>) return Kind::Decimal;
        else if constexpr (std::is_same_v<T, std::string>) return Kind::String;
        else if constexpr (std::is_same_v<T, bool>) return Kind::Bool;
        else if constexpr (std::is_same_v<T, BlobValue>) return Kind::Blob;
        else if constexpr (std::is_same_v<T, SymbolValue>) return Kind::Symbol;
        else if constexpr (std::is_same_v<T, SymbolByNameValue>) return Kind::SymbolByName;
        else if constexpr (std::is_same_v<T, ReadSymbolValue>) return Kind::ReadSymbol;
        else if constexpr (std::is_same_v<T, RawValue>) return Kind::Raw;
        else if constexpr (std::is_same_v<T, StructValue>) return Kind::Struct;
        else if constexpr (std::is_same_v<T, model::StringStruct>) return Kind::StringStruct;
        else if constexpr (std::is_same_v<T, ListValue>) return Kind::List;
        else if constexpr (std::is_same_v<T, PackedList>) return Kind::Packed;
        else static_assert(sizeof(T) == 0, "not a kind of value");
    }

    // Takes o's payload, leaving o null; this value is null before.
    void MoveFrom(Value& o) noexcept {
        switch (o.kind_) {
            case Kind::Struct:
                ::new (&s_) StructValue(std::move(o.s_));
                o.s_.~StructValue();
                break;
            case Kind::StringStruct:
                ::new (&ss_) model::StringStruct(std::move(o.ss_));
                o.ss_.~StringStruct();
                break;
            case Kind::List:
                ::new (&l_) ListValue(std::move(o.l_));
                o.l_.~ListValue();
                break;
            default: std::memcpy(raw_, o.raw_, sizeof raw_); break;
        }
        kind_ = std::exchange(o.kind_, Kind::Null);
        o.i_ = 0;
    }
    void CopyFrom(const Value& o);  // this value is null before
    // The one copy of a name that every value of it holds, counted.
    static SymbolByNameValue* ShareName(SymbolByNameValue s);
    void Reset() noexcept {
        if (kind_ != Kind::Null) Release();
    }
    void Release() noexcept;

    union {
        std::int64_t i_;
        double f_;
        bool b_;
        SymbolValue sym_;
        void* p_;
        unsigned char raw_[8];
        StructValue s_;
        model::StringStruct ss_;
        ListValue l_;
    };
    Kind kind_ = Kind::Null;
};

// Turns a packed list back into a plain list: the value itself when it is one, else
// each field of a struct that holds one (a storyline's entries).
void UnpackLists(Value& v);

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
    items_.emplace_back(std::move(v));
    return *this;
}
inline ListValue&& ListValue::Add(Value v) && { return std::move(Add(std::move(v))); }
inline ListValue& ListValue::AddSymbol(KFXSymbol s) & { return Add(Value(s)); }
inline ListValue&& ListValue::AddSymbol(KFXSymbol s) && { return std::move(Add(Value(s))); }
inline ListValue& ListValue::AddString(std::string s) & { return Add(Value(std::move(s))); }
inline ListValue&& ListValue::AddString(std::string s) && { return std::move(Add(Value(std::move(s)))); }
inline std::size_t ListValue::Len() const { return items_.size(); }
inline Value* ListValue::At(std::size_t i) { return i < items_.size() ? &items_[i] : nullptr; }
inline std::span<const Value> ListValue::ToSlice() const { return {items_.begin(), items_.size()}; }
inline std::span<Value> ListValue::Items() { return {items_.begin(), items_.size()}; }
inline const Value* ListValue::begin() const { return items_.begin(); }
inline const Value* ListValue::end() const { return items_.end(); }
inline bool ListValue::operator==(const ListValue& o) const { return items_ == o.items_; }

template <typename F>
void PackedList::ForEach(F&& f) const {
    Value item;
    for (Reader r(*this); r.Next(item);) f(static_cast<const Value&>(item));
}

}  // namespace zevo::convert::kfx::model
