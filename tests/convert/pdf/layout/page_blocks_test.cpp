// Tables and image blocks on pages: row groups kept whole, keep-together tables, text
// after a table, content running off the page; images moved by their slack and by
// keep-with-next, fitted to an empty page, aligned, decorated, and title content
// centred between its vignettes.
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "convert/pdf/fonts/registry.h"
#include "convert/pdf/fonts/shaping.h"
#include "convert/pdf/layout/image_blocks.h"
#include "convert/pdf/layout/pages.h"
#include "convert/pdf/styles/resolver.h"
#include "utils/log/log.h"

namespace zevo::convert::pdf::layout {
namespace {

namespace m = model;

// A 300 x 300 page over the built-in styles without margins or paddings: the content
// runs from 276 down to 24. Paragraphs and cells are 10 points on a 20-point pitch, one
// line per line feed; cells have no border, so a row of one line is 20 high. A page
// takes 12 lines, the first at 266; after ten of them the cursor is at 66.
struct Doc {
    std::shared_ptr<styles::pdfStyleResolver> resolver = styles::newPDFBaseStyleResolver(nullptr, {});
    m::pdfDocumentSpec spec;
    content::BookImages images;
    std::shared_ptr<utils::log::MemorySink> sink = std::make_shared<utils::log::MemorySink>();

    Doc() {
        spec.PageWidth = 300;
        spec.PageHeight = 300;
        spec.ScreenDPI = 72;
        spec.Styles = resolver;
        spec.Images = &images;
        spec.Fonts = std::make_shared<fonts::pdfFontRegistry>();
        spec.TextShapers = fonts::newPDFTextShaperCache();
        spec.Log = utils::log::Logger({sink});
        for (auto& [name, s] : resolver->styles) {
            s.SpaceBefore = s.SpaceAfter = 0;
            s.MarginLeft = s.MarginRight = 0;
            s.PaddingTop = s.PaddingBottom = s.PaddingLeft = s.PaddingRight = 0;
        }
        for (const char* name : {"p", "td"}) {
            m::pdfBlockResolvedStyle& p = style(name);
            p.Paragraph.FontSize = 10;
            p.Paragraph.LineHeight = 20;
            p.Paragraph.LineHeightExplicit = true;
            p.Paragraph.Align = m::textAlignLeft;
            p.Paragraph.PreserveSpace = true;
            p.Paragraph.HasPreserveSpace = true;
            p.BorderWidth = 0;
            p.HasBorder = false;
            p.Orphans = 1;
            p.Widows = 1;
        }
        style("table").KeepTogether = false;
        style("table").Paragraph.FontSize = 10;  // the cells' font size comes from the table's
    }

    m::pdfBlockResolvedStyle& style(const std::string& name) {
        if (!resolver->styles.contains(name)) resolver->styles[name] = resolver->styles.at("p");
        return resolver->styles[name];
    }

    Doc& para(const std::string& name, int n, const std::string& styleName = "p") {
        std::string text;
        for (int i = 1; i <= n; ++i) text += (i > 1 ? "\n" : "") + name + std::to_string(i);
        m::pdfTextBlock b;
        b.StyleName = styleName;
        b.Text = text;
        m::pdfInlineRun r;
        r.Text = text;
        b.Runs.push_back(r);
        spec.Blocks.push_back(std::move(b));
        return *this;
    }

    // A table of rows of cells "text" or "text/rowspan/valign".
    Doc& table(const std::vector<std::vector<std::string>>& rows, const std::string& styleName = "table",
               const std::string& id = "") {
        auto held = fb2::MakePtr<fb2::Table>();
        fb2::Table& t = *held;
        for (const auto& r : rows) {
            fb2::TableRow row;
            for (const std::string& spec : r) {
                fb2::TableCell cell;
                std::string text = spec;
                if (const auto slash = spec.find('/'); slash != std::string::npos) {
                    text = spec.substr(0, slash);
                    const std::string rest = spec.substr(slash + 1);
                    cell.RowSpan = std::stoll(rest);
                    if (const auto v = rest.find('/'); v != std::string::npos) cell.VAlign = rest.substr(v + 1);
                }
                fb2::InlineSegment seg;
                seg.Kind = std::string(fb2::kInlineText);
                seg.Text = text;
                cell.Content.push_back(seg);
                row.Cells.push_back(std::move(cell));
            }
            t.Rows.push_back(std::move(row));
        }
        m::pdfTextBlock b;
        b.Kind = m::pdfBlockTable;
        b.ID = id;
        b.StyleName = styleName;
        b.SetTable(std::move(held));
        spec.Blocks.push_back(std::move(b));
        return *this;
    }

    // An image block of an image w x h pixels.
    Doc& image(const std::string& id, std::int64_t w, std::int64_t h, const std::string& styleName = "image",
               const std::string& classes = "") {
        if (!images.contains(id)) {
            auto img = std::make_shared<content::BookImage>();
            img->MimeType = "image/png";
            img->Dim = {w, h};
            images[id] = img;
        }
        m::pdfTextBlock b;
        b.Kind = m::pdfBlockImage;
        b.ID = id;
        b.SetImageID(id);
        b.StyleName = styleName;
        b.StyleClasses = classes;
        spec.Blocks.push_back(std::move(b));
        return *this;
    }

    std::vector<m::pdfPage> pages() {
        auto laid = layoutPDFPages(spec);
        EXPECT_TRUE(laid.has_value()) << (laid ? "" : laid.error().Message());
        return laid ? std::move(laid->Pages) : std::vector<m::pdfPage>{};
    }
};

std::string LineText(const m::pdfPageLine& l) {
    std::string out;
    for (const m::shapedGlyph& g : l.Text.Glyphs) out += g.Source;
    return out;
}

// Each page's lines as "text@baseline", skipping the filler paragraph "f".
std::vector<std::vector<std::string>> Layout(const std::vector<m::pdfPage>& pages) {
    std::vector<std::vector<std::string>> out;
    for (const m::pdfPage& p : pages) {
        std::vector<std::string> lines;
        for (const m::pdfPageLine& l : p.Lines) {
            if (LineText(l).starts_with("f")) continue;
            lines.push_back(LineText(l) + "@" + fmt::format("{:g}", l.Y));
        }
        out.push_back(lines);
    }
    return out;
}

using Pages = std::vector<std::vector<std::string>>;

TEST(TableBlocks, RowGroupsAreNeverSplit) {
    // Ten lines leave room for two rows. The second and third rows are bound by a row
    // span and move on together; the fourth follows them.
    Doc d;
    d.para("f", 10).table({{"a"}, {"b/2", "c"}, {"d"}, {"e"}});
    EXPECT_EQ(Layout(d.pages()), (Pages{{"a@56"}, {"b@256", "c@266", "d@246", "e@226"}}));

    // Without the span the rows break one by one; at the bottom of its two rows the
    // spanning cell's text sits low ("bottom" in any case), in the middle otherwise.
    Doc one;
    one.para("f", 10).table({{"a"}, {"b"}, {"c"}});
    EXPECT_EQ(Layout(one.pages()), (Pages{{"a@56", "b@36"}, {"c@266"}}));
    Doc low;
    low.table({{"b/2/ Bottom ", "c"}, {"d"}});
    EXPECT_EQ(Layout(low.pages()), (Pages{{"b@246", "c@266", "d@246"}}));
}

TEST(TableBlocks, KeepTogether) {
    // A keep-together table that fits an empty page but not the rest of this one moves.
    Doc d;
    d.style("kept").KeepTogether = true;
    d.para("f", 10).table({{"a"}, {"b"}, {"c"}}, "kept");
    EXPECT_EQ(Layout(d.pages()), (Pages{{}, {"a@266", "b@246", "c@226"}}));

    // One taller than a page starts where it is and breaks between its groups.
    Doc tall;
    tall.style("kept").KeepTogether = true;
    std::vector<std::vector<std::string>> rows;
    for (int i = 0; i < 14; ++i) rows.push_back({"r" + std::to_string(i)});
    tall.para("f", 10).table(rows, "kept");
    const Pages pages = Layout(tall.pages());
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_THAT(pages[0], ::testing::ElementsAre("r0@56", "r1@36"));
    EXPECT_EQ(pages[1].front(), "r2@266");
}

TEST(TableBlocks, TextAfterATableStartsOneFontSizeLower) {
    Doc d;
    d.table({{"a"}}, "table", "t").para("x", 1);
    const auto pages = d.pages();
    EXPECT_EQ(Layout(pages), (Pages{{"a@266", "x1@246"}}));
    EXPECT_THAT(pages[0].Anchors, ::testing::ElementsAre("t"));
}

TEST(TableBlocks, RowTallerThanAPageRunsOnWithOneWarning) {
    Doc d;
    std::string text;
    for (int i = 0; i < 20; ++i) text += (i ? "\n" : "") + std::string("t") + std::to_string(i);
    d.para("f", 1).table({{text}, {"u"}}, "table", "tall");
    const auto pages = d.pages();
    // On a page of its own, from the top down past the page's edge; then the next row.
    ASSERT_EQ(pages.size(), 3u);
    EXPECT_EQ(pages[1].Lines.size(), 20u);
    EXPECT_EQ(pages[1].Lines.back().Y, 276 - 10 - 19 * 20);
    EXPECT_EQ(LineText(pages[2].Lines[0]), "u");
    const auto warnings = d.sink->Find("PDF content runs off the page");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(std::get<std::int64_t>(*utils::log::FindField(warnings[0], "block")), 1);
    EXPECT_EQ(utils::log::FieldText(warnings[0], "id"), "tall");
}

// The images of each page as "id x,y wxh".
std::vector<std::vector<std::string>> Images(const std::vector<m::pdfPage>& pages) {
    std::vector<std::vector<std::string>> out;
    for (const m::pdfPage& p : pages) {
        std::vector<std::string> images;
        for (const m::pdfPageImage& i : p.Images) {
            images.push_back(fmt::format("{} {:g},{:g} {:g}x{:g}", i.ImageID, i.X, i.Y, i.Width, i.Height));
        }
        out.push_back(images);
    }
    return out;
}

TEST(ImageBlocks, SlackBelowTheBottomAndNewPages) {
    // 256 pixels: half of the 252-point width. After ten lines 42 points are left.
    struct Case {
        const char* name;
        std::int64_t h;
        Pages want;
    } cases[] = {
        // 45.28 high ends 3.3 below the bottom, within the 4.284 slack; 47.25 does not.
        {"within the slack", 92, {{"i 87,20.7188 126x45.2812"}}},
        {"beyond it", 96, {{}, {"i 87,228.75 126x47.25"}}},
    };
    for (const Case& c : cases) {
        Doc d;
        d.para("f", 10).image("i", 256, c.h);
        EXPECT_EQ(Images(d.pages()), c.want) << c.name;
    }
    // On an empty page a tall image is fitted to the room there.
    Doc tall;
    tall.image("i", 256, 2560);
    EXPECT_EQ(Images(tall.pages()), (Pages{{"i 137.4,24 25.2x252"}}));
}

TEST(ImageBlocks, KeepWithNext) {
    // A 39.4-point image fits below ten lines, but not with two lines of what follows.
    Doc d;
    d.style("keep") = d.resolver->styles.at("image");
    d.style("keep").KeepWithNextLines = 2;
    d.para("f", 10).image("i", 256, 80, "keep").para("x", 5);
    EXPECT_EQ(Images(d.pages()), (Pages{{}, {"i 87,236.625 126x39.375"}}));
    Doc free;
    free.para("f", 10).image("i", 256, 80).para("x", 5);
    EXPECT_EQ(Images(free.pages())[0], (std::vector<std::string>{"i 87,26.625 126x39.375"}));
}

TEST(ImageBlocks, AlignmentAndDecoration) {
    Doc d;
    d.style("left") = d.resolver->styles.at("image");
    d.style("left").Paragraph.Align = m::textAlignLeft;
    d.style("right") = d.style("left");
    d.style("right").Paragraph.Align = m::textAlignRight;
    auto& framed = d.style("framed");
    framed = d.resolver->styles.at("image");
    framed.PaddingTop = framed.PaddingBottom = framed.PaddingLeft = framed.PaddingRight = 5;
    framed.HasBackground = true;
    framed.BackgroundColor = {1, 0, 0};
    d.image("i", 256, 20).image("i", 256, 20, "left").image("i", 256, 20, "right").image("i", 256, 20, "framed");
    const auto pages = d.pages();
    ASSERT_EQ(pages.size(), 1u);
    // Centred at half the difference, left at the edge, right at the whole difference;
    // with paddings of 5 the block is 242 wide and its image half of that.
    EXPECT_EQ(Images(pages)[0], (std::vector<std::string>{"i 87,266.156 126x9.84375", "i 24,256.312 126x9.84375",
                                                          "i 150,246.469 126x9.84375",
                                                          "i 89.5,232.016 121x9.45312"}));
    // The background spans the padding box.
    ASSERT_EQ(pages[0].Backgrounds.size(), 1u);
    const m::pdfPageRect& bg = pages[0].Backgrounds[0];
    EXPECT_DOUBLE_EQ(bg.X, 24);
    EXPECT_DOUBLE_EQ(bg.Width, 252);
    EXPECT_NEAR(bg.Y, pages[0].Images[3].Y - 5, 1e-9);
    EXPECT_NEAR(bg.Y + bg.Height, pages[0].Images[3].Y + pages[0].Images[3].Height + 5, 1e-9);
}

TEST(ImageBlocks, TitleContentCentredBetweenVignettes) {
    auto build = [](const std::string& between) {
        auto d = std::make_unique<Doc>();
        d->style("low") = d->resolver->styles.at("image");
        d->style("low").SpaceBefore = 40;
        d->image("top", 252, 10, "image", "vignette vignette-chapter-title-top");
        m::pdfTextBlock title;
        title.Kind = m::pdfBlockHeading;
        title.StyleName = "chapter-title-header";
        title.Text = "Title";
        d->spec.Blocks.push_back(title);
        if (between == "empty") {
            m::pdfTextBlock e;
            e.Kind = m::pdfBlockEmptyLine;
            d->spec.Blocks.push_back(e);
        } else if (between == "text") {
            d->para("x", 1);
        }
        d->image("bottom", 252, 10, "low", "vignette vignette-chapter-title-bottom");
        return d;
    };
    for (const char* between : {"", "empty"}) {
        auto d = build(between);
        const auto pages = d->pages();
        ASSERT_EQ(pages.size(), 1u);
        const m::pdfPage& p = pages[0];
        ASSERT_EQ(p.Images.size(), 2u);
        const double topBoundary = p.Images[0].Y;
        const double bottomBoundary = p.Images[1].Y + p.Images[1].Height;
        double top = -1e9, bottom = 1e9;
        includePDFLineVisualBounds([&](double t, double b) { top = std::max(top, t), bottom = std::min(bottom, b); },
                                   d->spec.Fonts.get(), p.Lines[0]);
        EXPECT_NEAR((top + bottom) / 2, (topBoundary + bottomBoundary) / 2, 1e-9) << between;
    }
    // Ordinary text between the vignettes ends the group: the title stays where it was
    // set, one font size below the top vignette.
    auto d = build("text");
    const auto pages = d->pages();
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_NEAR(pages[0].Lines[0].Y, pages[0].Images[0].Y - pages[0].Lines[0].FontSize, 1e-9);
}

}  // namespace
}  // namespace zevo::convert::pdf::layout
