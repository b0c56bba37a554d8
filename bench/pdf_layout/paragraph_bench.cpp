// Paragraph layout: synthetic paragraphs of 1,000 to 100,000 words broken into
// justified, hyphenated lines with and without a ten-line drop cap beside them, the
// search alone over the same units, and every paragraph of the largest corpus book.
// Besides the time per word each run reports the peak of the heap it used
// (peak_bytes), counted by the allocation hooks below.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "common/language.h"
#include "common/utf8.h"
#include "content/text/hyphenator.h"
#include "convert/pdf/fonts/registry.h"
#include "convert/pdf/fonts/shaping.h"
#include "convert/pdf/layout/linebreak.h"
#include "support/corpus.h"

// ---- heap accounting ----

namespace {
// liveBytes is the sum of the blocks now held through the hooks, and peakBytes its highest value
// since the last heapPeak was made. Both are constant-initialised, so they are ready before any
// static constructor allocates, and atomic because operator new may run on several threads.
std::atomic<std::int64_t> liveBytes{0}, peakBytes{0};

// malloc(0) may return null, which would look like a failed allocation here, while operator new
// has to return a real pointer even for size 0; hence the request for one byte.
void* counted(std::size_t n) {
    void* p = std::malloc(n == 0 ? 1 : n);
    if (p == nullptr) throw std::bad_alloc();
    // The usable size is counted instead of n because uncounted can ask for the same figure from
    // the pointer alone, so each block subtracts exactly what it added.
    const std::int64_t now = liveBytes += static_cast<std::int64_t>(malloc_usable_size(p));
    std::int64_t peak = peakBytes.load();
    // A failed exchange reloads peak with the current value, so the loop ends once another thread
    // has stored a higher one. With now at 500 and peak at 300, a rival store of 600 ends it
    // without a write.
    while (now > peak && !peakBytes.compare_exchange_weak(peak, now)) {
    }
    return p;
}
void uncounted(void* p) {
    if (p == nullptr) return;
    // The size must be read before free, since the pointer may not be used afterwards.
    liveBytes -= static_cast<std::int64_t>(malloc_usable_size(p));
    std::free(p);
}
}  // namespace

// These replace the global operators for the whole program, and they belong together: uncounted
// may only get blocks that came from counted. Memory taken directly from malloc, or through the
// aligned forms of new, does not pass through here and is not in the figures.
void* operator new(std::size_t n) { return counted(n); }
void* operator new[](std::size_t n) { return counted(n); }
void operator delete(void* p) noexcept { uncounted(p); }
void operator delete[](void* p) noexcept { uncounted(p); }
// The size passed by the compiler is ignored, because it is the requested size and not the usable
// one that was added.
void operator delete(void* p, std::size_t) noexcept { uncounted(p); }
void operator delete[](void* p, std::size_t) noexcept { uncounted(p); }

using namespace zevo;
using namespace zevo::convert::pdf;
using namespace zevo::convert::pdf::layout;

namespace {

// Heap growth over what was live when the measurement began.
struct heapPeak {
    // The member is initialised before the constructor body runs, so the peak restarts at the
    // base. If 1000 bytes are live at the start, the total climbs to 5000 and falls back to 2000,
    // bytes() gives 4000. All instances share one peakBytes, so only one measurement can run at a
    // time.
    std::int64_t base = liveBytes.load();
    heapPeak() { peakBytes = base; }
    double bytes() const { return static_cast<double>(peakBytes.load() - base); }
};

// Adapts the content hyphenator to the interface the paragraph style expects.
class dictionaryHyphenator : public model::paragraphHyphenator {
public:
    // The parse result is dereferenced at once, so lang has to be a tag that LanguageTag::Parse
    // accepts.
    explicit dictionaryHyphenator(std::string_view lang)
        : h_(content::text::NewHyphenator(*common::LanguageTag::Parse(lang), {})) {}
    std::string Hyphenate(std::string_view word) const override { return h_.Hyphenate(word); }

private:
    content::text::Hyphenator h_;
};

// Built at the first call and kept to the end of the program, because Style() hands out its
// address. The benchmarks call Style() before their loops, so building it is not timed.
const dictionaryHyphenator& English() {
    static const dictionaryHyphenator h("en");
    return h;
}

fonts::builtinFontFace Serif() {
    static const fonts::builtinFontFace face = *fonts::resolvePDFFontFace(nullptr, {"serif"});
    return face;
}

// The line height is 1.7 times the font size: 8.4 * 1.7 = 14.28. Justified alignment together with
// a hyphenator gives the break search both spaces and hyphenation points to weigh.
model::paragraphStyle Style() {
    model::paragraphStyle s;
    s.FontSize = 8.4;
    s.LineHeight = 14.28;
    s.Align = model::textAlignJustify;
    s.FirstLineIndent = 12;
    s.Hyphenator = &English();
    return s;
}

// A paragraph of n words drawn from a fixed vocabulary by a fixed sequence.
std::string Words(int n) {
    static const char* const vocabulary[] = {
        "the",        "of",        "and",          "a",         "to",        "in",          "is",
        "you",        "that",      "it",           "he",        "was",       "for",         "on",
        "are",        "as",        "with",         "his",       "they",      "at",          "be",
        "this",       "from",      "have",         "or",        "by",        "one",         "had",
        "remarkable", "government", "extraordinary", "understanding", "consideration", "particularly",
        "information", "development", "relationship", "responsibility", "nevertheless", "circumstances",
        "well-known", "and/or",    "self-evident", "communication", "independence", "philosophical"};
    constexpr std::size_t kWords = sizeof vocabulary / sizeof vocabulary[0];
    std::string out;
    // The fixed seed makes the same n give the same text on every run. The multiplication wraps
    // modulo 2^32, which is well defined for an unsigned type.
    std::uint32_t x = 12345;
    for (int i = 0; i < n; ++i) {
        x = x * 1664525u + 1013904223u;
        if (i > 0) out += ' ';
        // The low bits of such a generator repeat after short periods, so the word is picked from
        // bits 8 and up. The comma test below uses bits 20 and up and holds for about one word in
        // 13.
        out += vocabulary[(x >> 8) % kWords];
        if ((x >> 20) % 13 == 0) out += ',';
    }
    out += '.';
    return out;
}

// Holds one inset of 40 for each line beside the drop cap, so 10 narrows the first ten lines and 0
// leaves the list empty. The cache is only pointed to and must outlive the shape.
model::paragraphLineShape Shape(int dropcapLines, fonts::pdfTextShaperCache* cache) {
    model::paragraphLineShape shape;
    shape.TextShapers = cache;
    shape.InitialInsets.assign(static_cast<std::size_t>(dropcapLines), 40.0);
    return shape;
}

void BM_LayoutParagraph(benchmark::State& state) {
    const int words = static_cast<int>(state.range(0));
    const std::string text = Words(words);
    const auto face = Serif();
    const auto style = Style();
    // The cache is made outside the loop, so later iterations can reuse what the first one put
    // into it.
    auto cache = fonts::newPDFTextShaperCache();
    const auto shape = Shape(static_cast<int>(state.range(1)), cache.get());
    double peak = 0;
    std::size_t lines = 0;
    for (auto _ : state) {
        // Declared before the layout call so that the base excludes everything the call allocates.
        // The text, face and style already exist and are part of the base.
        heapPeak heap;
        auto out = layoutParagraph(face, text, shape, 300, style);
        if (!out) {
            // The return leaves the loop early, so a failed run reports the error and sets no
            // counters.
            state.SkipWithError(out.error().Message().c_str());
            return;
        }
        lines = out->size();
        benchmark::DoNotOptimize(out);
        peak = std::max(peak, heap.bytes());
    }
    state.counters["lines"] = static_cast<double>(lines);
    state.counters["peak_bytes"] = peak;
    // The rate multiplies the words by the iterations and divides by the time; kInvert turns it
    // into time per word. For 10000 words laid out in 5 ms per iteration it gives 0.5
    // microseconds.
    state.counters["per_word"] =
        benchmark::Counter(static_cast<double>(words), benchmark::Counter::kIsIterationInvariantRate |
                                                           benchmark::Counter::kInvert);
}
// The product gives six runs; range(0) is the number of words and range(1) the number of drop cap
// lines.
BENCHMARK(BM_LayoutParagraph)
    ->ArgsProduct({{1000, 10000, 100000}, {0, 10}})
    ->ArgNames({"words", "dropcap"})
    ->Unit(benchmark::kMillisecond);

// The search alone over units measured once.
void BM_ChooseBreaks(benchmark::State& state) {
    const int words = static_cast<int>(state.range(0));
    const auto style = Style();
    std::vector<paragraphUnit> units;
    std::uint32_t x = 777;
    for (int i = 0; i < words; ++i) {
        x = x * 1664525u + 1013904223u;
        // Each word gets one to three units. Their widths run from 5 to 20, each taken from four
        // other bits of x, because j shifts by 0, 5 or 10.
        const int parts = 1 + static_cast<int>((x >> 12) % 3);
        for (int j = 0; j < parts; ++j) {
            paragraphUnit u;
            u.Width = 5 + static_cast<double>((x >> (j * 5)) % 16);
            u.WordIndex = i;
            u.EndWord = j + 1 == parts;
            // Every part but the last may end a line with a hyphen, so a word of three parts
            // offers two hyphenated breaks and then its end.
            if (!u.EndWord) {
                u.BreakAfter = u.Hyphenated = true;
                u.HyphenText = "-";
                u.HyphenWidth = 2.8;
            }
            units.push_back(u);
        }
    }
    // No shaper cache is needed, since the widths are already in the units.
    const auto shape = Shape(static_cast<int>(state.range(1)), nullptr);
    double peak = 0;
    for (auto _ : state) {
        heapPeak heap;
        auto breaks = chooseBreaks(units, shape, 2.2, 300, style);
        benchmark::DoNotOptimize(breaks);
        peak = std::max(peak, heap.bytes());
    }
    state.counters["peak_bytes"] = peak;
    state.counters["per_word"] =
        benchmark::Counter(static_cast<double>(words), benchmark::Counter::kIsIterationInvariantRate |
                                                           benchmark::Counter::kInvert);
}
BENCHMARK(BM_ChooseBreaks)
    ->ArgsProduct({{1000, 10000, 100000}, {0, 10}})
    ->ArgNames({"words", "dropcap"})
    ->Unit(benchmark::kMillisecond);

// Rough paragraph texts of an FB2 book: the text inside each <p> of its bodies, tags
// dropped, the five XML entities and numeric references decoded.
std::vector<std::string> BookParagraphs(const std::string& xml) {
    std::vector<std::string> out;
    const std::size_t bodyStart = xml.find("<body");
    // A text without a body gives an empty list. Otherwise everything before the first body, such
    // as the description, is passed over.
    if (bodyStart == std::string::npos) return out;
    std::string para;
    bool inPara = false;
    for (std::size_t i = bodyStart; i < xml.size(); ++i) {
        const char c = xml[i];
        if (c == '<') {
            const std::size_t close = xml.find('>', i);
            if (close == std::string::npos) break;
            std::string_view tag(xml.data() + i + 1, close - i - 1);
            const bool closing = tag.starts_with('/');
            if (closing) tag.remove_prefix(1);
            // The name ends at whitespace or a slash, so <p id="a"> counts as a paragraph while
            // <poem> does not. Other tags inside a paragraph are dropped without ending it.
            if (tag.substr(0, tag.find_first_of(" \t\n/")) == "p") {
                if (closing && inPara && !para.empty()) out.push_back(para);
                para.clear();
                inPara = !closing;
            }
            // Moves to the closing bracket; the loop's own increment then steps past it.
            i = close;
        } else if (c == '&' && inPara) {
            const std::size_t semi = xml.find(';', i);
            if (semi == std::string::npos) break;
            const std::string ent = xml.substr(i + 1, semi - i - 1);
            // The hexadecimal form is tested before the decimal one because "#x41" also starts
            // with '#', and stoul would throw on "x41". An entity not listed here is dropped.
            if (ent == "amp") para += '&';
            else if (ent == "lt") para += '<';
            else if (ent == "gt") para += '>';
            else if (ent == "quot") para += '"';
            else if (ent == "apos") para += '\'';
            else if (ent.starts_with("#x")) common::utf8::Append(para, std::stoul(ent.substr(2), nullptr, 16));
            else if (ent.starts_with('#')) common::utf8::Append(para, std::stoul(ent.substr(1)));
            i = semi;
        } else if (inPara) {
            para += c;
        }
    }
    return out;
}

void BM_CorpusBookParagraphs(benchmark::State& state) {
    const std::string* xml = bench::CorpusBookOrSkip(state);
    if (xml == nullptr) return;
    const std::vector<std::string> paragraphs = BookParagraphs(*xml);
    std::size_t words = 0;
    // Counted before the loop, so the count costs no measured time.
    for (const std::string& p : paragraphs) words += breakableWords(p).size();
    const auto face = Serif();
    const auto style = Style();
    auto cache = fonts::newPDFTextShaperCache();
    const auto shape = Shape(0, cache.get());
    double peak = 0;
    for (auto _ : state) {
        // One measurement spans the whole book. Each paragraph's lines are freed before the next
        // is laid out, so the peak reflects the most held at one moment, not the sum over
        // paragraphs.
        heapPeak heap;
        std::size_t lines = 0;
        for (const std::string& p : paragraphs) {
            auto out = layoutParagraph(face, p, shape, 300, style);
            if (!out) {
                state.SkipWithError(out.error().Message().c_str());
                return;
            }
            lines += out->size();
        }
        benchmark::DoNotOptimize(lines);
        peak = std::max(peak, heap.bytes());
    }
    state.counters["paragraphs"] = static_cast<double>(paragraphs.size());
    state.counters["words"] = static_cast<double>(words);
    state.counters["peak_bytes"] = peak;
    state.counters["per_word"] =
        benchmark::Counter(static_cast<double>(words), benchmark::Counter::kIsIterationInvariantRate |
                                                           benchmark::Counter::kInvert);
}
BENCHMARK(BM_CorpusBookParagraphs)->Unit(benchmark::kMillisecond);

}  // namespace
