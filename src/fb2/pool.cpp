#include "fb2/pool.h"

#include <cstdint>
#include <mutex>
#include <new>
#include <vector>

#include <sanitizer/asan_interface.h>

// Under AddressSanitizer a block is poisoned while it is free or not yet carved, so a
// record used after it was dropped is still caught.
#define POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)

namespace zevo::fb2::detail {

namespace {

constexpr std::size_t kGrain = 8;
constexpr std::size_t kSizes = kPoolMaxBlock / kGrain;
constexpr std::size_t kSlabBytes = 64 * 1024;

struct FreeBlock {
    FreeBlock* next;
};

// A part of a slab not yet carved.
struct Room {
    char* at = nullptr;
    char* end = nullptr;
};

// What threads that ended left behind, and the slabs themselves (kept reachable for
// the whole run, so leak checkers see them as held).
struct Shared {
    std::mutex mu;
    FreeBlock* lists[kSizes] = {};
    std::vector<Room> rooms;
    std::vector<void*> slabs;
    std::size_t slabBytes = 0;
};

// Never destroyed: threads may end, and records be dropped, during static destruction.
Shared& TheShared() {
    static Shared* s = new Shared;
    return *s;
}

// A thread's own lists and slab. Plain data, so that it stays usable after the
// thread's handover has run (the main thread drops records during exit too).
struct Local {
    FreeBlock* lists[kSizes] = {};
    Room room;
    bool armed = false;       // the handover is set to run when the thread ends
    bool handedOver = false;  // it has run: serve and take back through the shared store
};

thread_local Local tLocal;

void HandOver(Local& l) {
    Shared& s = TheShared();
    std::lock_guard lock(s.mu);
    for (std::size_t i = 0; i < kSizes; ++i) {
        FreeBlock* b = l.lists[i];
        if (b == nullptr) continue;
        FreeBlock* last = b;
        for (;;) {
            UNPOISON(last, sizeof(FreeBlock));
            FreeBlock* next = last->next;
            if (next == nullptr) break;
            POISON(last, sizeof(FreeBlock));
            last = next;
        }
        last->next = s.lists[i];
        POISON(last, sizeof(FreeBlock));
        s.lists[i] = b;
        l.lists[i] = nullptr;
    }
    if (l.room.at != l.room.end) s.rooms.push_back(l.room);
    l.room = {};
    l.handedOver = true;
}

// Runs the handover when the thread ends; made on a thread's first use of the pool.
struct Handover {
    bool made = false;
    ~Handover() { HandOver(tLocal); }
};
thread_local Handover tHandover;

void Arm(Local& l) {
    tHandover.made = true;
    l.armed = true;
}

// A block for size class i when the thread's own list is empty: a shared list, else
// the thread's room, else a room from the shared store or a new slab.
void* Refill(Local& l, std::size_t i, std::size_t bytes) {
    if (!l.armed && !l.handedOver) Arm(l);
    Shared& s = TheShared();
    if (l.handedOver) {
        // The thread is ending: serve from the shared store under its lock.
        std::lock_guard lock(s.mu);
        if (FreeBlock* b = s.lists[i]) {
            UNPOISON(b, bytes);
            s.lists[i] = b->next;
            return b;
        }
        // Carve from a room left in the store, else from a new slab left there.
        for (Room& r : s.rooms) {
            if (r.end - r.at >= static_cast<std::ptrdiff_t>(bytes)) {
                char* at = r.at;
                r.at += bytes;
                UNPOISON(at, bytes);
                return at;
            }
        }
        void* slab = ::operator new(kSlabBytes);
        POISON(slab, kSlabBytes);
        s.slabs.push_back(slab);
        s.slabBytes += kSlabBytes;
        char* at = static_cast<char*>(slab);
        s.rooms.push_back(Room{at + bytes, at + kSlabBytes});
        UNPOISON(at, bytes);
        return at;
    }
    if (l.room.end - l.room.at < static_cast<std::ptrdiff_t>(bytes)) {
        std::lock_guard lock(s.mu);
        if (FreeBlock* b = s.lists[i]) {
            // Take the whole list: the next records of this size need no lock.
            UNPOISON(b, bytes);
            l.lists[i] = b->next;
            s.lists[i] = nullptr;
            return b;
        }
        // The rest of the old room is too small for this size; it stays for others.
        if (l.room.at != l.room.end) s.rooms.push_back(l.room);
        l.room = {};
        for (std::size_t k = s.rooms.size(); k-- > 0;) {
            if (s.rooms[k].end - s.rooms[k].at >= static_cast<std::ptrdiff_t>(bytes)) {
                l.room = s.rooms[k];
                s.rooms.erase(s.rooms.begin() + static_cast<std::ptrdiff_t>(k));
                break;
            }
        }
        if (l.room.at == nullptr) {
            void* slab = ::operator new(kSlabBytes);
            POISON(slab, kSlabBytes);
            s.slabs.push_back(slab);
            s.slabBytes += kSlabBytes;
            l.room = Room{static_cast<char*>(slab), static_cast<char*>(slab) + kSlabBytes};
        }
    }
    void* p = l.room.at;
    l.room.at += bytes;
    UNPOISON(p, bytes);
    return p;
}

}  // namespace

void* PoolAllocate(std::size_t size) {
    if (size > kPoolMaxBlock) return ::operator new(size);
    const std::size_t i = size == 0 ? 0 : (size - 1) / kGrain;
    Local& l = tLocal;
    if (FreeBlock* b = l.lists[i]) {
        UNPOISON(b, (i + 1) * kGrain);
        l.lists[i] = b->next;
        return b;
    }
    return Refill(l, i, (i + 1) * kGrain);
}

void PoolFree(void* p, std::size_t size) noexcept {
    if (p == nullptr) return;
    if (size > kPoolMaxBlock) {
        ::operator delete(p, size);
        return;
    }
    const std::size_t i = size == 0 ? 0 : (size - 1) / kGrain;
    auto* b = static_cast<FreeBlock*>(p);
    Local& l = tLocal;
    if (l.handedOver) {
        Shared& s = TheShared();
        std::lock_guard lock(s.mu);
        b->next = s.lists[i];
        s.lists[i] = b;
        POISON(b, (i + 1) * kGrain);
        return;
    }
    if (!l.armed) Arm(l);
    b->next = l.lists[i];
    l.lists[i] = b;
    POISON(b, (i + 1) * kGrain);
}

std::size_t PoolSlabBytes() {
    Shared& s = TheShared();
    std::lock_guard lock(s.mu);
    return s.slabBytes;
}

}  // namespace zevo::fb2::detail
