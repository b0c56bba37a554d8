// Tables at a width: column widths from the widest words, uniform shrinking with the
// fonts and boxes, spare width, spanning cells, cell styles and alignment keywords, row
// heights, row groups, and where a cell's lines go.
#include "convert/pdf/layout/table_layout.h"

#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "convert/pdf/styles/resolver.h"
#include "css/parser.h"

namespace zevo::convert::pdf::layout {
namespace {

namespace m = model;

std::shared_ptr<styles::pdfStyleResolver> ResolverFor(std::string_view css) {
    std::vector<m::pdfParsedStylesheet> parsed;
    parsed.push_back({nullptr, css::NewParser().Parse(css)});
    return styles::newPDFStyleResolverFromParsed(parsed, nullptr, {});
}

struct CellSpec {
    CellSpec(std::string t = {}, std::string s = {}, std::int64_t cs = 0, std::int64_t rs = 0, std::string v = {})
        : text(std::move(t)), style(std::move(s)), colSpan(cs), rowSpan(rs), valign(std::move(v)) {}
    std::string text;
    std::string style;  // the cell's classes
    std::int64_t colSpan;
    std::int64_t rowSpan;
    std::string valign;
};

std::unique_ptr<fb2::Table> TableOf(const std::vector<std::vector<CellSpec>>& rows) {
    auto t = std::make_unique<fb2::Table>();
    for (const auto& r : rows) {
        fb2::TableRow row;
        for (const CellSpec& c : r) {
            fb2::TableCell cell;
            cell.Style = c.style;
            cell.ColSpan = c.colSpan;
            cell.RowSpan = c.rowSpan;
            cell.VAlign = c.valign;
            if (!c.text.empty()) {
                fb2::InlineSegment seg;
                seg.Kind = std::string(fb2::kInlineText);
                seg.Text = c.text;
                cell.Content.push_back(seg);
            }
            row.Cells.push_back(std::move(cell));
        }
        t->Rows.push_back(std::move(row));
    }
    return t;
}

m::pdfTextBlock TableBlock(const fb2::Table& t) {
    m::pdfTextBlock b;
    b.Kind = m::pdfBlockTable;
    b.SetTable(fb2::MakePtr<fb2::Table>(t));  // shares the rows
    return b;
}

std::string Widths(const std::vector<double>& w) { return fmt::format("{:.4g}", fmt::join(w, " ")); }

// An empty cell is as wide as its font size (8.4) and 4.2 + 4.2 + 2 x 0.45 around it,
// so a left padding of x makes it x + 13.5 wide.
constexpr std::string_view kWidthCSS = ".w50 { padding-left: 36.5pt } .w100 { padding-left: 86.5pt }"
                                       ".w130 { padding-left: 116.5pt } .tall { line-height: 60pt }";

TEST(TableColumns, WidthsFromMinimums) {
    const auto r = ResolverFor(kWidthCSS);
    const m::pdfDocumentSpec doc;
    struct Case {
        const char* name;
        std::vector<std::vector<CellSpec>> rows;
        double width;
        std::string want;
        double scale;
    } cases[] = {
        // Minimums summing to 150 in 200: each column 50/3 wider.
        {"spare", {{{"", "w50"}, {"", "w50"}, {"", "w50"}}}, 200, "66.67 66.67 66.67", 1},
        {"spare uneven", {{{"", "w50"}, {"", "w100"}}}, 200, "75 125", 1},
        // Minimums summing to 300 in 200: all scaled by 2/3.
        {"scaled", {{{"", "w100"}, {"", "w100"}, {"", "w100"}}}, 200, "66.67 66.67 66.67", 2.0 / 3},
        {"uneven scaled", {{{"", "w50"}, {"", "w100"}}}, 100, "33.33 66.67", 2.0 / 3},
        // A spanning cell 30 points wider than its columns: 15 more each.
        {"span spread", {{{"", "w50"}, {"", "w50"}}, {{"", "w130", 2}}}, 130, "65 65", 1},
        // A row span leaves its column to the cell, and the next row's cells move right.
        {"row span", {{{"", "w50", 0, 2}, {"", "w50"}}, {{"", "w100"}}}, 150, "50 100", 1},
    };
    for (const Case& c : cases) {
        const auto t = TableOf(c.rows);
        const pdfPlacedTableCells placed = pdfPlacedTableCellsOf(*t);
        auto got = pdfTableColumnWidthsFor(doc, *r, placed, c.width, "");
        ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().Message();
        EXPECT_EQ(Widths(got->Widths), c.want) << c.name;
        EXPECT_NEAR(got->Scale, c.scale, 1e-12) << c.name;
    }
}

TEST(TableColumns, WidestWordOrWholeText) {
    const auto r = ResolverFor(".nowrap { white-space: nowrap }");
    const m::pdfDocumentSpec doc;
    fb2::TableRow row;
    auto widthOf = [&](std::string text, std::string cls) {
        const auto t = TableOf({{{text, cls}}});
        const auto& cell = t->Rows[0].Cells[0];
        auto w = pdfTableCellMinWidth(doc, styleForTableCell(*r, row, cell, ""), cell);
        EXPECT_TRUE(w.has_value());
        return w.value_or(0);
    };
    EXPECT_DOUBLE_EQ(widthOf("a bb ccc", ""), widthOf("ccc", ""));
    EXPECT_GT(widthOf("a bb ccc", ""), widthOf("bb", ""));
    // No break at a no-break space: "10 000" is one word.
    EXPECT_DOUBLE_EQ(widthOf("10\u00a0000 x", ""), widthOf("10\u00a0000", ""));
    EXPECT_GT(widthOf("10\u00a0000", ""), widthOf("000", ""));
    // With no-wrap the whole text counts, white space collapsed.
    EXPECT_DOUBLE_EQ(widthOf("a  bb \t ccc", "nowrap"), widthOf("a bb ccc", "nowrap"));
    EXPECT_GT(widthOf("a bb ccc", "nowrap"), widthOf("a bb ccc", ""));
    // Nothing to measure: the font size.
    EXPECT_DOUBLE_EQ(widthOf("", ""), 4.2 + 8.4 + 4.2 + 0.9);
}

TEST(TableCellStyle, AlignmentKeywords) {
    const auto r = ResolverFor("");
    struct Case {
        const char* cell;
        const char* row;
        bool header;
        m::textAlign want;
    } cases[] = {
        {" Middle ", "", false, m::textAlignCenter}, {"end", "", false, m::textAlignRight},
        {"START", "right", false, m::textAlignLeft}, {"justify", "", false, m::textAlignJustify},
        {"", "right", false, m::textAlignRight},     {"", "", true, m::textAlignCenter},
        // No keyword: the style's own alignment, the row's not consulted.
        {"inherit", "right", false, m::textAlignLeft}, {"inherit", "right", true, m::textAlignCenter},
    };
    for (const Case& c : cases) {
        fb2::TableRow row;
        row.Align = c.row;
        fb2::TableCell cell;
        cell.Align = c.cell;
        cell.Header = c.header;
        const m::pdfBlockResolvedStyle s = styleForTableCell(*r, row, cell, "");
        EXPECT_EQ(s.Paragraph.Align, c.want) << c.cell << "|" << c.row;
        EXPECT_EQ(s.Paragraph.FirstLineIndent, 0);
    }
}

TEST(TableCellStyle, ScaledResolverScalesBoxesAndFonts) {
    const auto r = ResolverFor("td { margin: 3pt; font-size: 1.5em; letter-spacing: 0.3pt }");
    EXPECT_EQ(scaledPDFStyleResolver(r.get(), 1).get(), r.get());
    EXPECT_EQ(scaledPDFStyleResolver(r.get(), 0).get(), r.get());
    const auto half = scaledPDFStyleResolver(r.get(), 0.5);
    fb2::TableRow row;
    fb2::TableCell cell;
    const m::pdfBlockResolvedStyle full = styleForTableCell(*r, row, cell, "");
    const m::pdfBlockResolvedStyle s = styleForTableCell(*half, row, cell, "");
    EXPECT_DOUBLE_EQ(s.Paragraph.FontSize, full.Paragraph.FontSize / 2);
    EXPECT_DOUBLE_EQ(s.Paragraph.LineHeight, full.Paragraph.LineHeight / 2);
    EXPECT_DOUBLE_EQ(s.Paragraph.LetterSpacing, full.Paragraph.LetterSpacing / 2);
    EXPECT_DOUBLE_EQ(s.PaddingLeft, 2.1);
    EXPECT_DOUBLE_EQ(s.BorderWidth, 0.225);
    EXPECT_DOUBLE_EQ(s.SpaceBefore, full.SpaceBefore / 2);
    EXPECT_DOUBLE_EQ(s.MarginLeft, full.MarginLeft / 2);
    EXPECT_EQ(s.HasBorder, full.HasBorder);
    EXPECT_EQ(s.BorderColor, full.BorderColor);
    EXPECT_FALSE(s.Paragraph.FontSizeSpec.Set);
}

// "row:height" of every row and "start-end" of every group.
std::string Rows(const pdfTableLayout& t) {
    std::vector<std::string> rows, groups;
    for (const auto& r : t.Rows) rows.push_back(fmt::format("{:.4g}", r.Height));
    for (const auto& g : t.Groups) groups.push_back(fmt::format("{}-{}:{:.4g}", g.Start, g.End, g.Height));
    return fmt::format("{} | {}", fmt::join(rows, " "), fmt::join(groups, " "));
}

TEST(TableLayout, RowHeightsAndGroups) {
    const auto r = ResolverFor(kWidthCSS);
    const m::pdfDocumentSpec doc;
    const m::pdfBlockResolvedStyle blockStyle = r->styleForBlock(TableBlock(fb2::Table{}));
    // A one-line cell: 4.2 + 14.28 + 4.2 + 0.9; a tall one 4.2 + 60 + 4.2 + 0.9.
    struct Case {
        const char* name;
        std::vector<std::vector<CellSpec>> rows;
        std::string want;
    } cases[] = {
        {"plain rows", {{{"a"}, {"b"}}, {{"c"}, {"d"}}}, "23.58 23.58 | 0-0:23.58 1-1:23.58"},
        {"tall cell raises its row", {{{"a", "tall"}, {"b"}}, {{"c"}}}, "69.3 23.58 | 0-0:69.3 1-1:23.58"},
        // A row-spanning cell taller than its rows spreads the difference evenly, and
        // binds the rows into one group.
        {"row span spread",
         {{{"a", "tall", 0, 2}, {"b"}}, {{"c"}}, {{"d"}}},
         "34.65 34.65 23.58 | 0-1:69.3 2-2:23.58"},
        {"row span clipped", {{{"a"}}, {{"b", "", 0, 9}}}, "23.58 23.58 | 0-0:23.58 1-1:23.58"},
        // Spans of 0 and -1 take one slot.
        {"spans 0 and -1", {{{"a", "", 0, -1}, {"b", "", -1, 0}}, {{"c"}}}, "23.58 23.58 | 0-0:23.58 1-1:23.58"},
        // Rows joined through a chain of spans; the middle row has no cell of its own,
        // and the spans already fit, so it takes the table's line height.
        {"chained spans", {{{"a", "", 0, 2}, {"b"}}, {{"c", "", 0, 2}}, {{"d"}}, {{"e"}}},
         "23.58 14.28 23.58 23.58 | 0-2:61.44 3-3:23.58"},
        // A row no cell starts in takes the table's line height.
        {"empty row", {{{"a"}}, {}}, "23.58 14.28 | 0-0:23.58 1-1:14.28"},
    };
    for (const Case& c : cases) {
        const auto t = TableOf(c.rows);
        auto got = layoutPDFTable(doc, r.get(), TableBlock(*t), blockStyle, 300);
        ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().Message();
        EXPECT_EQ(Rows(*got), c.want) << c.name;
        EXPECT_DOUBLE_EQ(got->Width, 300);
    }
}

TEST(TableLayout, CellsAndTheZeroLayout) {
    const auto r = ResolverFor(kWidthCSS);
    const m::pdfDocumentSpec doc;
    const m::pdfBlockResolvedStyle blockStyle = r->styleForBlock(TableBlock(fb2::Table{}));
    const auto t = TableOf({{{"one two", "w50", 0, 2, " Bottom"}, {"x", "w100"}}, {{"y"}}});
    auto got = layoutPDFTable(doc, r.get(), TableBlock(*t), blockStyle, 300);
    ASSERT_TRUE(got.has_value()) << got.error().Message();
    ASSERT_EQ(got->Cells.size(), 3u);
    ASSERT_EQ(got->ColWidths.size(), 2u);
    EXPECT_NEAR(got->ColWidths[0] + got->ColWidths[1], 300, 1e-9);
    EXPECT_EQ(got->Cells[1].Col, 1);
    EXPECT_DOUBLE_EQ(got->Cells[1].X, got->ColWidths[0]);
    EXPECT_DOUBLE_EQ(got->Cells[1].Width, got->ColWidths[1]);
    EXPECT_EQ(got->Cells[2].Col, 1);
    EXPECT_EQ(got->Cells[0].Text, "one two");
    EXPECT_EQ(got->Cells[0].VAlign, " Bottom");
    EXPECT_EQ(got->Cells[0].Lines.size(), 1u);
    EXPECT_DOUBLE_EQ(got->Height, got->Groups[0].Height);

    // Nothing to lay out.
    fb2::Table empty;
    for (double width : {300.0, 0.0}) {
        auto zero = layoutPDFTable(doc, r.get(), TableBlock(width > 0 ? empty : *t), blockStyle, width);
        ASSERT_TRUE(zero.has_value());
        EXPECT_TRUE(zero->Groups.empty());
        EXPECT_EQ(zero->Width, 0);
    }
    m::pdfTextBlock noTable = TableBlock(*t);
    noTable.SetTable(nullptr);
    EXPECT_TRUE(layoutPDFTable(doc, nullptr, noTable, blockStyle, 300)->Groups.empty());
    const auto rowOfNothing = TableOf({{}});
    EXPECT_TRUE(layoutPDFTable(doc, r.get(), TableBlock(*rowOfNothing), blockStyle, 300)->Groups.empty());
}

TEST(TableCellDrawing, VerticalAndHorizontalPlace) {
    struct V {
        const char* valign;
        double want;
    } vs[] = {{" BOTTOM ", 10}, {"bottom", 10}, {"top", 0}, {"middle", 5}, {"baseline", 5}, {"", 5}};
    for (const V& v : vs) EXPECT_DOUBLE_EQ(pdfTableCellVerticalOffset(v.valign, 10), v.want) << v.valign;
    EXPECT_DOUBLE_EQ(pdfTableCellVerticalOffset("bottom", -3), 0);
    EXPECT_DOUBLE_EQ(pdfTableCellVerticalOffset("", -3), 0);

    EXPECT_DOUBLE_EQ(pdfTableLineAlignOffset(m::textAlignCenter, 100, 60), 20);
    EXPECT_DOUBLE_EQ(pdfTableLineAlignOffset(m::textAlignRight, 100, 60), 40);
    EXPECT_DOUBLE_EQ(pdfTableLineAlignOffset(m::textAlignJustify, 100, 60), 0);
    EXPECT_DOUBLE_EQ(pdfTableLineAlignOffset(m::textAlignRight, 100, 160), 0);

    // The slack of a cell: its height within paddings and borders, less its lines.
    pdfTableCellLayout cell;
    cell.Style.PaddingTop = 2;
    cell.Style.PaddingBottom = 3;
    cell.Style.BorderWidth = 0.5;
    cell.Style.Paragraph.LineHeight = 10;
    cell.Lines.resize(2);
    EXPECT_DOUBLE_EQ(pdfTableCellTextSlack(cell, 100, 50), 50 - 6 - 20);
    cell.Lines.clear();
    EXPECT_DOUBLE_EQ(pdfTableCellTextSlack(cell, 100, 95), -10);
}

}  // namespace
}  // namespace zevo::convert::pdf::layout
