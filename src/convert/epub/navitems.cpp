// The contents entries that the NCX and the navigation document list: one flat list in
// reading order, shaped into a tree by the configured contents type.
#include <unordered_set>

#include <fmt/format.h>

#include "common/strings.h"
#include "convert/epub/package_docs.h"

namespace zevo::convert::epub {

namespace {

// The entry of one section below a list's entries (and, depth first, its titled
// sub-sections'); an untitled one gives none, its titled sub-sections going under the
// titled sibling before it (titledSeen) or in its place.
void CollectSubSectionNavItem(std::vector<tocnav::Item>& out, const fb2::Section& sub, const std::string& file,
                              int level, bool& titledSeen, const IDToFileMap& idToFile, IDMap& ids) {
    std::string title = sub.Title ? sub.Title->AsTOCText("") : std::string();
    if (title.empty()) {
        CollectSectionNavItems(out, sub, file, titledSeen ? level + 1 : level, idToFile, ids);
        return;
    }
    tocnav::Item entry;
    entry.title = std::move(title);
    entry.level = level;
    std::string subFile = file;
    if (!sub.ID.empty()) {
        std::string id = ids.Book(sub.ID);
        entry.id = "navpoint-" + id;
        // A fragment only where a document renders the id (a split section sits in
        // its own file); otherwise the entry leads to the file.
        if (const std::string* found = idToFile.Find(id)) {
            subFile = *found;
            entry.href = subFile + "#" + id;
        }
    }
    if (entry.href.empty()) entry.href = subFile;
    out.push_back(std::move(entry));
    titledSeen = true;
    CollectSectionNavItems(out, sub, subFile, level + 1, idToFile, ids);
}

// The entries below a chapter: its section's sub-sections or its notes.
void CollectChapterNavItems(std::vector<tocnav::Item>& out, const ChapterData& ch, const std::string& file, int level,
                            const IDToFileMap& idToFile, IDMap& ids) {
    bool titledSeen = false;
    ForEachSubSection(ch, [&](const fb2::Section& sub) {
        CollectSubSectionNavItem(out, sub, file, level, titledSeen, idToFile, ids);
    });
}

}  // namespace

void CollectSectionNavItems(std::vector<tocnav::Item>& out, const fb2::Section& section, const std::string& file,
                            int level, const IDToFileMap& idToFile, IDMap& ids) {
    bool titledSeen = false;
    for (const fb2::FlowItem& item : section.Content) {
        if (item.Kind != fb2::kFlowSection || !item.Section) continue;
        CollectSubSectionNavItem(out, *item.Section, file, level, titledSeen, idToFile, ids);
    }
}

namespace {

// The sections below section, all of them: as many entries as it can give at most.
std::size_t CountSubSections(const fb2::Section& section) {
    std::size_t n = 0;
    for (const fb2::FlowItem& item : section.Content)
        if (item.Kind == fb2::kFlowSection && item.Section) n += 1 + CountSubSections(*item.Section);
    return n;
}

}  // namespace

std::vector<tocnav::Item> CollectNCXNavItems(const content::Content& c, const std::vector<ChapterData>& chapters,
                                             const IDToFileMap& idToFile, IDMap& ids) {
    std::vector<tocnav::Item> items;
    {
        // Sized once: a book of very many chapters would hold the list twice over while
        // it doubles.
        std::size_t most = 1;
        for (const ChapterData& ch : chapters) {
            most += ch.IncludeInTOC ? 1 : 0;
            ForEachSubSection(ch, [&most](const fb2::Section& sub) { most += 1 + CountSubSections(sub); });
        }
        items.reserve(most);
    }
    for (const ChapterData& ch : chapters) {
        const std::string file(ChapterFile(ch.Filename));
        if (ch.IncludeInTOC) {
            tocnav::Item entry;
            entry.id = ch.ID;
            entry.title = common::TrimSpace(ch.Title).empty() ? std::string("Untitled") : ch.Title;
            entry.href = ChapterHref(ch);
            entry.level = 1;
            items.push_back(std::move(entry));
            CollectChapterNavItems(items, ch, file, 2, idToFile, ids);
        } else {
            CollectChapterNavItems(items, ch, file, 1, idToFile, ids);
        }
    }
    // A contents list is never empty: the start of the text stands in.
    if (items.empty()) {
        if (const ChapterData* start = FirstTextChapter(chapters)) {
            tocnav::Item entry;
            entry.id = start->ID;
            std::string_view title = common::TrimSpace(c.Book->Description.TitleInfo.BookTitle.Value);
            entry.title = title.empty() ? std::string("Start") : std::string(title);
            entry.href = ChapterHref(*start);
            entry.level = 1;
            items.push_back(std::move(entry));
        }
    }
    // Every entry's id is used as an XML id: unique, so the second of two equal ids
    // takes a suffix.
    std::unordered_set<std::string> used;
    for (tocnav::Item& item : items) {
        if (item.id.empty()) continue;
        std::string id = item.id;
        for (int n = 1; !used.insert(id).second; ++n) id = fmt::format("{}-{}", item.id, n);
        item.id = std::move(id);
    }
    return items;
}

int TOCNavDepth(const std::vector<tocnav::Node>& nodes) {
    int depth = 0;
    for (const tocnav::Node& n : nodes) depth = std::max(depth, 1 + TOCNavDepth(n.children));
    return depth;
}

}  // namespace zevo::convert::epub
