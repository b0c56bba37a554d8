// Executing the built-in output-name template over a book record: compiled once and run
// per book, and parsed anew on every call (as the per-book expansions do).
#include <benchmark/benchmark.h>

#include "tmpl/template.h"

namespace {

using namespace zevo::tmpl;

// The dashes inside the braces trim the whitespace around them, so the line breaks and indents of
// this literal do not reach the name. For Book() the result is "Толстой Лев Николаевич и др -
// Война и мир ∕ War and Peace": two authors and the language "ru" add " и др", and the slash in
// the title becomes a lookalike that is no path separator.
constexpr const char* kOutputName = R"(
{{- if .Authors -}}
  {{- with index .Authors 0 -}}
    {{- if or .LastName .FirstName .MiddleName -}}
      {{- .LastName -}}
      {{- with .FirstName }} {{ . }}{{ end -}}
      {{- with .MiddleName }} {{ . }}{{ end -}}
    {{- else -}}
      {{- .Nickname -}}
    {{- end -}}
  {{- end -}}
  {{- if gt (len .Authors) 1 -}}
    {{- if eq .Language "ru" }} и др{{ else }}, et al{{ end -}}
  {{- end }} - {{ end -}}
{{- .Title | replace "/" "∕" | replace "\\" "∕" -}}
)";

// The nickname stays empty; the template reads it only when all three name parts are empty.
Value Author(const char* first, const char* middle, const char* last) {
    return Record("fb2.Author")
        .Field("FirstName", first)
        .Field("MiddleName", middle)
        .Field("LastName", last)
        .Field("Nickname", "");
}

// The template reads only Authors, Language and Title; the other fields just give the record a
// realistic size.
Value Book() {
    return Record("fb2.Metainfo")
        .Field("Context", "output_name_template")
        .Field("Format", "epub2")
        .Field("Title", "Война и мир / War and Peace")
        .Field("Series", List{Record("fb2.Series").Field("Name", "Epics").Field("Number", 1).Field("Parent", -1)})
        .Field("Language", "ru")
        .Field("Date", "1869-01-01")
        .Field("Authors", List{Author("Лев", "Николаевич", "Толстой"), Author("Ivan", "", "Petrov")})
        .Field("SourceFile", "war_and_peace")
        .Field("BookID", "0190a5c2-1f4e-7000-8000-000000000000")
        .Field("Genres", List{"prose_classic"});
}

void BM_ExecuteOutputName(benchmark::State& state) {
    // Parsed once ahead of the loop, so the loop times Execute alone, and a template error skips
    // the run with its message.
    auto t = Parse("output_name_template", kOutputName, GenericFuncs());
    if (!t) {
        state.SkipWithError(t.error().Message().c_str());
        return;
    }
    Value book = Book();
    for (auto _ : state) {
        auto out = t->Execute(book);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_ExecuteOutputName)->Unit(benchmark::kMicrosecond);

void BM_ParseAndExecuteOutputName(benchmark::State& state) {
    Value book = Book();
    for (auto _ : state) {
        // Parsing and the making of the function table are inside the loop, so the gap to
        // BM_ExecuteOutputName is their cost.
        auto t = Parse("output_name_template", kOutputName, GenericFuncs());
        auto out = t->Execute(book);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_ParseAndExecuteOutputName)->Unit(benchmark::kMicrosecond);

}  // namespace
