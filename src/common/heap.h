// Handing the free pages of the heap back to the system, and keeping large blocks apart
// so that they go back as they are freed.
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

// Has every block of 1 MiB or more mapped apart, so that it goes back to the system as
// soon as it is freed. Left alone, the C library raises that bound to the size of each
// larger mapped block freed (up to 32 MiB); from then on the large arrays the preparation
// and the writers make and let go come from the heap, whose freed pages stay resident
// beside what is made next: on a book dense in notes or sections, ten megabytes and more
// at the peak. Set once, at the start of the program. Under AddressSanitizer it does
// nothing (its own allocator holds the memory).
inline void MapLargeBlocksApart() {
#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__)
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
#endif
}

}  // namespace zevo::common
