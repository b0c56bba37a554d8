/*
 * Writes a style registry, with its stylesheet text, warnings and log entries, as a byte string
 * and reads it back. Out and In are mirror images: the encoder and the decoder walk the same
 * sequence by hand, namely magic, stylesheet text, warnings, log entries, styles, then an optional
 * table of pseudo-element texts. Nothing in the bytes names these parts, so a change on one side
 * needs the same change at the same place on the other. A failed read leaves In bad for good and
 * yields zeros and empty texts, which lets the decoder read on and check at a few points.
 * Replaying the log is a separate step for the caller.
 */
#include "convert/kfx/style/snapshot.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>

#include "convert/kfx/style/from_css.h"
#include "css/parser.h"

namespace zevo::convert::kfx::style {

namespace m = model;
namespace lg = utils::log;

namespace {

// The decoder refuses bytes that do not begin with this text. Change it with any change of layout,
// including the numbers of m::Kind, FieldKind or the log levels, or bytes in the former layout
// would be read by the new rules.
constexpr std::string_view kMagic = "ZKFXSTY1";

// Little-endian fixed-size integers and length-prefixed texts.
class Out {
public:
    void U8(std::uint8_t v) { s_.push_back(char(v)); }
    void U32(std::uint32_t v) { Fixed(v); }
    void U64(std::uint64_t v) { Fixed(v); }
    // The length goes first as four bytes and no terminator follows, so a text may hold zero
    // bytes. "ab" becomes 02 00 00 00 61 62.
    void Text(std::string_view t) {
        U32(std::uint32_t(t.size()));
        s_.append(t);
    }
    // Moves the buffer out, so it has to be the last call on this object.
    std::string Take() { return std::move(s_); }

    // False for a kind the format does not keep.
    bool Value(const m::Value& v) {
        // The number of the kind is the tag that In::Value switches on. It is written before the
        // kind is judged, so after a false the buffer ends in half a value and the caller has to
        // drop it all, as EncodeRegistrySnapshot does.
        U8(std::uint8_t(v.kind()));
        switch (v.kind()) {
            case m::Kind::Null: return true;
            case m::Kind::Int: U64(std::uint64_t(*v.As<std::int64_t>())); return true;
            // The bit pattern is kept instead of a decimal text, so the double read back is the
            // same one, negative zero included.
            case m::Kind::Float: U64(std::bit_cast<std::uint64_t>(*v.As<double>())); return true;
            case m::Kind::Decimal: {
                const auto& d = *v.As<m::Decimal>();
                // Thirteen bytes follow the tag: eight for the coefficient, four for the exponent
                // and one for the flag, which is needed because an integer coefficient has no
                // negative zero.
                U64(std::uint64_t(d.coefficient));
                U32(std::uint32_t(d.exponent));
                U8(d.negative_zero);
                return true;
            }
            case m::Kind::String: Text(*v.As<std::string>()); return true;
            case m::Kind::Bool: U8(*v.As<bool>()); return true;
            case m::Kind::Symbol: U64(std::uint64_t(v.As<m::SymbolValue>()->id)); return true;
            case m::Kind::SymbolByName: Text(v.As<m::SymbolByNameValue>()->name); return true;
            case m::Kind::ReadSymbol: Text(v.As<m::ReadSymbolValue>()->text); return true;
            case m::Kind::Struct: return Struct(*v.As<m::StructValue>());
            case m::Kind::StringStruct: {
                const auto& s = *v.As<m::StringStruct>();
                U32(std::uint32_t(s.Len()));
                for (const auto& f : s) {
                    Text(f.key);
                    // A false from any depth is passed straight up, so one value that cannot be
                    // kept fails the whole style.
                    if (!Value(f.value)) return false;
                }
                return true;
            }
            case m::Kind::List: {
                const auto& l = *v.As<m::ListValue>();
                U32(std::uint32_t(l.Len()));
                for (const auto& item : l)
                    if (!Value(item)) return false;
                return true;
            }
            // Named one by one and without a default label, so that a compiler which checks enum
            // switches can point out a kind added later.
            case m::Kind::Blob:
            case m::Kind::Raw:
            case m::Kind::Packed: return false;
        }
        return false;
    }
    // A count, then a 64-bit key and a value per field, in the struct's own order. No kind tag
    // comes first: Value writes it for nested structs, while the encoder calls this directly for a
    // style's properties and the decoder likewise calls In::Struct.
    bool Struct(const m::StructValue& s) {
        U32(std::uint32_t(s.Len()));
        for (const auto& f : s) {
            U64(std::uint64_t(f.key));
            if (!Value(f.value)) return false;
        }
        return true;
    }

private:
    template <typename T>
    void Fixed(T v) {
        // On a little-endian machine the bytes in memory already have the order of the format.
        // Elsewhere they are shifted out lowest first, so the 32-bit 0x01020304 gives 04 03 02 01
        // on both paths.
        if constexpr (std::endian::native == std::endian::little) {
            char b[sizeof v];
            std::memcpy(b, &v, sizeof v);
            s_.append(b, sizeof v);
        } else {
            for (std::size_t i = 0; i < sizeof v; ++i) s_.push_back(char((v >> (8 * i)) & 0xFF));
        }
    }
    std::string s_;
};

// Reads what Out writes; any read past the end or out of form makes it bad for good.
class In {
public:
    // Only a view is kept, and Text returns views into it, so the bytes must outlive this object
    // and the texts taken from it.
    explicit In(std::string_view d) : d_(d) {}
    bool Bad() const { return bad_; }
    bool AtEnd() const { return pos_ == d_.size(); }

    std::uint8_t U8() { return std::uint8_t(Fixed<std::uint8_t>()); }
    std::uint32_t U32() { return Fixed<std::uint32_t>(); }
    std::uint64_t U64() { return Fixed<std::uint64_t>(); }
    std::string_view Text() {
        const std::uint32_t n = U32();
        // The length is compared with what is left rather than added to pos_, so a huge length
        // cannot wrap around. pos_ stays at or below the size, which keeps the subtraction from
        // going negative.
        if (bad_ || n > d_.size() - pos_) return Fail(), std::string_view();
        std::string_view t = d_.substr(pos_, n);
        pos_ += n;
        return t;
    }
    // A count of things each taking at least one byte.
    std::uint32_t Count() {
        const std::uint32_t n = U32();
        // With 10 bytes left a count of 11 cannot be true. Failing here, before the callers
        // reserve room, keeps a damaged count from asking for gigabytes of memory.
        if (n > d_.size() - pos_) Fail();
        return bad_ ? 0 : n;
    }

    m::Value Value(int depth = 0) {
        // Bounds the recursion, since damaged bytes could otherwise nest lists or structs until
        // the stack runs out.
        if (depth > 64) return Fail(), m::Value();
        const auto kind = m::Kind(U8());
        switch (kind) {
            case m::Kind::Null: return m::Value();
            case m::Kind::Int: return m::Value(std::int64_t(U64()));
            case m::Kind::Float: return m::Value(std::bit_cast<double>(U64()));
            case m::Kind::Decimal: {
                m::Decimal d;
                d.coefficient = std::int64_t(U64());
                // The cast back restores the sign: an exponent of -2 is written as 0xFFFFFFFE and
                // becomes -2 again.
                d.exponent = std::int32_t(U32());
                d.negative_zero = U8() != 0;
                return m::Value(d);
            }
            case m::Kind::String: return m::Value(std::string(Text()));
            case m::Kind::Bool: return m::Value(U8() != 0);
            case m::Kind::Symbol: return m::Value(m::KFXSymbol(std::int64_t(U64())));
            case m::Kind::SymbolByName: return m::Value(m::SymbolByNameValue{std::string(Text())});
            case m::Kind::ReadSymbol: return m::Value(m::ReadSymbolValue{std::string(Text())});
            // The nested struct is counted here. Struct hands the depth on unchanged to its
            // fields, so one level of nesting adds one.
            case m::Kind::Struct: return m::Value(Struct(depth + 1));
            case m::Kind::StringStruct: {
                m::StringStruct s;
                const std::uint32_t n = Count();
                s.Reserve(n);
                for (std::uint32_t i = 0; i < n && !bad_; ++i) {
                    // The key is read in a statement of its own because the order in which
                    // function arguments are evaluated is not fixed, and both reads move the
                    // position. Struct does the same with its symbol keys.
                    std::string key(Text());
                    s.Set(std::move(key), Value(depth + 1));
                }
                return m::Value(std::move(s));
            }
            case m::Kind::List: {
                m::ListValue l;
                const std::uint32_t n = Count();
                l.Reserve(n);
                for (std::uint32_t i = 0; i < n && !bad_; ++i) l.Add(Value(depth + 1));
                return m::Value(std::move(l));
            }
            // Takes the kinds that Out::Value refuses as well as numbers that are no kind at all.
            default: return Fail(), m::Value();
        }
    }
    m::StructValue Struct(int depth = 0) {
        m::StructValue s;
        const std::uint32_t n = Count();
        s.Reserve(n);
        for (std::uint32_t i = 0; i < n && !bad_; ++i) {
            const auto key = m::KFXSymbol(std::int64_t(U64()));
            s.Set(key, Value(depth));
        }
        return s;
    }

private:
    void Fail() { bad_ = true; }
    template <typename T>
    T Fixed() {
        // Once bad, a read returns zero and leaves the position alone, so later reads cannot turn
        // the reader good again.
        if (bad_ || sizeof(T) > d_.size() - pos_) return Fail(), T{};
        T v{};
        if constexpr (std::endian::native == std::endian::little) {
            std::memcpy(&v, d_.data() + pos_, sizeof(T));
        } else {
            // The step through unsigned char keeps a byte of 0x80 or more from being sign-extended
            // over the higher bits.
            for (std::size_t i = 0; i < sizeof(T); ++i) v |= T(T(static_cast<unsigned char>(d_[pos_ + i])) << (8 * i));
        }
        pos_ += sizeof(T);
        return v;
    }
    std::string_view d_;
    std::size_t pos_ = 0;
    bool bad_ = false;
};

// Tags for the types a log field's value may have. Their numbers are part of the byte format, so a
// new one belongs at the end.
enum class FieldKind : std::uint8_t { Text, Int, Uint, Float, Bool, Texts };

}  // namespace

// Parser and mapper share one logger whose memory sink takes entries from Debug up. The entries
// are copied only after both have run. The braces fill RegistrySnapshot by position, so they
// follow the order of its fields.
RegistrySnapshot MakeRegistrySnapshot(std::string_view css) {
    auto sink = std::make_shared<lg::MemorySink>(lg::Level::Debug);
    const lg::Logger log({sink});
    const css::Parser parser(log);
    const css::Stylesheet parsed = parser.Parse(css, "combined stylesheets");
    auto built = NewStyleRegistryFromCSS(&parsed, nullptr, log);
    RegistrySnapshot out{std::string(css), std::move(built.Registry), std::move(built.Warnings), sink->Entries(),
                         parsed.FontFaces().empty()};
    return out;
}

// Each refusal returns an empty string and drops what was written so far. The decoder gives
// nothing for such bytes, because the magic is absent.
std::string EncodeRegistrySnapshot(const RegistrySnapshot& snap) {
    if (!snap.Usable) return {};
    Out o;
    for (char c : kMagic) o.U8(std::uint8_t(c));
    o.Text(snap.CSS);
    o.U32(std::uint32_t(snap.Warnings.size()));
    for (const auto& w : snap.Warnings) o.Text(w);
    o.U32(std::uint32_t(snap.Log.size()));
    for (const lg::Entry& e : snap.Log) {
        o.U8(std::uint8_t(e.level));
        o.Text(e.logger);
        o.Text(e.message);
        o.U32(std::uint32_t(e.fields.size()));
        for (const lg::Field& f : e.fields) {
            o.Text(f.key);
            if (const auto* t = std::get_if<std::string>(&f.value)) {
                o.U8(std::uint8_t(FieldKind::Text));
                o.Text(*t);
            } else if (const auto* i = std::get_if<std::int64_t>(&f.value)) {
                o.U8(std::uint8_t(FieldKind::Int));
                o.U64(std::uint64_t(*i));
            } else if (const auto* u = std::get_if<std::uint64_t>(&f.value)) {
                o.U8(std::uint8_t(FieldKind::Uint));
                o.U64(*u);
            } else if (const auto* d = std::get_if<double>(&f.value)) {
                o.U8(std::uint8_t(FieldKind::Float));
                o.U64(std::bit_cast<std::uint64_t>(*d));
            } else if (const auto* b = std::get_if<bool>(&f.value)) {
                o.U8(std::uint8_t(FieldKind::Bool));
                o.U8(*b);
            } else if (const auto* ts = std::get_if<std::vector<std::string>>(&f.value)) {
                o.U8(std::uint8_t(FieldKind::Texts));
                o.U32(std::uint32_t(ts->size()));
                for (const auto& t2 : *ts) o.Text(t2);
            } else {
                // The value has a type without a tag. Leaving the field out silently would make
                // the replayed log differ from the real one.
                return {};
            }
        }
    }
    const StyleRegistry& reg = snap.Registry;
    o.U32(std::uint32_t(reg.Order().size()));
    for (const std::string& name : reg.Order()) {
        // The pointer is used unchecked: each name in Order() has to be one that Find knows.
        const StyleDef* def = reg.Find(name);
        o.Text(def->Name);
        o.Text(def->Parent);
        if (!o.Struct(def->Properties)) return {};
        // Bit 0 is DescendantReplacement and bit 1 is Hidden, so a style with both has 3.
        o.U8(std::uint8_t((def->DescendantReplacement ? 1 : 0) | (def->Hidden ? 2 : 0)));
    }
    const auto& pseudo = reg.PseudoContent();
    // Written apart from the count, so that a table which exists but is empty differs from no
    // table.
    o.U8(pseudo.has_value());
    if (pseudo) {
        std::vector<const std::pair<const std::string, PseudoElementContent>*> sorted;
        for (const auto& kv : *pseudo) sorted.push_back(&kv);
        // Sorting makes the bytes depend on the table's contents and not on the order it is
        // iterated in, so equal registries give equal bytes. Pointers are sorted to avoid copying
        // the texts.
        std::sort(sorted.begin(), sorted.end(), [](auto* a, auto* b) { return a->first < b->first; });
        o.U32(std::uint32_t(sorted.size()));
        for (const auto* kv : sorted) {
            o.Text(kv->first);
            o.Text(kv->second.Before);
            o.Text(kv->second.After);
        }
    }
    return o.Take();
}

std::optional<RegistrySnapshot> DecodeRegistrySnapshot(std::string_view bytes, std::string_view css) {
    if (!bytes.starts_with(kMagic)) return std::nullopt;
    In in(bytes.substr(kMagic.size()));
    // The whole text is compared, not a digest, so a change of a single character makes the
    // snapshot unfit.
    if (in.Text() != css || in.Bad()) return std::nullopt;
    RegistrySnapshot out;
    out.CSS = std::string(css);
    for (std::uint32_t n = in.Count(), i = 0; i < n && !in.Bad(); ++i) out.Warnings.emplace_back(in.Text());
    for (std::uint32_t n = in.Count(), i = 0; i < n && !in.Bad(); ++i) {
        lg::Entry e;
        e.level = lg::Level(in.U8());
        e.logger = std::string(in.Text());
        e.message = std::string(in.Text());
        for (std::uint32_t fn = in.Count(), j = 0; j < fn && !in.Bad(); ++j) {
            lg::Field f{std::string(in.Text()), {}};
            // A failed read gives 0, which is Text. That does no harm, as the reader is bad by
            // then and the loops end.
            switch (FieldKind(in.U8())) {
                case FieldKind::Text: f.value = std::string(in.Text()); break;
                case FieldKind::Int: f.value = std::int64_t(in.U64()); break;
                case FieldKind::Uint: f.value = in.U64(); break;
                case FieldKind::Float: f.value = std::bit_cast<double>(in.U64()); break;
                case FieldKind::Bool: f.value = in.U8() != 0; break;
                case FieldKind::Texts: {
                    std::vector<std::string> texts;
                    for (std::uint32_t tn = in.Count(), k = 0; k < tn && !in.Bad(); ++k) texts.emplace_back(in.Text());
                    f.value = std::move(texts);
                    break;
                }
                default: return std::nullopt;
            }
            e.fields.push_back(std::move(f));
        }
        out.Log.push_back(std::move(e));
    }
    for (std::uint32_t n = in.Count(), i = 0; i < n && !in.Bad(); ++i) {
        StyleDef def;
        def.Name = std::string(in.Text());
        def.Parent = std::string(in.Text());
        def.Properties = in.Struct();
        const std::uint8_t flags = in.U8();
        def.DescendantReplacement = (flags & 1) != 0;
        def.Hidden = (flags & 2) != 0;
        // Checked before registering, so that neither a half-read style nor a second one of the
        // same name enters the registry. Styles are registered in the order they were written.
        if (in.Bad() || out.Registry.Find(def.Name) != nullptr) return std::nullopt;
        out.Registry.Register(std::move(def));
    }
    if (in.U8() != 0) {
        auto& pseudo = out.Registry.PseudoContent();
        // The table is made before its count is read, so a count of zero still gives an existing,
        // empty table.
        pseudo.emplace();
        for (std::uint32_t n = in.Count(), i = 0; i < n && !in.Bad(); ++i) {
            std::string base(in.Text());
            PseudoElementContent content;
            content.Before = std::string(in.Text());
            content.After = std::string(in.Text());
            (*pseudo)[std::move(base)] = std::move(content);
        }
    }
    // Bytes left over mean that the layout was misread, even when each single read succeeded.
    if (in.Bad() || !in.AtEnd()) return std::nullopt;
    return out;
}

void ReplayRegistryLog(const std::vector<lg::Entry>& entries, const lg::Logger& log) {
    for (const lg::Entry& e : entries) {
        const lg::Logger named = log.Named(e.logger);
        if (named.Enabled(e.level)) named.Log(e.level, e.message, e.fields);
    }
}

}  // namespace zevo::convert::kfx::style
