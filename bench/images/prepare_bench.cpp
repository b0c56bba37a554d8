// Image preparation of a whole book: the images of a real test book (JPEG photos,
// PNG with alpha, animated and transparent GIF, broken files) prepared for EPUB
// (mostly passed through after decoding) and for Kindle (everything to JPEG). The
// book is read from the shared corpus at run time; without it the runs are skipped.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>

#include "config/model.h"
#include "content/images.h"
#include "fb2/read.h"
#include "support/corpus.h"
#include "xml/entities.h"
#include "xml/read.h"

namespace {

using namespace zevo;

const fb2::FictionBook* Book() {
    static const std::unique_ptr<fb2::FictionBook> book = []() -> std::unique_ptr<fb2::FictionBook> {
        const std::string& data = bench::CorpusBook("fb2document-test1-images.fb2");
        if (data.empty()) return nullptr;
        xml::ReadOptions opts;
        opts.entities = xml::HTMLEntities().value_or(nullptr);
        opts.max_depth = fb2::XMLMaxDepth;
        auto doc = xml::Read(data, opts);
        if (!doc) return nullptr;
        const std::string bodies[] = {"notes", "comments"};
        auto book = fb2::ParseBookXML(&*doc, bodies, utils::log::Logger());
        return book ? std::move(*book) : nullptr;
    }();
    return book.get();
}

config::ImagesConfig Settings() {
    config::ImagesConfig c;
    c.Screen = {1264, 1680, 300};
    c.JPEGQuality = 75;
    c.Cover.Resize = common::ImageResizeModeKeepAR;
    return c;
}

void BM_PrepareImages(benchmark::State& state, common::OutputFmt format) {
    const fb2::FictionBook* book = Book();
    if (!book) {
        state.SkipWithError("corpus book fb2document-test1-images.fb2 not available");
        return;
    }
    std::int64_t in_bytes = 0;
    for (const fb2::BinaryObject& b : book->Binaries) in_bytes += static_cast<std::int64_t>(b.Data.size());
    const config::ImagesConfig cfg = Settings();
    std::size_t out_bytes = 0;
    for (auto _ : state) {
        content::BookImages images = content::PrepareImages(*book, format, cfg, utils::log::Logger());
        out_bytes = 0;
        for (const auto& [id, image] : images) out_bytes += image->Data.size();
        benchmark::DoNotOptimize(images);
    }
    state.SetBytesProcessed(state.iterations() * in_bytes);
    state.counters["images"] = static_cast<double>(book->Binaries.size());
    state.counters["out_KiB"] = static_cast<double>(out_bytes) / 1024;
}
BENCHMARK_CAPTURE(BM_PrepareImages, epub2, common::OutputFmtEpub2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_PrepareImages, kfx, common::OutputFmtKfx)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
