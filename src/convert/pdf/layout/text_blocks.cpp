// Text blocks on the page: broken into lines where they start (around an active drop
// cap), moved whole to a new page where drop-cap room, keep-together, keep-with-next,
// orphans or widows ask for it, then placed line by line, breaking to new pages where
// a line does not fit, where the footnotes its line refers to need room, or where the
// widows rule says so. The block's background and border are drawn once per page it
// touches.
#include <algorithm>
#include <optional>

#include "convert/pdf/fonts/shaping.h"
#include "convert/pdf/layout/classes.h"
#include "convert/pdf/layout/dropcaps.h"
#include "convert/pdf/layout/inline_layout.h"
#include "convert/pdf/layout/inline_runs.h"
#include "convert/pdf/layout/link_rects.h"
#include "convert/pdf/layout/page_layout.h"
#include "convert/pdf/model/line_metrics.h"
#include "convert/pdf/styles/boxes.h"
#include "convert/pdf/styles/trace.h"

namespace zevo::convert::pdf::layout {

namespace m = model;

namespace {

double positiveOr(double v, double fallback) { return v > 0 ? v : fallback; }

bool isTitleHeaderBlock(const m::pdfTextBlock& block) {
    return block.StyleName == "body-title-header" || block.StyleName == "chapter-title-header" ||
           block.StyleName == "section-title-header";
}

struct shapedBlock {
    std::vector<m::paragraphLine> lines;
    std::optional<pdfDropcapLayout> dropcap;  // set when the block starts a drop cap
    // Broken with no drop cap beside or in the block: the lines are the same wherever
    // the block goes.
    bool plain = false;
};

// One text block while it is shaped, paginated and placed.
class textBlockPlacer {
public:
    textBlockPlacer(pdfPageLayout& l, int index, const m::pdfTextBlock& block, const m::pdfBlockResolvedStyle& style,
                    const fonts::builtinFontFace& face, m::pdfFontKey fontKey, std::vector<m::pdfInlineRun> runs,
                    double left, double widthLimit)
        : l_(l),
          index_(index),
          block_(block),
          style_(style),
          face_(face),
          fontKey_(std::move(fontKey)),
          runs_(std::move(runs)),
          lineHeight_(pdfEffectiveParagraphLineHeight(style.Paragraph)),
          blockLeft_(left),
          blockWidth_(styles::blockContentWidth(widthLimit, style)),
          blockWidthLimit_(widthLimit) {}

    common::Status place();

private:
    double spaceBefore() const { return l_.effectiveSpaceBefore(style_); }
    double firstBaselineY() const {
        double at = l_.y - spaceBefore() - style_.PaddingTop;
        if (!l_.pageHasText || l_.previousRenderedImage) at -= style_.Paragraph.FontSize;
        return at;
    }

    double inlineImageRise(const m::paragraphLine& line) const {
        return pdfInlineImageRise(&face_, lineHeight_, style_.Paragraph, line);
    }
    // How many of the first limit lines, set from the baseline startY as placement sets
    // them (each a pitch below the last and lowered by its images' rise; past the
    // block's lines on the pitch alone), keep their baselines a font size above the
    // page's bottom limit.
    std::int64_t fittingLines(double startY, const std::vector<m::paragraphLine>& lines, std::int64_t limit) const;

    common::Result<shapedBlock> shape();
    common::Status paginate(const shapedBlock& s);
    common::Result<shapedBlock> reserveDropcapFootnotes(shapedBlock s);
    common::Status render(shapedBlock& s);
    int renderDropcap(const pdfDropcapLayout& d);
    common::Status renderLines(std::vector<m::paragraphLine>& lines);
    common::Status prepareLinePage(const std::vector<m::paragraphLine>& lines, std::size_t i);
    void breakPage();

    pdfPageLayout& l_;
    const int index_;
    const m::pdfTextBlock& block_;
    const m::pdfBlockResolvedStyle& style_;
    const fonts::builtinFontFace& face_;
    const m::pdfFontKey fontKey_;
    const std::vector<m::pdfInlineRun> runs_;
    const double lineHeight_;
    const double blockLeft_;
    const double blockWidth_;
    const double blockWidthLimit_;
    double backgroundX_ = 0;
    double backgroundWidth_ = 0;
    int fragmentPage_ = -1;
    double fragmentTop_ = 0;
    pdfLineSearchCursor lineSearch_;
    std::string ownLinkText_;    // the plain text made from the runs, when the block keeps none
    std::string_view linkText_;  // the text the line search and the links read
};

common::Result<shapedBlock> textBlockPlacer::shape() {
    const double baseline = firstBaselineY();
    if (l_.activeDropcap) {
        const pdfActiveDropcap& d = *l_.activeDropcap;
        const double s = positiveOr(style_.Paragraph.FontSize, m::pdfRootFontSize);
        const bool stays = d.Page == l_.page && (pdfLineOverlapsDropcap(baseline, lineHeight_, s, d) ||
                                                 baseline + s > d.BottomY + pdfLayoutTolerance);
        if (!stays) l_.activeDropcap.reset();
    }
    m::paragraphLineShape lineShape = pdfActiveDropcapShape(l_.activeDropcap ? &*l_.activeDropcap : nullptr, l_.page,
                                                            block_, baseline, style_.Paragraph);
    shapedBlock out;
    std::string_view text = block_.Text;
    std::span<const m::pdfInlineRun> runs = runs_;
    if (block_.Kind == m::pdfBlockParagraph && hasPDFStyleClass(block_.StyleClasses, "has-dropcap")) {
        auto dropcap = buildPDFDropcapLayout(l_.doc, l_.resolver.get(), block_, style_.Paragraph, runs_, baseline);
        if (!dropcap) return common::Fail(dropcap.error());
        if (*dropcap) {
            out.dropcap = std::move(**dropcap);
            lineShape = m::paragraphLineShape{};
            if (out.dropcap->ExclusionWidth > 0 && out.dropcap->Lines >= 1)
                lineShape.InitialInsets.assign(static_cast<std::size_t>(out.dropcap->Lines),
                                               out.dropcap->ExclusionWidth);
            text = out.dropcap->BodyText;
            runs = out.dropcap->BodyRuns;
        }
    }
    out.plain = !out.dropcap && lineShape.InitialInsets.empty();
    // Plain lines an earlier layout kept, the workers' lines, or the block broken here;
    // the last two are kept for a later layout.
    pdfLayoutPasses* passes = l_.doc.Passes;
    const auto i = static_cast<std::size_t>(index_);
    if (out.plain && passes != nullptr) {
        if (const std::vector<m::paragraphLine>* kept = passes->lines(i, blockWidth_, style_.Paragraph)) {
            out.lines = *kept;
            return out;
        }
    }
    if (out.plain && l_.prelaid) {
        if (auto ready = l_.prelaid->take(i, blockWidth_)) {
            out.lines = std::move(*ready);
            if (passes != nullptr) passes->keepLines(i, blockWidth_, style_.Paragraph, out.lines);
            return out;
        }
    }
    auto lines = layoutInline(l_.doc.Fonts.get(), l_.resolver.get(), face_, text, runs, lineShape, blockWidth_, l_.doc,
                              style_.Paragraph);
    if (!lines) return common::Fail(lines.error());
    out.lines = std::move(*lines);
    if (out.plain && passes != nullptr) passes->keepLines(i, blockWidth_, style_.Paragraph, out.lines);
    return out;
}

std::int64_t textBlockPlacer::fittingLines(double startY, const std::vector<m::paragraphLine>& lines,
                                           std::int64_t limit) const {
    const double fs = style_.Paragraph.FontSize;
    std::int64_t n = 0;
    for (double at = startY; n < limit; at -= lineHeight_) {
        if (static_cast<std::size_t>(n) < lines.size()) at -= inlineImageRise(lines[static_cast<std::size_t>(n)]);
        if (l_.bottom > at - fs) break;
        ++n;
    }
    return n;
}

common::Status textBlockPlacer::paginate(const shapedBlock& s) {
    const auto n = static_cast<std::int64_t>(s.lines.size());
    double textHeight = static_cast<double>(n) * lineHeight_;
    for (const m::paragraphLine& line : s.lines) textHeight += inlineImageRise(line);
    if (s.dropcap) textHeight = std::max(textHeight, s.dropcap->ReservedHeight);
    const double needed = spaceBefore() + style_.PaddingTop + textHeight + style_.PaddingBottom;

    if (s.dropcap && l_.pageHasText) {
        const int required = std::max(s.dropcap->Lines, 1);
        if (fittingLines(firstBaselineY(), s.lines, required) < required) l_.newTextPage();
    }
    if (style_.KeepTogether && l_.pageHasText && l_.y - needed < l_.bottom) l_.newTextPage();

    const std::int64_t keepLines = l_.keepWithNextLines(static_cast<std::size_t>(index_));
    if (keepLines > 0 && l_.pageHasText) {
        auto keep = l_.nextBlockKeepHeight(static_cast<std::size_t>(index_) + 1, l_.top - l_.bottom, keepLines);
        if (!keep) return common::Fail(keep.error());
        const double k = *keep;
        if (k > 0 && l_.y - needed - style_.SpaceAfter - k < l_.bottom &&
            k + style_.SpaceAfter + needed <= l_.top - l_.bottom)
            l_.newTextPage();
    }

    if (!style_.KeepTogether && l_.pageHasText) {
        const std::int64_t fit = fittingLines(l_.y - spaceBefore() - style_.PaddingTop, s.lines, n);
        if (fit > 0 && fit < n) {
            const std::int64_t remaining = n - fit;
            const std::int64_t first = remaining < style_.Widows ? n - style_.Widows : fit;
            if (first < std::min(n, style_.Orphans)) l_.newTextPage();
        }
    }
    return common::Ok();
}

common::Result<shapedBlock> textBlockPlacer::reserveDropcapFootnotes(shapedBlock s) {
    pdfDynamicPrintedFootnoteReserveTracker& tracker = l_.printedFootnoteReserve;
    if (!s.dropcap || !l_.pageHasText || !tracker.Enabled()) return s;
    std::vector<m::pdfPrintedFootnoteRef> refs;
    for (const m::paragraphLine& line : s.lines) {
        std::vector<m::pdfPrintedFootnoteRef> lineRefs = tracker.LineRefs(line);
        refs.insert(refs.end(), lineRefs.begin(), lineRefs.end());
    }
    if (refs.empty()) return s;
    auto reserve = tracker.ReserveWithAdditionalRefs(refs);
    if (!reserve) return common::Fail(reserve.error());
    if (l_.reservedContentBottom(*reserve) <= s.dropcap->BottomY) return s;
    l_.newTextPage();
    return shape();
}

int textBlockPlacer::renderDropcap(const pdfDropcapLayout& d) {
    const double x = blockLeft_ + style_.MarginLeft + style_.PaddingLeft;
    m::pdfPage& page = l_.currentPage();
    if (!d.Fragment.LinkHref.empty()) addFragmentLinkAnnotations(page, d.Fragment, x, d.BaselineY);
    addPDFPageAnchor(page, d.Fragment.AnchorID);
    m::pdfPageLine line;
    line.X = x;
    line.Y = d.BaselineY;
    line.FontSize = d.Fragment.FontSize;
    line.LetterSpacing = d.Fragment.LetterSpacing;
    line.FontKey = d.Fragment.FontKey;
    line.Color = d.Fragment.Color;
    line.Underline = d.Fragment.Underline;
    line.Strikethrough = d.Fragment.Strikethrough;
    line.Text = d.Fragment.Text;
    line.Fragments.push_back(m::pdfPageLineFragmentFrom(d.Fragment));
    l_.placeLine(std::move(line));
    l_.activeDropcap =
        pdfActiveDropcap{l_.page, x, d.TopY, d.BottomY, d.ExclusionWidth, d.Lines, d.Run.Text.str(), d.BodySearchOffset};
    return d.BodySearchOffset;
}

void textBlockPlacer::breakPage() {
    const double fs = style_.Paragraph.FontSize;
    if (l_.pageHasText) l_.addBlockDecoration(fragmentPage_, backgroundX_, l_.y, backgroundWidth_, fragmentTop_, style_);
    l_.newTextPage();
    fragmentPage_ = l_.page;
    fragmentTop_ = l_.y + fs;
    l_.y -= fs;
}

common::Status textBlockPlacer::prepareLinePage(const std::vector<m::paragraphLine>& lines, std::size_t i) {
    const m::paragraphLine& line = lines[i];
    const std::size_t n = lines.size();
    const double fs = style_.Paragraph.FontSize;
    if (!l_.pageHasText || l_.previousRenderedImage) {
        l_.y -= fs;
        l_.previousRenderedImage = false;
    }
    // A line with an inline image taller than the line box is lowered by the excess, so
    // that the image does not cover the line above; on a new page too.
    const double rise = inlineImageRise(line);
    l_.y -= rise;
    const auto breakLine = [&] {
        breakPage();
        l_.y -= rise;
    };
    pdfDynamicPrintedFootnoteReserveTracker& tracker = l_.printedFootnoteReserve;
    if (tracker.Enabled()) {
        const std::vector<m::pdfPrintedFootnoteRef> refs = tracker.LineRefs(line);
        if (!refs.empty()) {
            auto reserve = tracker.ReserveWithAdditionalRefs(refs);
            if (!reserve) return common::Fail(reserve.error());
            double reservedBottom = l_.reservedContentBottom(*reserve);
            if (l_.pageHasText && reservedBottom > l_.y - fs) {
                breakLine();
                reserve = tracker.ReserveWithAdditionalRefs(refs);
                if (!reserve) return common::Fail(reserve.error());
                reservedBottom = l_.reservedContentBottom(*reserve);
            }
            tracker.CommitAdditionalRefs(refs, *reserve);
            l_.bottom = std::max(l_.bottom, reservedBottom);
        }
    }
    // An empty page takes the line even when it does not fit: a new page would be no
    // taller, and the page left behind would stay blank.
    if (l_.pageHasText && l_.bottom > l_.y - fs) breakLine();
    const std::size_t remaining = n - i - 1;
    if (l_.pageHasText && remaining > 0 && static_cast<std::int64_t>(remaining) < style_.Widows &&
        l_.bottom > l_.y - lineHeight_ - inlineImageRise(lines[i + 1]) - fs)
        breakLine();
    return common::Ok();
}

common::Status textBlockPlacer::renderLines(std::vector<m::paragraphLine>& lines) {
    const m::paragraphStyle& p = style_.Paragraph;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        m::paragraphLine& line = lines[i];
        if (auto s = prepareLinePage(lines, i); !s) return s;
        double x = blockLeft_ + style_.MarginLeft + style_.PaddingLeft + line.Indent;
        const double available = blockWidth_ - line.Indent;
        const double slack = available - line.Width;
        if (p.Align == m::textAlignCenter) x += std::max(slack / 2, 0.0);
        if (p.Align == m::textAlignRight) x += std::max(slack, 0.0);
        m::pdfPageLine pl;
        pl.X = x;
        pl.Y = l_.y;
        pl.FontSize = p.FontSize;
        pl.LetterSpacing = p.LetterSpacing;
        pl.FontKey = fontKey_;
        pl.Color = p.Color;
        pl.Underline = p.Underline;
        pl.Strikethrough = p.Strikethrough;
        pl.Text = std::move(line.Text);
        pl.Fragments.reserve(line.Fragments.size());
        for (m::paragraphLineFragment& f : line.Fragments) {
            m::shapedText glyphs = std::move(f.Text);
            f.Text = {};
            pl.Fragments.push_back(m::pdfPageLineFragmentFrom(f));
            pl.Fragments.back().Text = std::move(glyphs);
        }
        pl.ExtraWordSpacing = line.ExtraWordSpacing;
        pl.ExtraCharSpacing = line.ExtraCharSpacing;
        pl.BreakStats = line.BreakStats;
        pl.X = m::pdfPageLineXAdjustedForVisualRight(pl, available);
        // The glyphs go back to the line while its links and search read them, and
        // then on to the page: they are never copied.
        const auto swapGlyphs = [&] {
            std::swap(line.Text, pl.Text);
            for (std::size_t k = 0; k < line.Fragments.size(); ++k) std::swap(line.Fragments[k].Text, pl.Fragments[k].Text);
        };
        swapGlyphs();
        m::pdfPage& page = l_.currentPage();
        addPDFInlineImages(page, line, pl.X, l_.y);
        addLinkAnnotations(page, line, lineSearch_.Rune, pl.X, l_.y, p.FontSize, block_, linkText_);
        addPDFParagraphFragmentAnchors(page, line);
        advanceLineSearch(linkText_, line.Text.Glyphs, lineSearch_);
        swapGlyphs();
        l_.placeLine(std::move(pl));
        l_.y -= lineHeight_;
        l_.pageHasText = true;
        l_.previousRenderedImage = false;
    }
    return common::Ok();
}

common::Status textBlockPlacer::render(shapedBlock& s) {
    addPDFPageAnchor(l_.currentPage(), block_.ID);
    l_.y -= spaceBefore();
    backgroundX_ = blockLeft_ + style_.MarginLeft;
    backgroundWidth_ = styles::blockBoxWidth(blockWidthLimit_, style_);
    l_.y -= style_.PaddingTop;
    fragmentPage_ = l_.page;
    fragmentTop_ = l_.y + style_.PaddingTop;
    lineSearch_ = {};
    // The links are found in the plain text, made once for the block when it keeps none.
    if (!block_.Links().empty() && block_.Text.empty() && !block_.Runs.empty()) {
        ownLinkText_ = pdfBlockText(block_);
        linkText_ = ownLinkText_;
    } else {
        linkText_ = block_.Text;
    }
    if (s.dropcap) lineSearch_ = lineSearchCursorAt(linkText_, renderDropcap(*s.dropcap));
    if (auto st = renderLines(s.lines); !st) return st;
    if (s.dropcap && s.lines.empty()) {
        l_.pageHasText = true;
        l_.previousRenderedImage = false;
    }
    l_.addBlockDecoration(fragmentPage_, backgroundX_, l_.y - style_.PaddingBottom, backgroundWidth_, fragmentTop_,
                          style_);
    l_.y -= style_.SpaceAfter + style_.PaddingBottom;
    if (l_.activeDropcap && l_.activeDropcap->Page != l_.page) l_.activeDropcap.reset();
    if (pdfStyleForcesPageBreakAfter(style_) && l_.pageHasText) l_.newTextPage();
    return common::Ok();
}

common::Status textBlockPlacer::place() {
    auto shaped = shape();
    if (!shaped) return common::Fail(shaped.error());
    if (shaped->lines.empty() && !shaped->dropcap) return common::Ok();
    // Pagination only ever starts new pages; on the same page the lines come out as
    // they are, so only a block that moved (or opens a drop cap) is broken again, and
    // of those only one whose first lines a drop cap shaped: a new page has none.
    const int page = l_.page;
    if (auto s = paginate(*shaped); !s) return s;
    if ((l_.page != page && !shaped->plain) || shaped->dropcap) {
        shaped = shape();
        if (!shaped) return common::Fail(shaped.error());
        if (shaped->lines.empty() && !shaped->dropcap) return common::Ok();
    }
    shaped = reserveDropcapFootnotes(std::move(*shaped));
    if (!shaped) return common::Fail(shaped.error());
    if (shaped->dropcap && l_.resolver && l_.resolver->tracer)
        l_.resolver->tracer->traceDropcapResolved(index_, block_, *shaped->dropcap, style_.Paragraph);
    if (shaped->lines.empty() && !shaped->dropcap) return common::Ok();
    return render(*shaped);
}

}  // namespace

common::Status pdfPageLayout::layoutTextBlock(int index, const m::pdfTextBlock& block, m::pdfBlockResolvedStyle style,
                                              double left, double widthLimit) {
    if (titleGroup.active && !isTitleHeaderBlock(block)) titleGroup.reset();
    style.Paragraph.Hyphenator = doc.Hyphenator.get();
    if (block.Kind == m::pdfBlockEmptyLine) return common::Ok();
    if (trimmedText(block.Text).empty() && !inlineRunsRenderable(block.Runs)) return common::Ok();
    auto font = fonts::fontForStyle(doc.Fonts.get(), style.Paragraph);
    if (!font) return common::Fail(font.error());
    textBlockPlacer placer(*this, index, block, style, font->first, font->second,
                           contextInlineRuns(block.Runs, inlineRunContextClassesForBlock(block)), left, widthLimit);
    return placer.place();
}

}  // namespace zevo::convert::pdf::layout
