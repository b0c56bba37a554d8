// The package documents and generated pages that the writer adds to the chapters:
// the package document (OPF), the navigation documents (NCX, nav, page map), and the
// cover and annotation pages.
#pragma once

#include <memory>
#include <vector>

#include "common/error.h"
#include "config/model.h"
#include "content/content.h"
#include "convert/epub/package.h"
#include "convert/epub/render.h"
#include "utils/log/log.h"

namespace zevo::convert::epub {

// Whether the book has a cover page: a cover id that the image index holds.
bool HasCoverPage(const content::Content& c);

// "content.opf".
common::Status WriteOPF(ZipWriter& zw, const content::Content& c, const config::DocumentConfig& cfg,
                        const std::vector<ChapterData>& chapters, const utils::log::Logger& log);
// "nav.xhtml" (EPUB 3). Fragments naming book ids (section ids) are written through
// ids, the mapping the chapter documents used.
common::Status WriteNav(ZipWriter& zw, const content::Content& c, const config::DocumentConfig& cfg,
                        const std::vector<ChapterData>& chapters, const IDToFileMap& idToFile, IDMap& ids);
// "toc.ncx" (EPUB 2), with fragments written as for the nav.
common::Status WriteNCX(ZipWriter& zw, const content::Content& c, const std::vector<ChapterData>& chapters,
                        const config::DocumentConfig& cfg, const IDToFileMap& idToFile, IDMap& ids);

// The cover page document, or none when the book has no cover page (a cover id whose
// image is missing is logged).
std::shared_ptr<xml::Document> GenerateCoverPageDoc(const content::Content& c, const config::DocumentConfig& cfg,
                                                    const utils::log::Logger& log);
// "cover.xhtml", when the book has a cover page.
common::Status WriteCoverPage(ZipWriter& zw, const content::Content& c, const config::DocumentConfig& cfg,
                              const utils::log::Logger& log);
// The annotation page: the book's annotation as a chapter of its own.
ChapterData GenerateAnnotation(Renderer& r, const config::AnnotationConfig& cfg);

}  // namespace zevo::convert::epub
