// Descriptions of plain records: one table per record type lists its fields with their
// YAML key, value kind, accessor and rule tags. The sanitiser, the validator and the
// configuration's YAML reader and writer all walk these tables, so adding a setting means
// adding one row.
#pragma once

#include <concepts>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "common/enums.h"
#include "common/error.h"

namespace zevo::setloom {

enum class ValueKind { Bool, Int, Float, String, StringList, Enum, Record };

// Text operations of an integer enumeration, reached through an untyped address.
struct EnumOps {
    std::string_view type_name;
    std::int64_t (*get)(const void* value);
    std::string (*marshal)(const void* value);
    common::Status (*unmarshal)(void* value, std::string_view text);
};

struct RecordDesc;

// The rule columns of a field row, set by chained calls:
// FieldTags{}.Validate("min=40,max=100").OmitEmpty().
struct FieldTags {
    std::string_view validate;  // validator rules, "min=40,max=100"
    std::string_view sanitize;  // sanitiser tags, "oneof_or_tag=builtin assure_file_access"
    bool omit_empty = false;    // left out of YAML output when empty

    constexpr FieldTags Validate(std::string_view rules) const {
        FieldTags t = *this;
        t.validate = rules;
        return t;
    }
    constexpr FieldTags Sanitize(std::string_view tags) const {
        FieldTags t = *this;
        t.sanitize = tags;
        return t;
    }
    constexpr FieldTags OmitEmpty() const {
        FieldTags t = *this;
        t.omit_empty = true;
        return t;
    }
};

struct FieldDesc {
    std::string_view name;  // the field's name, as validation reports name it
    std::string_view key;   // YAML key; empty for a field never read from or written to YAML
    ValueKind kind = ValueKind::String;
    FieldTags tags;
    bool double_quoted = false;  // a text always written double-quoted
    void* (*address)(void* record) = nullptr;
    const EnumOps* enum_ops = nullptr;                  // kind Enum
    const RecordDesc& (*record)() = nullptr;            // kind Record: the nested record's table
};

struct RecordDesc {
    std::string_view name;  // type name, which also starts the paths in validation reports
    std::span<const FieldDesc> fields;

    const FieldDesc* FindKey(std::string_view key) const {
        for (const auto& f : fields)
            if (!f.key.empty() && f.key == key) return &f;
        return nullptr;
    }
    const FieldDesc* FindName(std::string_view name) const {
        for (const auto& f : fields)
            if (f.name == name) return &f;
        return nullptr;
    }
};

// True when the value at p (of the field's kind) is its type's zero value: false, 0, an
// empty text or list, an enumeration's first value, a record whose fields are all zero.
bool IsZeroValue(const FieldDesc& f, const void* p);
bool IsZeroRecord(const RecordDesc& desc, const void* record);

// A record type that carries its table.
template <typename T>
concept Described = requires {
    { T::Descriptor() } -> std::same_as<const RecordDesc&>;
};

// A record reached through its table.
struct RecordRef {
    void* ptr = nullptr;
    const RecordDesc* desc = nullptr;

    template <Described T>
    static RecordRef Of(T& r) { return RecordRef{&r, &T::Descriptor()}; }
    template <Described T>
    static RecordRef Of(const T& r) { return RecordRef{const_cast<T*>(&r), &T::Descriptor()}; }

    void* Field(const FieldDesc& f) const { return f.address(ptr); }
};

namespace detail {

template <typename M>
struct MemberTraits;
template <typename C, typename T>
struct MemberTraits<T C::*> {
    using Class = C;
    using Type = T;
};

template <auto M>
void* Address(void* record) {
    using Tr = MemberTraits<decltype(M)>;
    return &(static_cast<typename Tr::Class*>(record)->*M);
}

template <common::IntEnum E>
inline constexpr EnumOps kEnumOps{
    common::EnumSpec<E>::kTypeName,
    [](const void* v) { return static_cast<std::int64_t>(*static_cast<const E*>(v)); },
    [](const void* v) { return common::MarshalText(*static_cast<const E*>(v)); },
    [](void* v, std::string_view text) { return common::UnmarshalText(text, *static_cast<E*>(v)); },
};

template <typename T>
inline constexpr bool kDependentFalse = false;

}  // namespace detail

// A text type whose values are always written double-quoted declares
// `static constexpr bool kAlwaysDoubleQuoted = true;`.
template <typename T>
concept AlwaysDoubleQuoted = std::derived_from<T, std::string> && requires { T::kAlwaysDoubleQuoted; };

// The row of member M (kind, accessor and type operations follow from its type).
template <auto M>
constexpr FieldDesc MakeField(std::string_view name, std::string_view key, FieldTags tags) {
    using T = typename detail::MemberTraits<decltype(M)>::Type;
    FieldDesc f;
    f.name = name;
    f.key = key;
    f.tags = tags;
    f.address = &detail::Address<M>;
    if constexpr (std::is_same_v<T, bool>) {
        f.kind = ValueKind::Bool;
    } else if constexpr (std::is_same_v<T, std::int64_t>) {
        f.kind = ValueKind::Int;
    } else if constexpr (std::is_same_v<T, double>) {
        f.kind = ValueKind::Float;
    } else if constexpr (std::derived_from<T, std::string>) {
        f.kind = ValueKind::String;
        f.double_quoted = AlwaysDoubleQuoted<T>;
    } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
        f.kind = ValueKind::StringList;
    } else if constexpr (common::IntEnum<T>) {
        f.kind = ValueKind::Enum;
        f.enum_ops = &detail::kEnumOps<T>;
    } else if constexpr (Described<T>) {
        f.kind = ValueKind::Record;
        f.record = &T::Descriptor;
    } else {
        static_assert(detail::kDependentFalse<T>, "unsupported field type");
    }
    return f;
}

}  // namespace zevo::setloom

// One row of a record table: SETLOOM_FIELD(ImagesConfig, JPEGQuality, "jpeg_quality_level",
// .Validate("min=40,max=100")). The field name is the member's name; the optional last
// argument chains FieldTags calls.
#define SETLOOM_FIELD(Record, Member, Key, ...) \
    ::zevo::setloom::MakeField<&Record::Member>(#Member, Key, ::zevo::setloom::FieldTags{} __VA_ARGS__)
