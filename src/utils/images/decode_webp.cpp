// WebP decoding through libwebp: lossy and lossless, with or without alpha; an
// animation gives its first frame as composed on the canvas.
#include <webp/decode.h>
#include <webp/demux.h>

#include <cstring>
#include <memory>

#include "utils/images/decoders.h"

namespace zevo::utils::images::detail {

namespace {

// The switch has no default, which lets a compiler warn when an enumerator is not handled; a value
// outside the enumeration falls through to the general text.
const char* StatusText(VP8StatusCode s) {
    switch (s) {
        case VP8_STATUS_OK: return "ok";
        case VP8_STATUS_OUT_OF_MEMORY: return "out of memory";
        case VP8_STATUS_INVALID_PARAM: return "invalid parameter";
        case VP8_STATUS_BITSTREAM_ERROR: return "bitstream error";
        case VP8_STATUS_UNSUPPORTED_FEATURE: return "unsupported feature";
        case VP8_STATUS_SUSPENDED: return "suspended";
        case VP8_STATUS_USER_ABORT: return "aborted";
        case VP8_STATUS_NOT_ENOUGH_DATA: return "not enough data";
    }
    return "decoding failed";
}

struct AnimDeleter {
    void operator()(WebPAnimDecoder* d) const { WebPAnimDecoderDelete(d); }
};

// Decodes through libwebp's animation decoder, which composes the frame on the full canvas. wd
// only points at the caller's bytes, so they must stay alive as long as dec.
common::Result<Image> FirstFrame(const std::uint8_t* p, std::size_t n) {
    WebPAnimDecoderOptions opts;
    if (!WebPAnimDecoderOptionsInit(&opts)) return common::Fail(common::Error("webp: library version mismatch"));
    // Four bytes a pixel, not premultiplied, which matches the RGBA image the frame is copied
    // into.
    opts.color_mode = MODE_RGBA;
    opts.use_threads = 0;
    WebPData wd{p, n};
    std::unique_ptr<WebPAnimDecoder, AnimDeleter> dec(WebPAnimDecoderNew(&wd, &opts));
    if (!dec) return common::Fail(common::Error("webp: invalid animation"));
    WebPAnimInfo info;
    if (!WebPAnimDecoderGetInfo(dec.get(), &info)) return common::Fail(common::Error("webp: invalid animation"));
    // These dimensions set the size of the copy below, so they are checked in their own right,
    // beside the check DecodeWebp made on the header's values.
    if (auto ok = CheckDimensions("webp", info.canvas_width, info.canvas_height); !ok)
        return common::Fail(std::move(ok.error()));
    std::uint8_t* frame = nullptr;
    int timestamp = 0;
    // frame points into memory the decoder owns and reuses, so the pixels must be copied out
    // before dec is destroyed. The call requires a timestamp, but its value is not used.
    if (!WebPAnimDecoderGetNext(dec.get(), &frame, &timestamp) || !frame)
        return common::Fail(common::Error("webp: cannot decode first frame"));
    Image out(static_cast<int>(info.canvas_width), static_cast<int>(info.canvas_height), PixelFormat::RGBA);
    // The cast makes the whole product size_t arithmetic: a 300 by 200 canvas copies 240000 bytes.
    // One copy suffices only while Image keeps its rows without padding.
    std::memcpy(out.Data(), frame, static_cast<std::size_t>(info.canvas_width) * info.canvas_height * 4);
    return out;
}

}  // namespace

common::Result<Image> DecodeWebp(std::string_view data) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(data.data());
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config)) return common::Fail(common::Error("webp: library version mismatch"));
    // Reads only the header, filling config.input with the size and the alpha and animation flags
    // that the steps below depend on.
    if (VP8StatusCode s = WebPGetFeatures(p, data.size(), &config.input); s != VP8_STATUS_OK)
        return common::Failf("webp: {}", StatusText(s));
    // An animation's size is its canvas, which the animation decoder allocates as soon
    // as it is made: the check comes first.
    if (auto ok = CheckDimensions("webp", static_cast<std::uint64_t>(config.input.width < 0 ? 0 : config.input.width),
                                  static_cast<std::uint64_t>(config.input.height < 0 ? 0 : config.input.height));
        !ok)
        return common::Fail(std::move(ok.error()));
    // Has to branch off here, because WebPDecode handles still images only.
    if (config.input.has_animation) return FirstFrame(p, data.size());
    const bool alpha = config.input.has_alpha;
    Image out(config.input.width, config.input.height, alpha ? PixelFormat::RGBA : PixelFormat::RGB);
    // Must agree with the format chosen for out, since libwebp writes 4 or 3 bytes a pixel
    // according to this value.
    config.output.colorspace = alpha ? MODE_RGBA : MODE_RGB;
    // Makes libwebp write straight into out's pixels, with no second buffer or copy. It also
    // leaves their ownership with out, so WebPFreeDecBuffer does not free them.
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = out.Data();
    config.output.u.RGBA.stride = static_cast<int>(out.Stride());
    config.output.u.RGBA.size = out.Stride() * static_cast<std::size_t>(out.Height());
    const VP8StatusCode s = WebPDecode(p, data.size(), &config);
    // Runs before the status is tested, so both outcomes clean up; on failure the partly written
    // image is simply dropped.
    WebPFreeDecBuffer(&config.output);
    if (s != VP8_STATUS_OK) return common::Failf("webp: {}", StatusText(s));
    return out;
}

}  // namespace zevo::utils::images::detail
