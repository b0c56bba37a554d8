// A section with every kind of block (title, epigraph, annotation, poem, cite with a
// section inside, table, empty lines around pictures, a nested section) and two
// floating footnotes, built into storylines whose margins collapse, written into a
// container twice: the bytes are the same both times, and ion-js reads them back with
// the texts in reading order, every text reference resolving and the styles closing over
// the content.
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "convert/kfx/container/container.h"
#include "convert/kfx/model/numbers.h"
#include "convert/kfx/story/accumulator.h"
#include "convert/kfx/story/builder.h"
#include "convert/kfx/story/section.h"
#include "convert/kfx/story/testing.h"
#include "convert/kfx/style/registry.h"
#include "support/kfx_ionjs.h"
#include "support/scratch.h"

using namespace zevo;
using namespace zevo::convert::kfx;
using namespace zevo::convert::kfx::model;
using namespace zevo::convert::kfx::story;
using namespace zevo::convert::kfx::story::testing;
using nlohmann::json;

namespace {

// The texts here and the expected list at the end of the test have to change together. Emission
// does not follow the order of assignment: the epigraph and the annotation are attached last, yet
// their texts come right after the title.
fb2::Section Chapter() {
    fb2::Poem poem;
    poem.Title = TitleOf({"Ode"});
    fb2::Stanza stanza;
    stanza.Verses.push_back(Para("first verse"));
    stanza.Verses.push_back(Para("second verse"));
    poem.Stanzas.push_back(std::move(stanza));
    poem.Date = fb2::Date{"1830", {}, {}};
    fb2::Cite cite;
    cite.Items.push_back(ParaItem("quoted"));
    cite.Items.push_back(SectionItem(Sec("", {"Cited part"}, {ParaItem("cited text")})));
    cite.TextAuthors.push_back(Para("Sayer"));

    // The link to n1 is the one reference that gives a note a back-link; nothing links to n2, so
    // that note ends without one.
    fb2::Section s = Sec("ch1", {"Chapter", "One"},
                         {ParaItem(Para({Text("See "), Link("#n1", {Text("1")}), Text(".")})), EmptyLineItem(),
                          ImageItem("#wide", "w1"), EmptyLineItem(), ImageItem("#wide"), ParaItem("caption"),
                          PoemItem(std::move(poem)), CiteItem(std::move(cite)), TableItem("cell"),
                          SectionItem(Sec("s2", {"Nested"}, {SubtitleItem("sub"), ParaItem("deep")}))});
    fb2::Epigraph ep;
    ep.Flow = FlowOf({ParaItem("motto")});
    ep.TextAuthors.push_back(Para("Sage"));
    s.Epigraphs.push_back(std::move(ep));
    s.Annotation = fb2::MakePtr<fb2::Flow>(FlowOf({ParaItem("about"), ParaItem("more about")}));
    return s;
}

struct Built {
    std::string bytes;
    std::vector<TOCEntry> toc;
};

// Registry, accumulator, builders and container are local, so two calls share none of them and
// comparing their bytes tests that the build repeats itself.
Built BuildBook() {
    style::StyleRegistry reg = style::DefaultStyleRegistry();
    reg.Register(style::StyleDef{"emptyline", {}, StructValue().Set(SymMarginTop, DimensionValue(1, SymUnitEm)),
                                 false, false});
    content::Content c;
    c.Book = std::make_unique<fb2::FictionBook>();
    c.FootnotesIndex.emplace("n1", fb2::FootnoteRef{});
    c.FootnotesMode = common::FootnotesModeFloat;
    c.MoreParaStr = "(more)";
    content::WriterState state{c};
    ContentAccumulator acc{1};
    imageResourceInfoByID images{{"pic", {"e1", 32, 16, {}}}, {"wide", {"e2", 800, 600, {}}}};
    eidByFB2ID ids;
    Built out;

    StorylineBuilder sb{"l1", "c0", 1000, &reg};
    const fb2::Section chapter = Chapter();
    std::vector<sectionWorkItem> split;
    // The chapter goes before the notes because its link fills the back-link index that the
    // callback below reads. The checks here are EXPECT, as gtest's ASSERT macros need a function
    // that returns void.
    EXPECT_TRUE(processStorylineSectionContent(&state, &chapter, sb, &reg, &images, acc, 1, 1, 1, out.toc, split,
                                               &ids));
    EXPECT_TRUE(split.empty());
    auto [storyline, section] = sb.Build();

    // Entry ids go on from where the first builder stopped, so the two storylines do not reuse
    // each other's. Both put their texts into the same accumulator.
    StorylineBuilder notes{"l2", "c1", sb.NextEID(), &reg};
    const fb2::Section n1 = Sec("n1", {"1"}, {ImageItem("#pic"), ParaItem("note text")});
    const fb2::Section n2 = Sec("n2", {"2"}, {ParaItem("short")});
    kfxBacklinkParagraphs paragraphs;
    // Runs for n1 and n2 alike. An id that nothing referred to is missing from the index and gets
    // no paragraph. The captured paragraphs object is shared by both calls.
    const kfxBacklinkCallback backlinks = [&paragraphs](content::WriterState* st, std::string_view id,
                                                        StorylineBuilder& b, style::StyleRegistry* styles,
                                                        ContentAccumulator& ca, const eidByFB2ID*) {
        auto refs = st->BackLinkIndex.find(std::string(id));
        if (refs != st->BackLinkIndex.end()) addBacklinkParagraph(st, refs->second.Refs(), b, styles, ca, paragraphs);
    };
    processFootnoteSectionContent(&state, &n1, notes, &reg, &images, acc, &ids, backlinks);
    processFootnoteSectionContent(&state, &n2, notes, &reg, &images, acc, &ids, backlinks);
    auto [noteStoryline, noteSection] = notes.Build();
    // Comes after the last text of both storylines and before Chunks() is read.
    acc.Finish();

    container::Container ct = container::NewContainer();
    ct.ContainerID = "CR!SECTIONS";
    // The use of styles is counted afresh from the two built storylines, so both Build() calls
    // have to come first and BuildFragments() after.
    reg.ResetUsed();
    reg.scanValueForStyles(storyline.Value);
    reg.scanValueForStyles(noteStoryline.Value);
    for (const auto& f : reg.BuildFragments()) EXPECT_TRUE(ct.Fragments.Add(f).has_value());
    for (const auto& f : {storyline, section, noteStoryline, noteSection})
        EXPECT_TRUE(ct.Fragments.Add(f).has_value());
    for (const auto& chunk : acc.Chunks())
        EXPECT_TRUE(ct.Fragments.Add(NewContentChunkFragment(chunk.name, chunk.texts)).has_value());
    auto bytes = ct.WriteContainer();
    EXPECT_TRUE(bytes.has_value());
    out.bytes = bytes ? *bytes : std::string();
    return out;
}

// Decoded structs are lists of [name, value] pairs, so this searches in order and returns the
// first match. The result points into v and must not outlive it; null means that v is no struct or
// lacks the key.
const json* Field(const json& v, std::string_view key) {
    if (!v.contains("struct")) return nullptr;
    for (const auto& f : v.at("struct"))
        if (f.at(0) == key) return &f.at(1);
    return nullptr;
}

std::int64_t Int(const json& v) { return std::stoll(v.at("int").get<std::string>()); }

}  // namespace

TEST(SectionIonJS, ReproducibleAndDecodesInReadingOrder) {
    const Built first = BuildBook();
    ASSERT_FALSE(first.bytes.empty());
    EXPECT_EQ(BuildBook().bytes, first.bytes);
    ASSERT_EQ(first.toc.size(), 1u);  // the nested section; the one in the cite has none
    EXPECT_EQ(first.toc[0].ID, "s2");

    ZEVO_REQUIRE_IONJS();
    zevo::testing::ScratchDir dir;
    zevo::testing::WriteFileBytes(dir / "book.kfx", first.bytes);
    const auto decoded = zevo::testing::DecodeKFXWithIonJS(dir / "book.kfx");
    ASSERT_TRUE(decoded.ok) << decoded.error;
    zevo::testing::WriteFileBytes(dir / "book.json", decoded.json.dump());
    const auto closure = zevo::testing::RunKFXScript("style_closure.js", dir / "book.json");
    EXPECT_TRUE(closure.ok) << closure.output;

    std::map<std::string, std::vector<std::string>> chunks;
    std::vector<const json*> stories;
    for (const auto& e : decoded.json.at("entities")) {
        const json& p = e.at("payload");
        if (e.at("type") == 145) {
            // Texts keep the order of the list, so an index into this vector is the offset that a
            // text reference carries.
            auto& out = chunks[Field(p, "name")->at("symbol").get<std::string>()];
            for (const auto& t : Field(p, "$146")->at("list")) out.push_back(t.at("string").get<std::string>());
        }
        if (e.at("type") == 259) stories.push_back(&p);
    }
    ASSERT_EQ(stories.size(), 2u);

    std::vector<std::string> texts;  // entry texts in reading order, "[image]" per picture
    // A std::function so that the lambda can call itself. An entry is recorded before its
    // children, which gives reading order.
    std::function<void(const json&)> visit = [&](const json& entry) {
        if (const json* ref = Field(entry, "$145")) {
            // at() throws for an unknown chunk and, on the next line, for an offset past its end,
            // so a dangling reference fails the test.
            const auto& chunk = chunks.at(Field(*ref, "name")->at("symbol").get<std::string>());
            texts.push_back(chunk.at(static_cast<std::size_t>(Int(*Field(*ref, "$403")))));
        } else if (Field(entry, "$175") != nullptr) {
            texts.push_back("[image]");
        }
        if (const json* list = Field(entry, "$146"))
            for (const auto& item : list->at("list")) visit(item);
    };
    // Stories come in the order of the decoded entities; the expected list needs the chapter's
    // before the notes'.
    for (const json* story : stories)
        for (const auto& entry : Field(*story, "$146")->at("list")) visit(entry);
    // Title lines are joined by a newline in one text, and the runs "See ", "1" and "." form one
    // as well. The second note has a single block, hence no "(more)".
    EXPECT_EQ(texts, (std::vector<std::string>{
                         "Chapter\nOne", "motto", "Sage", "about", "more about", "See 1.", "[image]", "[image]",
                         "caption", "Ode", "first verse", "second verse", "1830", "quoted", "Cited part",
                         "cited text", "Sayer", "cell", "Nested", "sub", "deep",
                         // the notes: a standalone "more" before the picture, then the back-links
                         "1", "(more)", "[image]", "note text", "[<]", "2", "short"}));
}
