// Preparing the largest corpus book for epub2: XML reading, the FB2 model, the passes,
// image preparation and the Content, as one book's road up to the writer.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "config/config.h"
#include "content/prepare.h"
#include "state/local_env.h"
#include "support/corpus.h"

namespace {

void BM_PrepareEpub2(benchmark::State& state) {
    const std::string* book = zevo::bench::CorpusBookOrSkip(state);
    if (book == nullptr) return;
    const std::string& data = *book;
    // The context is given a bare pointer to this environment, so env has to stay alive until the
    // last Prepare call has returned.
    auto env = zevo::state::LocalEnv::New();
    auto cfg = zevo::config::LoadConfiguration("");
    if (!cfg) {
        state.SkipWithError(cfg.error().Message().c_str());
        return;
    }
    env->Cfg = std::move(*cfg);
    env->DefaultCover = std::string(zevo::state::DefaultCoverSVG());
    zevo::common::Context ctx = zevo::state::ContextWithEnv(zevo::common::Context{}, env.get());
    for (auto _ : state) {
        // Prepare takes its input by move, so each iteration needs a fresh copy of the book; the
        // clock is stopped while that copy is made.
        state.PauseTiming();
        zevo::content::BookInput in;
        in.Data = data;
        in.SrcName = zevo::bench::kLargestBook;
        state.ResumeTiming();
        auto got = zevo::content::Prepare(ctx, std::move(in), zevo::common::OutputFmtEpub2, {});
        // Checking the result, deleting its files and freeing it are kept out of the measured
        // time.
        state.PauseTiming();
        if (!got) {
            state.SkipWithError(got.error().Message().c_str());
            break;
        }
        std::error_code ec;
        // The work directory is removed before the reset, because its path is read from the result
        // itself. Without the removal every iteration would leave a directory behind.
        std::filesystem::remove_all((*got)->WorkDir, ec);
        got->reset();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(data.size()));
}
BENCHMARK(BM_PrepareEpub2)->Unit(benchmark::kMillisecond);

}  // namespace
