/*
 * Implements the values that templates work on: scalars and texts held directly, and lists, maps,
 * records and times held through shared pointers. Containers carry a depth and a size gathered as
 * elements go in, so Depth and Size answer without a walk. Freeing and comparing nested values use
 * explicit lists of pending work in place of recursion. The typed accessors panic on a value of
 * another kind, so the kind has to be checked before calling them.
 */
#include "tmpl/value.h"

#include <algorithm>
#include <cmath>
#include <ctime>

#include "common/panic.h"
#include "tmpl/limits.h"

namespace zevo::tmpl {

// ---- Time ---------------------------------------------------------------------------

Time Time::FromSys(std::chrono::system_clock::time_point tp, std::int32_t offset, std::string zone) {
    using namespace std::chrono;
    auto ns = duration_cast<nanoseconds>(tp.time_since_epoch()).count();
    Time t;
    t.sec = ns / 1'000'000'000;
    auto rem = ns % 1'000'000'000;
    // Division truncates towards zero, so an instant before 1970 leaves a negative remainder.
    // Borrowing a second keeps nsec within 0..999999999: -1 ns becomes sec -1 and nsec 999999999.
    if (rem < 0) {
        rem += 1'000'000'000;
        t.sec -= 1;
    }
    t.nsec = static_cast<std::int32_t>(rem);
    t.offset = offset;
    t.zone = std::move(zone);
    return t;
}

Time Time::UTC(std::chrono::system_clock::time_point tp) { return FromSys(tp, 0, "UTC"); }

Time Time::Local(std::chrono::system_clock::time_point tp) {
    // Begins as UTC, and stays so when localtime_r cannot convert the instant.
    Time t = FromSys(tp, 0, "UTC");
    std::time_t s = static_cast<std::time_t>(t.sec);
    std::tm tm{};
    if (localtime_r(&s, &tm) != nullptr) {
        t.offset = static_cast<std::int32_t>(tm.tm_gmtoff);
        t.zone = tm.tm_zone != nullptr ? tm.tm_zone : "";
    }
    return t;
}

std::chrono::system_clock::time_point Time::SysTime() const {
    using namespace std::chrono;
    // The cast goes to the clock's own tick, which drops the finer digits where that tick is
    // longer than a nanosecond.
    return system_clock::time_point(duration_cast<system_clock::duration>(seconds(sec) + nanoseconds(nsec)));
}

// ---- Function -----------------------------------------------------------------------

struct Function::Impl {
    Body body;
    std::vector<Param> params;
    bool variadic;
};

Function::Function(Body body, std::vector<Param> params, bool variadic) {
    // With no parameter there is nothing to repeat, so the flag is dropped. Fixed relies on this
    // when it subtracts one, and Call when it takes the last parameter. It is worked out before
    // params is moved from.
    bool repeats = variadic && !params.empty();
    impl_ = std::make_shared<const Impl>(Impl{std::move(body), std::move(params), repeats});
}

std::span<const Param> Function::Params() const {
    if (!impl_) return {};
    return impl_->params;
}
bool Function::Variadic() const { return impl_ && impl_->variadic; }
// The number of parameters that must be given. The last one of a variadic function may be left out
// or repeated, so three parameters count as 2.
std::size_t Function::Fixed() const {
    if (!impl_) return 0;
    return impl_->params.size() - (impl_->variadic ? 1 : 0);
}

// Checks neither the count nor the types of the arguments, which must already fit, and lets a
// LimitExceeded thrown by the body pass on to the caller.
Result<Value> Function::CallUnchecked(Args args) const {
    if (!impl_) return common::Failf("call of nil function");
    return impl_->body(args);
}

Result<Value> Function::Call(Args args) const {
    if (!impl_) return common::Failf("call of nil function");
    std::size_t fixed = Fixed();
    if (Variadic()) {
        if (args.size() < fixed)
            return common::Failf("wrong number of args: want at least {} got {}", fixed, args.size());
    } else if (args.size() != fixed) {
        return common::Failf("wrong number of args: want {} got {}", fixed, args.size());
    }
    for (std::size_t i = 0; i < args.size(); ++i) {
        // Arguments past the fixed ones are checked against the repeating last parameter. Only
        // variadic functions get there, since the count check has refused extra arguments for the
        // others.
        Param p = i < fixed ? impl_->params[i] : impl_->params.back();
        if (Accepts(p, args[i])) continue;
        if (args[i].IsNil()) return common::Failf("invalid value; expected {}", ParamName(p));
        return common::Failf("wrong type for value; expected {}; got {}", ParamName(p), args[i].TypeName());
    }
    // A body reports a passed limit by throwing; here that becomes an ordinary error result like
    // the ones above.
    try {
        return impl_->body(args);
    } catch (const detail::LimitExceeded& e) {
        return common::Fail(common::Error(e.message));
    }
}

std::string_view ParamName(Param p) {
    switch (p) {
        case Param::Any: return "interface {}";
        case Param::Text: return "string";
        case Param::Int: return "int";
        case Param::Float: return "float64";
        case Param::Bool: return "bool";
        case Param::List: return "[]interface {}";
        case Param::Map: return "map[string]interface {}";
        case Param::Time: return "time.Time";
    }
    return "?";
}

// Tells only whether a value fits; Call hands it on unconverted, so a body with an Int parameter
// may receive a Float value, and one with a Float parameter an Int.
bool Accepts(Param p, const Value& v) {
    switch (p) {
        case Param::Any: return true;
        case Param::Text: return v.IsText();
        case Param::Int:
            if (v.IsInt()) return true;
            if (v.IsFloat()) {
                double f = v.Float();
                // Whole floats within the int64 range pass: 3.0 does, while 3.5, NaN and the
                // infinities do not. The upper bound is exclusive because 2^63 is a double but no
                // longer an int64, whereas -2^63 is both.
                return std::isfinite(f) && f == std::trunc(f) && f >= -9.2233720368547758e18 && f < 9.2233720368547758e18;
            }
            return false;
        case Param::Float: return v.IsNumber();
        case Param::Bool: return v.IsBool();
        case Param::List: return v.IsList();
        case Param::Map: return v.IsMap();
        case Param::Time: return v.IsTime();
    }
    return false;
}

// ---- Value --------------------------------------------------------------------------

namespace detail {

namespace {

// Stops at the maximum where a plain sum would wrap round to a small number. Shared elements count
// once for each place that holds them, so a list nested twice in each next list doubles the size
// at every level.
std::uint64_t AddSize(std::uint64_t a, std::uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

// Values whose last holder went while another value was being freed: the outermost
// release frees them one by one, so freeing a deeply nested value takes no deep stack.
thread_local std::vector<Value>* t_releasing = nullptr;

bool IsContainer(const Value& v) { return v.IsList() || v.IsMap() || v.IsRecord(); }

// The outermost call on a thread owns the list of pending values and empties it. Destroying one of
// them may run another box's destructor, which calls Release again, finds t_releasing set and only
// adds its children. The list is thread_local, so threads freeing values do not meet.
template <class Take> void Release(Take take) {
    if (t_releasing != nullptr) {
        take(*t_releasing);
        return;
    }
    std::vector<Value> pending;
    t_releasing = &pending;
    take(pending);
    while (!pending.empty()) {
        // The value is moved out first because its destruction, at the end of this turn, may push
        // onto pending.
        Value v = std::move(pending.back());
        pending.pop_back();
    }
    t_releasing = nullptr;
}

}  // namespace

// The figures are worked out once, as the box is held through a pointer to const. A list of
// scalars has depth 1, and a list holding that list has depth 2.
struct ListBox {
    List items;
    std::uint64_t size = sizeof(Value);
    std::uint32_t depth = 1;

    explicit ListBox(List l) : items(std::move(l)) {
        for (const Value& v : items) {
            depth = std::max(depth, v.Depth() + 1);
            size = AddSize(size, v.Size());
        }
    }
    // Only containers are handed over, since they are what can nest; the other elements are freed
    // with items.
    ~ListBox() {
        Release([this](std::vector<Value>& out) {
            for (Value& v : items)
                if (IsContainer(v)) out.push_back(std::move(v));
        });
    }
};

// The bytes a map entry costs beyond its key and value.
constexpr std::uint64_t kEntryBytes = 48;

struct MapBox {
    Map items;
    std::uint64_t size = sizeof(Value);
    std::uint32_t depth = 1;

    explicit MapBox(Map m) : items(std::move(m)) {
        for (const auto& [k, v] : items) Add(k, v);
    }
    ~MapBox() {
        Release([this](std::vector<Value>& out) {
            for (auto& [k, v] : items)
                if (IsContainer(v)) out.push_back(std::move(v));
        });
    }
    // Counts one entry into depth and size. Both only go up here, so Set takes a replaced entry
    // off the size beforehand.
    void Add(const std::string& k, const Value& v) {
        depth = std::max(depth, v.Depth() + 1);
        size = AddSize(size, AddSize(k.size() + kEntryBytes, v.Size()));
    }
    void Set(std::string k, Value v) {
        auto it = items.find(k);
        if (it != items.end()) {
            const std::uint64_t old = AddSize(it->first.size() + kEntryBytes, it->second.Size());
            // The clamp keeps size at sizeof(Value) or more, even if the old entry now measures
            // more than when it was counted, as a nested map that has grown since does.
            size -= std::min(size - sizeof(Value), old);
            // Add reads v, so it runs before the move below. It can only raise the depth: putting
            // a number in place of a nested list leaves the depth as it was.
            Add(k, v);
            it->second = std::move(v);
            return;
        }
        Add(k, v);
        items.emplace(std::move(k), std::move(v));
    }
};

}  // namespace detail

Value::Value(List l) : v_(std::shared_ptr<const detail::ListBox>(std::make_shared<detail::ListBox>(std::move(l)))) {}
// Unlike the list and the record, the map is held through a pointer to non-const, which lets
// SetMapEntry change it in place.
Value::Value(Map m) : v_(std::make_shared<detail::MapBox>(std::move(m))) {}
Value::Value(Record r) : v_(std::shared_ptr<const Record>(std::make_shared<Record>(std::move(r)))) {}
Value::Value(std::shared_ptr<const Record> r) {
    // A null pointer is not stored, so that RecordRef has a record to dereference.
    if (r) v_ = std::move(r);
}
Value::Value(Time t) : v_(std::shared_ptr<const Time>(std::make_shared<Time>(std::move(t)))) {}
Value::Value(Function f) {
    if (f) v_ = std::move(f);
}
namespace {
// Being noreturn, it lets the accessors below end without a return value after calling it.
[[noreturn]] void WrongKind(const char* want, const Value& v) {
    common::ThrowPanic(fmt::format("tmpl::Value: {} asked of a value of type {}", want, v.TypeName()));
}
}  // namespace

bool Value::Bool() const {
    if (auto* p = std::get_if<bool>(&v_)) return *p;
    WrongKind("Bool", *this);
}
std::int64_t Value::Int() const {
    if (auto* p = std::get_if<std::int64_t>(&v_)) return *p;
    WrongKind("Int", *this);
}
// Does not convert: an Int value panics here, and Number is the accessor that takes both kinds.
double Value::Float() const {
    if (auto* p = std::get_if<double>(&v_)) return *p;
    WrongKind("Float", *this);
}
double Value::Number() const {
    if (auto* p = std::get_if<double>(&v_)) return *p;
    // Integers beyond 2^53 may lose their lowest digits in a double.
    if (auto* p = std::get_if<std::int64_t>(&v_)) return static_cast<double>(*p);
    WrongKind("Number", *this);
}
const std::string& Value::Text() const {
    if (auto* p = std::get_if<std::string>(&v_)) return *p;
    WrongKind("Text", *this);
}
const List& Value::ListRef() const {
    if (auto* p = std::get_if<std::shared_ptr<const detail::ListBox>>(&v_)) return (*p)->items;
    WrongKind("List", *this);
}
const Map& Value::MapRef() const {
    if (auto* p = std::get_if<std::shared_ptr<detail::MapBox>>(&v_)) return (*p)->items;
    WrongKind("Map", *this);
}
// Const because the value's own pointer stays the same. The entry goes into the shared box, so the
// other values that hold this map see it too.
void Value::SetMapEntry(std::string key, Value v) const {
    if (auto* p = std::get_if<std::shared_ptr<detail::MapBox>>(&v_)) return (*p)->Set(std::move(key), std::move(v));
    WrongKind("Map", *this);
}
const Record& Value::RecordRef() const {
    if (auto* p = std::get_if<std::shared_ptr<const Record>>(&v_)) return **p;
    WrongKind("Record", *this);
}
const Time& Value::TimeRef() const {
    if (auto* p = std::get_if<std::shared_ptr<const Time>>(&v_)) return **p;
    WrongKind("Time", *this);
}
const Function& Value::Func() const {
    if (auto* p = std::get_if<Function>(&v_)) return *p;
    WrongKind("Func", *this);
}

std::string Value::TypeName() const {
    switch (kind()) {
        case Kind::Nil: return "<nil>";
        case Kind::Bool: return "bool";
        case Kind::Int: return "int";
        case Kind::Float: return "float64";
        case Kind::Text: return "string";
        case Kind::List: return "[]interface {}";
        case Kind::Map: return "map[string]interface {}";
        // A record answers with the type name it was given, while the other kinds have fixed
        // names.
        case Kind::Record: return RecordRef().TypeName();
        case Kind::Time: return "time.Time";
        case Kind::Func: return "func";
    }
    return "?";
}

std::string_view Value::KindName() const {
    switch (kind()) {
        case Kind::Nil: return "invalid";
        case Kind::Bool: return "bool";
        case Kind::Int: return "int";
        case Kind::Float: return "float64";
        case Kind::Text: return "string";
        case Kind::List: return "slice";
        case Kind::Map: return "map";
        case Kind::Record: return "struct";
        // Times are a kind of their own here but report "struct", which is what time.Time is in
        // Go.
        case Kind::Time: return "struct";
        case Kind::Func: return "func";
    }
    return "?";
}

std::uint32_t Value::Depth() const {
    switch (kind()) {
        case Kind::List: return std::get<std::shared_ptr<const detail::ListBox>>(v_)->depth;
        case Kind::Map: return std::get<std::shared_ptr<detail::MapBox>>(v_)->depth;
        case Kind::Record: return RecordRef().Depth();
        // Scalars, texts, times and functions do not nest, so a container holding nothing else has
        // depth 1.
        default: return 0;
    }
}

// An estimate of the bytes held, built from the stored figures of the containers; each place that
// holds a shared value counts it in full.
std::uint64_t Value::Size() const {
    switch (kind()) {
        case Kind::Text: return sizeof(Value) + Text().size();
        case Kind::List: return std::get<std::shared_ptr<const detail::ListBox>>(v_)->size;
        case Kind::Map: return std::get<std::shared_ptr<detail::MapBox>>(v_)->size;
        case Kind::Record: return RecordRef().Size();
        default: return sizeof(Value);
    }
}

bool Value::Truth() const {
    switch (kind()) {
        case Kind::Nil: return false;
        case Kind::Bool: return Bool();
        case Kind::Int: return Int() != 0;
        // NaN counts as true, since it compares unequal to 0.
        case Kind::Float: return Float() != 0;
        case Kind::Text: return !Text().empty();
        case Kind::List: return !ListRef().empty();
        case Kind::Map: return !MapRef().empty();
        // These are true whatever they hold, even a record without members.
        case Kind::Record:
        case Kind::Time:
        case Kind::Func: return true;
    }
    return false;
}

namespace {

// Compares the scalars and the shapes of a and b; the element pairs still to compare go
// onto todo.
bool EqualShallow(const Value& a, const Value& b, std::vector<std::pair<const Value*, const Value*>>& todo) {
    // Kinds are not converted, so the int 1 and the float 1.0 are unequal.
    if (a.kind() != b.kind()) return false;
    using K = Value::Kind;
    switch (a.kind()) {
        case K::Nil: return true;
        case K::Bool: return a.Bool() == b.Bool();
        case K::Int: return a.Int() == b.Int();
        case K::Float: return a.Float() == b.Float();
        case K::Text: return a.Text() == b.Text();
        case K::List: {
            const List& x = a.ListRef();
            const List& y = b.ListRef();
            // The same list equals itself without a look at its elements, even if one of them is
            // NaN, which is unequal to itself when compared directly.
            if (&x == &y) return true;
            if (x.size() != y.size()) return false;
            // The pointers lead into the two lists, which must stay unchanged until the comparison
            // ends.
            for (std::size_t i = 0; i < x.size(); ++i) todo.emplace_back(&x[i], &y[i]);
            return true;
        }
        case K::Map: {
            const Map& x = a.MapRef();
            const Map& y = b.MapRef();
            if (&x == &y) return true;
            if (x.size() != y.size()) return false;
            // Walking both maps in step relies on equal sets of keys coming out in the same order.
            for (auto i = x.begin(), j = y.begin(); i != x.end(); ++i, ++j) {
                if (i->first != j->first) return false;
                todo.emplace_back(&i->second, &j->second);
            }
            return true;
        }
        case K::Record: {
            const Record& x = a.RecordRef();
            const Record& y = b.RecordRef();
            if (&x == &y) return true;
            // Members are compared by position, so two records with the same fields added in a
            // different order are unequal.
            if (x.TypeName() != y.TypeName() || x.Members().size() != y.Members().size()) return false;
            for (std::size_t i = 0; i < x.Members().size(); ++i) {
                const auto& m = x.Members()[i];
                const auto& n = y.Members()[i];
                if (m.name != n.name || m.IsMethod() != n.IsMethod()) return false;
                if (m.IsMethod()) {
                    if (!(m.method == n.method)) return false;
                } else {
                    todo.emplace_back(&m.value, &n.value);
                }
            }
            return true;
        }
        case K::Time: {
            const Time& x = a.TimeRef();
            const Time& y = b.TimeRef();
            // Stricter than comparing instants: the same moment in two zones is unequal.
            return x.sec == y.sec && x.nsec == y.nsec && x.offset == y.offset && x.zone == y.zone;
        }
        case K::Func: return a.Func() == b.Func();
    }
    return false;
}

}  // namespace

bool operator==(const Value& a, const Value& b) {
    // An explicit stack: values may nest deeper than the call stack allows.
    std::vector<std::pair<const Value*, const Value*>> todo;
    todo.emplace_back(&a, &b);
    while (!todo.empty()) {
        auto [x, y] = todo.back();
        todo.pop_back();
        if (!EqualShallow(*x, *y, todo)) return false;
    }
    return true;
}

// ---- Record -------------------------------------------------------------------------

void Record::Note(const Value& v) {
    // A record is one level deeper than its deepest field, as with the list and map boxes.
    depth_ = std::max(depth_, v.Depth() + 1);
    size_ = detail::AddSize(size_, v.Size());
}
Record& Record::Field(std::string name, Value v) & {
    // Has to read v before it is moved into the member.
    Note(v);
    members_.push_back(Member{std::move(name), std::move(v), Function()});
    return *this;
}
// The overload for temporaries returns an rvalue, so a chain of calls begun on a temporary ends in
// a move and not a copy.
Record&& Record::Field(std::string name, Value v) && {
    Note(v);
    members_.push_back(Member{std::move(name), std::move(v), Function()});
    return std::move(*this);
}
Record& Record::Method(std::string name, Function f) & {
    // Methods carry an empty value and are not passed to Note, so they add nothing to depth or
    // size.
    members_.push_back(Member{std::move(name), Value(), std::move(f)});
    return *this;
}
Record&& Record::Method(std::string name, Function f) && {
    members_.push_back(Member{std::move(name), Value(), std::move(f)});
    return std::move(*this);
}

// Searches in the order of adding, so the first of two members with the same name wins. The
// pointer is good only until another member is added.
const Record::Member* Record::Find(std::string_view name) const {
    for (const auto& m : members_)
        if (m.name == name) return &m;
    return nullptr;
}

}  // namespace zevo::tmpl
