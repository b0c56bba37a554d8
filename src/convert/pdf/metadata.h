// Document metadata: the title, author line, subject and keywords of the Info
// dictionary, the fuller XMP metadata packet (written byte for byte as below), and the
// book's hyphenator. None of it fails: template failures are logged and the texts fall
// back; an invalid date or ISBN is left out with a debug record.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/language.h"
#include "config/model.h"
#include "content/content.h"
#include "convert/pdf/docwriter/objects.h"
#include "convert/pdf/model/document.h"
#include "convert/pdf/model/styles.h"
#include "fb2/model.h"
#include "utils/log/log.h"

namespace zevo::convert::pdf {

// The length limit, in code points, of the subject and keywords.
inline constexpr std::size_t metadataExcerptMaxRunes = 500;

struct pdfXMPDocumentMetadata {
    std::string Title;
    std::vector<std::string> Creators;
    std::vector<std::string> Contributors;
    std::string Description;
    std::vector<std::string> Subjects;
    std::string Publisher;
    std::string Date;
    std::vector<std::string> Identifiers;
    std::string Language;
    std::string Keywords;
};

// The book's hyphenator: none without a book or for the undetermined language;
// otherwise the dictionary of the book's language, or one that changes nothing when no
// dictionary fits (the dictionary lookup logs that itself).
std::shared_ptr<const model::paragraphHyphenator> pdfHyphenator(const content::Content* c,
                                                                const utils::log::Logger& log);

// The title: the title template's expansion when configured (a failure warns "Unable
// to expand title template for PDF metadata" and keeps the book title), transliterated
// when configured, trimmed; when that leaves nothing, the source name without a final
// ".fb2". Empty without content.
std::string bookTitle(const content::Content* c, const config::DocumentConfig* cfg, const utils::log::Logger& log);
// srcName without a final ".fb2" (lower case only) when it has at least four characters.
std::string fallbackBookTitle(std::string_view srcName);

// The names of people, in order, blank names dropped; a name-template failure warns
// "Unable to expand <label> name template for PDF metadata" and keeps the name given.
std::vector<std::string> bookPersonList(const content::Content* c, const config::DocumentConfig* cfg,
                                        const fb2::List<fb2::Author>& people, std::string_view label,
                                        const utils::log::Logger& log);
std::vector<std::string> bookAuthorList(const content::Content* c, const config::DocumentConfig* cfg,
                                        const utils::log::Logger& log);
std::vector<std::string> bookTranslatorList(const content::Content* c, const config::DocumentConfig* cfg,
                                            const utils::log::Logger& log);
// The authors joined by ", ".
std::string bookAuthors(const content::Content* c, const config::DocumentConfig* cfg, const utils::log::Logger& log);
// The annotation's plain text and the keywords, each as a metadata excerpt.
std::string bookSubject(const content::Content* c);
std::string bookKeywords(const content::Content* c);

// The XMP packet of the book with the texts given (the title, the subject as
// description, the keywords).
std::string pdfXMPMetadata(const content::Content* c, const config::DocumentConfig* cfg, std::string_view title,
                           std::string_view description, std::string_view keywords, const utils::log::Logger& log);
std::string xmpMetadataPacket(const pdfXMPDocumentMetadata& metadata);

// Empty for the undetermined language, else the tag's text trimmed.
std::string pdfMetadataLanguage(const common::LanguageTag& tag);
// Items trimmed, blanks dropped, later items equal to an earlier one but for letter
// case dropped; order kept.
std::vector<std::string> compactStrings(const std::vector<std::string>& list);
// XML character data with character references (see xml::AppendEscapedCharRefs).
std::string xmlText(std::string_view text);
// The words of text (split at runs of white space) joined by single spaces, cut to
// maxRunes code points when maxRunes is above 0; no ellipsis.
std::string metadataExcerpt(std::string_view text, std::size_t maxRunes);
// The trimmed text as a list of one item, or none when blank.
std::vector<std::string> stringSlice(std::string_view text);

// The document Info dictionary: Creator and Producer "zevo", Title, Author, Subject and
// Keywords when not empty; every value a UTF-16 text string.
docwriter::Dict infoDictionary(const model::pdfDocumentSpec& doc);

}  // namespace zevo::convert::pdf
