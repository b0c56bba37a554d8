// The dynamic value model of the template engine: what templates read from their data and
// what functions take and return. A Value is nil, a boolean, a 64-bit integer, a 64-bit
// float, a text, a list, a map with text keys, a record (named fields in order, plus
// optional methods), a time instant with its zone, or a function.
//
// Values are cheap to copy: lists, records and times are shared and immutable; maps are
// shared by reference (as maps are in the template language, so `set` changes the map that
// every holder sees).
//
// Every list, map and record knows its nesting depth and its size (about the bytes it
// would take written out in full, each shared part counted as often as it appears), so
// the engine can refuse a value past its limits without walking it. A map changed by
// `set` after it was put into another value leaves that value's figures low; walks over
// values therefore still stop at the depth limit. Freeing a value never recurses.
#pragma once

#include <chrono>
#include <concepts>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "common/error.h"

namespace zevo::tmpl {

using common::Error;
using common::Result;
using common::Status;

class Value;
class Record;
class Function;
struct Time;

using List = std::vector<Value>;
using Map = std::map<std::string, Value, std::less<>>;
// The arguments of a function call.
using Args = std::span<const Value>;

namespace detail {
struct ListBox;
struct MapBox;
}  // namespace detail

// A time instant with the zone it is shown in.
struct Time {
    std::int64_t sec = 0;          // seconds since 1970-01-01T00:00:00Z
    std::int32_t nsec = 0;         // 0..999999999
    std::int32_t offset = 0;       // zone offset east of UTC, in seconds
    std::string zone;              // zone abbreviation ("UTC", "CET"); empty prints the offset

    static Time FromSys(std::chrono::system_clock::time_point tp, std::int32_t offset, std::string zone);
    // The instant in UTC, and in the system's local zone.
    static Time UTC(std::chrono::system_clock::time_point tp);
    static Time Local(std::chrono::system_clock::time_point tp);
    std::chrono::system_clock::time_point SysTime() const;
};

// Parameter kinds a function declares; the engine checks arguments against them before a
// call (an integer is accepted for Float, an integral float for Int).
enum class Param : std::uint8_t { Any, Text, Int, Float, Bool, List, Map, Time };

// A callable: a body over already checked arguments, the declared parameters and whether
// the last parameter repeats. A failing body returns an error, which aborts execution.
class Function {
public:
    using Body = std::function<Result<Value>(Args)>;

    Function() = default;
    Function(Body body, std::vector<Param> params, bool variadic = false);

    explicit operator bool() const { return impl_ != nullptr; }
    std::span<const Param> Params() const;
    bool Variadic() const;
    // Number of parameters that must be given (all but a repeated last one).
    std::size_t Fixed() const;

    // Checks the argument count and kinds, then runs the body.
    Result<Value> Call(Args args) const;
    // Runs the body without checks (the engine checks first, to report at the argument).
    Result<Value> CallUnchecked(Args args) const;

    bool operator==(const Function& o) const { return impl_ == o.impl_; }
    const void* Identity() const { return impl_.get(); }

private:
    struct Impl;
    std::shared_ptr<const Impl> impl_;
};

// The functions a template may call, by name.
using FuncMap = std::map<std::string, Function, std::less<>>;

class Value {
public:
    enum class Kind : std::uint8_t { Nil, Bool, Int, Float, Text, List, Map, Record, Time, Func };

    Value() noexcept = default;
    Value(std::nullptr_t) noexcept {}
    Value(bool b) noexcept : v_(b) {}
    template <std::integral I>
        requires(!std::same_as<I, bool> && !std::same_as<I, char>)
    Value(I i) noexcept : v_(static_cast<std::int64_t>(i)) {}
    template <std::floating_point F>
    Value(F f) noexcept : v_(static_cast<double>(f)) {}
    Value(std::string s) : v_(std::move(s)) {}
    Value(std::string_view s) : v_(std::string(s)) {}
    Value(const char* s) : v_(std::string(s)) {}
    Value(List l);
    Value(Map m);
    Value(Record r);
    Value(std::shared_ptr<const Record> r);
    Value(Time t);
    Value(Function f);

    Kind kind() const { return static_cast<Kind>(v_.index()); }
    bool IsNil() const { return kind() == Kind::Nil; }
    bool IsBool() const { return kind() == Kind::Bool; }
    bool IsInt() const { return kind() == Kind::Int; }
    bool IsFloat() const { return kind() == Kind::Float; }
    bool IsNumber() const { return IsInt() || IsFloat(); }
    bool IsText() const { return kind() == Kind::Text; }
    bool IsList() const { return kind() == Kind::List; }
    bool IsMap() const { return kind() == Kind::Map; }
    bool IsRecord() const { return kind() == Kind::Record; }
    bool IsTime() const { return kind() == Kind::Time; }
    bool IsFunc() const { return kind() == Kind::Func; }

    // Accessors; asking for another kind than the value holds is a program error (panic).
    bool Bool() const;
    std::int64_t Int() const;
    double Float() const;
    // The number as a float (Int or Float).
    double Number() const;
    const std::string& Text() const;
    const List& ListRef() const;
    const Map& MapRef() const;
    // Stores v under key in the shared map itself, so every holder sees it (the map's
    // depth and size follow).
    void SetMapEntry(std::string key, Value v) const;
    const Record& RecordRef() const;
    const Time& TimeRef() const;
    const Function& Func() const;

    // The type name used in messages, as the template language names types:
    // "bool", "int", "float64", "string", "[]interface {}", "map[string]interface {}",
    // the record's type name, "time.Time", "func"; "<nil>" for nil.
    std::string TypeName() const;
    // The kind name used in messages: "bool", "int", "float64", "string", "slice", "map",
    // "struct", "func", "invalid" for nil.
    std::string_view KindName() const;

    // Nesting depth: 0 for everything but lists, maps and records, which are one more
    // than their deepest element (an empty list is 1).
    std::uint32_t Depth() const;
    // Size in bytes: texts their length, other scalars their own size, lists, maps and
    // records the sum over their elements (and keys) plus their own.
    std::uint64_t Size() const;

    // Truth as in the template language: false, 0, 0.0, "", empty lists and maps and nil
    // are false; records, times and functions are true.
    bool Truth() const;
    // Deep equality (kinds must match; lists, maps and records element by element).
    friend bool operator==(const Value& a, const Value& b);

private:
    std::variant<std::monostate, bool, std::int64_t, double, std::string, std::shared_ptr<const detail::ListBox>,
                 std::shared_ptr<detail::MapBox>, std::shared_ptr<const Record>, std::shared_ptr<const Time>, Function>
        v_;
};

// A record: named fields in the order given and, optionally, methods. A method is called
// when a template names it (`.Name` or `.Name arg...`); a method without parameters
// serves as a computed field, evaluated only when a template uses it.
class Record {
public:
    struct Member {
        std::string name;
        Value value;       // the field's value (fields)
        Function method;   // the method (methods)
        bool IsMethod() const { return static_cast<bool>(method); }
    };

    explicit Record(std::string type_name = "struct") : type_(std::move(type_name)) {}

    Record& Field(std::string name, Value v) &;
    Record&& Field(std::string name, Value v) &&;
    Record& Method(std::string name, Function f) &;
    Record&& Method(std::string name, Function f) &&;

    const std::string& TypeName() const { return type_; }
    const Member* Find(std::string_view name) const;
    std::span<const Member> Members() const { return members_; }
    // One more than the deepest field value; the sum of the field values' sizes.
    std::uint32_t Depth() const { return depth_; }
    std::uint64_t Size() const { return size_; }

private:
    void Note(const Value& v);

    std::string type_;
    std::vector<Member> members_;
    std::uint32_t depth_ = 1;
    std::uint64_t size_ = sizeof(Value);
};

// ---- Building functions from C++ callables ---------------------------------------------
//
// MakeFunction wraps a lambda or function pointer whose parameters are among
//   const Value&, std::string_view, const std::string&, std::int64_t, double, bool,
//   const List&, const Map&, const Time&
// optionally followed by a last parameter `Args` that takes any further arguments, and whose
// result is a Value (or anything a Value is made from) or a Result of one:
//   funcs.emplace("twice", MakeFunction([](std::string_view s) { return std::string(s) + std::string(s); }));

namespace detail {

template <class T> struct ParamOf;
template <> struct ParamOf<const Value&> {
    static constexpr Param kKind = Param::Any;
    static const Value& Get(const Value& v) { return v; }
};
template <> struct ParamOf<Value> : ParamOf<const Value&> {};
template <> struct ParamOf<std::string_view> {
    static constexpr Param kKind = Param::Text;
    static std::string_view Get(const Value& v) { return v.Text(); }
};
template <> struct ParamOf<const std::string&> {
    static constexpr Param kKind = Param::Text;
    static const std::string& Get(const Value& v) { return v.Text(); }
};
template <> struct ParamOf<std::int64_t> {
    static constexpr Param kKind = Param::Int;
    static std::int64_t Get(const Value& v) { return v.IsInt() ? v.Int() : static_cast<std::int64_t>(v.Float()); }
};
template <> struct ParamOf<double> {
    static constexpr Param kKind = Param::Float;
    static double Get(const Value& v) { return v.Number(); }
};
template <> struct ParamOf<bool> {
    static constexpr Param kKind = Param::Bool;
    static bool Get(const Value& v) { return v.Bool(); }
};
template <> struct ParamOf<const List&> {
    static constexpr Param kKind = Param::List;
    static const List& Get(const Value& v) { return v.ListRef(); }
};
template <> struct ParamOf<const Map&> {
    static constexpr Param kKind = Param::Map;
    static const Map& Get(const Value& v) { return v.MapRef(); }
};
template <> struct ParamOf<const Time&> {
    static constexpr Param kKind = Param::Time;
    static const Time& Get(const Value& v) { return v.TimeRef(); }
};

template <class T> struct IsResult : std::false_type {};
template <class T> struct IsResult<Result<T>> : std::true_type {};

template <class R> Result<Value> ToResult(R&& r) {
    using D = std::decay_t<R>;
    if constexpr (IsResult<D>::value) {
        if (!r) return std::unexpected(std::move(r).error());
        return Result<Value>(std::in_place, std::move(*r));
    } else {
        return Result<Value>(std::in_place, std::forward<R>(r));
    }
}

template <class Sig> struct Signature;
template <class R, class... A> struct Signature<R (*)(A...)> {
    using Ret = R;
    using Params = std::tuple<A...>;
};
template <class C, class R, class... A> struct Signature<R (C::*)(A...) const> {
    using Ret = R;
    using Params = std::tuple<A...>;
};
template <class C, class R, class... A> struct Signature<R (C::*)(A...)> {
    using Ret = R;
    using Params = std::tuple<A...>;
};

template <class F>
using SignatureOf = std::conditional_t<std::is_pointer_v<std::decay_t<F>>, Signature<std::decay_t<F>>,
                                       Signature<decltype(&std::decay_t<F>::operator())>>;

template <class F, class... A, std::size_t... I>
Function Make(F f, std::tuple<A...>*, std::index_sequence<I...>) {
    constexpr std::size_t n = sizeof...(A);
    constexpr bool variadic = [] {
        if constexpr (n == 0) {
            return false;
        } else {
            return std::is_same_v<std::decay_t<std::tuple_element_t<n - 1, std::tuple<A...>>>, Args>;
        }
    }();
    constexpr std::size_t fixed = variadic ? n - 1 : n;
    std::vector<Param> params;
    [&]<std::size_t... J>(std::index_sequence<J...>) {
        (params.push_back(ParamOf<std::tuple_element_t<J, std::tuple<A...>>>::kKind), ...);
    }(std::make_index_sequence<fixed>{});
    if (variadic) params.push_back(Param::Any);
    auto body = [f = std::move(f)](Args args) -> Result<Value> {
        [[maybe_unused]] auto get = [&]<std::size_t K>(std::integral_constant<std::size_t, K>) -> decltype(auto) {
            using P = std::tuple_element_t<K, std::tuple<A...>>;
            if constexpr (variadic && K == n - 1) {
                return args.subspan(fixed);
            } else {
                return ParamOf<P>::Get(args[K]);
            }
        };
        return ToResult(f(get(std::integral_constant<std::size_t, I>{})...));
    };
    return Function(std::move(body), std::move(params), variadic);
}

}  // namespace detail

template <class F> Function MakeFunction(F f) {
    using Sig = detail::SignatureOf<F>;
    using Params = typename Sig::Params;
    return detail::Make(std::move(f), static_cast<Params*>(nullptr),
                        std::make_index_sequence<std::tuple_size_v<Params>>{});
}

// The type name a parameter kind has in messages ("string", "int", ...).
std::string_view ParamName(Param p);
// Whether a value is accepted for a parameter kind.
bool Accepts(Param p, const Value& v);

}  // namespace zevo::tmpl
