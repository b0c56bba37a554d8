// Letting a prepared book's bodies go once its writer has read them.
#include "content/content.h"

#include "common/heap.h"
#include "fb2/pool.h"

namespace zevo::content {

namespace {

// How much a part-by-part release lets go before the pool's free slabs are handed
// back: a trim walks every free block, so not at every part; a few megabytes at a time
// keep what the writer makes next within the slabs given back.
constexpr std::size_t kTrimAfterBytes = std::size_t{4} << 20;

}  // namespace

void Content::ReleaseBodyPart(BodyPart part) {
    if (Book == nullptr || part.Body >= Book->Bodies.size()) return;
    fb2::Body& body = Book->Bodies[part.Body];
    // The writer goes on making its own records (the PDF blocks' texts come from the
    // pool too): the blocks let go here wait for the trim, so that they leave their slabs
    // wholly free for it rather than scattered with the writer's records.
    const fb2::RecordPoolSetAside aside;
    if (part.Section == BodyPart::kBodyHead) {
        body.Image.reset();
        body.Title.reset();
        body.Epigraphs = {};
    } else {
        if (part.Section >= body.Sections.size()) return;
        // The record itself goes too, not only what it holds: the records of a section lie
        // together in the pool, and a slab keeping one record of them is not given back.
        static const fb2::Ptr<fb2::Section>* const released = new fb2::Ptr<fb2::Section>(fb2::MakePtr<fb2::Section>());
        body.Sections.Replace(part.Section, *released);
    }
    // The slabs given back lie among the heap's other blocks: their pages go back to the
    // system too, rather than stay resident until the heap reuses them.
    if (fb2::RecordPoolFreedSinceTrim() >= kTrimAfterBytes && fb2::TrimRecordPool() > 0) common::TrimHeap();
}

void Content::ReleaseBodies() {
    if (Book != nullptr) {
        for (fb2::Body& body : Book->Bodies) {
            body.Image.reset();
            body.Title.reset();
            body.Epigraphs = {};
            body.Sections = {};
        }
        Book->Binaries = {};
    }
    IDsIndex = fb2::IDIndex();
    // The records' slabs left wholly free go back to the allocator, which hands them
    // to what the writer makes next.
    fb2::TrimRecordPool();
    // The bodies lie in small pieces all over the heap: their pages go back to the
    // system now rather than stay resident beside what the writer makes next.
    common::TrimHeap();
}

}  // namespace zevo::content
