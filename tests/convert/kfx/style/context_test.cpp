// The cascade context: derived positions and their margin origins, the cascade's
// precedence and composite names, em factors, inline and drop-cap deltas, root-margin
// removal, container margins, empty-line spacing and image styles. Registries are built
// by hand, style by style.
#include <gtest/gtest.h>

#include "convert/kfx/model/numbers.h"
#include "convert/kfx/style/context.h"
#include "convert/kfx/style/css_values.h"
#include "convert/kfx/style/registry.h"
#include "convert/kfx/style/testing.h"

using namespace zevo::convert::kfx;
using namespace zevo::convert::kfx::model;
using namespace zevo::convert::kfx::style;
using namespace zevo::convert::kfx::style::testing;

namespace {

void Add(StyleRegistry& reg, std::string name, StructValue props, bool descendantReplacement = false) {
    reg.Register(StyleDef{std::move(name), {}, std::move(props), descendantReplacement, false});
}

std::string Props(const StyleRegistry& reg, const std::string& generated) {
    const StyleDef* d = reg.Find(generated);
    return d == nullptr ? "<missing " + generated + ">" : Describe(d->Properties);
}

std::string Get(const StructValue& props, KFXSymbol k) {
    const Value* v = props.Find(k);
    return v == nullptr ? "absent" : Describe(*v);
}

std::string Contributors(const StyleContext& c, KFXSymbol side) {
    auto it = c.MarginOrigins().find(side);
    if (it == c.MarginOrigins().end()) return "none";
    std::string out = Describe(it->second.value) + " {";
    for (const auto& n : it->second.contributors) out += (out.back() == '{' ? "" : ",") + n;
    return out + "}";
}

}  // namespace

TEST(StyleContext, RootsAndScopes) {
    StyleRegistry reg;
    const StyleContext root = NewStyleContext(&reg);
    EXPECT_EQ(root.ScopePath(), "html > body");
    EXPECT_TRUE(root.Inherited().Empty());
    EXPECT_EQ(root.FontSizeAccumEm(), 1.0);
    EXPECT_EQ(newBareStyleContext(&reg).ScopePath(), "(root)");

    const StyleContext div = root.Push("div", " section\u2003 chapter ");
    EXPECT_EQ(div.ScopePath(), "html > body > div.section.chapter");
    EXPECT_EQ(div.StyleSpec("p", "first"), "p section chapter first");
    EXPECT_EQ(div.Push("", "x").ScopePath(), "html > body > div.section.chapter > *.x");

    // Deriving never changes the parent, nor an earlier sibling.
    const StyleContext a = div.Push("p", "a");
    const StyleContext b = div.Push("p", "b");
    EXPECT_EQ(div.Scopes().size(), 3u);
    EXPECT_EQ(a.Scopes().back().Classes, std::vector<std::string>{"a"});
    EXPECT_EQ(b.Scopes().back().Classes, std::vector<std::string>{"b"});

    // Without a registry nothing resolves.
    const StyleContext none = NewStyleContext(nullptr);
    EXPECT_TRUE(none.resolveProperties("p", "x").Empty());
    EXPECT_EQ(none.Resolve("p", ""), "");
    EXPECT_EQ(none.ResolveInlineDelta("strong"), "");
    EXPECT_EQ(none.ResolveDropcapLines("x"), std::nullopt);
    EXPECT_EQ(none.ExtractContainerMargins("div", "x"), (std::pair<double, double>{0, 0}));
    EXPECT_EQ(none.ResolveImageWithDimensions(ImageBlock, 10, 10, "image").first, "");
}

TEST(StyleContext, MarginOriginsOfBlocks) {
    StyleRegistry reg;
    Add(reg, "p", StructValue().Set(SymMarginLeft, Em(2)).Set(SymTextIndent, Em(1)));
    Add(reg, "cite", StructValue().Set(SymMarginLeft, Em(1)));
    Add(reg, "section", StructValue().Set(SymMarginLeft, Em(1)));
    Add(reg, "wide", StructValue().Set(SymMarginLeft, Pct(10)));
    const StyleContext bare = newBareStyleContext(&reg);

    // Push passes inheritable properties only; PushBlock also the side margins.
    const StyleContext pushed = bare.Push("p", "");
    EXPECT_EQ(Get(pushed.Inherited(), SymMarginLeft), "absent");
    EXPECT_EQ(Get(pushed.Inherited(), SymTextIndent), "1em");
    const StyleContext block = bare.PushBlock("p", "");
    EXPECT_EQ(Get(block.Inherited(), SymMarginLeft), "2em");
    EXPECT_EQ(Contributors(block, SymMarginLeft), "2em {p}");

    // Different styles add up; a style that already contributed restarts the side.
    const StyleContext inCite = bare.PushBlock("", "cite");
    const StyleContext sec = inCite.PushBlock("div", "section");
    EXPECT_EQ(Get(sec.Inherited(), SymMarginLeft), "2em");
    EXPECT_EQ(Contributors(sec, SymMarginLeft), "2em {cite,section}");
    const StyleContext again = sec.PushBlock("div", "section");
    EXPECT_EQ(Get(again.Inherited(), SymMarginLeft), "1em");
    EXPECT_EQ(Contributors(again, SymMarginLeft), "1em {cite,section}");
    EXPECT_EQ(Contributors(sec, SymMarginLeft), "2em {cite,section}");  // the parent's copy untouched

    // Units that do not add: the newer value wins.
    EXPECT_EQ(Get(inCite.PushBlock("", "wide").Inherited(), SymMarginLeft), "10percent");
}

TEST(StyleContext, WithoutRootHorizontalMargins) {
    struct Case {
        const char* name;
        Value body;
        Value block;
        const char* inherited;
        const char* origin;
    };
    const Case cases[] = {
        {"root and block in em", Em(1), Em(2), "2em", "2em {x}"},
        {"units do not subtract", Pct(5), Em(1), "1em", "1em {body,x}"},
        {"zero remainder", Em(1), Em(0), "absent", "0em {x}"},
        {"only the root", Em(1), Value(), "absent", "none"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StyleRegistry reg;
        Add(reg, "body", StructValue().Set(SymMarginLeft, c.body));
        if (!c.block.IsNull()) Add(reg, "x", StructValue().Set(SymMarginLeft, c.block));
        const StyleContext ctx = c.block.IsNull() ? NewStyleContext(&reg) : NewStyleContext(&reg).PushBlock("", "x");
        const StyleContext out = ctx.WithoutRootHorizontalMargins();
        EXPECT_EQ(Get(out.Inherited(), SymMarginLeft), c.inherited);
        EXPECT_EQ(Contributors(out, SymMarginLeft), c.origin);
        EXPECT_EQ(out.ScopePath(), ctx.ScopePath());
    }
}

TEST(StyleContext, CascadePrecedence) {
    // One property set by every layer: each later layer wins.
    StyleRegistry reg;
    const auto bg = [](int v) { return StructValue().Set(SymTextBackgroundColor, v); };
    Add(reg, "p", bg(1));
    Add(reg, "a", bg(2));
    Add(reg, "sec>p", bg(3));
    Add(reg, "sec--a", bg(4));
    Add(reg, "sec--p.a", bg(5));
    const StyleContext ctx = NewStyleContext(&reg).Push("div", "sec");
    struct Case {
        const char* tag;
        const char* classes;
        int want;
    };
    const Case cases[] = {
        {"p", "", 3},   // tag, then parent>child
        {"", "a", 4},   // class, then ancestor--descendant
        {"p", "a", 5},  // ancestor--tag.class comes last
        {"span", "b", -1},
    };
    for (const auto& c : cases) {
        const StructValue props = ctx.resolveProperties(c.tag, c.classes);
        EXPECT_EQ(Get(props, SymTextBackgroundColor), c.want < 0 ? "absent" : std::to_string(c.want))
            << c.tag << "." << c.classes;
    }
    // At the root no composite applies.
    EXPECT_EQ(Get(NewStyleContext(&reg).resolveProperties("p", "a"), SymTextBackgroundColor), "2");
}

TEST(StyleContext, TagDefaultsGiveWayInsideBlocks) {
    StyleRegistry reg;
    Add(reg, "body", StructValue().Set(SymFontSize, Rem(1)));
    Add(reg, "p", StructValue().Set(SymTextIndent, Em(1.5)).Set(SymFontSize, Rem(0.9)).Set(SymMarginLeft, Em(3)));
    Add(reg, "section", StructValue().Set(SymTextIndent, Em(0)).Set(SymMarginLeft, Em(1)));
    const StyleContext root = NewStyleContext(&reg);
    // At the root the tag style merges over what the position inherits.
    EXPECT_EQ(Describe(root.resolveProperties("p", "")), "font_size=0.9rem text_indent=1.5em margin_left=3em");
    // Inside a block that passes those properties on, they are kept, and the tag's side
    // margin gives way to the block's.
    const StyleContext sec = root.PushBlock("div", "section");
    EXPECT_EQ(Describe(sec.resolveProperties("p", "")), "font_size=1rem text_indent=0em margin_left=1em");
}

TEST(StyleContext, DescendantReplacement) {
    StyleRegistry reg;
    Add(reg, "sup", StructValue().Set(SymBaselineStyle, SymSuperscript).Set(SymFontSize, Rem(0.8)), true);
    Add(reg, "section--sup", StructValue().Set(SymBaselineStyle, SymSuperscript).Set(SymTextBackgroundColor, 7));
    Add(reg, "chapter--sup", StructValue().Set(SymTextBackgroundColor, 9));
    const StyleContext ctx = NewStyleContext(&reg).Push("div", "section").Push("div", "chapter");
    // The outermost matching scope's replacement stands in for sup, and is not applied
    // again as an ancestor-descendant style (nor is the inner chapter--sup).
    EXPECT_EQ(Describe(ctx.resolveProperties("", "sup")), "text_background_color=7 baseline_style=superscript");
    // Outside any such scope the plain style applies.
    EXPECT_EQ(Describe(NewStyleContext(&reg).resolveProperties("", "sup")), "font_size=0.8rem baseline_style=superscript");
}

TEST(StyleContext, SideMarginsOfOwnStylesAccumulate) {
    StyleRegistry reg;
    StyleTracer tracer("/nonexistent-trace-dir");
    reg.SetTracer(&tracer);
    Add(reg, "a", StructValue().Set(SymMarginLeft, Em(2)));
    Add(reg, "b", StructValue().Set(SymMarginLeft, Em(1)));
    Add(reg, "x--a", StructValue().Set(SymMarginLeft, Em(5)));
    Add(reg, "blk", StructValue().Set(SymMarginLeft, Em(0.5)));
    const StyleContext root = NewStyleContext(&reg);
    EXPECT_EQ(Get(root.resolveProperties("", "a b"), SymMarginLeft), "3em");
    // Plus what the position inherits; a class that already contributed through its
    // block is skipped.
    const StyleContext blk = root.PushBlock("", "blk");
    EXPECT_EQ(Get(blk.resolveProperties("", "a b"), SymMarginLeft), "3.5em");
    EXPECT_EQ(Get(blk.resolveProperties("", "blk a"), SymMarginLeft), "2.5em");
    // An ancestor-descendant style overrides instead.
    EXPECT_EQ(Get(root.Push("", "x").resolveProperties("", "a b"), SymMarginLeft), "5em");

    std::vector<std::string> margins;
    for (const auto& e : tracer.Entries())
        if (e.operation == "MARGIN") margins.push_back(e.styleName + " | " + e.details);
    ASSERT_GE(margins.size(), 5u);
    EXPECT_EQ(margins[0], "margin-left via a | action: set, incoming: decimal(2.)em, result: decimal(2.)em\n"
                          "  containers: html > body");
    EXPECT_EQ(margins[1], "margin-left via b | action: accumulate, existing: decimal(2.)em, incoming: decimal(1.)em, "
                          "result: decimal(3.)em\n  containers: html > body");
    const auto skip = std::find_if(margins.begin(), margins.end(),
                                   [](const std::string& m) { return m.find("action: skip") != std::string::npos; });
    ASSERT_NE(skip, margins.end());
    EXPECT_EQ(skip->substr(0, 22), "margin-left via blk | ");
}

TEST(StyleContext, EmFactorsCompound) {
    StyleRegistry reg;
    Add(reg, "big", StructValue().Set(SymFontSize, Em(1.2)));
    Add(reg, "big>big", StructValue().Set(SymFontSize, Rem(1)));
    Add(reg, "abs", StructValue().Set(SymFontSize, Rem(2)));
    const StyleContext root = NewStyleContext(&reg);
    const StyleContext twice = root.Push("div", "big").Push("div", "big");
    EXPECT_NEAR(twice.FontSizeAccumEm(), 1.44, 1e-12);
    // An em size resolved there, merged into a rem size: the compounded factor in rem.
    EXPECT_EQ(Get(twice.resolveProperties("", "big"), SymFontSize), "1.455rem");
    // A size that is not in em restarts the factor from the enclosing position.
    EXPECT_NEAR(twice.Push("", "abs").FontSizeAccumEm(), 1.44 * FontSizeMultiplier(Rem(2)), 1e-12);
    // Without any em step the rem size stays as merged.
    EXPECT_EQ(Get(root.resolveProperties("", "abs"), SymFontSize), "2rem");
}

TEST(StyleContext, InlineDeltas) {
    StyleRegistry reg;
    Add(reg, "body", StructValue().Set(SymFontSize, Rem(1)).Set(SymLineHeight, Lh(1.2)));
    Add(reg, "h2", StructValue().Set(SymFontSize, Rem(1.5)).Set(SymFontWeight, SymBold));
    Add(reg, "strong", StructValue().Set(SymFontWeight, SymBold));
    Add(reg, "small", StructValue().Set(SymFontSize, Rem(0.8)).Set(SymMarginLeft, Em(1)));
    Add(reg, "link-footnote", StructValue().Set(SymFontSize, Rem(0.7)));
    Add(reg, "sup", StructValue().Set(SymBaselineStyle, SymSuperscript));
    const StyleContext para = NewStyleContext(&reg).Push("p", "");

    // A run whose properties all equal the inherited ones has no style and registers none.
    const std::int64_t before = reg.ResolvedCounter();
    EXPECT_EQ(NewStyleContext(&reg).Push("h2", "").ResolveInlineDelta("strong"), "");
    EXPECT_EQ(reg.ResolvedCounter(), before);

    EXPECT_EQ(Props(reg, para.ResolveInlineDelta("strong")), "font_weight=bold");
    // A smaller size keeps the paragraph's absolute line spacing (1.2 x 1 / 0.8); margins
    // never reach an inline run.
    EXPECT_EQ(Props(reg, para.ResolveInlineDelta("small")), "font_size=0.8rem line_height=1.5lh");

    // Footnote references in a heading are sized from the heading: 0.9 of it, or 0.7
    // inside a superscript.
    const StyleContext heading = NewStyleContext(&reg).Push("h2", "");
    EXPECT_EQ(Props(reg, heading.ResolveInlineDelta("link-footnote")), "font_size=1.35rem line_height=1.33333lh");
    EXPECT_EQ(Props(reg, heading.ResolveInlineDelta("sup link-footnote")),
              "font_size=1.05rem line_height=1.71429lh baseline_style=superscript");
    // Outside a heading a superscript reference takes the superscript's size and spacing:
    // here the paragraph's, so only the baseline differs.
    EXPECT_EQ(Props(reg, para.ResolveInlineDelta("sup link-footnote")), "baseline_style=superscript");
    // Inline deltas are registered without being marked used.
    EXPECT_FALSE(reg.IsUsed(para.ResolveInlineDelta("strong")));
}

TEST(StyleContext, DropCaps) {
    StyleRegistry reg;
    const struct {
        const char* name;
        Value size;
        std::optional<int> lines;
    } cases[] = {
        {"d1", Em(3.4), 3},  {"d2", Em(2.5), 3},  {"d3", Em(0.4), 2},         {"d4", Em(14), 10},
        {"d5", Rem(4.6), 5}, {"d6", Pct(300), {}}, {"d7", DimensionValue(30, SymUnitPt), {}},
    };
    for (const auto& c : cases) {
        Add(reg, c.name, StructValue().Set(SymFontSize, c.size));
        EXPECT_EQ(NewStyleContext(&reg).ResolveDropcapLines(c.name), c.lines) << c.name;
    }
    EXPECT_EQ(NewStyleContext(&reg).ResolveDropcapLines("nosize"), std::nullopt);

    Add(reg, "body", StructValue().Set(SymTextColor, 5));
    Add(reg, "cap", StructValue()
                        .Set(SymFontSize, Em(3))
                        .Set(SymFloat, SymLeft)
                        .Set(SymMarginRight, Em(0.1))
                        .Set(SymFontWeight, SymBold)
                        .Set(SymTextColor, 5));
    const StyleContext root = NewStyleContext(&reg);
    EXPECT_EQ(Props(reg, root.ResolveDropcapGlyphDelta("cap")), "font_weight=bold");
    EXPECT_EQ(root.ResolveDropcapGlyphDelta("d1"), "");
}

TEST(StyleContext, PropsEqual) {
    const Value em1 = Em(1);
    const Value em1Scaled = StructValue().Set(SymValue, Decimal{10, -1}).Set(SymUnit, SymUnitEm);
    const Value rem1 = Rem(1);
    const Value sym = SymBold;
    const Value symValue = SymbolValue{SymBold};
    const Value one = 1, oneF = 1.0, text = "bold";
    EXPECT_TRUE(propsEqual(nullptr, nullptr));
    EXPECT_FALSE(propsEqual(&em1, nullptr));
    EXPECT_FALSE(propsEqual(nullptr, &em1));
    EXPECT_TRUE(propsEqual(&em1, &em1Scaled));
    EXPECT_FALSE(propsEqual(&em1, &rem1));
    EXPECT_TRUE(propsEqual(&sym, &symValue));
    EXPECT_FALSE(propsEqual(&sym, &text));
    EXPECT_FALSE(propsEqual(&one, &oneF));  // kinds differ
    EXPECT_TRUE(propsEqual(&one, &one));
}

TEST(StyleContext, ContainerMarginsAndEmptyLines) {
    StyleRegistry reg;
    Add(reg, "div", StructValue().Set(SymMarginLeft, Em(1)));
    Add(reg, "epigraph", StructValue().Set(SymMarginTop, Em(1.2)).Set(SymMarginBottom, Lh(0.5)));
    Add(reg, "pct", StructValue().Set(SymMarginTop, Pct(10)));
    // A plain overlay of the tag's and classes' own styles; the position plays no part.
    const StyleContext ctx = NewStyleContext(&reg).Push("div", "pct");
    EXPECT_EQ(ctx.ExtractContainerMargins("div", "epigraph"), (std::pair<double, double>{1, 0.5}));
    EXPECT_EQ(ctx.ExtractContainerMargins("div", "pct"), (std::pair<double, double>{0, 0}));
    EXPECT_EQ(ctx.ExtractContainerMargins("", "epigraph pct"), (std::pair<double, double>{0, 0.5}));
    ctx.ExtractContainerMargins("", "fresh");
    EXPECT_NE(reg.Find("fresh"), nullptr);  // classes are created on demand

    const struct {
        Value top;
        double want;
    } units[] = {
        {Em(1), 0.5},   {Rem(2), 1},  {Lh(1), 0.6},  {Pct(50), 0.3}, {DimensionValue(12, SymUnitPt), 0.5},
        {DimensionValue(16, SymUnitPx), 0.5}, {DimensionValue(1, SymUnitCm), 0.5}, {Em(0), 0.5}, {Value(), 0.5},
    };
    for (const auto& u : units) {
        StyleRegistry r;
        StructValue props;
        if (!u.top.IsNull()) props.Set(SymMarginTop, u.top);
        Add(r, "emptyline", props);
        EXPECT_DOUBLE_EQ(ctx.GetEmptyLineMargin("emptyline", &r), u.want) << Describe(u.top);
    }
    EXPECT_EQ(ctx.GetEmptyLineMargin("emptyline", &reg), 0);

    // The pending margin is shared by every position of one root, and replaced, not added.
    const StyleContext root = NewStyleContext(&reg);
    const StyleContext deep = root.Push("div", "x").PushBlock("p", "");
    root.AddEmptyLineMargin(0.3);
    deep.AddEmptyLineMargin(0.5);
    EXPECT_EQ(root.Push("", "y").ConsumePendingMargin(), 0.5);
    EXPECT_EQ(deep.ConsumePendingMargin(), 0);
    EXPECT_EQ(ctx.ConsumePendingMargin(), 0);  // another root
}

TEST(StyleContext, ImageStyles) {
    StyleRegistry reg;
    Add(reg, "image-inline", StructValue().Set(SymTextAlignment, SymCenter).Set(SymTextColor, 3));
    Add(reg, "x", StructValue().Set(SymMarginTop, Em(1)).Set(SymTextIndent, Em(2)).Set(SymWidth, Pct(80)));
    Add(reg, "cite", StructValue().Set(SymMarginTop, Em(1)).Set(SymMarginLeft, Em(2)));
    Add(reg, "centred", StructValue().Set(SymTextAlignment, SymCenter));
    const StyleContext root = NewStyleContext(&reg);

    const auto inlineImg = root.ResolveImageWithDimensions(ImageInline, 48, 32, "");
    EXPECT_FALSE(inlineImg.second);
    EXPECT_EQ(Props(reg, inlineImg.first), "text_color=3 baseline_style=center width=3em height=2em");
    EXPECT_EQ(Props(reg, root.ResolveImageWithDimensions(ImageInlineFixed, 48, 32, "").first),
              "text_color=3 baseline_style=center width=3rem height=2rem");

    struct Case {
        const char* blockStyle;
        const char* want;
    };
    const Case blocks[] = {
        {"image", "line_height=1lh width=50percent box_align=center"},
        {"x", "line_height=1lh margin_top=1em margin_left=2em width=50percent"},
        {"cite", "line_height=1lh margin_left=2em width=50percent"},
        {"cite image", "line_height=1lh margin_top=1em margin_left=2em width=50percent box_align=center"},
        {"centred", "line_height=1lh width=50percent box_align=center"},
    };
    for (const auto& c : blocks) {
        const auto [name, isFloat] = root.ResolveImageWithDimensions(ImageBlock, 256, 100, c.blockStyle);
        EXPECT_FALSE(isFloat);
        EXPECT_EQ(Props(reg, name), c.want) << c.blockStyle;
        EXPECT_TRUE(reg.IsUsed(name));
    }
    // An inherited left margin aligns the image in place of the block's text indent.
    Add(reg, "indented", StructValue().Set(SymMarginLeft, Em(4)));
    EXPECT_EQ(Props(reg, root.PushBlock("", "indented").ResolveImageWithDimensions(ImageBlock, 1024, 1, "x").first),
              "line_height=1lh margin_top=1em margin_left=4em width=100percent");

    // Through the cascade: what the position and classes resolve to, less the text layout.
    Add(reg, "img", StructValue().Set(SymMarginBottom, Lh(1)).Set(SymLineHeight, Lh(2)));
    EXPECT_EQ(Props(reg, root.Push("p", "").ResolveImage("centred")), "margin_bottom=1lh");

    // Fixed margins: a variant under the base's usage; an unknown name comes back as is.
    const std::string base = reg.ResolveStyle("x", styleUsageImage);
    const std::string fixed = ensureFixedBlockImageMargins(&reg, base, 2.6, 2.6);
    EXPECT_NE(fixed, base);
    EXPECT_EQ(Props(reg, fixed), "text_indent=2em margin_top=2.6lh margin_bottom=2.6lh width=80percent");
    EXPECT_EQ(reg.Usage(fixed), styleUsageImage);
    EXPECT_EQ(ensureFixedBlockImageMargins(&reg, "no-such-style", 2.6, 2.6), "no-such-style");
    EXPECT_EQ(ensureFixedBlockImageMargins(nullptr, base, 2.6, 2.6), base);
}

// A query asked again at the same position gives the answer the registry gives now:
// styles registered or merged in between count, and so does a generated style whose
// name an element uses as a class; a repeated answer still records its use.
TEST(StyleContext, RepeatedQueriesFollowTheRegistry) {
    StyleRegistry reg;
    Add(reg, "p", StructValue().Set(SymTextIndent, Em(1)));
    Add(reg, "bold", StructValue().Set(SymFontWeight, SymBold));
    const StyleContext root = NewStyleContext(&reg);
    const StyleContext sec = root.PushBlock("div", "section");
    const StyleContext para = sec.Push("p", "");

    const std::string first = sec.Resolve("p", "x");
    EXPECT_EQ(Props(reg, first), "text_indent=1em");
    EXPECT_EQ(sec.Resolve("p", "x"), first);
    reg.ResetUsed();
    EXPECT_EQ(sec.Resolve("p", "x"), first);
    EXPECT_TRUE(reg.IsUsed(first));
    EXPECT_EQ(para.ResolveInlineDelta("em"), "");

    Add(reg, "section--p", StructValue().Set(SymTextAlignment, SymCenter));  // a new composite
    EXPECT_EQ(Props(reg, sec.Resolve("p", "x")), "text_alignment=center text_indent=1em");
    Add(reg, "x", StructValue().Set(SymFontStyle, SymItalic));  // a new class style
    EXPECT_EQ(Get(sec.resolveProperties("p", "x"), SymFontStyle), "italic");
    Add(reg, "p", StructValue().Set(SymTextIndent, Em(2)));  // merged into a held style
    EXPECT_EQ(Get(sec.resolveProperties("p", "x"), SymTextIndent), "2em");
    Add(reg, "em", StructValue().Set(SymFontStyle, SymItalic));
    EXPECT_EQ(Props(reg, para.ResolveInlineDelta("em")), "font_style=italic");
    EXPECT_EQ(Props(reg, root.PushBlock("div", "section").Push("p", "").ResolveInlineDelta("em")),
              "font_style=italic");
    // A step taken again after a style it read changed reads it anew; the positions made
    // before keep their values.
    EXPECT_EQ(Get(root.PushBlock("div", "section").Inherited(), SymFontWeight), "absent");
    Add(reg, "section", StructValue().Set(SymFontWeight, SymBold));
    EXPECT_EQ(Get(root.PushBlock("div", "section").Inherited(), SymFontWeight), "bold");
    EXPECT_EQ(Get(root.PushBlock("div", "section").Push("p", "").Inherited(), SymFontWeight), "bold");
    EXPECT_EQ(Get(sec.Inherited(), SymFontWeight), "absent");

    // The next generated names: an element with the class of the second finds nothing
    // before that style exists, and the generated style after.
    const std::string next = "s" + toBase36(reg.ResolvedCounter() + 2);
    EXPECT_EQ(Get(root.resolveProperties("p", next), SymFontWeight), "absent");
    root.Resolve("p", next);
    EXPECT_EQ(root.Resolve("p", "bold"), next);
    EXPECT_EQ(Get(root.resolveProperties("p", next), SymFontWeight), "bold");
    EXPECT_EQ(root.Resolve("p", next), next);
}
