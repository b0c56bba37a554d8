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

#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "fb2/indexes.h"

namespace zevo::convert::epub {

// True for a valid XML name of the restricted form above.
bool IsPlainXMLName(std::string_view id);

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
