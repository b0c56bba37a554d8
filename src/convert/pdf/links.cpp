#include "convert/pdf/links.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <stdexcept>
#include <map>
#include <utility>
#include <vector>
#include <string_view>

#include <fmt/format.h>

#include "common/strings.h"
#include "convert/pdf/layout/inline_runs.h"
#include "convert/pdf/layout/passes.h"

namespace zevo::convert::pdf {

namespace {

using docwriter::Array;
using docwriter::Dict;
using docwriter::HexString;
using docwriter::Integer;
using docwriter::Name;
using docwriter::Number;
using docwriter::Ref;

// Ids to page indexes, sorted by id bytes: a book dense in notes has hundreds of
// thousands of ids, so they are one flat list of 8-byte entries, a page and the id's
// place there (Key reads the id back), rather than a tree of nodes or copies of the ids.
template <class Key>
class pageIndex {
public:
    struct entry {
        std::uint32_t page = 0;
        std::uint32_t item = 0;  // where the page holds the id, as Key reads it
    };
    using const_iterator = typename std::vector<entry>::const_iterator;

    // Made from every id given with its page, in page order; an id given more than
    // once keeps its first page.
    pageIndex(std::vector<entry> entries, Key key) : entries_(std::move(entries)), key_(key) {
        std::stable_sort(entries_.begin(), entries_.end(),
                         [this](const entry& a, const entry& b) { return id(a) < id(b); });
        entries_.erase(std::unique(entries_.begin(), entries_.end(),
                                   [this](const entry& a, const entry& b) { return id(a) == id(b); }),
                       entries_.end());
        entries_.shrink_to_fit();
    }

    std::string_view id(const entry& e) const { return key_(e); }
    const_iterator find(std::string_view id) const {
        const auto it = std::lower_bound(entries_.begin(), entries_.end(), id,
                                         [this](const entry& e, std::string_view k) { return this->id(e) < k; });
        return it != entries_.end() && this->id(*it) == id ? it : entries_.end();
    }
    bool contains(std::string_view id) const { return find(id) != entries_.end(); }
    const_iterator begin() const { return entries_.begin(); }
    const_iterator end() const { return entries_.end(); }
    bool empty() const { return entries_.empty(); }
    std::size_t size() const { return entries_.size(); }

private:
    std::vector<entry> entries_;
    Key key_;
};

std::uint32_t pageNumber(std::size_t i) {
    if (i > UINT32_MAX) throw std::length_error("pdf page index past 2^32 pages");
    return static_cast<std::uint32_t>(i);
}

struct anchorKey {
    const std::vector<model::pdfPage>* pages;
    template <class Entry>
    std::string_view operator()(const Entry& e) const { return (*pages)[e.page].Anchors.at(e.item); }
};
using anchorIndex = pageIndex<anchorKey>;

struct annotationKey {
    const std::vector<model::pdfPage>* pages;
    template <class Entry>
    std::string_view operator()(const Entry& e) const {
        return std::string_view((*pages)[e.page].Annotations[e.item].Href);
    }
};
using annotationIndex = pageIndex<annotationKey>;

// Every anchor id to the index of the first page, in page order, that lists it.
anchorIndex pdfAnchorPageIndexes(const std::vector<model::pdfPage>& pages) {
    std::size_t n = 0;
    for (const model::pdfPage& p : pages) n += p.Anchors.size();
    std::vector<anchorIndex::entry> entries;
    entries.reserve(n);
    for (std::size_t i = 0; i < pages.size(); ++i) {
        const model::pdfAnchorList& anchors = pages[i].Anchors;
        for (auto it = anchors.begin(); it != anchors.end(); ++it) {
            entries.push_back({pageNumber(i), anchors.place(it)});
        }
    }
    return anchorIndex(std::move(entries), anchorKey{&pages});
}

// Every annotation target to the index of the first page that has an annotation with it.
annotationIndex pdfBacklinkAnnotationPages(const std::vector<model::pdfPage>& pages) {
    std::size_t n = 0;
    for (const model::pdfPage& p : pages) n += p.Annotations.size();
    std::vector<annotationIndex::entry> entries;
    entries.reserve(n);
    for (std::size_t i = 0; i < pages.size(); ++i) {
        for (std::size_t k = 0; k < pages[i].Annotations.size(); ++k) entries.push_back({pageNumber(i), pageNumber(k)});
    }
    return annotationIndex(std::move(entries), annotationKey{&pages});
}

// The block's reference ids without those whose reference and the back-link to it
// share a page; all of them when either map is empty.
std::vector<std::string> pdfVisibleBacklinkRefIDs(const std::vector<std::string>& ids, const anchorIndex& anchors,
                                                  const annotationIndex& annotations) {
    if (anchors.empty() || annotations.empty()) return ids;
    std::vector<std::string> out;
    out.reserve(ids.size());
    std::string target;
    for (const std::string& id : ids) {
        target.assign("#").append(id);
        auto a = anchors.find(id);
        auto b = annotations.find(target);
        if (a != anchors.end() && b != annotations.end() && a->page == b->page) continue;
        out.push_back(id);
    }
    return out;
}

Array fitDestination(std::int64_t pageID) { return Array{Ref{pageID, 0}, Name{"Fit"}}; }

// Appends the items of the sibling entries [from, to) of the source and of their
// descendants in pre-order, numbered from firstID on; an entry whose id is on no page
// or whose title is blank gives way to its children. Each of them that hangs directly
// below parentID is linked to its neighbours there and listed in direct.
void resolveOutlineItems(const model::pdfTOC& src, std::size_t from, std::size_t to,
                         const anchorIndex& anchors, const std::vector<model::pdfPage>& pages, std::int64_t firstID,
                         std::int64_t parentID, pdfOutlines& out, std::vector<std::size_t>& direct) {
    const std::vector<structure::Contents::Record>& records = src.Records();
    for (std::size_t i = from; i < to; i = std::max<std::size_t>(i + 1, records[i].End)) {
        const structure::Contents::Record& e = records[i];
        const std::size_t end = std::min<std::size_t>(std::max<std::size_t>(i + 1, e.End), to);
        auto page = anchors.find(src.ID(e));
        const std::string_view title = src.Title(e);
        if (page == anchors.end() || common::TrimSpace(title).empty()) {
            resolveOutlineItems(src, i + 1, end, anchors, pages, firstID, parentID, out, direct);
            continue;
        }
        const std::size_t k = out.Items.size();
        if (out.Titles.size() + title.size() > UINT32_MAX) throw std::length_error("outline titles past 4 GiB");
        pdfOutlineItem& item = out.Items.emplace_back();
        item.ObjectID = firstID + static_cast<std::int64_t>(k);
        item.PageID = pages[page->page].ObjectID;
        item.ParentID = parentID;
        item.TitleAt = static_cast<std::uint32_t>(out.Titles.size());
        item.TitleSize = static_cast<std::uint32_t>(title.size());
        out.Titles += title;
        const std::int64_t id = item.ObjectID;
        std::vector<std::size_t> children;
        resolveOutlineItems(src, i + 1, end, anchors, pages, firstID, id, out, children);
        pdfOutlineItem& done = out.Items[k];
        if (!children.empty()) {
            done.FirstID = out.Items[children.front()].ObjectID;
            done.LastID = out.Items[children.back()].ObjectID;
            done.Count = static_cast<std::int64_t>(out.Items.size() - k - 1);
        }
        if (!direct.empty()) {
            pdfOutlineItem& prev = out.Items[direct.back()];
            prev.NextID = id;
            done.PrevID = prev.ObjectID;
        }
        direct.push_back(k);
    }
}

}  // namespace

bool resolvePDFBacklinkPagesAndText(model::pdfDocumentSpec& doc, const std::vector<model::pdfPage>& pages) {
    if (doc.Content == nullptr || doc.State == nullptr) return false;
    const anchorIndex anchors = pdfAnchorPageIndexes(pages);
    bool changed = false;
    for (const auto& [footnote, refs] : doc.State->BackLinkIndex) {
        for (const content::BackLinkRef& ref : refs) {
            auto page = anchors.find(ref.RefID);
            if (page == anchors.end()) continue;
            if (doc.State->SetBackLinkRefPage(ref.RefID, static_cast<std::int64_t>(page->page) + 1)) changed = true;
        }
    }
    const annotationIndex annotations = pdfBacklinkAnnotationPages(pages);
    for (std::size_t i = 0; i < doc.Blocks.size(); ++i) {
        model::pdfTextBlock& block = doc.Blocks[i];
        if (!block.HasBacklinkRefIDs()) continue;
        bool blockChanged = false;
        // The ids are read out of the block once: they are held as one text.
        std::vector<std::string> ids = block.BacklinkRefIDs();
        std::vector<std::string> visible = pdfVisibleBacklinkRefIDs(ids, anchors, annotations);
        if (visible != ids) {
            block.SetBacklinkRefIDs(visible);
            ids = std::move(visible);
            blockChanged = true;
        }
        auto [text, runs] = layout::pdfBacklinkBlockContent(doc.State, ids);
        if (text != layout::pdfBlockText(block) || runs != block.Runs) {
            block.Runs = std::move(runs);
            layout::setPDFBlockText(block, std::move(text), doc.Content);
            blockChanged = true;
        }
        // A later layout starts before the first block that changed.
        if (blockChanged && doc.Passes != nullptr) doc.Passes->changed(i);
        changed = changed || blockChanged;
    }
    return changed;
}

void dropPDFDeadLinkAnnotations(std::vector<model::pdfPage>& pages) {
    const anchorIndex anchors = pdfAnchorPageIndexes(pages);
    for (model::pdfPage& p : pages) {
        p.Annotations.erase_if([&](const model::pdfLinkAnnotation& a) {
            return a.Href.size() > 1 && a.Href[0] == '#' && !anchors.contains(std::string_view(a.Href).substr(1));
        });
    }
}

pdfOutlines buildOutlines(const model::pdfTOC& entries, const std::vector<model::pdfPage>& pages,
                          std::int64_t& nextObjectID) {
    pdfOutlines out;
    if (entries.empty()) return out;
    const anchorIndex anchors = pdfAnchorPageIndexes(pages);
    // The root takes the next number and the items the ones after it, in pre-order.
    const std::int64_t root = nextObjectID;
    // At most an item an entry: room made once, so that a long contents list is never
    // held twice over while its items and titles grow.
    const std::vector<structure::Contents::Record>& records = entries.Records();
    std::size_t titleBytes = 0;
    for (const structure::Contents::Record& e : records) titleBytes += entries.Title(e).size();
    out.Items.reserve(records.size());
    out.Titles.reserve(titleBytes);
    std::vector<std::size_t> top;
    resolveOutlineItems(entries, 0, entries.Records().size(), anchors, pages, root + 1, root, out, top);
    if (out.Items.empty()) return pdfOutlines{};
    out.Items.shrink_to_fit();
    out.Titles.shrink_to_fit();
    out.RootID = root;
    nextObjectID = root + 1 + static_cast<std::int64_t>(out.Items.size());
    return out;
}

common::Status writeOutlineObjects(docwriter::Writer& writer, const pdfOutlines& outlines) {
    if (outlines.RootID == 0) return common::Ok();
    Dict root{{"Type", Name{"Outlines"}}, {"Count", Integer{static_cast<std::int64_t>(outlines.Items.size())}}};
    const pdfOutlineItem* first = nullptr;
    const pdfOutlineItem* last = nullptr;
    for (const pdfOutlineItem& item : outlines.Items) {
        if (item.ParentID != outlines.RootID) continue;
        if (first == nullptr) first = &item;
        last = &item;
    }
    if (first != nullptr) {
        root.Set("First", Ref{first->ObjectID, 0});
        root.Set("Last", Ref{last->ObjectID, 0});
    }
    if (auto s = writer.Object(outlines.RootID, root); !s) return s;
    for (const pdfOutlineItem& item : outlines.Items) {
        Dict d{{"Title", docwriter::UTF16TextString(outlines.Title(item))},
               {"Parent", Ref{item.ParentID, 0}},
               {"Dest", fitDestination(item.PageID)}};
        if (item.PrevID != 0) d.Set("Prev", Ref{item.PrevID, 0});
        if (item.NextID != 0) d.Set("Next", Ref{item.NextID, 0});
        if (item.FirstID != 0) {
            d.Set("First", Ref{item.FirstID, 0});
            d.Set("Last", Ref{item.LastID, 0});
            d.Set("Count", Integer{item.Count});
        }
        if (auto s = writer.Object(item.ObjectID, d); !s) return s;
    }
    return common::Ok();
}

common::Status writeAnnotationObjects(docwriter::Writer& writer, const std::vector<model::pdfPage>& pages,
                                      std::int64_t firstID) {
    std::int64_t id = firstID;
    for (const model::pdfPage& p : pages) {
        for (const model::pdfLinkAnnotation& a : p.Annotations) {
            Dict d{{"Type", Name{"Annot"}},
                   {"Subtype", Name{"Link"}},
                   {"Rect", Array{Number{a.Rect.X1}, Number{a.Rect.Y1}, Number{a.Rect.X2}, Number{a.Rect.Y2}}},
                   {"Border", Array{Integer{0}, Integer{0}, Integer{0}}}};
            if (a.Href.size() > 1 && a.Href[0] == '#') {
                d.Set("Dest", HexString{a.Href.substr(1)});
            } else {
                d.Set("A", Dict{{"S", Name{"URI"}}, {"URI", HexString{a.Href.str()}}});
            }
            if (auto s = writer.Object(id++, d); !s) return s;
        }
    }
    return common::Ok();
}

common::Status writeNamedDestinations(docwriter::Writer& writer, const std::vector<model::pdfPage>& pages) {
    const anchorIndex anchors = pdfAnchorPageIndexes(pages);  // ordered by id bytes
    if (anchors.empty()) return common::Ok();
    // A book of many anchors has a long list: it goes out as it is made.
    constexpr std::size_t kPieceBytes = std::size_t{64} << 10;
    std::string piece = " /Names << /Dests << /Names [";
    bool first = true;
    for (const anchorIndex::entry& e : anchors) {
        if (!first) piece += ' ';
        first = false;
        docwriter::AppendHexString(piece, anchors.id(e));
        fmt::format_to(std::back_inserter(piece), " [{} 0 R /Fit]", pages[e.page].ObjectID);
        if (piece.size() >= kPieceBytes) {
            if (auto s = writer.Append(piece); !s) return s;
            piece.clear();
        }
    }
    piece += "] >> >>";
    return writer.Append(piece);
}

}  // namespace zevo::convert::pdf
