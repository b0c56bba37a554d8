// libdeflate compressors kept per thread and level.
#pragma once

struct libdeflate_compressor;

namespace zevo::utils::deflate {

// The calling thread's compressor for level (0 to 12), made on first use and kept
// until the thread ends: making one costs more than compressing a small input.
// Null when out of memory.
libdeflate_compressor* CompressorFor(int level);

}  // namespace zevo::utils::deflate
