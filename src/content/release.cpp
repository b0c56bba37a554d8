// Letting a prepared book's bodies go once its writer has read them.
#include "content/content.h"

#include "fb2/pool.h"

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace zevo::content {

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
#ifdef __GLIBC__
    // The bodies lie in small pieces all over the heap: their pages go back to the
    // system now rather than stay resident beside what the writer makes next.
    malloc_trim(0);
#endif
}

}  // namespace zevo::content
