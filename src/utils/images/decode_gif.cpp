// GIF decoding through giflib: the first frame only, drawn on a canvas the size of
// the logical screen (grown to hold the frame when the screen is smaller). The result
// is RGB, or RGBA when the frame has a transparent colour or leaves part of the canvas
// uncovered. Pixel values past the end of the colour table are black.
#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "utils/images/decoders.h"

namespace zevo::utils::images::detail {

namespace {

// Read position in the caller's bytes, which it does not own. pos starts at 0 and grows only by
// what ReadFn copied, so it stays at or below size and the subtraction there cannot wrap.
struct Source {
    const unsigned char* data;
    std::size_t size;
    std::size_t pos;
};

// giflib's input callback, which finds its Source through UserData. A request larger than what is
// left is cut short: with 10 bytes left and n = 256 it copies 10 and returns 10, and giflib takes
// the short count as a read failure. A negative n counts as zero.
int ReadFn(GifFileType* gif, GifByteType* out, int n) {
    auto* src = static_cast<Source*>(gif->UserData);
    const std::size_t take = std::min(static_cast<std::size_t>(n < 0 ? 0 : n), src->size - src->pos);
    std::memcpy(out, src->data + src->pos, take);
    src->pos += take;
    return static_cast<int>(take);
}

struct GifCloser {
    void operator()(GifFileType* g) const {
        int err = 0;
        DGifCloseFile(g, &err);
    }
};

common::Error GifError(int code) {
    const char* text = GifErrorString(code);
    return common::Errorf("gif: {}", text ? text : "decoding failed");
}

}  // namespace

// Steps through the records one at a time instead of loading the whole file, so nothing after the
// first frame is read. src is declared before gif because the handle keeps a pointer to it and
// must be closed first.
common::Result<Image> DecodeGif(std::string_view data) {
    Source src{reinterpret_cast<const unsigned char*>(data.data()), data.size(), 0};
    int err = 0;
    std::unique_ptr<GifFileType, GifCloser> gif(DGifOpen(&src, ReadFn, &err));
    if (!gif) return common::Fail(GifError(err));
    GifFileType* g = gif.get();

    // -1 stands for no transparent colour. Pixel indices are unsigned bytes, so none compares
    // equal to it in the final loop.
    int transparent = -1;
    for (;;) {
        GifRecordType type;
        if (DGifGetRecordType(g, &type) == GIF_ERROR) return common::Fail(GifError(g->Error));
        if (type == TERMINATE_RECORD_TYPE) return common::Fail(common::Error("gif: no image in file"));
        if (type == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* ext = nullptr;
            if (DGifGetExtension(g, &code, &ext) == GIF_ERROR) return common::Fail(GifError(g->Error));
            // Graphics control block: length 4, flags, delay (2 bytes), transparent index.
            if (code == GRAPHICS_EXT_FUNC_CODE && ext && ext[0] >= 4) transparent = (ext[1] & 1) ? ext[4] : -1;
            // The remaining sub-blocks have to be read up to the terminator, where ext becomes
            // null; otherwise the next record type would be read from the middle of the extension.
            while (ext) {
                if (DGifGetExtensionNext(g, &ext) == GIF_ERROR) return common::Fail(GifError(g->Error));
            }
            continue;
        }
        if (type == IMAGE_DESC_RECORD_TYPE) break;
    }
    // Fills g->Image, which desc refers to, and readies the decompressor for the DGifGetLine calls
    // below.
    if (DGifGetImageDesc(g) == GIF_ERROR) return common::Fail(GifError(g->Error));
    const GifImageDesc& desc = g->Image;
    if (auto ok = CheckDimensions("gif", static_cast<std::uint64_t>(desc.Width), static_cast<std::uint64_t>(desc.Height));
        !ok || desc.Left < 0 || desc.Top < 0) {
        if (!ok) return common::Fail(std::move(ok.error()));
        return common::Fail(common::Error("gif: invalid frame position"));
    }
    // Widened to 64 bits before adding, so offset plus size cannot overflow. A screen 100 wide
    // with a frame 60 wide at Left 70 gives a canvas of max(100, 130) = 130.
    const std::uint64_t canvas_w = std::max<std::uint64_t>(static_cast<std::uint64_t>(g->SWidth < 0 ? 0 : g->SWidth),
                                                           static_cast<std::uint64_t>(desc.Left) + desc.Width);
    const std::uint64_t canvas_h = std::max<std::uint64_t>(static_cast<std::uint64_t>(g->SHeight < 0 ? 0 : g->SHeight),
                                                           static_cast<std::uint64_t>(desc.Top) + desc.Height);
    // The frame's own size has passed already, but a small frame at a large offset, or a large
    // screen, can still ask for a huge canvas.
    if (auto ok = CheckDimensions("gif", canvas_w, canvas_h); !ok) return common::Fail(std::move(ok.error()));
    // A frame's local colour table takes precedence over the global one.
    const ColorMapObject* map = desc.ColorMap ? desc.ColorMap : g->SColorMap;
    if (!map || !map->Colors) return common::Fail(common::Error("gif: no colour table"));

    // Colour table padded to every possible index.
    GifColorType palette[256] = {};
    // With 256 entries any byte is a valid subscript: index 200 in a 4-colour file reads a zeroed
    // entry, not memory past the table.
    std::memcpy(palette, map->Colors, sizeof(GifColorType) * static_cast<std::size_t>(std::clamp(map->ColorCount, 0, 256)));

    const int fw = desc.Width, fh = desc.Height;
    std::vector<GifPixelType> index(static_cast<std::size_t>(fw) * fh);
    if (desc.Interlace) {
        // Interlaced rows arrive in four passes and are stored straight at their final place. For
        // a height of 10 the order is 0, 8, then 4, then 2, 6, then 1, 3, 5, 7, 9.
        static constexpr int kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
        for (int pass = 0; pass < 4; ++pass)
            for (int y = kStart[pass]; y < fh; y += kStep[pass])
                if (DGifGetLine(g, index.data() + static_cast<std::size_t>(y) * fw, fw) == GIF_ERROR)
                    return common::Fail(GifError(g->Error));
    } else {
        for (int y = 0; y < fh; ++y)
            if (DGifGetLine(g, index.data() + static_cast<std::size_t>(y) * fw, fw) == GIF_ERROR)
                return common::Fail(GifError(g->Error));
    }

    const int cw = static_cast<int>(canvas_w), ch = static_cast<int>(canvas_h);
    const bool covered = desc.Left == 0 && desc.Top == 0 && fw == cw && fh == ch;
    const bool alpha = transparent >= 0 || !covered;
    Image out(cw, ch, alpha ? PixelFormat::RGBA : PixelFormat::RGB);
    // An uncovered canvas implies alpha, so the image is RGBA here and the area outside the frame
    // stays fully transparent.
    if (!covered) out.Fill({0, 0, 0, 0});
    const int n = out.Channels();
    for (int y = 0; y < fh; ++y) {
        const GifPixelType* s = index.data() + static_cast<std::size_t>(y) * fw;
        // The canvas was sized to at least Left + Width by Top + Height, so each frame row fits
        // inside its canvas row.
        std::uint8_t* d = out.Row(desc.Top + y) + static_cast<std::size_t>(desc.Left) * n;
        for (int x = 0; x < fw; ++x, d += n) {
            const GifColorType& c = palette[s[x]];
            d[0] = c.Red;
            d[1] = c.Green;
            d[2] = c.Blue;
            if (alpha) d[3] = s[x] == transparent ? 0 : 255;
        }
    }
    return out;
}

}  // namespace zevo::utils::images::detail
