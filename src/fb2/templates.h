// Text templates over book metadata: the output file name, the book title and the
// contents-page authors line (book-level data), each author's name, and footnote
// labels. Templates use the template engine's language with the general function
// library (tmpl::GenericFuncs).
//
// Every template sees the record fields Context (the configuration key being
// expanded, which is also the template's name) and Format (the output format's
// name), followed by the fields of its kind:
//   book:     Title, Series [{Name, Number, Parent}], Language, Date, Authors
//             [{FirstName, MiddleName, LastName, Nickname}], SourceFile, BookID, Genres
//   author:   Index, FirstName, MiddleName, LastName, Nickname
//   footnote: BodyNumber, NoteNumber, BodyTitle, NoteTitle
//
// The output is returned exactly as produced (not trimmed, possibly empty); what an
// empty result means is the caller's decision. Nothing here logs or changes the book.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/enums.h"
#include "common/error.h"
#include "fb2/model.h"
#include "tmpl/template.h"

namespace zevo::fb2 {

// Parses a template named field. A parse failure reads
// "unable to parse template field <field>: <engine error>". Callers that expand one
// template for many items (authors, footnotes) compile it once and use the
// overloads below that take the compiled template.
common::Result<tmpl::Template> CompileMetaTemplate(std::string_view field, std::string_view text);

// Book-level data. sourceName is the book's source name as the driver knows it
// (SourceFile is its last path element without the extension).
common::Result<std::string> ExpandTemplateMetainfo(const FictionBook& book, std::string_view field,
                                                   std::string_view text, std::string_view sourceName,
                                                   common::OutputFmt format);
common::Result<std::string> ExpandTemplateMetainfo(const FictionBook& book, const tmpl::Template& compiled,
                                                   std::string_view sourceName, common::OutputFmt format);

// One author; index is the author's position as the caller counts it.
common::Result<std::string> ExpandTemplateAuthorName(const FictionBook& book, std::string_view field,
                                                     std::string_view text, common::OutputFmt format,
                                                     std::int64_t index, const Author& author);
common::Result<std::string> ExpandTemplateAuthorName(const FictionBook& book, const tmpl::Template& compiled,
                                                     common::OutputFmt format, std::int64_t index,
                                                     const Author& author);

// One footnote. body and section may be null: BodyTitle is then "" (else the body's
// display title with its name as fallback), NoteTitle "" (else the contents text of
// the section's title).
common::Result<std::string> ExpandTemplateFootnoteLabel(const FictionBook& book, std::string_view field,
                                                        std::string_view text, common::OutputFmt format,
                                                        std::int64_t bodyNumber, std::int64_t noteNumber,
                                                        const Body* body, const Section* section);
common::Result<std::string> ExpandTemplateFootnoteLabel(const FictionBook& book, const tmpl::Template& compiled,
                                                        common::OutputFmt format, std::int64_t bodyNumber,
                                                        std::int64_t noteNumber, const Body* body,
                                                        const Section* section);

// The last element of a source name without its extension ("/a/b.c.fb2" gives "b.c").
std::string SourceFileStem(std::string_view sourceName);

}  // namespace zevo::fb2
