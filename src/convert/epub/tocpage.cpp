// The contents page: a visible, clickable table of contents with the book title and
// its authors as heading, each listed chapter with its titled sub-sections nested
// below it.
#include "convert/epub/package_docs.h"
#include "fb2/templates.h"

namespace zevo::convert::epub {

namespace {

// Reads the Kobo counters (the state offers no getter: one step forward, one back).
content::KoboSpanPos KoboPos(content::WriterState& st) {
    content::KoboSpanPos pos = st.KoboSpanNextSentence();
    --pos.Sentence;
    st.KoboSpanSet(pos.Paragraph, pos.Sentence);
    return pos;
}

std::string TOCTitle(const fb2::Section& s) { return s.Title ? s.Title->AsTOCText("") : std::string(); }

class TOCPageBuilder {
public:
    TOCPageBuilder(Renderer& r, const IDToFileMap& idToFile) : r_(r), c_(r.C()), st_(r.S()), idToFile_(idToFile) {}

    // An item's nested list of the section's titled sub-sections; left out (and no
    // Kobo paragraph used) when there are none.
    void NestedList(xml::Element* li, const fb2::Section& section, const std::string& file) {
        NestedListOf(li, file, [&](auto&& visit) { ForEachSection(section, visit); });
    }
    // The same for the sections directly below a chapter entry.
    void NestedList(xml::Element* li, const ChapterData& ch, const std::string& file) {
        NestedListOf(li, file, [&](auto&& visit) { ForEachSubSection(ch, visit); });
    }
    template <class Each>
    void NestedListOf(xml::Element* li, const std::string& file, Each each) {
        content::KoboSpanPos saved = KoboPos(st_);
        st_.KoboSpanNextParagraph();
        xml::Element* ol = r_.Elem(li, "ol");
        r_.Attr(ol, "class", "toc-list toc-nested");
        ItemsOf(ol, file, each);
        if (!ol->HasChildren()) {
            li->RemoveChild(ol);
            st_.KoboSpanSet(saved.Paragraph, saved.Sentence);
        }
    }

    // The section's titled sub-sections into list. An untitled sub-section lends its
    // titled sub-sections to the titled sibling before it, or to this list.
    void Items(xml::Element* list, const fb2::Section& section, const std::string& file) {
        ItemsOf(list, file, [&](auto&& visit) { ForEachSection(section, visit); });
    }
    void Items(xml::Element* list, const ChapterData& ch, const std::string& file) {
        ItemsOf(list, file, [&](auto&& visit) { ForEachSubSection(ch, visit); });
    }
    template <class Each>
    void ItemsOf(xml::Element* list, const std::string& file, Each each) {
        xml::Element* last = nullptr;
        each([&](const fb2::Section& sub) {
            std::string title = TOCTitle(sub);
            if (!title.empty()) {
                xml::Element* li = r_.Elem(list, "li");
                r_.Attr(li, "class", "toc-item toc-section");
                xml::Element* a = r_.Elem(li, "a");
                r_.Attr(a, "class", "link-toc");
                std::string subFile = file;
                std::string href;
                if (!sub.ID.empty()) {
                    std::string id = r_.IDs().Book(sub.ID);
                    // Only a fragment that a document renders.
                    if (const std::optional<std::string_view> found = idToFile_.Find(id)) {
                        subFile.assign(*found);
                        href = subFile + "#" + id;
                    }
                }
                r_.Attr(a, "href", href.empty() ? subFile : href);
                r_.AppendInlineText(a, title, false);
                last = li;
                NestedList(li, sub, subFile);
            } else if (last != nullptr) {
                IntoItem(last, sub, file);
            } else {
                Items(list, sub, file);
            }
        });
    }

    // Calls visit(sub) for each section of section's flow.
    template <class F>
    static void ForEachSection(const fb2::Section& section, F&& visit) {
        for (const fb2::FlowItem& item : section.Content)
            if (item.Kind == fb2::kFlowSection && item.Section()) visit(*item.Section());
    }

    // The titled sub-sections of an untitled section into item's nested list.
    void IntoItem(xml::Element* li, const fb2::Section& untitled, const std::string& file) {
        bool any = false;
        for (const fb2::FlowItem& item : untitled.Content)
            if (item.Kind == fb2::kFlowSection && item.Section() && !TOCTitle(*item.Section()).empty()) any = true;
        if (!any) return;
        xml::Element* ol = nullptr;
        for (xml::Element& child : li->ChildElements())
            if (child.Local() == "ol") {
                ol = &child;
                break;
            }
        if (ol == nullptr) {
            ol = r_.Elem(li, "ol");
            r_.Attr(ol, "class", "toc-list toc-nested");
        }
        Items(ol, untitled, file);
    }

private:
    Renderer& r_;
    const content::Content& c_;
    content::WriterState& st_;
    const IDToFileMap& idToFile_;
};

}  // namespace

ChapterData GenerateTOCPage(Renderer& r, const std::vector<ChapterData>& chapters, const config::TOCPageConfig& cfg,
                            const IDToFileMap& idToFile) {
    const content::Content& c = r.C();
    content::WriterState& st = r.S();
    const fb2::FictionBook& book = *c.Book;
    XHTMLDocument d = r.CreateXHTMLDocument("Table of Contents");
    auto [id, file] = r.GenerateUniqueID("toc-page");
    std::string saved = std::move(st.CurrentFilename);
    st.CurrentFilename = file;

    xml::Element* div = r.Elem(d.content, "div");
    r.Attr(div, "class", "toc-body");
    r.Attr(div, "id", id);

    st.KoboSpanNextParagraph();
    xml::Element* h1 = r.Elem(div, "h1");
    r.Attr(h1, "class", "toc-title");
    xml::Element* first = r.Elem(h1, "span");
    r.Attr(first, "class", "toc-title-first");
    r.AppendInlineText(first, book.Description.TitleInfo.BookTitle.Value, false);
    if (!cfg.AuthorsTemplate.empty()) {
        auto authors =
            fb2::ExpandTemplateMetainfo(book, "authors_template", cfg.AuthorsTemplate, c.SrcName, c.OutputFormat);
        if (!authors) {
            r.Log().Warn("Unable to prepare list of authors for TOC", {utils::log::Err(authors.error())});
        } else {
            r.Attr(r.Elem(h1, "br"), "class", "toc-title-break");
            xml::Element* next = r.Elem(h1, "span");
            r.Attr(next, "class", "toc-title-next");
            r.AppendInlineText(next, *authors, false);
        }
    }

    st.KoboSpanNextParagraph();
    xml::Element* ol = r.Elem(div, "ol");
    r.Attr(ol, "class", "toc-list");
    TOCPageBuilder builder(r, idToFile);
    auto addLink = [&](const ChapterData& ch, std::string_view title) {
        xml::Element* li = r.Elem(ol, "li");
        r.Attr(li, "class", "toc-item");
        xml::Element* a = r.Elem(li, "a");
        r.Attr(a, "class", "link-toc");
        r.Attr(a, "href", ChapterHref(ch));
        r.AppendInlineText(a, title, false);
        return li;
    };
    for (const ChapterData& ch : chapters) {
        if (ch.IncludeInTOC) {
            xml::Element* li = addLink(ch, ch.Title());
            if (ch.Section || ch.NotesBody) builder.NestedList(li, ch, std::string(ChapterFile(ch.Filename())));
        } else if (ch.Section || ch.NotesBody) {
            builder.Items(ol, ch, std::string(ChapterFile(ch.Filename())));
        }
    }
    // A list holds at least one item: without listed chapters, the start of the text.
    if (!ol->HasChildren()) {
        if (const ChapterData* start = FirstTextChapter(chapters)) {
            std::string_view title = book.Description.TitleInfo.BookTitle.Value;
            addLink(*start, title.empty() ? std::string_view("Start") : title);
        }
    }
    st.CurrentFilename = std::move(saved);

    ChapterData ch;
    ch.SetPlace(file);
    ch.SetTitle("Table of Contents");
    ch.Doc = d.doc;
    ch.IncludeInTOC = false;
    return ch;
}

}  // namespace zevo::convert::epub
