// PDF values: numbers, integers, names, hexadecimal strings, arrays, dictionaries and
// indirect references, each written in the one syntax the writer uses everywhere.
//
// Object is a small value handle: copying it is cheap (arrays and dictionaries are
// shared once wrapped), and a default-constructed Object is the missing value, written
// "null". Arrays and dictionaries are built as plain values and wrapped when they are
// put into another value.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace zevo::convert::pdf::docwriter {

// A real number, written by FormatNumber.
struct Number {
    double Value = 0;
};

// A signed integer, written in decimal.
struct Integer {
    std::int64_t Value = 0;
};

// A name, written "/" and the name with #XX escapes.
struct Name {
    std::string Value;
};

// Bytes, written "<" and two upper-case hexadecimal digits a byte, then ">".
struct HexString {
    std::string Bytes;
};

// An indirect reference "n g R".
struct Ref {
    std::int64_t ObjectNumber = 0;
    std::int64_t Generation = 0;
};

struct Array;
struct Dict;

class Object {
public:
    // The missing value ("null").
    Object() = default;
    Object(Number v) : v_(v) {}             // NOLINT: values convert implicitly
    Object(Integer v) : v_(v) {}            // NOLINT
    Object(Name v) : v_(std::move(v)) {}    // NOLINT
    Object(HexString v) : v_(std::move(v)) {}  // NOLINT
    Object(Ref v) : v_(v) {}                // NOLINT
    Object(Array v);                        // NOLINT
    Object(Dict v);                         // NOLINT

    // Appends the value's syntax to buf.
    void writePDF(std::string& buf) const;

    bool IsNull() const { return std::holds_alternative<std::monostate>(v_); }
    // The value of that kind, or nullptr.
    const Number* AsNumber() const { return std::get_if<Number>(&v_); }
    const Integer* AsInteger() const { return std::get_if<Integer>(&v_); }
    const Name* AsName() const { return std::get_if<Name>(&v_); }
    const HexString* AsHexString() const { return std::get_if<HexString>(&v_); }
    const Ref* AsRef() const { return std::get_if<Ref>(&v_); }
    const Array* AsArray() const;
    const Dict* AsDict() const;

private:
    std::variant<std::monostate, Number, Integer, Name, HexString, Ref, std::shared_ptr<const Array>,
                 std::shared_ptr<const Dict>>
        v_;
};

// Written "[", the items separated by one space, "]".
struct Array {
    std::vector<Object> Items;

    Array() = default;
    Array(std::initializer_list<Object> items) : Items(items) {}
    explicit Array(std::vector<Object> items) : Items(std::move(items)) {}
};

// Written "<<", then for every key in ascending byte order a space, the key as a name,
// a space and the value, then " >>"; an empty dictionary is "<< >>".
struct Dict {
    std::map<std::string, Object, std::less<>> Entries;

    Dict() = default;
    Dict(std::initializer_list<std::pair<const std::string, Object>> entries) : Entries(entries) {}

    // Sets (or replaces) key.
    void Set(std::string key, Object value) { Entries.insert_or_assign(std::move(key), std::move(value)); }
    // The value of key, or nullptr.
    const Object* Find(std::string_view key) const;
};

// The text of a real number: fixed-point with 4 decimals (correctly rounded), trailing
// zeros and then a trailing point removed, "-0" written "0". A value that is not finite
// is a broken invariant (sources refuse such values): it panics.
std::string FormatNumber(double n);
// Appends FormatNumber(n) to buf.
void AppendNumber(std::string& buf, double n);

// The text of a name: "/" then every byte below 0x21 or above 0x7E and each of
// # % ( ) / < > [ ] { } as "#XX", every other byte unchanged.
void AppendName(std::string& buf, std::string_view name);
// Appends "<", two upper-case hexadecimal digits per byte, ">".
void AppendHexString(std::string& buf, std::string_view bytes);

// A PDF text string: the bytes FE FF, then the text in UTF-16 high byte first
// (surrogate pairs above U+FFFF, invalid UTF-8 as U+FFFD).
HexString UTF16TextString(std::string_view s);

// The syntax of one value, as writePDF appends it.
std::string Format(const Object& obj);

}  // namespace zevo::convert::pdf::docwriter
