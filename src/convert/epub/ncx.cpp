// The EPUB 2 navigation: "toc.ncx" with its navigation map and page list, and the
// Adobe page map "page-map.xml".
#include <fmt/format.h>

#include "common/strings.h"
#include "convert/epub/package_docs.h"
#include "fb2/templates.h"
#include "xml/write.h"

namespace zevo::convert::epub {

namespace {

constexpr std::string_view kNCXNamespace = "http://www.daisy.org/z3986/2005/ncx/";
constexpr std::string_view kOPFNamespace = "http://www.idpf.org/2007/opf";

// Both attributes go in before Close, so the result is one childless element; the callers below
// use it for the head records.
void Meta(xml::StreamWriter& w, std::string_view name, std::string_view content) {
    w.Open("meta");
    w.Attr("name", name);
    w.Attr("content", content);
    w.Close();
}

// A label and a target: "<navLabel><text>label</text></navLabel><content src=.../>".
void LabelAndTarget(xml::StreamWriter& w, std::string_view label, std::string_view src) {
    w.Open("navLabel");
    w.TextElement("text", label);
    w.Close();
    w.Open("content");
    w.Attr("src", src);
    w.Close();
}

// The link target of a page: the bare file name when the page starts without a span, else the name
// with a fragment, so file "a.xhtml" and span "p7" give "a.xhtml#p7". The NCX page list and the
// Adobe page map both use it, which keeps their targets the same.
std::string PageHref(const content::PageMapEntry& e) {
    std::string href(e.Filename);
    if (!e.SpanID.empty()) {
        href += '#';
        href += e.SpanID;
    }
    return href;
}

// The NCX into out.
common::Status EmitNCX(DocumentOut& out, const content::Content& c, const content::WriterState& st,
                       const std::vector<ChapterData>& chapters, const config::DocumentConfig& cfg,
                       const IDToFileMap& idToFile, IDMap& ids) {
    // The contents are walked twice, once for their size and depth and once to write
    // them, rather than held.
    const NavContents contents = MeasureNavContents(c, chapters, idToFile, ids, cfg.TOCType, 128, true);
    // Stays empty when PageSize is 0, which keeps pages out of the size passed to Begin and also
    // suppresses the pageList further down.
    std::vector<const content::PageMapEntry*> pages;
    if (c.PageSize > 0) pages = st.AllPages();
    if (auto s = out.Begin(NavDocumentSize(contents.bytes, pages, 192)); !s) return s;
    xml::StreamWriter w(out.Text(), xml::EscapeMode::Entities);
    w.ProcInst("xml", R"(version="1.0" encoding="UTF-8")");
    w.Open("ncx");
    w.Attr("xmlns", kNCXNamespace);
    w.Attr("version", "2005-1");
    w.Open("head");
    // The same document ID is written as the "BookId" identifier in content.opf; the two must
    // match for a reader to tie the NCX to its package.
    Meta(w, "dtb:uid", c.Book->Description.DocumentInfo.ID);
    // A book with no contents entries measures as depth 0 and is still declared as 1; a depth of 3
    // is written as 3.
    Meta(w, "dtb:depth", std::to_string(std::max(1, contents.depth)));
    // This test ignores AdobeDE, so the totals appear in the head even when the page list itself
    // is left to the page map.
    if (c.PageSize > 0) {
        Meta(w, "dtb:totalPageCount", std::to_string(st.TotalPages));
        Meta(w, "dtb:maxPageNumber", std::to_string(st.TotalPages));
    }
    w.Close();
    // The book's own title; a book without one is named after its file.
    std::string title(common::TrimSpace(c.Book->Description.TitleInfo.BookTitle.Value));
    // The title was trimmed first, so one made only of spaces also falls through to the file name.
    if (title.empty()) title = fb2::SourceFileStem(c.SrcName);
    if (title.empty()) title = "Untitled";
    w.Open("docTitle");
    w.TextElement("text", title);
    w.Close();

    // Each navPoint holds the navPoints of the entries below it.
    w.Open("navMap");
    tocnav::Shaper shaper(cfg.TOCType);
    int order = 0;
    ForEachNCXNavItem(c, chapters, idToFile, ids, [&](const tocnav::Item& item) {
        // Closes the navPoints that end before this item. An item below the previous one ends none
        // and so nests inside it.
        for (std::size_t ended = shaper.Next(item.level); ended > 0; --ended) w.Close();
        ++order;
        w.Open("navPoint");
        // The counter was already raised, so a third item without an id of its own becomes
        // "navpoint3", even if the first two had ids.
        w.Attr("id", item.id.empty() ? fmt::format("navpoint{}", order) : item.id);
        w.Attr("playOrder", std::to_string(order));
        LabelAndTarget(w, item.title, item.href);
        // The navPoint is still open here; a later item or the loop after the walk closes it.
        out.Spill();
    });
    // No further item comes to end the last branch: with three navPoints still open, three closes
    // run here, and the next one ends navMap itself.
    for (std::size_t open = shaper.Open(); open > 0; --open) w.Close();
    w.Close();

    // A page list needs a page; with the Adobe page map the pages are listed there.
    if (!c.AdobeDE && !pages.empty()) {
        w.Open("pageList");
        for (const content::PageMapEntry* e : pages) {
            const std::string num = std::to_string(e->PageNum);
            w.Open("pageTarget");
            w.Attr("id", "page-" + num);
            w.Attr("type", "normal");
            w.Attr("value", num);
            LabelAndTarget(w, num, PageHref(*e));
            w.Close();
            out.Spill();
        }
        w.Close();
    }
    w.Close();
    return out.Finish();
}

}  // namespace

std::string BuildNCX(const content::Content& c, const content::WriterState& st,
                     const std::vector<ChapterData>& chapters, const config::DocumentConfig& cfg,
                     const IDToFileMap& idToFile, IDMap& ids) {
    // With no zip writer, the text stays in out for TakeText to hand back.
    DocumentOut out(nullptr, "");
    (void)EmitNCX(out, c, st, chapters, cfg, idToFile, ids);
    return out.TakeText();
}

common::Status WriteNCX(ZipWriter& zw, const content::Content& c, const content::WriterState& st,
                        const std::vector<ChapterData>& chapters, const config::DocumentConfig& cfg,
                        const IDToFileMap& idToFile, IDMap& ids) {
    DocumentOut out(&zw, ContentEntryName("toc.ncx"));
    return EmitNCX(out, c, st, chapters, cfg, idToFile, ids);
}

std::string BuildPageMap(const content::WriterState& st) {
    std::string out;
    xml::StreamWriter w(out, xml::EscapeMode::Entities);
    w.ProcInst("xml", R"(version="1.0" encoding="UTF-8")");
    w.Open("page-map");
    w.Attr("xmlns", kOPFNamespace);
    // PageSize is not checked here; without pages the result is a page-map element with no
    // children.
    for (const content::PageMapEntry* e : st.AllPages()) {
        w.Open("page");
        w.Attr("name", std::to_string(e->PageNum));
        w.Attr("href", PageHref(*e));
        w.Close();
    }
    w.Close();
    return out;
}

// content.opf lists this entry only for EPUB 2 with a page size and AdobeDE set, so a caller must
// write it under the same conditions.
common::Status WritePageMap(ZipWriter& zw, const content::WriterState& st) {
    return WriteDataToZip(zw, ContentEntryName("page-map.xml"), BuildPageMap(st));
}

}  // namespace zevo::convert::epub
