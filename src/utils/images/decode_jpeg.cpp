// JPEG decoding through libjpeg-turbo. Grey files stay one channel; YCbCr and RGB
// become RGB; CMYK and YCCK are converted to RGB, with the inverted samples that
// Adobe's writers store (announced by their APP14 marker) read the right way up.
#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>

#include "utils/images/decoders.h"
#include "utils/images/libjpeg_error.h"

namespace zevo::utils::images::detail {

namespace {

struct DecodeState {
    jpeg_decompress_struct cinfo;
    JpegErrorManager err;
    Image out;
    std::unique_ptr<std::uint8_t[]> cmyk;  // one batch of CMYK rows
    common::Status size_check;
    int scale_denom = 1;  // 8 decodes at an eighth of the size, for the size alone
    int width = 0, height = 0;  // the file's own size
};

constexpr int kBatchRows = 16;

inline std::uint8_t Mul255(unsigned a, unsigned b) { return static_cast<std::uint8_t>((a * b + 127u) / 255u); }

void CmykRowToRgb(const std::uint8_t* s, std::uint8_t* d, int width, bool inverted) {
    for (int x = 0; x < width; ++x, s += 4, d += 3) {
        unsigned c = s[0], m = s[1], y = s[2], k = s[3];
        if (!inverted) {
            c = 255u - c;
            m = 255u - m;
            y = 255u - y;
            k = 255u - k;
        }
        // Now 255 means no ink: each colour is what its ink and the black ink leave.
        d[0] = Mul255(c, k);
        d[1] = Mul255(m, k);
        d[2] = Mul255(y, k);
    }
}

// Only plain data and the state object live in this frame, so the error jump skips
// no destructor.
bool Run(DecodeState& st, const unsigned char* data, std::size_t size) {
    jpeg_decompress_struct& ci = st.cinfo;
    ci.err = InitJpegErrors(st.err);
    if (setjmp(st.err.jump)) {
        jpeg_destroy_decompress(&ci);
        return false;
    }
    jpeg_create_decompress(&ci);
    jpeg_mem_src(&ci, data, static_cast<unsigned long>(size));
    jpeg_read_header(&ci, TRUE);
    st.size_check = CheckDimensions("jpeg", ci.image_width, ci.image_height);
    if (!st.size_check) {
        jpeg_destroy_decompress(&ci);
        return false;
    }
    st.width = static_cast<int>(ci.image_width);
    st.height = static_cast<int>(ci.image_height);
    ci.scale_num = 1;
    ci.scale_denom = static_cast<unsigned>(st.scale_denom);
    bool cmyk = false;
    PixelFormat format = PixelFormat::RGB;
    switch (ci.jpeg_color_space) {
        case JCS_GRAYSCALE:
            ci.out_color_space = JCS_GRAYSCALE;
            format = PixelFormat::Gray;
            break;
        case JCS_CMYK:
        case JCS_YCCK:
            ci.out_color_space = JCS_CMYK;
            cmyk = true;
            break;
        default: ci.out_color_space = JCS_RGB; break;
    }
    ci.dct_method = JDCT_ISLOW;
    jpeg_start_decompress(&ci);
    const int width = static_cast<int>(ci.output_width);
    st.out = Image(width, static_cast<int>(ci.output_height), format);
    const bool inverted = ci.saw_Adobe_marker;
    if (cmyk) st.cmyk = std::make_unique_for_overwrite<std::uint8_t[]>(static_cast<std::size_t>(width) * 4 * kBatchRows);
    JSAMPROW rows[kBatchRows];
    while (ci.output_scanline < ci.output_height) {
        const unsigned first = ci.output_scanline;
        const unsigned n = std::min<unsigned>(kBatchRows, ci.output_height - first);
        for (unsigned i = 0; i < n; ++i)
            rows[i] = cmyk ? st.cmyk.get() + static_cast<std::size_t>(i) * width * 4 : st.out.Row(static_cast<int>(first + i));
        const unsigned got = jpeg_read_scanlines(&ci, rows, n);
        if (cmyk)
            for (unsigned i = 0; i < got; ++i) CmykRowToRgb(rows[i], st.out.Row(static_cast<int>(first + i)), width, inverted);
        if (got == 0) break;  // cannot happen with a memory source; guards the loop
    }
    jpeg_finish_decompress(&ci);
    jpeg_destroy_decompress(&ci);
    return true;
}

common::Status RunChecked(DecodeState& st, std::string_view data) {
    std::memset(&st.cinfo, 0, sizeof st.cinfo);
    if (!Run(st, reinterpret_cast<const unsigned char*>(data.data()), data.size())) {
        if (!st.size_check) return common::Fail(std::move(st.size_check.error()));
        return common::Failf("jpeg: {}", st.err.message);
    }
    return common::Ok();
}

}  // namespace

common::Result<Image> DecodeJpeg(std::string_view data) {
    auto st = std::make_unique<DecodeState>();
    if (auto ok = RunChecked(*st, data); !ok) return common::Fail(std::move(ok.error()));
    return std::move(st->out);
}

// The whole file is still read and entropy-decoded, so data that fails to decode
// fails here too; only the inverse transform and colour work shrink.
common::Result<std::pair<int, int>> DecodeJpegSize(std::string_view data) {
    auto st = std::make_unique<DecodeState>();
    st->scale_denom = 8;
    if (auto ok = RunChecked(*st, data); !ok) return common::Fail(std::move(ok.error()));
    return std::pair{st->width, st->height};
}

}  // namespace zevo::utils::images::detail
