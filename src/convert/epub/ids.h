// Ids and references as the XHTML documents of a package write them.
//
// Every id written is a valid XML name (ASCII letters, digits, "-", "." and "_",
// starting with a letter or "_") and unique in its document. Book ids that are no
// such name, or that look like an id the writer makes itself (page markers "page%d",
// Kobo spans "kobo.%d.%d", footnote references "ref-%s-%d", the Kobo wrappers), are
// written under a mapped name; the mapping is made once per id, so an element's id
// and every link to it agree. Mapped names never equal a book id or another mapped
// name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "fb2/indexes.h"

namespace zevo::convert::epub {

// True for a valid XML name of the restricted form above.
bool IsPlainXMLName(std::string_view id);
// True for an id of the Kobo span form "kobo.<paragraph>.<sentence>". No book id is
// written under such a name, so a rendered one is always a span of the writer's.
bool IsKoboSpanID(std::string_view id);

class IDMap {
public:
    IDMap() = default;
    // bookIDs (may be null) are the ids of the book, which mapped names avoid.
    explicit IDMap(const fb2::IDIndex* bookIDs) : book_(bookIDs) {}

    // The id under which the book's id is written (and linked to).
    std::string Book(std::string_view id);
    // The id under which an id the writer made from book text (a footnote reference
    // id) is written: unchanged when it is a valid name, else mapped.
    std::string Generated(std::string_view id);
    // Records an id the writer generated, so that no mapping takes it.
    void Reserve(std::string_view id) { reserved_.emplace(id); }
    // Whether id is a book id, a mapped name or a reserved id.
    bool Taken(std::string_view id) const;

private:
    std::string Map(std::string_view id);

    const fb2::IDIndex* book_ = nullptr;
    std::unordered_map<std::string, std::string> memo_;
    std::unordered_set<std::string> mapped_;
    std::unordered_set<std::string> reserved_;
};

// Ids, each once, in the order they were first added, their texts side by side in one
// store and searched through an open-addressing index of positions: about sixteen bytes
// beside each text where a set of strings takes a node and a string each, which matters
// on Kobo books, whose chapters render an id for nearly every sentence.
class IDList {
public:
    // Adds id unless it is there: its position, and whether it was added now.
    std::pair<std::uint32_t, bool> Insert(std::string_view id);
    // The position of id, or kNone.
    static constexpr std::uint32_t kNone = 0xFFFFFFFF;
    std::uint32_t Find(std::string_view id) const;
    bool Contains(std::string_view id) const { return Find(id) != kNone; }
    // The id at a position (positions count from 0 in the order of adding).
    std::string_view operator[](std::uint32_t pos) const {
        const std::uint32_t begin = pos == 0 ? 0 : ends_[pos - 1];
        return std::string_view(text_).substr(begin, ends_[pos] - begin);
    }
    std::string_view At(std::uint32_t pos) const { return (*this)[pos]; }
    std::size_t size() const { return ends_.size(); }
    bool empty() const { return ends_.empty(); }
    // Makes room for ids more ids of bytes bytes in all, so that a list of known size
    // is made without growing (and copying itself) on the way.
    void Reserve(std::size_t ids, std::size_t bytes);
    // Lets everything go, the memory too.
    void Release();

    using Iterator = fb2::PositionIterator<IDList, std::string_view, std::uint32_t>;
    Iterator begin() const { return {this, 0}; }
    Iterator end() const { return {this, static_cast<std::uint32_t>(ends_.size())}; }

private:
    // A slot of the index: 32 bits of the id's hash above its position plus one; 0 for
    // an empty slot. The table is kept at most three quarters full.
    using Slot = std::uint64_t;
    static std::uint32_t Hash(std::string_view id);
    void Grow();
    void Grow(std::size_t size);  // to size slots (a power of two)

    std::string text_;                 // the ids one after another
    std::vector<std::uint32_t> ends_;  // where each ends in text_
    std::vector<Slot> slots_;          // a power of two long
};

// A text made into a valid name: invalid characters become "_", and "_" goes in front
// when it does not start with a letter or "_". Used for ids built from book texts
// (footnote body names).
std::string SanitizeName(std::string_view s);

// An href that a link writes as it stands in the book, made a valid URL reference:
// spaces, controls, the characters "\"<>\\^`{|}", a "%" that starts no escape, a
// second "#" and brackets outside the host are percent-encoded. Everything else,
// characters beyond ASCII included, stays.
std::string EncodeURLReference(std::string_view href);

// Whether href starts with a URL scheme ("http:", "mailto:", ...). A book link without
// one is relative to the book's own file and has no target inside a package.
bool HasURLScheme(std::string_view href);

// The xml:lang value for a language of the book: the text when it is a valid
// language tag ("ru", "en-GB"), else its canonical form when it can be read as one,
// else "" (the attribute is then left out).
std::string XMLLang(std::string_view lang);

}  // namespace zevo::convert::epub
