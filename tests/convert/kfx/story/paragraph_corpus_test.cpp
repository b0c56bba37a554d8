// Paragraphs, titles and sections over the corpus of real books (skipped when it is
// absent): every title, paragraph, subtitle, verse, cite line and text author of every
// body goes through the paragraph and title code, and every section and footnote
// through the section code, with the book's own styles and image resources; every text
// reference resolves, every style event lies within its entry's text, every recorded FB2
// id points at an element of the storyline, no container is left open, and a second run
// gives the same storylines and style names.
#include <deque>
#include <filesystem>
#include <functional>
#include <set>

#include <gtest/gtest.h>

#include "common/utf8.h"
#include "content/prepare.h"
#include "convert/kfx/images.h"
#include "convert/kfx/story/accumulator.h"
#include "convert/kfx/story/builder.h"
#include "convert/kfx/story/paragraph.h"
#include "convert/kfx/story/section.h"
#include "convert/kfx/story/title.h"
#include "convert/kfx/style/from_css.h"
#include "css/parser.h"
#include "state/local_env.h"
#include "support/builtin_config.h"
#include "support/corpus.h"

using namespace zevo;
using namespace zevo::convert::kfx;
using namespace zevo::convert::kfx::model;
using namespace zevo::convert::kfx::story;
namespace fs = std::filesystem;

namespace {

style::StyleRegistry BookRegistry(const fb2::FictionBook& book) {
    std::string combined;
    for (const auto& sheet : book.Stylesheets)
        if ((sheet.Type.empty() || sheet.Type == "text/css") && !sheet.Data.empty()) combined += sheet.Data + "\n";
    if (combined.empty()) return style::DefaultStyleRegistry();
    const css::Stylesheet parsed = css::NewParser().Parse(combined);
    return style::NewStyleRegistryFromCSS(&parsed, nullptr, {}).Registry;
}

struct Emitter {
    content::WriterState* state;
    style::StyleRegistry* reg;
    const imageResourceInfoByID* images;
    ContentAccumulator* acc;
    StorylineBuilder* sb;
    eidByFB2ID* ids;
    std::int64_t paragraphs = 0;

    void Para(const fb2::Paragraph& p, const style::StyleContext& ctx, std::string_view classes) {
        ++paragraphs;
        std::string cls(classes);
        if (!p.Style.empty()) cls += (cls.empty() ? "" : " ") + p.Style;
        addParagraphWithImages(state, &p, ctx, cls, 0, *sb, reg, images, *acc, ids, true, false);
    }
    void Title(const fb2::Title* t, const style::StyleContext& ctx, int depth) {
        if (t == nullptr) return;
        const char* base = depth <= 1 ? "chapter-title-header" : "section-title-header";
        markTitleStylesUsed(depth <= 1 ? "chapter-title" : "section-title", base, reg);
        addTitleAsHeading(state, t, ctx, base, std::min(depth, 6), *sb, reg, images, *acc, ids);
    }
    void Flow(const fb2::List<fb2::FlowItem>& items, const style::StyleContext& ctx, int depth) {
        for (const auto& item : items) {
            if (item.Paragraph()) Para(*item.Paragraph(), ctx, "");
            if (item.Subtitle()) Para(*item.Subtitle(), ctx, "subtitle");
            if (item.Poem()) {
                const style::StyleContext poem = ctx.PushBlock("div", "poem");
                Title(item.Poem()->Title.get(), poem, depth + 1);
                for (const auto& stanza : item.Poem()->Stanzas)
                    for (const auto& verse : stanza.Verses) Para(verse, poem, "verse");
                for (const auto& a : item.Poem()->TextAuthors) Para(a, poem, "text-author");
            }
            if (item.Cite()) {
                const style::StyleContext cite = ctx.PushBlock("div", "cite");
                Flow(item.Cite()->Items, cite, depth);
                for (const auto& a : item.Cite()->TextAuthors) Para(a, cite, "text-author");
            }
            if (item.Section()) Section(*item.Section(), ctx, depth + 1);
        }
    }
    void Section(const fb2::Section& s, const style::StyleContext& ctx, int depth) {
        const style::StyleContext sec = ctx.PushBlock("div", "section");
        Title(s.Title.get(), sec.PushBlock("div", depth <= 1 ? "chapter-title" : "section-title"), depth);
        for (const auto& e : s.Epigraphs) {
            const style::StyleContext ep = sec.PushBlock("div", "epigraph");
            Flow(e.Flow.Items, ep, depth);
            for (const auto& a : e.TextAuthors) Para(a, ep, "text-author");
        }
        if (s.Annotation) Flow(s.Annotation->Items, sec.PushBlock("div", "annotation"), depth);
        Flow(s.Content, sec, depth);
    }
};

// Every recorded id points into the storyline (or just past it), every text reference
// resolves and every style event lies within its entry's text.
void CheckStoryline(const StorylineBuilder& sb, const ContentAccumulator& acc, const eidByFB2ID& ids) {
    const auto chunks = acc.Snapshot();
    const std::vector<std::int64_t> all = sb.AllEIDs();
    const std::set<std::int64_t> known(all.begin(), all.end());
    // An empty section at the end points at whatever follows the storyline.
    for (const auto& e : ids)
        EXPECT_TRUE(known.contains(e.second.EID) || e.second.EID == sb.NextEID()) << ids.Key(e);
    const auto checkEvents = [&](const std::vector<StyleEventRef>& events, std::int64_t len, std::int64_t eid) {
        for (const auto& ev : events) {
            EXPECT_GE(ev.Offset, 0) << eid;
            EXPECT_GT(ev.Length, 0) << eid;
            EXPECT_LE(ev.Offset + ev.Length, len) << eid;
        }
    };
    std::function<void(const ContentRef&)> check = [&](const ContentRef& e) {
        for (const auto& child : e.childRefs) check(child);
        if (e.RawEntry) {
            const ListValue* list = e.RawEntry->GetList(SymContentList);
            const ListValue* events = e.RawEntry->GetList(SymStyleEvents);
            if (list == nullptr || events == nullptr) return;
            std::int64_t len = 0;
            for (const auto& v : *list)
                len += v.As<std::string>() ? std::int64_t(common::utf8::RuneCount(*v.As<std::string>())) : 1;
            for (const auto& v : *events) {
                const auto& ev = *v.As<StructValue>();
                EXPECT_LE(*ev.GetInt(SymOffset) + *ev.GetInt(SymLength), len) << e.EID;
            }
            return;
        }
        if (e.ContentName.empty()) return;
        const auto it = chunks.find(e.ContentName);
        ASSERT_NE(it, chunks.end()) << e.ContentName;
        ASSERT_LT(e.ContentOffset, std::int64_t(it->second.size()));
        checkEvents(e.StyleEvents, std::int64_t(common::utf8::RuneCount(it->second[std::size_t(e.ContentOffset)])),
                    e.EID);
    };
    for (const auto& e : sb.Entries()) check(e);
}

// The storylines and style fragments of one run over a prepared book, checked on the way.
std::vector<Fragment> EmitBook(content::Content& c, const imageResourceInfoByID& images, std::int64_t& paragraphs) {
    style::StyleRegistry reg = BookRegistry(*c.Book);
    content::WriterState state(c);
    ContentAccumulator acc(1);
    std::vector<Fragment> out;
    std::int64_t eid = 1000;
    int n = 0;
    for (const auto& body : c.Book->Bodies) {
        ++n;
        StorylineBuilder sb("l" + std::to_string(n), "c" + std::to_string(n), eid, &reg);
        eidByFB2ID ids;
        Emitter em{&state, &reg, &images, &acc, &sb, &ids};
        const style::StyleContext root = style::NewStyleContext(&reg);
        em.Title(body.Title.get(), root.PushBlock("div", "body-title"), 1);
        for (const auto& s : body.Sections) em.Section(s, root, 1);
        paragraphs += em.paragraphs;
        auto [storyline, section] = sb.Build();
        eid = sb.NextEID();

        CheckStoryline(sb, acc, ids);
        out.push_back(std::move(storyline));
        out.push_back(std::move(section));
    }
    reg.ResetUsed();
    for (const auto& f : out) reg.scanValueForStyles(f.Value);
    for (auto& f : reg.BuildFragments()) out.push_back(std::move(f));
    return out;
}

// The same book through the section code: one storyline per top-level section and per
// subsection that starts a new page (put in front of the sections still waiting), and
// one per footnote body. Each leaves no container open and the current section title as
// it found it.
std::vector<Fragment> EmitSections(content::Content& c, const imageResourceInfoByID& images, std::int64_t& entries) {
    style::StyleRegistry reg = BookRegistry(*c.Book);
    content::WriterState state(c);
    ContentAccumulator acc(1);
    std::vector<Fragment> out;
    std::int64_t eid = 1000;
    int n = 0;
    const auto storyline = [&](const std::function<void(StorylineBuilder&, eidByFB2ID&)>& emit) {
        ++n;
        StorylineBuilder sb("l" + std::to_string(n), "c" + std::to_string(n), eid, &reg);
        eidByFB2ID ids;
        emit(sb, ids);
        EXPECT_EQ(sb.CurrentContainerID(), 0) << n;
        EXPECT_TRUE(state.CurrentSectionTitle.empty()) << n;
        entries += std::int64_t(sb.AllEIDs().size());
        auto [storyline, section] = sb.Build();
        eid = sb.NextEID();
        CheckStoryline(sb, acc, ids);
        out.push_back(std::move(storyline));
        out.push_back(std::move(section));
    };
    for (const auto& body : c.Book->Bodies) {
        if (body.Footnotes()) {
            storyline([&](StorylineBuilder& sb, eidByFB2ID& ids) {
                for (const auto& s : body.Sections)
                    processFootnoteSectionContent(&state, &s, sb, &reg, &images, acc, &ids, {});
            });
            continue;
        }
        std::deque<sectionWorkItem> queue;
        for (const auto& s : body.Sections) queue.push_back({&s, 1, 1});
        while (!queue.empty()) {
            const sectionWorkItem item = queue.front();
            queue.pop_front();
            std::vector<sectionWorkItem> later;
            storyline([&](StorylineBuilder& sb, eidByFB2ID& ids) {
                std::vector<TOCEntry> toc;
                EXPECT_TRUE(processStorylineSectionContent(&state, item.section, sb, &reg, &images, acc, item.depth,
                                                           item.titleDepth, item.depth, toc, later, &ids));
            });
            queue.insert(queue.begin(), later.begin(), later.end());
        }
    }
    reg.ResetUsed();
    for (const auto& f : out) reg.scanValueForStyles(f.Value);
    for (auto& f : reg.BuildFragments()) out.push_back(std::move(f));
    return out;
}

// Removes a book's work folder when the book is done, as the driver does, even when an
// assertion ends the loop early.
struct RemovedAtEnd {
    std::string dir;
    ~RemovedAtEnd() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

// Prepares every corpus book for kfx and calls emit with it and its image resources;
// each call gives the fragments of one run, and a second run must give the same.
void ForEachCorpusBook(
    const std::function<std::vector<Fragment>(content::Content&, const imageResourceInfoByID&, std::int64_t&)>& emit,
    std::int64_t& count) {
    auto env = state::LocalEnv::New();
    env->Cfg = zevo::testing::BuiltinConfig();
    env->DefaultCover = std::string(state::DefaultCoverSVG());
    const common::Context ctx = state::ContextWithEnv({}, env.get());
    for (const fs::path& p : zevo::testing::CorpusBooks()) {
        SCOPED_TRACE(p.filename().string());
        zevo::testing::CorpusBook book = zevo::testing::LoadCorpusBook(p);
        content::BookInput in{std::move(book.data), book.bom, p.filename().string(), p.parent_path().string()};
        auto prepared = content::Prepare(ctx, std::move(in), common::OutputFmtKfx, {});
        if (!prepared || !*prepared) continue;  // refused by preparation
        content::Content& c = **prepared;
        const RemovedAtEnd workDir{c.WorkDir};
        const UsedImageIDs used = collectUsedImageIDs(*c.Book, true);
        content::BookImages shown;
        for (const auto& [id, img] : c.ImagesIndex)
            if (used.contains(id)) shown.emplace(id, img);
        const ImageResources r = buildImageResourceFragments(shown, c.CoverID, env->Cfg.Document.Images, c.OutputFormat, {});

        const std::vector<Fragment> first = emit(c, r.Info, count);
        std::int64_t again = 0;
        const std::vector<Fragment> second = emit(c, r.Info, again);
        ASSERT_EQ(first.size(), second.size());
        for (std::size_t i = 0; i < first.size(); ++i) {
            EXPECT_EQ(first[i].FIDName, second[i].FIDName);
            EXPECT_TRUE(first[i].Value == second[i].Value) << first[i].FIDName.view();
        }
    }
}

}  // namespace

TEST(KFXParagraphsCorpus, EveryParagraphAndTitleEmits) {
    if (!fs::is_directory(zevo::testing::CorpusDir())) GTEST_SKIP() << "corpus not found at " << zevo::testing::CorpusDir();
    std::int64_t paragraphs = 0;
    ForEachCorpusBook(EmitBook, paragraphs);
    EXPECT_GT(paragraphs, 1000);
}

TEST(KFXSectionsCorpus, EverySectionAndFootnoteEmits) {
    if (!fs::is_directory(zevo::testing::CorpusDir())) GTEST_SKIP() << "corpus not found at " << zevo::testing::CorpusDir();
    std::int64_t entries = 0;
    ForEachCorpusBook(EmitSections, entries);
    EXPECT_GT(entries, 1000);
}
