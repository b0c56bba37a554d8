// Deflating a book's XHTML into a ZIP container, as the EPUB writers store their
// documents: zlib alone at a few levels, then whole archives written through libzip
// (stored, deflated at libzip's default level, which is zlib's slowest, 9, at zlib's
// usual level 6, at level 5, which Go's archive/zip uses, and at the fastest, 1) to show what the container adds on top of
// compression and what the level costs.
#include <benchmark/benchmark.h>
#include <zip.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "support/corpus.h"
#include "xml/read.h"
#include "xml/write.h"

namespace {

// The book's markup as our serialiser writes it, cut into chapter-sized documents of
// about 64 KiB (text of the same kind and density as the writers' chapters).
const std::vector<std::string>& Chapters() {
    static const std::vector<std::string> chapters = [] {
        const std::string& book = zevo::bench::CorpusBook();
        std::vector<std::string> out;
        if (book.empty()) return out;
        zevo::xml::ReadOptions opts;
        opts.entities = *zevo::xml::HTMLEntities();
        auto doc = zevo::xml::Read(book, opts);
        if (!doc) return out;
        std::string text = zevo::xml::ToString(*doc);
        // Binaries are not part of the text documents.
        std::size_t bin = text.find("<binary");
        if (bin != std::string::npos) text.resize(bin);
        constexpr std::size_t kChunk = 64 * 1024;
        for (std::size_t pos = 0; pos < text.size();) {
            std::size_t end = std::min(text.size(), pos + kChunk);
            end = text.find("</p>", end);
            end = end == std::string::npos ? text.size() : end + 4;
            out.emplace_back(text.substr(pos, end - pos));
            pos = end;
        }
        return out;
    }();
    return chapters;
}

std::int64_t TotalBytes(const std::vector<std::string>& chapters) {
    std::int64_t n = 0;
    for (const auto& c : chapters) n += static_cast<std::int64_t>(c.size());
    return n;
}

void BM_ZlibDeflate(benchmark::State& state) {
    const auto& chapters = Chapters();
    if (chapters.empty()) {
        state.SkipWithError("corpus book not found");
        return;
    }
    const int level = static_cast<int>(state.range(0));
    std::vector<Bytef> buf;
    std::size_t packed = 0;
    for (auto _ : state) {
        packed = 0;
        for (const auto& c : chapters) {
            uLongf len = compressBound(static_cast<uLong>(c.size()));
            buf.resize(len);
            compress2(buf.data(), &len, reinterpret_cast<const Bytef*>(c.data()), static_cast<uLong>(c.size()), level);
            packed += len;
        }
        benchmark::DoNotOptimize(buf.data());
    }
    state.SetBytesProcessed(state.iterations() * TotalBytes(chapters));
    state.counters["ratio"] = static_cast<double>(packed) / static_cast<double>(TotalBytes(chapters));
}
BENCHMARK(BM_ZlibDeflate)->Arg(1)->Arg(5)->Arg(6)->Arg(9)->Unit(benchmark::kMillisecond);

// A whole archive on disk: every chapter added from memory, then zip_close, which
// compresses and writes. Range: compression method (0 stored, 8 deflated) and level
// (0 for libzip's default).
void BM_LibzipArchive(benchmark::State& state) {
    const auto& chapters = Chapters();
    if (chapters.empty()) {
        state.SkipWithError("corpus book not found");
        return;
    }
    const auto method = static_cast<zip_int32_t>(state.range(0));
    const auto level = static_cast<zip_uint32_t>(state.range(1));
    const std::string path =
        (std::filesystem::temp_directory_path() / ("zevo-zip-bench-" + std::to_string(::getpid()) + ".zip")).string();
    std::uintmax_t size = 0;
    for (auto _ : state) {
        int err = 0;
        zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
        if (za == nullptr) {
            state.SkipWithError("zip_open failed");
            break;
        }
        for (std::size_t i = 0; i < chapters.size(); ++i) {
            zip_source_t* src = zip_source_buffer(za, chapters[i].data(), chapters[i].size(), 0);
            const std::string name = "OEBPS/text/ch" + std::to_string(i) + ".xhtml";
            zip_int64_t idx = zip_file_add(za, name.c_str(), src, ZIP_FL_ENC_UTF_8);
            if (idx < 0) {
                zip_source_free(src);
                state.SkipWithError("zip_file_add failed");
                break;
            }
            zip_set_file_compression(za, static_cast<zip_uint64_t>(idx), method, level);
        }
        if (zip_close(za) != 0) {
            state.SkipWithError(zip_strerror(za));
            zip_discard(za);
            break;
        }
    }
    std::error_code ec;
    size = std::filesystem::file_size(path, ec);
    std::filesystem::remove(path, ec);
    state.SetBytesProcessed(state.iterations() * TotalBytes(chapters));
    state.counters["ratio"] = static_cast<double>(size) / static_cast<double>(TotalBytes(chapters));
}
BENCHMARK(BM_LibzipArchive)
    ->Args({ZIP_CM_STORE, 0})
    ->Args({ZIP_CM_DEFLATE, 0})
    ->Args({ZIP_CM_DEFLATE, 6})
    ->Args({ZIP_CM_DEFLATE, 5})
    ->Args({ZIP_CM_DEFLATE, 1})
    ->Unit(benchmark::kMillisecond);

}  // namespace
