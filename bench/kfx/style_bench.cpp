// Styles resolved the way a large book resolves them: per paragraph one named style
// (a handful of names, over and over) and one property set as the cascade builds it
// afresh (a few dozen distinct sets), then the used styles' fragments. Arguments: the
// number of paragraphs.
#include <benchmark/benchmark.h>

#include <array>
#include <string>

#include "convert/kfx/model/numbers.h"
#include "convert/kfx/style/registry.h"

namespace {

using namespace zevo::convert::kfx;
using namespace zevo::convert::kfx::model;
using namespace zevo::convert::kfx::style;

const std::array<std::string, 8> kNames = {"p", "p-first", "h1", "h2", "cite", "epigraph", "poem", "td-text"};

StructValue CascadeProps(int n) {
    return StructValue()
        .Set(SymFontSize, DimensionValue(1 + (n % 7) / 10.0, SymUnitRem))
        .SetSymbol(SymTextAlignment, SymJustify)
        .Set(SymTextIndent, DimensionValue(1.5, SymUnitEm))
        .Set(SymMarginTop, DimensionValue((n % 5) * 0.25, SymUnitLh))
        .Set(SymMarginBottom, DimensionValue(0.833333, SymUnitLh));
}

void ResolveStyle(benchmark::State& state) {
    for (auto _ : state) {
        StyleRegistry reg = DefaultStyleRegistry();
        for (int i = 0; i < state.range(0); ++i)
            benchmark::DoNotOptimize(reg.ResolveStyle(kNames[std::size_t(i) % kNames.size()], styleUsageText));
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// What building the property sets alone costs, for comparison with RegisterResolved.
void MakeProps(benchmark::State& state) {
    for (auto _ : state)
        for (int i = 0; i < state.range(0); ++i) benchmark::DoNotOptimize(CascadeProps(i % 35));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void RegisterResolved(benchmark::State& state) {
    for (auto _ : state) {
        StyleRegistry reg = DefaultStyleRegistry();
        for (int i = 0; i < state.range(0); ++i)
            benchmark::DoNotOptimize(reg.RegisterResolved(CascadeProps(i % 35), styleUsageText, false));
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BuildStyleFragments(benchmark::State& state) {
    StyleRegistry reg = DefaultStyleRegistry();
    ListValue content;
    for (int i = 0; i < state.range(0); ++i)
        content.Add(StructValue().Set(
            SymStyle, SymbolByNameValue{reg.RegisterResolved(CascadeProps(i % 35), styleUsageText, false)}));
    const Value storyline = StructValue().SetList(SymContentList, std::move(content));
    for (auto _ : state) {
        reg.ResetUsed();
        reg.scanValueForStyles(storyline);
        benchmark::DoNotOptimize(reg.BuildFragments());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

}  // namespace

BENCHMARK(ResolveStyle)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(MakeProps)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(RegisterResolved)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BuildStyleFragments)->Arg(100000)->Unit(benchmark::kMillisecond);
