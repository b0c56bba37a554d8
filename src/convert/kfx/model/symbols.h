// KFX symbols: ids of Amazon's shared symbol table YJ_symbols (version 10, ids 10 to
// 851, 842 names) and, from 852 on, the document-local symbols a container numbers.
// Ids 1 to 9 are the Ion system symbols.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace zevo::convert::kfx::model {

// A symbol id. The constants are its enumerators; any other id is written KFXSymbol(n),
// so a plain number (an element id, a length) is never taken for a symbol by mistake.
enum KFXSymbol : std::int64_t {
    SymbolUnknown = -2,          // an unknown symbol; never written
    SymbolSpecialHandling = -1,  // a CSS property handled by dedicated code; never written
    LargestKnownSymbol = 851,
#define ZEVO_KFX_SYM(constant, id) constant = id,
#define ZEVO_KFX_ALIAS(constant, id)
#include "convert/kfx/model/symbols.def"
#undef ZEVO_KFX_SYM
#undef ZEVO_KFX_ALIAS
#define ZEVO_KFX_SYM(constant, id)
#define ZEVO_KFX_ALIAS(constant, id) constant = id,
#include "convert/kfx/model/symbols.def"
#undef ZEVO_KFX_SYM
#undef ZEVO_KFX_ALIAS
};

inline constexpr std::int64_t kFirstYJSymbol = 10;
inline constexpr std::int64_t kYJSymbolCount = 842;
// The first document-local id.
inline constexpr std::int64_t kFirstLocalSymbol = 852;

// The YJ name of an id of the table, else the empty text (no allocation).
std::string_view YJName(KFXSymbol s);
// The YJ name, or "$" and the id (a negative id keeps its sign: "$-1").
std::string Name(KFXSymbol s);
// "book_metadata ($490)" for an id of the table, else "$900".
std::string String(KFXSymbol s);
// "$" and a decimal integer (optional sign, in the table or not) gives that integer; a
// YJ name its id; anything else -1.
KFXSymbol SymbolID(std::string_view text);
// The id of a YJ name, or -1 (names only).
KFXSymbol YJSymbolID(std::string_view name);

}  // namespace zevo::convert::kfx::model

// "{}" formats a symbol as String ("margin_top ($47)"), "{:d}" as its number.
template <>
struct fmt::formatter<zevo::convert::kfx::model::KFXSymbol> {
    bool number = false;
    constexpr auto parse(format_parse_context& ctx) {
        auto it = ctx.begin();
        if (it != ctx.end() && *it == 'd') {
            number = true;
            ++it;
        }
        return it;
    }
    auto format(zevo::convert::kfx::model::KFXSymbol s, format_context& ctx) const {
        if (number) return fmt::format_to(ctx.out(), "{}", static_cast<std::int64_t>(s));
        return fmt::format_to(ctx.out(), "{}", zevo::convert::kfx::model::String(s));
    }
};
