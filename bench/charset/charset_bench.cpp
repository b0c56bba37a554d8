// Whole-buffer decoding speed of the common book encodings, and content sniffing.
#include <benchmark/benchmark.h>

#include <string>

#include "utils/charset/charset.h"
#include "utils/mime/mime.h"

namespace {

using zevo::utils::charset::Decoder;

// About 4 MiB of text made by repeating a sample line of the encoding.
std::string Repeat(std::string_view line) {
    // Whole copies are appended until the size reaches 4 MiB, so the text never ends inside a
    // multi-byte character and overshoots by less than one line. The line must not be empty, or
    // the loop would never end.
    std::string s;
    while (s.size() < (4u << 20)) s += line;
    return s;
}

// The label is resolved to a decoder once, before the timed loop, and an unknown label skips the
// run with the error's message. The same decoder then serves every iteration.
void Decode(benchmark::State& state, std::string_view label, std::string_view line) {
    const std::string input = Repeat(line);
    auto decoder = Decoder::ForLabel(label);
    if (!decoder) {
        state.SkipWithError(decoder.error().Message().c_str());
        return;
    }
    for (auto _ : state) {
        auto out = decoder->Decode(input);
        benchmark::DoNotOptimize(out);
    }
    // The rate counts encoded input bytes, not decoded output, so a one-byte encoding and UTF-8
    // holding the same sentence are not directly comparable per character.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(input.size()));
}

// "<p>Привет, мир! Это строка книги.</p>" in each encoding.
BENCHMARK_CAPTURE(Decode, windows1251, "windows-1251",
                  "<p>\xCF\xF0\xE8\xE2\xE5\xF2, \xEC\xE8\xF0! \xDD\xF2\xEE \xF1\xF2\xF0\xEE\xEA\xE0 "
                  "\xEA\xED\xE8\xE3\xE8.</p>\n");
BENCHMARK_CAPTURE(Decode, koi8r, "koi8-r",
                  "<p>\xF0\xD2\xC9\xD7\xC5\xD4, \xCD\xC9\xD2! \xFC\xD4\xCF \xD3\xD4\xD2\xCF\xCB\xC1 "
                  "\xCB\xCE\xC9\xC7\xC9.</p>\n");
BENCHMARK_CAPTURE(Decode, koi8u_table, "koi8-u",
                  "<p>\xF0\xD2\xC9\xD7\xC5\xD4, \xCD\xC9\xD2! \xFC\xD4\xCF \xD3\xD4\xD2\xCF\xCB\xC1 "
                  "\xCB\xCE\xC9\xC7\xC9.</p>\n");
BENCHMARK_CAPTURE(Decode, windows1252, "windows-1252", "<p>Caf\xE9 \x93quoted\x94 text \x97 of a book.</p>\n");
BENCHMARK_CAPTURE(Decode, shift_jis, "shift_jis", "<p>\x82\xB1\x82\xF1\x82\xC9\x82\xBF\x82\xCD\x81\x42</p>\n");
BENCHMARK_CAPTURE(Decode, utf16le, "utf-16le", std::string_view("<\0p\0>\0\x1F\x04\x40\x04<\0/\0p\0>\0\n\0", 22));
BENCHMARK_CAPTURE(Decode, utf8_valid, "utf-8", "<p>Привет, мир! Это строка книги.</p>\n");

void Sniff(benchmark::State& state) {
    // Repeat builds its full 4 MiB first and substr keeps the leading 4096 bytes; this happens
    // once, outside the timing.
    const std::string text = Repeat("<p>plain text of a stylesheet or a book</p>\n").substr(0, 4096);
    for (auto _ : state) benchmark::DoNotOptimize(zevo::utils::mime::Sniff(text));
}
BENCHMARK(Sniff);

}  // namespace
