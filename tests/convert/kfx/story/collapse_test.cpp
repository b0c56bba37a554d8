// Vertical-margin collapsing at Build: the combination rule, capture from resolved
// styles, the container tree, the per-container rules (siblings, first and last
// children, stanzas, title blocks, empty lines, float images, drop-cap pairs), style
// variants and their traces.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "convert/kfx/model/numbers.h"
#include "convert/kfx/model/readers.h"
#include "convert/kfx/story/builder.h"
#include "convert/kfx/story/collapse.h"
#include "convert/kfx/style/registry.h"
#include "convert/kfx/style/tracer.h"

using namespace zevo;
using namespace zevo::convert::kfx;
using namespace zevo::convert::kfx::model;
using namespace zevo::convert::kfx::story;
using zevo::convert::kfx::style::StyleDef;
using zevo::convert::kfx::style::StyleRegistry;
using zevo::convert::kfx::style::StyleTracer;

namespace {

using M = std::optional<double>;
// Absent differs from 0 in the expected values: collapsing yields this instead of a zero margin.
constexpr M none = std::nullopt;

// A style named after its margins ("m1/-"), in lh unless another unit is given.
std::string Style(StyleRegistry& reg, M mt, M mb, KFXSymbol unit = SymUnitLh) {
    // An absent margin is written "-" and the unit's name is appended for anything but lh, so 1 lh
    // and 1 em get two different style names.
    auto part = [](M m) { return m ? fmt::format("{}", *m) : std::string("-"); };
    std::string name = "m" + part(mt) + "/" + part(mb) + (unit == SymUnitLh ? "" : Name(unit));
    StructValue props;
    // A missing margin leaves its property out instead of setting 0, so the style says nothing
    // about that side.
    if (mt) props.Set(SymMarginTop, DimensionValue(*mt, unit));
    if (mb) props.Set(SymMarginBottom, DimensionValue(*mb, unit));
    // Cases that ask twice for the same margins register the same name again with equal contents,
    // as the stanza loops do with "m-/0.3".
    reg.Register(StyleDef{name, {}, std::move(props), false, false});
    return name;
}

// Tells three states apart: "-" when the property is missing, "?" when its value holds no measure,
// and the number otherwise. A bare number means lh, any other unit is appended, so 1 em shows as
// "1em" and cannot pass for 1 lh.
std::string ShowMargin(const StructValue& props, KFXSymbol sym) {
    const Value* v = props.Find(sym);
    if (v == nullptr) return "-";
    auto m = measureParts(*v);
    if (!m) return "?";
    return m->unit == SymUnitLh ? fmt::format("{}", m->value) : fmt::format("{}{}", m->value, Name(m->unit));
}

// Works on the properties after inheritance, so a margin that a style gets from its parent shows
// up as well. A name the registry does not know gives "?".
std::string ShowStyle(const StyleRegistry& reg, const std::string& name) {
    const StyleDef* def = reg.Find(name);
    if (def == nullptr) return "?";
    const StructValue props = reg.resolveInheritance(*def).Properties;
    return ShowMargin(props, SymMarginTop) + "/" + ShowMargin(props, SymMarginBottom);
}

// The final margins of every entry: "mt/mb", a wrapper as "W mt/mb(children)".
template <typename Entries>
std::string Show(const StyleRegistry& reg, const Entries& entries) {
    std::string out;
    for (const auto& e : entries) {
        if (!out.empty()) out += ' ';
        // What makes an entry a wrapper here is that it has children; a block without any would
        // print like a plain entry.
        if (e.childRefs.empty()) {
            out += ShowStyle(reg, e.Style);
            continue;
        }
        // Recurses with the same registry. This is why the function is a template: it takes the
        // builder's entry list as well as the child list of a wrapper.
        out += "W" + ShowStyle(reg, e.Style) + "(" + Show(reg, e.childRefs) + ")";
    }
    return out;
}

// Chunk name and offset are the same for all texts, since the cases look at styles alone. The
// returned EID lets a test find the paragraph again in the tree and in the traces.
std::int64_t Text(StorylineBuilder& sb, const std::string& style) {
    return sb.AddContent(SymText, "content_1", 0, "", style);
}

// Opens a container that has margins but no entry of its own, so Show cannot print it. Its margins
// become visible only once they have reached a neighbouring or contained entry. The caller has to
// close it with ExitContainer.
void Section(StorylineBuilder& sb, double mt, double mb) {
    sb.EnterContainer(ContainerSection, 0);
    sb.SetContainerMargins(mt, mb);
}

}  // namespace

TEST(MarginCollapse, CombinationRule) {
    // Two positive margins give the larger one, two negative ones the more negative, and mixed
    // signs their sum: -0.5 and 1 make 0.5. A result of zero, or one as tiny as 1e-10, becomes
    // absent.
    const struct {
        double a, b;
        M want;
    } cases[] = {
        {1, 0.5, 1}, {0.5, 1, 1}, {-0.5, 1, 0.5}, {-0.5, -1, -1}, {0.5, -0.5, none}, {0, 0, none}, {1e-10, 0, none},
    };
    for (const auto& c : cases) EXPECT_EQ(collapseMarginPair(c.a, c.b), c.want) << c.a << " " << c.b;
    // The cut-off for "absent" works on the magnitude, so a tiny negative value vanishes too: 1e-9
    // is gone, while 2e-9 is still kept.
    EXPECT_EQ(marginOrAbsent(-1e-9), none);
    EXPECT_EQ(marginOrAbsent(2e-9), 2e-9);

    // Only a measure in lh counts as a margin.
    const StructValue props = StructValue()
                                  .Set(SymMarginTop, DimensionValue(1, SymUnitEm))
                                  .Set(SymMarginBottom, DimensionValue(0.25, SymUnitLh))
                                  .Set(SymMarginLeft, DimensionValue(0, SymUnitLh))
                                  .SetInt(SymMarginRight, 3);
    EXPECT_EQ(extractMarginPtr(props, SymMarginTop), none);
    EXPECT_EQ(extractMarginPtr(props, SymMarginBottom), 0.25);
    // A zero in lh reads as absent, so after extraction an explicit 0 and a missing margin are the
    // same.
    EXPECT_EQ(extractMarginPtr(props, SymMarginLeft), none);
    // A plain integer has no unit and therefore is not taken for 3 lh.
    EXPECT_EQ(extractMarginPtr(props, SymMarginRight), none);
}

// Each case fills a storyline, builds it and compares the printed margins of the whole entry list.
// A margin that lands on the wrong entry, or stays on two at once, therefore fails the case.
TEST(MarginCollapse, Rules) {
    using Fill = std::function<void(StorylineBuilder&, StyleRegistry&)>;
    const struct {
        const char* name;
        Fill fill;
        const char* want;
    } cases[] = {
        {"siblings: the larger margin goes to the second", [](StorylineBuilder& sb, StyleRegistry& r) {
             Text(sb, Style(r, none, 1));
             Text(sb, Style(r, 0.5, none));
         }, "-/- 1/-"},
        {"negative and positive add up", [](StorylineBuilder& sb, StyleRegistry& r) {
             // Sum of -0.5 and 1: the second text gets 0.5 and the first loses its bottom margin.
             Text(sb, Style(r, none, -0.5));
             Text(sb, Style(r, 1, none));
         }, "-/- 0.5/-"},
        {"two negatives give the more negative", [](StorylineBuilder& sb, StyleRegistry& r) {
             Text(sb, Style(r, none, -0.5));
             Text(sb, Style(r, -1, none));
         }, "-/- -1/-"},
        {"opposite margins cancel", [](StorylineBuilder& sb, StyleRegistry& r) {
             // 0.5 and -0.5 add up to zero, which is stored as absent on both sides.
             Text(sb, Style(r, none, 0.5));
             Text(sb, Style(r, -0.5, none));
         }, "-/- -/-"},
        {"no top margin below: the bottom margin stays", [](StorylineBuilder& sb, StyleRegistry& r) {
             // Contrast with the first case: the margin moves to the lower sibling when that one
             // has a top margin to combine with. Here there is none, so 1 stays where it was.
             Text(sb, Style(r, none, 1));
             Text(sb, Style(r, none, none));
         }, "-/1 -/-"},
        {"a section's top margin moves down into its first child", [](StorylineBuilder& sb, StyleRegistry& r) {
             // The section has no entry to carry its 2, so the larger of 2 and 1 goes to the
             // child.
             Section(sb, 2, 0);
             Text(sb, Style(r, 1, none));
             sb.ExitContainer();
         }, "2/-"},
        {"a section at the storyline end pushes its bottom margin down", [](StorylineBuilder& sb, StyleRegistry& r) {
             // With nothing after the section, its 1.5 has no sibling to go to. It combines with
             // the child's 0.5 and lands on that last child.
             Section(sb, 0, 1.5);
             Text(sb, Style(r, none, 0.5));
             sb.ExitContainer();
         }, "-/1.5"},
        {"a section followed by a sibling hands its margins on", [](StorylineBuilder& sb, StyleRegistry& r) {
             // Same section as in the case before, but a text follows. 0.5 and 1.5 give 1.5, which
             // then beats the 0.2 below and ends up as the top margin of that text; the child
             // keeps nothing.
             Section(sb, 0, 1.5);
             Text(sb, Style(r, none, 0.5));
             sb.ExitContainer();
             Text(sb, Style(r, 0.2, none));
         }, "-/- 1.5/-"},
        {"a content node hands its bottom margin to a following container", [](StorylineBuilder& sb, StyleRegistry& r) {
             // The 0.8 passes through the section, which has no margins itself, and meets the 0.3
             // of its first child; the larger one stays there.
             Text(sb, Style(r, none, 0.8));
             Section(sb, 0, 0);
             Text(sb, Style(r, 0.3, none));
             sb.ExitContainer();
         }, "-/- 0.8/-"},
        {"an empty container's margins combine and pass on", [](StorylineBuilder& sb, StyleRegistry& r) {
             Text(sb, Style(r, none, none));
             // Nothing separates the top and bottom of an empty container, so 0.4 and 0.9 first
             // give 0.9, and this then beats the 0.5 of the next text.
             Section(sb, 0.4, 0.9);
             sb.ExitContainer();
             Text(sb, Style(r, 0.5, none));
         }, "-/- 0.9/-"},
        {"an empty line: the previous bottom margin moves on", [](StorylineBuilder& sb, StyleRegistry& r) {
             Text(sb, Style(r, none, 1));
             // Both calls belong between the two texts: the strip mark goes to the entry already
             // added, the pending margin waits for the next one. Without a value the mark takes
             // the bottom margin off the entry but lets it count further on: the largest of 1, 0.5
             // and 0.3 is 1.
             sb.MarkPreviousEntryStripMB(std::nullopt);
             sb.SetPendingEmptyLineMarginTop(0.5);
             Text(sb, Style(r, 0.3, none));
         }, "-/- 1/-"},
        {"an empty line's spacing raises a smaller top margin", [](StorylineBuilder& sb, StyleRegistry& r) {
             Text(sb, Style(r, none, 0.2));
             sb.MarkPreviousEntryStripMB(std::nullopt);
             // Here the spacing of the empty line wins over both neighbours: 0.2 above, 0.5
             // pending, 0.3 below.
             sb.SetPendingEmptyLineMarginTop(0.5);
             Text(sb, Style(r, 0.3, none));
         }, "-/- 0.5/-"},
        {"an empty line before an image sets the bottom margin", [](StorylineBuilder& sb, StyleRegistry& r) {
             Text(sb, Style(r, none, 1));
             // The 0.6 replaces the paragraph's bottom margin of 1 rather than combining with it;
             // the larger of the two would have been 1. As the image has no top margin, the value
             // stays on the paragraph.
             sb.SetPreviousEntryEmptyLineMarginBottom(0.6);
             sb.AddImage("e1", Style(r, none, none), "", false);
         }, "-/0.6 -/-"},
        {"a float image takes part in no sibling collapse", [](StorylineBuilder& sb, StyleRegistry& r) {
             Text(sb, Style(r, none, 1));
             // The image keeps both of its margins, and so do its neighbours: the 1 above does not
             // swallow the 0.5, nor does the 0.8 below.
             sb.AddImage("e1", Style(r, 0.5, 0.5), "", true);
             Text(sb, Style(r, 0.8, none));
         }, "-/1 0.5/0.5 0.8/-"},
        {"a drop-cap pair hands on its boundary margin", [](StorylineBuilder& sb, StyleRegistry& r) {
             Text(sb, Style(r, none, 1));
             // Unlike a mark without a value, a given boundary takes the place of the paragraph's
             // own margin: 0.4 meets 0.2 and wins, and the 1 is gone.
             sb.MarkPreviousEntryStripMB(0.4);
             Text(sb, Style(r, 0.2, none));
         }, "-/- 0.4/-"},
        {"a drop-cap pair with a boundary of 0", [](StorylineBuilder& sb, StyleRegistry& r) {
             Text(sb, Style(r, none, 1));
             // Zero still counts as a given boundary. The 1 is dropped, nothing is handed on and
             // the next text keeps its 0.2; treated like an absent value, it would have let the 1
             // through.
             sb.MarkPreviousEntryStripMB(0.0);
             Text(sb, Style(r, 0.2, none));
         }, "-/- 0.2/-"},
        {"an em margin is invisible and dropped from the variant", [](StorylineBuilder& sb, StyleRegistry& r) {
             // This style has no margin in lh, so no rule touches it and it stays as registered,
             // em margins included.
             Text(sb, Style(r, 1, 1, SymUnitEm));
             StructValue mixed = StructValue()
                                     .Set(SymMarginTop, DimensionValue(2, SymUnitEm))
                                     .Set(SymMarginBottom, DimensionValue(1, SymUnitLh));
             r.Register(StyleDef{"mixed", {}, mixed, false, false});
             // Its bottom margin of 1 lh moves to the next text, so this entry needs a variant.
             // The variant is written from the lh margins left over, of which there are none, and
             // the 2 em at the top goes as well.
             Text(sb, "mixed");
             Text(sb, Style(r, 0.5, none));
         }, "1em/1em -/- 1/-"},
        {"a wrapper's first child moves its top margin up", [](StorylineBuilder& sb, StyleRegistry& r) {
             r.Register(StyleDef{"w", {}, StructValue().Set(SymMarginTop, DimensionValue(0.5, SymUnitLh)), false,
                                 false});
             // The container kind is the same as in the section cases, but StartBlock gives it an
             // entry of its own. The wrapper can therefore carry margins, and the larger of 0.5
             // and 1 moves up to it instead of down to the child.
             const BlockOptions opts{ContainerSection, 0};
             sb.StartBlock("w", &r, &opts);
             Text(sb, Style(r, 1, none));
             sb.EndBlock();
         }, "W1/-(-/-)"},
        {"a title block drops the first top margin, keeps the last bottom", [](StorylineBuilder& sb, StyleRegistry& r) {
             r.Register(StyleDef{"t", {}, {}, false, false});
             // No options are passed, which makes this a title block. The first child's 1 is
             // dropped, not moved up, and the last child's 0.75 stays in place. Between the two,
             // the usual rule applies: 0.25 beats 0.1.
             sb.StartBlock("t", &r, nullptr);
             Text(sb, Style(r, 1, 0.25));
             Text(sb, Style(r, 0.1, 0.75));
             sb.EndBlock();
         }, "W-/-(-/- 0.25/0.75)"},
        {"a title block's bottom margin reaches into the next section", [](StorylineBuilder& sb, StyleRegistry& r) {
             r.Register(StyleDef{"tb", {}, StructValue().Set(SymMarginBottom, DimensionValue(1, SymUnitLh)), false,
                                 false});
             sb.StartBlock("tb", &r, nullptr);
             Text(sb, Style(r, none, none));
             sb.EndBlock();
             // The wrapper's bottom margin of 1 leaves the title block, passes the empty-margined
             // section and beats the 0.5 of the first text in there.
             Section(sb, 0, 0);
             Text(sb, Style(r, 0.5, none));
             sb.ExitContainer();
         }, "W-/-(-/-) 1/-"},
        {"stanzas: middle verses lose their bottom margins", [](StorylineBuilder& sb, StyleRegistry& r) {
             sb.EnterContainer(ContainerPoem, 0);
             for (int s = 0; s < 2; ++s) {
                 // The first flag removes the 0.3 of the first two verses; the second hands the
                 // stanza's 1 to the last verse, where it beats that verse's 0.3. The stanza's top
                 // margin of 0.5 goes to the first verse. Between the stanzas, 1 and 0.5 both
                 // stay, since the top margin below is the smaller one.
                 sb.EnterContainer(ContainerStanza, FlagStripMiddleMarginBottom | FlagTransferMBToLastChild);
                 sb.SetContainerMargins(0.5, 1);
                 for (int v = 0; v < 3; ++v) Text(sb, Style(r, none, 0.3));
                 sb.ExitContainer();
             }
             sb.ExitContainer();
         }, "0.5/- -/- -/1 0.5/- -/- -/1"},
        {"stanzas: a larger top margin below absorbs the stanza's bottom", [](StorylineBuilder& sb, StyleRegistry& r) {
             sb.EnterContainer(ContainerPoem, 0);
             // The second stanza has a top margin of 1.2, which is larger than the 1 above it. The
             // last verse of the first stanza thus loses its bottom margin, while the last verse
             // of the storyline keeps its 1.
             for (double mt : {0.5, 1.2}) {
                 sb.EnterContainer(ContainerStanza, FlagStripMiddleMarginBottom | FlagTransferMBToLastChild);
                 sb.SetContainerMargins(mt, 1);
                 for (int v = 0; v < 3; ++v) Text(sb, Style(r, none, 0.3));
                 sb.ExitContainer();
             }
             sb.ExitContainer();
         }, "0.5/- -/- -/- 1.2/- -/- -/1"},
        {"a forced transfer pushes an annotation's bottom margin down", [](StorylineBuilder& sb, StyleRegistry& r) {
             r.Register(StyleDef{"ann", {}, StructValue().Set(SymMarginBottom, DimensionValue(2, SymUnitLh)), false,
                                 false});
             // The flag turns the direction around for a block that has a wrapper: the larger of 2
             // and 0.5 goes to the last child and the wrapper ends up without a margin.
             const BlockOptions opts{ContainerAnnotation, FlagForceTransferMBToLastChild};
             sb.StartBlock("ann", &r, &opts);
             Text(sb, Style(r, none, 0.5));
             sb.EndBlock();
         }, "W-/-(-/2)"},
        {"unforced, a wrapper at the end takes the last bottom margin up", [](StorylineBuilder& sb, StyleRegistry& r) {
             r.Register(StyleDef{"ann", {}, StructValue().Set(SymMarginBottom, DimensionValue(2, SymUnitLh)), false,
                                 false});
             // Same block as in the case before without the flag: now the wrapper holds the 2 and
             // the child loses its 0.5.
             const BlockOptions opts{ContainerAnnotation, 0};
             sb.StartBlock("ann", &r, &opts);
             Text(sb, Style(r, none, 0.5));
             sb.EndBlock();
         }, "W-/2(-/-)"},
    };
    for (const auto& c : cases) {
        // A new registry and builder for each case keep styles and variants of one case out of the
        // next.
        StyleRegistry reg;
        StorylineBuilder sb("l1", "c1", 1000, &reg);
        c.fill(sb, reg);
        // Collapsing happens in Build, so the margins may be read only after it.
        sb.Build();
        EXPECT_EQ(Show(reg, sb.Entries()), c.want) << c.name;
    }
}

// The order a, b, a, b gives the same collapse twice: the bottom 1 meets the top 0.5 and moves
// down as 1. Entries with equal results have to share one variant.
TEST(MarginCollapse, VariantsAreSharedAndWrittenIntoRawEntries) {
    StyleRegistry reg;
    StorylineBuilder sb("l1", "c1", 1000, &reg);
    const std::string a = Style(reg, none, 1), b = Style(reg, 0.5, none);
    Text(sb, a);
    Text(sb, b);
    Text(sb, a);
    // A ready-made entry (a table) carries its style in its struct too.
    ContentRef table;
    // An entry made by hand takes its EID from the builder and moves the counter on itself, so
    // that no later entry gets the same number.
    table.EID = sb.NextEID();
    sb.SetNextEID(table.EID + 1);
    table.Type = SymTable;
    table.Style = b;
    table.RawEntry = StructValue().SetInt(SymUniqueID, table.EID).Set(SymStyle, SymbolByNameValue{b});
    sb.addEntry(table);
    sb.Build();
    const auto& e = sb.Entries();
    EXPECT_EQ(Show(reg, e), "-/- 1/- -/- 1/-");
    EXPECT_EQ(e[0].Style, e[2].Style);
    EXPECT_EQ(e[1].Style, e[3].Style);
    // The margins went into a new style; the registered one keeps its definition and its name.
    EXPECT_NE(e[0].Style, a);
    // The style name stands in two places for such an entry, in the field and in its struct. Both
    // have to be switched to the variant, or the struct would still point to the uncollapsed
    // style.
    const auto* raw = e[3].RawEntry->Find(SymStyle)->As<SymbolByNameValue>();
    ASSERT_NE(raw, nullptr);
    EXPECT_EQ(raw->name, e[3].Style);
    EXPECT_TRUE(reg.IsUsed(e[3].Style));
}

TEST(MarginCollapse, WideWrapperKeepsMarginsOnTheirOwnEntries) {
    // Child j of a wrapper and child 0 of the next wrapper are told apart however many
    // children the first one has.
    StyleRegistry reg;
    StorylineBuilder sb("l1", "c1", 1000, &reg);
    // Three pairs with distinct numbers, so that the value found on an entry tells which neighbour
    // it came from.
    const std::string even = Style(reg, 0.2, 1), odd = Style(reg, 0.5, 0.3), other = Style(reg, 0.05, 0.07);
    reg.Register(StyleDef{"w", {}, {}, false, false});
    const BlockOptions opts{ContainerSection, 0};
    // Has to stay even: the last child is then an odd one with a bottom margin of 0.3, and the
    // value expected on the second wrapper rests on that.
    constexpr int kChildren = 1200;
    sb.StartBlock("w", &reg, &opts);
    for (int j = 0; j < kChildren; ++j) Text(sb, j % 2 == 0 ? even : odd);
    sb.EndBlock();
    sb.StartBlock("w", &reg, &opts);
    for (int j = 0; j < 3; ++j) Text(sb, other);
    sb.EndBlock();
    sb.Build();

    const auto& first = sb.Entries()[0];
    ASSERT_EQ(first.childRefs.size(), std::size_t(kChildren));
    // The first top margin moved up into the wrapper; the last bottom one too, and from
    // there on into the next wrapper's top.
    EXPECT_EQ(ShowStyle(reg, first.Style), "0.2/-");
    for (int j = 0; j < kChildren; ++j) {
        // Child 0 has given its 0.2 to the wrapper. An odd child gets the 1 of the even one above,
        // which beats its own 0.5. An even child gets 0.3 from the odd one above, which beats its
        // 0.2. The bottom margins have all moved on.
        const char* want = j == 0 ? "-/-" : j % 2 == 1 ? "1/-" : "0.3/-";
        ASSERT_EQ(ShowStyle(reg, first.childRefs[std::size_t(j)].Style), want) << "child " << j;
    }
    const auto& second = sb.Entries()[1];
    // The top is the first wrapper's 0.3, which beats the 0.05 that came up from the first child
    // here; the bottom is the 0.07 of the last child.
    EXPECT_EQ(ShowStyle(reg, second.Style), "0.3/0.07");
    EXPECT_EQ(Show(reg, second.childRefs), "-/- 0.07/- 0.07/-");
}

TEST(MarginCollapse, TreeAndTraces) {
    StyleRegistry reg;
    StyleTracer tracer("/tmp/not-written");
    reg.SetTracer(&tracer);
    StorylineBuilder sb("l1", "c1", 1000, &reg);
    Section(sb, 0, 0);
    const std::int64_t first = Text(sb, Style(reg, none, 1));
    reg.Register(StyleDef{"w", {}, {}, false, false});
    const BlockOptions opts{ContainerCite, FlagTransferMBToLastChild};
    sb.StartBlock("w", &reg, &opts);
    Text(sb, Style(reg, 0.5, none));
    sb.AddRawEntry(StructValue().SetSymbol(SymType, SymText));  // no EID
    sb.EndBlock();
    sb.ExitContainer();

    ContentTree tree = sb.buildContentTree();
    ASSERT_EQ(tree.Children(ContentTree::kRoot).size(), 1u);
    const NodeID section = tree.Children(ContentTree::kRoot)[0];
    EXPECT_EQ(tree.TraceID(section), "container(section)");
    // A container without a wrapper is a node of the tree but has no entry behind it, so callers
    // must be ready for a null pointer.
    EXPECT_EQ(tree.Entry(section), nullptr);
    ASSERT_EQ(tree.Children(section).size(), 2u);
    EXPECT_EQ(tree.Entry(tree.Children(section)[0])->EID, first);
    const NodeID cite = tree.Children(section)[1];
    EXPECT_TRUE(tree.At(cite).HasWrapper());
    // The 1 matches the wrapper's place in Entries(), after the paragraph at 0.
    EXPECT_EQ(tree.Wrappers(), (std::vector<std::pair<std::uint32_t, NodeID>>{{1, cite}}));
    ASSERT_EQ(tree.Children(cite).size(), 2u);
    // The first paragraph has 1001 and the wrapper opened after it takes 1002, which leaves 1003
    // for its child.
    EXPECT_EQ(tree.TraceID(tree.Children(cite)[0]), "eid=1003");
    // Without an EID the trace falls back to the position: child 1 of entry 1.
    EXPECT_EQ(tree.TraceID(tree.Children(cite)[1]), "idx=1.1");
    // The addresses are compared, not the contents: the tree points into the builder's own
    // entries, so it must not be used once these have moved.
    EXPECT_EQ(tree.Entry(tree.Children(cite)[1]), &sb.Entries()[1].childRefs[1]);
    // Neither the section nor the wrapper appears here; the list holds the content entries in
    // reading order.
    EXPECT_EQ(tree.EntryNodes(),
              (std::vector<NodeID>{tree.Children(section)[0], tree.Children(cite)[0], tree.Children(cite)[1]}));

    sb.Build();
    std::vector<std::string> records;
    // Records of other operations are skipped, so the comparison depends on the collapse steps and
    // the variants alone.
    for (const auto& e : tracer.Entries())
        if (e.operation == "COLLAPSE" || e.operation == "VARIANT") records.push_back(e.operation + " " + e.styleName);
    // Wrappers first, then the entries in tree order.
    const std::vector<std::string> want = {
        "COLLAPSE content-to-container-sibling @ eid=1001",
        "COLLAPSE sibling @ container(cite)",
        "COLLAPSE first-child @ eid=1003",
        "VARIANT " + sb.Entries()[1].Style,
        "VARIANT " + sb.Entries()[0].Style,
        "VARIANT " + sb.Entries()[1].childRefs[0].Style,
    };
    // The order also shows the steps: the paragraph gives up its 1, the wrapper takes it, and the
    // first child's 0.5 is absorbed by it. The raw entry has no style and gets no variant.
    EXPECT_EQ(records, want);
    EXPECT_EQ(Show(reg, sb.Entries()), "-/- W1/-(-/- ?)");  // the raw entry has no style
    // The collapse record of the first paragraph shows its margins before and after.
    const auto it = std::find_if(tracer.Entries().begin(), tracer.Entries().end(), [](const auto& e) {
        return e.styleName == "content-to-container-sibling @ eid=1001";
    });
    ASSERT_NE(it, tracer.Entries().end());
    EXPECT_EQ(it->details, "before: mt=nil mb=1.00000lh\n  after: mt=nil mb=nil\n  container: section");
}

// Without a registry there is nothing to look margins up in. The names "s1" and "s2" are not
// registered anywhere and have to come out of Build as they went in.
TEST(MarginCollapse, WithoutRegistryNothingChanges) {
    StorylineBuilder sb("l1", "c1", 1000, nullptr);
    sb.AddContent(SymText, "content_1", 0, "", "s1");
    sb.AddContent(SymText, "content_1", 1, "", "s2");
    sb.Build();
    EXPECT_EQ(sb.Entries()[0].Style, "s1");
    EXPECT_EQ(sb.Entries()[1].Style, "s2");
}

TEST(MarginCollapse, SameStorylineSameFragments) {
    // Registry and builder are created anew inside, so the two runs share no state and equal
    // results cannot come from reuse.
    auto build = [] {
        StyleRegistry reg;
        StorylineBuilder sb("l1", "c1", 1000, &reg);
        // Three styles with equal margins under different names: if the result depended on hash
        // order or on addresses, variants could swap names between the runs.
        for (const char* w : {"w1", "w2", "w3"})
            reg.Register(StyleDef{w, {}, StructValue().Set(SymMarginTop, DimensionValue(0.25, SymUnitLh)), false,
                                  false});
        const BlockOptions opts{ContainerSection, 0};
        for (const char* w : {"w1", "w2", "w3"}) {
            sb.StartBlock(w, &reg, &opts);
            // The wrapper's 0.25 gives way to this text's 1, so the wrapper needs a variant as
            // well as its children.
            Text(sb, Style(reg, 1, 0.5));
            Text(sb, Style(reg, 0.75, 0.5));
            sb.EndBlock();
            Text(sb, Style(reg, 0.1, 0.2));
        }
        auto [storyline, section] = sb.Build();
        return storyline.Value;
    };
    const Value first = build();
    // Compares the whole storyline value, style names included, and not just the margins.
    EXPECT_TRUE(first == build());
}
