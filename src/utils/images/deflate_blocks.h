// Internal: where the blocks of a raw deflate stream begin and end, found without
// inflating it (no output is written), for joining streams compressed apart.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace zevo::utils::images::detail {

struct FinalBlock {
    std::uint64_t header_bit = 0;  // bit offset of the final block's header (its BFINAL bit)
    std::uint64_t end_bit = 0;     // bit offset just past the final block
};

// Walks the blocks of the raw deflate stream data[0, n), which must decompress to
// exactly `size` bytes: every code is read and checked (lengths, distances within the
// bytes so far), nothing is written. Nothing when the stream is not whole and valid,
// or ends before its last byte.
std::optional<FinalBlock> FindFinalDeflateBlock(const std::uint8_t* data, std::size_t n, std::size_t size);

}  // namespace zevo::utils::images::detail
