// Tables as one ready-made entry: the order of EIDs, the structure of table, body, rows
// and cells, the cell classes, image-only, text-only and mixed cells, footnote
// references in cells, border values, traces, and the inline-content queries cells use.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include <fmt/format.h>

#include "content/writer_state.h"
#include "convert/kfx/model/numbers.h"
#include "convert/kfx/model/readers.h"
#include "convert/kfx/story/accumulator.h"
#include "convert/kfx/story/builder.h"
#include "convert/kfx/story/inline.h"
#include "convert/kfx/story/paragraph.h"
#include "convert/kfx/style/context.h"
#include "convert/kfx/style/registry.h"
#include "convert/kfx/style/tracer.h"
#include "fb2/model.h"
#include "convert/kfx/story/testing.h"

using namespace zevo;
using namespace zevo::convert::kfx;
using namespace zevo::convert::kfx::model;
using namespace zevo::convert::kfx::story;
using zevo::convert::kfx::style::StyleDef;
using zevo::convert::kfx::style::StyleRegistry;
using zevo::convert::kfx::style::StyleTracer;
using namespace zevo::convert::kfx::story::testing;

namespace {

// Builds a cell from its inline segments. The align string is stored as given, which lets a case
// pass "Center" in the wrong letter case and see what the builder does with it. The spans stay at
// their defaults here; OneCell sets them.
fb2::TableCell Cell(std::vector<fb2::InlineSegment> content, bool header = false, std::string align = {}) {
    fb2::TableCell c;
    c.Header = header;
    c.Align = std::move(align);
    for (auto& s : content) c.Content.push_back(std::move(s));
    return c;
}

// Each inner vector becomes one row, so Table({}) has no rows at all, while Table({{}}) has one
// row without cells. Both shapes are tested below.
fb2::Table Table(std::vector<std::vector<fb2::TableCell>> rows) {
    fb2::Table t;
    for (auto& r : rows) {
        fb2::TableRow& row = t.Rows.emplace_back();
        for (auto& c : r) row.Cells.push_back(std::move(c));
    }
    return t;
}

// The default styles, every cell class and the run styles marked with its own name
// (in a property that is not inherited), so that a generated name tells its class.
struct Fixture {
    // Each test makes its own fixture, so registered styles, collected text and recorded ids do
    // not carry over from one test to another.
    StyleRegistry reg = style::DefaultStyleRegistry();
    content::Content c;
    // Built from c, so c has to stay declared above it: members are initialised in the order of
    // their declaration.
    content::WriterState state{c};
    ContentAccumulator ca{1};
    // Keys are picture ids without the leading "#", and the first field is the resource name that
    // Show prints. A picture that refers to "#p1" therefore appears as e1, and an id that is not
    // listed here, such as "gone", counts as a missing picture.
    imageResourceInfoByID images = {{"p1", {"e1", 100, 50, nullptr}}, {"p2", {"e2", 10, 10, nullptr}}};
    // AddTable fills this with the positions of footnote references, keyed like "ref-n1-1".
    eidByFB2ID ids;

    Fixture() {
        // A style that should be told apart in an expected string has to be in this list. A style
        // that is registered but sets no language is shown by Marker as "<>", as the inline images
        // are.
        for (const char* n : {"table", "td-container", "th-container", "td-text", "td-text-left", "td-text-center",
                              "td-text-justify", "th-text", "th-text-justify", "td-image", "td-image-center",
                              "th-image", "emphasis", "link-footnote"})
            reg.Register(StyleDef{n, {}, StructValue().SetString(SymLanguage, n), false, false});
        // Makes "n1" a known footnote, so that links to "#n1" in the tests below are handled as
        // footnote references.
        c.FootnotesIndex.emplace("n1", fb2::FootnoteRef{});
    }

    // Turns a generated style name back into the class it came from. The name is looked up, its
    // inheritance resolved, and the language marker set in the constructor read out. "<?>" means
    // the name is not in the registry, "<>" that the style exists but has no marker.
    std::string Marker(std::string_view style) const {
        if (style.empty()) return "";
        const StyleDef* def = reg.Find(style);
        if (def == nullptr) return "<?>";
        const StructValue props = reg.resolveInheritance(*def).Properties;
        const auto lang = props.GetString(SymLanguage);
        return lang ? fmt::format("<{}>", *lang) : "<>";
    }

    // type id <class> fields [children]
    std::string Show(const Value& v) const {
        // Strings can stand directly in a content list, between inline images, and are printed in
        // quotes. A value that is neither a struct nor a string gives "?".
        const auto* s = v.As<StructValue>();
        if (s == nullptr) {
            if (const auto* t = v.As<std::string>()) return "\"" + *t + "\"";
            return "?";
        }
        // The fields are written in a fixed order and only when present, so the expected strings
        // also prove that a field is absent: a cell without "cs=" has no column span field.
        std::string out = Name(s->GetSymbol(SymType).value_or(KFXSymbol(0)));
        if (auto id = s->GetInt(SymUniqueID)) out += " " + std::to_string(*id);
        if (const auto* st = s->Find(SymStyle)) out += " " + Marker(st->As<SymbolByNameValue>()->name);
        if (auto n = s->GetInt(SymTableColSpan)) out += fmt::format(" cs={}", *n);
        if (auto n = s->GetInt(SymTableRowSpan)) out += fmt::format(" rs={}", *n);
        if (const auto* r = s->Find(SymResourceName)) out += " " + r->As<SymbolByNameValue>()->name;
        if (auto a = s->GetString(SymAltText)) out += " alt=\"" + std::string(*a) + "\"";
        if (auto r = s->GetSymbol(SymRender)) out += " " + Name(*r);
        // Text is not held in the entry but referred to by chunk name and index. It is looked up
        // in this fixture's accumulator, so a value can only be shown by the fixture whose ca was
        // passed to AddTable.
        if (const auto* ref = s->Find(SymContent)) {
            const auto* rs = ref->As<StringStruct>();
            const std::string chunk = rs->Get("name").As<SymbolByNameValue>()->name;
            const auto index = *rs->Get("$403").As<std::int64_t>();
            const auto snap = ca.Snapshot();
            out += " \"" + snap.at(chunk).at(std::size_t(index)) + "\"";
        }
        if (const ListValue* evs = s->GetList(SymStyleEvents)) {
            out += " events=";
            for (const auto& e : *evs) {
                const auto* es = e.As<StructValue>();
                // The doubled brace is fmt's escape for a literal one. An event at offset 2 with
                // length 5 in the emphasis class comes out as {2,5<emphasis>}, and a link adds
                // "->" and its target.
                out += fmt::format("{{{},{}", *es->GetInt(SymOffset), *es->GetInt(SymLength));
                if (const auto* st = es->Find(SymStyle)) out += Marker(st->As<SymbolByNameValue>()->name);
                if (const auto* l = es->Find(SymLinkTo)) out += "->" + l->As<SymbolByNameValue>()->name;
                out += "}";
            }
        }
        // Recursion over the children: table to body, body to rows, rows to cells, cells to their
        // text and images. An empty list still prints as "[]", which differs from having no list
        // at all.
        if (const ListValue* list = s->GetList(SymContentList)) {
            out += " [";
            bool first = true;
            for (const auto& item : *list) {
                if (!first) out += ", ";
                first = false;
                out += Show(item);
            }
            out += "]";
        }
        return out;
    }

    // The one cell of a one-cell table.
    std::string OneCell(fb2::TableCell cell, std::int64_t colSpan = 0, std::int64_t rowSpan = 0) {
        cell.ColSpan = colSpan;
        cell.RowSpan = rowSpan;
        StorylineBuilder sb("l1", "c1", 999, &reg);
        sb.AddTable(&state, Table({{std::move(cell)}}), &reg, ca, &images, &ids);
        // These references point into the builder's entry, so sb has to live until Show has made
        // its string.
        const StructValue& raw = *sb.Entries().back().RawEntry;
        const Value& body = raw.GetList(SymContentList)->Get(0);
        const Value& row = body.As<StructValue>()->GetList(SymContentList)->Get(0);
        return Show(row.As<StructValue>()->GetList(SymContentList)->Get(0));
    }
};

}  // namespace

TEST(Tables, EIDsInTableOrder) {
    Fixture f;
    StorylineBuilder sb("l1", "c1", 999, &f.reg);
    const auto t = Table({{Cell({Text("a")}), Cell({Text("b")})}, {Cell({Text("c")}), Cell({Text("d")})}});
    // The returned value is the EID of the table itself, not of its body or last cell.
    EXPECT_EQ(sb.AddTable(&f.state, t, &f.reg, f.ca, &f.images, &f.ids), 1000);
    // Twelve EIDs are used: one table, two rows, four cells, four text entries and one body, so
    // 1000 to 1011.
    EXPECT_EQ(sb.NextEID(), 1012);
    // ASSERT stops the test here, because the next line reads element 0.
    ASSERT_EQ(sb.Entries().size(), 1u);
    const ContentRef& e = sb.Entries()[0];
    EXPECT_EQ(e.EID, 1000);
    EXPECT_EQ(e.Type, SymTable);
    EXPECT_EQ(f.Marker(e.Style), "<table>");
    // EIDs are given out depth first, each row before its cells and each cell before its text. The
    // body is the exception: it encloses the rows but takes its number after them, 1011 here.
    EXPECT_EQ(f.Show(Value(*e.RawEntry)),
              "table 1000 <table> [body 1011 ["
              "table_row 1001 [container 1002 <td-container> [text 1003 <td-text> \"a\"], "
              "container 1004 <td-container> [text 1005 <td-text> \"b\"]], "
              "table_row 1006 [container 1007 <td-container> [text 1008 <td-text> \"c\"], "
              "container 1009 <td-container> [text 1010 <td-text> \"d\"]]]]");

    // Without rows the table still has its body; a row may be empty.
    EXPECT_EQ(sb.AddTable(&f.state, Table({}), &f.reg, f.ca, &f.images, &f.ids), 1012);
    // Only the table (1012) and its body (1013) took a number.
    EXPECT_EQ(sb.NextEID(), 1014);
    EXPECT_EQ(f.Show(Value(*sb.Entries()[1].RawEntry)), "table 1012 <table> [body 1013 []]");
    sb.AddTable(&f.state, Table({{}}), &f.reg, f.ca, &f.images, &f.ids);
    // The empty row takes 1015 before the body takes 1016, the same order as with filled rows.
    EXPECT_EQ(f.Show(Value(*sb.Entries()[2].RawEntry)), "table 1014 <table> [body 1016 [table_row 1015 []]]");
}

TEST(Tables, Cells) {
    const struct {
        const char* name;
        // The content decides the shape of the cell. With pictures and only white space beside
        // them, each image is a direct child with an image class. With real text there is one text
        // entry, numbered before the inline images it contains.
        fb2::TableCell cell;
        // 0 and 1 both mean an ordinary cell and leave no field behind; only larger values are
        // written.
        std::int64_t colSpan, rowSpan;
        // Event offsets count the text as it is shown, with an inline image as one position. In
        // the last case "see" takes 3, "[image]" 7 and the picture 1, so "it" starts at 11. In the
        // emphasis case the run keeps its trailing space, giving length 5, and the space that
        // follows it is dropped.
        const char* want;
    } cases[] = {
        {"spans of 0 and 1 write nothing", Cell({Text("x")}), 1, 0,
         "container 1002 <td-container> [text 1003 <td-text> \"x\"]"},
        {"spans above 1", Cell({Text("x")}), 2, 3,
         "container 1002 <td-container> cs=2 rs=3 [text 1003 <td-text> \"x\"]"},
        {"a header cell", Cell({Text("x")}, true), 0, 0, "container 1002 <th-container> [text 1003 <th-text> \"x\"]"},
        {"a header cell aligned justify", Cell({Text("x")}, true, "justify"), 0, 0,
         "container 1002 <th-container> [text 1003 <th-text-justify> \"x\"]"},
        {"an alignment in other letter case has no suffix", Cell({Text("x")}, false, "Center"), 0, 0,
         "container 1002 <td-container> [text 1003 <td-text> \"x\"]"},
        {"text of white space only", Cell({Text("  \t ")}), 0, 0,
         "container 1002 <td-container> [text 1003 <td-text> \"\"]"},
        {"an emphasis run", Cell({Text("a "), Seg(fb2::kInlineEmphasis, "bold "), Text(" c")}), 0, 0,
         "container 1002 <td-container> [text 1003 <td-text> \"a bold c\" events={2,5<emphasis>}]"},
        {"image only, aligned center", Cell({Picture("#p1", "one"), Text(" ")}, false, "center"), 0, 0,
         "container 1002 <td-container> [image 1003 <td-image-center> e1 alt=\"one\"]"},
        {"image only, justify takes no image suffix",
         Cell({Picture("#p1"), Picture("#p2", "two")}, false, "justify"), 0, 0,
         "container 1002 <td-container> [image 1003 <td-image> e1 alt=\"\", image 1004 <td-image> e2 alt=\"two\"]"},
        {"image only in a header cell", Cell({Picture("#p1")}, true), 0, 0,
         "container 1002 <th-container> [image 1003 <th-image> e1 alt=\"\"]"},
        {"a nested picture has no alt text", Cell({Seg(fb2::kInlineEmphasis, "", {Picture("#p1", "lost")})}), 0, 0,
         "container 1002 <td-container> [image 1003 <td-image> e1 alt=\"\"]"},
        {"missing pictures and no text: an empty cell", Cell({Picture("#gone", "x")}), 0, 0,
         "container 1002 <td-container> []"},
        {"text and two pictures: the text entry first",
         Cell({Text("a "), Picture("#p1", "A"), Text(" b"), Picture("p2")}), 0, 0,
         "container 1002 <td-container> [text 1003 <td-text> [\"a \", image 1004 <> e1 alt=\"A\" inline, \" b\", "
         "image 1005 <> e2 alt=\"\" inline]]"},
        {"a missing picture beside text shows its alt text",
         Cell({Text("see "), Picture("#gone", "map"), Text(" here")}), 0, 0,
         "container 1002 <td-container> [text 1003 <td-text> [\"see \", \"map here\"]]"},
        {"a missing picture without alt text shows a placeholder",
         Cell({Text("see"), Picture("#gone"), Picture("#p1"), Seg(fb2::kInlineEmphasis, "it")}), 0, 0,
         "container 1002 <td-container> [text 1003 <td-text> events={11,2<emphasis>} [\"see\", \"[image]\", "
         "image 1004 <> e1 alt=\"\" inline, \"it\"]]"},
    };
    for (const auto& c : cases) {
        // A new fixture for each case keeps its styles and collected text apart from the others;
        // OneCell's new builder starts the EIDs at 1000 again.
        Fixture f;
        EXPECT_EQ(f.OneCell(c.cell, c.colSpan, c.rowSpan), c.want) << c.name;
    }
}

TEST(Tables, FootnoteReferencesInCells) {
    Fixture f;
    f.ids["ref-n1-2"] = {7, 7};  // registered earlier: stays
    // Every call makes another reference to the same note, so the ids differ only in their running
    // number.
    const auto ref = [] { return Link("#n1", {Text("1")}); };
    StorylineBuilder sb("l1", "c1", 999, &f.reg);
    sb.AddTable(&f.state,
                Table({{Cell({Text("See "), ref(), Text(" and "), ref()}),
                        Cell({Text("pic "), Picture("#p1"), ref()})}}),
                &f.reg, f.ca, &f.images, &f.ids);
    // A position is the EID of the text entry and the offset in it. The second reference would be
    // at {1003, 10}, but the existing {7, 7} is kept and the number still moves on, so the third
    // is ref-n1-3. Its offset 5 is "pic " with 4 positions plus 1 for the picture.
    const std::map<std::string, position::anchorTarget> want = {
        {"ref-n1-1", {1003, 4}}, {"ref-n1-2", {7, 7}}, {"ref-n1-3", {1005, 5}}};
    EXPECT_EQ(f.ids, (eidByFB2ID(want.begin(), want.end())));
    const std::string shown = f.Show(Value(*sb.Entries()[0].RawEntry));
    // "See " puts the first reference at 4; its one character and " and " put the second at 10.
    // The second keeps its link event although its id was already taken.
    EXPECT_NE(shown.find("\"See 1 and 1\" events={4,1<link-footnote>->n1}{10,1<link-footnote>->n1}"),
              std::string::npos)
        << shown;
    EXPECT_NE(shown.find("events={5,1<link-footnote>->n1}"), std::string::npos) << shown;

    // Without an id map nothing is recorded.
    sb.AddTable(&f.state, Table({{Cell({ref()})}}), &f.reg, f.ca, &f.images, nullptr);
    // Still the three ids from above; a recorded fourth reference would have added one.
    EXPECT_EQ(f.ids.size(), 3u);
}

TEST(Tables, TableFieldsBordersAndTraces) {
    Fixture f;
    StyleTracer tracer("/tmp/not-written");
    // Has to be set before AddTable, or the style assignments would not be traced.
    f.reg.SetTracer(&tracer);
    // Sets collapse and horizontal spacing but not the vertical one, so the checks below see both
    // values taken from the style and a value filled in without it.
    f.reg.Register(StyleDef{"table", {}, StructValue()
                                             .SetBool(SymTableBorderCollapse, false)
                                             .Set(SymBorderSpacingHorizontal, DimensionValue(2, SymUnitPx)),
                            false, false});
    StorylineBuilder sb("l1", "c1", 999, &f.reg);
    sb.AddTable(&f.state, Table({{Cell({Text("a "), Picture("#p1")})}}), &f.reg, f.ca, &f.images, &f.ids);
    const StructValue& raw = *sb.Entries()[0].RawEntry;
    EXPECT_EQ(raw.Get(SymTableBorderCollapse), Value(false));
    EXPECT_EQ(measureParts(raw.Get(SymBorderSpacingHorizontal))->value, 2);
    // The style registered above gives no vertical spacing, and the entry still carries one, 0.9
    // pt.
    const auto v = measureParts(raw.Get(SymBorderSpacingVertical));
    EXPECT_EQ(v->value, 0.9);
    EXPECT_EQ(v->unit, SymUnitPt);
    EXPECT_EQ(raw.Get(SymYjTableFeatures), Value(ListValue().AddSymbol(SymPanZoom).AddSymbol(SymScaleFit)));
    EXPECT_EQ(raw.GetSymbol(SymYjTableSelectionMode), SymYjRegional);

    std::vector<std::string> assigns;
    // The tracer also records other operations, so only the assignments are picked out.
    for (const auto& e : tracer.Entries())
        if (e.operation == "ASSIGN") assigns.push_back(e.details);
    // The image is traced before the table, although its EID is higher: the table's own style is
    // assigned after its cells are done. 1004 follows from table 1000, row 1001, cell 1002 and
    // text 1003.
    EXPECT_EQ(assigns, (std::vector<std::string>{"to image (inline/table) \"1004\" at c1/l1",
                                                 "to table \"1000\" at c1/l1\n  from spec: table"}));

    // Without a registry: no styles, the built-in border values.
    StorylineBuilder bare("l2", "c2", 0, nullptr);
    bare.AddTable(&f.state, Table({{Cell({Text("x")})}}), nullptr, f.ca, nullptr, nullptr);
    // The null registry, images and ids must all be accepted. The style field is then left out
    // altogether rather than written empty.
    const StructValue& plain = *bare.Entries()[0].RawEntry;
    EXPECT_FALSE(plain.HasKey(SymStyle));
    EXPECT_EQ(plain.Get(SymTableBorderCollapse), Value(true));
    EXPECT_EQ(measureParts(plain.Get(SymBorderSpacingHorizontal))->unit, SymUnitPt);
}

TEST(Tables, SameTableSameFragments) {
    // Everything is made anew in each call, so two equal results show that the output depends on
    // the input alone and not on state left from an earlier run.
    auto build = [] {
        Fixture f;
        StorylineBuilder sb("l1", "c1", 999, &f.reg);
        // Text entries before and after the table make Build place the ready-made entry between
        // ordinary ones.
        sb.AddContent(SymText, "content_1", 0, "", f.reg.ResolveStyle("p", style::styleUsageText));
        sb.AddTable(&f.state,
                    Table({{Cell({Text("h")}, true, "left"), Cell({Picture("#p1"), Text("x")})},
                           {Cell({Seg(fb2::kInlineEmphasis, "e")}), Cell({Picture("#p2")}, false, "right")}}),
                    &f.reg, f.ca, &f.images, &f.ids);
        sb.AddContent(SymText, "content_1", 0, "", f.reg.ResolveStyle("p", style::styleUsageText));
        return sb.Build().first.Value;
    };
    const Value first = build();
    EXPECT_TRUE(first == build());
}

TEST(InlineQueries, TextImagesAndCellImages) {
    // The picture is two levels down and the only text is a space, so the queries must search
    // nested segments and must not take white space for text.
    const auto nested = Seg(fb2::kInlineStrong, "", {Seg(fb2::kInlineEmphasis, " ", {Picture("#a")})});
    EXPECT_TRUE(segmentHasInlineImages(nested));
    EXPECT_FALSE(segmentHasTextContent(nested));
    EXPECT_TRUE(segmentHasTextContent(Seg(fb2::kInlineStrong, "", {Text(" \u00a0x")})));
    // A no-break space counts as white space too.
    EXPECT_FALSE(segmentHasTextContent(Text("\u00a0 \t")));
    fb2::InlineSegment imgWithText = Picture("#a");
    imgWithText.Text = "words";
    // Text stored on an image segment itself is not counted as text content.
    EXPECT_FALSE(segmentHasTextContent(imgWithText));

    fb2::Paragraph para;
    para.Text.push_back(Text("  "));
    para.Text.push_back(nested);
    EXPECT_FALSE(paragraphHasTextContent(para));
    EXPECT_TRUE(paragraphHasInlineImages(para));
    fb2::Title title;
    // An item without a paragraph; the query has to pass over the null pointer.
    title.Items.push_back(fb2::TitleItem{nullptr, true});
    EXPECT_FALSE(titleHasInlineImages(title));
    title.Items.push_back(fb2::TitleItem{fb2::MakePtr<fb2::Paragraph>(para), false});
    EXPECT_TRUE(titleHasInlineImages(title));

    InlineSegments content;
    content.push_back(Picture("#one"));
    content.push_back(Seg(fb2::kInlineEmphasis, "", {Picture("two"), Picture("#")}));
    content.push_back(Seg(fb2::kInlineImage));  // no image record
    content.push_back(Picture("##three"));
    content.push_back(Picture("#one"));
    // Ids come in document order, nested ones included, and repeats are kept. Just one leading "#"
    // is removed, so "##three" gives "#three", while a bare "#" leaves no id and is skipped, like
    // the segment without an image record.
    EXPECT_EQ(extractCellImages(content), (std::vector<std::string>{"one", "two", "#three", "one"}));
}
