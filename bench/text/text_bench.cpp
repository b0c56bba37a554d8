// Hyphenation and sentence splitting over the text of the largest corpus book, one
// paragraph at a time as the writers call them; also the one-time cost of reading a
// dictionary and a model.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "common/utf8.h"
#include "content/text/builtin.h"
#include "content/text/hyphenator.h"
#include "content/text/patterns.h"
#include "content/text/punkt.h"
#include "content/text/splitter.h"
#include "support/corpus.h"

using namespace zevo;
using namespace zevo::content::text;

namespace {

// Rough paragraph text of an FB2 book: the contents of each <p>, <v> and
// <subtitle> inside the bodies, tags dropped and the common entities decoded.
std::vector<std::string> BookParagraphs() {
    // Without the book the text is empty, the loop below finds no body, and the result is an empty
    // list, which the benchmarks test for.
    const std::string& xml = bench::CorpusBook();
    std::vector<std::string> out;
    std::size_t pos = 0;
    // Takes the bodies one after another. The search resumes at the closing tag of the last one,
    // which cannot match again because a slash follows its bracket.
    while ((pos = xml.find("<body", pos)) != std::string::npos) {
        std::size_t end = xml.find("</body>", pos);
        if (end == std::string::npos) break;
        // A view into the cached book, which stays valid to the end of the program, so no body is
        // copied.
        std::string_view body(xml.data() + pos, end - pos);
        std::string para;
        bool in_para = false;
        for (std::size_t i = 0; i < body.size(); ++i) {
            char c = body[i];
            if (c == '<') {
                std::size_t close = body.find('>', i);
                if (close == std::string_view::npos) break;
                std::string_view tag = body.substr(i + 1, close - i - 1);
                bool closing = tag.starts_with('/');
                if (closing) tag.remove_prefix(1);
                // Cutting the name at whitespace or a slash lets <p id="a"> through as "p" and
                // keeps <poem> out. Inline tags match none of the three names, so the text around
                // them stays in one paragraph.
                std::string_view name = tag.substr(0, tag.find_first_of(" \t\n/"));
                if (name == "p" || name == "v" || name == "subtitle") {
                    // Only a closing tag stores the text, and empty paragraphs are left out. The
                    // clear that follows also brings the moved-from string back to a known state.
                    if (closing && in_para && !para.empty()) out.push_back(std::move(para));
                    para.clear();
                    in_para = !closing;
                }
                i = close;
            } else if (c == '&' && in_para) {
                std::size_t semi = body.find(';', i);
                std::string_view ent = body.substr(i + 1, semi - i - 1);
                // Named entities are compared first, then "#x" before '#', since a hexadecimal
                // reference also starts with '#'. &#x41; and &#65; both append the letter A.
                if (ent == "amp") para += '&';
                else if (ent == "lt") para += '<';
                else if (ent == "gt") para += '>';
                else if (ent == "quot") para += '"';
                else if (ent == "apos") para += '\'';
                else if (ent.starts_with("#x")) common::utf8::Append(para, std::stoul(std::string(ent.substr(2)), nullptr, 16));
                else if (ent.starts_with('#')) common::utf8::Append(para, std::stoul(std::string(ent.substr(1))));
                i = semi;
            } else if (in_para) {
                para += c;
            }
        }
        pos = end;
    }
    return out;
}

// Extracted at the first call and kept. Each benchmark makes that call in its check for an empty
// list, ahead of the timed loop.
const std::vector<std::string>& Paragraphs() {
    static const std::vector<std::string> p = BookParagraphs();
    return p;
}

// Sums the extracted text, not the file, so the throughput figures leave out markup.
std::int64_t TotalBytes() {
    std::int64_t n = 0;
    for (const auto& p : Paragraphs()) n += static_cast<std::int64_t>(p.size());
    return n;
}

common::LanguageTag Russian() { return *common::LanguageTag::Parse("ru"); }

void BM_Hyphenate(benchmark::State& state) {
    if (Paragraphs().empty()) {
        state.SkipWithError("corpus book not found");
        return;
    }
    // Made before the loop, so the setup of the hyphenator is not timed; BM_LoadPatterns measures
    // the reading of a dictionary by itself.
    auto h = NewHyphenator(Russian(), {});
    std::size_t out = 0;
    for (auto _ : state) {
        for (const auto& p : Paragraphs()) {
            std::string s = h.Hyphenate(p);
            out += s.size();
            // Passing the data pointer makes the compiler treat the result as used, so the call
            // cannot be dropped.
            benchmark::DoNotOptimize(s.data());
        }
    }
    state.SetBytesProcessed(state.iterations() * TotalBytes());
    state.counters["paragraphs"] = static_cast<double>(Paragraphs().size());
}
BENCHMARK(BM_Hyphenate)->Unit(benchmark::kMillisecond);

void BM_Sentences(benchmark::State& state) {
    if (Paragraphs().empty()) {
        state.SkipWithError("corpus book not found");
        return;
    }
    auto s = NewSplitter(Russian(), {});
    std::size_t sentences = 0;
    for (auto _ : state) {
        // Reset on every pass, so the counter gives the sentences of one pass over the book
        // whatever the number of iterations.
        sentences = 0;
        for (const auto& p : Paragraphs()) {
            auto parts = s.Sentences(p);
            sentences += parts.size();
            benchmark::DoNotOptimize(parts.data());
        }
    }
    state.SetBytesProcessed(state.iterations() * TotalBytes());
    state.counters["sentences"] = static_cast<double>(sentences);
}
BENCHMARK(BM_Sentences)->Unit(benchmark::kMillisecond);

// The same with the English model, whose orthographic context is large.
void BM_SentencesEnglishModel(benchmark::State& state) {
    if (Paragraphs().empty()) {
        state.SkipWithError("corpus book not found");
        return;
    }
    // Only the model differs from BM_Sentences; the paragraphs are the same, so the two times can
    // be compared directly.
    auto s = NewSplitter(*common::LanguageTag::Parse("en"), {});
    for (auto _ : state)
        for (const auto& p : Paragraphs()) benchmark::DoNotOptimize(s.Sentences(p).data());
    state.SetBytesProcessed(state.iterations() * TotalBytes());
}
BENCHMARK(BM_SentencesEnglishModel)->Unit(benchmark::kMillisecond);

// One-time costs, paid once per process and language: inflating and parsing.
void BM_LoadPatterns(benchmark::State& state) {
    // The argument picks the dictionary: 0 is "ru", 1 is "hu". The label repeats the name in the
    // report.
    const std::string name = "dictionaries/hyph-" + std::string(state.range(0) ? "hu" : "ru") + ".pat.txt.gz";
    for (auto _ : state) {
        // Reading is inside the loop, so each iteration pays for it again along with building a
        // new trie.
        auto data = ReadBuiltin(name);
        PatternTrie t;
        // The view points into data, which has to stay alive until the last line has been added.
        std::string_view d = *data;
        while (!d.empty()) {
            std::size_t nl = d.find('\n');
            t.Add(d.substr(0, nl));
            // Drops the line and its newline. A last line without a newline has nl at npos: substr
            // then takes the whole rest, and removing d.size() ends the loop.
            d.remove_prefix(nl == std::string_view::npos ? d.size() : nl + 1);
        }
        // Comes after the last Add and before the cells are read.
        t.Freeze();
        benchmark::DoNotOptimize(t.Cells());
    }
    state.SetLabel(name);
}
BENCHMARK(BM_LoadPatterns)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_LoadModel(benchmark::State& state) {
    // Here 0 picks the Russian model and 1 the Polish one.
    const std::string name = std::string("sentences/") + (state.range(0) ? "polish" : "russian") + ".json.gz";
    for (auto _ : state) {
        auto data = ReadBuiltin(name);
        // The model is parsed again in each iteration, and reading its context size keeps the
        // result in use.
        auto m = PunktModel::FromJSON(*data);
        benchmark::DoNotOptimize(m->ortho_context.size());
    }
    state.SetLabel(name);
}
BENCHMARK(BM_LoadModel)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
