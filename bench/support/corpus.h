// Benchmark helpers: the books of the shared corpus. They are not part of the
// checkout; they are read at run time from the folder beside it, and a benchmark
// without its book is skipped.
#pragma once

#include <string>
#include <string_view>

#include <benchmark/benchmark.h>

namespace zevo::bench {

// The largest book of the corpus, the one most benchmarks measure.
inline constexpr std::string_view kLargestBook = "spellbook-mage1.fb2";

// The bytes of the corpus book name, read once per program (the reference stays
// valid to its end); empty when the book is not there.
const std::string& CorpusBook(std::string_view name = kLargestBook);

// CorpusBook for the benchmark of state: when the book is not there the benchmark is
// skipped with an error saying so, and this returns nullptr.
const std::string* CorpusBookOrSkip(benchmark::State& state, std::string_view name = kLargestBook);

}  // namespace zevo::bench
