/*
 * Reads corpus books from disk on first request and keeps their bytes in one map guarded by a
 * mutex, so later calls get the same string without touching the disk.
 */
#include "support/corpus.h"

#include <fstream>
#include <iterator>
#include <map>
#include <mutex>

namespace zevo::bench {

const std::string& CorpusBook(std::string_view name) {
    static std::mutex mu;
    static std::map<std::string, std::string, std::less<>> books;  // nodes never move
    std::lock_guard lock(mu);
    auto it = books.find(name);
    if (it == books.end()) {
        // A file that cannot be opened yields an empty string, which is stored too.
        std::ifstream in(ZEVO_SOURCE_DIR "/../shared/corpus/public/" + std::string(name), std::ios::binary);
        it = books.emplace(std::string(name), std::string(std::istreambuf_iterator<char>(in), {})).first;
    }
    return it->second;
}

const std::string* CorpusBookOrSkip(benchmark::State& state, std::string_view name) {
    const std::string& data = CorpusBook(name);
    if (data.empty()) {
        state.SkipWithError("corpus book not found");
        return nullptr;
    }
    return &data;
}

}  // namespace zevo::bench
