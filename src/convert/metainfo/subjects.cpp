// Subjects, keywords and the ISBN.
#include <unordered_set>

#include "common/strings.h"
#include "convert/metainfo/metainfo.h"

namespace zevo::convert::metainfo {

namespace {

bool IsKeywordSeparator(char c) { return c == ',' || c == ';'; }

// Calls fn with every trimmed, non-blank piece of a keywords text, in order. The
// separators are ASCII, so cutting at bytes never splits a character.
template <typename Fn>
void ForEachKeyword(std::string_view text, Fn&& fn) {
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && IsKeywordSeparator(text[i])) ++i;
        std::size_t start = i;
        while (i < text.size() && !IsKeywordSeparator(text[i])) ++i;
        std::string_view piece = common::TrimSpace(text.substr(start, i - start));
        if (!piece.empty()) fn(piece);
    }
}

// Texts already taken, compared after lower-casing.
class Seen {
public:
    // True the first time a text (ignoring case) is offered.
    bool Add(std::string_view text) { return set_.insert(common::ToLower(text)).second; }

private:
    std::unordered_set<std::string> set_;
};

}  // namespace

std::vector<Subject> Subjects(const fb2::List<fb2::GenreRef>& genres, const fb2::TextField* keywords) {
    std::vector<Subject> out;
    Seen seen;
    for (const fb2::GenreRef& g : genres) {
        std::string_view v = common::TrimSpace(g.Value);
        if (!v.empty() && seen.Add(v)) out.push_back({std::string(v), std::string(kSubjectGenre)});
    }
    if (keywords) {
        ForEachKeyword(keywords->Value, [&](std::string_view k) {
            if (seen.Add(k)) out.push_back({std::string(k), std::string(kSubjectKeyword)});
        });
    }
    return out;
}

std::vector<Subject> Subjects(const fb2::List<fb2::GenreRef>& genres, const std::optional<fb2::TextField>& keywords) {
    return Subjects(genres, keywords ? &*keywords : nullptr);
}

std::vector<std::string> Keywords(const fb2::TextField* keywords) {
    std::vector<std::string> out;
    if (!keywords) return out;
    Seen seen;
    ForEachKeyword(keywords->Value, [&](std::string_view k) {
        if (seen.Add(k)) out.emplace_back(k);
    });
    return out;
}

std::vector<std::string> Keywords(const std::optional<fb2::TextField>& keywords) {
    return Keywords(keywords ? &*keywords : nullptr);
}

common::Result<common::NormalizedISBN> ISBN(const fb2::PublishInfo* publishInfo) {
    if (!publishInfo || !publishInfo->ISBN) return common::NormalizedISBN{};
    return common::NormalizeISBN(publishInfo->ISBN->Value);
}

common::Result<common::NormalizedISBN> ISBN(const std::optional<fb2::PublishInfo>& publishInfo) {
    return ISBN(publishInfo ? &*publishInfo : nullptr);
}

}  // namespace zevo::convert::metainfo
