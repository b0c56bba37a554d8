/*
 * Hands out compressors from a thread-local array indexed by level, so no locking is needed and
 * callers must not free them.
 */
#include "utils/deflate/compressor.h"

#include <libdeflate.h>

#include <memory>

namespace zevo::utils::deflate {

namespace {

struct CompressorFree {
    void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

}  // namespace

libdeflate_compressor* CompressorFor(int level) {
    thread_local std::unique_ptr<libdeflate_compressor, CompressorFree> cache[13];
    if (level < 0 || level > 12) return nullptr;
    auto& c = cache[level];
    // A failed allocation leaves the slot null, so the next call tries again.
    if (!c) c.reset(libdeflate_alloc_compressor(level));
    return c.get();
}

}  // namespace zevo::utils::deflate
