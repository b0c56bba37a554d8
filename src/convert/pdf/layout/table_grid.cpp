#include "convert/pdf/layout/table_grid.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <map>

namespace zevo::convert::pdf::layout {

namespace {

using Ranges = std::map<std::int64_t, std::int64_t>;

// Adds [start, end), merged with the ranges it touches, so the ranges stay disjoint.
void mark(Ranges& m, std::int64_t start, std::int64_t end) {
    auto it = m.upper_bound(start);
    if (it != m.begin()) {
        auto prev = std::prev(it);
        if (prev->second >= start) {
            start = prev->first;
            end = std::max(end, prev->second);
            it = m.erase(prev);
        }
    }
    while (it != m.end() && it->first <= end) {
        end = std::max(end, it->second);
        it = m.erase(it);
    }
    m.emplace(start, end);
}

// The first free column at or after c.
std::int64_t firstFree(const Ranges& m, std::int64_t c) {
    auto it = m.upper_bound(c);
    if (it == m.begin()) return c;
    --it;
    return it->second > c ? it->second : c;
}

}  // namespace

pdfPlacedTableCells pdfPlacedTableCellsOf(const fb2::Table& table) {
    pdfPlacedTableCells out;
    const int rows = static_cast<int>(std::min<std::size_t>(table.Rows.size(), INT32_MAX));
    // Occupied columns of each row as disjoint ranges [start, end) keyed by start: a
    // span marks one range per row it covers, whatever its width.
    std::vector<Ranges> occupied(static_cast<std::size_t>(rows));
    std::int64_t columns = 0;
    for (int r = 0; r < rows; ++r) {
        const fb2::TableRow& row = table.Rows[static_cast<std::size_t>(r)];
        std::int64_t c = 0;
        auto& taken = occupied[static_cast<std::size_t>(r)];
        for (const fb2::TableCell& cell : row.Cells) {
            c = firstFree(taken, c);
            const int rowSpan = static_cast<int>(std::min<std::int64_t>(cell.RowSpan > 0 ? cell.RowSpan : 1, rows - r));
            const int colSpan =
                static_cast<int>(std::min<std::int64_t>(cell.ColSpan > 0 ? cell.ColSpan : 1, kMaxTableColumnSpan));
            if (c > INT32_MAX - colSpan) break;  // beyond any grid a page can show
            out.Cells.push_back({r, static_cast<int>(c), rowSpan, colSpan, &row, &cell});
            for (int rr = r; rr < r + rowSpan; ++rr) mark(occupied[static_cast<std::size_t>(rr)], c, c + colSpan);
            c += colSpan;
            columns = std::max(columns, c);
        }
    }
    out.ColumnCount = static_cast<int>(columns);
    return out;
}

}  // namespace zevo::convert::pdf::layout
