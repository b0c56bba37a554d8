#include "convert/pdf/links.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>
#include <string_view>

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
// thousands of ids, so they are one flat list of 16-byte entries, each pointing at
// its id where the pages hold it, rather than a tree of nodes.
class pageIndex {
public:
    struct entry {
        const char* data = nullptr;
        std::uint32_t size = 0;
        std::uint32_t page = 0;

        entry(std::string_view id, std::size_t p)
            : data(id.data()), size(static_cast<std::uint32_t>(id.size())), page(static_cast<std::uint32_t>(p)) {}
        std::string_view id() const { return {data, size}; }
    };
    using const_iterator = std::vector<entry>::const_iterator;

    // Made from every id given with its page, in page order; an id given more than
    // once keeps its first page.
    explicit pageIndex(std::vector<entry> entries) : entries_(std::move(entries)) {
        std::stable_sort(entries_.begin(), entries_.end(),
                         [](const entry& a, const entry& b) { return a.id() < b.id(); });
        entries_.erase(std::unique(entries_.begin(), entries_.end(),
                                   [](const entry& a, const entry& b) { return a.id() == b.id(); }),
                       entries_.end());
        entries_.shrink_to_fit();
    }

    const_iterator find(std::string_view id) const {
        const auto it = std::lower_bound(entries_.begin(), entries_.end(), id,
                                         [](const entry& e, std::string_view k) { return e.id() < k; });
        return it != entries_.end() && it->id() == id ? it : entries_.end();
    }
    bool contains(std::string_view id) const { return find(id) != entries_.end(); }
    const_iterator begin() const { return entries_.begin(); }
    const_iterator end() const { return entries_.end(); }
    bool empty() const { return entries_.empty(); }
    std::size_t size() const { return entries_.size(); }

private:
    std::vector<entry> entries_;
};

// Every anchor id to the index of the first page, in page order, that lists it.
pageIndex pdfAnchorPageIndexes(const std::vector<model::pdfPage>& pages) {
    std::size_t n = 0;
    for (const model::pdfPage& p : pages) n += p.Anchors.size();
    std::vector<pageIndex::entry> entries;
    entries.reserve(n);
    for (std::size_t i = 0; i < pages.size(); ++i) {
        for (std::string_view id : pages[i].Anchors) entries.emplace_back(id, i);
    }
    return pageIndex(std::move(entries));
}

// Every annotation target to the index of the first page that has an annotation with it.
pageIndex pdfBacklinkAnnotationPages(const std::vector<model::pdfPage>& pages) {
    std::size_t n = 0;
    for (const model::pdfPage& p : pages) n += p.Annotations.size();
    std::vector<pageIndex::entry> entries;
    entries.reserve(n);
    for (std::size_t i = 0; i < pages.size(); ++i) {
        for (const model::pdfLinkAnnotation& a : pages[i].Annotations) entries.emplace_back(a.Href, i);
    }
    return pageIndex(std::move(entries));
}

// The block's reference ids without those whose reference and the back-link to it
// share a page; all of them when either map is empty.
std::vector<std::string> pdfVisibleBacklinkRefIDs(const std::vector<std::string>& ids, const pageIndex& anchors,
                                                  const pageIndex& annotations) {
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

void resolveOutlineItems(const model::pdfTOC& entries, const pageIndex& anchors,
                         const std::vector<model::pdfPage>& pages,
                         std::vector<std::shared_ptr<pdfOutlineItem>>& out) {
    for (const auto& e : entries) {
        if (!e) continue;
        std::vector<std::shared_ptr<pdfOutlineItem>> children;
        resolveOutlineItems(e->Children, anchors, pages, children);
        auto page = anchors.find(e->ID);
        if (page != anchors.end() && !common::TrimSpace(e->Title).empty()) {
            auto item = std::make_shared<pdfOutlineItem>();
            item->Title = e->Title;
            item->PageID = pages[page->page].ObjectID;
            item->Children = std::move(children);
            out.push_back(std::move(item));
        } else {
            for (auto& c : children) out.push_back(std::move(c));
        }
    }
}

void assignOutlineObjectIDs(const std::vector<std::shared_ptr<pdfOutlineItem>>& items, std::int64_t& next) {
    for (const auto& item : items) {
        item->ObjectID = next++;
        assignOutlineObjectIDs(item->Children, next);
    }
}

std::int64_t countOutlineDescendants(const pdfOutlineItem& item) {
    std::int64_t n = 0;
    for (const auto& c : item.Children) n += 1 + countOutlineDescendants(*c);
    return n;
}

void linkOutlineSiblings(std::int64_t parentID, const std::vector<std::shared_ptr<pdfOutlineItem>>& items) {
    for (std::size_t i = 0; i < items.size(); ++i) {
        pdfOutlineItem& item = *items[i];
        item.ParentID = parentID;
        item.PrevID = i > 0 ? items[i - 1]->ObjectID : 0;
        item.NextID = i + 1 < items.size() ? items[i + 1]->ObjectID : 0;
        if (!item.Children.empty()) {
            item.FirstID = item.Children.front()->ObjectID;
            item.LastID = item.Children.back()->ObjectID;
            item.Count = countOutlineDescendants(item);
        }
        linkOutlineSiblings(item.ObjectID, item.Children);
    }
}

void flattenOutlineItems(const std::vector<std::shared_ptr<pdfOutlineItem>>& items,
                         std::vector<std::shared_ptr<pdfOutlineItem>>& out) {
    for (const auto& item : items) {
        out.push_back(item);
        flattenOutlineItems(item->Children, out);
    }
}

}  // namespace

bool resolvePDFBacklinkPagesAndText(model::pdfDocumentSpec& doc, const std::vector<model::pdfPage>& pages) {
    if (doc.Content == nullptr || doc.State == nullptr) return false;
    const pageIndex anchors = pdfAnchorPageIndexes(pages);
    bool changed = false;
    for (const auto& [footnote, refs] : doc.State->BackLinkIndex) {
        for (const content::BackLinkRef& ref : refs) {
            auto page = anchors.find(ref.RefID);
            if (page == anchors.end()) continue;
            if (doc.State->SetBackLinkRefPage(ref.RefID, static_cast<std::int64_t>(page->page) + 1)) changed = true;
        }
    }
    const pageIndex annotations = pdfBacklinkAnnotationPages(pages);
    for (std::size_t i = 0; i < doc.Blocks.size(); ++i) {
        model::pdfTextBlock& block = doc.Blocks[i];
        if (block.BacklinkRefIDs().empty()) continue;
        bool blockChanged = false;
        std::vector<std::string> visible = pdfVisibleBacklinkRefIDs(block.BacklinkRefIDs(), anchors, annotations);
        if (visible != block.BacklinkRefIDs()) {
            block.SetBacklinkRefIDs(std::move(visible));
            blockChanged = true;
        }
        auto [text, runs] = layout::pdfBacklinkBlockContent(doc.State, block.BacklinkRefIDs());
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
    const pageIndex anchors = pdfAnchorPageIndexes(pages);
    for (model::pdfPage& p : pages) {
        p.Annotations.erase_if([&](const model::pdfLinkAnnotation& a) {
            return a.Href.size() > 1 && a.Href[0] == '#' && !anchors.contains(std::string_view(a.Href).substr(1));
        });
    }
}

pdfOutlines buildOutlines(const model::pdfTOC& entries, const std::vector<model::pdfPage>& pages,
                          std::int64_t& nextObjectID) {
    const pageIndex anchors = pdfAnchorPageIndexes(pages);
    std::vector<std::shared_ptr<pdfOutlineItem>> top;
    resolveOutlineItems(entries, anchors, pages, top);
    pdfOutlines out;
    if (top.empty()) return out;
    out.RootID = nextObjectID++;
    assignOutlineObjectIDs(top, nextObjectID);
    linkOutlineSiblings(out.RootID, top);
    flattenOutlineItems(top, out.Items);
    return out;
}

common::Status writeOutlineObjects(docwriter::Writer& writer, const pdfOutlines& outlines) {
    if (outlines.RootID == 0) return common::Ok();
    Dict root{{"Type", Name{"Outlines"}}, {"Count", Integer{static_cast<std::int64_t>(outlines.Items.size())}}};
    const pdfOutlineItem* first = nullptr;
    const pdfOutlineItem* last = nullptr;
    for (const auto& item : outlines.Items) {
        if (item->ParentID != outlines.RootID) continue;
        if (first == nullptr) first = item.get();
        last = item.get();
    }
    if (first != nullptr) {
        root.Set("First", Ref{first->ObjectID, 0});
        root.Set("Last", Ref{last->ObjectID, 0});
    }
    if (auto s = writer.Object(outlines.RootID, root); !s) return s;
    for (const auto& item : outlines.Items) {
        Dict d{{"Title", docwriter::UTF16TextString(item->Title)},
               {"Parent", Ref{item->ParentID, 0}},
               {"Dest", fitDestination(item->PageID)}};
        if (item->PrevID != 0) d.Set("Prev", Ref{item->PrevID, 0});
        if (item->NextID != 0) d.Set("Next", Ref{item->NextID, 0});
        if (!item->Children.empty()) {
            d.Set("First", Ref{item->FirstID, 0});
            d.Set("Last", Ref{item->LastID, 0});
            d.Set("Count", Integer{item->Count});
        }
        if (auto s = writer.Object(item->ObjectID, d); !s) return s;
    }
    return common::Ok();
}

common::Status writeAnnotationObjects(docwriter::Writer& writer, const std::vector<model::pdfPage>& pages) {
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
            if (auto s = writer.Object(a.ObjectID, d); !s) return s;
        }
    }
    return common::Ok();
}

std::optional<docwriter::Dict> namedDestinations(const std::vector<model::pdfPage>& pages) {
    const pageIndex anchors = pdfAnchorPageIndexes(pages);  // ordered by id bytes
    if (anchors.empty()) return std::nullopt;
    Array names;
    names.Items.reserve(anchors.size() * 2);
    for (const pageIndex::entry& e : anchors) {
        names.Items.emplace_back(HexString{std::string(e.id())});
        names.Items.emplace_back(fitDestination(pages[e.page].ObjectID));
    }
    return Dict{{"Dests", Dict{{"Names", std::move(names)}}}};
}

}  // namespace zevo::convert::pdf
