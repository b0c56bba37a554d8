/*
 * Builds up to two extra sections, an annotation page and a contents page, and merges them into
 * the reading order. Each page opens a storyline builder and a text accumulator on the current
 * numbers, fills them with an optional heading and its body, then flushes them into the fragment
 * list. One Numbering record links the pages: the flush advances its chunk and EID counters, the
 * main function its section and storyline counters. The annotation is built before the contents
 * page, because its entry may head the contents list. Section names are gathered on the side and
 * placed among the body sections at the end.
 */
#include "convert/kfx/generated.h"

#include <charconv>
#include <optional>

#include "convert/kfx/model/numbers.h"
#include "convert/kfx/model/symbols.h"
#include "convert/kfx/story/containers.h"
#include "convert/kfx/story/section.h"
#include "convert/kfx/story/title.h"
#include "convert/kfx/story/writer.h"
#include "fb2/templates.h"

namespace zevo::convert::kfx {

using namespace model;
namespace ulog = utils::log;

namespace {

constexpr std::string_view kChunkPrefix = "content_";

// The number of a chunk name "content_<n>" (anything after a further "_" ignored).
std::optional<std::int64_t> ChunkNumber(std::string_view name) {
    if (!name.starts_with(kChunkPrefix)) return std::nullopt;
    name.remove_prefix(kChunkPrefix.size());
    // Without a second underscore find gives npos and substr keeps the whole rest, so "content_12"
    // and "content_12_3" both give 12. A bare "content_" leaves nothing and has no number.
    name = name.substr(0, name.find('_'));
    if (name.empty()) return std::nullopt;
    std::int64_t n = 0;
    const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), n);
    // from_chars stops at the first character that is not a digit, so the end test turns down
    // "12x". A value too large for 64 bits comes back as an error, and the last test rejects a
    // negative one. Such names count as unnumbered, not as 0.
    if (ec != std::errc() || end != name.data() + name.size() || n < 0) return std::nullopt;
    return n;
}

// A one-paragraph-per-line title of plain text lines.
fb2::Title PlainTitle(const std::vector<std::string>& lines) {
    // Each line becomes a paragraph of its own with a single text segment, so that plain strings
    // can go through the heading code, which takes an fb2 title.
    fb2::Title t;
    for (const auto& line : lines) {
        auto p = fb2::MakePtr<fb2::Paragraph>();
        fb2::InlineSegment seg;
        seg.Kind = std::string(fb2::kInlineText);
        seg.Text = line;
        p->Text.push_back(std::move(seg));
        t.Items.push_back(fb2::TitleItem{std::move(p), false});
    }
    return t;
}

// Where the generated sections stand while they are made.
struct Numbering {
    // Section and storyline numbers are written in base 36 into the names "c..." and "l...", so
    // number 36 appears as "10".
    std::int64_t section = 0;
    std::int64_t storyline = 0;
    std::int64_t chunk = 1;
    std::int64_t eid = 0;
};

// Flushes one generated section into the fragment list: its chunks, its EIDs, its
// storyline and section fragments. Advances the chunk and EID numbers.
common::Status FinishSection(const common::Context& ctx, story::StorylineBuilder& sb, story::ContentAccumulator& ca,
                             model::FragmentList& fragments, position::SectionEIDs& sectionEIDs, Numbering& n) {
    ca.Finish();
    for (const auto& chunk : ca.Chunks()) {
        if (auto s = ctx.Check("kfx.generated.chunk"); !s) return s;
        if (auto s = fragments.Add(story::NewContentChunkFragment(chunk.name, chunk.texts)); !s) return s;
        // The next page opens its accumulator at n.chunk, so the counter must pass every number
        // used here: chunks 7 and 8 leave it at 9. The max keeps it from moving back if the names
        // come out of order.
        if (auto num = ChunkNumber(chunk.name)) n.chunk = std::max(n.chunk, *num + 1);
    }
    // The section's EIDs and the next free EID are recorded before Build yields the two fragments.
    // An Add that fails below returns at once, and the fragments added before it stay in the list.
    sectionEIDs.Set(sb.SectionName(), sb.AllEIDs());
    n.eid = sb.NextEID();
    auto [storyline, section] = sb.Build();
    if (auto s = fragments.Add(std::move(storyline)); !s) return s;
    return fragments.Add(std::move(section));
}

// The EID a generated page is reached at: its first entry's (a ready-made entry's own
// $155), or the page template's when the page is empty.
std::int64_t PageStartEID(const story::StorylineBuilder& sb) {
    if (sb.Entries().empty()) return sb.PageTemplateEID();
    const story::ContentRef& first = sb.Entries().front();
    // A ready-made entry with EID 0 carries its number inside its struct. This is how a contents
    // page without a heading is reached at its list.
    if (first.EID == 0 && first.RawEntry) return first.RawEntry->GetInt(SymUniqueID).value_or(sb.PageTemplateEID());
    return sb.FirstEID();
}

}  // namespace

std::int64_t nextSectionIndex(const std::vector<std::string>& sectionNames) {
    std::int64_t next = 0;
    for (const auto& name : sectionNames) {
        if (!name.starts_with('c')) continue;
        // Gaps are not filled: "c0" and "c5" give 6, not 1. Names whose rest is not a base 36
        // number are passed over.
        if (auto v = parseBase36(std::string_view(name).substr(1)); v && *v >= next) next = *v + 1;
    }
    return next;
}

std::int64_t nextContentBaseCounter(const model::FragmentList& fragments) {
    // Numbering starts at 1, so a lone "content_0" still gives 1, while "content_4" and
    // "content_7_2" together give 8.
    std::int64_t next = 1;
    for (const auto& f : fragments.GetByType(SymContent))
        if (auto n = ChunkNumber(f->FIDName); n && *n >= next) next = *n + 1;
    return next;
}

std::vector<tocPageEntry> buildTOCEntryTree(const std::vector<TOCEntry>& entries, bool includeUntitled) {
    std::vector<tocPageEntry> out;
    for (const auto& e : entries) {
        // The lifted lines stand where the hidden entry stood and keep their order: X, a hidden
        // entry with children B and C, then Y gives X, B, C, Y. The recursion has already lifted
        // the children of hidden children, so several hidden levels collapse into one.
        if (!e.IncludeInTOC && !includeUntitled) {
            auto lifted = buildTOCEntryTree(e.Children, includeUntitled);
            for (auto& l : lifted) out.push_back(std::move(l));
            continue;
        }
        std::string title = e.Title;
        if (title.empty() && includeUntitled) title = "[No Title]";
        if (title.empty()) continue;
        out.push_back(tocPageEntry{std::move(title), e.ID, e.FirstEID, buildTOCEntryTree(e.Children, includeUntitled)});
    }
    return out;
}

void collectTOCAnchors(const std::vector<tocPageEntry>& tree, story::eidByFB2ID& eidByFB2ID) {
    for (const auto& line : tree) {
        // A line without an EID has no place to point to, so it leaves the map as it is instead of
        // storing a target of 0. Its children are still visited.
        if (!line.AnchorID.empty() && line.FirstEID > 0) eidByFB2ID[line.AnchorID] = {line.FirstEID, 0};
        collectTOCAnchors(line.Children, eidByFB2ID);
    }
}

// The accumulator is held by reference and the registry by pointer, so both must outlive this
// object.
tocListBuilder::tocListBuilder(std::int64_t firstEID, style::StyleRegistry* styles, story::ContentAccumulator& ca)
    : eidCounter_(firstEID), styles_(styles), ca_(ca), styleContext_(style::NewStyleContext(styles)) {}

// Lists and items call each other down the tree, sharing one EID counter. Starting at 100 with two
// lines, the first having one child: list 100, first item 101, its text 102, nested list 103,
// nested item 104, nested text 105, second item 106, its text 107, and the next free EID is 108.
// The returned EIDs stand in that same order.
std::pair<StructValue, std::vector<std::int64_t>> tocListBuilder::buildTOCList(const std::vector<tocPageEntry>& entries,
                                                                               bool nested) {
    const std::int64_t eid = eidCounter_++;
    std::vector<std::int64_t> eids{eid};
    const style::StyleContext listCtx = styleContext_.Push("ol", nested ? "toc-nested" : "toc-list");
    // The items below resolve their styles inside this list's context, so it replaces the shared
    // one while they are built. Putting the old context back afterwards keeps a nested list from
    // affecting the lines that follow its parent.
    const style::StyleContext saved = std::exchange(styleContext_, listCtx);
    ListValue items;
    items.Reserve(entries.size());
    for (const auto& e : entries) {
        auto [item, itemEIDs] = buildTOCListItem(e);
        items.Add(std::move(item));
        eids.insert(eids.end(), itemEIDs.begin(), itemEIDs.end());
    }
    styleContext_ = saved;

    StructValue list = StructValue()
                           .SetInt(SymUniqueID, eid)
                           .SetSymbol(SymType, SymList)
                           .SetSymbol(SymListStyle, SymListStyleNumber)
                           .SetList(SymContentList, std::move(items));
    // The style name is resolved in two steps, first from the context and then by the registry for
    // wrapper usage. If either step gives an empty name, the list is written without a style.
    if (!nested && styles_ != nullptr) {
        std::string name = listCtx.Resolve("ol", "toc-list");
        if (!name.empty()) name = styles_->ResolveStyle(name, style::styleUsageWrapper);
        if (!name.empty()) list.Set(SymStyle, SymbolByNameValue{std::move(name)});
    }
    return {std::move(list), std::move(eids)};
}

std::pair<StructValue, std::vector<std::int64_t>> tocListBuilder::buildTOCListItem(const tocPageEntry& entry) {
    const std::int64_t eid = eidCounter_++;
    std::vector<std::int64_t> eids{eid};
    ListValue children;
    StructValue text = buildTOCTextEntry(entry);
    // The dereference needs no check, since buildTOCTextEntry sets $155 on every struct it
    // returns. The text is built before the nested list, which gives it the lower EID.
    eids.push_back(*text.GetInt(SymUniqueID));
    children.Add(std::move(text));
    if (!entry.Children.empty()) {
        auto [nested, nestedEIDs] = buildTOCList(entry.Children, true);
        children.Add(std::move(nested));
        eids.insert(eids.end(), nestedEIDs.begin(), nestedEIDs.end());
    }
    StructValue item =
        StructValue().SetInt(SymUniqueID, eid).SetSymbol(SymType, SymListItem).SetList(SymContentList, std::move(children));
    return {std::move(item), std::move(eids)};
}

StructValue tocListBuilder::buildTOCTextEntry(const tocPageEntry& entry) {
    const std::int64_t eid = eidCounter_++;
    // The title goes into the shared chunks and the entry keeps only a reference to it: the
    // chunk's name and the position that Add returned.
    auto [chunk, at] = ca_.Add(entry.Title);
    std::string lineStyle = styleContext_.Resolve("", "toc-item toc-section");
    if (!lineStyle.empty() && styles_ != nullptr) lineStyle = styles_->ResolveStyle(lineStyle, style::styleUsageText);
    const std::string linkStyle = styleContext_.Push("", "toc-item toc-section").ResolveInlineDelta("link-toc");

    StructValue text = StructValue()
                           .SetInt(SymUniqueID, eid)
                           .SetSymbol(SymType, SymText)
                           .Set(SymContent, StringStruct()
                                                .Set("name", SymbolByNameValue{std::move(chunk)})
                                                .Set("$403", Value(at)));
    if (!lineStyle.empty()) text.Set(SymStyle, SymbolByNameValue{std::move(lineStyle)});
    if (!entry.AnchorID.empty() || !linkStyle.empty()) {
        // One event starting at offset 0 covers the whole title and carries both the link and its
        // style. Its length counts characters, not bytes: a title of five Cyrillic letters, a
        // space and a digit has length 7, although it takes 12 bytes in UTF-8.
        StructValue ev = StructValue().SetInt(SymOffset, 0).SetInt(SymLength, story::countRunes(entry.Title));
        if (!linkStyle.empty()) ev.Set(SymStyle, SymbolByNameValue{linkStyle});
        if (!entry.AnchorID.empty()) ev.Set(SymLinkTo, SymbolByNameValue{entry.AnchorID});
        text.SetList(SymStyleEvents, ListValue(Value(std::move(ev))));
    }
    return text;
}

void addTOCList(story::StorylineBuilder& sb, style::StyleRegistry* styles, story::ContentAccumulator& ca,
                const std::vector<tocPageEntry>& tree) {
    if (tree.empty()) return;
    // The list build borrows the storyline's EID counter and hands it back advanced. Without the
    // hand-back, entries added to the storyline later would reuse the list's EIDs.
    tocListBuilder b(sb.NextEID(), styles, ca);
    auto [list, eids] = b.buildTOCList(tree, false);
    sb.SetNextEID(b.NextEID());
    sb.AddRawEntry(std::move(list));
}

common::Result<GeneratedSections> addGeneratedSections(
    const common::Context& ctx, content::WriterState& st, const config::DocumentConfig& cfg,
    style::StyleRegistry& registry, model::FragmentList& fragments, const std::vector<std::string>& sectionNames,
    const std::vector<TOCEntry>& toc, position::SectionEIDs& sectionEIDs, std::int64_t nextEID,
    const LandmarkInfo& landmarks, story::eidByFB2ID& eidByFB2ID, const model::imageResourceInfoByID& images,
    const utils::log::Logger& log) {
    if (auto s = ctx.Check("kfx.generated"); !s) return common::Fail(s.error());
    const content::Content& c = st.Book();
    const fb2::TitleInfo& ti = c.Book->Description.TitleInfo;

    Numbering n;
    // With the sections "c0", "c1" and "c2", the first generated page becomes section "c3" and
    // storyline "l4". The section number comes from the names, but the storyline number comes from
    // their count alone, so it is free only while the bodies' storylines go no higher than that
    // count.
    n.section = nextSectionIndex(sectionNames);
    n.storyline = std::int64_t(sectionNames.size()) + 1;
    n.chunk = nextContentBaseCounter(fragments);
    n.eid = nextEID;
    // n is captured by reference, so each call names its page from the numbers as they stand then.
    // The counters must be advanced after one page before the next one is opened.
    auto newBuilder = [&] {
        return story::NewStorylineBuilder("l" + toBase36(n.storyline), "c" + toBase36(n.section), n.eid, &registry);
    };

    GeneratedSections out;
    out.Landmarks = landmarks;
    std::vector<std::string> before, after;
    std::vector<TOCEntry> contents;

    if (cfg.Annotation.Enable && ti.Annotation != nullptr) {
        story::StorylineBuilder sb = newBuilder();
        story::ContentAccumulator ca = story::NewContentAccumulator(n.chunk);
        // Without a configured title the page has no heading, and its start EID is then that of
        // the first entry the annotation itself produces.
        if (!cfg.Annotation.Title.empty()) {
            const fb2::Title heading = PlainTitle({cfg.Annotation.Title});
            story::markTitleStylesUsed("", "annotation-title", &registry);
            story::addTitleAsHeading(&st, &heading,
                                     style::NewStyleContext(&registry).PushBlock("div", "annotation-title"),
                                     "annotation-title", 1, sb, &registry, nullptr, ca, nullptr);
        }
        // Everything the annotation's items add has to fall between EnterContainer and
        // ExitContainer, so that it shares the container and its margins. The heading was added
        // earlier and stays outside.
        sb.EnterContainer(story::ContainerAnnotation, story::FlagForceTransferMBToLastChild);
        const style::StyleContext annotation = style::NewStyleContext(&registry).PushBlock("div", "annotation");
        const auto [mt, mb] = annotation.ExtractContainerMargins("div", "annotation");
        sb.SetContainerMargins(mt, mb);
        const auto& items = ti.Annotation->Items;
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (auto s = ctx.Check("kfx.generated.flow"); !s) return common::Fail(s.error());
            // Each item is handed over together with its successor; the last one gets null.
            const fb2::FlowItem* next = i + 1 < items.size() ? &items[i + 1] : nullptr;
            story::processFlowItem(&st, &items[i], next, annotation, "annotation", sb, &registry, &images, ca,
                                   &eidByFB2ID);
        }
        sb.ExitContainer();

        const std::int64_t first = PageStartEID(sb);
        if (auto s = FinishSection(ctx, sb, ca, fragments, sectionEIDs, n); !s) return common::Fail(s.error());
        // The entry's id becomes a link target when the contents page collects its anchors. With
        // an empty title, the contents page shows this entry only if ChaptersWithoutTitle is on.
        if (cfg.Annotation.InTOC) {
            TOCEntry entry;
            entry.ID = "annotation-page";
            entry.Title = cfg.Annotation.Title;
            entry.FirstEID = first;
            entry.IncludeInTOC = true;
            contents.push_back(std::move(entry));
        }
        before.push_back(sb.SectionName());
        ++n.section;
        ++n.storyline;
    }

    const common::TOCPagePlacement placement = cfg.TOCPage.Placement;
    if (placement == common::TOCPagePlacementBefore || placement == common::TOCPagePlacementAfter) {
        if (auto s = ctx.Check("kfx.generated.toc"); !s) return common::Fail(s.error());
        story::StorylineBuilder sb = newBuilder();
        story::ContentAccumulator ca = story::NewContentAccumulator(n.chunk);

        std::string authors;
        if (!cfg.TOCPage.AuthorsTemplate.empty()) {
            auto expanded = fb2::ExpandTemplateMetainfo(*c.Book, "authors_template", cfg.TOCPage.AuthorsTemplate,
                                                        c.SrcName, c.OutputFormat);
            // A template that cannot be expanded costs only the author line: the failure is logged
            // and the page is still built.
            if (expanded)
                authors = std::move(*expanded);
            else
                log.Warn("Unable to prepare list of authors for TOC", {ulog::Err(expanded.error())});
        }
        std::vector<std::string> lines;
        // The title comes first, then the authors, and an empty one is left out. The cast gives
        // both pointers the same type, without which the braced list would not compile.
        for (const std::string* line : {&ti.BookTitle.Value, static_cast<const std::string*>(&authors)})
            if (!line->empty()) lines.push_back(*line);
        if (!lines.empty()) {
            const fb2::Title heading = PlainTitle(lines);
            story::markTitleStylesUsed("", "toc-title", &registry);
            story::addTitleAsHeading(&st, &heading, style::NewStyleContext(&registry).PushBlock("div", "toc-title"),
                                     "toc-title", 1, sb, &registry, nullptr, ca, nullptr);
        }

        std::vector<TOCEntry> listed;
        // This is a reference, so listed may be filled after the binding. The bodies' entries are
        // copied only when the annotation has to go in front of them.
        const std::vector<TOCEntry>& entries = contents.empty() ? toc : listed;
        if (!contents.empty()) {
            listed = contents;
            listed.insert(listed.end(), toc.begin(), toc.end());
        }
        const std::vector<tocPageEntry> tree = buildTOCEntryTree(entries, cfg.TOCPage.ChaptersWithoutTitle);
        collectTOCAnchors(tree, eidByFB2ID);
        addTOCList(sb, &registry, ca, tree);

        // The page's heading, else its list.
        const std::int64_t first = PageStartEID(sb);
        if (auto s = FinishSection(ctx, sb, ca, fragments, sectionEIDs, n); !s) return common::Fail(s.error());
        out.Landmarks.TOCEID = first;
        out.Landmarks.TOCLabel = ti.BookTitle.Value;
        // The contents page is built second but goes ahead of the annotation here. With bodies c0,
        // c1, c2, annotation c3 and contents c4, the order becomes c0, c4, c3, c1, c2; placed
        // after, it is c0, c3, c1, c2, c4.
        if (placement == common::TOCPagePlacementBefore)
            before.insert(before.begin(), sb.SectionName());
        else
            after.push_back(sb.SectionName());
        ++n.section;
        ++n.storyline;
    }

    if (auto s = ctx.Check("kfx.generated.order"); !s) return common::Fail(s.error());
    // The three cases keep front() and begin() + 1 away from an empty list of body sections. In
    // the middle case the generated pages make up the start of the book on their own.
    if (before.empty()) {
        out.SectionNames = sectionNames;
    } else if (sectionNames.empty()) {
        out.SectionNames = std::move(before);
    } else {
        out.SectionNames.reserve(sectionNames.size() + before.size() + after.size());
        out.SectionNames.push_back(sectionNames.front());
        out.SectionNames.insert(out.SectionNames.end(), before.begin(), before.end());
        out.SectionNames.insert(out.SectionNames.end(), sectionNames.begin() + 1, sectionNames.end());
    }
    out.SectionNames.insert(out.SectionNames.end(), after.begin(), after.end());
    // The returned entries may start with the annotation but never hold the contents page itself,
    // which is reported only through the landmarks.
    out.TOC = std::move(contents);
    out.TOC.insert(out.TOC.end(), toc.begin(), toc.end());
    out.NextEID = n.eid;
    return out;
}

}  // namespace zevo::convert::kfx
