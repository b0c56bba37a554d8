// Chapter documents: where one XHTML file ends and the next begins, the document
// skeleton, body introductions, sections with their titles, vignettes and epigraphs,
// and the collection of the ids every document renders.
#include <algorithm>
#include <limits>
#include <stdexcept>
#include <optional>
#include <unordered_set>

#include <fmt/format.h>

#include "common/formats.h"
#include "convert/epub/package_docs.h"
#include "convert/epub/render.h"
#include "xml/write.h"

namespace zevo::convert::epub {

namespace {

// Restores a text of the Content when the scope ends.
class RestoreText {
public:
    explicit RestoreText(std::string& ref) : ref_(ref), saved_(ref) {}
    ~RestoreText() { ref_ = std::move(saved_); }
    RestoreText(const RestoreText&) = delete;
    RestoreText& operator=(const RestoreText&) = delete;

private:
    std::string& ref_;
    std::string saved_;
};

std::string BodyClass(const fb2::Body& body) { return body.Main() ? "main-body" : "other-body"; }

// Adds the ids of one chapter behind those already in out.
void AddChapterIDs(IDToFileMap& out, const ChapterData& ch, const utils::log::Logger& log);

}  // namespace

Renderer::Renderer(const content::Content& c, content::WriterState& st, const config::DocumentConfig& cfg,
                   utils::log::Logger log)
    : c_(c),
      st_(st),
      cfg_(cfg),
      log_(std::move(log)),
      ids_(&c.IDsIndex),
      kobo_(common::Traits(c.OutputFormat).Kobo),
      epub3_(common::Traits(c.OutputFormat).EPUB3) {}

XHTMLDocument Renderer::CreateXHTMLDocument(std::string_view title) {
    st_.KoboSpanSet(0, 0);
    auto doc = std::make_shared<xml::Document>();
    doc_ = doc.get();
    doc->AppendChild(doc->NewProcInst("xml", R"(version="1.0" encoding="UTF-8")"));
    doc->AppendChild(doc->NewDirective(epub3_ ? std::string_view("DOCTYPE html") : kXHTML11Doctype));
    xml::Element* html = doc->NewElement("html");
    doc->AppendChild(html);
    Attr(html, "xmlns", kXHTMLNamespace);
    Attr(html, "xmlns:epub", kOPSNamespace);
    xml::Element* head = Elem(html, "head");
    xml::Element* link = Elem(head, "link");
    Attr(link, "rel", "stylesheet");
    Attr(link, "type", "text/css");
    Attr(link, "href", "stylesheet.css");
    Text(Elem(head, "title"), title.empty() ? std::string_view("Untitled") : title);
    xml::Element* body = Elem(html, "body");
    xml::Element* root = body;
    if (kobo_) {
        xml::Element* columns = Elem(body, "div");
        Attr(columns, "id", "book-columns");
        root = Elem(columns, "div");
        Attr(root, "id", "book-inner");
    }
    return {std::move(doc), root};
}

std::pair<std::string, std::string> Renderer::GenerateUniqueID(std::string_view base) {
    std::string id(base);
    for (int n = 1; ids_.Taken(id); ++n) id = fmt::format("{}-{}", base, n);
    std::string file = id + ".xhtml";
    return {std::move(id), std::move(file)};
}

// A section document made in written form a few hundred flow items at a time: the
// document around its flow root (head, skeleton, the root's start tag) written once the
// root is made, the items rendered into a small tree of their own below the root and
// written out behind the text so far (FreezeInto) once there are enough of them, their
// tree let go, and the rest with the root's end tag and the skeleton's written when the
// document is finished. Rendering keeps its order, so the state advances as for one
// tree, and the text comes out as FreezeChapter writes the whole tree.
class Renderer::ChapterInPieces {
public:
    ChapterInPieces(Renderer& r, xml::Document& chapter, xml::Element* root)
        : r_(r), root_(root), file_(r.st_.CurrentFilename), doc_(std::make_shared<FrozenDocument>()) {
        notes_ = HoldsFootnoteBodies(chapter);
        doc_->PieceSize = r.textPiece_;
        // The ids around the root and its own come first, as in the tree; the root is
        // still empty, so it is written as an empty-element tag and opened here instead.
        KeepFirstIDs(chapter.Root(), file_, doc_->IDs, seenEmpty_, r_.log_);
        std::string text;
        std::vector<xml::AttrPlace> noAttrs;
        std::vector<xml::NodePlace> at;
        for (const xml::Node& n : chapter.Children())
            xml::WriteNodeMarked(
                text, n, xml::EscapeMode::Entities, [](const xml::Element&, const xml::Attr&) { return false; },
                noAttrs, [root](const xml::Node& x) { return &x == root; }, at);
        const std::size_t end = at.front().end;  // just after "/>"
        doc_->Text.assign(text, 0, end - 2);
        doc_->Text.push_back('>');
        closing_ = fmt::format("</{}>", root->QName());
        closing_.append(text, end);
        NewBatch();
    }

    // A flow item went into the root: once there are enough, they are written out.
    void ItemDone() {
        if (++items_ < kItemsPerPiece) return;
        Flush();
        NewBatch();
    }

    // The document is complete: its written form goes into ch, its tree is let go.
    void Finish(ChapterData& ch) {
        Flush();
        doc_->Text.append(closing_);
        doc_->Text.shrink_to_fit();
        ch.FootnoteBodies = notes_;
        ch.Frozen = std::move(doc_);
        if (r_.doc_ == batch_.get()) r_.doc_ = nullptr;
        ch.Doc.reset();
        batch_.reset();
    }

private:
    void NewBatch() {
        batch_ = std::make_shared<xml::Document>();
        r_.doc_ = batch_.get();
        items_ = 0;
    }

    // Writes out what the root holds and takes it out of the tree.
    void Flush() {
        FrozenDocument& d = *doc_;
        for (xml::Node* n = root_->FirstChild(); n != nullptr;) {
            FreezeInto(d, *n, file_, seenEmpty_, r_.log_);
            xml::Node* next = n->Next();
            root_->RemoveChild(n);
            n = next;
        }
    }

    Renderer& r_;
    xml::Element* root_;
    std::string file_;
    std::shared_ptr<FrozenDocument> doc_;
    bool seenEmpty_ = false;
    bool notes_ = false;
    std::string closing_;
    std::shared_ptr<xml::Document> batch_;  // the items since the last piece
    std::size_t items_ = 0;
};

Renderer::~Renderer() = default;

void Renderer::StartFlow(xml::Element* root, const fb2::Section& section) {
    flowRoot_ = root;
    flowPieces_ = nullptr;
    if (!freeze_ || section.Content.size() < 2 * kItemsPerPiece) return;
    xml::Document* chapter = doc_;
    auto pieces = std::make_unique<ChapterInPieces>(*this, *chapter, root);
    flowPieces_ = pieces.get();
    pieces_[chapter] = std::move(pieces);
}

void Renderer::FlowItemDone(xml::Element* parent) {
    if (flowPieces_ != nullptr && parent == flowRoot_) flowPieces_->ItemDone();
}

bool Renderer::FreezePieces(ChapterData& ch) {
    if (!ch.Doc) return false;
    auto it = pieces_.find(ch.Doc.get());
    if (it == pieces_.end()) return false;
    if (flowPieces_ == it->second.get()) flowPieces_ = nullptr;
    it->second->Finish(ch);
    pieces_.erase(it);
    return true;
}

common::Result<std::pair<std::vector<ChapterData>, IDToFileMap>> Renderer::ConvertToXHTML(const common::Context& ctx) {
    if (ctx.Canceled()) return common::Fail(ctx.Err().error());
    ctx_ = &ctx;
    rendered_ = IDToFileMap();
    struct Forget {
        const common::Context*& ctx;
        ~Forget() { ctx = nullptr; }
    } forget{ctx_};
    const bool withoutTitle = cfg_.TOCPage.ChaptersWithoutTitle;

    std::vector<ChapterData> chapters;
    {
        // A chapter for each body title, top-level section and notes body, and room for
        // the generated pages put in front later: sized once, since a book of very many
        // chapters would otherwise hold the list twice over while it doubles. (Sections
        // that start files of their own below the top still grow it.)
        std::size_t expected = 2;
        for (const fb2::Body& body : c_.Book->Bodies)
            expected += body.Footnotes() ? 1 : (body.Title ? 1 : 0) + body.Sections.size();
        chapters.reserve(expected);
        // Each chapter file renders an id or more (the section's own, at the least),
        // and its name ("index00001.xhtml") is kept once for them.
        if (freeze_) rendered_.Reserve(expected, expected, expected * 16);
    }
    std::vector<const fb2::Body*> footnoteBodies;
    int number = 0;

    // Finished documents: every one before the current document and the one the flow
    // root is in (later flow items may still go there).
    std::size_t unfrozen = 0;
    // Chapters before this one went into the package (or have no document); from the
    // first that cannot, the rest wait for the links to be fixed.
    bool writing = static_cast<bool>(write_);
    std::optional<common::Error> writeErr;
    auto freezeFinished = [&](bool all) {
        if (!freeze_) return;
        const xml::Element* flowTop = flowRoot_;
        while (flowTop != nullptr && flowTop->Parent() != nullptr) flowTop = flowTop->Parent();
        for (; unfrozen < chapters.size(); ++unfrozen) {
            ChapterData& ch = chapters[unfrozen];
            if (!all && ch.Doc && (ch.Doc.get() == doc_ || (flowTop != nullptr && ch.Doc->Root() == flowTop)))
                break;
            const bool document = ch.Doc != nullptr;
            const bool frozen = FreezePieces(ch) || FreezeChapter(ch, log_);
            // The ids go into the map as the chapters are finished, in reading order,
            // so a frozen chapter keeps no list of its own and the footnotes document
            // can tell a back-link whose reference is written already.
            AddChapterIDs(rendered_, ch, log_);
            if (ch.Frozen) ch.Frozen->IDs.Release();
            if (!writing || !document) continue;
            if (!frozen || !ch.Frozen->Links.empty()) {
                writing = false;
                continue;
            }
            if (auto s = write_(ch); !s) {
                writing = false;
                writeErr = s.error();
                interrupted_ = true;
                continue;
            }
            ch.Frozen.reset();
            ch.Written = true;
        }
    };

    // Starts the next file: its id and name, the titles the back-links record, and a
    // page of its own.
    auto startFile = [&](std::string_view title) {
        freezeFinished(false);
        ++number;
        auto [id, file] = GenerateUniqueID(fmt::format("index{:05d}", number));
        st_.CurrentFilename = file;
        st_.CurrentChapterTitle = std::string(title);
        st_.CurrentSectionTitle = std::string(title);
        if (c_.PageSize != 0) st_.ForceNewPage(file);
        return std::pair{std::move(id), std::move(file)};
    };

    // A section that starts a file of its own, then, depth first, what travels with it:
    // the splits its own rendering met, and the items that followed it in the flows
    // that held it. The sections among those get files of their own; other items (a
    // section mixing sections and other content) are written at the end of the file
    // that is current when they come, which keeps them in reading order.
    auto renderSplit = [&](auto& self, const fb2::Body& body, SplitResult entry) -> void {
        if (interrupted_ || !ctx.Check("epub.chapter")) {
            interrupted_ = true;
            return;
        }
        std::string title = entry.section->AsTitleText("");
        auto [id, file] = startFile(title);
        auto [doc, more] = RenderSplitSection(body, *entry.section, entry.depth, entry.titleDepth);
        ChapterData ch;
        ch.SetPlace(file);
        ch.SetTitle(title);
        ch.Doc = std::move(doc);
        chapters.push_back(std::move(ch));
        for (SplitResult& split : more) self(self, body, std::move(split));
        for (const auto& item : entry.remaining) {
            if (item->Kind == fb2::kFlowSection) {
                if (item->Section()) self(self, body, SplitResult{item->Section(), entry.depth, entry.titleDepth, {}});
            } else {
                AppendBlock(flowRoot_, *item, entry.depth - 1, "section");
            }
        }
    };

    for (const fb2::Body& body : c_.Book->Bodies) {
        if (body.Footnotes()) {
            footnoteBodies.push_back(&body);
            continue;
        }
        st_.PageTrackingEnabled = c_.PageSize > 0;
        if (body.Title) {
            std::string title = body.Title->AsTOCText("Untitled");
            auto [id, file] = startFile(title);
            ChapterData ch;
            ch.Doc = BodyIntroToXHTML(body, title, id);
            ch.SetPlace(file);
            ch.SetTitle(title);
            ch.IncludeInTOC = true;
            chapters.push_back(std::move(ch));
        }
        for (std::size_t si = 0; si < body.Sections.size(); ++si) {
            if (auto s = ctx.Check("epub.chapter"); !s || interrupted_)
                return common::Fail(writeErr ? *writeErr : common::ErrCanceled());
            const fb2::Section& section = body.Sections[si];
            std::string title = section.AsTitleText("");
            bool listed = section.HasTitle();
            if (!listed && withoutTitle) {
                title = "[No Title]";
                listed = true;
            }
            auto [id, file] = startFile(title);
            auto [doc, splits] = BodyToXHTML(body, section, title);
            ChapterData ch;
            ch.SetPlace(file);
            ch.SetTitle(title);
            ch.Doc = std::move(doc);
            ch.Section = &section;
            ch.IncludeInTOC = listed;
            chapters.push_back(std::move(ch));

            for (SplitResult& split : splits) renderSplit(renderSplit, body, std::move(split));
        }
    }

    if (!footnoteBodies.empty()) {
        st_.PageTrackingEnabled = c_.PageSize > 0;
        if (auto s = ctx.Check("epub.chapter"); !s || interrupted_)
                return common::Fail(writeErr ? *writeErr : common::ErrCanceled());
        // The notes go into documents of their own: the text's are finished, and let go
        // of their trees before the notes' are built.
        freezeFinished(true);
        flowRoot_ = nullptr;
        flowPieces_ = nullptr;
        std::vector<ChapterData> notes = ProcessFootnoteBodies(footnoteBodies);
        chapters.insert(chapters.end(), std::make_move_iterator(notes.begin()), std::make_move_iterator(notes.end()));
    }

    if (writeErr) return common::Fail(*writeErr);
    if (interrupted_) return common::Fail(common::ErrCanceled());
    freezeFinished(true);  // nothing goes into any of them any more
    if (writeErr) return common::Fail(*writeErr);
    IDToFileMap ids = freeze_ ? std::exchange(rendered_, IDToFileMap()) : CollectRenderedIDs(chapters, log_);
    return std::pair{std::move(chapters), std::move(ids)};
}

std::shared_ptr<xml::Document> Renderer::BodyIntroToXHTML(const fb2::Body& body, std::string_view title,
                                                          std::string_view chapterID) {
    XHTMLDocument d = CreateXHTMLDocument(title);
    xml::Element* div = Elem(d.content, "div");
    Attr(div, "class", BodyClass(body));
    Attr(div, "id", chapterID);
    AppendBodyIntroContent(div, body, 1);
    return d.doc;
}

std::pair<std::shared_ptr<xml::Document>, SplitResults> Renderer::BodyToXHTML(const fb2::Body& body,
                                                                              const fb2::Section& section,
                                                                              std::string_view title) {
    XHTMLDocument d = CreateXHTMLDocument(title);
    xml::Element* div = Elem(d.content, "div");
    Attr(div, "class", BodyClass(body));
    IDAttr(div, section.ID);
    StartFlow(div, section);
    SplitResults splits = AppendSectionContent(div, section, 1, 1);
    return {d.doc, std::move(splits)};
}

std::pair<std::shared_ptr<xml::Document>, SplitResults> Renderer::RenderSplitSection(const fb2::Body& body,
                                                                                     const fb2::Section& section,
                                                                                     int depth, int titleDepth) {
    XHTMLDocument d = CreateXHTMLDocument(section.AsTitleText(""));
    xml::Element* div = Elem(d.content, "div");
    Attr(div, "class", BodyClass(body));
    IDAttr(div, section.ID);
    StartFlow(div, section);
    SplitResults splits = AppendSectionContent(div, section, depth, titleDepth);
    return {d.doc, std::move(splits)};
}

void Renderer::AppendBodyIntroContent(xml::Element* parent, const fb2::Body& body, int depth) {
    if (body.Image) AppendImageElement(parent, *body.Image);
    if (body.Title) {
        xml::Element* wrap = Elem(parent, "div");
        Attr(wrap, "class", "body-title");
        if (body.Main()) AppendVignetteImage(wrap, common::VignettePosBookTitleTop());
        AppendTitleAsHeading(wrap, *body.Title, depth, "body-title-header");
        if (body.Main()) AppendVignetteImage(wrap, common::VignettePosBookTitleBottom());
    }
    AppendEpigraphs(parent, body.Epigraphs, depth);
}

SplitResults Renderer::AppendSectionContent(xml::Element* parent, const fb2::Section& section, int depth,
                                            int titleDepth) {
    RestoreText restore(st_.CurrentSectionTitle);
    st_.CurrentSectionTitle = section.AsTitleText("");

    if (section.Title) {
        xml::Element* wrap = Elem(parent, "div");
        if (titleDepth == 1) {
            Attr(wrap, "class", "chapter-title");
            AppendVignetteImage(wrap, common::VignettePosChapterTitleTop());
            AppendTitleAsHeading(wrap, *section.Title, titleDepth, "chapter-title-header");
            AppendVignetteImage(wrap, common::VignettePosChapterTitleBottom());
        } else {
            Attr(wrap, "class", fmt::format("section-title section-title-h{}", std::min(titleDepth, 6)));
            AppendVignetteImage(wrap, common::VignettePosSectionTitleTop());
            AppendTitleAsHeading(wrap, *section.Title, titleDepth, "section-title-header");
            AppendVignetteImage(wrap, common::VignettePosSectionTitleBottom());
        }
    }
    AppendEpigraphs(parent, section.Epigraphs, depth);
    if (section.Image) AppendImageElement(parent, *section.Image);

    const int childTitleDepth = section.HasTitle() ? titleDepth + 1 : titleDepth;
    if (section.Annotation) {
        xml::Element* ann = Elem(parent, "div");
        Attr(ann, "class", "annotation");
        AppendFlowItemsInPlace(ann, section.Annotation->Items, depth, childTitleDepth, "annotation");
    }
    SplitResults splits = AppendFlowItems(parent, section.Content, depth, childTitleDepth, "section");
    if (!splits.empty()) return splits;
    if (section.Title)
        AppendVignetteImage(parent,
                            titleDepth == 1 ? common::VignettePosChapterEnd() : common::VignettePosSectionEnd());
    return {};
}

void Renderer::AppendTitleAsHeading(xml::Element* parent, const fb2::Title& title, int depth, std::string_view prefix) {
    st_.KoboSpanNextParagraph();
    xml::Element* h = Elem(parent, fmt::format("h{}", std::clamp(depth, 1, 6)));
    Attr(h, "class", prefix);
    bool firstItem = true, firstPara = true, emptyBefore = false;
    for (const fb2::TitleItem& item : title.Items) {
        if (item.Paragraph) {
            if (!firstItem && !emptyBefore) Attr(Elem(h, "br"), "class", fmt::format("{}-break", prefix));
            xml::Element* span = Elem(h, "span");
            IDAttr(span, item.Paragraph->ID);
            std::string cls = fmt::format("{}-{}", prefix, firstPara ? "first" : "next");
            if (!item.Paragraph->Style.empty()) cls += " " + item.Paragraph->Style;
            Attr(span, "class", cls);
            AppendParagraphInline(span, *item.Paragraph);
            firstPara = false;
            emptyBefore = false;
        } else if (item.EmptyLine) {
            Attr(Elem(h, "br"), "class", fmt::format("{}-emptyline", prefix));
            emptyBefore = true;
        }
        firstItem = false;
    }
}

void Renderer::AppendTitleAsDiv(xml::Element* parent, const fb2::Title& title, std::string_view prefix) {
    xml::Element* div = Elem(parent, "div");
    Attr(div, "class", prefix);
    bool first = true;
    for (const fb2::TitleItem& item : title.Items) {
        if (item.Paragraph) {
            st_.KoboSpanNextParagraph();
            xml::Element* p = Elem(div, "p");
            IDAttr(p, item.Paragraph->ID);
            std::string cls = fmt::format("{}-{}", prefix, first ? "first" : "next");
            if (!item.Paragraph->Style.empty()) cls += " " + item.Paragraph->Style;
            Attr(p, "class", cls);
            AppendParagraphInline(p, *item.Paragraph);
            first = false;
        } else if (item.EmptyLine) {
            Elem(div, "br");
        }
    }
}

void Renderer::AppendEpigraphs(xml::Element* parent, const fb2::List<fb2::Epigraph>& epigraphs, int depth) {
    for (const fb2::Epigraph& ep : epigraphs) {
        xml::Element* div = Elem(parent, "div");
        Attr(div, "class", "epigraph");
        AppendFlowItemsInPlace(div, ep.Flow.Items, depth, depth, "epigraph");
        for (const fb2::Paragraph& author : ep.TextAuthors) {
            st_.KoboSpanNextParagraph();
            xml::Element* p = Elem(div, "p");
            Attr(p, "class", "text-author");
            AppendParagraphInline(p, author);
        }
    }
}

std::string_view IDToFileMap::at(std::string_view id) const {
    const std::optional<std::string_view> file = Find(id);
    if (!file) throw std::out_of_range("IDToFileMap::at: unknown id");
    return *file;
}

std::uint32_t IDToFileMap::FileNumber(std::string_view file) {
    // Chapters come one file after another, so the last name is nearly always the one.
    if (fileEnds_.empty() || File(static_cast<std::uint32_t>(fileEnds_.size() - 1)) != file) {
        if (fileText_.size() + file.size() > std::numeric_limits<std::uint32_t>::max())
            throw std::length_error("IDToFileMap: file names too long");
        fileText_.append(file);
        fileEnds_.push_back(static_cast<std::uint32_t>(fileText_.size()));
    }
    return static_cast<std::uint32_t>(fileEnds_.size() - 1);
}

std::pair<std::string_view, bool> IDToFileMap::Add(std::string_view id, std::string_view file) {
    if (const std::uint32_t pos = ids_.Find(id); pos != IDList::kNone) return {File(fileOf_[pos]), false};
    const std::uint32_t number = FileNumber(file);
    ids_.Insert(id);
    fileOf_.push_back(number);
    return {File(number), true};
}

namespace {

// Calls visit(id) for every non-empty id the chapter's document renders that a link
// can name, in document order (an element before its children). Kobo spans are left
// out: no link ever targets one, and a Kobo book has one for nearly every sentence.
template <class F>
void ForEachRenderedID(const ChapterData& ch, F&& visit) {
    if (ch.Frozen) {
        for (std::string_view id : ch.Frozen->IDs)
            if (!IsKoboSpanID(id)) visit(id);
        return;
    }
    if (!ch.Doc) return;
    xml::Element* root = ch.Doc->Root();
    if (root == nullptr) return;
    WalkElements(root, [&](xml::Element* e) {
        if (const xml::Attr* a = e->FindAttr("", "id"); a != nullptr && !a->value.empty() && !IsKoboSpanID(a->value))
            visit(a->value);
    });
}

void LogDuplicate(const utils::log::Logger& log, std::string_view id, std::string_view first, std::string_view dup) {
    log.Debug("Duplicate XHTML id rendered in multiple files",
              {utils::log::String("id", id), utils::log::String("first_file", first),
               utils::log::String("duplicate_file", dup)});
}

// Adds the ids of one chapter behind those already in out.
void AddChapterIDs(IDToFileMap& out, const ChapterData& ch, const utils::log::Logger& log) {
    if (ch.Filename().empty()) return;
    ForEachRenderedID(ch, [&](std::string_view id) {
        auto [file, fresh] = out.Add(id, ch.Filename());
        if (!fresh && file != ch.Filename()) LogDuplicate(log, id, file, ch.Filename());
    });
}

}  // namespace

IDToFileMap CollectRenderedIDs(const std::vector<ChapterData>& chapters, const utils::log::Logger& log) {
    IDToFileMap out;
    for (const ChapterData& ch : chapters) AddChapterIDs(out, ch, log);
    return out;
}

void AddRenderedIDsAround(IDToFileMap& ids, const std::vector<ChapterData>& chapters, std::size_t first,
                          std::size_t last, const utils::log::Logger& log) {
    // The documents in front take their ids from the later ones.
    std::unordered_set<std::string> claimed;
    for (std::size_t i = 0; i < first && i < chapters.size(); ++i) {
        const ChapterData& ch = chapters[i];
        if (ch.Filename().empty()) continue;
        ForEachRenderedID(ch, [&](std::string_view id) {
            if (claimed.contains(std::string(id))) {
                const std::string_view file = ids.at(id);
                if (file != ch.Filename()) LogDuplicate(log, id, file, ch.Filename());
                return;
            }
            claimed.emplace(id);
            std::optional<std::string> before = ids.Claim(id, ch.Filename());
            if (before && *before != ch.Filename()) LogDuplicate(log, id, ch.Filename(), *before);
        });
    }
    for (std::size_t i = last; i < chapters.size(); ++i) AddChapterIDs(ids, chapters[i], log);
}

std::optional<std::string> IDToFileMap::Claim(std::string_view id, std::string_view file) {
    const std::uint32_t number = FileNumber(file);
    auto [pos, added] = ids_.Insert(id);
    if (added) {
        fileOf_.push_back(number);
        return std::nullopt;
    }
    std::optional<std::string> before(File(fileOf_[pos]));
    fileOf_[pos] = number;
    return before;
}

}  // namespace zevo::convert::epub
