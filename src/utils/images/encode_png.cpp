// PNG writing: our own small writer (signature, IHDR, the palette and colour chunks,
// IDAT, IEND) over libdeflate. Each row gets the filter whose output has the smallest
// sum of absolute values (the usual adaptive heuristic); pictures with large flat
// areas often compress better with no filter at all, so a fast trial compression of
// both filterings picks the one that the costly level then compresses; the largest
// are filtered and compressed in parts on several threads. A recompression of a file
// whose own data the trial cannot beat keeps that data.
#include <libdeflate.h>
#include <zlib.h>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/parallel.h"
#include "utils/deflate/compressor.h"
#include "utils/images/deflate_blocks.h"
#include "utils/images/encode.h"
#include "utils/images/png.h"
#include "utils/images/png_layout.h"

namespace zevo::utils::images {

namespace {

// Levels chosen on our pictures so that the result is never larger than zlib at
// level 9 gave, at a fraction of its time. A fast trial compression of both
// filterings picks the one to compress in earnest (in full for small images, on
// bands of rows for larger ones): small images (up to kSmallBytes of scanlines) then
// take level 9, and those up to kZlibBytes also zlib itself, which now and then wins
// there; larger ones level 7, or 6 past kLargeBytes.
constexpr int kSmallLevel = 9;
constexpr int kMediumLevel = 7;
constexpr int kLargeLevel = 6;
constexpr std::size_t kZlibBytes = std::size_t{64} << 10;
constexpr std::size_t kSmallBytes = std::size_t{256} << 10;
constexpr std::size_t kLargeBytes = std::size_t{2} << 20;
constexpr int kTrialLevel = 1;
// The trial reads evenly spaced bands of rows, about this much of each candidate.
constexpr std::size_t kTrialBytes = std::size_t{512} << 10;
// What the earnest compression gains on the trial, in per cent of the trial's size,
// at the least on our pictures: small images gain a few per cent at level 9, larger
// ones next to nothing at levels 6 and 7. A recompression whose trial does not come
// below the data it must beat by this much is not made.
constexpr std::size_t kSmallGain = 5;
constexpr std::size_t kLargeGain = 0;
constexpr int kTrialBandRows = 16;
// IDAT chunks stay far below the format's 2^31 limit.
constexpr std::size_t kMaxChunk = std::size_t{1} << 30;

using utils::deflate::CompressorFor;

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

// Scanline data past this is compressed in pieces of kPieceBytes on several threads.
// Each piece is an independent deflate stream (no match reaches into the piece
// before), turned into a non-final run of blocks that ends on a byte boundary, and
// the pieces are joined into one zlib stream. The pieces are cut at fixed offsets, so
// the bytes do not depend on the number of threads.
constexpr std::size_t kPieceBytes = std::size_t{256} << 10;  // under 1% larger than one stream
constexpr std::size_t kParallelBytes = 2 * kPieceBytes;
constexpr unsigned kMaxPieceThreads = 8;

// Makes the raw deflate stream `raw` (which decompresses to `size` bytes) joinable:
// the final-block flag is cleared and an empty stored block appended, which ends it
// on a byte boundary. False when the stream does not prove whole.
bool MakeNonFinal(std::vector<std::uint8_t>& raw, std::size_t size) {
    const auto last = detail::FindFinalDeflateBlock(raw.data(), raw.size(), size);
    if (!last) return false;
    raw[last->header_bit >> 3] = static_cast<std::uint8_t>(raw[last->header_bit >> 3] & ~(1u << (last->header_bit & 7)));
    // The stored block: three zero header bits after the end (the rest of the last
    // byte is zero padding already), then LEN 0 and NLEN 0xFFFF on the next byte.
    const std::uint64_t used = last->end_bit - (raw.size() - 1) * 8;  // bits of the last byte in use, 1..8
    if (used + 3 > 8) raw.push_back(0);
    for (std::uint8_t b : {0x00, 0x00, 0xFF, 0xFF}) raw.push_back(b);
    return true;
}

// Deflate of large data as one zlib stream made of pieces compressed in parallel.
bool DeflatePieces(const std::vector<std::uint8_t>& data, int level, std::vector<std::uint8_t>& out) {
    const std::size_t pieces = (data.size() + kPieceBytes - 1) / kPieceBytes;
    std::vector<std::vector<std::uint8_t>> parts(pieces);
    std::vector<char> ok(pieces, 0);
    common::ParallelFor(pieces, kMaxPieceThreads, [&](std::size_t i) {
        const std::size_t at = i * kPieceBytes, n = std::min(kPieceBytes, data.size() - at);
        libdeflate_compressor* c = CompressorFor(level);
        if (!c) return;
        std::vector<std::uint8_t>& raw = parts[i];
        raw.resize(libdeflate_deflate_compress_bound(c, n) + 6);
        const std::size_t got = libdeflate_deflate_compress(c, data.data() + at, n, raw.data(), raw.size());
        if (got == 0) return;
        raw.resize(got);
        ok[i] = i + 1 == pieces || MakeNonFinal(raw, n);
    });
    std::size_t total = 2 + 4;
    for (std::size_t i = 0; i < pieces; ++i) {
        if (!ok[i]) return false;
        total += parts[i].size();
    }
    out.clear();
    out.reserve(total);
    out.push_back(0x78);  // deflate, 32 KiB window
    out.push_back(0x9C);  // default level; the header check makes 0x789C divisible by 31
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    const std::uint32_t adler = libdeflate_adler32(1, data.data(), data.size());
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(adler >> shift));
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
    const int rc = ::deflate(&z, Z_FINISH);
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

// A filtered byte read as signed, by magnitude: its share of a row's cost.
inline unsigned Magnitude(std::uint8_t v) {
    const int s = static_cast<std::int8_t>(v);
    return static_cast<unsigned>(s < 0 ? -s : s);
}

#ifdef __SSE2__
// Per 16 bytes: the magnitudes of the signed bytes of v, summed into two 64-bit lanes.
inline __m128i AddMagnitudes(__m128i sum, __m128i v) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i neg = _mm_cmpgt_epi8(zero, v);
    return _mm_add_epi64(sum, _mm_sad_epu8(_mm_sub_epi8(_mm_xor_si128(v, neg), neg), zero));
}

// The Paeth predictor of eight pixels' bytes held as 16-bit lanes.
inline __m128i Paeth16(__m128i a, __m128i b, __m128i c) {
    const __m128i zero = _mm_setzero_si128();
    const auto abs16 = [&](__m128i v) { return _mm_max_epi16(v, _mm_sub_epi16(zero, v)); };
    const __m128i bc = _mm_sub_epi16(b, c), ac = _mm_sub_epi16(a, c);
    const __m128i pa = abs16(bc), pb = abs16(ac), pc = abs16(_mm_add_epi16(bc, ac));
    const __m128i not_a = _mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc));
    const __m128i take_c = _mm_cmpgt_epi16(pb, pc);
    const __m128i b_or_c = _mm_or_si128(_mm_and_si128(take_c, c), _mm_andnot_si128(take_c, b));
    return _mm_or_si128(_mm_and_si128(not_a, b_or_c), _mm_andnot_si128(not_a, a));
}
#endif

// Writes the five filterings of row `cur` (previous row `up`, zeros for the first)
// into cand[0..4] and the cost of each (its bytes read as signed, summed by
// magnitude) into cost[0..4]. BPP is the bytes a pixel.
template <int BPP>
void FilterRow(const std::uint8_t* __restrict cur, const std::uint8_t* __restrict up, std::size_t n,
               std::uint8_t* const cand[5], std::uint64_t cost[5]) {
    std::uint8_t* __restrict none = cand[0];
    std::uint8_t* __restrict sub = cand[1];
    std::uint8_t* __restrict upf = cand[2];
    std::uint8_t* __restrict avg = cand[3];
    std::uint8_t* __restrict pae = cand[4];
    std::memcpy(none, cur, n);
    std::uint64_t c[5] = {};
    std::size_t i = 0;
    for (; i < BPP && i < n; ++i) {
        sub[i] = cur[i];
        upf[i] = static_cast<std::uint8_t>(cur[i] - up[i]);
        avg[i] = static_cast<std::uint8_t>(cur[i] - (up[i] >> 1));
        pae[i] = upf[i];  // Paeth of (0, b, 0) is b
        c[0] += Magnitude(none[i]), c[1] += Magnitude(sub[i]), c[2] += Magnitude(upf[i]);
        c[3] += Magnitude(avg[i]), c[4] += Magnitude(pae[i]);
    }
#ifdef __SSE2__
    {
        const __m128i zero = _mm_setzero_si128(), one = _mm_set1_epi8(1);
        __m128i sum[5] = {zero, zero, zero, zero, zero};
        const auto load = [](const std::uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
        const auto store = [](std::uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); };
        for (; i + 16 <= n; i += 16) {
            const __m128i x = load(cur + i), a = load(cur + i - BPP), b = load(up + i), cc = load(up + i - BPP);
            // The floor of (a + b) / 2: the rounded-up average less the odd bit.
            const __m128i mean = _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), one));
            const __m128i pred = _mm_packus_epi16(
                Paeth16(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero), _mm_unpacklo_epi8(cc, zero)),
                Paeth16(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero), _mm_unpackhi_epi8(cc, zero)));
            const __m128i f[5] = {x, _mm_sub_epi8(x, a), _mm_sub_epi8(x, b), _mm_sub_epi8(x, mean),
                                  _mm_sub_epi8(x, pred)};
            store(sub + i, f[1]);
            store(upf + i, f[2]);
            store(avg + i, f[3]);
            store(pae + i, f[4]);
            for (int k = 0; k < 5; ++k) sum[k] = AddMagnitudes(sum[k], f[k]);
        }
        for (int k = 0; k < 5; ++k) {
            std::uint64_t lanes[2];
            std::memcpy(lanes, &sum[k], sizeof lanes);
            c[k] += lanes[0] + lanes[1];
        }
    }
#endif
    for (; i < n; ++i) {
        sub[i] = static_cast<std::uint8_t>(cur[i] - cur[i - BPP]);
        upf[i] = static_cast<std::uint8_t>(cur[i] - up[i]);
        avg[i] = static_cast<std::uint8_t>(cur[i] - ((cur[i - BPP] + up[i]) >> 1));
        pae[i] = static_cast<std::uint8_t>(cur[i] - Paeth(cur[i - BPP], up[i], up[i - BPP]));
        c[0] += Magnitude(none[i]), c[1] += Magnitude(sub[i]), c[2] += Magnitude(upf[i]);
        c[3] += Magnitude(avg[i]), c[4] += Magnitude(pae[i]);
    }
    for (int k = 0; k < 5; ++k) cost[k] = c[k];
}

// The scanlines of a picture without their filter bytes: `height` rows of `bytes`,
// `stride` apart.
struct Rows {
    const std::uint8_t* base = nullptr;
    std::size_t stride = 0;
    std::size_t bytes = 0;
    int height = 0;
    const std::uint8_t* Row(int y) const { return base + stride * static_cast<std::size_t>(y); }
};

// The unfiltered scanlines [y0, y1) (filter byte 0, then the row) into dst.
void PlainLines(const Rows& rows, int y0, int y1, std::uint8_t* dst) {
    const std::size_t line = rows.bytes + 1;
    for (int y = y0; y < y1; ++y, dst += line) {
        dst[0] = 0;
        std::memcpy(dst + 1, rows.Row(y), rows.bytes);
    }
}

// The scanlines [y0, y1) with the adaptive filter choice into `adaptive`, and
// unfiltered into `plain` unless that is null (both pointing at line y0). Each row
// depends only on itself and the row above, so bands of rows can be made apart. BPP is
// the filter's unit: the bytes of a pixel, at least 1.
template <int BPP>
void FilterLines(const Rows& rows, int y0, int y1, std::uint8_t* adaptive, std::uint8_t* plain) {
    const std::size_t n = rows.bytes;
    const std::size_t line = n + 1;
    std::vector<std::uint8_t> work(n * 6);  // five candidates and a zero row
    std::uint8_t* cand[5];
    for (int f = 0; f < 5; ++f) cand[f] = work.data() + n * static_cast<std::size_t>(f);
    const std::uint8_t* zero = work.data() + n * 5;
    for (int y = y0; y < y1; ++y) {
        const std::uint8_t* row = rows.Row(y);
        std::uint64_t cost[5];
        FilterRow<BPP>(row, y == 0 ? zero : rows.Row(y - 1), n, cand, cost);
        int best = 0;
        for (int f = 1; f < 5; ++f)
            if (cost[f] < cost[best]) best = f;
        std::uint8_t* a = adaptive + line * static_cast<std::size_t>(y - y0);
        a[0] = static_cast<std::uint8_t>(best);
        std::memcpy(a + 1, cand[best], n);
        if (plain) {
            std::uint8_t* p = plain + line * static_cast<std::size_t>(y - y0);
            p[0] = 0;
            std::memcpy(p + 1, row, n);
        }
    }
}

// The adaptive scanlines of the whole picture, and the unfiltered ones into `plain`
// unless that is null; large pictures are filtered in bands of rows on several threads.
template <int BPP>
void MakeScanlines(const Rows& rows, std::vector<std::uint8_t>& adaptive, std::vector<std::uint8_t>* plain) {
    const std::size_t line = rows.bytes + 1;
    const std::size_t total = line * static_cast<std::size_t>(rows.height);
    adaptive.resize(total);
    if (plain) plain->resize(total);
    const auto height = static_cast<std::size_t>(rows.height);
    const std::size_t bands = std::clamp<std::size_t>(total / kPieceBytes, 1, kMaxPieceThreads);
    const std::size_t per_band = (height + bands - 1) / bands;
    common::ParallelFor(bands, kMaxPieceThreads, [&](std::size_t b) {
        const int y0 = static_cast<int>(std::min(b * per_band, height));
        const int y1 = static_cast<int>(std::min((b + 1) * per_band, height));
        const std::size_t at = line * static_cast<std::size_t>(y0);
        if (y0 < y1) FilterLines<BPP>(rows, y0, y1, adaptive.data() + at, plain ? plain->data() + at : nullptr);
    });
}

void MakeScanlines(const Rows& rows, int bpp, std::vector<std::uint8_t>& adaptive, std::vector<std::uint8_t>* plain) {
    switch (bpp) {
        case 1: MakeScanlines<1>(rows, adaptive, plain); break;
        case 2: MakeScanlines<2>(rows, adaptive, plain); break;
        case 3: MakeScanlines<3>(rows, adaptive, plain); break;
        case 4: MakeScanlines<4>(rows, adaptive, plain); break;
        case 6: MakeScanlines<6>(rows, adaptive, plain); break;
        default: MakeScanlines<8>(rows, adaptive, plain); break;
    }
}

// Evenly spaced bands of kTrialBandRows scanlines, about kTrialBytes in all; all
// lines when there are not many more. fill(y0, y1, dst) writes lines [y0, y1).
template <typename Fill>
std::vector<std::uint8_t> TrialSample(int height, std::size_t line, Fill&& fill) {
    const std::size_t band = line * kTrialBandRows;
    const std::size_t bands = static_cast<std::size_t>(height) / kTrialBandRows;
    const std::size_t want = std::max<std::size_t>(1, kTrialBytes / band);
    std::vector<std::uint8_t> out;
    if (bands <= want * 2) {
        out.resize(line * static_cast<std::size_t>(height));
        fill(0, height, out.data());
        return out;
    }
    out.reserve(want * band);
    const std::size_t step = bands / want;
    for (std::size_t b = 0; b < bands && out.size() < want * band; b += step) {
        out.resize(out.size() + band);
        fill(static_cast<int>(b * kTrialBandRows), static_cast<int>((b + 1) * kTrialBandRows), out.data() + out.size() - band);
    }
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

// The compressed scanlines, adaptively filtered or not, whichever the trial prefers.
// With `beat` above 0: nothing when the trial says they would not come out smaller
// than that many bytes.
common::Result<std::optional<std::vector<std::uint8_t>>> Compress(const Rows& rows, int bpp, std::size_t beat = 0) {
    const std::size_t line = rows.bytes + 1;
    const std::size_t size = line * static_cast<std::size_t>(rows.height);
    // Small pictures make both filterings in full; large ones make the unfiltered
    // lines only for the trial, and in full only when that prefers them.
    const bool small = size <= kSmallBytes;
    std::vector<std::uint8_t> adaptive, plain;
    MakeScanlines(rows, bpp, adaptive, small ? &plain : nullptr);
    const auto oom = [] { return common::Fail(common::Error("png: out of memory")); };

    std::vector<std::uint8_t> zdata, other;
    std::size_t sampled = size;
    if (small) {
        if (!Deflate(adaptive, kTrialLevel, zdata) || !Deflate(plain, kTrialLevel, other)) return oom();
    } else {
        auto adaptive_lines = [&](int y0, int y1, std::uint8_t* dst) {
            std::memcpy(dst, adaptive.data() + line * static_cast<std::size_t>(y0),
                        line * static_cast<std::size_t>(y1 - y0));
        };
        auto plain_lines = [&](int y0, int y1, std::uint8_t* dst) { PlainLines(rows, y0, y1, dst); };
        const std::vector<std::uint8_t> sample = TrialSample(rows.height, line, adaptive_lines);
        sampled = sample.size();
        if (!Deflate(sample, kTrialLevel, zdata) || !Deflate(TrialSample(rows.height, line, plain_lines), kTrialLevel, other))
            return oom();
    }
    const bool unfiltered = other.size() < zdata.size();
    if (beat > 0) {
        // The trial's size for the whole data, less what the earnest level gains.
        const std::size_t trial = std::min(zdata.size(), other.size());
        const std::size_t gain = small ? kSmallGain : kLargeGain;
        const double expected = static_cast<double>(trial) * static_cast<double>(size) /
                                static_cast<double>(sampled) * static_cast<double>(100 - gain) / 100;
        if (expected >= static_cast<double>(beat)) return std::optional<std::vector<std::uint8_t>>();
    }
    if (!small && unfiltered) {
        adaptive = {};
        plain.resize(size);
        PlainLines(rows, 0, rows.height, plain.data());
    }
    const auto& chosen = unfiltered ? plain : adaptive;
    if (small) {
        if (!Deflate(chosen, kSmallLevel, zdata)) return oom();
        if (size <= kZlibBytes) {
            if (!DeflateZlib(chosen, other)) return oom();
            if (other.size() < zdata.size()) zdata.swap(other);
        }
        return std::optional(std::move(zdata));
    }
    const int level = size > kLargeBytes ? kLargeLevel : kMediumLevel;
    if (!(size > kParallelBytes ? DeflatePieces(chosen, level, zdata) : Deflate(chosen, level, zdata))) return oom();
    return std::optional(std::move(zdata));
}

// The whole file: the header chunk, the given chunks, the image data, the end.
std::string Assemble(std::string_view ihdr, std::string_view chunks, const std::uint8_t* zdata, std::size_t n) {
    std::string out;
    out.reserve(8 + ihdr.size() + chunks.size() + n + 12 * (n / kMaxChunk + 2));
    out.append("\x89PNG\r\n\x1A\n", 8);
    out.append(ihdr);
    out.append(chunks);
    for (std::size_t at = 0; at < n; at += kMaxChunk)
        Chunk(out, "IDAT", zdata + at, std::min(kMaxChunk, n - at));
    Chunk(out, "IEND", nullptr, 0);
    return out;
}

// The header chunk of a picture that is not interlaced.
std::string Header(int width, int height, PNGColour colour, int depth) {
    const auto w = static_cast<std::uint32_t>(width), h = static_cast<std::uint32_t>(height);
    const std::uint8_t ihdr[13] = {static_cast<std::uint8_t>(w >> 24), static_cast<std::uint8_t>(w >> 16),
                                   static_cast<std::uint8_t>(w >> 8),  static_cast<std::uint8_t>(w),
                                   static_cast<std::uint8_t>(h >> 24), static_cast<std::uint8_t>(h >> 16),
                                   static_cast<std::uint8_t>(h >> 8),  static_cast<std::uint8_t>(h),
                                   static_cast<std::uint8_t>(depth),   static_cast<std::uint8_t>(colour),
                                   0, 0, 0};
    std::string out;
    Chunk(out, "IHDR", ihdr, sizeof ihdr);
    return out;
}

int FilterUnit(PNGColour colour, int depth) { return std::max(1, PNGChannels(colour) * depth / 8); }

common::Result<std::string> WriteFile(int width, int height, PNGColour colour, int depth, std::string_view chunks,
                                      const Rows& rows) {
    auto zdata = Compress(rows, FilterUnit(colour, depth));
    if (!zdata) return common::Fail(std::move(zdata.error()));
    return Assemble(Header(width, height, colour, depth), chunks, (*zdata)->data(), (*zdata)->size());
}

std::uint32_t BE32(const char* p) {
    const auto* b = reinterpret_cast<const unsigned char*>(p);
    return std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 | std::uint32_t{b[2]} << 8 | b[3];
}

}  // namespace

namespace detail {

void AppendPNGChunk(std::string& out, const char type[4], std::string_view data) {
    Chunk(out, type, reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
}

}  // namespace detail

common::Result<std::string> EncodePNG(const PNGPicture& p) {
    if (p.width <= 0 || p.height <= 0 || p.row_bytes == 0 ||
        p.rows.size() != p.row_bytes * static_cast<std::size_t>(p.height))
        return common::Fail(common::Error("png: empty image"));
    return WriteFile(p.width, p.height, p.colour, p.bit_depth, p.chunks,
                     Rows{p.rows.data(), p.row_bytes, p.row_bytes, p.height});
}

common::Result<std::string> RecompressPNG(const PNGPicture& p, std::string_view file) {
    // The file's header chunk and its image data, joined.
    std::string_view ihdr;
    std::string idat;
    for (std::size_t at = 8; at + 12 <= file.size();) {
        const std::size_t n = BE32(file.data() + at);
        if (n > file.size() - at - 12) break;
        const std::string_view type = file.substr(at + 4, 4);
        if (type == "IHDR") ihdr = file.substr(at, n + 12);
        else if (type == "IDAT") idat.append(file.substr(at + 8, n));
        else if (type == "IEND") break;
        at += n + 12;
    }
    if (ihdr.size() != 25 || idat.empty()) return common::Fail(common::Error("png: not a PNG file"));
    if (p.width <= 0 || p.height <= 0 || p.row_bytes == 0 ||
        p.rows.size() != p.row_bytes * static_cast<std::size_t>(p.height))
        return common::Fail(common::Error("png: empty image"));
    auto zdata = Compress(Rows{p.rows.data(), p.row_bytes, p.row_bytes, p.height}, FilterUnit(p.colour, p.bit_depth),
                          idat.size());
    if (!zdata) return common::Fail(std::move(zdata.error()));
    if (*zdata && (*zdata)->size() < idat.size())
        return Assemble(Header(p.width, p.height, p.colour, p.bit_depth), p.chunks, (*zdata)->data(), (*zdata)->size());
    return Assemble(ihdr, p.chunks, reinterpret_cast<const std::uint8_t*>(idat.data()), idat.size());
}

common::Result<std::string> EncodePNG(const Image& img) {
    if (img.Empty()) return common::Fail(common::Error("png: empty image"));
    detail::PNGLayout layout = detail::ChoosePNGLayout(img);
    if (layout.rows.empty()) {
        const std::size_t bytes = static_cast<std::size_t>(img.Width()) * static_cast<std::size_t>(img.Channels());
        return WriteFile(img.Width(), img.Height(), layout.colour, 8, layout.chunks,
                         Rows{img.Data(), img.Stride(), bytes, img.Height()});
    }
    return WriteFile(img.Width(), img.Height(), layout.colour, layout.bit_depth, layout.chunks,
                     Rows{layout.rows.data(), layout.row_bytes, layout.row_bytes, img.Height()});
}

}  // namespace zevo::utils::images
