// The summaries behind the JSON debug dumps that the driver carries: the structure
// plan as collected with the blocks, and the printed-footnote layout. Integers count
// from 0 (indexes) unless said otherwise.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "convert/structure/plan.h"

namespace zevo::convert::pdf::model {

struct pdfDebugStructureUnit {
    std::int64_t Index = 0;
    std::string Kind;  // "cover", "body-image", "body-intro", "section", "footnotes-body", "annotation", "toc", "unknown"
    std::string ID;
    std::string Title;
    std::int64_t Depth = 0;
    std::int64_t TitleDepth = 0;
    bool ForceNewPage = false;
    std::string BodyName;
    std::string SectionID;
    bool IsTopLevel = false;
};

struct pdfDebugStructureTOCEntry {
    std::string ID;
    std::string Title;
    bool IncludeInTOC = false;
    std::vector<pdfDebugStructureTOCEntry> Children;
};

// The configuration behind the generated pages.
struct pdfDebugStructureGenerated {
    bool AnnotationPage = false;   // annotation.enable
    bool AnnotationInTOC = false;  // annotation.in_toc
    std::string TOCPagePlacement;  // "none", "before", "after" or "TOCPagePlacement(%d)"
    bool TOCIncludeChaptersWithoutTitle = false;
    std::string TOCType;  // "normal", "old_kindle", "flat" or "TOCType(%d)"
};

struct pdfDebugStructurePlan {
    std::vector<pdfDebugStructureUnit> Units;
    std::vector<pdfDebugStructureTOCEntry> TOC;
    structure::LandmarkInfo Landmarks;
    pdfDebugStructureGenerated Generated;
};

struct pdfDebugPrintedFootnoteRef {
    std::string ID;
    std::string Label;
};

struct pdfDebugPrintedFootnoteQueueEntry {
    std::string ID;
    std::string PageLabel;
    bool Nested = false;
};

// A page's vertical extent: {top, bottom, max(top - bottom, 0)}.
struct pdfDebugYBounds {
    double Top = 0;
    double Bottom = 0;
    double Height = 0;
};

struct pdfDebugPrintedFootnoteQueuePage {
    std::int64_t Index = 0;
    std::int64_t LineCount = 0;
    std::optional<pdfDebugYBounds> Bounds;  // none when the page has no content
};

struct pdfDebugPrintedFootnotePlan {
    std::int64_t PageIndex = 0;
    std::vector<pdfDebugPrintedFootnoteRef> Refs;
    std::vector<pdfDebugPrintedFootnoteQueueEntry> Queue;
    std::int64_t QueuePageCount = 0;
    std::int64_t ContinuationPages = 0;
    std::vector<pdfDebugPrintedFootnoteQueuePage> QueuePages;
    double Reserve = 0;
};

struct pdfDebugPrintedFootnoteReserve {
    std::int64_t PageIndex = 0;
    double Reserve = 0;
};

struct pdfDebugPrintedFootnoteContinuationPack {
    std::int64_t SourcePageIndex = 0;
    std::int64_t QueuePageIndex = 0;
    std::int64_t ContinuationPageIndex = 0;
    double ChunkTop = 0;
    double ChunkBottom = 0;
    double ChunkHeight = 0;
    double ShiftY = 0;
    double PlacedTop = 0;
    double PlacedBottom = 0;
};

// A skipped or overflowing case of footnote placement.
struct pdfDebugPrintedFootnoteCase {
    std::string Kind;
    std::string Reason;
    std::int64_t PageIndex = 0;
    std::int64_t QueuePageIndex = 0;
    double Value = 0;
    double Limit = 0;
};

// The printed-footnote summary of one layout pass; with printed footnotes off only the
// two page counts are filled.
struct pdfDebugPrintedFootnotes {
    bool Enabled = false;
    std::int64_t SourcePageCount = 0;
    std::int64_t FinalPageCount = 0;
    double FootnoteTextHeight = 0;
    std::int64_t PlanCount = 0;
    std::int64_t ReserveCount = 0;
    std::int64_t ContinuationPageCount = 0;
    std::int64_t PagesWithoutPrintedRefs = 0;
    std::int64_t SkippedCount = 0;
    std::int64_t OverflowCount = 0;
    std::vector<pdfDebugPrintedFootnotePlan> Plans;
    std::vector<pdfDebugPrintedFootnoteReserve> Reserves;
    std::vector<pdfDebugPrintedFootnoteContinuationPack> PackedContinuationChunks;
    std::vector<pdfDebugPrintedFootnoteCase> Skipped;
    std::vector<pdfDebugPrintedFootnoteCase> Overflow;
};

// One named style of the resolver, flattened for "book.pdf-resolved-styles.json".
// Fields in the order of the dump's keys; every field but Name, FontSize, LineHeight
// and TextAlign is left out of the dump when empty, 0 or false (widths and colours
// are empty where the style has none).
struct pdfDebugResolvedStyle {
    std::string Name;
    std::string FontFamily;  // trimmed, "serif" when empty
    std::string FontWeight;  // "bold" or "normal"
    std::string FontStyle;   // "italic" or "normal"
    double FontSize = 0;
    double LineHeight = 0;
    double LetterSpacing = 0;
    double FirstLineIndent = 0;
    std::string TextAlign;      // "left", "center", "right", "justify", "unknown"
    std::string VerticalAlign;  // "baseline", "sub", "super", "unknown"
    std::string Color;          // "#rrggbb"
    bool Underline = false;
    bool Strikethrough = false;
    bool PreserveSpace = false;
    bool NoWrap = false;
    double SpaceBefore = 0;
    double SpaceAfter = 0;
    double MarginLeft = 0;
    double MarginRight = 0;
    double PaddingTop = 0;
    double PaddingRight = 0;
    double PaddingBottom = 0;
    double PaddingLeft = 0;
    std::string Width;     // "50%", "120pt"; empty without a width
    std::string MinWidth;
    std::string MaxWidth;
    std::string BackgroundColor;  // empty without a background
    double BorderWidth = 0;
    std::string BorderColor;  // empty without a border of positive width
    std::string Hyphenation;  // "none", "manual" or "auto"
    bool KeepTogether = false;
    std::int64_t KeepWithNextLines = 0;
    bool PageBreakBefore = false;
    bool PageBreakAfter = false;
    bool Hidden = false;
    std::int64_t Orphans = 0;
    std::int64_t Widows = 0;

    bool operator==(const pdfDebugResolvedStyle&) const = default;
};

}  // namespace zevo::convert::pdf::model
