/*
 * Maps symbol ids to names and back through one table, built from embedded text on first use and
 * kept for the life of the program. An id finds its name by array index and a name finds its id by
 * hash, both as views into the embedded text. Ids outside the table are written as "$" and the
 * number, a form the text look-up reads back.
 */
#include "convert/kfx/model/symbols.h"

#include <array>
#include <charconv>
#include <span>
#include <unordered_map>

#include "common/embed.h"
#include "common/panic.h"

namespace zevo::embed {
std::span<const EmbeddedFile> convert_kfx_model_data();
}

namespace zevo::convert::kfx::model {
namespace {

struct Tables {
    std::array<std::string_view, kYJSymbolCount> names;  // id - 10 to name
    std::unordered_map<std::string_view, KFXSymbol> ids;
};

// The table is one name a line, in id order from 10; a table that does not hold
// exactly 842 distinct names is a broken build.
const Tables& YJTables() {
    // A function-local static is initialised once even when several threads arrive together. The
    // views point into the embedded data, not into t, so returning t leaves them valid.
    static const Tables tables = [] {
        Tables t;
        const auto* file = embed::Find(embed::convert_kfx_model_data(), "yj_symbols.txt");
        if (file == nullptr) common::ThrowPanic("embedded YJ symbol table is missing");
        std::string_view rest = file->data;
        std::size_t n = 0;
        while (!rest.empty()) {
            const auto eol = rest.find('\n');
            const auto name = rest.substr(0, eol);
            rest = eol == std::string_view::npos ? std::string_view() : rest.substr(eol + 1);
            // The bound is tested before the write below. A final newline is fine, since it leaves
            // rest empty and ends the loop, but a blank line between names stops here.
            if (n >= t.names.size() || name.empty()) common::ThrowPanic("embedded YJ symbol table is malformed");
            t.names[n] = name;
            t.ids.emplace(name, KFXSymbol(kFirstYJSymbol + std::int64_t(n)));
            ++n;
        }
        // emplace ignores a name it already has, so a duplicate leaves ids smaller than n.
        if (n != t.names.size() || t.ids.size() != n) common::ThrowPanic("embedded YJ symbol table is malformed");
        return t;
    }();
    return tables;
}

}  // namespace

std::string_view YJName(KFXSymbol s) {
    // Id 47 is at index 37; system ids 1 to 9 and negative ids give a negative index and the empty
    // name.
    const std::int64_t i = std::int64_t(s) - kFirstYJSymbol;
    if (i < 0 || i >= kYJSymbolCount) return {};
    return YJTables().names[std::size_t(i)];
}

std::string Name(KFXSymbol s) {
    if (auto n = YJName(s); !n.empty()) return std::string(n);
    return fmt::format("${}", std::int64_t(s));
}

std::string String(KFXSymbol s) {
    if (auto n = YJName(s); !n.empty()) return fmt::format("{} (${})", n, std::int64_t(s));
    return fmt::format("${}", std::int64_t(s));
}

KFXSymbol YJSymbolID(std::string_view name) {
    const auto& ids = YJTables().ids;
    if (auto it = ids.find(name); it != ids.end()) return it->second;
    return KFXSymbol(-1);
}

KFXSymbol SymbolID(std::string_view text) {
    if (!text.empty() && text[0] == '$') {
        auto digits = text.substr(1);
        if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
        std::int64_t v = 0;
        // Text that is no complete number, or one past 64 bits, is not refused here but falls
        // through to the name look-up.
        const auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
        // "$-" followed by a "+" or a second sign is no number.
        if (ec == std::errc() && p == digits.data() + digits.size() && !digits.empty() &&
            !(text.size() > 1 && text[1] == '+' && digits[0] == '-'))
            return KFXSymbol(v);
    }
    return YJSymbolID(text);
}

}  // namespace zevo::convert::kfx::model
