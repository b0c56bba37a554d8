// Handing the free pages of the heap back to the system.
#pragma once

#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__)
#include <malloc.h>
#endif

namespace zevo::common {

// Gives the pages of the memory freed so far back to the system, in every arena: what a
// writer lets go lies in small pieces all over the heap, which the allocator would
// otherwise keep resident. Under AddressSanitizer it does nothing: the sanitizer's own
// allocator holds the memory there, the C library's allocator is never set up, and two
// threads trimming it at once would both set it up.
inline void TrimHeap() {
#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__)
    malloc_trim(0);
#endif
}

}  // namespace zevo::common
