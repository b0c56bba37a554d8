// TIFF decoding through libtiff's RGBA interface: the first page of any form it reads
// (bilevel, grey, palette, RGB, separated CMYK, YCbCr; strips or tiles; the usual
// compressions). Grey pages stay grey; extra alpha samples, which the interface
// returns premultiplied, come out non-premultiplied.
#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>

#include "utils/images/decoders.h"

namespace zevo::utils::images::detail {

namespace {

// Largest single allocation libtiff may make for one file (strip and tile buffers).
constexpr tmsize_t kMaxTiffAlloc = tmsize_t{512} << 20;

// State shared by the libtiff callbacks: the caller's bytes, the current position, and the first
// error text. An empty message means no error has been reported.
struct Source {
    const unsigned char* data;
    toff_t size;
    toff_t pos;
    char message[512];
};

// pos may lie past the end, since SeekProc does not limit it. The test against size comes before
// the subtraction because toff_t is unsigned and the difference would wrap to a huge count.
tmsize_t ReadProc(thandle_t h, void* buf, tmsize_t n) {
    auto* s = static_cast<Source*>(h);
    if (n <= 0 || s->pos >= s->size) return 0;
    const toff_t take = std::min<toff_t>(static_cast<toff_t>(n), s->size - s->pos);
    std::memcpy(buf, s->data + s->pos, take);
    s->pos += take;
    return static_cast<tmsize_t>(take);
}

tmsize_t WriteProc(thandle_t, void*, tmsize_t) { return 0; }

// Any whence other than SEEK_CUR and SEEK_END counts from the start. toff_t is unsigned, so a
// backward step arrives as a wrapped value and the addition wraps back: from pos 100, an offset of
// -10 gives 90.
toff_t SeekProc(thandle_t h, toff_t off, int whence) {
    auto* s = static_cast<Source*>(h);
    toff_t base = 0;
    if (whence == SEEK_CUR) base = s->pos;
    else if (whence == SEEK_END) base = s->size;
    s->pos = base + off;
    return s->pos;
}

int CloseProc(thandle_t) { return 0; }
toff_t SizeProc(thandle_t h) { return static_cast<Source*>(h)->size; }

// Returning 1 tells libtiff the file is mapped, so it can read the caller's bytes in place. The
// memory stays the caller's, which is why UnmapProc releases nothing.
int MapProc(thandle_t h, void** base, toff_t* size) {
    auto* s = static_cast<Source*>(h);
    *base = const_cast<unsigned char*>(s->data);  // read-only use
    *size = s->size;
    return 1;
}

void UnmapProc(thandle_t, void*, toff_t) {}

// Keeps the first message only, since later ones are often consequences of it. Returning 1 marks
// the error as handled, so libtiff does not pass it on to its global handler, which prints to
// stderr.
int ErrorHandler(TIFF*, void* user, const char*, const char* fmt, va_list ap) {
    auto* s = static_cast<Source*>(user);
    if (s->message[0] == '\0') std::vsnprintf(s->message, sizeof s->message, fmt, ap);
    return 1;
}

int WarningHandler(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct TiffCloser {
    void operator()(TIFF* t) const { TIFFClose(t); }
};
struct OptionsFree {
    void operator()(TIFFOpenOptions* o) const { TIFFOpenOptionsFree(o); }
};

// Divides the alpha back out, with a / 2 added for rounding: c = 64, a = 128 gives (16320 + 64) /
// 128 = 128. A colour above its alpha would exceed 255 and is capped; zero alpha gives 0 and
// avoids the division.
inline std::uint8_t Unpremultiply(unsigned c, unsigned a) {
    if (a == 0) return 0;
    return static_cast<std::uint8_t>(std::min(255u, (c * 255u + a / 2) / a));
}

}  // namespace

// src is created first and so destroyed last: the open handle and its error handler both hold a
// pointer to it, and closing the handle may still use it.
common::Result<Image> DecodeTiff(std::string_view data) {
    auto src = std::make_unique<Source>();
    src->data = reinterpret_cast<const unsigned char*>(data.data());
    src->size = data.size();
    src->pos = 0;
    src->message[0] = '\0';
    // Prefers the text ErrorHandler saved; the fixed words serve only when libtiff reported
    // nothing.
    auto fail = [&](const char* what) {
        return common::Failf("tiff: {}", src->message[0] ? src->message : what);
    };

    std::unique_ptr<TIFFOpenOptions, OptionsFree> opts(TIFFOpenOptionsAlloc());
    if (!opts) return common::Fail(common::Error("tiff: out of memory"));
    TIFFOpenOptionsSetMaxSingleMemAlloc(opts.get(), kMaxTiffAlloc);
    TIFFOpenOptionsSetErrorHandlerExtR(opts.get(), ErrorHandler, src.get());
    TIFFOpenOptionsSetWarningHandlerExtR(opts.get(), WarningHandler, nullptr);
    std::unique_ptr<TIFF, TiffCloser> tif(TIFFClientOpenExt("image.tiff", "r", src.get(), ReadProc, WriteProc, SeekProc,
                                                            CloseProc, SizeProc, MapProc, UnmapProc, opts.get()));
    if (!tif) return fail("cannot open file");

    // A missing size tag leaves its zero in place, so CheckDimensions sees an empty image.
    std::uint32_t w = 0, h = 0;
    TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &h);
    if (auto ok = CheckDimensions("tiff", w, h); !ok) return common::Fail(std::move(ok.error()));

    char emsg[1024] = {};
    if (!TIFFRGBAImageOK(tif.get(), emsg)) return common::Failf("tiff: {}", emsg);
    TIFFRGBAImage img;
    std::memset(&img, 0, sizeof img);
    // The 1 asks libtiff to stop at the first read error, so damaged data makes TIFFRGBAImageGet
    // fail instead of giving a partly filled raster.
    if (!TIFFRGBAImageBegin(&img, tif.get(), 1, emsg)) return common::Failf("tiff: {}", emsg);
    // Has to be set between Begin and Get: Begin selects a bottom-left origin, which would deliver
    // the rows upside down for the top-to-bottom copy below.
    img.req_orientation = ORIENTATION_TOPLEFT;
    const bool alpha = img.alpha != 0;
    const std::uint16_t photometric = img.photometric;
    std::uint16_t extra = 0;
    std::uint16_t* extra_types = nullptr;
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_EXTRASAMPLES, &extra, &extra_types);
    // Extra samples do not count as colour: grey with alpha has 2 samples, 1 of them extra, which
    // leaves 1 and still qualifies as grey.
    const int colour_samples = img.samplesperpixel - extra;
    const bool gray = (photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE) && colour_samples == 1;
    auto raster = std::make_unique_for_overwrite<std::uint32_t[]>(static_cast<std::size_t>(w) * h);
    const int got = TIFFRGBAImageGet(&img, raster.get(), w, h);
    // Called before got is tested, so that img's buffers are released on failure too.
    TIFFRGBAImageEnd(&img);
    if (!got) return fail("cannot read image data");

    const PixelFormat format = gray ? (alpha ? PixelFormat::GrayAlpha : PixelFormat::Gray)
                                    : (alpha ? PixelFormat::RGBA : PixelFormat::RGB);
    Image out(static_cast<int>(w), static_cast<int>(h), format);
    for (std::uint32_t y = 0; y < h; ++y) {
        const std::uint32_t* s = raster.get() + static_cast<std::size_t>(y) * w;
        std::uint8_t* d = out.Row(static_cast<int>(y));
        for (std::uint32_t x = 0; x < w; ++x) {
            const std::uint32_t px = s[x];
            const unsigned r = TIFFGetR(px), g = TIFFGetG(px), b = TIFFGetB(px), a = TIFFGetA(px);
            switch (format) {
                // The interface expands grey to equal red, green and blue, so red alone carries
                // the value.
                case PixelFormat::Gray: *d++ = static_cast<std::uint8_t>(r); break;
                case PixelFormat::GrayAlpha:
                    *d++ = Unpremultiply(r, a);
                    *d++ = static_cast<std::uint8_t>(a);
                    break;
                case PixelFormat::RGB:
                    *d++ = static_cast<std::uint8_t>(r);
                    *d++ = static_cast<std::uint8_t>(g);
                    *d++ = static_cast<std::uint8_t>(b);
                    break;
                case PixelFormat::RGBA:
                    *d++ = Unpremultiply(r, a);
                    *d++ = Unpremultiply(g, a);
                    *d++ = Unpremultiply(b, a);
                    *d++ = static_cast<std::uint8_t>(a);
                    break;
            }
        }
    }
    return out;
}

}  // namespace zevo::utils::images::detail
