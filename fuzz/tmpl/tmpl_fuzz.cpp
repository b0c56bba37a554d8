// Parses arbitrary template text and executes what parses over a small record holding
// nested values, under limits small enough that loops, repeats and growing values stay
// fast (the limits themselves are what they exercise). Texts that read the clock are only
// parsed, so that every input runs the same way each time.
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
                         .Field("Nested", Record("fuzz.Inner").Field("X", true))
                         .Field("Deep", [] {
                             Value v = List{1, "x"};
                             for (int i = 0; i < 12; ++i) v = List{v, Map{{"k", v}}};
                             return v;
                         }()));
    }();
    return data;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto t = Parse("fuzz", text, GenericFuncs());
    if (!t) return 0;
    if (text.find("now") != std::string_view::npos) return 0;
    auto out = t->Execute(Data(), Limits{.max_depth = 100, .max_size = 1 << 20, .max_steps = 200'000});
    (void)out;
    return 0;
}
