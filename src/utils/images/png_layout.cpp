// The colour type the PNG writer gives a raster: the colours are counted (up to a
// palette's 256, stopping beyond), grey and opacity tested, and the layout whose
// unfiltered data with its palette is smallest is packed.
#include "utils/images/png_layout.h"

#include <array>
#include <cstring>

#include "utils/images/jpeg_helpers.h"

namespace zevo::utils::images::detail {

namespace {

constexpr int kMaxPalette = 256;

// A colour as r | g << 8 | b << 16 | a << 24.
using Colour = std::uint32_t;

constexpr std::uint8_t AlphaOf(Colour c) { return static_cast<std::uint8_t>(c >> 24); }

// The distinct colours of an image in order of first appearance, up to kMaxPalette:
// open addressing over a table four times that size.
class ColourTable {
public:
    ColourTable() { index_.fill(-1); }

    // The colour's index, adding it when new; -1 for a new colour once the table is full.
    int Add(Colour c) {
        std::size_t slot = Slot(c);
        while (index_[slot] >= 0) {
            if (keys_[slot] == c) return index_[slot];
            slot = (slot + 1) & (kSlots - 1);
        }
        if (colours.size() == kMaxPalette) return -1;
        keys_[slot] = c;
        index_[slot] = static_cast<std::int16_t>(colours.size());
        colours.push_back(c);
        return index_[slot];
    }

    std::vector<Colour> colours;

private:
    static constexpr std::size_t kSlots = 4 * kMaxPalette;
    static std::size_t Slot(Colour c) { return (c * 2654435761u) >> 22; }  // 10 bits: kSlots
    std::array<Colour, kSlots> keys_{};
    std::array<std::int16_t, kSlots> index_{};
};

Colour PixelColour(const std::uint8_t* p, PixelFormat f) {
    switch (f) {
        case PixelFormat::Gray: return p[0] * 0x010101u | 0xFF000000u;
        case PixelFormat::GrayAlpha: return p[0] * 0x010101u | Colour{p[1]} << 24;
        case PixelFormat::RGB: return p[0] | Colour{p[1]} << 8 | Colour{p[2]} << 16 | 0xFF000000u;
        case PixelFormat::RGBA: break;
    }
    return p[0] | Colour{p[1]} << 8 | Colour{p[2]} << 16 | Colour{p[3]} << 24;
}

// Calls fn(x, y, colour) for every pixel, row by row; stops when fn returns false.
template <typename Fn>
bool ForEachPixel(const Image& img, Fn&& fn) {
    const auto ch = static_cast<std::size_t>(img.Channels());
    for (int y = 0; y < img.Height(); ++y) {
        const std::uint8_t* p = img.Row(y);
        for (int x = 0; x < img.Width(); ++x, p += ch)
            if (!fn(x, y, PixelColour(p, img.Format()))) return false;
    }
    return true;
}

// Counts the image's colours into table; false when there are more than a palette holds.
bool CountColours(const Image& img, ColourTable& table) {
    if (img.Format() == PixelFormat::Gray) {
        // At most 256 levels: a bitmap finds them, in order of first appearance.
        std::array<bool, 256> seen{};
        for (int y = 0; y < img.Height(); ++y) {
            const std::uint8_t* p = img.Row(y);
            for (int x = 0; x < img.Width(); ++x)
                if (!seen[p[x]]) {
                    seen[p[x]] = true;
                    table.Add(p[x] * 0x010101u | 0xFF000000u);
                }
        }
        return true;
    }
    Colour last = 0;
    bool any = false;
    return ForEachPixel(img, [&](int, int, Colour c) {
        if (any && c == last) return true;
        any = true;
        last = c;
        return table.Add(c) >= 0;
    });
}

// The fewest bits (1, 2, 4 or 8) that hold every grey level exactly, where a level v
// at depth d is stored as v / (255 / (2^d - 1)).
int GreyDepth(const std::vector<Colour>& colours) {
    for (int d : {1, 2, 4}) {
        const unsigned step = 255u / ((1u << d) - 1);
        bool fits = true;
        for (Colour c : colours) fits = fits && (c & 0xFF) % step == 0;
        if (fits) return d;
    }
    return 8;
}

int PaletteDepth(std::size_t n) { return n <= 2 ? 1 : n <= 4 ? 2 : n <= 16 ? 4 : 8; }

std::size_t RowBytes(int width, int bits_per_pixel) {
    return (static_cast<std::size_t>(width) * static_cast<std::size_t>(bits_per_pixel) + 7) / 8;
}

// Packs one value a pixel (each below 2^depth) into out, high bits first.
void PackRow(const std::uint8_t* values, int width, int depth, std::uint8_t* out) {
    if (depth == 8) {
        std::memcpy(out, values, static_cast<std::size_t>(width));
        return;
    }
    const int per_byte = 8 / depth;
    for (int x = 0; x < width; x += per_byte) {
        unsigned b = 0;
        for (int k = 0; k < per_byte; ++k) {
            b <<= depth;
            if (x + k < width) b |= values[x + k];
        }
        *out++ = static_cast<std::uint8_t>(b);
    }
}

// The palette layout: entries that are not opaque first (so that tRNS stays short),
// then the opaque ones, each group in order of first appearance.
PNGLayout PaletteLayout(const Image& img, ColourTable& table) {
    const std::vector<Colour> colours = table.colours;  // the table keeps first-appearance indices
    std::vector<std::uint8_t> remap(colours.size());
    std::string plte, trns;
    for (int pass = 0; pass < 2; ++pass)
        for (std::size_t i = 0; i < colours.size(); ++i) {
            const Colour c = colours[i];
            if ((AlphaOf(c) == 255) != (pass == 1)) continue;
            remap[i] = static_cast<std::uint8_t>(plte.size() / 3);
            plte.push_back(static_cast<char>(c & 0xFF));
            plte.push_back(static_cast<char>((c >> 8) & 0xFF));
            plte.push_back(static_cast<char>((c >> 16) & 0xFF));
            if (pass == 0) trns.push_back(static_cast<char>(AlphaOf(c)));
        }
    PNGLayout out;
    out.colour = PNGColour::Palette;
    out.bit_depth = PaletteDepth(colours.size());
    AppendPNGChunk(out.chunks, "PLTE", plte);
    if (!trns.empty()) AppendPNGChunk(out.chunks, "tRNS", trns);
    out.row_bytes = RowBytes(img.Width(), out.bit_depth);
    out.rows.resize(out.row_bytes * static_cast<std::size_t>(img.Height()));
    std::vector<std::uint8_t> values(static_cast<std::size_t>(img.Width()));
    const auto ch = static_cast<std::size_t>(img.Channels());
    Colour last = PixelColour(img.Row(0), img.Format());
    std::uint8_t last_index = remap[static_cast<std::size_t>(table.Add(last))];
    for (int y = 0; y < img.Height(); ++y) {
        const std::uint8_t* p = img.Row(y);
        for (int x = 0; x < img.Width(); ++x, p += ch) {
            const Colour c = PixelColour(p, img.Format());
            if (c != last) {
                last = c;
                last_index = remap[static_cast<std::size_t>(table.Add(c))];
            }
            values[static_cast<std::size_t>(x)] = last_index;
        }
        PackRow(values.data(), img.Width(), out.bit_depth, out.rows.data() + out.row_bytes * static_cast<std::size_t>(y));
    }
    return out;
}

// The rows in a direct layout other than the image's own: grey from a colour layout
// or at fewer bits, alpha dropped, or both.
PNGLayout DirectLayout(const Image& img, PNGColour colour, int depth) {
    PNGLayout out;
    out.colour = colour;
    out.bit_depth = depth;
    const int channels = PNGChannels(colour);
    out.row_bytes = RowBytes(img.Width(), channels * depth);
    out.rows.resize(out.row_bytes * static_cast<std::size_t>(img.Height()));
    const auto ch = static_cast<std::size_t>(img.Channels());
    const bool grey_source = img.IsGrayFormat();
    const unsigned step = 255u / ((1u << depth) - 1);
    std::vector<std::uint8_t> values(static_cast<std::size_t>(img.Width()) * static_cast<std::size_t>(channels));
    for (int y = 0; y < img.Height(); ++y) {
        const std::uint8_t* p = img.Row(y);
        std::uint8_t* v = values.data();
        for (int x = 0; x < img.Width(); ++x, p += ch) {
            if (channels == 3) {
                std::memcpy(v, p, 3);
                v += 3;
                continue;
            }
            *v++ = static_cast<std::uint8_t>(p[0] / step);
            if (channels == 2) *v++ = p[grey_source ? 1 : 3];
        }
        std::uint8_t* row = out.rows.data() + out.row_bytes * static_cast<std::size_t>(y);
        if (channels == 1) PackRow(values.data(), img.Width(), depth, row);
        else std::memcpy(row, values.data(), out.row_bytes);
    }
    return out;
}

PixelFormat FormatOf(PNGColour c) {
    switch (c) {
        case PNGColour::Gray: return PixelFormat::Gray;
        case PNGColour::GrayAlpha: return PixelFormat::GrayAlpha;
        case PNGColour::RGBA: return PixelFormat::RGBA;
        default: return PixelFormat::RGB;
    }
}

}  // namespace

PNGLayout ChoosePNGLayout(const Image& img) {
    const bool opaque = img.IsOpaque();
    const bool grey = IsGrayscale(img);
    ColourTable table;
    const bool fits = CountColours(img, table);
    const auto height = static_cast<std::size_t>(img.Height());

    PNGColour colour = grey ? (opaque ? PNGColour::Gray : PNGColour::GrayAlpha)
                            : (opaque ? PNGColour::RGB : PNGColour::RGBA);
    // Grey without alpha has at most 256 levels, so all of them were counted.
    const int depth = colour == PNGColour::Gray ? GreyDepth(table.colours) : 8;
    const std::size_t direct = height * (RowBytes(img.Width(), PNGChannels(colour) * depth) + 1);
    if (fits) {
        const std::size_t n = table.colours.size();
        std::size_t transparent = 0;
        for (Colour c : table.colours) transparent += AlphaOf(c) != 255;
        const std::size_t palette = height * (RowBytes(img.Width(), PaletteDepth(n)) + 1) + 12 + 3 * n +
                                    (transparent ? 12 + transparent : 0);
        if (palette < direct) return PaletteLayout(img, table);
    }
    if (depth == 8 && FormatOf(colour) == img.Format()) {
        PNGLayout own;
        own.colour = colour;
        return own;
    }
    return DirectLayout(img, colour, depth);
}

}  // namespace zevo::utils::images::detail
