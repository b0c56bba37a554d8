// Drop-cap settings from the "dropcap" descendant rules of a stylesheet.
#include <algorithm>
#include <cmath>

#include "convert/kfx/model/css.h"
#include "convert/kfx/style/css_converter.h"
#include "convert/kfx/style/selectors.h"

namespace zevo::convert::kfx::style {

namespace m = model;

// Rules with an ancestor count here, and the ancestor's style name is the key, so MapStylesheet
// can find the settings under the name of the paragraph's own rule. When several such rules share
// an ancestor, the last one decides.
std::map<std::string, dropcapConfig> Converter::detectDropcapPatterns(const css::Stylesheet* sheet) const {
    std::map<std::string, dropcapConfig> out;
    for (const css::Rule* rule : m::flattenStylesheetForKFX(sheet)) {
        const css::Selector& s = rule->Selector;
        if (!s.Ancestor) continue;
        // The class outranks the element, so both ".dropcap" and "span.dropcap" have the subject
        // "dropcap".
        const std::string& subject = !s.Class.empty() ? s.Class : !s.Element.empty() ? s.Element : s.Raw;
        if (subject != "dropcap") continue;
        const std::string key = selectorStyleName(*s.Ancestor);
        const css::Value* size = rule->Properties.Get("font-size");
        if (size == nullptr) {
            out[key] = {1, 3};
            continue;
        }
        int lines = 3;
        // Rounds half up and then clamps to 2..10: 3.4 gives 3, 3.5 gives 4, 1.2 gives 2 and 12
        // gives 10. A size of zero or below keeps the default of 3.
        if (size->Value > 0) lines = int(std::clamp(std::trunc(size->Value + 0.5), 2.0, 10.0));
        out[key] = {1, lines};
        log_.Debug("Detected drop cap pattern",
                   {utils::log::String("parent", key), utils::log::Float("font-size", size->Value),
                    utils::log::String("unit", size->Unit), utils::log::Int("lines", lines)});
    }
    return out;
}

}  // namespace zevo::convert::kfx::style
