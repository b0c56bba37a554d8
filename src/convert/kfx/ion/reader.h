// A reader of Amazon Ion 1.0 binary, the part needed to check what the KFX writer
// produces: version markers, local symbol tables with imports resolved through a
// catalog of shared tables, annotations, field names, and the values null, bool, int
// (64 bits at most), string, symbol, blob, list, s-expression and struct. Floats,
// decimals, timestamps and clobs are typed and skipped by their length. Every length
// is checked against the input; malformed input is a sticky error, never a read past
// the end.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "convert/kfx/ion/symbol_table.h"

namespace zevo::convert::kfx::ion {

enum class IonType : std::uint8_t {
    None,  // no current value
    Null,
    Bool,
    Int,
    Float,
    Decimal,
    Timestamp,
    Symbol,
    String,
    Clob,
    Blob,
    List,
    Sexp,
    Struct,
};

// The type's name as Ion libraries print it ("int", "struct", ...; "<no type>" for None).
std::string_view TypeName(IonType t);

// A shared symbol table a local table can import.
struct SharedSymbolTable {
    std::string Name;
    std::int64_t Version = 0;
    std::vector<std::string> Symbols;  // ids from 1 within the table
};

// The shared tables a reader knows by name and version.
class Catalog {
public:
    void Add(SharedSymbolTable table) { tables_.push_back(std::move(table)); }
    const SharedSymbolTable* Find(std::string_view name, std::int64_t version) const;

private:
    std::vector<SharedSymbolTable> tables_;
};

// The symbol context a value is read in: the system table, the imports in order and the
// table's own symbols.
struct SymbolContext {
    std::vector<SymbolTableImport> Imports;  // without the system table
    std::vector<std::string> Symbols;        // the local table's own symbols
    // Texts of the imported symbols by id (offset by the system symbols); empty texts
    // stand for symbols an import reserves but the catalog does not hold.
    std::vector<std::optional<std::string>> Imported;

    std::int64_t MaxID() const;
    // The text of a symbol id, or nothing when the id is out of range or has no text.
    std::optional<std::string_view> Text(std::int64_t sid) const;
};

class Reader {
public:
    // A reader over bytes that must start with the version marker; catalog may be null.
    Reader(std::string_view bytes, const Catalog* catalog);

    // Moves to the next value at the current level; false at the end of the level or on
    // an error (see Err). Version markers and local symbol tables at the top level are
    // taken in, never returned.
    bool Next();
    // The first error met, if any.
    const common::Status& Err() const { return err_; }

    IonType Type() const { return type_; }
    bool IsNull() const { return null_; }
    std::int64_t Depth() const { return std::int64_t(stack_.size()); }

    // The current value's field name (inside a struct), its symbol id and text.
    std::int64_t FieldID() const { return field_; }
    std::optional<std::string_view> FieldName() const;
    // The current value's annotations as symbol ids, and their texts (nothing for a
    // symbol without text).
    const std::vector<std::int64_t>& AnnotationIDs() const { return annotations_; }
    std::vector<std::optional<std::string_view>> Annotations() const;

    // The current value. Each fails on a value of another type or a null.
    common::Result<bool> Bool() const;
    // Integers beyond the signed 64-bit range fail.
    common::Result<std::int64_t> Int() const;
    common::Result<std::string_view> String() const;
    common::Result<std::int64_t> SymbolID() const;
    // A symbol value's text; a symbol without text fails.
    common::Result<std::string_view> SymbolText() const;
    common::Result<std::string_view> Blob() const;

    // Enters the current list, s-expression or struct; StepOut leaves the innermost
    // one, skipping what is left of it.
    common::Status StepIn();
    common::Status StepOut();

    const SymbolContext& Symbols() const { return symbols_; }

private:
    // An entered container: the end of the level around it, and whether it is a struct.
    struct Level {
        std::size_t parent_end;
        bool is_struct;
    };
    bool Fail(std::string message);
    bool ReadVarUInt(std::size_t& pos, std::size_t end, std::uint64_t& out);
    // Reads the type descriptor and length at pos; sets body start and end.
    bool ReadHeader(std::size_t& pos, std::size_t end, std::uint8_t& t, std::uint8_t& l, std::size_t& body,
                    std::size_t& body_end);
    bool ReadSymbolTable(std::size_t body, std::size_t body_end);
    common::Status Check(IonType want) const;

    std::string_view in_;
    const Catalog* catalog_;
    std::size_t pos_ = 0;
    std::size_t level_end_;
    std::vector<Level> stack_;
    SymbolContext symbols_;
    common::Status err_;

    IonType type_ = IonType::None;
    bool null_ = false;
    std::uint8_t low_ = 0;  // the descriptor's low nibble
    bool neg_ = false;      // a negative int
    std::size_t body_ = 0, body_end_ = 0;
    std::int64_t field_ = -1;
    std::vector<std::int64_t> annotations_;
};

}  // namespace zevo::convert::kfx::ion
