// Parses arbitrary template text and executes what parses over a small record. Texts that
// loop or repeat (range, repeat, indent) are only parsed, so every input stays fast.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tmpl/template.h"

using namespace zevo::tmpl;

namespace {

const Value& Data() {
    static const Value data = [] {
        Time t;
        t.sec = 1709636829;
        t.offset = 3600;
        t.zone = "CET";
        return Value(Record("fuzz.Data")
                         .Field("Name", "Лев Толстой")
                         .Field("Num", 42)
                         .Field("Float", 2.5)
                         .Field("List", List{"a", 1, List{}, Value()})
                         .Field("Map", Map{{"k", "v"}, {"n", 3}})
                         .Field("Time", t)
                         .Field("Nested", Record("fuzz.Inner").Field("X", true)));
    }();
    return data;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto t = Parse("fuzz", text, GenericFuncs());
    if (!t) return 0;
    for (std::string_view slow : {"range", "repeat", "indent", "now"})
        if (text.find(slow) != std::string_view::npos) return 0;
    auto out = t->Execute(Data());
    (void)out;
    return 0;
}
