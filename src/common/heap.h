// Handing the free pages of the heap back to the system, and keeping large blocks apart
// so that they go back as they are freed.
#pragma once

#include <cstdint>

#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__)
#include <malloc.h>
#endif
#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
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

// Gives the whole pages within [from, to) of a block still held back to the system, for
// an array whose leading part is let go while the rest is in use. Those pages read as
// zeros from then on, so the part must be of records that are empty as all zeros, and
// nothing may read them again but their destructors.
inline void ReleasePages(const void* from, const void* to) {
#if defined(__linux__)
    static const std::uintptr_t page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const std::uintptr_t a = (reinterpret_cast<std::uintptr_t>(from) + page - 1) & ~(page - 1);
    const std::uintptr_t b = reinterpret_cast<std::uintptr_t>(to) & ~(page - 1);
    if (a < b) madvise(reinterpret_cast<void*>(a), b - a, MADV_DONTNEED);
#else
    (void)from;
    (void)to;
#endif
}

}  // namespace zevo::common
