// Links across the documents of a package: fragment links pointed at the file that
// renders their target, and links whose target no document renders taken out, so
// that every link of the package leads somewhere.
#include <unordered_set>

#include "convert/epub/package_docs.h"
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

// Drops every id attribute of the document that repeats an earlier one (empty ones
// included) and calls rendered(id) for each id kept.
template <class F>
void DropRepeatedIDs(xml::Element* root, std::string_view filename, const utils::log::Logger& log, F&& kept) {
    std::unordered_set<std::string_view> seen;
    WalkElements(root, [&](xml::Element* e) {
        const xml::Attr* id = e->FindAttr("", "id");
        if (id == nullptr) return;
        // The value lives in the document's storage, which outlasts the attribute.
        std::string_view value = id->value;
        if (!seen.emplace(value).second) {
            log.Debug("Repeated XHTML id dropped", {utils::log::String("id", value), utils::log::String("file", filename)});
            e->RemoveAttr("", "id");
            return;
        }
        kept(value);
    });
}

// What a "#" link becomes.
enum class LinkFix { Keep, DropHref, Backlink, PointAtFile };

LinkFix DecideLink(std::string_view value, std::string_view filename, bool backlink,
                   const std::unordered_set<std::string>& files, const IDToFileMap& idToFile, std::string& fixed,
                   const utils::log::Logger& log) {
    auto hash = value.find('#');
    if (hash == std::string_view::npos) return LinkFix::Keep;
    std::string_view file = value.substr(0, hash);
    std::string_view target = value.substr(hash + 1);
    if (target.empty() || (!file.empty() && !files.contains(std::string(file)))) return LinkFix::Keep;
    const std::string* found = idToFile.Find(target);
    if (found == nullptr) {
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

// FixInternalLinks over the written form: a dropped href is cut out of the text, and a
// re-pointed one moves to the end of its start tag, where setting it anew puts it in a
// tree.
void FixFrozenLinks(FrozenDocument& doc, std::string_view filename, const std::unordered_set<std::string>& files,
                    const IDToFileMap& idToFile, const utils::log::Logger& log) {
    std::string out;
    std::size_t at = 0;
    bool changed = false;
    std::string fixed;
    for (const FrozenDocument::Link& link : doc.Links) {
        LinkFix fix = DecideLink(link.Href, filename, false, files, idToFile, fixed, log);
        if (fix == LinkFix::Keep || fix == LinkFix::Backlink) continue;
        if (!changed) out.reserve(doc.Text.size() + 64);
        changed = true;
        out.append(doc.Text, at, link.Begin - at);
        at = link.End;
        if (fix == LinkFix::PointAtFile) {
            out.append(doc.Text, link.End, link.TagEnd - link.End);
            out.append(" href=\"");
            xml::AppendEscapedEntities(out, fixed);
            out.push_back('"');
            at = link.TagEnd;
        }
    }
    doc.Links.clear();
    doc.Links.shrink_to_fit();
    if (!changed) return;
    out.append(doc.Text, at);
    doc.Text = std::move(out);
}

bool IsFragmentHref(const xml::Element& e, const xml::Attr& a) {
    return a.prefix.empty() && a.local == "href" && e.QName() == "a" && a.value.find('#') != std::string_view::npos;
}

}  // namespace

void FixInternalLinks(std::vector<ChapterData>& chapters, const IDToFileMap& idToFile, const utils::log::Logger& log) {
    std::unordered_set<std::string> files;
    for (const ChapterData& ch : chapters)
        if (ch.Doc || ch.Frozen) files.insert(ch.Filename);

    for (ChapterData& ch : chapters) {
        if (ch.Frozen) {
            FixFrozenLinks(*ch.Frozen, ch.Filename, files, idToFile, log);
            continue;
        }
        if (!ch.Doc || ch.Doc->Root() == nullptr) continue;
        xml::Document& doc = *ch.Doc;
        std::unordered_set<std::string> seen;
        std::vector<xml::Element*> deadBacklinks;
        std::string fixed;
        WalkElements(doc.Root(), [&](xml::Element* e) {
            if (const xml::Attr* id = e->FindAttr("", "id"); id != nullptr) {
                if (!seen.emplace(id->value).second) {
                    log.Debug("Repeated XHTML id dropped",
                              {utils::log::String("id", id->value), utils::log::String("file", ch.Filename)});
                    e->RemoveAttr("", "id");
                }
            }
            if (e->QName() != "a") return;
            const xml::Attr* href = e->FindAttr("", "href");
            if (href == nullptr) return;
            switch (DecideLink(href->value, ch.Filename, HasClass(*e, "link-backlink"), files, idToFile, fixed, log)) {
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
    DropRepeatedIDs(doc.Root(), ch.Filename, log, [&](std::string_view id) {
        if (!id.empty()) frozen->IDs.emplace_back(id);
    });
    std::vector<xml::AttrPlace> places;
    xml::WriteDocumentMarked(frozen->Text, doc, xml::EscapeMode::Entities, IsFragmentHref, places);
    frozen->Links.reserve(places.size());
    for (const xml::AttrPlace& p : places)
        frozen->Links.push_back({p.begin, p.end, p.tagEnd, std::string(p.attr->value)});
    frozen->Text.shrink_to_fit();
    ch.FootnoteBodies = HoldsFootnoteBodies(doc);
    ch.Frozen = std::move(frozen);
    ch.Doc.reset();
    return true;
}

std::string ChapterText(const ChapterData& ch) {
    if (ch.Frozen) return ch.Frozen->Text;
    if (ch.Doc) return xml::ToString(*ch.Doc, xml::EscapeMode::Entities);
    return {};
}

}  // namespace zevo::convert::epub
