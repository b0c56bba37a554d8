// Storyline text the way a large book makes it: paragraphs of plain text with bold,
// italic and linked runs walked through the normalising writer into events, resolved
// through the cascade and collected into text chunks, then one storyline built; and the
// same paragraphs emitted whole (spanning-style and heading checks, drop-cap check, text
// style), with a two-line title heading every 20 paragraphs; and the vertical-margin
// collapsing of a large storyline. Argument: the number of paragraphs.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "convert/kfx/model/numbers.h"
#include "convert/kfx/story/accumulator.h"
#include "convert/kfx/story/builder.h"
#include "convert/kfx/story/events.h"
#include "convert/kfx/story/paragraph.h"
#include "convert/kfx/story/title.h"
#include "convert/kfx/style/context.h"
#include "convert/kfx/style/registry.h"

namespace {

using namespace zevo;
using namespace zevo::convert::kfx;
using namespace zevo::convert::kfx::story;

// The children arrive in a by-value vector, so moving them out one by one empties only this call's
// copy and leaves the caller's segments alone.
fb2::InlineSegment Seg(std::string_view kind, std::string text, std::vector<fb2::InlineSegment> children = {}) {
    fb2::InlineSegment s;
    s.Kind = std::string(kind);
    s.Text = std::move(text);
    for (auto& c : children) s.Children.push_back(std::move(c));
    return s;
}

std::vector<fb2::InlineSegment> Paragraph() {
    // A link keeps its words in a child segment and its own Text empty; the target is set apart
    // from both through SetHref.
    fb2::InlineSegment link = Seg(fb2::kInlineLink, "", {Seg(fb2::kInlineText, "the other chapter")});
    link.SetHref("#chapter-2");
    // The leading spaces, the runs ending in a space and the last newline put whitespace at the
    // start, at run borders and at the end, where normalising has work to do. The emphasis run
    // nests a strong one, so the walk also meets events inside events.
    return {Seg(fb2::kInlineText, "  It was a bright cold day in April, and the clocks were striking thirteen. "),
            Seg(fb2::kInlineStrong, "Winston Smith, "),
            Seg(fb2::kInlineText, "his chin nuzzled into his breast in an effort to escape the vile wind, "),
            Seg(fb2::kInlineEmphasis, "slipped quickly ", {Seg(fb2::kInlineStrong, "through")}),
            Seg(fb2::kInlineText, " the glass doors of Victory Mansions, as told in "), link,
            Seg(fb2::kInlineText, ".\n")};
}

// Registry, accumulator and builder are made anew in each iteration, so no iteration finds styles
// or chunks left by the one before. Their construction is inside the timed loop and counts towards
// the result.
void WalkParagraphs(benchmark::State& state) {
    const std::vector<fb2::InlineSegment> para = Paragraph();
    std::int64_t bytes = 0;
    for (auto _ : state) {
        style::StyleRegistry reg = style::DefaultStyleRegistry();
        ContentAccumulator acc(1);
        StorylineBuilder sb("l1", "c1", 1000, &reg);
        const style::StyleContext root = style::NewStyleContext(&reg).PushBlock("div", "section");
        for (int i = 0; i < state.range(0); ++i) {
            const style::StyleContext ctx = root.Push("p", "");
            // One writer and one event list per paragraph, so the rune count used for trimming
            // below is that of this paragraph alone.
            normalizingWriter nw;
            std::vector<StyleEventRef> events;
            // The walk holds pointers to the context, writer and event list declared just above,
            // so they have to outlive it. Successive Walk calls append to the same writer and
            // list.
            InlineRunWalk walk{RunVariant::Paragraph, nullptr, &reg, &ctx, &nw, &events};
            for (const auto& s : para) walk.Walk(s);
            // Trimming needs the final text length, so it follows the last Walk, and it has to
            // come before the events are moved out below. The bound is counted in runes, while the
            // throughput figure takes Len.
            TrimStyleEventsToLength(events, nw.RuneCount());
            bytes += static_cast<std::int64_t>(nw.Len());
            // Add returns the name and position under which the text was stored; the storyline
            // entry refers to the text by this pair.
            auto [name, at] = acc.Add(nw.String());
            sb.AddContentAndEvents(model::SymText, std::move(name), at, "", root.Resolve("p", ""),
                                   SegmentNestedStyleEvents(std::move(events)));
        }
        acc.Finish();
        benchmark::DoNotOptimize(sb.Build());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    // Not multiplied by the iterations, unlike the items above, because bytes has already been
    // summed over all of them.
    state.SetBytesProcessed(bytes);
}

// The paragraph and the title are built once and passed by address, so the loop times only their
// emission, together with setting up the registry and builder.
void AddParagraphs(benchmark::State& state) {
    fb2::Paragraph para;
    for (auto& s : Paragraph()) para.Text.push_back(std::move(s));
    fb2::Title title;
    for (const char* line : {"Chapter Seven", "In which nothing happens"}) {
        fb2::TitleItem item;
        item.Paragraph = fb2::MakePtr<fb2::Paragraph>();
        item.Paragraph->Text.push_back(Seg(fb2::kInlineText, line));
        title.Items.push_back(std::move(item));
    }
    for (auto _ : state) {
        style::StyleRegistry reg = style::DefaultStyleRegistry();
        ContentAccumulator acc(1);
        StorylineBuilder sb("l1", "c1", 1000, &reg);
        eidByFB2ID ids;
        const style::StyleContext root = style::NewStyleContext(&reg).PushBlock("div", "section");
        // The marks are kept in the registry, which is new in each iteration, so they are set
        // again each time, before the first heading is added.
        markTitleStylesUsed("chapter-title", "chapter-title-header", &reg);
        for (int i = 0; i < state.range(0); ++i) {
            // A heading comes before paragraphs 0, 20, 40 and so on: 1000 paragraphs bring 50
            // headings. The item count at the end takes in the paragraphs only.
            if (i % 20 == 0)
                addTitleAsHeading(nullptr, &title, root, "chapter-title-header", 1, sb, &reg, nullptr, acc, &ids);
            addParagraphWithImages(nullptr, &para, root, "", 0, sb, &reg, nullptr, acc, &ids, true, false);
        }
        acc.Finish();
        benchmark::DoNotOptimize(sb.Build());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Build of a storyline whose entries all carry vertical margins in lh: sections of 20
// paragraphs and poems of stanzas, so that every entry moves margins and most get a
// variant style. Argument: the number of paragraphs.
void CollapseMargins(benchmark::State& state) {
    // Filling the storyline is kept off the clock. Time runs from ResumeTiming to the end of the
    // loop body, so it covers Build and the destruction of the locals.
    for (auto _ : state) {
        state.PauseTiming();
        style::StyleRegistry reg = style::DefaultStyleRegistry();
        const auto lh = [](double v) { return model::DimensionValue(v, model::SymUnitLh); };
        reg.Register(style::StyleDef{
            "para", {}, model::StructValue().Set(model::SymMarginTop, lh(0.3)).Set(model::SymMarginBottom, lh(0.5)),
            false, false});
        reg.Register(
            style::StyleDef{"verse", {}, model::StructValue().Set(model::SymMarginBottom, lh(0.2)), false, false});
        // Both names are resolved once, so before Build all paragraphs share one style name and
        // all verses another.
        const std::string para = reg.ResolveStyle("para", style::styleUsageText);
        const std::string verse = reg.ResolveStyle("verse", style::styleUsageText);
        StorylineBuilder sb("l1", "c1", 1000, &reg);
        // The loop header does not advance i; the paragraph loop inside does, by up to 20 per
        // section, and by at least one because the outer condition has just held.
        for (int i = 0; i < state.range(0);) {
            sb.EnterContainer(ContainerSection, 0);
            sb.SetContainerMargins(1, 1);
            for (int k = 0; k < 20 && i < state.range(0); ++k, ++i)
                sb.AddContent(model::SymText, "content_1", i, "", para);
            // The verses reuse the current i without advancing it. Each section adds 2 stanzas of
            // 4 verses, so 10000 paragraphs make 500 sections and 4000 verses, 14000 entries in
            // all, of which the item count reports 10000.
            sb.EnterContainer(ContainerPoem, 0);
            for (int s = 0; s < 2; ++s) {
                sb.EnterContainer(ContainerStanza, FlagStripMiddleMarginBottom | FlagTransferMBToLastChild);
                sb.SetContainerMargins(0.5, 0.5);
                for (int v = 0; v < 4; ++v) sb.AddContent(model::SymText, "content_1", i, "", verse);
                sb.ExitContainer();
            }
            // These two exits close the poem and the section; each EnterContainer needs its own
            // exit before the next section starts.
            sb.ExitContainer();
            sb.ExitContainer();
        }
        state.ResumeTiming();
        benchmark::DoNotOptimize(sb.Build());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The writer alone over the same text.
void WriteText(benchmark::State& state) {
    std::string text;
    // Only the Text of the top-level segments is joined. The words held by children are left out,
    // and the link adds an empty string.
    for (const auto& s : Paragraph()) text += s.Text;
    for (auto _ : state) {
        // A single writer takes every copy of the text, so its buffer grows through the whole
        // iteration instead of starting afresh per paragraph.
        normalizingWriter nw;
        for (int i = 0; i < state.range(0); ++i) nw.WriteString(text);
        benchmark::DoNotOptimize(nw.RuneCount());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0) * static_cast<std::int64_t>(text.size()));
}

}  // namespace

// The two sizes lie ten times apart, so a cost that grows faster than the number of paragraphs
// shows as fewer items per second at 10000.
BENCHMARK(WalkParagraphs)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(AddParagraphs)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(CollapseMargins)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(WriteText)->Arg(10000)->Unit(benchmark::kMillisecond);
