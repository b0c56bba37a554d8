// The FB2 document model: one record type per kind of FB2 element, built by the
// reader (ParseBookXML), amended in place by content preparation, then read by the
// writers.
//
// Conventions:
// - Texts are UTF-8 std::string; a missing attribute or text element reads as "".
// - Optional records are fb2::Ptr, a shared handle one pointer wide (null when absent;
//   absent and present-but-empty differ), made by fb2::MakePtr; optional values are
//   std::optional.
// - Lists of records are fb2::List: every record keeps its identity while a list grows,
//   so indexes and reference paths can point at records.
// - Text-valued kinds (FlowItemKind, InlineSegmentKind, ShareMode, ShareDirective) are
//   texts compared exactly against the k... constants below; the kinds of blocks and
//   inline segments are KindName, two bytes each.
// - Texts that most of the many small records leave empty are SparseString, one
//   pointer when empty.
// - The records a book holds by the hundred thousand stay small: an inline segment
//   keeps its text as a CompactString and its seldom-set members in a side record
//   read through accessors; a block item keeps its one block in one slot.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "common/enums.h"
#include "common/language.h"
#include "fb2/compact.h"
#include "fb2/list.h"
#include "fb2/ptr.h"

namespace zevo::fb2 {

// Binary content (image files, fonts, ...).
using Bytes = std::string;

// A point in time with the zone offset it was written in. The zero value is
// 0001-01-01 00:00:00 UTC.
struct Time {
    static constexpr std::chrono::sys_seconds kZeroInstant{std::chrono::sys_days{std::chrono::year{1} / 1 / 1}};

    std::chrono::sys_seconds UTC = kZeroInstant;  // the instant
    int OffsetSeconds = 0;                        // east of UTC
    std::string Zone = "UTC";                     // zone abbreviation; "" for a bare offset

    bool IsZero() const { return UTC == kZeroInstant; }
    bool operator==(const Time&) const = default;
};

// "2010-05-01 00:00:00 +0300 +0300", "0001-01-01 00:00:00 +0000 UTC".
std::string FormatTime(const Time& t);

// ---- metadata ----

struct TextField {
    std::string Value;  // the element's trimmed text
    std::string Lang;
};

struct Date {
    std::string Display;  // trimmed text
    fb2::Time Value;      // from the "value" attribute; zero when missing or unreadable
    std::string Lang;
};

struct GenreRef {
    std::string Value;
    std::int64_t Match = 100;
};

struct Author {
    std::string FirstName;
    std::string MiddleName;
    std::string LastName;
    std::string Nickname;
    std::vector<std::string> HomePages;
    std::vector<std::string> Emails;
    std::string ID;
};

struct Sequence {
    std::string Name;
    std::optional<std::int64_t> Number;
    std::string Lang;
    List<Sequence> Children;
};

// An inline or cover image.
struct InlineImage {
    std::string Href;
    std::string Type;
    std::string Alt;
};

struct Flow;

struct TitleInfo {
    List<GenreRef> Genres;
    List<Author> Authors;
    TextField BookTitle;
    Ptr<Flow> Annotation;
    std::optional<TextField> Keywords;
    std::optional<fb2::Date> Date;
    List<InlineImage> Coverpage;
    common::LanguageTag Lang;
    common::LanguageTag SrcLang;
    List<Author> Translators;
    List<Sequence> Sequences;
};

struct DocumentInfo {
    List<Author> Authors;
    std::optional<TextField> ProgramUsed;
    fb2::Date Date;
    std::vector<std::string> SourceURLs;
    std::optional<TextField> SourceOCR;
    std::string ID;
    std::string Version;
    Ptr<Flow> History;
    List<Author> Publishers;
};

struct PublishInfo {
    std::optional<TextField> BookName;
    std::optional<TextField> Publisher;
    std::optional<TextField> City;
    std::string Year;
    std::optional<TextField> ISBN;
    List<Sequence> Sequences;
};

struct CustomInfo {
    std::string Type;
    TextField Value;
};

using ShareMode = std::string;
inline constexpr std::string_view kShareModeFree = "free";
inline constexpr std::string_view kShareModePaid = "paid";

using ShareDirective = std::string;
inline constexpr std::string_view kShareDeny = "deny";
inline constexpr std::string_view kShareAllow = "allow";
inline constexpr std::string_view kShareRequire = "require";

struct PartInstruction {
    std::string Href;
    std::string Type;
    ShareDirective Include;
};

struct OutputDocument {
    std::string Name;
    std::optional<ShareDirective> Create;
    std::optional<double> Price;
    List<PartInstruction> Parts;
};

struct OutputInstruction {
    ShareMode Mode;
    ShareDirective IncludeAll;
    std::optional<double> Price;
    std::string Currency;
    List<PartInstruction> Parts;
    List<OutputDocument> Documents;
};

struct Description {
    fb2::TitleInfo TitleInfo;
    std::optional<fb2::TitleInfo> SrcTitleInfo;
    fb2::DocumentInfo DocumentInfo;
    std::optional<fb2::PublishInfo> PublishInfo;
    List<fb2::CustomInfo> CustomInfo;
    List<OutputInstruction> Output;
};

// ---- stylesheets, binaries, prepared images ----

struct StylesheetResource {
    std::string OriginalURL;
    std::string ResolvedID;
    std::string MimeType;
    Bytes Data;
    std::string Filename;
    bool Loaded = false;
};

struct Stylesheet {
    std::string Type;
    std::string Data;
    List<StylesheetResource> Resources;
};

struct BinaryObject {
    std::string ID;
    std::string ContentType;
    Bytes Data;
    bool BuiltinVignette = false;
    // The bytes are already what image preparation makes of them for this run (the
    // ready-made default cover): they are taken as they are.
    bool Prepared = false;
};

// ---- inline content ----

using InlineSegmentKind = KindName;
inline constexpr std::string_view kInlineText = "text";
inline constexpr std::string_view kInlineStrong = "strong";
inline constexpr std::string_view kInlineEmphasis = "emphasis";
inline constexpr std::string_view kInlineStyle = "style";
inline constexpr std::string_view kInlineLink = "link";
inline constexpr std::string_view kInlineStrikethrough = "strikethrough";
inline constexpr std::string_view kInlineSub = "sub";
inline constexpr std::string_view kInlineSup = "sup";
inline constexpr std::string_view kInlineCode = "code";
inline constexpr std::string_view kInlineImage = "image";

// The members an inline segment seldom has, kept apart from it so that the many
// plain text segments of a book stay small. A link's target and type are the common
// ones (a book dense in notes has a link for each); the rest is rarer still and kept
// one step further, so that a link takes three words. Both come from the model's pool.
struct InlineRare {
    CompactString Lang;
    CompactString Name;
    CompactString Style;
    Ptr<InlineImage> Image;

    static void* operator new(std::size_t size) { return detail::PoolAllocate(size); }
    static void operator delete(void* p, std::size_t size) noexcept { detail::PoolFree(p, size); }
};

struct InlineExtra {
    CompactString Href;
    CompactString LinkType;
    std::unique_ptr<InlineRare> Rare;  // null while none of its members was set

    InlineExtra() = default;
    InlineExtra(const InlineExtra& o)
        : Href(o.Href), LinkType(o.LinkType), Rare(o.Rare ? std::make_unique<InlineRare>(*o.Rare) : nullptr) {}
    InlineExtra& operator=(const InlineExtra&) = delete;

    static void* operator new(std::size_t size) { return detail::PoolAllocate(size); }
    static void operator delete(void* p, std::size_t size) noexcept { detail::PoolFree(p, size); }
};

struct InlineSegment {
    CompactString Text;
    List<InlineSegment> Children;

    InlineSegment() = default;
    InlineSegment(const InlineSegment& o);
    InlineSegment(InlineSegment&&) noexcept = default;
    InlineSegment& operator=(const InlineSegment& o);
    InlineSegment& operator=(InlineSegment&&) noexcept = default;
    ~InlineSegment() = default;

    // The seldom-set members read empty (a null image) while they were never set;
    // setting one keeps the others.
    const CompactString& Lang() const { return rare() ? rare()->Lang : kNone; }
    const CompactString& Name() const { return rare() ? rare()->Name : kNone; }
    const CompactString& Style() const { return rare() ? rare()->Style : kNone; }
    const CompactString& Href() const { return extra_ ? extra_->Href : kNone; }
    const CompactString& LinkType() const { return extra_ ? extra_->LinkType : kNone; }
    const Ptr<InlineImage>& Image() const { return rare() ? rare()->Image : kNoImage; }
    void SetLang(std::string_view v) { Set(&InlineRare::Lang, v); }
    void SetName(std::string_view v) { Set(&InlineRare::Name, v); }
    void SetStyle(std::string_view v) { Set(&InlineRare::Style, v); }
    void SetHref(std::string_view v) { Set(&InlineExtra::Href, v); }
    void SetLinkType(std::string_view v) { Set(&InlineExtra::LinkType, v); }
    void SetImage(Ptr<InlineImage> image) {
        if (image || rare()) Rare().Image = std::move(image);
    }

    // The raw text: Text then the children's, no separator; a link gives "".
    std::string AsText() const;
    // The alt texts of the images inside, joined by one space.
    std::string AsImageAlt() const;

private:
    static const CompactString kNone;
    static const Ptr<InlineImage> kNoImage;

    InlineExtra& Extra() {
        if (!extra_) extra_ = std::make_unique<InlineExtra>();
        return *extra_;
    }
    InlineRare& Rare() {
        InlineExtra& extra = Extra();
        if (!extra.Rare) extra.Rare = std::make_unique<InlineRare>();
        return *extra.Rare;
    }
    const InlineRare* rare() const { return extra_ ? extra_->Rare.get() : nullptr; }
    void Set(CompactString InlineExtra::*field, std::string_view v) {
        if (!v.empty() || extra_) Extra().*field = v;
    }
    void Set(CompactString InlineRare::*field, std::string_view v) {
        if (!v.empty() || rare()) Rare().*field = v;
    }

    std::unique_ptr<InlineExtra> extra_;  // null while no seldom-set member was set

public:
    InlineSegmentKind Kind;  // last: the record's use count fits in beside it
};

// ---- blocks ----

struct Paragraph {
    SparseString ID;
    SparseString Lang;
    SparseString Style;
    List<InlineSegment> Text;
    bool Special = false;  // last: the record's use count fits in beside it

    std::string AsPlainText() const;
    std::string AsImageAlt() const;
    // The plain text, else the image alt text, else fallback.
    std::string AsTOCText(std::string_view fallback) const;
};

struct Image {
    std::string Href;
    std::string Type;
    std::string Alt;
    std::string Title;
    std::string ID;
};

// One line of a title: a paragraph or an empty line (exactly one of the two).
struct TitleItem {
    Ptr<fb2::Paragraph> Paragraph;
    bool EmptyLine = false;
};

struct Title {
    SparseString Lang;
    List<TitleItem> Items;

    // The contents-list text: the lines joined by ". ", else the image alt texts,
    // else fallback.
    std::string AsTOCText(std::string_view fallback) const;
};

using FlowItemKind = KindName;
inline constexpr std::string_view kFlowParagraph = "paragraph";
inline constexpr std::string_view kFlowSubtitle = "subtitle";
inline constexpr std::string_view kFlowEmptyLine = "empty-line";
inline constexpr std::string_view kFlowImage = "image";
inline constexpr std::string_view kFlowTable = "table";
inline constexpr std::string_view kFlowPoem = "poem";
inline constexpr std::string_view kFlowCite = "cite";
inline constexpr std::string_view kFlowSection = "section";

struct Poem;
struct Cite;
struct Table;
struct Section;

// One block; the member that Kind names is set (none for an empty line). An item
// holds one block at most: setting a member drops the one set before.
struct FlowItem {
private:
    // The one block, typed by which_.
    union Slot {
        Slot() {}
        ~Slot() {}
        Ptr<fb2::Paragraph> paragraph;  // a paragraph or a subtitle
        Ptr<fb2::Poem> poem;
        Ptr<fb2::Cite> cite;
        Ptr<fb2::Table> table;
        Ptr<fb2::Image> image;
        Ptr<fb2::Section> section;
    } slot_;

public:
    FlowItemKind Kind;

    FlowItem() = default;
    FlowItem(const FlowItem& o) : Kind(o.Kind) { CopyFrom(o); }
    FlowItem(FlowItem&& o) noexcept : Kind(o.Kind) { MoveFrom(o); }
    FlowItem& operator=(const FlowItem& o) {
        if (this != &o) {
            FlowItem copy(o);
            *this = std::move(copy);
        }
        return *this;
    }
    FlowItem& operator=(FlowItem&& o) noexcept {
        if (this != &o) {
            Drop();
            Kind = o.Kind;
            MoveFrom(o);
        }
        return *this;
    }
    ~FlowItem() { Drop(); }

    // The block of each kind; null unless it is the one set.
    const Ptr<fb2::Paragraph>& Paragraph() const { return which_ == kParagraph ? slot_.paragraph : Null<fb2::Paragraph>(); }
    const Ptr<fb2::Paragraph>& Subtitle() const { return which_ == kSubtitle ? slot_.paragraph : Null<fb2::Paragraph>(); }
    const Ptr<fb2::Poem>& Poem() const { return which_ == kPoem ? slot_.poem : Null<fb2::Poem>(); }
    const Ptr<fb2::Cite>& Cite() const { return which_ == kCite ? slot_.cite : Null<fb2::Cite>(); }
    const Ptr<fb2::Table>& Table() const { return which_ == kTable ? slot_.table : Null<fb2::Table>(); }
    const Ptr<fb2::Image>& Image() const { return which_ == kImage ? slot_.image : Null<fb2::Image>(); }
    const Ptr<fb2::Section>& Section() const { return which_ == kSection ? slot_.section : Null<fb2::Section>(); }
    void SetParagraph(Ptr<fb2::Paragraph> p) { Put(kParagraph, &Slot::paragraph, std::move(p)); }
    void SetSubtitle(Ptr<fb2::Paragraph> p) { Put(kSubtitle, &Slot::paragraph, std::move(p)); }
    void SetPoem(Ptr<fb2::Poem> p) { Put(kPoem, &Slot::poem, std::move(p)); }
    void SetCite(Ptr<fb2::Cite> p) { Put(kCite, &Slot::cite, std::move(p)); }
    void SetTable(Ptr<fb2::Table> p) { Put(kTable, &Slot::table, std::move(p)); }
    void SetImage(Ptr<fb2::Image> p) { Put(kImage, &Slot::image, std::move(p)); }
    void SetSection(Ptr<fb2::Section> p) { Put(kSection, &Slot::section, std::move(p)); }

    std::string AsPlainText() const;

private:
    enum Which : std::uint8_t { kNone, kParagraph, kSubtitle, kPoem, kCite, kTable, kImage, kSection };

    template <typename T>
    static const Ptr<T>& Null() {
        static const Ptr<T> none;
        return none;
    }
    // Calls f with the slot member that w names (not for kNone).
    template <typename F>
    static void With(std::uint8_t w, F&& f) {
        switch (w) {
            case kParagraph:
            case kSubtitle: f(&Slot::paragraph); break;
            case kPoem: f(&Slot::poem); break;
            case kCite: f(&Slot::cite); break;
            case kTable: f(&Slot::table); break;
            case kImage: f(&Slot::image); break;
            case kSection: f(&Slot::section); break;
            default: break;
        }
    }
    void Drop() noexcept {
        With(which_, [this](auto member) {
            using P = std::remove_reference_t<decltype(slot_.*member)>;
            (slot_.*member).~P();
        });
        which_ = kNone;
    }
    void CopyFrom(const FlowItem& o) {
        With(o.which_, [&](auto member) {
            using P = std::remove_reference_t<decltype(slot_.*member)>;
            new (&(slot_.*member)) P(o.slot_.*member);
        });
        which_ = o.which_;
    }
    void MoveFrom(FlowItem& o) noexcept {
        With(o.which_, [&](auto member) {
            using P = std::remove_reference_t<decltype(slot_.*member)>;
            new (&(slot_.*member)) P(std::move(o.slot_.*member));
            (o.slot_.*member).~P();
        });
        which_ = std::exchange(o.which_, kNone);
    }
    // Clearing a member that is not the one set leaves the item as it is.
    template <typename T>
    void Put(Which w, Ptr<T> Slot::*member, Ptr<T> p) {
        if (!p && which_ != w) return;
        Drop();
        if (!p) return;
        new (&(slot_.*member)) Ptr<T>(std::move(p));
        which_ = w;
    }

    std::uint8_t which_ = kNone;  // last with Kind: the record's use count fits in beside them
};

struct Flow {
    SparseString ID;
    SparseString Lang;
    List<FlowItem> Items;

    std::string AsPlainText() const;
};

struct Epigraph {
    fb2::Flow Flow;
    List<Paragraph> TextAuthors;

    std::string AsPlainText() const;
};

struct Stanza {
    SparseString Lang;
    Ptr<fb2::Title> Title;
    Ptr<fb2::Paragraph> Subtitle;
    List<Paragraph> Verses;

    std::string AsPlainText() const;
};

struct Poem {
    SparseString ID;
    SparseString Lang;
    Ptr<fb2::Title> Title;
    List<Epigraph> Epigraphs;
    List<Paragraph> Subtitles;
    List<Stanza> Stanzas;
    List<Paragraph> TextAuthors;
    std::optional<fb2::Date> Date;

    std::string AsPlainText() const;
};

struct Cite {
    SparseString ID;
    SparseString Lang;
    List<FlowItem> Items;
    List<Paragraph> TextAuthors;

    std::string AsPlainText() const;
};

struct TableCell {
    bool Header = false;
    SparseString ID;
    SparseString Style;
    std::int64_t ColSpan = 0;  // 0: not given
    std::int64_t RowSpan = 0;
    SparseString Align;
    SparseString VAlign;
    List<InlineSegment> Content;

    std::string AsPlainText() const;
};

struct TableRow {
    SparseString Style;
    SparseString Align;
    List<TableCell> Cells;

    std::string AsPlainText() const;
};

struct Table {
    SparseString ID;
    SparseString Style;
    List<TableRow> Rows;

    std::string AsPlainText() const;
};

struct Section {
    std::string ID;
    SparseString Lang;
    Ptr<fb2::Title> Title;
    List<Epigraph> Epigraphs;
    Ptr<fb2::Image> Image;  // never set by the reader
    Ptr<Flow> Annotation;
    List<FlowItem> Content;

    std::string AsPlainText() const;
    // The display title: the title's contents text (falling back to "~ id ~"), else
    // fallback, else "[No Title]".
    std::string AsTitleText(std::string_view fallback) const;
    // True when the title gives a non-empty contents text.
    bool HasTitle() const;
};

// ---- bodies and the book ----

enum BodyKind : int {
    BodyOther = 0,
    BodyMain = 1,
    BodyFootnotes = 2,
};

// "main", "notes", "other" (also for any unknown value).
std::string_view String(BodyKind k);

struct Body {
    std::string Name;
    std::string Lang;
    BodyKind Kind = BodyOther;
    Ptr<fb2::Image> Image;
    Ptr<fb2::Title> Title;
    List<Epigraph> Epigraphs;
    List<Section> Sections;

    bool Main() const { return Kind == BodyMain; }
    bool Footnotes() const { return Kind == BodyFootnotes; }
    bool Other() const { return Kind != BodyMain && Kind != BodyFootnotes; }

    // The first non-empty title line, else fallback, else "[No Title]".
    std::string AsTitleText(std::string_view fallback) const;
};

class FictionBook {
public:
    List<Stylesheet> Stylesheets;
    fb2::Description Description;
    List<Body> Bodies;
    List<BinaryObject> Binaries;
    std::string NotFoundImageID;
    std::map<common::VignettePos, std::string> VignetteIDs;

    // Whether a section of this depth starts on a new page: never for depth 1 or
    // less, nor before the rules were read; depths above 6 count as 6.
    bool SectionNeedsBreak(int depth) const;
    bool BodyTitleNeedsBreak() const { return bodyTitlePageBreak_; }
    void SetBodyTitlePageBreak(bool value) { bodyTitlePageBreak_ = value; }
    // Installs the section page-break rules read from the stylesheets.
    void SetSectionPageBreaks(std::map<int, bool> rules) { sectionPageBreaks_ = std::move(rules); }

    // The indented dump of the whole model.
    std::string String() const;

private:
    std::optional<std::map<int, bool>> sectionPageBreaks_;
    bool bodyTitlePageBreak_ = false;
};

// The dump of a book, or "<nil FictionBook>".
std::string String(const FictionBook* book);

// "~ id ~", or "" for an empty id.
std::string FormatIDToTOC(std::string_view id);
// The number of blocks a floating footnote would show (0 for no section).
int CountFootnoteVisibleElements(const Section* section);

// ---- reference paths ----

// One step of a path from an outer record down to an element of the book.
using RefPathEntry = std::variant<Description*, TitleInfo*, DocumentInfo*, Author*, BinaryObject*, Body*, Title*,
                                  TitleItem*, Paragraph*, Epigraph*, Flow*, FlowItem*, Section*, Image*, InlineImage*,
                                  Cite*, Poem*, Stanza*, Table*, TableRow*, TableCell*, InlineSegment*>;
using RefPath = std::vector<RefPathEntry>;

// "[Body{name:"",kind:main} -> Section{id:"ch1"} -> ...]", "[]" for an empty path.
std::string FormatRefPath(const RefPath& path);

}  // namespace zevo::fb2
