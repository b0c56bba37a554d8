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
// Until tables are built in, layoutPDFTable gives the zero layout and layoutTableBlock
// places nothing.
#pragma once

#include <string>
#include <vector>

#include "common/error.h"
#include "convert/pdf/model/blocks.h"
#include "convert/pdf/model/document.h"
#include "convert/pdf/model/lines.h"
#include "convert/pdf/model/styles.h"
#include "convert/pdf/styles/resolver.h"

namespace zevo::convert::pdf::layout {

class pdfPageLayout;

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
    std::string Text;
    std::vector<model::pdfInlineRun> Runs;
    std::vector<model::pdfTextLink> Links;
    std::vector<model::paragraphLine> Lines;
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

common::Result<pdfTableLayout> layoutPDFTable(const model::pdfDocumentSpec& doc,
                                              const styles::pdfStyleResolver* resolver,
                                              const model::pdfTextBlock& block,
                                              const model::pdfBlockResolvedStyle& style, double tableWidth);

common::Status layoutTableBlock(pdfPageLayout& l, const model::pdfTextBlock& block,
                                const model::pdfBlockResolvedStyle& style, double left, double widthLimit);

}  // namespace zevo::convert::pdf::layout
