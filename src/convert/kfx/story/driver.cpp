#include "convert/kfx/story/driver.h"

#include <algorithm>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "common/enums.h"
#include "convert/kfx/model/numbers.h"
#include "convert/kfx/story/accumulator.h"
#include "convert/kfx/story/backlinks.h"
#include "convert/kfx/story/builder.h"
#include "convert/kfx/story/intro.h"
#include "convert/kfx/story/section.h"
#include "convert/kfx/story/title.h"
#include "convert/kfx/style/context.h"

namespace zevo::convert::kfx::story {

namespace {

#define ZEVO_STORY_TRY(expr)                                                   \
    do {                                                                       \
        if (auto zevo_s_ = (expr); !zevo_s_) return common::Fail(zevo_s_.error()); \
    } while (0)

// Puts the back-link replay installed before the footnote phase back on every way out.
class replayRestore {
public:
    replayRestore() = default;
    replayRestore(const replayRestore&) = delete;
    replayRestore& operator=(const replayRestore&) = delete;
    ~replayRestore() {
        if (restore_) restore_();
    }
    void Set(std::function<void()> restore) { restore_ = std::move(restore); }

private:
    std::function<void()> restore_;
};

class driver {
public:
    driver(const common::Context& ctx, content::WriterState& st, style::StyleRegistry* styles,
           const model::imageResourceInfoByID& images, std::int64_t startEID,
           std::function<void(const model::FragmentPtr&)> added)
        : ctx_(ctx), st_(st), styles_(styles), images_(images), startEID_(startEID) {
        // A section's items are taken with the storyline added just before it; the hook
        // holds what it needs itself, as it stays with the results.
        out_.Walks = std::make_shared<position::SectionWalks>();
        out_.Fragments.OnAdd([walks = out_.Walks, storyline = model::FragmentPtr(),
                              added = std::move(added)](const model::FragmentPtr& f) mutable {
            if (f->FType == model::SymStoryline) {
                storyline = f;
            } else if (f->FType == model::SymSection && storyline != nullptr) {
                walks->Add(*f, storyline.get());
                storyline.reset();
            }
            if (added) added(f);
        });
    }

    common::Result<StorylineResult> Run();

private:
    struct names {
        std::string section, story;
    };
    // The names of the next section; the counter advances.
    names take() {
        const std::int64_t n = counter_++;
        return {"c" + model::toBase36(n), "l" + model::toBase36(n + 1)};
    }
    void begin(const names& n, bool chapterStart) {
        out_.SectionNames.push_back(n.section);
        if (chapterStart) out_.ChapterStarts[n.section] = true;
    }
    void noteStart(const StorylineBuilder& sb) {
        if (out_.Landmarks.StartEID == 0) out_.Landmarks.StartEID = sb.FirstEID();
    }
    // Records the builder's EIDs, moves the start EID past them and adds its fragments.
    common::Status finish(StorylineBuilder& sb) {
        out_.SectionEIDs.Set(sb.SectionName(), sb.AllEIDs());
        startEID_ = sb.NextEID();
        auto [storyline, section] = std::move(sb).Build();
        if (auto s = out_.Fragments.Add(std::move(storyline)); !s) return s;
        return out_.Fragments.Add(std::move(section));
    }
    // Hands a part of a body back to the book's owner once its storylines are made: nothing
    // here reads it again (the contents keep their own texts, the anchors their own ids, the
    // notes are read in their own body only). A debug run, whose dump shows the whole book,
    // keeps it.
    void passed(std::size_t body, std::size_t section) const {
        const content::Content& c = st_.Book();
        if (!c.Debug && c.OnBodyPartRead) c.OnBodyPartRead({body, section});
    }
    // Moves the contents entries made so far into the book's, where they are kept
    // compact: called only when none of them gets children any more.
    void settleTOC() {
        for (const TOCEntry& e : open_) out_.TOC.Append(e);
        std::vector<TOCEntry>().swap(open_);
    }
    TOCEntry anchorEntry(const names& n, const StorylineBuilder& sb, std::string title) {
        TOCEntry e;
        e.ID = "a-" + n.section;
        e.Title = std::move(title);
        e.FirstEID = sb.FirstEID();
        e.IncludeInTOC = true;
        out_.EIDByFB2ID.try_emplace(e.ID, anchorTarget{e.FirstEID, 0});
        return e;
    }

    common::Status cover();
    common::Status body(const fb2::Body& body, std::size_t index);
    common::Status sections(const fb2::Body& body, std::size_t index);
    common::Status footnotes(const std::vector<const fb2::Body*>& bodies, const std::vector<std::size_t>& indexes);
    common::Status footnoteBody(const fb2::Body& body, std::size_t index, kfxBacklinkPositions& positions);
    common::Status chunks();

    const common::Context& ctx_;
    content::WriterState& st_;
    style::StyleRegistry* styles_;
    const model::imageResourceInfoByID& images_;
    std::int64_t startEID_;
    std::int64_t counter_ = 0;
    ContentAccumulator ca_ = NewContentAccumulator(1);
    StorylineResult out_;
    // The contents entries not settled yet: those of the top-level section in progress
    // (its split-off parts add their entries below it) and any made just before it.
    std::vector<TOCEntry> open_;
};

common::Result<StorylineResult> driver::Run() {
    ZEVO_STORY_TRY(ctx_.Check("kfx.storyline"));
    ZEVO_STORY_TRY(cover());
    const fb2::FictionBook& book = *st_.Book().Book;
    std::vector<const fb2::Body*> notes;
    std::vector<std::size_t> noteIndexes;
    for (std::size_t i = 0; i < book.Bodies.size(); ++i) {
        ZEVO_STORY_TRY(ctx_.Check("kfx.storyline.body"));
        const fb2::Body& b = book.Bodies[i];
        if (b.Footnotes()) {
            notes.push_back(&b);
            noteIndexes.push_back(i);
            continue;
        }
        ZEVO_STORY_TRY(body(b, i));
    }
    ZEVO_STORY_TRY(footnotes(notes, noteIndexes));
    ZEVO_STORY_TRY(chunks());
    settleTOC();
    out_.NextEID = startEID_;
    return std::move(out_);
}

common::Status driver::cover() {
    const auto& coverpage = st_.Book().Book->Description.TitleInfo.Coverpage;
    if (coverpage.empty()) return common::Ok();
    const fb2::InlineImage& img = coverpage.front();
    std::string_view href = img.Href;
    if (href.starts_with('#')) href.remove_prefix(1);
    auto found = images_.find(std::string(href));
    if (found == images_.end()) return common::Ok();
    const model::imageResourceInfo& info = found->second;
    const names n = take();
    begin(n, true);
    StorylineBuilder sb = NewStorylineBuilder(n.story, n.section, startEID_, styles_);
    sb.AddImage(info.ResourceName, styles_ != nullptr ? styles_->ResolveCoverImageStyle() : "", img.Alt, false);
    out_.SectionEIDs.Set(n.section, sb.AllEIDs());
    startEID_ = sb.NextEID();
    if (auto s = out_.Fragments.Add(sb.BuildStorylineOnly()); !s) return s;
    model::StructValue section =
        model::StructValue()
            .Set(model::SymSectionName, model::SymbolByNameValue{n.section})
            .SetList(model::SymPageTemplates,
                     model::ListValue(model::Value(
                         NewCoverPageTemplateEntry(sb.PageTemplateEID(), n.story, info.Width, info.Height))));
    if (auto s = out_.Fragments.Add(model::NewNamedFragment(model::SymSection, n.section, std::move(section))); !s)
        return s;
    out_.Landmarks.CoverEID = sb.PageTemplateEID();
    return common::Ok();
}

common::Status driver::body(const fb2::Body& body, std::size_t index) {
    if (body.Title == nullptr) return sections(body, index);
    const fb2::FictionBook& book = *st_.Book().Book;
    eidByFB2ID& ids = out_.EIDByFB2ID;
    const bool imageSection = body.Image != nullptr && book.BodyTitleNeedsBreak();
    if (imageSection) {
        const names n = take();
        begin(n, true);
        StorylineBuilder sb = NewStorylineBuilder(n.story, n.section, startEID_, styles_);
        processBodyImageOnly(body, sb, styles_, images_, ids);
        noteStart(sb);
        if (auto s = finish(sb); !s) return s;
    }
    const names n = take();
    begin(n, true);
    StorylineBuilder sb = NewStorylineBuilder(n.story, n.section, startEID_, styles_);
    processBodyIntroContent(&st_, body, sb, styles_, images_, ca_, ids, imageSection);
    open_.push_back(anchorEntry(n, sb, body.Title->AsTOCText("Untitled")));
    noteStart(sb);
    if (auto s = finish(sb); !s) return s;
    passed(index, content::Content::BodyPart::kBodyHead);
    return sections(body, index);
}

common::Status driver::sections(const fb2::Body& body, std::size_t index) {
    // Items are taken from the front; the split-off subsections of a section go in front
    // of the rest, so a section's descendants are all done before its next sibling. That
    // keeps every parent entry in place while its children are added below it.
    std::deque<sectionWorkItem> queue;
    // Each top-level section takes a section name at least: room for them all at once,
    // rather than twice as much as they take once the list grows.
    auto room = [n = body.Sections.size()](auto& list) {
        if (const std::size_t need = list.size() + n; need > list.capacity())
            list.reserve(std::max(need, list.capacity() + list.capacity() / 2));
    };
    room(out_.SectionNames);
    for (const auto& section : body.Sections) {
        if (auto s = ctx_.Check("kfx.storyline.section"); !s) return s;
        sectionWorkItem item;
        item.section = &section;
        item.depth = 1;
        item.titleDepth = 1;
        item.isTopLevel = true;
        item.isChapterEnd = true;
        queue.push_back(item);
    }
    const fb2::FictionBook* book = st_.Book().Book.get();
    // The top-level sections begun: the queue reaches the next one only once every part
    // split off the one before is done, so that one is passed then.
    std::size_t begun = 0;
    while (!queue.empty()) {
        if (auto s = ctx_.Check("kfx.storyline.section"); !s) return s;
        const sectionWorkItem item = queue.front();
        queue.pop_front();
        if (item.isTopLevel && begun++ > 0) passed(index, begun - 2);
        // Every part split off the sections before is done: their entries are final.
        if (item.isTopLevel) settleTOC();
        const names n = take();
        begin(n, item.isTopLevel);
        StorylineBuilder sb = NewStorylineBuilder(n.story, n.section, startEID_, styles_);
        std::vector<TOCEntry> inline_;
        std::vector<sectionWorkItem> split;
        if (auto s = processStorylineSectionContent(&st_, item.section, sb, styles_, &images_, ca_, item.depth,
                                                    item.titleDepth, item.depth, inline_, split, &out_.EIDByFB2ID);
            !s)
            return s;
        const bool titled = item.section->HasTitle();
        if (split.empty() && titled) {
            if (item.titleDepth > 1) addEndVignette(book, sb, styles_, &images_, common::VignettePosSectionEnd());
            if (item.isChapterEnd) addEndVignette(book, sb, styles_, &images_, common::VignettePosChapterEnd());
        }
        out_.SectionEIDs.Set(n.section, sb.AllEIDs());
        TOCEntry entry;
        entry.ID = item.section->ID;
        entry.Title = titled ? item.section->AsTitleText("") : "";
        entry.FirstEID = sb.FirstEID();
        entry.IncludeInTOC = titled;
        entry.Children = std::move(inline_);
        std::vector<TOCEntry>& siblings = item.parentEntry != nullptr ? item.parentEntry->Children : open_;
        siblings.push_back(std::move(entry));
        TOCEntry* parent = &siblings.back();
        startEID_ = sb.NextEID();
        auto [storyline, section] = std::move(sb).Build();
        if (auto s = out_.Fragments.Add(std::move(storyline)); !s) return s;
        if (auto s = out_.Fragments.Add(std::move(section)); !s) return s;
        for (std::size_t i = 0; i < split.size(); ++i) {
            if (auto s = ctx_.Check("kfx.storyline.subsection"); !s) return s;
            split[i].parentEntry = parent;
            split[i].isChapterEnd = titled ? (i + 1 == split.size() && item.isChapterEnd) : item.isChapterEnd;
        }
        queue.insert(queue.begin(), split.begin(), split.end());
    }
    if (begun > 0) passed(index, begun - 1);
    return common::Ok();
}

common::Status driver::footnotes(const std::vector<const fb2::Body*>& bodies,
                                 const std::vector<std::size_t>& indexes) {
    kfxBacklinkPositions positions;
    positions.UseWalks(out_.Walks.get());
    positions.Resolve(&st_, out_.Fragments, ca_, out_.SectionNames, out_.ChapterStarts, out_.EIDByFB2ID, nullptr);
    replayRestore restore;
    restore.Set(st_.UseFootnoteBackLinkReplay(st_.PreRegisterFootnoteBackLinksInBodies(bodies)));
    for (std::size_t i = 0; i < bodies.size(); ++i) {
        if (auto s = ctx_.Check("kfx.storyline.notes"); !s) return s;
        if (auto s = footnoteBody(*bodies[i], indexes[i], positions); !s) return s;
    }
    return common::Ok();
}

common::Status driver::footnoteBody(const fb2::Body& body, std::size_t index, kfxBacklinkPositions& positions) {
    const names n = take();
    begin(n, true);
    StorylineBuilder sb = NewStorylineBuilder(n.story, n.section, startEID_, styles_);
    eidByFB2ID& ids = out_.EIDByFB2ID;
    if (body.Title != nullptr && !body.Title->Items.empty()) {
        sb.StartBlock("body-title", styles_, nullptr);
        const style::StyleContext ctx = style::NewStyleContext(styles_).Push("div", "body-title");
        markTitleStylesUsed("", "body-title-header", styles_);
        addTitleAsHeading(&st_, body.Title.get(), ctx, "body-title-header", 1, sb, styles_, &images_, ca_, &ids);
        sb.EndBlock();
    }
    const bool listed = !common::IsFloat(st_.Book().FootnotesMode);
    kfxBacklinkParagraphs paragraphs;
    kfxBacklinkCallback backlinks =
        newKFXBacklinkCallback(positions, &out_.Fragments, out_.SectionNames, out_.ChapterStarts, paragraphs);
    std::vector<TOCEntry> children;
    // One entry per note when they are listed: room for them all, not twice as much.
    if (listed) children.reserve(body.Sections.size());
    for (std::size_t i = 0; i < body.Sections.size(); ++i) {
        if (auto s = ctx_.Check("kfx.storyline.note"); !s) return s;
        const fb2::Section& section = body.Sections[i];
        const std::int64_t first = sb.NextEID();
        processFootnoteSectionContent(&st_, &section, sb, styles_, &images_, ca_, &ids, backlinks);
        if (listed) {
            TOCEntry child;
            child.ID = section.ID;
            child.Title = section.AsTitleText("");
            child.FirstEID = first;
            child.IncludeInTOC = true;
            children.push_back(std::move(child));
        }
        // The back-link paragraphs rewritten after the last note read the registered
        // references, not the note.
        passed(index, i);
    }
    refreshKFXBacklinkParagraphs(&st_, paragraphs, &sb, styles_, ca_, positions, &out_.Fragments, out_.SectionNames,
                                 out_.ChapterStarts, ids);
    out_.SectionEIDs.Set(n.section, sb.AllEIDs());
    TOCEntry entry = anchorEntry(n, sb, body.AsTitleText(body.Name));
    passed(index, content::Content::BodyPart::kBodyHead);
    entry.Children = std::move(children);
    open_.push_back(std::move(entry));
    startEID_ = sb.NextEID();
    auto [storyline, section] = std::move(sb).Build();
    if (auto s = out_.Fragments.Add(std::move(storyline)); !s) return s;
    return out_.Fragments.Add(std::move(section));
}

common::Status driver::chunks() {
    // In number order, so that the same book always gives the same bytes.
    for (auto& chunk : ca_.TakeChunks()) {
        if (auto s = ctx_.Check("kfx.storyline.chunk"); !s) return s;
        if (auto s = out_.Fragments.Add(NewContentChunkFragment(chunk.name, std::move(chunk.texts))); !s) return s;
    }
    return common::Ok();
}

}  // namespace

common::Result<StorylineResult> generateStoryline(const common::Context& ctx, content::WriterState& st,
                                                  style::StyleRegistry* registry,
                                                  const model::imageResourceInfoByID& images, std::int64_t firstEID,
                                                  std::function<void(const model::FragmentPtr&)> added) {
    if (auto s = ctx.Err(); !s) return common::Fail(s.error());
    return driver(ctx, st, registry, images, firstEID, std::move(added)).Run();
}

}  // namespace zevo::convert::kfx::story
