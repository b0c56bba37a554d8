// Storage for the model's records: blocks of one size carved from 64 KiB slabs, with
// a free list for each size (a multiple of 8 bytes, up to 256). A book holds millions
// of small records; malloc gives each one a header and rounds it up to 16 bytes, which
// on a book dense in notes or sections is a fifth of the model. A freed block goes
// back to the list of its size and the next record of that size takes it. A slab
// stays until TrimRecordPool finds every block of it free and gives it back.
//
// Each thread keeps lists and a slab of its own, so making and dropping records takes
// no lock. A thread that ends hands both to a shared store, from which other threads
// take them before they carve a new slab. Any thread may free a block another made.
//
// Under AddressSanitizer free and uncarved blocks are poisoned, so a record used after
// it was dropped is still reported.
#pragma once

#include <cstddef>

namespace zevo::fb2::detail {

// The largest block the pool serves; larger requests go to operator new.
inline constexpr std::size_t kPoolMaxBlock = 256;

// A block of at least size bytes, aligned to 8.
void* PoolAllocate(std::size_t size);
// Gives back a block from PoolAllocate with the same size.
void PoolFree(void* p, std::size_t size) noexcept;

// The bytes of the slabs held now (carved and not given back).
std::size_t PoolSlabBytes();

}  // namespace zevo::fb2::detail

namespace zevo::fb2 {

// Gives back to the allocator the slabs of which every block is free, keeping up to
// keepBytes of them for the records to come, and returns the bytes given back. Only
// blocks on the calling thread's lists and in the shared store count as free: a block
// another running thread holds on its own lists keeps its slab. Called where a book
// has let go of many records at once (its bodies, or the whole book), never on the
// way: walking the lists costs a pass over every free block.
std::size_t TrimRecordPool(std::size_t keepBytes = 0);

// The bytes of the blocks the calling thread gave back since its last TrimRecordPool
// (or since it started): what a caller letting records go a part at a time weighs
// before it pays for a trim.
std::size_t RecordPoolFreedSinceTrim();

// While one is open on a thread, the blocks the thread gives back are set aside: none is
// served again before the next TrimRecordPool, which gives back the slabs they leave
// wholly free and serves the rest from then on. Opened where a book lets its records go
// a part at a time while a writer makes its own: the blocks of those records would
// otherwise be taken one by one by what the writer makes meanwhile, and keep every slab
// of the book partly held. Scopes nest; the blocks wait for a trim whether or not their
// scope is still open.
class RecordPoolSetAside {
public:
    RecordPoolSetAside();
    ~RecordPoolSetAside();
    RecordPoolSetAside(const RecordPoolSetAside&) = delete;
    RecordPoolSetAside& operator=(const RecordPoolSetAside&) = delete;
};

}  // namespace zevo::fb2
