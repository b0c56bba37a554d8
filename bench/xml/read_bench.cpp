// Reading a large book: the XML layer alone, and the whole road to the FB2 model.
#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>

#include "fb2/read.h"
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
        state.PauseTiming();
        doc = zevo::common::Fail(zevo::common::Error("released"));
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_XMLRead)->Unit(benchmark::kMillisecond);

// XML reading plus ParseBookXML, as content preparation runs them.
void BM_ParseBookXML(benchmark::State& state) {
    const std::string& data = Book();
    if (data.empty()) {
        state.SkipWithError("corpus book not found");
        return;
    }
    auto table = zevo::xml::HTMLEntities();
    zevo::xml::ReadOptions opts;
    opts.entities = *table;
    opts.max_depth = zevo::fb2::XMLMaxDepth;
    const std::vector<std::string> names = {"notes", "comments"};
    for (auto _ : state) {
        state.PauseTiming();
        std::string copy = data;
        state.ResumeTiming();
        auto doc = zevo::xml::Read(std::move(copy), opts);
        if (!doc) {
            state.SkipWithError(doc.error().Message().c_str());
            break;
        }
        auto book = zevo::fb2::ParseBookXML(&*doc, names, {});
        if (!book) state.SkipWithError(book.error().Message().c_str());
        benchmark::DoNotOptimize(book);
        state.PauseTiming();  // releasing the tree and the book is not part of reading
        book = zevo::common::Fail(zevo::common::Error("released"));
        doc = zevo::common::Fail(zevo::common::Error("released"));
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_ParseBookXML)->Unit(benchmark::kMillisecond);

}  // namespace
