/*
 * Lays out a table block and draws it on pages. Cells arrive already placed on a grid; the column
 * pass measures the least width each cell needs, fits the columns to the table width and yields
 * one scale. When the columns do not fit, that scale shrinks the columns and a copy of the style
 * resolver alike, and the cells' text is then broken into lines with the shrunk styles. Line
 * counts give the row heights, and rows tied together by row spans form groups that are placed
 * whole. Drawing walks groups and cells in row order with y falling from the page top, and it
 * needs the final row heights, since a cell's position is summed from them.
 */
#include "convert/pdf/layout/table_layout.h"

#include <algorithm>

#include "common/strings.h"
#include "common/utf8.h"
#include "convert/pdf/fonts/shaping.h"
#include "convert/pdf/layout/classes.h"
#include "convert/pdf/layout/inline_layout.h"
#include "convert/pdf/layout/inline_runs.h"
#include "convert/pdf/layout/link_rects.h"
#include "convert/pdf/layout/page_layout.h"
#include "convert/pdf/model/line_metrics.h"
#include "convert/pdf/styles/boxes.h"
#include "convert/pdf/styles/pseudo.h"

namespace zevo::convert::pdf::layout {

namespace m = model;

namespace {

// The words of a text: maximal runs of characters that do not break a line.
template <class F>
void forEachWord(std::string_view s, F&& f) {
    std::size_t i = 0;
    std::size_t start = std::string_view::npos;
    while (i < s.size()) {
        std::size_t size = 1;
        const char32_t r = static_cast<unsigned char>(s[i]) < 0x80 ? static_cast<char32_t>(s[i])
                                                                   : common::utf8::Decode(s, i, size);
        // A breakable character closes the open word, if there is one, so a run of spaces yields
        // no empty words: "ab  cd" gives "ab" and "cd".
        if (isBreakableSpace(r)) {
            if (start != std::string_view::npos) f(s.substr(start, i - start));
            start = std::string_view::npos;
        } else if (start == std::string_view::npos) {
            start = i;
        }
        i += size;
    }
    // A text that does not end in a space still has its last word open here.
    if (start != std::string_view::npos) f(s.substr(start));
}

// Sums the widths of span columns from col, clipped to the grid at both ends. With col 0 and a
// cell's column as the span it gives that cell's left edge, which is 0 for the first column.
double columnsWidth(const std::vector<double>& widths, int col, int span) {
    const int n = static_cast<int>(widths.size());
    double sum = 0;
    for (int c = std::max(col, 0); c < std::min(col + span, n); ++c) sum += widths[c];
    return sum;
}

// The text width left between the paddings and the borders of both sides. It does not fall below
// least, so a cell narrower than its own padding still gives a usable width; line breaking and
// drawing pass different floors.
double innerCellWidth(const m::pdfBlockResolvedStyle& s, double width, double least) {
    return std::max(width - s.PaddingLeft - s.PaddingRight - 2 * s.BorderWidth, least);
}

}  // namespace

// Matching ignores case and surrounding space. An unknown word gives nullopt rather than a
// default, so that the caller can keep the alignment the stylesheet chose.
std::optional<m::textAlign> pdfTextAlignKeyword(std::string_view text) {
    const std::string k = common::ToLower(common::TrimSpace(text));
    if (k == "left" || k == "start") return m::textAlignLeft;
    if (k == "right" || k == "end") return m::textAlignRight;
    if (k == "center" || k == "middle") return m::textAlignCenter;
    if (k == "justify") return m::textAlignJustify;
    return std::nullopt;
}

// Resolves the cell as a th or td block carrying the row's classes and its own, inside the context
// "table". The align attributes are applied after the stylesheet and so override it.
m::pdfBlockResolvedStyle styleForTableCell(const styles::pdfStyleResolver& resolver, const fb2::TableRow& row,
                                           const fb2::TableCell& cell, std::string_view contextClasses) {
    m::pdfTextBlock b;
    b.Kind = m::pdfBlockTableCell;
    b.StyleName = cell.Header ? "th" : "td";
    b.StyleClasses = joinStyleClasses({row.Style, cell.Style});
    b.ContextClasses = joinStyleClasses({contextClasses, "table"});
    m::pdfBlockResolvedStyle s = resolver.styleForBlock(b);
    std::string_view align = common::TrimSpace(cell.Align);
    // The row's align counts only when the cell has none; a cell value that is no known keyword
    // still hides the row's.
    if (align.empty()) align = common::TrimSpace(row.Align);
    if (!align.empty()) {
        if (const auto a = pdfTextAlignKeyword(align)) {
            s.Paragraph.Align = *a;
            s.Paragraph.HasAlign = true;
        }
    }
    // The first-line indent is zeroed and flagged as set, so cell text starts flush whatever the
    // stylesheet says for paragraphs.
    s.Paragraph.FirstLineIndent = 0;
    s.Paragraph.HasFirstLineIndent = true;
    return s;
}

// Multiplies the style's lengths by scale, working on its own copy. Border width has no spec
// beside it and is scaled alone.
m::pdfBlockResolvedStyle pdfScaleResolvedStyle(m::pdfBlockResolvedStyle s, double scale) {
    auto scaleLength = [scale](double& v, m::pdfCSSLengthSpec& spec) {
        v *= scale;
        // The spec is cleared along with the scaling, so the scaled number is the only length left
        // in the style and the unscaled one cannot be read back from it.
        spec = {};
    };
    m::paragraphStyle& p = s.Paragraph;
    scaleLength(p.FontSize, p.FontSizeSpec);
    scaleLength(p.LineHeight, p.LineHeightSpec);
    scaleLength(p.LetterSpacing, p.LetterSpacingSpec);
    scaleLength(p.FirstLineIndent, p.FirstLineIndentSpec);
    scaleLength(s.SpaceBefore, s.SpaceBeforeSpec);
    scaleLength(s.SpaceAfter, s.SpaceAfterSpec);
    scaleLength(s.MarginLeft, s.MarginLeftSpec);
    scaleLength(s.MarginRight, s.MarginRightSpec);
    scaleLength(s.PaddingTop, s.PaddingTopSpec);
    scaleLength(s.PaddingRight, s.PaddingRightSpec);
    scaleLength(s.PaddingBottom, s.PaddingBottomSpec);
    scaleLength(s.PaddingLeft, s.PaddingLeftSpec);
    s.BorderWidth *= scale;
    return s;
}

// Gives a resolver whose styles are already scaled, so that every style taken from it fits the
// shrunk columns. Without a resolver the default one is the base.
std::shared_ptr<const styles::pdfStyleResolver> scaledPDFStyleResolver(const styles::pdfStyleResolver* resolver,
                                                                       double scale) {
    std::shared_ptr<const styles::pdfStyleResolver> base;
    if (resolver == nullptr) {
        base = styles::newPDFStyleResolver(nullptr);
    } else {
        // The pointer has no owner behind it: when no scaling is needed this same object is
        // returned, and the caller's resolver must outlive the result.
        base = std::shared_ptr<const styles::pdfStyleResolver>(std::shared_ptr<void>(), resolver);  // not owned
    }
    // The negated test also turns away NaN, so a scale that is not a positive number leaves the
    // styles as they are.
    if (!(scale > 0) || scale == 1) return base;
    auto out = std::make_shared<styles::pdfStyleResolver>();
    // Both maps are scaled, the named styles and the defaults; scaling one alone would mix
    // full-size and shrunk lengths in the same table.
    for (const auto& [name, style] : base->styles) out->styles.emplace(name, pdfScaleResolvedStyle(style, scale));
    for (const auto& [name, style] : base->defaults) out->defaults.emplace(name, pdfScaleResolvedStyle(style, scale));
    out->dropcaps = base->dropcaps;
    out->pseudoContent = base->pseudoContent;
    out->hasParsedStylesheet = base->hasParsedStylesheet;
    out->log = base->log;
    out->tracer = base->tracer;
    return out;
}

// The least width at which the cell's text need not be broken inside a word: its widest word, or
// the whole text under NoWrap, plus padding and borders. Words are shaped in the cell style's font
// with its letter spacing, through the document's shaper cache.
common::Result<double> pdfTableCellMinWidth(const m::pdfDocumentSpec& doc, const m::pdfBlockResolvedStyle& cellStyle,
                                            const fb2::TableCell& cell) {
    const std::string text = inlineSegmentsTextAndLinks(cell.Content).Text;
    auto font = fonts::fontForStyle(doc.Fonts.get(), cellStyle.Paragraph);
    if (!font) return common::Fail(font.error());
    const fonts::builtinFontFace& face = font->first;
    const double size = cellStyle.Paragraph.FontSize;
    const double spacing = cellStyle.Paragraph.LetterSpacing;
    auto measure = [&](std::string_view word) -> common::Result<double> {
        auto shaped = fonts::shapeTextWithCache(doc.TextShapers.get(), face, word);
        if (!shaped) return common::Fail(shaped.error());
        return m::shapedWidthPoints(shaped->Glyphs, size, spacing);
    };
    double widest = 0;
    if (cellStyle.Paragraph.NoWrap) {
        // Text that may not wrap is measured as one line, its words joined by single spaces so
        // that runs of white space in the source do not widen the column.
        std::string joined;
        forEachWord(text, [&](std::string_view w) {
            if (!joined.empty()) joined += ' ';
            joined.append(w);
        });
        if (!joined.empty()) {
            auto w = measure(joined);
            if (!w) return common::Fail(w.error());
            widest = *w;
        }
    } else {
        // forEachWord cannot be stopped, so the first error is kept here and the remaining words
        // are skipped without being shaped.
        std::optional<common::Error> failed;
        forEachWord(text, [&](std::string_view word) {
            if (failed) return;
            auto w = measure(word);
            if (!w) {
                failed = w.error();
                return;
            }
            widest = std::max(widest, *w);
        });
        if (failed) return common::Fail(*failed);
    }
    // A cell without words still gets one font size of width, so an empty column does not collapse
    // to its padding.
    if (!(widest > 0)) widest = size;
    return cellStyle.PaddingLeft + widest + cellStyle.PaddingRight + 2 * cellStyle.BorderWidth;
}

// Collects the least width of each column from its cells, then fits the sum to the table: spare
// width is shared out evenly, and a shortfall shrinks all columns by the scale that the caller
// must also apply to the styles.
common::Result<pdfTableColumnWidths> pdfTableColumnWidthsFor(const m::pdfDocumentSpec& doc,
                                                             const styles::pdfStyleResolver& resolver,
                                                             const pdfPlacedTableCells& placed, double tableWidth,
                                                             std::string_view contextClasses) {
    const int n = placed.ColumnCount;
    pdfTableColumnWidths out;
    if (n <= 0) return out;
    std::vector<double> mins(static_cast<std::size_t>(n), 0.0);
    for (const pdfPlacedTableCell& c : placed.Cells) {
        const m::pdfBlockResolvedStyle style = styleForTableCell(resolver, *c.TableRow, *c.Cell, contextClasses);
        auto needed = pdfTableCellMinWidth(doc, style, *c.Cell);
        if (!needed) return common::Fail(needed.error());
        // A cell widens its columns only by what they lack together, in equal parts. With minimums
        // 30 and 20, a cell spanning both and needing 80 finds 50 and adds 15 to each, giving 45
        // and 35. Cells are taken in row order, so a later one sees what earlier ones have added.
        const double current = columnsWidth(mins, c.Column, c.ColSpan);
        if (*needed > current) {
            const double gain = (*needed - current) / c.ColSpan;
            for (int col = c.Column; col < std::min(c.Column + c.ColSpan, n); ++col) mins[col] += gain;
        }
    }
    const double even = tableWidth / n;
    double total = 0;
    for (double& w : mins) {
        // A column left without a positive minimum counts as an even share of the table, so it
        // does not vanish from the total.
        if (!(w > 0)) w = even;
        total += w;
    }
    if (!(total > 0)) {
        out.Widths.assign(static_cast<std::size_t>(n), even);
        return out;
    }
    // Capped at 1, so styles are only ever shrunk. Minimums of 400 and 200 in a table 300 wide
    // give 0.5 and columns of 200 and 100.
    const double scale = std::min(tableWidth / total, 1.0);
    out.Widths = std::move(mins);
    if (scale < 1) {
        for (double& w : out.Widths) w *= scale;
        out.Scale = scale;
    } else {
        // Each column gets the same addition, not a proportional one: minimums of 100 and 60 in a
        // table 300 wide leave 140 spare, so the columns become 170 and 130.
        const double spare = (tableWidth - total) / n;
        for (double& w : out.Widths) w += spare;
    }
    return out;
}

// Splits the rows into the smallest consecutive groups that no row span crosses, so a page break
// between two groups cuts no cell. Row heights must be final, as each group's height is summed
// here.
std::vector<pdfTableRowGroup> pdfTableRowGroups(const pdfTableLayout& table) {
    std::vector<pdfTableRowGroup> groups;
    const int rows = static_cast<int>(table.Rows.size());
    // The last row each row's cells reach, so that a group grows in one pass per row.
    std::vector<int> reach(static_cast<std::size_t>(rows));
    for (int r = 0; r < rows; ++r) reach[r] = r;
    for (const pdfTableCellLayout& c : table.Cells) {
        if (c.Row < 0 || c.Row >= rows) continue;
        reach[c.Row] = std::max(reach[c.Row], std::min(c.Row + c.RowSpan - 1, rows - 1));
    }
    int start = 0;
    while (start < rows) {
        int end = start;
        // The bound end moves while the loop runs, which follows chained spans: if row 0 reaches
        // row 1 and row 1 reaches row 2, the group starting at 0 ends at 2.
        for (int r = start; r <= end; ++r) end = std::max(end, reach[r]);
        groups.push_back({start, end, pdfTableRowsHeight(table, start, end)});
        start = end + 1;
    }
    return groups;
}

// Both ends are inclusive and clipped to the table. A range with to before from sums to 0, which
// renderTableCell relies on for a cell in its group's first row.
double pdfTableRowsHeight(const pdfTableLayout& table, int from, int to) {
    double sum = 0;
    const int rows = static_cast<int>(table.Rows.size());
    for (int r = std::max(from, 0); r <= std::min(to, rows - 1); ++r) sum += table.Rows[r].Height;
    return sum;
}

// Widths are settled first with the unscaled styles; then each cell is styled again from the
// scaled resolver, broken into lines and measured. The row heights need two passes, cells of one
// row before cells that span several.
common::Result<pdfTableLayout> layoutPDFTable(const m::pdfDocumentSpec& doc, const styles::pdfStyleResolver* resolver,
                                              const m::pdfTextBlock& block,
                                              const m::pdfBlockResolvedStyle& blockStyle, double tableWidth) {
    // Declared at function level because the table resolver may merely point to it without owning
    // it, and it is read until the last cell is laid out.
    std::shared_ptr<const styles::pdfStyleResolver> defaults;
    if (resolver == nullptr) {
        defaults = styles::newPDFStyleResolver(nullptr);
        resolver = defaults.get();
    }
    // No rows or no width gives an empty layout, with zero width and no groups, which
    // layoutTableBlock takes as nothing to draw.
    if (block.Table() == nullptr || block.Table()->Rows.empty() || !(tableWidth > 0)) return pdfTableLayout{};
    const pdfPlacedTableCells placed = pdfPlacedTableCellsOf(*block.Table());
    if (placed.ColumnCount <= 0) return pdfTableLayout{};
    auto columns = pdfTableColumnWidthsFor(doc, *resolver, placed, tableWidth, block.ContextClasses);
    if (!columns) return common::Fail(columns.error());
    const auto tableResolver = scaledPDFStyleResolver(resolver, columns->Scale);
    const std::string runContext = joinStyleClasses({block.ContextClasses, "table"});

    pdfTableLayout out;
    out.Width = tableWidth;
    out.ColWidths = std::move(columns->Widths);
    const int rows = static_cast<int>(block.Table()->Rows.size());
    out.Rows.resize(static_cast<std::size_t>(rows));
    out.Cells.reserve(placed.Cells.size());
    std::vector<double> cellHeights;
    cellHeights.reserve(placed.Cells.size());
    for (const pdfPlacedTableCell& c : placed.Cells) {
        m::pdfBlockResolvedStyle style = styleForTableCell(*tableResolver, *c.TableRow, *c.Cell, block.ContextClasses);
        // A plain pointer into the document that stays in the cell's stored style, so the layout
        // must not outlive the document's hyphenator.
        style.Paragraph.Hyphenator = doc.Hyphenator.get();
        const double cellWidth = columnsWidth(out.ColWidths, c.Column, c.ColSpan);
        const double innerWidth = innerCellWidth(style, cellWidth, pdfTableCellMinBreakWidth);

        pdfTextAndLinks text = inlineSegmentsTextAndLinks(c.Cell->Content);
        std::vector<m::pdfInlineRun> runs;
        // Runs prepared beforehand are found by grid position, the column after spans are resolved
        // and not the cell's index in its row. Otherwise they are built from the cell's content.
        if (const auto it = block.TableCellRuns().find({c.Row, c.Column}); it != block.TableCellRuns().end()) {
            runs = it->second;
        } else {
            runs = segmentsInlineRuns(c.Cell->Content, doc.State, false);
        }
        auto [plainRuns, links] = pdfDisablePrintedFootnoteLinks(doc.Content, std::move(runs), std::move(text.Links));
        runs = styles::applyPDFPseudoContentToInlineRuns(std::move(plainRuns), tableResolver.get()).first;
        runs = contextInlineRuns(runs, runContext);

        auto font = fonts::fontForStyle(doc.Fonts.get(), style.Paragraph);
        if (!font) return common::Fail(font.error());
        // The text layout reads the shaper cache and the images of the document, not
        // its resolver: the scaled resolver is handed over directly.
        auto lines = layoutInline(doc.Fonts.get(), tableResolver.get(), font->first, text.Text, runs,
                                  m::paragraphLineShape{}, innerWidth, doc, style.Paragraph);
        if (!lines) return common::Fail(lines.error());
        // Lines holding an inline image taller than the line box are lowered by the
        // excess, as in running text; the cell grows by as much.
        std::vector<double> rises;
        double risen = 0;
        const double pitch = pdfEffectiveParagraphLineHeight(style.Paragraph);
        for (const m::paragraphLine& line : *lines) {
            rises.push_back(pdfInlineImageRise(&font->first, pitch, style.Paragraph, line));
            risen += rises.back();
        }
        // An empty cell counts as one line. Three lines of 12 with paddings of 2 and 2, a border
        // of 0.5 and no rise give 36 + 4 + 1 = 41. pdfTableCellTextSlack takes the same parts off
        // again, so the two must change together.
        const double height = style.PaddingTop + std::max<double>(static_cast<double>(lines->size()), 1.0) *
                                                     style.Paragraph.LineHeight +
                              risen + style.PaddingBottom + 2 * style.BorderWidth;

        pdfTableCellLayout cell;
        cell.Row = c.Row;
        cell.Col = c.Column;
        cell.RowSpan = c.RowSpan;
        cell.ColSpan = c.ColSpan;
        cell.X = columnsWidth(out.ColWidths, 0, c.Column);
        cell.Width = cellWidth;
        cell.Style = std::move(style);
        cell.Text = std::move(text.Text);
        cell.Runs = std::move(runs);
        cell.Links = std::move(links);
        cell.Lines = std::move(*lines);
        cell.LineRises = std::move(rises);
        cell.VAlign = c.Cell->VAlign;
        // A spanning cell is left out here, since the heights of the rows below it are not known
        // yet; its height waits in cellHeights under the same index as in out.Cells.
        if (c.RowSpan <= 1) out.Rows[c.Row].Height = std::max(out.Rows[c.Row].Height, height);
        out.Cells.push_back(std::move(cell));
        cellHeights.push_back(height);
    }
    for (std::size_t i = 0; i < out.Cells.size(); ++i) {
        const pdfTableCellLayout& c = out.Cells[i];
        if (c.RowSpan <= 1) continue;
        const int last = std::min(c.Row + c.RowSpan, rows) - 1;
        const double current = pdfTableRowsHeight(out, c.Row, last);
        // Only the missing height is added, in equal parts. Rows of 20 and 15 under a cell needing
        // 50 lack 15 and become 27.5 and 22.5.
        if (current < cellHeights[i]) {
            const double grow = (cellHeights[i] - current) / (last - c.Row + 1);
            for (int r = c.Row; r <= last; ++r) out.Rows[r].Height += grow;
        }
    }
    for (pdfTableRowLayout& r : out.Rows) {
        // Rows that still have no height after both passes, such as a row without cells, take one
        // line of the block's style. This has to come before the groups and the total height are
        // summed.
        if (!(r.Height > 0)) r.Height = blockStyle.Paragraph.LineHeight;
    }
    out.Groups = pdfTableRowGroups(out);
    out.Height = pdfTableRowsHeight(out, 0, rows - 1);
    return out;
}

// An unknown or empty value centres the text. With a slack of 10, "top" gives 0, "bottom" 10 and
// the rest 5; a negative slack gives 0, so text that overflows starts at the top.
double pdfTableCellVerticalOffset(std::string_view valign, double slack) {
    const std::string v = common::ToLower(common::TrimSpace(valign));
    if (v == "top") return 0;
    if (v == "bottom") return std::max(slack, 0.0);
    return std::max(slack / 2, 0.0);
}

// The height left over once the cell's lines, rises, padding and borders are taken off. It is 0
// for a cell that sets its row's height, and negative when the text is taller than the space. Top
// is the larger coordinate.
double pdfTableCellTextSlack(const pdfTableCellLayout& cell, double cellTop, double cellBottom) {
    const m::pdfBlockResolvedStyle& s = cell.Style;
    const double available =
        std::max(cellTop - cellBottom - s.PaddingTop - s.PaddingBottom - 2 * s.BorderWidth, 0.0);
    double risen = 0;
    for (double r : cell.LineRises) risen += r;
    return available - s.Paragraph.LineHeight * std::max<double>(static_cast<double>(cell.Lines.size()), 1.0) - risen;
}

// Where a line starts within the available width: for 100 available and a line of 70, 15 when
// centred and 30 when right-aligned. Left and justified lines start at 0, and a line that is too
// wide is not moved left.
double pdfTableLineAlignOffset(m::textAlign align, double available, double lineWidth) {
    const double slack = available - lineWidth;
    if (align == m::textAlignCenter) return std::max(slack / 2, 0.0);
    if (align == m::textAlignRight) return std::max(slack, 0.0);
    return 0;
}

// Draws one cell's box and then its text lines on the current page. The caller must have made room
// for the whole group, as nothing here starts a new page.
common::Status renderTableCell(pdfPageLayout& l, const pdfTableLayout& table, const pdfTableRowGroup& group,
                               const pdfTableCellLayout& cell, double tableX, double groupTop) {
    const m::pdfBlockResolvedStyle& s = cell.Style;
    const double cellTop = groupTop - pdfTableRowsHeight(table, group.Start, cell.Row - 1);
    const double cellBottom =
        cellTop - pdfTableRowsHeight(table, cell.Row, std::min(cell.Row + cell.RowSpan - 1, group.End));
    const double cellX = tableX + cell.X;
    l.addBlockDecoration(l.page, cellX, cellBottom, cell.Width, cellTop, s);
    l.noteContentBottom(cellBottom);
    // The box is drawn before this return, so an empty cell keeps its background and borders.
    if (cell.Lines.empty()) return common::Ok();

    const double innerWidth = innerCellWidth(s, cell.Width, pdfTableCellMinDrawWidth);
    const double offset = pdfTableCellVerticalOffset(cell.VAlign, pdfTableCellTextSlack(cell, cellTop, cellBottom));
    auto font = fonts::fontForStyle(l.doc.Fonts.get(), s.Paragraph);
    if (!font) return common::Fail(font.error());
    const m::pdfFontKey& key = font->second;
    // The first line sits one font size below the inner top, moved down by the vertical alignment.
    double lineY = cellTop - s.BorderWidth - s.PaddingTop - offset - s.Paragraph.FontSize;
    // Link rectangles search the cell's own text.
    m::pdfTextBlock linkBlock;
    linkBlock.Text = cell.Text;
    linkBlock.SetLinks(cell.Links);
    int searchStart = 0;
    for (std::size_t i = 0; i < cell.Lines.size(); ++i) {
        const m::paragraphLine& line = cell.Lines[i];
        // The rise stays in lineY, so a line lowered for a tall image pushes down the lines after
        // it as well.
        if (i < cell.LineRises.size()) lineY -= cell.LineRises[i];
        const double available = innerWidth - line.Indent;
        const double x = cellX + s.BorderWidth + s.PaddingLeft + line.Indent +
                         pdfTableLineAlignOffset(s.Paragraph.Align, available, line.Width);
        m::pdfPageLine pl;
        pl.X = x;
        pl.Y = lineY;
        pl.FontSize = s.Paragraph.FontSize;
        pl.LetterSpacing = s.Paragraph.LetterSpacing;
        pl.FontKey = key;
        pl.Color = s.Paragraph.Color;
        pl.Underline = s.Paragraph.Underline;
        pl.Strikethrough = s.Paragraph.Strikethrough;
        pl.Text = line.Text;
        pl.Fragments = pageLineFragments(line);
        pl.ExtraWordSpacing = line.ExtraWordSpacing;
        pl.ExtraCharSpacing = line.ExtraCharSpacing;
        pl.BreakStats = line.BreakStats;
        // The adjustment reads the finished line, so text, fragments and spacing are set before
        // it. Images and link rectangles below use the adjusted X and stay aligned with the text.
        pl.X = m::pdfPageLineXAdjustedForVisualRight(pl, available);
        m::pdfPage& page = l.currentPage();
        addPDFInlineImages(page, line, pl.X, lineY);
        addLinkAnnotations(page, line, searchStart, pl.X, lineY, s.Paragraph.FontSize, linkBlock);
        addPDFParagraphFragmentAnchors(page, line);
        // Moves past this line's text only after its links are placed, so a word that occurs again
        // is matched at its later position.
        searchStart = nextLineSearchStart(cell.Text, line, searchStart);
        l.placeLine(std::move(pl));
        lineY -= s.Paragraph.LineHeight;
    }
    return common::Ok();
}

// Places the table group by group, breaking pages only between groups. The cursor l.y drops once
// per group, after its cells are drawn, because they all hang from the same groupTop.
common::Status layoutTableBlock(pdfPageLayout& l, const m::pdfTextBlock& block, const m::pdfBlockResolvedStyle& style,
                                double left, double widthLimit) {
    const double tableWidth = styles::blockContentWidth(widthLimit, style);
    auto table = layoutPDFTable(l.doc, l.resolver.get(), block, style, tableWidth);
    if (!table) return common::Fail(table.error());
    if (!(table->Width > 0) || table->Groups.empty()) return common::Ok();

    const double needed =
        l.effectiveSpaceBefore(style) + style.PaddingTop + table->Height + style.PaddingBottom + style.SpaceAfter;
    // A keep-together table that fits an empty page starts on one when the rest of this
    // page is too short; its first group is then placed wherever it stands.
    const bool togetherFits = style.KeepTogether && needed <= l.top - l.bottom;
    // A page still without text is not left, as a new one would offer no more room.
    if (togetherFits && l.pageHasText && l.y - needed < l.bottom) l.newTextPage();
    addPDFPageAnchor(l.currentPage(), block.ID);
    l.y -= l.effectiveSpaceBefore(style) + style.PaddingTop;
    const double tableX = left + style.MarginLeft + style.PaddingLeft;
    // Cells are in row order and groups cover the rows in order: each group's cells
    // follow the previous group's.
    std::size_t next = 0;
    for (std::size_t g = 0; g < table->Groups.size(); ++g) {
        const pdfTableRowGroup& group = table->Groups[g];
        // With y at 200, the bottom at 50 and a group of 180, the group would end at 20 and goes
        // to a new page. A group taller than a page is still placed, from the top of an empty one.
        if (l.pageHasText && l.y - group.Height < l.bottom && !(g == 0 && togetherFits)) l.newTextPage();
        const double groupTop = l.y;
        // The index carries over from group to group, so each cell is drawn once; this relies on
        // the cells staying in row order.
        for (; next < table->Cells.size() && table->Cells[next].Row <= group.End; ++next) {
            const pdfTableCellLayout& cell = table->Cells[next];
            if (auto s = renderTableCell(l, *table, group, cell, tableX, groupTop); !s) return s;
        }
        l.y -= group.Height;
        l.pageHasText = true;
        l.previousRenderedImage = true;
    }
    l.y -= style.SpaceAfter + style.PaddingBottom;
    // The forced break needs text on the page, so a table whose end already left a fresh page does
    // not add a blank one.
    if (pdfStyleForcesPageBreakAfter(style) && l.pageHasText) l.newTextPage();
    return common::Ok();
}

}  // namespace zevo::convert::pdf::layout
