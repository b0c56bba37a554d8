// Envelopes for the envelope tests: containers of known bytes, and envelopes taken apart
// into their regions and put together again, so that each region can be replaced.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "convert/kfx/envelope/envelope.h"

namespace zevo::convert::kfx::envelope::testing {

// n bytes that compress somewhat but not to nothing.
inline std::string Container(std::size_t n) {
    std::string out(n, '\0');
    std::uint32_t x = 12345;
    for (std::size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        out[i] = char((i % 7 == 0) ? (x >> 24) : ('a' + (i / 13) % 26));
    }
    return out;
}

// The regions of an envelope.
struct Regions {
    std::string prefix, frame, end_marker, index;
};

inline Regions Split(std::string_view bytes, const Info& info) {
    const std::string_view stored = bytes.substr(8, bytes.size() - 17);
    Regions r;
    r.prefix = stored.substr(0, info.FrameOffset);
    r.frame = stored.substr(info.FrameOffset, info.FrameLength);
    r.end_marker = stored.substr(info.FrameOffset + info.FrameLength,
                                 info.IndexOffset - info.FrameOffset - info.FrameLength);
    r.index = stored.substr(info.IndexOffset);
    return r;
}

// An index datagram holding the given rows.
inline std::string IndexOf(const std::vector<std::vector<std::int64_t>>& rows) {
    auto d = datagram([&](ion::Writer& w) {
        w.WriteAnnotation(sym::EnvelopeIndexTable);
        w.BeginList();
        for (const auto& row : rows) {
            w.BeginList();
            for (auto v : row) w.WriteInt(v);
            w.EndList();
        }
        w.EndList();
        return common::Ok();
    });
    EXPECT_TRUE(d);
    return d ? *d : std::string();
}

// The envelope of the regions; an empty index gets the row that fits the regions.
inline std::string Assemble(const Regions& r, std::uint64_t decoded_size) {
    const std::string index =
        r.index.empty() ? IndexOf({{std::int64_t(r.prefix.size()), std::int64_t(r.frame.size()), 0,
                                    std::int64_t(decoded_size)}})
                        : r.index;
    std::string out(kMagic);
    out += r.prefix;
    out += r.frame;
    out += r.end_marker;
    out += index;
    out += char(0x28);
    const std::uint64_t x = r.prefix.size() + r.frame.size() + r.end_marker.size();
    for (int i = 7; i >= 0; --i) out += char((x >> (8 * i)) & 0xFF);
    return out;
}

}  // namespace zevo::convert::kfx::envelope::testing
