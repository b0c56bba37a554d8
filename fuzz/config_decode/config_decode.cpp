// Decodes arbitrary text over the built-in configuration, as a user file is; whatever
// decodes must dump and decode back to the same tree.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "config/config.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zevo::config;
    static const Config builtin = [] {
        Config c;
        if (!Decode(ConfigTmpl(), c)) std::abort();
        return c;
    }();
    Config cfg = builtin;
    if (!Decode(std::string_view(reinterpret_cast<const char*>(data), size), cfg)) return 0;
    auto text = Dump(cfg);
    if (!text) std::abort();
    Config back;
    if (!Decode(*text, back) || !(back == cfg)) std::abort();
    return 0;
}
