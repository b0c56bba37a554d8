// Tables on the page: the cells of a table block on their grid, column widths from the
// widest words (the whole table scaled down with its fonts when they do not fit), the
// cells broken into lines, row heights and the row groups that row spans bind; then
// the groups placed one after another, never split, with each cell's background,
// border and aligned lines.
//
// What the page layout engine expects:
// - layoutTableBlock places a table block with its collapsed style at the left edge and
//   within the width limit the engine gives. It works on the engine's state: it reads
//   top, bottom, y and pageHasText, moves y down past every group it places, sets
//   pageHasText and previousRenderedImage after each group, starts new pages only
//   through pdfPageLayout::newTextPage, adds lines with placeLine (so that content
//   below the page edge is warned about), anchors with addPDFPageAnchor and decoration
//   with addBlockDecoration. A table never applies keep-with-next, orphans or widows
//   and draws nothing for its own block style; the engine has already applied its
//   page break before.
// - layoutPDFTable is also the engine's keep-with-next measure: the height of a
//   table's first row group; a table without groups is passed over.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "convert/pdf/layout/table_grid.h"
#include "convert/pdf/model/blocks.h"
#include "convert/pdf/model/document.h"
#include "convert/pdf/model/lines.h"
#include "convert/pdf/model/styles.h"
#include "convert/pdf/styles/resolver.h"
#include "fb2/model.h"

namespace zevo::convert::pdf::layout {

class pdfPageLayout;

// The narrowest inner width a cell's lines are broken at, and drawn in.
inline constexpr double pdfTableCellMinBreakWidth = 12;
inline constexpr double pdfTableCellMinDrawWidth = 1;

struct pdfTableRowLayout {
    double Height = 0;
};

// The smallest run of rows [Start, End] that no row span crosses.
struct pdfTableRowGroup {
    int Start = 0;
    int End = 0;
    double Height = 0;  // the rows' heights summed
};

struct pdfTableCellLayout {
    int Row = 0;
    int Col = 0;
    int RowSpan = 1;
    int ColSpan = 1;
    double X = 0;      // from the table's left edge
    double Width = 0;  // its columns summed
    model::pdfBlockResolvedStyle Style;
    std::string Text;  // plain text, for link rectangles
    std::vector<model::pdfInlineRun> Runs;
    std::vector<model::pdfTextLink> Links;
    std::vector<model::paragraphLine> Lines;
    // How far each line is lowered so that an inline image taller than its line box
    // keeps clear of the line above (and of the cell's top); one entry a line.
    std::vector<double> LineRises;
    std::string VAlign;  // as the book gives it, untrimmed
};

// The zero layout (Width 0, no groups) draws nothing.
struct pdfTableLayout {
    double Width = 0;
    std::vector<double> ColWidths;
    std::vector<pdfTableRowLayout> Rows;
    std::vector<pdfTableCellLayout> Cells;
    std::vector<pdfTableRowGroup> Groups;
    double Height = 0;
};

struct pdfTableColumnWidths {
    std::vector<double> Widths;
    double Scale = 1;  // below 1 when the minimums had to shrink to fit
};

// "left"/"start", "right"/"end", "center"/"middle", "justify", trimmed, in any case.
std::optional<model::textAlign> pdfTextAlignKeyword(std::string_view text);

// The style of one cell: "th" or "td" with the row's and the cell's classes inside the
// table's context, the cell's alignment (else the row's) when it is a keyword, no
// first-line indent.
model::pdfBlockResolvedStyle styleForTableCell(const styles::pdfStyleResolver& resolver, const fb2::TableRow& row,
                                               const fb2::TableCell& cell, std::string_view contextClasses);

// The style with its font size, line height, letter spacing, indent, margins, paddings
// and border width multiplied by scale, their relative forms dropped.
model::pdfBlockResolvedStyle pdfScaleResolvedStyle(model::pdfBlockResolvedStyle style, double scale);

// A resolver whose named and built-in styles are scaled; the resolver itself for a
// scale not above 0 or of 1 (not owned then); a defaults-only one when resolver is
// absent. The copy shares the drop-cap patterns, pseudo-element content, logger and
// tracer, not the stylesheet text.
std::shared_ptr<const styles::pdfStyleResolver> scaledPDFStyleResolver(const styles::pdfStyleResolver* resolver,
                                                                       double scale);

// Paddings, borders and the widest word (the whole text with no-wrap) of a cell.
common::Result<double> pdfTableCellMinWidth(const model::pdfDocumentSpec& doc,
                                            const model::pdfBlockResolvedStyle& cellStyle,
                                            const fb2::TableCell& cell);

// The widths of n columns in a table width.
common::Result<pdfTableColumnWidths> pdfTableColumnWidthsFor(const model::pdfDocumentSpec& doc,
                                                             const styles::pdfStyleResolver& resolver,
                                                             const pdfPlacedTableCells& placed, double tableWidth,
                                                             std::string_view contextClasses);

// The table laid out at tableWidth; the zero layout without a table, rows, columns or
// width. Fails on font lookup, shaping or line breaking of a cell.
common::Result<pdfTableLayout> layoutPDFTable(const model::pdfDocumentSpec& doc,
                                              const styles::pdfStyleResolver* resolver,
                                              const model::pdfTextBlock& block,
                                              const model::pdfBlockResolvedStyle& blockStyle, double tableWidth);

std::vector<pdfTableRowGroup> pdfTableRowGroups(const pdfTableLayout& table);

// The heights of rows [from, to] summed (clipped to the table).
double pdfTableRowsHeight(const pdfTableLayout& table, int from, int to);

// ---- drawing a cell ----

// The drop of a cell's first line below its padding box for its valign: "top" none,
// "bottom" all the slack, anything else half of it; never negative.
double pdfTableCellVerticalOffset(std::string_view valign, double slack);
// The room left under a cell's lines: its height within padding and borders, less its
// lines (at least one).
double pdfTableCellTextSlack(const pdfTableCellLayout& cell, double cellTop, double cellBottom);
// The shift of a line of width lineWidth in the room available for its alignment.
double pdfTableLineAlignOffset(model::textAlign align, double available, double lineWidth);

// ---- on the page ----

// Places the table's row groups from the cursor down, a new page before a group that
// does not fit a page with text (a keep-together table that fits an empty page moves
// there whole first); a group taller than a page runs below the bottom limit.
common::Status layoutTableBlock(pdfPageLayout& l, const model::pdfTextBlock& block,
                                const model::pdfBlockResolvedStyle& style, double left, double widthLimit);
// Draws one cell of a group whose top is at groupTop: its background and border, then
// its lines aligned in its box.
common::Status renderTableCell(pdfPageLayout& l, const pdfTableLayout& table, const pdfTableRowGroup& group,
                               const pdfTableCellLayout& cell, double tableX, double groupTop);

}  // namespace zevo::convert::pdf::layout
