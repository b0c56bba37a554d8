// The footnotes document: every footnote body in one file, each note in the shape the
// footnote mode and the format ask for, and the back-links from each note to the
// places that refer to it.
#include <unicode/locid.h>
#include <unicode/stringoptions.h>
#include <unicode/unistr.h>

#include <fmt/format.h>

#include "common/strings.h"
#include "convert/epub/render.h"

namespace zevo::convert::epub {

namespace {

// The first letter of each word in title case by the rules of the language, the other
// letters unchanged.
std::string TitleCaseWords(std::string_view s, std::string_view lang) {
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
    icu::Locale locale(std::string(lang).c_str());
    u.toTitle(nullptr, locale, U_TITLECASE_NO_LOWERCASE);
    std::string out;
    u.toUTF8String(out);
    return out;
}

// Adds cls to the class list of e; the attribute is written anew and so stands last.
void AppendClass(xml::Document& doc, xml::Element* e, std::string_view cls) {
    std::string list;
    if (const xml::Attr* a = e->FindAttr("", "class"); a != nullptr && !a->value.empty())
        list = std::string(a->value) + " ";
    list += cls;
    e->RemoveAttr("", "class");
    doc.SetAttr(e, "class", list);
}

void ClassifyParagraphs(xml::Document& doc, xml::Element* e) {
    for (xml::Element& child : e->ChildElements()) {
        if (child.QName() == "p")
            AppendClass(doc, &child, "footnote");
        else if (child.QName() == "div")
            ClassifyParagraphs(doc, &child);
    }
}

}  // namespace

// The paragraphs of a floating EPUB 3 note: those that are children of the aside or
// of divs reached from it through divs only.
void CollectAndClassifyFootnoteParagraphs(xml::Document& doc, xml::Element* aside) { ClassifyParagraphs(doc, aside); }

// The visible lines of a floating EPUB 2 note: an img, or a span that is not a Kobo
// span, is visible; a br ends a line when something visible came after the last one.
int CountFootnoteMethod2VisibleElements(const xml::Element* p) {
    int lines = 0;
    bool pending = false;
    for (const xml::Element& e : p->ChildElements()) {
        std::string_view name = e.QName();
        if (name == "img") {
            pending = true;
        } else if (name == "span") {
            const xml::Attr* cls = e.FindAttr("", "class");
            if (cls == nullptr || cls->value != "koboSpan") pending = true;
        } else if (name == "br" && pending) {
            ++lines;
            pending = false;
        }
    }
    return lines + (pending ? 1 : 0);
}

// The element of a floating EPUB 2 note that takes the more-paragraphs marker (its
// first visible element, when that is a span), and whether the note shows more than
// one line.
std::pair<xml::Element*, bool> FootnoteMethod2MarkerTarget(xml::Element* p) {
    bool several = CountFootnoteMethod2VisibleElements(p) >= 2;
    for (xml::Element& e : p->ChildElements()) {
        std::string_view name = e.QName();
        if (name == "img") return {nullptr, several};
        if (name == "span") {
            const xml::Attr* cls = e.FindAttr("", "class");
            if (cls != nullptr && cls->value == "koboSpan") continue;
            return {&e, several};
        }
    }
    return {nullptr, several};
}

std::vector<ChapterData> Renderer::ProcessFootnoteBodies(const std::vector<const fb2::Body*>& bodies) {
    std::vector<ChapterData> out;
    if (bodies.empty()) return out;
    auto [fileID, file] = GenerateUniqueID("footnotes");
    (void)fileID;
    std::string docTitle = bodies.front()->AsTitleText("Footnotes");

    XHTMLDocument d = CreateXHTMLDocument(docTitle);
    st_.CurrentFilename = file;
    st_.CurrentChapterTitle = docTitle;
    st_.CurrentSectionTitle = docTitle;
    if (c_.PageSize != 0) st_.ForceNewPage(file);

    // References inside the notes are registered before any note is written, so a
    // note lists references made from notes that come later in the document.
    std::function<void()> restore =
        st_.UseFootnoteBackLinkReplay(st_.PreRegisterFootnoteBackLinksInBodies(std::span(bodies)));
    struct Restore {
        std::function<void()>& f;
        ~Restore() {
            if (f) f();
        }
    } restoreOnExit{restore};

    const bool floating = common::IsFloat(c_.FootnotesMode);
    const std::string& lang = c_.Book->Description.TitleInfo.Lang.String();
    for (std::size_t k = 0; k < bodies.size(); ++k) {
        const fb2::Body& body = *bodies[k];
        auto [anchor, unused] = GenerateUniqueID(SanitizeName(fmt::format("{}{:05d}", body.Name, k)));
        (void)unused;
        std::string title = body.AsTitleText(TitleCaseWords(body.Name, lang));

        xml::Element* div = Elem(d.content, "div");
        Attr(div, "class", "footnote-body");
        Attr(div, "id", anchor);
        if (body.Title) {
            ++noSplit_;
            AppendBodyIntroContent(div, body, 1);
            --noSplit_;
        }
        for (const fb2::Section& note : body.Sections) {
            if (Interrupted()) break;
            if (floating && epub3_)
                AppendFloatFootnoteSectionContentEpub3(div, note);
            else if (floating)
                AppendFloatFootnoteSectionContentEpub2(div, note);
            else
                AppendFootnoteSectionContent(div, note);
        }

        ChapterData ch;
        ch.ID = anchor;
        ch.Filename = file;
        ch.Title = std::move(title);
        if (k == 0) ch.Doc = d.doc;
        if (!floating && !body.Sections.empty()) {
            auto made = std::make_shared<fb2::Section>();
            made->Title = body.Title;
            for (std::size_t i = 0; i < body.Sections.size(); ++i) {
                fb2::FlowItem item;
                item.Kind = std::string(fb2::kFlowSection);
                item.Section = body.Sections.Shared(i);
                made->Content.push_back(std::move(item));
            }
            ch.Section = std::move(made);
        }
        ch.AnchorID = std::move(anchor);
        ch.IncludeInTOC = true;
        out.push_back(std::move(ch));
    }
    return out;
}

void Renderer::AppendFootnoteSectionContent(xml::Element* parent, const fb2::Section& note) {
    xml::Element* div = Elem(parent, "div");
    Attr(div, "class", "footnote");
    IDAttr(div, note.ID);
    LangAttr(div, note.Lang);
    ++noSplit_;
    if (note.Title) AppendTitleAsDiv(div, *note.Title, "footnote-title");
    AppendEpigraphs(div, note.Epigraphs, 1);
    if (note.Image) AppendImageElement(div, *note.Image);
    if (note.Annotation) {
        xml::Element* ann = Elem(div, "div");
        Attr(ann, "class", "annotation");
        AppendFlowItems(ann, note.Annotation->Items, 1, 1, "annotation");
    }
    AppendFlowItems(div, note.Content, 1, 1, "section");
    --noSplit_;
    xml::Element* p = Elem(div, "p");
    if (!AppendEPUBFootnoteBacklinks(p, note.ID, {.LeadingSeparator = false, .EPUB3Role = epub3_})) div->RemoveChild(p);
}

void Renderer::AppendFloatFootnoteSectionContentEpub3(xml::Element* parent, const fb2::Section& note) {
    if (note.Title) AppendTitleAsDiv(parent, *note.Title, "footnote-title");
    xml::Element* aside = Elem(parent, "aside");
    Attr(aside, "epub:type", "footnote");
    IDAttr(aside, note.ID);
    LangAttr(aside, note.Lang);
    ++noSplit_;
    AppendEpigraphs(aside, note.Epigraphs, 1);
    if (note.Image) AppendImageElement(aside, *note.Image);
    if (note.Annotation) {
        xml::Element* ann = Elem(aside, "div");
        Attr(ann, "class", "annotation");
        AppendFlowItems(ann, note.Annotation->Items, 1, 1, "annotation");
    }
    AppendFlowItems(aside, note.Content, 1, 1, "section");
    --noSplit_;
    CollectAndClassifyFootnoteParagraphs(*doc_, aside);

    if (fb2::CountFootnoteVisibleElements(&note) >= 2 && !c_.MoreParaStr.empty()) {
        for (xml::Element& child : aside->ChildElements()) {
            std::string_view name = child.QName();
            if (name != "p" && name != "div" && name != "img" && name != "table" && name != "blockquote") continue;
            xml::Element* target = name == "p" ? &child : aside;
            xml::Element* more = doc_->NewElement("span");
            Attr(more, "class", "footnote-more");
            target->InsertBefore(more, target->FirstChild());
            AppendPlainText(more, c_.MoreParaStr);
            break;
        }
    }

    xml::Element* p = Elem(parent, "p");
    if (!AppendEPUBFootnoteBacklinks(p, note.ID, {.LeadingSeparator = false, .EPUB3Role = true}))
        parent->RemoveChild(p);
}

void Renderer::AppendFloatNoteItem(xml::Element* p, const fb2::FlowItem& item) {
    const std::string_view kind = item.Kind;
    auto span = [&](std::string_view id, std::string_view cls) {
        xml::Element* s = Elem(p, "span");
        if (!cls.empty()) Attr(s, "class", cls);
        IDAttr(s, id);
        return s;
    };
    if (kind == fb2::kFlowParagraph && item.Paragraph) {
        xml::Element* s = Elem(p, "span");
        IDAttr(s, item.Paragraph->ID);
        if (!item.Paragraph->Style.empty()) Attr(s, "class", item.Paragraph->Style);
        AppendParagraphInline(s, *item.Paragraph);
        Elem(p, "br");
    } else if (kind == fb2::kFlowSubtitle && item.Subtitle) {
        xml::Element* s = Elem(p, "span");
        IDAttr(s, item.Subtitle->ID);
        Attr(s, "class", "subtitle");
        AppendParagraphInline(s, *item.Subtitle);
        Elem(p, "br");
    } else if (kind == fb2::kFlowCite && item.Cite) {
        AppendPlainText(span(item.Cite->ID, "cite"), item.Cite->AsPlainText());
        Elem(p, "br");
    } else if (kind == fb2::kFlowPoem && item.Poem) {
        AppendPlainText(span(item.Poem->ID, "poem"), item.Poem->AsPlainText());
        Elem(p, "br");
    } else if (kind == fb2::kFlowTable && item.Table) {
        AppendPlainText(span(item.Table->ID, ""), item.Table->AsPlainText());
        Elem(p, "br");
    } else if (kind == fb2::kFlowImage && item.Image) {
        AppendImg(p, item.Image->Href, item.Image->Alt, "image-inline", &item.Image->Title, item.Image->ID);
    } else if (kind == fb2::kFlowEmptyLine) {
        Elem(p, "br");
    }
}

void Renderer::AppendFloatFootnoteSectionContentEpub2(xml::Element* parent, const fb2::Section& note) {
    st_.KoboSpanNextParagraph();
    xml::Element* p = Elem(parent, "p");
    Attr(p, "class", "footnote");
    IDAttr(p, note.ID);
    LangAttr(p, note.Lang);
    for (const fb2::FlowItem& item : note.Content) AppendFloatNoteItem(p, item);

    auto [target, several] = FootnoteMethod2MarkerTarget(p);
    if (several && target != nullptr && !c_.MoreParaStr.empty()) {
        xml::Element* more = doc_->NewElement("span");
        Attr(more, "class", "footnote-more");
        target->InsertBefore(more, target->FirstChild());
        AppendPlainText(more, c_.MoreParaStr);
    }
    AppendEPUBFootnoteBacklinks(p, note.ID, {.LeadingSeparator = p->HasChildren(), .EPUB3Role = false});
}

bool Renderer::AppendEPUBFootnoteBacklinks(xml::Element* parent, std::string_view noteID,
                                           const FootnoteBacklinkOptions& opts) {
    if (common::TrimSpace(noteID).empty()) return false;
    auto it = st_.BackLinkIndex.find(noteID);
    if (it == st_.BackLinkIndex.end() || it->second.empty()) return false;
    if (opts.LeadingSeparator) Text(parent, kNoBreakSpace);
    bool first = true;
    for (const content::BackLinkRef& ref : it->second) {
        std::string text = st_.BacklinkText(ref);
        if (!first) Text(parent, kNoBreakSpace);
        first = false;
        xml::Element* a = Elem(parent, "a");
        Attr(a, "href", fmt::format("{}#{}", ref.Filename, ids_.Generated(ref.RefID)));
        Attr(a, "class", "link-backlink");
        if (opts.EPUB3Role) {
            Attr(a, "epub:type", "backlink");
            Attr(a, "role", "doc-backlink");
        }
        AppendPlainText(kobo_ ? KoboSpan(a) : a, text);
    }
    return true;
}

}  // namespace zevo::convert::epub
