// Links across the documents of a package: fragment links pointed at the file that
// renders their target, and links whose target no document renders taken out, so
// that every link of the package leads somewhere.
#include <algorithm>
#include <optional>
#include <unordered_map>
#include <span>
#include <stdexcept>
#include <unordered_set>
#include <utility>

#include <libdeflate.h>

#include "common/panic.h"
#include "convert/epub/package_docs.h"
#include "utils/deflate/compressor.h"
#include "xml/write.h"

#include "convert/epub/render.h"

namespace zevo::convert::epub {

namespace {

bool IsSeparator(const xml::Node* n) { return n != nullptr && n->IsCharData() && n->Data() == kNoBreakSpace; }

bool HasClass(const xml::Element& e, std::string_view cls) {
    const xml::Attr* a = e.FindAttr("", "class");
    return a != nullptr && HasStyle(cls, a->value);
}

// Takes a back-link out with the no-break space that separates it from its
// neighbours; a paragraph left empty goes as well. Page markers inside it stay, in its
// place, so that the page map keeps every page.
void RemoveBacklink(xml::Element* a) {
    xml::Element* parent = a->Parent();
    if (parent == nullptr) return;
    std::vector<xml::Element*> markers;
    WalkElements(a, [&](xml::Element* e) {
        if (e->QName() == "span" && HasClass(*e, "page-marker")) markers.push_back(e);
    });
    for (xml::Element* m : markers) {
        m->Parent()->RemoveChild(m);
        parent->InsertBefore(m, a);
    }
    if (IsSeparator(a->Prev()))
        parent->RemoveChild(a->Prev());
    else if (IsSeparator(a->Next()))
        parent->RemoveChild(a->Next());
    parent->RemoveChild(a);
    if (!parent->HasChildren() && parent->QName() == "p" && parent->Parent() != nullptr)
        parent->Parent()->RemoveChild(parent);
}

// The files of the package's documents.
using FileSet = std::unordered_set<std::string_view>;

// What a "#" link becomes.
enum class LinkFix { Keep, DropHref, Backlink, PointAtFile };

LinkFix DecideLink(std::string_view value, std::string_view filename, bool backlink, const FileSet& files,
                   const IDToFileMap& idToFile, std::string& fixed, const utils::log::Logger& log) {
    auto hash = value.find('#');
    if (hash == std::string_view::npos) return LinkFix::Keep;
    std::string_view file = value.substr(0, hash);
    std::string_view target = value.substr(hash + 1);
    if (target.empty() || (!file.empty() && !files.contains(file))) return LinkFix::Keep;
    const std::optional<std::string_view> found = idToFile.Find(target);
    if (!found) {
        if (backlink) return LinkFix::Backlink;
        log.Debug("Link target is not rendered, link dropped",
                  {utils::log::String("target", target), utils::log::String("file", filename)});
        return LinkFix::DropHref;
    }
    if (!file.empty() || *found == filename) return LinkFix::Keep;
    fixed = *found;
    fixed.push_back('#');
    fixed.append(target);
    return LinkFix::PointAtFile;
}

// Whether fixing keeps a "#" link as it is written whatever the documents still to come
// render: an empty fragment, or a link naming its file whose target is rendered already
// (rendered only grows into the map the links are fixed with).
bool StaysAsWritten(std::string_view value, const IDToFileMap* rendered) {
    if (rendered == nullptr) return false;
    auto hash = value.find('#');
    if (hash == std::string_view::npos) return true;
    std::string_view target = value.substr(hash + 1);
    return target.empty() || (hash > 0 && rendered->Find(target).has_value());
}

// FixInternalLinks over the written form: a dropped href is cut out of the text, and a
// re-pointed one moves to the end of its start tag, where setting it anew puts it in a
// tree. A back-link whose reference was not written goes as RemoveBacklink takes it out
// of a tree: its page markers stay in its place, the separator before it (else the one
// after it) goes with it, and so does a paragraph left empty (an element left without
// children by that is written as an empty-element tag).
//
// With a sink, the whole fixed text is handed to it in pieces as it is made, instead of
// replacing the text, which is let go; the first error of the sink ends the pass.
common::Status FixFrozenLinks(FrozenDocument& doc, std::string_view filename, const FileSet& files,
                              const IDToFileMap& idToFile, const utils::log::Logger& log, const TextSink* sink) {
    // First which back-links are dead; the other links are fixed in the pass below.
    std::vector<bool> dead;
    std::string fixed;
    std::string scratch;
    for (const FrozenDocument::Link& link : doc.Links) {
        if (link.Backlink == FrozenDocument::kNone) continue;
        if (DecideLink(doc.HrefOf(link, scratch), filename, true, files, idToFile, fixed, log) != LinkFix::Backlink)
            continue;
        if (dead.empty()) dead.resize(doc.Backlinks.size());
        dead[link.Backlink] = true;
    }
    // What taking the dead ones out changes, in text order (rare: a reference that was
    // not written).
    struct Edit {
        std::size_t begin = 0, end = 0;
        std::string with;
    };
    std::vector<Edit> edits;
    if (!dead.empty()) {
        auto text = [&doc](FrozenDocument::Span s) {
            std::string t;
            doc.AppendRange(t, s.Begin, s.End - s.Begin);
            return t;
        };
        // An element as an empty-element tag, from its start tag.
        auto emptyTag = [&](std::size_t begin, std::size_t end, FrozenDocument::Span startTag) {
            std::string tag = text(startTag);
            tag.pop_back();
            Edit e{begin, end, std::move(tag)};
            e.with.append("/>");
            return e;
        };
        using Child = FrozenDocument::Child;
        for (const FrozenDocument::BacklinkParent& parent : doc.BacklinkParents) {
            const std::span<const Child> children(doc.BacklinkChildren.data() + parent.FirstChild, parent.ChildCount);
            bool any = false;
            for (const Child& c : children) any = any || (c.Kind == Child::kBacklink && dead[c.Link]);
            if (!any) continue;
            // The children as they stand while the dead back-links are taken out one
            // after the other; a page marker moved out counts as any other child.
            constexpr std::size_t kMarker = static_cast<std::size_t>(-1);
            struct Item {
                Child::Type kind;
                std::size_t child;  // index into children, or kMarker
            };
            std::vector<Item> items;
            items.reserve(children.size());
            for (std::size_t i = 0; i < children.size(); ++i) items.push_back({children[i].Kind, i});
            std::vector<bool> gone(children.size(), false);
            for (std::size_t i = 0; i < children.size(); ++i) {
                const Child& c = children[i];
                if (c.Kind != Child::kBacklink || !dead[c.Link]) continue;
                std::size_t pos = 0;
                while (items[pos].child != i) ++pos;
                const std::size_t markers = doc.Backlinks[c.Link].Markers.size();
                items.insert(items.begin() + static_cast<std::ptrdiff_t>(pos), markers, Item{Child::kOther, kMarker});
                pos += markers;
                if (pos > 0 && items[pos - 1].kind == Child::kSeparator) {
                    gone[items[pos - 1].child] = true;
                    items.erase(items.begin() + static_cast<std::ptrdiff_t>(pos - 1));
                    --pos;
                } else if (pos + 1 < items.size() && items[pos + 1].kind == Child::kSeparator) {
                    gone[items[pos + 1].child] = true;
                    items.erase(items.begin() + static_cast<std::ptrdiff_t>(pos + 1));
                }
                items.erase(items.begin() + static_cast<std::ptrdiff_t>(pos));
                gone[i] = true;
            }
            if (items.empty() && parent.Removable && parent.Holder != FrozenDocument::kNone) {
                // The paragraph goes, and its parent is left without children.
                const FrozenDocument::Holder& h = doc.Holders[parent.Holder];
                edits.push_back(emptyTag(h.Place.Begin, h.Place.End, h.StartTag));
            } else if (items.empty() && parent.Removable) {
                edits.push_back({parent.Place.Begin, parent.Place.End, {}});
            } else if (items.empty()) {
                edits.push_back(emptyTag(parent.Place.Begin, parent.Place.End,
                                         {parent.Place.Begin, children.front().Place.Begin}));
            } else {
                for (std::size_t i = 0; i < children.size(); ++i) {
                    if (!gone[i]) continue;
                    const Child& c = children[i];
                    Edit e{c.Place.Begin, c.Place.End, {}};
                    if (c.Kind == Child::kBacklink)
                        for (FrozenDocument::Span m : doc.Backlinks[c.Link].Markers) e.with.append(text(m));
                    edits.push_back(std::move(e));
                }
            }
        }
        std::sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) { return a.begin < b.begin; });
    }
    doc.Backlinks.clear();
    doc.Backlinks.shrink_to_fit();
    doc.BacklinkParents.clear();
    doc.BacklinkParents.shrink_to_fit();
    doc.BacklinkChildren.clear();
    doc.BacklinkChildren.shrink_to_fit();
    doc.Holders.clear();
    doc.Holders.shrink_to_fit();

    // One pass over the text: the back-link edits and the link fixes in text order (a
    // link inside a paragraph taken out goes with it).
    std::string out;
    std::size_t at = 0;
    bool changed = false;
    std::optional<common::Error> err;
    std::size_t next = 0;  // the next back-link edit
    constexpr std::size_t kPiece = 1 << 20;
    auto begin = [&] {
        if (!changed) out.reserve(sink != nullptr ? kPiece + (kPiece >> 2) : doc.Size() + 64);
        changed = true;
    };
    // With a sink, what was made goes to it once it is a piece of some size; a long run
    // of the text as it stands goes straight from the text.
    auto spill = [&](bool all) {
        if (sink == nullptr || err || (!all && out.size() < kPiece) || out.empty()) return;
        if (auto s = (*sink)(out); !s) err = s.error();
        out.clear();
    };
    auto copy = [&](std::size_t from, std::size_t n) {
        if (sink != nullptr && n >= kPiece) {
            spill(true);
            doc.ForEachPart(from, n, [&](std::string_view part) {
                if (err) return;
                if (auto s = (*sink)(part); !s) err = s.error();
            });
            return;
        }
        doc.AppendRange(out, from, n);
        spill(false);
    };
    if (sink != nullptr) begin();
    auto editsUpTo = [&](std::size_t pos) {
        for (; next < edits.size() && edits[next].begin < pos; ++next) {
            const Edit& e = edits[next];
            if (e.begin < at) continue;
            begin();
            copy(at, e.begin - at);
            out.append(e.with);
            at = e.end;
        }
    };
    for (const FrozenDocument::Link& link : doc.Links) {
        if (err) break;
        editsUpTo(link.Begin + 1);
        if (link.Begin < at) continue;
        if (link.Backlink != FrozenDocument::kNone && !dead.empty() && dead[link.Backlink]) continue;
        LinkFix fix = DecideLink(doc.HrefOf(link, scratch), filename, link.Backlink != FrozenDocument::kNone, files,
                                 idToFile, fixed, log);
        if (fix == LinkFix::Keep || fix == LinkFix::Backlink) continue;
        begin();
        copy(at, link.Begin - at);
        at = link.End;
        if (fix == LinkFix::PointAtFile) {
            doc.AppendRange(out, link.End, link.TagEnd - link.End);
            out.append(" href=\"");
            xml::AppendEscapedEntities(out, fixed);
            out.push_back('"');
            at = link.TagEnd;
        }
    }
    if (!err) editsUpTo(doc.Size() + 1);
    std::vector<FrozenDocument::Link>().swap(doc.Links);
    std::vector<std::string>().swap(doc.Hrefs);
    if (!changed) return common::Ok();
    if (sink != nullptr) {
        if (!err) copy(at, doc.Size() - at);
        spill(true);
        doc.ReleaseText();
        if (err) return common::Fail(*err);
        return common::Ok();
    }
    doc.AppendRange(out, at, doc.Size() - at);
    doc.ReleaseText();
    doc.Text = std::move(out);
    return common::Ok();
}

// The compression level of the held pieces of a written document: the fastest.
constexpr int kPieceLevel = 1;

// What precedes the value in a link's written attribute, and follows it.
constexpr std::string_view kHrefOpen = " href=\"";
constexpr std::size_t kHrefClose = 1;

bool IsFragmentHref(const xml::Element& e, const xml::Attr& a) {
    return a.prefix.empty() && a.local == "href" && e.QName() == "a" && a.value.find('#') != std::string_view::npos;
}

}  // namespace

void FrozenDocument::EndPiece() {
    if (Text.size() < PieceSize) return;
    Piece piece;
    piece.Size = Text.size();
    // A document with links waits for the end of the book; the others go soon.
    if (!Links.empty() || !BacklinkParents.empty()) {
        if (libdeflate_compressor* c = utils::deflate::CompressorFor(kPieceLevel); c != nullptr) {
            std::string packed(libdeflate_deflate_compress_bound(c, Text.size()), '\0');
            const std::size_t n = libdeflate_deflate_compress(c, Text.data(), Text.size(), packed.data(), packed.size());
            if (n != 0) {
                packed.resize(n);
                packed.shrink_to_fit();
                piece.Bytes = std::move(packed);
                piece.Packed = true;
            }
        }
    }
    if (!piece.Packed) {
        Text.shrink_to_fit();
        piece.Bytes = std::move(Text);
    }
    PiecesSize += piece.Size;
    Pieces.push_back(std::move(piece));
    Text = std::string();
    Text.reserve(PieceSize + PieceSize / 4);
}

std::string_view FrozenDocument::PieceText(std::size_t i) const {
    const Piece& piece = Pieces[i];
    if (!piece.Packed) return piece.Bytes;
    if (unpackedPiece_ == i) return unpacked_;
    thread_local std::unique_ptr<libdeflate_decompressor, void (*)(libdeflate_decompressor*)> inflater(
        libdeflate_alloc_decompressor(), libdeflate_free_decompressor);
    unpacked_.resize(piece.Size);
    std::size_t got = 0;
    if (!inflater ||
        libdeflate_deflate_decompress(inflater.get(), piece.Bytes.data(), piece.Bytes.size(), unpacked_.data(),
                                      unpacked_.size(), &got) != LIBDEFLATE_SUCCESS ||
        got != piece.Size)
        common::ThrowPanic("a compressed piece of a written document cannot be inflated");
    unpackedPiece_ = i;
    return unpacked_;
}

void FrozenDocument::AddLink(std::size_t begin, std::size_t end, std::size_t tagEnd, std::string_view href,
                             std::uint32_t backlink) {
    if (tagEnd > UINT32_MAX) throw std::length_error("FrozenDocument: document too long");
    Link link{static_cast<std::uint32_t>(begin), static_cast<std::uint32_t>(end), static_cast<std::uint32_t>(tagEnd),
              backlink};
    // The value is read back from the text unless escaping changed it.
    bool asWritten = end - begin == kHrefOpen.size() + href.size() + kHrefClose;
    if (asWritten) {
        std::size_t at = begin + kHrefOpen.size();
        ForEachPart(at, href.size(), [&](std::string_view part) {
            asWritten = asWritten && href.substr(at - begin - kHrefOpen.size(), part.size()) == part;
            at += part.size();
        });
    }
    if (!asWritten) {
        link.Href = static_cast<std::uint32_t>(Hrefs.size());
        Hrefs.emplace_back(href);
    }
    Links.push_back(link);
}

std::string_view FrozenDocument::HrefOf(const Link& link, std::string& scratch) const {
    if (link.Href != kNone) return Hrefs[link.Href];
    const std::size_t from = link.Begin + kHrefOpen.size(), n = link.End - kHrefClose - from;
    if (Pieces.empty() || from >= PiecesSize) return std::string_view(Text).substr(from - PiecesSize, n);
    scratch.clear();
    AppendRange(scratch, from, n);
    return scratch;
}

void FixInternalLinks(std::vector<ChapterData>& chapters, const IDToFileMap& idToFile, const utils::log::Logger& log) {
    const LinkFixer fixer(chapters, idToFile, log);
    for (ChapterData& ch : chapters) fixer.Fix(ch);
}

LinkFixer::LinkFixer(const std::vector<ChapterData>& chapters, const IDToFileMap& idToFile, utils::log::Logger log)
    : ids_(idToFile), log_(std::move(log)) {
    for (const ChapterData& ch : chapters)
        if (ch.Doc || ch.Frozen || ch.Written) files_.insert(ch.Filename());
}

common::Status LinkFixer::WriteFixed(ChapterData& ch, const TextSink& sink) const {
    if (!ch.Frozen) return common::Ok();
    return FixFrozenLinks(*ch.Frozen, ch.Filename(), files_, ids_, log_, &sink);
}

void LinkFixer::Fix(ChapterData& ch) const {
    if (ch.Frozen) {
        (void)FixFrozenLinks(*ch.Frozen, ch.Filename(), files_, ids_, log_, nullptr);
        return;
    }
    if (!ch.Doc || ch.Doc->Root() == nullptr) return;
    xml::Document& doc = *ch.Doc;
    std::unordered_set<std::string> seen;
    std::vector<xml::Element*> deadBacklinks;
    std::string fixed;
    WalkElements(doc.Root(), [&](xml::Element* e) {
        if (const xml::Attr* id = e->FindAttr("", "id"); id != nullptr) {
            if (!seen.emplace(id->value).second) {
                log_.Debug("Repeated XHTML id dropped",
                          {utils::log::String("id", id->value), utils::log::String("file", ch.Filename())});
                e->RemoveAttr("", "id");
            }
        }
        if (e->QName() != "a") return;
        const xml::Attr* href = e->FindAttr("", "href");
        if (href == nullptr) return;
        switch (DecideLink(href->value, ch.Filename(), HasClass(*e, "link-backlink"), files_, ids_, fixed, log_)) {
        case LinkFix::Keep:
            return;
        case LinkFix::Backlink:
            deadBacklinks.push_back(e);
            return;
        case LinkFix::DropHref:
            e->RemoveAttr("", "href");
            return;
        case LinkFix::PointAtFile:
            e->RemoveAttr("", "href");
            doc.SetAttr(e, "href", fixed);
            return;
        }
    });
    for (xml::Element* a : deadBacklinks) RemoveBacklink(a);
}

bool FreezeChapter(ChapterData& ch, const utils::log::Logger& log) {
    if (!ch.Doc || ch.Doc->Root() == nullptr) return false;
    xml::Document& doc = *ch.Doc;
    // A back-link whose target may turn out missing is taken out of the tree with its
    // surroundings; such a document stays a tree.
    bool backlinks = false;
    WalkElements(doc.Root(), [&](xml::Element* e) {
        if (backlinks || e->QName() != "a") return;
        const xml::Attr* href = e->FindAttr("", "href");
        if (href == nullptr || !HasClass(*e, "link-backlink")) return;
        auto hash = href->value.find('#');
        backlinks = hash != std::string_view::npos && hash + 1 < href->value.size();
    });
    if (backlinks) return false;

    auto frozen = std::make_shared<FrozenDocument>();
    bool seenEmpty = false;
    KeepFirstIDs(doc.Root(), ch.Filename(), frozen->IDs, seenEmpty, log);
    std::vector<xml::AttrPlace> places;
    xml::WriteDocumentMarked(frozen->Text, doc, xml::EscapeMode::Entities, IsFragmentHref, places);
    frozen->Links.reserve(places.size());
    for (const xml::AttrPlace& p : places) frozen->AddLink(p.begin, p.end, p.tagEnd, p.attr->value);
    frozen->Text.shrink_to_fit();
    ch.FootnoteBodies = HoldsFootnoteBodies(doc);
    ch.Frozen = std::move(frozen);
    ch.Doc.reset();
    return true;
}

std::string ChapterText(const ChapterData& ch) {
    if (ch.Frozen) {
        std::string text;
        if (ch.Frozen->Packed) {
            auto head = ch.Frozen->Packed->Unpacked();
            if (!head) return {};
            text = std::move(*head);
        }
        ch.Frozen->AppendRange(text, 0, ch.Frozen->Size());
        return text;
    }
    if (ch.Doc) return xml::ToString(*ch.Doc, xml::EscapeMode::Entities);
    return {};
}

void KeepFirstIDs(xml::Element* root, std::string_view filename, IDList& ids, bool& seenEmpty,
                  const utils::log::Logger& log) {
    WalkElements(root, [&](xml::Element* e) {
        const xml::Attr* id = e->FindAttr("", "id");
        if (id == nullptr) return;
        std::string_view value = id->value;
        // Kobo spans are numbered afresh in each document and no book id takes their
        // form, so none repeats: the list, which nothing else reads them from, leaves
        // them out.
        if (IsKoboSpanID(value)) return;
        const bool repeated = value.empty() ? std::exchange(seenEmpty, true) : !ids.Insert(value).second;
        if (repeated) {
            log.Debug("Repeated XHTML id dropped", {utils::log::String("id", value), utils::log::String("file", filename)});
            e->RemoveAttr("", "id");
        }
    });
}

void FreezeInto(FrozenDocument& doc, xml::Node& node, std::string_view filename, bool& seenEmpty,
                const utils::log::Logger& log, const IDToFileMap* rendered) {
    xml::Element* root = node.AsElement();
    if (root == nullptr) {
        xml::WriteNode(doc.Text, node, xml::EscapeMode::Entities);
        doc.EndPiece();
        return;
    }
    KeepFirstIDs(root, filename, doc.IDs, seenEmpty, log);

    // The back-links, their paragraphs with every child of those, the page markers
    // inside them and, for a paragraph that is all its parent holds, that parent: the
    // places taking a back-link out reads.
    std::vector<const xml::Element*> backlinks;
    std::vector<const xml::Element*> parents;
    std::unordered_map<const xml::Node*, std::uint32_t> parentIndex;
    std::unordered_set<const xml::Node*> picked;
    WalkElements(root, [&](xml::Element* e) {
        if (e == root || e->QName() != "a" || !HasClass(*e, "link-backlink")) return;
        const xml::Attr* href = e->FindAttr("", "href");
        if (href == nullptr || href->value.find('#') == std::string_view::npos) return;
        // One whose reference is written already can never be taken out.
        if (StaysAsWritten(href->value, rendered)) return;
        xml::Element* parent = e->Parent();
        if (parent == nullptr) return;
        backlinks.push_back(e);
        picked.insert(e);
        WalkElements(e, [&](xml::Element* m) {
            if (m->QName() == "span" && HasClass(*m, "page-marker")) picked.insert(m);
        });
        if (parentIndex.emplace(parent, static_cast<std::uint32_t>(parents.size())).second) {
            parents.push_back(parent);
            picked.insert(parent);
            for (const xml::Node* c = parent->FirstChild(); c != nullptr; c = c->Next()) picked.insert(c);
            const xml::Element* holder = parent->Parent();
            if (holder != nullptr && holder->FirstChild() == parent && parent->Next() == nullptr) picked.insert(holder);
        }
    });

    std::vector<xml::AttrPlace> places;
    std::vector<xml::NodePlace> nodes;
    xml::WriteNodeMarked(doc.Text, node, xml::EscapeMode::Entities, IsFragmentHref, places,
                         [&picked](const xml::Node& n) { return picked.contains(&n); }, nodes);
    // The writer's places are places in Text, which follows the pieces.
    const std::size_t base = doc.PiecesSize;
    std::unordered_map<const xml::Node*, FrozenDocument::Span> at;
    at.reserve(nodes.size());
    for (const xml::NodePlace& p : nodes) at.emplace(p.node, FrozenDocument::Span{base + p.begin, base + p.end});

    std::unordered_map<const xml::Node*, std::uint32_t> backlinkIndex;
    for (const xml::Element* a : backlinks) {
        FrozenDocument::Backlink b;
        b.Place = at.at(a);
        WalkElements(const_cast<xml::Element*>(a), [&](xml::Element* m) {
            if (m != a && m->QName() == "span" && HasClass(*m, "page-marker")) b.Markers.push_back(at.at(m));
        });
        backlinkIndex.emplace(a, static_cast<std::uint32_t>(doc.Backlinks.size()));
        doc.Backlinks.push_back(std::move(b));
    }
    for (const xml::Element* parent : parents) {
        FrozenDocument::BacklinkParent bp;
        bp.Place = at.at(parent);
        bp.Removable = parent->QName() == "p" && parent->Parent() != nullptr;
        if (const xml::Element* holder = parent->Parent();
            holder != nullptr && holder->FirstChild() == parent && parent->Next() == nullptr && at.contains(holder)) {
            const FrozenDocument::Span place = at.at(holder);
            bp.Holder = static_cast<std::uint32_t>(doc.Holders.size());
            doc.Holders.push_back({place, {place.Begin, bp.Place.Begin}});
        }
        bp.FirstChild = static_cast<std::uint32_t>(doc.BacklinkChildren.size());
        for (const xml::Node* c = parent->FirstChild(); c != nullptr; c = c->Next()) {
            FrozenDocument::Child child;
            child.Place = at.at(c);
            if (auto it = backlinkIndex.find(c); it != backlinkIndex.end()) {
                child.Kind = FrozenDocument::Child::kBacklink;
                child.Link = it->second;
            } else if (IsSeparator(c)) {
                child.Kind = FrozenDocument::Child::kSeparator;
            }
            doc.BacklinkChildren.push_back(child);
            ++bp.ChildCount;
        }
        doc.BacklinkParents.push_back(std::move(bp));
    }
    for (const xml::AttrPlace& p : places) {
        if (StaysAsWritten(p.attr->value, rendered)) continue;
        std::uint32_t backlink = FrozenDocument::kNone;
        if (auto it = backlinkIndex.find(p.element); it != backlinkIndex.end()) backlink = it->second;
        doc.AddLink(base + p.begin, base + p.end, base + p.tagEnd, p.attr->value, backlink);
    }
    doc.EndPiece();
}

}  // namespace zevo::convert::epub
