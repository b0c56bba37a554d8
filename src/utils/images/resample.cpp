// Separable resampling. Each output row is made in two steps that share one float
// row buffer: the vertical filter combines the source rows under its window (a
// contiguous multiply-add over whole rows, which the compiler vectorises), then the
// horizontal filter reduces that row to the output width, for three and four
// channels one vector multiply-add a tap over whole pixels. No intermediate image is
// kept, and output rows are independent, so they are split across threads.
#include "utils/images/resample.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <numbers>
#include <thread>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "common/parallel.h"

namespace zevo::utils::images {

namespace {

double Lanczos3(double x) {
    x = std::fabs(x);
    if (x < 1e-12) return 1.0;
    if (x >= 3.0) return 0.0;
    const double px = std::numbers::pi * x;
    return 3.0 * std::sin(px) * std::sin(px / 3.0) / (px * px);
}

double Triangle(double x) {
    x = std::fabs(x);
    return x < 1.0 ? 1.0 - x : 0.0;
}

// The filter window of every output position along one axis.
struct AxisWeights {
    int taps = 0;            // row length of `weight`
    std::vector<int> start;  // first source index
    std::vector<int> count;  // number of source indices
    std::vector<float> weight;
};

AxisWeights ComputeWeights(int in, int out, ResampleFilter filter) {
    AxisWeights a;
    a.start.resize(static_cast<std::size_t>(out));
    a.count.resize(static_cast<std::size_t>(out));
    if (in == out) {
        a.taps = 1;
        a.weight.assign(static_cast<std::size_t>(out), 1.0f);
        for (int i = 0; i < out; ++i) {
            a.start[static_cast<std::size_t>(i)] = i;
            a.count[static_cast<std::size_t>(i)] = 1;
        }
        return a;
    }
    const double base_support = filter == ResampleFilter::Lanczos ? 3.0 : 1.0;
    const double scale = static_cast<double>(in) / out;
    const double fscale = std::max(scale, 1.0);  // widen the kernel when shrinking
    const double support = base_support * fscale;
    a.taps = static_cast<int>(std::ceil(support)) * 2 + 1;
    a.weight.assign(static_cast<std::size_t>(out) * a.taps, 0.0f);
    std::vector<double> w(static_cast<std::size_t>(a.taps));
    for (int i = 0; i < out; ++i) {
        const double center = (i + 0.5) * scale;
        int lo = std::max(0, static_cast<int>(std::floor(center - support + 0.5)));
        int hi = std::min(in, static_cast<int>(std::floor(center + support + 0.5)));
        hi = std::min(hi, lo + a.taps);
        double sum = 0;
        for (int j = lo; j < hi; ++j) {
            const double x = (j + 0.5 - center) / fscale;
            const double v = filter == ResampleFilter::Lanczos ? Lanczos3(x) : Triangle(x);
            w[static_cast<std::size_t>(j - lo)] = v;
            sum += v;
        }
        if (hi <= lo || std::fabs(sum) < 1e-12) {  // no weight under the window: nearest pixel
            lo = std::clamp(static_cast<int>(center), 0, in - 1);
            hi = lo + 1;
            w[0] = sum = 1.0;
        }
        // Drop zero weights at both ends so the loops run only over what counts.
        while (hi - lo > 1 && w[0] == 0.0) {
            std::copy(w.begin() + 1, w.begin() + (hi - lo), w.begin());
            ++lo;
        }
        while (hi - lo > 1 && w[static_cast<std::size_t>(hi - lo - 1)] == 0.0) --hi;
        a.start[static_cast<std::size_t>(i)] = lo;
        a.count[static_cast<std::size_t>(i)] = hi - lo;
        float* dst = a.weight.data() + static_cast<std::size_t>(i) * a.taps;
        for (int k = 0; k < hi - lo; ++k) dst[k] = static_cast<float>(w[static_cast<std::size_t>(k)] / sum);
    }
    return a;
}

// Source rows of samples of type T, `stride` samples apart.
template <typename T>
struct Rows {
    const T* base;
    std::size_t stride;
    const T* operator[](int y) const { return base + static_cast<std::size_t>(y) * stride; }
};

// acc[0..n) = sum over the window of weight x source row, two rows a sweep.
template <typename T>
void VerticalRow(const Rows<T>& src, std::size_t n, int start, int count, const float* w, float* __restrict acc) {
    const T* __restrict r0 = src[start];
    const float w0 = w[0];
    int k = 1;
    if (count >= 2) {
        const T* __restrict r1 = src[start + 1];
        const float w1 = w[1];
        for (std::size_t i = 0; i < n; ++i) acc[i] = w0 * static_cast<float>(r0[i]) + w1 * static_cast<float>(r1[i]);
        k = 2;
    } else {
        for (std::size_t i = 0; i < n; ++i) acc[i] = w0 * static_cast<float>(r0[i]);
    }
    for (; k + 1 < count; k += 2) {
        const T* __restrict ra = src[start + k];
        const T* __restrict rb = src[start + k + 1];
        const float wa = w[k], wb = w[k + 1];
        for (std::size_t i = 0; i < n; ++i) acc[i] += wa * static_cast<float>(ra[i]) + wb * static_cast<float>(rb[i]);
    }
    if (k < count) {
        const T* __restrict ra = src[start + k];
        const float wa = w[k];
        for (std::size_t i = 0; i < n; ++i) acc[i] += wa * static_cast<float>(ra[i]);
    }
}

inline std::uint8_t To8(float v) {
    v = std::clamp(v, 0.0f, 255.0f);
    return static_cast<std::uint8_t>(v + 0.5f);
}

// Four floats handled as one value: a pixel of up to four channels, padded with a
// zero. Elementwise arithmetic keeps every sum in the order the scalar code takes, so
// results do not depend on the vector width the compiler picks.
typedef float V4 __attribute__((vector_size(16)));

// Stores one filtered pixel. With Premultiplied, colour samples hold colour x alpha
// and the last sample alpha x 255 (see PremultiplyCopy).
template <int C, bool Premultiplied>
inline void StorePixel(const float* s, std::uint8_t* out) {
    if constexpr (!Premultiplied) {
        for (int c = 0; c < C; ++c) out[c] = To8(s[c]);
    } else {
        const float a = s[C - 1];
        if (a <= 0.5f) {  // below half a step of alpha x 255: transparent
            for (int c = 0; c < C; ++c) out[c] = 0;
            return;
        }
        const float inv = 255.0f / a;
        for (int c = 0; c < C - 1; ++c) out[c] = To8(s[c] * inv);
        out[C - 1] = To8(a * (1.0f / 255.0f));
    }
}

// One output row from the vertically filtered row `acc`. With Taps above 0 every
// window takes that many taps (see HorizontalRowV4).
template <int C, bool Premultiplied, int Taps = 0>
void HorizontalRow(const float* __restrict acc, const AxisWeights& h, int width, std::uint8_t* __restrict out) {
    const float* wrow = h.weight.data();
    for (int x = 0; x < width; ++x, wrow += h.taps, out += C) {
        const float* p = acc + static_cast<std::size_t>(h.start[static_cast<std::size_t>(x)]) * C;
        const int n = Taps > 0 ? Taps : h.count[static_cast<std::size_t>(x)];
        float s[C] = {};
        for (int k = 0; k < n; ++k, p += C) {
            const float wk = wrow[k];
            for (int c = 0; c < C; ++c) s[c] += wk * p[c];
        }
        StorePixel<C, Premultiplied>(s, out);
    }
}

// Colour x alpha and alpha x 255 as 16-bit samples: exact, and on one scale.
std::unique_ptr<std::uint16_t[]> PremultiplyCopy(const Image& img) {
    const int ch = img.Channels();
    const std::size_t row = static_cast<std::size_t>(img.Width()) * ch;
    auto out = std::make_unique_for_overwrite<std::uint16_t[]>(row * static_cast<std::size_t>(img.Height()));
    for (int y = 0; y < img.Height(); ++y) {
        const std::uint8_t* s = img.Row(y);
        std::uint16_t* d = out.get() + static_cast<std::size_t>(y) * row;
        for (int x = 0; x < img.Width(); ++x, s += ch, d += ch) {
            const unsigned a = s[ch - 1];
            for (int c = 0; c < ch - 1; ++c) d[c] = static_cast<std::uint16_t>(s[c] * a);
            d[ch - 1] = static_cast<std::uint16_t>(a * 255u);
        }
    }
    return out;
}

// Runs fn(begin, end) over [0, n) in contiguous chunks, on up to 8 threads when the
// work (in multiply-adds) is large enough to pay for them.
template <typename Fn>
void ParallelRows(int n, double work, Fn&& fn) {
    constexpr double kWorkPerThread = 4e6;
    const unsigned hw = std::max(1u, std::thread::hardware_concurrency());
    int threads = static_cast<int>(std::min<double>({8.0, static_cast<double>(hw), work / kWorkPerThread,
                                                     static_cast<double>(n)}));
    if (threads <= 1) {
        fn(0, n);
        return;
    }
    const int chunk = (n + threads - 1) / threads;
    common::ParallelFor(static_cast<std::size_t>(threads), static_cast<unsigned>(threads), [&](std::size_t t) {
        const int b = static_cast<int>(t) * chunk, e = std::min(n, b + chunk);
        if (b < e) fn(b, e);
    });
}

// out[i] = To8(in[i]) for a whole row, sixteen samples at a time where SSE2 is there.
void RowTo8(const float* __restrict in, std::size_t n, std::uint8_t* __restrict out) {
    std::size_t i = 0;
#ifdef __SSE2__
    const __m128 lo = _mm_setzero_ps(), hi = _mm_set1_ps(255.0f), half = _mm_set1_ps(0.5f);
    auto q = [&](std::size_t at) {
        const __m128 v = _mm_min_ps(_mm_max_ps(_mm_loadu_ps(in + at), lo), hi);
        return _mm_cvttps_epi32(_mm_add_ps(v, half));
    };
    for (; i + 16 <= n; i += 16) {
        const __m128i a = _mm_packs_epi32(q(i), q(i + 4)), b = _mm_packs_epi32(q(i + 8), q(i + 12));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(a, b));
    }
#endif
    for (; i < n; ++i) out[i] = To8(in[i]);
}

// HorizontalRow for three and four channels, one vector multiply-add a tap: `acc`
// holds width_in x C floats and one more (zero) that the last load may read; `tmp`
// takes width x C floats and one of slack. Lane c sums exactly as the scalar loop.
//
// With Taps above 0 every window takes that many taps, the row's length: the weights
// past a window's count are zero and `acc` has room for them, so the loop has a fixed
// count the compiler unrolls (a zero tap adds nothing to a sum).
template <int C, bool Premultiplied, int Taps = 0>
void HorizontalRowV4(const float* __restrict acc, const AxisWeights& h, int width, float* __restrict tmp,
                     std::uint8_t* __restrict out) {
    static_assert(C >= 3);
    const float* wrow = h.weight.data();
    for (int x = 0; x < width; ++x, wrow += h.taps) {
        const float* p = acc + static_cast<std::size_t>(h.start[static_cast<std::size_t>(x)]) * C;
        const int n = Taps > 0 ? Taps : h.count[static_cast<std::size_t>(x)];
        V4 s = {0, 0, 0, 0};
        for (int k = 0; k < n; ++k, p += C) {
            V4 a;
            std::memcpy(&a, p, sizeof a);
            s += wrow[k] * a;
        }
        std::memcpy(tmp + static_cast<std::size_t>(x) * C, &s, sizeof s);
    }
    if constexpr (!Premultiplied) {
        RowTo8(tmp, static_cast<std::size_t>(width) * C, out);
    } else {
        for (int x = 0; x < width; ++x, out += C) StorePixel<C, true>(tmp + static_cast<std::size_t>(x) * C, out);
    }
}

template <int C, bool Premultiplied, typename T>
void ResizeRows(const Rows<T>& src, int src_w, const AxisWeights& v, const AxisWeights& h, Image& dst) {
    const std::size_t n = static_cast<std::size_t>(src_w) * C;
    const double work = static_cast<double>(dst.Height()) * (static_cast<double>(n) * v.taps + static_cast<double>(dst.Width()) * C * h.taps);
    // The horizontal pass of an enlargement (seven taps for Lanczos, three for linear)
    // runs with a fixed count.
    using RowFn = void (*)(const float*, const AxisWeights&, int, float*, std::uint8_t*);
    using ScalarRowFn = void (*)(const float*, const AxisWeights&, int, std::uint8_t*);
    RowFn row_v4 = nullptr;
    ScalarRowFn row = nullptr;
    if constexpr (C >= 3) {
        row_v4 = h.taps == 7   ? &HorizontalRowV4<C, Premultiplied, 7>
                 : h.taps == 3 ? &HorizontalRowV4<C, Premultiplied, 3>
                               : &HorizontalRowV4<C, Premultiplied>;
    } else {
        row = h.taps == 7   ? &HorizontalRow<C, Premultiplied, 7>
              : h.taps == 3 ? &HorizontalRow<C, Premultiplied, 3>
                            : &HorizontalRow<C, Premultiplied>;
    }
    ParallelRows(dst.Height(), work, [&](int begin, int end) {
        // Room past the row for the zero taps of the last windows and the last load.
        auto acc = std::make_unique<float[]>(n + static_cast<std::size_t>(h.taps + 1) * C);
        std::unique_ptr<float[]> tmp;
        if constexpr (C >= 3) tmp = std::make_unique_for_overwrite<float[]>(static_cast<std::size_t>(dst.Width()) * C + 1);
        for (int y = begin; y < end; ++y) {
            const std::size_t yi = static_cast<std::size_t>(y);
            VerticalRow(src, n, v.start[yi], v.count[yi], v.weight.data() + yi * v.taps, acc.get());
            if constexpr (C >= 3) row_v4(acc.get(), h, dst.Width(), tmp.get(), dst.Row(y));
            else row(acc.get(), h, dst.Width(), dst.Row(y));
        }
    });
}

}  // namespace

common::Result<Image> Resize(const Image& src, int width, int height, ResampleFilter filter) {
    if (src.Empty()) return common::Fail(common::Error("resize: empty source image"));
    if (width < 0 || height < 0 || (width == 0 && height == 0))
        return common::Failf("resize: invalid target size {}x{}", width, height);
    // Aspect-ratio side, computed in double so that huge ratios cannot overflow.
    auto follow = [](double other_target, int a, int b) {
        return std::max(1.0, std::floor(other_target * a / b + 0.5));
    };
    double w = width, h = height;
    if (width == 0) w = follow(height, src.Width(), src.Height());
    if (height == 0) h = follow(width, src.Height(), src.Width());
    if (w > maxRasterDim || h > maxRasterDim)
        return common::Failf("resize: target size {}x{} exceeds {} pixels a side", static_cast<long long>(w),
                             static_cast<long long>(h), maxRasterDim);
    width = static_cast<int>(w);
    height = static_cast<int>(h);
    if (width == src.Width() && height == src.Height()) return src.Clone();

    const AxisWeights hw = ComputeWeights(src.Width(), width, filter);
    const AxisWeights vw = ComputeWeights(src.Height(), height, filter);
    Image dst(width, height, src.Format());
    const Rows<std::uint8_t> rows{src.Data(), src.Stride()};
    switch (src.Format()) {
        case PixelFormat::Gray: ResizeRows<1, false>(rows, src.Width(), vw, hw, dst); break;
        case PixelFormat::RGB: ResizeRows<3, false>(rows, src.Width(), vw, hw, dst); break;
        case PixelFormat::GrayAlpha:
        case PixelFormat::RGBA: {
            const auto pm = PremultiplyCopy(src);
            const Rows<std::uint16_t> prows{pm.get(), static_cast<std::size_t>(src.Width()) * src.Channels()};
            if (src.Format() == PixelFormat::GrayAlpha) ResizeRows<2, true>(prows, src.Width(), vw, hw, dst);
            else ResizeRows<4, true>(prows, src.Width(), vw, hw, dst);
            break;
        }
    }
    return dst;
}

}  // namespace zevo::utils::images
