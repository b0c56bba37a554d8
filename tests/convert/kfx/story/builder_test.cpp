// The storyline builder: EIDs of entries, blocks, mixed entries and spacers, margin
// containers and pending state, style specs, deferred resolution at Build, entry
// serialisation, event replacement, and the text-chunk accumulator.
#include <gtest/gtest.h>

#include <string>

#include "common/panic.h"
#include "convert/kfx/model/numbers.h"
#include "convert/kfx/model/readers.h"
#include "convert/kfx/story/accumulator.h"
#include "convert/kfx/story/builder.h"
#include "convert/kfx/style/registry.h"

using namespace zevo;
using namespace zevo::convert::kfx;
using namespace zevo::convert::kfx::model;
using namespace zevo::convert::kfx::story;
using zevo::convert::kfx::style::StyleDef;
using zevo::convert::kfx::style::StyleRegistry;

namespace {

// A compact text of a value: structs as {name=value ...} in id order, symbols by name,
// document-local symbols as 'name', measures as number and unit.
std::string Show(const Value& v);
std::string Show(const StructValue& s) {
    std::string out = "{";
    for (const auto& f : s) {
        if (out.size() > 1) out += ' ';
        out += Name(f.key) + "=" + Show(f.value);
    }
    return out + "}";
}
std::string Show(const Value& v) {
    if (auto m = measureParts(v)) return fmt::format("{}{}", m->value, Name(m->unit));
    if (const auto* s = v.As<StructValue>()) return Show(*s);
    if (const auto* s = v.As<SymbolValue>()) return Name(s->id);
    if (const auto* s = v.As<SymbolByNameValue>()) return "'" + s->name + "'";
    if (const auto* s = v.As<std::string>()) return "\"" + *s + "\"";
    if (const auto* i = v.As<std::int64_t>()) return std::to_string(*i);
    if (const auto* l = v.As<ListValue>()) {
        std::string out = "[";
        for (const auto& e : *l) out += (out.size() > 1 ? " " : "") + Show(e);
        return out + "]";
    }
    if (const auto* s = v.As<StringStruct>()) {
        std::string out = "{";
        for (const auto& f : *s) out += (out.size() > 1 ? " " : "") + f.key + "=" + Show(f.value);
        return out + "}";
    }
    return "?";
}

const ListValue& ContentList(const Fragment& storyline) {
    static const ListValue empty;
    const auto* s = storyline.Value.As<StructValue>();
    const ListValue* l = s ? s->GetList(SymContentList) : nullptr;
    return l ? *l : empty;
}

}  // namespace

TEST(StorylineBuilder, EmptyStoryline) {
    StorylineBuilder sb("l1", "c1", 1000, nullptr);
    EXPECT_EQ(sb.NextEID(), 1001);
    EXPECT_EQ(sb.FirstEID(), 1001);
    EXPECT_EQ(sb.AllEIDs(), std::vector<std::int64_t>{1000});
    auto [storyline, section] = sb.Build();
    EXPECT_EQ(storyline.FType, SymStoryline);
    EXPECT_EQ(storyline.FIDName, "l1");
    EXPECT_EQ(Show(storyline.Value), "{story_name='l1'}");
    EXPECT_EQ(section.FType, SymSection);
    EXPECT_EQ(section.FIDName, "c1");
    EXPECT_EQ(Show(section.Value), "{page_templates=[{id=1000 type=text story_name='l1'}] section_name='c1'}");
}

TEST(StorylineBuilder, EIDsOfEntriesBlocksAndMixedContent) {
    StorylineBuilder sb("l1", "c1", 1000, nullptr);
    EXPECT_EQ(sb.AddContent(SymText, "content_1", 0, "", ""), 1001);
    // A block that ends without children adds nothing, but its EID is spent.
    EXPECT_EQ(sb.StartBlock("empty", nullptr, nullptr), 1002);
    sb.EndBlock();
    EXPECT_EQ(sb.Entries().size(), 1u);
    // The wrapper's EID comes before its children's; a block inside a block becomes its
    // child.
    EXPECT_EQ(sb.StartBlock("outer", nullptr, nullptr), 1003);
    EXPECT_EQ(sb.StartBlock("inner", nullptr, nullptr), 1004);
    const std::vector<InlineContentItem> items = {
        {"text ", false, "", "", ""}, {"", true, "e1", "", "one"}, {" and ", false, "", "", ""}, {"", true, "e2", "", ""}};
    EXPECT_EQ(sb.AddMixedContent("p", "", items, {}, 0), 1005);  // images take 1006 and 1007
    sb.EndBlock();
    EXPECT_EQ(sb.AddImage("e3", "", "alt", false), 1008);
    sb.EndBlock();
    EXPECT_EQ(sb.AddEmptyLineSpacer(1.5, nullptr), 1009);
    sb.AddRawEntry(StructValue().SetInt(SymUniqueID, 2000).SetSymbol(SymType, SymText));
    EXPECT_EQ(sb.NextEID(), 1010);

    EXPECT_EQ(sb.AllEIDs(), (std::vector<std::int64_t>{1000, 1001, 1003, 1004, 1005, 1006, 1007, 1008, 1009, 2000}));
    // The inner wrapper is stamped with the outer block's container (the empty block
    // opened container 1), its child with its own.
    const ContentRef& innerWrapper = sb.Entries()[1].childRefs[0];
    EXPECT_EQ(innerWrapper.EID, 1004);
    EXPECT_EQ(innerWrapper.ContainerID, 2);
    EXPECT_EQ(innerWrapper.childRefs[0].ContainerID, 3);
    EXPECT_EQ(sb.Container(innerWrapper.childRefs[0].ContainerID)->parentID, 2);
    EXPECT_EQ(sb.Entries()[1].ContainerID, 0);
    EXPECT_EQ(sb.FirstEID(), 1001);

    auto [storyline, section] = sb.Build();
    const ListValue& list = ContentList(storyline);
    ASSERT_EQ(list.Len(), 4u);
    EXPECT_EQ(Show(list.Get(1)),
              "{content_list=[{content_list=[{content_list=[\"text \" "
              "{id=1006 type=image resource_name='e1' alt_text=\"one\" render=inline} \" and \" "
              "{id=1007 type=image resource_name='e2' alt_text=\"\" render=inline}] id=1005 type=text}] "
              "id=1004 type=text} {id=1008 type=image resource_name='e3' alt_text=\"alt\"}] id=1003 type=text}");
    EXPECT_EQ(Show(list.Get(2)), "{id=1009 layout=vertical style='emptyline-spacer' type=container}");
}

TEST(StorylineBuilder, ContainersAndPendingState) {
    StorylineBuilder sb("l1", "c1", 1, nullptr);
    sb.EnterContainer(ContainerSection, 0);
    sb.SetContainerMargins(1, 2);
    const BlockOptions poem{ContainerPoem, FlagStripMiddleMarginBottom};
    sb.StartBlock("poem", nullptr, &poem);
    EXPECT_EQ(sb.CurrentContainerKind(), ContainerPoem);
    EXPECT_EQ(sb.ParentContainerID(), 1);
    sb.SetPendingEmptyLineMarginTop(0.5);
    sb.SetPendingFootnoteContent();
    sb.AddContent(SymText, "content_1", 0, "", "");
    sb.AddImage("e1", "", "", true);
    EXPECT_TRUE(sb.PreviousEntryIsImage());
    sb.MarkPreviousEntryStripMB(0.25);
    sb.SetPreviousEntryEmptyLineMarginBottom(0.75);
    sb.EndBlock();
    const BlockOptions zero{};
    sb.StartBlock("t", nullptr, &zero);  // kind 0 means a title block, flags as given
    EXPECT_EQ(sb.CurrentContainerKind(), ContainerTitleBlock);
    EXPECT_EQ(sb.CurrentContainerFlags(), 0u);
    sb.EndBlock();
    sb.StartBlock("t", nullptr, nullptr);
    EXPECT_EQ(sb.CurrentContainerFlags(), FlagTitleBlockMode);
    sb.EndBlock();
    EXPECT_FALSE(sb.PreviousEntryIsImage());  // the wrapper is the last top-level entry
    sb.ExitContainer();
    sb.ExitContainer();  // nothing open: nothing happens
    EXPECT_EQ(sb.CurrentContainerID(), 0);

    EXPECT_EQ(sb.GetContainerMargins(1), (std::pair<double, double>{1, 2}));
    EXPECT_EQ(sb.GetContainerMargins(2), (std::pair<double, double>{0, 0}));
    ASSERT_EQ(sb.Entries().size(), 1u);
    const ContentRef& wrapper = sb.Entries()[0];
    EXPECT_EQ(wrapper.ContainerID, 1);  // stamped with the enclosing container
    EXPECT_EQ(sb.Container(wrapper.ContainerID)->kind, ContainerSection);
    ASSERT_EQ(wrapper.childRefs.size(), 2u);
    const ContentRef& text = wrapper.childRefs[0];
    EXPECT_EQ(text.ContainerID, 2);
    EXPECT_EQ(sb.Container(text.ContainerID)->parentID, 1);
    EXPECT_EQ(sb.Container(text.ContainerID)->flags, FlagStripMiddleMarginBottom);
    EXPECT_EQ(text.EmptyLineMarginTop(), 0.5);
    EXPECT_TRUE(text.FootnoteContent);
    const ContentRef& img = wrapper.childRefs[1];
    EXPECT_FALSE(img.EmptyLineMarginTop().has_value());  // consumed by the first entry
    EXPECT_FALSE(img.FootnoteContent);
    EXPECT_TRUE(img.IsFloatImage);
    EXPECT_TRUE(img.StripMarginBottom);
    EXPECT_EQ(img.StripMarginBottomTransfer(), 0.25);
    EXPECT_EQ(img.EmptyLineMarginBottom(), 0.75);
    // One running order for containers and entries: section 1, poem 2, the two entries,
    // then the wrapper when its block ended.
    EXPECT_EQ(sb.Container(2)->entryOrder, 2);
    EXPECT_EQ(text.EntryOrder, 3);
    EXPECT_EQ(img.EntryOrder, 4);
    EXPECT_EQ(wrapper.EntryOrder, 5);
    EXPECT_EQ(sb.Container(2)->parentID, 1);
}

TEST(StorylineBuilder, StyleSpecs) {
    const struct {
        const char* spec;
        const char* tag;
        const char* classes;
    } cases[] = {
        {"p", "p", ""},
        {"p  first\tsection", "p", "first section"},
        {"body-title", "", "body-title"},
        {"P first", "", "P first"},
        {"Div  x", "", "Div  x"},
        {"", "", ""},
        {" \t ", "", ""},
        {"img image", "img", "image"},
    };
    for (const auto& c : cases) {
        const auto [tag, classes] = parseStyleSpec(c.spec);
        EXPECT_EQ(tag, c.tag) << c.spec;
        EXPECT_EQ(classes, c.classes) << c.spec;
    }
    using zevo::convert::kfx::style::StyleScope;
    const std::vector<StyleScope> scoped = {{"html", {}}, {"div", {"poem", "x"}}};
    const std::vector<StyleScope> bare = {{"html", {}}, {"div", {}}};
    EXPECT_EQ(stripScopeClasses("a  poem  b", scoped), "a b");
    EXPECT_EQ(stripScopeClasses("a  poem  b", bare), "a  poem  b");
    EXPECT_EQ(stripScopeClasses("a  b", {}), "a  b");
    EXPECT_EQ(stripScopeClasses("poem x", scoped), "");
}

TEST(StorylineBuilder, ContentEntryLayouts) {
    ContentRef text;
    text.EID = 7;
    text.Type = SymText;
    text.ContentName = "content_3";
    text.ContentOffset = 4;
    text.Style = "s1J";
    text.HeadingLevel = 2;
    text.StyleEvents = {{0, 3, "s1K", "", false}, {4, 1, "", "n1", true}};
    EXPECT_EQ(Show(NewContentEntry(text)),
              "{style_events=[{offset=0 length=3 style='s1K'} {offset=4 length=1 link_to='n1' yj.display=yj.note}] "
              "content={$403=4 name='content_3'} id=7 style='s1J' type=text yj.semantics.heading_level=2}");

    // Images: alt text always, never a text reference.
    ContentRef img;
    img.EID = 8;
    img.Type = SymImage;
    img.Rare().ResourceName = "e5";
    img.ContentName = "content_1";
    EXPECT_EQ(Show(NewContentEntry(img)), "{id=8 type=image resource_name='e5' alt_text=\"\"}");

    // A raw entry as it is, the footnote keys added.
    ContentRef raw;
    raw.RawEntry = StructValue().SetInt(SymUniqueID, 9).Set(SymStyle, SymbolByNameValue{"s2"});
    raw.Style = "ignored";
    raw.FootnoteContent = true;
    EXPECT_EQ(Show(NewContentEntry(raw)), "{id=9 style='s2' position=footer yj.classification=footnote}");

    ContentRef wrapper;
    wrapper.EID = 10;
    wrapper.Type = SymText;
    wrapper.SetChildren(ListValue(Value(NewContentEntry(img))));
    wrapper.FootnoteContent = true;
    EXPECT_EQ(Show(NewContentEntry(wrapper)),
              "{content_list=[{id=8 type=image resource_name='e5' alt_text=\"\"}] id=10 type=text "
              "position=footer yj.classification=footnote}");

    EXPECT_EQ(Show(NewCoverPageTemplateEntry(1000, "l0", 600, 800)),
              "{fixed_width=600 fixed_height=800 float=center id=1000 layout=scale_fit type=container "
              "story_name='l0'}");
}

TEST(StorylineBuilder, ReplaceStyleEvents) {
    StorylineBuilder sb("l1", "c1", 1000, nullptr);
    const std::vector<StyleEventRef> first = {{0, 2, "a", "", false}};
    sb.AddContentAndEvents(SymText, "content_1", 0, "", "", first);
    sb.StartBlock("w", nullptr, nullptr);
    const std::int64_t child = sb.AddContentAndEvents(SymText, "content_1", 1, "", "", first);
    sb.EndBlock();
    EXPECT_FALSE(sb.ReplaceStyleEvents(1001, first));  // equal: nothing changes
    EXPECT_FALSE(sb.ReplaceStyleEvents(4242, first));  // no such entry
    const std::vector<StyleEventRef> second = {{0, 2, "a", "ref-n1-1", false}};
    EXPECT_TRUE(sb.ReplaceStyleEvents(child, second));
    EXPECT_FALSE(sb.ReplaceStyleEvents(child, second));
    // The wrapper's children are serialised again at Build.
    auto [storyline, section] = sb.Build();
    EXPECT_EQ(Show(ContentList(storyline).Get(1)),
              "{content_list=[{style_events=[{offset=0 length=2 style='a' link_to='ref-n1-1'}] "
              "content={$403=1 name='content_1'} id=1003 type=text}] id=1002 type=text}");
}

// Lookups among entries in EID order, and once EIDs are handed out below earlier ones
// (through an index of the entries): entries added after a lookup, EIDs out of order and
// an EID given twice (the first in document order changes) are all found as a walk of
// the entries finds them.
TEST(StorylineBuilder, ReplaceStyleEventsAfterLaterAndOutOfOrderEntries) {
    StorylineBuilder sb("l1", "c1", 1000, nullptr);
    const std::vector<StyleEventRef> none = {};
    const std::vector<StyleEventRef> linked = {{0, 1, "", "ref-1", false}};
    const std::int64_t a = sb.AddContentAndEvents(SymText, "content_1", 0, "", "", none);  // 1001
    EXPECT_TRUE(sb.ReplaceStyleEvents(a, linked));
    sb.SetNextEID(2000);
    const std::int64_t late = sb.AddContentAndEvents(SymText, "content_1", 1, "", "", none);
    sb.StartBlock("w", nullptr, nullptr);  // 2001
    const std::int64_t child = sb.AddContentAndEvents(SymText, "content_1", 4, "", "", none);  // 2002
    sb.EndBlock();
    EXPECT_TRUE(sb.ReplaceStyleEvents(child, linked));  // a wrapper's child while the EIDs are in order
    EXPECT_FALSE(sb.ReplaceStyleEvents(1999, linked));  // no entry has it
    sb.SetNextEID(1500);  // below the entry before
    sb.StartBlock("w", nullptr, nullptr);  // 1500
    const std::int64_t low = sb.AddContentAndEvents(SymText, "content_1", 2, "", "", none);  // 1501
    sb.EndBlock();
    sb.SetNextEID(1501);  // the same EID once more, after the first
    const std::int64_t twice = sb.AddContentAndEvents(SymText, "content_1", 3, "", "", none);
    ASSERT_EQ(low, twice);
    EXPECT_TRUE(sb.ReplaceStyleEvents(late, linked));
    EXPECT_TRUE(sb.ReplaceStyleEvents(low, linked));
    EXPECT_FALSE(sb.ReplaceStyleEvents(low, linked));  // the first has them now
    EXPECT_FALSE(sb.ReplaceStyleEvents(1502, linked));
    const auto& entries = sb.Entries();
    ASSERT_EQ(entries.size(), 5u);
    EXPECT_EQ(entries[0].StyleEvents, linked);
    EXPECT_EQ(entries[1].StyleEvents, linked);
    EXPECT_EQ(entries[2].childRefs.at(0).StyleEvents, linked);
    EXPECT_EQ(entries[3].childRefs.at(0).StyleEvents, linked);
    EXPECT_EQ(entries[4].StyleEvents, none);
}

TEST(StorylineBuilder, DeferredStylesResolveAtBuild) {
    StyleRegistry reg;
    style::StyleTracer tracer("/nonexistent-trace-dir");
    reg.SetTracer(&tracer);
    const auto add = [&](std::string n, StructValue p) { reg.Register(StyleDef{std::move(n), {}, std::move(p), false, false}); };
    add("p", StructValue().Set(SymTextIndent, DimensionValue(1, SymUnitEm)));
    add("poem", StructValue().Set(SymMarginLeft, DimensionValue(2, SymUnitEm)).Set(SymTextAlignment, SymLeft));
    add("verse", StructValue().Set(SymFontStyle, SymItalic));
    add("poem--verse", StructValue().Set(SymTextBackgroundColor, 9));
    add("img", StructValue().Set(SymMarginBottom, DimensionValue(1, SymUnitLh)));

    StorylineBuilder sb("l1", "c1", 1000, &reg);
    const std::int64_t top = sb.AddContentWithHeadingDeferred(SymText, "content_1", 0, "p verse", {}, 1);
    const std::int64_t wrapper = sb.StartBlock("poem", &reg, nullptr);
    const std::int64_t verse = sb.AddContentWithHeadingDeferred(SymText, "content_1", 1, "p poem verse", {}, 0);
    const std::int64_t image = sb.AddImageDeferred("e1", "img poem", "");
    const std::int64_t fixed = sb.AddContent(SymText, "content_1", 2, "", "s99");
    sb.EndBlock();
    auto [storyline, section] = sb.Build();

    const auto styleOf = [&](std::int64_t eid) -> std::string {
        std::function<std::string(const ListValue&)> find = [&](const ListValue& l) -> std::string {
            for (const auto& v : l) {
                const auto* s = v.As<StructValue>();
                if (s == nullptr) continue;
                if (s->GetInt(SymUniqueID) == eid) {
                    const auto* st = s->Find(SymStyle);
                    return st ? st->As<SymbolByNameValue>()->name : "";
                }
                if (const auto* kids = s->GetList(SymContentList))
                    if (auto r = find(*kids); !r.empty()) return r;
            }
            return "";
        };
        return find(ContentList(storyline));
    };
    const auto props = [&](std::int64_t eid) {
        const StyleDef* d = reg.Find(styleOf(eid));
        return d ? Show(d->Properties) : "<none>";
    };
    // At top level in a fresh root position; the poem--verse rule needs the poem scope.
    EXPECT_EQ(props(top), "{font_style=italic text_indent=1em}");
    // Children in the wrapper's position, the wrapper's own class stripped: the poem's
    // inheritable properties reach them, its side margin does not (a wrapper carries it).
    EXPECT_EQ(props(verse), "{font_style=italic text_background_color=9 text_alignment=left text_indent=1em}");
    EXPECT_EQ(props(image), "{margin_bottom=1lh}");
    EXPECT_EQ(styleOf(fixed), "s99");
    EXPECT_EQ(props(wrapper), "{text_alignment=left margin_left=2em}");
    EXPECT_EQ(reg.Usage(styleOf(wrapper)), style::styleUsageWrapper | style::styleUsageText);
    EXPECT_EQ(reg.Usage(styleOf(image)) & style::styleUsageImage, style::styleUsageImage);
    EXPECT_EQ(reg.Usage(styleOf(verse)) & style::styleUsageText, style::styleUsageText);

    std::vector<std::string> assigns;
    for (const auto& e : tracer.Entries())
        if (e.operation == "ASSIGN") assigns.push_back(e.styleName + " " + e.details);
    ASSERT_EQ(assigns.size(), 2u);
    EXPECT_EQ(assigns[0].substr(0, 4), "s99 ");
    EXPECT_NE(assigns[0].find("to text \"1005\" at c1/l1"), std::string::npos) << assigns[0];
    EXPECT_NE(assigns[1].find("to wrapper \"1002\" at c1/l1"), std::string::npos) << assigns[1];
    EXPECT_NE(assigns[1].find("from spec: poem"), std::string::npos) << assigns[1];

    // A wrapper that lost its cascade position is a broken invariant.
    StorylineBuilder broken("l2", "c2", 1, &reg);
    ContentRef bad;
    bad.EID = 5;
    bad.Type = SymText;
    bad.StyleSpec = "poem";
    bad.childRefs.push_back(ContentRef{});
    broken.addEntry(bad);
    try {
        broken.Build();
        ADD_FAILURE() << "no panic";
    } catch (const common::Panic& p) {
        EXPECT_NE(std::string(p.what()).find("resolveChildStyles: wrapper has no StyleContext"), std::string::npos);
    }
}

// A builder about to go lets its entries go one by one as it writes them: the storyline
// is the one a builder that keeps them makes, wrappers, ready-made entries and margin
// variants alike, and no entry is left behind.
TEST(StorylineBuilder, ReleasedBuildWritesWhatAKeptBuildWrites) {
    StyleRegistry reg;
    reg.Register(StyleDef{"p", {}, StructValue().Set(SymMarginBottom, DimensionValue(1, SymUnitLh)), false, false});
    reg.Register(StyleDef{"poem", {}, StructValue().Set(SymMarginTop, DimensionValue(2, SymUnitLh)), false, false});
    const auto fill = [&](StorylineBuilder& sb) {
        sb.AddContentWithHeadingDeferred(SymText, "content_1", 0, "p", {{0, 1, "", "n1", true}}, 0);
        sb.StartBlock("poem", &reg, nullptr);
        sb.AddContentWithHeadingDeferred(SymText, "content_1", 1, "p", {}, 0);
        sb.AddContentWithHeadingDeferred(SymText, "content_1", 2, "p", {}, 0);
        sb.EndBlock();
        sb.AddRawEntry(StructValue().SetInt(SymUniqueID, 4242).SetSymbol(SymType, SymContainer));
        sb.AddContent(SymText, "content_1", 3, "", "");
    };
    StorylineBuilder kept("l1", "c1", 1000, &reg);
    fill(kept);
    auto [keptStory, keptSection] = kept.Build();
    EXPECT_EQ(kept.Entries().size(), 4u);
    // Released, a long storyline's entries are packed as they are made, not held as one
    // tree; a short one's are a plain list.
    for (const std::size_t packFrom : {std::size_t{4}, StorylineBuilder::kPackEntriesFrom}) {
        SCOPED_TRACE(packFrom);
        StorylineBuilder released("l1", "c1", 1000, &reg);
        released.PackEntriesFrom(packFrom);
        fill(released);
        auto [releasedStory, releasedSection] = std::move(released).Build();
        EXPECT_EQ(releasedStory.Value.As<StructValue>()->Get(SymContentList).kind(),
                  packFrom == 4 ? Kind::Packed : Kind::List);
        UnpackLists(releasedStory.Value);
        EXPECT_EQ(Show(releasedStory.Value), Show(keptStory.Value));
        EXPECT_EQ(Show(releasedSection.Value), Show(keptSection.Value));
        EXPECT_EQ(ContentList(releasedStory).Len(), 4u);
        EXPECT_TRUE(released.Entries().empty());  // NOLINT(bugprone-use-after-move)
    }
}

TEST(StorylineBuilder, SpacerAndMixedStyles) {
    StyleRegistry reg = style::DefaultStyleRegistry();
    StorylineBuilder sb("l1", "c1", 1000, &reg);
    sb.AddEmptyLineSpacer(2.5, &reg);
    const std::string pStyle = reg.ResolveStyle("p", style::styleUsageText);
    const std::string inlineImg = reg.RegisterResolved(StructValue().Set(SymBaselineStyle, SymCenter), 0, true);
    sb.AddMixedContent("", pStyle, {{"a", false, "", "", ""}, {"", true, "e1", inlineImg, "x"}},
                       {{0, 1, "", "n1", false}}, 2);
    const ContentRef& spacer = sb.Entries()[0];
    const StyleDef* d = reg.Find(spacer.Style);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(Show(d->Properties.Get(SymMarginTop)), "2.5lh");
    EXPECT_EQ(Show(spacer.RawEntry->Get(SymStyle)), "'" + spacer.Style + "'");
    EXPECT_TRUE(reg.IsUsed(spacer.Style));
    EXPECT_EQ(reg.Usage(inlineImg), style::styleUsageImage);
    EXPECT_EQ(Show(*sb.Entries()[1].RawEntry),
              "{style_events=[{offset=0 length=1 link_to='n1'}] content_list=[\"a\" {id=1003 style='" + inlineImg +
                  "' type=image resource_name='e1' alt_text=\"x\" render=inline}] id=1002 style='" + pStyle +
                  "' type=text "
                  "yj.semantics.heading_level=2}");
}

TEST(ContentAccumulator, ChunkBoundaries) {
    const auto names = [](std::initializer_list<std::size_t> sizes) {
        ContentAccumulator acc(1);
        std::string out;
        for (std::size_t n : sizes) {
            auto [name, at] = acc.Add(std::string(n, 'x'));
            out += (out.empty() ? "" : " ") + name + "@" + std::to_string(at);
        }
        return out;
    };
    EXPECT_EQ(names({5000, 4000}), "content_1@0 content_2@0");
    EXPECT_EQ(names({8192}), "content_1@0");
    EXPECT_EQ(names({8192, 0}), "content_1@0 content_1@1");  // an empty text never closes a chunk
    EXPECT_EQ(names({4096, 4096, 1}), "content_1@0 content_1@1 content_2@0");
    EXPECT_EQ(names({10000, 1}), "content_1@0 content_2@0");
    EXPECT_EQ(names({0, 0, 0}), "content_1@0 content_1@1 content_1@2");
    // Sizes are UTF-8 bytes.
    ContentAccumulator acc(3);
    acc.Add(std::string(4096, 'x'));
    EXPECT_EQ(acc.Add(std::string(4094, 'x') + "\u00e9").first, "content_3");  // exactly 8192 bytes
    EXPECT_EQ(acc.Add("\u00e9").first, "content_4");
    EXPECT_EQ(acc.CurrentSize(), 2u);
}

TEST(ContentAccumulator, ReplaceSnapshotFinish) {
    ContentAccumulator acc(1);
    acc.Add("one");
    acc.Add(std::string(8192, 'y'));  // closes content_1, fills content_2 alone
    acc.Add("three");                 // content_3
    EXPECT_EQ(acc.CurrentName(), "content_3");
    EXPECT_FALSE(acc.Replace("content_9", 0, "x"));
    EXPECT_FALSE(acc.Replace("content_1", 1, "x"));
    EXPECT_FALSE(acc.Replace("content_1", -1, "x"));
    EXPECT_FALSE(acc.Replace("content_1", 0, "one"));  // equal
    EXPECT_TRUE(acc.Replace("content_1", 0, "uno"));
    EXPECT_TRUE(acc.Replace("content_3", 0, std::string(9000, 'z')));  // never re-splits
    EXPECT_EQ(acc.CurrentSize(), 9000u);
    EXPECT_EQ(acc.Add("four").first, "content_4");

    const auto snap = acc.Snapshot();
    ASSERT_EQ(snap.size(), 4u);
    EXPECT_EQ(snap.at("content_1"), std::vector<std::string>{"uno"});
    EXPECT_EQ(snap.at("content_4"), std::vector<std::string>{"four"});
    EXPECT_EQ(acc.Chunks().size(), 3u);  // the open chunk is not filed by a snapshot
    acc.Finish();
    ASSERT_EQ(acc.Chunks().size(), 4u);
    EXPECT_EQ(acc.Chunks().back().name, "content_4");
    EXPECT_EQ(acc.CurrentName(), "content_4");  // the counter does not advance
    // Filling on after Finish files the chunk again as it then is.
    acc.Add("five");
    acc.Finish();
    ASSERT_EQ(acc.Chunks().size(), 4u);
    EXPECT_EQ(acc.Chunks().back().texts.Strings(), (std::vector<std::string>{"four", "five"}));

    ContentAccumulator empty(1);
    empty.Finish();
    EXPECT_TRUE(empty.Chunks().empty());
    EXPECT_TRUE(empty.Snapshot().empty());

    const Fragment f = NewContentChunkFragment("content_2", {"a", "b"});
    EXPECT_EQ(f.FType, SymContent);
    EXPECT_EQ(f.FIDName, "content_2");
    EXPECT_EQ(Show(f.Value), "{$146=[\"a\" \"b\"] name='content_2'}");
}

// A chunk's texts share one string: a replacement, shorter or longer, first, inner or
// last, leaves every other text as it was, also after further additions and on a
// replacement of a text replaced before.
TEST(ContentAccumulator, ReplacementsKeepNeighbours) {
    struct Step {
        std::int64_t at;
        std::string text;
    };
    const std::vector<Step> steps = {
        {1, "B-longer"}, {0, "a"},  {2, "C-longer-still"}, {1, "b"},
        {1, "B-longer-than-before"}, {3, ""}, {0, "alpha-grown"},
    };
    ContentAccumulator acc(1);
    std::vector<std::string> want = {"aa", "bb", "cc", "dd"};
    for (const auto& t : want) acc.Add(t);
    for (const auto& [at, text] : steps) {
        EXPECT_TRUE(acc.Replace("content_1", at, text)) << text;
        want[std::size_t(at)] = text;
        EXPECT_EQ(acc.Snapshot().at("content_1"), want) << text;
        ASSERT_TRUE(acc.Text("content_1", at).has_value());
        EXPECT_EQ(*acc.Text("content_1", at), text);
    }
    EXPECT_FALSE(acc.Text("content_1", 4).has_value());
    // A closed chunk holds no room to spare; a longer text given as a view of its own
    // bytes still reads right.
    acc.Add(std::string(kContentChunkLimit, 'x'));
    EXPECT_TRUE(acc.Replace("content_1", 3, *acc.Text("content_1", 0)));
    want[3] = want[0];
    EXPECT_EQ(acc.Snapshot().at("content_1"), want);
    const auto chunks = acc.TakeChunks();
    ASSERT_EQ(chunks.size(), 2u);
    EXPECT_EQ(chunks[0].texts.Strings(), want);
    EXPECT_EQ(Show(NewContentChunkFragment("content_1", chunks[0].texts).Value),
              "{$146=[\"alpha-grown\" \"B-longer-than-before\" \"C-longer-still\" \"alpha-grown\"] name='content_1'}");
}
