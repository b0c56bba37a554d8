#include "utils/images/encode.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#include "utils/images/libjpeg_error.h"

namespace zevo::utils::images {

namespace {

// ---- JPEG ------------------------------------------------------------------------

// A libjpeg destination that grows a std::string, so the file is written in place.
struct StringDest {
    jpeg_destination_mgr pub;
    std::string* out;
};

constexpr std::size_t kJpegChunk = 64 * 1024;

// Images up to this many pixels get Huffman tables optimised for them.
constexpr std::uint64_t kOptimizeHuffmanPixels = 1'000'000;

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
    // Optimal Huffman tables take a second pass over the whole image; for pictures
    // of the size of a stretched cover it doubles the encoding time for a file some
    // 3 to 9 per cent smaller, so large images take the standard tables.
    ci.optimize_coding = static_cast<std::uint64_t>(img.Width()) * static_cast<std::uint64_t>(img.Height()) <= kOptimizeHuffmanPixels;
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
