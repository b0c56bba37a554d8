// The page layout engine's state and its small shared rules: one pdfPageLayout per
// call of layoutPDFPages, holding the pages made so far, the cursor and everything that
// decides where the next block goes. The placers of text, image and table blocks work
// on it; nothing of it outlives the call, so a nested layout (a footnote queue laid out
// while a page is being filled) has a state of its own and shares only the document's
// resolver, font registry and shaper cache.
//
// Geometry is in points, origin at the bottom-left of the page, y upwards; the cursor y
// moves down, and to fit means to stay at or above the current bottom limit.
//
// Pages are referred to by their index in pages (the list grows while indexes are
// held); the current page is always the last one.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "convert/pdf/fonts/face.h"
#include "convert/pdf/layout/dropcaps.h"
#include "convert/pdf/layout/footnote_reserve.h"
#include "convert/pdf/layout/image_blocks.h"
#include "convert/pdf/layout/pages.h"
#include "convert/pdf/layout/passes.h"
#include "convert/pdf/layout/prelayout.h"
#include "convert/pdf/layout/vertical_margins.h"
#include "convert/pdf/model/document.h"
#include "convert/pdf/model/lines.h"
#include "convert/pdf/model/pages.h"
#include "convert/pdf/model/styles.h"
#include "convert/pdf/styles/resolver.h"

namespace zevo::convert::pdf::layout {

// The base page margin, the least content width and the least content height kept
// above a footnote reserve.
inline constexpr double pdfBasePageMargin = 24;
inline constexpr double pdfMinimumContentWidth = 12;
inline constexpr double pdfMinimumReservedContentHeight = 14.28;
inline constexpr double pdfLayoutTolerance = 0.001;

struct pdfContentMarginsResult {
    double Left = 0;
    double Right = 0;
    double Top = 0;
    double Bottom = 0;
};

// The page's content margins from the page style over a base margin, each at least 0
// and shrunk evenly where the two of a direction leave less than 12 points; with strip
// the root styles' horizontal margins are left out. Without a resolver every margin is
// the base.
pdfContentMarginsResult pdfContentMargins(const model::pdfDocumentSpec& doc, const styles::pdfStyleResolver* resolver,
                                          double base, bool strip);

// The line pitch of a paragraph style: the larger of its line height (14.28 when not
// above 0) and its font size (8.4 when not above 0).
double pdfEffectiveParagraphLineHeight(const model::paragraphStyle& style);

// How far a broken line's inline images reach above its line box (whose top is where
// the line above ends): the line is set that much lower than its pitch alone would put
// it, and every page-break decision counts it the same way. 0 without an image taller
// than the box.
double pdfInlineImageRise(const fonts::builtinFontFace* face, double lineHeight, const model::paragraphStyle& style,
                          const model::paragraphLine& line);

// A page break before (after) the block: PageBreakBefore (After) set, or its mode
// "always". Honoured only while the current page has text.
bool pdfStyleForcesPageBreakBefore(const model::pdfBlockResolvedStyle& style);
bool pdfStyleForcesPageBreakAfter(const model::pdfBlockResolvedStyle& style);

// Adds a line to a page: an unnamed font becomes serif, a line whose glyphs come from
// several fonts is cut into one fragment per font, and every real glyph is recorded
// under its font in used.
void addPDFPageLine(model::pdfPage& page, model::pdfUsedGlyphs& used, model::pdfPageLine line);
// Adds an anchor: trimmed, once per page; blank ids add nothing.
void addPDFPageAnchor(model::pdfPage& page, std::string_view id);
// The inline images of a broken line whose start is at x and baseline at y.
void addPDFInlineImages(model::pdfPage& page, const model::paragraphLine& line, double x, double y);
// The anchors the line's fragments carry.
void addPDFParagraphFragmentAnchors(model::pdfPage& page, const model::paragraphLine& line);
// The fragments of a broken line as page fragments (font names empty).
std::vector<model::pdfPageLineFragment> pageLineFragments(const model::paragraphLine& line);

// The fragment cut into one piece per run of glyphs of one font (the fragment itself
// when all its glyphs are of its own font).
std::vector<model::pdfPageLineFragment> splitPDFPageLineFragmentByFont(const model::pdfPageLineFragment& fragment);
// The font a glyph is drawn with: its own when shaping took it from a fallback face,
// else the font of the fragment or line holding it.
model::pdfFontKey pdfActualGlyphFontKey(const model::shapedGlyph& g, const model::pdfFontKey& holder);

// Lines of the next block that must share the page with block i (its keep-with-next,
// or 1 where an avoided page break between the two asks for it). With styleReadEnd,
// raised to one past the last block whose style or kind it read.
std::int64_t pdfKeepWithNextLines(const std::vector<model::pdfTextBlock>& blocks, const pdfBlockStyles& styles,
                                  std::size_t i, std::size_t* styleReadEnd = nullptr);

class pdfPageLayout {
public:
    explicit pdfPageLayout(const model::pdfDocumentSpec& spec) : doc(spec) {}
    pdfPageLayout(const pdfPageLayout&) = delete;
    pdfPageLayout& operator=(const pdfPageLayout&) = delete;

    const model::pdfDocumentSpec& doc;
    std::shared_ptr<const styles::pdfStyleResolver> resolver;  // the document's, or the defaults alone
    pdfBlockStyles blockStyles;  // one per block, margins collapsed
    model::pdfUsedGlyphs used;
    std::vector<model::pdfPage> pages;
    int page = -1;  // index of the current page: always the last
    double contentLeft = 0;
    double contentRight = 0;
    double contentTop = 0;
    double contentBottom = 0;  // also the y of the content bottom
    double rootlessContentLeft = 0;
    double rootlessContentRight = 0;
    double contentWidth = 0;
    double rootlessContentWidth = 0;
    pdfDynamicPrintedFootnoteReserveTracker printedFootnoteReserve;
    double top = 0;     // y of the content top
    double bottom = 0;  // y of the current page's bottom limit
    double y = 0;       // the cursor
    bool pageHasText = false;
    bool previousRenderedImage = false;  // the next text line starts one font size lower
    std::optional<pdfActiveDropcap> activeDropcap;
    pdfTitleVignetteContentGroup titleGroup;

    // The block being placed, for the warning about content below the page edge.
    int currentBlock = -1;
    // One past the last block whose content, and whose style or kind, placing the
    // blocks so far has read (see the layout passes).
    mutable std::size_t contentReadEnd = 0;
    mutable std::size_t styleReadEnd = 0;
    // Pages handed to the document's PageLeft hook (all but the last), and the first
    // failure met while finishing them, returned when the layout finishes.
    std::size_t leftPages = 0;
    common::Status leftPageStatus;
    // Called with each page left and its index, before the PageLeft hook (see
    // layoutPDFPagesLeaving).
    pdfPageLeaving leaving;

    // ---- the whole layout ----

    common::Status layout();
    void addCoverPage();
    void initTextLayout();
    common::Status layoutBlocks();
    common::Status finish();
    // The state at the start of block i, for a later layout to start from.
    pdfLayoutResumePoint resumePoint(std::size_t i) const;
    // Goes on from a point of an earlier layout, with the pages before it.
    void resumeFrom(const pdfLayoutResumePoint& p, std::vector<model::pdfPage> before);

    // ---- pages ----

    model::pdfPage& currentPage() { return pages.back(); }
    // Appends an empty page and makes it current.
    void addPage();
    // Hands the page layout has moved on from to the PageLeft hook, with what only its
    // lines give first: its page-local footnote labels and its printed-footnote references.
    void leavePage(model::pdfPage& p);
    // The bottom limit of the current page with its static reserve.
    double pageBottom() const;
    // The content bottom raised by a footnote reserve, keeping 14.28 points of content.
    double reservedContentBottom(double reserve) const;
    // A fresh text page: the title group reset, the cursor at the top, no text, no drop
    // cap, the footnote reserve emptied.
    void newTextPage();

    // ---- shared rules of the placers ----

    // SpaceBefore, except that a negative one counts as 0 at the top of an empty page.
    double effectiveSpaceBefore(const model::pdfBlockResolvedStyle& style) const;
    // The block's background and border from top down to bottom on the given page.
    void addBlockDecoration(int pageIndex, double x, double bottomY, double width, double topY,
                            const model::pdfBlockResolvedStyle& style);
    // Adds a line to the current page, warning once per block when it reaches below the
    // page edge.
    void placeLine(model::pdfPageLine line);
    // Warns once per block ("PDF content runs off the page") when y is below the page
    // edge: placers call it with the lowest y of what they place.
    void noteContentBottom(double lowestY);

    // pdfKeepWithNextLines of block i, noting what it read.
    std::int64_t keepWithNextLines(std::size_t i) const;
    // The height the start of the next visible block from j needs on the same page.
    common::Result<double> nextBlockKeepHeight(std::size_t j, double contentHeight, std::int64_t minLines) const;

    // ---- text blocks ----

    common::Status layoutTextBlock(int index, const model::pdfTextBlock& block, model::pdfBlockResolvedStyle style,
                                   double left, double widthLimit);

    // Text blocks broken ahead on worker threads while the block loop runs (absent
    // without workers); last, so that its workers stop before anything they read goes.
    std::unique_ptr<pdfTextPrelayout> prelaid;

private:
    int warnedBlock_ = -2;
};

}  // namespace zevo::convert::pdf::layout
