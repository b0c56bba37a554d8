// Raster pipeline of a large cover: decode a 4000x3000 JPEG, Lanczos-resize it to fit
// 1264x1680 and encode it as JPEG at quality 85, next to ImageMagick's convert doing
// the same work on the same file in the same run (skipped when convert is missing).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "utils/images/decode.h"
#include "utils/images/encode.h"
#include "utils/images/resample.h"

namespace {

using namespace zevo::utils::images;

// A photo-like 4000x3000 picture: smooth colour fields, fine stripes and noise, so
// that the JPEG carries detail in every block.
const std::string& SourceJpeg() {
    static const std::string data = [] {
        constexpr int w = 4000, h = 3000;
        Image img(w, h, PixelFormat::RGB);
        std::uint32_t seed = 12345;
        for (int y = 0; y < h; ++y) {
            std::uint8_t* p = img.Row(y);
            for (int x = 0; x < w; ++x, p += 3) {
                seed = seed * 1664525u + 1013904223u;
                const int noise = static_cast<int>(seed >> 28) - 8;
                const double fx = x / double(w), fy = y / double(h);
                const double stripes = 30 * std::sin(x * 0.21 + y * 0.05);
                p[0] = static_cast<std::uint8_t>(std::clamp(120 + 100 * fx + stripes + noise, 0.0, 255.0));
                p[1] = static_cast<std::uint8_t>(std::clamp(60 + 150 * fy - stripes / 2 + noise, 0.0, 255.0));
                p[2] = static_cast<std::uint8_t>(std::clamp(200 - 120 * fx * fy + noise, 0.0, 255.0));
            }
        }
        return EncodeJPEG(img, 92).value();
    }();
    return data;
}

// The size that fits 4000x3000 into 1264x1680 keeping the aspect ratio, as convert's
// "-resize 1264x1680" computes it.
constexpr int kOutW = 1264, kOutH = 948;

void BM_DecodeResizeEncode(benchmark::State& state) {
    const std::string& in = SourceJpeg();
    for (auto _ : state) {
        auto dec = Decode(in);
        auto small = Resize(dec->image, kOutW, kOutH, ResampleFilter::Lanczos);
        auto out = EncodeJPEG(*small, 85);
        benchmark::DoNotOptimize(out->data());
    }
    state.SetLabel("zevo");
}
BENCHMARK(BM_DecodeResizeEncode)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_ImageMagickConvert(benchmark::State& state) {
    const char* convert = "/usr/bin/convert";
    if (access(convert, X_OK) != 0) {
        state.SkipWithError("ImageMagick's convert is not installed (apt-get install imagemagick)");
        return;
    }
    char dir[] = "/tmp/zevo-bench-XXXXXX";
    if (!mkdtemp(dir)) {
        state.SkipWithError("cannot create a temporary directory");
        return;
    }
    const std::string in = std::string(dir) + "/in.jpg", out = std::string(dir) + "/out.jpg";
    std::ofstream(in, std::ios::binary) << SourceJpeg();
    const std::string cmd = std::string(convert) + " " + in + " -filter Lanczos -resize " + std::to_string(kOutW) + "x1680" +
                            " -quality 85 " + out;
    for (auto _ : state) {
        if (std::system(cmd.c_str()) != 0) {
            state.SkipWithError("convert failed");
            break;
        }
    }
    std::remove(in.c_str());
    std::remove(out.c_str());
    rmdir(dir);
    state.SetLabel("ImageMagick convert");
}
BENCHMARK(BM_ImageMagickConvert)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// The three steps on their own.
void BM_Decode(benchmark::State& state) {
    const std::string& in = SourceJpeg();
    for (auto _ : state) benchmark::DoNotOptimize(Decode(in)->image.Data());
}
BENCHMARK(BM_Decode)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Resize(benchmark::State& state) {
    const Image src = std::move(Decode(SourceJpeg())->image);
    const auto filter = static_cast<ResampleFilter>(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(Resize(src, kOutW, kOutH, filter)->Data());
    state.SetLabel(filter == ResampleFilter::Lanczos ? "lanczos" : "linear");
}
BENCHMARK(BM_Resize)
    ->Arg(static_cast<int>(ResampleFilter::Lanczos))
    ->Arg(static_cast<int>(ResampleFilter::Linear))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// A small cover stretched to the screen (250x360 to 1264x1680), the usual cover work;
// Arg 3 is RGB, 4 RGBA with some transparency.
void BM_ResizeCoverUp(benchmark::State& state) {
    const Image rgb = std::move(*Resize(Decode(SourceJpeg())->image, 250, 360, ResampleFilter::Lanczos));
    Image src(250, 360, state.range(0) == 4 ? PixelFormat::RGBA : PixelFormat::RGB);
    for (int y = 0; y < 360; ++y)
        for (int x = 0; x < 250; ++x) {
            const RGBA8 c = rgb.At(x, y);
            std::uint8_t* p = src.Row(y) + x * src.Channels();
            p[0] = c.r, p[1] = c.g, p[2] = c.b;
            if (src.Channels() == 4) p[3] = static_cast<std::uint8_t>(x < 40 ? 0 : 255);
        }
    for (auto _ : state) benchmark::DoNotOptimize(Resize(src, 1264, 1680, ResampleFilter::Lanczos)->Data());
}
BENCHMARK(BM_ResizeCoverUp)->Arg(3)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EncodeJPEG(benchmark::State& state) {
    const Image src = std::move(Decode(SourceJpeg())->image);
    const Image small = std::move(*Resize(src, kOutW, kOutH, ResampleFilter::Lanczos));
    for (auto _ : state) benchmark::DoNotOptimize(EncodeJPEG(small, 85)->data());
}
BENCHMARK(BM_EncodeJPEG)->Unit(benchmark::kMillisecond)->UseRealTime();

// PNG of two kinds of picture at cover size: an upscaled photo (smooth, where per-row
// filtering pays) and flat artwork of a few colours (where no filtering wins); the
// counter is the file size, which must not grow between revisions.
void BM_EncodePNG(benchmark::State& state) {
    const Image src = std::move(Decode(SourceJpeg())->image);
    Image img = std::move(*Resize(*Resize(src, 200, 300, ResampleFilter::Lanczos), kOutW, kOutH, ResampleFilter::Lanczos));
    if (state.range(0) == 1) {
        const std::uint8_t palette[4][3] = {{255, 255, 255}, {0, 0, 0}, {200, 30, 30}, {30, 30, 200}};
        for (int y = 0; y < img.Height(); ++y)
            for (int x = 0; x < img.Width(); ++x)
                std::copy_n(palette[((x / 40) ^ (y / 25)) & 3], 3, img.Row(y) + x * 3);
    }
    std::size_t size = 0;
    for (auto _ : state) {
        auto png = EncodePNG(img);
        size = png->size();
        benchmark::DoNotOptimize(png->data());
    }
    state.SetLabel(state.range(0) == 1 ? "flat" : "photo");
    state.counters["KiB"] = static_cast<double>(size) / 1024;
}
BENCHMARK(BM_EncodePNG)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
