// Hostile markup that once took time growing with the square of its size: one element
// with very many attributes (each name checked for repeats), and namespace declarations by
// the thousand that prefixed link attributes must be resolved through. The figures should
// grow in step with the argument (the complexity fit reports N).
#include <benchmark/benchmark.h>

#include <cstdlib>

#include <fmt/format.h>

#include "fb2/read.h"
#include "xml/read.h"

namespace {

// Reads the text as XML and then as a book; with the "xml_only" environment variable
// set, only as XML, which shows how the time divides between the two.
void ReadBook(benchmark::State& state, const std::string& text) {
    zevo::xml::ReadOptions opts;
    opts.max_depth = zevo::fb2::XMLMaxDepth;
    const std::vector<std::string> names = {"notes"};
    const bool xml_only = std::getenv("xml_only") != nullptr;
    for (auto _ : state) {
        auto doc = zevo::xml::Read(std::string(text), opts);
        if (!doc) {
            state.SkipWithError(doc.error().Message().c_str());
            break;
        }
        if (xml_only) {
            benchmark::DoNotOptimize(doc);
            continue;
        }
        auto book = zevo::fb2::ParseBookXML(&*doc, names, {});
        if (!book) state.SkipWithError(book.error().Message().c_str());
        benchmark::DoNotOptimize(book);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    state.SetComplexityN(state.range(0));
}

std::string Book(std::string_view root_attrs, std::string_view body) {
    return fmt::format("<FictionBook{} xmlns:l=\"http://www.w3.org/1999/xlink\"><body><section><p>{}</p></section>"
                       "</body></FictionBook>",
                       root_attrs, body);
}

// One paragraph link element with N distinct attributes and a repeat of each tenth.
void BM_AttributesPerElement(benchmark::State& state) {
    const auto n = state.range(0);
    std::string attrs;
    for (std::int64_t k = 0; k < n; ++k) attrs += fmt::format(" a{}=\"v\"", k);
    for (std::int64_t k = 0; k < n; k += 10) attrs += fmt::format(" a{}=\"w\"", k);
    ReadBook(state, Book("", "<a" + attrs + " l:href=\"#x\">x</a>"));
}
BENCHMARK(BM_AttributesPerElement)->Arg(25000)->Arg(50000)->Arg(100000)->Arg(200000)->Unit(benchmark::kMillisecond)->Complexity();

// N namespace declarations on one link, with N prefixed href candidates to resolve.
void BM_NamespaceDeclarationsPerElement(benchmark::State& state) {
    const auto n = state.range(0);
    std::string attrs;
    for (std::int64_t k = 0; k < n; ++k) attrs += fmt::format(" xmlns:p{}=\"urn:n{}\"", k, k);
    for (std::int64_t k = 0; k < n; ++k) attrs += fmt::format(" p{}:href=\"#n{}\"", k, k);
    ReadBook(state, Book("", "<a" + attrs + " l:href=\"#x\">x</a>"));
}
BENCHMARK(BM_NamespaceDeclarationsPerElement)
    ->Arg(25000)
    ->Arg(50000)
    ->Arg(100000)
    ->Arg(200000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

// N declarations on the root and N links below it, each with a prefix bound there.
void BM_NamespaceDeclarationsOnTheRoot(benchmark::State& state) {
    const auto n = state.range(0);
    std::string decls, links;
    for (std::int64_t k = 0; k < n; ++k) decls += fmt::format(" xmlns:p{}=\"urn:n{}\"", k, k);
    for (std::int64_t k = 0; k < n; ++k) links += fmt::format("<a p{}:href=\"#n\">x</a>", k);
    ReadBook(state, Book(decls, links));
}
BENCHMARK(BM_NamespaceDeclarationsOnTheRoot)
    ->Arg(25000)
    ->Arg(50000)
    ->Arg(100000)
    ->Arg(200000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

}  // namespace
