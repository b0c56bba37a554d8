// The navigation documents: "toc.ncx" for EPUB 2 and "nav.xhtml" for EPUB 3, each
// listing the chapters that the contents include.
#include <fmt/format.h>

#include "convert/epub/package_docs.h"

namespace zevo::convert::epub {

namespace {

constexpr std::string_view kNCXNamespace = "http://www.daisy.org/z3986/2005/ncx/";

struct Entry {
    std::string title;
    std::string href;
};

// The listed chapters; never empty, so that the documents stay valid: without a
// listed chapter the first chapter stands in.
std::vector<Entry> Entries(const std::vector<ChapterData>& chapters) {
    std::vector<Entry> out;
    for (const ChapterData& ch : chapters) {
        if (!ch.IncludeInTOC) continue;
        out.push_back({ch.Title, ch.AnchorID.empty() ? ch.Filename : ch.Filename + "#" + ch.AnchorID});
    }
    if (out.empty() && !chapters.empty()) out.push_back({chapters.front().Title, chapters.front().Filename});
    for (Entry& e : out)
        if (e.title.empty()) e.title = "Untitled";
    return out;
}

xml::Element* Add(xml::Document& doc, xml::Element* parent, std::string_view name) {
    xml::Element* e = doc.NewElement(name);
    parent->AppendChild(e);
    return e;
}

void AddText(xml::Document& doc, xml::Element* e, std::string_view text) {
    if (!text.empty()) e->AppendChild(doc.NewCharData(text));
}

}  // namespace

common::Status WriteNCX(ZipWriter& zw, const content::Content& c, const std::vector<ChapterData>& chapters,
                        const config::DocumentConfig& cfg, const IDToFileMap& idToFile, IDMap& ids) {
    (void)cfg;
    (void)idToFile;
    (void)ids;
    xml::Document doc;
    doc.AppendChild(doc.NewProcInst("xml", R"(version="1.0" encoding="UTF-8")"));
    xml::Element* ncx = doc.NewElement("ncx");
    doc.AppendChild(ncx);
    doc.SetAttr(ncx, "xmlns", kNCXNamespace);
    doc.SetAttr(ncx, "version", "2005-1");
    xml::Element* head = Add(doc, ncx, "head");
    xml::Element* uid = Add(doc, head, "meta");
    doc.SetAttr(uid, "name", "dtb:uid");
    doc.SetAttr(uid, "content", c.Book->Description.DocumentInfo.ID);
    xml::Element* depth = Add(doc, head, "meta");
    doc.SetAttr(depth, "name", "dtb:depth");
    doc.SetAttr(depth, "content", "1");
    AddText(doc, Add(doc, Add(doc, ncx, "docTitle"), "text"), c.Book->Description.TitleInfo.BookTitle.Value);
    xml::Element* map = Add(doc, ncx, "navMap");
    int order = 0;
    for (const Entry& e : Entries(chapters)) {
        ++order;
        xml::Element* point = Add(doc, map, "navPoint");
        doc.SetAttr(point, "id", fmt::format("navpoint{}", order));
        doc.SetAttr(point, "playOrder", std::to_string(order));
        AddText(doc, Add(doc, Add(doc, point, "navLabel"), "text"), e.title);
        doc.SetAttr(Add(doc, point, "content"), "src", e.href);
    }
    return WriteXMLToZip(zw, ContentEntryName("toc.ncx"), doc);
}

common::Status WriteNav(ZipWriter& zw, const content::Content& c, const config::DocumentConfig& cfg,
                        const std::vector<ChapterData>& chapters, const IDToFileMap& idToFile, IDMap& ids) {
    (void)c;
    (void)cfg;
    (void)idToFile;
    (void)ids;
    xml::Document doc;
    doc.AppendChild(doc.NewProcInst("xml", R"(version="1.0" encoding="UTF-8")"));
    doc.AppendChild(doc.NewDirective("DOCTYPE html"));
    xml::Element* html = doc.NewElement("html");
    doc.AppendChild(html);
    doc.SetAttr(html, "xmlns", kXHTMLNamespace);
    doc.SetAttr(html, "xmlns:epub", kOPSNamespace);
    xml::Element* head = Add(doc, html, "head");
    doc.SetAttr(Add(doc, head, "meta"), "charset", "utf-8");
    AddText(doc, Add(doc, head, "title"), "Table of Contents");
    xml::Element* body = Add(doc, html, "body");
    xml::Element* nav = Add(doc, body, "nav");
    doc.SetAttr(nav, "epub:type", "toc");
    doc.SetAttr(nav, "id", "toc");
    AddText(doc, Add(doc, nav, "h2"), "Table of Contents");
    xml::Element* ol = Add(doc, nav, "ol");
    for (const Entry& e : Entries(chapters)) {
        xml::Element* a = Add(doc, Add(doc, ol, "li"), "a");
        doc.SetAttr(a, "href", e.href);
        AddText(doc, a, e.title);
    }
    return WriteXMLToZip(zw, ContentEntryName("nav.xhtml"), doc);
}

}  // namespace zevo::convert::epub
