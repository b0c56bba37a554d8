// PNG writing: our own small writer (signature, IHDR, IDAT, IEND) over libdeflate.
// Each row gets the filter whose output has the smallest sum of absolute values
// (the usual adaptive heuristic); pictures with large flat areas often compress
// better with no filter at all, so both filterings are tried and the smaller stream
// is kept. Small images compress both; large ones pick by a fast trial compression
// first, so the costly level runs once.
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "utils/images/encode.h"

namespace zevo::utils::images {

namespace {

// Levels chosen on our pictures so that the result is never larger than zlib at
// level 9 gave, at a fraction of its time: small images (up to kTryBothBytes of
// scanlines) compress both candidates at level 9, the smallest also at libdeflate's
// slowest level and by zlib itself, which now and then win there; larger ones take
// the candidate a fast trial prefers, at level 7, or 6 past kLargeBytes.
constexpr int kSmallLevel = 9;
constexpr int kMediumLevel = 7;
constexpr int kLargeLevel = 6;
constexpr std::size_t kTinyBytes = std::size_t{16} << 10;
constexpr std::size_t kZlibBytes = std::size_t{64} << 10;
constexpr std::size_t kTryBothBytes = std::size_t{256} << 10;
constexpr std::size_t kLargeBytes = std::size_t{2} << 20;
constexpr int kTrialLevel = 1;
// The trial reads evenly spaced bands of rows, about this much of each candidate.
constexpr std::size_t kTrialBytes = std::size_t{512} << 10;
constexpr int kTrialBandRows = 16;
// IDAT chunks stay far below the format's 2^31 limit.
constexpr std::size_t kMaxChunk = std::size_t{1} << 30;

struct CompressorFree {
    void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};
using Compressor = std::unique_ptr<libdeflate_compressor, CompressorFree>;

// One compressor per level and thread, kept: allocating one costs more than
// compressing a small image.
libdeflate_compressor* CompressorFor(int level) {
    thread_local Compressor cache[13];
    Compressor& c = cache[level];
    if (!c) c.reset(libdeflate_alloc_compressor(level));
    return c.get();
}

// Compresses data as one zlib stream appended to out; false when out of memory.
bool Deflate(const std::vector<std::uint8_t>& data, int level, std::vector<std::uint8_t>& out) {
    libdeflate_compressor* c = CompressorFor(level);
    if (!c) return false;
    out.resize(libdeflate_zlib_compress_bound(c, data.size()));
    const std::size_t n = libdeflate_zlib_compress(c, data.data(), data.size(), out.data(), out.size());
    if (n == 0) return false;  // cannot happen with a buffer of the bound's size
    out.resize(n);
    return true;
}

// The same with zlib at level 9 and its largest memory level.
bool DeflateZlib(const std::vector<std::uint8_t>& data, std::vector<std::uint8_t>& out) {
    z_stream z{};
    if (deflateInit2(&z, 9, Z_DEFLATED, 15, 9, Z_DEFAULT_STRATEGY) != Z_OK) return false;
    out.resize(deflateBound(&z, static_cast<uLong>(data.size())));
    z.next_in = const_cast<Bytef*>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return rc == Z_STREAM_END;
}

inline std::uint8_t Paeth(std::uint8_t a, std::uint8_t b, std::uint8_t c) {
    const int p = a + b - c;
    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    if (pa <= pb && pa <= pc) return a;
    return pb <= pc ? b : c;
}

// The cost of a filtered row: its bytes read as signed, summed by magnitude.
inline std::uint64_t Cost(const std::uint8_t* r, std::size_t n) {
    std::uint64_t s = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const int v = static_cast<std::int8_t>(r[i]);
        s += static_cast<unsigned>(v < 0 ? -v : v);
    }
    return s;
}

// Writes the five filterings of row `cur` (previous row `up`, zeros for the first)
// into cand[0..4]. BPP is the bytes a pixel.
template <int BPP>
void FilterRow(const std::uint8_t* __restrict cur, const std::uint8_t* __restrict up, std::size_t n,
               std::uint8_t* const cand[5]) {
    std::uint8_t* __restrict none = cand[0];
    std::uint8_t* __restrict sub = cand[1];
    std::uint8_t* __restrict upf = cand[2];
    std::uint8_t* __restrict avg = cand[3];
    std::uint8_t* __restrict pae = cand[4];
    std::memcpy(none, cur, n);
    for (std::size_t i = 0; i < BPP; ++i) {
        sub[i] = cur[i];
        upf[i] = static_cast<std::uint8_t>(cur[i] - up[i]);
        avg[i] = static_cast<std::uint8_t>(cur[i] - (up[i] >> 1));
        pae[i] = static_cast<std::uint8_t>(cur[i] - up[i]);  // Paeth of (0, b, 0) is b
    }
    for (std::size_t i = BPP; i < n; ++i) {
        sub[i] = static_cast<std::uint8_t>(cur[i] - cur[i - BPP]);
        upf[i] = static_cast<std::uint8_t>(cur[i] - up[i]);
        avg[i] = static_cast<std::uint8_t>(cur[i] - ((cur[i - BPP] + up[i]) >> 1));
    }
    for (std::size_t i = BPP; i < n; ++i)
        pae[i] = static_cast<std::uint8_t>(cur[i] - Paeth(cur[i - BPP], up[i], up[i - BPP]));
}

// The raw PNG scanlines of the image (in its layout, or without its alpha channel),
// once with the adaptive filter choice and once unfiltered.
struct Scanlines {
    std::vector<std::uint8_t> adaptive, plain;
};

template <int BPP>
void MakeScanlines(const Image& img, bool drop_alpha, Scanlines& out) {
    const std::size_t n = static_cast<std::size_t>(img.Width()) * BPP;
    const std::size_t line = n + 1;
    const std::size_t total = line * static_cast<std::size_t>(img.Height());
    out.adaptive.resize(total);
    out.plain.resize(total);
    std::vector<std::uint8_t> work(n * 7);  // five candidates, the previous and current row
    std::uint8_t* cand[5];
    for (int f = 0; f < 5; ++f) cand[f] = work.data() + n * static_cast<std::size_t>(f);
    std::uint8_t* prev = work.data() + n * 5;
    std::uint8_t* row = work.data() + n * 6;
    std::memset(prev, 0, n);
    const int src_ch = img.Channels();
    for (int y = 0; y < img.Height(); ++y) {
        const std::uint8_t* s = img.Row(y);
        if (drop_alpha) {
            for (int x = 0; x < img.Width(); ++x, s += src_ch)
                std::memcpy(row + static_cast<std::size_t>(x) * BPP, s, BPP);
        } else {
            std::memcpy(row, s, n);
        }
        FilterRow<BPP>(row, prev, n, cand);
        int best = 0;
        std::uint64_t best_cost = Cost(cand[0], n);
        for (int f = 1; f < 5; ++f) {
            const std::uint64_t c = Cost(cand[f], n);
            if (c < best_cost) best_cost = c, best = f;
        }
        std::uint8_t* a = out.adaptive.data() + line * static_cast<std::size_t>(y);
        a[0] = static_cast<std::uint8_t>(best);
        std::memcpy(a + 1, cand[best], n);
        std::uint8_t* p = out.plain.data() + line * static_cast<std::size_t>(y);
        p[0] = 0;
        std::memcpy(p + 1, row, n);
        std::swap(prev, row);
    }
}

// Evenly spaced bands of kTrialBandRows scanlines (line bytes each), about
// kTrialBytes in all; the whole data when it is not much larger.
std::vector<std::uint8_t> TrialSample(const std::vector<std::uint8_t>& data, std::size_t line) {
    const std::size_t band = line * kTrialBandRows;
    const std::size_t bands = data.size() / band;
    const std::size_t want = std::max<std::size_t>(1, kTrialBytes / band);
    if (bands <= want * 2) return data;
    std::vector<std::uint8_t> out;
    out.reserve(want * band);
    const std::size_t step = bands / want;
    for (std::size_t b = 0; b < bands && out.size() < want * band; b += step)
        out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(b * band),
                   data.begin() + static_cast<std::ptrdiff_t>((b + 1) * band));
    return out;
}

void Put32(std::string& out, std::uint32_t v) {
    const char b[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                       static_cast<char>(v)};
    out.append(b, 4);
}

void Chunk(std::string& out, const char type[4], const std::uint8_t* data, std::size_t n) {
    Put32(out, static_cast<std::uint32_t>(n));
    const std::size_t start = out.size();
    out.append(type, 4);
    if (n) out.append(reinterpret_cast<const char*>(data), n);
    const auto* typed = reinterpret_cast<const Bytef*>(out.data() + start);
    Put32(out, static_cast<std::uint32_t>(crc32_z(crc32_z(0, nullptr, 0), typed, n + 4)));
}

}  // namespace

common::Result<std::string> EncodePNG(const Image& img) {
    if (img.Empty()) return common::Fail(common::Error("png: empty image"));
    const bool drop_alpha = img.HasAlpha() && img.IsOpaque();
    PixelFormat format = img.Format();
    if (drop_alpha) format = format == PixelFormat::RGBA ? PixelFormat::RGB : PixelFormat::Gray;
    std::uint8_t colour_type = 2;
    switch (format) {
        case PixelFormat::Gray: colour_type = 0; break;
        case PixelFormat::GrayAlpha: colour_type = 4; break;
        case PixelFormat::RGB: colour_type = 2; break;
        case PixelFormat::RGBA: colour_type = 6; break;
    }

    Scanlines lines;
    switch (Channels(format)) {
        case 1: MakeScanlines<1>(img, drop_alpha, lines); break;
        case 2: MakeScanlines<2>(img, drop_alpha, lines); break;
        case 3: MakeScanlines<3>(img, drop_alpha, lines); break;
        default: MakeScanlines<4>(img, drop_alpha, lines); break;
    }

    const std::size_t size = lines.adaptive.size();
    std::vector<std::uint8_t> zdata, other;
    if (size <= kTryBothBytes) {
        bool first = true;
        auto keep = [&](bool ok) {
            if (!ok) return false;
            if (first || other.size() < zdata.size()) zdata.swap(other);
            first = false;
            return true;
        };
        for (const auto* cand : {&lines.adaptive, &lines.plain}) {
            const bool ok = keep(Deflate(*cand, kSmallLevel, other)) &&
                            (size > kTinyBytes || keep(Deflate(*cand, 12, other))) &&
                            (size > kZlibBytes || keep(DeflateZlib(*cand, other)));
            if (!ok) return common::Fail(common::Error("png: out of memory"));
        }
    } else {
        const std::size_t line = static_cast<std::size_t>(img.Width()) * Channels(format) + 1;
        if (!Deflate(TrialSample(lines.adaptive, line), kTrialLevel, zdata) ||
            !Deflate(TrialSample(lines.plain, line), kTrialLevel, other))
            return common::Fail(common::Error("png: out of memory"));
        const auto& chosen = other.size() < zdata.size() ? lines.plain : lines.adaptive;
        if (!Deflate(chosen, size > kLargeBytes ? kLargeLevel : kMediumLevel, zdata))
            return common::Fail(common::Error("png: out of memory"));
    }

    std::string out;
    out.reserve(8 + 25 + zdata.size() + 12 * (zdata.size() / kMaxChunk + 2) + 12);
    out.append("\x89PNG\r\n\x1A\n", 8);
    const auto w = static_cast<std::uint32_t>(img.Width()), h = static_cast<std::uint32_t>(img.Height());
    const std::uint8_t ihdr[13] = {static_cast<std::uint8_t>(w >> 24), static_cast<std::uint8_t>(w >> 16),
                                   static_cast<std::uint8_t>(w >> 8),  static_cast<std::uint8_t>(w),
                                   static_cast<std::uint8_t>(h >> 24), static_cast<std::uint8_t>(h >> 16),
                                   static_cast<std::uint8_t>(h >> 8),  static_cast<std::uint8_t>(h),
                                   8, colour_type, 0, 0, 0};
    Chunk(out, "IHDR", ihdr, sizeof ihdr);
    for (std::size_t at = 0; at < zdata.size(); at += kMaxChunk)
        Chunk(out, "IDAT", zdata.data() + at, std::min(kMaxChunk, zdata.size() - at));
    Chunk(out, "IEND", nullptr, 0);
    return out;
}

}  // namespace zevo::utils::images
