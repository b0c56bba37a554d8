// Keeping only the prepared images that something refers to, and dropping the
// binaries of omitted covers.
#include <algorithm>
#include <set>
#include <unordered_set>
#include <vector>

#include "content/normalize.h"

namespace zevo::content {

namespace {
namespace log = utils::log;
}  // namespace

BookImages FilterReferencedImages(const fb2::FictionBook& book, const BookImages& allImages,
                                       const fb2::ReverseLinkIndex& links, std::string_view coverID,
                                       const utils::log::Logger& logger) {
    std::set<std::string, std::less<>> referenced;
    if (!book.NotFoundImageID.empty() && allImages.contains(book.NotFoundImageID))
        referenced.insert(book.NotFoundImageID);
    for (const auto& [pos, id] : book.VignetteIDs)
        if (allImages.contains(id)) referenced.insert(id);
    if (!coverID.empty()) referenced.emplace(coverID);
    for (const auto& [key, refs] : links) {
        bool shown = std::any_of(refs.begin(), refs.end(), [](const fb2::ElementRef& r) {
            return r.Type == fb2::kRefCoverpage || r.Type == fb2::kRefBlockImage || r.Type == fb2::kRefInlineImage;
        });
        if (shown) referenced.insert(key);
    }

    BookImages out;
    out.reserve(referenced.size());
    for (const std::string& id : referenced) {
        auto it = allImages.find(id);
        if (it == allImages.end()) {
            logger.Debug("Referenced image not found in prepared images", {log::String("id", id)});
            continue;
        }
        out.emplace(id, it->second);
    }
    logger.Debug("Filtered images index", {log::Int("total", static_cast<std::int64_t>(allImages.size())),
                                           log::Int("referenced", static_cast<std::int64_t>(out.size()))});

    std::vector<const BookImages::value_type*> excluded;
    for (const auto& entry : allImages)
        if (!out.contains(entry.first)) excluded.push_back(&entry);
    std::sort(excluded.begin(), excluded.end(), [](auto* a, auto* b) { return a->first < b->first; });
    for (const auto* e : excluded)
        logger.Warn("Excluding unreferenced image",
                    {log::String("id", e->first), log::String("type", e->second ? e->second->MimeType : "")});
    return out;
}

void RemoveOmittedCovers(fb2::FictionBook& book, const std::unordered_set<std::string>& omittedIDs,
                         const fb2::ReverseLinkIndex& links, fb2::IDIndex& ids) {
    if (omittedIDs.empty()) return;
    std::unordered_set<const fb2::BinaryObject*> removed;
    for (const fb2::BinaryObject& b : book.Binaries)
        if (omittedIDs.contains(b.ID) && !links.contains(b.ID)) removed.insert(&b);
    if (removed.empty()) return;
    // Entries first, while the records they point at are still alive. An id entry of
    // a binary names the last binary with that id, and binaries of one id are removed
    // alike: the entries to drop are the binary entries of the removed ids.
    std::unordered_set<std::string_view> removedIDs;
    for (const fb2::BinaryObject* b : removed) removedIDs.insert(b->ID);
    ids.erase_if([&](const fb2::IDIndex::Entry& e) { return e.Type == fb2::kRefBinary && removedIDs.contains(e.ID); });
    for (auto it = book.Binaries.begin(); it != book.Binaries.end();) {
        if (removed.contains(&*it)) {
            it = book.Binaries.erase(it);
        } else {
            ++it;
        }
    }
}

}  // namespace zevo::content
