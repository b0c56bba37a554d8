// The EPUB 2 navigation: "toc.ncx" with its navigation map and page list, and the
// Adobe page map "page-map.xml".
#include <fmt/format.h>

#include "common/strings.h"
#include "convert/epub/package_docs.h"
#include "fb2/templates.h"

namespace zevo::convert::epub {

namespace {

constexpr std::string_view kNCXNamespace = "http://www.daisy.org/z3986/2005/ncx/";
constexpr std::string_view kOPFNamespace = "http://www.idpf.org/2007/opf";

xml::Element* Add(xml::Document& doc, xml::Element* parent, std::string_view name) {
    xml::Element* e = doc.NewElement(name);
    parent->AppendChild(e);
    return e;
}

void AddText(xml::Document& doc, xml::Element* e, std::string_view text) {
    if (!text.empty()) e->AppendChild(doc.NewCharData(text));
}

void AddMeta(xml::Document& doc, xml::Element* head, std::string_view name, std::string_view content) {
    xml::Element* m = Add(doc, head, "meta");
    doc.SetAttr(m, "name", name);
    doc.SetAttr(m, "content", content);
}

void EmitNCXNavNodes(xml::Document& doc, xml::Element* parent, const std::vector<tocnav::Node>& nodes, int& order) {
    for (const tocnav::Node& node : nodes) {
        ++order;
        xml::Element* point = Add(doc, parent, "navPoint");
        doc.SetAttr(point, "id", node.item.id.empty() ? fmt::format("navpoint{}", order) : node.item.id);
        doc.SetAttr(point, "playOrder", std::to_string(order));
        AddText(doc, Add(doc, Add(doc, point, "navLabel"), "text"), node.item.title);
        doc.SetAttr(Add(doc, point, "content"), "src", node.item.href);
        EmitNCXNavNodes(doc, point, node.children, order);
    }
}

std::string PageHref(const content::PageMapEntry& e) {
    return e.SpanID.empty() ? e.Filename : e.Filename + "#" + e.SpanID;
}

}  // namespace

std::unique_ptr<xml::Document> BuildNCX(const content::Content& c, const content::WriterState& st,
                                        const std::vector<ChapterData>& chapters, const config::DocumentConfig& cfg,
                                        const IDToFileMap& idToFile, IDMap& ids) {
    std::vector<tocnav::Node> tree = tocnav::Shape(CollectNCXNavItems(c, chapters, idToFile, ids), cfg.TOCType);
    std::vector<const content::PageMapEntry*> pages;
    if (c.PageSize > 0) pages = st.AllPages();

    auto doc = std::make_unique<xml::Document>();
    doc->AppendChild(doc->NewProcInst("xml", R"(version="1.0" encoding="UTF-8")"));
    xml::Element* ncx = doc->NewElement("ncx");
    doc->AppendChild(ncx);
    doc->SetAttr(ncx, "xmlns", kNCXNamespace);
    doc->SetAttr(ncx, "version", "2005-1");
    xml::Element* head = Add(*doc, ncx, "head");
    AddMeta(*doc, head, "dtb:uid", c.Book->Description.DocumentInfo.ID);
    AddMeta(*doc, head, "dtb:depth", std::to_string(std::max(1, TOCNavDepth(tree))));
    if (c.PageSize > 0) {
        AddMeta(*doc, head, "dtb:totalPageCount", std::to_string(st.TotalPages));
        AddMeta(*doc, head, "dtb:maxPageNumber", std::to_string(st.TotalPages));
    }
    // The book's own title; a book without one is named after its file.
    std::string title(common::TrimSpace(c.Book->Description.TitleInfo.BookTitle.Value));
    if (title.empty()) title = fb2::SourceFileStem(c.SrcName);
    if (title.empty()) title = "Untitled";
    AddText(*doc, Add(*doc, Add(*doc, ncx, "docTitle"), "text"), title);

    xml::Element* map = Add(*doc, ncx, "navMap");
    int order = 0;
    EmitNCXNavNodes(*doc, map, tree, order);

    // A page list needs a page; with the Adobe page map the pages are listed there.
    if (!c.AdobeDE && !pages.empty()) {
        xml::Element* list = Add(*doc, ncx, "pageList");
        for (const content::PageMapEntry* e : pages) {
            const std::string num = std::to_string(e->PageNum);
            xml::Element* target = Add(*doc, list, "pageTarget");
            doc->SetAttr(target, "id", "page-" + num);
            doc->SetAttr(target, "type", "normal");
            doc->SetAttr(target, "value", num);
            AddText(*doc, Add(*doc, Add(*doc, target, "navLabel"), "text"), num);
            doc->SetAttr(Add(*doc, target, "content"), "src", PageHref(*e));
        }
    }
    return doc;
}

common::Status WriteNCX(ZipWriter& zw, const content::Content& c, const content::WriterState& st,
                        const std::vector<ChapterData>& chapters, const config::DocumentConfig& cfg,
                        const IDToFileMap& idToFile, IDMap& ids) {
    auto doc = BuildNCX(c, st, chapters, cfg, idToFile, ids);
    return WriteXMLToZip(zw, ContentEntryName("toc.ncx"), *doc);
}

std::unique_ptr<xml::Document> BuildPageMap(const content::WriterState& st) {
    auto doc = std::make_unique<xml::Document>();
    doc->AppendChild(doc->NewProcInst("xml", R"(version="1.0" encoding="UTF-8")"));
    xml::Element* root = doc->NewElement("page-map");
    doc->AppendChild(root);
    doc->SetAttr(root, "xmlns", kOPFNamespace);
    for (const content::PageMapEntry* e : st.AllPages()) {
        xml::Element* page = Add(*doc, root, "page");
        doc->SetAttr(page, "name", std::to_string(e->PageNum));
        doc->SetAttr(page, "href", PageHref(*e));
    }
    return doc;
}

common::Status WritePageMap(ZipWriter& zw, const content::WriterState& st) {
    auto doc = BuildPageMap(st);
    return WriteXMLToZip(zw, ContentEntryName("page-map.xml"), *doc);
}

}  // namespace zevo::convert::epub
