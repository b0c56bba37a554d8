// The grid a table's cells are placed on: each cell at the first free column of its
// row, taking the rows and columns it spans.
#pragma once

#include <vector>

#include "fb2/model.h"

namespace zevo::convert::pdf::layout {

// A column span above this counts as this many columns (the most HTML readers honour),
// so that one cell cannot make the grid unbounded.
inline constexpr int kMaxTableColumnSpan = 1000;

struct pdfPlacedTableCell {
    int Row = 0;
    int Column = 0;
    int RowSpan = 1;  // clipped at the last row
    int ColSpan = 1;  // at most kMaxTableColumnSpan
    const fb2::TableRow* TableRow = nullptr;
    const fb2::TableCell* Cell = nullptr;
};

struct pdfPlacedTableCells {
    std::vector<pdfPlacedTableCell> Cells;  // row order, then cell order
    int ColumnCount = 0;
};

pdfPlacedTableCells pdfPlacedTableCellsOf(const fb2::Table& table);

}  // namespace zevo::convert::pdf::layout
