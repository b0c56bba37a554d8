// What the package documents share: whether there is a cover page, chapter links,
// where reading starts, and the title the package states.
#include "convert/epub/package_docs.h"

#include <algorithm>

#include "common/strings.h"
#include "fb2/templates.h"
#include "fb2/transliterate.h"

namespace zevo::convert::epub {

// Picks one of two paths. With a writer and an estimate of at least kStreamAbove, the entry is
// opened at once and its text leaves in pieces; otherwise the whole text gathers in text_ until
// Finish. Once streaming has begun, the writer takes no other entry until Finish has ended this
// one.
common::Status DocumentOut::Begin(std::size_t estimate) {
    if (zw_ != nullptr && estimate >= kStreamAbove) {
        if (auto s = zw_->BeginStream(entry_); !s) return s;
        streaming_ = true;
        // Spill acts only once text_ has reached kPiece, so the text overshoots; the extra quarter
        // leaves room for that without a reallocation.
        text_.reserve(kPiece + (kPiece >> 2));
        return common::Ok();
    }
    text_.reserve(estimate);
    return common::Ok();
}

// Does nothing unless streaming with a full piece, so it can be called after any append. It
// returns no status: the first write error is kept in err_, stops further writes and comes back
// from Finish.
void DocumentOut::Spill() {
    if (!streaming_ || text_.size() < kPiece || err_) return;
    if (auto s = zw_->WriteStream(text_); !s) err_ = s.error();
    text_.clear();
}

common::Status DocumentOut::Finish() {
    if (err_) return common::Fail(*err_);
    if (streaming_) {
        streaming_ = false;
        if (auto s = zw_->WriteStream(text_); !s) return s;
        // Frees the buffer's memory, which clear() would normally keep.
        std::string().swap(text_);
        return zw_->EndStream();
    }
    // Without a writer the text simply stays in text_.
    if (zw_ == nullptr) return common::Ok();
    return WriteDataToZip(*zw_, entry_, std::move(text_));
}

// A CoverID that is missing from the index, or maps to null, counts as no cover.
bool HasCoverPage(const content::Content& c) {
    if (c.CoverID.empty()) return false;
    auto it = c.ImagesIndex.find(c.CoverID);
    return it != c.ImagesIndex.end() && it->second != nullptr;
}

// "a.xhtml#s2" gives "a.xhtml"; without '#', find returns npos and the whole name is kept. The
// result views the caller's characters.
std::string_view ChapterFile(std::string_view filename) { return filename.substr(0, filename.find('#')); }

std::string ChapterHref(const ChapterData& ch) {
    return std::string(ch.Href());
}

// The pointer refers into chapters and is null only when that is empty.
const ChapterData* FirstTextChapter(const std::vector<ChapterData>& chapters) {
    for (const ChapterData& ch : chapters)
        if (!ch.ID().starts_with("annotation-page") && !ch.ID().starts_with("toc-page")) return &ch;
    // Only generated pages: the reader starts at the first of them.
    return chapters.empty() ? nullptr : &chapters.front();
}

std::optional<std::string> StartHref(const content::Content& c, const config::DocumentConfig& cfg,
                                     const std::vector<ChapterData>& chapters) {
    const bool cover = HasCoverPage(c);
    if (cfg.OpenFromCover && cover) return std::string("cover.xhtml");
    if (const ChapterData* ch = FirstTextChapter(chapters)) return ChapterHref(*ch);
    if (cover) return std::string("cover.xhtml");
    return std::nullopt;
}

// With 10 pages, perPage 100, and names and span IDs of 15 bytes together, the pages add 1150 to
// 4096 + entryBytes.
std::size_t NavDocumentSize(std::size_t entryBytes, const std::vector<const content::PageMapEntry*>& pages,
                            std::size_t perPage) {
    constexpr std::size_t kHead = 4096;
    std::size_t size = kHead + entryBytes;
    for (const content::PageMapEntry* e : pages) size += perPage + e->Filename.size() + e->SpanID.size();
    return size;
}

NavContents MeasureNavContents(const content::Content& c, const std::vector<ChapterData>& chapters,
                               const IDToFileMap& idToFile, IDMap& ids, common::TOCType toc_type, std::size_t perNode,
                               bool withIDs) {
    NavContents m;
    tocnav::Shaper shaper(toc_type);
    ForEachNCXNavItem(c, chapters, idToFile, ids, [&](const tocnav::Item& item) {
        m.bytes += perNode + item.title.size() + item.href.size();
        if (withIDs) m.bytes += item.id.size();
        // Open() is read after Next, so the depth includes this item.
        shaper.Next(item.level);
        m.depth = std::max(m.depth, static_cast<int>(shaper.Open()));
    });
    return m;
}

std::string PackageTitle(const content::Content& c, const config::MetainformationConfig& cfg,
                         const utils::log::Logger& log) {
    std::string title = c.Book->Description.TitleInfo.BookTitle.Value;
    if (!cfg.TitleTemplate.empty()) {
        auto expanded =
            fb2::ExpandTemplateMetainfo(*c.Book, "title_template", cfg.TitleTemplate, c.SrcName, c.OutputFormat);
        if (expanded)
            title = std::move(*expanded);
        else
            log.Warn("Unable to prepare title for generated OPF", {utils::log::Err(expanded.error())});
    }
    // Runs before the file-name fallback, so the fallback stem is not transliterated here.
    if (cfg.Transliterate) title = fb2::Transliterate(title);
    // A package needs a title: a book without one is named after its file.
    if (common::TrimSpace(title).empty()) title = fb2::SourceFileStem(c.SrcName);
    if (common::TrimSpace(title).empty()) title = "Untitled";
    return title;
}

}  // namespace zevo::convert::epub
