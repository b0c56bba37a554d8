// The metadata rules shared by every writer: how an author or translator is named,
// the publication date in its two forms, the subject and keyword lists and the ISBN.
// The EPUB package document, the KFX book metadata, the PDF document information and
// the Markdown front matter all go through these functions, so one book yields the
// same metadata in every output format.
//
// Everything here is pure: the functions read the model and the configuration, change
// nothing and log nothing. Errors are never fatal; the callers log them and either use
// the fallback (names) or leave the item out (dates, ISBN).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/enums.h"
#include "common/error.h"
#include "common/identifiers.h"
#include "config/model.h"
#include "fb2/model.h"
#include "tmpl/template.h"

namespace zevo::convert::metainfo {

// ---- person names ----

// A name together with the creator-name template's failure, if any. A failed template
// still yields a usable name (the default person name, transliterated when
// configured): callers log the error and use the name.
struct PersonNameResult {
    std::string name;
    std::optional<common::Error> error;
};

// The configuration key the creator-name template is expanded under.
inline constexpr std::string_view kCreatorNameField = "creator_name_template";

// Names people of one book for one output format, parsing the creator-name template
// once for every person named. The template applies when a configuration and a book
// are given and the template text is not blank; transliteration applies when a
// configuration is given and asks for it. Keeps a pointer to the book: the namer must
// not outlive it.
class PersonNamer {
public:
    PersonNamer(const fb2::FictionBook* book, const config::MetainformationConfig* cfg, common::OutputFmt format);

    // The name of person at position index (from 0) of the list the caller walks (the
    // authors, or the translators). No person gives an empty name without error.
    //  1. With the template: its expansion, trimmed; on failure the error is kept.
    //  2. When that gives nothing (no template, a blank expansion or a failure):
    //     DefaultPersonName.
    //  3. Transliterated when configured, then trimmed.
    PersonNameResult Name(std::int64_t index, const fb2::Author* person) const;

private:
    const fb2::FictionBook* book_;
    common::OutputFmt format_;
    bool transliterate_ = false;
    bool useTemplate_ = false;
    tmpl::Template compiled_;
    std::optional<common::Error> compileError_;  // reported with every name
};

// One person's name, as PersonNamer gives it (the template is parsed for this call).
PersonNameResult PersonName(const fb2::FictionBook* book, const config::MetainformationConfig* cfg,
                            common::OutputFmt format, std::int64_t index, const fb2::Author* person);

// The non-empty ones of first, middle and last name in this order, joined by single
// spaces; when all three are empty, the trimmed nickname (possibly empty).
std::string DefaultPersonName(const fb2::Author& person);

// ---- dates ----
// Date texts are YYYY-MM-DD ("2024-03-09"); a date with a value is that day in the
// zone offset it was written with.

// The value's day when set, else the trimmed display text as written. None: "".
std::string Date(const fb2::Date* date);
std::string Date(const std::optional<fb2::Date>& date);

// The date for front matter: Date of the title-info's date when not empty, else the
// trimmed publish year (when there is a publish-info), else "". Display texts are
// passed on unchecked. None: "".
std::string BookDate(const fb2::Description* description);

// The publication date for package metadata, checked. With a title-info date: its
// value's day, else its display text normalised, else the error
// "invalid title date metadata: %q" (the publish year is then not consulted).
// Without one: the publish year normalised, else (a non-blank year) the error
// "invalid publish year metadata: %q", else "". No description: "".
//
// A normalised date text is the trimmed text when it is a year of four ASCII digits,
// a YYYY-MM with a month 01..12, or a real calendar date YYYY-MM-DD; a real calendar
// date DD.MM.YYYY is rewritten as YYYY-MM-DD; nothing else is a date.
common::Result<std::string> OPFDate(const fb2::Description* description);
// The same rule under the name the KFX metadata uses.
common::Result<std::string> KindleIssueDate(const fb2::Description* description);

// ---- subjects and keywords ----

// "genre" or "keyword".
using SubjectKind = std::string;
inline constexpr std::string_view kSubjectGenre = "genre";
inline constexpr std::string_view kSubjectKeyword = "keyword";

struct Subject {
    std::string Value;
    SubjectKind Kind;
    bool operator==(const Subject&) const = default;
};

// The genres (trimmed, in the book's order), then the keyword pieces (the field cut at
// every run of separators, each piece trimmed), blanks dropped and duplicates dropped
// by their lower-cased text: the first spelling met is kept, so a keyword equal to a
// genre disappears.
std::vector<Subject> Subjects(const fb2::List<fb2::GenreRef>& genres, const fb2::TextField* keywords);
std::vector<Subject> Subjects(const fb2::List<fb2::GenreRef>& genres, const std::optional<fb2::TextField>& keywords);

// The keyword pieces alone, de-duplicated the same way. No field: an empty list.
std::vector<std::string> Keywords(const fb2::TextField* keywords);
std::vector<std::string> Keywords(const std::optional<fb2::TextField>& keywords);

// ---- ISBN ----

// The publish-info's ISBN through common::NormalizeISBN, its results and errors passed
// on unchanged. No publish-info, no ISBN field or a blank one: two empty texts.
common::Result<common::NormalizedISBN> ISBN(const fb2::PublishInfo* publishInfo);
common::Result<common::NormalizedISBN> ISBN(const std::optional<fb2::PublishInfo>& publishInfo);

}  // namespace zevo::convert::metainfo
