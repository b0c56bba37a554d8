// Parsing speed of the CSS parser on large sheets: the built-in stylesheet repeated to
// 1 MB and 4 MB (the time per byte should stay the same), and the same sizes of a sheet
// dense in long selector lists and descendant chains.
#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "css/parser.h"

namespace {

// A sheet that cannot be opened gives an empty string rather than an error; the benchmarks test
// for that and skip.
std::string Builtin() {
    std::ifstream in(std::string(ZEVO_SOURCE_DIR) + "/src/config/builtin/stylesheet.css", std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Joins whole copies of the unit, so no rule is cut in half and the result may pass the size by
// less than one unit, which the reserve allows for. An empty unit would loop forever, so callers
// must rule it out first.
std::string Repeat(const std::string& unit, std::size_t size) {
    std::string out;
    out.reserve(size + unit.size());
    while (out.size() < size) out += unit;
    return out;
}

// The file is read on the first call only, and later runs share the same string.
const std::string& BuiltinUnit() {
    static const std::string s = Builtin();
    return s;
}

const std::string& DenseUnit() {
    static const std::string s =
        ".a .b .c .d p.x, h1, h2.t, div span em::before, .n1, .n2, .n3 { margin: 0 1em 0.5em 2px;"
        " font-family: 'A B', serif; background: url(img/a.png) no-repeat; color: #FFF !important }\n"
        "@media amzn-kf8 and not amzn-et { .q { line-height: 115% } }\n";
    return s;
}

// Shared body of both parsing benchmarks. The argument is in MiB: 4 shifted left by 20 asks for at
// least 4194304 bytes.
void Parse(benchmark::State& state, const std::string& unit) {
    if (unit.empty()) {
        state.SkipWithError("stylesheet not found");
        return;
    }
    const std::string css = Repeat(unit, static_cast<std::size_t>(state.range(0)) << 20);
    const zevo::css::Parser parser;
    for (auto _ : state) {
        auto sheet = parser.Parse(css);
        benchmark::DoNotOptimize(sheet.Items.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(css.size()));
}

void BM_ParseBuiltin(benchmark::State& state) { Parse(state, BuiltinUnit()); }
void BM_ParseDense(benchmark::State& state) { Parse(state, DenseUnit()); }

// The sheet is parsed once before the loop, so only serialising is timed.
void BM_WriteBuiltin(benchmark::State& state) {
    if (BuiltinUnit().empty()) {
        state.SkipWithError("stylesheet not found");
        return;
    }
    const std::string css = Repeat(BuiltinUnit(), static_cast<std::size_t>(state.range(0)) << 20);
    const auto sheet = zevo::css::Parser().Parse(css);
    for (auto _ : state) {
        // A new stream for each iteration keeps the output from piling up across runs. The str()
        // call below copies the text, and that copy is part of the measured time.
        std::ostringstream out;
        sheet.WriteTo(out);
        benchmark::DoNotOptimize(out.str().size());
    }
    // The rate is based on the size of the CSS that was parsed, not on the number of bytes
    // written.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(css.size()));
}

}  // namespace

BENCHMARK(BM_ParseBuiltin)->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseDense)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteBuiltin)->Arg(1)->Unit(benchmark::kMillisecond);
