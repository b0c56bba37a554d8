// The package document "content.opf": the book's metadata, the manifest of every
// file of the package, the spine and, for EPUB 2, the guide. EPUB 3 (epub3, kepub3)
// and EPUB 2 (epub2, kepub) differ in how metadata is refined: EPUB 3 refines
// elements through "meta refines" records, EPUB 2 through "opf:" attributes.
#include <algorithm>
#include <ctime>
#include <set>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "common/formats.h"
#include "common/strings.h"
#include "convert/epub/package_docs.h"
#include "convert/metainfo/metainfo.h"
#include "xml/write.h"

namespace zevo::convert::epub {

namespace {

namespace ulog = utils::log;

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
    xml::Element* Text(xml::Element* e, std::string_view text) {
        if (!text.empty()) e->AppendChild(doc.NewCharData(text));
        return e;
    }
    // A "meta refines" record of EPUB 3.
    void Refine(xml::Element* meta, std::string_view id, std::string_view property, std::string_view text,
                std::string_view scheme = {}) {
        std::string ref = "#" + std::string(id);
        xml::Element* e = Elem(meta, "meta", {{"refines", ref}, {"property", property}});
        if (!scheme.empty()) doc.SetAttr(e, "scheme", scheme);
        Text(e, text);
    }
};

std::string UTCNow() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    return fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}Z", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                       tm.tm_hour, tm.tm_min, tm.tm_sec);
}

// Manifest ids: valid XML names, unique in the package document, kept in one store
// (a package of a hundred thousand chapters has as many).
class IDSet {
public:
    explicit IDSet(std::initializer_list<std::string_view> reserved) {
        for (std::string_view id : reserved) used_.Insert(id);
    }
    // Room for ids more of bytes bytes in all.
    void Reserve(std::size_t ids, std::size_t bytes) { used_.Reserve(ids, bytes); }
    // The id made of candidate, by its position; At gives its text.
    std::uint32_t Take(std::string_view candidate) {
        std::string base = IsPlainXMLName(candidate) ? std::string(candidate) : SanitizeName(candidate);
        auto [pos, fresh] = used_.Insert(base);
        for (int n = 1; !fresh; ++n) std::tie(pos, fresh) = used_.Insert(fmt::format("{}-{}", base, n));
        return pos;
    }
    // The text of a taken id, good until the next Take.
    std::string_view At(std::uint32_t pos) const { return used_[pos]; }

private:
    IDList used_;
};

const xml::Element* FirstChildElement(const xml::Element* e) {
    for (xml::Node* n = e->FirstChild(); n != nullptr; n = n->Next())
        if (const xml::Element* child = n->AsElement()) return child;
    return nullptr;
}

bool AttrIs(const xml::Element* e, std::string_view name, std::string_view value) {
    const xml::Attr* a = e->FindAttr("", name);
    return a != nullptr && a->value == value;
}

// Whether the chapter's document holds the footnote bodies (noted when the document
// was written and let go, else looked up in it).
bool IsFootnotesDocument(const ChapterData& ch) {
    return ch.FootnoteBodies || (ch.Doc && HoldsFootnoteBodies(*ch.Doc));
}

void WriteMetadata(Builder& b, xml::Element* meta, const content::Content& c, const config::DocumentConfig& cfg,
                   bool epub3, bool cover, const ulog::Logger& log) {
    const fb2::Description& desc = c.Book->Description;
    const fb2::TitleInfo& ti = desc.TitleInfo;

    b.Text(b.Elem(meta, "dc:title"), PackageTitle(c, cfg.Metainformation, log));
    b.Text(b.Elem(meta, "dc:identifier", {{"id", "BookId"}}), desc.DocumentInfo.ID);

    if (auto isbn = metainfo::ISBN(desc.PublishInfo); !isbn) {
        log.Debug("Invalid ISBN metadata, skipping", {ulog::Err(isbn.error())});
    } else if (!isbn->isbn.empty()) {
        if (epub3) {
            b.Text(b.Elem(meta, "dc:identifier", {{"id", "isbn"}}), isbn->isbn);
            b.Refine(meta, "isbn", "identifier-type", isbn->kind == "ISBN-10" ? "02" : "15", "onix:codelist5");
        } else {
            b.Text(b.Elem(meta, "dc:identifier", {{"opf:scheme", "ISBN"}}), isbn->isbn);
        }
    }

    b.Text(b.Elem(meta, "dc:language"), ti.Lang.String());

    if (auto date = metainfo::OPFDate(&desc); !date) {
        log.Debug("Invalid date metadata, skipping", {ulog::Err(date.error())});
    } else if (!date->empty()) {
        xml::Element* e = b.Elem(meta, "dc:date");
        if (!epub3) b.doc.SetAttr(e, "opf:event", "publication");
        b.Text(e, *date);
    }

    if (desc.PublishInfo && desc.PublishInfo->Publisher) {
        std::string_view publisher = common::TrimSpace(desc.PublishInfo->Publisher->Value);
        if (!publisher.empty()) b.Text(b.Elem(meta, "dc:publisher"), publisher);
    }

    metainfo::PersonNamer namer(c.Book.get(), &cfg.Metainformation, c.OutputFormat);
    // People whose name comes out empty are left out: an empty creator is invalid.
    auto people = [&](const fb2::List<fb2::Author>& list, std::string_view element, std::string_view idBase,
                      std::string_view role, std::string_view failure) {
        for (std::size_t i = 0; i < list.size(); ++i) {
            metainfo::PersonNameResult name = namer.Name(static_cast<std::int64_t>(i), &list[i]);
            if (name.error) log.Warn(failure, {ulog::Err(*name.error)});
            if (name.name.empty()) continue;
            xml::Element* e = b.Elem(meta, element);
            if (epub3) {
                std::string id = fmt::format("{}{}", idBase, i);
                b.doc.SetAttr(e, "id", id);
                b.Text(e, name.name);
                b.Refine(meta, id, "role", role, "marc:relators");
            } else {
                b.doc.SetAttr(e, "opf:role", role);
                b.Text(e, name.name);
            }
        }
    };
    people(ti.Authors, "dc:creator", "creator", "aut", "Unable to prepare author name for generated OPF");
    people(ti.Translators, "dc:contributor", "translator", "trl",
           "Unable to prepare translator name for generated OPF");

    std::vector<metainfo::Subject> subjects = metainfo::Subjects(ti.Genres, ti.Keywords);
    for (std::size_t i = 0; i < subjects.size(); ++i) {
        const metainfo::Subject& s = subjects[i];
        xml::Element* e = b.Elem(meta, "dc:subject");
        const bool genre = s.Kind == metainfo::kSubjectGenre;
        if (genre && epub3) {
            std::string id = fmt::format("subject-genre-{}", i);
            b.doc.SetAttr(e, "id", id);
            b.Text(e, s.Value);
            b.Refine(meta, id, "authority", "FB2");
            b.Refine(meta, id, "term", s.Value);
        } else {
            b.Text(e, s.Value);
            if (genre) b.Elem(meta, "meta", {{"name", "fb2:genre"}, {"content", s.Value}});
        }
    }

    if (ti.Annotation) {
        std::string text = ti.Annotation->AsPlainText();
        if (!text.empty()) b.Text(b.Elem(meta, "dc:description"), text);
    }

    if (!ti.Sequences.empty()) {
        if (epub3) {
            int counter = 1;
            for (const fb2::Sequence& seq : ti.Sequences) counter = AddSequenceMetadata(b.doc, meta, seq, counter, 1);
        } else {
            const fb2::Sequence& first = ti.Sequences.front();
            if (!common::TrimSpace(first.Name).empty()) {
                b.Elem(meta, "meta", {{"name", "calibre:series"}, {"content", first.Name}});
                if (first.Number)
                    b.Elem(meta, "meta",
                           {{"name", "calibre:series_index"}, {"content", std::to_string(*first.Number)}});
            }
        }
    }

    if (cover) b.Elem(meta, "meta", {{"name", "cover"}, {"content", "book-cover-image"}});
    if (epub3) b.Text(b.Elem(meta, "meta", {{"property", "dcterms:modified"}}), UTCNow());
}

}  // namespace

bool HoldsFootnoteBodies(const xml::Document& doc) {
    if (doc.Root() == nullptr) return false;
    const xml::Element* body = nullptr;
    for (xml::Node* n = doc.Root()->FirstChild(); n != nullptr; n = n->Next())
        if (const xml::Element* e = n->AsElement(); e != nullptr && e->Local() == "body") body = e;
    if (body == nullptr) return false;
    const xml::Element* first = FirstChildElement(body);
    // The Kobo wrappers.
    if (first != nullptr && AttrIs(first, "id", "book-columns")) first = FirstChildElement(first);
    if (first != nullptr && AttrIs(first, "id", "book-inner")) first = FirstChildElement(first);
    return first != nullptr && first->Local() == "div" && AttrIs(first, "class", "footnote-body");
}

int AddSequenceMetadata(xml::Document& doc, xml::Element* metadata, const fb2::Sequence& seq, int counter,
                        int level) {
    Builder b{doc};
    std::string id = fmt::format("collection{}", counter);
    // A collection needs a name; a nameless sequence still counts for its children.
    if (!common::TrimSpace(seq.Name).empty()) {
        b.Text(b.Elem(metadata, "meta", {{"property", "belongs-to-collection"}, {"id", id}}), seq.Name);
        b.Refine(metadata, id, "collection-type", level == 1 ? "series" : "set");
        if (seq.Number) b.Refine(metadata, id, "group-position", std::to_string(*seq.Number));
    }
    ++counter;
    for (const fb2::Sequence& child : seq.Children)
        counter = AddSequenceMetadata(doc, metadata, child, counter, level + 1);
    return counter;
}

namespace {

// The package document into out.
common::Status EmitOPF(DocumentOut& out, const content::Content& c, const content::BookImages& bookImages,
                       const config::DocumentConfig& cfg, const std::vector<ChapterData>& chapters,
                       const utils::log::Logger& log) {
    const bool epub3 = common::Traits(c.OutputFormat).EPUB3;
    const bool cover = HasCoverPage(c);
    const bool adobePageMap = !epub3 && c.PageSize > 0 && c.AdobeDE;

    {
        // A manifest item and a spine entry a file, an item an image.
        constexpr std::size_t kHead = 16 << 10, kEntry = 160;
        std::size_t size = kHead + (chapters.size() + bookImages.size()) * kEntry;
        for (const ChapterData& ch : chapters) size += 2 * (ch.Filename().size() + ch.ID().size());
        if (auto s = out.Begin(size); !s) return s;
    }
    // The metadata is a small tree of its own; the manifest and the spine, an entry a
    // file, are written as they are made.
    xml::StreamWriter w(out.Text(), xml::EscapeMode::Entities);
    using Attrs = std::initializer_list<std::pair<std::string_view, std::string_view>>;
    auto leaf = [&w](std::string_view name, Attrs attrs, std::string_view more = {}, std::string_view value = {}) {
        w.Open(name);
        for (const auto& [k, v] : attrs) w.Attr(k, v);
        if (!more.empty()) w.Attr(more, value);
        w.Close();
    };
    w.ProcInst("xml", R"(version="1.0" encoding="UTF-8")");
    w.Open("package");
    w.Attr("xmlns", kOPFNamespace);
    w.Attr("unique-identifier", "BookId");
    w.Attr("version", epub3 ? "3.0" : "2.0");
    {
        xml::Document doc;
        Builder b{doc};
        xml::Element* meta = doc.NewElement("metadata");
        doc.AppendChild(meta);
        doc.SetAttr(meta, "xmlns:dc", kDCNamespace);
        doc.SetAttr(meta, "xmlns:opf", kOPFNamespace);
        WriteMetadata(b, meta, c, cfg, epub3, cover, log);
        w.Tree(*meta);
    }

    // The ids of the package's own items and of the metadata records come first; a
    // chapter or image id that meets one of them takes a suffix.
    IDSet ids{"BookId", "isbn", "nav", "ncx", "page-map", "stylesheet", "cover-page", "book-cover-image"};
    {
        // A package of very many chapters takes its ids at once rather than in doublings.
        std::size_t bytes = 0;
        for (const ChapterData& ch : chapters) bytes += ch.ID().size();
        for (const auto& [id, img] : bookImages) bytes += 4 + id.size();
        ids.Reserve(chapters.size() + bookImages.size(), bytes);
    }

    w.Open("manifest");
    if (epub3) {
        leaf("item", {{"id", "nav"}, {"href", "nav.xhtml"}, {"media-type", "application/xhtml+xml"}, {"properties", "nav"}});
    } else {
        leaf("item", {{"id", "ncx"}, {"href", "toc.ncx"}, {"media-type", "application/x-dtbncx+xml"}});
        if (adobePageMap)
            leaf("item", {{"id", "page-map"}, {"href", "page-map.xml"}, {"media-type", "application/oebps-page-map+xml"}});
    }
    leaf("item", {{"id", "stylesheet"}, {"href", "stylesheet.css"}, {"media-type", "text/css"}});
    int n = 0;
    for (const fb2::Stylesheet& sheet : c.Book->Stylesheets) {
        if (sheet.Type != "text/css") continue;
        for (const fb2::StylesheetResource& res : sheet.Resources) {
            std::string id(ids.At(ids.Take(fmt::format("css-resource-{}", n++))));
            leaf("item", {{"id", id}, {"href", EncodeURLReference(res.Filename)}, {"media-type", res.MimeType}});
        }
    }
    if (cover)
        leaf("item", {{"id", "cover-page"}, {"href", "cover.xhtml"}, {"media-type", "application/xhtml+xml"}},
              epub3 ? "properties" : "", "svg");

    // One item per file, under the id of the first chapter that names it.
    // A file is known by its position among the files, its id by its position among
    // the ids.
    struct File {
        std::uint32_t id = 0;
        bool notes = false;
    };
    std::vector<File> files;
    {
        // The first chapter naming each chapter's file, found through the chapters in
        // the order of their files (a position list rather than a set of the names).
        const auto count = static_cast<std::uint32_t>(chapters.size());
        std::vector<std::uint32_t> first(count);
        {
            std::vector<std::uint32_t> order(count);
            for (std::uint32_t i = 0; i < count; ++i) order[i] = i;
            auto file = [&chapters](std::uint32_t i) { return ChapterFile(chapters[i].Filename()); };
            std::stable_sort(order.begin(), order.end(),
                             [&file](std::uint32_t a, std::uint32_t b) { return file(a) < file(b); });
            for (std::uint32_t k = 0, lead = 0; k < count; ++k) {
                if (k == 0 || file(order[k]) != file(order[k - 1])) lead = order[k];
                first[order[k]] = lead;
            }
        }
        // A chapter that comes first for its file takes the next position, kept in its
        // own place of first (the later chapters of the file read it there).
        for (std::uint32_t i = 0; i < count; ++i) {
            const ChapterData& ch = chapters[i];
            std::uint32_t at = 0;
            if (first[i] == i) {
                at = first[i] = static_cast<std::uint32_t>(files.size());
                files.push_back({ids.Take(ch.ID()), false});
                leaf("item", {{"id", ids.At(files.back().id)},
                              {"href", ChapterFile(ch.Filename())},
                              {"media-type", "application/xhtml+xml"}});
                out.Spill();
            } else {
                at = first[first[i]];
            }
            if (IsFootnotesDocument(ch)) files[at].notes = true;
        }
    }

    // Images in file-name order, so that the same book gives the same document.
    std::vector<std::pair<const std::string*, const content::BookImage*>> images;
    for (const auto& [id, img] : bookImages)
        if (img) images.emplace_back(&id, img.get());
    std::sort(images.begin(), images.end(),
              [](const auto& a, const auto& b) { return a.second->Filename < b.second->Filename; });
    for (const auto& [id, img] : images) {
        const std::string href = EncodeURLReference(img->Filename);
        if (*id == c.CoverID) {
            leaf("item", {{"id", "book-cover-image"}, {"href", href}, {"media-type", img->MimeType}},
                  epub3 ? "properties" : "", "cover-image");
        } else {
            leaf("item", {{"id", ids.At(ids.Take("img-" + *id))}, {"href", href}, {"media-type", img->MimeType}});
        }
        out.Spill();
    }
    w.Close();

    w.Open("spine");
    if (!epub3) {
        w.Attr("toc", "ncx");
        if (adobePageMap) w.Attr("page-map", "page-map");
    }
    if (cover) leaf("itemref", {{"idref", "cover-page"}, {"linear", "no"}});
    const bool floating = common::IsFloat(c.FootnotesMode);
    for (const File& f : files) {
        // The notes are reached through their references in the floating modes.
        leaf("itemref", {{"idref", ids.At(f.id)}}, floating && f.notes ? "linear" : "", "no");
        out.Spill();
    }
    w.Close();

    if (!epub3) {
        w.Open("guide");
        if (cover) leaf("reference", {{"type", "cover"}, {"title", "Cover"}, {"href", "cover.xhtml"}});
        const ChapterData* tocPage = nullptr;
        for (const ChapterData& ch : chapters)
            if (ch.ID().starts_with("toc-page")) tocPage = &ch;
        if (tocPage != nullptr)
            leaf("reference", {{"type", "toc"}, {"title", "Table of Contents"}, {"href", ChapterFile(tocPage->Filename())}});
        // A reference must have a target: without one the guide goes without it.
        if (auto start = StartHref(c, cfg, chapters))
            leaf("reference", {{"type", "text"}, {"title", "Start"}, {"href", *start}});
        w.Close();
    }
    w.Close();
    return out.Finish();
}

}  // namespace

std::string BuildOPF(const content::Content& c, const content::BookImages& images, const config::DocumentConfig& cfg,
                     const std::vector<ChapterData>& chapters, const utils::log::Logger& log) {
    DocumentOut out(nullptr, "");
    (void)EmitOPF(out, c, images, cfg, chapters, log);
    return out.TakeText();
}

common::Status WriteOPF(ZipWriter& zw, const content::Content& c, const content::BookImages& images,
                        const config::DocumentConfig& cfg, const std::vector<ChapterData>& chapters,
                        const utils::log::Logger& log) {
    DocumentOut out(&zw, ContentEntryName("content.opf"));
    return EmitOPF(out, c, images, cfg, chapters, log);
}

}  // namespace zevo::convert::epub
