/*
 * Looks up system symbols and writes the local symbol table that gives the ids used by the
 * following values their text, with the system symbols numbered first, then the imports, then the
 * table's own.
 */
#include "convert/kfx/ion/symbol_table.h"

namespace zevo::convert::kfx::ion {

std::int64_t SystemSymbolID(std::string_view text) {
    for (std::size_t i = 0; i < kSystemSymbols.size(); ++i)
        if (kSystemSymbols[i] == text) return std::int64_t(i) + 1;
    return 0;
}

// Each import reserves MaxID ids whether or not they are used: imports of 10 and 20 push the first
// local id 30 further.
std::int64_t LocalSymbolTable::FirstLocalID() const {
    std::int64_t next = std::int64_t(kSystemSymbols.size()) + 1;
    for (const auto& imp : Imports) next += imp.MaxID;
    return next;
}

void WriteLocalSymbolTable(Writer& w, const LocalSymbolTable& table) {
    w.WriteAnnotation(kSymIonSymbolTable);
    w.BeginStruct();
    w.WriteSymbolField(kSymImports);
    w.BeginList();
    for (const auto& imp : table.Imports) {
        w.BeginStruct();
        w.WriteStringField(kSymName, imp.Name);
        w.WriteIntField(kSymVersion, imp.Version);
        w.WriteIntField(kSymMaxID, imp.MaxID);
        w.EndStruct();
    }
    w.EndList();
    if (!table.Symbols.empty()) {
        w.WriteSymbolField(kSymSymbols);
        w.BeginList();
        for (std::string_view s : table.Symbols) w.WriteString(s);
        w.EndList();
    }
    w.EndStruct();
}

}  // namespace zevo::convert::kfx::ion
