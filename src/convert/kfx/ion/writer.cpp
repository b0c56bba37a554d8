/*
 * Encodes Ion binary either straight into a caller's buffer, through the free EncodeX functions,
 * or as a stream through Writer. Writer appends scalar bytes, field names and annotation ids to
 * raw_. A container or annotation wrapper has a length unknown until it closes, so it reserves an
 * entry in headers_ when it opens and gets its bytes in header_bytes_ when it closes. Finish then
 * merges the two buffers in one pass and turns slot offsets into output positions. Misuse is noted
 * in error_ while writing goes on, and Finish reports it.
 */
#include "convert/kfx/ion/writer.h"

#include <bit>
#include <cstring>

namespace zevo::convert::kfx::ion {
namespace {

// Type codes (high nibble of the descriptor byte).
constexpr std::uint8_t kNull = 0x0F, kBoolFalse = 0x10, kBoolTrue = 0x11, kPosInt = 0x20, kNegInt = 0x30,
                       kFloat = 0x40, kDecimal = 0x50, kSymbol = 0x70, kString = 0x80, kBlob = 0xA0, kList = 0xB0,
                       kStruct = 0xD0, kAnnotation = 0xE0;

// The big-endian bytes of v without leading zero bytes (none for 0).
int UIntBytes(std::uint64_t v, char* buf) {
    // Bits in use, rounded up to whole bytes: 300 needs 9 bits, (9 + 7) / 8 = 2 bytes, written 01
    // 2C.
    const int n = v == 0 ? 0 : (64 - std::countl_zero(v) + 7) / 8;
    for (int i = 0; i < n; ++i) buf[i] = char(v >> (8 * (n - 1 - i)));
    return n;
}

// A signed VarInt: magnitude in 7-bit groups, the sign in bit 6 of the first byte.
char* EncodeVarInt(char* out, std::int64_t v) {
    const bool negative = v < 0;
    // Negating in unsigned arithmetic also gives the magnitude of the lowest int64, whose signed
    // negation would overflow.
    std::uint64_t m = negative ? std::uint64_t(0) - std::uint64_t(v) : std::uint64_t(v);
    char buf[11];
    int n = 0;
    // Groups from the least significant end; the first (most significant) byte holds 6 bits.
    while (m >= 0x40) {
        // The loop runs down to 0x40, not 0x80, because the leading byte gives bit 6 to the sign.
        // So 64 does not fit one byte and becomes 00 C0.
        buf[n++] = char(m & 0x7F);
        m >>= 7;
    }
    buf[n++] = char(m | (negative ? 0x40 : 0));
    // The groups are stored in reverse, so buf[0] is the last byte to go out and carries the end
    // flag.
    buf[0] = char(std::uint8_t(buf[0]) | 0x80);
    while (n > 0) *out++ = buf[--n];
    return out;
}

void AppendVarUInt(std::string& out, std::uint64_t v) {
    char buf[10];
    out.append(buf, std::size_t(EncodeVarUInt(buf, v) - buf));
}

// The id a slot holds until it is patched: two bytes both as a value and as a field name.
constexpr std::uint16_t kSlotPlaceholder = 852;

}  // namespace

// v in 7-bit groups, most significant first, the last byte flagged.
char* EncodeVarUInt(char* out, std::uint64_t v) {
    char buf[10];
    int n = 0;
    // The body runs at least once, so 0 still gives a byte, 80. 852 is 6 * 128 + 84 and gives 06
    // D4.
    do {
        buf[n++] = char(v & 0x7F);
        v >>= 7;
    } while (v != 0);
    buf[0] = char(std::uint8_t(buf[0]) | 0x80);
    while (n > 0) *out++ = buf[--n];
    return out;
}

// Must agree with EncodeVarUInt, since TypedLengthSize lets a caller compute lengths ahead of
// encoding: 127 takes one byte, 128 two.
std::size_t VarUIntSize(std::uint64_t v) {
    std::size_t n = 1;
    while (v >= 0x80) {
        v >>= 7;
        ++n;
    }
    return n;
}

char* EncodeTypedLength(char* out, std::uint8_t type, std::size_t length) {
    // Lengths 0 to 13 sit in the low nibble. 14 marks a VarUInt length after the descriptor, so a
    // length of exactly 14 already takes the long form: a string gives 8E 8E.
    if (length < 14) {
        *out++ = char(type | length);
        return out;
    }
    *out++ = char(type | 14);
    return EncodeVarUInt(out, length);
}

char* EncodeNull(char* out) {
    *out++ = char(kNull);
    return out;
}

char* EncodeBool(char* out, bool v) {
    *out++ = char(v ? kBoolTrue : kBoolFalse);
    return out;
}

char* EncodeInt(char* out, std::int64_t v) {
    // The sign lives in the type code and the bytes hold the magnitude: -300 becomes 32 01 2C, and
    // 0 is the lone descriptor 20.
    const std::uint64_t m = v < 0 ? std::uint64_t(0) - std::uint64_t(v) : std::uint64_t(v);
    const int n = UIntBytes(m, out + 1);
    out[0] = char((v < 0 ? kNegInt : kPosInt) | n);
    return out + 1 + n;
}

char* EncodeFloat(char* out, double v) {
    const auto bits = std::bit_cast<std::uint64_t>(v);
    // Comparing bits rather than values keeps -0.0 out of the empty form, which would lose its
    // sign; it goes on to the 32-bit form. A NaN never equals itself, so it takes 64 bits.
    if (bits == 0) {
        *out++ = char(kFloat);
    } else if (const float f = static_cast<float>(v); static_cast<double>(f) == v) {
        const auto b = std::bit_cast<std::uint32_t>(f);
        *out++ = char(kFloat | 4);
        for (int i = 3; i >= 0; --i) *out++ = char(b >> (8 * i));
    } else {
        *out++ = char(kFloat | 8);
        for (int i = 7; i >= 0; --i) *out++ = char(bits >> (8 * i));
    }
    return out;
}

char* EncodeDecimal(char* out, const Decimal& d) {
    // The body is built aside because its length has to be known before the descriptor is written.
    // Plain zero with exponent 0 has an empty body and becomes 50, while 0.0 with exponent -1
    // keeps its exponent as 51 C1.
    char body[24];
    char* end = body;
    if (d.exponent != 0 || d.coefficient != 0 || d.negative_zero) {
        end = EncodeVarInt(end, d.exponent);
        const bool negative = d.coefficient < 0 || (d.coefficient == 0 && d.negative_zero);
        const std::uint64_t m =
            d.coefficient < 0 ? std::uint64_t(0) - std::uint64_t(d.coefficient) : std::uint64_t(d.coefficient);
        // Eight magnitude bytes at most, with one spare in front for the sign. For -200 the
        // magnitude C8 already uses the top bit, so it grows to 00 C8 and then 80 C8; with
        // exponent 0 the value is 53 80 80 C8.
        char buf[9];
        int n = UIntBytes(m, buf + 1);
        char* start = buf + 1;
        // The sign takes the top bit of the first byte: a magnitude using that bit gets
        // a byte of its own in front.
        if (n > 0 && (std::uint8_t(start[0]) & 0x80) != 0) {
            --start;
            start[0] = 0;
            ++n;
        }
        if (negative) {
            // Negative zero has no magnitude bytes, so one is made to carry the sign.
            if (n == 0) {
                start[0] = 0;
                n = 1;
            }
            start[0] = char(std::uint8_t(start[0]) | 0x80);
        }
        std::memcpy(end, start, std::size_t(n));
        end += n;
    }
    out = EncodeTypedLength(out, kDecimal, std::size_t(end - body));
    std::memcpy(out, body, std::size_t(end - body));
    return out + (end - body);
}

char* EncodeSymbolID(char* out, std::uint64_t sid) {
    const int n = UIntBytes(sid, out + 1);
    out[0] = char(kSymbol | n);
    return out + 1 + n;
}

Writer::Writer(bool version_marker) : version_marker_(version_marker) {}

void Writer::Fail(std::string message) {
    // The first message stays, as later ones may merely follow from it.
    if (error_.empty()) error_ = std::move(message);
}

void Writer::WriteTypedLength(std::uint8_t type, std::size_t length) {
    char buf[kMaxTypedLengthSize];
    raw_.append(buf, std::size_t(EncodeTypedLength(buf, type, length) - buf));
}

template <typename Encode>
void Writer::Put(Encode encode) {
    // Must come before the bytes are appended: it may open an annotation wrapper and write the ids
    // that precede the value.
    BeginValue();
    char buf[kMaxScalarSize];
    raw_.append(buf, std::size_t(encode(buf) - buf));
    EndValue();
}

void Writer::BeginValue() {
    // This looks at the enclosing frame before a wrapper is pushed, so the waiting field name is
    // spent on the annotated value as a whole.
    if (!stack_.empty() && stack_.back().kind == Frame::Struct) {
        if (!field_named_) Fail("ion: struct field without a name");
        field_named_ = false;
    }
    if (annotations_.empty()) return;
    // The wrapper starts before the ids, so its length covers their size, the ids and the value.
    // The pending annotations share this one wrapper.
    stack_.push_back(Open{Frame::Annotation, raw_.size(), spliced_, headers_.size(), false});
    AddHeader();
    // Gathered apart because their total size goes in front of them: a single id 3 is written as
    // 81 83.
    std::string sids;
    for (auto a : annotations_) AppendVarUInt(sids, std::uint64_t(a));
    AppendVarUInt(raw_, sids.size());
    raw_ += sids;
    annotations_.clear();
}

void Writer::EndValue() {
    // A container's own frame is already popped when this runs, so a wrapper on top belongs to the
    // value just finished.
    if (stack_.empty() || stack_.back().kind != Frame::Annotation) return;
    CloseHeader(stack_.back(), kAnnotation);
    stack_.pop_back();
}

void Writer::AddHeader() {
    // Header keeps 32-bit offsets. A larger one is cut short below, but Finish returns the error
    // before any such offset is used.
    if (raw_.size() > UINT32_MAX || header_bytes_.size() > UINT32_MAX - 16) Fail("ion: value too large");
    headers_.push_back(Header{std::uint32_t(raw_.size()), 0});
}

std::size_t Writer::HeaderLength(const Header& h) const {
    if ((std::uint8_t(header_bytes_[h.offset]) & 0x0F) != 14) return 1;
    // The length after the descriptor ends at the first byte with the top bit set: for 200 the
    // bytes 01 C8 follow, so the result is 3.
    std::size_t n = 2;
    while ((std::uint8_t(header_bytes_[h.offset + n - 1]) & 0x80) == 0) ++n;
    return n;
}

void Writer::CloseHeader(const Open& open, std::uint8_t type) {
    // Raw bytes since the opening, plus the headers of inner containers closed meanwhile, which
    // are not in raw_. An annotation 3 on a struct with 5 content bytes counts 2 + 5 raw bytes and
    // 1 header byte, giving E8.
    const std::size_t length = (raw_.size() - open.raw_start) + (spliced_ - open.virt_start);
    Header& h = headers_[open.slot];
    const std::size_t offset = header_bytes_.size();
    // Headers get their bytes in closing order, inner before outer, while headers_ is in opening
    // order; the offset ties the two together.
    h.offset = std::uint32_t(offset);
    char buf[kMaxTypedLengthSize];
    header_bytes_.append(buf, std::size_t(EncodeTypedLength(buf, type, length) - buf));
    // Added after the length is computed, so a header counts towards its enclosing containers and
    // not towards itself.
    spliced_ += header_bytes_.size() - offset;
}

void Writer::WriteNull() {
    Put([](char* out) { return EncodeNull(out); });
}

void Writer::WriteBool(bool v) {
    Put([v](char* out) { return EncodeBool(out, v); });
}

void Writer::WriteInt(std::int64_t v) {
    Put([v](char* out) { return EncodeInt(out, v); });
}

void Writer::WriteFloat(double v) {
    Put([v](char* out) { return EncodeFloat(out, v); });
}

void Writer::WriteDecimal(const Decimal& d) {
    Put([&d](char* out) { return EncodeDecimal(out, d); });
}

void Writer::WriteBytes(std::uint8_t type, std::string_view bytes) {
    BeginValue();
    WriteTypedLength(type, bytes.size());
    raw_.append(bytes);
    EndValue();
}

void Writer::WriteString(std::string_view s) { WriteBytes(kString, s); }

void Writer::WriteSymbolID(std::int64_t sid) {
    if (sid < 0) Fail("ion: negative symbol id " + std::to_string(sid));
    Put([sid](char* out) { return EncodeSymbolID(out, std::uint64_t(sid)); });
}

void Writer::WriteBlob(std::string_view bytes) { WriteBytes(kBlob, bytes); }

void Writer::WriteEncoded(std::string_view value) {
    // The bytes are not parsed, so value must be one complete Ion value: a waiting field name and
    // any annotations are spent on it.
    BeginValue();
    raw_.append(value);
    EndValue();
}

void Writer::Begin(Frame kind) {
    // Comes first so that an annotation wrapper lies below the container on the stack and its
    // header ahead of the container's.
    BeginValue();
    stack_.push_back(Open{kind, raw_.size(), spliced_, headers_.size(), false});
    AddHeader();
}

void Writer::End(Frame kind) {
    if (stack_.empty() || stack_.back().kind != kind) {
        Fail(kind == Frame::List ? "ion: end of a list that is not open" : "ion: end of a struct that is not open");
        return;
    }
    if (kind == Frame::Struct && field_named_) {
        Fail("ion: struct field without a value");
        field_named_ = false;
    }
    // Dropped here, or the annotation would attach to whatever value follows the container.
    if (!annotations_.empty()) {
        Fail("ion: annotation without a value");
        annotations_.clear();
    }
    // The order matters: CloseHeader reads the top frame, and EndValue finds an enclosing wrapper
    // only once that frame is gone.
    CloseHeader(stack_.back(), kind == Frame::List ? kList : kStruct);
    stack_.pop_back();
    EndValue();
}

void Writer::BeginList() { Begin(Frame::List); }
void Writer::EndList() { End(Frame::List); }
void Writer::BeginStruct() { Begin(Frame::Struct); }
void Writer::EndStruct() { End(Frame::Struct); }

bool Writer::FieldNameAllowed(std::int64_t sid) {
    if (stack_.empty() || stack_.back().kind != Frame::Struct) {
        Fail("ion: field name outside a struct");
        return false;
    }
    // These cases note the error and still let the name be written, since Finish will refuse the
    // output. Only a name outside a struct is dropped.
    if (field_named_) Fail("ion: struct field without a value");
    if (!annotations_.empty()) Fail("ion: annotation before a field name");
    if (sid < 0) Fail("ion: negative symbol id " + std::to_string(sid));
    return true;
}

void Writer::WriteSymbolField(std::int64_t sid) {
    if (!FieldNameAllowed(sid)) return;
    AppendVarUInt(raw_, std::uint64_t(sid));
    field_named_ = true;
}

void Writer::WriteFieldSlot() {
    if (!FieldNameAllowed(kSlotPlaceholder)) return;
    // Taken before the append, so it points at the first of the two VarUInt bytes.
    slots_.push_back(raw_.size());
    AppendVarUInt(raw_, kSlotPlaceholder);
    field_named_ = true;
}

void Writer::WriteSymbolSlot() {
    BeginValue();
    // Read after BeginValue, which may have appended annotation ids; the 1 skips the descriptor,
    // leaving the offset at the two id bytes.
    slots_.push_back(raw_.size() + 1);
    char buf[kSymbolSlotSize];
    raw_.append(buf, std::size_t(EncodeSymbolSlot(buf) - buf));
    EndValue();
}

char* EncodeSymbolSlot(char* out) {
    out[0] = char(kSymbol | 2);
    out[1] = char(kSlotPlaceholder >> 8);
    out[2] = char(kSlotPlaceholder & 0xFF);
    return out + kSymbolSlotSize;
}

char* EncodeFieldSlot(char* out) { return EncodeVarUInt(out, kSlotPlaceholder); }

void Writer::WriteAnnotation(std::int64_t sid) {
    if (sid < 0) Fail("ion: negative symbol id " + std::to_string(sid));
    annotations_.push_back(sid);
}

common::Status Writer::FinishTo(std::string& out) { return Finish(out, nullptr); }

common::Status Writer::FinishTo(std::string& out, std::vector<std::size_t>& slots) { return Finish(out, &slots); }

common::Status Writer::Finish(std::string& out, std::vector<std::size_t>* slots) {
    if (error_.empty()) {
        if (!stack_.empty()) Fail("ion: " + std::to_string(stack_.size()) + " container(s) not closed");
        else if (!annotations_.empty()) Fail("ion: annotation without a value");
    }
    if (!error_.empty()) {
        // Copies the message before Reset clears it. The writer is empty and usable again after a
        // failure too.
        common::Error e(error_);
        Reset();
        return common::Fail(std::move(e));
    }
    out.reserve(out.size() + (version_marker_ ? kBVM.size() : 0) + raw_.size() + header_bytes_.size());
    if (version_marker_) out.append(kBVM);
    // A header goes in front of the raw byte it is spliced at, so a slot at or after that
    // byte moves by the header's length.
    const std::size_t base = out.size();
    std::size_t shift = 0, next = 0;
    // Slots and headers both lie in ascending raw order, so next moves forward once over the whole
    // merge. In an empty out with the marker, a list holding one symbol slot has base 4, a 1-byte
    // header at raw 0 and the slot at raw 1, which lands at 4 + 1 + 1 = 6.
    auto slotsBefore = [&](std::size_t limit) {
        if (slots == nullptr) return;
        for (; next < slots_.size() && slots_[next] < limit; ++next) slots->push_back(base + slots_[next] + shift);
    };
    std::size_t pos = 0;
    // Containers opened with no bytes between them share the same position; opening order then
    // puts the outer header first.
    for (const Header& h : headers_) {
        const std::size_t length = HeaderLength(h);
        slotsBefore(h.at);
        out.append(raw_, pos, h.at - pos);
        out.append(header_bytes_, h.offset, length);
        shift += length;
        pos = h.at;
    }
    // Slots after the last header move by the total length of the headers.
    slotsBefore(std::string::npos);
    out.append(raw_, pos, std::string::npos);
    Reset();
    // The buffers serve the next document as they are, unless one was so large (a whole
    // long chapter) that keeping it would hold that much again for every record after.
    constexpr std::size_t kKept = std::size_t{1} << 20;
    if (raw_.capacity() > kKept) std::string().swap(raw_);
    if (header_bytes_.capacity() > kKept / 4) std::string().swap(header_bytes_);
    if (headers_.capacity() * sizeof(Header) > kKept) std::vector<Header>().swap(headers_);
    if (slots_.capacity() * sizeof(std::size_t) > kKept) std::vector<std::size_t>().swap(slots_);
    return common::Ok();
}

common::Result<std::string> Writer::Bytes() {
    std::string out;
    if (auto st = FinishTo(out); !st) return common::Fail(common::Error::Wrap(st.error(), "finish ion writer"));
    return out;
}

void Writer::Reset() {
    // clear keeps the capacity for the next document, and version_marker_ stays as the constructor
    // set it.
    raw_.clear();
    header_bytes_.clear();
    headers_.clear();
    stack_.clear();
    annotations_.clear();
    slots_.clear();
    spliced_ = 0;
    field_named_ = false;
    error_.clear();
}

}  // namespace zevo::convert::kfx::ion
