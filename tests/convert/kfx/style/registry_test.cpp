// The style registry: registration and merging, inheritance, styles created on demand,
// the KFX enhancements, generated names and their signatures and usage bits.
#include <gtest/gtest.h>

#include "convert/kfx/model/numbers.h"
#include "convert/kfx/style/registry.h"
#include "convert/kfx/style/signature.h"
#include "convert/kfx/style/testing.h"

using namespace zevo::convert::kfx;
using namespace zevo::convert::kfx::model;
using namespace zevo::convert::kfx::style;
using namespace zevo::convert::kfx::style::testing;

namespace {

// Builds a set holding only a top margin in lh. Different numbers give different sets, which the
// tests use when they need a fresh generated name.
StructValue Margin(double top) { return StructValue().Set(SymMarginTop, Lh(top)); }

// StyleDef is filled by position: name, parent, properties, DescendantReplacement, Hidden. Both
// flags stay off here and an omitted parent is the empty string, so a test that needs a flag has
// to spell out the StyleDef itself.
StyleDef Def(std::string name, StructValue props, std::string parent = {}) {
    return StyleDef{std::move(name), std::move(parent), std::move(props), false, false};
}

// Turns a missing name into visible text, so a lookup that fails shows up as a failed comparison
// instead of a null dereference.
std::string Resolved(StyleRegistry& reg, const std::string& generated) {
    const StyleDef* d = reg.Find(generated);
    return d == nullptr ? "<missing>" : Describe(d->Properties);
}

}  // namespace

// The encoding is the key under which equal property sets are found again, so each kind carries
// its own prefix and any change of format also changes which sets share a name.
TEST(StyleSignature, EncodingOfEveryKind) {
    struct Case {
        Value v;
        const char* encoded;
    };
    // Decimal{15, -1} is 15 times ten to the power -1, hence 1.5. The struct sets its value (id
    // 307) before its unit (id 306) but is written in ascending id. Struct fields each end in a
    // comma, while list items are parted by spaces. The ";" inside a string is kept as it stands.
    const Case cases[] = {
        {Value(), "n"},
        {Value(SymBold), "sym:361"},
        {Value(SymbolByNameValue{"s1J"}), "symname:s1J"},
        {Value(-7), "i:-7"},
        {Value("a;b"), "s:a;b"},
        {Value(Decimal{15, -1}), "dec:1.5"},
        {Value(0.1), "f:0.1"},
        {Value(true), "b:1"},
        {Value(false), "b:0"},
        {Value(StructValue().Set(SymValue, 2).Set(SymUnit, SymUnitEm)), "{306:sym:308,307:i:2,}"},
        {Value(ListValue{SymTreatAsTitle, "x"}), "ListValue:[sym:760 s:x]"},
    };
    for (const auto& c : cases) EXPECT_EQ(encodeStyleValue(c.v), c.encoded);

    // Properties in ascending id, each closed by ";"; an empty set gives "".
    const StructValue props =
        StructValue().Set(SymMarginTop, 1).Set(SymFontSize, DimensionValue(1.5, SymUnitRem));
    // The margin (id 47) is set first and still comes after the font size (id 16), so the order of
    // the Set calls cannot split equal sets. The 1.5 reaches the signature as a decimal, not as a
    // float.
    EXPECT_EQ(styleSignature(props), "16={306:sym:505,307:dec:1.5,};47=i:1;");
    EXPECT_EQ(styleSignature(StructValue()), "");
    // Kinds are told apart: the integer 1, the float 1 and the decimal 1 are three sets.
    EXPECT_NE(styleSignature(StructValue().Set(SymMarginTop, 1)), styleSignature(StructValue().Set(SymMarginTop, 1.0)));
    EXPECT_NE(styleSignature(StructValue().Set(SymMarginTop, 1)),
              styleSignature(StructValue().Set(SymMarginTop, Decimal{1, 0})));
}

// Generated names are "s" plus a counter in base 36, with digits 0 to 9 and then A to Z. The
// default registry stands at 54, so the first new name is 55 = 1 * 36 + 19, and 19 is the digit J:
// s1J.
TEST(GeneratedNames, CountingAndSharing) {
    StyleRegistry reg = DefaultStyleRegistry();
    // An empty style name resolves to an empty name. It takes no number from the counter, as the
    // s1J below shows.
    EXPECT_EQ(reg.ResolveStyle("", styleUsageText), "");
    EXPECT_EQ(reg.Len(), 86u);
    EXPECT_EQ(reg.ResolvedCounter(), 54);

    // p and ol resolve to equal sets: one name, the second use only adds its bit.
    EXPECT_EQ(reg.ResolveStyle("p", styleUsageText), "s1J");
    EXPECT_EQ(reg.ResolveStyle("h1", styleUsageText), "s1K");
    EXPECT_EQ(reg.ResolveStyle("ol", styleUsageWrapper), "s1J");
    EXPECT_EQ(reg.Usage("s1J"), styleUsageText | styleUsageWrapper);
    EXPECT_EQ(Resolved(reg, "s1J"), "margin_top=0.833333lh margin_bottom=0.833333lh");
    // New generated styles are appended to the order. The second use of s1J came after s1K was
    // made and did not move it to the end.
    EXPECT_EQ(reg.Order().back(), "s1K");
    // Resolving a generated name again finds its own set.
    EXPECT_EQ(reg.ResolveStyle("s1J", styleUsageImage), "s1J");
    EXPECT_EQ(reg.Usage("s1J"), styleUsageText | styleUsageWrapper | styleUsageImage);
    // ResolveStyle marks nothing used.
    EXPECT_EQ(reg.UsedCount(), 0u);

    // After s1Z comes s20.
    std::string last;
    // Fifteen different margins, 10lh to 24lh, take the numbers 57 to 71, from s1L to s1Z (36 + 35
    // = 71). The next number, 72 = 2 * 36 + 0, carries into the first digit.
    for (int i = 0; i < 15; ++i) last = reg.RegisterResolved(Margin(10 + i), styleUsageText, false);
    EXPECT_EQ(last, "s1Z");
    EXPECT_EQ(reg.RegisterResolved(Margin(99), styleUsageText, false), "s20");
}

// Usage bits record how a name is used, while the used mark is kept apart from them.
// RegisterResolved and ResolveStyle build their lookup keys differently for inline uses, which
// decides when one property set ends up with two names.
TEST(GeneratedNames, UsageBitsAndInlineSignatures) {
    StyleRegistry reg;
    const StructValue props = Margin(1);
    const std::string text = reg.RegisterResolved(props, styleUsageText, false);
    // The same set with another usage finds the existing name. Its usage grows by the new bit and
    // keeps the old one.
    EXPECT_EQ(reg.RegisterResolved(props, styleUsageWrapper, false), text);
    EXPECT_EQ(reg.Usage(text), styleUsageText | styleUsageWrapper);
    // An inline-only use never shares a name with a block one.
    const std::string inl = reg.RegisterResolved(props, styleUsageInline, true);
    EXPECT_NE(inl, text);
    // The last argument of RegisterResolved sets the used mark. It was true only for the inline
    // call, so the block name stays unmarked although it has usage bits.
    EXPECT_TRUE(reg.IsUsed(inl));
    EXPECT_FALSE(reg.IsUsed(text));
    // The inline key is found again on a second inline use, and the block name with equal
    // properties is not picked instead.
    EXPECT_EQ(reg.RegisterResolved(props, styleUsageInline, false), inl);
    EXPECT_EQ(reg.Usage(inl), styleUsageInline);

    // A text use of a name already used inline leaves its bits; an image use adds its bit.
    StyleRegistry reg2;
    reg2.Register(Def("a", Margin(2)));
    // ResolveStyle looks up the plain set even for an inline use, so the inline and text uses
    // below meet in one name, where RegisterResolved above gave two.
    const std::string g = reg2.ResolveStyle("a", styleUsageInline);
    EXPECT_EQ(reg2.ResolveStyle("a", styleUsageText), g);
    EXPECT_EQ(reg2.Usage(g), styleUsageInline);
    EXPECT_EQ(reg2.ResolveStyle("a", styleUsageImage), g);
    EXPECT_EQ(reg2.Usage(g), styleUsageInline | styleUsageImage);

    // ResolveStyle signatures carry no prefix: an "inline:" name resolved again is
    // matched by its plain set, which is a second name for the same properties.
    const std::string again = reg.ResolveStyle(inl, styleUsageText);
    // The registry already holds this plain set under the name from the first RegisterResolved
    // call, so that name comes back and no third one is made.
    EXPECT_EQ(again, text);
    StyleRegistry reg3;
    const std::string only = reg3.RegisterResolved(Margin(3), styleUsageInline, false);
    // Here no block use has registered the plain set before, so the lookup finds nothing and a new
    // name is generated with the same content.
    const std::string plain = reg3.ResolveStyle(only, styleUsageWrapper);
    EXPECT_NE(plain, only);
    EXPECT_EQ(Resolved(reg3, plain), Resolved(reg3, only));
}

// Some properties are filtered out when a set gets its generated name. Each case registers a set
// in an empty registry and reads back what was kept.
TEST(GeneratedNames, WhatResolvedSetsLeaveOut) {
    struct Case {
        const char* what;
        StructValue props;
        const char* kept;
    };
    const ListValue title{SymTreatAsTitle};
    // The table element properties are left out here and read through GetTableElementProps
    // instead. A title hint drops the break properties and the bottom margin, but a title that is
    // both bold and left aligned keeps that margin; bold and centred is not enough. A table with
    // content bounds loses break_inside=avoid at 32em and keeps it at 31em, so the two widths
    // stand on either side of the limit.
    const Case cases[] = {
        {"automatic height", StructValue().Set(SymHeight, SymAuto).Set(SymWidth, Em(3)), "width=3em"},
        {"fixed height stays", StructValue().Set(SymHeight, Em(3)), "height=3em"},
        {"table element properties",
         StructValue()
             .Set(SymTableBorderCollapse, true)
             .Set(SymBorderSpacingHorizontal, Em(1))
             .Set(SymBorderSpacingVertical, Em(1))
             .Set(SymMarginTop, Lh(1)),
         "margin_top=1lh"},
        {"title breaks and bottom margin",
         StructValue()
             .Set(SymLayoutHints, title)
             .Set(SymBreakInside, SymAvoid)
             .Set(SymYjBreakBefore, SymAvoid)
             .Set(SymYjBreakAfter, SymAvoid)
             .Set(SymMarginBottom, Lh(1)),
         "layout_hints=[treat_as_title]"},
        {"left bold title keeps its bottom margin",
         StructValue()
             .Set(SymLayoutHints, title)
             .Set(SymTextAlignment, SymLeft)
             .Set(SymFontWeight, SymBold)
             .Set(SymMarginBottom, Lh(1)),
         "font_weight=bold text_alignment=left margin_bottom=1lh layout_hints=[treat_as_title]"},
        {"centred bold title loses it",
         StructValue()
             .Set(SymLayoutHints, title)
             .Set(SymTextAlignment, SymCenter)
             .Set(SymFontWeight, SymBold)
             .Set(SymMarginBottom, Lh(1)),
         "font_weight=bold text_alignment=center layout_hints=[treat_as_title]"},
        {"breaks stay without title hints", StructValue().Set(SymBreakInside, SymAvoid), "break_inside=avoid"},
        {"table of 32 em", StructValue().Set(SymWidth, Em(32)).Set(SymSizingBounds, SymContentBounds).Set(SymBreakInside, SymAvoid),
         "width=32em sizing_bounds=content_bounds"},
        {"table of 31 em", StructValue().Set(SymWidth, Em(31)).Set(SymSizingBounds, SymContentBounds).Set(SymBreakInside, SymAvoid),
         "width=31em break_inside=avoid sizing_bounds=content_bounds"},
    };
    for (const auto& c : cases) {
        StyleRegistry reg;
        // Taken before the call, so that filtering done in place on the caller's properties would
        // be noticed.
        const StructValue original = c.props;
        const std::string g = reg.RegisterResolved(c.props, styleUsageText, false);
        EXPECT_EQ(Resolved(reg, g), c.kept) << c.what;
        EXPECT_EQ(c.props, original) << c.what;  // the caller's map is not changed
    }
    // A named style with automatic height resolves without it too.
    StyleRegistry reg;
    // The filter works on the resolved copy. The named style must keep its height, since styles
    // that inherit from it are resolved from the held definition.
    reg.Register(Def("box", StructValue().Set(SymHeight, SymAuto).Set(SymWidth, Em(3))));
    EXPECT_EQ(Resolved(reg, reg.ResolveStyle("box", styleUsageWrapper)), "width=3em");
    EXPECT_TRUE(reg.Find("box")->Properties.HasKey(SymHeight));
}

// Registering a name that is already held merges into the held style. Properties combine one by
// one, an empty parent does not erase the old one, and flags can be switched on but not off.
TEST(StyleRegistration, MergingIntoAHeldName) {
    StyleRegistry reg;
    reg.Register(StyleDef{"a", "base", StructValue()
                                           .Set(SymMarginLeft, Em(1))
                                           .Set(SymMarginRight, Em(1))
                                           .Set(SymFontStyle, SymItalic),
                          true, true});
    reg.Register(Def("b", {}));
    // The second definition: empty parent, flags off; margins by the class-override rules.
    reg.Register(Def("a", StructValue().Set(SymMarginLeft, Em(2)).Set(SymMarginRight, Em(2))));
    // Looked up after the second registration of "a", so it shows the merged style. Its parent and
    // both flags come from the first definition, although the second had none of them.
    const StyleDef* a = reg.Find("a");
    EXPECT_EQ(a->Parent, "base");
    EXPECT_TRUE(a->Hidden);
    EXPECT_TRUE(a->DescendantReplacement);
    // A second margin_left replaces, a second margin_right of one unit adds.
    EXPECT_EQ(Describe(a->Properties), "font_style=italic margin_left=2em margin_right=3em");
    // A repeated registration neither adds a second entry nor moves the name, so "a" stays ahead
    // of "b".
    EXPECT_EQ(reg.Order(), (std::vector<std::string>{"a", "b"}));
    // A new parent replaces the old; Hidden set later also sticks.
    reg.Register(StyleDef{"b", "a", {}, false, true});
    // "b" now has a parent and is hidden. Registering it once more with an empty definition must
    // leave both as they are.
    reg.Register(Def("b", {}));
    EXPECT_EQ(reg.Find("b")->Parent, "a");
    EXPECT_TRUE(reg.IsHidden("b"));
    EXPECT_FALSE(reg.IsHidden("missing"));
    EXPECT_TRUE(reg.IsDescendantReplacement("a"));
    EXPECT_FALSE(reg.IsDescendantReplacement("b"));
}

// Exercises the merge of a single property in the inline context, without the rest of the
// registration path.
TEST(StyleRegistration, MergePropertyKeepsWhatCannotMerge) {
    StyleRegistry reg;
    StructValue dst = StructValue().Set(SymMarginTop, Em(1));
    // Both values use em, so they can be compared: 1em against 2em leaves 2em. The sum, which
    // margin_right gave for a class override above, would be 3em.
    reg.mergeProperty(dst, SymMarginTop, Em(2), mergeContextInline);
    EXPECT_EQ(Describe(dst), "margin_top=2em");
    reg.mergeProperty(dst, SymMarginTop, Em(1), mergeContextInline);  // the larger stays
    EXPECT_EQ(Describe(dst), "margin_top=2em");
    // The target has no font size yet, so there is nothing to merge with and the incoming value is
    // simply set.
    reg.mergeProperty(dst, SymFontSize, Em(1), mergeContextInline);
    EXPECT_EQ(Describe(dst), "font_size=1em margin_top=2em");
}

// Resolving walks from the style up through its parents and fills in only what is not set yet. The
// walk has to end on loops and on names that are not held.
TEST(StyleInheritance, ChainsLoopsAndGaps) {
    struct Case {
        const char* what;
        std::vector<StyleDef> defs;
        const char* resolve;
        const char* props;
    };
    // In the first case "c" brings margin_top=3lh and italic, "b" adds only the bold weight
    // because the margin is taken, and "a" adds only the bottom margin. In the loop, "a" takes the
    // bottom margin from "b", whose parent "a" has been visited already, so the walk stops there.
    // The unrelated "z" in the last case must not leak in when "gone" is not found.
    const Case cases[] = {
        {"nearer styles win",
         {Def("c", StructValue().Set(SymMarginTop, Lh(3)).Set(SymFontStyle, SymItalic), "b"),
          Def("b", StructValue().Set(SymMarginTop, Lh(2)).Set(SymFontWeight, SymBold), "a"),
          Def("a", StructValue().Set(SymMarginTop, Lh(1)).Set(SymMarginBottom, Lh(1)))},
         "c",
         "font_style=italic font_weight=bold margin_top=3lh margin_bottom=1lh"},
        {"a loop ends the walk",
         {Def("a", StructValue().Set(SymMarginTop, Lh(1)), "b"),
          Def("b", StructValue().Set(SymMarginTop, Lh(2)).Set(SymMarginBottom, Lh(2)), "a")},
         "a",
         "margin_top=1lh margin_bottom=2lh"},
        {"a style naming itself",
         {Def("a", StructValue().Set(SymMarginTop, Lh(1)), "a")},
         "a",
         "margin_top=1lh"},
        {"a missing ancestor ends the chain",
         {Def("a", StructValue().Set(SymMarginTop, Lh(1)), "gone"),
          Def("z", StructValue().Set(SymMarginBottom, Lh(9)))},
         "a",
         "margin_top=1lh"},
    };
    for (const auto& c : cases) {
        StyleRegistry reg;
        // Children are registered before their parents in these cases. A parent is looked up when
        // a style is resolved and need not exist when the child is registered.
        for (const auto& d : c.defs) reg.Register(d);
        const StyleDef r = reg.resolveInheritance(*reg.Find(c.resolve));
        EXPECT_EQ(Describe(r.Properties), c.props) << c.what;
        EXPECT_EQ(r.Name, c.resolve);
        // The result has its ancestors folded in, so it carries no parent that could be applied a
        // second time.
        EXPECT_EQ(r.Parent, "");
        EXPECT_FALSE(r.Hidden || r.DescendantReplacement);
    }
}

// A resolved result must not outlive a change to any style in its chain. Each step below alters
// the chain in another way and resolves the child again.
TEST(StyleInheritance, ResolutionFollowsLaterChanges) {
    StyleRegistry reg;
    reg.Register(Def("child", Margin(1), "parent"));
    // "parent" is not held yet, so this set has only the child's own margin.
    const std::string before = reg.ResolveStyle("child", styleUsageText);
    EXPECT_EQ(reg.ResolveStyle("child", styleUsageText), before);
    // The parent appears later: the chain now reaches it.
    reg.Register(Def("parent", StructValue().Set(SymFontWeight, SymBold)));
    // The set now holds the bold weight as well, so its signature differs and it needs a new name.
    // Getting the earlier name here would mean that a stale result was reused.
    const std::string withParent = reg.ResolveStyle("child", styleUsageText);
    EXPECT_NE(withParent, before);
    EXPECT_EQ(Resolved(reg, withParent), "font_weight=bold margin_top=1lh");
    // The parent is merged with more.
    reg.Register(Def("parent", StructValue().Set(SymFontStyle, SymItalic)));
    EXPECT_EQ(Resolved(reg, reg.ResolveStyle("child", styleUsageText)),
              "font_style=italic font_weight=bold margin_top=1lh");
    // The child is changed in place.
    reg.MutableStyle("child")->Properties.Delete(SymMarginTop);
    EXPECT_EQ(Resolved(reg, reg.ResolveStyle("child", styleUsageText)), "font_style=italic font_weight=bold");
    // Traced and untraced resolution agree.
    StyleTracer tracer("/nonexistent");
    reg.SetTracer(&tracer);
    EXPECT_EQ(Resolved(reg, reg.ResolveStyle("child", styleUsageText)), "font_style=italic font_weight=bold");
}

// A style that is asked for but not held is created, with a parent guessed from its name. An empty
// parent means that no guess was accepted.
TEST(StylesOnDemand, InferredParents) {
    struct Case {
        const char* name;
        std::vector<const char*> held;
        const char* parent;
    };
    // The suffixes -first, -next and -break are cut off and the rest becomes the parent if it is
    // held; -subtitle leads to "subtitle" instead. Nothing is inferred when the candidate is
    // missing or when only the suffix remains, even if a style with an empty name is held.
    // stanza-title-first and vignette-x-first get no parent although their bases are held, so
    // block wrappers do not pass their properties on.
    const Case cases[] = {
        {"section-title-header-first", {"section-title-header"}, "section-title-header"},
        {"para-next", {"para"}, "para"},
        {"para-break", {"para"}, "para"},
        {"para-first", {}, ""},
        {"-first", {""}, ""},
        {"stanza-title-first", {"stanza-title"}, ""},
        {"poem", {}, ""},
        {"vignette-x-first", {"vignette-x"}, ""},
        {"epigraph-subtitle", {"subtitle"}, "subtitle"},
        {"epigraph-subtitle", {}, ""},
        {"-subtitle", {"subtitle"}, ""},
    };
    for (const auto& c : cases) {
        StyleRegistry reg;
        for (const char* h : c.held) reg.Register(Def(h, Margin(1)));
        reg.EnsureBaseStyle(c.name);
        ASSERT_NE(reg.Find(c.name), nullptr) << c.name;
        EXPECT_EQ(reg.Find(c.name)->Parent, c.parent) << c.name;
    }
    // A created style resolves through its inferred parent.
    StyleRegistry reg;
    reg.Register(Def("section-title-header", StructValue().Set(SymFontWeight, SymBold)));
    // No EnsureBaseStyle call is needed before this: ResolveStyle creates the missing style
    // itself, and the bold weight can only have come from the inferred parent.
    const std::string g = reg.ResolveStyle("section-title-header-first", styleUsageText);
    EXPECT_EQ(Resolved(reg, g), "font_weight=bold");
    // A held name is left alone.
    reg.EnsureBaseStyle("section-title-header");
    EXPECT_EQ(Describe(reg.Find("section-title-header")->Properties), "font_weight=bold");
}

// The match is by whole name and case. "Cite" and "vignettes" fail, and so does
// "section-title-header" although "section-title" is a block name: it can therefore serve as an
// inferred parent in the test above.
TEST(StylesOnDemand, BlockStyleNames) {
    for (const char* n : {"cite", "poem", "image", "stanza", "section", "footnote", "vignette", "epigraph",
                          "emptyline", "main-body", "toc-title", "other-body", "poem-title", "annotation",
                          "body-title", "stanza-title", "chapter-title", "footnote-body", "section-title",
                          "footnote-title", "section-title-wrap-h2", "section-title-vig-h3", "vignette-end"})
        EXPECT_TRUE(isBlockStyleName(n)) << n;
    for (const char* n : {"p", "Cite", "section-title-header", "vignettes", "image-vignette", ""})
        EXPECT_FALSE(isBlockStyleName(n)) << n;
}

// The enhancements depend on the style's name and on the properties it already has. A case
// expecting an empty text means that no property is left.
TEST(KFXEnhancements, ByNameAndProperties) {
    struct Case {
        const char* name;
        StructValue props;
        const char* want;
    };
    // A heading loses its bottom margin and gets the title hint, but hints already present are
    // kept, as h2 with [bold] shows; h7 is no heading. A line height of 2lh survives the 1lh
    // default. The keep properties are always consumed: only a symbol counts, so the string
    // "avoid" yields nothing, an explicit yj_break_before wins, and break_inside=avoid makes the
    // converted break unnecessary. The link colour 0xFF0000FF is 4278190335 in decimal and moves
    // into both link states; "linkx" lacks the dash and keeps its colour.
    const Case cases[] = {
        // Title layout.
        {"chapter-title-header", {}, "layout_hints=[treat_as_title]"},
        {"h2", StructValue().Set(SymMarginBottom, Lh(1)).Set(SymLayoutHints, ListValue{SymBold}),
         "layout_hints=[bold]"},
        {"annotation-title", Margin(1).Set(SymMarginBottom, Lh(1)), "margin_top=1lh layout_hints=[treat_as_title]"},
        {"h7", StructValue().Set(SymMarginBottom, Lh(1)), "margin_bottom=1lh"},
        // Keeping titles together.
        {"poem-title", {}, "line_height=1lh break_inside=avoid"},
        {"section-title-wrap-h3", StructValue().Set(SymLineHeight, Lh(2)), "line_height=2lh break_inside=avoid"},
        {"footnote-title", {}, ""},
        {"toc-title", {}, "layout_hints=[treat_as_title]"},
        // Page breaks.
        {"x", StructValue().Set(SymKeepFirst, SymAlways), ""},
        {"x", StructValue().Set(SymKeepFirst, SymAvoid), "yj_break_before=avoid"},
        {"x", StructValue().Set(SymKeepFirst, "avoid"), ""},
        {"x", StructValue().Set(SymKeepFirst, SymAvoid).Set(SymYjBreakBefore, SymAuto), "yj_break_before=auto"},
        {"x", StructValue().Set(SymKeepLast, SymAlways), "yj_break_after=always"},
        {"x", StructValue().Set(SymKeepFirst, SymAvoid).Set(SymBreakInside, SymAvoid), "break_inside=avoid"},
        // Link colours.
        {"link-ext", StructValue().Set(SymTextColor, 0xFF0000FF),
         "link_visited_style={text_color=4278190335} link_unvisited_style={text_color=4278190335}"},
        {"linkx", StructValue().Set(SymTextColor, 1), "text_color=1"},
    };
    for (const auto& c : cases) {
        // The parent and both flags are set to something other than their defaults, so an
        // enhancement that rebuilt the style and dropped them would fail below.
        const StyleDef in{c.name, "parent", c.props, true, true};
        const StyleDef out = applyKFXEnhancements(c.name, in);
        EXPECT_EQ(Describe(out.Properties), c.want) << c.name << " " << Describe(c.props);
        EXPECT_EQ(out.Name, c.name);
        EXPECT_EQ(out.Parent, "parent");
        EXPECT_TRUE(out.DescendantReplacement && out.Hidden);
    }
    // Styles created on demand get them; a created poem title keeps its line height.
    StyleRegistry reg;
    reg.EnsureBaseStyle("chapter-title-header");
    reg.EnsureBaseStyle("poem-title");
    reg.EnsureBaseStyle("footnote-title");
    EXPECT_EQ(Describe(reg.Find("chapter-title-header")->Properties), "layout_hints=[treat_as_title]");
    EXPECT_EQ(Describe(reg.Find("poem-title")->Properties), "line_height=1lh break_inside=avoid");
    EXPECT_EQ(Describe(reg.Find("footnote-title")->Properties), "");
}

// Covers get a fixed style of their own, and table element properties are read from the "table"
// style with defaults for what it does not state.
TEST(SpecialStyles, CoverImageAndTableElement) {
    StyleRegistry reg = DefaultStyleRegistry();
    const std::string cover = reg.ResolveCoverImageStyle();
    EXPECT_EQ(cover, "s1J");
    EXPECT_EQ(Resolved(reg, cover), "font_size=1rem line_height=1lh");
    EXPECT_TRUE(reg.IsUsed(cover));
    // The cover style is marked used as soon as it is resolved, yet no usage bit is recorded for
    // it.
    EXPECT_EQ(reg.Usage(cover), 0);
    EXPECT_EQ(reg.ResolveCoverImageStyle(), cover);
    // The same set reached another way shares the name.
    EXPECT_EQ(reg.RegisterResolved(StructValue()
                                       .Set(SymLineHeight, DimensionValue(1, SymUnitLh))
                                       .Set(SymFontSize, DimensionValue(1, SymUnitRem)),
                                   styleUsageImage, false),
              cover);

    const TableElementProps t = reg.GetTableElementProps();
    EXPECT_TRUE(t.BorderCollapse);
    // Tells whether the table style states a collapse at all. The true value just above is then a
    // default and not something read from the style.
    EXPECT_FALSE(t.HasBorderCollapse);
    EXPECT_EQ(Describe(t.BorderSpacingH), "0.9pt");
    EXPECT_EQ(Describe(t.BorderSpacingV), "0.9pt");

    // Merges into the default "table" style. The spacings come back as they were given, with no
    // unit conversion: a dimension in px stays one, and a string stays a string, which Describe
    // prints in quotes.
    reg.Register(Def("table", StructValue()
                                  .Set(SymTableBorderCollapse, false)
                                  .Set(SymBorderSpacingHorizontal, DimensionValue(2, SymUnitPx))
                                  .Set(SymBorderSpacingVertical, "3px")));
    const TableElementProps css = reg.GetTableElementProps();
    EXPECT_FALSE(css.BorderCollapse);
    EXPECT_TRUE(css.HasBorderCollapse);
    EXPECT_EQ(Describe(css.BorderSpacingH), "2px");
    EXPECT_EQ(Describe(css.BorderSpacingV), "\"3px\"");

    // Without a table style one is created; a collapse that is no boolean only counts.
    StyleRegistry bare;
    EXPECT_TRUE(bare.GetTableElementProps().BorderCollapse);
    EXPECT_NE(bare.Find("table"), nullptr);
    bare.Register(Def("table", StructValue().Set(SymTableBorderCollapse, SymAuto)));
    // The symbol cannot be read as true or false, so the value falls back to true while the flag
    // below still reports that the property was given.
    EXPECT_TRUE(bare.GetTableElementProps().BorderCollapse);
    EXPECT_TRUE(bare.GetTableElementProps().HasBorderCollapse);
}

TEST(SpecialStyles, BodyFontExternalLinksAndPseudoContent) {
    StyleRegistry reg = DefaultStyleRegistry();
    reg.SetBodyFontFamily("Literata");
    EXPECT_EQ(reg.BodyFontFamily(), "Literata");
    // Link names are numbered from 0 in order of first appearance. The third call repeats the
    // first address and gets its name back, which is why only two fragments are built.
    EXPECT_EQ(reg.RegisterExternalLink("https://a.example/"), "aEXT0");
    EXPECT_EQ(reg.RegisterExternalLink("https://b.example/"), "aEXT1");
    EXPECT_EQ(reg.RegisterExternalLink("https://a.example/"), "aEXT0");
    EXPECT_EQ(reg.ExternalLinks().BuildFragments().size(), 2u);
    EXPECT_EQ(reg.FindPseudoContent("note"), nullptr);
    // Pseudo content is absent until it is filled, and the lookup before this line gives null.
    // emplace() starts an empty collection, so a second call would drop what was added.
    reg.PseudoContent().emplace()["note"].Before = "*";
    ASSERT_NE(reg.FindPseudoContent("note"), nullptr);
    EXPECT_EQ(reg.FindPseudoContent("note")->Before, "*");
    // A registry moves with everything it holds.
    StyleRegistry moved = std::move(reg);
    // Still the count of the default styles: the body font, the links and the pseudo content are
    // held beside the styles and add none.
    EXPECT_EQ(moved.Len(), 86u);
    // The numbering goes on from the two links registered before the move, so the link table came
    // along with its state.
    EXPECT_EQ(moved.RegisterExternalLink("https://c.example/"), "aEXT2");
    EXPECT_EQ(moved.FindPseudoContent("note")->Before, "*");
}
