// A streaming writer of Amazon Ion 1.0 binary: the version marker, then values. Symbols,
// field names and annotations are given by symbol id and written as they are; the
// writer keeps no symbol table of its own (a local table is written as a value with
// WriteLocalSymbolTable). Containers are closed in one pass: their contents go into
// one buffer and each header is spliced in when the output is taken, so nothing is
// moved while values are written.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "convert/kfx/ion/decimal.h"

namespace zevo::convert::kfx::ion {

// The binary version marker E0 01 00 EA.
inline constexpr std::string_view kBVM{"\xE0\x01\x00\xEA", 4};

// True when bytes start with the version marker.
inline bool HasBVM(std::string_view bytes) { return bytes.substr(0, kBVM.size()) == kBVM; }

// The bytes Writer gives single values, for a caller that knows the lengths of its
// containers ahead and writes a value straight into its destination. Each EncodeX
// writes at out and returns the end of what it wrote; a null, bool, int, float, decimal
// or symbol id takes at most kMaxScalarSize bytes, a type descriptor with its length at
// most kMaxTypedLengthSize.
inline constexpr std::size_t kMaxScalarSize = 32, kMaxTypedLengthSize = 11;
inline constexpr std::uint8_t kTypeString = 0x80, kTypeBlob = 0xA0, kTypeList = 0xB0, kTypeStruct = 0xD0;
char* EncodeNull(char* out);
char* EncodeBool(char* out, bool v);
char* EncodeInt(char* out, std::int64_t v);
char* EncodeFloat(char* out, double v);
char* EncodeDecimal(char* out, const Decimal& d);
char* EncodeSymbolID(char* out, std::uint64_t sid);
// A field name (a VarUInt).
char* EncodeVarUInt(char* out, std::uint64_t v);
// The descriptor of a value of type with length bytes after it (a string, a blob, a
// list or a struct), its length included.
char* EncodeTypedLength(char* out, std::uint8_t type, std::size_t length);
std::size_t VarUIntSize(std::uint64_t v);
inline std::size_t TypedLengthSize(std::size_t length) { return length < 14 ? 1 : 1 + VarUIntSize(length); }
// A symbol slot is a descriptor and two bytes, a field slot two bytes (see Writer).
inline constexpr std::size_t kSymbolSlotSize = 3, kFieldSlotSize = 2;
char* EncodeSymbolSlot(char* out);
char* EncodeFieldSlot(char* out);

class Writer {
public:
    // A writer whose output starts with the version marker (without one: a value
    // stream to embed after a marker written elsewhere).
    explicit Writer(bool version_marker = true);

    // Scalars. Integers never take the negative-zero form; floats the shortest exact
    // form (empty for +0, 32 bits when the double survives the round trip, else 64).
    void WriteNull();
    void WriteBool(bool v);
    void WriteInt(std::int64_t v);
    void WriteFloat(double v);
    void WriteDecimal(const Decimal& d);
    void WriteString(std::string_view s);
    void WriteSymbolID(std::int64_t sid);
    void WriteBlob(std::string_view bytes);
    // A scalar given as its Ion bytes, written as they are.
    void WriteEncoded(std::string_view value);

    void BeginList();
    void EndList();
    void BeginStruct();
    void EndStruct();

    // The name of the next field of the innermost struct.
    void WriteSymbolField(std::int64_t sid);
    // An annotation on the next value (several may be given, in order).
    void WriteAnnotation(std::int64_t sid);

    // A field name followed by an integer or a string.
    void WriteIntField(std::int64_t sid, std::int64_t v) {
        WriteSymbolField(sid);
        WriteInt(v);
    }
    void WriteStringField(std::int64_t sid, std::string_view s) {
        WriteSymbolField(sid);
        WriteString(s);
    }

    // A symbol value or a field name of two bytes whose id is set once the output is
    // taken, with PatchSymbolSlot or PatchFieldSlot: a value slot takes any id from
    // kMinSymbolSlot to kMaxSymbolSlot, a field slot any from kMinFieldSlot to
    // kMaxFieldSlot.
    void WriteSymbolSlot();
    void WriteFieldSlot();
    static constexpr std::int64_t kMinSymbolSlot = 256, kMaxSymbolSlot = 65535;
    static constexpr std::int64_t kMinFieldSlot = 128, kMaxFieldSlot = 16383;
    static void PatchSymbolSlot(char* at, std::uint16_t id) {
        at[0] = char(id >> 8);
        at[1] = char(id & 0xFF);
    }
    static void PatchFieldSlot(char* at, std::uint16_t id) {
        at[0] = char((id >> 7) & 0x7F);
        at[1] = char((id & 0x7F) | 0x80);
    }

    // Appends everything written to out and empties the writer for the next document
    // (its buffers keep their capacity unless it is very large). Fails on misuse (a
    // field without a name, an unclosed container, a dangling annotation); nothing is
    // appended then.
    common::Status FinishTo(std::string& out);
    // FinishTo that also appends to slots where each slot's two bytes lie in out, in the
    // order the slots were written.
    common::Status FinishTo(std::string& out, std::vector<std::size_t>& slots);
    // The number of bytes FinishTo would append.
    std::size_t PendingSize() const {
        return (version_marker_ ? kBVM.size() : 0) + raw_.size() + header_bytes_.size();
    }
    // FinishTo into a new text; failures read "finish ion writer: <cause>".
    common::Result<std::string> Bytes();

    // Drops everything written and any error.
    void Reset();

private:
    enum class Frame : std::uint8_t { List, Struct, Annotation };
    struct Open {
        Frame kind;
        std::size_t raw_start;   // offset in raw_ where the contents begin
        std::size_t virt_start;  // header bytes already spliced before that point
        std::size_t slot;        // index of the header slot in headers_
        bool annotated;          // an annotation wrapper encloses this container
    };
    // A header to splice into the raw bytes before offset `at` (slots are handed out in
    // the order containers begin, which is the order of their positions). Its length is
    // read from its bytes: a descriptor, and a length after it when its low nibble is 14.
    struct Header {
        std::uint32_t at = 0;
        std::uint32_t offset = 0;  // into header_bytes_
    };
    std::size_t HeaderLength(const Header& h) const;
    void AddHeader();  // a header slot at the end of raw_

    common::Status Finish(std::string& out, std::vector<std::size_t>* slots);
    bool FieldNameAllowed(std::int64_t sid);
    void BeginValue();  // field-name and annotation bookkeeping before any value
    void EndValue();    // closes an annotation wrapper of a scalar
    void Begin(Frame kind);
    void End(Frame kind);
    void Fail(std::string message);
    void CloseHeader(const Open& open, std::uint8_t type);
    void WriteTypedLength(std::uint8_t type, std::size_t length);  // into raw_
    template <typename Encode>
    void Put(Encode encode);  // a scalar's bytes into raw_
    void WriteBytes(std::uint8_t type, std::string_view bytes);     // a string or a blob

    std::string raw_;
    std::string header_bytes_;
    std::vector<Header> headers_;
    std::vector<Open> stack_;
    std::vector<std::int64_t> annotations_;  // pending, for the next value
    std::vector<std::size_t> slots_;         // offsets in raw_ of the slots' bytes
    std::size_t spliced_ = 0;                // total header bytes of the closed slots
    bool field_named_ = false;               // a field name waits for its value
    bool version_marker_;
    std::string error_;
};

}  // namespace zevo::convert::kfx::ion
