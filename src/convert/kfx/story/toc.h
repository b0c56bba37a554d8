// The contents of a KFX book as the storyline builds it: one entry per body title,
// titled section and footnote body, nested entries below their parent.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zevo::convert::kfx::story {

// One contents entry.
struct TOCEntry {
    std::string ID;           // "a-" and the section name for body titles and footnote bodies, else the FB2 id
    std::string Title;
    std::int64_t FirstEID = 0;
    bool IncludeInTOC = false;
    std::vector<TOCEntry> Children;
};

// The contents kept compact once each entry and all below it are done: the entries in
// reading order, a parent before its children, each with its depth, and every id and
// title one after another in one text. A book of a hundred thousand sections has as many
// entries, each a few dozen bytes here where a TOCEntry takes over a hundred.
class Contents {
public:
    struct Line {
        std::string_view ID;
        std::string_view Title;
        std::int64_t FirstEID = 0;
        bool IncludeInTOC = false;
        std::uint32_t Depth = 0;  // 0 for an entry at the top
    };

    Contents() = default;
    explicit Contents(const std::vector<TOCEntry>& entries) {
        for (const TOCEntry& e : entries) Append(e);
    }
    // Appends an entry at the top and everything below it.
    void Append(const TOCEntry& entry) { append(entry, 0); }

    std::size_t size() const { return lines_.size(); }
    bool empty() const { return lines_.empty(); }
    Line operator[](std::size_t i) const;
    // The entries as the tree they were appended from.
    std::vector<TOCEntry> Tree() const;

private:
    void append(const TOCEntry& entry, std::uint32_t depth);
    struct Record {
        std::int64_t FirstEID = 0;
        std::uint32_t IDEnd = 0;     // of its id in texts_; its title follows up to TitleEnd
        std::uint32_t TitleEnd = 0;
        std::uint32_t Depth : 31 = 0;
        std::uint32_t IncludeInTOC : 1 = 0;
    };
    std::string texts_;
    std::vector<Record> lines_;
};

}  // namespace zevo::convert::kfx::story
