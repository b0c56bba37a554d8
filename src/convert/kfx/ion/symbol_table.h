// Ion symbol tables as the KFX container declares them: the nine system symbols, the
// imports of a local table and its own symbols, numbered after everything imported.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/textlist.h"
#include "convert/kfx/ion/writer.h"

namespace zevo::convert::kfx::ion {

// The Ion 1.0 system symbols, ids 1 to 9.
inline constexpr std::array<std::string_view, 9> kSystemSymbols = {
    "$ion", "$ion_1_0", "$ion_symbol_table", "name", "version", "imports", "symbols", "max_id",
    "$ion_shared_symbol_table"};
inline constexpr std::int64_t kSymIonSymbolTable = 3, kSymName = 4, kSymVersion = 5, kSymImports = 6,
                              kSymSymbols = 7, kSymMaxID = 8;

// The id of a system symbol text, or 0.
std::int64_t SystemSymbolID(std::string_view text);

// One import of a local table: a shared table by name and version, reserving max_id ids.
struct SymbolTableImport {
    std::string Name;
    std::int64_t Version = 0;
    std::int64_t MaxID = 0;
};

// A local symbol table: the system symbols (implicitly first), the imports in order,
// then Symbols, numbered from the first id after the last import (one text with the
// end of each: a table of hundreds of thousands of short names).
struct LocalSymbolTable {
    std::vector<SymbolTableImport> Imports;
    common::TextList Symbols;

    // The id of the first local symbol.
    std::int64_t FirstLocalID() const;
    // The highest id the table defines.
    std::int64_t MaxID() const { return FirstLocalID() - 1 + std::int64_t(Symbols.size()); }
};

// Writes the table as the value $ion_symbol_table::{imports: [{name, version, max_id}...],
// symbols: [...]} (symbols left out when there are none).
void WriteLocalSymbolTable(Writer& w, const LocalSymbolTable& table);

}  // namespace zevo::convert::kfx::ion
