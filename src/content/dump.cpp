// The debug dump of prepared content ("book.prepared.txt"): the model dump of the
// prepared book, then one block per non-empty index, keys in ascending byte order.
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "common/quote.h"
#include "content/content.h"
#include "content/writer_state.h"
#include "utils/debug/tree_writer.h"

namespace zevo::content {

namespace {

using common::Quote;
using utils::debug::TreeWriter;

// The returned views point into the keys of m, so m must outlive the result and must not change
// while it is used. Sorting here makes the dump independent of the order in which the map
// iterates, so two dumps of the same book can be compared line by line.
template <typename Map>
std::vector<std::string_view> SortedKeys(const Map& m) {
    std::vector<std::string_view> keys;
    keys.reserve(m.size());
    for (const auto& [k, v] : m) keys.emplace_back(k);
    std::sort(keys.begin(), keys.end());
    return keys;
}

std::string FootnotesBlock(const fb2::FootnoteRefs& index) {
    TreeWriter w;
    w.Line(0, "Footnotes index: {}", index.size());
    for (std::string_view id : SortedKeys(index)) {
        // The result of find needs no check: id was just taken from this same index.
        const fb2::FootnoteRef& ref = index.find(id)->second;
        w.Line(1, "Reference[{}] body[{}] section[{}]", Quote(id), ref.BodyIdx, ref.SectionIdx);
    }
    return w.String();
}

// The cover id is printed as part of this block, so it shows up in a dump only when the images
// index has at least one entry.
std::string ImagesBlock(const BookImages& images, std::string_view coverID) {
    TreeWriter w;
    w.Line(0, "Book cover ID: {}", Quote(coverID));
    w.Line(0, "Images index: {}", images.size());
    for (std::string_view id : SortedKeys(images)) {
        const auto& img = images.find(std::string(id))->second;
        // A null image pointer is dumped through this empty record, so its id still gets a line.
        // It is static so that the reference below stays valid.
        static const BookImage kNone;
        const BookImage& i = img ? *img : kNone;
        w.Line(1, "Image[{}] mime[{}] size[{}] dim[{}x{}]", Quote(id), Quote(i.MimeType), i.Data.size(), i.Dim.Width,
               i.Dim.Height);
    }
    return w.String();
}

std::string IDsBlock(const fb2::IDIndex& ids) {
    TreeWriter w;
    w.Line(0, "IDIndex ({} entries)", ids.size());
    // Positions are sorted instead of the entries, which leaves the index untouched: ids c, a, b
    // at positions 0, 1, 2 give the order 1, 2, 0.
    std::vector<std::size_t> order(ids.size());
    for (std::size_t pos = 0; pos < order.size(); ++pos) order[pos] = pos;
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return ids.At(a).ID < ids.At(b).ID; });
    for (std::size_t pos : order) {
        const fb2::IDIndex::Entry e = ids.At(pos);
        w.Line(1, "ID={} type={}", Quote(e.ID), Quote(e.Type));
        w.Line(2, "Location Path: {}", fb2::FormatRefPath(e.Path));
    }
    return w.String();
}

std::string LinksBlock(const fb2::ReverseLinkIndex& links) {
    // The total stands in the heading, ahead of the targets, so it takes a pass of its own:
    // targets with 2 and 1 links give "2 targets, 3 total links".
    std::size_t total = 0;
    for (const auto& [target, refs] : links) total += refs.size();
    TreeWriter w;
    w.Line(0, "ReverseLinkIndex ({} targets, {} total links)", links.size(), total);
    // This walks the index directly, without SortedKeys, so targets come out in the container's
    // own order.
    for (const auto& [target, refs] : links) {
        w.Line(1, "Target={} ({} links)", Quote(target), refs.size());
        for (std::size_t k = 0; k < refs.size(); ++k) {
            w.Line(2, "Link[{}] type={}", k, Quote(refs[k].Type));
            w.Line(3, "Location Path: {}", fb2::FormatRefPath(refs[k].Path));
        }
    }
    return w.String();
}

std::string BackLinksBlock(const BackLinkRefs& index) {
    std::size_t total = 0;
    for (const auto& [target, refs] : index) total += refs.size();
    TreeWriter w;
    w.Line(0, "BackLinkIndex ({} targets, {} total backlinks)", index.size(), total);
    for (const auto& [target, refs] : index) {
        w.Line(1, "Target={} ({} backlinks)", Quote(target), refs.size());
        for (std::size_t k = 0; k < refs.size(); ++k)
            w.Line(2, "BackLink[{}] refID={} file={}", k, Quote(refs[k].RefID), Quote(refs[k].Filename()));
    }
    return w.String();
}

std::string PagesBlock(const PageMap& pages) {
    // Grouped by file in name order, each file's pages in order.
    std::map<std::string_view, std::vector<const PageMapEntry*>, std::less<>> files;
    // The map holds views and pointers into pages instead of copies, so it must not outlive them.
    // Entries for files a, b, a give a two pages and b one.
    for (const PageMapEntry& e : pages) files[e.Filename].push_back(&e);
    TreeWriter w;
    w.Line(0, "PageMapIndex ({} files, {} total pages)", files.size(), pages.size());
    for (const auto& [file, entries] : files) {
        w.Line(1, "File={} ({} pages)", Quote(file), entries.size());
        // The bracketed number restarts at 0 for each file, while num is the page number stored in
        // the entry.
        for (std::size_t k = 0; k < entries.size(); ++k)
            w.Line(2, "Page[{}] num={} spanID={}", k, entries[k]->PageNum, Quote(entries[k]->SpanID));
    }
    return w.String();
}

}  // namespace

std::string Content::String() const {
    std::string out = fb2::String(Book.get());
    // The newline goes in front of a block, so an index that is skipped leaves no gap behind.
    auto add = [&out](const std::string& block) {
        out += '\n';
        out += block;
    };
    if (!FootnotesIndex.empty()) add(FootnotesBlock(FootnotesIndex));
    if (!ImagesIndex.empty()) add(ImagesBlock(ImagesIndex, CoverID));
    if (!IDsIndex.empty()) add(IDsBlock(IDsIndex));
    if (!LinksRevIndex.empty()) add(LinksBlock(LinksRevIndex));
    return out;
}

// With both indexes empty the result is an empty string; otherwise it starts with a newline, so it
// can be appended straight after other dump text.
std::string WriterState::String() const {
    std::string out;
    auto add = [&out](const std::string& block) {
        out += '\n';
        out += block;
    };
    if (!BackLinkIndex.empty()) add(BackLinksBlock(BackLinkIndex));
    if (!PageMapIndex.empty()) add(PagesBlock(PageMapIndex));
    return out;
}

std::string String(const Content* content) {
    // This test has to come first, because calling the member through a null pointer is undefined.
    if (content == nullptr) return "<nil Content>";
    return content->String();
}

}  // namespace zevo::content
