// Building and writing KFX fragments the size of a large book: storylines whose entries
// carry a style, a text reference and style events, text chunks, sections and styles.
// Arguments: the number of storyline entries (each about ten values).
#include <benchmark/benchmark.h>

#include <string>

#include "convert/kfx/container/container.h"
#include "convert/kfx/model/numbers.h"

namespace {

using namespace zevo::convert::kfx;
using namespace zevo::convert::kfx::model;

// Entries are split into storylines of this size, each paired with one section.
constexpr int kEntriesPerStoryline = 200;
// Both the text references and the chunks they point to are derived from this number, so the two
// stay in step.
constexpr int kTextsPerChunk = 100;

// Fills the list with storylines and sections first, then the text chunks and styles their entries
// name. For 10000 entries that is 50 storylines, 50 sections, 100 chunks and 40 styles.
void AddBook(FragmentList& list, int entries) {
    // One counter numbers the storyline entries and the section templates alike, incremented
    // before use, so ids start at 1001 and none repeats within a book.
    int eid = 1000;
    // The count rounds up: 250 entries make two storylines, the second holding the remaining 50.
    for (int story = 0; story * kEntriesPerStoryline < entries; ++story) {
        const std::string name = "l" + toBase36(story + 1);
        // Storyline and section share a number and differ in the prefix; the section's page
        // template refers to the storyline by its name.
        const std::string section = "c" + toBase36(story + 1);
        ListValue content;
        content.Reserve(kEntriesPerStoryline);
        for (int i = 0; i < kEntriesPerStoryline && story * kEntriesPerStoryline + i < entries; ++i) {
            // The index across the whole book selects both style and text. Entry 250 uses style
            // number 60 + 250 % 40 = 70 and points to item 50 of content_2.
            const int n = story * kEntriesPerStoryline + i;
            content.Add(StructValue()
                            .SetInt(SymUniqueID, ++eid)
                            .SetSymbol(SymType, SymText)
                            .Set(SymStyle, SymbolByNameValue{"s" + toBase36(60 + n % 40)})
                            .Set(SymStyleEvents, ListValue{StructValue()
                                                               .SetInt(SymOffset, 3)
                                                               .SetInt(SymLength, 5)
                                                               .Set(SymStyle, SymbolByNameValue{"s1K"})})
                            .Set(SymContent, StringStruct{{"name", SymbolByNameValue{"content_" +
                                                                                     std::to_string(n / kTextsPerChunk)}},
                                                          {"$403", n % kTextsPerChunk}}));
        }
        (void)list.Add(NewNamedFragment(
            SymStoryline, name,
            StructValue().Set(SymStoryName, SymbolByNameValue{name}).SetList(SymContentList, std::move(content))));
        (void)list.Add(NewNamedFragment(
            SymSection, section,
            StructValue()
                .Set(SymSectionName, SymbolByNameValue{section})
                .SetList(SymPageTemplates, ListValue{StructValue()
                                                         .SetInt(SymUniqueID, ++eid)
                                                         .SetSymbol(SymType, SymText)
                                                         .Set(SymStoryName, SymbolByNameValue{name})})));
    }
    // Chunk numbers follow the same division as the entries' references, so each referenced chunk
    // name is added here.
    for (int chunk = 0; chunk * kTextsPerChunk < entries; ++chunk) {
        ListValue texts;
        texts.Reserve(kTextsPerChunk);
        // A chunk is always filled completely, even when the last one is only partly referenced,
        // so every index from 0 to 99 exists.
        for (int i = 0; i < kTextsPerChunk; ++i)
            texts.AddString("A paragraph of an ordinary length, some eighty characters of text in all here.");
        const std::string name = "content_" + std::to_string(chunk);
        (void)list.Add(NewNamedFragment(SymContent, name,
                                        StringStruct{{"name", SymbolByNameValue{name}}, {"$146", std::move(texts)}}));
    }
    // These 40 names, numbered 60 to 99, cover what the entries pick with n % 40; change both
    // places together. Font sizes run from 1 to 1.39 rem so that the styles differ.
    for (int s = 0; s < 40; ++s) {
        const std::string name = "s" + toBase36(60 + s);
        (void)list.Add(NewNamedFragment(SymStyle, name,
                                        StructValue()
                                            .Set(SymStyleName, SymbolByNameValue{name})
                                            .Set(SymFontSize, DimensionValue(1 + s / 100.0, SymUnitRem))
                                            .Set(SymMarginTop, DimensionValue(0.833333, SymUnitLh))
                                            .SetSymbol(SymTextAlignment, SymJustify)));
    }
}

void BuildFragments(benchmark::State& state) {
    for (auto _ : state) {
        // The list lives inside the loop, so freeing the fragments is timed along with building
        // them.
        FragmentList list;
        AddBook(list, int(state.range(0)));
        benchmark::DoNotOptimize(list);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The fragments are added once, before timing, and the same container is written again in each
// iteration.
void WriteContainer(benchmark::State& state) {
    container::Container c = container::NewContainer();
    AddBook(c.Fragments, int(state.range(0)));
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto out = c.WriteContainer();
        if (!out) state.SkipWithError(out.error().Message().c_str());
        bytes = out->size();
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    // The size of the last output is multiplied by the iterations, which takes every write to give
    // the same number of bytes.
    state.SetBytesProcessed(std::int64_t(state.iterations() * bytes));
}

// The container is written once before the loop, untimed and with the result dropped, so String()
// is measured on a container that has already been through a write.
void Summary(benchmark::State& state) {
    container::Container c = container::NewContainer();
    AddBook(c.Fragments, int(state.range(0)));
    (void)c.WriteContainer();
    for (auto _ : state) benchmark::DoNotOptimize(c.String());
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

}  // namespace

// The tenfold step between the arguments shows whether the time per entry holds as the book grows.
BENCHMARK(BuildFragments)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(WriteContainer)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(Summary)->Arg(10000)->Unit(benchmark::kMillisecond);
