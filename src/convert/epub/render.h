// The XHTML documents of an EPUB package as element trees: the chapter list, the
// renderer that turns the book's bodies, sections, blocks and inline text into
// documents, and the link fixing that runs once every document exists.
//
// The renderer advances the writer state of the book (current file and titles,
// page map, footnote back-links, Kobo span counters, used images) strictly in
// document order, so the order of the calls below is part of the output.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/context.h"
#include "common/enums.h"
#include "common/error.h"
#include "common/strmap.h"
#include "config/model.h"
#include "content/content.h"
#include "content/writer_state.h"
#include "convert/epub/ids.h"
#include "convert/epub/package.h"
#include "fb2/model.h"
#include "utils/log/log.h"
#include "xml/tree.h"

namespace zevo::convert::epub {

inline constexpr std::string_view kXHTMLNamespace = "http://www.w3.org/1999/xhtml";
inline constexpr std::string_view kOPSNamespace = "http://www.idpf.org/2007/ops";
// The document type of XHTML 1.1 documents (EPUB 2); EPUB 3 documents use "DOCTYPE html".
inline constexpr std::string_view kXHTML11Doctype =
    R"(DOCTYPE html PUBLIC "-//W3C//DTD XHTML 1.1//EN" "http://www.w3.org/TR/xhtml11/DTD/xhtml11.dtd")";
// What separates back-links (and the first one from the text of a floating note).
inline constexpr std::string_view kNoBreakSpace = "\xC2\xA0";

// A finished chapter document kept as the text it is written as, with what fixing its
// links needs: the place of each "#" href of its links and the ids it renders. Links
// are fixed in the text, the same way FixInternalLinks fixes them in a tree.
//
// The footnotes document is kept this way too, made in pieces: its back-links carry
// what taking one out needs (FixInternalLinks takes a back-link whose reference was not
// written out of the tree with its separator, and a paragraph left empty with it).
struct FrozenDocument {
    static constexpr std::uint32_t kNone = 0xFFFFFFFF;
    // A document of very many links keeps 20 bytes for each: its places (a document
    // is under 4 GiB) and, for the rare value written escaped, where the value is kept.
    struct Link {
        std::uint32_t Begin = 0;   // the attribute ` href="..."` in the text
        std::uint32_t End = 0;
        std::uint32_t TagEnd = 0;  // where the start tag's attributes end
        std::uint32_t Backlink = kNone;  // its entry in Backlinks, for a back-link
        std::uint32_t Href = kNone;      // its value in Hrefs; kNone: as written between the quotes
    };
    // A place in Text.
    struct Span {
        std::size_t Begin = 0;
        std::size_t End = 0;
    };
    // One child of an element holding back-links, as far as taking one out tells them
    // apart: a separator (character data that is a no-break space alone), a back-link,
    // or anything else.
    struct Child {
        enum Type : std::uint8_t { kOther, kSeparator, kBacklink };
        Type Kind = kOther;
        Span Place;
        std::uint32_t Link = kNone;  // the back-link's entry in Backlinks
    };
    // An element (a paragraph) holding back-links, and its children in order
    // (BacklinkChildren[FirstChild, FirstChild + ChildCount)).
    struct BacklinkParent {
        Span Place;              // the element as written
        bool Removable = false;  // a p with a parent: it goes once left empty
        std::uint32_t FirstChild = 0, ChildCount = 0;
        std::uint32_t Holder = kNone;  // its entry in Holders
    };
    // The parent of a paragraph of back-links that is all it holds, and its start tag:
    // it becomes an empty-element tag once the paragraph goes.
    struct Holder {
        Span Place, StartTag;
    };
    struct Backlink {
        Span Place;                 // the a element as written
        std::vector<Span> Markers;  // the page markers inside it, which stay in its place
    };
    // The text is held in pieces of about kPiece bytes, so that a large document grows
    // without ever being copied whole (and without the room a doubling string keeps
    // spare): Pieces, each complete, and Text, the last one, which grows. Every place
    // above is a place in the whole text, Pieces then Text. A document that has links
    // to fix waits whole until the end of the book: the pieces it completes from then
    // on are kept compressed (quickly, for a few milliseconds a megabyte) and inflated
    // again one at a time as they are read.
    static constexpr std::size_t kPiece = 1 << 20;
    std::size_t PieceSize = kPiece;
    struct Piece {
        std::string Bytes;     // the text, or its deflated form
        std::size_t Size = 0;  // the text's
        bool Packed = false;
    };
    std::vector<Piece> Pieces;
    std::size_t PiecesSize = 0;  // the bytes of text in Pieces
    std::string Text;
    // A large footnotes document's head, final while the notes were still being made,
    // compressed already; the text (Pieces, Text) holds what follows it.
    std::unique_ptr<PackedText> Packed;

    std::size_t Size() const { return PiecesSize + Text.size(); }
    // Records a link whose attribute ` href="..."` is [begin, end) of the text written so
    // far, with its value as rendered.
    void AddLink(std::size_t begin, std::size_t end, std::size_t tagEnd, std::string_view href,
                 std::uint32_t backlink = kNone);
    // The value of link as rendered; scratch may hold it.
    std::string_view HrefOf(const Link& link, std::string& scratch) const;
    // Once Text has grown to a piece, it joins Pieces (fitted to its size, or
    // compressed) and a new Text starts.
    void EndPiece();
    // Calls f(part) for the parts of the text [from, from + n) in order, one per piece
    // the range touches; a part of a compressed piece is good until the next call.
    template <class F>
    void ForEachPart(std::size_t from, std::size_t n, F&& f) const {
        std::size_t base = 0;
        for (std::size_t i = 0; i < Pieces.size() && n > 0; ++i) {
            const std::size_t size = Pieces[i].Size;
            if (from < base + size) {
                const std::size_t take = std::min(n, base + size - from);
                f(PieceText(i).substr(from - base, take));
                from += take;
                n -= take;
            }
            base += size;
        }
        if (n > 0) f(std::string_view(Text).substr(from - base, n));
    }
    void AppendRange(std::string& out, std::size_t from, std::size_t n) const {
        ForEachPart(from, n, [&out](std::string_view part) { out.append(part); });
    }
    // The whole text in one string; the pieces are let go.
    std::string TakeText() {
        if (Pieces.empty()) return std::move(Text);
        std::string all;
        all.reserve(Size());
        AppendRange(all, 0, Size());
        ReleaseText();
        return all;
    }
    void ReleaseText() {
        std::vector<Piece>().swap(Pieces);
        PiecesSize = 0;
        std::string().swap(Text);
        std::string().swap(unpacked_);
        unpackedPiece_ = kNone;
    }

private:
    // The text of piece i (inflated into unpacked_ when compressed).
    std::string_view PieceText(std::size_t i) const;
    mutable std::string unpacked_;
    mutable std::size_t unpackedPiece_ = kNone;

public:
    std::vector<Link> Links;  // in document order
    std::vector<std::string> Hrefs;  // the link values that are not written as they are
    IDList IDs;               // the rendered ids, in document order
    std::vector<Backlink> Backlinks;
    std::vector<BacklinkParent> BacklinkParents;
    std::vector<Child> BacklinkChildren;
    std::vector<Holder> Holders;
};

// A short text kept inside its holder: up to 31 bytes in place (a chapter's file name,
// one byte past what std::string keeps in place, with room for a suffix), a longer
// one on the heap. 32 bytes wide.
class InlineText {
public:
    InlineText() { raw_[kTag] = 0; }
    explicit InlineText(std::string_view s) : InlineText() { Assign(s); }
    InlineText(const InlineText& o) : InlineText() { Assign(o.View()); }
    InlineText(InlineText&& o) noexcept {
        std::memcpy(raw_, o.raw_, sizeof raw_);
        o.raw_[kTag] = 0;
    }
    InlineText& operator=(const InlineText& o) {
        if (this != &o) Assign(o.View());
        return *this;
    }
    InlineText& operator=(InlineText&& o) noexcept {
        if (this != &o) {
            Free();
            std::memcpy(raw_, o.raw_, sizeof raw_);
            o.raw_[kTag] = 0;
        }
        return *this;
    }
    ~InlineText() { Free(); }

    // s may be a part of this text.
    void Assign(std::string_view s) {
        char* old = OnHeap() ? heap_.ptr : nullptr;
        if (s.size() <= kTag) {
            std::memmove(raw_, s.data(), s.size());
            raw_[kTag] = static_cast<char>(s.size());
        } else {
            if (s.size() > UINT32_MAX) throw std::length_error("InlineText: text too long");
            char* p = new char[s.size()];
            std::memcpy(p, s.data(), s.size());
            heap_.ptr = p;
            heap_.size = static_cast<std::uint32_t>(s.size());
            raw_[kTag] = kOnHeap;
        }
        delete[] old;
    }
    std::string_view View() const {
        return OnHeap() ? std::string_view(heap_.ptr, heap_.size)
                        : std::string_view(raw_, static_cast<unsigned char>(raw_[kTag]));
    }

private:
    static constexpr std::size_t kTag = 31;  // the last byte: the length in place, or kOnHeap
    static constexpr char kOnHeap = static_cast<char>(0xFF);
    bool OnHeap() const { return raw_[kTag] == kOnHeap; }
    void Free() {
        if (OnHeap()) delete[] heap_.ptr;
        raw_[kTag] = 0;
    }
    struct Heap {
        char* ptr;
        std::uint32_t size;
    };
    union {
        Heap heap_;
        char raw_[32];
    };
};
static_assert(sizeof(InlineText) == 32);

// One output document, or one entry of the reading order and contents that points
// into the document of an earlier entry (Doc and Frozen empty).
//
// A book of a hundred thousand sections has as many entries, all held until the
// package documents are written: the entry keeps what those read and little more. Its
// file, fragment id, id and title are one text ("file", "file#anchor", then the
// title): the id of an entry without a fragment is its file's name without ".xhtml",
// as chapter files are named after their ids, and that of an entry with one is the
// fragment's.
struct ChapterData {
    // The file (relative to the content folder, "index00001.xhtml") and the fragment id
    // inside it ("" for the file itself).
    void SetPlace(std::string_view file, std::string_view anchor = {}) {
        if (file.size() + anchor.size() > UINT32_MAX / 2) throw std::length_error("ChapterData: file name too long");
        std::string place;
        const std::string_view title = Title();
        place.reserve(file.size() + anchor.size() + 1 + title.size());
        place.append(file);
        if (!anchor.empty()) place.append(1, '#').append(anchor);
        place.append(title);
        fileEnd_ = static_cast<std::uint32_t>(file.size());
        titleBegin_ = static_cast<std::uint32_t>(place.size() - title.size());
        place_.Assign(place);
    }
    // The title the contents give the entry.
    void SetTitle(std::string_view title) {
        if (title.size() > UINT32_MAX / 2) throw std::length_error("ChapterData: title too long");
        std::string place(place_.View().substr(0, titleBegin_));
        place.append(title);
        place_.Assign(place);
    }
    std::string_view Title() const { return place_.View().substr(titleBegin_); }
    std::string_view Filename() const { return place_.View().substr(0, fileEnd_); }
    std::string_view AnchorID() const {
        const std::string_view place = Href();
        return place.size() > fileEnd_ ? place.substr(fileEnd_ + 1) : std::string_view();
    }
    // Unique against the book's ids; also the manifest id.
    std::string_view ID() const {
        if (std::string_view anchor = AnchorID(); !anchor.empty()) return anchor;
        std::string_view file = Filename();
        if (file.ends_with(".xhtml")) file.remove_suffix(6);
        return file;
    }
    // The file with the fragment ("file#anchor"), or the file alone.
    std::string_view Href() const { return place_.View().substr(0, titleBegin_); }

    std::shared_ptr<xml::Document> Doc;  // let go once written into the package
    // The document in written form instead of Doc (see FreezeChapter).
    std::shared_ptr<FrozenDocument> Frozen;
    // The section whose titled sub-sections the contents list below this entry, or the
    // notes body whose titled notes it lists (both of the book the entry was made from).
    const fb2::Section* Section = nullptr;
    const fb2::Body* NotesBody = nullptr;
    bool FootnoteBodies = false;  // the written document held the footnote bodies
    // The document went into the package while the book was rendered (Doc and Frozen
    // let go; its ids are in the map ConvertToXHTML gives).
    bool Written = false;
    bool IncludeInTOC = false;

private:
    std::uint32_t fileEnd_ = 0;     // where the file ends in place_
    std::uint32_t titleBegin_ = 0;  // where the title begins
    InlineText place_;
};

// Element id (as written, without "#") to the file of the document holding it. A
// book of very many ids or files keeps them in few allocations: the ids in one store
// (IDList) with the number of their file beside each, and the file names, each once
// per run of ids in the same file, one after another in a text of their own. The file
// names handed out are good until the map changes. Move-only.
class IDToFileMap {
public:
    IDToFileMap() = default;
    IDToFileMap(IDToFileMap&&) noexcept = default;
    IDToFileMap& operator=(IDToFileMap&&) noexcept = default;
    IDToFileMap(const IDToFileMap&) = delete;
    IDToFileMap& operator=(const IDToFileMap&) = delete;

    // The file of id, or none.
    std::optional<std::string_view> Find(std::string_view id) const {
        const std::uint32_t pos = ids_.Find(id);
        if (pos == IDList::kNone) return std::nullopt;
        return File(fileOf_[pos]);
    }
    // The file of id; throws std::out_of_range for an unknown id.
    std::string_view at(std::string_view id) const;
    // Records id in file unless the id is known already; returns the file recorded for
    // it and whether it was new. The file name is taken once per run of equal names.
    std::pair<std::string_view, bool> Add(std::string_view id, std::string_view file);
    // Records id in file whether known or not; returns the file it had before, if any.
    std::optional<std::string> Claim(std::string_view id, std::string_view file);

    std::size_t size() const { return ids_.size(); }
    bool empty() const { return ids_.empty(); }
    // Room for ids more ids in files more files of fileBytes bytes of names in all.
    void Reserve(std::size_t ids, std::size_t files, std::size_t fileBytes) {
        ids_.Reserve(ids, 0);
        fileOf_.reserve(fileOf_.size() + ids);
        fileEnds_.reserve(fileEnds_.size() + files);
        if (fileText_.capacity() - fileText_.size() < fileBytes) {
            std::string bigger;
            bigger.reserve(fileText_.size() + fileBytes);
            bigger.append(fileText_);
            fileText_.swap(bigger);
        }
    }

    // The ids in the order they were added, each with its file.
    using Entry = std::pair<std::string_view, std::string_view>;
    Entry At(std::uint32_t pos) const { return {ids_[pos], File(fileOf_[pos])}; }
    using Iterator = fb2::PositionIterator<IDToFileMap, Entry, std::uint32_t>;
    Iterator begin() const { return {this, 0}; }
    Iterator end() const { return {this, static_cast<std::uint32_t>(ids_.size())}; }

private:
    // The number of file, kept once per run of equal names.
    std::uint32_t FileNumber(std::string_view file);
    std::string_view File(std::uint32_t number) const {
        const std::uint32_t begin = number == 0 ? 0 : fileEnds_[number - 1];
        return std::string_view(fileText_).substr(begin, fileEnds_[number] - begin);
    }

    IDList ids_;
    std::vector<std::uint32_t> fileOf_;    // by position in ids_
    std::string fileText_;                 // the file names one after another
    std::vector<std::uint32_t> fileEnds_;  // where each ends in fileText_
};

// A nested section that starts a new file, and the flow items that followed it in the
// flow where it was met (the items of enclosing flows appended behind them).
struct SplitResult {
    fb2::Ptr<const fb2::Section> section;
    int depth = 0;
    int titleDepth = 0;
    std::vector<fb2::Ptr<const fb2::FlowItem>> remaining;
};
using SplitResults = std::vector<SplitResult>;

// A new document and the element its content goes into.
struct XHTMLDocument {
    std::shared_ptr<xml::Document> doc;
    xml::Element* content = nullptr;
};

// Options of the back-links of one note.
struct FootnoteBacklinkOptions {
    bool LeadingSeparator = false;  // a no-break space before the first back-link
    bool EPUB3Role = false;         // epub:type "backlink" and role "doc-backlink"
};

class Renderer {
public:
    // Renders c, advancing st (made over c by the writer's Generate).
    Renderer(const content::Content& c, content::WriterState& st, const config::DocumentConfig& cfg,
             utils::log::Logger log);
    ~Renderer();

    const content::Content& C() const { return c_; }
    content::WriterState& S() { return st_; }
    IDMap& IDs() { return ids_; }
    const utils::log::Logger& Log() const { return log_; }
    bool Kobo() const { return kobo_; }
    // With freezing on, ConvertToXHTML keeps each finished chapter document that it can
    // in written form (FreezeChapter), which holds a book's chapters in a fraction of
    // the memory their trees take. Off by default.
    void FreezeFinishedDocuments(bool on) { freeze_ = on; }
    // With freezing on, hands each frozen chapter to write as soon as it is final: it has
    // no links to fix and every document before it went the same way (so the package
    // keeps the reading order). write puts the text into the package (ConvertToXHTML
    // then lets it go and marks the chapter Written); its error ends the rendering and
    // ConvertToXHTML returns it. For packages whose generated pages all come behind the
    // rendered chapters.
    void WriteFinishedDocuments(std::function<common::Status(ChapterData&)> write) { write_ = std::move(write); }
    // With freezing on, the footnotes document, once its written form reaches this size
    // with nothing in it that fixing links could change, is compressed as it is made
    // (FrozenDocument::Packed) for as long as that stays so.
    void PackNotesAbove(std::size_t bytes) { packNotesAbove_ = bytes; }
    // With freezing on, the documents made in pieces hold their text in pieces of this
    // size (FrozenDocument::kPiece unless set).
    void TextPiecesOf(std::size_t bytes) { textPiece_ = bytes; }
    bool EPUB3() const { return epub3_; }
    // With freezing on, the ids of the chapters finished so far, each to the first file
    // rendering it (what CollectRenderedIDs gives for them); complete once
    // ConvertToXHTML returns it.
    const IDToFileMap& RenderedIDs() const { return rendered_; }

    // ---- documents (chapters.cpp) ----

    // The chapter documents of the whole book (footnote bodies last) and the map of
    // the ids they render. Fails only with the context's error when cancelled.
    common::Result<std::pair<std::vector<ChapterData>, IDToFileMap>> ConvertToXHTML(const common::Context& ctx);
    // A new document skeleton; it becomes the document the append calls build in, and
    // the Kobo counters restart.
    XHTMLDocument CreateXHTMLDocument(std::string_view title);
    // The id (base, or base plus "-1", "-2", ...) that no book id (and no id written
    // under a mapped name) takes, and its file name (id + ".xhtml").
    std::pair<std::string, std::string> GenerateUniqueID(std::string_view base);

    std::shared_ptr<xml::Document> BodyIntroToXHTML(const fb2::Body& body, std::string_view title,
                                                    std::string_view chapterID);
    std::pair<std::shared_ptr<xml::Document>, SplitResults> BodyToXHTML(const fb2::Body& body,
                                                                        const fb2::Section& section,
                                                                        std::string_view title);
    std::pair<std::shared_ptr<xml::Document>, SplitResults> RenderSplitSection(const fb2::Body& body,
                                                                               const fb2::Section& section, int depth,
                                                                               int titleDepth);
    SplitResults AppendSectionContent(xml::Element* parent, const fb2::Section& section, int depth, int titleDepth);
    void AppendBodyIntroContent(xml::Element* parent, const fb2::Body& body, int depth);
    void AppendEpigraphs(xml::Element* parent, const fb2::List<fb2::Epigraph>& epigraphs, int depth);
    void AppendTitleAsHeading(xml::Element* parent, const fb2::Title& title, int depth, std::string_view prefix);
    void AppendTitleAsDiv(xml::Element* parent, const fb2::Title& title, std::string_view prefix);

    // ---- blocks (flow.cpp) ----

    SplitResults AppendFlowItems(xml::Element* parent, const fb2::List<fb2::FlowItem>& items, int depth, int titleDepth,
                                 std::string_view context);
    // The same for flows whose nested sections are always written in place, never as
    // files of their own (epigraphs, annotations, cites, notes).
    void AppendFlowItemsInPlace(xml::Element* parent, const fb2::List<fb2::FlowItem>& items, int depth, int titleDepth,
                                std::string_view context);
    // One flow item other than a section.
    void AppendBlock(xml::Element* parent, const fb2::FlowItem& item, int depth, std::string_view context);
    void AppendImageElement(xml::Element* parent, const fb2::Image& image);
    void AppendVignetteImage(xml::Element* parent, const common::VignettePos& pos);
    void AppendPoemElement(xml::Element* parent, const fb2::Poem& poem, int depth);
    void AppendCiteElement(xml::Element* parent, const fb2::Cite& cite, int depth);
    void AppendTableElement(xml::Element* parent, const fb2::Table& table);

    // ---- inline content (inline.cpp) ----

    void AppendParagraphInline(xml::Element* parent, const fb2::Paragraph& para);
    void AppendInlineSegment(xml::Element* parent, const fb2::InlineSegment& seg, bool hyphenate);
    void AppendInlineText(xml::Element* parent, std::string_view text, bool hyphenate);
    void AppendPlainText(xml::Element* parent, std::string_view text);
    // Writes text already cut into pages, with a marker after each piece that ends a
    // page; spans puts every sentence of it into a Kobo span.
    void AppendTextChunks(xml::Element* parent, const std::vector<content::PageChunk>& chunks, bool spans);
    // A marker for the page starting here. beforeText: it precedes the text about to be
    // written in parent, so it stays where it is even in an empty parent.
    void AppendPageMarker(xml::Element* parent, bool beforeText = false);

    // ---- footnotes (notes.cpp) ----

    std::vector<ChapterData> ProcessFootnoteBodies(const std::vector<const fb2::Body*>& bodies);
    void AppendFootnoteSectionContent(xml::Element* parent, const fb2::Section& note);
    void AppendFloatFootnoteSectionContentEpub2(xml::Element* parent, const fb2::Section& note);
    void AppendFloatFootnoteSectionContentEpub3(xml::Element* parent, const fb2::Section& note);
    bool AppendEPUBFootnoteBacklinks(xml::Element* parent, std::string_view noteID,
                                     const FootnoteBacklinkOptions& opts);

    // ---- cancellation ----

    // Whether the run was interrupted, which the context (given to ConvertToXHTML) tells
    // once every few thousand calls; once true it stays true, and the flows end early.
    bool Interrupted() {
        if (interrupted_) return true;
        if ((++polls_ & (kPollEvery - 1)) != 0 || ctx_ == nullptr) return false;
        interrupted_ = !ctx_->Check("epub.blocks");
        return interrupted_;
    }

    // ---- element building ----

    xml::Document& Doc() { return *doc_; }
    // A new element appended to parent.
    xml::Element* Elem(xml::Element* parent, std::string_view name);
    void Attr(xml::Element* e, std::string_view name, std::string_view value);
    // The book id as written, as the id attribute (nothing for an empty id).
    void IDAttr(xml::Element* e, std::string_view bookID);
    // xml:lang for a language of the book (nothing when empty or unusable).
    void LangAttr(xml::Element* e, std::string_view lang);
    // Character data appended at the end of parent's content.
    void Text(xml::Element* parent, std::string_view text);
    // A Kobo span ("koboSpan", "kobo.<paragraph>.<sentence>") for the next sentence,
    // appended to parent; empty.
    xml::Element* KoboSpan(xml::Element* parent);

private:
    class NotesInPieces;
    class ChapterInPieces;
    // Notes rendered into one tree before it is written out, when freezing is on.
    static constexpr std::size_t kNotesPerPiece = 256;
    // With freezing on, a section document whose flow holds at least twice this many
    // items is made in written form this many items of its flow at a time (see
    // ChapterInPieces), so its whole tree is never held.
    static constexpr std::size_t kItemsPerPiece = 256;

    // The flow root of a new section document has been made: a long flow is made in
    // pieces from here on.
    void StartFlow(xml::Element* root, const fb2::Section& section);
    // A flow item went into parent.
    void FlowItemDone(xml::Element* parent);
    // FreezeChapter for a document made in pieces: the rest written out, the written
    // form complete; false for any other document.
    bool FreezePieces(ChapterData& ch);

    void RenderNestedSection(xml::Element* parent, const fb2::Section& section, int depth, int titleDepth,
                             SplitResults& out);
    void AppendImg(xml::Element* parent, std::string_view href, std::string_view alt, std::string_view cls,
                   const std::string* title, std::string_view id);
    void AppendAnchor(xml::Element* parent, const fb2::InlineSegment& seg, bool hyphenate);
    void AppendFloatNoteItem(xml::Element* p, const fb2::FlowItem& item);

    const content::Content& c_;
    content::WriterState& st_;
    const config::DocumentConfig& cfg_;
    utils::log::Logger log_;
    IDMap ids_;
    xml::Document* doc_ = nullptr;
    bool kobo_ = false;
    bool epub3_ = false;
    bool freeze_ = false;
    std::function<common::Status(ChapterData&)> write_;
    // Above 0 while rendering flows whose nested sections never start a new file
    // (epigraphs, annotations, cites, notes).
    int noSplit_ = 0;
    // Above 0 inside a link: a link within a link is written without an anchor.
    int inLink_ = 0;
    // The flow root (the "main-body" or "other-body" div) of the section document
    // rendered last.
    xml::Element* flowRoot_ = nullptr;
    static constexpr std::uint32_t kPollEvery = 4096;
    const common::Context* ctx_ = nullptr;
    IDToFileMap rendered_;
    // The section documents being made in pieces, by their trees, and the one whose
    // flow root is flowRoot_ (or none).
    std::unordered_map<const xml::Document*, std::unique_ptr<ChapterInPieces>> pieces_;
    ChapterInPieces* flowPieces_ = nullptr;
    // Large documents are streamed into the package from this size on (the size of
    // DocumentOut::kStreamAbove), so a footnotes document this large is packed.
    std::size_t packNotesAbove_ = 8 << 20;
    std::size_t textPiece_ = FrozenDocument::kPiece;
    std::uint32_t polls_ = 0;
    bool interrupted_ = false;
};

// Calls visit(section) for each section directly below a chapter entry: the sections of
// its section's flow, or the notes of its notes body.
template <class F>
void ForEachSubSection(const ChapterData& ch, F&& visit) {
    if (ch.Section) {
        for (const fb2::FlowItem& item : ch.Section->Content)
            if (item.Kind == fb2::kFlowSection && item.Section()) visit(*item.Section());
    } else if (ch.NotesBody != nullptr) {
        for (const fb2::Section& note : ch.NotesBody->Sections) visit(note);
    }
}

// The nearest element from e upwards (e included) that is a block: p, div, blockquote,
// td, th, li, dd, dt, section, article, aside, h1 to h6; nullptr when there is none.
xml::Element* FindBlockLevelParent(xml::Element* e);
// Whether the white-space separated class list holds cls exactly.
bool HasStyle(std::string_view cls, std::string_view list);
// The style attribute text of a style with a text and a vertical alignment.
std::string BuildStyleAttr(std::string_view style, std::string_view align, std::string_view valign);

// The ids the documents of the chapters render, each to the first file holding it.
IDToFileMap CollectRenderedIDs(const std::vector<ChapterData>& chapters, const utils::log::Logger& log);
// Brings ids, collected from chapters[first, last), to what CollectRenderedIDs gives
// for all of chapters: the documents before first (generated pages put in front) take
// their ids, those from last on add theirs behind. Duplicates met on the way are logged
// once.
void AddRenderedIDsAround(IDToFileMap& ids, const std::vector<ChapterData>& chapters, std::size_t first,
                          std::size_t last, const utils::log::Logger& log);
// Points every "#id" link at the file that holds the id. Links whose target no
// document holds lose their href; back-links among them are removed with their
// separator (and a back-link paragraph left empty goes too). Ids repeated within one
// document are dropped after their first use.
void FixInternalLinks(std::vector<ChapterData>& chapters, const IDToFileMap& idToFile, const utils::log::Logger& log);

// Where a document's text goes, piece by piece.
using TextSink = std::function<common::Status(std::string_view)>;

// FixInternalLinks one document at a time, so that each can be fixed as it is written.
// The chapter list it was made over is not changed while it is used (it keeps the file
// names).
class LinkFixer {
public:
    LinkFixer(const std::vector<ChapterData>& chapters, const IDToFileMap& idToFile, utils::log::Logger log);
    // Fixes the links of one chapter: in its tree, or in its written form.
    void Fix(ChapterData& ch) const;
    // Hands the written form of a frozen chapter, links fixed, to sink in pieces as it
    // is made, and lets the text and its records go; the sink's first error ends it and
    // is returned. Nothing for a chapter that is not frozen.
    common::Status WriteFixed(ChapterData& ch, const TextSink& sink) const;

private:
    std::unordered_set<std::string_view> files_;  // the files of the documents
    const IDToFileMap& ids_;
    utils::log::Logger log_;
};
// Turns the tree of a finished chapter into its written form (ids repeated within the
// document dropped first, as FixInternalLinks drops them) and lets the tree go. A
// document holding a back-link that FixInternalLinks might have to take out keeps its
// tree; false then (and for an entry without a document).
bool FreezeChapter(ChapterData& ch, const utils::log::Logger& log);
// Drops every id attribute below root (root included) that repeats one met before in
// the document (ids holds the non-empty ones met, seenEmpty whether an empty one was),
// as FixInternalLinks drops them, and adds the others to ids.
void KeepFirstIDs(xml::Element* root, std::string_view filename, IDList& ids, bool& seenEmpty,
                  const utils::log::Logger& log);
// Appends the written form of node, with everything below it, to a document frozen in
// pieces: its "#" links and back-links recorded, its ids kept in doc.IDs as KeepFirstIDs
// keeps them.
// With rendered (ids a part of the map FixInternalLinks gets), a link that names its
// file and whose target rendered holds is final as written, and is not recorded.
void FreezeInto(FrozenDocument& doc, xml::Node& node, std::string_view filename, bool& seenEmpty,
                const utils::log::Logger& log, const IDToFileMap* rendered = nullptr);
// The text of a chapter's document as the package holds it: the frozen text (behind
// its packed head, inflated again), or the tree written out; "" for an entry without a
// document or a packed head that cannot be inflated.
std::string ChapterText(const ChapterData& ch);

// Calls visit(element) for every element of the tree below root (root included), in
// document order: an element before its children.
template <class F>
void WalkElements(xml::Element* root, F&& visit) {
    for (xml::Node* n = root; n != nullptr;) {
        if (xml::Element* e = n->AsElement()) {
            visit(e);
            if (e->FirstChild()) {
                n = e->FirstChild();
                continue;
            }
        }
        while (n != root && n->Next() == nullptr) n = n->Parent();
        if (n == root) break;
        n = n->Next();
    }
}

}  // namespace zevo::convert::epub
