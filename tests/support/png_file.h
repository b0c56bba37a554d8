// Test helper: PNG files of any colour type, bit depth and chunk list, built on the
// spot with zlib, unfiltered, at a chosen compression level (0 stores the data, as a
// careless writer would); the chunks of a file.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace zevo::testing {

struct PNGSpec {
    int width = 1, height = 1;
    int colour = 2;  // PNG colour type: 0 grey, 2 RGB, 3 palette, 4 grey and alpha, 6 RGBA
    int depth = 8;
    std::vector<std::uint8_t> rows;  // unfiltered, packed, height rows of PNGRowBytes
    // Chunks between the header and the image data, in order: type, data.
    std::vector<std::pair<std::string, std::string>> chunks;
    int level = 9;  // zlib level of the image data
};

inline std::size_t PNGRowBytes(int width, int colour, int depth) {
    const int channels[] = {1, 0, 3, 1, 2, 0, 4};
    return (static_cast<std::size_t>(width) * channels[colour] * depth + 7) / 8;
}

// Rows of the picture's size (width, colour type, depth and height of `s`) whose bytes follow a
// pattern with runs and variety; the values of palette rows stay below `colours`.
inline std::vector<std::uint8_t> PNGPatternRows(const PNGSpec& s, int colours = 256) {
    const std::size_t n = PNGRowBytes(s.width, s.colour, s.depth);
    std::vector<std::uint8_t> rows(n * static_cast<std::size_t>(s.height));
    for (int y = 0; y < s.height; ++y)
        for (std::size_t x = 0; x < n; ++x) {
            unsigned v = static_cast<unsigned>((x / 3) * 7 + static_cast<std::size_t>(y / 2) * 13 + (x * y) % 5);
            if (s.colour == 3) {
                // Each sample of a packed byte stays below the palette size.
                const int per = 8 / s.depth;
                unsigned b = 0;
                for (int k = 0; k < per; ++k) b = (b << s.depth) | ((v + static_cast<unsigned>(k)) % colours);
                v = b;
            }
            rows[n * static_cast<std::size_t>(y) + x] = static_cast<std::uint8_t>(v);
        }
    // The bits past the last sample of a row are zero, as readers give them back.
    const int channels[] = {1, 0, 3, 1, 2, 0, 4};
    const std::size_t used = static_cast<std::size_t>(s.width) * channels[s.colour] * s.depth % 8;
    if (used)
        for (int y = 0; y < s.height; ++y) rows[n * static_cast<std::size_t>(y + 1) - 1] &= static_cast<std::uint8_t>(0xFF << (8 - used));
    return rows;
}

inline void AppendPNGChunk(std::string& out, const std::string& type, const std::string& data) {
    const auto n = static_cast<std::uint32_t>(data.size());
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<char>(n >> s));
    const std::string body = type + data;
    out += body;
    const auto crc = static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size())));
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<char>(crc >> s));
}

inline std::string MakePNG(const PNGSpec& s) {
    std::string out("\x89PNG\r\n\x1A\n", 8);
    std::string ihdr;
    for (std::uint32_t v : {static_cast<std::uint32_t>(s.width), static_cast<std::uint32_t>(s.height)})
        for (int sh = 24; sh >= 0; sh -= 8) ihdr.push_back(static_cast<char>(v >> sh));
    ihdr += {static_cast<char>(s.depth), static_cast<char>(s.colour), 0, 0, 0};
    AppendPNGChunk(out, "IHDR", ihdr);
    for (const auto& [type, data] : s.chunks) AppendPNGChunk(out, type, data);
    const std::size_t n = PNGRowBytes(s.width, s.colour, s.depth);
    std::string lines;
    for (int y = 0; y < s.height; ++y) {
        lines.push_back(0);
        lines.append(reinterpret_cast<const char*>(s.rows.data()) + n * static_cast<std::size_t>(y), n);
    }
    uLongf size = compressBound(static_cast<uLong>(lines.size()));
    std::string z(size, '\0');
    compress2(reinterpret_cast<Bytef*>(z.data()), &size, reinterpret_cast<const Bytef*>(lines.data()),
              static_cast<uLong>(lines.size()), s.level);
    z.resize(size);
    AppendPNGChunk(out, "IDAT", z);
    AppendPNGChunk(out, "IEND", "");
    return out;
}

// The chunks of a PNG file in order: type, data.
inline std::vector<std::pair<std::string, std::string>> PNGChunks(const std::string& png) {
    std::vector<std::pair<std::string, std::string>> out;
    for (std::size_t at = 8; at + 12 <= png.size();) {
        const auto* b = reinterpret_cast<const unsigned char*>(png.data() + at);
        const std::size_t n = std::size_t{b[0]} << 24 | std::size_t{b[1]} << 16 | std::size_t{b[2]} << 8 | b[3];
        out.emplace_back(png.substr(at + 4, 4), png.substr(at + 8, n));
        at += 12 + n;
    }
    return out;
}

// A palette of n entries (PLTE data): distinct colours.
inline std::string PNGPalette(int n) {
    std::string p;
    for (int i = 0; i < n; ++i) {
        p.push_back(static_cast<char>(i * 37));
        p.push_back(static_cast<char>(255 - i * 11));
        p.push_back(static_cast<char>(i * 5 + 3));
    }
    return p;
}

}  // namespace zevo::testing
