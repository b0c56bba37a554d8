// Configuration texts nested in flow collections ("[[[...]]]"), where libyaml spends time
// on every token in proportion to the nesting around it. Up to the limit the time grows in
// step with the text (the complexity fit reports N); past it the text is refused at once.
#include <benchmark/benchmark.h>

#include <string>
#include <string_view>

#include "utils/yaml/yaml.h"

namespace {

namespace yaml = zevo::utils::yaml;

// N items at the deepest level the reader accepts.
void BM_YAMLFlowNestingAtTheLimit(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    std::string text = "a: " + std::string(yaml::kMaxFlowDepth, '[');
    for (std::size_t k = 0; k < n; ++k) text += "x, ";
    text += std::string(yaml::kMaxFlowDepth, ']') + "\n";
    for (auto _ : state) {
        auto doc = yaml::Parse(text);
        if (!doc) state.SkipWithError(doc.error().Message().c_str());
        benchmark::DoNotOptimize(doc);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_YAMLFlowNestingAtTheLimit)->RangeMultiplier(4)->Range(1 << 10, 1 << 16)->Unit(benchmark::kMillisecond)->Complexity();

// N lists side by side, each nested down to the limit and back: every token of the text
// sits deep, and the text grows with N.
void BM_YAMLFlowNestingManyDeepLists(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    const std::size_t depth = yaml::kMaxFlowDepth - 1;
    const std::string one = std::string(depth, '[') + "x" + std::string(depth, ']');
    std::string text = "a: [";
    for (std::size_t k = 0; k < n; ++k) text += one + ", ";
    text += "]\n";
    for (auto _ : state) {
        auto doc = yaml::Parse(text);
        if (!doc) state.SkipWithError(doc.error().Message().c_str());
        benchmark::DoNotOptimize(doc);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_YAMLFlowNestingManyDeepLists)->RangeMultiplier(2)->Range(1 << 6, 1 << 10)->Unit(benchmark::kMillisecond)->Complexity();

// N levels of nesting, far past the limit (a 400 KB text once took over a minute), in a
// few shapes: on one line, one level per line, and mappings with a key at every level.
// The time stays the same whatever N: the reader reads no further than the limit and
// libyaml's look-ahead past it (a possible key lasts a line or 1024 characters).
void BM_YAMLFlowNestingPastTheLimit(benchmark::State& state, std::string_view open, std::string_view close) {
    const auto n = static_cast<std::size_t>(state.range(0));
    std::string text = "a: ";
    for (std::size_t k = 0; k < n; ++k) text += open;
    for (std::size_t k = 0; k < n; ++k) text += close;
    text += "\n";
    for (auto _ : state) {
        auto doc = yaml::Parse(text);
        if (doc) state.SkipWithError("a text past the limit was read");
        benchmark::DoNotOptimize(doc);
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK_CAPTURE(BM_YAMLFlowNestingPastTheLimit, one_line, "[", "]")
    ->RangeMultiplier(4)->Range(1 << 12, 1 << 20)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_YAMLFlowNestingPastTheLimit, line_each, "[\n", "]\n")
    ->RangeMultiplier(4)->Range(1 << 12, 1 << 20)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_YAMLFlowNestingPastTheLimit, keyed, "{k: ", "}")
    ->RangeMultiplier(4)->Range(1 << 12, 1 << 20)->Unit(benchmark::kMicrosecond);

// N block sequences nested in one another ("- - - ... x"): block nesting has no limit of
// its own, as libyaml keeps one look-ahead key for the whole block context; the time grows
// in step with N.
void BM_YAMLBlockNesting(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    std::string text = "a:\n";
    for (std::size_t k = 0; k < n; ++k) text += "- ";
    text += "x\n";
    for (auto _ : state) {
        auto doc = yaml::Parse(text);
        if (!doc) state.SkipWithError(doc.error().Message().c_str());
        benchmark::DoNotOptimize(doc);
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_YAMLBlockNesting)->RangeMultiplier(4)->Range(1 << 12, 1 << 18)->Unit(benchmark::kMillisecond)->Complexity();

}  // namespace
