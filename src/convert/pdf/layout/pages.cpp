/*
 * Lays out a whole document as pages: the cover, then the blocks in order at a cursor that moves
 * down the last page. Margins, block styles and the first text page are set up before the block
 * loop, which hands tables, images and text to their placers; these share the cursor, the bottom
 * limit and the page flags. Lines added to a page also record their glyphs by font for the result.
 * Keep-with-next rules look ahead at later blocks and note how far they read, which the resume
 * points of a repeated layout carry along. With a page hook set, a page is completed and handed
 * over as the next one is added.
 */
#include "convert/pdf/layout/pages.h"

#include <algorithm>

#include "convert/pdf/fonts/shaping.h"
#include "convert/pdf/images/geometry.h"
#include "convert/pdf/layout/classes.h"
#include "convert/pdf/layout/image_blocks.h"
#include "convert/pdf/layout/inline_layout.h"
#include "convert/pdf/layout/inline_runs.h"
#include "convert/pdf/layout/page_layout.h"
#include "convert/pdf/layout/table_layout.h"
#include "convert/pdf/layout/vertical_margins.h"
#include "convert/pdf/model/line_metrics.h"
#include "convert/pdf/styles/boxes.h"

namespace zevo::convert::pdf::layout {

namespace m = model;
namespace ulog = utils::log;

namespace {

// NaN fails the comparison and gives the fallback too.
double positiveOr(double v, double fallback) { return v > 0 ? v : fallback; }

// One object for the whole run, so a pointer to it stays valid; collectUsedGlyphs keeps such a
// pointer.
const m::pdfFontKey& serifKey() {
    static const m::pdfFontKey k{"serif", false, false};
    return k;
}

// Glyph 0 is the font's "not defined" glyph. Such glyphs and those marked missing are not recorded
// as used, and they do not make a line count as mixed.
bool realGlyph(const m::shapedGlyph& g) { return g.GlyphID != 0 && g.Missing == m::pdfMissingGlyphNone; }

// Two margins of one direction shrunk evenly until they leave room within limit.
void shrinkMargins(double& a, double& b, double limit) {
    if (a + b <= limit) return;
    // Margins of 300 and 320 against a limit of 588 are 32 over, so each gives up 16 and they
    // become 284 and 304.
    const double excess = a + b - limit;
    a = std::max(a - excess / 2, 0.0);
    b = std::max(b - excess / 2, 0.0);
}

// pdfActualGlyphFontKey without a copy.
const m::pdfFontKey& actualGlyphFontKey(const m::shapedGlyph& g, const m::pdfFontKey& holder) {
    // The result refers into one of the two arguments, so both must outlive its use.
    return g.FontKey.Family.empty() ? holder : g.FontKey;
}

// The first real glyph of another font settles it. A missing glyph does not, whatever font it
// names.
bool shapedTextUsesMultiplePDFFonts(const m::shapedText& text, const m::pdfFontKey& key) {
    for (const m::shapedGlyph& g : text.Glyphs)
        if (realGlyph(g) && actualGlyphFontKey(g, key) != key) return true;
    return false;
}

m::pdfPageLineFragment pdfPageLineFontFragment(const m::pdfPageLineFragment& tmpl, const m::pdfFontKey& key,
                                               std::vector<m::shapedGlyph> run, bool glyphsFollow) {
    // Starts as a copy of the whole fragment, so colour, size and the other attributes carry over;
    // the font, the glyphs, the used set and the width are then replaced by those of the run.
    m::pdfPageLineFragment f = tmpl;
    f.FontKey = key;
    f.Text.Used.clear();
    for (const m::shapedGlyph& g : run)
        if (realGlyph(g)) f.Text.Used.Put(g);
    // The width and the used set are taken from run before it is moved into the fragment below.
    f.Width = m::shapedWidthPoints(run, f.FontSize, f.LetterSpacing);
    // Letter spacing also falls between the last glyph of this piece and the first of the next.
    // Without it the following pieces would start one spacing too far left.
    if (glyphsFollow && f.LetterSpacing != 0) f.Width += f.LetterSpacing;
    f.Text.Glyphs = std::move(run);
    return f;
}

// The line's fragments split where their glyphs change font; takes them from the line.
std::vector<m::pdfPageLineFragment> pdfPageLineWithFontFragments(m::pdfPageLine& line) {
    // Returned empty, this tells addPDFPageLine that the line is of one font and keeps its plain
    // text.
    std::vector<m::pdfPageLineFragment> out;
    if (!line.Fragments.empty()) {
        const auto mixed = [](const m::pdfPageLineFragment& f) {
            return shapedTextUsesMultiplePDFFonts(f.Text, f.FontKey);
        };
        // With no mixed fragment the list moves through whole, and nothing is rebuilt.
        if (std::none_of(line.Fragments.begin(), line.Fragments.end(), mixed)) return std::move(line.Fragments);
        for (m::pdfPageLineFragment& f : line.Fragments) {
            if (!mixed(f)) {
                out.push_back(std::move(f));
                continue;
            }
            std::vector<m::pdfPageLineFragment> pieces = splitPDFPageLineFragmentByFont(f);
            for (m::pdfPageLineFragment& p : pieces) out.push_back(std::move(p));
        }
        return out;
    }
    if (!shapedTextUsesMultiplePDFFonts(line.Text, line.FontKey)) return out;
    // A line without fragments becomes a single one with the line's attributes, so the same
    // splitting serves both cases.
    m::pdfPageLineFragment whole;
    whole.Text = line.Text;
    whole.Width = m::shapedWidthPoints(line.Text.Glyphs, line.FontSize, line.LetterSpacing);
    whole.FontSize = line.FontSize;
    whole.LetterSpacing = line.LetterSpacing;
    whole.FontKey = line.FontKey;
    whole.Color = line.Color;
    whole.Underline = line.Underline;
    whole.Strikethrough = line.Strikethrough;
    return splitPDFPageLineFragmentByFont(whole);
}

// Every real glyph of text under its font; a glyph of no named font goes to serif.
void collectUsedGlyphs(m::pdfUsedGlyphs& used, const m::shapedText& text, const m::pdfFontKey& holder) {
    // The map is looked up again when the font changes, not for every glyph. The remembered key
    // points into text or holder, which stay unchanged during the loop.
    const m::pdfFontKey* lastKey = nullptr;
    m::pdfGlyphMap* lastMap = nullptr;
    for (const m::shapedGlyph& g : text.Glyphs) {
        if (!realGlyph(g)) continue;
        const m::pdfFontKey* key = !g.FontKey.Family.empty() ? &g.FontKey : &holder;
        // The same serif default that addPDFPageLine gives an unnamed line, needed here for
        // fragments, which may still have no font name.
        if (key->Family.empty()) key = &serifKey();
        if (lastKey == nullptr || *lastKey != *key) {
            lastMap = &used[*key];
            lastKey = key;
        }
        lastMap->Put(g);
    }
}

}  // namespace

// ---- shared rules ----

pdfContentMarginsResult pdfContentMargins(const m::pdfDocumentSpec& doc, const styles::pdfStyleResolver* resolver,
                                          double base, bool strip) {
    if (resolver == nullptr) return {base, base, base, base};
    const m::pdfBlockResolvedStyle page = resolver->pageStyle();
    // The page style's space before and after serve as its top and bottom margins, and the base is
    // added to all four.
    pdfContentMarginsResult r{page.MarginLeft + base, page.MarginRight + base, page.SpaceBefore + base,
                              page.SpaceAfter + base};
    if (strip) {
        const auto [left, right] = resolver->rootHorizontalMargins();
        r.Left -= left;
        r.Right -= right;
    }
    // Negative margins are raised to 0 before the shrinking, so that a negative one cannot hide
    // the excess of the other.
    r.Left = std::max(r.Left, 0.0);
    r.Right = std::max(r.Right, 0.0);
    r.Top = std::max(r.Top, 0.0);
    r.Bottom = std::max(r.Bottom, 0.0);
    // On a page 600 points wide the limit is 588: margins of 400 and 300 are 112 over and become
    // 344 and 244, which leaves 12 points.
    shrinkMargins(r.Left, r.Right, doc.PageWidth - pdfMinimumContentWidth);
    shrinkMargins(r.Top, r.Bottom, doc.PageHeight - pdfMinimumContentWidth);
    return r;
}

double pdfEffectiveParagraphLineHeight(const m::paragraphStyle& style) {
    // The two defaults apply separately: no line height with a 20 point font gives max(14.28, 20)
    // = 20, and neither value set gives 14.28.
    return std::max(positiveOr(style.LineHeight, m::pdfRootLineHeight), positiveOr(style.FontSize, m::pdfRootFontSize));
}

double pdfInlineImageRise(const fonts::builtinFontFace* face, double lineHeight, const m::paragraphStyle& style,
                          const m::paragraphLine& line) {
    double top = 0;
    for (const m::paragraphLineFragment& f : line.Fragments)
        if (!f.ImageID.empty() && f.Width > 0 && f.ImageHeight > 0) top = std::max(top, f.BaselineShift + f.ImageHeight);
    // Also the case when every image ends at or below the baseline, since top starts at 0.
    if (top == 0) return 0;
    // An image reaching 30 points above the baseline, in a line box reaching 11, gives a rise of
    // 19.
    const double rise = top - inlineLineBoxMetrics(face, lineHeight, style).first;
    // Differences within the tolerance are rounding noise and must not move the line.
    return rise > pdfLayoutTolerance ? rise : 0;
}

bool pdfStyleForcesPageBreakBefore(const m::pdfBlockResolvedStyle& style) {
    return style.PageBreakBefore || style.PageBreakBeforeMode == m::pdfPageBreakAlways;
}

bool pdfStyleForcesPageBreakAfter(const m::pdfBlockResolvedStyle& style) {
    return style.PageBreakAfter || style.PageBreakAfterMode == m::pdfPageBreakAlways;
}

m::pdfFontKey pdfActualGlyphFontKey(const m::shapedGlyph& g, const m::pdfFontKey& holder) {
    return g.FontKey.Family.empty() ? holder : g.FontKey;
}

std::vector<m::pdfPageLineFragment> splitPDFPageLineFragmentByFont(const m::pdfPageLineFragment& fragment) {
    const std::vector<m::shapedGlyph>& glyphs = fragment.Text.Glyphs;
    // Fragments whose real glyphs share the fragment's font come back whole, as do empty ones.
    if (!shapedTextUsesMultiplePDFFonts(fragment.Text, fragment.FontKey)) return {fragment};
    std::vector<m::pdfPageLineFragment> out;
    std::size_t start = 0;
    while (start < glyphs.size()) {
        // Runs follow glyph order and fonts are not gathered: glyphs in fonts A A B A give three
        // pieces, AA, B and A. The run takes at least its first glyph, so the loop always moves
        // on. Missing glyphs are grouped by their key like the others.
        const m::pdfFontKey key = pdfActualGlyphFontKey(glyphs[start], fragment.FontKey);
        std::size_t end = start + 1;
        while (end < glyphs.size() && actualGlyphFontKey(glyphs[end], fragment.FontKey) == key) ++end;
        std::vector<m::shapedGlyph> run(glyphs.begin() + static_cast<std::ptrdiff_t>(start),
                                        glyphs.begin() + static_cast<std::ptrdiff_t>(end));
        out.push_back(pdfPageLineFontFragment(fragment, key, std::move(run), end < glyphs.size()));
        start = end;
    }
    return out;
}

void addPDFPageLine(m::pdfPage& page, m::pdfUsedGlyphs& used, m::pdfPageLine line) {
    // The name has to be set before the split, which compares each glyph's font with the line's.
    if (line.FontKey.Family.empty()) line.FontKey = serifKey();
    line.Fragments = pdfPageLineWithFontFragments(line);
    // Glyphs are recorded from the fragments when there are any, under the fragments' own fonts,
    // and otherwise from the line's text.
    if (line.Fragments.empty()) {
        collectUsedGlyphs(used, line.Text, line.FontKey);
    } else {
        for (const m::pdfPageLineFragment& f : line.Fragments) collectUsedGlyphs(used, f.Text, f.FontKey);
    }
    page.Lines.push_back(std::move(line));
}

void addPDFPageAnchor(m::pdfPage& page, std::string_view id) {
    const std::string trimmed = trimmedText(id);
    if (trimmed.empty() || page.Anchors.contains(trimmed)) return;
    page.Anchors.push_back(trimmed);
}

void addPDFInlineImages(m::pdfPage& page, const m::paragraphLine& line, double x, double y) {
    // The position advances over text fragments too, by the same rule as the link rectangles, so
    // an image and its link area coincide. y plus the shift is the image's bottom edge.
    double at = x;
    for (std::size_t i = 0; i < line.Fragments.size(); ++i) {
        const m::paragraphLineFragment& f = line.Fragments[i];
        if (!f.ImageID.empty() && f.Width > 0 && f.ImageHeight > 0)
            page.Images.push_back(m::pdfPageImage{f.ImageID, "", at, y + f.BaselineShift, f.Width, f.ImageHeight});
        at += m::paragraphFragmentAdvance(line, f, i + 1 < line.Fragments.size());
    }
}

void addPDFParagraphFragmentAnchors(m::pdfPage& page, const m::paragraphLine& line) {
    // Blank and repeated ids drop out in addPDFPageAnchor.
    for (const m::paragraphLineFragment& f : line.Fragments) addPDFPageAnchor(page, f.AnchorID);
}

std::vector<m::pdfPageLineFragment> pageLineFragments(const m::paragraphLine& line) {
    std::vector<m::pdfPageLineFragment> out;
    out.reserve(line.Fragments.size());
    for (const m::paragraphLineFragment& f : line.Fragments) out.push_back(m::pdfPageLineFragmentFrom(f));
    return out;
}

std::int64_t pdfKeepWithNextLines(const std::vector<m::pdfTextBlock>& blocks, const pdfBlockStyles& styles,
                                  std::size_t i, std::size_t* styleReadEnd) {
    if (i >= blocks.size() || i >= styles.size()) return 0;
    std::int64_t lines = styles[i].KeepWithNextLines;
    // "Avoid" asks for one line where the style gives no count of its own; an explicit count of 3
    // stays 3.
    if (styles[i].PageBreakAfterMode == m::pdfPageBreakAvoid && lines <= 0) lines = m::pdfSingleKeepLine;
    for (std::size_t j = i + 1; j < blocks.size() && j < styles.size(); ++j) {
        // Noted before the block is judged, because a skipped block shapes the answer as well:
        // were it to change, an earlier result could no longer be relied on.
        if (styleReadEnd != nullptr) *styleReadEnd = std::max(*styleReadEnd, j + 1);
        if (blocks[j].Kind == m::pdfBlockPageBreak) break;
        // Hidden blocks and empty lines are looked through, so the rule joins block i to the next
        // one that shows. A page break block in between ends the search.
        if (styles[j].Hidden || blocks[j].Kind == m::pdfBlockEmptyLine) continue;
        if (styles[j].PageBreakBeforeMode == m::pdfPageBreakAvoid && lines <= 0) lines = m::pdfSingleKeepLine;
        break;
    }
    return lines;
}

// ---- pages ----

void pdfPageLayout::addPage() {
    // Has to come before the new page is appended, which can move the list and would leave the
    // reference to the old page dangling.
    if (doc.PageLeft && !pages.empty()) leavePage(pages.back());
    pages.emplace_back();
    page = static_cast<int>(pages.size()) - 1;
}

void pdfPageLayout::leavePage(m::pdfPage& p) {
    // Counted even if a step below fails; finish relabels from this index on, so no page is
    // relabelled twice.
    ++leftPages;
    if (m::pdfPrintedFootnotesEnabled(doc.Content) && !doc.PrintedFootnotes.empty()) {
        // After a first failure later pages are not relabelled. The failure waits in
        // leftPageStatus until finish returns it.
        if (doc.Content->FootnotesMode == common::FootnotesModeFloatRenumbered && leftPageStatus) {
            leftPageStatus = applyPDFPageLocalFootnoteReferenceLabels(doc, p, used, resolver.get());
        }
        p.PackedFootnoteRefs = pdfPrintedFootnotePageRefs(doc, p);
    }
    // The index is worked out from the address, so p must be an element of pages and not a copy.
    if (leaving && leftPageStatus) leftPageStatus = leaving(p, static_cast<std::size_t>(&p - pages.data()));
    // Comes last, when labels and packed references are in place. The hook must be set; addPage
    // checks that before calling.
    doc.PageLeft(p);
}

double pdfPageLayout::reservedContentBottom(double reserve) const {
    const double limit = top - pdfMinimumReservedContentHeight;
    // With the top at 800 and the content bottom at 40, a reserve of 100 gives 140, and one of 900
    // stops at 785.72. Content already lower than 14.28 points keeps its bottom unchanged.
    if (reserve > 0 && contentBottom < limit) return std::min(contentBottom + reserve, limit);
    return contentBottom;
}

double pdfPageLayout::pageBottom() const {
    const auto i = static_cast<std::size_t>(page);
    // Reserves are indexed by page with the cover counted, and a page beyond the list has none.
    // Testing page >= 0 keeps the -1 of "no page yet", huge once cast, from being used as an
    // index.
    const double reserve = page >= 0 && i < doc.PageBottomReserves.size() ? doc.PageBottomReserves[i] : 0;
    return reservedContentBottom(reserve);
}

void pdfPageLayout::newTextPage() {
    titleGroup.reset();
    addPage();
    // Read after addPage, because the reserve belongs to the page that is now current.
    bottom = pageBottom();
    y = top;
    pageHasText = false;
    previousRenderedImage = false;
    activeDropcap.reset();
    printedFootnoteReserve.resetPage();
}

double pdfPageLayout::effectiveSpaceBefore(const m::pdfBlockResolvedStyle& style) const {
    // A negative space pulls a block up over the one above. On an empty page there is none, and
    // the cursor would rise above the content top.
    if (style.SpaceBefore < 0 && !pageHasText && y >= top - pdfLayoutTolerance) return 0;
    return style.SpaceBefore;
}

void pdfPageLayout::addBlockDecoration(int pageIndex, double x, double bottomY, double width, double topY,
                                       const m::pdfBlockResolvedStyle& style) {
    // The page is passed by index because a block's decoration need not belong to the current
    // page.
    if (pageIndex < 0 || static_cast<std::size_t>(pageIndex) >= pages.size()) return;
    // Also drops NaN sizes; a box without extent draws neither background nor border.
    if (!(width > 0) || !(topY > bottomY)) return;
    m::pdfPage& p = pages[static_cast<std::size_t>(pageIndex)];
    if (style.HasBackground)
        p.Backgrounds.push_back(m::pdfPageRect{x, bottomY, width, topY - bottomY, style.BackgroundColor});
    if (style.HasBorder && style.BorderWidth > 0)
        p.Borders.push_back(m::pdfPageBorder{x, bottomY, width, topY - bottomY, style.BorderWidth, style.BorderColor});
}

void pdfPageLayout::noteContentBottom(double lowestY) {
    // The page edge is y = 0. warnedBlock_ starts at -2, which differs from the -1 used before the
    // first block, so a warning is possible there too.
    if (lowestY >= -pdfLayoutTolerance || warnedBlock_ == currentBlock) return;
    warnedBlock_ = currentBlock;
    std::string id;
    if (currentBlock >= 0 && static_cast<std::size_t>(currentBlock) < doc.Blocks.size())
        id = doc.Blocks[static_cast<std::size_t>(currentBlock)].ID;
    doc.Log.Warn("PDF content runs off the page", {ulog::Int("block", currentBlock), ulog::String("id", id)});
}

// A 10 point line on baseline 1 reaches to -1 and sets off the warning. The line is still placed.
void pdfPageLayout::placeLine(m::pdfPageLine line) {
    // The descent of a face is about a fifth of its size.
    noteContentBottom(line.Y - 0.2 * positiveOr(line.FontSize, m::pdfRootFontSize));
    addPDFPageLine(currentPage(), used, std::move(line));
}

// ---- the whole layout ----

void pdfPageLayout::addCoverPage() {
    // This and the returns below leave without adding a page, so a document with no usable cover
    // starts with its text.
    if (doc.Images == nullptr || doc.CoverID.empty()) return;
    const auto it = doc.Images->find(doc.CoverID);
    if (it == doc.Images->end() || it->second == nullptr) return;
    // The box is the whole page, with no margins.
    const auto fitted = images::fitPDFImageInBox(doc, it->second.get(), 0, 0, doc.PageWidth, doc.PageHeight);
    if (!fitted) return;
    addPage();
    addPDFPageAnchor(currentPage(), doc.CoverID);
    currentPage().Images.push_back(
        m::pdfPageImage{doc.CoverID, "", fitted->X1, fitted->Y1, fitted->X2 - fitted->X1, fitted->Y2 - fitted->Y1});
}

void pdfPageLayout::initTextLayout() {
    // Without document styles a resolver built from nothing supplies the defaults, so the code
    // below can rely on having one.
    resolver = doc.Styles ? std::shared_ptr<const styles::pdfStyleResolver>(doc.Styles)
                          : std::shared_ptr<const styles::pdfStyleResolver>(styles::newPDFStyleResolver(nullptr));
    blockStyles = collapsedBlockStyles(resolver.get(), doc.Blocks, doc.Images);
    const pdfContentMarginsResult margins = pdfContentMargins(doc, resolver.get(), pdfBasePageMargin, false);
    contentLeft = margins.Left;
    contentRight = margins.Right;
    contentTop = margins.Top;
    contentBottom = margins.Bottom;
    // A second set of margins without the root styles' share, for blocks that ask to have those
    // stripped.
    const pdfContentMarginsResult rootless = pdfContentMargins(doc, resolver.get(), pdfBasePageMargin, true);
    rootlessContentLeft = rootless.Left;
    rootlessContentRight = rootless.Right;
    // The width is held at 12 points or more even when the margins leave less.
    contentWidth = std::max(doc.PageWidth - contentLeft - contentRight, pdfMinimumContentWidth);
    rootlessContentWidth = std::max(doc.PageWidth - rootlessContentLeft - rootlessContentRight, pdfMinimumContentWidth);
    // Takes the content box, so the margins must be known by now.
    printedFootnoteReserve =
        newPDFDynamicPrintedFootnoteReserveTracker(resolver.get(), contentLeft, contentWidth, contentBottom, doc);
    top = doc.PageHeight - contentTop;
    // Text starts on a page of its own after a cover, which goes to the page hook here if one is
    // set.
    addPage();
    // pageBottom reads top, contentBottom and the current page, so all three are set first.
    bottom = pageBottom();
    y = top;
}

pdfLayoutResumePoint pdfPageLayout::resumePoint(std::size_t i) const {
    pdfLayoutResumePoint p;
    p.Block = i;
    p.ContentReadEnd = contentReadEnd;
    p.StyleReadEnd = styleReadEnd;
    p.PageCount = pages.size();
    // Copies the current page and merely counts the earlier ones, which resumeFrom is given
    // separately. The title group, the footnote reserve and a pending failure are not stored;
    // layoutBlocks records a point only while the group is inactive, the reserve disabled and no
    // failure pending.
    p.Page = pages.back();
    p.Used = used;
    p.Bottom = bottom;
    p.Y = y;
    p.PageHasText = pageHasText;
    p.PreviousRenderedImage = previousRenderedImage;
    p.ActiveDropcap = activeDropcap;
    p.LeftPages = leftPages;
    p.WarnedBlock = warnedBlock_;
    return p;
}

void pdfPageLayout::resumeFrom(const pdfLayoutResumePoint& p, std::vector<m::pdfPage> before) {
    // Replaces the pages made so far, including the one initTextLayout added. Margins, styles and
    // top are not part of the point, so initTextLayout must have run with the same document
    // geometry.
    pages = std::move(before);
    pages.push_back(p.Page);
    page = static_cast<int>(pages.size()) - 1;
    used = p.Used;
    bottom = p.Bottom;
    y = p.Y;
    pageHasText = p.PageHasText;
    previousRenderedImage = p.PreviousRenderedImage;
    activeDropcap = p.ActiveDropcap;
    titleGroup.reset();
    leftPages = p.LeftPages;
    warnedBlock_ = p.WarnedBlock;
    contentReadEnd = p.ContentReadEnd;
    styleReadEnd = p.StyleReadEnd;
}

common::Status pdfPageLayout::layoutBlocks() {
    // A layout again after an earlier one starts where the earlier one can first differ.
    std::size_t from = 0;
    pdfLayoutPasses* passes = doc.Passes;
    if (passes != nullptr) {
        if (auto r = passes->resume(doc.Blocks, blockStyles)) {
            resumeFrom(*r->first, std::move(r->second));
            from = r->first->Block;
        }
    }
    // Created after the resume, so that the workers begin at the first block still to be placed.
    if (doc.LayoutWorkers > 0) prelaid = std::make_unique<pdfTextPrelayout>(*this, doc.LayoutWorkers, from);
    // The workers are stopped, and the lines they hold let go, however the loop ends.
    struct stopWorkers {
        std::unique_ptr<pdfTextPrelayout>& p;
        ~stopWorkers() { p.reset(); }
    } stop{prelaid};
    for (std::size_t i = from; i < doc.Blocks.size(); ++i) {
        const m::pdfTextBlock& block = doc.Blocks[i];
        currentBlock = static_cast<int>(i);
        // Recorded before the two read marks below are raised for block i, so that the point
        // describes what placing the earlier blocks read and nothing more.
        if (passes != nullptr && !titleGroup.active && leftPageStatus && !printedFootnoteReserve.Enabled() &&
            passes->wants(i, pages.size(), contentReadEnd))
            passes->record(resumePoint(i));
        contentReadEnd = std::max(contentReadEnd, i + 1);
        styleReadEnd = std::max(styleReadEnd, i + 1);
        if (prelaid) prelaid->reach(i);
        if (block.Kind == m::pdfBlockPageBreak) {
            // On a page without text the break adds no page, so several breaks in a row start just
            // one. The anchor goes to whichever page is current afterwards.
            if (pageHasText) newTextPage();
            addPDFPageAnchor(currentPage(), block.ID);
            continue;
        }
        // A block other than a paragraph does not flow beside a drop cap. With the cap's bottom at
        // 500, a cursor at 530 drops to 500 and one at 480 stays; a cap on an earlier page is just
        // forgotten.
        if (activeDropcap && block.Kind != m::pdfBlockParagraph) {
            if (activeDropcap->Page == page && y > activeDropcap->BottomY + pdfLayoutTolerance)
                y = activeDropcap->BottomY;
            activeDropcap.reset();
        }
        const m::pdfBlockResolvedStyle& style = blockStyles[i];
        // Tested before the forced page break, so a hidden block does not start a page.
        if (style.Hidden) continue;
        if (pdfStyleForcesPageBreakBefore(style) && pageHasText) newTextPage();
        // Left edge and width must come from the same set of margins, or the block would be
        // shifted against its width.
        const double left = block.StripRootHorizontalMargins ? rootlessContentLeft : contentLeft;
        const double width = block.StripRootHorizontalMargins ? rootlessContentWidth : contentWidth;
        common::Status s;
        // Page breaks were dealt with above; paragraphs, empty lines and the remaining kinds go to
        // the text placer.
        switch (block.Kind) {
            case m::pdfBlockTable: s = layoutTableBlock(*this, block, style, left, width); break;
            case m::pdfBlockImage: s = layoutImageBlock(*this, static_cast<int>(i), block, style, left, width); break;
            default: s = layoutTextBlock(static_cast<int>(i), block, style, left, width); break;
        }
        if (!s) return s;
        if (doc.BlockPlaced) {
            // No worker may still be reading the block when it is let go.
            if (prelaid) prelaid->reach(i + 1);
            doc.BlockPlaced(i);
        }
    }
    return common::Ok();
}

common::Status pdfPageLayout::finish() {
    // A failure met while a page was being left surfaces here, since addPage returns nothing.
    if (!leftPageStatus) return leftPageStatus;
    const content::Content* c = doc.Content;
    if (m::pdfPrintedFootnotesEnabled(c) && c->FootnotesMode == common::FootnotesModeFloatRenumbered &&
        !doc.PrintedFootnotes.empty()) {
        // Pages already left were relabelled as they were left.
        for (std::size_t i = leftPages; i < pages.size(); ++i) {
            if (auto s = applyPDFPageLocalFootnoteReferenceLabels(doc, pages[i], used, resolver.get()); !s) return s;
        }
    }
    // A page begun for a closing page break, for example, has neither lines nor images and is
    // dropped.
    if (!pages.empty() && pages.back().Lines.empty() && pages.back().Images.empty()) {
        pages.pop_back();
        // Becomes -1 when no page is left.
        page = static_cast<int>(pages.size()) - 1;
    }
    return common::Ok();
}

common::Status pdfPageLayout::layout() {
    // Every page break but one at the top of a page starts a page: room for that many,
    // a quarter more and the cover, so that a book of many short sections never moves
    // its list while it grows (a move holds it twice over). Room no page reaches is
    // never touched, so it is not held in memory; a book of long sections grows the
    // list past it as before.
    const std::size_t breaks = static_cast<std::size_t>(std::count_if(
        doc.Blocks.begin(), doc.Blocks.end(), [](const m::pdfTextBlock& b) { return b.Kind == m::pdfBlockPageBreak; }));
    // With 100 page breaks this makes room for 100 + 25 + 16 = 141 pages.
    pages.reserve(breaks + breaks / 4 + 16);
    // Comes before the text setup, so the cover is page 0 and the reserve list counts it.
    addCoverPage();
    if (!doc.Blocks.empty()) {
        initTextLayout();
        if (auto s = layoutBlocks(); !s) return s;
        return finish();
    }
    // A document without blocks still yields one page: the cover, or an empty page.
    if (pages.empty()) addPage();
    return common::Ok();
}

std::int64_t pdfPageLayout::keepWithNextLines(std::size_t i) const {
    // The read mark is mutable, so it can be raised from this const method.
    return pdfKeepWithNextLines(doc.Blocks, blockStyles, i, &styleReadEnd);
}

common::Result<double> pdfPageLayout::nextBlockKeepHeight(std::size_t j, double contentHeight,
                                                          std::int64_t minLines) const {
    if (minLines <= 0) return 0.0;
    for (; j < doc.Blocks.size() && j < blockStyles.size(); ++j) {
        // The block before j is placed according to what is found here, so j counts as read even
        // when it is passed over.
        contentReadEnd = std::max(contentReadEnd, j + 1);
        styleReadEnd = std::max(styleReadEnd, j + 1);
        const m::pdfTextBlock& block = doc.Blocks[j];
        if (block.Kind == m::pdfBlockEmptyLine) continue;
        if (block.Kind == m::pdfBlockPageBreak) return 0.0;
        const m::pdfBlockResolvedStyle& style = blockStyles[j];
        if (style.Hidden || pdfStyleForcesPageBreakBefore(style)) return 0.0;
        const double available = block.StripRootHorizontalMargins ? rootlessContentWidth : contentWidth;
        const double edges = style.SpaceBefore + style.PaddingTop + style.PaddingBottom;
        if (block.Kind == m::pdfBlockTable) {
            auto table = layoutPDFTable(doc, resolver.get(), block, style, styles::blockContentWidth(available, style));
            if (!table) return common::Fail(table.error());
            // A table without row groups shows nothing, and the search goes on to the next block.
            if (table->Groups.empty()) continue;
            // The first group is enough: the table's start needs that much room, not its whole
            // height.
            return edges + table->Groups.front().Height;
        }
        if (block.Kind == m::pdfBlockImage) {
            const content::BookImage* img = nullptr;
            if (doc.Images != nullptr) {
                const auto it = doc.Images->find(block.ImageID().str());
                if (it != doc.Images->end()) img = it->second.get();
            }
            if (img == nullptr) continue;
            // The space after the image limits how tall it may be, although the height returned
            // leaves that space out.
            const double maxHeight = contentHeight - edges - style.SpaceAfter;
            if (!(maxHeight > 0)) return 0.0;
            const auto fitted =
                pdfFitImageBlock(doc, img, block, style, available, rootlessContentWidth, maxHeight);
            if (!fitted) return 0.0;
            return edges + fitted->Height;
        }
        // A blank paragraph is passed over unless its runs hold something to draw.
        if (trimmedText(block.Text).empty() && !inlineRunsRenderable(block.Runs)) continue;
        // A copy, because the hyphenator is set on it and the shared block styles must stay as
        // they are. It is set before the line lookups and the breaking, which all take this style.
        m::paragraphStyle paragraph = style.Paragraph;
        paragraph.Hyphenator = doc.Hyphenator.get();
        auto font = fonts::fontForStyle(doc.Fonts.get(), paragraph);
        if (!font) return common::Fail(font.error());
        const double width = styles::blockContentWidth(available, style);
        // The block's lines as the workers broke them, or broken here and kept for
        // when the block itself is placed.
        const std::vector<m::paragraphLine>* lines = doc.Passes ? doc.Passes->lines(j, width, paragraph) : nullptr;
        if (lines == nullptr && prelaid) lines = prelaid->peek(j, width);
        // Declared outside the branch because lines may point to it until the height has been
        // added up.
        std::vector<m::paragraphLine> own;
        if (lines == nullptr) {
            const std::vector<m::pdfInlineRun> runs =
                contextInlineRuns(block.Runs, inlineRunContextClassesForBlock(block));
            // Broken with the default line shape, so no inset beside a drop cap is counted.
            auto laid = layoutInline(doc.Fonts.get(), resolver.get(), font->first, block.Text, runs,
                                     m::paragraphLineShape{}, width, doc, paragraph);
            if (!laid) return common::Fail(laid.error());
            own = std::move(*laid);
            lines = &own;
        }
        if (lines->empty()) continue;
        // With 2 lines wanted of a 5 line paragraph, a pitch of 14.28 and edges of 10, the height
        // is 10 + 28.56 = 38.56. A paragraph shorter than the wanted count needs just its own
        // lines.
        const auto counted = std::min<std::int64_t>(static_cast<std::int64_t>(lines->size()), minLines);
        const double pitch = pdfEffectiveParagraphLineHeight(paragraph);
        double height = edges + static_cast<double>(counted) * pitch;
        // Tall inline images set their lines lower, and the placer counts this the same way;
        // leaving it out would keep too little room.
        for (std::int64_t k = 0; k < counted; ++k)
            height += pdfInlineImageRise(&font->first, pitch, paragraph, (*lines)[static_cast<std::size_t>(k)]);
        // The passes are given the lines first, because the next step moves them away. By then the
        // height is complete and lines is not read again.
        if (lines == &own && doc.Passes) doc.Passes->keepLines(j, width, paragraph, own);
        if (prelaid && lines == &own) prelaid->keep(j, width, std::move(own));
        return height;
    }
    // No later block shows anything, so nothing has to be kept together.
    return 0.0;
}

common::Result<m::pdfPageLayoutResult> layoutPDFPages(const m::pdfDocumentSpec& doc) {
    // Without a leaving callback the document's own page hook is still called.
    return layoutPDFPagesLeaving(doc, nullptr);
}

common::Result<m::pdfPageLayoutResult> layoutPDFPagesLeaving(const m::pdfDocumentSpec& doc, pdfPageLeaving leaving) {
    pdfPageLayout l(doc);
    l.leaving = std::move(leaving);
    // On failure the pages laid out so far are discarded with the layout state.
    if (auto s = l.layout(); !s) return common::Fail(s.error());
    // The styles can be given away now: the block loop has ended and the workers reading them have
    // stopped.
    if (doc.Passes != nullptr) doc.Passes->laidOut(std::move(l.blockStyles));
    m::pdfPageLayoutResult out;
    out.Pages = std::move(l.pages);
    out.UsedGlyphs = std::move(l.used);
    return out;
}

}  // namespace zevo::convert::pdf::layout
