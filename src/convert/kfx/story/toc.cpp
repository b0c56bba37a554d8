/*
 * Flattens a tree of contents entries into records over one shared text and rebuilds the tree from
 * their depths. A record stores where its id and title end, so an entry starts where the one
 * before it stops. Text and records must therefore grow in step.
 */
#include "convert/kfx/story/toc.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace zevo::convert::kfx::story {

void Contents::append(const TOCEntry& entry, std::uint32_t depth) {
    // Checked before anything is stored, so the ends fit 32 bits and the depth its 31-bit field.
    if (texts_.size() + entry.ID.size() + entry.Title.size() > std::numeric_limits<std::uint32_t>::max() ||
        depth > (std::uint32_t{1} << 30))
        throw std::length_error("contents: too large");
    texts_ += entry.ID;
    const auto idEnd = std::uint32_t(texts_.size());
    texts_ += entry.Title;
    lines_.push_back(Record{entry.FirstEID, idEnd, std::uint32_t(texts_.size()), depth, entry.IncludeInTOC ? 1u : 0u});
    for (const TOCEntry& child : entry.Children) append(child, depth + 1);
}

// The views point into texts_ and hold until the next append; i must be below size().
Contents::Line Contents::operator[](std::size_t i) const {
    const Record& r = lines_[i];
    const std::uint32_t from = i == 0 ? 0 : lines_[i - 1].TitleEnd;
    const std::string_view texts(texts_);
    return Line{texts.substr(from, r.IDEnd - from), texts.substr(r.IDEnd, r.TitleEnd - r.IDEnd), r.FirstEID,
                r.IncludeInTOC != 0, r.Depth};
}

std::vector<TOCEntry> Contents::Tree() const {
    std::vector<TOCEntry> top;
    // The open entries from the top down: each the last child of the one before.
    std::vector<std::vector<TOCEntry>*> open{&top};
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        const Line line = (*this)[i];
        // Deeper levels are dropped first because the push below may move the siblings and the
        // Children those pointers lead to. Depths 0, 1, 1 put the third entry beside the second.
        open.resize(std::min<std::size_t>(open.size(), line.Depth + 1));
        std::vector<TOCEntry>& siblings = *open.back();
        siblings.push_back(
            TOCEntry{std::string(line.ID), std::string(line.Title), line.FirstEID, line.IncludeInTOC, {}});
        open.push_back(&siblings.back().Children);
    }
    return top;
}

}  // namespace zevo::convert::kfx::story
