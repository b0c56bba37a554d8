// Styles resolved the way a large book resolves them: per paragraph one named style
// (a handful of names, over and over) and one property set as the cascade builds it
// afresh (a few dozen distinct sets), then the used styles' fragments. Arguments: the
// number of paragraphs. And the registry built from a book's CSS: the built-in
// stylesheet alone, and followed by a generated sheet of that many rules with the kinds
// of declaration books carry.
#include <benchmark/benchmark.h>

#include <array>
#include <string>

#include <fmt/format.h>

#include "convert/kfx/model/numbers.h"
#include "config/config.h"
#include "convert/kfx/style/from_css.h"
#include "convert/kfx/style/registry.h"
#include "css/parser.h"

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

std::string BookCSS(int rules) {
    static constexpr std::array<const char*, 8> kDecls = {
        "color: #336699; margin-left: 2em",      "font-size: 120%; font-weight: bold; text-align: center",
        "margin: 1em 0 0.5em; text-indent: 0",   "font-style: italic; text-decoration: underline",
        "border: 1px solid black; padding: 2px", "cursor: pointer; -webkit-user-select: none; widows: 2",
        "line-height: 1.4; letter-spacing: 0.05em", "display: none"};
    std::string css(zevo::config::DefaultStylesheet());
    for (int i = 0; i < rules; ++i)
        css += fmt::format("\n{}.c{} {{ {} }}", i % 3 == 0 ? "p" : i % 3 == 1 ? "div" : "span", i,
                           kDecls[std::size_t(i) % kDecls.size()]);
    return css;
}

void NewRegistryFromCSS(benchmark::State& state) {
    const zevo::css::Stylesheet sheet = zevo::css::NewParser().Parse(BookCSS(int(state.range(0))));
    for (auto _ : state) benchmark::DoNotOptimize(NewStyleRegistryFromCSS(&sheet, nullptr, {}));
}

}  // namespace

BENCHMARK(NewRegistryFromCSS)->Arg(0)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(ResolveStyle)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(MakeProps)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(RegisterResolved)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BuildStyleFragments)->Arg(100000)->Unit(benchmark::kMillisecond);
