/*
 * Lays a book's sections and storylines out as one reading-order sequence of items, each an
 * element with its length in code points, and derives from it the position maps, the location map,
 * the approximate pages and the places of back links. Walk goes through a storyline and tells a
 * sink what it meets; the sink either makes items at once or records them in SectionWalks, to be
 * given out later when the texts are at hand. The maps and lookups keep a running total over the
 * items, so the order of the items decides the result. The position id map and the location map
 * are each built in two ways, as values and as bytes written directly, and the two ways follow the
 * same steps and have to change together.
 */
#include "convert/kfx/position/position.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <future>
#include <initializer_list>
#include <system_error>
#include <set>
#include <stdexcept>

#include "common/utf8.h"
#include "convert/kfx/ion/writer.h"

namespace zevo::convert::kfx::position {

using namespace model;

namespace {

constexpr KFXSymbol kSymIndex = KFXSymbol(403);
// Location n, counted from 0, starts at position 40 * n. The location maps step by this number and
// the back links divide by it, so both must use the same one.
constexpr std::int64_t kPositionsPerLocation = 40;

// Copied with memcpy because p may have any alignment. The caller makes sure that eight bytes are
// left.
std::uint64_t Word(const unsigned char* p) {
    std::uint64_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

// Eight bytes of ASCII.
bool AsciiWord(std::uint64_t w) { return (w & 0x8080808080808080ULL) == 0; }

// Eight bytes (in memory order, which is the little end of the word first) holding four
// two-byte characters: each lead byte in C2..DF, each second byte in 80..BF.
bool TwoByteWord(std::uint64_t w) {
    // The masks below take the first byte in memory for the lowest one of the word. On other
    // machines the answer is false and the callers go on a character at a time.
    if constexpr (std::endian::native != std::endian::little) return false;
    // E0 keeps the top three bits of a lead, which must be 110, and C0 the top two of a second
    // byte, which must be 10. For the bytes C3 A9, C3 & E0 is C0 and A9 & C0 is 80, so they pass.
    if ((w & 0xC0E0C0E0C0E0C0E0ULL) != 0x80C080C080C080C0ULL) return false;
    // C0 and C1 are never leads: some of bits 1 to 4 of every lead is set.
    return (((w & 0x001E001E001E001EULL) + 0x007F007F007F007FULL) & 0x0080008000800080ULL) == 0x0080008000800080ULL;
}

}  // namespace

// Works in runs: after one ASCII or two-byte character it tries eight bytes at a time for as long
// as they are of the same kind, and leaves the rest to the decoder. The pager finds characters by
// this count, so a fast path that counted differently from the decoder would shift the page
// breaks.
std::int64_t CountCodePoints(std::string_view s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const std::size_t n = s.size();
    std::int64_t count = 0;
    std::size_t i = 0;
    while (i < n) {
        const unsigned char c = p[i];
        if (c < 0x80) {
            ++i;
            ++count;
            // The length test comes first, so the word read never passes the end of the text. A
            // tail of fewer than eight bytes goes through the outer loop.
            while (i + 8 <= n && AsciiWord(Word(p + i))) {
                i += 8;
                count += 8;
            }
            continue;
        }
        // C0 and C1 can only begin overlong forms, so they are left to the decoder, as is a lead
        // whose second byte is wrong or cut off by the end of the text.
        if (c >= 0xC2 && c <= 0xDF && i + 1 < n && (p[i + 1] & 0xC0) == 0x80) {
            i += 2;
            ++count;
            // A word that passes holds four whole characters, so i stays on the start of a
            // character.
            while (i + 8 <= n && TwoByteWord(Word(p + i))) {
                i += 8;
                count += 4;
            }
            continue;
        }
        // Longer characters and malformed bytes: each step of the decoder counts as one, however
        // many bytes it takes.
        std::size_t size = 1;
        common::utf8::Decode(s, i, size);
        i += size;
        ++count;
    }
    return count;
}

namespace {

// A text chunk's texts and their code points.
struct ChunkTexts {
    // Views into strings that the fragments or the chunk source own, which must outlive the table.
    std::vector<std::string_view> texts;
    // One count for each text, at the same index; empty until CountTexts has run.
    std::vector<std::int64_t> lengths;
};

using TextTable = std::unordered_map<std::string_view, ChunkTexts>;

struct TextAt {
    std::string_view text;
    std::int64_t length = 0;
};

// Counts the code points of every text of the table. A large book's texts are shared
// out by bytes among a few threads, each filling the lengths of its own chunks, so the
// counts are the same however the threads run.
void CountTexts(TextTable& table) {
    // The table is not changed while the threads run, so these pointers stay good. A chunk falls
    // into one part only, so no two threads write the same lengths.
    std::vector<ChunkTexts*> chunks;
    chunks.reserve(table.size());
    std::size_t bytes = 0;
    for (auto& [name, chunk] : table) {
        // Sized before a thread starts, so that the threads only store into places that exist.
        chunk.lengths.resize(chunk.texts.size());
        for (std::string_view t : chunk.texts) bytes += t.size();
        chunks.push_back(&chunk);
    }
    auto count = [&chunks](std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i) {
            ChunkTexts& c = *chunks[i];
            for (std::size_t k = 0; k < c.texts.size(); ++k) c.lengths[k] = CountCodePoints(c.texts[k]);
        }
    };
    // Texts of less than 1 MiB make one part and start no thread; 1.5 MiB makes three parts, and
    // from 2 MiB on there are four.
    constexpr std::size_t kBytesPerPart = std::size_t{1} << 19;
    constexpr std::size_t kMaxParts = 4;
    const std::size_t parts = std::clamp<std::size_t>(bytes / kBytesPerPart, 1, kMaxParts);
    if (parts == 1) {
        count(0, chunks.size());
        return;
    }
    // Part boundaries at whole chunks, each part about bytes / parts.
    std::vector<std::size_t> bounds{0};
    // A part ends after the chunk with which the running total reaches the next multiple of bytes
    // / parts. Chunks of 300, 500 and 400 KiB make two parts with a mark at 600 KiB, so the bounds
    // become 0, 2, 3. A chunk is never split, and the last part may be empty when the final chunk
    // is the one that reaches a mark.
    std::size_t filled = 0;
    for (std::size_t i = 0; i < chunks.size() && bounds.size() < parts; ++i) {
        for (std::string_view t : chunks[i]->texts) filled += t.size();
        if (filled >= bytes / parts * bounds.size()) bounds.push_back(i + 1);
    }
    bounds.push_back(chunks.size());
    std::vector<std::future<void>> others;
    // Part 0 is kept for the calling thread, which counts it once the others have been started.
    for (std::size_t p = 1; p + 1 < bounds.size(); ++p) {
        try {
            others.push_back(std::async(std::launch::async, count, bounds[p], bounds[p + 1]));
        } catch (const std::system_error&) {
            // Without a thread to be had, the part is counted here: that costs time but changes no
            // result.
            count(bounds[p], bounds[p + 1]);
        }
    }
    count(bounds[0], bounds[1]);
    // Waits for each part before the lengths are read, and passes on an exception thrown in it.
    for (auto& f : others) f.get();
}

// Finds texts in a table that CountTexts has been through. It remembers the last chunk although
// its call is const, so one object must not be shared between threads.
struct TableTexts {
    const TextTable& table;
    // Entries mostly follow one another through a chunk.
    mutable std::string_view lastName{};
    mutable const ChunkTexts* last = nullptr;
    std::optional<TextAt> operator()(std::string_view name, std::int64_t index) const {
        if (last == nullptr || name != lastName) {
            auto it = table.find(name);
            if (it == table.end()) return std::nullopt;
            // Taken from the table's key and not from the argument, whose storage may be gone by
            // the next call.
            lastName = it->first;
            last = &it->second;
        }
        // An index past the chunk's texts gives nothing. A negative one is not tested here, as
        // Walk::Entry has already turned it away.
        if (index >= static_cast<std::int64_t>(last->texts.size())) return std::nullopt;
        const auto at = static_cast<std::size_t>(index);
        return TextAt{last->texts[at], last->lengths[at]};
    }
};

// Offers the same call as TableTexts over a caller's function. That function gives no length, so
// the code points are counted anew each time.
struct LookupTexts {
    const TextLookup& lookup;
    std::optional<TextAt> operator()(std::string_view name, std::int64_t index) const {
        const std::optional<std::string_view> text = lookup(name, index);
        if (!text) return std::nullopt;
        return TextAt{*text, CountCodePoints(*text)};
    }
};

// The EID and storyline name of a section's first page template.
struct SectionInfo {
    std::int64_t eid = 0;
    std::string_view story;
};

// Reads the first page template only. Gives nothing when there is no template, the first is not a
// struct or it has no EID; a missing story name gives an empty story instead. The story is a view
// into the fragment, which must outlive it.
std::optional<SectionInfo> sectionInfo(const Fragment& f) {
    const auto* s = f.Value.As<StructValue>();
    const ListValue* templates = s != nullptr ? s->GetList(SymPageTemplates) : nullptr;
    if (templates == nullptr || templates->Len() == 0) return std::nullopt;
    const auto* first = templates->Get(0).As<StructValue>();
    if (first == nullptr) return std::nullopt;
    const auto eid = first->GetInt(SymUniqueID);
    if (!eid) return std::nullopt;
    const auto* story = first->Get(SymStoryName).As<SymbolByNameValue>();
    return SectionInfo{*eid, story != nullptr ? std::string_view(story->name) : ""};
}

// The entries of a storyline in reading order, told to a sink: Plain(eid, length) for
// an element of a given length, Text(eid, chunk, index) for a plain text element and
// Mixed(item) for a text element of strings and inline images.
template <typename Sink>
struct Walk {
    Sink& sink;

    static bool IsImageType(const StructValue& s) {
        const auto t = s.GetSymbol(SymType);
        return t == SymImage || t == SymKVG;
    }
    // A container counts as a cell as soon as it carries a layout that is not null, whatever the
    // layout is.
    static bool IsTableCell(const StructValue& s, KFXSymbol type) {
        const Value* layout = s.Find(SymLayout);
        return type == SymContainer && layout != nullptr && !layout->IsNull();
    }

    void Children(const ListValue& children) {
        for (const Value& child : children)
            if (const auto* s = child.As<StructValue>()) Entry(*s);
    }
    // A storyline's entries, a plain list or a packed one (read an entry at a time);
    // anything else has none.
    void Entries(const Value& entries) {
        if (const auto* list = entries.As<ListValue>()) {
            Children(*list);
        } else if (const auto* packed = entries.As<model::PackedList>()) {
            packed->ForEach([this](const Value& child) {
                if (const auto* s = child.As<StructValue>()) Entry(*s);
            });
        }
    }

    // The order of the tests decides. An entry without children gives one item at most; a table,
    // its parts and its cells take a position and then go into their children; a text of strings
    // and inline images becomes a single item; any other parent takes a position and goes into its
    // children. An entry without an EID or a type is passed over together with what lies beneath
    // it.
    void Entry(const StructValue& s) {
        const auto eid = s.GetInt(SymUniqueID);
        const auto type = s.GetSymbol(SymType);
        if (!eid || !type) return;
        const ListValue* children = s.GetList(SymContentList);
        // An empty list counts as no children, so such an entry can still give the text it refers
        // to.
        if (children != nullptr && children->Len() == 0) children = nullptr;
        if (children == nullptr) {
            if (IsTableCell(s, *type) || *type == SymImage || *type == SymKVG) {
                // There are no characters to count here, but the element still has to be
                // reachable, so it takes one position.
                sink.Plain(*eid, 1);
                return;
            }
            const auto* ref = s.Get(SymContent).As<StringStruct>();
            // An entry without children that is neither a cell nor an image and refers to no text
            // gives nothing, not even a position.
            if (ref == nullptr) return;
            const auto* name = ref->Get("name").As<SymbolByNameValue>();
            const auto* index = ref->Get("$403").As<std::int64_t>();
            if (name == nullptr || index == nullptr || *index < 0) return;
            // The text is not looked up here: one sink resolves it at once, the other notes chunk
            // and index for later.
            sink.Text(*eid, name->name, *index);
            return;
        }
        const bool table = *type == SymTable || *type == SymTableBody || *type == SymTableRow;
        if (table || IsTableCell(s, *type)) {
            sink.Plain(*eid, 1);
            Children(*children);
            return;
        }
        // Strings, or images rendered inline, make a text element mixed. It then becomes one item
        // with offsets inside it, where block children would become items of their own.
        bool strings = false, images = false;
        for (const Value& child : *children) {
            if (child.As<std::string>() != nullptr) strings = true;
            if (const auto* c = child.As<StructValue>();
                c != nullptr && IsImageType(*c) && c->GetSymbol(SymRender) == SymInline)
                images = true;
        }
        if (*type == SymText && (strings || images)) {
            PositionItem item{.EID = *eid};
            // The offset of the next child, in code points, with an image taking one place. The
            // children "ab", an image and "cd" put the image at offset 2 and make the length 5.
            std::int64_t counter = 0;
            for (const Value& child : *children) {
                if (const auto* str = child.As<std::string>()) {
                    counter += CountCodePoints(*str);
                } else if (const auto* c = child.As<StructValue>()) {
                    const auto childEID = c->GetInt(SymUniqueID);
                    if (childEID && IsImageType(*c)) {
                        item.InlineImages.push_back({*childEID, counter});
                        ++counter;
                    }
                }
            }
            // An element of empty strings would otherwise take no position and share its start
            // with the element after it.
            item.Length = counter == 0 ? 1 : counter;
            sink.Mixed(std::move(item));
            return;
        }
        sink.Plain(*eid, 1);
        Children(*children);
    }
};

// A sink that makes the items at once, each text read through texts (an element whose
// text is not found gives no item).
template <typename Texts, typename Out>
struct ItemSink {
    const Texts& texts;
    Out& out;
    void Plain(std::int64_t eid, std::int64_t length) { out.push_back({.EID = eid, .Length = length}); }
    void Text(std::int64_t eid, std::string_view chunk, std::int64_t index) {
        if (const std::optional<TextAt> text = texts(chunk, index))
            out.push_back({.EID = eid, .Length = text->length, .Text = text->text});
    }
    void Mixed(PositionItem&& item) { out.push_back(std::move(item)); }
};

// The entries of a storyline's value, plain or packed.
const Value* StoryEntries(const Fragment& storyline) {
    // Null when the value is not a struct or has no content list; the callers then give no entries
    // for the storyline.
    const auto* value = storyline.Value.As<StructValue>();
    return value != nullptr ? value->Find(SymContentList) : nullptr;
}

template <typename Texts, typename Out>
void WalkEntries(const Value& entries, const Texts& texts, Out& out) {
    ItemSink<Texts, Out> sink{texts, out};
    Walk<ItemSink<Texts, Out>>{sink}.Entries(entries);
}

// Holds when there are images, each lies at offset 0 and the length equals their number. The walk
// puts a second image at offset 1 or later, so of its items only a text with one lone image
// passes: offset 0 and length 1.
bool ImageOnly(std::span<const InlineImagePos> images, std::int64_t length) {
    if (images.empty()) return false;
    for (const auto& img : images)
        if (img.Offset != 0) return false;
    return length == static_cast<std::int64_t>(images.size());
}

// One row of the position id map; PutPID writes the same two fields as bytes.
StructValue PID(std::int64_t pid, std::int64_t eid) {
    return StructValue().SetInt(SymPositionID, pid).SetInt(SymElementID, eid);
}

}  // namespace

bool PositionItem::isImageOnly() const { return ImageOnly(InlineImages, Length); }

bool PositionTable::Entry::isImageOnly() const { return ImageOnly(InlineImages, Length); }

// Packs an item into a small fixed record and puts the rarer parts aside: lengths that do not fit
// into wide_, images into one shared array. The text and the section start are not kept, so
// whatever needs them has to read the item before it comes here.
void PositionTable::Add(const PositionItem& item) {
    Item made{.EID = item.EID};
    // kWide is the mark of a length kept aside, so a length equal to it has to go aside too, as
    // does a negative one.
    if (item.Length >= 0 && item.Length < std::int64_t(kWide)) {
        made.Length = std::uint32_t(item.Length);
    } else {
        made.Length = kWide;
        // Item indexes are added in rising order, which the binary search of operator[] relies on.
        wide_.emplace_back(std::uint32_t(items_.size()), item.Length);
    }
    if (!item.InlineImages.empty()) {
        // imageRuns_ holds the ends of the runs of images, and a run starts where the one before
        // it ends. Images is the index of the item's own end, with 0 standing for no images.
        images_.insert(images_.end(), item.InlineImages.begin(), item.InlineImages.end());
        imageRuns_.push_back(std::uint32_t(images_.size()));
        made.Images = std::uint32_t(imageRuns_.size() - 1);
    }
    items_.push_back(made);
}

// Puts the entry together anew at each call. Its images are a span into the table's array, so an
// Add afterwards may leave the span dangling.
PositionTable::Entry PositionTable::operator[](std::size_t i) const {
    const Item& item = items_[i];
    Entry e{.EID = item.EID, .Length = item.Length};
    if (item.Length == kWide) {
        // Each item marked kWide was given a row in wide_ by Add, so the search is sure to find it
        // and the end is not tested.
        auto it = std::lower_bound(wide_.begin(), wide_.end(), std::uint32_t(i),
                                   [](const auto& w, std::uint32_t at) { return w.first < at; });
        e.Length = it->second;
    }
    if (item.Images != 0) {
        // With ends of 2 and 5 in neighbouring places, the item of the second one has the images
        // 2, 3 and 4.
        const std::uint32_t from = imageRuns_[item.Images - 1], to = imageRuns_[item.Images];
        e.InlineImages = std::span<const InlineImagePos>(images_.data() + from, to - from);
    }
    return e;
}

std::vector<PositionItem> CollectPositionItems(const FragmentList* fragments, const std::vector<std::string>& sectionNames,
                                               const ChapterStarts& chapterStarts) {
    return CollectPositionItems(fragments, sectionNames, chapterStarts, nullptr);
}

// The common path of the collectors. The texts are gathered and counted first; then the sections
// are gone through in the order of sectionNames, each one given by taking, by walks or by its own
// fragments. taking is used up from the front and pays no heed to names, so it serves only when
// its sections match sectionNames one for one.
template <typename Out>
void collectItems(const FragmentList* fragments, const std::vector<std::string>& sectionNames,
                  const ChapterStarts& chapterStarts, const SectionWalks* walks, Out& out,
                  const ChunkTextsSource* chunks, SectionWalks* taking) {
    if (fragments == nullptr) return;
    TextTable texts;
    // The source's chunks go in first, so a content fragment of the same name replaces them.
    if (chunks != nullptr && *chunks) {
        (*chunks)([&texts](std::string_view name, std::vector<std::string_view> views) {
            texts.insert_or_assign(name, ChunkTexts{std::move(views), {}});
        });
    }
    for (const auto& f : fragments->GetByType(SymContent)) {
        const auto* s = f->Value.As<StringStruct>();
        if (s == nullptr) continue;
        const auto* name = s->Get("name").As<SymbolByNameValue>();
        const auto* list = s->Get("$146").As<ListValue>();
        if (name == nullptr || list == nullptr) continue;
        ChunkTexts items;
        items.texts.reserve(list->Len());
        for (const Value& v : *list) {
            const auto* str = v.As<std::string>();
            // An element that is not a string keeps its place as an empty text, because entries
            // name their texts by index and the later ones would otherwise shift.
            items.texts.push_back(str != nullptr ? std::string_view(*str) : std::string_view());
        }
        texts.insert_or_assign(name->name, std::move(items));
    }
    // Has to come after the last text is in the table and before the first lookup, which reads the
    // lengths made here.
    CountTexts(texts);
    const TableTexts lookup{texts};
    // The sections are not the names asked for, or not in that order, so taking them from the
    // front would give the wrong ones. They are looked up by name instead, which leaves the walks
    // untouched.
    if (taking != nullptr && !taking->takenIn(sectionNames)) {
        walks = taking;
        taking = nullptr;
    }
    for (const auto& name : sectionNames) {
        auto start = chapterStarts.find(name);
        // A section that chapterStarts does not list starts no chapter.
        const bool chapterStart = start != chapterStarts.end() && start->second;
        if (taking != nullptr) {
            taking->takeFirst(chapterStart, lookup, out);
            continue;
        }
        // append gives false only for a section it does not know, before anything is put out, so
        // reading the fragments instead doubles no items.
        if (walks != nullptr && walks->append(name, chapterStart, lookup, out)) continue;
        const Fragment* section = fragments->Find(FragmentKey{SymSection, KFXSymbol(0), name});
        const auto info = section != nullptr ? sectionInfo(*section) : std::nullopt;
        if (!info) continue;
        // The page template takes a position of its own ahead of the story, and keeps it even when
        // the storyline is not found.
        out.push_back({.EID = info->eid, .Length = 1, .SectionStart = chapterStart});
        const Fragment* story = fragments->Find(FragmentKey{SymStoryline, KFXSymbol(0), std::string(info->story)});
        if (story == nullptr) continue;
        if (const Value* entries = StoryEntries(*story)) WalkEntries(*entries, lookup, out);
    }
}

std::vector<PositionItem> CollectPositionItems(const FragmentList* fragments, const std::vector<std::string>& sectionNames,
                                               const ChapterStarts& chapterStarts, const SectionWalks* walks) {
    std::vector<PositionItem> out;
    collectItems(fragments, sectionNames, chapterStarts, walks, out, nullptr, nullptr);
    return out;
}

namespace {

// Takes the items into a table as they are made, cutting the pages as it goes.
struct TableOut {
    PositionTable& table;
    ApproximatePager* pager;
    std::vector<PageEntry>* pages;
    void push_back(PositionItem&& item) {
        // The pager comes first because it needs the text and the section start, and the item
        // still has both here, while the table drops them.
        if (pager != nullptr) pager->Add(item, *pages);
        table.Add(item);
    }
};

}  // namespace

PositionTable CollectPositionTable(const FragmentList* fragments, const std::vector<std::string>& sectionNames,
                                   const ChapterStarts& chapterStarts, const SectionWalks* walks,
                                   ApproximatePager* pager, std::vector<PageEntry>* pages,
                                   const ChunkTextsSource* chunks) {
    PositionTable table;
    // Each taken section gives its page template and its items.
    if (walks != nullptr) table.Reserve(walks->ItemCount());
    // Without a place for the pages the pager is not used at all.
    TableOut out{table, pages != nullptr ? pager : nullptr, pages};
    collectItems(fragments, sectionNames, chapterStarts, walks, out, chunks, nullptr);
    return table;
}

// Does the work of CollectPositionTable while using up the walks, so that their records shrink as
// the table grows. When the names match the walks, these are left empty after the last section;
// otherwise they are read by name and kept.
PositionTable TakePositionTable(const FragmentList* fragments, const std::vector<std::string>& sectionNames,
                                const ChapterStarts& chapterStarts, SectionWalks* walks, ApproximatePager* pager,
                                std::vector<PageEntry>* pages, const ChunkTextsSource* chunks) {
    PositionTable table;
    // Asked before the sections are taken, since the taking removes the items.
    if (walks != nullptr) table.Reserve(walks->ItemCount());
    TableOut out{table, pages != nullptr ? pager : nullptr, pages};
    collectItems(fragments, sectionNames, chapterStarts, nullptr, out, chunks, walks);
    return table;
}

namespace {

// Records the entries of a storyline as the items of SectionWalks.
template <typename Item, typename Chunk>
struct RecordSink {
    std::deque<Item>& items;
    std::vector<std::pair<std::uint32_t, std::vector<InlineImagePos>>>& images;
    const Chunk& chunk;
    // The record has 32 bits for a length, so one below 0 becomes 0 and one too large becomes the
    // greatest that fits.
    static std::uint32_t Clamp(std::int64_t n) {
        return std::uint32_t(std::clamp<std::int64_t>(n, 0, std::numeric_limits<std::uint32_t>::max()));
    }
    void Plain(std::int64_t eid, std::int64_t length) { items.push_back({eid, 0, Clamp(length)}); }
    void Text(std::int64_t eid, std::string_view name, std::int64_t index) {
        if (index > std::int64_t(std::numeric_limits<std::uint32_t>::max())) return;  // no chunk holds that many
        items.push_back({eid, chunk(name), std::uint32_t(index)});
    }
    void Mixed(PositionItem&& item) {
        // The key is the index the item is about to get, so this goes before the push_back. It
        // also keeps the images in item order, on which append and takeFirst rely.
        images.emplace_back(std::uint32_t(items.size()), std::move(item.InlineImages));
        items.push_back({item.EID, 0, Clamp(item.Length)});
    }
};

}  // namespace

// Walks the storyline once and notes its entries without looking up their texts, which may come
// later. Gives false, with nothing recorded, when the section has no usable template or the
// storyline is not the one it names. A null storyline is accepted and leaves the template alone.
bool SectionWalks::Add(const Fragment& section, const Fragment* storyline) {
    const auto info = sectionInfo(section);
    if (!info) return false;
    const Value* entries = nullptr;
    if (storyline != nullptr) {
        if (storyline->FIDName != info->story) return false;
        entries = StoryEntries(*storyline);
    }
    const auto begin = std::uint32_t(items_.size());
    if (entries != nullptr) {
        auto chunk = [this](std::string_view name) {
            // The chunk added last is tried first, and its number is the count of chunks. The
            // names a, a, b, a get the numbers 1, 1, 2, 1.
            if (!chunks_.empty() && chunks_.back() == name) return std::uint32_t(chunks_.size());
            auto [it, added] = chunkIndex_.try_emplace(std::string(name), std::uint32_t(chunks_.size() + 1));
            if (added) chunks_.emplace_back(name);
            return it->second;
        };
        RecordSink<Item, decltype(chunk)> sink{items_, images_, chunk};
        Walk<decltype(sink)>{sink}.Entries(*entries);
    }
    // The names stand one after another in one string and are found by 32-bit offsets, which must
    // not wrap round.
    if (names_.size() + section.FIDName.size() > std::numeric_limits<std::uint32_t>::max())
        throw std::length_error("section walks: names too long");
    // The section's items are those from begin up to, but not including, the end; a section
    // without entries has the two equal.
    sections_.push_back({info->eid, begin, std::uint32_t(items_.size()), std::uint32_t(names_.size()),
                         std::uint32_t(section.FIDName.size())});
    names_ += section.FIDName;
    return true;
}

// Sections are mostly asked for in reading order, so the one at the cursor and the one after it
// are tried before the sorted index. The cursor and the index change although the method is const,
// so two threads must not call it at once.
const SectionWalks::Section* SectionWalks::find(std::string_view name) const {
    for (std::size_t at : {cursor_, cursor_ + 1}) {
        if (at < sections_.size() && this->name(sections_[at]) == name) {
            cursor_ = at + 1;
            return &sections_[at];
        }
    }
    // Built at the first name the cursor misses, and again once sections have been added since.
    if (byName_.size() != sections_.size()) {
        byName_.resize(sections_.size());
        for (std::size_t i = 0; i < byName_.size(); ++i) byName_[i] = std::uint32_t(i);
        // Being stable, the sort leaves sections of one name in the order they were added, and the
        // search below gives the first of them.
        std::stable_sort(byName_.begin(), byName_.end(),
                         [this](std::uint32_t a, std::uint32_t b) {
                             return this->name(sections_[a]) < this->name(sections_[b]);
                         });
    }
    auto it = std::lower_bound(byName_.begin(), byName_.end(), name,
                               [this](std::uint32_t i, std::string_view n) { return this->name(sections_[i]) < n; });
    if (it == byName_.end() || this->name(sections_[*it]) != name) return nullptr;
    cursor_ = *it + 1;
    return &sections_[*it];
}

// Gives the template and then the recorded items, looking the texts up only now. The walks stay as
// they were and the images are copied, so a section can be given again.
template <typename Texts, typename Out>
bool SectionWalks::append(std::string_view name, bool chapterStart, const Texts& texts, Out& out) const {
    const Section* s = find(name);
    if (s == nullptr) return false;
    out.push_back({.EID = s->TemplateEID, .Length = 1, .SectionStart = chapterStart});
    // The images are in item order, so one search finds the first that may belong here and the
    // loop then moves on through them beside the items.
    auto image = std::lower_bound(images_.begin(), images_.end(), s->Begin,
                                  [](const auto& entry, std::uint32_t at) { return entry.first < at; });
    for (std::uint32_t i = s->Begin; i < s->End; ++i) {
        const Item& item = items_[i];
        if (item.Chunk == 0) {
            PositionItem made{.EID = item.EID, .Length = item.At};
            if (image != images_.end() && image->first == i) made.InlineImages = (image++)->second;
            out.push_back(std::move(made));
        } else if (const std::optional<TextAt> text = texts(chunks_[item.Chunk - 1], item.At)) {
            out.push_back({.EID = item.EID, .Length = text->length, .Text = text->text});
        }
    }
    return true;
}

// Equal numbers would not be enough: takeFirst hands out sections by place, so each name has to
// match at its own place.
bool SectionWalks::takenIn(const std::vector<std::string>& names) const {
    if (names.size() != sections_.size()) return false;
    for (std::size_t i = 0; i < names.size(); ++i)
        if (name(sections_[i]) != names[i]) return false;
    return true;
}

// Removes the section and its items as it gives them, so their memory can go while the output
// grows. It needs at least one section left. Since items go from the front, Begin and End no
// longer index items_ after the first section; i still counts the original places and serves to
// match the images.
template <typename Texts, typename Out>
void SectionWalks::takeFirst(bool chapterStart, const Texts& texts, Out& out) {
    const Section s = sections_.front();
    sections_.pop_front();
    out.push_back({.EID = s.TemplateEID, .Length = 1, .SectionStart = chapterStart});
    for (std::uint32_t i = s.Begin; i < s.End; ++i) {
        const Item item = items_.front();
        items_.pop_front();
        if (item.Chunk == 0) {
            PositionItem made{.EID = item.EID, .Length = item.At};
            while (imageAt_ < images_.size() && images_[imageAt_].first < i) ++imageAt_;
            // The images are moved out, as nothing reads them again, and imageAt_ only goes
            // forward.
            if (imageAt_ < images_.size() && images_[imageAt_].first == i)
                made.InlineImages = std::move(images_[imageAt_++].second);
            out.push_back(std::move(made));
        } else if (const std::optional<TextAt> text = texts(chunks_[item.Chunk - 1], item.At)) {
            out.push_back({.EID = item.EID, .Length = text->length, .Text = text->text});
        }
    }
    // With the last section gone, the names, chunks and emptied image lists are of no more use and
    // go with the assignment of a fresh object.
    if (!sections_.empty()) return;
    *this = SectionWalks();
}

bool SectionWalks::Append(std::string_view sectionName, bool chapterStart, const TextLookup& texts,
                          std::vector<PositionItem>& out) const {
    return append(sectionName, chapterStart, LookupTexts{texts}, out);
}

// False means that the section has no usable template and nothing was added. A storyline the
// section does not name is no failure here, unlike in SectionWalks::Add: the template's position
// is given and the story left out.
bool AppendSectionItems(const Fragment& section, const Fragment* storyline, bool chapterStart, const TextLookup& texts,
                        std::vector<PositionItem>& out) {
    const auto info = sectionInfo(section);
    if (!info) return false;
    out.push_back({.EID = info->eid, .Length = 1, .SectionStart = chapterStart});
    if (storyline == nullptr || storyline->FIDName != info->story) return true;
    if (const Value* entries = StoryEntries(*storyline)) WalkEntries(*entries, LookupTexts{texts}, out);
    return true;
}

// An empty name means a template that names no story, while nothing at all means a section without
// a usable template. The name is copied, so it outlives the fragment.
std::optional<std::string> SectionStoryName(const Fragment& section) {
    auto info = sectionInfo(section);
    if (!info) return std::nullopt;
    return std::string(info->story);
}

SectionEIDs::SectionEIDs(std::initializer_list<std::pair<std::string, std::vector<std::int64_t>>> sections) {
    for (const auto& [name, eids] : sections) Set(name, eids);
}

// Each EID is written as its difference from the one before it (the first's from 0),
// zigzagged so that a step back is small too, seven bits a byte, the high bit set on
// every byte but the last.
void SectionEIDs::EIDs::Iterator::step() {
    std::uint64_t z = 0;
    for (int shift = 0;; shift += 7) {
        const auto byte = static_cast<unsigned char>(*at_++);
        z |= std::uint64_t(byte & 0x7F) << shift;
        if ((byte & 0x80) == 0) break;
    }
    // Undoes the zigzag: an even z stands for z / 2 and an odd one for -(z + 1) / 2, so 400 gives
    // 200 and 3 gives -2.
    const std::uint64_t delta = (z >> 1) ^ (0 - (z & 1));
    // Added as unsigned, because the difference of two far-apart EIDs may wrap, and that must
    // bring back the exact value without signed overflow.
    value_ = std::int64_t(std::uint64_t(value_) + delta);
}

// Adds the section at the end without looking for an earlier one of the same name; the lookups
// sort that out through sorted().
void SectionEIDs::Set(std::string_view name, std::span<const std::int64_t> eids) {
    constexpr std::size_t kMax = std::numeric_limits<std::uint32_t>::max();
    // Offsets and counts have 32 bits. Ten bytes are the most a 64-bit number takes at seven bits
    // a byte, so the test holds for whatever EIDs come. It stands before the first change, so a
    // throw leaves the sections as they were.
    if (eids.size() > kMax || sections_.size() >= kMax || names_.size() + name.size() > kMax ||
        eids_.size() + 10 * eids.size() > kMax)
        throw std::length_error("section EIDs: too large");
    sections_.push_back({std::uint32_t(names_.size()), std::uint32_t(eids_.size()), std::uint32_t(eids.size())});
    names_.append(name);
    std::int64_t last = 0;
    for (const std::int64_t eid : eids) {
        const std::uint64_t delta = std::uint64_t(eid) - std::uint64_t(last);
        // From 100 to 300 the difference is 200 and z is 400, written as the bytes 90 03. From 300
        // back to 299 it is -1 and z is 1, a single byte 01.
        std::uint64_t z = (delta << 1) ^ (0 - (delta >> 63));
        for (; z >= 0x80; z >>= 7) eids_.push_back(char((z & 0x7F) | 0x80));
        eids_.push_back(char(z));
        last = eid;
    }
}

// No length is stored: a name ends where the next section's name begins, and the last one at the
// end of names_.
std::string_view SectionEIDs::name(std::size_t i) const {
    const std::size_t end = i + 1 < sections_.size() ? sections_[i + 1].nameAt : names_.size();
    return std::string_view(names_).substr(sections_[i].nameAt, end - sections_[i].nameAt);
}

// Makes the index on demand, changing members although it is const, so two threads must not make
// the first call after a Set at the same time.
const std::vector<std::uint32_t>& SectionEIDs::sorted() const {
    // The number of sections is remembered apart because byName_ gets shorter than sections_ once
    // a name has been set twice.
    if (sortedFor_ != sections_.size()) {
        byName_.resize(sections_.size());
        for (std::uint32_t i = 0; i < byName_.size(); ++i) byName_[i] = i;
        std::stable_sort(byName_.begin(), byName_.end(),
                         [this](std::uint32_t a, std::uint32_t b) { return name(a) < name(b); });
        // Of a section set more than once, the last setting stands.
        std::size_t kept = 0;
        // The stable sort leaves equal names side by side in the order they were set, so
        // overwriting the one kept leaves the latest. Setting A, B, A sorts to 0, 2, 1 and comes
        // down to 2, 1.
        for (std::size_t i = 0; i < byName_.size(); ++i) {
            if (kept > 0 && name(byName_[kept - 1]) == name(byName_[i])) byName_[kept - 1] = byName_[i];
            else byName_[kept++] = byName_[i];
        }
        byName_.resize(kept);
        byName_.shrink_to_fit();
        sortedFor_ = sections_.size();
    }
    return byName_;
}

// The pointer leads into byName_, so it holds only until the index is made again.
const std::uint32_t* SectionEIDs::find(std::string_view n) const {
    const auto& by = sorted();
    auto it = std::lower_bound(by.begin(), by.end(), n,
                               [this](std::uint32_t i, std::string_view k) { return name(i) < k; });
    return it == by.end() || name(*it) != n ? nullptr : &*it;
}

// An unknown section gives an empty run here, where at throws instead.
SectionEIDs::EIDs SectionEIDs::Get(std::string_view name) const {
    const std::uint32_t* at = find(name);
    return at == nullptr ? EIDs() : entry(*at).second;
}

std::vector<std::int64_t> SectionEIDs::at(std::string_view name) const {
    const std::uint32_t* found = find(name);
    if (found == nullptr) throw std::out_of_range("section EIDs: no section " + std::string(name));
    const EIDs eids = entry(*found).second;
    return {eids.begin(), eids.end()};
}

// The set drops an EID that several sections share and puts the rest in ascending order.
std::vector<std::int64_t> CollectAllEIDs(const SectionEIDs& sections) {
    std::set<std::int64_t> all;
    for (const auto& [name, eids] : sections) all.insert(eids.begin(), eids.end());
    return {all.begin(), all.end()};
}

ListValue compressEIDs(SectionEIDs::EIDs eids) {
    const std::vector<std::int64_t> all(eids.begin(), eids.end());
    return compressEIDs(all);
}

// Only sorts: no EID is left out or joined with others into a range, and a repeated one stays
// repeated.
ListValue compressEIDs(std::span<const std::int64_t> eids) {
    std::vector<std::int64_t> sorted(eids.begin(), eids.end());
    std::sort(sorted.begin(), sorted.end());
    ListValue out;
    out.Reserve(sorted.size());
    for (auto e : sorted) out.Add(e);
    return out;
}

// Gives one struct for each name, in the order of sectionNames. A section without recorded EIDs
// still gets its struct, with an empty list.
Fragment BuildPositionMap(const std::vector<std::string>& sectionNames, const SectionEIDs& sections) {
    ListValue list;
    list.Reserve(sectionNames.size());
    for (const auto& name : sectionNames) {
        list.Add(StructValue()
                     .Set(SymSectionName, SymbolByNameValue{name})
                     .SetList(SymContainsIds, compressEIDs(sections.Get(name))));
    }
    return NewRootFragment(SymPositionMap, std::move(list));
}

namespace {

// True when an item has images among its text, the one case in which the position id map writes
// offsets. The test has to follow the branches of BuildPositionIDMapOf.
template <typename Items>
bool usesPIDMapOffsetsOf(const Items& items) {
    for (const auto& item : items)
        if (!item.InlineImages.empty() && !item.isImageOnly()) return true;
    return false;
}

}  // namespace

// Writes what BuildPositionMap builds without holding it as a value. A name without a symbol ends
// it inside the open list, so after a failure what w holds is no complete map.
common::Status WritePositionMap(ion::Writer& w, const std::vector<std::string>& sectionNames,
                                const SectionEIDs& sections,
                                const std::function<std::int64_t(std::string_view)>& symbolID) {
    // The fields are written in ascending order of their symbols; the build stops here if that
    // order should ever change.
    static_assert(SymSectionName < SymContainsIds);
    // Kept outside the loop so that its memory serves one section after another.
    std::vector<std::int64_t> sorted;
    w.BeginList();
    for (const auto& name : sectionNames) {
        const std::int64_t id = symbolID(name);
        if (id < 1) return common::Failf("local symbol not found: {}", name);
        const auto eids = sections.Get(name);
        sorted.assign(eids.begin(), eids.end());
        std::sort(sorted.begin(), sorted.end());
        w.BeginStruct();
        w.WriteSymbolField(SymSectionName);
        w.WriteSymbolID(id);
        w.WriteSymbolField(SymContainsIds);
        w.BeginList();
        for (auto e : sorted) w.WriteInt(e);
        w.EndList();
        w.EndStruct();
    }
    w.EndList();
    return common::Ok();
}

bool usesPIDMapOffsets(const std::vector<PositionItem>& items) {
    return usesPIDMapOffsetsOf(items);
}

bool usesPIDMapOffsets(const PositionTable& items) {
    return usesPIDMapOffsetsOf(items);
}

namespace {

// Gives a row at the first position of each item and a closing row at the end. A text of length 10
// at position 5 gives the row (5, EID) and moves pid on to 15. EncodePositionIDMapOf writes the
// same rows in the same order, so a change here belongs there too.
template <typename Items>
Fragment BuildPositionIDMapOf(const std::vector<std::int64_t>& allEIDs, const Items& items) {
    ListValue list;
    // The extra one is the closing row. Images add rows beyond this number, and the list then
    // simply grows.
    list.Reserve((items.empty() ? allEIDs.size() : items.size()) + 1);
    std::int64_t pid = 0;
    if (!items.empty()) {
        for (const auto& item : items) {
            list.Add(PID(pid, item.EID));
            if (item.InlineImages.empty()) {
                pid += item.Length;
            } else if (item.isImageOnly()) {
                // An image alone in its text shares the text's position: at pid 7 the rows are (7,
                // text) and (7, image), and the next item starts at 8.
                for (const auto& img : item.InlineImages) list.Add(PID(pid, img.EID));
                pid += 1;
            } else {
                for (const auto& img : item.InlineImages) {
                    // An image splits its text, which takes three rows: the text up to it, the
                    // image, and the text going on behind it. For text 100 at pid 10 with image
                    // 101 at offset 2, they are (12, 100) with offset 2, (12, 101), and (13, 100)
                    // with offset 3.
                    const std::int64_t o = img.Offset;
                    list.Add(PID(pid + o, item.EID).SetInt(SymOffset, o));
                    list.Add(PID(pid + o, img.EID));
                    list.Add(PID(pid + o + 1, item.EID).SetInt(SymOffset, o + 1));
                }
                pid += item.Length;
            }
        }
    } else {
        // Without items no lengths are known, so each EID takes one position, in the order given.
        for (std::size_t i = 0; i < allEIDs.size(); ++i) list.Add(PID(static_cast<std::int64_t>(i), allEIDs[i]));
        pid = static_cast<std::int64_t>(allEIDs.size());
    }
    // EID 0 closes the map at the position after the last one, so the length of the last item can
    // be read from it.
    list.Add(PID(pid, 0));
    return NewRootFragment(SymPositionIdMap, std::move(list));
}

}  // namespace

Fragment BuildPositionIDMap(const std::vector<std::int64_t>& allEIDs, const std::vector<PositionItem>& items) {
    return BuildPositionIDMapOf(allEIDs, items);
}

Fragment BuildPositionIDMap(const std::vector<std::int64_t>& allEIDs, const PositionTable& items) {
    return BuildPositionIDMapOf(allEIDs, items);
}

namespace {

// next is the start of the coming location and runs on across items, so an item may hold several
// locations or none. Items of length 30 and 60 give the first item at offset 0, then the second at
// offsets 10 and 50, for the positions 0, 40 and 80.
template <typename Items>
Fragment BuildLocationMapOf(const Items& items) {
    ListValue locations;
    std::int64_t itemStart = 0, next = 0;
    for (const auto& item : items) {
        const std::int64_t itemEnd = itemStart + item.Length;
        for (; next < itemEnd; next += kPositionsPerLocation) {
            StructValue loc = StructValue().SetInt(SymUniqueID, item.EID);
            if (next - itemStart > 0) loc.SetInt(SymOffset, next - itemStart);
            locations.Add(std::move(loc));
        }
        itemStart = itemEnd;
    }
    // Items that all have length 0 give no location in the loop; one at the first item keeps the
    // map from being empty.
    if (!items.empty() && locations.Len() == 0) locations.Add(StructValue().SetInt(SymUniqueID, items.front().EID));
    return NewRootFragment(SymLocationMap,
                           ListValue(StructValue().SetSymbol(SymReadOrderName, SymDefault).SetList(SymLocations,
                                                                                                   std::move(locations))));
}

}  // namespace

Fragment BuildLocationMap(const std::vector<PositionItem>& items) {
    return BuildLocationMapOf(items);
}

Fragment BuildLocationMap(const PositionTable& items) {
    return BuildLocationMapOf(items);
}

namespace {

// The two maps are written straight into their bytes, which are measured first: a pass
// of the entries that only counts, then one that writes each where it goes, so that the
// map is never held but once, whole, and never grown or copied. Every entry is a struct
// of two or three integer fields, each field name written in the ascending order of
// the container's structs.
struct IntField {
    std::int64_t sid;
    std::int64_t v;
};

// One descriptor byte and the bytes of the magnitude: 0 takes 1, 255 takes 2 and 256 takes 3. The
// negation is done unsigned so that the lowest value has a magnitude too. The result must agree
// with what ion::EncodeInt writes, since room is set aside by it.
std::size_t IntSize(std::int64_t v) {
    const std::uint64_t m = v < 0 ? std::uint64_t(0) - std::uint64_t(v) : std::uint64_t(v);
    return 1 + (std::size_t(std::bit_width(m)) + 7) / 8;
}

// The bytes of an entry's fields, without its own descriptor.
std::size_t FieldsSize(std::initializer_list<IntField> fields) {
    std::size_t n = 0;
    for (const IntField& f : fields) n += ion::VarUIntSize(std::uint64_t(f.sid)) + IntSize(f.v);
    return n;
}

// Counts the bytes of the entries given (Size, their descriptors included).
class EntryCounter {
public:
    // Has the same Put as EntryWriter, so that one function can feed both passes.
    void Put(std::initializer_list<IntField> fields) {
        const std::size_t n = FieldsSize(fields);
        size_ += ion::TypedLengthSize(n) + n;
    }
    std::size_t Size() const { return size_; }

private:
    std::size_t size_ = 0;
};

// Writes the entries given at p, which has room for them.
class EntryWriter {
public:
    // Knows no end and tests none: the room comes from the counting pass over the same entries.
    explicit EntryWriter(char* p) : p_(p) {}
    void Put(std::initializer_list<IntField> fields) {
        // The length stands ahead of the fields, so they are measured before the first of them is
        // written.
        p_ = ion::EncodeTypedLength(p_, ion::kTypeStruct, FieldsSize(fields));
        for (const IntField& f : fields) {
            p_ = ion::EncodeVarUInt(p_, std::uint64_t(f.sid));
            p_ = ion::EncodeInt(p_, f.v);
        }
    }
    char* End() const { return p_; }

private:
    char* p_;
};

void PutPID(auto& out, std::int64_t pid, std::int64_t eid) {
    out.Put({{SymPositionID, pid}, {SymElementID, eid}});
}

void PutPIDAt(auto& out, std::int64_t pid, std::int64_t eid, std::int64_t offset) {
    // The offset is written first, though callers give it last, because its symbol is the
    // smallest.
    static_assert(SymOffset < SymPositionID && SymPositionID < SymElementID);
    out.Put({{SymOffset, offset}, {SymPositionID, pid}, {SymElementID, eid}});
}

void PutLocation(auto& out, std::int64_t eid, std::int64_t offset) {
    static_assert(SymOffset < SymUniqueID);
    // Offset 0 is left out, as in BuildLocationMapOf, so the two forms of the map agree.
    if (offset > 0) out.Put({{SymOffset, offset}, {SymUniqueID, eid}});
    else out.Put({{SymUniqueID, eid}});
}

// The version marker, then a list of the entries putEntries gives its argument, inside
// the containers head (already written, of headSize bytes) opens and whose lengths
// count those bytes too (closeHead writes head at the place it is given, for the
// length of the entries' list, and returns its end).
template <typename PutEntries, typename Head>
std::string WriteEntryList(const PutEntries& putEntries, std::size_t headSize, const Head& head) {
    // putEntries runs twice and must give the same entries both times; otherwise the lengths
    // written in front would not fit the bytes that follow.
    EntryCounter counter;
    putEntries(counter);
    const std::size_t entries = counter.Size();
    const std::size_t list = ion::TypedLengthSize(entries) + entries;
    // An upper bound, with slack for the descriptors. The resize at the end cuts off what was not
    // used, so nothing has to grow while writing.
    std::string out(ion::kBVM.size() + headSize + list + 2 * ion::kMaxTypedLengthSize, '\0');
    char* p = out.data();
    std::memcpy(p, ion::kBVM.data(), ion::kBVM.size());
    // head is given the size of the list with its descriptor, since the containers around it count
    // both.
    p = head(p + ion::kBVM.size(), list);
    p = ion::EncodeTypedLength(p, ion::kTypeList, entries);
    EntryWriter writer(p);
    putEntries(writer);
    out.resize(std::size_t(writer.End() - out.data()));
    return out;
}

template <typename Items>
std::string EncodePositionIDMapOf(const std::vector<std::int64_t>& allEIDs, const Items& items) {
    // Run for the counter and again for the writer, so pid lives inside and starts from 0 each
    // time.
    auto entries = [&](auto& out) {
        std::int64_t pid = 0;
        if (!items.empty()) {
            for (const auto& item : items) {
                PutPID(out, pid, item.EID);
                if (item.InlineImages.empty()) {
                    pid += item.Length;
                } else if (item.isImageOnly()) {
                    for (const auto& img : item.InlineImages) PutPID(out, pid, img.EID);
                    pid += 1;
                } else {
                    for (const auto& img : item.InlineImages) {
                        const std::int64_t o = img.Offset;
                        PutPIDAt(out, pid + o, item.EID, o);
                        PutPID(out, pid + o, img.EID);
                        PutPIDAt(out, pid + o + 1, item.EID, o + 1);
                    }
                    pid += item.Length;
                }
            }
        } else {
            for (std::size_t i = 0; i < allEIDs.size(); ++i) PutPID(out, static_cast<std::int64_t>(i), allEIDs[i]);
            pid = static_cast<std::int64_t>(allEIDs.size());
        }
        PutPID(out, pid, 0);
    };
    // This map is a bare list: no container goes round it, so the head takes no bytes and gives
    // back the place it got.
    return WriteEntryList(entries, 0, [](char* p, std::size_t) { return p; });
}

}  // namespace

std::string EncodePositionIDMap(const std::vector<std::int64_t>& allEIDs, const std::vector<PositionItem>& items) {
    return EncodePositionIDMapOf(allEIDs, items);
}

std::string EncodePositionIDMap(const std::vector<std::int64_t>& allEIDs, const PositionTable& items) {
    return EncodePositionIDMapOf(allEIDs, items);
}

namespace {

template <typename Items>
std::string EncodeLocationMapOf(const Items& items) {
    static_assert(SymReadOrderName < SymLocations);
    auto entries = [&](auto& out) {
        std::int64_t itemStart = 0, next = 0;
        // Does the work of the empty-list test in BuildLocationMapOf, since here no list is held
        // that could be asked for its length.
        bool any = false;
        for (const auto& item : items) {
            const std::int64_t itemEnd = itemStart + item.Length;
            for (; next < itemEnd; next += kPositionsPerLocation) {
                PutLocation(out, item.EID, next - itemStart);
                any = true;
            }
            itemStart = itemEnd;
        }
        if (!items.empty() && !any) PutLocation(out, items.front().EID, 0);
    };
    // [{$178: $351, $182: [the entries]}]
    char symbol[ion::kMaxScalarSize];
    // Encoded aside first, because its size goes into lengths that are written ahead of it.
    const std::size_t symbolSize = std::size_t(ion::EncodeSymbolID(symbol, std::uint64_t(SymDefault)) - symbol);
    // What the struct holds besides the entries' list: two field names and the symbol.
    const std::size_t fieldsSize = ion::VarUIntSize(std::uint64_t(SymReadOrderName)) + symbolSize +
                                   ion::VarUIntSize(std::uint64_t(SymLocations));
    // The head's size is a bound: the descriptors of the outer list and of the struct are reckoned
    // at their largest, as their real size depends on the entries.
    return WriteEntryList(entries, 2 * ion::kMaxTypedLengthSize + fieldsSize, [&](char* p, std::size_t list) {
        // Reckoned from the inside out, as each length counts what it encloses. With 7 bytes of
        // fields and a list of 100, the struct holds 107 bytes; its descriptor takes 2 more, so
        // the outer list holds 109.
        const std::size_t fields = fieldsSize + list;
        const std::size_t record = ion::TypedLengthSize(fields) + fields;
        p = ion::EncodeTypedLength(p, ion::kTypeList, record);
        p = ion::EncodeTypedLength(p, ion::kTypeStruct, fields);
        p = ion::EncodeVarUInt(p, std::uint64_t(SymReadOrderName));
        std::memcpy(p, symbol, symbolSize);
        p += symbolSize;
        return ion::EncodeVarUInt(p, std::uint64_t(SymLocations));
    });
}

}  // namespace

std::string EncodeLocationMap(const std::vector<PositionItem>& items) {
    return EncodeLocationMapOf(items);
}

std::string EncodeLocationMap(const PositionTable& items) {
    return EncodeLocationMapOf(items);
}

namespace {

// How far before a page's last character a break is first looked for.
constexpr std::int64_t kBreakWindow = 64;

// Moves at (a byte offset of s) k characters on, counted as CountCodePoints counts.
void SkipCodePoints(std::string_view s, std::size_t& at, std::int64_t k) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const std::size_t n = s.size();
    // Stops at the end of the text even when fewer than k characters were left.
    while (k > 0 && at < n) {
        const unsigned char c = p[at];
        if (at + 8 <= n) {
            const std::uint64_t w = Word(p + at);
            // A word is skipped only when all its characters are still wanted: with k at 5, eight
            // ASCII bytes would go three too far, so they are stepped over singly.
            if (k >= 8 && AsciiWord(w)) {
                at += 8;
                k -= 8;
                continue;
            }
            if (k >= 4 && TwoByteWord(w)) {
                at += 8;
                k -= 4;
                continue;
            }
        }
        std::size_t size = 1;
        // An ASCII byte needs no decoding, as size is already 1.
        if (c >= 0x80) common::utf8::Decode(s, at, size);
        at += size;
        --k;
    }
}

}  // namespace

// Adds an item to the running page and pushes an entry wherever a page begins. page_ and fill_
// live on between calls, so a page can reach over several items, which have to come in reading
// order. The page size must be at least 1: with 0 there would never be room and the loops would
// not move on.
void ApproximatePager::Add(const PositionItem& item, std::vector<PageEntry>& pages) {
    // A chapter begins on a new page. If the current page is still empty it serves as that page,
    // so no number is skipped.
    if (item.SectionStart && fill_ > 0) {
        ++page_;
        fill_ = 0;
    }
    if (!item.Text.empty()) {
        // Only a page that fills up within the text needs its characters: its break is
        // after the last word boundary past the page's first character, found from the
        // end. The characters just before the end are decoded first, walking on through
        // the text; only when none of them is a boundary is the whole text decoded. A
        // text item's length is its code points.
        const std::string_view text = item.Text;
        const std::int64_t n = item.Length;
        bool decoded = false;
        std::int64_t cursor = 0;  // the character at byte `at`
        std::size_t at = 0;
        for (std::int64_t s = 0; s < n;) {
            if (fill_ == 0) pages.push_back({page_, item.EID, s});
            const std::int64_t room = pageSize_ - fill_;
            // The rest leaves room on the page, which stays open for the next item. A rest that
            // fills the page exactly goes on below and closes it.
            if (n - s < room) {
                fill_ += n - s;
                break;
            }
            // The first character that no longer fits. If no boundary turns up, the page is cut
            // here, within a word if need be.
            const std::int64_t end = s + room;
            std::int64_t next = end;
            bool settled = false;
            if (!decoded) {
                // With a page of 100 characters from s = 0, end is 100 and the window covers the
                // characters 36 to 99. A boundary at 97 makes the next page start at 98.
                const std::int64_t from = std::max(s + 1, end - kBreakWindow);
                if (from >= end) {
                    settled = true;  // nothing past the page's first character
                } else if (from >= cursor) {
                    // The cursor cannot go back. When an earlier break left this window starting
                    // behind it, this branch is not taken and the text is decoded whole below.
                    SkipCodePoints(text, at, from - cursor);
                    cursor = from;
                    window_.clear();
                    for (std::size_t size = 0; cursor < end && at < text.size(); at += size, ++cursor)
                        window_.push_back(common::utf8::Decode(text, at, size));
                    // From the back, so that the page holds as much as it can. The boundary
                    // character itself stays on this page.
                    for (std::int64_t j = from + static_cast<std::int64_t>(window_.size()) - 1; j >= from; --j) {
                        if (content::IsWordBoundary(window_[static_cast<std::size_t>(j - from)])) {
                            next = j + 1;
                            settled = true;
                            break;
                        }
                    }
                    // The window reached back to the page's second character: no boundary.
                    if (!settled && from == s + 1 && cursor == end) settled = true;
                }
            }
            if (!settled) {
                // Done once for an item; its later pages then search runes_ and no longer use the
                // window.
                if (!decoded) {
                    runes_.clear();
                    for (std::size_t i = 0, size = 0; i < text.size(); i += size)
                        runes_.push_back(common::utf8::Decode(text, i, size));
                    decoded = true;
                }
                for (std::int64_t j = end - 1; j > s; --j) {
                    if (content::IsWordBoundary(runes_[static_cast<std::size_t>(j)])) {
                        next = j + 1;
                        break;
                    }
                }
            }
            // next is past s in each case, either behind a boundary found after s or at end, so
            // the loop always moves forward.
            s = next;
            ++page_;
            fill_ = 0;
        }
        return;
    }
    // Items without text, such as page templates, images and mixed elements, are cut by length
    // alone. With pages of 100, 30 of them filled, a length of 250 starts new pages at offsets 70
    // and 170 and leaves 80 on the last one. A length below 1 counts as 1.
    const std::int64_t length = item.Length < 1 ? 1 : item.Length;
    for (std::int64_t c = 0; c < length;) {
        if (fill_ == 0) pages.push_back({page_, item.EID, c});
        if (length - c < pageSize_ - fill_) {
            fill_ += length - c;
            break;
        }
        c += pageSize_ - fill_;
        ++page_;
        fill_ = 0;
    }
}

// A page size below 1 means no pages, and must not reach the pager.
std::vector<PageEntry> CalculateApproximatePages(const std::vector<PositionItem>& items, std::int64_t pageSize) {
    std::vector<PageEntry> pages;
    if (items.empty() || pageSize < 1) return pages;
    ApproximatePager pager(pageSize);
    for (const auto& item : items) pager.Add(item, pages);
    return pages;
}

// Lays the items end to end from position 0. When an EID comes again its first span stays, though
// the later item still moves pid on.
kfxPositionLookup::kfxPositionLookup(const std::vector<PositionItem>& items) {
    std::int64_t pid = 0;
    spans_.reserve(items.size());
    for (const auto& item : items) {
        const std::int64_t length = item.Length <= 0 ? 1 : item.Length;
        spans_.try_emplace(item.EID, Span{pid, length});
        pid += length;
    }
}

std::optional<std::int64_t> kfxPositionLookup::startPID(std::int64_t eid) const {
    auto it = spans_.find(eid);
    if (it == spans_.end()) return std::nullopt;
    return it->second.start;
}

// An offset outside the element is drawn to its nearest position: in a span from 50 with length
// 10, offset 99 gives 59 and offset -3 gives 50. An unknown EID gives nothing.
std::optional<std::int64_t> kfxPositionLookup::pidForEIDOffset(std::int64_t eid, std::int64_t offset) const {
    auto it = spans_.find(eid);
    if (it == spans_.end()) return std::nullopt;
    const Span& s = it->second;
    const std::int64_t last = s.length <= 1 ? 0 : s.length - 1;
    return s.start + std::clamp<std::int64_t>(offset, 0, last);
}

// Turns the EID and offset of each page's start into a position; a page whose EID has no span is
// left out.
kfxPageLookup::kfxPageLookup(const std::vector<PageEntry>& pages, const kfxPositionLookup& positions) {
    starts_.reserve(pages.size());
    for (const auto& p : pages)
        if (auto start = positions.startPID(p.EID)) starts_.emplace_back(*start + p.Offset, p.PageNumber);
    // pageForPID searches by halves and needs this order; pages that start at the same position
    // keep the order they came in.
    std::stable_sort(starts_.begin(), starts_.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
}

// Gives the page with the last start at or before pid: with pages 1, 2 and 3 starting at 0, 98 and
// 190, both 98 and 189 are on page 2. 0 means that no page is known.
std::int64_t kfxPageLookup::pageForPID(std::int64_t pid) const {
    if (starts_.empty() || pid < 0) return 0;
    auto it = std::upper_bound(starts_.begin(), starts_.end(), pid,
                               [](std::int64_t v, const auto& start) { return v < start.first; });
    if (it == starts_.begin()) return 0;
    return std::prev(it)->second;
}

// Copies the list and adds the texts and the storyline that are not fragments in it yet, so that
// positions can be worked out as if they were. What the list already holds is kept over the
// snapshot and the pending fragments.
FragmentList positionSnapshotFragments(const FragmentList& fragments, const ContentSnapshot& snapshot,
                                       const PendingStoryline* pending) {
    FragmentList out;
    for (const auto& f : fragments.All()) (void)out.Add(f);
    for (const auto& [name, texts] : snapshot) {
        if (out.Find(FragmentKey{SymContent, KFXSymbol(0), name}) != nullptr) continue;
        ListValue list;
        list.Reserve(texts.size());
        for (const auto& t : texts) list.AddString(t);
        (void)out.Add(NewNamedFragment(SymContent, name,
                                       StringStruct{{"$146", std::move(list)}, {"name", SymbolByNameValue{name}}}));
    }
    if (pending != nullptr) {
        for (const Fragment* f : {&pending->Storyline, &pending->Section})
            if (out.Find(f->Key()) == nullptr) (void)out.Add(*f);
    }
    return out;
}

// Collects the positions anew and gives each back link reference whose id has a place its location
// and, if known, its page. References whose id is not in the anchor table, has no EID above 0 or
// lies in no collected item are left as they are.
void resolveKFXBacklinkLocations(content::WriterState* st, const FragmentList* fragments, const ContentSnapshot& snapshot,
                                 const std::vector<std::string>& sectionNames, const ChapterStarts& chapterStarts,
                                 const AnchorTable& eidByFB2ID,
                                 const PendingStoryline* pending) {
    if (st == nullptr || st->BackLinkIndex.empty() || fragments == nullptr) return;
    std::optional<FragmentList> temporary;
    // The list is copied only when there is something to add to it.
    if (!snapshot.empty() || pending != nullptr) temporary = positionSnapshotFragments(*fragments, snapshot, pending);
    const std::vector<PositionItem> items =
        CollectPositionItems(temporary ? &*temporary : fragments, sectionNames, chapterStarts);
    if (items.empty()) return;
    const kfxPositionLookup positions(items);
    const std::int64_t pageSize = st->Book().PageSize;
    const kfxPageLookup pages(pageSize >= 1 ? CalculateApproximatePages(items, pageSize) : std::vector<PageEntry>{},
                              positions);
    struct Update {
        std::string_view refID;
        std::int64_t location, page;
    };
    // Gathered first and applied after the loop, so that the back links are not changed while
    // BackLinkIndex is being gone through.
    std::vector<Update> updates;
    for (const auto& [target, refs] : st->BackLinkIndex) {
        for (const auto& ref : refs) {
            auto at = eidByFB2ID.find(std::string(ref.RefID));
            if (at == eidByFB2ID.end() || at->second.EID <= 0) continue;
            const auto pid = positions.pidForEIDOffset(at->second.EID, at->second.Offset);
            if (!pid) continue;
            // Locations count from 1: the positions 0 to 39 are location 1, and position 40 begins
            // location 2.
            updates.push_back({ref.RefID, *pid / kPositionsPerLocation + 1, pages.pageForPID(*pid)});
        }
    }
    for (const auto& u : updates) {
        st->SetBackLinkRefLocation(u.refID, u.location);
        // Page 0 means that none was found, which is also the case when the book has no page size;
        // the reference's page is then not touched.
        if (u.page > 0) st->SetBackLinkRefPage(u.refID, u.page);
    }
}

}  // namespace zevo::convert::kfx::position
