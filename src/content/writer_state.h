// The state one writer advances while it emits a prepared book in document order: the
// footnote back-link registry with its replay, the current file and titles, the page
// map and its splitter, the Kobo span counters and the images emitted. A writer's
// Generate makes one WriterState over the read-only Content and passes it down; the
// state refers to the content and must not outlive it.
//
// The operations never fail; they are meant for one thread.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "content/content.h"
#include "fb2/model.h"
#include "tmpl/template.h"

namespace zevo::content {

// Texts kept for the life of their owner: each Add copies the text into one of a few
// large blocks, and the view it returns stays valid (and never moves) until the store
// goes. Nothing is ever freed one by one, so a record that views a store costs a view
// instead of a string and its allocation.
class TextStore {
public:
    TextStore() = default;
    TextStore(const TextStore&) = delete;
    TextStore& operator=(const TextStore&) = delete;

    std::string_view Add(std::string_view text);

private:
    std::vector<std::unique_ptr<char[]>> blocks_;
    char* free_ = nullptr;
    std::size_t left_ = 0;
};

// One occurrence of a reference to a footnote, and the data of the back-link
// template (whose Format is the state's output format). The texts view the
// WriterState that registered the ref (or static text): a ref is valid while that
// state lives.
struct BackLinkRef {
    std::string_view RefID;           // "ref-<footnote id>-<RefNumber>": the anchor id of the reference
    std::string_view TargetID;        // the footnote id (a key of FootnotesIndex, no "#")
    std::int64_t RefNumber = 0;       // occurrence number among the references to this footnote, from 1
    std::string_view Filename;        // output file holding the reference
    std::int64_t PageNumber = 0;      // 0 when unknown
    std::int64_t LocationNumber = 0;  // Kindle location; 0 when unknown
    std::string_view ChapterTitle;
    std::string_view SectionTitle;

    // Filename + "#" + RefID, or "#" + RefID without a file.
    std::string Href() const;

    bool operator==(const BackLinkRef&) const = default;
};

// One page start.
struct PageMapEntry {
    std::int64_t PageNum = 0;   // from 1, in book order
    std::string_view SpanID;    // "page<PageNum>" inside running text; "" at the start of a file
    std::string_view Filename;  // the output file the page starts in

    bool operator==(const PageMapEntry&) const = default;
};

// Footnote id to its refs in registration order. The keys view the registering
// state, as the refs do.
using BackLinkRefs = std::map<std::string_view, std::vector<BackLinkRef>, std::less<>>;
// Every page start in the order the pages were started. Kept in blocks rather than one
// array, so that a book of very many pages never holds a doubled copy while it grows.
using PageMap = std::deque<PageMapEntry>;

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

class WriterState {
public:
    // A fresh state over c: no back-links, no pages, page tracking off, counters at 0.
    explicit WriterState(const Content& c) : c_(c) {}
    WriterState(const WriterState&) = delete;
    WriterState& operator=(const WriterState&) = delete;

    // The book this state is advanced over.
    const Content& Book() const { return c_; }

    BackLinkRefs BackLinkIndex;
    std::string CurrentFilename;
    std::string CurrentChapterTitle;
    std::string CurrentSectionTitle;
    bool PageTrackingEnabled = false;
    std::int64_t TotalPages = 0;
    PageMap PageMapIndex;
    std::map<std::string, bool, std::less<>> UsedImageIDs;  // images the writer emitted

    // ---- footnote back-links ----

    // Registers one reference to the footnote targetID at the current location and
    // returns its ref. While a replay is installed, the next unused replayed ref of the
    // footnote is handed out (refreshed to the current location) instead of a new one.
    BackLinkRef AddFootnoteBackLinkRef(std::string_view targetID);
    // The registered ref with that RefID, if any.
    std::optional<BackLinkRef> BackLinkRefByID(std::string_view refID) const;
    // Registers every footnote reference inside bodies (the footnote bodies a writer is
    // about to write) and returns the refs this walk added, per footnote; nothing when
    // bodies or the book's FootnotesIndex is empty or the walk added nothing.
    std::optional<BackLinkRefs> PreRegisterFootnoteBackLinksInBodies(std::span<const fb2::Body* const> bodies);
    // Installs a replay (possibly none) and returns the function that puts back the
    // replay installed before. Installs nest.
    [[nodiscard]] std::function<void()> UseFootnoteBackLinkReplay(std::optional<BackLinkRefs> refs);
    // Store a page or location number in the registered ref refID. A value of 0 or less
    // or an unknown id changes nothing; true when the stored value changed.
    bool SetBackLinkRefPage(std::string_view refID, std::int64_t page);
    bool SetBackLinkRefLocation(std::string_view refID, std::int64_t location);
    // The back-link text of ref: the book's BacklinkTemplate executed over the ref
    // (compiled once per text), trimmed; "[<]" when the template is blank, fails or
    // prints nothing.
    std::string BacklinkText(const BackLinkRef& ref) const;

    // ---- page map ----

    // Cuts running text into pieces at page ends (the book's PageSize code points, cut
    // after the last word boundary of the page when there is one). The count carries
    // over from call to call. Without a page size or with tracking off: the text whole.
    std::vector<PageChunk> SplitTextByPage(std::string_view text);
    // Starts a page inside running text; returns its span id "page<N>".
    std::string AddPageMapEntry();
    // Starts a page at the beginning of a file (nothing without a page size).
    void ForceNewPage(std::string_view filename);
    // Forgets all pages.
    void ResetPageMap();
    // Every page of every file in page order.
    std::vector<const PageMapEntry*> AllPages() const;
    // The pages that begin in the file, in order.
    std::vector<PageMapEntry> PagesIn(std::string_view filename) const;

    // ---- Kobo spans and image use ----

    KoboSpanPos KoboSpanNextParagraph();
    KoboSpanPos KoboSpanNextSentence();
    void KoboSpanSet(std::int64_t paragraph, std::int64_t sentence);
    void TrackImageUsage(std::string_view id);

    // The indented debug dump of the non-empty back-link and page-map blocks, each
    // after a blank line ("" when both are empty).
    std::string String() const;

private:
    BackLinkRef* findBackLinkRef(std::string_view refID);
    const BackLinkRef* findBackLinkRef(std::string_view refID) const;
    void withCurrentLocation(BackLinkRef& ref);
    std::string_view intern(std::string_view text, std::string_view& last);
    std::optional<BackLinkRef> nextReplayRef(std::string_view targetID);

    const Content& c_;
    // The texts of the refs and pages; the last text kept of each kind is reused while
    // it stays current (the file and the titles change only now and then).
    TextStore texts_;
    std::string_view lastFile_, lastChapter_, lastSection_, lastPageFile_;
    std::vector<std::string_view>* registered_ = nullptr;  // targets registered during a walk
    std::optional<BackLinkRefs> backLinkReplay_;
    std::map<std::string_view, std::int64_t, std::less<>> backLinkReplayPos_;
    std::int64_t koboSpanParagraphs_ = 0;
    std::int64_t koboSpanSentences_ = 0;
    std::int64_t pageRuneCounter_ = 0;

    // The back-link template as compiled for backlinkSource_ (none when it failed).
    mutable bool backlinkCompiled_ = false;
    mutable std::string backlinkSource_;
    mutable std::optional<tmpl::Template> backlinkTemplate_;
};

}  // namespace zevo::content
