// The built-in styles: their number, order, properties, parents and flags.
#include <gtest/gtest.h>

#include "convert/kfx/model/numbers.h"
#include "convert/kfx/style/registry.h"
#include "convert/kfx/style/testing.h"

using namespace zevo::convert::kfx;
using namespace zevo::convert::kfx::style;
using namespace zevo::convert::kfx::style::testing;

namespace {

// One expected style. The properties are held as the text that Describe prints, so names, order,
// units and rounding are checked in one comparison.
struct Builtin {
    const char* name;
    // Properties are separated by single spaces; an empty text stands for a style that is
    // registered but sets nothing, such as td.
    const char* props;
};

// Shared by p, ol and ul, which must print the same margins. A change for one of them needs its
// own text instead of an edit here.
constexpr const char* kBlock = "margin_top=0.833333lh margin_bottom=0.833333lh";
// Both cell containers print this text. It is used again below for the inherited properties, so an
// edit here changes both tests.
constexpr const char* kCell =
    "padding_top=0.416667lh padding_left=1.563percent padding_bottom=0.416667lh padding_right=1.563percent "
    "border_style=solid border_weight=0.45pt yj.vertical_align=center";
// The same wrapper properties are expected for heading levels 2 to 6; there is no such row for
// level 1.
constexpr const char* kWrap =
    "line_height=1lh margin_top=1.66667lh margin_bottom=0.833333lh break_inside=avoid yj_break_after=avoid";
// The size is in em, relative to the heading around it, whereas the plain sub and sup styles use
// rem.
constexpr const char* kHSub = "font_size=0.9em baseline_style=subscript";
constexpr const char* kHSup = "font_size=0.9em baseline_style=superscript";

// Every built-in style in registration order with its properties in ascending id.
const Builtin kBuiltins[] = {
    {"emptyline-spacer", "line_height=1lh"},
    {"p", kBlock},
    {"h1", "font_weight=bold font_size=1.5rem line_height=1.0101lh margin_top=0.558lh margin_bottom=0.558lh"},
    {"h2", "font_weight=bold font_size=1.5rem line_height=1.0101lh margin_top=0.692lh margin_bottom=0.692lh"},
    {"h3",
     "font_weight=bold font_size=1.17rem line_height=1.0101lh margin_top=0.833333lh margin_bottom=0.833333lh"},
    {"h4", "font_weight=bold font_size=1rem line_height=1.0101lh margin_top=1.108lh margin_bottom=1.108lh"},
    {"h5", "font_weight=bold font_size=0.83rem line_height=1.0101lh margin_top=1.392lh margin_bottom=1.392lh"},
    {"h6", "font_weight=bold font_size=0.67rem line_height=1.0101lh margin_top=1.942lh margin_bottom=1.942lh"},
    {"code", "font_family=\"monospace\""},
    {"pre", "font_family=\"monospace\" margin_top=0.833333lh margin_bottom=0.833333lh"},
    {"blockquote", "margin_top=0.833333lh margin_left=40px margin_bottom=0.833333lh margin_right=40px"},
    {"ol", kBlock},
    {"ul", kBlock},
    {"table",
     "text_indent=0percent line_height=1lh margin_top=0.833333lh width=32em min_width=100percent "
     "max_width=100percent sizing_bounds=content_bounds box_align=center"},
    {"td-container", kCell},
    {"th-container", kCell},
    {"td-text", "text_alignment=left"},
    {"td-text-center", "text_alignment=center"},
    {"td-text-right", "text_alignment=right"},
    {"td-text-justify", "text_alignment=justify"},
    {"th-text", "text_alignment=center"},
    {"th-text-center", "text_alignment=center"},
    {"th-text-left", "text_alignment=left"},
    {"th-text-right", "text_alignment=right"},
    {"th-text-justify", "text_alignment=justify"},
    {"td-text-left", "text_alignment=left"},
    {"th-image", "box_align=center"},
    {"th-image-center", "box_align=center"},
    {"th-image-left", "box_align=left"},
    {"th-image-right", "box_align=right"},
    {"td-image", "box_align=left"},
    {"td-image-center", "box_align=center"},
    {"td-image-left", "box_align=left"},
    {"td-image-right", "box_align=right"},
    {"th", "font_weight=bold"},
    {"td", ""},
    {"strong", "font_weight=bold"},
    {"b", "font_weight=bold"},
    {"em", "font_style=italic"},
    {"i", "font_style=italic"},
    {"u", "underline=solid"},
    {"s", "strikethrough=solid"},
    {"strike", "strikethrough=solid"},
    {"del", "strikethrough=solid"},
    {"sub", "font_size=0.75rem baseline_style=subscript"},
    {"sup", "font_size=0.75rem baseline_style=superscript"},
    {"h1--sub", kHSub},
    {"h1--sup", kHSup},
    {"h2--sub", kHSub},
    {"h2--sup", kHSup},
    {"h3--sub", kHSub},
    {"h3--sup", kHSup},
    {"h4--sub", kHSub},
    {"h4--sup", kHSup},
    {"h5--sub", kHSub},
    {"h5--sup", kHSup},
    {"h6--sub", kHSub},
    {"h6--sup", kHSup},
    {"small", "font_size=0.833333em"},
    {"h1--small", ""},
    {"h2--small", ""},
    {"h3--small", ""},
    {"h4--small", ""},
    {"h5--small", ""},
    {"h6--small", ""},
    {"emphasis", "font_style=italic"},
    {"strikethrough", "strikethrough=solid"},
    {"title-after-image", "margin_top=0.599999lh"},
    {"image", "text_alignment=center text_indent=0percent"},
    {"section-title-wrap-h2", kWrap},
    {"section-title-wrap-h3", kWrap},
    {"section-title-wrap-h4", kWrap},
    {"section-title-wrap-h5", kWrap},
    {"section-title-wrap-h6", kWrap},
    {"image-vignette", "margin_top=0.697917lh width=100percent sizing_bounds=content_bounds box_align=center"},
    {"section-title-wrap-h2--img.image-vignette", "margin_top=0.778125lh"},
    {"section-title-vig-h2--img.image-vignette", "margin_top=0.778125lh"},
    {"section-title-wrap-h3--img.image-vignette", "margin_top=0.9375lh"},
    {"section-title-vig-h3--img.image-vignette", "margin_top=0.9375lh"},
    {"section-title-wrap-h4--img.image-vignette", "margin_top=1.24688lh"},
    {"section-title-vig-h4--img.image-vignette", "margin_top=1.24688lh"},
    {"section-title-wrap-h5--img.image-vignette", "margin_top=1.56562lh"},
    {"section-title-vig-h5--img.image-vignette", "margin_top=1.56562lh"},
    {"section-title-wrap-h6--img.image-vignette", "margin_top=2.18438lh"},
    {"section-title-vig-h6--img.image-vignette", "margin_top=2.18438lh"},
    {"image-vignette-end",
     "margin_top=1.25lh margin_bottom=1.25lh width=100percent sizing_bounds=content_bounds box_align=center "
     "yj_break_before=avoid"},
};

}  // namespace

// Walks the expected table and the registry side by side. Position counts as well as content,
// because fragments are later written in registration order.
TEST(DefaultStyles, OrderPropertiesAndFlags) {
    const StyleRegistry reg = DefaultStyleRegistry();
    // Guards the table itself, so that a row dropped here together with a style dropped from the
    // registry does not go unnoticed.
    ASSERT_EQ(std::size(kBuiltins), 86u);
    // Has to be an assertion: the loop indexes Order() with the table's positions and would run
    // past its end if the registry were shorter.
    ASSERT_EQ(reg.Len(), std::size(kBuiltins));
    // Generated names continue from this counter. The first one in the fragment tests is s1J, and
    // 1J in base 36 is 36 + 19 = 55, one above 54. Another start value would rename every
    // generated style.
    EXPECT_EQ(reg.ResolvedCounter(), 54);
    EXPECT_EQ(reg.Tracer(), nullptr);
    EXPECT_EQ(reg.UsedCount(), 0u);
    EXPECT_FALSE(reg.ExternalLinks().Len());
    for (std::size_t i = 0; i < std::size(kBuiltins); ++i) {
        const std::string name = kBuiltins[i].name;
        // Adds the style's name to each failure in the loop, since most of the checks do not print
        // it themselves.
        SCOPED_TRACE(name);
        EXPECT_EQ(reg.Order()[i], name);
        const StyleDef* def = reg.Find(name);
        // Stops the test before the pointer is used below.
        ASSERT_NE(def, nullptr);
        EXPECT_EQ(Describe(def->Properties), kBuiltins[i].props);
        // Only the two cell containers have a parent, td and th. Every other built-in must have an
        // empty one.
        EXPECT_EQ(def->Parent, name == "td-container" ? "td" : name == "th-container" ? "th" : "");
        // These are the three names for which the table also holds variants under each heading,
        // from h1-- to h6--.
        EXPECT_EQ(def->DescendantReplacement, name == "sub" || name == "sup" || name == "small");
        EXPECT_FALSE(def->Hidden);
        // Find and the other lookups must not count as use, or each built-in would be written
        // whether or not the book needs it.
        EXPECT_EQ(reg.Usage(name), 0);
    }
}

// Covers the exact stored number, which the printed text alone could hide, and the independence of
// the property maps.
TEST(DefaultStyles, StoredDecimals) {
    const StyleRegistry reg = DefaultStyleRegistry();
    // Six significant digits: 0.599999 is kept as written, never rounded up to 0.6.
    const auto* top = reg.Find("title-after-image")->Properties.GetStruct(model::SymMarginTop);
    ASSERT_NE(top, nullptr);
    // Equality with a measure built from the same literal shows that the built-in went through the
    // same decimal conversion.
    EXPECT_EQ(*top, model::DimensionValue(0.599999, model::SymUnitLh));
    const auto m = model::measureParts(*top);
    ASSERT_TRUE(m);
    // The tolerance is far smaller than the 0.000001 between 0.599999 and 0.6, so a rounded value
    // fails here.
    EXPECT_NEAR(m->value, 0.599999, 1e-12);
    // Maps are the styles' own: changing one built-in leaves its twin alone.
    StyleRegistry mutableReg = DefaultStyleRegistry();
    // ol and ul start with equal properties. If they shared one map, deleting the margin from ol
    // would remove it from ul as well.
    mutableReg.MutableStyle("ol")->Properties.Delete(model::SymMarginTop);
    EXPECT_TRUE(mutableReg.Find("ul")->Properties.HasKey(model::SymMarginTop));
}

// resolveInheritance is called directly on stored definitions, so what is seen is the merge with
// the parent and nothing of the later normalisation.
TEST(DefaultStyles, ResolvedThroughParentsWithoutCSSAdjustments) {
    StyleRegistry reg = DefaultStyleRegistry();
    // th-container takes th's weight; td adds nothing to td-container.
    const auto th = reg.resolveInheritance(*reg.Find("th-container"));
    // The weight taken from th comes first because properties are printed in ascending id, not in
    // the order in which they were merged.
    EXPECT_EQ(Describe(th.Properties), std::string("font_weight=bold ") + kCell);
    // td has no properties of its own, so the result equals the container's own text.
    EXPECT_EQ(Describe(reg.resolveInheritance(*reg.Find("td-container")).Properties), kCell);
    // Without the book's CSS the headings keep their bottom margins and get no hints.
    EXPECT_TRUE(reg.Find("h1")->Properties.HasKey(model::SymMarginBottom));
    // In the fragment tests layout hints mark a title and change its line height, so a hint
    // present here would alter each h1.
    EXPECT_FALSE(reg.Find("h1")->Properties.HasKey(model::SymLayoutHints));
}
