// Test helpers for the EPUB writer: small books read by the real FB2 reader into a
// Content filled the way preparation fills it, rendering of their chapter documents,
// whole runs of the writer, one archive entry read back uncompressed, and the package
// document read back the way an e-book library reads it (title, authors and
// translators with their roles, language, identifiers by scheme, series, manifest,
// spine and guide, from EPUB 3 refinements and EPUB 2 attributes alike).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <zip.h>

#include "common/context.h"
#include "content/content.h"
#include "content/writer_state.h"
#include "convert/epub/generate.h"
#include "convert/epub/render.h"
#include "fb2/indexes.h"
#include "fb2/testing.h"
#include "state/local_env.h"
#include "support/scratch.h"
#include "support/test_book.h"
#include "xml/read.h"
#include "xml/tree.h"
#include "xml/write.h"

namespace zevo::convert::epub::testing {

using zevo::testing::TestBook;

// A book from a whole FB2 text, named srcName.
inline std::unique_ptr<TestBook> FromText(const std::string& text, common::OutputFmt fmt, common::FootnotesMode mode,
                                          std::string srcName) {
    return zevo::testing::BookFromText(text, fmt, mode, std::move(srcName));
}

// A book from the FB2 elements that follow the description (bodies, binaries).
inline std::unique_ptr<TestBook> Make(std::string_view bodies, common::OutputFmt fmt,
                                      common::FootnotesMode mode = common::FootnotesModeDefault,
                                      std::string_view lang = "en") {
    std::string text = std::string(R"(<?xml version="1.0" encoding="UTF-8"?>)") +
                       R"(<FictionBook xmlns="http://www.gribuser.ru/xml/fictionbook/2.0" )" +
                       R"(xmlns:l="http://www.w3.org/1999/xlink"><description><title-info>)" +
                       "<book-title>Test Book</book-title><lang>" + std::string(lang) +
                       "</lang></title-info><document-info><id>0190a0a0-0000-7000-8000-000000000001</id>" +
                       "</document-info></description>" + std::string(bodies) + "</FictionBook>";
    return FromText(text, fmt, mode, "test.fb2");
}

// A prepared image under id, named like preparation names them.
inline void AddImage(content::Content& c, const std::string& id, const std::string& filename,
                     std::string data = "PNGDATA") {
    auto img = std::make_shared<content::BookImage>();
    img->MimeType = "image/png";
    img->Data = std::move(data);
    img->Filename = filename;
    img->Dim = {10, 20};
    c.ImagesIndex[id] = img;
}

inline std::string Serialize(const xml::Document& doc) { return xml::ToString(doc, xml::EscapeMode::Entities); }

// The chapter documents of the book, rendered and with their links fixed, as texts.
struct Rendered {
    std::vector<convert::epub::ChapterData> chapters;
    convert::epub::IDToFileMap ids;

    // The serialised document of file (the first chapter that carries it).
    std::string Doc(std::string_view file) const {
        for (const auto& ch : chapters)
            if (ch.Doc && ch.Filename() == file) return Serialize(*ch.Doc);
        ADD_FAILURE() << "no document " << file;
        return {};
    }
    std::vector<std::string> Files() const {
        std::vector<std::string> out;
        for (const auto& ch : chapters)
            if (ch.Doc) out.emplace_back(ch.Filename());
        return out;
    }
};

inline Rendered Render(TestBook& tb) {
    convert::epub::Renderer r(*tb.c, *tb.st, tb.env->Cfg.Document, tb.log);
    auto res = r.ConvertToXHTML(tb.ctx);
    EXPECT_TRUE(res.has_value());
    Rendered out;
    if (!res) return out;
    out.chapters = std::move(res->first);
    out.ids = convert::epub::CollectRenderedIDs(out.chapters, tb.log);
    convert::epub::FixInternalLinks(out.chapters, out.ids, tb.log);
    return out;
}

// The content root of a serialised chapter: what lies inside the body (or the Kobo
// wrappers), for compact expectations.
inline std::string Inner(const std::string& doc) {
    std::string_view s = doc;
    std::string_view open =
        s.find("<div id=\"book-inner\">") != std::string_view::npos ? "<div id=\"book-inner\">" : "<body>";
    auto b = s.find(open);
    if (b == std::string_view::npos) return doc;
    b += open.size();
    std::string_view close = open == "<body>" ? "</body>" : "</div></div></body>";
    auto e = s.rfind(close);
    return std::string(s.substr(b, e - b));
}


// The uncompressed content of an archive entry; "<missing>" when there is none.
inline std::string Entry(const std::string& path, const std::string& name) {
    int err = 0;
    zip_t* za = zip_open(path.c_str(), ZIP_RDONLY, &err);
    if (za == nullptr) return "<no archive>";
    zip_stat_t st;
    std::string out = "<missing>";
    if (zip_stat(za, name.c_str(), 0, &st) == 0) {
        zip_file_t* f = zip_fopen(za, name.c_str(), 0);
        out.resize(st.size);
        zip_fread(f, out.data(), st.size);
        zip_fclose(f);
    }
    zip_close(za);
    return out;
}


struct ManifestItem {
    std::string id, href, mediaType, properties;
};

struct PackageInfo {
    std::string version, uniqueIdentifier;
    std::vector<std::string> titles;
    std::vector<std::string> authors, translators;
    std::vector<std::string> languages;
    std::map<std::string, std::string> identifiers;  // "BookId" (the unique one), "ISBN"
    std::string series;
    std::optional<std::string> seriesIndex;
    std::vector<std::string> subjects;
    std::string date, publisher, description;
    std::vector<ManifestItem> manifest;
    std::vector<std::pair<std::string, std::string>> spine;  // idref, linear
    std::map<std::string, std::string> spineAttrs;
    std::vector<std::pair<std::string, std::string>> guide;  // type, href ("<none>" without)
};

namespace opf_detail {

inline std::string TextOf(const xml::Element& e) {
    std::string out;
    for (const xml::Node& n : e.Children())
        if (n.IsCharData()) out += n.Data();
    return out;
}

inline std::string AttrOf(const xml::Element& e, std::string_view prefix, std::string_view local) {
    const xml::Attr* a = e.FindAttr(prefix, local);
    return a == nullptr ? std::string() : std::string(a->value);
}

inline const xml::Element* Child(const xml::Element& e, std::string_view local) {
    for (const xml::Element& c : e.ChildElements())
        if (c.Local() == local) return &c;
    return nullptr;
}

}  // namespace opf_detail

// Fails (with the reader's message) only when the text is not well-formed XML.
inline common::Result<PackageInfo> ReadPackage(std::string text) {
    using namespace opf_detail;
    auto doc = xml::Read(std::move(text));
    if (!doc) return common::Fail(doc.error());
    const xml::Element* pkg = doc->Root();
    PackageInfo out;
    if (pkg == nullptr) return out;
    out.version = AttrOf(*pkg, "", "version");
    out.uniqueIdentifier = AttrOf(*pkg, "", "unique-identifier");

    // EPUB 3 refinements: "#id" to property to values.
    std::map<std::string, std::map<std::string, std::string>> refines;
    const xml::Element* meta = Child(*pkg, "metadata");
    if (meta != nullptr) {
        for (const xml::Element& m : meta->ChildElements())
            if (m.QName() == "meta" && m.FindAttr("", "refines") != nullptr)
                refines[AttrOf(m, "", "refines")][AttrOf(m, "", "property")] = TextOf(m);
        for (const xml::Element& m : meta->ChildElements()) {
            std::string_view q = m.QName();
            const std::string id = AttrOf(m, "", "id");
            const auto& refined = refines["#" + id];
            auto prop = [&](const std::string& p) {
                auto it = refined.find(p);
                return it == refined.end() ? std::string() : it->second;
            };
            if (q == "dc:title") {
                out.titles.push_back(TextOf(m));
            } else if (q == "dc:creator" || q == "dc:contributor") {
                std::string role = AttrOf(m, "opf", "role");
                if (role.empty()) role = prop("role");
                if (role == "aut") out.authors.push_back(TextOf(m));
                if (role == "trl") out.translators.push_back(TextOf(m));
            } else if (q == "dc:language") {
                out.languages.push_back(TextOf(m));
            } else if (q == "dc:identifier") {
                std::string scheme = AttrOf(m, "opf", "scheme");
                if (scheme.empty() && (prop("identifier-type") == "15" || prop("identifier-type") == "02"))
                    scheme = "ISBN";
                if (id == out.uniqueIdentifier) scheme = "BookId";
                out.identifiers[scheme] = TextOf(m);
            } else if (q == "dc:subject") {
                out.subjects.push_back(TextOf(m));
            } else if (q == "dc:date") {
                out.date = TextOf(m);
            } else if (q == "dc:publisher") {
                out.publisher = TextOf(m);
            } else if (q == "dc:description") {
                out.description = TextOf(m);
            } else if (q == "meta" && AttrOf(m, "", "name") == "calibre:series") {
                out.series = AttrOf(m, "", "content");
            } else if (q == "meta" && AttrOf(m, "", "name") == "calibre:series_index") {
                out.seriesIndex = AttrOf(m, "", "content");
            } else if (q == "meta" && AttrOf(m, "", "property") == "belongs-to-collection" && out.series.empty() &&
                       prop("collection-type") == "series") {
                out.series = TextOf(m);
                if (refined.contains("group-position")) out.seriesIndex = prop("group-position");
            }
        }
    }
    if (const xml::Element* manifest = Child(*pkg, "manifest"))
        for (const xml::Element& item : manifest->ChildElements())
            out.manifest.push_back({AttrOf(item, "", "id"), AttrOf(item, "", "href"), AttrOf(item, "", "media-type"),
                                    AttrOf(item, "", "properties")});
    if (const xml::Element* spine = Child(*pkg, "spine")) {
        for (const xml::Attr& a : spine->Attrs()) out.spineAttrs[a.QName()] = std::string(a.value);
        for (const xml::Element& ref : spine->ChildElements())
            out.spine.emplace_back(AttrOf(ref, "", "idref"), AttrOf(ref, "", "linear"));
    }
    if (const xml::Element* guide = Child(*pkg, "guide"))
        for (const xml::Element& ref : guide->ChildElements())
            out.guide.emplace_back(AttrOf(ref, "", "type"),
                                   ref.FindAttr("", "href") ? AttrOf(ref, "", "href") : std::string("<none>"));
    return out;
}


// A book from a whole title-info (and whatever follows it in the description: the
// document-info is added when absent) and the bodies.
inline std::unique_ptr<convert::epub::testing::TestBook> MakeBook(std::string_view description, std::string_view bodies,
                                                        common::OutputFmt fmt,
                                                        common::FootnotesMode mode = common::FootnotesModeDefault) {
    std::string desc(description);
    if (desc.find("<document-info>") == std::string::npos)
        desc += "<document-info><id>0190a0a0-0000-7000-8000-000000000001</id></document-info>";
    std::string text = std::string(R"(<?xml version="1.0" encoding="UTF-8"?>)") +
                       R"(<FictionBook xmlns="http://www.gribuser.ru/xml/fictionbook/2.0" )" +
                       R"(xmlns:l="http://www.w3.org/1999/xlink"><description>)" + desc + "</description>" +
                       std::string(bodies) + "</FictionBook>";
    return convert::epub::testing::FromText(text, fmt, mode, "/books/test-book.fb2");
}

inline std::string TitleInfo(std::string_view inner) {
    return "<title-info>" + std::string(inner) + "</title-info>";
}

// One run of Generate into a temporary folder.
struct Run {
    std::unique_ptr<convert::epub::testing::TestBook> tb;
    zevo::testing::ScratchDir out;
    std::string path;
    common::Status status;

    std::string Entry(const std::string& file) const { return convert::epub::testing::Entry(path, "OEBPS/" + file); }
};

inline std::unique_ptr<Run> Generate(std::unique_ptr<convert::epub::testing::TestBook> tb, const config::DocumentConfig& cfg) {
    auto run = std::make_unique<Run>();
    run->tb = std::move(tb);
    run->path = (run->out / "book.epub");
    run->status = convert::epub::Generate(run->tb->ctx, *run->tb->c, run->path, run->path, cfg, false, run->tb->log);
    EXPECT_TRUE(run->status) << run->status.error().Message();
    return run;
}

}  // namespace zevo::convert::epub::testing
