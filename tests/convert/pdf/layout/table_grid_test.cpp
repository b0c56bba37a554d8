// Table cells placed on the grid: row spans keep later cells out of their columns, and
// a hostile column span is bounded.
#include "convert/pdf/layout/table_grid.h"

#include <gtest/gtest.h>

namespace zevo::convert::pdf::layout {
namespace {

fb2::Table Grid(const std::vector<std::vector<std::pair<std::int64_t, std::int64_t>>>& rows) {
    fb2::Table t;
    for (const auto& r : rows) {
        fb2::TableRow row;
        for (auto [colSpan, rowSpan] : r) {
            fb2::TableCell cell;
            cell.ColSpan = colSpan;
            cell.RowSpan = rowSpan;
            row.Cells.push_back(std::move(cell));
        }
        t.Rows.push_back(std::move(row));
    }
    return t;
}

std::vector<std::string> Places(const pdfPlacedTableCells& p) {
    std::vector<std::string> out;
    for (const pdfPlacedTableCell& c : p.Cells) {
        out.push_back(std::to_string(c.Row) + "," + std::to_string(c.Column) + " " + std::to_string(c.RowSpan) + "x" +
                      std::to_string(c.ColSpan));
    }
    return out;
}

TEST(PlacedTableCells, SpansTakeTheirSlots) {
    // | A (2 rows) | B (2 cols)  |
    // |            | C | D       |
    // | E | F (rows clipped at the last row) |
    const pdfPlacedTableCells p = pdfPlacedTableCellsOf(Grid({{{0, 2}, {2, 0}}, {{1, 1}, {-3, 1}}, {{1, 1}, {1, 9}}}));
    EXPECT_EQ(Places(p), (std::vector<std::string>{"0,0 2x1", "0,1 1x2", "1,1 1x1", "1,2 1x1", "2,0 1x1", "2,1 1x1"}));
    EXPECT_EQ(p.ColumnCount, 3);

    // A cell spanning rows under a wider one: the cursor skips every slot it holds.
    const pdfPlacedTableCells q = pdfPlacedTableCellsOf(Grid({{{1, 1}, {1, 3}}, {{3, 1}, {1, 1}}, {{1, 1}, {1, 1}}}));
    EXPECT_EQ(Places(q), (std::vector<std::string>{"0,0 1x1", "0,1 3x1", "1,0 1x3", "1,3 1x1", "2,0 1x1", "2,2 1x1"}));
}

TEST(PlacedTableCells, HostileColumnSpanIsBounded) {
    const pdfPlacedTableCells p =
        pdfPlacedTableCellsOf(Grid({{{1'000'000'000'000, 1'000'000'000'000}, {1, 1}}, {{1, 1}}}));
    EXPECT_EQ(Places(p), (std::vector<std::string>{"0,0 2x1000", "0,1000 1x1", "1,1000 1x1"}));
    EXPECT_EQ(p.ColumnCount, kMaxTableColumnSpan + 1);
}

}  // namespace
}  // namespace zevo::convert::pdf::layout
