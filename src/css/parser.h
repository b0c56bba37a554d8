// The CSS parser: reads a sheet into the stylesheet model. Lenient and narrow: it
// keeps rulesets whose selector names an element and/or a class (simple selectors,
// descendant chains, ::before and ::after), @import, @media and @font-face, drops
// everything else (each dropped selector recorded in Warnings) and never fails.
#pragma once

#include <string_view>

#include "css/model.h"
#include "utils/log/log.h"

namespace zevo::css {

class Parser {
public:
    // Logs through a child of logger named "css-parser" (a default logger writes nowhere).
    explicit Parser(const utils::log::Logger& logger = {});

    // Parses data; source names the sheet in the debug log only (may be empty). Any
    // number of sheets may be parsed one after another.
    Stylesheet Parse(std::string_view data, std::string_view source = {}) const;

private:
    utils::log::Logger log_;
};

inline Parser NewParser(const utils::log::Logger& logger = {}) { return Parser(logger); }

}  // namespace zevo::css
