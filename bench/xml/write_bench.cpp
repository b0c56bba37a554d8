// Serialising XML: the tree of a large book written back as text, and an XHTML chapter
// built node by node and written, the way the EPUB writers make their documents.
#include <benchmark/benchmark.h>

#include "support/corpus.h"
#include "xml/read.h"
#include "xml/write.h"

namespace {

// The book is read once, on the first call, and the tree then lives until the process ends, so the
// returned pointer and views into the tree stay valid across benchmarks. Null means the read
// failed; callers must test for it.
const zevo::xml::Document* BookTree() {
    static const auto doc = [] {
        zevo::xml::ReadOptions opts;
        // XML itself predefines only five entities, so names such as nbsp need this table.
        opts.entities = *zevo::xml::HTMLEntities();
        return zevo::xml::Read(zevo::bench::CorpusBook(), opts);
    }();
    return doc ? &*doc : nullptr;
}

// The text of every <p> of the book (order does not matter here).
const std::vector<std::string_view>& Paragraphs() {
    // The views point at text held by the static tree, not at copies, and are gathered once on the
    // first call.
    static const std::vector<std::string_view> paras = [] {
        std::vector<std::string_view> out;
        const zevo::xml::Document* doc = BookTree();
        if (doc == nullptr) return out;
        // An explicit stack replaces recursion, so deep nesting costs heap rather than call stack.
        // The last child pushed is visited first.
        std::vector<const zevo::xml::Node*> stack;
        for (const zevo::xml::Node* n = doc->FirstChild(); n; n = n->Next()) stack.push_back(n);
        while (!stack.empty()) {
            const zevo::xml::Node* n = stack.back();
            stack.pop_back();
            const zevo::xml::Element* e = n->AsElement();
            if (e == nullptr) continue;
            if (e->Local() == "p") {
                // Only text directly under the paragraph counts, and each run is its own entry:
                // "a<em>b</em>c" gives "a" and "c", while "b" is left out.
                for (const zevo::xml::Node* c = e->FirstChild(); c; c = c->Next())
                    if (c->IsCharData()) out.push_back(c->Data());
                continue;
            }
            for (const zevo::xml::Node* c = e->FirstChild(); c; c = c->Next()) stack.push_back(c);
        }
        return out;
    }();
    return paras;
}

// The tree is fetched before the loop, so parsing is not timed; growing and freeing the output
// string is.
void BM_WriteBookTree(benchmark::State& state) {
    const zevo::xml::Document* doc = BookTree();
    if (doc == nullptr) {
        state.SkipWithError("corpus book not found");
        return;
    }
    std::size_t size = 0;
    for (auto _ : state) {
        std::string out;
        zevo::xml::WriteDocument(out, *doc);
        size = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    // Each pass writes the same unchanged tree, so the size from the last one stands for them all.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(BM_WriteBookTree)->Unit(benchmark::kMillisecond);

// The whole book's paragraphs as XHTML documents of 200 paragraphs each: html, head
// with title and stylesheet link, body, a section div, classed paragraphs with a span.
void BM_BuildAndWriteXHTML(benchmark::State& state) {
    const auto& paras = Paragraphs();
    if (paras.empty()) {
        state.SkipWithError("corpus book not found");
        return;
    }
    std::int64_t bytes = 0;
    for (auto _ : state) {
        // Starting from zero on each pass leaves the total of a single pass here, which is
        // multiplied by the iteration count at the end.
        bytes = 0;
        // Each batch gets a fresh document, whose construction and release both fall inside the
        // timed loop.
        for (std::size_t start = 0; start < paras.size(); start += 200) {
            zevo::xml::Document doc;
            doc.AppendChild(doc.NewProcInst("xml", R"(version="1.0" encoding="utf-8")"));
            zevo::xml::Element* html = doc.NewElement("html");
            doc.SetAttr(html, "xmlns", "http://www.w3.org/1999/xhtml");
            doc.AppendChild(html);
            zevo::xml::Element* head = doc.NewElement("head");
            html->AppendChild(head);
            zevo::xml::Element* title = doc.NewElement("title");
            title->AppendChild(doc.NewCharData("Chapter"));
            head->AppendChild(title);
            zevo::xml::Element* link = doc.NewElement("link");
            doc.SetAttr(link, "rel", "stylesheet");
            doc.SetAttr(link, "type", "text/css");
            doc.SetAttr(link, "href", "stylesheet.css");
            head->AppendChild(link);
            zevo::xml::Element* body = doc.NewElement("body");
            html->AppendChild(body);
            zevo::xml::Element* div = doc.NewElement("div");
            doc.SetAttr(div, "class", "section");
            body->AppendChild(div);
            // The last batch may be short: 450 entries give documents of 200, 200 and 50.
            const std::size_t end = std::min(paras.size(), start + 200);
            for (std::size_t i = start; i < end; ++i) {
                zevo::xml::Element* p = doc.NewElement("p");
                doc.SetAttr(p, "class", "paragraph");
                zevo::xml::Element* span = doc.NewElement("span");
                doc.SetAttr(span, "id", "kobo.1.1");
                span->AppendChild(doc.NewCharData(paras[i]));
                p->AppendChild(span);
                div->AppendChild(p);
            }
            std::string out = zevo::xml::ToString(doc);
            bytes += static_cast<std::int64_t>(out.size());
            // Handing the buffer to the benchmark library keeps the compiler from dropping the
            // writing as unused work.
            benchmark::DoNotOptimize(out.data());
        }
    }
    state.SetBytesProcessed(state.iterations() * bytes);
}
BENCHMARK(BM_BuildAndWriteXHTML)->Unit(benchmark::kMillisecond);

}  // namespace
