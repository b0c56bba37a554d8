// Reading a large book: the XML layer alone, and the whole road to the FB2 model.
#include <benchmark/benchmark.h>

#include "fb2/read.h"
#include "support/corpus.h"
#include "xml/read.h"

namespace {

// Reading options with the HTML entities and a nesting limit.
zevo::xml::ReadOptions Options(int max_depth) {
    zevo::xml::ReadOptions opts;
    opts.entities = *zevo::xml::HTMLEntities();
    opts.max_depth = max_depth;
    return opts;
}

void BM_XMLRead(benchmark::State& state) {
    const std::string* book = zevo::bench::CorpusBookOrSkip(state);
    if (book == nullptr) return;
    const std::string& data = *book;
    const zevo::xml::ReadOptions opts = Options(1024);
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
    const std::string* book = zevo::bench::CorpusBookOrSkip(state);
    if (book == nullptr) return;
    const std::string& data = *book;
    const zevo::xml::ReadOptions opts = Options(zevo::fb2::XMLMaxDepth);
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
