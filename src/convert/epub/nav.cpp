// The EPUB 3 navigation document "nav.xhtml": the contents, the landmarks (cover,
// contents page, start of the text) and, with a page map, the page list.
#include "convert/epub/package_docs.h"

namespace zevo::convert::epub {

namespace {

constexpr std::string_view kHiddenStyle = "display: none; visibility: hidden;";

xml::Element* Add(xml::Document& doc, xml::Element* parent, std::string_view name) {
    xml::Element* e = doc.NewElement(name);
    parent->AppendChild(e);
    return e;
}

void AddText(xml::Document& doc, xml::Element* e, std::string_view text) {
    if (!text.empty()) e->AppendChild(doc.NewCharData(text));
}

// A nav of the given type holding a heading and list (a new one when none is given);
// returns the list.
xml::Element* AddNav(xml::Document& doc, xml::Element* body, std::string_view type, std::string_view heading,
                     bool hidden, xml::Element* list = nullptr) {
    xml::Element* nav = Add(doc, body, "nav");
    doc.SetAttr(nav, "epub:type", type);
    doc.SetAttr(nav, "id", type);
    if (type == "toc") doc.SetAttr(nav, "role", "doc-toc");
    if (hidden) {
        doc.SetAttr(nav, "hidden", "");
        doc.SetAttr(nav, "style", kHiddenStyle);
    }
    AddText(doc, Add(doc, nav, "h2"), heading);
    if (list == nullptr) return Add(doc, nav, "ol");
    nav->AppendChild(list);
    return list;
}

void EmitNavTOCNodes(xml::Document& doc, xml::Element* list, const std::vector<tocnav::Node>& nodes) {
    for (const tocnav::Node& node : nodes) {
        xml::Element* li = Add(doc, list, "li");
        xml::Element* a = Add(doc, li, "a");
        doc.SetAttr(a, "href", node.item.href);
        AddText(doc, a, node.item.title);
        if (!node.children.empty()) EmitNavTOCNodes(doc, Add(doc, li, "ol"), node.children);
    }
}

void AddLandmark(xml::Document& doc, xml::Element* list, std::string_view type, std::string_view href,
                 std::string_view text) {
    xml::Element* a = Add(doc, Add(doc, list, "li"), "a");
    doc.SetAttr(a, "epub:type", type);
    doc.SetAttr(a, "href", href);
    AddText(doc, a, text);
}

}  // namespace

std::unique_ptr<xml::Document> BuildNav(const content::Content& c, const content::WriterState& st,
                                        const config::DocumentConfig& cfg, const std::vector<ChapterData>& chapters,
                                        const IDToFileMap& idToFile, IDMap& ids) {
    auto doc = std::make_unique<xml::Document>();
    doc->AppendChild(doc->NewProcInst("xml", R"(version="1.0" encoding="UTF-8")"));
    doc->AppendChild(doc->NewDirective("DOCTYPE html"));
    xml::Element* html = doc->NewElement("html");
    doc->AppendChild(html);
    doc->SetAttr(html, "xmlns", kXHTMLNamespace);
    doc->SetAttr(html, "xmlns:epub", kOPSNamespace);
    xml::Element* head = Add(*doc, html, "head");
    doc->SetAttr(Add(*doc, head, "meta"), "charset", "utf-8");
    AddText(*doc, Add(*doc, head, "title"), "Table of Contents");
    xml::Element* link = Add(*doc, head, "link");
    doc->SetAttr(link, "rel", "stylesheet");
    doc->SetAttr(link, "type", "text/css");
    doc->SetAttr(link, "href", "stylesheet.css");
    xml::Element* body = Add(*doc, html, "body");

    xml::Element* toc = AddNav(*doc, body, "toc", "Table of Contents", false);
    EmitNavTOCNodes(*doc, toc, tocnav::Shape(CollectNCXNavItems(c, chapters, idToFile, ids), cfg.TOCType));

    // Landmarks: every entry has a target, and the list at least one entry.
    xml::Element* marks = doc->NewElement("ol");
    if (HasCoverPage(c)) AddLandmark(*doc, marks, "cover", "cover.xhtml", "Cover");
    for (const ChapterData& ch : chapters) {
        if (!ch.ID.starts_with("toc-page")) continue;
        AddLandmark(*doc, marks, "toc", ChapterHref(ch), "Table of Contents");
        break;
    }
    if (auto start = StartHref(c, cfg, chapters)) AddLandmark(*doc, marks, "bodymatter", *start, "Start");
    if (marks->HasChildren()) AddNav(*doc, body, "landmarks", "Landmarks", true, marks);

    std::vector<const content::PageMapEntry*> pages;
    if (c.PageSize > 0) pages = st.AllPages();
    if (!pages.empty()) {
        xml::Element* list = AddNav(*doc, body, "page-list", "Pages", true);
        for (const content::PageMapEntry* e : pages) {
            xml::Element* a = Add(*doc, Add(*doc, list, "li"), "a");
            doc->SetAttr(a, "href", e->SpanID.empty() ? e->Filename : e->Filename + "#" + e->SpanID);
            AddText(*doc, a, std::to_string(e->PageNum));
        }
    }
    return doc;
}

common::Status WriteNav(ZipWriter& zw, const content::Content& c, const content::WriterState& st,
                        const config::DocumentConfig& cfg, const std::vector<ChapterData>& chapters,
                        const IDToFileMap& idToFile, IDMap& ids) {
    auto doc = BuildNav(c, st, cfg, chapters, idToFile, ids);
    return WriteXMLToZip(zw, ContentEntryName("nav.xhtml"), *doc);
}

}  // namespace zevo::convert::epub
