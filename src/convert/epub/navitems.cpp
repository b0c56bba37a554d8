// The contents entries that the NCX and the navigation document list: one flat list in
// reading order, shaped into a tree by the configured contents type.
#include <functional>

#include <fmt/format.h>

#include "common/strings.h"
#include "convert/epub/package_docs.h"

namespace zevo::convert::epub {

namespace {

// Hands each entry on to the caller.
using ItemSink = const std::function<void(tocnav::Item&)>&;

void CollectSectionNavItems(ItemSink out, const fb2::Section& section, std::string_view file, int level,
                            const IDToFileMap& idToFile, IDMap& ids);

// The entry of one section below a list's entries (and, depth first, its titled
// sub-sections'); an untitled one gives none, its titled sub-sections going under the
// titled sibling before it (titledSeen) or in its place.
void CollectSubSectionNavItem(ItemSink out, const fb2::Section& sub, std::string_view file, int level,
                              bool& titledSeen, const IDToFileMap& idToFile, IDMap& ids) {
    std::string title = sub.Title ? sub.Title->AsTOCText("") : std::string();
    if (title.empty()) {
        CollectSectionNavItems(out, sub, file, titledSeen ? level + 1 : level, idToFile, ids);
        return;
    }
    tocnav::Item entry;
    entry.title = std::move(title);
    entry.level = level;
    std::string_view subFile = file;
    if (!sub.ID.empty()) {
        std::string id = ids.Book(sub.ID);
        entry.id = "navpoint-" + id;
        // A fragment only where a document renders the id (a split section sits in
        // its own file); otherwise the entry leads to the file.
        if (const std::optional<std::string_view> found = idToFile.Find(id)) {
            subFile = *found;
            entry.href.reserve(subFile.size() + 1 + id.size());
            entry.href.append(subFile).append(1, '#').append(id);
        }
    }
    if (entry.href.empty()) entry.href = subFile;
    out(entry);
    titledSeen = true;
    CollectSectionNavItems(out, sub, subFile, level + 1, idToFile, ids);
}

void CollectSectionNavItems(ItemSink out, const fb2::Section& section, std::string_view file, int level,
                            const IDToFileMap& idToFile, IDMap& ids) {
    bool titledSeen = false;
    for (const fb2::FlowItem& item : section.Content) {
        if (item.Kind != fb2::kFlowSection || !item.Section()) continue;
        CollectSubSectionNavItem(out, *item.Section(), file, level, titledSeen, idToFile, ids);
    }
}

// The entries below a chapter: its section's sub-sections or its notes.
void CollectChapterNavItems(ItemSink out, const ChapterData& ch, const std::string& file, int level,
                            const IDToFileMap& idToFile, IDMap& ids) {
    bool titledSeen = false;
    ForEachSubSection(ch, [&](const fb2::Section& sub) {
        CollectSubSectionNavItem(out, sub, file, level, titledSeen, idToFile, ids);
    });
}

}  // namespace

void ForEachNCXNavItem(const content::Content& c, const std::vector<ChapterData>& chapters,
                       const IDToFileMap& idToFile, IDMap& ids, const std::function<void(tocnav::Item&)>& visit) {
    // Every entry's id is used as an XML id: unique, so the second of two equal ids
    // takes a suffix.
    IDList used;
    {
        // Room for the chapters' own entries at once (a book of very many chapters would
        // otherwise grow the list by doubling, holding it twice while it copies).
        std::size_t count = 0, bytes = 0;
        for (const ChapterData& ch : chapters) {
            if (!ch.IncludeInTOC) continue;
            ++count;
            bytes += ch.ID().size();
        }
        used.Reserve(count, bytes);
    }
    bool any = false;
    auto out = [&](tocnav::Item& item) {
        any = true;
        if (!item.id.empty() && !used.Insert(item.id).second) {
            std::string id;
            for (int n = 1;; ++n) {
                id = fmt::format("{}-{}", item.id, n);
                if (used.Insert(id).second) break;
            }
            item.id = std::move(id);
        }
        visit(item);
    };
    std::string file;
    for (const ChapterData& ch : chapters) {
        file.assign(ChapterFile(ch.Filename()));
        if (ch.IncludeInTOC) {
            tocnav::Item entry;
            entry.id = ch.ID();
            entry.title = common::TrimSpace(ch.Title()).empty() ? std::string("Untitled") : std::string(ch.Title());
            entry.href = ChapterHref(ch);
            entry.level = 1;
            out(entry);
            CollectChapterNavItems(out, ch, file, 2, idToFile, ids);
        } else {
            CollectChapterNavItems(out, ch, file, 1, idToFile, ids);
        }
    }
    // A contents list is never empty: the start of the text stands in.
    if (!any) {
        if (const ChapterData* start = FirstTextChapter(chapters)) {
            tocnav::Item entry;
            entry.id = start->ID();
            std::string_view title = common::TrimSpace(c.Book->Description.TitleInfo.BookTitle.Value);
            entry.title = title.empty() ? std::string("Start") : std::string(title);
            entry.href = ChapterHref(*start);
            entry.level = 1;
            out(entry);
        }
    }
}

std::vector<tocnav::Item> CollectNCXNavItems(const content::Content& c, const std::vector<ChapterData>& chapters,
                                             const IDToFileMap& idToFile, IDMap& ids) {
    std::vector<tocnav::Item> items;
    ForEachNCXNavItem(c, chapters, idToFile, ids, [&items](tocnav::Item& item) { items.push_back(std::move(item)); });
    return items;
}

}  // namespace zevo::convert::epub
