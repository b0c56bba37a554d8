// Reading a large book: the XML layer alone.
#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>

#include "xml/read.h"

namespace {

const char kBook[] = ZEVO_SOURCE_DIR "/../shared/corpus/public/spellbook-mage1.fb2";

const std::string& Book() {
    static const std::string data = [] {
        std::ifstream in(kBook, std::ios::binary);
        std::ostringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }();
    return data;
}

void BM_XMLRead(benchmark::State& state) {
    const std::string& data = Book();
    if (data.empty()) {
        state.SkipWithError("corpus book not found");
        return;
    }
    auto table = zevo::xml::HTMLEntities();
    zevo::xml::ReadOptions opts;
    opts.entities = *table;
    opts.max_depth = 1024;
    for (auto _ : state) {
        state.PauseTiming();
        std::string copy = data;  // the reader takes ownership of its input
        state.ResumeTiming();
        auto doc = zevo::xml::Read(std::move(copy), opts);
        if (!doc) state.SkipWithError(doc.error().Message().c_str());
        benchmark::DoNotOptimize(doc);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_XMLRead)->Unit(benchmark::kMillisecond);

}  // namespace
