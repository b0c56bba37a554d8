#include "convert/kfx/model/value.h"

#include <algorithm>

namespace zevo::convert::kfx::model {
namespace {

const Value kNull;

template <typename Fields, typename Key>
auto LowerBound(Fields& fields, const Key& key) {
    return std::lower_bound(fields.begin(), fields.end(), key,
                            [](const auto& f, const Key& k) { return f.key < k; });
}

}  // namespace

StructValue::StructValue(std::initializer_list<std::pair<KFXSymbol, Value>> fields) {
    fields_.reserve(fields.size());
    for (const auto& [k, v] : fields) Set(k, v);
}

StructValue& StructValue::Set(KFXSymbol field, Value v) & {
    // Builders mostly set fields in ascending order: appending is the common case.
    if (fields_.empty() || fields_.back().key < field) {
        fields_.emplace_back(field, std::move(v));
        return *this;
    }
    auto it = LowerBound(fields_, field);
    if (it != fields_.end() && it->key == field) it->value = std::move(v);
    else fields_.insert(it, StructField{field, std::move(v)});
    return *this;
}

const Value* StructValue::Find(KFXSymbol field) const {
    auto it = LowerBound(fields_, field);
    return it != fields_.end() && it->key == field ? &it->value : nullptr;
}

Value* StructValue::Find(KFXSymbol field) {
    auto it = LowerBound(fields_, field);
    return it != fields_.end() && it->key == field ? &it->value : nullptr;
}

const Value& StructValue::Get(KFXSymbol field) const {
    const Value* v = Find(field);
    return v ? *v : kNull;
}

std::optional<std::int64_t> StructValue::GetInt(KFXSymbol field) const {
    if (const Value* v = Find(field))
        if (const auto* i = v->As<std::int64_t>()) return *i;
    return std::nullopt;
}

std::optional<std::string_view> StructValue::GetString(KFXSymbol field) const {
    if (const Value* v = Find(field))
        if (const auto* s = v->As<std::string>()) return std::string_view(*s);
    return std::nullopt;
}

std::optional<KFXSymbol> StructValue::GetSymbol(KFXSymbol field) const {
    if (const Value* v = Find(field))
        if (const auto* s = v->As<SymbolValue>()) return s->id;
    return std::nullopt;
}

const ListValue* StructValue::GetList(KFXSymbol field) const {
    const Value* v = Find(field);
    return v ? v->As<ListValue>() : nullptr;
}

ListValue* StructValue::GetList(KFXSymbol field) {
    Value* v = Find(field);
    return v ? v->As<ListValue>() : nullptr;
}

const StructValue* StructValue::GetStruct(KFXSymbol field) const {
    const Value* v = Find(field);
    return v ? v->As<StructValue>() : nullptr;
}

StructValue* StructValue::GetStruct(KFXSymbol field) {
    Value* v = Find(field);
    return v ? v->As<StructValue>() : nullptr;
}

StructValue& StructValue::Delete(KFXSymbol field) & {
    auto it = LowerBound(fields_, field);
    if (it != fields_.end() && it->key == field) fields_.erase(it);
    return *this;
}

std::vector<KFXSymbol> StructValue::Keys() const {
    std::vector<KFXSymbol> keys;
    keys.reserve(fields_.size());
    for (const auto& f : fields_) keys.push_back(f.key);
    return keys;
}

StringStruct::StringStruct(std::initializer_list<std::pair<std::string, Value>> fields) {
    fields_.reserve(fields.size());
    for (const auto& [k, v] : fields) Set(k, v);
}

StringStruct& StringStruct::Set(std::string key, Value v) & {
    if (fields_.empty() || fields_.back().key < key) {
        fields_.emplace_back(std::move(key), std::move(v));
        return *this;
    }
    auto it = LowerBound(fields_, key);
    if (it != fields_.end() && it->key == key) it->value = std::move(v);
    else fields_.insert(it, StringField{std::move(key), std::move(v)});
    return *this;
}

const Value* StringStruct::Find(std::string_view key) const {
    auto it = std::lower_bound(fields_.begin(), fields_.end(), key,
                               [](const StringField& f, std::string_view k) { return f.key < k; });
    return it != fields_.end() && it->key == key ? &it->value : nullptr;
}

Value* StringStruct::Find(std::string_view key) {
    return const_cast<Value*>(static_cast<const StringStruct*>(this)->Find(key));
}

const Value& StringStruct::Get(std::string_view key) const {
    const Value* v = Find(key);
    return v ? *v : kNull;
}

StringStruct& StringStruct::Delete(std::string_view key) {
    auto it = std::lower_bound(fields_.begin(), fields_.end(), key,
                               [](const StringField& f, std::string_view k) { return f.key < k; });
    if (it != fields_.end() && it->key == key) fields_.erase(it);
    return *this;
}

ListValue::ListValue(std::vector<Value> items) : items_(std::move(items)) {}

const Value& ListValue::Get(std::int64_t i) const {
    if (i < 0 || std::uint64_t(i) >= items_.size()) return kNull;
    return items_[std::size_t(i)];
}

std::string_view KindName(Kind k) {
    switch (k) {
        case Kind::Null: return "null";
        case Kind::Int: return "int";
        case Kind::Float: return "float";
        case Kind::Decimal: return "decimal";
        case Kind::String: return "string";
        case Kind::Bool: return "bool";
        case Kind::Blob: return "blob";
        case Kind::Symbol: return "SymbolValue";
        case Kind::SymbolByName: return "SymbolByNameValue";
        case Kind::ReadSymbol: return "ReadSymbolValue";
        case Kind::Raw: return "RawValue";
        case Kind::Struct: return "StructValue";
        case Kind::StringStruct: return "StringStruct";
        case Kind::List: return "ListValue";
    }
    return "unknown";
}

std::string_view TypeName(const Value& v) { return KindName(v.kind()); }

}  // namespace zevo::convert::kfx::model
