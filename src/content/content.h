// The prepared book that every writer receives: the normalised FB2 model, the indexes
// over it, the per-book settings copied out of the configuration, the optional
// hyphenator and sentence splitter, the work directory, and the writer state that the
// one writer of the book advances while it emits the book in document order
// (footnote back-links, current file and titles, page map, Kobo span counters, used
// images).
//
// Prepare (content/prepare.h) makes one Content per book. The operations on the
// writer state never fail; they are meant for one thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "common/enums.h"
#include "content/images.h"
#include "content/text/hyphenator.h"
#include "content/text/splitter.h"
#include "fb2/indexes.h"
#include "fb2/model.h"
#include "tmpl/template.h"

namespace zevo::content {

// One occurrence of a reference to a footnote, and the data of the back-link
// template.
struct BackLinkRef {
    std::string RefID;                // "ref-<footnote id>-<RefNumber>": the anchor id of the reference
    std::string TargetID;             // the footnote id (a key of FootnotesIndex, no "#")
    std::int64_t RefNumber = 0;       // occurrence number among the references to this footnote, from 1
    std::string Filename;             // output file holding the reference
    std::string Href;                 // Filename + "#" + RefID, or "#" + RefID without a file
    std::string Format;               // the output format's name
    std::int64_t PageNumber = 0;      // 0 when unknown
    std::int64_t LocationNumber = 0;  // Kindle location; 0 when unknown
    std::string ChapterTitle;
    std::string SectionTitle;

    bool operator==(const BackLinkRef&) const = default;
};

// One page start.
struct PageMapEntry {
    std::int64_t PageNum = 0;  // from 1, in book order
    std::string SpanID;        // "page<PageNum>" inside running text; "" at the start of a file
    std::string Filename;      // the output file the page starts in

    bool operator==(const PageMapEntry&) const = default;
};

// Footnote id to its refs in registration order.
using BackLinkRefs = std::map<std::string, std::vector<BackLinkRef>, std::less<>>;
// Output file name to the pages that begin in it, in order.
using PageMap = std::map<std::string, std::vector<PageMapEntry>, std::less<>>;

// A piece of running text from SplitTextByPage; Text views the text that was split.
struct PageChunk {
    std::string_view Text;
    bool NewPageAfter = false;  // a page starts right after this piece

    bool operator==(const PageChunk&) const = default;
};

// The Kobo span position: paragraph and sentence counters.
struct KoboSpanPos {
    std::int64_t Paragraph = 0;
    std::int64_t Sentence = 0;

    bool operator==(const KoboSpanPos&) const = default;
};

// True for a character after which a page may start: Unicode white space and
// ! " ' ) , - . / : ; ? ] } » – —. Opening brackets and « are not boundaries.
bool IsWordBoundary(char32_t r);

class Content {
public:
    Content() = default;
    Content(const Content&) = delete;
    Content& operator=(const Content&) = delete;

    // ---- the prepared book and its settings (fixed by Prepare) ----

    std::string SrcName;  // the source name the driver gave
    common::OutputFmt OutputFormat = common::OutputFmtEpub2;
    bool KindleEbook = false;  // the ebook switch, kfx and azw8 only
    std::string ASIN;          // the normalised ASIN switch (any format), or ""
    common::FootnotesMode FootnotesMode = common::FootnotesModeDefault;
    std::string FootnoteLabelTemplate;
    std::int64_t PageSize = 0;  // code points per page; 0 without a page map
    bool AdobeDE = false;       // Adobe page map: epub2 and kepub with the page map on
    std::string BacklinkTemplate;
    std::string MoreParaStr;
    std::int64_t ScreenWidth = 0;
    std::int64_t ScreenHeight = 0;
    std::unique_ptr<fb2::FictionBook> Book;
    std::string CoverID;  // id of the cover binary (no "#"), or ""
    fb2::FootnoteRefs FootnotesIndex;
    BookImages ImagesIndex;                            // referenced images only
    std::map<std::string, bool, std::less<>> UsedImageIDs;  // images a writer emitted
    fb2::IDIndex IDsIndex;
    fb2::ReverseLinkIndex LinksRevIndex;
    text::Splitter Splitter;  // kepub and kepub3 only; may be absent (tests false)
    text::Hyphenator Hyphen;  // with insert_soft_hyphen only; may be absent (tests false)
    std::string WorkDir;
    bool Debug = false;  // a debug report is being written

    // ---- writer state ----

    BackLinkRefs BackLinkIndex;
    std::string CurrentFilename;
    std::string CurrentChapterTitle;
    std::string CurrentSectionTitle;
    bool PageTrackingEnabled = false;
    std::int64_t TotalPages = 0;
    PageMap PageMapIndex;

    // ---- footnote back-links ----

    // Registers one reference to the footnote targetID at the current location and
    // returns its ref. While a replay is installed, the next unused replayed ref of the
    // footnote is handed out (refreshed to the current location) instead of a new one.
    BackLinkRef AddFootnoteBackLinkRef(std::string_view targetID);
    // The registered ref with that RefID, if any.
    std::optional<BackLinkRef> BackLinkRefByID(std::string_view refID) const;
    // Registers every footnote reference inside bodies (the footnote bodies a writer is
    // about to write) and returns the refs this walk added, per footnote; nothing when
    // bodies or FootnotesIndex is empty or the walk added nothing.
    std::optional<BackLinkRefs> PreRegisterFootnoteBackLinksInBodies(std::span<const fb2::Body* const> bodies);
    // Installs a replay (possibly none) and returns the function that puts back the
    // replay installed before. Installs nest.
    [[nodiscard]] std::function<void()> UseFootnoteBackLinkReplay(std::optional<BackLinkRefs> refs);
    // Store a page or location number in the registered ref refID. A value of 0 or less
    // or an unknown id changes nothing; true when the stored value changed.
    bool SetBackLinkRefPage(std::string_view refID, std::int64_t page);
    bool SetBackLinkRefLocation(std::string_view refID, std::int64_t location);
    // The back-link text of ref: BacklinkTemplate executed over the ref (compiled once
    // per text), trimmed; "[<]" when the template is blank, fails or prints nothing.
    std::string BacklinkText(const BackLinkRef& ref) const;

    // ---- page map ----

    // Cuts running text into pieces at page ends (PageSize code points, cut after the
    // last word boundary of the page when there is one). The count carries over from
    // call to call. Without a page size or with tracking off: the text whole.
    std::vector<PageChunk> SplitTextByPage(std::string_view text);
    // Starts a page inside running text; returns its span id "page<N>".
    std::string AddPageMapEntry();
    // Starts a page at the beginning of a file (nothing without a page size).
    void ForceNewPage(std::string_view filename);
    // Forgets all pages.
    void ResetPageMap();
    // Every page of every file in page order.
    std::vector<const PageMapEntry*> AllPages() const;
    // Calls yield(entry) for every page in page order; a yield returning false stops.
    template <class F>
    void GetAllPagesSeq(F&& yield) const {
        for (const PageMapEntry* e : AllPages()) {
            if constexpr (std::is_same_v<std::invoke_result_t<F&, const PageMapEntry&>, void>) {
                yield(*e);
            } else if (!yield(*e)) {
                return;
            }
        }
    }

    // ---- Kobo spans and image use ----

    KoboSpanPos KoboSpanNextParagraph();
    KoboSpanPos KoboSpanNextSentence();
    void KoboSpanSet(std::int64_t paragraph, std::int64_t sentence);
    void TrackImageUsage(std::string_view id);

    // The indented debug dump: the model dump, then the non-empty indexes.
    std::string String() const;

private:
    BackLinkRef* findBackLinkRef(std::string_view refID);
    const BackLinkRef* findBackLinkRef(std::string_view refID) const;
    void withCurrentLocation(BackLinkRef& ref) const;
    std::optional<BackLinkRef> nextReplayRef(std::string_view targetID);

    std::optional<BackLinkRefs> backLinkReplay_;
    std::map<std::string, std::int64_t, std::less<>> backLinkReplayPos_;
    std::int64_t koboSpanParagraphs_ = 0;
    std::int64_t koboSpanSentences_ = 0;
    std::int64_t pageRuneCounter_ = 0;

    // The back-link template as compiled for backlinkSource_ (none when it failed).
    mutable bool backlinkCompiled_ = false;
    mutable std::string backlinkSource_;
    mutable std::optional<tmpl::Template> backlinkTemplate_;
};

// The dump of content, or "<nil Content>".
std::string String(const Content* content);

}  // namespace zevo::content
