// Tables (pipe tables in Markdown, space-aligned columns in plain text) and
// paragraphs that hold nothing but code.
#include <algorithm>

#include "common/strings.h"
#include "convert/text/renderer.h"

namespace zevo::convert::text {

namespace {

using Rows = std::vector<std::vector<std::string>>;

std::size_t ColumnCount(const Rows& rows) {
    std::size_t n = 0;
    for (const auto& r : rows) n = std::max(n, r.size());
    return n;
}

std::string EscapeMDTableCell(std::string_view cell) {
    return common::ReplaceAll(common::ReplaceAll(cell, "\n", "<br>"), "|", "\\|");
}

void WriteMDTableRow(std::string& out, const std::vector<std::string>& row, std::size_t columns) {
    out += "| ";
    for (std::size_t i = 0; i < columns; ++i) {
        if (i > 0) out += " | ";
        if (i < row.size()) out += EscapeMDTableCell(row[i]);
    }
    out += " |";
}

bool HasMeaningfulSegments(const fb2::List<fb2::InlineSegment>& segs) {
    for (const fb2::InlineSegment& s : segs) {
        if (s.Kind == fb2::kInlineImage || !isBlank(s.Text) || HasMeaningfulSegments(s.Children)) return true;
    }
    return false;
}

// The code text of a paragraph made of code segments and white space only.
bool ParagraphCodeText(const fb2::Paragraph& p, std::string& code) {
    if (p.Text.empty()) return false;
    bool found = false;
    for (const fb2::InlineSegment& s : p.Text) {
        if (s.Kind == fb2::kInlineCode) {
            code += s.Text;
            code += rawSegmentsText(s.Children);
            found = true;
        } else if (s.Kind == fb2::kInlineImage) {
            return false;
        } else {
            if (!isBlank(s.Text) || HasMeaningfulSegments(s.Children)) return false;
            code += s.Text;
        }
    }
    return found;
}

}  // namespace

std::string markdownTable(const Rows& rows) {
    const std::size_t columns = ColumnCount(rows);
    if (columns == 0) return {};
    std::string out;
    WriteMDTableRow(out, rows.front(), columns);
    out += "\n|";
    for (std::size_t i = 0; i < columns; ++i) out += " --- |";
    for (std::size_t r = 1; r < rows.size(); ++r) {
        out.push_back('\n');
        WriteMDTableRow(out, rows[r], columns);
    }
    return out;
}

std::string alignedTable(const Rows& rows) {
    const std::size_t columns = ColumnCount(rows);
    if (columns == 0) return {};
    std::vector<std::size_t> widths(columns, 0);
    for (const auto& row : rows) {
        for (std::size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], runeCount(row[i]));
    }
    std::string out;
    static const std::string kEmpty;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        if (r > 0) out.push_back('\n');
        std::string line;
        for (std::size_t i = 0; i < columns; ++i) {
            const std::string& cell = i < rows[r].size() ? rows[r][i] : kEmpty;
            if (i > 0) line += "  ";
            line += cell;
            if (i + 1 < columns) line.append(widths[i] - runeCount(cell), ' ');
        }
        // No line ends in white space (an empty last cell leaves padding behind).
        std::string_view kept = common::TrimSpace(line);
        if (!kept.empty()) out.append(line, 0, static_cast<std::size_t>(kept.data() - line.data()) + kept.size());
    }
    return out;
}

// Spans are honoured within HTML's limits: 1000 columns (past them a cell takes one
// column, so a row never grows more than the book's own cells), and 65534 rows, never
// past the table's last row.
constexpr std::size_t kMaxSpannedColumns = 1000;
constexpr std::int64_t kMaxRowSpan = 65534;

void Renderer::table(const fb2::Table* t) {
    if (t == nullptr || t->Rows.empty()) return;
    Rows rows;
    rows.reserve(t->Rows.size());
    bool anyText = false;
    // Per column, for how many more rows a cell of an earlier row covers it. A cell
    // takes the first column its row has free and as many as it spans; its text stands
    // in the first of them and the others stay empty, so every later cell keeps the
    // column it has in the book.
    std::vector<std::int64_t> covered;
    struct Span {
        std::size_t first, columns;
        std::int64_t rows;
    };
    std::vector<Span> started;
    const std::size_t total = t->Rows.size();
    for (std::size_t r = 0; r < total; ++r) {
        const std::int64_t rowsLeft = static_cast<std::int64_t>(total - r);
        std::vector<std::string> cells;
        cells.reserve(std::max(t->Rows[r].Cells.size(), covered.size()));
        started.clear();
        bool rowText = false;
        for (const fb2::TableCell& cell : t->Rows[r].Cells) {
            while (cells.size() < covered.size() && covered[cells.size()] > 0) cells.emplace_back();
            const std::size_t first = cells.size();
            cells.emplace_back(common::TrimSpace(renderSegments(cell.Content)));
            rowText = rowText || !cells.back().empty();
            const std::size_t room = first < kMaxSpannedColumns ? kMaxSpannedColumns - first : 1;
            const std::size_t columns =
                cell.ColSpan > 1 ? static_cast<std::size_t>(std::min(cell.ColSpan, static_cast<std::int64_t>(room))) : 1;
            cells.resize(first + columns);
            const std::int64_t down = std::clamp<std::int64_t>(cell.RowSpan, 1, std::min(kMaxRowSpan, rowsLeft));
            if (down > 1) started.push_back({first, columns, down - 1});
        }
        // For the next row the spans from above run one row shorter; then come the ones
        // that began in this row.
        for (std::int64_t& c : covered)
            if (c > 0) --c;
        for (const Span& sp : started) {
            if (covered.size() < sp.first + sp.columns) covered.resize(sp.first + sp.columns, 0);
            for (std::size_t c = sp.first; c < sp.first + sp.columns; ++c) covered[c] = std::max(covered[c], sp.rows);
        }
        anyText = anyText || rowText;
        // A plain-text row without any text would only be a blank line.
        if (md() || rowText) rows.push_back(std::move(cells));
    }
    if (!anyText) return;  // a table with nothing in it adds nothing
    std::string text = md() ? markdownTable(rows) : alignedTable(rows);
    if (!text.empty()) add(std::move(text));
}

bool Renderer::renderCodeParagraph(const fb2::Paragraph& p, BlockStyle style) {
    std::string code;
    if (!ParagraphCodeText(p, code)) return false;
    std::string_view text = code;
    while (!text.empty() && (text.front() == '\n' || text.front() == '\r')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
    if (isBlank(text)) return true;
    if (md()) {
        paragraphStyled(fencedCodeBlock(text), style);
    } else {
        paragraphStyled(text, style);
    }
    return true;
}

}  // namespace zevo::convert::text
