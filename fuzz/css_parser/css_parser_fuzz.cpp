// Fuzz target for the CSS parser: any bytes must parse, serialise and rewrite without
// a crash, a hang or a sanitizer finding; the grammar is also run on the raw tokens,
// comments included.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>

#include "css/grammar.h"
#include "css/parser.h"
#include "css/text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zevo::css;
    const std::string_view css(reinterpret_cast<const char*>(data), size);

    const auto tokens = Tokenize(css);
    Grammar g(tokens);
    // Every event but the end consumes at least one token.
    for (std::size_t i = 0;; ++i) {
        if (g.Next().kind == EventKind::End) break;
        if (i > tokens.size() + 1) __builtin_trap();
    }

    static const Parser parser;
    Stylesheet sheet = parser.Parse(css, "fuzz");
    sheet.RewriteURLs([](std::string_view url) { return "x/" + std::string(url); });
    std::ostringstream out;
    sheet.WriteTo(out);
    const Stylesheet again = parser.Parse(out.str());
    (void)FindURLs(css);
    return 0;
}
