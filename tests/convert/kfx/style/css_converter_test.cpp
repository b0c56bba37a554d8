// The CSS property converter: one rule of CSS text in, its KFX properties, parent and
// warnings out; the shorthands and special properties; the debug lines and traces.
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "convert/kfx/style/css_converter.h"
#include "convert/kfx/style/testing.h"
#include "utils/log/log.h"

using namespace zevo;
using namespace zevo::convert::kfx;
using namespace zevo::convert::kfx::model;
using namespace zevo::convert::kfx::style;
using namespace zevo::convert::kfx::style::testing;
namespace lg = zevo::utils::log;

namespace {

// A case that leaves out the third member expects no warnings at all, since the list defaults to
// empty. The expected properties follow the order Describe prints them in, not the order of the
// CSS: margin-right written before margin-top still prints margin_top first.
struct Case {
    const char* css;
    std::string props;                    // Describe of the properties
    std::vector<std::string> warnings{};  // in order
};

// A fresh Converter per case keeps the cases independent of each other. Both comparisons are
// exact, so an extra property, a missing warning or a changed order fails, and the CSS text is
// printed to tell which row it was.
void Check(const Case& c) {
    const ConversionResult r = Converter().ConvertRule(Rule(c.css));
    EXPECT_EQ(Describe(r.Style.Properties), c.props) << c.css;
    EXPECT_EQ(r.Warnings, c.warnings) << c.css;
}

// 0xFFRRGGBB as Describe shows it.
std::string ARGB(std::uint32_t v) { return std::to_string(v); }

}  // namespace

// Vertical lengths end up in lh and horizontal ones in em, with 1em = 16px = 12pt and 1lh = 1.2em.
// So margin-top:12px is 12/16 = 0.75em, then 0.75/1.2 = 0.625lh, while margin-left:16px is simply
// 1em. A plain number on a vertical margin is already in lh. Border spacing keeps the unit it was
// written in. In the last row 0.6em would be 0.5lh, less than the 0.833333lh from the shorthand,
// so the latter is kept.
TEST(CSSConverter, LengthsUnitsAndSides) {
    const Case cases[] = {
        {"p{margin-top:0; padding-left:0px; font-size:0}", ""},
        {"p{margin:0}", "margin_top=0lh margin_left=0em margin_bottom=0lh margin_right=0em"},
        {"p{margin-top:1.5ex}", "margin_top=0.55lh"},
        {"p{margin:1ex 2ex}", "margin_top=1em margin_left=2em margin_bottom=1em margin_right=2em"},
        {"p{margin-top:12pt}", "margin_top=0.833333lh"},
        {"p{margin-top:12px}", "margin_top=0.625lh"},
        {"p{margin-left:16px}", "margin_left=1em"},
        {"p{margin-left:12pt}", "margin_left=1em"},
        {"p{margin-left:5%}", "margin_left=5percent"},
        {"p{margin-top:2}", "margin_top=2lh"},
        {"p{padding-bottom:2em; padding-right:3em}", "padding_bottom=1.66667lh padding_right=3em"},
        {"p{margin-right:1cm; margin-top:-1em}", "margin_top=-0.833333lh margin_right=1cm"},
        {"p{margin-top:inherit; margin-left:initial}", ""},
        {"p{border-spacing-vertical:2px; border-spacing-horizontal:1em}",
         "border_spacing_vertical=2px border_spacing_horizontal=1em"},
        {"p{border-spacing-vertical:3pt}", "border_spacing_vertical=3pt"},
        {"p{margin-top:3vw; margin-left:2vw; border-spacing-vertical:1vh}", "",
         {"unable to convert dimension: unsupported unit: vh", "unable to convert horizontal spacing: unsupported unit: vw",
          "unable to convert vertical spacing: unsupported unit: vw"}},
        // A shorthand and one of its sides meet in the merge rules: inline, the larger
        // top margin stays.
        {"p{margin:1em; margin-top:0.6em}", "margin_top=0.833333lh margin_left=1em margin_bottom=0.833333lh margin_right=1em"},
    };
    for (const auto& c : cases) Check(c);
}

// An auto side takes up the free space, so the box is pushed to the other side: auto on the left
// gives right, auto on the right gives left, and both give center. Vertical auto has no such
// meaning and becomes 0em. The horizontal auto values must not survive as margins, which is why
// margin:0 auto leaves just the two vertical zeros and the alignment.
TEST(CSSConverter, AutoMargins) {
    const Case cases[] = {
        {"p{margin-left:auto; margin-right:auto}", "box_align=center"},
        {"p{margin-left:auto}", "box_align=right"},
        {"p{margin-right:auto; margin-left:1em}", "margin_left=1em box_align=left"},
        {"p{margin-top:auto; margin-bottom:auto}", "margin_top=0em margin_bottom=0em"},
        {"p{margin:0 auto}", "margin_top=0lh margin_bottom=0lh box_align=center"},
    };
    for (const auto& c : cases) Check(c);

    // An alignment already there stays; the auto sides go.
    StructValue props;
    // Called directly, because the struct needs an alignment before the margins are resolved. Two
    // auto sides alone would give center, so reading left here shows that the earlier value wins.
    props.Set(SymMarginLeft, SymAuto).Set(SymMarginRight, SymAuto).Set(SymBoxAlign, SymLeft);
    resolveMarginAuto(props);
    EXPECT_EQ(Describe(props), "box_align=left");
}

// The meaning of a plain number depends on the property: 1.5 is 1.5lh for line-height, 5 is
// 5percent for text-indent, 2 is 2lh for letter-spacing. Line-height in em is divided by 1.2, so
// 1.5em gives 1.25lh. For font-size, larger is 1.2em and smaller its inverse, 0.833333em; 80%
// becomes 0.8rem, but 150% becomes 1.3125rem and not 1.5rem. From a font list the first family is
// taken, and the generic name serif is lower-cased without the nav- prefix that Georgia gets.
// Values such as normal and medium mean the default and leave no property.
TEST(CSSConverter, TextProperties) {
    const Case cases[] = {
        {"p{line-height:1.5}", "line_height=1.5lh"},
        {"p{line-height:1.5em}", "line_height=1.25lh"},
        {"p{line-height:18px}", "line_height=18px"},
        {"p{line-height:120%}", "line_height=120percent"},
        {"p{line-height:normal}", ""},
        {"p{line-height:2vh}", "", {"unable to convert line-height: unsupported unit: vh"}},
        {"p{font-size:150%}", "font_size=1.3125rem"},
        {"p{font-size:80%}", "font_size=0.8rem"},
        {"p{font-size:1.2em}", "font_size=1.2em"},
        {"p{font-size:larger}", "font_size=1.2em"},
        {"p{font-size:smaller}", "font_size=0.833333em"},
        {"p{font-size:12pt}", "font_size=12pt"},
        {"p{font-size:medium}", ""},
        {"p{font-weight:bold; font-style:oblique}", "font_style=italic font_weight=bold"},
        {"p{font-style:normal}", "font_style=normal"},
        {"p{font-family:\"Georgia\", serif}", "font_family=\"nav-Georgia\""},
        {"p{font-family:Serif}", "font_family=\"serif\""},
        {"p{text-indent:2em}", "text_indent=2em"},
        {"p{text-indent:10%}", "text_indent=10percent"},
        {"p{text-indent:5}", "text_indent=5percent"},
        {"p{text-indent:12px}", "text_indent=12px"},
        {"p{text-indent:1vw}", "", {"unable to convert text-indent: unsupported unit: vw"}},
        {"p{text-align:Center}", "text_alignment=center"},
        {"p{hyphens:auto; -webkit-hyphens:manual}", "hyphens=auto"},  // by name: -webkit-hyphens first
        {"p{letter-spacing:0.1em}", "letterspacing=0.1em"},
        {"p{letter-spacing:2}", "letterspacing=2lh"},
        {"p{writing-mode:vertical-rl; text-orientation:upright; text-combine-upright:all}",
         "writing_mode=vertical_rl text_orientation=upright text_combine=all"},
        {"p{text-emphasis-style:open sesame; -webkit-text-emphasis-color:#fff}",
         "text_emphasis_style=open_sesame text_emphasis_color=" + ARGB(0xFFFFFFFF)},
        {"p{float:left; clear:both}", "float=left yj.float_clear=both"},
        {"img{float:snap-block}", "float=snap_block"},
        {"p{yj-break-before:always; yj-break-after:avoid}", "yj_break_after=avoid yj_break_before=always"},
        {"p{baseline-style:sub}", "baseline_style=subscript"},
        {"p{dropcap-lines:3; dropcap-chars:1}", "dropcap_lines=3lh dropcap_chars=1lh"},
    };
    for (const auto& c : cases) Check(c);
}

// Colour channels are clamped to 0..255, so rgb(300, 0, -1) is the same red as #f00. The line
// properties know only on and off here: dotted becomes solid, and none is matched whatever its
// case. A prefixed property is reported under its plain name, and its warning comes first because
// a hyphen sorts before the letters. Width:inherit and border-style:solid are dropped without a
// warning.
TEST(CSSConverter, ColorsAndFlags) {
    const Case cases[] = {
        {"p{color:#f00}", "text_color=" + ARGB(0xFFFF0000)},
        {"p{color:transparent}", "", {"unable to parse color: transparent"}},
        {"p{background-color:rgb(300, 0, -1)}", "fill_color=" + ARGB(0xFFFF0000)},
        {"p{background-color:inherit; border-color:foo; text-emphasis-color:bar; -webkit-text-emphasis-color:baz}",
         "",
         {"unable to parse text-emphasis-color: baz", "unable to parse background-color: inherit",
          "unable to parse border-color: foo", "unable to parse text-emphasis-color: bar"}},
        {"p{underline:none; overline:dotted; strikethrough:NONE}", "underline=none strikethrough=none overline=solid"},
        {"p{table-border-collapse:collapse}", "table_border_collapse=true"},
        {"p{table-border-collapse:separate}", "table_border_collapse=false"},
        {"p{width:auto}", "width=auto"},
        {"p{width:50%; max-width:100px; height:2}", "width=50percent height=2lh max_width=100px"},
        {"p{width:3vw}", "", {"unable to convert width: unsupported unit: vw"}},
        {"p{width:inherit; border-style:solid; border-collapse:collapse}", ""},
        // Warnings come in the order the declarations are converted: by name.
        {"p{width:3vw; color:transparent; height:2vw}", "",
         {"unable to parse color: transparent", "unable to convert height: unsupported unit: vw",
          "unable to convert width: unsupported unit: vw"}},
    };
    for (const auto& c : cases) Check(c);
}

// On p and div a none is dropped, while on a, strike and a selector with a class but no element it
// is written out. The case of neither the element name nor the value matters. Underline and
// line-through in one declaration both take effect; overline yields nothing through this
// shorthand, although the separate overline property does convert.
TEST(CSSConverter, TextDecorationNoneOutsideControlTags) {
    // One text-decoration:none switches off all three lines, each as a property of its own.
    const std::string none = "underline=none strikethrough=none overline=none";
    const Case cases[] = {
        {"p{text-decoration:none}", ""},
        {"div.x{text-decoration:NONE}", ""},
        {"a{text-decoration:none}", none},
        {"A{text-decoration:none}", none},
        {"strike{text-decoration:none}", none},
        {".x{text-decoration:none}", none},
        {"p{text-decoration:underline line-through}", "underline=solid strikethrough=solid"},
        {"p{text-decoration:overline}", ""},
    };
    for (const auto& c : cases) Check(c);
}

// Box shorthands follow the CSS order top, right, bottom, left, and a missing left copies the
// right: 1em 2em 3em gives left 2em and bottom 3/1.2 = 2.5lh. More than four values reject the
// whole declaration, but a single side that can't be converted costs only that side, as 2vw does
// for the bottom. An unknown word such as foo counts as zero. Border words are told apart by what
// they are, and those that don't fit are passed over silently, like the 2vw width. Background
// takes the first colour it finds.
TEST(CSSConverter, Shorthands) {
    const Case cases[] = {
        {"p{margin:1em 2em 3em}", "margin_top=0.833333lh margin_left=2em margin_bottom=2.5lh margin_right=2em"},
        {"p{margin:1em 2em 3em 4em}", "margin_top=0.833333lh margin_left=4em margin_bottom=2.5lh margin_right=2em"},
        {"p{padding:12px 16px}", "padding_top=0.625lh padding_left=1em padding_bottom=0.625lh padding_right=1em"},
        {"p{padding:1px 2px 3px 4px 5px}", "", {"invalid shorthand value: 1px 2px 3px 4px 5px"}},
        {"p{margin:foo}", "margin_top=0lh margin_left=0em margin_bottom=0lh margin_right=0em"},
        {"p{margin:inherit}", ""},
        {"p{margin:1em auto 2vw}", "margin_top=0.833333lh box_align=center",
         {"unable to convert vertical spacing: unsupported unit: vw"}},
        {"p{border:1px solid #c00}", "border_color=" + ARGB(0xFFCC0000) + " border_style=solid border_weight=1px"},
        {"p{border:0.1em DOTTED red}", "border_color=" + ARGB(0xFFFF0000) + " border_style=dotted border_weight=0.1em"},
        {"p{border:none}", "border_style=none"},
        {"p{border:0}", ""},
        {"p{border:thick double}", "border_style=solid"},
        // The stylesheet writes a function without blanks, so it stays one word.
        {"p{border:1px solid rgb(0, 0, 0)}", "border_color=" + ARGB(0xFF000000) + " border_style=solid border_weight=1px"},
        {"p{border:2vw solid}", "border_style=solid"},
        {"p{background:url(a.png) no-repeat #fff}", "fill_color=" + ARGB(0xFFFFFFFF)},
        {"p{background:red blue}", "fill_color=" + ARGB(0xFFFF0000)},
        {"p{background:transparent}", ""},
        {"p{background:none}", ""},
    };
    for (const auto& c : cases) Check(c);

    // A colour with blanks inside is split into words that are no colours.
    StructValue props;
    // Passing the raw value straight to the expander keeps the blanks that the stylesheet would
    // have removed. The words are then "rgb(0,", "0,", "0)" and "solid", and just the last one
    // sets a property.
    Converter().expandBorderShorthand(Val("rgb(0, 0, 0) solid"), props);
    EXPECT_EQ(Describe(props), "border_style=solid");

    // The unit is lower-cased while the raw text keeps its case, so 1.5EM has unit em. Keywords
    // are recognised only in lower case: AUTO keeps its raw text and no keyword. In 1-2px the part
    // before the unit is not a number, so the value is 0 but the unit px remains.
    const struct {
        const char* word;
        css::Value want;
    } words[] = {
        {"auto", Val("auto", 0, "", "auto")},
        {"inherit", Val("inherit", 0, "", "inherit")},
        {"AUTO", Val("AUTO")},
        {"1.5EM", Val("1.5EM", 1.5, "em")},
        {"+2px", Val("+2px", 2, "px")},
        {"-.5", Val("-.5", -0.5)},
        {"1-2px", Val("1-2px", 0, "px")},
        {"thick", Val("thick")},
    };
    // Whole values are compared, so raw text, number, unit and keyword must all agree.
    for (const auto& w : words) EXPECT_EQ(parseShorthandValue(w.word), w.want) << w.word;
}

// Only avoid survives from the standard break properties: before maps to first, after to last,
// inside to break_inside, while always, page and auto leave nothing. Vertical-align splits by kind
// of value, keywords going to baseline_style and lengths or percentages to baseline_shift.
// Emphasis position is split by axis, so over right fills both properties and under alone just the
// vertical one.
TEST(CSSConverter, SpecialAndBreakProperties) {
    const Case cases[] = {
        {"p{page-break-before:avoid}", "first=avoid"},
        {"p{break-after:avoid-page}", "last=avoid"},
        {"p{page-break-inside:avoid}", "break_inside=avoid"},
        {"p{page-break-before:always; break-after:page; break-inside:auto}", ""},
        {"p{vertical-align:super}", "baseline_style=superscript"},
        {"p{vertical-align:baseline}", "baseline_style=normal"},
        {"p{vertical-align:-0.3em}", "baseline_shift=-0.3em"},
        {"p{vertical-align:10%}", "baseline_shift=10percent"},
        {"p{vertical-align:middle}", ""},
        {"p{white-space:nowrap}", "white_space=nowrap"},
        {"p{white-space:pre}", ""},
        {"p{text-emphasis-position:over right}",
         "text_emphasis_position_horizontal=right text_emphasis_position_vertical=top"},
        {"p{-webkit-text-emphasis-position:under}", "text_emphasis_position_vertical=bottom"},
        {"p{display:block}", ""},
    };
    for (const auto& c : cases) Check(c);
}

// A descendant selector joins its parts with two hyphens, and its parent is the name the last part
// would have on its own: p.first alone is named first, so first is the parent of note--p.first. A
// selector of one part has no parent.
TEST(CSSConverter, StyleNamesAndParents) {
    const struct {
        const char* css;
        const char* name;
        const char* parent;
    } cases[] = {
        {"div.note p.first{color:red}", "note--p.first", "first"},
        {"div p{color:red}", "div--p", "p"},
        {".a .dropcap{color:red}", "a--dropcap", "dropcap"},
        {"p.first{color:red}", "first", ""},
        {"p{color:red}", "p", ""},
    };
    for (const auto& c : cases) {
        const ConversionResult r = Converter().ConvertRule(Rule(c.css));
        EXPECT_EQ(r.Style.Name, c.name) << c.css;
        EXPECT_EQ(r.Style.Parent, c.parent) << c.css;
        // Converting a rule leaves both flags off, for descendant selectors too.
        EXPECT_FALSE(r.Style.Hidden);
        EXPECT_FALSE(r.Style.DescendantReplacement);
    }
}

// Each rule here must produce exactly one debug entry, naming the property and, where the property
// is known, the value that was not used.
TEST(CSSConverter, DebugLines) {
    // The test shares ownership of the sink with the logger, so it can read and clear what the
    // converter logs.
    auto sink = std::make_shared<lg::MemorySink>();
    const lg::Logger log({sink});
    // The converter adds its own part to the logger name it is given, hence kfx.css-converter in
    // the entries.
    const Converter conv(log.Named("kfx"));
    const struct {
        const char* css;
        const char* message;
        std::vector<std::pair<std::string, std::string>> fields;
    } cases[] = {
        {"p{box-shadow:1px 1px red}", "Unknown CSS property", {{"property", "box-shadow"}}},
        {"p{border-style:solid}", "Unhandled keyword value", {{"property", "border-style"}, {"value", "solid"}}},
        {"p{vertical-align:middle}", "Unsupported CSS value ignored", {{"property", "vertical-align"}, {"value", "middle"}}},
        {"p{text-emphasis-position:middle}", "Unsupported CSS value ignored",
         {{"property", "text-emphasis-position"}, {"value", "middle"}}},
        {"p{font-style:slanted}", "Unsupported CSS value ignored", {{"property", "font-style"}, {"value", "slanted"}}},
        {"p{text-align:middle}", "Unsupported CSS value ignored", {{"property", "text-align"}, {"value", "middle"}}},
        {"p{hyphens:sometimes}", "Unsupported CSS value ignored", {{"property", "hyphens"}, {"value", "sometimes"}}},
    };
    for (const auto& c : cases) {
        // The sink lives across the cases. Without clearing it, the count of one would fail from
        // the second case on.
        sink->Clear();
        (void)conv.ConvertRule(Rule(c.css));
        const auto entries = sink->Entries();
        // ASSERT ends the test here, because the lines below index the first entry and would read
        // past an empty list.
        ASSERT_EQ(entries.size(), 1u) << c.css;
        EXPECT_EQ(entries[0].level, lg::Level::Debug);
        EXPECT_EQ(entries[0].logger, "kfx.css-converter");
        EXPECT_EQ(entries[0].message, c.message) << c.css;
        // Only the listed fields are compared; a further field in the entry does not fail the
        // test.
        for (const auto& [k, v] : c.fields) EXPECT_EQ(lg::FieldText(entries[0], k), v) << c.css << " " << k;
    }
    // Values that are silently passed over log nothing.
    sink->Clear();
    (void)conv.ConvertRule(Rule("p{width:inherit; font-size:medium; line-height:normal; white-space:pre; display:none}"));
    EXPECT_TRUE(sink->Entries().empty());
}

// Of the four declarations, margin-top is rewritten and padding-left dropped by normalisation,
// which makes one NORMALIZE record. Color and margin-top then map to KFX, one MAP record each.
// Box-shadow goes through normalisation unchanged and gets no MAP record, because it is not a
// known property.
TEST(CSSConverter, NormalizeAndMapTraces) {
    StyleTracer tracer("/nonexistent-work-dir");
    Converter conv;
    // The converter gets a pointer to a tracer the test owns, so the tracer has to live as long as
    // rules are converted with it.
    conv.SetTracer(&tracer);
    (void)conv.ConvertRule(Rule("p.x{margin-top:1.5ex; padding-left:0; color:red; box-shadow:none}"));
    const auto& entries = tracer.Entries();
    // The three entries are indexed below, so a different count must stop the test.
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].operation, "NORMALIZE");
    EXPECT_EQ(entries[0].styleName, "p.x");
    // Declarations are listed by name, not as written. 1.5ex becomes 0.66em, which the mapping
    // later divides by 1.2 to give the 0.55lh seen in the length cases.
    EXPECT_EQ(entries[0].details,
              "original: box-shadow: none, color: red, margin-top: 1.5ex, padding-left: 0\n"
              "normalized: box-shadow: none, color: red, margin-top: 0.66em");
    EXPECT_EQ(entries[1].operation, "MAP");
    // For a MAP record this field holds the CSS property, whereas the NORMALIZE record holds the
    // style's selector text.
    EXPECT_EQ(entries[1].styleName, "color");
    EXPECT_EQ(entries[2].operation, "MAP");
    EXPECT_EQ(entries[2].styleName, "margin-top");

    // Nothing changed by normalisation: no record of it.
    StyleTracer quiet("/nonexistent-work-dir");
    // The same converter switches to a second tracer, so records of the first rule can't hide a
    // new one.
    conv.SetTracer(&quiet);
    (void)conv.ConvertRule(Rule("p{box-shadow:none}"));
    EXPECT_TRUE(quiet.Entries().empty());
}

// The row count is fixed on purpose: adding or removing a property means changing both numbers
// here.
TEST(CSSConverter, PropertyTable) {
    const auto table = cssToKFXPropertyTable();
    EXPECT_EQ(table.size(), 67u);
    std::set<std::string_view> names;
    for (const auto& row : table) {
        names.insert(row.css);
        // Comparing addresses shows that the lookup returns the very row of the table. It would
        // also fail for the second of two rows with the same name.
        EXPECT_EQ(cssToKFXProperty(row.css), &row);
        const bool special = row.conversion == cssConversion::Special || row.conversion == cssConversion::Shorthand;
        // Special and shorthand rows carry the marker symbol because their code picks the real
        // properties, and no other row may carry it. The other rows need a symbol that has a name
        // in the YJ table.
        EXPECT_EQ(row.kfx == SymbolSpecialHandling, special) << row.css;
        if (!special) {
            EXPECT_FALSE(YJName(row.kfx).empty()) << row.css;
        }
    }
    EXPECT_EQ(names.size(), 67u);
    // Background is converted all the same, as the shorthand cases show, but not through a row of
    // this table.
    EXPECT_EQ(cssToKFXProperty("background"), nullptr);
    EXPECT_EQ(cssToKFXProperty("display"), nullptr);
}

// A value with a unit but no text is still written, as 0px, while a wholly empty value gives an
// empty string. Numbers use the shortest form, which turns to an exponent for large and small
// ones: 1234567 is 1.234567e+06, but 100000 stays as it is.
TEST(CSSConverter, ValueTexts) {
    const struct {
        css::Value v;
        const char* want;
    } cases[] = {
        {Val("1.5em", 1.5, "em"), "1.5em"},
        {Val("", 0, "", "bold"), "bold"},
        {css::Value{}, ""},
        {Val("", 0, "px"), "0px"},
        {Val("", 0.66, "em"), "0.66em"},
        {Val("", 1234567), "1.234567e+06"},
        {Val("", 0.00001), "1e-05"},
        {Val("", 100000), "100000"},
    };
    for (const auto& c : cases) EXPECT_EQ(formatCSSValue(c.v), c.want);

    // Zero is dropped for single margins, paddings and font-size in any of these units, but kept
    // for the margin shorthand and for width, where it carries meaning. Auto has no number either,
    // yet must stay, or it could not become an alignment later. The 0rem row has only raw text, so
    // the zero has to be recognised from that.
    const struct {
        const char* name;
        css::Value v;
        bool drop;
    } zeros[] = {
        {"margin-top", CSSValue("0"), true},
        {"padding-left", CSSValue("0px"), true},
        {"font-size", CSSValue("0%"), true},
        {"margin", CSSValue("0"), false},
        {"width", CSSValue("0"), false},
        {"margin-top", CSSValue("auto"), false},
        {"margin-top", CSSValue("0.0em"), true},
        {"margin-top", Val("0rem"), true},
        {"margin-top", CSSValue("1px"), false},
    };
    for (const auto& z : zeros) EXPECT_EQ(shouldDropZeroValue(z.name, z.v), z.drop) << z.name << " " << z.v.Raw;
}
