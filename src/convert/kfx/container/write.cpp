// Writing the container: local symbols, entity records, the header documents.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <unordered_set>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <unistd.h>

#include "common/files.h"
#include "common/heap.h"
#include "common/sha1.h"
#include "convert/kfx/container/container.h"
#include "convert/kfx/ion/writer.h"
#include "convert/kfx/model/symbols.h"

namespace zevo::convert::kfx::container {
namespace {

using model::Fragment;
using model::Kind;
using model::KFXSymbol;
using model::Value;

// The id of a shared text "$10".."$851" (written exactly so), else 0.
std::int64_t SharedTextID(std::string_view t) {
    if (t.size() < 3 || t.size() > 4 || t[0] != '$' || t[1] == '0') return 0;
    std::int64_t n = 0;
    for (char c : t.substr(1)) {
        if (c < '0' || c > '9') return 0;
        n = n * 10 + (c - '0');
    }
    return n >= model::kFirstYJSymbol && n <= model::LargestKnownSymbol ? n : 0;
}

// A text that keeps an id of its own: a system symbol or a shared text.
std::int64_t FixedTextID(std::string_view t) {
    if (auto id = ion::SystemSymbolID(t)) return id;
    return SharedTextID(t);
}

bool IsContainer(const Value& v) {
    return v.kind() == Kind::Struct || v.kind() == Kind::StringStruct || v.kind() == Kind::List;
}

// Calls visit for v and for every value inside it, in no particular order. The
// containers still to be entered wait on a list of their own, not on the call stack, so
// that a value nested to any depth is walked.
template <typename Visit>
void ForEachValue(const Value& root, Visit visit) {
    visit(root);
    if (!IsContainer(root)) return;
    std::vector<const Value*> todo{&root};
    auto step = [&](const Value& v) {
        visit(v);
        if (IsContainer(v)) todo.push_back(&v);
    };
    while (!todo.empty()) {
        const Value& v = *todo.back();
        todo.pop_back();
        switch (v.kind()) {
            case Kind::Struct:
                for (const auto& f : *v.As<model::StructValue>()) step(f.value);
                break;
            case Kind::StringStruct:
                for (const auto& f : *v.As<model::StringStruct>()) step(f.value);
                break;
            default:
                for (const auto& item : *v.As<model::ListValue>()) step(item);
                break;
        }
    }
}

// Calls add with every text of root to number as a document-local symbol (some perhaps
// more than once). The texts of a packed list's items are read back with each item, so
// each one met there is kept once in held.
template <typename Add>
void CollectTexts(const Value& root, const Add& add, std::deque<std::string>& held) {
    ForEachValue(root, [&](const Value& v) {
        if (const auto* s = v.As<model::SymbolByNameValue>()) {
            add(std::string_view(s->name));
        } else if (const auto* ss = v.As<model::StringStruct>()) {
            for (const auto& f : *ss)
                if (f.key.empty() || f.key[0] != '$') add(std::string_view(f.key));
        } else if (const auto* p = v.As<model::PackedList>()) {
            std::unordered_set<std::string_view> seen;
            std::deque<std::string> none;
            // One type of sink for the items, however deep packed lists nest.
            const std::function<void(std::string_view)> sink = [&](std::string_view t) {
                if (seen.contains(t)) return;
                seen.insert(held.emplace_back(t));
                add(std::string_view(held.back()));
            };
            p->ForEach([&](const Value& item) { CollectTexts(item, sink, none); });
        }
    });
}

// At least the bytes of a value written as Ion: a type descriptor with a length of up to
// ten bytes before every payload, every field name an id of up to ten bytes.
std::size_t EncodedSizeBound(const Value& root) {
    constexpr std::size_t kHead = 11;
    std::size_t n = 0;
    ForEachValue(root, [&](const Value& v) {
        switch (v.kind()) {
            case Kind::String: n += kHead + v.As<std::string>()->size(); break;
            case Kind::Blob: n += kHead + v.As<model::BlobValue>()->bytes.view().size(); break;
            case Kind::Decimal: n += 3 * kHead; break;
            case Kind::Struct: n += kHead + 10 * v.As<model::StructValue>()->Len(); break;
            case Kind::StringStruct: n += kHead + 10 * v.As<model::StringStruct>()->Len(); break;
            case Kind::Packed:
                n += kHead;
                v.As<model::PackedList>()->ForEach([&n](const Value& item) { n += EncodedSizeBound(item); });
                break;
            default: n += kHead; break;
        }
    });
    return n;
}

// The values let go while records are written lie in small blocks scattered over the
// heap, which the allocator keeps for itself; handing their pages back to the system
// every few megabytes keeps the process from holding the book twice over, as values
// and as bytes.
constexpr std::size_t kTrimEvery = std::size_t{1} << 20;

void PutU16(std::string& out, std::uint16_t v) {
    out.push_back(char(v));
    out.push_back(char(v >> 8));
}
void PutU32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(char(v >> (8 * i)));
}
void PutU64(std::string& out, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(char(v >> (8 * i)));
}

// The scalars every serialiser writes alike: all kinds but the containers and the
// symbols. False, with nothing written, for any other kind.
template <typename Out>
bool WriteScalar(Out& w, const Value& v) {
    switch (v.kind()) {
        case Kind::Null: w.WriteNull(); return true;
        case Kind::Int: w.WriteInt(*v.As<std::int64_t>()); return true;
        case Kind::Float: w.WriteFloat(*v.As<double>()); return true;
        case Kind::Decimal: w.WriteDecimal(*v.As<ion::Decimal>()); return true;
        case Kind::String: w.WriteString(*v.As<std::string>()); return true;
        case Kind::Bool: w.WriteBool(*v.As<bool>()); return true;
        case Kind::Blob: w.WriteBlob(v.As<model::BlobValue>()->bytes.view()); return true;
        default: return false;
    }
}

// A container being written: its kind, the next and the end of its elements
// (StructField, StringField or Value, as the kind says), and the value holding it.
struct OpenContainer {
    Kind kind;
    const void* next;
    const void* end;
    const Value* owner;
};

template <typename Element, typename Elements>
OpenContainer Opened(Kind kind, const Elements& c, const Value* owner) {
    const Element* first = c.Len() == 0 ? nullptr : &*c.begin();
    return OpenContainer{kind, first, first + c.Len(), owner};
}

// Writes a value as Ion; what the serialisers number differently goes to numbering:
//   bool Symbol(ion::Writer&, const Value&)     a value neither scalar nor container,
//   bool Field(ion::Writer&, KFXSymbol)         the name of a field of a struct by id,
//   bool Field(ion::Writer&, std::string_view)  and of a struct by text,
//   bool Enter(const model::StructValue&)       a struct by id about to be written.
// The first of them to say false ends the writing, false. The innermost container
// being written is kept at hand, the ones around it in outer, not on the call stack,
// so that a value nested to any depth is written in constant stack space. Consuming,
// the value is let go as it is written, each container as soon as its end is written
// (root is null at the end); it must then not fail, or the value is lost half-way.
template <bool Consume = false, typename Out, typename Numbering>
bool WriteTree(Out& w, const Value& root, Numbering& numbering, std::vector<OpenContainer>& outer) {
    outer.clear();
    OpenContainer top{};
    std::size_t depth = 0;  // of the containers begun and not yet ended
    auto begin = [&](const OpenContainer& opened) {
        if (depth++ > 0) outer.push_back(top);
        top = opened;
    };
    const Value* v = &root;
    for (;;) {
        switch (v->kind()) {
            case Kind::Struct: {
                const auto& s = *v->As<model::StructValue>();
                if (!numbering.Enter(s)) return false;
                w.BeginStruct();
                begin(Opened<model::StructField>(Kind::Struct, s, v));
                break;
            }
            case Kind::StringStruct:
                w.BeginStruct();
                begin(Opened<model::StringField>(Kind::StringStruct, *v->As<model::StringStruct>(), v));
                break;
            case Kind::List:
                w.BeginList();
                begin(Opened<Value>(Kind::List, *v->As<model::ListValue>(), v));
                break;
            case Kind::Packed: {
                // Written as the list it holds, an item read back and written at a time;
                // no packed list lies inside an item. Consuming, each block of items goes
                // once it is written.
                w.BeginList();
                std::vector<OpenContainer> inner;
                Value item;
                const auto* packed = v->As<model::PackedList>();
                auto r = Consume ? model::PackedList::Reader::Consuming(const_cast<model::PackedList&>(*packed))
                                 : model::PackedList::Reader(*packed);
                while (r.Next(item)) {
                    if constexpr (requires { w.ItemLengths(); }) {
                        // The lengths of an item's containers are counted just before the
                        // item is written, rather than kept for the whole list.
                        std::vector<std::uint32_t>& lengths = w.ItemLengths();
                        typename Out::ItemCounter counter(lengths);
                        if (!WriteTree(counter, item, numbering, inner)) return false;
                        const std::uint32_t* outer = w.UseLengths(lengths.data());
                        const bool written = WriteTree(w, item, numbering, inner);
                        w.UseLengths(outer);
                        if (!written) return false;
                    } else if constexpr (requires { w.Rewind(w.Mark()); }) {
                        // Counted, an item's lengths are dropped with it: they are
                        // counted again as it is written.
                        const std::size_t mark = w.Mark();
                        if (!WriteTree(w, item, numbering, inner)) return false;
                        w.Rewind(mark);
                    } else if (!WriteTree(w, item, numbering, inner)) {
                        return false;
                    }
                }
                w.EndList();
                if (depth == 0) return true;
                break;
            }
            default:
                if (!WriteScalar(w, *v) && !numbering.Symbol(w, *v)) return false;
                if (depth == 0) return true;
                break;
        }
        // The next value is the next element of the innermost container not yet
        // written to its end; the ones that are get ended on the way.
        while (top.next == top.end) {
            if (top.kind == Kind::List) w.EndList();
            else w.EndStruct();
            if constexpr (Consume) *const_cast<Value*>(top.owner) = Value();
            if (--depth == 0) return true;
            top = outer.back();
            outer.pop_back();
        }
        switch (top.kind) {
            case Kind::Struct: {
                const auto* f = static_cast<const model::StructField*>(top.next);
                top.next = f + 1;
                if (!numbering.Field(w, f->key)) return false;
                v = &f->value;
                break;
            }
            case Kind::StringStruct: {
                const auto* f = static_cast<const model::StringField*>(top.next);
                top.next = f + 1;
                if (!numbering.Field(w, f->key)) return false;
                v = &f->value;
                break;
            }
            default: {
                v = static_cast<const Value*>(top.next);
                top.next = v + 1;
                break;
            }
        }
    }
}

// Writes values with every symbol numbered as the document symbol table numbers it.
class Serializer {
public:
    // A text is numbered by what it is: a system symbol or a shared text keeps its own
    // id, a local symbol is found among the sorted texts (a map of them would cost more
    // than the texts themselves on a book of many little sections).
    Serializer(const common::TextList& locals, std::int64_t max_id) : locals_(locals), max_id_(max_id) {}

    // The id of a text, or -1.
    std::int64_t TextID(std::string_view text) const {
        if (auto id = FixedTextID(text)) return id;
        auto it = std::lower_bound(locals_.begin(), locals_.end(), text);
        if (it == locals_.end() || *it != text) return -1;
        return model::kFirstLocalSymbol + std::int64_t(it - locals_.begin());
    }

    common::Status CheckID(std::int64_t sid) const {
        if (sid < 1 || sid > max_id_)
            return common::Failf("symbol {} is not in the document symbol table", KFXSymbol(sid));
        return common::Ok();
    }

    common::Status Write(ion::Writer& w, const Value& v) {
        if (WriteTree(w, v, *this, open_)) return common::Ok();
        return std::exchange(failure_, common::Ok());
    }

    // The numbering WriteTree asks for.
    bool Symbol(ion::Writer& w, const Value& v) {
        std::int64_t id;
        if (const auto* s = v.As<model::SymbolValue>()) {
            id = std::int64_t(s->id);
            if (!Check(CheckID(id))) return false;
        } else if (const auto* n = v.As<model::SymbolByNameValue>()) {
            id = TextID(n->name);
            if (id < 0) return Check(common::Failf("local symbol not found: {}", n->name));
        } else {
            return Check(common::Failf("unsupported value type: {}", model::TypeName(v)));
        }
        w.WriteSymbolID(id);
        return true;
    }
    bool Field(ion::Writer& w, KFXSymbol key) {
        if (!Check(CheckID(std::int64_t(key)))) return false;
        w.WriteSymbolField(std::int64_t(key));
        return true;
    }
    bool Field(ion::Writer& w, std::string_view key) {
        auto id = KeyID(key);
        if (!id) return Check(common::Fail(id.error()));
        w.WriteSymbolField(*id);
        return true;
    }
    static bool Enter(const model::StructValue&) { return true; }

    // A text key "$" and digits is that id; any other its text's id.
    common::Result<std::int64_t> KeyID(std::string_view key) const {
        if (key.size() > 1 && key[0] == '$' &&
            std::all_of(key.begin() + 1, key.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            std::int64_t n = 0;
            for (char c : key.substr(1)) {
                n = n * 10 + (c - '0');
                if (n > max_id_) break;
            }
            if (auto st = CheckID(n); !st) return common::Fail(st.error());
            return n;
        }
        const auto id = TextID(key);
        if (id < 0) return common::Failf("local symbol not found: {}", key);
        return id;
    }

private:
    // Keeps a failure for Write to give; false then.
    bool Check(common::Status st) {
        if (st) return true;
        failure_ = std::move(st);
        return false;
    }

    const common::TextList& locals_;  // ascending byte order
    std::int64_t max_id_;
    std::vector<OpenContainer> open_;
    common::Status failure_;
};

// An open-addressing index of items the caller keeps in a vector of its own: their
// places plus one, at most half the slots full, four bytes a slot and no node per key.
class SlotIndex {
public:
    // The slot of the item hashing to h that match accepts (given the item's place), or
    // the empty slot where such an item goes. Reserve comes first.
    template <typename Match>
    std::uint32_t& Probe(std::uint64_t h, Match match) {
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t i = std::size_t(h) & mask;; i = (i + 1) & mask) {
            std::uint32_t& slot = slots_[i];
            if (slot == 0 || match(slot - 1)) return slot;
        }
    }
    // The place plus one of the item hashing to h that match accepts, or 0.
    template <typename Match>
    std::uint32_t Find(std::uint64_t h, Match match) const {
        if (slots_.empty()) return 0;
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t i = std::size_t(h) & mask;; i = (i + 1) & mask) {
            const std::uint32_t slot = slots_[i];
            if (slot == 0 || match(slot - 1)) return slot;
        }
    }
    // Room for n items; hashOf gives the hash of the item at a place.
    template <typename HashOf>
    void Reserve(std::size_t n, HashOf hashOf) {
        if (2 * n <= slots_.size()) return;
        std::size_t size = 16;
        while (size < 2 * n) size *= 2;
        std::vector<std::uint32_t> old(size, 0);
        old.swap(slots_);
        for (std::uint32_t slot : old)
            if (slot != 0) Probe(hashOf(slot - 1), [](std::uint32_t) { return false; }) = slot;
    }
    void Clear() { std::vector<std::uint32_t>().swap(slots_); }

private:
    std::vector<std::uint32_t> slots_;
};

// A record's slot: where its two bytes lie in the record, and the number of the text
// it takes (among the texts the preparer met) shifted, the low bit set for a field name.
struct RecordSlot {
    std::uint32_t at;
    std::uint32_t code;
};

// Counts the bytes a value is written as (for SlotSerializer), and the content length of
// each of its containers into lengths, in the order they begin.
class SizeCounter {
public:
    static constexpr bool kNumbered = false;  // slots need no text numbers
    explicit SizeCounter(std::vector<std::uint32_t>& lengths) : lengths_(lengths) { lengths_.clear(); }

    std::uint64_t Size() const { return total_; }
    std::uint64_t Slots() const { return slots_; }
    // A container longer than a record may be.
    bool TooLarge() const { return tooLarge_; }

    void WriteNull() { Add(1); }
    void WriteBool(bool) { Add(1); }
    void WriteInt(std::int64_t v) { Scalar(ion::EncodeInt(buf_, v)); }
    void WriteFloat(double v) { Scalar(ion::EncodeFloat(buf_, v)); }
    void WriteDecimal(const ion::Decimal& d) { Scalar(ion::EncodeDecimal(buf_, d)); }
    void WriteString(std::string_view s) { Add(ion::TypedLengthSize(s.size()) + s.size()); }
    void WriteBlob(std::string_view b) { Add(ion::TypedLengthSize(b.size()) + b.size()); }
    void WriteSymbolID(std::int64_t sid) { Scalar(ion::EncodeSymbolID(buf_, std::uint64_t(sid))); }
    void WriteSymbolField(std::int64_t sid) { Add(ion::VarUIntSize(std::uint64_t(sid))); }
    void WriteEncoded(std::string_view value) { Add(value.size()); }
    // The lengths counted so far; Rewind drops those counted since, of containers ended.
    std::size_t Mark() const { return lengths_.size(); }
    void Rewind(std::size_t mark) { lengths_.resize(mark); }
    void WriteSymbolSlot(std::uint32_t) {
        Add(ion::kSymbolSlotSize);
        ++slots_;
    }
    void WriteFieldSlot(std::uint32_t) {
        Add(ion::kFieldSlotSize);
        ++slots_;
    }
    void BeginList() { Begin(); }
    void BeginStruct() { Begin(); }
    void EndList() { End(); }
    void EndStruct() { End(); }

private:
    static constexpr std::uint64_t kMaxLength = std::numeric_limits<std::uint32_t>::max() / 2;
    struct Frame {
        std::size_t index;  // into lengths
        std::uint64_t bytes;
    };
    void Add(std::uint64_t n) { (open_.empty() ? total_ : open_.back().bytes) += n; }
    void Scalar(const char* end) { Add(std::uint64_t(end - buf_)); }
    void Begin() {
        open_.push_back(Frame{lengths_.size(), 0});
        lengths_.push_back(0);
    }
    void End() {
        const Frame f = open_.back();
        open_.pop_back();
        if (f.bytes > kMaxLength) tooLarge_ = true;
        lengths_[f.index] = std::uint32_t(std::min(f.bytes, kMaxLength));
        Add(ion::TypedLengthSize(std::size_t(f.bytes)) + f.bytes);
    }

    std::vector<std::uint32_t>& lengths_;
    std::vector<Frame> open_;
    std::uint64_t total_ = 0, slots_ = 0;
    bool tooLarge_ = false;
    char buf_[ion::kMaxScalarSize];
};

// Writes a value SizeCounter measured straight into its record, after the version
// marker, every container's length from the lengths counted, and each slot into the
// room for them after the record. Given trimEvery, the memory let go while the value is
// consumed is handed back to the system every trimEvery bytes written.
//
// Given a sink, the bytes and the slots go through two windows of a fixed size instead,
// each handed to the sink (with the offset it goes at, the slots after the size bytes
// of the record) whenever it fills and at Close: a large record is then never held
// whole. Once the sink fails, nothing more is handed to it.
class DirectWriter {
public:
    static constexpr bool kNumbered = true;
    using Sink = std::function<bool(std::uint64_t at, std::string_view bytes)>;

    DirectWriter(char* record, char* slots, const std::uint32_t* lengths, std::size_t trimEvery)
        : p_(record), window_(record), slots_(slots), slotWindow_(slots), lengths_(lengths), trimEvery_(trimEvery) {
        std::memcpy(p_, ion::kBVM.data(), ion::kBVM.size());
        p_ += ion::kBVM.size();
        trimmed_ = Written();
    }
    // Through the sink: size bytes of record, then the slots.
    DirectWriter(std::uint64_t size, const std::uint32_t* lengths, std::size_t trimEvery, Sink sink)
        : bytes_(kWindow + kSlack), slotBytes_(kWindow),
          p_(bytes_.data()), window_(p_), windowEnd_(p_ + kWindow),
          slots_(slotBytes_.data()), slotWindow_(slots_), slotWindowEnd_(slots_ + kWindow),
          lengths_(lengths), trimEvery_(trimEvery), size_(size), sink_(std::move(sink)) {
        std::memcpy(p_, ion::kBVM.data(), ion::kBVM.size());
        p_ += ion::kBVM.size();
        trimmed_ = Written();
    }

    // The bytes and the slot bytes written so far.
    std::uint64_t Written() const { return flushed_ + std::uint64_t(p_ - window_); }
    std::uint64_t SlotsWritten() const { return slotsFlushed_ + std::uint64_t(slots_ - slotWindow_); }
    // Hands the rest to the sink; false when the sink failed at any time.
    bool Close() {
        if (sink_) {
            FlushBytes();
            FlushSlots();
        }
        return !failed_;
    }

    void WriteNull() {
        Room(1);
        p_ = ion::EncodeNull(p_);
    }
    void WriteBool(bool v) {
        Room(1);
        p_ = ion::EncodeBool(p_, v);
    }
    void WriteInt(std::int64_t v) {
        Room(ion::kMaxScalarSize);
        p_ = ion::EncodeInt(p_, v);
    }
    void WriteFloat(double v) {
        Room(ion::kMaxScalarSize);
        p_ = ion::EncodeFloat(p_, v);
    }
    void WriteDecimal(const ion::Decimal& d) {
        Room(ion::kMaxScalarSize);
        p_ = ion::EncodeDecimal(p_, d);
    }
    void WriteString(std::string_view s) { Bytes(ion::kTypeString, s); }
    void WriteBlob(std::string_view b) { Bytes(ion::kTypeBlob, b); }
    void WriteSymbolID(std::int64_t sid) {
        Room(ion::kMaxScalarSize);
        p_ = ion::EncodeSymbolID(p_, std::uint64_t(sid));
    }
    void WriteSymbolField(std::int64_t sid) {
        Room(ion::kMaxScalarSize);
        p_ = ion::EncodeVarUInt(p_, std::uint64_t(sid));
    }
    // A scalar given as its Ion bytes.
    void WriteEncoded(std::string_view value) { Raw(value); }
    // The lengths of a packed list's item, counted just before it is written.
    using ItemCounter = SizeCounter;
    std::vector<std::uint32_t>& ItemLengths() { return itemLengths_; }
    const std::uint32_t* UseLengths(const std::uint32_t* lengths) { return std::exchange(lengths_, lengths); }
    void WriteSymbolSlot(std::uint32_t text) {
        Room(ion::kSymbolSlotSize);
        Slot(Written() + 1, text << 1);  // after the descriptor
        p_ = ion::EncodeSymbolSlot(p_);
    }
    void WriteFieldSlot(std::uint32_t text) {
        Room(ion::kFieldSlotSize);
        Slot(Written(), (text << 1) | 1);
        p_ = ion::EncodeFieldSlot(p_);
    }
    void BeginList() {
        Room(ion::kMaxTypedLengthSize);
        p_ = ion::EncodeTypedLength(p_, ion::kTypeList, *lengths_++);
    }
    void BeginStruct() {
        Room(ion::kMaxTypedLengthSize);
        p_ = ion::EncodeTypedLength(p_, ion::kTypeStruct, *lengths_++);
    }
    void EndList() { Ended(); }
    void EndStruct() { Ended(); }

private:
    static constexpr std::size_t kWindow = std::size_t{1} << 20, kSlack = 64;

    // Room for n more bytes in the window (always, without a sink).
    void Room(std::size_t n) {
        if (sink_ && p_ + n > windowEnd_) FlushBytes();
    }
    void FlushBytes() {
        Hand(flushed_, window_, p_);
        flushed_ += std::uint64_t(p_ - window_);
        p_ = window_;
    }
    void FlushSlots() {
        Hand(size_ + slotsFlushed_, slotWindow_, slots_);
        slotsFlushed_ += std::uint64_t(slots_ - slotWindow_);
        slots_ = slotWindow_;
    }
    void Hand(std::uint64_t at, const char* from, const char* to) {
        if (from != to && !failed_ && !sink_(at, std::string_view(from, std::size_t(to - from)))) failed_ = true;
    }
    void Bytes(std::uint8_t type, std::string_view b) {
        Room(ion::kMaxTypedLengthSize);
        p_ = ion::EncodeTypedLength(p_, type, b.size());
        Raw(b);
    }
    void Raw(std::string_view b) {
        if (b.empty()) return;
        if (sink_ && b.size() > std::size_t(windowEnd_ - p_)) {
            // Larger than the room left: the window goes first, then the text as it is.
            FlushBytes();
            if (b.size() > kWindow / 2) {
                Hand(flushed_, b.data(), b.data() + b.size());
                flushed_ += b.size();
                return;
            }
        }
        std::memcpy(p_, b.data(), b.size());
        p_ += b.size();
    }
    void Slot(std::uint64_t at, std::uint32_t code) {
        if (sink_ && slots_ + sizeof(RecordSlot) > slotWindowEnd_) FlushSlots();
        const RecordSlot slot{std::uint32_t(at), code};
        std::memcpy(slots_, &slot, sizeof slot);
        slots_ += sizeof slot;
    }
    void Ended() {
        if (trimEvery_ != 0 && Written() - trimmed_ >= trimEvery_) {
            common::TrimHeap();
            trimmed_ = Written();
        }
    }

    std::vector<char> bytes_, slotBytes_;  // the windows, with a sink
    std::vector<std::uint32_t> itemLengths_;
    char* p_;
    char* window_;
    char* windowEnd_ = nullptr;
    char* slots_;
    char* slotWindow_;
    char* slotWindowEnd_ = nullptr;
    const std::uint32_t* lengths_;
    std::size_t trimEvery_;
    std::uint64_t trimmed_ = 0;
    std::uint64_t size_ = 0;
    std::uint64_t flushed_ = 0, slotsFlushed_ = 0;
    Sink sink_;
    bool failed_ = false;
};

// Writes values as Serializer does, but with every document-local symbol in a slot: its
// text's number among the texts met (Intern), with the low bit set for a field name,
// goes with the slot. A value Serializer would number otherwise, or fail on, is refused
// (false) by Measure, before anything of it is written.
class SlotSerializer {
public:
    std::function<bool(const model::StructValue&)> unsettled;

    bool Measure(const Value& v, SizeCounter& counter) { return WriteTree(counter, v, *this, open_); }
    // Writes a value Measure took, which cannot fail then; consuming, the value goes as
    // it is written.
    template <bool Consume>
    bool Write(DirectWriter& w, const Value& v) {
        return WriteTree<Consume>(w, v, *this, open_);
    }

    std::size_t TextCount() const { return texts_.size(); }
    std::string_view Text(std::uint32_t i) const { return texts_[i]; }
    // Lets the index of the texts met go, once no more records are written: the texts
    // are then only read by their numbers.
    void ForgetIndex() { ids_.Clear(); }
    // Lets the texts met go, once the records written are all the numbering needs.
    void ForgetTexts() {
        texts_.clear();
        ids_.Clear();
    }

    // The numbering WriteTree asks for.
    template <typename Out>
    bool Symbol(Out& w, const Value& v) {
        if (const auto* s = v.As<model::SymbolValue>()) {
            const auto id = std::int64_t(s->id);
            if (!Fixed(id)) return false;
            w.WriteSymbolID(id);
        } else if (const auto* n = v.As<model::SymbolByNameValue>()) {
            if (auto id = FixedTextID(n->name)) w.WriteSymbolID(id);
            else w.WriteSymbolSlot(Out::kNumbered ? Intern(n->name) : 0);
        } else {
            return false;
        }
        return true;
    }
    template <typename Out>
    bool Field(Out& w, KFXSymbol key) {
        if (!Fixed(std::int64_t(key))) return false;
        w.WriteSymbolField(std::int64_t(key));
        return true;
    }
    template <typename Out>
    bool Field(Out& w, std::string_view key) {
        if (!key.empty() && key[0] == '$') {
            const std::int64_t id = DollarKeyID(key);
            if (!Fixed(id)) return false;
            w.WriteSymbolField(id);
        } else if (auto id = FixedTextID(key)) {
            w.WriteSymbolField(id);
        } else {
            w.WriteFieldSlot(Out::kNumbered ? Intern(key) : 0);
        }
        return true;
    }
    bool Enter(const model::StructValue& s) const { return !(unsettled && unsettled(s)); }

private:
    // An id every document symbol table holds: a system symbol's or a shared one's.
    static bool Fixed(std::int64_t id) { return id >= 1 && id < model::kFirstLocalSymbol; }

    // The id Serializer gives a text key "$" and digits, or 0 when it gives it none
    // that is fixed.
    static std::int64_t DollarKeyID(std::string_view key) {
        if (key.size() < 2) return 0;
        std::int64_t n = 0;
        for (char c : key.substr(1)) {
            if (c < '0' || c > '9') return 0;
            n = n * 10 + (c - '0');
            if (n >= model::kFirstLocalSymbol) return 0;
        }
        return n;
    }

    static std::uint64_t HashOf(std::string_view text) { return std::hash<std::string_view>{}(text); }

    // The texts are kept one after another in one text, found through an index of their
    // numbers: a dozen bytes a text beside the text itself.
    std::uint32_t Intern(std::string_view text) {
        ids_.Reserve(texts_.size() + 1, [&](std::uint32_t i) { return HashOf(texts_[i]); });
        std::uint32_t& slot = ids_.Probe(HashOf(text), [&](std::uint32_t i) { return texts_[i] == text; });
        if (slot != 0) return slot - 1;
        texts_.push_back(text);
        slot = std::uint32_t(texts_.size());
        return slot - 1;
    }

    common::TextList texts_;
    SlotIndex ids_;
    std::vector<OpenContainer> open_;
};

std::string ToHex(const common::SHA1::Digest& d) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * d.size());
    for (std::uint8_t b : d) {
        out.push_back(kHex[b >> 4]);
        out.push_back(kHex[b & 15]);
    }
    return out;
}

// The entity information of every record: {$410: 0, $411: 0}.
std::string EntityInfo() {
    ion::Writer w;
    w.BeginStruct();
    w.WriteIntField(model::SymComprType, 0);
    w.WriteIntField(model::SymDRMScheme, 0);
    w.EndStruct();
    return w.Bytes().value();
}

std::string JSONString(std::string_view s) {
    return nlohmann::json(std::string(s)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

constexpr std::string_view kStandardKeys[] = {"kfxgen_package_version", "kfxgen_application_version",
                                              "kfxgen_payload_sha1", "kfxgen_acr"};

// [{key:"...",value:"..."},...]: the four standard entries, then the others by key.
// digest_at receives the offset of the payload digest's text.
std::string KfxgenMetadata(const std::map<std::string, std::string>& extra, std::size_t& digest_at) {
    std::string out = "[";
    auto entry = [&](std::string_view k, std::string_view v) {
        if (out.size() > 1) out.push_back(',');
        out += "{key:" + JSONString(k) + ",value:";
        if (k == "kfxgen_payload_sha1") digest_at = out.size() + 1;
        out += JSONString(v) + "}";
    };
    for (auto k : kStandardKeys) entry(k, extra.at(std::string(k)));
    for (const auto& [k, v] : extra)
        if (std::find(std::begin(kStandardKeys), std::end(kStandardKeys), k) == std::end(kStandardKeys)) entry(k, v);
    out.push_back(']');
    return out;
}

// The document symbol table as WriteLocalSymbolTable writes it, version marker first, in
// two parts: the bytes before the texts of its symbols, and the size of the whole. The
// texts, the last of it and nearly all of it on a book of many names, then go out
// straight from the table, one after another, each as an Ion string, rather than
// through a writer and a copy of the whole.
struct SymbolTableBytes {
    std::string head;
    std::size_t size = 0;
};

common::Result<SymbolTableBytes> SymbolTableHead(const ion::LocalSymbolTable& table) {
    std::string imports;
    {
        ion::Writer w(false);
        w.BeginList();
        for (const auto& imp : table.Imports) {
            w.BeginStruct();
            w.WriteStringField(ion::kSymName, imp.Name);
            w.WriteIntField(ion::kSymVersion, imp.Version);
            w.WriteIntField(ion::kSymMaxID, imp.MaxID);
            w.EndStruct();
        }
        w.EndList();
        if (auto st = w.FinishTo(imports); !st) return common::Fail(st.error());
    }
    std::size_t texts = 0;
    for (std::string_view text : table.Symbols) texts += ion::TypedLengthSize(text.size()) + text.size();
    const bool symbols = !table.Symbols.empty();
    const std::size_t fields = ion::VarUIntSize(std::uint64_t(ion::kSymImports)) + imports.size() +
                               (symbols ? ion::VarUIntSize(std::uint64_t(ion::kSymSymbols)) + ion::TypedLengthSize(texts) : 0);
    const std::size_t value = ion::TypedLengthSize(fields + (symbols ? texts : 0)) + fields + (symbols ? texts : 0);
    const std::size_t annotation = ion::VarUIntSize(std::uint64_t(ion::kSymIonSymbolTable));
    const std::size_t wrapped = ion::VarUIntSize(annotation) + annotation + value;
    SymbolTableBytes out;
    out.head.resize(ion::kBVM.size() + 4 * ion::kMaxTypedLengthSize + fields);
    char* p = out.head.data();
    std::memcpy(p, ion::kBVM.data(), ion::kBVM.size());
    p += ion::kBVM.size();
    p = ion::EncodeTypedLength(p, 0xE0, wrapped);
    p = ion::EncodeVarUInt(p, annotation);
    p = ion::EncodeVarUInt(p, std::uint64_t(ion::kSymIonSymbolTable));
    p = ion::EncodeTypedLength(p, ion::kTypeStruct, fields + (symbols ? texts : 0));
    p = ion::EncodeVarUInt(p, std::uint64_t(ion::kSymImports));
    std::memcpy(p, imports.data(), imports.size());
    p += imports.size();
    if (symbols) {
        p = ion::EncodeVarUInt(p, std::uint64_t(ion::kSymSymbols));
        p = ion::EncodeTypedLength(p, ion::kTypeList, texts);
    }
    out.head.resize(std::size_t(p - out.head.data()));
    out.size = out.head.size() + (symbols ? texts : 0);
    return out;
}

// An entity of the directory, in four bytes on a book of hundreds of thousands: the
// place of a fragment in the list or, with kNamedEntity set, the place among the names of
// one held by name alone.
constexpr std::uint32_t kNamedEntity = 0x80000000u;

// The entities in the order of the directory: by type, then by FID, ties in the order of
// the list; a fragment held by name alone (FID 0) where its place in the list puts it.
// The container's own fragments are not among them.
std::vector<std::uint32_t> EntityOrder(const model::FragmentList& fragments, const Container::NamedOnly* named) {
    const auto& all = fragments.All();
    std::vector<std::uint32_t> listed;
    listed.reserve(all.size());
    for (std::size_t i = 0; i < all.size(); ++i)
        if (!model::IsContainerType(all[i]->FType)) listed.push_back(std::uint32_t(i));
    std::stable_sort(listed.begin(), listed.end(), [&](std::uint32_t a, std::uint32_t b) {
        const Fragment& x = *all[a];
        const Fragment& y = *all[b];
        if (x.FType != y.FType) return x.FType < y.FType;
        return x.FID < y.FID;
    });
    std::vector<std::uint32_t> names(named != nullptr ? named->Len() : 0);
    for (std::size_t i = 0; i < names.size(); ++i) names[i] = std::uint32_t(i);
    std::stable_sort(names.begin(), names.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return named->Type(a) < named->Type(b); });
    // Whether the fragment held by name goes before the list's fragment.
    auto before = [&](std::uint32_t n, std::uint32_t i) {
        const Fragment& f = *all[i];
        if (named->Type(n) != f.FType) return named->Type(n) < f.FType;
        if (f.FID != model::KFXSymbol(0)) return model::KFXSymbol(0) < f.FID;
        return named->At(n) <= i;
    };
    // The sorted places become the order in place: each name's goes in before the list's
    // fragments it comes before.
    std::vector<std::uint32_t> out;
    out.reserve(listed.size() + names.size());
    std::size_t n = 0;
    for (const std::uint32_t i : listed) {
        for (; n < names.size() && before(names[n], i); ++n) out.push_back(kNamedEntity | names[n]);
        out.push_back(i);
    }
    for (; n < names.size(); ++n) out.push_back(kNamedEntity | names[n]);
    return out;
}

}  // namespace

// A block of the records written ahead: room reserved once and never zeroed, so that a
// large record's pages are touched only as its bytes are written.
class RecordBlock {
public:
    RecordBlock() = default;
    explicit RecordBlock(std::size_t capacity)
        : data_(std::make_unique_for_overwrite<char[]>(capacity)), capacity_(capacity) {}

    std::size_t size() const { return size_; }
    std::size_t capacity() const { return capacity_; }
    bool empty() const { return size_ == 0; }
    char* data() { return data_.get(); }
    const char* data() const { return data_.get(); }
    // Within the room only; the bytes made are left as they are.
    void resize(std::size_t n) { size_ = n; }
    operator std::string_view() const { return {data_.get(), size_}; }

private:
    std::unique_ptr<char[]> data_;
    std::size_t capacity_ = 0, size_ = 0;
};

struct RecordPreparer::Impl {
    // A record written ahead: its bytes, at at in its block, followed there by its slots.
    struct Record {
        model::FragmentPtr fragment;  // keeps the key's address from being reused
        std::uint32_t block = 0, at = 0, size = 0;
        // Its slots; released: the record is all there is of the value. A bit of the
        // count, as a book of many sections keeps a record each.
        std::uint32_t slots : 31 = 0;
        std::uint32_t released : 1 = 0;
    };
    static_assert(sizeof(Record) == 32);
    using Slot = RecordSlot;
    // Where a full block went in the spool file; size 0 while it is held in memory.
    struct Spooled {
        std::uint64_t at = 0;
        std::size_t size = 0;
        bool lost = false;  // a record the spool did not take whole
    };

    ~Impl() {
        if (spool >= 0) ::close(spool);
    }

    static std::uint64_t HashOf(const Fragment* f) {
        const std::uint64_t h = std::uint64_t(reinterpret_cast<std::uintptr_t>(f)) * 0x9E3779B97F4A7C15ull;
        return h ^ (h >> 29);
    }
    const Record* Find(const Fragment* f) const {
        const std::uint32_t slot = FindSlot(f);
        return slot == 0 ? nullptr : &records[slot - 1];
    }
    // The place plus one of a fragment's record, or 0.
    std::uint32_t FindSlot(const Fragment* f) const {
        return recordIndex.Find(HashOf(f), [&](std::uint32_t i) { return records[i].fragment.get() == f; });
    }
    void Keep(Record r) {
        recordIndex.Reserve(records.size() + 1, [&](std::uint32_t i) { return HashOf(records[i].fragment.get()); });
        const Fragment* f = r.fragment.get();
        std::uint32_t& slot =
            recordIndex.Probe(HashOf(f), [&](std::uint32_t i) { return records[i].fragment.get() == f; });
        if (slot != 0) return;  // handed over twice: the first record stands
        records.push_back(std::move(r));
        slot = std::uint32_t(records.size());
    }
    // The bytes of a block, read back from the spool into the cache when it went there
    // (the records are mostly read in the order written, a block's one after another);
    // none when it cannot be read.
    std::optional<std::string_view> Block(std::uint32_t i) const {
        const Spooled& sp = spooled[i];
        if (sp.lost) return std::nullopt;
        if (sp.size == 0) return std::string_view(blocks[i]);
        if (cached != i) {
            cached = std::numeric_limits<std::uint32_t>::max();
            cache.resize(sp.size);
            for (std::size_t done = 0; done < sp.size;) {
                const ssize_t n = ::pread(spool, cache.data() + done, sp.size - done, off_t(sp.at + done));
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) return std::nullopt;
                done += std::size_t(n);
            }
            cached = i;
        }
        return std::string_view(cache);
    }
    // A record's bytes and, into slotsOut, its slots; false when they cannot be read.
    bool View(const Record& r, std::string_view& bytes, std::vector<Slot>& slotsOut) const {
        const auto block = Block(r.block);
        const std::size_t end = std::size_t(r.at) + r.size + std::size_t(r.slots) * sizeof(Slot);
        if (!block || block->size() < end) return false;
        bytes = block->substr(r.at, r.size);
        slotsOut.resize(r.slots);
        if (r.slots > 0) std::memcpy(slotsOut.data(), block->data() + r.at + r.size, std::size_t(r.slots) * sizeof(Slot));
        return true;
    }

    void Prepare(const model::FragmentPtr& f, bool release) {
        if ((gaveUp && !release) || model::IsContainerType(f->FType) || model::IsRawType(f->FType)) return;
        if (Find(f.get()) != nullptr) return;  // handed over twice: the first record stands
        // Measured first, so that the record is written straight into its block with
        // every length in place, and a value refused is refused before any of it is
        // written or let go.
        SizeCounter counter(lengths);
        if (!ser.Measure(f->Value, counter) || counter.TooLarge()) return;
        const std::uint64_t size = ion::kBVM.size() + counter.Size();
        const std::uint64_t need = size + counter.Slots() * sizeof(Slot);
        if (need > std::numeric_limits<std::uint32_t>::max() / 2) return;
        // A record larger than a block goes to the spool as it is written, a window at a
        // time, when there is a spool: it has a block of its own there, never in memory.
        if (need > kBlock && OpenSpool()) {
            if (!blocks.empty()) SpoolLast();
            blocks.emplace_back();
            spooled.emplace_back();
            const std::uint64_t base = spoolEnd;
            DirectWriter out(size, lengths.data(), release ? kTrimEvery : 0,
                             [this, base](std::uint64_t at, std::string_view bytes) {
                                 return WriteSpool(base + at, bytes);
                             });
            const bool written = release ? ser.Write<true>(out, f->Value) : ser.Write<false>(out, f->Value);
            if (lengths.capacity() > (std::size_t{1} << 18)) std::vector<std::uint32_t>().swap(lengths);
            const bool whole = written && out.Written() == size && out.SlotsWritten() == need - size;
            // A record the spool did not take whole is one that cannot be read back, which
            // the container's write then says; a value consumed half-way is gone.
            const bool kept = out.Close() && whole;
            spooled.back() = Spooled{base, std::size_t(need), !kept};
            spoolEnd += need;
            if (!kept) spoolFailed = true;
            if (!kept && !release) return;  // the value is still there to write
            // Numbered as below; this record has no room in a block to give back.
            if (!gaveUp && ser.TextCount() > std::size_t(ion::Writer::kMaxFieldSlot)) {
                gaveUp = true;
                DropHeldRecords(release);
                if (!release) return;
            }
            Keep(Record{f, std::uint32_t(blocks.size() - 1), 0, std::uint32_t(size), std::uint32_t(counter.Slots()),
                        release});
            if (release) f->Value = Value();
            return;
        }
        // The bytes and then the slots go into blocks of about a megabyte, each reserved
        // once, so that no record is ever moved.
        RecordBlock& block = BlockFor(need);
        const std::size_t at = block.size();
        block.resize(at + need);
        char* record = block.data() + at;
        // A value to be let go goes as its record is written, so that the value and its
        // bytes are never both held whole.
        DirectWriter out(record, record + size, lengths.data(), release ? kTrimEvery : 0);
        const bool written = release ? ser.Write<true>(out, f->Value) : ser.Write<false>(out, f->Value);
        if (lengths.capacity() > (std::size_t{1} << 18)) std::vector<std::uint32_t>().swap(lengths);
        if (!written || out.Written() != size || out.SlotsWritten() != need - size) {
            block.resize(at);
            return;
        }
        // Once the records name more texts than a two-byte field slot can number, most
        // of their slots will not take the ids of the document symbol table, and the
        // records are written again with wider ids when they are numbered. That is worth
        // it only for a value let go once its record is made: the records of values
        // still held are dropped at once (their bytes go with the blocks when no record is
        // left in them), and only values to be let go are written ahead from then on,
        // rather than holding a whole book of little storylines twice over.
        if (!gaveUp && ser.TextCount() > std::size_t(ion::Writer::kMaxFieldSlot)) {
            gaveUp = true;
            if (!release) block.resize(at);
            DropHeldRecords(release);
            if (!release) return;
        }
        Keep(Record{f, std::uint32_t(blocks.size() - 1), std::uint32_t(at), std::uint32_t(size),
                    std::uint32_t(counter.Slots()), release ? 1u : 0u});
        if (release) f->Value = Value();
        // A full block (or one made for a single large record) goes to the spool at once,
        // rather than waiting in memory for the next record.
        if (block.size() >= kBlock) SpoolLast();
    }

    static constexpr std::size_t kBlock = std::size_t{1} << 20;
    RecordBlock& BlockFor(std::size_t need) {
        if (blocks.empty() || blocks.back().capacity() - blocks.back().size() < need) {
            if (!blocks.empty()) SpoolLast();
            blocks.emplace_back(std::max(kBlock, need));
            spooled.emplace_back();
        }
        return blocks.back();
    }

    // A full block goes to the spool, a file with no name beside the output, and is let
    // go; when no spool can be made or written, the blocks stay in memory.
    void SpoolLast() {
        RecordBlock& block = blocks.back();
        if (block.empty() || !OpenSpool()) return;
        if (!WriteSpool(spoolEnd, std::string_view(block))) {
            spoolFailed = true;
            return;
        }
        spooled.back() = Spooled{spoolEnd, block.size()};
        spoolEnd += block.size();
        block = RecordBlock();
    }
    // False when there is no spool, or none can be made.
    bool OpenSpool() {
        if (spoolFailed || spoolDir.empty()) return false;
        if (spool < 0) {
            spool = common::OpenUnlinkedFile(spoolDir);
            if (spool < 0) {
                spoolFailed = true;
                return false;
            }
        }
        return true;
    }
    bool WriteSpool(std::uint64_t at, std::string_view bytes) const {
        for (std::size_t done = 0; done < bytes.size();) {
            const ssize_t n = ::pwrite(spool, bytes.data() + done, bytes.size() - done, off_t(at + done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            done += std::size_t(n);
        }
        return true;
    }

    // Keeps only the records whose values are let go; with none, the texts go too,
    // unless the record being written needs them. The blocks of the records kept stay
    // where they are, in memory or in the spool.
    void DropHeldRecords(bool textsNeeded) {
        std::deque<Record> held;
        held.swap(records);
        recordIndex.Clear();
        for (Record& r : held)
            if (r.released) Keep(std::move(r));
        if (records.empty() && !textsNeeded) {
            std::vector<RecordBlock>().swap(blocks);
            std::vector<Spooled>().swap(spooled);
            // Nothing in the spool is read any more: it starts again from its beginning.
            if (spool >= 0 && ::ftruncate(spool, 0) != 0) spoolFailed = true;
            spoolEnd = 0;
            cached = std::numeric_limits<std::uint32_t>::max();
            std::string().swap(cache);
            std::function<bool(const model::StructValue&)> keep = std::move(ser.unsettled);
            ser = SlotSerializer{};
            ser.unsettled = std::move(keep);
        }
    }

    // Writes a record again with every slot given its id from ids (by text number), as
    // wide as the id needs, and the lengths of the containers around it to match: the
    // bytes the value itself would be written as. False on bytes this writer never
    // makes.
    static bool Rewrite(std::string_view b, const std::vector<Slot>& slots, const std::vector<std::uint32_t>& ids,
                        ion::Writer& w) {
        MemoryBytes bytes{b};
        MemorySlots cursor{slots.data(), slots.data() + slots.size()};
        return RewriteFrom(bytes, cursor, ids, w);
    }

    // A record's bytes as Rewrite reads them: Get gives the n bytes at pos in one piece,
    // or nullptr when they cannot be read.
    struct MemoryBytes {
        std::string_view b;
        std::size_t size() const { return b.size(); }
        const char* Get(std::size_t pos, std::size_t) const { return b.data() + pos; }
    };
    // And its slots in order: Peek gives the next or nullptr, Pop passes it; Bad tells a
    // slot that could not be read.
    struct MemorySlots {
        const Slot* next;
        const Slot* end;
        const Slot* Peek() const { return next == end ? nullptr : next; }
        void Pop() { ++next; }
        bool Bad() const { return false; }
    };

    template <typename Bytes, typename Slots, typename Out>
    static bool RewriteFrom(Bytes& b, Slots& slots, const std::vector<std::uint32_t>& ids, Out& w) {
        const std::size_t size = b.size();
        if (size < ion::kBVM.size()) return false;
        const char* marker = b.Get(0, ion::kBVM.size());
        if (marker == nullptr || !ion::HasBVM(std::string_view(marker, ion::kBVM.size()))) return false;
        struct Open {
            std::size_t end;
            bool isStruct;
        };
        std::vector<Open> open;
        std::size_t pos = ion::kBVM.size();
        bool bad = false;
        auto byte = [&](std::size_t i) -> std::uint8_t {
            const char* c = b.Get(i, 1);
            if (c == nullptr) {
                bad = true;
                return 0;
            }
            return std::uint8_t(*c);
        };
        auto varUInt = [&](std::uint64_t& v) {
            v = 0;
            for (int n = 0; pos < size && n < 10; ++n) {
                const auto c = byte(pos++);
                v = (v << 7) | (c & 0x7F);
                if (c & 0x80) return !bad;
            }
            return false;
        };
        for (;;) {
            while (!open.empty() && pos == open.back().end) {
                if (open.back().isStruct) w.EndStruct();
                else w.EndList();
                open.pop_back();
            }
            if (open.empty() && pos == size) return !slots.Bad();
            if (pos >= size || (!open.empty() && pos > open.back().end)) return false;
            if (!open.empty() && open.back().isStruct) {
                const std::size_t at = pos;
                std::uint64_t sid = 0;
                if (!varUInt(sid)) return false;
                if (const Slot* slot = slots.Peek(); slot != nullptr && slot->at == at) {
                    if ((slot->code & 1) == 0) return false;
                    sid = ids[slot->code >> 1];
                    slots.Pop();
                }
                w.WriteSymbolField(std::int64_t(sid));
            }
            if (pos >= size) return false;
            const std::size_t start = pos;
            const auto d = byte(pos++);
            const std::uint8_t type = d >> 4, low = d & 0x0F;
            std::uint64_t length = low;
            if (type <= 1 || low == 15) length = 0;
            else if (low == 14 && !varUInt(length)) return false;
            if (bad || length > size - pos) return false;
            if ((type == 0xB || type == 0xD) && low != 15) {
                if (type == 0xD && low == 1) return false;  // a sorted struct
                if (type == 0xD) w.BeginStruct();
                else w.BeginList();
                open.push_back(Open{pos + std::size_t(length), type == 0xD});
                continue;
            }
            if (type == 0xE || (type == 0 && low != 15)) return false;  // annotations and padding
            if (const Slot* slot = slots.Peek(); type == 0x7 && slot != nullptr && slot->at == pos) {
                if ((slot->code & 1) != 0) return false;
                w.WriteSymbolID(std::int64_t(ids[slot->code >> 1]));
                slots.Pop();
            } else {
                const std::size_t n = pos + std::size_t(length) - start;
                const char* v = b.Get(start, n);
                if (v == nullptr) return false;
                w.WriteEncoded(std::string_view(v, n));
            }
            pos += std::size_t(length);
        }
    }

    // A large record in the spool, read a window at a time: its bytes from offset 0, its
    // slots after them.
    class SpoolBytes {
    public:
        SpoolBytes(int fd, std::uint64_t at, std::size_t size) : fd_(fd), at_(at), size_(size) {}
        std::size_t size() const { return size_; }
        const char* Get(std::size_t pos, std::size_t n) {
            if (pos >= from_ && pos + n <= to_) return buf_.data() + (pos - from_);
            if (n > size_ - pos) return nullptr;
            const std::size_t len = std::min(size_ - pos, std::max(n, kWindow));
            if (buf_.size() < len) buf_.resize(len);
            for (std::size_t done = 0; done < len;) {
                const ssize_t r = ::pread(fd_, buf_.data() + done, len - done, off_t(at_ + pos + done));
                if (r < 0 && errno == EINTR) continue;
                if (r <= 0) {
                    from_ = to_ = 0;
                    return nullptr;
                }
                done += std::size_t(r);
            }
            from_ = pos;
            to_ = pos + len;
            return buf_.data();
        }

    private:
        static constexpr std::size_t kWindow = std::size_t{1} << 20;
        int fd_;
        std::uint64_t at_;
        std::size_t size_;
        std::string buf_;
        std::size_t from_ = 0, to_ = 0;
    };
    class SpoolSlots {
    public:
        SpoolSlots(int fd, std::uint64_t at, std::size_t count) : bytes_(fd, at, count * sizeof(Slot)), count_(count) {
            Read();
        }
        const Slot* Peek() const { return i_ < count_ && !bad_ ? &slot_ : nullptr; }
        void Pop() {
            ++i_;
            Read();
        }
        bool Bad() const { return bad_; }

    private:
        void Read() {
            if (i_ >= count_) return;
            const char* p = bytes_.Get(i_ * sizeof(Slot), sizeof(Slot));
            if (p == nullptr) bad_ = true;
            else std::memcpy(&slot_, p, sizeof(Slot));
        }
        SpoolBytes bytes_;
        std::size_t count_, i_ = 0;
        Slot slot_{};
        bool bad_ = false;
    };

    // A record written ahead larger than a block, alone in its block in the spool: read
    // back a window at a time rather than whole.
    bool Large(const Record& r) const {
        return std::size_t(r.size) + std::size_t(r.slots) * sizeof(Slot) > kBlock && spooled[r.block].size != 0 &&
               !spooled[r.block].lost;
    }
    SpoolSlots LargeSlots(const Record& r) const {
        return SpoolSlots(spool, spooled[r.block].at + r.at + r.size, r.slots);
    }
    // Hands a large record's bytes to emit a piece at a time, each slot given its id from
    // ids as it is (fits) or the record written again with ids as wide as they need.
    // False when the record cannot be read back; some of it may have been handed then.
    bool WriteLarge(const Record& r, const std::vector<std::uint32_t>& ids, bool fits,
                    const std::function<bool(std::string_view)>& emit) const {
        SpoolBytes bytes(spool, spooled[r.block].at + r.at, r.size);
        SpoolSlots slots = LargeSlots(r);
        if (fits) {
            constexpr std::size_t kPiece = std::size_t{1} << 20;
            std::string piece;
            std::vector<Slot> patches;
            for (std::size_t pos = 0; pos < r.size;) {
                std::size_t end = std::min<std::size_t>(r.size, pos + kPiece);
                // No slot's two bytes are split between two pieces.
                patches.clear();
                for (const Slot* s = slots.Peek(); s != nullptr && s->at < end; s = slots.Peek()) {
                    if (s->at + 2 > end) {
                        if (s->at + 2 > r.size) return false;  // a slot past the record's end
                        end = s->at;
                        break;
                    }
                    patches.push_back(*s);
                    slots.Pop();
                }
                const char* p = bytes.Get(pos, end - pos);
                if (p == nullptr || slots.Bad()) return false;
                piece.assign(p, end - pos);
                for (const Slot& s : patches) {
                    char* at = piece.data() + (s.at - pos);
                    const auto sid = std::uint16_t(ids[s.code >> 1]);
                    if (s.code & 1) ion::Writer::PatchFieldSlot(at, sid);
                    else ion::Writer::PatchSymbolSlot(at, sid);
                }
                if (!emit(piece)) return false;
                pos = end;
            }
            return slots.Peek() == nullptr && !slots.Bad();
        }
        // Measured first, for the lengths of the containers, then written.
        std::vector<std::uint32_t> lengths;
        SizeCounter counter(lengths);
        if (!RewriteFrom(bytes, slots, ids, counter) || counter.TooLarge()) return false;
        const std::uint64_t size = ion::kBVM.size() + counter.Size();
        SpoolSlots again = LargeSlots(r);
        DirectWriter out(size, lengths.data(), 0,
                         [&emit](std::uint64_t, std::string_view piece) { return emit(piece); });
        return RewriteFrom(bytes, again, ids, out) && out.Written() == size && out.SlotsWritten() == 0 && out.Close();
    }

    // The payload digest, worked out here while WriteContainer writes the records, once
    // every fragment handed over is written: Hash hands over the next chunk of the
    // payload (once the one before is hashed, whose bytes may then change), Drain waits
    // until the last chunk handed over is hashed, FinishDigest gives the digest of them
    // all.
    bool StartDigest() {
        std::lock_guard lock(mu);
        if (!thread.joinable()) return false;
        sha1.emplace();
        digest = DigestState{};
        return true;
    }
    void Hash(const char* data, std::size_t size) {
        {
            std::unique_lock lock(mu);
            idle.wait(lock, [&] { return !digest.pending; });
            digest.data = data;
            digest.size = size;
            digest.pending = true;
        }
        wake.notify_one();
    }
    void Drain() {
        std::unique_lock lock(mu);
        idle.wait(lock, [&] { return !digest.pending; });
    }
    std::string FinishDigest() {
        Drain();
        return ToHex(sha1->Final());
    }

    void Run() {
        std::unique_lock lock(mu);
        for (;;) {
            wake.wait(lock, [&] { return stop || !pending.empty() || digest.pending; });
            if (!stop && pending.empty()) {
                lock.unlock();
                sha1->Update(std::string_view(digest.data, digest.size));
                lock.lock();
                digest.pending = false;
                idle.notify_all();
                continue;
            }
            if (stop) {
                // Let go here, where they were made.
                records.clear();
                recordIndex.Clear();
                blocks.clear();
                std::string().swap(cache);
                ser = SlotSerializer{};
                return;
            }
            std::vector<Handed> batch;
            batch.swap(pending);
            busy = true;
            lock.unlock();
            for (const auto& h : batch) {
                if (stopping.load(std::memory_order_relaxed)) break;
                Prepare(h.fragment, h.release);
            }
            batch.clear();
            lock.lock();
            busy = false;
            if (pending.empty()) idle.notify_all();
        }
    }

    // Touched only by the thread until Finish returns, then only read.
    SlotSerializer ser;
    std::vector<std::uint32_t> lengths;  // of the containers of the value being written
    std::vector<RecordBlock> blocks;
    std::vector<Spooled> spooled;  // by block
    // A deque, so that growing never holds the records twice.
    std::deque<Record> records;
    SlotIndex recordIndex;  // of records, by fragment
    bool gaveUp = false;
    // The spool of the full blocks: its folder ("" for none), the file once made, its end.
    std::string spoolDir;
    int spool = -1;
    std::uint64_t spoolEnd = 0;
    bool spoolFailed = false;
    mutable std::string cache;  // a block read back
    mutable std::uint32_t cached = std::numeric_limits<std::uint32_t>::max();

    struct DigestState {
        const char* data = nullptr;
        std::size_t size = 0;
        bool pending = false;
    };
    std::optional<common::SHA1> sha1;  // touched by the thread only while a chunk is pending
    DigestState digest;                // under mu

    struct Handed {
        model::FragmentPtr fragment;
        bool release;
    };
    std::mutex mu;
    std::condition_variable wake, idle;
    std::vector<Handed> pending;
    bool busy = false, stop = false, closed = false;
    std::atomic<bool> stopping{false};
    std::thread thread;
};

RecordPreparer::RecordPreparer(std::function<bool(const model::StructValue&)> unsettled, std::string spoolDir)
    : impl_(std::make_unique<Impl>()) {
    impl_->ser.unsettled = std::move(unsettled);
    impl_->spoolDir = std::move(spoolDir);
    try {
        impl_->thread = std::thread([impl = impl_.get()] { impl->Run(); });
    } catch (const std::system_error&) {
        impl_->closed = true;  // no thread: WriteContainer writes every record
    }
}

RecordPreparer::~RecordPreparer() {
    if (!impl_->thread.joinable()) return;
    {
        std::lock_guard lock(impl_->mu);
        impl_->stop = true;
        impl_->stopping.store(true, std::memory_order_relaxed);
    }
    impl_->wake.notify_one();
    impl_->thread.join();
}

void RecordPreparer::Add(model::FragmentPtr f, bool release) {
    {
        std::lock_guard lock(impl_->mu);
        if (impl_->closed) return;
        impl_->pending.push_back(Impl::Handed{std::move(f), release});
    }
    impl_->wake.notify_one();
}

void RecordPreparer::Finish() {
    std::unique_lock lock(impl_->mu);
    impl_->closed = true;
    impl_->idle.wait(lock, [&] { return impl_->pending.empty() && !impl_->busy; });
    // No more texts are met.
    impl_->ser.ForgetIndex();
}

void RecordPreparer::TakenAll() {
    Impl& impl = *impl_;
    impl.recordIndex.Clear();
    std::size_t held = 0;
    for (std::uint32_t i = 0; i < impl.records.size(); ++i) {
        const Fragment* f = impl.records[i].fragment.get();
        if (f == nullptr) continue;
        impl.recordIndex.Reserve(++held, [&](std::uint32_t r) { return Impl::HashOf(impl.records[r].fragment.get()); });
        impl.recordIndex.Probe(Impl::HashOf(f), [](std::uint32_t) { return false; }) = i + 1;
    }
}

std::uint32_t RecordPreparer::TakeReleased(const model::Fragment* f) {
    const std::uint32_t slot = impl_->FindSlot(f);
    if (slot == 0 || !impl_->records[slot - 1].released) return Container::NamedOnly::kNoRecord;
    // Found by its place from now on: no fragment matches it any more.
    impl_->records[slot - 1].fragment.reset();
    return slot - 1;
}

ion::SymbolTableImport SharedSymbolTableImport() {
    return ion::SymbolTableImport{"YJ_symbols", 10, model::kYJSymbolCount};
}

Container NewContainer() { return Container{}; }

std::string classifyContainerFormat(const model::FragmentList& fragments, const Container::NamedOnly* named) {
    auto has = [&](KFXSymbol t) {
        if (!fragments.GetByType(t).empty()) return true;
        for (std::size_t i = 0; named != nullptr && i < named->Len(); ++i)
            if (named->Type(i) == t) return true;
        return false;
    };
    if (has(model::SymStoryline) || has(model::SymSection) || has(model::SymDocumentData)) return "KFX main";
    if (has(model::SymMetadata) || has(model::SymContEntityMap) || has(model::SymBookMetadata)) return "KFX metadata";
    if (has(model::SymRawMedia)) return "KFX attachable";
    return "KFX unknown";
}

namespace {

// CollectLocalSymbols, the texts of a record written ahead taken from its slots.
common::Result<common::TextList> LocalSymbols(const model::FragmentList& fragments,
                                                      const model::Value* format_capabilities,
                                                      const RecordPreparer::Impl* prepared,
                                                      const Container::NamedOnly* named = nullptr) {
    // The texts are gathered as views in one list, sorted and made unique whenever the
    // list has doubled since, rather than as nodes of a set: on a book of many little
    // sections, a few hundred thousand names, most met once or twice.
    std::vector<std::string_view> texts;
    std::deque<std::string> held;
    texts.reserve(fragments.Len() + (named ? named->Len() : 0) + (prepared ? prepared->ser.TextCount() : 0) + 64);
    std::size_t compactAt = std::max<std::size_t>(texts.capacity(), 4096);
    auto compact = [&texts] {
        std::sort(texts.begin(), texts.end());
        texts.erase(std::unique(texts.begin(), texts.end()), texts.end());
    };
    auto add = [&](std::string_view t) {
        texts.push_back(t);
        if (texts.size() >= compactAt) {
            compact();
            compactAt = std::max(compactAt, 2 * texts.size());
        }
    };
    std::vector<char> slotted(prepared ? prepared->ser.TextCount() : 0);
    std::string_view bytes;
    std::vector<RecordPreparer::Impl::Slot> slots;
    for (const auto& f : fragments.All()) {
        if (!f->FIDName.empty()) add(f->FIDName);
        if (const auto* r = prepared ? prepared->Find(f.get()) : nullptr) {
            if (prepared->Large(*r)) {
                auto large = prepared->LargeSlots(*r);
                for (const auto* slot = large.Peek(); slot != nullptr; slot = large.Peek()) {
                    slotted[slot->code >> 1] = 1;
                    large.Pop();
                }
                if (large.Bad())
                    return common::Failf("serialize entity {}: the record written ahead cannot be read back",
                                         f->String());
                continue;
            }
            if (!prepared->View(*r, bytes, slots))
                return common::Failf("serialize entity {}: the record written ahead cannot be read back", f->String());
            for (const auto& slot : slots) slotted[slot.code >> 1] = 1;
            continue;
        }
        CollectTexts(f->Value, add, held);
    }
    for (std::size_t i = 0; named != nullptr && i < named->Len(); ++i) {
        if (!named->Name(i).empty()) add(named->Name(i));
        if (named->Record(i) == Container::NamedOnly::kNoRecord) continue;
        if (prepared == nullptr || named->Record(i) >= prepared->records.size())
            return common::Failf("serialize entity {}: the record written ahead cannot be read back", named->Name(i));
        const auto& r = prepared->records[named->Record(i)];
        if (prepared->Large(r)) {
            // A large record's slots are read a window at a time, never the record whole.
            auto large = prepared->LargeSlots(r);
            for (const auto* slot = large.Peek(); slot != nullptr; slot = large.Peek()) {
                slotted[slot->code >> 1] = 1;
                large.Pop();
            }
            if (large.Bad())
                return common::Failf("serialize entity {}: the record written ahead cannot be read back",
                                     named->Name(i));
            continue;
        }
        if (!prepared->View(r, bytes, slots))
            return common::Failf("serialize entity {}: the record written ahead cannot be read back", named->Name(i));
        for (const auto& slot : slots) slotted[slot.code >> 1] = 1;
    }
    for (std::size_t i = 0; i < slotted.size(); ++i)
        if (slotted[i]) add(prepared->ser.Text(std::uint32_t(i)));
    std::vector<char>().swap(slotted);
    if (format_capabilities) CollectTexts(*format_capabilities, add, held);
    compact();
    common::TextList out;
    std::size_t textBytes = 0;
    for (auto t : texts) textBytes += t.size();
    out.reserve(texts.size(), textBytes);
    for (auto t : texts)
        if (FixedTextID(t) == 0) out.push_back(t);
    return out;
}

}  // namespace

std::vector<std::string> CollectLocalSymbols(const model::FragmentList& fragments,
                                             const model::Value* format_capabilities) {
    const common::TextList texts = *LocalSymbols(fragments, format_capabilities, nullptr);  // only a record read back fails
    return std::vector<std::string>(texts.begin(), texts.end());
}

const common::TextList& Container::LocalSymbols() const {
    static const common::TextList none;
    return doc_symbols_ ? doc_symbols_->Symbols : none;
}

std::int64_t Container::GetLocalSymbolID(std::string_view text) const {
    if (auto id = FixedTextID(text)) return id;
    const auto& locals = LocalSymbols();
    auto it = std::lower_bound(locals.begin(), locals.end(), text);
    if (it == locals.end() || *it != text) return -1;
    return model::kFirstLocalSymbol + std::int64_t(it - locals.begin());
}

// Where the container goes, a chunk at a time: into a text, or into a file as it is
// made, so that the file is never held whole. The bytes are gathered in one of two
// buffers of about a megabyte; a full one has its payload part hashed (on the
// preparer's thread, when there is one, while the other buffer fills) and is then
// written out. Patches go to bytes already written out: the directory rows and the
// digest in the header, which is written out before the first record.
class Container::Output {
public:
    explicit Output(std::string& text) : text_(&text) {}
    Output(int fd, const std::string& path) : fd_(fd), path_(&path) {}
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;
    ~Output() { StopHashing(); }

    // The bytes given so far.
    std::size_t Size() const { return flushed_ + buf_[cur_].size(); }
    // The buffer to append to; Settle after appending.
    std::string& Buffer() { return buf_[cur_]; }
    common::Status Settle() { return buf_[cur_].size() >= kChunk ? Flush() : common::Ok(); }
    common::Status Append(std::string_view bytes) {
        buf_[cur_].append(bytes);
        return Settle();
    }

    // From here on (with nothing left in the buffer) every byte is hashed, by async when
    // given.
    void StartHashing(RecordPreparer::Impl* async) {
        hashing_ = true;
        async_ = async;
        if (async_ == nullptr) sha1_.emplace();
    }
    // Waits until the preparer's thread is done with the buffers.
    void StopHashing() {
        if (async_ != nullptr) async_->Drain();
        async_ = nullptr;
    }
    // The digest of the bytes hashed, once everything is written out.
    std::string Digest() {
        if (async_ != nullptr) {
            std::string hex = async_->FinishDigest();
            async_ = nullptr;
            return hex;
        }
        return ToHex(sha1_->Final());
    }

    // Writes out the buffer.
    common::Status Flush() {
        std::string& b = buf_[cur_];
        if (b.empty()) return common::Ok();
        if (hashing_) {
            if (async_ != nullptr) async_->Hash(b.data(), b.size());
            else sha1_->Update(b);
        }
        if (text_ != nullptr) {
            text_->append(b);
        } else if (auto st = common::WriteAll(fd_, b, *path_); !st) {
            return st;
        }
        flushed_ += b.size();
        // The other buffer is free once the chunk before this one is hashed, which
        // Hash waited for.
        cur_ ^= 1;
        buf_[cur_].clear();
        // A buffer grown far past its size by one large record lets it go.
        if (buf_[cur_].capacity() > 4 * kChunk) std::string().swap(buf_[cur_]);
        if (buf_[cur_].capacity() < kChunk) buf_[cur_].reserve(kChunk + kChunk / 4);
        return common::Ok();
    }

    // Overwrites bytes already given, at at.
    common::Status Patch(std::size_t at, std::string_view bytes) {
        if (at + bytes.size() > flushed_) {
            if (auto st = Flush(); !st) return st;
        }
        if (text_ != nullptr) {
            text_->replace(at, bytes.size(), bytes);
            return common::Ok();
        }
        while (!bytes.empty()) {
            const ssize_t n = ::pwrite(fd_, bytes.data(), bytes.size(), off_t(at));
            if (n < 0) {
                if (errno == EINTR) continue;
                return common::Fail(common::ErrnoError("write", *path_, errno));
            }
            bytes.remove_prefix(std::size_t(n));
            at += std::size_t(n);
        }
        return common::Ok();
    }

    // The text written into, if any, which may be reserved ahead.
    std::string* Text() { return text_; }

private:
    static constexpr std::size_t kChunk = std::size_t{1} << 20;

    std::string* text_ = nullptr;
    int fd_ = -1;
    const std::string* path_ = nullptr;
    std::string buf_[2];
    int cur_ = 0;
    std::size_t flushed_ = 0;
    bool hashing_ = false;
    RecordPreparer::Impl* async_ = nullptr;
    std::optional<common::SHA1> sha1_;
};

common::Result<std::string> Container::WriteContainer() {
    std::string file;
    {
        Output out(file);
        if (auto st = write(out); !st) return common::Fail(st.error());
    }
    return file;
}

common::Result<std::uint64_t> Container::WriteContainerTo(const std::string& path, unsigned mode) {
    // A file made here goes again on failure; one that was there is left empty.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode));
    const bool created = fd >= 0;
    if (!created && errno == EEXIST) fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) return common::Fail(common::ErrnoError("open", path, errno));
    std::uint64_t size = 0;
    common::Status st;
    {
        Output out(fd, path);
        st = write(out);
        size = out.Size();
    }
    if (::close(fd) != 0 && st) st = common::Fail(common::ErrnoError("close", path, errno));
    if (!st) {
        if (created) ::unlink(path.c_str());
        else if (::truncate(path.c_str(), 0) != 0) {
            // Nothing more to do: the caller removes what it reserved.
        }
        return common::Fail(st.error());
    }
    return size;
}

common::Status Container::write(Output& out) {
    // The records written ahead are used once, and let go with the thread on the way out.
    const std::shared_ptr<RecordPreparer> ahead = std::move(Prepared);
    const RecordPreparer::Impl* prepared = nullptr;
    if (ahead) {
        ahead->Finish();
        // What the threads that made the book left free goes back before the records are
        // gathered.
        common::TrimHeap();
        prepared = &ahead->impl();
    }
    // On every way out the thread is done with the buffers before it goes.
    struct StopOnExit {
        Output& out;
        ~StopOnExit() { out.StopHashing(); }
    } stopOnExit{out};
    auto locals = container::LocalSymbols(Fragments, FormatCapabilities ? &*FormatCapabilities : nullptr, prepared,
                                          Named ? &*Named : nullptr);
    if (!locals) return common::Fail(locals.error());
    doc_symbols_ = ion::LocalSymbolTable{{SharedSymbolTableImport()}, std::move(*locals)};
    ContainerFormat = classifyContainerFormat(Fragments, Named ? &*Named : nullptr);
    Serializer ser(doc_symbols_->Symbols, doc_symbols_->MaxID());

    // The id of every text slotted in a record written ahead (0 for a text of records no
    // fragment here has, which is never looked for).
    std::vector<std::uint32_t> slotIDs;
    if (prepared != nullptr) {
        slotIDs.resize(prepared->ser.TextCount());
        for (std::size_t i = 0; i < slotIDs.size(); ++i) {
            const std::int64_t id = ser.TextID(prepared->ser.Text(std::uint32_t(i)));
            if (id > 0) slotIDs[i] = std::uint32_t(id);
        }
        // The records' texts are numbered: only their ids are read from here on.
        ahead->impl().ser.ForgetTexts();
    }
    // Whether every slot of a record takes its id as it is, two bytes wide.
    auto fitsSlot = [&](const RecordPreparer::Impl::Slot& slot) {
        const std::int64_t id = slotIDs[slot.code >> 1];
        return (slot.code & 1) != 0 ? id >= ion::Writer::kMinFieldSlot && id <= ion::Writer::kMaxFieldSlot
                                    : id >= ion::Writer::kMinSymbolSlot && id <= ion::Writer::kMaxSymbolSlot;
    };
    auto fitsSlots = [&](const std::vector<RecordPreparer::Impl::Slot>& slots) {
        return std::all_of(slots.begin(), slots.end(), fitsSlot);
    };
    using Record = RecordPreparer::Impl::Record;
    auto preparedRecord = [&](const Fragment* f) { return prepared ? prepared->Find(f) : nullptr; };

    // The header documents first: their lengths do not depend on the entities.
    ion::Writer w;
    auto symtab = SymbolTableHead(*doc_symbols_);
    if (!symtab)
        return common::Fail(common::Error::Wrap(common::Error::Wrap(symtab.error(), "finish symbol table writer"),
                                                "build doc symbol table"));

    std::string capabilities;
    if (FormatCapabilities) {
        w.WriteAnnotation(model::SymFormatCapab);
        common::Status st = ser.Write(w, *FormatCapabilities);
        if (st) st = w.FinishTo(capabilities);
        else w.Reset();
        if (!st) return common::Fail(common::Error::Wrap(st.error(), "build format capabilities"));
    }

    if (Fragments.Len() >= kNamedEntity || (Named && Named->Len() >= kNamedEntity))
        return common::Failf("too many fragments to write: {}", Fragments.Len() + (Named ? Named->Len() : 0));
    const std::vector<std::uint32_t> order = EntityOrder(Fragments, Named ? &*Named : nullptr);
    const auto& all = Fragments.All();
    const std::size_t entities = order.size();
    const std::size_t dir_len = entities * EntityDirEntrySize;
    const std::size_t dir_at = MinContainerLen;
    const std::size_t symtab_at = dir_at + dir_len;
    const std::size_t caps_at = symtab_at + symtab->size;
    const std::size_t info_at = caps_at + capabilities.size();

    w.BeginStruct();
    if (!ContainerID.empty()) w.WriteStringField(model::SymContainerId, ContainerID);
    w.WriteIntField(model::SymComprType, CompressionType);
    w.WriteIntField(model::SymDRMScheme, DRMScheme);
    w.WriteIntField(model::SymChunkSize, ChunkSize);
    w.WriteIntField(model::SymIndexTabOffset, std::int64_t(dir_at));
    w.WriteIntField(model::SymIndexTabLength, std::int64_t(dir_len));
    if (symtab->size != 0) {
        w.WriteIntField(model::SymDocSymOffset, std::int64_t(symtab_at));
        w.WriteIntField(model::SymDocSymLength, std::int64_t(symtab->size));
    }
    if (!capabilities.empty()) {
        w.WriteIntField(model::SymFCapabOffset, std::int64_t(caps_at));
        w.WriteIntField(model::SymFCapabLength, std::int64_t(capabilities.size()));
    }
    w.EndStruct();
    std::string info;
    if (auto st = w.FinishTo(info); !st) return common::Fail(common::Error::Wrap(st.error(), "build container_info"));

    // The kfxgen text with a placeholder digest of the same length, patched at the end.
    KfxgenExtra["kfxgen_package_version"] = GeneratorPkg;
    KfxgenExtra["kfxgen_application_version"] = GeneratorApp;
    KfxgenExtra["kfxgen_payload_sha1"] = std::string(40, '0');
    KfxgenExtra["kfxgen_acr"] = ContainerID;
    std::size_t digest_at = 0;
    const std::string kfxgen = KfxgenMetadata(KfxgenExtra, digest_at);
    const std::size_t kfxgen_at = info_at + info.size();
    const std::size_t header_len = kfxgen_at + kfxgen.size();

    const std::string entity_info = EntityInfo();
    // A file made in memory is reserved whole at once, so it is never copied while it
    // grows: a bound of its size, of which only the pages written are ever touched.
    // The record written ahead of a fragment held by name alone, if any.
    auto namedRecord = [&](std::uint32_t i) -> const Record* {
        const std::uint32_t r = Named->Record(i);
        return r != NamedOnly::kNoRecord && prepared != nullptr && r < prepared->records.size() ? &prepared->records[r]
                                                                                               : nullptr;
    };
    auto namedFragment = [&](std::uint32_t i) {
        return Fragment{Named->Type(i), model::KFXSymbol(0), Named->Name(i), Value()};
    };
    if (std::string* text = out.Text()) {
        std::size_t bound = header_len;
        for (const std::uint32_t e : order) {
            bound += MinEntityLen + entity_info.size();
            if ((e & kNamedEntity) != 0) {
                const std::uint32_t named = e & ~kNamedEntity;
                if (const Record* p = namedRecord(named)) bound += p->size + 2 * p->slots;
                else if (auto t = DeferredTypes.find(Named->Type(named)); t != DeferredTypes.end())
                    bound += t->second.SizeBound(namedFragment(named)) + 16;
                continue;
            }
            const Fragment* f = all[e].get();
            if (auto it = Deferred.find(f); it != Deferred.end()) bound += it->second.SizeBound;
            else if (auto t = DeferredTypes.find(f->FType); t != DeferredTypes.end()) bound += t->second.SizeBound(*f);
            else if (const auto* p = preparedRecord(f)) bound += p->size + 2 * p->slots;
            else if (const auto* r = f->Value.As<model::RawValue>()) bound += r->bytes.view().size();
            else bound += EncodedSizeBound(f->Value);
        }
        text->reserve(bound);
    }
    {
        std::string& b = out.Buffer();
        b += "CONT";
        PutU16(b, Version);
        PutU32(b, std::uint32_t(header_len));
        PutU32(b, std::uint32_t(info_at));
        PutU32(b, std::uint32_t(info.size()));
    }
    // The directory is filled in as the records are written, a batch of rows at a time.
    std::string rows;
    for (std::size_t left = dir_len; left > 0;) {
        const std::size_t n = std::min<std::size_t>(left, std::size_t{1} << 16);
        rows.assign(n, '\0');
        if (auto st = out.Append(rows); !st) return st;
        left -= n;
    }
    rows.clear();
    if (auto st = out.Append(symtab->head); !st) return st;
    for (std::string_view text : doc_symbols_->Symbols) {
        std::string& b = out.Buffer();
        char head[ion::kMaxTypedLengthSize];
        b.append(head, std::size_t(ion::EncodeTypedLength(head, ion::kTypeString, text.size()) - head));
        b.append(text);
        if (auto st = out.Settle(); !st) return st;
    }
    std::string().swap(symtab->head);
    for (std::string_view part : {std::string_view(capabilities), std::string_view(info), std::string_view(kfxgen)})
        if (auto st = out.Append(part); !st) return st;
    if (auto st = out.Flush(); !st) return st;
    // The payload, hashed as it is written out: on the preparer's thread, when there is
    // one, behind the records.
    out.StartHashing(ahead != nullptr && ahead->impl().StartDigest() ? &ahead->impl() : nullptr);

    constexpr std::size_t kRowBatch = 4096 * EntityDirEntrySize;
    std::vector<RecordPreparer::Impl::Slot> recordSlots;
    std::size_t rows_at = dir_at;
    std::size_t trimmed_at = out.Size();
    auto writeEntity = [&](Fragment* f, const Record* known) -> common::Status {
        std::int64_t id;
        if (!f->FIDName.empty()) {
            id = ser.TextID(f->FIDName);
            if (id < 0) return common::Failf("local symbol not found: {}", f->FIDName);
        } else {
            id = f->FType == f->FID ? std::int64_t(model::SymNull) : std::int64_t(f->FID);
            if (auto st = ser.CheckID(id); !st)
                return common::Fail(common::Wrapf(st.error(), "serialize entity {}", f->String()));
        }
        // The body first, so that a failure leaves no record begun.
        const Record* p = nullptr;
        std::string_view raw;
        std::string encoded;
        bool serialized = false;
        if (model::IsRawType(f->FType)) {
            const model::Bytes* bytes = nullptr;
            if (const auto* r = f->Value.As<model::RawValue>()) bytes = &r->bytes;
            else if (const auto* bl = f->Value.As<model::BlobValue>()) bytes = &bl->bytes;
            if (bytes == nullptr)
                return common::Failf("serialize entity {}: raw fragment {} has non-bytes value: {}", f->String(),
                                     f->String(), model::TypeName(f->Value));
            raw = bytes->view();
        } else {
            // A deferred value is never the one a record was written ahead from.
            bool made = false, deferred = false;
            if (auto it = Deferred.find(f); it != Deferred.end()) {
                deferred = true;
                if (it->second.Make) {
                    f->Value = it->second.Make();
                } else if (it->second.Encoded) {
                    // An encoded value holds its version marker at least: none is one
                    // that could not be had.
                    encoded = it->second.Encoded();
                    if (encoded.empty())
                        return common::Failf("serialize entity {}: the value made ahead cannot be read back",
                                             f->String());
                    raw = encoded;
                    made = true;
                } else if (it->second.Write) {
                    const ValueWriter values{[&ser](std::string_view text) { return ser.TextID(text); },
                                             [&ser](std::string_view key) { return ser.KeyID(key); },
                                             [&ser, &w](const Value& v) { return ser.Write(w, v); }};
                    if (auto st = it->second.Write(w, values); !st) {
                        w.Reset();
                        return common::Fail(common::Wrapf(st.error(), "serialize entity {}", f->String()));
                    }
                    made = serialized = true;
                }
                Deferred.erase(it);
            } else if (auto t = DeferredTypes.find(f->FType); t != DeferredTypes.end()) {
                f->Value = t->second.Make(*f);
            }
            if (!deferred) p = known != nullptr ? known : preparedRecord(f);
            if (!made && p == nullptr) {
                if (auto st = ser.Write(w, f->Value); !st) {
                    w.Reset();
                    return common::Fail(common::Wrapf(st.error(), "serialize entity {}", f->String()));
                }
                serialized = true;
            }
        }

        std::string_view recordBytes;
        // A large record is read back a window at a time, and its slots are checked first.
        const bool large = p != nullptr && prepared->Large(*p);
        bool largeFits = true;
        if (large) {
            auto slots = prepared->LargeSlots(*p);
            for (const auto* slot = slots.Peek(); slot != nullptr && largeFits; slot = slots.Peek()) {
                largeFits = fitsSlot(*slot);
                slots.Pop();
            }
            if (slots.Bad())
                return common::Failf("serialize entity {}: the record written ahead cannot be read back", f->String());
        } else if (p != nullptr && !prepared->View(*p, recordBytes, recordSlots)) {
            return common::Failf("serialize entity {}: the record written ahead cannot be read back", f->String());
        }
        const std::size_t start = out.Size();
        std::string& b = out.Buffer();
        b += "ENTY";
        PutU16(b, EntityVersion);
        PutU32(b, std::uint32_t(MinEntityLen + entity_info.size()));
        b += entity_info;
        if (large) {
            common::Status flushed;
            const bool whole = prepared->WriteLarge(*p, slotIDs, largeFits, [&](std::string_view piece) {
                out.Buffer().append(piece);
                flushed = out.Settle();
                return bool(flushed);
            });
            if (!flushed) return flushed;
            if (!whole)
                return common::Failf("serialize entity {}: the record written ahead cannot be read back", f->String());
        } else if (p != nullptr && fitsSlots(recordSlots)) {
            const std::size_t at = b.size();
            b.append(recordBytes);
            for (const auto& slot : recordSlots) {
                char* bytes = b.data() + at + slot.at;
                const auto sid = std::uint16_t(slotIDs[slot.code >> 1]);
                if (slot.code & 1) ion::Writer::PatchFieldSlot(bytes, sid);
                else ion::Writer::PatchSymbolSlot(bytes, sid);
            }
        } else if (p != nullptr) {
            if (!RecordPreparer::Impl::Rewrite(recordBytes, recordSlots, slotIDs, w)) {
                w.Reset();
                return common::Failf("serialize entity {}: the record written ahead cannot be read back", f->String());
            }
            if (auto st = w.FinishTo(b); !st)
                return common::Fail(common::Wrapf(st.error(), "serialize entity {}", f->String()));
        } else if (serialized) {
            if (auto st = w.FinishTo(b); !st)
                return common::Fail(common::Wrapf(st.error(), "serialize entity {}", f->String()));
        } else {
            b.append(raw);
        }
        std::string().swap(encoded);
        const std::size_t end = out.Size();
        if (auto st = out.Settle(); !st) return st;
        if (ReleaseWritten) {
            f->Value = Value();
            if (end - trimmed_at > kTrimEvery) {
                common::TrimHeap();
                trimmed_at = end;
            }
        }
        PutU32(rows, std::uint32_t(id));
        PutU32(rows, std::uint32_t(f->FType));
        PutU64(rows, std::uint64_t(start - header_len));
        PutU64(rows, std::uint64_t(end - start));
        if (rows.size() >= kRowBatch) {
            if (auto st = out.Patch(rows_at, rows); !st) return st;
            rows_at += rows.size();
            rows.clear();
        }
        return common::Ok();
    };
    // A fragment held by name alone is made for its record only.
    for (const std::uint32_t e : order) {
        if ((e & kNamedEntity) == 0) {
            if (auto st = writeEntity(all[e].get(), nullptr); !st) return st;
            continue;
        }
        Fragment made = namedFragment(e & ~kNamedEntity);
        if (auto st = writeEntity(&made, namedRecord(e & ~kNamedEntity)); !st) return st;
    }
    if (auto st = out.Flush(); !st) return st;
    if (!rows.empty()) {
        if (auto st = out.Patch(rows_at, rows); !st) return st;
    }
    const std::string digest = out.Digest();
    KfxgenExtra["kfxgen_payload_sha1"] = digest;
    return out.Patch(kfxgen_at + digest_at, digest);
}

}  // namespace zevo::convert::kfx::container
