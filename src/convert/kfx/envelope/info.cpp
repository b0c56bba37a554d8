/*
 * Turns the figures collected in Info into text without changing them. String starts from the line
 * Summary returns, adds the fixed facts of the format, then derives the position of each region
 * and page from the stored offsets. The fields are printed as they stand, so the report is only as
 * consistent as the Info it is given.
 */
#include <cmath>

#include <fmt/format.h>

#include "convert/kfx/envelope/envelope.h"

namespace zevo::convert::kfx::envelope {

std::string Info::Summary() const {
    // Works in floating point, so no size can make it fail: 4000 encoded bytes for 10000 decoded
    // give 60.00, and an envelope larger than its container gives a negative figure. A DecodedSize
    // of 0 leads to NaN or -Inf, which the next statement spells out.
    const double savings = 100.0 * (1.0 - double(EncodedSize) / double(DecodedSize));
    const std::string pct = std::isnan(savings) ? std::string("NaN")
                            : std::isinf(savings) ? std::string(savings < 0 ? "-Inf" : "+Inf")
                                                  : fmt::format("{:.2f}", savings);
    return fmt::format(
        "KFX envelope: ProtectedData@2.0, unencrypted, compression={}, pages={}, page_size={}, inner={}, outer={}, "
        "savings={}%",
        Mode == kModePlaintext ? std::string_view("none") : std::string_view(Mode), Pages.size(), PageSize,
        DecodedSize, EncodedSize, pct);
}

std::string Info::String() const {
    const bool lzma = Mode == kModeLZMA;
    std::string out = Summary();
    out += '\n';
    out += "Shared symbols: ProtectedData v1, max_id=64 (absolute SIDs 10-73)\n";
    out += "Records: Envelope@2.0, EnvelopeMetadata@2.0, PlainText@2.0, EnvelopeIndexTable@1.0\n";
    if (lzma) out += "Page codec: Compressed@1.0, classic LZMA1, explicit size, EOS marker required\n";
    out += "Offsets: stored positions exclude the 8-byte DRMION magic; physical positions include it\n";
    fmt::format_to(std::back_inserter(out), "Magic: physical=0 length=8\nPrefix: physical=8 length={}\n", FrameOffset);
    fmt::format_to(std::back_inserter(out), "Frame: stored={} physical={} length={} (independent Ion prolog)\n",
                   FrameOffset, FrameOffset + 8, FrameLength);
    // The end marker fills the gap between frame and index. With a frame at 100 of length 500 and
    // the index at 640, it is stored at 600, physically at 608, and 40 bytes long.
    const std::uint64_t end = FrameOffset + FrameLength;
    fmt::format_to(std::back_inserter(out), "Enddoc: stored={} physical={} length={}\n", end, end + 8,
                   std::int64_t(IndexOffset) - std::int64_t(end));
    fmt::format_to(std::back_inserter(out), "Index: stored={} physical={} length={} (independent Ion prolog)\n",
                   IndexOffset, IndexOffset + 8, IndexLength);
    fmt::format_to(std::back_inserter(out), "Index row: [{}, {}, 0, {}]\n", FrameOffset, FrameLength, DecodedSize);
    // Signed arithmetic keeps an unfilled Info readable: an EncodedSize of 0 prints -9 instead of
    // a huge wrapped number.
    fmt::format_to(std::back_inserter(out), "Trailer: physical={} length=9, 0x28 + BE64({})\n",
                   std::int64_t(EncodedSize) - 9, IndexOffset);
    for (const auto& p : Pages) {
        fmt::format_to(std::back_inserter(out), "Page {}: decoded=[{},{}) declared={} stored_blob={}", p.Number,
                       p.DecodedOffset, p.DecodedOffset + p.DecodedSize, p.DecodedSize, p.StoredSize);
        if (lzma)
            fmt::format_to(std::back_inserter(out), " filter={} properties=0x{:02X} (LC=3 LP=0 PB=2) dictionary={}",
                           p.Filter, p.Properties, p.Dictionary);
        out += '\n';
    }
    return out;
}

}  // namespace zevo::convert::kfx::envelope
