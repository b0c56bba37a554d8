// The document level: the root, the description with all its metadata, stylesheets.
#include "common/quote.h"
#include "common/strings.h"
#include "fb2/read.h"
#include "fb2/read_internal.h"

namespace zevo::fb2 {

namespace detail {

using common::Error;
using common::Fail;
using common::Failf;

// Braced initialisation fills the struct by position, text first and language second, so
// reordering the fields of TextField would break this line.
TextField ParseTextField(const xml::Element& e) { return TextField{TrimmedText(e), std::string(XMLLang(e))}; }

// Cannot fail: the visible text and the language are stored before the machine-readable value is
// looked at, so a date such as "spring 1998" with no value attribute still comes back with its
// Display filled.
Date ParseDate(const xml::Element& e, const log::Logger& log) {
    Date d;
    d.Display = TrimmedText(e);
    d.Lang = std::string(XMLLang(e));
    std::string_view value = PlainAttr(e, "value");
    if (value.empty()) return d;
    // A value that does not parse costs only d.Value, which keeps its default. The result then
    // looks the same as for a date with no value attribute, and just the debug log tells them
    // apart.
    if (auto t = ParseDateValue(value)) {
        d.Value = *t;
    } else {
        log.Debug("Failed to parse date value", {log::String("value", value), log::Err(t.error())});
    }
    return d;
}

// Also used for translators and for the publishers in document-info, so a change here reaches
// those lists too. Name parts, nickname and id hold one value each and a repeated tag overwrites
// the earlier one, while home pages and emails accumulate in document order.
Author ParseAuthor(const xml::Element& e, const log::Logger& log) {
    Author a;
    for (const xml::Element& c : e.ChildElements()) {
        std::string_view name = c.Local();
        if (name == "first-name") a.FirstName = TrimmedText(c);
        else if (name == "middle-name") a.MiddleName = TrimmedText(c);
        else if (name == "last-name") a.LastName = TrimmedText(c);
        else if (name == "nickname") a.Nickname = TrimmedText(c);
        else if (name == "id") a.ID = TrimmedText(c);
        else if (name == "home-page") a.HomePages.push_back(TrimmedText(c));
        else if (name == "email") a.Emails.push_back(TrimmedText(c));
        else WarnSkipped(log, "Unexpected tag in author, ignoring", e, c);
    }
    return a;
}

// Calls itself for nested sequence elements, so the result is a tree as deep as the input. A child
// with another name is passed over without a log entry, unlike in the other metadata parsers.
Sequence ParseSequence(const xml::Element& e, const log::Logger& log) {
    Sequence s;
    s.Name = std::string(PlainAttr(e, "name"));
    s.Lang = std::string(XMLLang(e));
    // An absent or empty number leaves s.Number at its default without a warning; a non-empty one
    // that fails to parse does the same but is logged. The name has to be read before this point
    // because the warning quotes it.
    if (std::string_view raw = PlainAttr(e, "number"); !raw.empty()) {
        if (auto n = ParseInt(raw)) {
            s.Number = *n;
        } else {
            log.Warn("Invalid sequence number, ignoring",
                     {log::String("name", s.Name), log::String("raw", raw), log::Err(n.error())});
        }
    }
    for (const xml::Element& c : e.ChildElements())
        if (c.Local() == "sequence") s.Children.push_back(ParseSequence(c, log));
    return s;
}

namespace {

// Serves both title-info and src-title-info, and the caller adds the tag name to the error. A
// Result is needed because of the annotation alone: the other fields fall back to defaults or are
// logged and skipped.
Result<TitleInfo> ParseTitleInfo(const xml::Element& e, const log::Logger& log) {
    TitleInfo ti;
    for (const xml::Element& c : e.ChildElements()) {
        std::string_view name = c.Local();
        if (name == "genre") {
            GenreRef g;
            g.Value = TrimmedText(c);
            if (std::string_view m = PlainAttr(c, "match"); !m.empty()) {
                // A match that does not parse is dropped silently and g.Match keeps its default;
                // the genre itself is still kept.
                if (auto v = ParseInt(m)) g.Match = *v;
            }
            // The check has to come before the move into the list. A genre with match="80" but no
            // text is dropped whole, so its match value is lost with it.
            if (g.Value.empty()) {
                log.Debug("Empty genre value, skipping");
                continue;
            }
            ti.Genres.push_back(std::move(g));
        } else if (name == "author") {
            ti.Authors.push_back(ParseAuthor(c, log));
        } else if (name == "book-title") {
            ti.BookTitle = ParseTextField(c);
        } else if (name == "annotation") {
            auto flow = ParseFlow(c, log);
            // A failure here ends the parse of the whole book. The error gains context on the way
            // up: annotation here, title-info in ParseDescription, description in ParseBookXML.
            if (!flow) return Fail(Error::Wrap(flow.error(), "annotation"));
            ti.Annotation = MakePtr<Flow>(std::move(*flow));
        } else if (name == "keywords") {
            ti.Keywords = ParseTextField(c);
        } else if (name == "date") {
            ti.Date = ParseDate(c, log);
        } else if (name == "coverpage") {
            // One coverpage can hold several images, and they are appended in order. Children
            // other than image are ignored without a warning.
            for (const xml::Element& img : c.ChildElements())
                if (img.Local() == "image") ti.Coverpage.push_back(ParseInlineImage(img));
        } else if (name == "lang") {
            ti.Lang = ParseBookLang(ElementText(c), log);
        } else if (name == "src-lang") {
            ti.SrcLang = ParseBookLang(ElementText(c), log);
        } else if (name == "translator") {
            ti.Translators.push_back(ParseAuthor(c, log));
        } else if (name == "sequence") {
            ti.Sequences.push_back(ParseSequence(c, log));
        } else {
            WarnSkipped(log, "Unexpected tag in title-info, ignoring", e, c);
        }
    }
    return ti;
}

// As in ParseTitleInfo, a single rich-text field, here the history, is the one source of errors;
// the rest cannot make it fail.
Result<DocumentInfo> ParseDocumentInfo(const xml::Element& e, const log::Logger& log) {
    DocumentInfo di;
    for (const xml::Element& c : e.ChildElements()) {
        std::string_view name = c.Local();
        if (name == "author") {
            di.Authors.push_back(ParseAuthor(c, log));
        } else if (name == "program-used") {
            di.ProgramUsed = ParseTextField(c);
        } else if (name == "date") {
            di.Date = ParseDate(c, log);
        } else if (name == "src-url") {
            di.SourceURLs.push_back(TrimmedText(c));
        } else if (name == "src-ocr") {
            di.SourceOCR = ParseTextField(c);
        } else if (name == "id") {
            di.ID = TrimmedText(c);
        } else if (name == "version") {
            di.Version = TrimmedText(c);
        } else if (name == "history") {
            auto flow = ParseFlow(c, log);
            if (!flow) return Fail(Error::Wrap(flow.error(), "history"));
            di.History = MakePtr<Flow>(std::move(*flow));
        } else if (name == "publisher") {
            // A publisher here has the structure of a person, with names and contacts, whereas the
            // publisher in publish-info is a plain text field.
            di.Publishers.push_back(ParseAuthor(c, log));
        } else {
            WarnSkipped(log, "Unexpected tag in document-info, ignoring", e, c);
        }
    }
    return di;
}

// Returns a plain value since nothing in it can fail. The year stays text and is not converted, so
// a form like "1998-1999" survives as written.
PublishInfo ParsePublishInfo(const xml::Element& e, const log::Logger& log) {
    PublishInfo pi;
    for (const xml::Element& c : e.ChildElements()) {
        std::string_view name = c.Local();
        if (name == "book-name") pi.BookName = ParseTextField(c);
        else if (name == "publisher") pi.Publisher = ParseTextField(c);
        else if (name == "city") pi.City = ParseTextField(c);
        else if (name == "isbn") pi.ISBN = ParseTextField(c);
        else if (name == "year") pi.Year = TrimmedText(c);
        else if (name == "sequence") pi.Sequences.push_back(ParseSequence(c, log));
        else WarnSkipped(log, "Unexpected tag in publish-info, ignoring", e, c);
    }
    return pi;
}

// Stricter than the descriptive metadata: a missing href or a rejected include is an error that
// travels up and stops the book from loading.
Result<PartInstruction> ParsePartInstruction(const xml::Element& e) {
    PartInstruction p;
    p.Href = std::string(LinkAttr(e, "href"));
    if (p.Href.empty()) return Failf("part missing xlink:href");
    // The attribute is passed on even when empty, so ParseShareDirective decides what a missing
    // include means. Compare create in ParseOutputDocument, which is parsed when non-empty and
    // otherwise left at its default.
    auto inc = ParseShareDirective(PlainAttr(e, "include"));
    if (!inc) return Fail(inc.error());
    p.Include = std::move(*inc);
    return p;
}

Result<OutputDocument> ParseOutputDocument(const xml::Element& e) {
    OutputDocument d;
    d.Name = std::string(PlainAttr(e, "name"));
    if (d.Name.empty()) return Failf("output-document-class missing name");
    if (std::string_view create = PlainAttr(e, "create"); !create.empty()) {
        auto v = ParseShareDirective(create);
        if (!v) return Fail(v.error());
        d.Create = std::move(*v);
    }
    // An empty price counts as not given and leaves d.Price alone, but a non-empty one that is not
    // a number fails the parse.
    if (std::string_view price = PlainAttr(e, "price"); !price.empty()) {
        auto v = ParseFloat(price);
        if (!v) return Fail(Error::Wrap(v.error(), "output-document price"));
        d.Price = *v;
    }
    for (const xml::Element& c : e.ChildElements()) {
        if (c.Local() != "part") continue;
        auto part = ParsePartInstruction(c);
        if (!part) return Fail(part.error());
        d.Parts.push_back(std::move(*part));
    }
    return d;
}

// mode and include-all are handed to their parsers unconditionally, so those decide whether an
// empty value is accepted, while price is optional. The currency is kept as raw text.
Result<OutputInstruction> ParseOutputInstruction(const xml::Element& e, const log::Logger& log) {
    OutputInstruction o;
    auto mode = ParseShareMode(PlainAttr(e, "mode"));
    if (!mode) return Fail(mode.error());
    o.Mode = std::move(*mode);
    auto all = ParseShareDirective(PlainAttr(e, "include-all"));
    if (!all) return Fail(all.error());
    o.IncludeAll = std::move(*all);
    o.Currency = std::string(PlainAttr(e, "currency"));
    if (std::string_view price = PlainAttr(e, "price"); !price.empty()) {
        auto v = ParseFloat(price);
        if (!v) return Fail(Error::Wrap(v.error(), "output price"));
        o.Price = *v;
    }
    // Parts and document classes go to separate lists, so their relative order is lost. Part A,
    // class X, part B gives Parts A, B and Documents X.
    for (const xml::Element& c : e.ChildElements()) {
        if (c.Local() == "part") {
            auto part = ParsePartInstruction(c);
            if (!part) return Fail(part.error());
            o.Parts.push_back(std::move(*part));
        } else if (c.Local() == "output-document-class") {
            auto doc = ParseOutputDocument(c);
            if (!doc) return Fail(doc.error());
            o.Documents.push_back(std::move(*doc));
        } else {
            WarnSkipped(log, "Unexpected tag in output instruction, ignoring", e, c);
        }
    }
    return o;
}

}  // namespace

// A repeated title-info, src-title-info, document-info or publish-info replaces the earlier block
// entirely and is not merged with it; custom-info and output accumulate. The first error abandons
// the description.
Result<Description> ParseDescription(const xml::Element& e, const log::Logger& log) {
    Description d;
    for (const xml::Element& c : e.ChildElements()) {
        std::string_view name = c.Local();
        if (name == "title-info") {
            auto ti = ParseTitleInfo(c, log);
            if (!ti) return Fail(Error::Wrap(ti.error(), "title-info"));
            d.TitleInfo = std::move(*ti);
        } else if (name == "src-title-info") {
            auto ti = ParseTitleInfo(c, log);
            if (!ti) return Fail(Error::Wrap(ti.error(), "src-title-info"));
            d.SrcTitleInfo = std::move(*ti);
        } else if (name == "document-info") {
            auto di = ParseDocumentInfo(c, log);
            if (!di) return Fail(Error::Wrap(di.error(), "document-info"));
            d.DocumentInfo = std::move(*di);
        } else if (name == "publish-info") {
            d.PublishInfo = ParsePublishInfo(c, log);
        } else if (name == "custom-info") {
            d.CustomInfo.push_back(CustomInfo{std::string(PlainAttr(c, "info-type")), ParseTextField(c)});
        } else if (name == "output") {
            auto o = ParseOutputInstruction(c, log);
            if (!o) return Fail(Error::Wrap(o.error(), "output"));
            d.Output.push_back(std::move(*o));
        } else {
            WarnSkipped(log, "Unexpected tag in description, ignoring", e, c);
        }
    }
    return d;
}

}  // namespace detail

common::Result<std::unique_ptr<FictionBook>> ParseBookXML(const xml::Document* doc,
                                                          std::span<const std::string> footnoteBodies,
                                                          const utils::log::Logger& log, StreamedParse& streamed) {
    // Must be a named local: it has to stay alive until the three-argument overload below has
    // returned, and an unnamed temporary would be destroyed at the end of this line. It receives a
    // raw pointer, and ownership stays with streamed.
    detail::EarlyWalk walk(streamed.state_.get());
    return ParseBookXML(doc, footnoteBodies, log);
}

// Walks the children of the root once and returns either a complete book owned by the caller or an
// error, never a partly filled book.
common::Result<std::unique_ptr<FictionBook>> ParseBookXML(const xml::Document* doc,
                                                          std::span<const std::string> footnoteBodies,
                                                          const utils::log::Logger& log) {
    using common::Error;
    if (doc == nullptr) return common::Failf("nil document");
    const xml::Element* root = doc->Root();
    if (root == nullptr) return common::Failf("document has no root element");
    if (root->Local() != "FictionBook") return common::Failf("unexpected root element {}", common::Quote(root->Local()));

    // Not mentioned again below, but its lifetime spans the whole walk and ends on every return
    // path, so it belongs ahead of the loop.
    detail::NamespaceCache namespaces;
    auto book = std::make_unique<FictionBook>();
    for (const xml::Element& c : root->ChildElements()) {
        std::string_view name = c.Local();
        if (name == "description") {
            auto d = detail::ParseDescription(c, log);
            if (!d) return common::Fail(Error::Wrap(d.error(), "description"));
            book->Description = std::move(*d);
        } else if (name == "body") {
            auto body = detail::ParseBody(c, log);
            if (!body) return common::Fail(Error::Wrap(body.error(), "body"));
            // Position decides before name: the first body is the main one even if its name is
            // listed in footnoteBodies. With "notes" listed, bodies named "", "notes" and "extra"
            // become main, footnotes and other. The test relies on the push_back coming
            // afterwards.
            if (book->Bodies.empty()) {
                body->Kind = BodyMain;
            } else {
                body->Kind = BodyOther;
                for (const std::string& n : footnoteBodies) {
                    if (detail::EqualFold(body->Name, n)) {
                        body->Kind = BodyFootnotes;
                        break;
                    }
                }
            }
            book->Bodies.push_back(std::move(*body));
        } else if (name == "binary") {
            auto bin = detail::ParseBinary(c, log);
            if (!bin) return common::Fail(Error::Wrap(bin.error(), "binary"));
            book->Binaries.push_back(std::move(*bin));
        } else if (name == "stylesheet") {
            Stylesheet s;
            s.Type = std::string(detail::PlainAttr(c, "type"));
            s.Data = detail::TrimmedText(c);
            book->Stylesheets.push_back(std::move(s));
        } else {
            // An unknown top-level tag is logged and skipped, so it does not prevent the rest of
            // the book from loading.
            detail::WarnSkipped(log, "Unexpected tag in FictionBook, ignoring", *root, c);
        }
    }
    return book;
}

}  // namespace zevo::fb2
