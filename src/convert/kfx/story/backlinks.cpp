#include "convert/kfx/story/backlinks.h"

#include "common/utf8.h"
#include "convert/kfx/model/symbols.h"
#include "convert/kfx/model/value.h"
#include "convert/kfx/style/context.h"

namespace zevo::convert::kfx::story {

namespace {

constexpr std::string_view kNoBreakSpace = "\u00A0";
constexpr std::string_view kFootnoteMoreClass = "footnote-more";

// A copy of ref whose unserialised children (an open storyline's wrappers) are
// serialised, so the position walk sees them.
model::StructValue snapshotEntry(const ContentRef& ref) {
    if (ref.childRefs.empty() || ref.Children.Len() > 0) return NewContentEntry(ref);
    ContentRef copy = ref;
    copy.Children = model::ListValue();
    copy.Children.Reserve(ref.childRefs.size());
    for (const auto& child : ref.childRefs) copy.Children.Add(snapshotEntry(child));
    return NewContentEntry(copy);
}

void resolveLocations(content::WriterState* c, const StorylineBuilder* sb, const ContentAccumulator& ca,
                      const model::FragmentList* fragments, const std::vector<std::string>& sectionNames,
                      const position::ChapterStarts& chapterStarts, const eidByFB2ID& idToEID) {
    if (c == nullptr || fragments == nullptr) return;
    const position::ContentSnapshot snapshot = ca.Snapshot();
    if (sb == nullptr) {
        position::resolveKFXBacklinkLocations(c, fragments, snapshot, sectionNames, chapterStarts, idToEID, nullptr);
        return;
    }
    const position::PendingStoryline pending = storylineSnapshotFragments(*sb);
    position::resolveKFXBacklinkLocations(c, fragments, snapshot, sectionNames, chapterStarts, idToEID, &pending);
}

}  // namespace

kfxBacklinkCallback newKFXBacklinkCallback(const model::FragmentList* fragments,
                                           const std::vector<std::string>& sectionNames,
                                           const position::ChapterStarts& chapterStarts,
                                           std::vector<kfxBacklinkParagraph>& paragraphs) {
    return [fragments, &sectionNames, &chapterStarts, &paragraphs](
               content::WriterState* c, std::string_view sectionID, StorylineBuilder& sb,
               style::StyleRegistry* styles, ContentAccumulator& ca, const eidByFB2ID* idToEID) {
        if (c == nullptr) return;
        auto found = c->BackLinkIndex.find(sectionID);
        if (found == c->BackLinkIndex.end() || found->second.empty()) return;
        bool unresolved = false;
        for (const auto& ref : found->second) unresolved = unresolved || ref.LocationNumber == 0;
        if (unresolved && idToEID != nullptr) {
            resolveLocations(c, &sb, ca, fragments, sectionNames, chapterStarts, *idToEID);
            found = c->BackLinkIndex.find(sectionID);
            if (found == c->BackLinkIndex.end()) return;
        }
        auto [paragraph, made] = addBacklinkParagraph(c, found->second, sb, styles, ca);
        if (made) paragraphs.push_back(std::move(paragraph));
    };
}

std::pair<std::string, std::vector<StyleEventRef>> kfxBacklinkParagraphContent(
    const content::WriterState* c, const std::vector<content::BackLinkRef>& refs, style::StyleRegistry* styles) {
    std::pair<std::string, std::vector<StyleEventRef>> out;
    if (c == nullptr || refs.empty()) return out;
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
        if (!text.empty()) {
            text += kNoBreakSpace;
            ++offset;
        }
        text += link;
        const auto length = static_cast<std::int64_t>(common::utf8::RuneCount(link));
        runs.push_back({offset, length, style, ref.RefID, false});
        offset += length;
    }
    if (styles != nullptr && !style.empty()) styles->ResolveStyle(style, style::styleUsageInline);
    return out;
}

std::pair<kfxBacklinkParagraph, bool> addBacklinkParagraph(const content::WriterState* c,
                                                           const std::vector<content::BackLinkRef>& refs,
                                                           StorylineBuilder& sb, style::StyleRegistry* styles,
                                                           ContentAccumulator& ca) {
    if (c == nullptr || refs.empty()) return {{}, false};
    auto [text, runs] = kfxBacklinkParagraphContent(c, refs, styles);
    auto [name, offset] = ca.Add(std::move(text));
    kfxBacklinkParagraph p;
    p.EID = sb.AddContentAndEvents(model::SymText, name, offset, "p", "", std::move(runs));
    p.ContentName = std::move(name);
    p.ContentOffset = offset;
    p.RefIDs.reserve(refs.size());
    for (const auto& ref : refs) p.RefIDs.push_back(ref.RefID);
    return {std::move(p), true};
}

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

void refreshKFXBacklinkParagraphs(content::WriterState* c, const std::vector<kfxBacklinkParagraph>& paragraphs,
                                  StorylineBuilder* sb, style::StyleRegistry* styles, ContentAccumulator& ca,
                                  const model::FragmentList* fragments, const std::vector<std::string>& sectionNames,
                                  const position::ChapterStarts& chapterStarts, const eidByFB2ID& idToEID) {
    if (c == nullptr || paragraphs.empty()) return;
    for (int pass = 0; pass < kfxBacklinkLocationResolveMaxIterations; ++pass) {
        resolveLocations(c, sb, ca, fragments, sectionNames, chapterStarts, idToEID);
        if (!rewriteKFXBacklinkParagraphs(c, paragraphs, sb, styles, ca)) return;
    }
}

bool rewriteKFXBacklinkParagraphs(const content::WriterState* c, const std::vector<kfxBacklinkParagraph>& paragraphs,
                                  StorylineBuilder* sb, style::StyleRegistry* styles, ContentAccumulator& ca) {
    if (c == nullptr) return false;
    bool changed = false;
    std::vector<content::BackLinkRef> refs;
    for (const auto& p : paragraphs) {
        refs.clear();
        for (const auto& id : p.RefIDs)
            if (auto ref = c->BackLinkRefByID(id)) refs.push_back(std::move(*ref));
        auto [text, runs] = kfxBacklinkParagraphContent(c, refs, styles);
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
    std::string style = styles != nullptr ? style::NewStyleContext(styles).Resolve("", kFootnoteMoreClass) : "";
    const bool footnoteContent = sb->consumePendingFootnoteContent();
    sb->AddContent(model::SymText, std::move(name), offset, "", std::move(style));
    if (footnoteContent) sb->SetPendingFootnoteContent();
}

}  // namespace zevo::convert::kfx::story
