// The behaviour the shared records carry: colour operators and texts, the glyph map,
// glyph ink extents, the font key order, the printed-footnote test, a block's extras
// (table cell runs, links, references), the list of a block's runs, the sparse lists
// and the page anchors.
#include <map>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "convert/pdf/model/blocks.h"
#include "convert/pdf/model/footnotes.h"
#include "convert/pdf/model/glyphs.h"
#include "convert/pdf/model/pages.h"
#include "convert/pdf/model/styles.h"

namespace zevo::convert::pdf::model {
namespace {

// Components are clamped to the range 0 to 1 before either form is written, so -1, 2, 0.5 gives "0
// 1 0.5" and "#00ff80". The hex form rounds to the nearest step: 0.5 * 255 is 127.5 and becomes
// 128, or 80. The operators keep up to four decimals and drop trailing zeros, hence 0.3333 beside
// 0.996.
TEST(PdfColor, OperatorsAndText) {
    const pdfColor orange{1, 0.5, 0};
    EXPECT_EQ(orange.contentOperator(), "1 0.5 0 rg");
    EXPECT_EQ(orange.strokeOperator(), "1 0.5 0 RG");
    EXPECT_EQ(orange.String(), "#ff8000");
    const pdfColor outOfRange{-1, 2, 0.5};
    EXPECT_EQ(outOfRange.String(), "#00ff80");
    EXPECT_EQ(outOfRange.contentOperator(), "0 1 0.5 rg");
    EXPECT_EQ(pdfColor{}.strokeOperator(), "0 0 0 RG");
    EXPECT_EQ((pdfColor{1.0 / 3, 0.996, 1}).contentOperator(), "0.3333 0.996 1 rg");
}

// The map is keyed by GlyphID, not by Rune: a and again share id 68, so the third Put replaces the
// first entry and the size stays 2. Id 36 was put second yet comes first in iteration.
TEST(PdfGlyphMap, OrderedByIdLaterGlyphWins) {
    pdfGlyphMap m;
    shapedGlyph a;
    a.GlyphID = 68;
    a.Rune = 'a';
    shapedGlyph b = a;
    b.GlyphID = 36;
    shapedGlyph again = a;
    again.Rune = 'A';
    m.Put(a);
    m.Put(b);
    m.Put(again);
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m.begin()->first, 36);
    EXPECT_EQ(std::next(m.begin())->first, 68);
    ASSERT_NE(m.Find(68), nullptr);
    EXPECT_EQ(m.Find(68)->Rune, U'A');
    EXPECT_EQ(m.Find(1), nullptr);
}

// Three sources in rising priority: the width, the shaped advance once HasAdvance is set, then the
// stored bounds once HasInkBounds is set. Stored bounds are returned as they are, even outside the
// advance, as -20 and 510 around an advance of 480 show.
TEST(ShapedGlyphInkBounds, StoredElseFromTheAdvance) {
    shapedGlyph g;
    g.Rune = 'x';
    g.Width = 500;
    EXPECT_EQ(shapedGlyphInkBounds(g), (std::pair<int, int>{0, 500}));
    g.Advance = 480;
    g.HasAdvance = true;
    EXPECT_EQ(shapedGlyphInkBounds(g), (std::pair<int, int>{0, 480}));
    g.InkLeft = -20;
    g.InkRight = 510;
    g.HasInkBounds = true;
    EXPECT_EQ(shapedGlyphInkBounds(g), (std::pair<int, int>{-20, 510}));
    // Without stored bounds a white-space rune gives an empty extent, so its width of 250 must not
    // be taken for ink.
    shapedGlyph space;
    space.Rune = 0x00A0;  // no-break space: white space, no ink
    space.Width = 250;
    EXPECT_EQ(shapedGlyphInkBounds(space), (std::pair<int, int>{0, 0}));
}

// The map's iteration order is the order under test. Names compare first, with the capital N
// before the small s, then the second field, then the third. That puts {false, true} ahead of
// {true, false} for "serif".
TEST(PdfFontKey, ResourceOrder) {
    std::map<pdfFontKey, int> keys{{{"serif", true, false}, 0}, {{"Noto Sans Math", false, false}, 0},
                                   {{"serif", false, false}, 0}, {{"serif", false, true}, 0}};
    std::vector<pdfFontKey> order;
    for (const auto& [k, v] : keys) order.push_back(k);
    const std::vector<pdfFontKey> want{{"Noto Sans Math", false, false},
                                       {"serif", false, false},
                                       {"serif", false, true},
                                       {"serif", true, false}};
    EXPECT_EQ(order, want);
}

TEST(PrintedFootnotes, OnlyForPdfInTheFloatModes) {
    // A null content is a legal argument and means no printed footnotes.
    EXPECT_FALSE(pdfPrintedFootnotesEnabled(nullptr));
    struct Case {
        common::OutputFmt format;
        common::FootnotesMode mode;
        bool want;
    };
    // Both conditions have to hold: PDF with the default mode fails on the mode, and EPUB 2 with
    // the float mode fails on the format.
    const Case cases[] = {
        {common::OutputFmtPdf, common::FootnotesModeDefault, false},
        {common::OutputFmtPdf, common::FootnotesModeFloat, true},
        {common::OutputFmtPdf, common::FootnotesModeFloatRenumbered, true},
        {common::OutputFmtEpub2, common::FootnotesModeFloat, false},
    };
    for (const Case& c : cases) {
        content::Content content;
        content.OutputFormat = c.format;
        content.FootnotesMode = c.mode;
        EXPECT_EQ(pdfPrintedFootnotesEnabled(&content), c.want);
    }
}

TEST(PdfTextBlock, ExtrasHeldOnlyWhenFilledAndCopiedWhole) {
    pdfTextBlock plain;
    // Setting an empty value must not create the extras record. The readers then have to cope
    // without one: Links gives an empty list, while Table and MutableTableCellRuns give null,
    // which callers must test for.
    plain.SetLinks({});
    plain.SetImageID("");
    plain.SetTableCellRuns({});
    EXPECT_FALSE(plain.Extras.has()) << "setting nothing holds nothing";
    EXPECT_TRUE(plain.Links().empty());
    EXPECT_EQ(plain.Table(), nullptr);
    EXPECT_EQ(plain.MutableTableCellRuns(), nullptr);

    pdfInlineRun a;
    a.Text = "a cell's run";
    pdfTextBlock table;
    // The cells are given with {1, 0} first, but the map sorts its keys, so {0, 1} is the first
    // one read back.
    table.SetTableCellRuns(pdfTableCellRunMap{{{1, 0}, {a}}, {{0, 1}, {a}}});
    table.AddLink({0, 3, "#somewhere-else"});
    ASSERT_EQ(table.TableCellRuns().size(), 2u);
    EXPECT_EQ(table.TableCellRuns().begin()->first, (pdfTableCellKey{0, 1})) << "in place order";

    pdfTextBlock copy = table;
    // The change goes through the copy's own record. If the two blocks shared it, the original's
    // text would read "changed" as well.
    for (auto& [key, runs] : *copy.MutableTableCellRuns()) runs.front().Text = "changed";
    EXPECT_EQ(table.TableCellRuns().at({1, 0}).front().Text, "a cell's run") << "a copy holds its own";
    EXPECT_FALSE(copy == table);
    copy = table;
    EXPECT_TRUE(copy == table);

    // The link is the first of two things the record holds; the cell runs still keep it alive
    // after this erase. Clearing the runs next empties the record, and that second step is the one
    // that releases it. Releasing it matters for equality too, since the block has to compare
    // equal to one that was never filled.
    EXPECT_EQ(copy.EraseLinksIf([](const pdfTextLink&) { return true; }), 1u);
    copy.SetTableCellRuns({});
    EXPECT_FALSE(copy.Extras.has()) << "an emptied record is let go";
    EXPECT_TRUE(copy == plain);
    // The second call replaces the list rather than adding to it. An empty id inside a list is
    // kept as an entry, unlike an empty list, which would hold nothing.
    copy.SetBacklinkRefIDs({"r1", "r2"});
    EXPECT_EQ(copy.BacklinkRefIDs(), (std::vector<std::string>{"r1", "r2"}));
    copy.SetBacklinkRefIDs({"", "a longer reference id"});
    EXPECT_EQ(copy.BacklinkRefIDs(), (std::vector<std::string>{"", "a longer reference id"}));
    EXPECT_FALSE(copy == plain);
}

TEST(PdfRunList, KeepsEveryTextAndFlagOfEachRunWhateverItCarries) {
    // Texts longer than a word's inline room, so that a text lost or freed twice shows;
    // each run carries another set of texts and flags, so that a run read from the
    // wrong place shows.
    const std::vector<fb2::CompactString pdfInlineRun::*> texts = {
        &pdfInlineRun::Text,     &pdfInlineRun::StyleClasses, &pdfInlineRun::ContextClasses, &pdfInlineRun::LinkHref,
        &pdfInlineRun::AnchorID, &pdfInlineRun::FootnoteID,   &pdfInlineRun::ImageID,
    };
    const std::vector<bool pdfInlineRun::*> flags = {
        &pdfInlineRun::Bold,      &pdfInlineRun::Italic,      &pdfInlineRun::Underline, &pdfInlineRun::Strikethrough,
        &pdfInlineRun::Subscript, &pdfInlineRun::Superscript, &pdfInlineRun::Code,
    };
    std::vector<pdfInlineRun> want;
    // Bit f of the mask gives the run a text in field f: 0x48 sets bits 3 and 6, LinkHref and
    // ImageID. The set runs from no texts (0x00) to all seven (0x7F), and 0x01 comes at both ends.
    for (unsigned mask : {0x01u, 0x03u, 0x00u, 0x7Fu, 0x48u, 0x35u, 0x02u, 0x19u, 0x40u, 0x01u}) {
        pdfInlineRun r;
        for (std::size_t f = 0; f < texts.size(); ++f)
            if (mask & (1u << f)) r.*texts[f] = "field " + std::to_string(f) + " of run " + std::to_string(want.size());
        // Adding the run's index keeps the flags from simply mirroring the texts. Run 3 has 0x7F +
        // 3 = 0x82, so of the seven flags only bit 1, Italic, is set although the run carries
        // every text.
        for (std::size_t f = 0; f < flags.size(); ++f) r.*flags[f] = ((mask + want.size()) >> f) & 1u;
        want.push_back(r);
    }

    pdfRunList none;
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(none.begin(), none.end());
    EXPECT_TRUE(none == std::vector<pdfInlineRun>{});

    pdfRunList runs = want;
    ASSERT_EQ(runs.size(), want.size());
    EXPECT_EQ(std::vector<pdfInlineRun>(runs), want);
    for (std::size_t i = 0; i < want.size(); ++i) EXPECT_TRUE(runs[i] == want[i]) << "run " << i;
    // The last run has mask 0x01 and so no image id; run 3 has them all. An absent text must read
    // as empty, not as the text of a neighbouring run.
    EXPECT_EQ(runs.back().ImageID, "");
    EXPECT_EQ(runs.at(3).ImageID, "field 6 of run 3");
    // The index equal to the size is the first one out of range, and at has to throw for it.
    EXPECT_THROW(runs.at(want.size()), std::out_of_range);

    pdfRunList copy = runs;
    EXPECT_TRUE(copy == runs);
    // Growing the copy must neither disturb the runs it already holds nor reach the list it was
    // copied from.
    copy.push_back(want[3]);
    EXPECT_EQ(copy.size(), want.size() + 1);
    EXPECT_TRUE(copy.back() == want[3]);
    EXPECT_TRUE(runs == want) << "a copy holds texts of its own";

    // Classes changed in place: every other text stays where it was.
    std::vector<pdfInlineRun> shared = want;
    // The expected result is built on plain runs: a class text that is present gets its new value,
    // an empty one stays empty.
    for (pdfInlineRun& r : shared) {
        if (!r.StyleClasses.empty()) r.StyleClasses = "styled";
        if (!r.ContextClasses.empty()) r.ContextClasses = "in context";
    }
    copy = runs;
    // The callback gets no field name, so it tells the two apart by text: StyleClasses is field 1
    // and ContextClasses is field 2. It must not be called for an empty class text, as that would
    // turn into "in context" and break the comparison.
    copy.forEachClasses([](fb2::CompactString& c) {
        c = c.view().starts_with("field 1") ? "styled" : "in context";
    });
    EXPECT_TRUE(copy == shared);

    // Converting from an expiring list moves the runs out, and the source has to be left as a
    // valid empty list, because it is assigned to again below.
    std::vector<pdfInlineRun> out = std::move(runs);
    EXPECT_EQ(out, want);
    EXPECT_TRUE(runs.empty()) << "an expiring list gives its texts away";
    runs = std::move(out);
    EXPECT_TRUE(runs == want);

    // Assign drops the ten earlier runs and fills the list with two copies of the run that carries
    // every text, so each copy needs texts of its own.
    runs.assign(2, want[3]);
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_TRUE(runs.at(1) == want[3]);
    runs = {want[0], want[1]};
    EXPECT_EQ(runs.size(), 2u);
    runs.clear();
    EXPECT_TRUE(runs == none);
}

// A placed block's record may be handed back to the system as zeros (see the writer):
// all zeros must read as an empty block and be let go as one.
TEST(PdfTextBlock, AllZerosIsAnEmptyBlock) {
    // The bytes are zeroed and no constructor runs, so a member whose empty state is not all zeros
    // would fail the checks below. The alignment is needed to view the buffer as a block.
    alignas(pdfTextBlock) unsigned char raw[sizeof(pdfTextBlock)] = {};
    const auto* zeros = std::launder(reinterpret_cast<pdfTextBlock*>(raw));
    EXPECT_TRUE(*zeros == pdfTextBlock{});
    EXPECT_TRUE(zeros->Runs.empty());
    EXPECT_FALSE(zeros->Extras.has());
    // The byte array would not run the block's destructor by itself, so it is called here. It has
    // to accept the zeroed members and find nothing to free.
    std::destroy_at(const_cast<pdfTextBlock*>(zeros));
}

TEST(PdfSparseList, ReadsLikeItsVectorAndCopiesWhole) {
    pdfSparseList<std::string> none;
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(none.begin(), none.end());
    for (std::string& s : none) s.clear();  // nothing to change in place
    EXPECT_TRUE(none == std::vector<std::string>{});

    pdfSparseList<std::string> ids = std::vector<std::string>{"r1", "r2"};
    ids.push_back("r3");
    pdfSparseList<std::string> copy = ids;
    copy[0] = "x";
    EXPECT_EQ(ids.front(), "r1") << "a copy holds a list of its own";
    EXPECT_FALSE(copy == ids);
    const std::vector<std::string>& seen = ids;
    EXPECT_EQ(seen, (std::vector<std::string>{"r1", "r2", "r3"}));

    // The return value counts the removed elements: "r1" and "r3" go, "r2" stays.
    EXPECT_EQ(ids.erase_if([](const std::string& s) { return s != "r2"; }), 2u);
    EXPECT_EQ(ids.size(), 1u);
    EXPECT_EQ(ids.erase_if([](const std::string&) { return true; }), 1u);
    EXPECT_TRUE(ids.empty());
    EXPECT_TRUE(ids == none) << "an emptied list equals one never filled";
    // Assigning an empty vector has to end in the same state as erasing the last element.
    ids = std::vector<std::string>{};
    EXPECT_TRUE(ids.empty());
}

// Page anchors keep every id as it was added, whatever its length (one over 127 bytes
// takes a longer length), through growth, copies and fitting; an id added from the
// list itself survives the list moving.
TEST(PdfAnchorList, KeepsIdsInOrderThroughGrowthCopiesAndFitting) {
    pdfAnchorList none;
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(none.begin(), none.end());
    EXPECT_FALSE(none.contains("a"));

    const std::string longID(300, 'x');
    std::vector<std::string> want;
    pdfAnchorList ids;
    for (int i = 0; i < 40; ++i) {
        // Id 17 is the 300-byte one, placed in the middle so that the ids after it are found only
        // if its longer length is read correctly.
        want.push_back(i == 17 ? longID : "ref-n" + std::to_string(i) + "-1");
        ids.push_back(want.back());
    }
    // Adding may move the storage the argument points into, so the id has to be read before the
    // old storage goes away.
    ids.push_back(*ids.begin());  // a view into the list itself
    want.push_back(want.front());
    EXPECT_EQ(ids.size(), want.size());
    EXPECT_EQ(std::vector<std::string>(ids.begin(), ids.end()), want);
    EXPECT_TRUE(ids.contains(longID));
    EXPECT_FALSE(ids.contains("ref-n40-1"));

    pdfAnchorList copy = ids;
    // Fitting changes only the capacity: the fitted list still equals the unfitted copy and one
    // built directly from the vector.
    ids.shrink_to_fit();
    EXPECT_TRUE(copy == ids);
    EXPECT_TRUE(pdfAnchorList(want) == ids);
    copy.push_back("more");
    EXPECT_FALSE(copy == ids);
    EXPECT_EQ(std::vector<std::string>(ids.begin(), ids.end()), want) << "a copy holds a list of its own";

    pdfAnchorList moved = std::move(copy);
    EXPECT_EQ(moved.size(), want.size() + 1);
    ids.clear();
    EXPECT_TRUE(ids == none) << "an emptied list equals one never filled";
    EXPECT_TRUE((pdfAnchorList{"a", "b"} == pdfAnchorList(std::vector<std::string>{"a", "b"})));
    // Both lists hold the same letters in a row; the boundaries between ids have to count in the
    // comparison.
    EXPECT_FALSE((pdfAnchorList{"ab"} == pdfAnchorList{"a", "b"}));
}

}  // namespace
}  // namespace zevo::convert::pdf::model
