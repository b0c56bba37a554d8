// Links across the documents of a package: fragment links pointed at the file that
// renders their target, and links whose target no document renders taken out, so
// that every link of the package leads somewhere.
#include <unordered_set>

#include "convert/epub/render.h"

namespace zevo::convert::epub {

namespace {

bool IsSeparator(const xml::Node* n) { return n != nullptr && n->IsCharData() && n->Data() == kNoBreakSpace; }

bool HasClass(const xml::Element& e, std::string_view cls) {
    const xml::Attr* a = e.FindAttr("", "class");
    return a != nullptr && HasStyle(cls, a->value);
}

// Every element of the tree below root (root included), in document order.
template <class F>
void Walk(xml::Element* root, F&& visit) {
    for (xml::Node* n = root; n != nullptr;) {
        if (xml::Element* e = n->AsElement()) {
            visit(e);
            if (e->FirstChild()) {
                n = e->FirstChild();
                continue;
            }
        }
        while (n != root && n->Next() == nullptr) n = n->Parent();
        if (n == root) break;
        n = n->Next();
    }
}

// Takes a back-link out with the no-break space that separates it from its
// neighbours; a paragraph left empty goes as well. Page markers inside it stay, in its
// place, so that the page map keeps every page.
void RemoveBacklink(xml::Element* a) {
    xml::Element* parent = a->Parent();
    if (parent == nullptr) return;
    std::vector<xml::Element*> markers;
    Walk(a, [&](xml::Element* e) {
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

}  // namespace

void FixInternalLinks(std::vector<ChapterData>& chapters, const IDToFileMap& idToFile, const utils::log::Logger& log) {
    std::unordered_set<std::string> files;
    for (const ChapterData& ch : chapters)
        if (ch.Doc) files.insert(ch.Filename);

    for (ChapterData& ch : chapters) {
        if (!ch.Doc || ch.Doc->Root() == nullptr) continue;
        xml::Document& doc = *ch.Doc;
        std::unordered_set<std::string> seen;
        std::vector<xml::Element*> deadBacklinks;
        Walk(doc.Root(), [&](xml::Element* e) {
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
            std::string_view value = href->value;
            auto hash = value.find('#');
            if (hash == std::string_view::npos) return;
            std::string_view file = value.substr(0, hash);
            std::string_view target = value.substr(hash + 1);
            if (target.empty() || (!file.empty() && !files.contains(std::string(file)))) return;
            const std::string* found = idToFile.Find(target);
            if (found == nullptr) {
                if (HasClass(*e, "link-backlink")) {
                    deadBacklinks.push_back(e);
                } else {
                    log.Debug("Link target is not rendered, link dropped",
                              {utils::log::String("target", target), utils::log::String("file", ch.Filename)});
                    e->RemoveAttr("", "href");
                }
                return;
            }
            if (file.empty() && *found != ch.Filename) {
                std::string fixed = *found;
                fixed.push_back('#');
                fixed.append(target);
                e->RemoveAttr("", "href");
                doc.SetAttr(e, "href", fixed);
            }
        });
        for (xml::Element* a : deadBacklinks) RemoveBacklink(a);
    }
}

}  // namespace zevo::convert::epub
