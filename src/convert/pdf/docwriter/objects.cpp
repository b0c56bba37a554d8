/*
 * Turns PDF values into their file syntax at the end of a caller's buffer. Object::writePDF
 * dispatches on the kind of value held, passes reals, names and byte strings to the Append
 * functions, and calls itself for the items of arrays and dictionaries. The buffer may already
 * hold earlier output, so trimming must stop where the current value starts. UTF16TextString
 * writes no syntax itself: it prepares bytes that AppendHexString turns into digits once the
 * string is written.
 */
#include "convert/pdf/docwriter/objects.h"

#include <cmath>
#include <iterator>

#include <fmt/format.h>

#include "common/panic.h"
#include "common/utf8.h"

namespace zevo::convert::pdf::docwriter {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

// '#' is escaped too, or a literal one would read as the start of an escape: "A B#" is written
// "/A#20B#23".
bool NameByteEscaped(unsigned char b) {
    if (b < 0x21 || b > 0x7E) return true;
    switch (b) {
        case '#': case '%': case '(': case ')': case '/': case '<': case '>': case '[': case ']': case '{': case '}':
            return true;
        default:
            return false;
    }
}

void AppendUTF16Unit(std::string& out, char32_t unit) {
    out += static_cast<char>((unit >> 8) & 0xFF);
    out += static_cast<char>(unit & 0xFF);
}

}  // namespace

// The wrapped container is const and shared by all copies of the handle, so it can't change
// afterwards. A value therefore can't come to contain itself, and the recursion in writePDF ends.
Object::Object(Array v) : v_(std::make_shared<const Array>(std::move(v))) {}
Object::Object(Dict v) : v_(std::make_shared<const Dict>(std::move(v))) {}

const Array* Object::AsArray() const {
    const auto* p = std::get_if<std::shared_ptr<const Array>>(&v_);
    return p != nullptr ? p->get() : nullptr;
}

const Dict* Object::AsDict() const {
    const auto* p = std::get_if<std::shared_ptr<const Dict>>(&v_);
    return p != nullptr ? p->get() : nullptr;
}

// The pointer leads into the map node: it stays valid while other keys are added, and a later Set
// of the same key changes what it points to.
const Object* Dict::Find(std::string_view key) const {
    auto it = Entries.find(key);
    return it == Entries.end() ? nullptr : &it->second;
}

void AppendNumber(std::string& buf, double n) {
    if (!std::isfinite(n)) common::ThrowPanic(fmt::format("pdf number is not finite: {}", n));
    const std::size_t start = buf.size();
    fmt::format_to(std::back_inserter(buf), "{:.4f}", n);
    // "{:.4f}" always writes a point: drop trailing zeros, then the point.
    std::size_t end = buf.size();
    while (buf[end - 1] == '0') --end;
    // The zeros stop at the point, so those of the whole part survive: 100 goes from "100.0000"
    // through "100." to "100", and 12.5 ends as "12.5".
    if (buf[end - 1] == '.') --end;
    buf.resize(end);
    // A small negative value rounds to zero but keeps its sign: -0.00001 gives "-0.0000", then
    // "-0".
    if (buf.size() - start == 2 && buf[start] == '-' && buf[start + 1] == '0') {
        buf.resize(start);
        buf += '0';
    }
}

std::string FormatNumber(double n) {
    std::string out;
    AppendNumber(out, n);
    return out;
}

void AppendName(std::string& buf, std::string_view name) {
    buf += '/';
    for (char ch : name) {
        // Without the cast, a byte above 127 could be negative where char is signed, and would
        // index before the digit table.
        auto b = static_cast<unsigned char>(ch);
        if (NameByteEscaped(b)) {
            buf += '#';
            buf += kHexDigits[b >> 4];
            buf += kHexDigits[b & 0x0F];
        } else {
            buf += ch;
        }
    }
}

void AppendHexString(std::string& buf, std::string_view bytes) {
    buf.reserve(buf.size() + 2 * bytes.size() + 2);
    buf += '<';
    for (char ch : bytes) {
        auto b = static_cast<unsigned char>(ch);
        buf += kHexDigits[b >> 4];
        buf += kHexDigits[b & 0x0F];
    }
    buf += '>';
}

HexString UTF16TextString(std::string_view s) {
    HexString out;
    // Two bytes out per byte in is enough: a four-byte UTF-8 sequence becomes a four-byte
    // surrogate pair, and shorter ones become two bytes.
    out.Bytes.reserve(2 + 2 * s.size());
    out.Bytes += '\xFE';
    out.Bytes += '\xFF';
    for (std::size_t i = 0, size = 0; i < s.size(); i += size) {
        char32_t r = common::utf8::Decode(s, i, size);
        if (r >= 0x10000) {
            // U+1F600 leaves 0xF600 here: its upper bits 0x3D give D83D, its low ten bits 0x200
            // give DE00.
            r -= 0x10000;
            AppendUTF16Unit(out.Bytes, 0xD800 + (r >> 10));
            AppendUTF16Unit(out.Bytes, 0xDC00 + (r & 0x3FF));
        } else {
            AppendUTF16Unit(out.Bytes, r);
        }
    }
    return out;
}

void Object::writePDF(std::string& buf) const {
    struct Writer {
        std::string& buf;
        void operator()(std::monostate) const { buf += "null"; }
        void operator()(const Number& n) const { AppendNumber(buf, n.Value); }
        void operator()(const Integer& n) const { fmt::format_to(std::back_inserter(buf), "{}", n.Value); }
        void operator()(const Name& n) const { AppendName(buf, n.Value); }
        void operator()(const HexString& s) const { AppendHexString(buf, s.Bytes); }
        void operator()(const Ref& r) const {
            fmt::format_to(std::back_inserter(buf), "{} {} R", r.ObjectNumber, r.Generation);
        }
        void operator()(const std::shared_ptr<const Array>& a) const {
            buf += '[';
            bool first = true;
            for (const Object& item : a->Items) {
                if (!first) buf += ' ';
                first = false;
                item.writePDF(buf);
            }
            buf += ']';
        }
        void operator()(const std::shared_ptr<const Dict>& d) const {
            buf += "<<";
            for (const auto& [key, value] : d->Entries) {
                buf += ' ';
                AppendName(buf, key);
                buf += ' ';
                value.writePDF(buf);
            }
            buf += " >>";
        }
    };
    std::visit(Writer{buf}, v_);
}

std::string Format(const Object& obj) {
    std::string out;
    obj.writePDF(out);
    return out;
}

}  // namespace zevo::convert::pdf::docwriter
