#include "utils/images/encode.h"

#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "utils/images/libjpeg_error.h"

namespace zevo::utils::images {

namespace {

// ---- PNG -------------------------------------------------------------------------

struct PngState {
    const Image* img = nullptr;
    bool drop_alpha = false;
    std::string out;
    std::unique_ptr<std::uint8_t[]> row;  // one converted row when alpha is dropped
    char message[256] = {};
};

void PngWrite(png_structp png, png_bytep data, png_size_t n) {
    static_cast<PngState*>(png_get_io_ptr(png))->out.append(reinterpret_cast<const char*>(data), n);
}
void PngFlush(png_structp) {}

void PngError(png_structp png, png_const_charp msg) {
    auto* st = static_cast<PngState*>(png_get_error_ptr(png));
    std::snprintf(st->message, sizeof st->message, "%s", msg ? msg : "error");
    png_longjmp(png, 1);
}
void PngWarning(png_structp, png_const_charp) {}

// Only plain data and the state object live in this frame, so the error jump skips
// no destructor.
bool RunPng(PngState& st) {
    const Image& img = *st.img;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &st, PngError, PngWarning);
    if (!png) {
        std::snprintf(st.message, sizeof st.message, "out of memory");
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        std::snprintf(st.message, sizeof st.message, "out of memory");
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, &st, PngWrite, PngFlush);
    PixelFormat format = img.Format();
    if (st.drop_alpha) format = format == PixelFormat::RGBA ? PixelFormat::RGB : PixelFormat::Gray;
    int color_type = PNG_COLOR_TYPE_RGB;
    switch (format) {
        case PixelFormat::Gray: color_type = PNG_COLOR_TYPE_GRAY; break;
        case PixelFormat::GrayAlpha: color_type = PNG_COLOR_TYPE_GRAY_ALPHA; break;
        case PixelFormat::RGB: color_type = PNG_COLOR_TYPE_RGB; break;
        case PixelFormat::RGBA: color_type = PNG_COLOR_TYPE_RGB_ALPHA; break;
    }
    png_set_IHDR(png, info, static_cast<png_uint_32>(img.Width()), static_cast<png_uint_32>(img.Height()), 8,
                 color_type, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, 9);
    png_set_compression_mem_level(png, 9);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
    png_write_info(png, info);
    const int src_ch = img.Channels();
    const int dst_ch = Channels(format);
    for (int y = 0; y < img.Height(); ++y) {
        const std::uint8_t* s = img.Row(y);
        if (!st.drop_alpha) {
            png_write_row(png, const_cast<png_bytep>(s));
            continue;
        }
        std::uint8_t* d = st.row.get();
        for (int x = 0; x < img.Width(); ++x, s += src_ch, d += dst_ch) std::memcpy(d, s, static_cast<std::size_t>(dst_ch));
        png_write_row(png, st.row.get());
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

// ---- JPEG ------------------------------------------------------------------------

// A libjpeg destination that grows a std::string, so the file is written in place.
struct StringDest {
    jpeg_destination_mgr pub;
    std::string* out;
};

constexpr std::size_t kJpegChunk = 64 * 1024;

void DestInit(j_compress_ptr ci) {
    auto* d = reinterpret_cast<StringDest*>(ci->dest);
    d->out->resize(kJpegChunk);
    d->pub.next_output_byte = reinterpret_cast<JOCTET*>(d->out->data());
    d->pub.free_in_buffer = d->out->size();
}

boolean DestEmpty(j_compress_ptr ci) {
    auto* d = reinterpret_cast<StringDest*>(ci->dest);
    // libjpeg asks for more room only when the whole buffer is full.
    const std::size_t used = d->out->size();
    d->out->resize(used * 2);
    d->pub.next_output_byte = reinterpret_cast<JOCTET*>(d->out->data() + used);
    d->pub.free_in_buffer = d->out->size() - used;
    return TRUE;
}

void DestTerm(j_compress_ptr ci) {
    auto* d = reinterpret_cast<StringDest*>(ci->dest);
    d->out->resize(d->out->size() - d->pub.free_in_buffer);
}

struct JpegState {
    jpeg_compress_struct cinfo;
    detail::JpegErrorManager err;
    StringDest dest;
    const Image* img = nullptr;
    int quality = 75;
    std::string out;
};

// Only plain data and the state object live in this frame, so the error jump skips
// no destructor.
bool RunJpeg(JpegState& st) {
    jpeg_compress_struct& ci = st.cinfo;
    const Image& img = *st.img;
    ci.err = detail::InitJpegErrors(st.err);
    if (setjmp(st.err.jump)) {
        jpeg_destroy_compress(&ci);
        return false;
    }
    jpeg_create_compress(&ci);
    st.dest.pub.init_destination = DestInit;
    st.dest.pub.empty_output_buffer = DestEmpty;
    st.dest.pub.term_destination = DestTerm;
    st.dest.out = &st.out;
    ci.dest = &st.dest.pub;
    ci.image_width = static_cast<JDIMENSION>(img.Width());
    ci.image_height = static_cast<JDIMENSION>(img.Height());
    const bool gray = img.Format() == PixelFormat::Gray;
    ci.input_components = gray ? 1 : 3;
    ci.in_color_space = gray ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&ci);
    jpeg_set_quality(&ci, st.quality, TRUE);
    ci.write_JFIF_header = FALSE;
    ci.write_Adobe_marker = FALSE;
    ci.optimize_coding = TRUE;
    ci.dct_method = JDCT_ISLOW;
    jpeg_start_compress(&ci, TRUE);
    JSAMPROW rows[16];
    while (ci.next_scanline < ci.image_height) {
        const unsigned first = ci.next_scanline;
        const unsigned n = std::min<unsigned>(16, ci.image_height - first);
        for (unsigned i = 0; i < n; ++i) rows[i] = const_cast<JSAMPROW>(img.Row(static_cast<int>(first + i)));
        jpeg_write_scanlines(&ci, rows, n);
    }
    jpeg_finish_compress(&ci);
    jpeg_destroy_compress(&ci);
    return true;
}

}  // namespace

common::Result<std::string> EncodePNG(const Image& img) {
    if (img.Empty()) return common::Fail(common::Error("png: empty image"));
    if (img.Width() > static_cast<int>(PNG_UINT_31_MAX) || img.Height() > static_cast<int>(PNG_UINT_31_MAX))
        return common::Fail(common::Error("png: image too large"));
    auto st = std::make_unique<PngState>();
    st->img = &img;
    st->drop_alpha = img.HasAlpha() && img.IsOpaque();
    if (st->drop_alpha) st->row = std::make_unique_for_overwrite<std::uint8_t[]>(static_cast<std::size_t>(img.Width()) * 3);
    if (!RunPng(*st)) return common::Failf("png: {}", st->message);
    return std::move(st->out);
}

common::Result<std::string> EncodeJPEG(const Image& img, int quality) {
    if (img.Empty()) return common::Fail(common::Error("jpeg: empty image"));
    if (img.Width() > JPEG_MAX_DIMENSION || img.Height() > JPEG_MAX_DIMENSION)
        return common::Failf("jpeg: image too large: {}x{}", img.Width(), img.Height());
    Image flat;
    const Image* src = &img;
    if (img.HasAlpha()) {
        flat = FlattenOnWhite(img);
        src = &flat;
    }
    auto st = std::make_unique<JpegState>();
    std::memset(&st->cinfo, 0, sizeof st->cinfo);
    st->img = src;
    st->quality = std::clamp(quality, 1, 100);
    if (!RunJpeg(*st)) return common::Failf("jpeg: {}", st->err.message);
    return std::move(st->out);
}

}  // namespace zevo::utils::images
