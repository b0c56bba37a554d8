// The values of style map rows: the named conversions and the fallback by value type,
// with the parsers of shadows, polygons, crop limits, page bleed, background positions
// and sizes, and their debug lines.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "convert/kfx/style/stylemap_values.h"
#include "convert/kfx/style/tables.h"
#include "convert/kfx/style/testing.h"
#include "utils/log/log.h"

using namespace zevo;
using namespace zevo::convert::kfx;
using namespace zevo::convert::kfx::model;
using namespace zevo::convert::kfx::style;
using namespace zevo::convert::kfx::style::testing;
namespace lg = zevo::utils::log;

namespace {

// One call of convertStyleMapProp with its expected outcome. The strings stand in the order of
// that function's parameters, and the tables below fill them by position, so a new field in the
// middle would shift every case.
struct Case {
    const char* prop;
    const char* css;         // the CSS value text ("" for none)
    const char* raw;         // the row's fixed value
    const char* unit;        // the row's unit
    const char* type;        // the row's value type
    const char* sourceAttr;  // the matched attribute
    std::string want;        // Describe of the properties; "" for none
};

// Turns both outcomes into one string: the described properties, or "" when the conversion gives
// nothing. The logger is optional and is handed through as it is.
std::string Convert(const Case& c, const lg::Logger* log = nullptr) {
    // Looks at the first character, so an empty text gives a default value and never reaches the
    // parser. That is the case of a row which has only its fixed value.
    const css::Value v = *c.css ? CSSValue(c.css) : css::Value{};
    auto props = convertStyleMapProp(c.prop, v, c.raw, c.unit, c.type, c.sourceAttr, log);
    if (props) {
        // A result without properties would be described as "" too and pass for no result, so a
        // present result must hold something.
        EXPECT_FALSE(props->Empty()) << c.prop;
    }
    return props ? Describe(*props) : "";
}

// Uses non-fatal checks, so one wrong case does not hide the ones after it; the message names the
// property, the CSS text and the fixed value.
void CheckAll(std::initializer_list<Case> cases) {
    for (const Case& c : cases) EXPECT_EQ(Convert(c), c.want) << c.prop << ": " << c.css << " / " << c.raw;
}

}  // namespace

// Lengths are taken in order as horizontal offset, vertical offset, blur and spread, and a fifth
// is dropped. Without a third length blur is left out, whereas a missing spread becomes 0px for
// "shadows" and does not appear for "text_shadows". A shadow without a colour is kept; one without
// offsets, such as "red", is not.
TEST(StyleMapValues, Shadows) {
    // Colours are numbers with an opaque top byte, then red, green and blue: red is 0xFFFF0000 =
    // 4294901760 and blue is 0xFF0000FF = 4278190335. The alpha of rgba(0,0,0,.5) is lost, as the
    // result is 0xFF000000 = 4278190080.
    CheckAll({
        {"shadows", "2px 3px 4px red", "", "special_unit", "composite", "box-shadow",
         "shadows=[{color=4294901760 horizontal_offset=2px vertical_offset=3px blur=4px spread=0px}]"},
        {"text_shadows", "2px 3px 4px red", "", "special_unit", "composite", "text-shadow",
         "text_shadows=[{color=4294901760 horizontal_offset=2px vertical_offset=3px blur=4px}]"},
        {"shadows", "0 0 5px rgba(0,0,0,.5), inset 1px 1px blue", "", "special_unit", "composite", "box-shadow",
         "shadows=[{color=4278190080 horizontal_offset=0px vertical_offset=0px blur=5px spread=0px} "
         "{color=4278190335 horizontal_offset=1px vertical_offset=1px spread=0px}]"},
        {"shadows", "1px 2px 3px 4px 5px", "", "special_unit", "composite", "box-shadow",
         "shadows=[{horizontal_offset=1px vertical_offset=2px blur=3px spread=4px}]"},
        {"shadows", "red", "", "special_unit", "composite", "box-shadow", ""},
        {"shadows", "", "", "special_unit", "composite", "box-shadow", ""},
    });
    // Commas inside brackets do not split, which keeps rgba(...) in one piece. An empty entry
    // between two commas is kept, but a comma at the end adds none.
    EXPECT_EQ(splitShadowEntries("a(1,2), b ,, c,"), (std::vector<std::string>{"a(1,2)", "b", "", "c"}));
    // A surplus closing bracket must not push the depth below zero, or the comma after it would no
    // longer split.
    EXPECT_EQ(splitShadowEntries("a)), b"), (std::vector<std::string>{"a))", "b"}));
}

// The second shadow fails in two steps that each leave a line: 2px is taken as the horizontal
// offset, "wobble" is no length or colour, and then the vertical offset is missing.
TEST(StyleMapValues, ShadowDebugLines) {
    auto sink = std::make_shared<lg::MemorySink>();
    const lg::Logger log({sink});
    (void)Convert({"shadows", "inset 1px 1px blue, 2px wobble", "", "", "composite", "box-shadow", ""}, &log);
    const auto entries = sink->Entries();
    // Fatal because the entries are read by index. The lines follow the shadows from left to
    // right, so the one about "inset" comes first.
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].message, "Shadow inset/outset ignored");
    EXPECT_EQ(lg::FieldText(entries[0], "value"), "inset 1px 1px blue,2px wobble");  // the value's raw text
    EXPECT_EQ(entries[1].message, "Shadow token unparsed");
    EXPECT_EQ(lg::FieldText(entries[1], "token"), "wobble");
    EXPECT_EQ(entries[2].message, "Shadow missing required offsets");
    // This line carries only the failing shadow, while the one about "inset" carries the text of
    // the whole list.
    EXPECT_EQ(lg::FieldText(entries[2], "value"), "2px wobble");
    // Without a logger nothing is written and the result is the same.
    EXPECT_EQ(Convert({"shadows", "inset 1px 1px blue", "", "", "composite", "box-shadow", ""}),
              "shadows=[{color=4278190335 horizontal_offset=1px vertical_offset=1px spread=0px}]");
}

// In a border path the first point follows a 0, each later point follows a 1, and a single 4 ends
// the list. Percentages become fractions, so 50% 100% is written as 1, 0.5, 1. The whole path is
// dropped when a coordinate has no percent sign, a point does not have two coordinates, there are
// no points, or the shape is not a polygon.
TEST(StyleMapValues, PathsCropsAndBleeds) {
    // Crop limits spread like CSS margins: one value serves all sides, two serve top with bottom
    // and left with right, and four run clockwise from the top, so "1% 2% 3% 4%" gives right 2 and
    // left 4. Three values are refused, as are negative and infinite ones and the 60% given for
    // top and bottom. For user margins each named side becomes -100 percent, and "left top" yields
    // the top first whatever the order in the text.
    CheckAll({
        {"yj.border_path", "polygon(0% 0%, 100% 0%, 50% 100%)", "", "special_unit", "kvg_path", "-amzn-shape-outside",
         "yj.border_path=[0f 0f 0f 1f 1f 0f 1f 0.5f 1f 4f]"},
        {"yj.border_path", "polygon(0% 0%, 100 0%)", "", "special_unit", "kvg_path", "-amzn-shape-outside", ""},
        {"yj.border_path", "polygon(0% 0% 5%)", "", "special_unit", "kvg_path", "-amzn-shape-outside", ""},
        {"yj.border_path", "polygon()", "", "special_unit", "kvg_path", "-amzn-shape-outside", ""},
        {"yj.border_path", "circle(50%)", "", "special_unit", "kvg_path", "-amzn-shape-outside", ""},
        {"yj.max_crop", "10%", "", "special_unit", "composite", "-amzn-max-crop-percentage",
         "yj.max_crop={top=10percent left=10percent bottom=10percent right=10percent}"},
        {"yj.max_crop", "10% 20%", "", "special_unit", "composite", "-amzn-max-crop-percentage",
         "yj.max_crop={top=10percent left=20percent bottom=10percent right=20percent}"},
        {"yj.max_crop", "1% 2% 3% 4%", "", "special_unit", "composite", "-amzn-max-crop-percentage",
         "yj.max_crop={top=1percent left=4percent bottom=3percent right=2percent}"},
        {"yj.max_crop", "60% 10%", "", "special_unit", "composite", "-amzn-max-crop-percentage", ""},
        {"yj.max_crop", "1% 2% 3%", "", "special_unit", "composite", "-amzn-max-crop-percentage", ""},
        {"yj.max_crop", "-1%", "", "special_unit", "composite", "-amzn-max-crop-percentage", ""},
        {"yj.max_crop", "inf%", "", "special_unit", "composite", "-amzn-max-crop-percentage", ""},
        {"yj.user_margin", "all", "", "special_unit", "composite", "-amzn-page-align",
         "yj.user_margin_top_percentage=-100percent yj.user_margin_bottom_percentage=-100percent "
         "yj.user_margin_left_percentage=-100percent yj.user_margin_right_percentage=-100percent"},
        {"yj.user_margin", "left top", "", "special_unit", "composite", "-amzn-page-align",
         "yj.user_margin_top_percentage=-100percent yj.user_margin_left_percentage=-100percent"},
        {"yj.user_margin", "none", "", "special_unit", "composite", "-amzn-page-align", ""},
    });
}

// A missing axis is filled in differently by source: the shorthand centres it, so "10px" gives a
// vertical 50 percent, while background-position-x or -y alone sets the other axis to 0 percent.
// One token that cannot be used, as in "10px auto", drops both axes.
TEST(StyleMapValues, BackgroundsAndRepeats) {
    // In sizes "auto" leaves its axis out, so "2em auto" equals "2em", and "auto auto" and "cover"
    // leave nothing to set. Repeat keywords become symbols with "_" for "-", except that plain
    // "repeat" becomes the symbol named background_repeat; an unknown keyword gives nothing.
    CheckAll({
        {"background_position", "top", "", "special_unit", "", "background-position",
         "background_positionx=50percent background_positiony=0percent"},
        {"background_position", "10px", "", "special_unit", "", "background-position",
         "background_positionx=10px background_positiony=50percent"},
        {"background_position", "left 20%", "", "special_unit", "", "background-position",
         "background_positionx=0percent background_positiony=20percent"},
        {"background_position", "10px auto", "", "special_unit", "", "background-position", ""},
        {"background_positionx", "right", "", "special_unit", "", "background-position-x",
         "background_positionx=100percent background_positiony=0percent"},
        {"background_positiony", "3em", "", "special_unit", "", "background-position-y",
         "background_positionx=0percent background_positiony=3em"},
        {"background_size", "auto 50%", "", "special_unit", "", "background-size", "background_sizey=50percent"},
        {"background_size", "2em auto", "", "special_unit", "", "background-size", "background_sizex=2em"},
        {"background_size", "2em", "", "special_unit", "", "background-size", "background_sizex=2em"},
        {"background_size", "cover", "", "special_unit", "", "background-size", ""},
        {"background_size", "auto auto", "", "special_unit", "", "background-size", ""},
        {"background_sizex", "12px", "", "px", "", "background-sizex", "background_sizex=12px"},
        {"background_repeat", "repeat-x", "", "special_unit", "string", "background-repeat",
         "background_repeat=repeat_x"},
        {"background_repeat", "no-repeat", "", "special_unit", "string", "background-repeat",
         "background_repeat=no_repeat"},
        {"background_repeat", "repeat", "", "special_unit", "string", "background-repeat",
         "background_repeat=background_repeat"},
        {"background_repeat", "wobbly", "", "special_unit", "string", "background-repeat", ""},
    });
}

TEST(StyleMapValues, LengthsAndKeywords) {
    // Keywords pass only when they are known: "auto" is kept as a margin, "wide" is dropped. Some
    // are renamed, as 600 to semi_bold and decimal to numeric. The shorthands margin and border
    // give nothing here. The source attribute can decide too: the same rotation is kept as text
    // from "transform" and dropped from "-webkit-transform", and a heading level without a source
    // attribute is dropped.
    CheckAll({
        {"line_height", "normal", "", "", "measure", "line-height", "line_height=1lh"},
        {"line_height", "1.5em", "", "", "measure", "line-height", "line_height=1.25lh"},
        {"line_height", "1.5", "", "", "measure", "line-height", "line_height=1.5lh"},
        {"line_height", "12pt", "", "pt", "measure", "line-height", "line_height=12pt"},
        {"line_height", "tall", "", "", "measure", "line-height", ""},
        {"margin_top", "1.2em", "", "em", "measure", "margin-top", "margin_top=1lh"},
        {"margin_left", "2em", "", "em", "measure", "margin-left", "margin_left=2em"},
        {"padding_bottom", "2.4em", "", "em", "measure", "padding-bottom", "padding_bottom=2lh"},
        {"margin_top", "0", "", "", "measure", "margin-top", ""},
        {"margin_top", "5%", "", "%", "measure", "margin-top", "margin_top=5percent"},
        {"margin_left", "auto", "", "", "string", "margin-left", "margin_left=auto"},
        {"margin_right", "wide", "", "", "string", "margin-right", ""},
        {"font_weight", "600", "", "", "string", "font-weight", "font_weight=semi_bold"},
        {"float", "snap-block", "", "", "string", "float", "float=snap_block"},
        {"box_align", "center", "", "", "string", "box-align", "box_align=center"},
        {"list_style", "decimal", "", "", "string", "list-style-type", "list_style=numeric"},
        {"language", "", "ru-RU", "special_unit", "string", "lang", "language=\"ru-RU\""},
        {"table_border_collapse", "", "false", "", "bool", "", "table_border_collapse=false"},
        {"text_background_opacity", "0.5", "", "", "decimal", "", "text_background_opacity=0.5f"},
        {"yj.semantics.heading_level", "", "1", "special_unit", "int", "", ""},
        {"margin", "1em", "", "em", "measure", "margin", ""},
        {"border", "1px", "", "px", "measure", "border", ""},
        {"transform", "rotate(90deg)", "", "special_unit", "decimal", "-webkit-transform", ""},
        {"transform", "rotate(90deg)", "", "special_unit", "decimal", "transform", "transform=\"rotate(90deg)\""},
    });
}

// Decorations know two outcomes here, none and solid. "none" is matched without regard to case,
// and with neither a CSS value nor a fixed one the result is solid.
TEST(StyleMapValues, DecorationColoursWidowsOrphans) {
    // Colours use the same packing as in shadows, so #00ff00 is 0xFF00FF00 = 4278255360. Widows
    // and orphans share one property, and only the source attribute, in either case, tells whether
    // the count goes to "last" or to "first"; another attribute or a text that is no number gives
    // nothing.
    CheckAll({
        {"underline", "none", "none", "", "string", "text-decoration", "underline=none"},
        {"underline", "underline", "solid", "", "string", "text-decoration", "underline=solid"},
        {"strikethrough", "NONE", "", "", "string", "text-decoration", "strikethrough=none"},
        {"overline", "", "", "", "string", "", "overline=solid"},
        {"text_color", "#00ff00", "", "color_unit", "int", "color", "text_color=4278255360"},
        {"border_color_top", "red", "", "color_unit", "int", "border-top-color", "border_color_top=4294901760"},
        {"fill_color", "notacolour", "", "special_unit", "int", "background-color", ""},
        {"keep_lines_together", "2", "", "special_unit", "composite", "widows", "keep_lines_together={last=2}"},
        {"keep_lines_together", "3", "", "special_unit", "composite", "ORPHANS", "keep_lines_together={first=3}"},
        {"keep_lines_together", "x", "", "special_unit", "composite", "widows", ""},
        {"keep_lines_together", "2", "", "special_unit", "composite", "lines", ""},
    });
}

// These properties are decided by the row's value type. An int drops its fraction, so 2.9 becomes
// 2, and a text that is no number gives nothing. For a bool the fixed text beats the CSS text:
// "hidden" with a fixed "false" gives false. A property name that is not known gives nothing, even
// with a valid length.
TEST(StyleMapValues, FallbackByValueType) {
    // The unit vw is not accepted, so 1.5vw gives nothing by itself, but the row's fixed 2 with px
    // then takes its place. Texts that match no symbol stay texts, and the font name arrives here
    // in lower case.
    CheckAll({
        // int: a colour for color_unit, the fixed value's colour, else numbers.
        {"outline_color", "blue", "", "color_unit", "int", "outline-color", "outline_color=4278190335"},
        {"outline_color", "", "grey", "color_unit", "int", "", "outline_color=4286611584"},
        {"list_start_offset", "3", "", "special_unit", "int", "start", "list_start_offset=3"},
        {"table_row_span", "2.9", "", "special_unit", "int", "rowspan", "table_row_span=2"},
        {"table_row_span", "", "4", "special_unit", "int", "", "table_row_span=4"},
        {"table_row_span", "many", "", "special_unit", "int", "rowspan", ""},
        // bool: the fixed text first.
        {"nobreak", "nowrap", "true", "", "bool", "white-space", "nobreak=true"},
        {"clip", "hidden", "TRUE", "", "bool", "overflow", "clip=true"},
        {"visibility", "hidden", "false", "", "bool", "visibility", "visibility=false"},
        // measure: the CSS value, else the fixed value with its unit.
        {"width", "50%", "", "percent", "measure", "width", "width=50percent"},
        {"width", "1.5vw", "", "", "measure", "width", ""},
        {"width", "1.5vw", "2", "px", "measure", "width", "width=2px"},
        // composite: the raw text.
        {"text_indent", "2em", "", "special_unit", "composite", "", "text_indent=\"2em\""},
        {"link_unvisited_style", "x y", "", "special_unit", "composite", "", "link_unvisited_style=\"x y\""},
        // other types: a symbol by name (with "-" as "_"), else the text.
        {"word_break", "break-all", "break_all", "", "string", "word-break", "word_break=break_all"},
        {"font_family", "Georgia", "", "special_unit", "string", "font-family", "font_family=\"georgia\""},
        {"fill_opacity", "0.5", "", "special_unit", "decimal", "opacity", "fill_opacity=\"0.5\""},
        {"no_such_property", "1px", "", "px", "measure", "x", ""},
    });
}

TEST(StyleMapValues, Parsers) {
    // Blanks, tabs and commas are one kind of separator and a run of them counts once, so no empty
    // tokens appear, unlike in the splitting of shadows.
    EXPECT_EQ(splitStyleTokens(" a,b  c\t,d "), (std::vector<std::string>{"a", "b", "c", "d"}));
    // The result stays in percent, 12.5 and not 0.125; the polygon parser below returns the
    // fraction instead.
    EXPECT_EQ(parsePercent(" 12.5% "), 12.5);
    // Only one percent sign is taken off, and the rest must be a number.
    EXPECT_EQ(parsePercent("12%%"), std::nullopt);
    // The number parser may read "nan", but only finite values are let through.
    EXPECT_EQ(parsePercent("nan"), std::nullopt);
    EXPECT_EQ(parsePolygonPercent("50%"), 0.5);
    EXPECT_EQ(parsePolygonPercent("%"), std::nullopt);
    // A polygon coordinate needs its sign, which is why a plain 100 spoils the path in the test
    // above.
    EXPECT_EQ(parsePolygonPercent("50"), std::nullopt);
    EXPECT_EQ(positionKeywordPercent("CENTER"), 50.0);
    EXPECT_EQ(positionKeywordPercent("middle"), std::nullopt);
    // "auto" and blank tokens are no measure, which is how an axis of a background size comes to
    // be left out.
    EXPECT_FALSE(parseDimensionToken("AUTO"));
    EXPECT_FALSE(parseDimensionToken("  "));
    // The number is read from the keyword when the value has no text or unit of its own.
    EXPECT_EQ(parseIntValue(Val("", 0, "", "12"), ""), 12);
    // Only an empty CSS value lets the fixed value in.
    EXPECT_EQ(parseIntValue(Val(""), "7"), 7);
    // A keyword that is present but is no whole number ends the conversion; the fixed 7 does not
    // replace it.
    EXPECT_EQ(parseIntValue(Val("", 0, "", "1.5"), "7"), std::nullopt);
    // As a measure "auto" is nothing. The margin cases above that keep it have the value type
    // "string".
    EXPECT_EQ(convertStyleMapDimension(SymMarginTop, Val("", 0, "", "auto")), std::nullopt);
}
