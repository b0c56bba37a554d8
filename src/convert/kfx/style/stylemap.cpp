// The style map rows as compiled data (stylemap_rows.inc, written by
// scripts/gen-kfx-stylemap), turned into records once.
#include <string>
#include <vector>

#include "common/strings.h"
#include "convert/kfx/style/tables.h"

namespace zevo::convert::kfx::style {

namespace {

// The columns are views, so the table itself allocates nothing; BuildEntries copies the texts into
// strings.
struct styleMapRow {
    std::string_view tag, attr, value, unit;
    std::string_view property, yjValue, yjUnit, valueType, display, transformer;
    std::string_view css;  // "name: value" pairs joined by ";"
    bool ignoreHTML;
};

constexpr styleMapRow kStyleMapRows[] = {
#include "convert/kfx/style/stylemap_rows.inc"
};

// The rows hold transformer names without this prefix. It is put back only for a name that is not
// empty, so a row without a transformer keeps an empty one.
constexpr std::string_view kTransformerPrefix = "com.amazon.yjhtmlmapper.transformers.";

std::vector<StyleMapEntry> BuildEntries() {
    std::vector<StyleMapEntry> out;
    out.reserve(std::size(kStyleMapRows));
    for (const styleMapRow& r : kStyleMapRows) {
        StyleMapEntry e;
        e.Key = {std::string(r.tag), std::string(r.attr), std::string(r.value), std::string(r.unit)};
        e.Property = r.property;
        e.Value = r.yjValue;
        e.Unit = r.yjUnit;
        e.ValueType = r.valueType;
        e.Display = r.display;
        if (!r.transformer.empty()) e.Transformer = std::string(kTransformerPrefix) + std::string(r.transformer);
        std::string_view css = r.css;
        // "a: 1; b: x:y" gives a = "1" and b = "x:y", as just the first colon divides a pair. A
        // piece without a colon, such as the blank after a last ";", is skipped, and a repeated
        // name keeps its later value.
        while (!css.empty()) {
            const std::size_t semi = css.find(';');
            const std::string_view pair = css.substr(0, semi);
            css = semi == std::string_view::npos ? std::string_view{} : css.substr(semi + 1);
            const std::size_t colon = pair.find(':');
            if (colon == std::string_view::npos) continue;
            e.CSSStyles[std::string(common::TrimSpace(pair.substr(0, colon)))] =
                std::string(common::TrimSpace(pair.substr(colon + 1)));
        }
        e.IgnoreHTML = r.ignoreHTML;
        out.push_back(std::move(e));
    }
    return out;
}

}  // namespace

// The entries are built once at the first call, and the reference stays valid for the whole run.
const std::vector<StyleMapEntry>& defaultStyleMapEntries() {
    static const std::vector<StyleMapEntry> entries = BuildEntries();
    return entries;
}

}  // namespace zevo::convert::kfx::style
