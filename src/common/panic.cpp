/*
 * The stack is recorded as text while a Panic is being constructed, before the throw unwinds the
 * frames it describes.
 */
#include "common/panic.h"

#include <execinfo.h>

#include <cstdlib>
#include <memory>

namespace zevo::common {

std::string CaptureStack(int skip) {
    void* frames[128];
    int n = backtrace(frames, 128);
    // The strings share one block with the array, so a single free releases everything; a null
    // result gives "?" lines.
    std::unique_ptr<char*, decltype(&std::free)> symbols(backtrace_symbols(frames, n), &std::free);
    std::string out;
    for (int i = skip; i < n; ++i) {
        out += symbols ? symbols.get()[i] : "?";
        out += '\n';
    }
    return out;
}

// Skipping 2 is meant to leave out CaptureStack and this constructor.
Panic::Panic(std::string message) : msg_(std::move(message)), stack_(CaptureStack(2)) {}

void ThrowPanic(std::string message) { throw Panic(std::move(message)); }

}  // namespace zevo::common
