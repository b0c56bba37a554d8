/*
 * Implements the template language's built-in functions over Value arguments, plus three text
 * escapers. CallBuiltin is the way in: it picks the helper, passes the arguments on and wraps a
 * plain result in a Value, while a helper's failure comes back as the error. The argument count is
 * not checked here, so a caller has to apply ArityOf and BuiltinParam first; args[0] and args[1]
 * are read without a test. The six comparisons rest on two helpers, Eq and Lt, with Ne, Ge and Gt
 * formed by negation.
 */
#include "tmpl/builtins.h"

#include <fmt/format.h>

#include "common/strings.h"
#include "common/utf8.h"
#include "tmpl/print.h"

namespace zevo::tmpl::detail {

namespace utf8 = common::utf8;
using common::Fail;
using common::Failf;

// The pair is the least number of arguments and whether more may follow: Slice needs its item and
// takes further indexes, while Not takes exactly one.
BuiltinArity ArityOf(Builtin b) {
    switch (b) {
        case Builtin::And:
        case Builtin::Or:
        case Builtin::Index:
        case Builtin::Slice:
        case Builtin::Printf:
        case Builtin::Eq:
        case Builtin::Call: return {1, true};
        case Builtin::Not:
        case Builtin::Len: return {1, false};
        case Builtin::Ne:
        case Builtin::Lt:
        case Builtin::Le:
        case Builtin::Gt:
        case Builtin::Ge: return {2, false};
        case Builtin::Print:
        case Builtin::Println:
        case Builtin::Html:
        case Builtin::Js:
        case Builtin::Urlquery:
        case Builtin::None: return {0, true};
    }
    return {0, true};
}

// CallBuiltin reads the format with Text() and no kind test, so it has to be a text by then.
Param BuiltinParam(Builtin b, std::size_t i) {
    return (b == Builtin::Printf && i == 0) ? Param::Text : Param::Any;
}

namespace {

// ---- Comparison ----

enum class BasicKind { Invalid, Bool, Int, Float, String };

// Nil, lists, maps, records and functions all count as Invalid here, so Eq has to tell them apart
// itself and Lt refuses them.
BasicKind BasicOf(const Value& v) {
    switch (v.kind()) {
        case Value::Kind::Bool: return BasicKind::Bool;
        case Value::Kind::Int: return BasicKind::Int;
        case Value::Kind::Float: return BasicKind::Float;
        case Value::Kind::Text: return BasicKind::String;
        default: return BasicKind::Invalid;
    }
}

bool Comparable(const Value& v) {
    switch (v.kind()) {
        case Value::Kind::List:
        case Value::Kind::Map:
        case Value::Kind::Func: return false;
        case Value::Kind::Record:
            for (const auto& m : v.RecordRef().Members())
                if (!m.IsMethod() && !Comparable(m.value)) return false;
            return true;
        default: return true;
    }
}

// Compares a with the values of rest in turn and is true at the first match, so 'eq 1 1 "x"' is
// true while 'eq 1 "x" 1' fails on the types before it reaches the match.
Result<bool> Eq(const Value& a, Args rest) {
    if (rest.empty()) return Failf("missing argument for comparison");
    BasicKind k1 = BasicOf(a);
    for (const Value& b : rest) {
        BasicKind k2 = BasicOf(b);
        bool truth = false;
        if (k1 != k2) {
            // Nil against a basic value is merely unequal. Two different kinds without a nil are
            // an error, so comparing 1 with 1.0 fails instead of giving false.
            if (!a.IsNil() && !b.IsNil()) return Failf("incompatible types for comparison");
        } else {
            switch (k1) {
                case BasicKind::Bool: truth = a.Bool() == b.Bool(); break;
                case BasicKind::Int: truth = a.Int() == b.Int(); break;
                case BasicKind::Float: truth = a.Float() == b.Float(); break;
                case BasicKind::String: truth = a.Text() == b.Text(); break;
                case BasicKind::Invalid:
                    // Must come before the type tests, which would turn nil against a list into an
                    // error; here it is just false, and nil against nil is true.
                    if (a.IsNil() || b.IsNil()) {
                        truth = a.IsNil() == b.IsNil();
                    } else if (a.kind() != b.kind() || a.TypeName() != b.TypeName()) {
                        return Failf("non-comparable types {}: {}, {}: {}", FormatValue(a), a.TypeName(), b.TypeName(),
                                     FormatValue(b));
                    } else if (!Comparable(b) || !Comparable(a)) {
                        return Failf("non-comparable type {}: {}", FormatValue(b), b.TypeName());
                    } else {
                        truth = a == b;
                    }
                    break;
            }
        }
        if (truth) return true;
    }
    return false;
}

// Booleans have a basic kind but no order, so two of them reach the default and fail.
Result<bool> Lt(const Value& a, const Value& b) {
    BasicKind k1 = BasicOf(a);
    BasicKind k2 = BasicOf(b);
    if (k1 == BasicKind::Invalid || k2 == BasicKind::Invalid) return Failf("invalid type for comparison");
    if (k1 != k2) return Failf("incompatible types for comparison");
    switch (k1) {
        case BasicKind::Int: return a.Int() < b.Int();
        case BasicKind::Float: return a.Float() < b.Float();
        case BasicKind::String: return a.Text() < b.Text();
        default: return Failf("invalid type for comparison");
    }
}

// Equality is only asked when Lt succeeded with false: for 2 <= 2, Lt gives false and Eq then
// true. An error from Lt is returned as it is.
Result<bool> Le(const Value& a, const Value& b) {
    auto lt = Lt(a, b);
    if (!lt || *lt) return lt;
    Value one[] = {b};
    return Eq(a, one);
}

// ---- Indexing ----

Result<std::size_t> IndexArg(const Value& index, std::size_t cap) {
    if (index.IsNil()) return Failf("cannot index slice/array with nil");
    if (!index.IsInt()) return Failf("cannot index slice/array with type {}", index.TypeName());
    std::int64_t x = index.Int();
    // x equal to cap passes here, because a slice bound may sit at the end; Index rejects it with
    // a test of its own. For 'abc', 3 is a bound but not an index.
    if (x < 0 || static_cast<std::uint64_t>(x) > cap) return Failf("index out of range: {}", x);
    return static_cast<std::size_t>(x);
}

// Each further argument indexes the result of the one before: 'index m "a" 2' takes the entry "a"
// of m and then its element 2. Without further arguments the item itself comes back.
Result<Value> Index(Args args) {
    Value item = args[0];
    if (item.IsNil()) return Failf("index of untyped nil");
    for (const Value& index : args.subspan(1)) {
        if (item.IsNil()) return Failf("index of nil pointer");
        if (item.IsList() || item.IsText()) {
            std::size_t len = item.IsList() ? item.ListRef().size() : item.Text().size();
            auto x = IndexArg(index, len);
            if (!x) return Fail(x.error());
            if (*x >= len) return Failf("index out of range: {}", *x);
            if (item.IsList()) {
                // Copied out first, because the element lives inside the list that item holds and
                // item is about to be overwritten.
                Value next = item.ListRef()[*x];
                item = std::move(next);
            } else {
                // Indexing a text gives a byte as a number, 'abc' at 1 being 98; the cast to
                // unsigned char keeps bytes from 0x80 up positive.
                item = Value(static_cast<std::int64_t>(static_cast<unsigned char>(item.Text()[*x])));
            }
        } else if (item.IsMap()) {
            if (index.IsNil()) return Failf("value is nil; should be of type string");
            if (!index.IsText()) return Failf("value has type {}; should be string", index.TypeName());
            const Map& m = item.MapRef();
            auto it = m.find(index.Text());
            Value next = it == m.end() ? Value() : it->second;
            item = std::move(next);
        } else {
            return Failf("can't index item of type {}", item.TypeName());
        }
    }
    return item;
}

Result<Value> Slice(Args args) {
    const Value& item = args[0];
    if (item.IsNil()) return Failf("slice of untyped nil");
    Args indexes = args.subspan(1);
    if (indexes.size() > 3) return Failf("too many slice indexes: {}", indexes.size());
    std::size_t cap;
    if (item.IsText()) {
        if (indexes.size() == 3) return Failf("cannot 3-index slice a string");
        cap = item.Text().size();
    } else if (item.IsList()) {
        cap = item.ListRef().size();
    } else {
        return Failf("can't slice item of type {}", item.TypeName());
    }
    // Defaults for indexes left out: 'abcdef' with only 2 gives {2, 6, 6}, thus 'cdef'; with 1 and
    // 3 it gives {1, 3, 6}, thus 'bc'.
    std::size_t idx[3] = {0, cap, cap};
    for (std::size_t i = 0; i < indexes.size(); ++i) {
        auto x = IndexArg(indexes[i], cap);
        if (!x) return Fail(x.error());
        idx[i] = *x;
    }
    if (idx[0] > idx[1]) return Failf("invalid slice index: {} > {}", idx[0], idx[1]);
    // The third index is checked but does not affect the result, which is a new list.
    if (indexes.size() == 3 && idx[1] > idx[2]) return Failf("invalid slice index: {} > {}", idx[1], idx[2]);
    if (item.IsText()) return Value(item.Text().substr(idx[0], idx[1] - idx[0]));
    const List& l = item.ListRef();
    return Value(List(l.begin() + static_cast<std::ptrdiff_t>(idx[0]), l.begin() + static_cast<std::ptrdiff_t>(idx[1])));
}

Result<Value> Len(const Value& v) {
    switch (v.kind()) {
        // Counts bytes, so 'é' has length 2, in step with the byte offsets of Index and Slice.
        case Value::Kind::Text: return Value(static_cast<std::int64_t>(v.Text().size()));
        case Value::Kind::List: return Value(static_cast<std::int64_t>(v.ListRef().size()));
        case Value::Kind::Map: return Value(static_cast<std::int64_t>(v.MapRef().size()));
        case Value::Kind::Nil: return Failf("len of nil");
        default: return Failf("len of type {}", v.TypeName());
    }
}

// The text the escapers work on: a single text as it is, otherwise the values printed
// together (nil as "<no value>").
std::string EscaperInput(Args args) {
    if (args.size() == 1 && args[0].IsText()) return args[0].Text();
    std::vector<Value> vals(args.begin(), args.end());
    for (Value& v : vals)
        if (v.IsNil()) v = Value("<no value>");
    return Sprint(vals);
}

}  // namespace

std::string HTMLEscape(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    // Working byte by byte is enough: the characters replaced are ASCII, and their values do not
    // occur inside a longer UTF-8 sequence.
    for (char c : s) {
        switch (c) {
            case '"': out += "&#34;"; break;
            case '\'': out += "&#39;"; break;
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '\0': out += "\xEF\xBF\xBD"; break;
            default: out += c;
        }
    }
    return out;
}

std::string JSEscape(std::string_view s) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            switch (c) {
                case '\\': out += "\\\\"; break;
                case '\'': out += "\\'"; break;
                case '"': out += "\\\""; break;
                case '<': out += "\\u003C"; break;
                case '>': out += "\\u003E"; break;
                case '&': out += "\\u0026"; break;
                case '=': out += "\\u003D"; break;
                default:
                    if (c < ' ') {
                        out += "\\u00";
                        out += kHex[c >> 4];
                        out += kHex[c & 0xF];
                    } else {
                        out += static_cast<char>(c);
                    }
            }
            ++i;
            continue;
        }
        // size tells how many bytes the decoded character took, so a printable one is copied whole
        // and i moves past all of it.
        std::size_t size;
        char32_t r = utf8::Decode(s, i, size);
        if (common::IsPrint(r)) {
            out.append(s.substr(i, size));
        } else {
            out += fmt::format("\\u{:04X}", static_cast<std::uint32_t>(r));
        }
        i += size;
    }
    return out;
}

// A space turns into '+', so a real plus must be coded, as %2B. Characters beyond ASCII go byte by
// byte: 'é' gives %C3%A9.
std::string QueryEscape(std::string_view s) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(s.size());
    for (char ch : s) {
        auto c = static_cast<unsigned char>(ch);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
            c == '.' || c == '~') {
            out += ch;
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        }
    }
    return out;
}

Result<Value> CallBuiltin(Builtin b, Args args) {
    switch (b) {
        case Builtin::Not: return Value(!args[0].Truth());
        case Builtin::Len: return Len(args[0]);
        case Builtin::Index: return Index(args);
        case Builtin::Slice: return Slice(args);
        case Builtin::Print: return Value(Sprint(args));
        case Builtin::Printf: return Value(Sprintf(args[0].Text(), args.subspan(1)));
        case Builtin::Println: return Value(Sprintln(args));
        case Builtin::Eq: {
            auto r = Eq(args[0], args.subspan(1));
            if (!r) return Fail(r.error());
            return Value(*r);
        }
        case Builtin::Ne: {
            auto r = Eq(args[0], args.subspan(1));
            if (!r) return Fail(r.error());
            return Value(!*r);
        }
        // One Lt serves both: ge is its negation, so 'ge 3 3' finds 3 < 3 false and gives true. An
        // error leaves before the negation.
        case Builtin::Lt:
        case Builtin::Ge: {
            auto r = Lt(args[0], args[1]);
            if (!r) return Fail(r.error());
            return Value(b == Builtin::Lt ? *r : !*r);
        }
        case Builtin::Le:
        case Builtin::Gt: {
            auto r = Le(args[0], args[1]);
            if (!r) return Fail(r.error());
            return Value(b == Builtin::Le ? *r : !*r);
        }
        case Builtin::Html: return Value(HTMLEscape(EscaperInput(args)));
        case Builtin::Js: return Value(JSEscape(EscaperInput(args)));
        case Builtin::Urlquery: return Value(QueryEscape(EscaperInput(args)));
        case Builtin::Call: {
            const Value& fn = args[0];
            if (fn.IsNil()) return Failf("call of nil");
            if (!fn.IsFunc()) return Failf("non-function of type {}", fn.TypeName());
            return fn.Func().Call(args.subspan(1));
        }
        // These have no work here and end in the error below, so a caller has to deal with And and
        // Or before it gets to this function.
        case Builtin::And:
        case Builtin::Or:
        case Builtin::None: break;
    }
    return Failf("internal error: builtin called directly");
}

}  // namespace zevo::tmpl::detail
