/*
 * Turns a book's description into PDF metadata: single texts such as title and subject, an XMP
 * packet, an Info dictionary, and a hyphenator for the book's language. pdfXMPMetadata gathers the
 * book's fields into a record, and xmpMetadataPacket serialises that record through small append
 * helpers. infoDictionary stands apart from this path and reads texts already stored in the
 * document spec, so the two outputs agree only when the caller gives both the same texts. Nothing
 * is kept here between calls.
 */
#include "convert/pdf/metadata.h"

#include "common/strings.h"
#include "common/utf8.h"
#include "content/text/hyphenator.h"
#include "convert/metainfo/metainfo.h"
#include "fb2/templates.h"
#include "fb2/transliterate.h"
#include "xml/write.h"

namespace zevo::convert::pdf {

namespace ulog = utils::log;

namespace {

// Shared by the Info dictionary and the XMP packet, so that both name the same creator and
// producer.
constexpr std::string_view kCreator = "zevo";

// The content hyphenator of the book's language, as the line breaker asks for it.
class contentHyphenator final : public model::paragraphHyphenator {
public:
    explicit contentHyphenator(content::text::Hyphenator h) : h_(std::move(h)) {}
    std::string Hyphenate(std::string_view word) const override { return h_.Hyphenate(word); }

private:
    content::text::Hyphenator h_;
};

// Passes a missing configuration on as a null pointer, so callers need no check before reaching
// into it.
const config::MetainformationConfig* MetaConfig(const config::DocumentConfig* cfg) {
    return cfg != nullptr ? &cfg->Metainformation : nullptr;
}

// Starts with a space so that it can follow a tag name or another attribute directly. The uri goes
// in unescaped, so it must hold no quote, ampersand or angle bracket.
void AppendNamespace(std::string& out, std::string_view prefix, std::string_view uri) {
    out += " xmlns:";
    out += prefix;
    out += "=\"";
    out += uri;
    out += '"';
}

// The name is written raw into both tags and must be a valid prefixed name; the value alone is
// escaped.
void writeXMPSimple(std::string& out, std::string_view name, std::string_view value) {
    out += '<';
    out += name;
    out += '>';
    xml::AppendEscapedCharRefs(out, value);
    out += "</";
    out += name;
    out += ">\n";
}

// XMP defines dc:title and dc:description as language alternatives, so even a single text is
// wrapped in rdf:Alt with an x-default item.
void writeXMPAlt(std::string& out, std::string_view name, std::string_view value) {
    out += '<';
    out += name;
    out += "><rdf:Alt><rdf:li xml:lang=\"x-default\">";
    xml::AppendEscapedCharRefs(out, value);
    out += "</rdf:li></rdf:Alt></";
    out += name;
    out += ">\n";
}

// Compacts the values before opening the element, so a list of blanks writes nothing rather than
// an empty container. For example, " Ann ", "" and "ann" give a single rdf:li holding "Ann".
void writeXMPArray(std::string& out, std::string_view name, std::string_view kind,
                   const std::vector<std::string>& values) {
    const std::vector<std::string> items = compactStrings(values);
    if (items.empty()) return;
    out += '<';
    out += name;
    out += "><rdf:";
    out += kind;
    out += '>';
    for (const std::string& v : items) {
        out += "<rdf:li>";
        xml::AppendEscapedCharRefs(out, v);
        out += "</rdf:li>";
    }
    out += "</rdf:";
    out += kind;
    out += "></";
    out += name;
    out += ">\n";
}

// For values whose order carries no meaning, such as subjects and identifiers.
void writeXMPBag(std::string& out, std::string_view name, const std::vector<std::string>& values) {
    writeXMPArray(out, name, "Bag", values);
}

// For values whose order matters, such as the creators.
void writeXMPSeq(std::string& out, std::string_view name, const std::vector<std::string>& values) {
    writeXMPArray(out, name, "Seq", values);
}

// The guard to pass before c->Book is dereferenced; it covers both missing content and content
// without a book.
bool HasBook(const content::Content* c) { return c != nullptr && c->Book != nullptr; }

}  // namespace

std::shared_ptr<const model::paragraphHyphenator> pdfHyphenator(const content::Content* c, const ulog::Logger& log) {
    if (!HasBook(c)) return nullptr;
    const common::LanguageTag& lang = c->Book->Description.TitleInfo.Lang;
    if (lang.IsUndetermined()) return nullptr;
    return std::make_shared<contentHyphenator>(content::text::NewHyphenator(lang, log));
}

// "novel.fb2" gives "novel" and "novel.FB2" stays whole, while ".fb2" alone gives an empty string,
// so a title can be empty even with content.
std::string fallbackBookTitle(std::string_view srcName) {
    if (srcName.size() >= 4 && srcName.ends_with(".fb2")) srcName.remove_suffix(4);
    return std::string(srcName);
}

std::string bookTitle(const content::Content* c, const config::DocumentConfig* cfg, const ulog::Logger& log) {
    if (c == nullptr) return "";
    if (c->Book == nullptr) return fallbackBookTitle(c->SrcName);
    std::string title = c->Book->Description.TitleInfo.BookTitle.Value;
    if (cfg != nullptr && !cfg->Metainformation.TitleTemplate.empty()) {
        // A failed expansion leaves the book title in place, but a successful one replaces it even
        // when blank, and the source name is then used instead of the book title.
        auto expanded = fb2::ExpandTemplateMetainfo(*c->Book, "title_template", cfg->Metainformation.TitleTemplate,
                                                    c->SrcName, c->OutputFormat);
        if (expanded) {
            title = std::move(*expanded);
        } else {
            log.Warn("Unable to expand title template for PDF metadata", {ulog::Err(expanded.error())});
        }
    }
    if (cfg != nullptr && cfg->Metainformation.Transliterate) title = fb2::Transliterate(title);
    std::string_view trimmed = common::TrimSpace(title);
    if (!trimmed.empty()) return std::string(trimmed);
    // The fallback is returned as it is, neither transliterated nor trimmed.
    return fallbackBookTitle(c->SrcName);
}

std::vector<std::string> bookPersonList(const content::Content* c, const config::DocumentConfig* cfg,
                                        const fb2::List<fb2::Author>& people, std::string_view label,
                                        const ulog::Logger& log) {
    std::vector<std::string> names;
    if (!HasBook(c) || people.empty()) return names;
    metainfo::PersonNamer namer(c->Book.get(), MetaConfig(cfg), c->OutputFormat);
    std::int64_t index = 0;
    for (const fb2::Author& person : people) {
        // The index advances for every person, including those whose name turns out blank, so it
        // stays the position in the source list. For three people it runs 0, 1, 2 even if the
        // second is dropped.
        metainfo::PersonNameResult r = namer.Name(index++, &person);
        if (r.error) {
            log.Warn("Unable to expand " + std::string(label) + " name template for PDF metadata",
                     {ulog::Err(*r.error)});
        }
        // The view points into r, which lives for one pass of the loop, so the name is copied into
        // the list before the pass ends.
        std::string_view name = common::TrimSpace(r.name);
        if (!name.empty()) names.emplace_back(name);
    }
    return names;
}

std::vector<std::string> bookAuthorList(const content::Content* c, const config::DocumentConfig* cfg,
                                        const ulog::Logger& log) {
    // Needed although bookPersonList checks again: the argument below already reaches through
    // c->Book.
    if (!HasBook(c)) return {};
    return bookPersonList(c, cfg, c->Book->Description.TitleInfo.Authors, "author", log);
}

std::vector<std::string> bookTranslatorList(const content::Content* c, const config::DocumentConfig* cfg,
                                            const ulog::Logger& log) {
    if (!HasBook(c)) return {};
    return bookPersonList(c, cfg, c->Book->Description.TitleInfo.Translators, "translator", log);
}

// Repeated names stay in this line, unlike the XMP creators, which pass through compactStrings.
std::string bookAuthors(const content::Content* c, const config::DocumentConfig* cfg, const ulog::Logger& log) {
    return common::Join(bookAuthorList(c, cfg, log), ", ");
}

std::string bookSubject(const content::Content* c) {
    if (!HasBook(c) || c->Book->Description.TitleInfo.Annotation == nullptr) return "";
    return metadataExcerpt(c->Book->Description.TitleInfo.Annotation->AsPlainText(), metadataExcerptMaxRunes);
}

std::string bookKeywords(const content::Content* c) {
    if (!HasBook(c) || !c->Book->Description.TitleInfo.Keywords) return "";
    return metadataExcerpt(c->Book->Description.TitleInfo.Keywords->Value, metadataExcerptMaxRunes);
}

std::string pdfMetadataLanguage(const common::LanguageTag& tag) {
    if (tag.IsUndetermined()) return "";
    return std::string(common::TrimSpace(tag.String()));
}

// Keeps the spelling of the first occurrence and compares lower-cased keys: " Fiction", "fiction "
// and "Poetry" give "Fiction" and "Poetry". Each item is checked against all earlier keys, so the
// cost grows with the square of the list, which suits short lists.
std::vector<std::string> compactStrings(const std::vector<std::string>& list) {
    std::vector<std::string> out;
    std::vector<std::string> seen;
    for (const std::string& item : list) {
        std::string_view v = common::TrimSpace(item);
        if (v.empty()) continue;
        std::string key = common::ToLower(v);
        bool dup = false;
        for (const std::string& s : seen) dup = dup || s == key;
        if (dup) continue;
        seen.push_back(std::move(key));
        out.emplace_back(v);
    }
    return out;
}

std::string xmlText(std::string_view text) {
    std::string out;
    xml::AppendEscapedCharRefs(out, text);
    return out;
}

std::string metadataExcerpt(std::string_view text, std::size_t maxRunes) {
    std::string out;
    out.reserve(text.size());
    bool pendingSpace = false;
    for (std::size_t i = 0, size = 0; i < text.size(); i += size) {
        const char32_t r = common::utf8::Decode(text, i, size);
        if (common::IsSpace(r)) {
            // A space is only noted here and written before the next visible character. Leading
            // and trailing white space therefore vanish, and "  a \n b " becomes "a b".
            pendingSpace = !out.empty();
            continue;
        }
        if (pendingSpace) out += ' ';
        pendingSpace = false;
        out.append(text.substr(i, size));
    }
    // Counted after collapsing, so dropped white space does not use up the limit.
    if (maxRunes > 0 && common::utf8::RuneCount(out) > maxRunes) {
        std::size_t i = 0;
        // Walks whole code points to find the byte offset of the cut, so no UTF-8 sequence is
        // split. With maxRunes 2, six two-byte Cyrillic letters are cut at byte 4.
        for (std::size_t n = 0, size = 0; n < maxRunes && i < out.size(); ++n, i += size) {
            common::utf8::Decode(out, i, size);
        }
        out.resize(i);
    }
    return out;
}

// Lets a single text go through the list writers, which omit the element when the list is empty.
std::vector<std::string> stringSlice(std::string_view text) {
    std::string_view v = common::TrimSpace(text);
    if (v.empty()) return {};
    return {std::string(v)};
}

// Without a book, the packet still carries the three texts given and the creator entries.
std::string pdfXMPMetadata(const content::Content* c, const config::DocumentConfig* cfg, std::string_view title,
                           std::string_view description, std::string_view keywords, const ulog::Logger& log) {
    pdfXMPDocumentMetadata m;
    m.Title = std::string(title);
    m.Description = std::string(description);
    m.Keywords = std::string(keywords);
    if (HasBook(c)) {
        const fb2::Description& d = c->Book->Description;
        m.Creators = bookAuthorList(c, cfg, log);
        m.Contributors = bookTranslatorList(c, cfg, log);
        if (d.PublishInfo && d.PublishInfo->Publisher) {
            m.Publisher = std::string(common::TrimSpace(d.PublishInfo->Publisher->Value));
        }
        m.Language = pdfMetadataLanguage(d.TitleInfo.Lang);
        // An error and an empty date both leave m.Date empty, and the packet then has no dc:date.
        if (auto date = metainfo::OPFDate(&d); !date) {
            log.Debug("Invalid date metadata, skipping", {ulog::Err(date.error())});
        } else if (!date->empty()) {
            m.Date = std::move(*date);
        }
        if (std::string_view id = common::TrimSpace(d.DocumentInfo.ID); !id.empty()) m.Identifiers.emplace_back(id);
        if (auto isbn = metainfo::ISBN(d.PublishInfo); !isbn) {
            log.Debug("Invalid ISBN metadata, skipping", {ulog::Err(isbn.error())});
        } else if (!isbn->isbn.empty()) {
            // The prefix tells the ISBN apart from the document ID, which shares the same list.
            m.Identifiers.push_back("ISBN:" + isbn->isbn);
        }
        // Genres and keywords may overlap; repeats are left in here and removed when the bag is
        // written.
        for (const metainfo::Subject& s : metainfo::Subjects(d.TitleInfo.Genres, d.TitleInfo.Keywords)) {
            m.Subjects.push_back(s.Value);
        }
    }
    return xmpMetadataPacket(m);
}

std::string xmpMetadataPacket(const pdfXMPDocumentMetadata& m) {
    std::string out;
    out.reserve(1024);
    out += "<?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n";
    out += "<x:xmpmeta";
    AppendNamespace(out, "x", "adobe:ns:meta/");
    out += "><rdf:RDF";
    AppendNamespace(out, "rdf", "http://www.w3.org/1999/02/22-rdf-syntax-ns#");
    out += ">\n";
    out += "<rdf:Description rdf:about=\"\"";
    // Declared on rdf:Description, so the dc, pdf and xmp prefixes are in scope for every property
    // below. A property with a new prefix needs its namespace added here.
    AppendNamespace(out, "dc", "http://purl.org/dc/elements/1.1/");
    AppendNamespace(out, "pdf", "http://ns.adobe.com/pdf/1.3/");
    AppendNamespace(out, "xmp", "http://ns.adobe.com/xap/1.0/");
    out += ">\n";
    // Single texts need their own empty check, whereas the list writers do it themselves.
    if (!m.Title.empty()) writeXMPAlt(out, "dc:title", m.Title);
    writeXMPSeq(out, "dc:creator", m.Creators);
    writeXMPBag(out, "dc:contributor", m.Contributors);
    if (!m.Description.empty()) writeXMPAlt(out, "dc:description", m.Description);
    writeXMPBag(out, "dc:subject", m.Subjects);
    writeXMPBag(out, "dc:publisher", stringSlice(m.Publisher));
    writeXMPSeq(out, "dc:date", stringSlice(m.Date));
    writeXMPBag(out, "dc:identifier", m.Identifiers);
    writeXMPBag(out, "dc:language", stringSlice(m.Language));
    writeXMPSimple(out, "xmp:CreatorTool", kCreator);
    writeXMPSimple(out, "pdf:Producer", kCreator);
    if (!m.Keywords.empty()) writeXMPSimple(out, "pdf:Keywords", m.Keywords);
    out += "</rdf:Description>\n";
    out += "</rdf:RDF></x:xmpmeta>\n";
    out += "<?xpacket end=\"w\"?>";
    return out;
}

docwriter::Dict infoDictionary(const model::pdfDocumentSpec& doc) {
    docwriter::Dict info{{"Creator", docwriter::UTF16TextString(kCreator)},
                         {"Producer", docwriter::UTF16TextString(kCreator)}};
    // Leaves out the key for an empty text, so the dictionary holds no blank entries; Creator and
    // Producer are there regardless.
    auto set = [&](const char* key, const std::string& value) {
        if (!value.empty()) info.Set(key, docwriter::UTF16TextString(value));
    };
    set("Title", doc.Title);
    set("Author", doc.Author);
    set("Subject", doc.Subject);
    set("Keywords", doc.Keywords);
    return info;
}

}  // namespace zevo::convert::pdf
