// The EPUB 3 navigation document "nav.xhtml": the contents, the landmarks (cover,
// contents page, start of the text) and, with a page map, the page list.
#include "convert/epub/package_docs.h"
#include "xml/write.h"

namespace zevo::convert::epub {

namespace {

constexpr std::string_view kHiddenStyle = "display: none; visibility: hidden;";

// Opens a nav of the given type with its heading and list; the caller fills the list
// and closes both.
void OpenNav(xml::StreamWriter& w, std::string_view type, std::string_view heading, bool hidden) {
    w.Open("nav");
    w.Attr("epub:type", type);
    w.Attr("id", type);
    if (type == "toc") w.Attr("role", "doc-toc");
    if (hidden) {
        w.Attr("hidden", "");
        w.Attr("style", kHiddenStyle);
    }
    w.TextElement("h2", heading);
    w.Open("ol");
}

void CloseNav(xml::StreamWriter& w) {
    w.Close();
    w.Close();
}

struct Landmark {
    std::string_view type;
    std::string href;
    std::string_view text;
};

// The navigation document into out.
common::Status EmitNav(DocumentOut& out, const content::Content& c, const content::WriterState& st,
                       const config::DocumentConfig& cfg, const std::vector<ChapterData>& chapters,
                       const IDToFileMap& idToFile, IDMap& ids) {
    // The contents are walked twice, once for their size and once to write them,
    // rather than held.
    const NavContents contents = MeasureNavContents(c, chapters, idToFile, ids, cfg.TOCType, 48, false);
    std::vector<const content::PageMapEntry*> pages;
    if (c.PageSize > 0) pages = st.AllPages();
    if (auto s = out.Begin(NavDocumentSize(contents.bytes, pages, 64)); !s) return s;
    xml::StreamWriter w(out.Text(), xml::EscapeMode::Entities);
    w.ProcInst("xml", R"(version="1.0" encoding="UTF-8")");
    w.Directive("DOCTYPE html");
    w.Open("html");
    w.Attr("xmlns", kXHTMLNamespace);
    w.Attr("xmlns:epub", kOPSNamespace);
    w.Open("head");
    w.Open("meta");
    w.Attr("charset", "utf-8");
    w.Close();
    w.TextElement("title", "Table of Contents");
    w.Open("link");
    w.Attr("rel", "stylesheet");
    w.Attr("type", "text/css");
    w.Attr("href", "stylesheet.css");
    w.Close();
    w.Close();
    w.Open("body");

    // Each entry is a li with its link and, when entries hang below it, their ol.
    OpenNav(w, "toc", "Table of Contents", false);
    {
        tocnav::Shaper shaper(cfg.TOCType);
        std::vector<bool> listed;  // by open entry: whether its ol is open
        auto end = [&w, &listed](std::size_t ended) {
            for (; ended > 0; --ended) {
                if (listed.back()) w.Close();
                w.Close();
                listed.pop_back();
            }
        };
        ForEachNCXNavItem(c, chapters, idToFile, ids, [&](const tocnav::Item& item) {
            end(shaper.Next(item.level));
            if (!listed.empty() && !listed.back()) {
                w.Open("ol");
                listed.back() = true;
            }
            w.Open("li");
            w.Open("a");
            w.Attr("href", item.href);
            w.Text(item.title);
            w.Close();
            out.Spill();
            listed.push_back(false);
        });
        end(listed.size());
    }
    CloseNav(w);

    // Landmarks: every entry has a target, and the list at least one entry.
    std::vector<Landmark> marks;
    if (HasCoverPage(c)) marks.push_back({"cover", "cover.xhtml", "Cover"});
    for (const ChapterData& ch : chapters) {
        if (!ch.ID().starts_with("toc-page")) continue;
        marks.push_back({"toc", ChapterHref(ch), "Table of Contents"});
        break;
    }
    if (auto start = StartHref(c, cfg, chapters)) marks.push_back({"bodymatter", *start, "Start"});
    if (!marks.empty()) {
        OpenNav(w, "landmarks", "Landmarks", true);
        for (const Landmark& m : marks) {
            w.Open("li");
            w.Open("a");
            w.Attr("epub:type", m.type);
            w.Attr("href", m.href);
            w.Text(m.text);
            w.Close();
            w.Close();
        }
        CloseNav(w);
    }

    if (!pages.empty()) {
        OpenNav(w, "page-list", "Pages", true);
        for (const content::PageMapEntry* e : pages) {
            w.Open("li");
            w.Open("a");
            std::string href(e->Filename);
            if (!e->SpanID.empty()) {
                href += '#';
                href += e->SpanID;
            }
            w.Attr("href", href);
            w.Text(std::to_string(e->PageNum));
            w.Close();
            w.Close();
            out.Spill();
        }
        CloseNav(w);
    }
    w.Close();
    w.Close();
    return out.Finish();
}

}  // namespace

std::string BuildNav(const content::Content& c, const content::WriterState& st, const config::DocumentConfig& cfg,
                     const std::vector<ChapterData>& chapters, const IDToFileMap& idToFile, IDMap& ids) {
    DocumentOut out(nullptr, "");
    (void)EmitNav(out, c, st, cfg, chapters, idToFile, ids);
    return out.TakeText();
}

common::Status WriteNav(ZipWriter& zw, const content::Content& c, const content::WriterState& st,
                        const config::DocumentConfig& cfg, const std::vector<ChapterData>& chapters,
                        const IDToFileMap& idToFile, IDMap& ids) {
    DocumentOut out(&zw, ContentEntryName("nav.xhtml"));
    return EmitNav(out, c, st, cfg, chapters, idToFile, ids);
}

}  // namespace zevo::convert::epub
