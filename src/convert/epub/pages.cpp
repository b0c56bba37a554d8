// Generated pages: the cover page (the cover image scaled to the screen inside an SVG
// wrapper) and the annotation page.
#include <fmt/format.h>

#include "common/formats.h"
#include "common/strings.h"
#include "convert/epub/package_docs.h"
#include "fb2/templates.h"

namespace zevo::convert::epub {

namespace {

constexpr std::string_view kSVGNamespace = "http://www.w3.org/2000/svg";
constexpr std::string_view kXLinkNamespace = "http://www.w3.org/1999/xlink";

// The new element belongs to doc and goes in as parent's last child, so the order of the calls is
// the order in the written page.
xml::Element* Add(xml::Document& doc, xml::Element* parent, std::string_view name) {
    xml::Element* e = doc.NewElement(name);
    parent->AppendChild(e);
    return e;
}

}  // namespace

// Builds the page as a tree without the renderer, so no writer state moves. A null result means
// there is no page to write: silently without a cover id, with a warning when the id leads to no
// image.
std::shared_ptr<xml::Document> GenerateCoverPageDoc(const content::Content& c, const config::DocumentConfig& cfg,
                                                    const utils::log::Logger& log) {
    if (c.CoverID.empty()) return nullptr;
    auto it = c.ImagesIndex.find(c.CoverID);
    // The index may hold an id with a null image; the second test keeps the dereference below from
    // meeting one.
    if (it == c.ImagesIndex.end() || !it->second) {
        log.Warn("Cover image not found in images index", {utils::log::String("cover_id", c.CoverID)});
        return nullptr;
    }
    const content::BookImage& img = *it->second;
    const bool epub3 = common::Traits(c.OutputFormat).EPUB3;
    const bool stretch = cfg.Images.Cover.Resize == common::ImageResizeModeStretch;

    auto doc = std::make_shared<xml::Document>();
    doc->AppendChild(doc->NewProcInst("xml", R"(version="1.0" encoding="UTF-8")"));
    doc->AppendChild(doc->NewDirective(epub3 ? std::string_view("DOCTYPE html") : kXHTML11Doctype));
    xml::Element* html = doc->NewElement("html");
    doc->AppendChild(html);
    doc->SetAttr(html, "xmlns", kXHTMLNamespace);
    // Declares the prefix of the epub:type attribute set on the body, which is likewise written
    // for EPUB 3 only.
    if (epub3) doc->SetAttr(html, "xmlns:epub", kOPSNamespace);
    xml::Element* head = Add(*doc, html, "head");
    xml::Element* style = Add(*doc, head, "style");
    doc->SetAttr(style, "type", "text/css");
    // The svg's height of 100% needs a parent of definite height, hence the same rule on html and
    // body.
    style->AppendChild(doc->NewCharData(
        stretch ? "html, body { margin: 0; padding: 0; width: 100%; height: 100%; } svg { display: block; width: "
                  "100%; height: 100%; }"
                : "html, body { margin: 0; padding: 0; width: 100%; height: 100%; } svg { display: block; width: "
                  "auto; height: 100%; margin: 0 auto }"));
    // A document title is never empty: a book without one is named after its file.
    std::string title(common::TrimSpace(c.Book->Description.TitleInfo.BookTitle.Value));
    // A title of blanks alone was trimmed to nothing, so it falls through to the file name too,
    // and to a fixed word when that is also empty.
    if (title.empty()) title = fb2::SourceFileStem(c.SrcName);
    if (title.empty()) title = "Cover";
    Add(*doc, head, "title")->AppendChild(doc->NewCharData(title));
    xml::Element* body = Add(*doc, html, "body");
    if (epub3) doc->SetAttr(body, "epub:type", "cover");
    xml::Element* svg = Add(*doc, body, "svg");
    doc->SetAttr(svg, "version", "1.1");
    doc->SetAttr(svg, "xmlns", kSVGNamespace);
    doc->SetAttr(svg, "xmlns:xlink", kXLinkNamespace);
    xml::Element* image = nullptr;
    if (stretch) {
        // The coordinates are a fixed square, so the image's own dimensions are not read in this
        // mode.
        doc->SetAttr(svg, "viewBox", "0 0 100 100");
        doc->SetAttr(svg, "preserveAspectRatio", "xMidYMid slice");
        image = Add(*doc, svg, "image");
        for (auto [k, v] : {std::pair{"x", "0"}, {"y", "0"}, {"width", "100"}, {"height", "100"}})
            doc->SetAttr(image, k, v);
    } else {
        std::int64_t w = img.Dim.Width, h = img.Dim.Height;
        // One missing side replaces both, so the ratio never mixes image and screen: 0 by 800 with
        // a configured screen of 1200 by 1600 gives "0 0 1200 1600".
        if (w == 0 || h == 0) {
            w = cfg.Images.Screen.Width;
            h = cfg.Images.Screen.Height;
            log.Debug("Cover image dimensions not available, using config values",
                      {utils::log::Int("width", w), utils::log::Int("height", h)});
        }
        doc->SetAttr(svg, "viewBox", fmt::format("0 0 {} {}", w, h));
        // The image fills the viewBox exactly and "meet" keeps all of it visible: 600 by 800 in a
        // viewport of 1200 by 1200 is scaled by 1.5 to 900 by 1200 and centred.
        doc->SetAttr(svg, "preserveAspectRatio", "xMidYMid meet");
        image = Add(*doc, svg, "image");
        doc->SetAttr(image, "x", "0");
        doc->SetAttr(image, "y", "0");
        doc->SetAttr(image, "width", std::to_string(w));
        doc->SetAttr(image, "height", std::to_string(h));
    }
    doc->SetAttr(image, "xlink:href", EncodeURLReference(img.Filename));
    return doc;
}

common::Status WriteCoverPage(ZipWriter& zw, const content::Content& c, const config::DocumentConfig& cfg,
                              const utils::log::Logger& log) {
    // A book without a usable cover counts as success, and no entry is added.
    auto doc = GenerateCoverPageDoc(c, cfg, log);
    if (!doc) return common::Ok();
    return WriteXMLToZip(zw, ContentEntryName("cover.xhtml"), *doc);
}

ChapterData GenerateAnnotation(Renderer& r, const config::AnnotationConfig& cfg) {
    const content::Content& c = r.C();
    content::WriterState& st = r.S();
    // This makes the new document the one Elem and the append calls build in, so it must come
    // before them.
    XHTMLDocument d = r.CreateXHTMLDocument(cfg.Title);
    auto [id, file] = r.GenerateUniqueID("annotation-page");
    // While the page is rendered, the writer state names this file as the current one. The old
    // name is put back by hand below, so an early return added in between would leave the wrong
    // file there.
    std::string saved = std::move(st.CurrentFilename);
    st.CurrentFilename = file;
    xml::Element* div = r.Elem(d.content, "div");
    r.Attr(div, "class", "annotation-body");
    r.Attr(div, "id", id);
    // Moves the Kobo paragraph counter on before the heading's text is written, since span ids are
    // made from it.
    st.KoboSpanNextParagraph();
    xml::Element* h1 = r.Elem(div, "h1");
    r.Attr(h1, "class", "annotation-title");
    r.AppendInlineText(h1, cfg.Title, false);
    xml::Element* ann = r.Elem(div, "div");
    r.Attr(ann, "class", "annotation");
    // Without an annotation the page keeps its heading and an empty div. The in-place variant
    // never splits nested sections into files, so there are no split results to handle.
    if (const auto& flow = c.Book->Description.TitleInfo.Annotation)
        r.AppendFlowItemsInPlace(ann, flow->Items, 1, 1, "annotation");
    st.CurrentFilename = std::move(saved);

    ChapterData ch;
    // With no anchor, the entry's ID() is the file name less ".xhtml", the same id the div
    // carries. Section and NotesBody stay null, so the contents list nothing below this entry.
    ch.SetPlace(file);
    ch.SetTitle(cfg.Title);
    ch.Doc = d.doc;
    ch.IncludeInTOC = cfg.InTOC;
    return ch;
}

}  // namespace zevo::convert::epub
