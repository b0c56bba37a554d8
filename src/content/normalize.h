// The normalisation passes that repair a parsed book before any writer sees it. They
// change the book in place, never fail, and log what they repair (Warn for what a
// reader of the log should know, Debug for routine repairs). Content preparation runs
// them in this order:
//
//   auto notes = NormalizeFootnoteBodies(book, log);
//   if (mode == floatRenumbered && Traits(format).RelabelsNotes)
//       notes = NormalizeFootnoteLabels(book, notes, labelTemplate, format, log);
//   auto [ids, links] = NormalizeLinks(book, vignettes, log);
//   NormalizeStylesheets(book, bookDir, env.DefaultStyle, log);   // stylesheets.h
//   ids = NormalizeIDs(book, std::move(ids));
//   ... text transformations, drop caps, omitted covers, image preparation ...
//   images = FilterReferencedImages(book, prepared, links, coverID, log);
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <unordered_set>

#include "common/enums.h"
#include "content/images.h"
#include "fb2/indexes.h"
#include "fb2/model.h"
#include "utils/log/log.h"

namespace zevo::content {

// The vignette images by position, as loaded for a book: binaries without an id,
// which NormalizeLinks names and adds to the book.
using VignetteImages = std::map<common::VignettePos, fb2::BinaryObject>;

// Turns every footnote body into a flat list of notes, each with an id and a title:
// a top-level section without an id is dissolved (its title, image and epigraphs go
// to the body when it has none, its nested sections with ids become notes), a
// repeated id is dropped, nested sections inside a note are merged into it, and a
// note with an empty title is titled "~ id ~". Returns the footnote index.
fb2::FootnoteRefs NormalizeFootnoteBodies(fb2::FictionBook& book, const utils::log::Logger& log);

// Numbers the notes by labelTemplate (the unexpanded label_template; a failing
// expansion gives "<body>.<note>" with a warning), retitles each note with its label
// and relabels every link to it. Returns the new footnote index, whose entries carry
// BodyNum, NoteNum and DisplayText; index only sizes it.
fb2::FootnoteRefs NormalizeFootnoteLabels(fb2::FictionBook& book, const fb2::FootnoteRefs& index,
                                          std::string_view labelTemplate, common::OutputFmt format,
                                          const utils::log::Logger& log);

struct LinkIndexes {
    fb2::IDIndex IDs;              // built before the repairs
    fb2::ReverseLinkIndex Links;   // rebuilt after them
};

// Sets NotFoundImageID ("not-found-N", the first N from 0 that is not an id of the
// book), gives each vignette the id "<position>-N" the same way and appends its
// binary, then repairs references: a link with an empty, unrecognised or missing
// target becomes bracketed text, a missing image is pointed at the not-found
// placeholder, whose binary is then added once. With paths false the indexes returned
// keep no paths (the repairs still use them).
LinkIndexes NormalizeLinks(fb2::FictionBook& book, const VignetteImages& vignettes, const utils::log::Logger& log,
                           bool paths = true);

// Gives every section without an id (in bodies and nested sections, not inside
// cites, epigraphs or annotations) the id "sect_N" from one counter for the book,
// starting at 1 and skipping ids in existingIDs. Returns existingIDs plus a
// "section-generated" entry per new id.
fb2::IDIndex NormalizeIDs(fb2::FictionBook& book, fb2::IDIndex existingIDs);

// The prepared images something refers to: the not-found placeholder and the
// vignettes (when prepared), the cover, and every target of a cover-page, block or
// inline image reference. The others are left out with a warning each. Entries share
// the prepared images of allImages.
BookImages FilterReferencedImages(const fb2::FictionBook& book, const BookImages& allImages,
                                       const fb2::ReverseLinkIndex& links, std::string_view coverID,
                                       const utils::log::Logger& log);

// Removes the binaries of omitted covers (the no-cover switch) that nothing refers to
// any longer, keeping the order of the others, and drops the id entries that point
// at a removed binary so that the index never leads to a released record.
void RemoveOmittedCovers(fb2::FictionBook& book, const std::unordered_set<std::string>& omittedIDs,
                         const fb2::ReverseLinkIndex& links, fb2::IDIndex& ids);

}  // namespace zevo::content
