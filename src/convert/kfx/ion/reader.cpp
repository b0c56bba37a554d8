/*
 * Walks binary Ion one value at a time over the caller's bytes, without building a tree. Next
 * decodes a header, records where the body lies and moves pos_ past the value, so an unread value
 * is skipped at no cost; the accessors decode the recorded body later. StepIn and StepOut narrow
 * and widen the window that Next works in, with the outer ends kept on stack_. Symbol tables met
 * at the top level replace symbols_, which turns ids into text for the values after them.
 * Malformed input sets err_, after which Next returns false for good.
 */
#include "convert/kfx/ion/reader.h"

#include <array>

namespace zevo::convert::kfx::ion {

namespace {

// Indexed by the high nibble of the type descriptor. Codes 2 and 3 are both ints, positive and
// negative. Next unwraps code 14 and refuses 15 before the lookup, so the index stays within 0 to
// 13.
constexpr std::array<IonType, 14> kTypeOfCode = {
    IonType::Null,   IonType::Bool,   IonType::Int,  IonType::Int,  IonType::Float,  IonType::Decimal,
    IonType::Timestamp, IonType::Symbol, IonType::String, IonType::Clob, IonType::Blob, IonType::List,
    IonType::Sexp,   IonType::Struct};

constexpr std::int64_t kSystemMaxID = std::int64_t(kSystemSymbols.size());

}  // namespace

std::string_view TypeName(IonType t) {
    switch (t) {
        case IonType::None: return "<no type>";
        case IonType::Null: return "null";
        case IonType::Bool: return "bool";
        case IonType::Int: return "int";
        case IonType::Float: return "float";
        case IonType::Decimal: return "decimal";
        case IonType::Timestamp: return "timestamp";
        case IonType::Symbol: return "symbol";
        case IonType::String: return "string";
        case IonType::Clob: return "clob";
        case IonType::Blob: return "blob";
        case IonType::List: return "list";
        case IonType::Sexp: return "sexp";
        case IonType::Struct: return "struct";
    }
    return "<no type>";
}

// The version must match exactly; a newer or older table is no substitute. The pointer leads into
// tables_, so a later Add can invalidate it.
const SharedSymbolTable* Catalog::Find(std::string_view name, std::int64_t version) const {
    for (const auto& t : tables_)
        if (t.Name == name && t.Version == version) return &t;
    return nullptr;
}

std::int64_t SymbolContext::MaxID() const {
    return kSystemMaxID + std::int64_t(Imported.size()) + std::int64_t(Symbols.size());
}

// Ids run through three ranges in turn: system, imported, own. With 9 system and 2 imported
// symbols, id 12 gives 12 - 9 - 1 = 2, then 2 - 2 = 0, the first own symbol. The views of imported
// and own texts point into this context and end with it.
std::optional<std::string_view> SymbolContext::Text(std::int64_t sid) const {
    if (sid <= 0) return std::nullopt;
    if (sid <= kSystemMaxID) return kSystemSymbols[std::size_t(sid - 1)];
    std::int64_t i = sid - kSystemMaxID - 1;
    if (i < std::int64_t(Imported.size())) {
        const auto& t = Imported[std::size_t(i)];
        if (!t) return std::nullopt;
        return std::string_view(*t);
    }
    i -= std::int64_t(Imported.size());
    if (i < std::int64_t(Symbols.size())) return std::string_view(Symbols[std::size_t(i)]);
    return std::nullopt;
}

Reader::Reader(std::string_view bytes, const Catalog* catalog)
    : in_(bytes), catalog_(catalog), level_end_(bytes.size()) {
    if (!HasBVM(bytes)) {
        // With the error set here, the first Next already returns false.
        Fail("ion: missing binary version marker");
        return;
    }
    pos_ = kBVM.size();
}

// Keeps the first error and drops later ones. It returns false so that callers can return its
// result directly, and clears the type so that the accessors refuse to read a half-decoded value.
bool Reader::Fail(std::string message) {
    if (err_) err_ = common::Fail(common::Error(std::move(message)));
    type_ = IonType::None;
    return false;
}

// Reads big-endian groups of 7 bits until a byte with its high bit set ends the number: 0E 90
// gives 14 * 128 + 16 = 1808. Nine bytes carry at most 63 bits, so an accepted result also fits a
// signed 64-bit integer.
bool Reader::ReadVarUInt(std::size_t& pos, std::size_t end, std::uint64_t& out) {
    out = 0;
    for (int n = 0;; ++n) {
        if (pos >= end) return Fail("ion: truncated VarUInt");
        if (n == 9) return Fail("ion: VarUInt overflow");
        const auto b = std::uint8_t(in_[pos++]);
        out = (out << 7) | (b & 0x7F);
        if (b & 0x80) return true;
    }
}

bool Reader::ReadHeader(std::size_t& pos, std::size_t end, std::uint8_t& t, std::uint8_t& l, std::size_t& body,
                        std::size_t& body_end) {
    if (pos >= end) return Fail("ion: truncated value");
    const auto d = std::uint8_t(in_[pos++]);
    t = d >> 4;
    l = d & 0x0F;
    std::uint64_t len = l;
    // A bool keeps its value in the low nibble and a null has no body, so in both cases the nibble
    // must not be taken as a length.
    if (t == 1 || l == 15) {
        len = 0;
    } else if (l == 14 || (t == 13 && l == 1)) {
        if (!ReadVarUInt(pos, end, len)) return false;
    }
    // Compared with the bytes left rather than by adding len to pos, which a huge length could
    // make wrap.
    if (len > end - pos) return Fail("ion: value length exceeds input");
    body = pos;
    body_end = pos + std::size_t(len);
    return true;
}

bool Reader::Next() {
    if (!err_) return false;
    type_ = IonType::None;
    null_ = false;
    field_ = -1;
    annotations_.clear();
    const bool in_struct = !stack_.empty() && stack_.back().is_struct;
    for (;;) {
        if (pos_ >= level_end_) return false;
        // Works on a copy; pos_ moves only once the headers have been read in full.
        std::size_t pos = pos_;
        std::int64_t field = -1;
        if (in_struct) {
            std::uint64_t f;
            if (!ReadVarUInt(pos, level_end_, f)) return false;
            field = std::int64_t(f & 0x7FFFFFFFFFFFFFFF);
        }
        // Must come before the header is read: the marker's first byte, E0, would otherwise pass
        // for an annotation wrapper and be refused. A marker drops all imported and local symbols.
        if (stack_.empty() && in_.substr(pos, kBVM.size()) == kBVM) {
            symbols_ = SymbolContext{};
            pos_ = pos + kBVM.size();
            continue;
        }
        std::uint8_t t, l;
        std::size_t body, body_end;
        if (!ReadHeader(pos, level_end_, t, l, body, body_end)) return false;
        annotations_.clear();
        // The wrapper holds a length, the annotation ids and exactly one value. After this block
        // t, l and body describe the inner value, while body_end serves both because the two ends
        // must agree.
        if (t == 14) {
            if (l == 15 || l < 3) return Fail("ion: invalid annotation wrapper");
            std::size_t p = body;
            std::uint64_t alen;
            if (!ReadVarUInt(p, body_end, alen)) return false;
            if (alen == 0 || alen > body_end - p) return Fail("ion: invalid annotation length");
            const std::size_t aend = p + std::size_t(alen);
            while (p < aend) {
                std::uint64_t a;
                if (!ReadVarUInt(p, aend, a)) return false;
                annotations_.push_back(std::int64_t(a & 0x7FFFFFFFFFFFFFFF));
            }
            std::size_t inner, inner_end;
            if (!ReadHeader(p, body_end, t, l, inner, inner_end)) return false;
            if (inner_end != body_end) return Fail("ion: annotation wrapper length mismatch");
            if (t == 14) return Fail("ion: nested annotation wrapper");
            if (t == 0 && l != 15) return Fail("ion: annotated padding");
            body = inner;
        }
        if (t == 15) return Fail("ion: invalid type code");
        // Set before the value is examined, so that padding, symbol tables and values the caller
        // ignores are all passed over in the same way.
        pos_ = body_end;
        if (t == 0 && l != 15) continue;  // padding
        if (t == 1 && l > 1 && l != 15) return Fail("ion: invalid bool");
        if (t == 3 && l == 0) return Fail("ion: negative zero int");
        // Only the first annotation decides. A null struct, or one inside another container, is
        // returned as an ordinary value even with this annotation.
        if (stack_.empty() && t == 13 && l != 15 && !annotations_.empty() && annotations_[0] == kSymIonSymbolTable) {
            if (!ReadSymbolTable(body, body_end)) return false;
            annotations_.clear();
            continue;
        }
        type_ = kTypeOfCode[t];
        null_ = l == 15;
        low_ = l;
        neg_ = t == 3;
        body_ = body;
        body_end_ = body_end;
        field_ = field;
        return true;
    }
}

// Uses Next itself to read the table, by pointing the position, level end and stack at the
// struct's body. The new context is built aside and replaces symbols_ only when everything has
// been read without error.
bool Reader::ReadSymbolTable(std::size_t body, std::size_t body_end) {
    SymbolContext next;
    bool append = false;
    std::vector<SymbolTableImport> imports;
    std::vector<std::string> symbols;
    // Reads the struct with a nested reader over the same bytes.
    auto saved_stack = std::move(stack_);
    const std::size_t saved_pos = pos_, saved_end = level_end_;
    // A stack that is not empty makes Next read field names and keeps it from treating anything
    // inside as a version marker or another symbol table.
    stack_ = {Level{body_end, true}};
    pos_ = body;
    level_end_ = body_end;
    bool ok = true;
    while (ok && Next()) {
        if (field_ == kSymImports) {
            if (type_ == IonType::Symbol && !null_) {
                // The symbol $ion_symbol_table in place of a list asks to extend the current
                // context; any other symbol leaves append false, and the table starts afresh.
                append = SymbolID().value_or(0) == kSymIonSymbolTable;
            } else if (type_ == IonType::List && !null_) {
                if (!StepIn()) break;
                while (Next()) {
                    if (type_ != IonType::Struct || null_) continue;
                    if (!StepIn()) break;
                    SymbolTableImport imp;
                    bool has_max = false;
                    while (Next()) {
                        if (null_) continue;
                        if (field_ == kSymName && type_ == IonType::String) {
                            imp.Name = std::string(*String());
                        } else if (field_ == kSymVersion && type_ == IonType::Int) {
                            if (auto v = Int()) imp.Version = *v;
                        } else if (field_ == kSymMaxID && type_ == IonType::Int) {
                            if (auto v = Int()) {
                                imp.MaxID = *v;
                                has_max = true;
                            }
                        }
                    }
                    if (!err_ || !StepOut()) break;
                    // The system symbols are always counted through kSystemMaxID, so importing
                    // "$ion" must not add them again.
                    if (imp.Name.empty() || imp.Name == "$ion") continue;
                    if (imp.Version < 1) imp.Version = 1;
                    const SharedSymbolTable* shared = catalog_ ? catalog_->Find(imp.Name, imp.Version) : nullptr;
                    // Without max_id the size can come only from the catalog. Guessing it would
                    // shift the id of every symbol after this import.
                    if (!has_max) {
                        if (shared == nullptr) {
                            ok = Fail("ion: import of unknown shared table " + imp.Name + " without max_id");
                            break;
                        }
                        imp.MaxID = std::int64_t(shared->Symbols.size());
                    }
                    // The limit bounds the loop below, which adds one entry to Imported for each
                    // reserved id.
                    if (imp.MaxID < 0 || imp.MaxID > (std::int64_t(1) << 24))
                        ok = Fail("ion: invalid max_id of import " + imp.Name);
                    imports.push_back(std::move(imp));
                }
                if (!err_ || !StepOut()) break;
            }
        } else if (field_ == kSymSymbols && type_ == IonType::List && !null_) {
            if (!StepIn()) break;
            while (Next()) {
                // An entry that is not a string still takes up an id, so the symbols after it keep
                // their numbers.
                if (type_ == IonType::String && !null_)
                    symbols.emplace_back(*String());
                else
                    symbols.emplace_back();
            }
            if (!err_ || !StepOut()) break;
        }
    }
    // Restored on failure too. The saved position already lies behind the table, so Next goes on
    // with the value after it.
    stack_ = std::move(saved_stack);
    pos_ = saved_pos;
    level_end_ = saved_end;
    type_ = IonType::None;
    if (!ok || !err_) return false;
    if (append) {
        // The old symbols stay in front, so their ids keep their meaning and the new ones are
        // numbered after them.
        next = std::move(symbols_);
    } else {
        for (const auto& imp : imports) {
            const SharedSymbolTable* shared = catalog_ ? catalog_->Find(imp.Name, imp.Version) : nullptr;
            for (std::int64_t i = 0; i < imp.MaxID; ++i) {
                // An import fills exactly MaxID places: with 5 reserved and 3 known symbols the
                // last two stay without text, and with 2 reserved the third is cut off.
                if (shared && i < std::int64_t(shared->Symbols.size()))
                    next.Imported.emplace_back(shared->Symbols[std::size_t(i)]);
                else
                    next.Imported.emplace_back();
            }
        }
        next.Imports = std::move(imports);
    }
    for (auto& s : symbols) next.Symbols.push_back(std::move(s));
    symbols_ = std::move(next);
    return true;
}

std::optional<std::string_view> Reader::FieldName() const {
    if (field_ < 0) return std::nullopt;
    return symbols_.Text(field_);
}

std::vector<std::optional<std::string_view>> Reader::Annotations() const {
    std::vector<std::optional<std::string_view>> out;
    out.reserve(annotations_.size());
    for (auto a : annotations_) out.push_back(symbols_.Text(a));
    return out;
}

// Shared gate of the accessors. Its failure goes to the caller only and leaves err_ alone, so
// reading can go on after asking for the wrong type.
common::Status Reader::Check(IonType want) const {
    if (type_ != want)
        return common::Failf("ion: cannot read {} as {}", TypeName(type_), TypeName(want));
    if (null_) return common::Failf("ion: cannot read null.{} as a value", TypeName(want));
    return common::Ok();
}

common::Result<bool> Reader::Bool() const {
    if (auto s = Check(IonType::Bool); !s) return common::Fail(s.error());
    return low_ == 1;
}

// The body is a big-endian magnitude without a sign, which comes from the type code: 31 05 is -5.
// Leading zero bytes do not count towards the limit of 8.
common::Result<std::int64_t> Reader::Int() const {
    if (auto s = Check(IonType::Int); !s) return common::Fail(s.error());
    std::uint64_t m = 0;
    std::size_t p = body_;
    while (p < body_end_ && in_[p] == 0) ++p;  // leading zero bytes
    if (body_end_ - p > 8) return common::Failf("ion: int value overflows 64 bits");
    for (; p < body_end_; ++p) m = (m << 8) | std::uint8_t(in_[p]);
    if (neg_) {
        // The negative side reaches one further, to 2^63, and the unsigned subtraction yields that
        // lowest value without signed overflow.
        if (m > std::uint64_t(1) << 63) return common::Failf("ion: int value overflows 64 bits");
        return std::int64_t(std::uint64_t(0) - m);
    }
    if (m > std::uint64_t(INT64_MAX)) return common::Failf("ion: int value overflows 64 bits");
    return std::int64_t(m);
}

// The view points into the input bytes, not into the reader, so it stays good after Next as long
// as those bytes live.
common::Result<std::string_view> Reader::String() const {
    if (auto s = Check(IonType::String); !s) return common::Fail(s.error());
    return in_.substr(body_, body_end_ - body_);
}

common::Result<std::string_view> Reader::Blob() const {
    if (auto s = Check(IonType::Blob); !s) return common::Fail(s.error());
    return in_.substr(body_, body_end_ - body_);
}

common::Result<std::int64_t> Reader::SymbolID() const {
    if (auto s = Check(IonType::Symbol); !s) return common::Fail(s.error());
    std::size_t p = body_;
    while (p < body_end_ && in_[p] == 0) ++p;
    if (body_end_ - p > 8) return common::Failf("ion: symbol id overflows 64 bits");
    std::uint64_t m = 0;
    for (; p < body_end_; ++p) m = (m << 8) | std::uint8_t(in_[p]);
    if (m > std::uint64_t(INT64_MAX)) return common::Failf("ion: symbol id overflows 64 bits");
    return std::int64_t(m);
}

common::Result<std::string_view> Reader::SymbolText() const {
    auto sid = SymbolID();
    if (!sid) return common::Fail(sid.error());
    auto text = symbols_.Text(*sid);
    if (!text) return common::Failf("ion: symbol ${} has no text", *sid);
    return *text;
}

// Next has already moved pos_ behind the container, so this goes back to its body. The type is
// cleared, which means Next must be called before anything can be read.
common::Status Reader::StepIn() {
    if (!err_) return err_;
    if (type_ != IonType::List && type_ != IonType::Sexp && type_ != IonType::Struct)
        return common::Failf("ion: cannot step into {}", TypeName(type_));
    if (null_) return common::Failf("ion: cannot step into null.{}", TypeName(type_));
    stack_.push_back(Level{level_end_, type_ == IonType::Struct});
    pos_ = body_;
    level_end_ = body_end_;
    type_ = IonType::None;
    annotations_.clear();
    field_ = -1;
    return common::Ok();
}

common::Status Reader::StepOut() {
    if (!err_) return err_;
    if (stack_.empty()) return common::Failf("ion: cannot step out of the top level");
    // The end of the inner level is also where the container ends, so jumping there skips its
    // unread values.
    pos_ = level_end_;
    level_end_ = stack_.back().parent_end;
    stack_.pop_back();
    type_ = IonType::None;
    annotations_.clear();
    field_ = -1;
    return common::Ok();
}

}  // namespace zevo::convert::kfx::ion
