#include "fb2/pool.h"

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <new>
#include <utility>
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

// What threads that ended left behind, and the slabs themselves (kept reachable while
// they are held, so leak checkers see the records in them as held).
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
    std::size_t freed = 0;    // bytes given back on this thread since its last trim
    int settingAside = 0;     // the RecordPoolSetAside scopes open on the thread
    FreeBlock* aside[kSizes] = {};  // the blocks given back in them: served after the next trim
};

thread_local Local tLocal;

// The next block of a free list (blocks on a list are poisoned).
FreeBlock* NextOf(FreeBlock* b) {
    UNPOISON(b, sizeof(FreeBlock));
    FreeBlock* next = b->next;
    POISON(b, sizeof(FreeBlock));
    return next;
}

void SetNext(FreeBlock* b, FreeBlock* next) {
    UNPOISON(b, sizeof(FreeBlock));
    b->next = next;
    POISON(b, sizeof(FreeBlock));
}

// Puts the blocks set aside in class i back on the thread's list.
void Unset(Local& l, std::size_t i) {
    FreeBlock* b = std::exchange(l.aside[i], nullptr);
    if (b == nullptr) return;
    FreeBlock* last = b;
    while (FreeBlock* next = NextOf(last)) last = next;
    SetNext(last, l.lists[i]);
    l.lists[i] = b;
}

void HandOver(Local& l) {
    Shared& s = TheShared();
    std::lock_guard lock(s.mu);
    for (std::size_t i = 0; i < kSizes; ++i) {
        Unset(l, i);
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
    l.freed += (i + 1) * kGrain;
    FreeBlock*& list = l.settingAside > 0 ? l.aside[i] : l.lists[i];
    b->next = list;
    list = b;
    POISON(b, (i + 1) * kGrain);
}

namespace {

// The slabs in address order, the free bytes counted in each, and the free blocks
// taken off their lists, chained by slab and size. One walk of the lists both counts
// the blocks and sorts them: a walk is a chain of cache misses, a few million links
// on a large book.
class SlabCensus {
public:
    explicit SlabCensus(std::vector<void*>& slabs) : slabs_(slabs) {
        std::sort(slabs_.begin(), slabs_.end(),
                  [](void* a, void* b) { return reinterpret_cast<std::uintptr_t>(a) < reinterpret_cast<std::uintptr_t>(b); });
        starts_.reserve(slabs_.size());
        for (void* slab : slabs_) starts_.push_back(reinterpret_cast<std::uintptr_t>(slab));
        free_.assign(slabs_.size(), 0);
        chains_.assign(slabs_.size() * kSizes, Chain{});
    }

    // The index of the slab holding p: the last one starting at or before it (a
    // search without branches to mispredict, as it runs for every free block).
    std::size_t SlabOf(const void* p) const {
        const auto at = reinterpret_cast<std::uintptr_t>(p);
        const std::uintptr_t* base = starts_.data();
        for (std::size_t n = starts_.size(); n > 1;) {
            const std::size_t half = n / 2;
            base = base[half] <= at ? base + half : base;
            n -= half;
        }
        return static_cast<std::size_t>(base - starts_.data());
    }

    // Takes the blocks of a list of size class i into their slabs' chains.
    void Take(FreeBlock* b, std::size_t i) {
        const std::size_t bytes = (i + 1) * kGrain;
        while (b != nullptr) {
            FreeBlock* next = NextOf(b);
            const std::size_t k = SlabOf(b);
            free_[k] += bytes;
            Chain& c = chains_[k * kSizes + i];
            SetNext(b, c.head);
            if (c.head == nullptr) c.tail = b;
            c.head = b;
            b = next;
        }
    }
    void CountRoom(const Room& r) {
        if (r.at != r.end) free_[SlabOf(r.at)] += static_cast<std::size_t>(r.end - r.at);
    }

    // Marks the wholly free slabs to be given back, all but the first keep of them;
    // returns how many are marked.
    std::size_t MarkFree(std::size_t keep) {
        gone_.assign(slabs_.size(), false);
        std::size_t marked = 0;
        for (std::size_t k = 0; k < slabs_.size(); ++k) {
            if (free_[k] != kSlabBytes) continue;
            if (keep > 0) {
                --keep;
                continue;
            }
            gone_[k] = true;
            ++marked;
        }
        return marked;
    }

    bool Gone(const void* p) const { return gone_[SlabOf(p)]; }

    // The free list of size class i: the chains of the slabs that stay, in slab order.
    FreeBlock* Kept(std::size_t i) const {
        FreeBlock* head = nullptr;
        for (std::size_t k = slabs_.size(); k-- > 0;) {
            const Chain& c = chains_[k * kSizes + i];
            if (c.head == nullptr || gone_[k]) continue;
            SetNext(c.tail, head);
            head = c.head;
        }
        return head;
    }

    // Frees the marked slabs and drops them from the list of slabs.
    void Release() {
        std::size_t kept = 0;
        for (std::size_t k = 0; k < slabs_.size(); ++k) {
            if (gone_[k]) {
                UNPOISON(slabs_[k], kSlabBytes);
                ::operator delete(slabs_[k], kSlabBytes);
            } else {
                slabs_[kept++] = slabs_[k];
            }
        }
        slabs_.resize(kept);
    }

private:
    struct Chain {
        FreeBlock* head = nullptr;
        FreeBlock* tail = nullptr;
    };

    std::vector<void*>& slabs_;
    std::vector<std::uintptr_t> starts_;  // the slabs' addresses, in order
    std::vector<std::size_t> free_;
    std::vector<Chain> chains_;  // kSizes a slab
    std::vector<bool> gone_;
};

}  // namespace

std::size_t PoolSlabBytes() {
    Shared& s = TheShared();
    std::lock_guard lock(s.mu);
    return s.slabBytes;
}

}  // namespace zevo::fb2::detail

namespace zevo::fb2 {

std::size_t TrimRecordPool(std::size_t keepBytes) {
    using namespace detail;
    Local& l = tLocal;
    Shared& s = TheShared();
    if (!l.armed && !l.handedOver) Arm(l);  // the blocks that stay may come to its lists
    l.freed = 0;
    std::lock_guard lock(s.mu);
    if (s.slabs.empty()) return 0;

    // A slab is wholly free when its free blocks and its uncarved room fill it. What
    // another running thread holds on its lists is not seen, so its slab stays. The
    // blocks that stay go back to the calling thread's lists (to the shared ones once
    // its own were handed over), as a refill would take them there anyway.
    SlabCensus census(s.slabs);
    for (std::size_t i = 0; i < kSizes; ++i) {
        census.Take(std::exchange(l.lists[i], nullptr), i);
        census.Take(std::exchange(l.aside[i], nullptr), i);
        census.Take(std::exchange(s.lists[i], nullptr), i);
    }
    census.CountRoom(l.room);
    for (const Room& r : s.rooms) census.CountRoom(r);

    const std::size_t marked = census.MarkFree(keepBytes / kSlabBytes);
    FreeBlock** lists = l.handedOver ? s.lists : l.lists;
    for (std::size_t i = 0; i < kSizes; ++i) lists[i] = census.Kept(i);
    if (marked == 0) return 0;
    if (l.room.at != l.room.end && census.Gone(l.room.at)) l.room = {};
    std::erase_if(s.rooms, [&](const Room& r) { return r.at == r.end || census.Gone(r.at); });
    census.Release();
    s.slabBytes -= marked * kSlabBytes;
    return marked * kSlabBytes;
}

std::size_t RecordPoolFreedSinceTrim() { return detail::tLocal.freed; }

RecordPoolSetAside::RecordPoolSetAside() { ++detail::tLocal.settingAside; }

RecordPoolSetAside::~RecordPoolSetAside() { --detail::tLocal.settingAside; }

}  // namespace zevo::fb2
