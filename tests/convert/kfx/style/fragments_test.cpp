// The style fragments: which styles are written, in what order, and how their
// properties are normalised.
#include <gtest/gtest.h>

#include "convert/kfx/model/numbers.h"
#include "convert/kfx/style/registry.h"
#include "convert/kfx/style/testing.h"

using namespace zevo::convert::kfx;
using namespace zevo::convert::kfx::model;
using namespace zevo::convert::kfx::style;
using namespace zevo::convert::kfx::style::testing;

namespace {

// Builds the smallest content that refers to a style. The parameter is a general Value so that
// tests can pass a symbol, a name or a plain text as the reference.
StructValue Ref(Value style) { return StructValue().Set(SymStyle, std::move(style)); }

// The properties of the one fragment built for props used as given.
std::string Written(const StructValue& props, styleUsage usage, const std::string& bodyFont = {}) {
    // An empty registry without the built-ins, so that the style registered below is the only one
    // that could be written.
    StyleRegistry reg;
    reg.SetBodyFontFamily(bodyFont);
    const std::string g = reg.RegisterResolved(props, usage, false);
    // Only styles marked as used become fragments; without this call the result would have none.
    reg.MarkUsed(g);
    const auto frags = reg.BuildFragments();
    // Turns an unexpected number of fragments into a text that matches no row. It also keeps "no
    // fragment" apart from a fragment with no properties, which gives an empty text.
    if (frags.size() != 1) return "<" + std::to_string(frags.size()) + " fragments>";
    // Works on a copy, so the name can be removed without touching the fragment.
    StructValue v = *frags[0].Value.As<StructValue>();
    // The style name is generated, not part of the normalised properties, and would otherwise have
    // to appear in every row.
    v.Delete(SymStyleName);
    return Describe(v);
}

}  // namespace

// Each row registers one set of properties with a usage and compares what is written. The usage
// decides about the line height: text gets 1lh by default, inline styles get one only through the
// font size rule, and wrappers lose theirs unless break_inside is avoid.
TEST(StyleFragments, NormalisedProperties) {
    // This hint, together with centring and bold type, is what makes the header rows receive
    // 0.98232lh instead of the usual line height.
    const ListValue title{SymTreatAsTitle};
    struct Case {
        const char* what;
        StructValue props;
        styleUsage usage;
        const char* written;
    };
    // Spacings in lh are divided by the new line height: 1lh at 2lh gives 0.5lh. For small text
    // they are divided by the size: 0.5lh at 0.75rem gives 0.666667lh. Spacings in em stay as they
    // are, and a size or line height of zero, like a negative size, must not be used as a divisor.
    // The two header rows fix a difference in the last digit, 1.018lh against 1.01799lh, that
    // depends on whether a line height was given.
    const Case cases[] = {
        {"large text gets a line height, spacings rescaled by it",
         StructValue().Set(SymFontSize, Rem(1.5)).Set(SymMarginTop, Lh(1)), styleUsageText,
         "font_size=1.5rem line_height=1.0101lh margin_top=0.99lh"},
        {"its own line height in lh rescales",
         StructValue().Set(SymFontSize, Rem(1.5)).Set(SymLineHeight, Lh(2)).Set(SymMarginTop, Lh(1)), styleUsageText,
         "font_size=1.5rem line_height=2lh margin_top=0.5lh"},
        {"a line height in another unit is replaced",
         StructValue().Set(SymFontSize, Rem(2)).Set(SymLineHeight, Em(1.2)).Set(SymPaddingBottom, Lh(2)),
         styleUsageText, "font_size=2rem line_height=1.0101lh padding_bottom=1.98lh"},
        {"small text gets 1 lh, spacings rescaled by the size",
         StructValue().Set(SymFontSize, Rem(0.75)).Set(SymMarginBottom, Lh(0.5)).Set(SymMarginLeft, Em(1)),
         styleUsageText, "font_size=0.75rem line_height=1lh margin_left=1em margin_bottom=0.666667lh"},
        {"em sizes are written in rem",
         StructValue().Set(SymFontSize, Em(0.5)).Set(SymPaddingTop, Lh(1)), styleUsageText,
         "font_size=0.5rem line_height=1lh padding_top=2lh"},
        {"1 rem changes nothing", StructValue().Set(SymFontSize, Rem(1)).Set(SymMarginTop, Lh(1)), styleUsageText,
         "font_size=1rem line_height=1lh margin_top=1lh"},
        {"a size of 0 divides nothing", StructValue().Set(SymFontSize, Rem(0)).Set(SymMarginTop, Lh(1)),
         styleUsageText, "font_size=0rem line_height=1lh margin_top=1lh"},
        {"a negative size turns nothing round", StructValue().Set(SymFontSize, Rem(-0.5)).Set(SymMarginTop, Lh(1)),
         styleUsageText, "font_size=-0.5rem line_height=1lh margin_top=1lh"},
        {"a line height of 0 scales nothing",
         StructValue().Set(SymFontSize, Rem(1.5)).Set(SymLineHeight, Lh(0)).Set(SymMarginTop, Lh(1)),
         styleUsageText, "font_size=1.5rem line_height=0lh margin_top=1lh"},
        {"zero margins go, zero paddings stay",
         StructValue().Set(SymMarginLeft, Em(0)).Set(SymMarginTop, Lh(1e-12)).Set(SymPaddingLeft, Em(0)),
         styleUsageText, "line_height=1lh padding_left=0em"},
        {"centred bold header of 1.125 rem",
         StructValue()
             .Set(SymLayoutHints, title)
             .Set(SymFontSize, Rem(1.125))
             .Set(SymTextAlignment, SymCenter)
             .Set(SymFontWeight, SymBold)
             .Set(SymLineHeight, Lh(1))
             .Set(SymMarginTop, Lh(1)),
         styleUsageText,
         "font_weight=bold font_size=1.125rem text_alignment=center line_height=0.98232lh margin_top=1.018lh "
         "layout_hints=[treat_as_title]"},
        {"header without its own line height",
         StructValue()
             .Set(SymLayoutHints, title)
             .Set(SymFontSize, Rem(1.125))
             .Set(SymTextAlignment, SymCenter)
             .Set(SymFontWeight, SymBold)
             .Set(SymMarginTop, Lh(1)),
         styleUsageText,
         "font_weight=bold font_size=1.125rem text_alignment=center line_height=0.98232lh margin_top=1.01799lh "
         "layout_hints=[treat_as_title]"},
        {"left-aligned header is no section-title header",
         StructValue()
             .Set(SymLayoutHints, title)
             .Set(SymFontSize, Rem(1.125))
             .Set(SymTextAlignment, SymLeft)
             .Set(SymFontWeight, SymBold)
             .Set(SymLineHeight, Lh(1)),
         styleUsageText,
         "font_weight=bold font_size=1.125rem text_alignment=left line_height=1lh layout_hints=[treat_as_title]"},
        {"inline only: the size rule, no default line height",
         StructValue().Set(SymFontSize, Rem(0.75)).Set(SymFontWeight, SymBold), styleUsageInline,
         "font_weight=bold font_size=0.75rem line_height=1lh"},
        {"inline only, no size", StructValue().Set(SymFontWeight, SymBold), styleUsageInline, "font_weight=bold"},
        {"wrapper loses its line height", StructValue().Set(SymLineHeight, Lh(1)).Set(SymMarginTop, Lh(1)),
         styleUsageWrapper, "margin_top=1lh"},
        {"wrapper kept together keeps it",
         StructValue().Set(SymLineHeight, Lh(1)).Set(SymBreakInside, SymAvoid), styleUsageWrapper,
         "line_height=1lh break_inside=avoid"},
        {"image keeps it", StructValue().Set(SymLineHeight, Lh(1)), styleUsageImage, "line_height=1lh"},
        {"no usage: as a wrapper", StructValue().Set(SymLineHeight, Lh(1)), 0, ""},
        {"text and wrapper: as text", StructValue().Set(SymFontWeight, SymBold),
         styleUsage(styleUsageText | styleUsageWrapper), "font_weight=bold line_height=1lh"},
    };
    // The description is printed on failure, since the property lists of neighbouring rows look
    // much alike.
    for (const auto& c : cases) EXPECT_EQ(Written(c.props, c.usage), c.written) << c.what;
}

// A family equal to the body font is written as "default", and text without a family receives it
// too.
TEST(StyleFragments, BodyFontAsDefault) {
    const StructValue none;
    const StructValue nav = StructValue().Set(SymFontFamily, "nav-Literata");
    const StructValue other = StructValue().Set(SymFontFamily, "nav-Other");
    // The quotes around the body font's name do not count, so 'Literata' and Literata behave
    // alike.
    EXPECT_EQ(Written(none, styleUsageText, "'Literata'"), "font_family=\"default\" line_height=1lh");
    // The family is compared without its "nav-" prefix; "nav-Other" below differs from the body
    // font and is kept whole.
    EXPECT_EQ(Written(nav, styleUsageText, "Literata"), "font_family=\"default\" line_height=1lh");
    EXPECT_EQ(Written(other, styleUsageText, "Literata"), "font_family=\"nav-Other\" line_height=1lh");
    // Inline styles must not gain a family, since it would override the font of the text around
    // them. The style still produces a fragment, only an empty one.
    EXPECT_EQ(Written(none, styleUsageInline, "Literata"), "");
    EXPECT_EQ(Written(nav, styleUsageInline, "Literata"), "font_family=\"default\"");
    // With no body font set there is nothing to compare with, and the family is written unchanged.
    EXPECT_EQ(Written(nav, styleUsageText), "font_family=\"nav-Literata\" line_height=1lh");
}

// Shows that what is written depends on the references found in the content, while the order comes
// from the registry.
TEST(StyleFragments, UsedStylesInRegistrationOrder) {
    StyleRegistry reg = DefaultStyleRegistry();
    const std::string p = reg.ResolveStyle("p", styleUsageText);   // s1J
    const std::string h1 = reg.ResolveStyle("h1", styleUsageText);  // s1K
    // Resolved and thus registered, but not referred to by the content, so it must not be written.
    const std::string unused = reg.ResolveStyle("blockquote", styleUsageText);
    const std::string cover = reg.ResolveCoverImageStyle();  // marked used while generating
    // Clears the marks left by resolving the styles, so that those found by the scan below are the
    // only ones.
    reg.ResetUsed();

    // Content refers to h1 first, then p (by name), a built-in by symbol-free name, and
    // names the registry does not hold.
    const Value content = StructValue()
                              .Set(SymContentList, ListValue{Ref(SymbolByNameValue{h1}),
                                                             StructValue().Set(SymContentList,
                                                                               ListValue{Ref(SymbolByNameValue{p})})})
                              .Set(SymStyle, SymbolByNameValue{"td"})
                              .Set(SymSection, ListValue{Ref(SymbolByNameValue{"nowhere"}), Ref(SymbolByNameValue{""})});
    // Goes through nested lists and structs: the reference to p sits two content lists deep, and
    // the one to td lies on the outer struct.
    reg.scanValueForStyles(content);
    EXPECT_FALSE(reg.IsUsed(unused));
    EXPECT_FALSE(reg.IsUsed(cover));
    // An empty reference is skipped and must not be marked as a style with an empty name.
    EXPECT_FALSE(reg.IsUsed(""));
    const auto frags = reg.BuildFragments();
    // Three and not four: "nowhere" is referred to but not registered, and it is left out without
    // an error.
    ASSERT_EQ(frags.size(), 3u);
    // The content names h1 before p, yet td comes first as a built-in, followed by the generated
    // styles in the order in which they were resolved.
    EXPECT_EQ(frags[0].FIDName, "td");
    EXPECT_EQ(frags[1].FIDName, p);
    EXPECT_EQ(frags[2].FIDName, h1);
    for (const auto& f : frags) {
        EXPECT_EQ(f.FType, SymStyle);
        // The fragment is identified by its name; the numeric id stays 0. The same name is
        // repeated inside the value, and the two must agree.
        EXPECT_EQ(f.FID, KFXSymbol(0));
        const auto* v = f.Value.As<StructValue>();
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v->Get(SymStyleName), Value(SymbolByNameValue{f.FIDName.str()}));
    }
    // Fragments leave the stored styles alone.
    EXPECT_FALSE(reg.Find(h1)->Properties.HasKey(SymStyleName));
    // The style's own line height of 1.0101lh is kept and its margins are divided by it: 0.558 /
    // 1.0101 = 0.552421. The stored h1 still holds 0.558lh.
    EXPECT_EQ(Describe(frags[2].Value),
              "{font_weight=bold font_size=1.5rem line_height=1.0101lh margin_top=0.552421lh margin_bottom=0.552421lh "
              "style_name=<SymbolByNameValue>}");
}

// The registry is empty, so this also shows that scanning marks names without checking that such
// styles exist. That check belongs to the building of the fragments.
TEST(StyleFragments, ScanningValues) {
    StyleRegistry reg;
    reg.scanValueForStyles(Ref(SymBold));                   // a YJ symbol: its name
    reg.scanValueForStyles(Ref(KFXSymbol(900)));            // no name: "$900"
    reg.scanValueForStyles(Ref("text-is-no-style"));        // texts are not references
    // Lists directly inside lists are entered too, with no struct needed between them.
    reg.scanValueForStyles(ListValue{ListValue{Ref(SymbolByNameValue{"deep"})}});
    reg.scanValueForStyles(StringStruct().Set("$157", SymbolByNameValue{"hidden"}));  // not entered
    reg.scanValueForStyles(Value());
    EXPECT_TRUE(reg.IsUsed("bold"));
    EXPECT_TRUE(reg.IsUsed("$900"));
    EXPECT_TRUE(reg.IsUsed("deep"));
    EXPECT_FALSE(reg.IsUsed("text-is-no-style"));
    EXPECT_FALSE(reg.IsUsed("hidden"));
    // The total rules out further marks, including one from the empty value scanned last.
    EXPECT_EQ(reg.UsedCount(), 3u);
}
