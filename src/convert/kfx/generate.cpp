#include "convert/kfx/generate.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <limits>
#include <set>
#include <sstream>
#include <system_error>
#include <unordered_map>
#include <utility>

#include <unistd.h>

#include "common/embed.h"
#include "common/files.h"
#include "common/heap.h"
#include "common/paths.h"
#include "common/quote.h"
#include "content/writer_state.h"
#include "convert/kfx/dump.h"
#include "convert/kfx/envelope/envelope.h"
#include "convert/kfx/fonts.h"
#include "convert/kfx/generated.h"
#include "convert/kfx/images.h"
#include "convert/kfx/ion/symbol_table.h"
#include "convert/kfx/ion/writer.h"
#include "convert/kfx/kvg.h"
#include "convert/kfx/navigation.h"
#include "convert/kfx/position/position.h"
#include "convert/kfx/ids.h"
#include "convert/kfx/story/accumulator.h"
#include "convert/kfx/story/driver.h"
#include "convert/kfx/storyline.h"
#include "convert/kfx/style/from_css.h"
#include "convert/kfx/style/snapshot.h"
#include "css/parser.h"

namespace zevo::embed {
std::span<const EmbeddedFile> kfx_builtin_styles();
}

namespace zevo::convert::kfx {

using namespace model;
namespace ulog = utils::log;
using common::Fail;
using common::Ok;
using common::Status;

namespace {

#define ZEVO_KFX_TRY(expr)                                  \
    do {                                                    \
        if (auto zevo_s_ = (expr); !zevo_s_) return zevo_s_; \
    } while (0)

// The registry snapshot of the built-in stylesheet; "" when the build made none.
std::string_view builtinStylesSnapshot() {
    const embed::EmbeddedFile* f = embed::Find(embed::kfx_builtin_styles(), "styles.bin");
    return f != nullptr ? f->data : std::string_view();
}

std::string WorkFile(const content::Content& c, std::string_view name) { return c.WorkDir + "/" + std::string(name); }

// Calls add with every link target the style events of an entry name, its children's
// first.
template <typename Add>
void SearchEntry(const Value& item, const Add& add);

template <typename Add>
void SearchContentList(const ListValue& list, const Add& add) {
    for (const Value& item : list) SearchEntry(item, add);
}

template <typename Add>
void SearchEntry(const Value& item, const Add& add) {
    const auto* s = item.As<StructValue>();
    if (s == nullptr) return;
    if (const auto* nested = s->GetList(SymContentList); nested != nullptr && nested->Len() > 0)
        SearchContentList(*nested, add);
    const auto* events = s->GetList(SymStyleEvents);
    if (events == nullptr) return;
    for (const Value& ev : *events) {
        const auto* e = ev.As<StructValue>();
        if (e == nullptr) continue;
        const Value& link = e->Get(SymLinkTo);
        if (const auto* str = link.As<std::string>(); str != nullptr && !str->empty())
            add(std::string_view(*str));
        else if (const auto* name = link.As<SymbolByNameValue>(); name != nullptr && !name->name.empty())
            add(std::string_view(name->name));
    }
}

// The same of a storyline's entries, plain or packed.
template <typename Add>
void SearchEntries(const Value& entries, const Add& add) {
    if (const auto* list = entries.As<ListValue>()) SearchContentList(*list, add);
    else if (const auto* packed = entries.As<model::PackedList>())
        packed->ForEach([&add](const Value& item) { SearchEntry(item, add); });
}

}  // namespace

namespace {

template <typename Items>
std::int64_t largestSectionPositionsOf(const position::SectionEIDs& sections, const Items& items) {
    // Each EID counts for the first section (by name) that lists it, an EID of none for a
    // section of its own. The EIDs are handed out densely from one counter, so they index
    // a table of sections; spread-out ones fall back to a map.
    std::int64_t low = std::numeric_limits<std::int64_t>::max(), high = std::numeric_limits<std::int64_t>::min();
    std::size_t count = 0;
    for (const auto& [name, eids] : sections) {
        for (auto eid : eids) {
            low = std::min(low, eid);
            high = std::max(high, eid);
        }
        count += eids.size();
    }
    const std::uint32_t none = std::uint32_t(sections.size());
    std::vector<std::int64_t> sums(sections.size() + 1);
    std::int64_t largest = 0;
    auto add = [&](std::uint32_t section, std::int64_t length) {
        std::int64_t& sum = sums[section];
        sum += length;
        largest = std::max(largest, sum);
    };
    if (count > 0 && std::uint64_t(high) - std::uint64_t(low) < 4 * std::uint64_t(count) + 1024) {
        std::vector<std::uint32_t> sectionOf(std::size_t(high - low) + 1, none);
        std::uint32_t index = 0;
        for (const auto& [name, eids] : sections) {
            for (auto eid : eids)
                if (std::uint32_t& s = sectionOf[std::size_t(eid - low)]; s == none) s = index;
            ++index;
        }
        for (const auto& item : items)
            add(item.EID >= low && item.EID <= high ? sectionOf[std::size_t(item.EID - low)] : none, item.Length);
        return largest;
    }
    std::unordered_map<std::int64_t, std::uint32_t> sectionOf;
    std::uint32_t index = 0;
    for (const auto& [name, eids] : sections) {
        for (auto eid : eids) sectionOf.try_emplace(eid, index);
        ++index;
    }
    for (const auto& item : items) {
        auto it = sectionOf.find(item.EID);
        add(it != sectionOf.end() ? it->second : none, item.Length);
    }
    return largest;
}

}  // namespace

std::int64_t largestSectionPositions(const position::SectionEIDs& sections, const std::vector<PositionItem>& items) {
    return largestSectionPositionsOf(sections, items);
}

std::int64_t largestSectionPositions(const position::SectionEIDs& sections, const position::PositionTable& items) {
    return largestSectionPositionsOf(sections, items);
}

Value FormatCapabilities(const std::vector<FormatFeature>& features) {
    ListValue list;
    for (const auto& f : features) {
        StringStruct s;
        s.Set("$492", f.Key);
        if (f.Version != 0) s.Set("version", f.Version);
        list.Add(std::move(s));
    }
    return list;
}

std::map<std::string, bool> collectLinkTargets(const FragmentList& fragments) {
    std::map<std::string, bool> out;
    for (const auto& f : fragments.GetByType(SymStoryline)) {
        const auto* s = f->Value.As<StructValue>();
        if (s == nullptr) continue;
        if (const Value* entries = s->Find(SymContentList))
            SearchEntries(*entries, [&out](std::string_view target) { out[std::string(target)] = true; });
    }
    return out;
}

void ContentNames::Take(const Fragment& f) {
    const auto* s = f.Value.As<StructValue>();
    const Value* entries = f.FType == SymStoryline && s != nullptr ? s->Find(SymContentList) : nullptr;
    auto link = [this](std::string_view target) {
        if (target == last_ || target.size() > std::numeric_limits<std::uint32_t>::max()) return;
        const auto n = std::uint32_t(target.size());
        char length[sizeof n];
        std::memcpy(length, &n, sizeof n);
        links_.append(length, sizeof n);
        links_.append(target);
        last_ = std::string_view(links_).substr(links_.size() - n);  // a view into links_, renewed on each append
    };
    const auto* packed = entries != nullptr ? entries->As<model::PackedList>() : nullptr;
    if (packed == nullptr) {
        style::StyleRegistry::CollectStyleNames(f.Value, Styles);
        CollectResourceNames(f.Value, Resources);
        if (entries != nullptr) SearchEntries(*entries, link);
        return;
    }
    // Packed entries are read back once, an entry at a time, for all three.
    StructValue rest;
    for (const auto& field : *s)
        if (field.key != SymContentList) rest.Set(field.key, field.value);
    const Value restValue(std::move(rest));
    style::StyleRegistry::CollectStyleNames(restValue, Styles);
    CollectResourceNames(restValue, Resources);
    packed->ForEach([&](const Value& item) {
        style::StyleRegistry::CollectStyleNames(item, Styles);
        CollectResourceNames(item, Resources);
        SearchEntry(item, link);
    });
}

std::map<std::string, bool> ContentNames::LinkTargets() const {
    std::map<std::string, bool> out;
    for (std::size_t at = 0; at + sizeof(std::uint32_t) <= links_.size();) {
        std::uint32_t n = 0;
        std::memcpy(&n, links_.data() + at, sizeof n);
        at += sizeof n;
        out.try_emplace(links_.substr(at, n), true);
        at += n;
    }
    return out;
}

bool segmentHasLinks(const fb2::InlineSegment& segment) {
    if (segment.Kind == "link") return true;
    for (const auto& child : segment.Children)
        if (segmentHasLinks(child)) return true;
    return false;
}

bool tableHasLinks(const fb2::Table& table) {
    for (const auto& row : table.Rows)
        for (const auto& cell : row.Cells)
            for (const auto& seg : cell.Content)
                if (segmentHasLinks(seg)) return true;
    return false;
}

bool checkSectionForTables(const fb2::Section& section, bool& hasTableWithLinks) {
    bool found = false;
    for (const auto& item : section.Content) {
        if (item.Kind == "table" && item.Table()) {
            found = true;
            if (!hasTableWithLinks && tableHasLinks(*item.Table())) hasTableWithLinks = true;
        } else if (item.Kind == "section" && item.Section()) {
            if (checkSectionForTables(*item.Section(), hasTableWithLinks)) found = true;
        }
    }
    return found;
}

bool checkSectionsForTables(const fb2::List<fb2::Section>& sections, bool& hasTableWithLinks) {
    bool found = false;
    for (const auto& s : sections)
        if (checkSectionForTables(s, hasTableWithLinks)) found = true;
    return found;
}

ContentFeatureInfo collectContentFeatureInfo(const content::Content& c, const imageResourceInfoByID& images,
                                             std::int64_t largestSectionPositions) {
    ContentFeatureInfo info;
    info.ReflowSectionSize = ReflowSectionSize(largestSectionPositions);
    info.Language = c.Book->Description.TitleInfo.Lang.String();
    for (const auto& body : c.Book->Bodies)
        if (checkSectionsForTables(body.Sections, info.HasTableWithLinks)) info.HasTables = true;
    for (const auto& [id, img] : images) {
        info.MaxImageWidth = std::max(info.MaxImageWidth, img.Width);
        info.MaxImageHeight = std::max(info.MaxImageHeight, img.Height);
    }
    return info;
}

StyleRegistryResult buildStyleRegistry(const fb2::List<fb2::Stylesheet>& sheets, style::StyleTracer* tracer,
                                       const ulog::Logger& log) {
    auto defaults = [&] {
        StyleRegistryResult out{style::DefaultStyleRegistry(), std::nullopt};
        out.Registry.SetTracer(tracer);
        return out;
    };
    if (sheets.empty()) {
        log.Debug("No stylesheets provided, using defaults only");
        return defaults();
    }
    log.Debug("Processing stylesheets", {ulog::Int("count", std::int64_t(sheets.size()))});
    std::string combined;
    std::int64_t index = 0;
    for (const auto& sheet : sheets) {
        log.Debug("Stylesheet entry", {ulog::Int("index", index++), ulog::String("type", sheet.Type),
                                       ulog::Int("data_len", std::int64_t(sheet.Data.size()))});
        if ((sheet.Type.empty() || sheet.Type == "text/css") && !sheet.Data.empty()) {
            combined += sheet.Data;
            combined += '\n';
        }
    }
    log.Debug("Combined CSS", {ulog::Int("total_bytes", std::int64_t(combined.size()))});
    if (combined.empty()) {
        log.Debug("No CSS data in stylesheets, using defaults only");
        return defaults();
    }
    auto processed = [&](const std::vector<std::string>& warnings) {
        for (const auto& w : warnings) log.Debug("CSS conversion warning", {ulog::String("warning", w)});
        log.Info("CSS stylesheets processed", {ulog::Int("stylesheets", std::int64_t(sheets.size())),
                                               ulog::Int("warnings", std::int64_t(warnings.size()))});
    };
    // The built-in stylesheet alone (a book without one of its own) was parsed and mapped
    // when the program was built; only a traced run, which records every step, does it
    // again. Its parsed form is not needed: it declares no fonts.
    if (tracer == nullptr) {
        if (auto snap = style::DecodeRegistrySnapshot(builtinStylesSnapshot(), combined)) {
            style::ReplayRegistryLog(snap->Log, log);
            processed(snap->Warnings);
            return StyleRegistryResult{std::move(snap->Registry), std::nullopt};
        }
    }
    const css::Parser parser(log);
    css::Stylesheet parsed = parser.Parse(combined, "combined stylesheets");
    auto built = style::NewStyleRegistryFromCSS(&parsed, tracer, log);
    processed(built.Warnings);
    return StyleRegistryResult{std::move(built.Registry), std::move(parsed)};
}

namespace {

// The positions of the book's elements, walked once, on a thread of their own, and,
// only when there are none, the EIDs of its sections.
struct Positions {
    position::PositionTable Items;
    std::vector<std::int64_t> EIDs;
};

// The text chunks of a book whose fragments are written without the debug dump: their
// texts are taken out of each fragment's value as it is made, kept in one string a chunk,
// and written straight from there as the chunk's record is, one chunk at a time.
// A chunk's value holds every text as a string of its own, which on a book of many short
// paragraphs weighs several times its texts.
class HeldChunks {
public:
    // Takes the texts of a chunk fragment, leaving it without a value; false (the value
    // kept) when the value is not a chunk's, in the order of its fields.
    bool Take(Fragment& f) {
        const auto* s = f.Value.As<StringStruct>();
        if (s == nullptr || s->Len() != 2) return false;
        auto field = s->begin();
        const auto* list = field->key == "$146" ? field->value.As<ListValue>() : nullptr;
        ++field;
        const auto* name = field->key == "name" ? field->value.As<SymbolByNameValue>() : nullptr;
        if (name == nullptr || list == nullptr || name->name != f.FIDName.str()) return false;
        story::ChunkTexts texts;
        std::size_t bytes = 0;
        for (const Value& v : *list) {
            const auto* text = v.As<std::string>();
            if (text == nullptr) return false;
            bytes += text->size();
        }
        texts.reserve(bytes);
        for (const Value& v : *list) texts.push_back(*v.As<std::string>());
        chunks_.push_back(Chunk{&f, name->name, std::move(texts), bytes});
        f.Value = Value();
        return true;
    }

    // Calls held with each chunk's fragment, its place here and at least the bytes of its
    // record.
    template <typename Held>
    void ForEach(const Held& held) const {
        for (std::size_t i = 0; i < chunks_.size(); ++i) {
            const Chunk& c = chunks_[i];
            // A type descriptor of up to ten bytes a text, the struct's, the list's and the
            // name's besides.
            held(c.fragment, i, c.bytes + 11 * c.texts.size() + c.name.size() + 64);
        }
    }
    // The texts of every chunk, for the positions' walk.
    void Visit(const position::ChunkTextsVisitor& visit) const {
        for (const Chunk& c : chunks_) visit(c.name, std::vector<std::string_view>(c.texts.begin(), c.texts.end()));
    }
    // Writes chunk i as its fragment's value would be written, {"$146": the texts as
    // strings, "name": the chunk's name as a symbol}, straight from its texts, which go
    // then.
    Status Write(std::size_t i, ion::Writer& w, const container::Container::ValueWriter& values) {
        Chunk& c = chunks_[i];
        const std::int64_t name = values.SymbolID(c.name);
        if (name < 0) return common::Failf("local symbol not found: {}", c.name);
        w.BeginStruct();
        w.WriteSymbolField(std::int64_t(SymContentList));
        w.BeginList();
        for (const std::string_view text : c.texts) w.WriteString(text);
        w.EndList();
        w.WriteSymbolField(ion::kSymName);
        w.WriteSymbolID(name);
        w.EndStruct();
        c.texts = story::ChunkTexts();
        std::string().swap(c.name);
        return Ok();
    }
    bool empty() const { return chunks_.empty(); }

private:
    struct Chunk {
        const Fragment* fragment;
        std::string name;
        story::ChunkTexts texts;
        std::size_t bytes;
    };
    std::vector<Chunk> chunks_;
};

}  // namespace

Status buildFragments(const common::Context& ctx, container::Container& kfx, const content::Content& c,
                      const config::DocumentConfig& cfg, const ulog::Logger& log) {
    ZEVO_KFX_TRY(ctx.Check("kfx.fragments"));
    std::optional<style::StyleTracer> tracer;
    if (c.Debug) tracer.emplace(c.WorkDir);

    auto styles = buildStyleRegistry(c.Book->Stylesheets, tracer ? &*tracer : nullptr, log);
    style::StyleRegistry& registry = styles.Registry;
    ZEVO_KFX_TRY(ctx.Check("kfx.styles"));
    if (c.Debug && styles.CSS) {
        std::ostringstream text;
        styles.CSS->WriteTo(text);
        if (auto s = common::WriteFile(WorkFile(c, "book.stylesheet.css"), text.str()); !s)
            log.Warn("Failed to write parsed stylesheet for debug", {ulog::Err(s.error())});
    }

    FontInfo fonts = BuildFontInfo(c.Book->Stylesheets, styles.CSS ? &*styles.CSS : nullptr, &log);
    if (fonts.HasBodyFont()) {
        log.Debug("Detected embedded body font", {ulog::String("family", fonts.BodyFontFamily)});
        registry.SetBodyFontFamily(fonts.BodyFontFamily);
    }

    // The generated annotation page shows the book annotation's images too.
    const fb2::TitleInfo& ti = c.Book->Description.TitleInfo;
    UsedImageIDs shownWithAlt;
    const UsedImageIDs used =
        collectUsedImageIDs(*c.Book, cfg.Annotation.Enable && ti.Annotation != nullptr, &shownWithAlt);
    content::BookImages kept;
    for (const auto& [id, img] : c.ImagesIndex) {
        ZEVO_KFX_TRY(ctx.Check("kfx.image"));
        if (used.contains(id)) kept.emplace(id, img);
    }
    std::string coverID = c.CoverID;
    if (coverID.empty() && !ti.Coverpage.empty()) {
        std::string_view href = ti.Coverpage.front().Href;
        if (href.starts_with('#')) href.remove_prefix(1);
        coverID = href;
    }
    ImageResources resources = buildImageResourceFragments(kept, coverID, cfg.Images, c.OutputFormat, log);
    ZEVO_KFX_TRY(ctx.Check("kfx.images"));
    // Artwork shown with an alternative text is shown as a raster, made while the
    // storylines are built.
    ArtworkRasters rasters(resources.Info, shownWithAlt, cfg.Images, c.OutputFormat, log);

    // The records of the storylines and sections are written on a thread of their own as
    // the storylines are built, but for those naming vector artwork, whose image entries
    // are rewritten once the storylines are done. The text chunks are left to the
    // container: their records are little more than copies of their texts, which would
    // then be held twice over.
    std::set<std::string, std::less<>> artwork;
    for (const auto& [id, info] : resources.Info)
        if (info.Vector) artwork.insert(info.ResourceName);
    std::function<bool(const StructValue&)> unsettled;
    if (!artwork.empty()) {
        unsettled = [artwork](const StructValue& s) {
            const auto* name = s.Get(SymResourceName).As<SymbolByNameValue>();
            return name != nullptr && s.GetSymbol(SymType) == SymImage && artwork.contains(name->name);
        };
    }
    kfx.Prepared = std::make_shared<container::RecordPreparer>(std::move(unsettled), kfx.SpoolDir);
    content::WriterState st(c);
    // What is read of the content fragments besides their records is taken from each as
    // it is added (the positions by the storylines' own hook): after that, only the
    // container reads them, and the lowering of vector artwork. So the values of the
    // storylines and sections go as soon as their records are written ahead, but in a
    // debug run, which dumps every value, and in a book with vector artwork. A storyline
    // is handed over only once its section is added, as the section's positions are
    // walked from it then.
    // The tables of the content features are the one fact read of the bodies after the
    // storylines; it is taken first, as the storylines let each part of the bodies go
    // once it is made.
    const ContentFeatureInfo bodyFacts = collectContentFeatureInfo(c, {}, 0);
    auto names = std::make_shared<ContentNames>();
    const bool letGo = !c.Debug && artwork.empty();
    auto waiting = std::make_shared<FragmentPtr>();
    auto chunks = std::make_shared<HeldChunks>();
    auto story = story::generateStoryline(
        ctx, st, &registry, resources.Info, 1000,
        [prepared = kfx.Prepared.get(), names, letGo, waiting, chunks](const FragmentPtr& f) {
            // Kept, a storyline's entries are kept as a tree, for the dump and the artwork.
            if (!letGo && f->FType == SymStoryline) model::UnpackLists(f->Value);
            names->Take(*f);
            if (f->FType == SymContent) {
                if (letGo) chunks->Take(*f);
                return;
            }
            if (!letGo) {
                prepared->Add(f);
                return;
            }
            if (*waiting != nullptr) prepared->Add(std::exchange(*waiting, nullptr), true);
            if (f->FType == SymStoryline)
                *waiting = f;
            else
                prepared->Add(f, f->FType == SymSection);
        });
    if (!story) return Fail(story.error());
    if ((cfg.Annotation.Enable && ti.Annotation != nullptr) || cfg.TOCPage.Placement != common::TOCPagePlacementNone) {
        auto gen = addGeneratedSections(ctx, st, cfg, registry, story->Fragments, story->SectionNames,
                                        story->TOC.Tree(), story->SectionEIDs, story->NextEID, story->Landmarks,
                                        story->EIDByFB2ID, resources.Info, log);
        if (!gen) return Fail(gen.error());
        story->SectionNames = std::move(gen->SectionNames);
        story->TOC = Contents(gen->TOC);
        story->NextEID = gen->NextEID;
        story->Landmarks = std::move(gen->Landmarks);
    }
    story->Fragments.OnAdd(nullptr);
    if (*waiting != nullptr) kfx.Prepared->Add(std::exchange(*waiting, nullptr), true);
    // The storylines and the generated pages are made: from here on nothing reads the
    // bodies, the binaries or the id index, so the driver may let what is left of them go
    // while the positions are walked and the container written. A debug run keeps the
    // whole book.
    if (!c.Debug && c.OnBodiesRead) c.OnBodiesRead();
    if (cfg.OpenFromCover && story->Landmarks.CoverEID > 0) story->Landmarks.StartEID = story->Landmarks.CoverEID;
    // Without the debug dump and vector artwork, a storyline or section whose record is
    // written ahead, its value gone with it, is held by the container as its name alone,
    // at its place in the list (numbered here among the content fragments kept, and moved
    // past the book's first fragments of its own once those are added), and its fragment
    // goes now, before the positions are walked: they read nothing of it that its record
    // does not hold. Those records are all written by now.
    FragmentList listed;
    if (letGo) {
        kfx.Prepared->Finish();
        container::Container::NamedOnly& named = kfx.Named.emplace();
        // Room for every storyline and section and, added last, every section's auxiliary
        // data.
        std::size_t entries = story->SectionNames.size(), bytes = 0;
        for (const auto& f : story->Fragments.All()) {
            if (f->FType != SymStoryline && f->FType != SymSection) continue;
            ++entries;
            bytes += f->FIDName.size();
        }
        for (const auto& section : story->SectionNames) bytes += section.size() + 3;
        named.Reserve(entries, bytes);
        // Each fragment held by name goes as its name is taken, and the pages they leave
        // free go back every so often, so that the names are never held beside them all.
        std::vector<FragmentPtr> made = story->Fragments.TakeAll();
        constexpr std::size_t kTrimEvery = 32768;
        for (std::size_t i = 0; i < made.size(); ++i) {
            const FragmentPtr f = std::move(made[i]);
            const std::uint32_t record = f->FType == SymStoryline || f->FType == SymSection
                                             ? kfx.Prepared->TakeReleased(f.get())
                                             : container::Container::NamedOnly::kNoRecord;
            if (record != container::Container::NamedOnly::kNoRecord) named.Add(f->FType, f->FIDName, listed.Len(), record);
            else ZEVO_KFX_TRY(listed.Add(f));
            if ((i + 1) % kTrimEvery == 0) common::TrimHeap();
        }
        std::vector<FragmentPtr>().swap(made);
        kfx.Prepared->TakenAll();
        story->Fragments = FragmentList();
        // Their room goes back before the positions' thread takes room of its own.
        common::TrimHeap();
    }
    const FragmentList& content = letGo ? listed : story->Fragments;

    if (!artwork.empty()) kfx.Prepared->Finish();
    LoweredArtwork lowered = lowerKVGArtwork(content, resources.Info, cfg.Images, c.OutputFormat, log, &rasters);
    for (auto& f : lowered.External) resources.External.push_back(std::move(f));
    for (auto& f : lowered.Raw) resources.Raw.push_back(std::move(f));

    // The positions, the navigation made from them and, unless the debug dump shows every
    // value, the position-id and location maps (written straight as Ion, which is far
    // smaller than their values) are made on a thread of their own while the resources,
    // metadata and styles are gathered and the records written: they only read the
    // content and the storylines' tables, which nothing changes until they are taken.
    const bool defer = !c.Debug;
    struct Navigated {
        std::shared_ptr<const Positions> Walked;
        std::optional<NavigationPlan> Navigation;
        bool UsesPIDMapOffsets = false;
        std::int64_t LargestSection = 0;
    };
    // Without the debug dump, where a file with no name can be made beside the output,
    // both maps wait there, one after the other, until the container writes each: they
    // are final long before, and the container's write begins with the most held.
    struct EncodedMaps {
        std::string PositionIDs, Locations;
        int Spool = -1;
        std::size_t SpooledIDs = 0, SpooledLocations = 0;
    };
    auto spoolMaps = [spoolDir = kfx.SpoolDir](EncodedMaps& maps) {
        if (spoolDir.empty()) return;
        const int fd = common::OpenUnlinkedFile(spoolDir);
        if (fd < 0) return;
        std::uint64_t at = 0;
        for (const std::string* map : {&maps.PositionIDs, &maps.Locations}) {
            for (std::size_t done = 0; done < map->size();) {
                const ssize_t n = ::pwrite(fd, map->data() + done, map->size() - done, off_t(at + done));
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) {
                    ::close(fd);  // both stay in memory
                    return;
                }
                done += std::size_t(n);
            }
            at += map->size();
        }
        maps.Spool = fd;
        maps.SpooledIDs = maps.PositionIDs.size();
        maps.SpooledLocations = maps.Locations.size();
        std::string().swap(maps.PositionIDs);
        std::string().swap(maps.Locations);
    };
    auto navigatedPromise = std::make_shared<std::promise<Navigated>>();
    std::future<Navigated> navigated = navigatedPromise->get_future();
    // What it reads once it has handed over the positions is its own: it writes the maps
    // while the container is being written, after this returns.
    auto navigate = [&, navigatedPromise, defer, spoolMaps, walks = std::move(story->Walks),
                     pageSize = cfg.PageMap.Enable ? cfg.PageMap.Size : 0]() mutable {
        auto walked = std::make_shared<Positions>();
        Navigated n;
        try {
            // The approximate pages are cut as the items are taken, which is when their
            // texts are at hand; the items are kept without them.
            const bool planned = !story->TOC.empty();
            position::ApproximatePager pager(pageSize);
            std::vector<PageEntry> pages;
            position::ChunkTextsSource heldTexts;
            if (!chunks->empty())
                heldTexts = [&chunks](const position::ChunkTextsVisitor& visit) { chunks->Visit(visit); };
            walked->Items = position::TakePositionTable(&content, story->SectionNames, story->ChapterStarts,
                                                        walks.get(), &pager, planned && pageSize > 0 ? &pages : nullptr,
                                                        &heldTexts);
            walks.reset();
            // The walks' room, freed bit by bit as their items were taken, goes back
            // before the navigation and the maps take room of their own.
            common::TrimHeap();
            if (walked->Items.empty()) walked->EIDs = position::CollectAllEIDs(story->SectionEIDs);
            if (planned) {
                n.Navigation = PlanNavigation(story->TOC, std::move(pages), cfg.TOCPage.ChaptersWithoutTitle,
                                              cfg.TOCType, story->Landmarks);
                // The contents are in the plan now; nothing else reads them.
                story->TOC = Contents();
            }
            n.UsesPIDMapOffsets = position::usesPIDMapOffsets(walked->Items);
            n.LargestSection = largestSectionPositions(story->SectionEIDs, walked->Items);
            n.Walked = walked;
            navigatedPromise->set_value(std::move(n));
        } catch (...) {
            navigatedPromise->set_exception(std::current_exception());
            throw;
        }
        EncodedMaps maps;
        if (defer) {
            maps.PositionIDs = position::EncodePositionIDMap(walked->EIDs, walked->Items);
            maps.Locations = position::EncodeLocationMap(walked->Items);
            spoolMaps(maps);
        }
        return maps;
    };
    // Taken on this thread only, each map once, by the record that holds it.
    // A map that cannot be read back is taken as empty, which the container refuses.
    struct MapsAhead {
        std::future<EncodedMaps> Pending;
        std::optional<EncodedMaps> Got;
        MapsAhead() = default;
        MapsAhead(const MapsAhead&) = delete;
        MapsAhead& operator=(const MapsAhead&) = delete;
        ~MapsAhead() {
            if (!Got && Pending.valid()) {
                try {
                    Got = Pending.get();
                } catch (...) {
                    // The thread's failure was told where the positions were taken.
                }
            }
            if (Got && Got->Spool >= 0) ::close(Got->Spool);
        }
        std::string Take(std::string EncodedMaps::*map) {
            if (!Got) Got = Pending.get();
            if (Got->Spool < 0) return std::move((*Got).*map);
            const bool ids = map == &EncodedMaps::PositionIDs;
            const std::uint64_t at = ids ? 0 : Got->SpooledIDs;
            std::string out(ids ? Got->SpooledIDs : Got->SpooledLocations, '\0');
            for (std::size_t done = 0; done < out.size();) {
                const ssize_t n = ::pread(Got->Spool, out.data() + done, out.size() - done, off_t(at + done));
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) return std::string();
                done += std::size_t(n);
            }
            return out;
        }
    };
    auto maps = std::make_shared<MapsAhead>();
    try {
        maps->Pending = std::async(std::launch::async, navigate);
    } catch (const std::system_error&) {
        maps->Pending = std::async(std::launch::deferred, navigate);
        maps->Pending.wait();
    }

    // The lowering of vector artwork changes the resources its storylines name.
    ImageResources images = filterImageResources(
        std::move(resources.External), std::move(resources.Raw), std::move(resources.Info),
        artwork.empty() ? std::move(names->Resources) : collectReferencedResourceNames(&content));
    std::string coverResourceName;
    if (!ti.Coverpage.empty() && !images.Info.empty()) {
        std::string_view href = ti.Coverpage.front().Href;
        if (href.starts_with('#')) href.remove_prefix(1);
        if (auto it = images.Info.find(std::string(href)); it != images.Info.end())
            coverResourceName = it->second.ResourceName;
    }

    ZEVO_KFX_TRY(ctx.Check("kfx.add"));
    FragmentList& out = kfx.Fragments;
    ZEVO_KFX_TRY(out.Add(BuildBookMetadata(c, cfg, kfx.ContainerID, coverResourceName, fonts.BodyFontFamily, log)));
    // Without the debug dump, the reading orders (a symbol a section, in the metadata and
    // in the document data) are written straight from the section names as their records
    // are: they name no text the section fragments' names do not.
    const model::Fragment* metadata = nullptr;
    if (defer) {
        ZEVO_KFX_TRY(out.Add(NewRootFragment(SymMetadata, Value())));
        metadata = out.All().back().get();
    } else {
        ZEVO_KFX_TRY(out.Add(BuildMetadata(story->SectionNames)));
    }
    registry.ResetUsed();
    for (const auto& name : names->Styles) registry.MarkUsed(name);
    std::vector<Fragment> styleFragments = registry.BuildFragments();
    // The book's list takes every content fragment it holds and a few of its own, and in
    // a debug run one auxiliary fragment per section: room for those at once, where
    // growing by steps would leave the smaller rooms behind as holes on a book of many
    // sections.
    out.Reserve(out.Len() + styleFragments.size() + content.Len() + (defer ? 0 : story->SectionNames.size()) +
                images.External.size() + images.Raw.size() + 64);
    for (auto& f : styleFragments) {
        ZEVO_KFX_TRY(ctx.Check("kfx.add.style"));
        ZEVO_KFX_TRY(out.Add(std::move(f)));
    }
    std::vector<Fragment>().swap(styleFragments);
    // The content's names held apart go where the content does.
    if (kfx.Named) kfx.Named->MovePlaces(out.Len());
    for (const auto& f : content.All()) {
        ZEVO_KFX_TRY(ctx.Check("kfx.add.content"));
        ZEVO_KFX_TRY(out.Add(f));
    }
    const model::Fragment* documentData = nullptr;
    if (defer) {
        ZEVO_KFX_TRY(out.Add(NewRootFragment(SymDocumentData, Value())));
        documentData = out.All().back().get();
    } else {
        ZEVO_KFX_TRY(out.Add(BuildDocumentData(story->SectionNames, story->NextEID - 1, fonts.GetKFXFontFamily())));
    }
    Navigated nav = navigated.get();
    // Nothing reads the storylines' own list of their fragments after the positions: the
    // book's list holds those fragments now, or the container their names.
    story->Fragments = FragmentList();
    // The positions' walk and the storylines' lists are done with: their room goes back
    // before the book's own fragments are made (a book of many little sections leaves
    // tens of megabytes free in holes here, which the allocator would otherwise keep).
    common::TrimHeap();
    ZEVO_KFX_TRY(ctx.Check("kfx.position"));
    // The bounds of the two maps the positions' thread writes, each entry a struct of at
    // most three integer fields; without the debug dump nothing else here reads the
    // positions, which go with the thread once it has written the maps.
    constexpr std::size_t kEntryBound = 64;
    const position::PositionTable& walkedItems = nav.Walked->Items;
    std::size_t pidEntries = (walkedItems.empty() ? nav.Walked->EIDs.size() : walkedItems.size()) + 2,
                locations = walkedItems.size() + 2;
    for (const auto& item : walkedItems) {
        pidEntries += 3 * item.InlineImages.size();
        locations += std::size_t(std::max<std::int64_t>(item.Length, 0)) / 32;
    }
    if (defer) nav.Walked.reset();
    // Without the debug dump the navigation, as large as the contents on a book of many
    // chapters, is made from its plan only when its record is written, once the
    // storylines written before it are let go; until then its fragment names the
    // symbols the value will, for the symbol table.
    const model::Fragment* navigation = nullptr;
    if (nav.Navigation) {
        if (defer) {
            ListValue symbols;
            for (auto& name : NavigationSymbols(*nav.Navigation)) symbols.Add(SymbolByNameValue{std::move(name)});
            ZEVO_KFX_TRY(out.Add(NewRootFragment(SymBookNavigation, std::move(symbols))));
            navigation = out.All().back().get();
        } else {
            ZEVO_KFX_TRY(out.Add(NewRootFragment(SymBookNavigation, NavigationValue(*nav.Navigation))));
        }
    }
    ZEVO_KFX_TRY(out.Add(NewRootFragment(SymResourcePath, StructValue().SetList(SymEntries, ListValue()))));
    // Without the debug dump, which shows every value, the position map is made as it is
    // written, once the storylines' values are let go, and the other two maps come from
    // the positions' thread. The section names the position map holds are the section
    // fragments' own names, so the symbol table has them.
    const model::Fragment* sectionMap = nullptr;
    if (defer) {
        ZEVO_KFX_TRY(out.Add(NewRootFragment(SymPositionMap, Value())));
        sectionMap = out.All().back().get();
    } else {
        ZEVO_KFX_TRY(out.Add(position::BuildPositionMap(story->SectionNames, story->SectionEIDs)));
    }
    const model::Fragment* pidMap = nullptr;
    const model::Fragment* locationMap = nullptr;
    if (defer) {
        ZEVO_KFX_TRY(out.Add(NewRootFragment(SymPositionIdMap, Value())));
        pidMap = out.All().back().get();
        ZEVO_KFX_TRY(out.Add(NewRootFragment(SymLocationMap, Value())));
        locationMap = out.All().back().get();
    } else {
        ZEVO_KFX_TRY(out.Add(position::BuildPositionIDMap(nav.Walked->EIDs, nav.Walked->Items)));
        ZEVO_KFX_TRY(out.Add(position::BuildLocationMap(nav.Walked->Items)));
    }
    const std::int64_t fontLocations = nextResourceLocationIndex(images.Raw);
    for (auto* list : {&images.External, &images.Raw}) {
        for (auto& f : *list) {
            ZEVO_KFX_TRY(ctx.Check("kfx.add.resource"));
            ZEVO_KFX_TRY(out.Add(std::move(f)));
        }
    }
    FontFragments fontFragments = BuildFontFragments(fonts, fontLocations);
    for (auto* list : {&fontFragments.Fonts, &fontFragments.Raw}) {
        for (auto& f : *list) {
            ZEVO_KFX_TRY(ctx.Check("kfx.add.font"));
            ZEVO_KFX_TRY(out.Add(std::move(f)));
        }
    }
    std::vector<Fragment> anchors = buildAnchorFragments(story->EIDByFB2ID, names->LinkTargets());
    out.Reserve(out.Len() + anchors.size() + (defer ? 0 : story->SectionNames.size()) + 64);
    for (auto& f : anchors) {
        ZEVO_KFX_TRY(ctx.Check("kfx.add.anchor"));
        ZEVO_KFX_TRY(out.Add(std::move(f)));
    }
    std::vector<Fragment>().swap(anchors);
    // Nothing reads the id index after the anchors.
    story->EIDByFB2ID.clear();
    for (auto& f : registry.ExternalLinks().BuildFragments()) {
        ZEVO_KFX_TRY(ctx.Check("kfx.add.anchor"));
        ZEVO_KFX_TRY(out.Add(std::move(f)));
    }

    std::vector<FormatFeature> features{{"kfxgen.textBlock", 1}};
    if (nav.UsesPIDMapOffsets) features.push_back({"kfxgen.pidMapWithOffset", 1});
    kfx.FormatCapabilities = FormatCapabilities(features);
    ContentFeatureInfo featureInfo = collectContentFeatureInfo(c, images.Info, nav.LargestSection);
    featureInfo.HasTables = bodyFacts.HasTables;
    featureInfo.HasTableWithLinks = bodyFacts.HasTableWithLinks;
    ZEVO_KFX_TRY(out.Add(BuildContentFeatures(featureInfo)));
    // Without the debug dump, each section's auxiliary data is made as its record is
    // written, and its fragment is no more than its name, kept by the container: it names
    // no document-local symbol, and one fragment per section adds up. These fragments
    // are the last of the list but for the entity map, which names them last.
    if (defer) {
        container::Container::NamedOnly& named = kfx.Named ? *kfx.Named : kfx.Named.emplace();
        if (!letGo) {
            std::size_t bytes = 0;
            for (const auto& section : story->SectionNames) bytes += section.size() + 3;
            named.Reserve(story->SectionNames.size(), bytes);
        }
        for (const auto& section : story->SectionNames) {
            if (section.empty()) continue;
            ZEVO_KFX_TRY(ctx.Check("kfx.add.auxiliary"));
            named.Add(SymAuxiliaryData, AuxiliaryDataName(section), out.Len());
        }
    } else {
        for (const auto& section : story->SectionNames) {
            if (section.empty()) continue;
            ZEVO_KFX_TRY(ctx.Check("kfx.add.auxiliary"));
            ZEVO_KFX_TRY(out.Add(AuxiliaryDataFragment(section, true)));
        }
    }
    if (defer) {
        kfx.DeferredTypes.emplace(
            SymAuxiliaryData,
            container::Container::DeferredType{[](const Fragment& aux) { return AuxiliaryDataValue(aux.FIDName.str()); },
                                               [](const Fragment& aux) { return AuxiliaryDataSizeBound(aux.FIDName); }});
    }
    // The entity map names every fragment: made as it is written too, from the list of
    // fragments as it stands then, the map itself left out.
    const model::Fragment* entityMap = nullptr;
    if (defer) {
        ZEVO_KFX_TRY(out.Add(NewRootFragment(SymContEntityMap, Value())));
        entityMap = out.All().back().get();
    } else {
        ZEVO_KFX_TRY(out.Add(BuildContainerEntityMap(kfx.ContainerID, out, ComputeEntityDependencies(out))));
    }
    if (defer) {
        std::size_t sectionEntries = 2 * story->SectionNames.size() + 2;
        for (const auto& [name, sectionEIDs] : story->SectionEIDs) sectionEntries += sectionEIDs.size();
        // The section names go with the last of the three records that read them.
        auto sectionNames = std::make_shared<const std::vector<std::string>>(std::move(story->SectionNames));
        const std::size_t orderBound = ReadingOrderSizeBound(*sectionNames);
        kfx.Deferred.emplace(metadata, container::Container::DeferredValue{
                                           nullptr, orderBound, nullptr,
                                           [sectionNames](ion::Writer& w, const container::Container::ValueWriter& values) {
                                               return WriteMetadata(w, *sectionNames, values.SymbolID);
                                           }});
        std::string font = fonts.GetKFXFontFamily();
        // The document data's other fields are a few small structs and symbols besides.
        const std::size_t dataBound = orderBound + 256 + font.size();
        kfx.Deferred.emplace(
            documentData, container::Container::DeferredValue{
                              nullptr, dataBound, nullptr,
                              [sectionNames, maxEID = story->NextEID - 1, font = std::move(font)](
                                  ion::Writer& w, const container::Container::ValueWriter& values) {
                                  return WriteDocumentData(w, *sectionNames, maxEID, font, values.SymbolID,
                                                           values.KeyID, values.Write);
                              }});
        kfx.Deferred.emplace(
            sectionMap, container::Container::DeferredValue{
                            nullptr, kEntryBound * sectionEntries, nullptr,
                            [sectionNames, sections = std::move(story->SectionEIDs)](
                                ion::Writer& w, const container::Container::ValueWriter& values) {
                                return position::WritePositionMap(w, *sectionNames, sections, values.SymbolID);
                            }});
        auto take = [maps](std::string EncodedMaps::*map) { return [maps, map] { return maps->Take(map); }; };
        kfx.Deferred.emplace(pidMap, container::Container::DeferredValue{nullptr, kEntryBound * pidEntries,
                                                                         take(&EncodedMaps::PositionIDs)});
        kfx.Deferred.emplace(locationMap, container::Container::DeferredValue{nullptr, kEntryBound * locations,
                                                                              take(&EncodedMaps::Locations)});
        if (navigation != nullptr) {
            const std::size_t bound = NavigationSizeBound(*nav.Navigation);
            kfx.Deferred.emplace(navigation, container::Container::DeferredValue{
                                                 nullptr, bound, nullptr,
                                                 [plan = std::move(*nav.Navigation)](
                                                     ion::Writer& w, const container::Container::ValueWriter& values) {
                                                     return WriteNavigation(plan, w, values.Write);
                                                 }});
        }
        // A fragment id and its type descriptor take a few bytes; a dependency row a few
        // dozen.
        std::vector<EntityDependency> deps = ComputeEntityDependencies(out);
        const std::size_t entityBound =
            8 * (out.Len() + kfx.Named->Len()) + 64 * deps.size() + kfx.ContainerID.size() + 256;
        kfx.Deferred.emplace(
            entityMap,
            container::Container::DeferredValue{
                nullptr, entityBound, nullptr,
                [&all = kfx.Fragments, &named = *kfx.Named, id = kfx.ContainerID, entityMap, deps = std::move(deps)](
                    ion::Writer& w, const container::Container::ValueWriter& values) {
                    return WriteContainerEntityMap(
                        w, id, all, deps, entityMap,
                        [&named](const std::function<void(std::size_t, std::string_view)>& take) {
                            for (std::size_t i = 0; i < named.Len(); ++i) take(named.At(i), named.Name(i));
                        },
                        values.SymbolID, values.Write);
                }});
        chunks->ForEach([&](const Fragment* f, std::size_t i, std::size_t bound) {
            kfx.Deferred.emplace(
                f, container::Container::DeferredValue{
                       nullptr, bound, nullptr,
                       [chunks, i](ion::Writer& w, const container::Container::ValueWriter& values) {
                           return chunks->Write(i, w, values);
                       }});
        });
        kfx.ReleaseWritten = true;
    }

    if (tracer) {
        if (std::string path = tracer->Flush(); !path.empty())
            log.Debug("Style trace written", {ulog::String("path", path)});
    }
    log.Debug("Built fragments", {ulog::Int("count", std::int64_t(out.Len()))});
    return Ok();
}

Status Generate(const common::Context& ctx, const content::Content& c, const std::string& tempPath,
                const std::string& finalPath, const config::DocumentConfig& cfg, const ulog::Logger& log) {
    ZEVO_KFX_TRY(ctx.Check("kfx.start"));
    const std::string output = finalPath.empty() ? tempPath : finalPath;
    auto where = [&](std::vector<ulog::Field> fields) {
        fields.insert(fields.begin(), ulog::String("output", output));
        if (tempPath != output) fields.insert(fields.begin() + 1, ulog::String("temporary_file", tempPath));
        return fields;
    };
    if (tempPath != output)
        log.Info("KFX generation starting", {ulog::String("output", output), ulog::String("temporary_file", tempPath)});
    else
        log.Info("KFX generation starting", {ulog::String("output", output)});
    const auto started = std::chrono::steady_clock::now();

    auto run = [&]() -> Status {
        container::Container kfx;
        kfx.ContainerID = ContainerIDFor(c.Book->Description.DocumentInfo.ID);
        // The records written ahead wait beside the output.
        kfx.SpoolDir = common::DirName(tempPath);
        ZEVO_KFX_TRY(buildFragments(ctx, kfx, c, cfg, log));

        ZEVO_KFX_TRY(ctx.Check("kfx.container"));
        const std::string& compression = cfg.KFX.Compression;
        // A book without the debug files goes straight to its file as its records are
        // written, and so is never held whole; the envelope is then made from that file.
        const bool lzma = compression == "lzma";
        if (!c.Debug && (compression.empty() || compression == "none" || lzma)) {
            ZEVO_KFX_TRY(ctx.Check("kfx.directory"));
            if (std::string dir = common::DirName(tempPath); !dir.empty()) ZEVO_KFX_TRY(common::MkdirAll(dir, 0755));
            ZEVO_KFX_TRY(ctx.Check("kfx.write"));
            const bool existed = ::access(tempPath.c_str(), F_OK) == 0;
            auto size = kfx.WriteContainerTo(tempPath, 0644);
            if (!size) return Fail(size.error());
            // The content fragments held by name alone count as the ones held.
            std::size_t fragmentCount = kfx.Fragments.Len();
            for (std::size_t i = 0; kfx.Named && i < kfx.Named->Len(); ++i)
                if (kfx.Named->Type(i) != SymAuxiliaryData) ++fragmentCount;
            kfx.Fragments = FragmentList();
            // Nothing is left written on a failure: a file made here goes, one given is emptied.
            auto undo = [&](Status s) {
                if (!existed) ::unlink(tempPath.c_str());
                else if (::truncate(tempPath.c_str(), 0) != 0) {
                    // The caller removes what it reserved.
                }
                return s;
            };
            if (auto s = ctx.Check("kfx.container.written"); !s) return undo(std::move(s));
            if (lzma) {
                auto enc = envelope::EncodeFile(ctx, tempPath, envelope::kModeLZMA);
                if (!enc) return undo(Fail(common::Error::Wrap(enc.error(), "compress KFX")));
                log.Info("KFX envelope encoded",
                         {ulog::Int("inner_size", std::int64_t(*size)),
                          ulog::Int("outer_size", std::int64_t(enc->Bytes.size())),
                          ulog::Int("pages", std::int64_t(enc->Info.Pages.size())),
                          ulog::Uint("page_size", enc->Info.PageSize), ulog::String("compression", enc->Info.Mode)});
                if (auto s = common::WriteFile(tempPath, enc->Bytes, 0644); !s) return undo(std::move(s));
                *size = enc->Bytes.size();
            }
            if (log.Enabled(ulog::Level::Debug))
                log.Log(ulog::Level::Debug, "KFX written",
                        where({ulog::Int("size", std::int64_t(*size)),
                               ulog::Int("fragments", std::int64_t(fragmentCount))}));
            return Ok();
        }
        auto bare = kfx.WriteContainer();
        if (!bare) return Fail(bare.error());
        const std::size_t fragmentCount = kfx.Fragments.Len();
        if (!c.Debug) kfx.Fragments = FragmentList();  // only the debug dump looks at them again
        ZEVO_KFX_TRY(ctx.Check("kfx.container.written"));

        std::optional<envelope::Encoded> wrapped;
        if (compression == "lzma") {
            auto enc = envelope::Encode(ctx, *bare, envelope::kModeLZMA);
            if (!enc) return Fail(common::Error::Wrap(enc.error(), "compress KFX"));
            log.Info("KFX envelope encoded",
                     {ulog::Int("inner_size", std::int64_t(bare->size())),
                      ulog::Int("outer_size", std::int64_t(enc->Bytes.size())),
                      ulog::Int("pages", std::int64_t(enc->Info.Pages.size())),
                      ulog::Uint("page_size", enc->Info.PageSize), ulog::String("compression", enc->Info.Mode)});
            wrapped = std::move(*enc);
            if (!c.Debug) std::string().swap(*bare);  // the envelope holds the book now
        } else if (!compression.empty() && compression != "none") {
            return common::Failf("unsupported KFX compression {}", common::Quote(compression));
        }
        const std::string& bytes = wrapped ? wrapped->Bytes : *bare;

        if (c.Debug) {
            if (wrapped) {
                for (auto [name, data] : {std::pair<std::string_view, std::string>{"book.envelope.txt",
                                                                                   wrapped->Info.String()},
                                          std::pair<std::string_view, std::string>{"book.inner.kfx", *bare}}) {
                    const std::string path = WorkFile(c, name);
                    if (auto s = common::WriteFile(path, data); !s)
                        log.Warn("Failed to write KFX envelope diagnostic",
                                 {ulog::String("path", path), ulog::Err(s.error())});
                }
            }
            std::string debug = "KFX compression: " + compression + " (source: " + cfg.KFX.CompressionSource + ")\n\n";
            if (wrapped) debug += wrapped->Info.Summary() + "\n\n";
            debug += kfx.String();
            debug += "\n\n";
            debug += DumpFragments(kfx);
            if (auto s = common::WriteFile(WorkFile(c, "book.debug.txt"), debug); !s)
                log.Warn("Failed to write debug output", {ulog::Err(s.error())});
        }

        ZEVO_KFX_TRY(ctx.Check("kfx.directory"));
        if (std::string dir = common::DirName(tempPath); !dir.empty()) ZEVO_KFX_TRY(common::MkdirAll(dir, 0755));
        ZEVO_KFX_TRY(ctx.Check("kfx.write"));
        ZEVO_KFX_TRY(common::WriteFile(tempPath, bytes, 0644));
        if (log.Enabled(ulog::Level::Debug))
            log.Log(ulog::Level::Debug, "KFX written",
                    where({ulog::Int("size", std::int64_t(bytes.size())),
                           ulog::Int("fragments", std::int64_t(fragmentCount))}));
        return Ok();
    };
    Status s = run();
    if (s) log.Info("KFX generation completed", {ulog::Duration("elapsed", std::chrono::steady_clock::now() - started)});
    return s;
}

}  // namespace zevo::convert::kfx
