/*
 * Implements a tagged value that holds small kinds in place and others through a pointer, together
 * with the structs, lists and packed lists built from it. Struct fields stay sorted by key, so
 * look-ups, inserts and deletions use binary search. Names are reference counted, either shared
 * through one locked table or owned outside it. A packed list encodes each added item into byte
 * blocks, and a reader decodes them one at a time in the same order. The encoder and the decoder
 * must agree on every kind's layout, so a change to one needs the same change in the other.
 */
#include "convert/kfx/model/value.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <mutex>
#include <unordered_set>

namespace zevo::convert::kfx::model {
namespace {

// The Get methods return a reference to this for a missing field or index, so callers can test the
// result without a pointer check.
const Value kNull;

// A name and the number of values holding it, one for each name in use. The name comes
// first, where the values point.
struct SharedName {
    SymbolByNameValue name;
    // Starts at 1 for the value or caller that receives the new name.
    std::atomic<std::uint32_t> refs{1};
    // Set before the name is handed out and not changed afterwards, so DropName can read it
    // without the lock.
    bool listed = true;  // in the table of names in use
};

// Valid because name is the first member: a pointer to it is also the address of the whole
// SharedName. Putting another member before it would break every count.
SharedName* Shared(void* p) { return reinterpret_cast<SharedName*>(p); }

// Text and pointer must hash alike, since the table stores pointers but is searched by text. With
// is_transparent a look-up needs no temporary SharedName.
struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>()(s); }
    std::size_t operator()(const SharedName* n) const noexcept { return (*this)(n->name.name); }
};
struct NameEqual {
    using is_transparent = void;
    static std::string_view Text(std::string_view s) { return s; }
    static std::string_view Text(const SharedName* n) { return n->name.name; }
    template <typename A, typename B>
    bool operator()(const A& a, const B& b) const noexcept {
        return Text(a) == Text(b);
    }
};

// The names in use, found by their text; a name goes once its last value does. Values
// are made and let go on several threads.
struct NameTable {
    std::mutex mu;
    std::unordered_set<SharedName*, NameHash, NameEqual> names;
};

// The table is never destroyed, because a static value released at program exit may still have to
// erase its name from it.
NameTable& Names() {
    static NameTable* table = new NameTable;  // outlives every value, static ones too
    return *table;
}

// Relaxed order is enough: the caller copies from a value that already holds the name, so the
// count cannot reach zero meanwhile.
void HoldName(void* p) { Shared(p)->refs.fetch_add(1, std::memory_order_relaxed); }

// Gives up one reference, taking the lock only when a listed name seems to be on its last one.
// With two holders dropping at once, one swaps 2 for 1 and returns; the other's exchange fails,
// reloads 1 and leaves the loop still owing its decrement.
void DropName(void* p) {
    SharedName* n = Shared(p);
    std::uint32_t refs = n->refs.load(std::memory_order_relaxed);
    while (refs > 1)
        if (n->refs.compare_exchange_weak(refs, refs - 1, std::memory_order_acq_rel)) return;
    if (!n->listed) {  // no look-up finds it: the last value holding it goes
        if (n->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete n;
        return;
    }
    // The last value of the name, as far as it knows: only a look-up, under the lock,
    // can take the name up again meanwhile.
    NameTable& table = Names();
    // The decrement must happen under the lock. If ShareName took the name up first, the count
    // goes from 2 to 1 and the name stays in the table.
    std::lock_guard lock(table.mu);
    if (n->refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    // Erase before delete, since the set hashes and compares the text through this pointer.
    table.names.erase(n);
    delete n;
}

// Finds the first field whose key is not below the given one, which is either the match or the
// place to insert. It relies on the fields being sorted.
template <typename Fields, typename Key>
auto LowerBound(Fields& fields, const Key& key) {
    return std::lower_bound(fields.begin(), fields.end(), key,
                            [](const auto& f, const Key& k) { return f.key < k; });
}

}  // namespace

// Going through Set lets the fields come in any order; of two with the same key the later one
// wins.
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
    // With keys 10, 20 and 40, setting 30 finds index 2 and inserts before 40, while setting 20
    // replaces that value and leaves the order alone.
    auto it = LowerBound(fields_, field);
    if (it != fields_.end() && it->key == field) it->value = std::move(v);
    else fields_.insert(std::size_t(it - fields_.begin()), StructField{field, std::move(v)});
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

// Reads just the integer kind: a float or decimal field gives nothing here, though numericFromAny
// would convert it. A missing field and one of another kind look the same to the caller.
std::optional<std::int64_t> StructValue::GetInt(KFXSymbol field) const {
    if (const Value* v = Find(field))
        if (const auto* i = v->As<std::int64_t>()) return *i;
    return std::nullopt;
}

// The view points into the stored string, so it must not be used after that field is replaced or
// deleted.
std::optional<std::string_view> StructValue::GetString(KFXSymbol field) const {
    if (const Value* v = Find(field))
        if (const auto* s = v->As<std::string>()) return std::string_view(*s);
    return std::nullopt;
}

// Takes a symbol stored by id; one stored by text is not resolved as symbolIDFromAny would do.
std::optional<KFXSymbol> StructValue::GetSymbol(KFXSymbol field) const {
    if (const Value* v = Find(field))
        if (const auto* s = v->As<SymbolValue>()) return s->id;
    return std::nullopt;
}

// Kind::Packed is not Kind::List, so a field holding a packed list has to go through UnpackLists
// before it can be had as a ListValue.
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

// Deleting a key that is absent changes nothing.
StructValue& StructValue::Delete(KFXSymbol field) & {
    auto it = LowerBound(fields_, field);
    if (it != fields_.end() && it->key == field) fields_.erase(std::size_t(it - fields_.begin()));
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

// Keys are ordered byte by byte, not by number: "a10" comes before "a2". The key is moved only
// after the last comparison that needs it.
StringStruct& StringStruct::Set(std::string key, Value v) & {
    if (fields_.empty() || fields_.back().key < key) {
        fields_.emplace_back(std::move(key), std::move(v));
        return *this;
    }
    auto it = LowerBound(fields_, key);
    if (it != fields_.end() && it->key == key) it->value = std::move(v);
    else fields_.insert(std::size_t(it - fields_.begin()), StringField{std::move(key), std::move(v)});
    return *this;
}

const Value* StringStruct::Find(std::string_view key) const {
    auto it = std::lower_bound(fields_.begin(), fields_.end(), key,
                               [](const StringField& f, std::string_view k) { return f.key < k; });
    return it != fields_.end() && it->key == key ? &it->value : nullptr;
}

Value* StringStruct::Find(std::string_view key) {
    // Shares the const look-up; casting const away is sound because this object is itself not
    // const here.
    return const_cast<Value*>(static_cast<const StringStruct*>(this)->Find(key));
}

const Value& StringStruct::Get(std::string_view key) const {
    const Value* v = Find(key);
    return v ? *v : kNull;
}

StringStruct& StringStruct::Delete(std::string_view key) {
    auto it = std::lower_bound(fields_.begin(), fields_.end(), key,
                               [](const StringField& f, std::string_view k) { return f.key < k; });
    if (it != fields_.end() && it->key == key) fields_.erase(std::size_t(it - fields_.begin()));
    return *this;
}

ListValue::ListValue(std::vector<Value> items) {
    items_.reserve(items.size());
    for (auto& v : items) items_.emplace_back(std::move(v));
}

const Value& ListValue::Get(std::int64_t i) const {
    // The sign is tested first, as the unsigned conversion would turn -1 into a huge index. An
    // index equal to the length also gives the null value.
    if (i < 0 || std::uint64_t(i) >= items_.size()) return kNull;
    return items_[std::size_t(i)];
}

// ---- packed lists ----
//
// An item is its kind in a byte, then: an int, a symbol id or a decimal's parts as
// variable-length numbers (zigzag for the signed ones), a float's eight bytes, a bool's
// byte, a text's or bytes' length and bytes, a container's element count and its
// elements (a struct's fields each a key then a value, a text key a length and bytes).

namespace {

// Writes seven bits a byte, lowest first, with the top bit set on all but the last. 300 becomes
// 0xAC 0x02. Ten bytes suffice, since 64 bits need at most ten groups of seven.
void PutVar(std::string& out, std::uint64_t v) {
    char b[10];
    std::size_t n = 0;
    while (v >= 0x80) {
        b[n++] = char(std::uint8_t(v) | 0x80);
        v >>= 7;
    }
    b[n++] = char(v);
    out.append(b, n);
}
// Zigzag keeps small negative numbers short: 0, -1, 1, -2 become 0, 1, 2, 3. The shift by 63 gives
// all ones for a negative number, which flips the bits.
void PutSigned(std::string& out, std::int64_t v) {
    PutVar(out, (std::uint64_t(v) << 1) ^ std::uint64_t(v >> 63));
}
void PutText(std::string& out, std::string_view t) {
    PutVar(out, t.size());
    out.append(t);
}

// Appends one item and, recursively, everything inside it. A new kind needs a case here and a
// matching one in Decoder::Item.
void Encode(std::string& out, const Value& v) {
    // A packed list is written under the list kind, so it is read back as a plain ListValue
    // wherever it was nested.
    const Kind kind = v.kind() == Kind::Packed ? Kind::List : v.kind();
    out.push_back(char(kind));
    switch (v.kind()) {
        case Kind::Null: return;
        case Kind::Int: PutSigned(out, *v.As<std::int64_t>()); return;
        case Kind::Float: {
            // The raw bits go out lowest byte first, so negative zero and NaN patterns are kept as
            // they are.
            const auto bits = std::bit_cast<std::uint64_t>(*v.As<double>());
            for (int i = 0; i < 8; ++i) out.push_back(char(bits >> (8 * i)));
            return;
        }
        case Kind::Decimal: {
            const auto& d = *v.As<Decimal>();
            PutSigned(out, d.coefficient);
            PutSigned(out, d.exponent);
            // An integer coefficient cannot carry the sign of a zero, so the flag travels on its
            // own.
            out.push_back(char(d.negative_zero));
            return;
        }
        case Kind::String: PutText(out, *v.As<std::string>()); return;
        case Kind::Bool: out.push_back(char(*v.As<bool>())); return;
        case Kind::Blob: PutText(out, v.As<BlobValue>()->bytes.view()); return;
        case Kind::Symbol: PutSigned(out, std::int64_t(v.As<SymbolValue>()->id)); return;
        case Kind::SymbolByName: PutText(out, v.As<SymbolByNameValue>()->name); return;
        case Kind::ReadSymbol: PutText(out, v.As<ReadSymbolValue>()->text); return;
        case Kind::Raw: PutText(out, v.As<RawValue>()->bytes.view()); return;
        case Kind::Struct: {
            const auto& s = *v.As<StructValue>();
            PutVar(out, s.Len());
            for (const auto& f : s) {
                PutSigned(out, std::int64_t(f.key));
                Encode(out, f.value);
            }
            return;
        }
        case Kind::StringStruct: {
            const auto& s = *v.As<StringStruct>();
            PutVar(out, s.Len());
            for (const auto& f : s) {
                PutText(out, f.key);
                Encode(out, f.value);
            }
            return;
        }
        case Kind::List: {
            const auto& l = *v.As<ListValue>();
            PutVar(out, l.Len());
            for (const auto& item : l) Encode(out, item);
            return;
        }
        case Kind::Packed: {
            const auto& p = *v.As<PackedList>();
            PutVar(out, p.Len());
            // Items are decoded and encoded again one by one, so the nested list is never unpacked
            // as a whole.
            p.ForEach([&out](const Value& item) { Encode(out, item); });
            return;
        }
    }
}

}  // namespace

// The last name read into each of a few hundred slots, by a hash of its text.
struct PackedList::Reader::Names {
    static constexpr std::size_t kSlots = 512;
    Value slots[kSlots];

    Value Get(std::string_view text) {
        std::uint32_t h = 2166136261u ^ std::uint32_t(text.size());
        for (char c : text) h = (h ^ std::uint8_t(c)) * 16777619u;
        Value& slot = slots[h % kSlots];
        // Different texts can fall into one slot, so the text is compared as well. A replaced name
        // lives on in the values already holding it, because returning the slot copies the value
        // and adds a reference.
        if (const auto* n = slot.As<SymbolByNameValue>(); n == nullptr || n->name != text)
            slot = Value::OwnName(std::string(text));
        return slot;
    }
};

namespace {

// Reads what Encode writes, which only this file makes: a read past the end gives up
// with a null value rather than reading on.
class Decoder {
public:
    // Without names kept (a short list), each name is looked up as it is read.
    Decoder(const char* p, const char* end, PackedList::Reader::Names* names) : p_(p), end_(end), names_(names) {}
    // Tells the reader where the next item starts.
    const char* At() const { return p_; }

    // Decodes one item, recursing into containers. Truncated data moves the position to the end,
    // which also stops the loops of every enclosing container.
    Value Item() {
        if (p_ == end_) return {};
        switch (Kind(std::uint8_t(*p_++))) {
            case Kind::Null: return {};
            case Kind::Int: return Value(Signed());
            case Kind::Float: {
                // Checked before reading, so p_[7] stays inside the block.
                if (end_ - p_ < 8) return Stop();
                std::uint64_t bits = 0;
                for (int i = 0; i < 8; ++i) bits |= std::uint64_t(std::uint8_t(p_[i])) << (8 * i);
                p_ += 8;
                return Value(std::bit_cast<double>(bits));
            }
            case Kind::Decimal: {
                // The parts are read in separate statements because the order matters: each call
                // moves the position, and C++ does not fix the order in which function arguments
                // are evaluated.
                Decimal d;
                d.coefficient = Signed();
                d.exponent = std::int32_t(Signed());
                d.negative_zero = Byte() != 0;
                return Value(d);
            }
            case Kind::String: return Value(std::string(Text()));
            case Kind::Bool: return Value(Byte() != 0);
            // Text returns a view into the block, so it is copied here; the block may be freed
            // while the value lives on.
            case Kind::Blob: return Value(BlobValue{Bytes(std::string(Text()))});
            case Kind::Symbol: return Value(KFXSymbol(Signed()));
            case Kind::SymbolByName:
                return names_ != nullptr ? names_->Get(Text()) : Value::OwnName(std::string(Text()));
            case Kind::ReadSymbol: return Value(ReadSymbolValue{std::string(Text())});
            case Kind::Raw: return Value(RawValue{Bytes(std::string(Text()))});
            case Kind::Struct: {
                StructValue s;
                // Count is capped by the bytes left, so Reserve cannot be asked for more elements
                // than the data could hold.
                const std::size_t n = Count();
                s.Reserve(n);
                for (std::size_t i = 0; i < n && p_ != end_; ++i) {
                    // Read before the call below, since the key's bytes come first and must be
                    // consumed before Item starts.
                    const auto key = KFXSymbol(Signed());
                    s.Set(key, Item());
                }
                return Value(std::move(s));
            }
            case Kind::StringStruct: {
                StringStruct s;
                const std::size_t n = Count();
                s.Reserve(n);
                for (std::size_t i = 0; i < n && p_ != end_; ++i) {
                    std::string key(Text());
                    s.Set(std::move(key), Item());
                }
                return Value(std::move(s));
            }
            case Kind::List: {
                ListValue l;
                const std::size_t n = Count();
                l.Reserve(n);
                for (std::size_t i = 0; i < n && p_ != end_; ++i) l.Add(Item());
                return Value(std::move(l));
            }
            // Encode never writes this kind, so meeting it ends the reading like an unknown kind
            // byte.
            case Kind::Packed: break;
        }
        return Stop();
    }

private:
    Value Stop() {
        p_ = end_;
        return {};
    }
    std::uint8_t Byte() { return p_ == end_ ? 0 : std::uint8_t(*p_++); }
    // Reverses PutVar: 0xAC 0x02 gives 44 + (2 << 7) = 300. A number that runs into the end of the
    // data or past ten bytes gives 0 and moves to the end.
    std::uint64_t Var() {
        std::uint64_t v = 0;
        for (int shift = 0; p_ != end_ && shift < 64; shift += 7) {
            const auto b = std::uint8_t(*p_++);
            v |= std::uint64_t(b & 0x7F) << shift;
            if (b < 0x80) return v;
        }
        p_ = end_;
        return 0;
    }
    std::int64_t Signed() {
        const std::uint64_t z = Var();
        // Undoes the zigzag: z = 3 gives 1 ^ -1 = -2, and z = 2 gives 1 ^ 0 = 1.
        return std::int64_t(z >> 1) ^ -std::int64_t(z & 1);
    }
    // An element count, each element taking at least a byte.
    std::size_t Count() { return std::size_t(std::min<std::uint64_t>(Var(), std::uint64_t(end_ - p_))); }
    std::string_view Text() {
        const std::uint64_t n = Var();
        // Compares the length with the bytes left before any pointer is advanced, so an oversized
        // length cannot take p_ past the end.
        if (n > std::uint64_t(end_ - p_)) {
            p_ = end_;
            return {};
        }
        std::string_view t(p_, std::size_t(n));
        p_ += n;
        return t;
    }

    const char* p_;
    const char* end_;
    PackedList::Reader::Names* names_;
};

}  // namespace

// Encodes into a per-thread buffer first, so the size is known before a block is chosen. An item
// is never split across blocks, which lets the decoder work on a single range.
void PackedList::Add(const Value& v) {
    constexpr std::size_t kBlock = std::size_t{1} << 18;
    thread_local std::string item;
    item.clear();
    Encode(item, v);
    // Tests spare capacity rather than size, so the append below fits without reallocating a
    // block.
    if (blocks_.empty() || blocks_.back().capacity() - blocks_.back().size() < item.size()) {
        // Small at first (a book of many little storylines packs each one's few
        // entries), twice the last block's room after, up to kBlock.
        const std::size_t room = blocks_.empty() ? 1024 : std::min(kBlock, 2 * blocks_.back().capacity());
        // Room grows 1024, 2048, 4096 and so on up to 262144 bytes, but an item larger than that
        // gets a block of its own size: a first item of 3000 bytes reserves 3000.
        blocks_.emplace_back().reserve(std::max(room, item.size()));
    }
    blocks_.back().append(item);
    ++count_;
    // An item larger than most leaves no large buffer behind.
    if (item.capacity() > kBlock) std::string().swap(item);
}

// For a list that is complete. A later Add still works, but it will usually open a new block,
// sized from the shrunken last one.
void PackedList::ShrinkToFit() {
    if (!blocks_.empty()) blocks_.back().shrink_to_fit();
    blocks_.shrink_to_fit();
}

// Keeps a pointer to the list, which must outlive the reader and not be changed by others while it
// is read.
PackedList::Reader::Reader(const PackedList& list) : list_(&list) {}
// The move constructor and destructor are defined here, where Names is a complete type, as the
// unique_ptr that owns it requires.
PackedList::Reader::Reader(Reader&&) noexcept = default;
PackedList::Reader::~Reader() = default;

// A reader that frees each block once it has passed it, so the list and the decoded values need
// not both be in memory in full. The list keeps its old count until the end is reached, so it
// should be read through before it is used again.
PackedList::Reader PackedList::Reader::Consuming(PackedList& list) {
    Reader r(list);
    r.consumed_ = &list;
    return r;
}

bool PackedList::Reader::Next(Value& out) {
    const auto& blocks = list_->blocks_;
    // Moves on when the current block is used up; a loop, so that empty blocks are skipped too.
    while (block_ < blocks.size() && at_ == blocks[block_].size()) {
        if (consumed_ != nullptr) std::string().swap(consumed_->blocks_[block_]);
        ++block_;
        at_ = 0;
    }
    if (block_ == blocks.size()) {
        // The consumed list ends up empty and can be filled again. block_ goes back to 0 to match
        // the now empty block vector; otherwise a further call would index past its end.
        if (consumed_ != nullptr && consumed_->count_ != 0) {
            std::vector<std::string>().swap(consumed_->blocks_);
            consumed_->count_ = 0;
            block_ = 0;
        }
        // Clears the caller's value, so the last item is not held on to after the end.
        out = Value();
        return false;
    }
    const std::string& b = blocks[block_];
    // The slot table is made for lists of 64 items or more and then kept across calls and blocks,
    // while a decoder lasts for a single item.
    if (names_ == nullptr && list_->count_ >= 64) names_ = std::make_unique<Names>();
    Decoder d(b.data() + at_, b.data() + b.size(), names_.get());
    out = d.Item();
    at_ = std::size_t(d.At() - b.data());
    return true;
}

ListValue PackedList::Unpack() const {
    ListValue out;
    out.Reserve(count_);
    ForEach([&out](const Value& item) { out.Add(item); });
    return out;
}

// Replaces a packed value, or the packed fields of a struct, by plain lists. It does not descend
// into nested structs, but whatever was packed inside a packed list comes out plain already.
void UnpackLists(Value& v) {
    if (const auto* p = v.As<PackedList>()) {
        // The list is built in full before the assignment releases the packed list that p points
        // to.
        v = Value(p->Unpack());
        return;
    }
    if (auto* s = v.As<StructValue>())
        for (const KFXSymbol key : s->Keys())
            if (Value* field = s->Find(key); field != nullptr && field->kind() == Kind::Packed)
                *field = Value(field->As<PackedList>()->Unpack());
}

// Compares decoded items, not bytes, because equal lists may be cut into blocks differently and
// 0.0 equals -0.0 although their bytes differ.
bool PackedList::operator==(const PackedList& o) const {
    if (count_ != o.count_) return false;
    Reader a(*this), b(o);
    Value x, y;
    while (a.Next(x)) {
        if (!b.Next(y) || !(x == y)) return false;
    }
    return true;
}

// Makes a name outside the table, so neither creating nor dropping it needs the lock. The value
// takes over the initial reference.
Value Value::OwnName(std::string name) {
    auto* n = new SharedName{SymbolByNameValue{std::move(name)}};
    n->listed = false;
    Value v;
    v.p_ = &n->name;
    v.kind_ = Kind::SymbolByName;
    return v;
}

// Returns a name with one reference already counted for the caller. Search and increment share one
// lock with DropName's final decrement, so a name found here cannot be deleted in between.
SymbolByNameValue* Value::ShareName(SymbolByNameValue s) {
    NameTable& table = Names();
    std::lock_guard lock(table.mu);
    if (auto it = table.names.find(std::string_view(s.name)); it != table.names.end()) {
        (*it)->refs.fetch_add(1, std::memory_order_relaxed);
        return &(*it)->name;
    }
    auto* n = new SharedName{std::move(s)};
    // insert can throw when memory runs out; the new name is in no table yet and would leak.
    try {
        table.names.insert(n);
    } catch (...) {
        delete n;
        throw;
    }
    return &n->name;
}

// Expects this value to own nothing, since it overwrites the storage without releasing it. The
// kind is set last, so a copy that throws does not leave a kind without its payload.
void Value::CopyFrom(const Value& o) {
    switch (o.kind_) {
        case Kind::Decimal: p_ = new ion::Decimal(*o.As<ion::Decimal>()); break;
        case Kind::String: p_ = new std::string(*o.As<std::string>()); break;
        case Kind::Blob: p_ = new BlobValue(*o.As<BlobValue>()); break;
        case Kind::SymbolByName:
            HoldName(o.p_);
            p_ = o.p_;
            break;
        case Kind::ReadSymbol: p_ = new ReadSymbolValue(*o.As<ReadSymbolValue>()); break;
        case Kind::Raw: p_ = new RawValue(*o.As<RawValue>()); break;
        case Kind::Struct: ::new (&s_) StructValue(o.s_); break;
        case Kind::StringStruct: ::new (&ss_) model::StringStruct(o.ss_); break;
        case Kind::List: ::new (&l_) ListValue(o.l_); break;
        case Kind::Packed: p_ = new PackedList(*o.As<PackedList>()); break;
        // Null, int, float, bool and symbol are plain bytes. A new kind that owns memory needs its
        // own case, or two values would end up freeing one pointer.
        default: std::memcpy(raw_, o.raw_, sizeof raw_); break;
    }
    kind_ = o.kind_;
}

// Structs and lists live inside the value, so their destructors are called by hand; other owning
// kinds delete their pointer. Ending as null makes a second call harmless.
void Value::Release() noexcept {
    switch (kind_) {
        case Kind::Decimal: delete static_cast<ion::Decimal*>(p_); break;
        case Kind::String: delete static_cast<std::string*>(p_); break;
        case Kind::Blob: delete static_cast<BlobValue*>(p_); break;
        case Kind::SymbolByName: DropName(p_); break;
        case Kind::ReadSymbol: delete static_cast<ReadSymbolValue*>(p_); break;
        case Kind::Raw: delete static_cast<RawValue*>(p_); break;
        case Kind::Struct: s_.~StructValue(); break;
        case Kind::StringStruct: ss_.~StringStruct(); break;
        case Kind::List: l_.~ListValue(); break;
        case Kind::Packed: delete static_cast<PackedList*>(p_); break;
        default: break;
    }
    kind_ = Kind::Null;
    i_ = 0;
}

bool Value::operator==(const Value& o) const {
    // Kinds are not converted: the integer 1 differs from the float 1.0, and a packed list differs
    // from a plain list with the same items.
    if (kind_ != o.kind_) return false;
    switch (kind_) {
        case Kind::Null: return true;
        case Kind::Int: return i_ == o.i_;
        case Kind::Float: return f_ == o.f_;
        case Kind::Bool: return b_ == o.b_;
        case Kind::Symbol: return sym_ == o.sym_;
        case Kind::Decimal: return *As<ion::Decimal>() == *o.As<ion::Decimal>();
        case Kind::String: return *As<std::string>() == *o.As<std::string>();
        case Kind::Blob: return *As<BlobValue>() == *o.As<BlobValue>();
        // Names shared through the table have equal pointers when their texts are equal; names
        // made by OwnName may not, so the text decides.
        case Kind::SymbolByName: return p_ == o.p_ || *As<SymbolByNameValue>() == *o.As<SymbolByNameValue>();
        case Kind::ReadSymbol: return *As<ReadSymbolValue>() == *o.As<ReadSymbolValue>();
        case Kind::Raw: return *As<RawValue>() == *o.As<RawValue>();
        case Kind::Struct: return s_ == o.s_;
        case Kind::StringStruct: return ss_ == o.ss_;
        case Kind::List: return l_ == o.l_;
        case Kind::Packed: return *As<PackedList>() == *o.As<PackedList>();
    }
    return false;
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
        case Kind::Packed: return "PackedList";
    }
    // Reached for a number that matches none of the enumerators above.
    return "unknown";
}

std::string_view TypeName(const Value& v) { return KindName(v.kind()); }

}  // namespace zevo::convert::kfx::model
