// Transliteration speed over typical titles and running text.
#include <benchmark/benchmark.h>

#include <string>

#include "fb2/transliterate.h"

namespace {

// Each copy ends in a space, so words of neighbouring copies do not run together.
std::string Text() {
    std::string s;
    for (int i = 0; i < 50; ++i)
        s += "Война и мир. Über die Größe der Straße — “quoted” O'Brien & Co. 北京大学 eBook 1984 ";
    return s;
}

void BM_Transliterate(benchmark::State& state) {
    const std::string text = Text();
    for (auto _ : state) benchmark::DoNotOptimize(zevo::fb2::Transliterate(text));
    // size() counts UTF-8 bytes, so a Cyrillic letter weighs two and a Chinese character three in
    // the reported rate.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Transliterate);

void BM_MakeSlug(benchmark::State& state) {
    const std::string title = "Лев Толстой — Анна Каренина. Том 1";
    for (auto _ : state) benchmark::DoNotOptimize(zevo::fb2::MakeSlug(title));
    // With a title this short, the cost of a single call weighs heavily in the rate.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * title.size()));
}
BENCHMARK(BM_MakeSlug);

}  // namespace
