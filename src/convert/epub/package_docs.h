// The package documents and generated pages that the writer adds to the chapters:
// the package document (OPF), the navigation documents (NCX, nav, page map), and the
// cover, annotation and contents pages.
//
// Every document here stays valid whatever the book holds: no empty title or creator,
// no empty contents list (a book without listed chapters gets one entry, the start of
// the text), no reference without a target, and only valid, unique XML ids.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "config/model.h"
#include "content/content.h"
#include "content/writer_state.h"
#include "convert/epub/package.h"
#include "convert/epub/render.h"
#include "convert/tocnav/shape.h"
#include "utils/log/log.h"

namespace zevo::convert::epub {

// Whether the book has a cover page: a cover id that the image index holds.
bool HasCoverPage(const content::Content& c);

// The file a chapter's file name names: the part before the first "#".
std::string_view ChapterFile(std::string_view filename);
// The chapter's link: its file, plus "#" and the anchor when it has one.
std::string ChapterHref(const ChapterData& ch);
// The first chapter that is neither the annotation nor the contents page, else the
// first chapter at all; null for an empty chapter list.
const ChapterData* FirstTextChapter(const std::vector<ChapterData>& chapters);
// Where reading starts: "cover.xhtml" with open_from_cover and a cover page, else the
// link of FirstTextChapter; none for an empty chapter list without a cover page.
std::optional<std::string> StartHref(const content::Content& c, const config::DocumentConfig& cfg,
                                     const std::vector<ChapterData>& chapters);
// The title the package states: the book title, or the title template's expansion,
// transliterated when configured; the source file's name when that leaves nothing.
std::string PackageTitle(const content::Content& c, const config::MetainformationConfig& cfg,
                         const utils::log::Logger& log);

// About the size of a navigation document, a little more: its head, the bytes of its
// contents entries (NavContents::bytes) and perPage bytes beside each page entry's file
// name and span id. The document is sized once: on a book of a hundred thousand
// sections it runs to tens of megabytes, and growing it by doubling would hold up to
// three times that while the last copy is made.
std::size_t NavDocumentSize(std::size_t entryBytes, const std::vector<const content::PageMapEntry*>& pages,
                            std::size_t perPage);

// Where a package document's text goes while it is made. One that looks large (an
// estimated size of kStreamAbove or more) is streamed into its entry in pieces as it is
// made, so that neither its whole text nor its compressed bytes are ever held; a smaller
// one goes in whole when done, and without an archive the text is kept for the caller.
class DocumentOut {
public:
    static constexpr std::size_t kStreamAbove = 8 << 20;

    // zw may be null: the text is wanted, not an entry.
    DocumentOut(ZipWriter* zw, std::string entry) : zw_(zw), entry_(std::move(entry)) {}
    // Starts the document, sized by its estimate.
    common::Status Begin(std::size_t estimate);
    // The text being made; only its end is written to.
    std::string& Text() { return text_; }
    // Called between elements: hands what was made so far to the stream once it is a
    // piece of some size. An error is kept for Finish.
    void Spill();
    // The document is complete: the rest of the stream, or the whole text as one entry.
    common::Status Finish();
    std::string TakeText() { return std::move(text_); }

private:
    static constexpr std::size_t kPiece = 1 << 20;
    ZipWriter* zw_;
    std::string entry_;
    std::string text_;
    bool streaming_ = false;
    std::optional<common::Error> err_;
};

// ---- package document (opf.cpp) ----

// Whether a chapter document holds the footnote bodies: its content starts with one.
bool HoldsFootnoteBodies(const xml::Document& doc);

// "content.opf"; its manifest lists images, the images the package holds.
common::Status WriteOPF(ZipWriter& zw, const content::Content& c, const content::BookImages& images,
                        const config::DocumentConfig& cfg, const std::vector<ChapterData>& chapters,
                        const utils::log::Logger& log);
// The package document's text (what WriteOPF writes): the metadata built as a small
// tree, the manifest and spine written as they are made.
std::string BuildOPF(const content::Content& c, const content::BookImages& images, const config::DocumentConfig& cfg,
                     const std::vector<ChapterData>& chapters, const utils::log::Logger& log);
// Appends the EPUB 3 collection metadata of seq ("collection<counter>", a series at
// level 1 and a set deeper) and, depth first, of its nested sequences; returns the
// next free counter.
int AddSequenceMetadata(xml::Document& doc, xml::Element* metadata, const fb2::Sequence& seq, int counter,
                        int level);

// ---- navigation (navitems.cpp, ncx.cpp, nav.cpp) ----

// The flat contents in reading order: each listed chapter at level 1 with its section's
// titled sub-sections below it, and the titled sub-sections of an unlisted chapter's
// section at level 1 (an untitled sub-section's titled sub-sections join the preceding
// titled sibling, or stand in its place). Fragments of sections are written through
// ids, the mapping the chapter documents used, and point into the file idToFile names
// for them. When nothing is listed, one entry for the start of the text stands in.
// Every entry's id is unique: the second of two equal ids takes a suffix.
std::vector<tocnav::Item> CollectNCXNavItems(const content::Content& c, const std::vector<ChapterData>& chapters,
                                             const IDToFileMap& idToFile, IDMap& ids);
// The same entries handed to visit one at a time as they are made, none of them kept:
// the navigation documents of a book of a hundred thousand sections write their
// contents from them, since the list and its tree would cost many times the text.
void ForEachNCXNavItem(const content::Content& c, const std::vector<ChapterData>& chapters,
                       const IDToFileMap& idToFile, IDMap& ids, const std::function<void(tocnav::Item&)>& visit);
// What writing the contents needs ahead of them: the bytes of the entries (perNode bytes
// of markup beside each one's title and href, and its id when withIDs) and the number
// of levels of the tree tocnav::Shape makes of them for toc_type (0 for none).
struct NavContents {
    std::size_t bytes = 0;
    int depth = 0;
};
NavContents MeasureNavContents(const content::Content& c, const std::vector<ChapterData>& chapters,
                               const IDToFileMap& idToFile, IDMap& ids, common::TOCType toc_type, std::size_t perNode,
                               bool withIDs);

// The page lists come from the page map of st, the writer state the chapters were
// rendered with.
//
// "nav.xhtml" (EPUB 3): contents, landmarks and, with a page map, the page list.
common::Status WriteNav(ZipWriter& zw, const content::Content& c, const content::WriterState& st,
                        const config::DocumentConfig& cfg, const std::vector<ChapterData>& chapters,
                        const IDToFileMap& idToFile, IDMap& ids);
// Its text, written as it is built (no tree).
std::string BuildNav(const content::Content& c, const content::WriterState& st, const config::DocumentConfig& cfg,
                     const std::vector<ChapterData>& chapters, const IDToFileMap& idToFile, IDMap& ids);
// "toc.ncx" (EPUB 2): the navigation map and, with a page map but without the Adobe
// page map, the page list.
common::Status WriteNCX(ZipWriter& zw, const content::Content& c, const content::WriterState& st,
                        const std::vector<ChapterData>& chapters, const config::DocumentConfig& cfg,
                        const IDToFileMap& idToFile, IDMap& ids);
// Its text, written as it is built: a tree of the map would cost many times the text
// on books of many sections.
std::string BuildNCX(const content::Content& c, const content::WriterState& st,
                     const std::vector<ChapterData>& chapters, const config::DocumentConfig& cfg,
                     const IDToFileMap& idToFile, IDMap& ids);
// "page-map.xml", the Adobe page map (EPUB 2 with adobe_de).
common::Status WritePageMap(ZipWriter& zw, const content::WriterState& st);
std::string BuildPageMap(const content::WriterState& st);

// ---- generated pages (pages.cpp, tocpage.cpp) ----

// The cover page document, or none when the book has no cover page (a cover id whose
// image is missing is logged).
std::shared_ptr<xml::Document> GenerateCoverPageDoc(const content::Content& c, const config::DocumentConfig& cfg,
                                                    const utils::log::Logger& log);
// "cover.xhtml", when the book has a cover page.
common::Status WriteCoverPage(ZipWriter& zw, const content::Content& c, const config::DocumentConfig& cfg,
                              const utils::log::Logger& log);
// The annotation page: the book's annotation as a chapter of its own.
ChapterData GenerateAnnotation(Renderer& r, const config::AnnotationConfig& cfg);
// The contents page over chapters (the final list without the contents page itself);
// idToFile tells in which file each section's id ended up.
ChapterData GenerateTOCPage(Renderer& r, const std::vector<ChapterData>& chapters, const config::TOCPageConfig& cfg,
                            const IDToFileMap& idToFile);

}  // namespace zevo::convert::epub
