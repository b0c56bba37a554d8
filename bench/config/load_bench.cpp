// The configuration every run loads before its command: the built-in template expanded,
// decoded into the record tree, sanitised and validated. It is part of the start-up of
// every conversion, however small the book.
#include <benchmark/benchmark.h>

#include "config/config.h"

namespace {

void BM_LoadDefaultConfiguration(benchmark::State& state) {
    for (auto _ : state) {
        auto cfg = zevo::config::LoadConfiguration("");
        if (!cfg) {
            state.SkipWithError(cfg.error().Message().c_str());
            break;
        }
        benchmark::DoNotOptimize(cfg);
    }
}
BENCHMARK(BM_LoadDefaultConfiguration)->Unit(benchmark::kMicrosecond);

}  // namespace
