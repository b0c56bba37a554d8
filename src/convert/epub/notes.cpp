// The footnotes document: every footnote body in one file, each note in the shape the
// footnote mode and the format ask for, and the back-links from each note to the
// places that refer to it.
#include <unicode/locid.h>
#include <unicode/stringoptions.h>
#include <unicode/unistr.h>

#include <optional>

#include <fmt/format.h>

#include "common/strings.h"
#include "xml/write.h"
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

// The footnotes document made in written form a few hundred notes at a time: the frame
// (declaration, head, the content element) written once, each notes body's division
// opened once something goes into it, each batch of notes rendered into a tree of its
// own and written out behind the text so far (FreezeInto), and the tree let go.
class Renderer::NotesInPieces {
public:
    NotesInPieces(Renderer& r, const XHTMLDocument& frame, std::string_view file)
        : r_(r), file_(file), doc_(std::make_shared<FrozenDocument>()) {
        doc_->PieceSize = r.textPiece_;
        // The frame's ids come first, as in the tree; its content element is still
        // empty, so it is written as an empty-element tag and opened here instead.
        KeepFirstIDs(frame.doc->Root(), file_, doc_->IDs, seenEmpty_, r_.log_);
        std::string text;
        std::vector<xml::AttrPlace> noAttrs;
        std::vector<xml::NodePlace> at;
        const xml::Node* content = frame.content;
        for (const xml::Node& n : frame.doc->Children())
            xml::WriteNodeMarked(
                text, n, xml::EscapeMode::Entities, [](const xml::Element&, const xml::Attr&) { return false; },
                noAttrs, [content](const xml::Node& x) { return &x == content; }, at);
        const std::size_t end = at.front().end;  // just after "/>"
        doc_->Text.assign(text, 0, end - 2);
        doc_->Text.push_back('>');
        closing_ = fmt::format("</{}>", frame.content->QName());
        closing_.append(text, end);
    }

    // A new division for a notes body; returns the element its content goes into.
    xml::Element* StartBody(std::string_view anchor) {
        NewBatch();
        r_.Attr(container_, "class", "footnote-body");
        r_.Attr(container_, "id", anchor);
        KeepFirstIDs(container_, file_, doc_->IDs, seenEmpty_, r_.log_);
        std::string tag;
        xml::WriteNode(tag, *container_, xml::EscapeMode::Entities);  // "<div .../>"
        open_.assign(tag, 0, tag.size() - 2);
        opened_ = false;
        nodes_ = 0;
        first_ = FrozenDocument::kNone;
        return container_;
    }

    // Writes out what the current tree holds and starts the next; returns the element
    // the body's content goes on into.
    xml::Element* Flush() {
        FrozenDocument& d = *doc_;
        if (container_->HasChildren() && !opened_) {
            divBegin_ = d.Size();
            d.Text.append(open_);
            d.Text.push_back('>');
            contentBegin_ = d.Size();
            opened_ = true;
        }
        for (xml::Node* n = container_->FirstChild(); n != nullptr; n = n->Next()) {
            const std::size_t parents = d.BacklinkParents.size(), at = d.Size();
            FreezeInto(d, *n, file_, seenEmpty_, r_.log_, &r_.rendered_);
            // Whether the body's first node is itself a paragraph of back-links.
            if (nodes_++ == 0 && d.BacklinkParents.size() > parents && d.BacklinkParents[parents].Place.Begin == at)
                first_ = static_cast<std::uint32_t>(parents);
        }
        PackFinal();
        NewBatch();
        return container_;
    }

    // Closes the body's division.
    void EndBody() {
        Flush();
        FrozenDocument& d = *doc_;
        if (!opened_) {
            d.Text.append(open_);
            d.Text.append("/>");
            return;
        }
        d.Text.append("</div>");
        // A paragraph of back-links that is all the division holds leaves it empty when
        // it goes.
        if (nodes_ == 1 && first_ != FrozenDocument::kNone) {
            d.BacklinkParents[first_].Holder = static_cast<std::uint32_t>(d.Holders.size());
            d.Holders.push_back({{divBegin_, d.Size()}, {divBegin_, contentBegin_}});
        }
    }

    // The document is complete; the renderer builds in no tree of it any more.
    void Finish() {
        doc_->Text.append(closing_);
        batch_.reset();
        container_ = nullptr;
        r_.doc_ = nullptr;
    }

    std::shared_ptr<FrozenDocument> Document() const { return doc_; }

private:
    static constexpr std::size_t kPackPiece = 1 << 20;

    // A large document holding nothing that fixing its links could change (no link or
    // back-link recorded, and so no place to fix) is final as far as it goes: its text
    // joins the packed head, a piece at a time. Once anything is recorded, the rest
    // stays text. An error of the packing is kept for the writing of the entry.
    void PackFinal() {
        FrozenDocument& d = *doc_;
        if (!d.Links.empty() || !d.Backlinks.empty() || !d.BacklinkParents.empty() || !d.Holders.empty()) return;
        if (d.Size() < (d.Packed ? kPackPiece : r_.packNotesAbove_)) return;
        if (!d.Packed) d.Packed = std::make_unique<PackedText>();
        d.ForEachPart(0, d.Size(), [&d](std::string_view part) { (void)d.Packed->Write(part); });
        std::string text = std::move(d.Text);
        d.ReleaseText();
        d.Text = std::move(text);
        // A text that grew large goes; the next pieces grow a small one.
        if (d.Text.capacity() > kPackPiece + kPackPiece / 2)
            std::string().swap(d.Text);
        else
            d.Text.clear();
    }

    void NewBatch() {
        batch_ = std::make_shared<xml::Document>();
        container_ = batch_->NewElement("div");
        batch_->AppendChild(container_);
        r_.doc_ = batch_.get();
    }

    Renderer& r_;
    std::string file_;
    std::shared_ptr<FrozenDocument> doc_;
    bool seenEmpty_ = false;
    std::string closing_;
    std::shared_ptr<xml::Document> batch_;
    xml::Element* container_ = nullptr;
    std::string open_;  // the division's start tag without its ">"
    bool opened_ = false;
    std::size_t divBegin_ = 0, contentBegin_ = 0;
    std::size_t nodes_ = 0;  // nodes of the body written so far
    std::uint32_t first_ = FrozenDocument::kNone;
};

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

    // With freezing on, the document is made in written form a few hundred notes at a
    // time: each batch is rendered into a small tree of its own, written out behind the
    // text so far and let go, so a book of very many notes never holds their trees.
    // Rendering keeps its order, so the state advances exactly as for one tree.
    std::optional<NotesInPieces> pieces;
    if (freeze_) pieces.emplace(*this, d, file);

    const bool floating = common::IsFloat(c_.FootnotesMode);
    const std::string& lang = c_.Book->Description.TitleInfo.Lang.String();
    for (std::size_t k = 0; k < bodies.size(); ++k) {
        const fb2::Body& body = *bodies[k];
        auto [anchor, unused] = GenerateUniqueID(SanitizeName(fmt::format("{}{:05d}", body.Name, k)));
        (void)unused;
        std::string title = body.AsTitleText(TitleCaseWords(body.Name, lang));

        xml::Element* div = pieces ? pieces->StartBody(anchor) : Elem(d.content, "div");
        if (!pieces) {
            Attr(div, "class", "footnote-body");
            Attr(div, "id", anchor);
        }
        if (body.Title) {
            ++noSplit_;
            AppendBodyIntroContent(div, body, 1);
            --noSplit_;
        }
        std::size_t inBatch = 0;
        for (const fb2::Section& note : body.Sections) {
            if (Interrupted()) break;
            if (floating && epub3_)
                AppendFloatFootnoteSectionContentEpub3(div, note);
            else if (floating)
                AppendFloatFootnoteSectionContentEpub2(div, note);
            else
                AppendFootnoteSectionContent(div, note);
            if (pieces && ++inBatch == kNotesPerPiece) {
                div = pieces->Flush();
                inBatch = 0;
            }
        }
        if (pieces) pieces->EndBody();

        ChapterData ch;
        ch.SetPlace(file, anchor);
        ch.SetTitle(title);
        if (k == 0) {
            if (pieces) {
                ch.Frozen = pieces->Document();
                ch.FootnoteBodies = true;
            } else {
                ch.Doc = d.doc;
            }
        }
        // The contents list the notes below the body's entry (not in the floating modes).
        if (!floating && !body.Sections.empty()) ch.NotesBody = &body;
        ch.IncludeInTOC = true;
        out.push_back(std::move(ch));
    }
    if (pieces) pieces->Finish();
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
    if (kind == fb2::kFlowParagraph && item.Paragraph()) {
        xml::Element* s = Elem(p, "span");
        IDAttr(s, item.Paragraph()->ID);
        if (!item.Paragraph()->Style.empty()) Attr(s, "class", item.Paragraph()->Style);
        AppendParagraphInline(s, *item.Paragraph());
        Elem(p, "br");
    } else if (kind == fb2::kFlowSubtitle && item.Subtitle()) {
        xml::Element* s = Elem(p, "span");
        IDAttr(s, item.Subtitle()->ID);
        Attr(s, "class", "subtitle");
        AppendParagraphInline(s, *item.Subtitle());
        Elem(p, "br");
    } else if (kind == fb2::kFlowCite && item.Cite()) {
        AppendPlainText(span(item.Cite()->ID, "cite"), item.Cite()->AsPlainText());
        Elem(p, "br");
    } else if (kind == fb2::kFlowPoem && item.Poem()) {
        AppendPlainText(span(item.Poem()->ID, "poem"), item.Poem()->AsPlainText());
        Elem(p, "br");
    } else if (kind == fb2::kFlowTable && item.Table()) {
        AppendPlainText(span(item.Table()->ID, ""), item.Table()->AsPlainText());
        Elem(p, "br");
    } else if (kind == fb2::kFlowImage && item.Image()) {
        AppendImg(p, item.Image()->Href, item.Image()->Alt, "image-inline", &item.Image()->Title, item.Image()->ID);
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
        Attr(a, "href", fmt::format("{}#{}", ref.Filename(), ids_.Generated(ref.RefID)));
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
