/*
 * Writes the paragraphs of links that lead from a footnote back to its references, and keeps the
 * location and page numbers in them current. The callback places what references it can, adds the
 * paragraph to the storyline and the accumulator, and records it in a list. Resolve turns anchors
 * into positions by laying the sections' items end to end, keeping the result for finished
 * sections and walking the rest anew. After the last section, refresh alternates Resolve and
 * rewrite until the text settles, since new numbers can change text lengths and move later
 * positions.
 */
#include "convert/kfx/story/backlinks.h"

#include <algorithm>
#include <memory>

#include "common/utf8.h"
#include "convert/kfx/model/symbols.h"
#include "convert/kfx/model/value.h"
#include "convert/kfx/style/context.h"

namespace zevo::convert::kfx::story {

namespace {

// Two bytes in UTF-8 but one character, so the run offsets below move by one for it.
constexpr std::string_view kNoBreakSpace = "\u00A0";
constexpr std::string_view kFootnoteMoreClass = "footnote-more";

// A copy of ref whose unserialised children (an open storyline's wrappers) are
// serialised, so the position walk sees them.
model::StructValue snapshotEntry(const ContentRef& ref) {
    // A ref without nested refs, or with children already serialised, goes out as it stands. The
    // others are copied first, so the builder's own entry stays untouched, and the recursion
    // handles wrappers within wrappers.
    if (ref.childRefs.empty() || ref.Children().Len() > 0) return NewContentEntry(ref);
    ContentRef copy = ref;
    model::ListValue children;
    children.Reserve(ref.childRefs.size());
    for (const auto& child : ref.childRefs) children.Add(snapshotEntry(child));
    copy.SetChildren(std::move(children));
    return NewContentEntry(copy);
}

// Locations count from 1: positions 0 to 39 are location 1, and position 40 starts location 2.
constexpr std::int64_t kPositionsPerLocation = 40;

}  // namespace

// Lays items one after another from total on, recording where each new EID starts and, with a
// pager, where pages start. The finished walk passes the members themselves as the outputs, while
// the tail walk passes locals. That is why spans_ is consulted as well as spans: an EID placed by
// a finished section keeps that place.
void kfxBacklinkPositions::add(const std::vector<position::PositionItem>& items,
                               std::unordered_map<std::int64_t, span>& spans,
                               std::vector<std::pair<std::int64_t, std::int64_t>>& pages, std::int64_t& total,
                               std::optional<position::ApproximatePager>& pager) const {
    std::vector<position::PageEntry> starts;
    for (const auto& item : items) {
        // An item without a length still takes one position, so two items in a row never share a
        // start.
        const std::int64_t length = item.Length <= 0 ? 1 : item.Length;
        // The first item of an EID places it, as in a walk over everything.
        if (!spans_.contains(item.EID)) spans.try_emplace(item.EID, span{total, length});
        if (pager) {
            starts.clear();
            pager->Add(item, starts);
            for (const auto& p : starts) {
                // A page start is given relative to its EID, so the EID's own start is added: an
                // EID placed at 100 with a page starting at offset 30 gives position 130. The item
                // has to be placed before this point, because at() throws for an EID in neither
                // map.
                auto at = spans_.find(p.EID);
                const span& placed = at != spans_.end() ? at->second : spans.at(p.EID);
                pages.emplace_back(placed.start + p.Offset, p.PageNumber);
            }
        }
        total += length;
    }
}

// Finished sections are searched before the tail, and an EID in neither has no position. The
// offset is held inside the span: with start 100 and length 10, offset 25 gives 109, and a
// negative offset gives 100.
std::optional<std::int64_t> kfxBacklinkPositions::pid(const tail& t, std::int64_t eid, std::int64_t offset) const {
    auto it = spans_.find(eid);
    if (it == spans_.end()) {
        it = t.spans.find(eid);
        if (it == t.spans.end()) return std::nullopt;
    }
    const span& s = it->second;
    const std::int64_t last = s.length <= 1 ? 0 : s.length - 1;
    return s.start + std::clamp<std::int64_t>(offset, 0, last);
}

std::int64_t kfxBacklinkPositions::page(const tail& t, std::int64_t pid) const {
    if (pid < 0) return 0;
    // The tail's list serves only from its first page start on. Before that, the page in force
    // began in a finished section: with starts (0, 1) and (500, 2) kept and (900, 3) in the tail,
    // position 700 is on page 2.
    const auto& starts = !t.pages.empty() && t.pages.front().first <= pid ? t.pages : pages_;
    auto it = std::upper_bound(starts.begin(), starts.end(), pid,
                               [](std::int64_t v, const auto& start) { return v < start.first; });
    // Before the first known start there is no page; the 0 makes Resolve leave the reference's
    // page number alone.
    if (it == starts.begin()) return 0;
    return std::prev(it)->second;
}

// Works in three steps: extend the kept walk over newly finished sections, walk the tail into
// locals if a reference may need it, then compute and store the numbers. What the tail yields is
// dropped on return, so the storyline in progress may change before the next call.
void kfxBacklinkPositions::Resolve(content::WriterState* c, const model::FragmentList& fragments,
                                   const ContentAccumulator& ca, const std::vector<std::string>& sectionNames,
                                   const position::ChapterStarts& chapterStarts, const eidByFB2ID& idToEID,
                                   const StorylineBuilder* pending) {
    if (c == nullptr || c->BackLinkIndex.empty()) return;
    // The pager carries its state from one call to the next, so it is made once, before the first
    // item. A page size below 1 leaves it unset, and then no page numbers are worked out.
    if (!started_) {
        started_ = true;
        if (c->Book().PageSize >= 1) pager_.emplace(c->Book().PageSize);
    }
    const position::TextLookup texts = [&ca](std::string_view name, std::int64_t index) {
        return ca.Text(name, index);
    };
    const auto chapterStart = [&chapterStarts](const std::string& name) {
        auto it = chapterStarts.find(name);
        return it != chapterStarts.end() && it->second;
    };
    // Null when the section names no story or the story has no storyline fragment; the walk is
    // then given no storyline.
    const auto storylineOf = [&fragments](const model::Fragment& section) -> const model::Fragment* {
        auto story = position::SectionStoryName(section);
        return story ? fragments.Find(model::FragmentKey{model::SymStoryline, model::KFXSymbol(0), *story}) : nullptr;
    };
    std::vector<position::PositionItem> items;
    // Finished sections: walked once; the first without fragments is the one in progress.
    for (; walked_ < sectionNames.size(); ++walked_) {
        const model::Fragment* section =
            fragments.Find(model::FragmentKey{model::SymSection, model::KFXSymbol(0), sectionNames[walked_]});
        // Stopping here, rather than skipping, keeps walked_ a count of leading sections.
        // Positions follow the order of sectionNames, so a later section cannot be kept before the
        // one in front of it is finished.
        if (section == nullptr) break;
        items.clear();
        const bool start = chapterStart(sectionNames[walked_]);
        // The prepared walks are tried first; a section they do not supply is walked from its
        // fragments.
        if (walks_ == nullptr || !walks_->Append(sectionNames[walked_], start, texts, items))
            position::AppendSectionItems(*section, storylineOf(*section), start, texts, items);
        add(items, spans_, pages_, total_, pager_);
    }
    // The rest, the storyline in progress among them, walked for this call only, and only
    // when a reference lies there: the positions and pages of the finished sections come
    // before any of theirs, so a walk that places no reference changes nothing. (The
    // references of a notes body mostly lie in the bodies before it, and the storyline in
    // progress would be copied whole for every walk.)
    const auto anchorOf = [&idToEID](const content::BackLinkRef& ref) -> const position::anchorTarget* {
        // A reference whose id is not in the map, or whose EID is not positive, has no place yet
        // and is left out.
        auto at = idToEID.find(std::string(ref.RefID));
        return at == idToEID.end() || at->second.EID <= 0 ? nullptr : &at->second;
    };
    bool tailPlaces = false;
    for (const auto& [target, refs] : c->BackLinkIndex) {
        for (const auto& ref : refs) {
            const position::anchorTarget* at = anchorOf(ref);
            if (at != nullptr && !spans_.contains(at->EID)) tailPlaces = true;
            if (tailPlaces) break;
        }
        if (tailPlaces) break;
    }
    tail t;
    // The tail goes on from the finished sections' total and pager state. Both are copies, so that
    // walking it again on the next call starts from the same point.
    std::int64_t total = total_;
    std::optional<position::ApproximatePager> pager = pager_;
    std::optional<position::PendingStoryline> snapshot;
    for (std::size_t i = walked_; tailPlaces && i < sectionNames.size(); ++i) {
        const std::string& name = sectionNames[i];
        items.clear();
        if (const model::Fragment* section =
                fragments.Find(model::FragmentKey{model::SymSection, model::KFXSymbol(0), name})) {
            if (walks_ == nullptr || !walks_->Append(name, chapterStart(name), texts, items))
                position::AppendSectionItems(*section, storylineOf(*section), chapterStart(name), texts, items);
        } else if (pending != nullptr && pending->SectionName() == name) {
            // Serialised on first need and kept for the rest of the loop, as copying a whole
            // storyline is costly.
            if (!snapshot) snapshot = storylineSnapshotFragments(*pending);
            position::AppendSectionItems(snapshot->Section, &snapshot->Storyline, chapterStart(name), texts, items);
        }
        add(items, t.spans, t.pages, total, pager);
    }
    // Nothing was walked, so there is no position to give and the references keep the numbers they
    // have.
    if (total == 0) return;
    struct Update {
        std::string_view refID;
        std::int64_t location, page;
    };
    // Gathered first and applied after the loops, so that nothing is written to c while its index
    // is being iterated.
    std::vector<Update> updates;
    for (const auto& [target, refs] : c->BackLinkIndex) {
        for (const auto& ref : refs) {
            const position::anchorTarget* at = anchorOf(ref);
            if (at == nullptr) continue;
            const auto p = pid(t, at->EID, at->Offset);
            if (!p) continue;
            // Position 85 gives location 85 / 40 + 1 = 3, and position 0 gives location 1.
            updates.push_back({ref.RefID, *p / kPositionsPerLocation + 1, pager_ ? page(t, *p) : 0});
        }
    }
    for (const auto& u : updates) {
        c->SetBackLinkRefLocation(u.refID, u.location);
        if (u.page > 0) c->SetBackLinkRefPage(u.refID, u.page);
    }
}

kfxBacklinkCallback newKFXBacklinkCallback(kfxBacklinkPositions& positions, const model::FragmentList* fragments,
                                           const std::vector<std::string>& sectionNames,
                                           const position::ChapterStarts& chapterStarts,
                                           kfxBacklinkParagraphs& paragraphs) {
    return [&positions, fragments, &sectionNames, &chapterStarts, &paragraphs](
               content::WriterState* c, std::string_view sectionID, StorylineBuilder& sb,
               style::StyleRegistry* styles, ContentAccumulator& ca, const eidByFB2ID* idToEID) {
        if (c == nullptr) return;
        auto found = c->BackLinkIndex.find(sectionID);
        if (found == c->BackLinkIndex.end() || found->second.empty()) return;
        // A walk can only place a reference whose anchor has a place already; without
        // one it would change nothing.
        bool placeable = false;
        if (idToEID != nullptr) {
            for (const auto& ref : found->second) {
                // A reference that already has a location does not call for a walk here. Its
                // number may have moved since, which the refresh after the body corrects.
                if (ref.LocationNumber != 0) continue;
                auto at = idToEID->find(std::string(ref.RefID));
                placeable = placeable || (at != idToEID->end() && at->second.EID > 0);
            }
        }
        if (placeable && fragments != nullptr) {
            // Passing sb lets references inside the storyline still being built be placed too.
            positions.Resolve(c, *fragments, ca, sectionNames, chapterStarts, *idToEID, &sb);
            // Looked up afresh, because Resolve writes to c and the earlier iterator is not relied
            // on past it.
            found = c->BackLinkIndex.find(sectionID);
            if (found == c->BackLinkIndex.end()) return;
        }
        // Runs whether or not every reference was placed: the paragraph must exist now, at the
        // footnote's end, and the refresh fills in its numbers later.
        addBacklinkParagraph(c, found->second.Refs(), sb, styles, ca, paragraphs);
    };
}

kfxBacklinkCallback newKFXBacklinkCallback(const model::FragmentList* fragments,
                                           const std::vector<std::string>& sectionNames,
                                           const position::ChapterStarts& chapterStarts,
                                           kfxBacklinkParagraphs& paragraphs) {
    // The inner callback holds a reference to this object, and copies of the returned function
    // share it through the pointer. Each call therefore assigns a fresh value into the object
    // instead of making a new one, which would leave that reference behind.
    auto positions = std::make_shared<kfxBacklinkPositions>();
    kfxBacklinkCallback inner = newKFXBacklinkCallback(*positions, fragments, sectionNames, chapterStarts, paragraphs);
    return [positions, inner = std::move(inner)](content::WriterState* c, std::string_view sectionID,
                                                 StorylineBuilder& sb, style::StyleRegistry* styles,
                                                 ContentAccumulator& ca, const eidByFB2ID* idToEID) {
        *positions = kfxBacklinkPositions();
        inner(c, sectionID, sb, styles, ca, idToEID);
    };
}

// Offsets and lengths count characters, not bytes. Two links of text "[<]" give seven characters,
// with runs at offset 0 and offset 4, each of length 3; the separator at offset 3 belongs to
// neither.
std::pair<std::string, std::vector<StyleEventRef>> kfxBacklinkParagraphContent(
    const content::WriterState* c, std::span<const content::BackLinkRef> refs, style::StyleRegistry* styles) {
    std::pair<std::string, std::vector<StyleEventRef>> out;
    if (c == nullptr || refs.empty()) return out;
    // Without a registry the runs carry the bare class name as their style.
    std::string style(kBacklinkStyleClass);
    if (styles != nullptr) {
        styles->EnsureBaseStyle(kBacklinkStyleClass);
        style = style::NewStyleContext(styles).ResolveInlineDelta(kBacklinkStyleClass);
    }
    auto& [text, runs] = out;
    runs.reserve(refs.size());
    std::int64_t offset = 0;
    for (const auto& ref : refs) {
        const std::string link = c->BacklinkText(ref);
        // Tests the text so far, not the index: a first link with empty text gets a run of length
        // 0 and no separator after it.
        if (!text.empty()) {
            text += kNoBreakSpace;
            ++offset;
        }
        text += link;
        const auto length = static_cast<std::int64_t>(common::utf8::RuneCount(link));
        runs.push_back({offset, length, style, std::string(ref.RefID), false});
        offset += length;
    }
    // The runs share one style, so it is resolved for inline use once, after the loop.
    if (styles != nullptr && !style.empty()) styles->ResolveStyle(style, style::styleUsageInline);
    return out;
}

void kfxBacklinkParagraphs::Add(std::string_view contentName, std::int64_t contentOffset, std::int64_t eid,
                                std::span<const content::BackLinkRef> refs) {
    // Compares with the last name alone, which suffices for paragraphs written in a row into one
    // chunk; a chunk returned to later is listed again.
    if (names_.empty() || names_.back() != contentName) names_.emplace_back(contentName);
    for (const auto& ref : refs) refIDs_.push_back(ref.RefID);
    records_.push_back({eid, contentOffset, static_cast<std::uint32_t>(names_.size() - 1),
                        static_cast<std::uint32_t>(refIDs_.size())});
}

// A record stores just the end of its ids, and the previous record's end is its beginning. After
// paragraphs with 2 and 3 references the ends are 2 and 5, so the second reads three ids from
// index 2. The index must be below size().
kfxBacklinkParagraph kfxBacklinkParagraphs::operator[](std::size_t i) const {
    const record& r = records_[i];
    const std::uint32_t begin = i == 0 ? 0 : records_[i - 1].refsEnd;
    return {names_[r.name], r.offset, r.eid, std::span(refIDs_).subspan(begin, r.refsEnd - begin)};
}

void kfxBacklinkParagraphs::Release() {
    // Swapping with an empty vector gives the memory back, which clear() would not. Paragraph
    // views handed out earlier are invalid from here on.
    std::vector<record>().swap(records_);
    std::vector<std::string>().swap(names_);
    std::vector<std::string_view>().swap(refIDs_);
}

bool addBacklinkParagraph(const content::WriterState* c, std::span<const content::BackLinkRef> refs,
                          StorylineBuilder& sb, style::StyleRegistry* styles, ContentAccumulator& ca,
                          kfxBacklinkParagraphs& paragraphs) {
    if (c == nullptr || refs.empty()) return false;
    auto [text, runs] = kfxBacklinkParagraphContent(c, refs, styles);
    // The accumulator decides the chunk and offset, so the text goes in before the entry that
    // refers to it. The name is copied into the entry call, not moved, since the record below
    // needs it too.
    auto [name, offset] = ca.Add(std::move(text));
    const std::int64_t eid = sb.AddContentAndEvents(model::SymText, name, offset, "p", "", std::move(runs));
    paragraphs.Add(name, offset, eid, refs);
    return true;
}

// Gives the same pair of fragments in shape as the builder's Build, but resolves no styles,
// collapses no margins and leaves sb unchanged, so it can be called in the middle of a body. A
// storyline without entries gets no content list.
position::PendingStoryline storylineSnapshotFragments(const StorylineBuilder& sb) {
    model::StructValue story = model::StructValue().Set(model::SymStoryName, model::SymbolByNameValue{sb.Name()});
    if (!sb.Entries().empty()) {
        model::ListValue list;
        list.Reserve(sb.Entries().size());
        for (const auto& e : sb.Entries()) list.Add(snapshotEntry(e));
        story.SetList(model::SymContentList, std::move(list));
    }
    model::StructValue pageTemplate = model::StructValue()
                                          .SetInt(model::SymUniqueID, sb.PageTemplateEID())
                                          .SetSymbol(model::SymType, model::SymText)
                                          .Set(model::SymStoryName, model::SymbolByNameValue{sb.Name()});
    model::StructValue section =
        model::StructValue()
            .Set(model::SymSectionName, model::SymbolByNameValue{sb.SectionName()})
            .SetList(model::SymPageTemplates, model::ListValue(model::Value(std::move(pageTemplate))));
    return {model::NewNamedFragment(model::SymStoryline, sb.Name(), std::move(story)),
            model::NewNamedFragment(model::SymSection, sb.SectionName(), std::move(section))};
}

void refreshKFXBacklinkParagraphs(content::WriterState* c, kfxBacklinkParagraphs& paragraphs,
                                  StorylineBuilder* sb, style::StyleRegistry* styles, ContentAccumulator& ca,
                                  kfxBacklinkPositions& positions, const model::FragmentList* fragments,
                                  const std::vector<std::string>& sectionNames,
                                  const position::ChapterStarts& chapterStarts, const eidByFB2ID& idToEID) {
    if (c != nullptr && !paragraphs.empty()) {
        // One pass may not be enough: a location going from 99 to 100 lengthens its link by a
        // character and shifts what follows, which can push another reference into the next
        // location. A rewrite that changes nothing means the numbers and the text agree.
        for (int pass = 0; pass < kfxBacklinkLocationResolveMaxIterations; ++pass) {
            if (fragments != nullptr) positions.Resolve(c, *fragments, ca, sectionNames, chapterStarts, idToEID, sb);
            if (!rewriteKFXBacklinkParagraphs(c, paragraphs, sb, styles, ca)) break;
        }
    }
    // Reached on every path, so the list is empty afterwards even if c was null or the passes ran
    // out.
    paragraphs.Release();
}

void refreshKFXBacklinkParagraphs(content::WriterState* c, kfxBacklinkParagraphs& paragraphs,
                                  StorylineBuilder* sb, style::StyleRegistry* styles, ContentAccumulator& ca,
                                  const model::FragmentList* fragments, const std::vector<std::string>& sectionNames,
                                  const position::ChapterStarts& chapterStarts, const eidByFB2ID& idToEID) {
    if (c != nullptr && !paragraphs.empty()) {
        for (int pass = 0; pass < kfxBacklinkLocationResolveMaxIterations; ++pass) {
            // Fresh in each pass, so finished sections are walked again too, unlike in the
            // overload that keeps its positions.
            kfxBacklinkPositions positions;
            if (fragments != nullptr) positions.Resolve(c, *fragments, ca, sectionNames, chapterStarts, idToEID, sb);
            if (!rewriteKFXBacklinkParagraphs(c, paragraphs, sb, styles, ca)) break;
        }
    }
    paragraphs.Release();
}

bool rewriteKFXBacklinkParagraphs(const content::WriterState* c, const kfxBacklinkParagraphs& paragraphs,
                                  StorylineBuilder* sb, style::StyleRegistry* styles, ContentAccumulator& ca) {
    if (c == nullptr) return false;
    bool changed = false;
    std::vector<content::BackLinkRef> refs;
    for (std::size_t i = 0; i < paragraphs.size(); ++i) {
        const kfxBacklinkParagraph p = paragraphs[i];
        refs.clear();
        // Fetches the references anew by id, because the numbers set by Resolve are in c and not
        // in the record. If none is registered any more, the paragraph stays with empty text and
        // no runs.
        for (const std::string_view id : p.RefIDs)
            if (auto ref = c->BackLinkRefByID(id)) refs.push_back(std::move(*ref));
        auto [text, runs] = kfxBacklinkParagraphContent(c, refs, styles);
        // Text and runs are replaced independently, and either counts as a change. Going from page
        // 12 to page 13 alters the text while every run keeps its offset and length.
        if (ca.Replace(p.ContentName, p.ContentOffset, std::move(text))) changed = true;
        if (sb != nullptr && p.EID > 0 && sb->ReplaceStyleEvents(p.EID, runs)) changed = true;
    }
    return changed;
}

void addStandaloneFootnoteMoreIndicator(const content::WriterState* c, StorylineBuilder* sb,
                                        style::StyleRegistry* styles, ContentAccumulator* ca) {
    if (c == nullptr || sb == nullptr || ca == nullptr || c->Book().MoreParaStr.empty()) return;
    if (styles != nullptr) styles->EnsureBaseStyle(kFootnoteMoreClass);
    auto [name, offset] = ca->Add(c->Book().MoreParaStr);
    // Resolved here and passed without a style spec, so the build's deferred resolution passes
    // over this entry and keeps the style.
    std::string style = styles != nullptr ? style::NewStyleContext(styles).Resolve("", kFootnoteMoreClass) : "";
    // The builder gives a pending mark to the next entry added. Taking it off first and setting it
    // again afterwards stops the indicator from using up the mark meant for the footnote's real
    // content.
    const bool footnoteContent = sb->consumePendingFootnoteContent();
    sb->AddContent(model::SymText, std::move(name), offset, "", std::move(style));
    if (footnoteContent) sb->SetPendingFootnoteContent();
}

}  // namespace zevo::convert::kfx::story
