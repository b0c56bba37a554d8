// The package document "content.opf": the metadata the package needs to be read
// (title, identifier, language, modification time), the manifest of every file
// written, the spine and, for EPUB 2, the guide.
#include <chrono>
#include <ctime>
#include <unordered_set>

#include <fmt/format.h>

#include "convert/epub/package_docs.h"
#include "fb2/templates.h"

namespace zevo::convert::epub {

namespace {

constexpr std::string_view kOPFNamespace = "http://www.idpf.org/2007/opf";
constexpr std::string_view kDCNamespace = "http://purl.org/dc/elements/1.1/";

struct Builder {
    xml::Document& doc;
    xml::Element* Elem(xml::Element* parent, std::string_view name,
                       std::initializer_list<std::pair<std::string_view, std::string_view>> attrs = {}) {
        xml::Element* e = doc.NewElement(name);
        parent->AppendChild(e);
        for (const auto& [k, v] : attrs) doc.SetAttr(e, k, v);
        return e;
    }
    void Text(xml::Element* e, std::string_view text) {
        if (!text.empty()) e->AppendChild(doc.NewCharData(text));
    }
};

std::string UTCNow() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    return fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}Z", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                       tm.tm_hour, tm.tm_min, tm.tm_sec);
}

std::string_view FileOf(std::string_view filename) {
    if (auto hash = filename.find('#'); hash != std::string_view::npos) return filename.substr(0, hash);
    return filename;
}

}  // namespace

bool HasCoverPage(const content::Content& c) {
    return !c.CoverID.empty() && c.ImagesIndex.find(c.CoverID) != c.ImagesIndex.end();
}

common::Status WriteOPF(ZipWriter& zw, const content::Content& c, const config::DocumentConfig& cfg,
                        const std::vector<ChapterData>& chapters, const utils::log::Logger& log) {
    (void)cfg;
    (void)log;
    const bool epub3 = common::IsEPUB3(c.OutputFormat);
    const bool cover = HasCoverPage(c);
    const fb2::TitleInfo& ti = c.Book->Description.TitleInfo;

    xml::Document doc;
    Builder b{doc};
    doc.AppendChild(doc.NewProcInst("xml", R"(version="1.0" encoding="UTF-8")"));
    xml::Element* pkg = doc.NewElement("package");
    doc.AppendChild(pkg);
    doc.SetAttr(pkg, "xmlns", kOPFNamespace);
    doc.SetAttr(pkg, "unique-identifier", "BookId");
    doc.SetAttr(pkg, "version", epub3 ? "3.0" : "2.0");

    xml::Element* meta = b.Elem(pkg, "metadata", {{"xmlns:dc", kDCNamespace}, {"xmlns:opf", kOPFNamespace}});
    std::string title = ti.BookTitle.Value;
    if (title.empty()) title = fb2::SourceFileStem(c.SrcName);
    if (title.empty()) title = "Untitled";
    b.Text(b.Elem(meta, "dc:title"), title);
    b.Text(b.Elem(meta, "dc:identifier", {{"id", "BookId"}}), c.Book->Description.DocumentInfo.ID);
    b.Text(b.Elem(meta, "dc:language"), ti.Lang.String());
    if (cover) b.Elem(meta, "meta", {{"name", "cover"}, {"content", "book-cover-image"}});
    if (epub3) b.Text(b.Elem(meta, "meta", {{"property", "dcterms:modified"}}), UTCNow());

    xml::Element* manifest = b.Elem(pkg, "manifest");
    if (epub3)
        b.Elem(manifest, "item",
               {{"id", "nav"}, {"href", "nav.xhtml"}, {"media-type", "application/xhtml+xml"}, {"properties", "nav"}});
    else
        b.Elem(manifest, "item", {{"id", "ncx"}, {"href", "toc.ncx"}, {"media-type", "application/x-dtbncx+xml"}});
    b.Elem(manifest, "item", {{"id", "stylesheet"}, {"href", "stylesheet.css"}, {"media-type", "text/css"}});
    int n = 0;
    for (const fb2::Stylesheet& sheet : c.Book->Stylesheets) {
        if (sheet.Type != "text/css") continue;
        for (const fb2::StylesheetResource& res : sheet.Resources) {
            std::string id = fmt::format("css-resource-{}", n++);
            b.Elem(manifest, "item", {{"id", id}, {"href", res.Filename}, {"media-type", res.MimeType}});
        }
    }
    if (cover) {
        xml::Element* item = b.Elem(
            manifest, "item", {{"id", "cover-page"}, {"href", "cover.xhtml"}, {"media-type", "application/xhtml+xml"}});
        if (epub3) doc.SetAttr(item, "properties", "svg");
    }
    std::vector<std::pair<std::string, std::string>> files;  // file, manifest id
    std::unordered_set<std::string> seen;
    for (const ChapterData& ch : chapters) {
        std::string file(FileOf(ch.Filename));
        if (!seen.insert(file).second) continue;
        files.emplace_back(file, ch.ID);
        b.Elem(manifest, "item", {{"id", ch.ID}, {"href", file}, {"media-type", "application/xhtml+xml"}});
    }
    for (const auto& [id, img] : c.ImagesIndex) {
        if (!img) continue;
        if (id == c.CoverID) {
            xml::Element* item = b.Elem(
                manifest, "item", {{"id", "book-cover-image"}, {"href", img->Filename}, {"media-type", img->MimeType}});
            if (epub3) doc.SetAttr(item, "properties", "cover-image");
        } else {
            b.Elem(manifest, "item", {{"id", "img-" + id}, {"href", img->Filename}, {"media-type", img->MimeType}});
        }
    }

    xml::Element* spine = b.Elem(pkg, "spine");
    if (!epub3) doc.SetAttr(spine, "toc", "ncx");
    if (cover) b.Elem(spine, "itemref", {{"idref", "cover-page"}, {"linear", "no"}});
    const bool floating = common::IsFloat(c.FootnotesMode);
    for (const auto& [file, id] : files) {
        xml::Element* ref = b.Elem(spine, "itemref", {{"idref", id}});
        // The notes are reached through their references in the floating modes.
        if (floating && file.starts_with("footnotes")) doc.SetAttr(ref, "linear", "no");
    }

    if (!epub3) {
        xml::Element* guide = b.Elem(pkg, "guide");
        if (cover) b.Elem(guide, "reference", {{"type", "cover"}, {"title", "Cover"}, {"href", "cover.xhtml"}});
        for (const ChapterData& ch : chapters) {
            if (ch.ID.starts_with("annotation-page") || ch.ID.starts_with("toc-page")) continue;
            std::string href = ch.AnchorID.empty() ? ch.Filename : ch.Filename + "#" + ch.AnchorID;
            b.Elem(guide, "reference", {{"type", "text"}, {"title", "Start"}, {"href", href}});
            break;
        }
    }
    return WriteXMLToZip(zw, ContentEntryName("content.opf"), doc);
}

}  // namespace zevo::convert::epub
