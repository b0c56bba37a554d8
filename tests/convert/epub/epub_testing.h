// Small books for the EPUB writer tests: FB2 text read by the real reader into a
// Content filled the way preparation fills it (indexes, format, footnote mode), a
// run environment in the context, and helpers that serialise documents and read the
// archives back.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "common/context.h"
#include "content/content.h"
#include "content/writer_state.h"
#include "convert/epub/render.h"
#include "fb2/indexes.h"
#include "fb2/testing.h"
#include "state/local_env.h"
#include "support/temp_dir.h"
#include "xml/write.h"

namespace zevo::epub_testing {

struct TestBook {
    std::unique_ptr<state::LocalEnv> env = state::LocalEnv::New();
    common::Context ctx;
    std::unique_ptr<content::Content> c = std::make_unique<content::Content>();
    // The writer state the renderer of Render advances (the writer's Generate makes its own).
    std::unique_ptr<content::WriterState> st = std::make_unique<content::WriterState>(*c);
    std::shared_ptr<utils::log::MemorySink> sink = std::make_shared<utils::log::MemorySink>();
    utils::log::Logger log{{sink}};
    test_support::TempDir work;

    TestBook() { ctx = state::ContextWithEnv({}, env.get()); }
};

// A book from a whole FB2 text, named srcName.
inline std::unique_ptr<TestBook> FromText(const std::string& text, common::OutputFmt fmt, common::FootnotesMode mode,
                                          std::string srcName) {
    auto tb = std::make_unique<TestBook>();
    auto parsed = fb2::testing::ParseText(text);
    EXPECT_TRUE(parsed.book.has_value()) << (parsed.book ? "" : parsed.book.error().Message());
    if (!parsed.book) return tb;
    content::Content& c = *tb->c;
    c.Book = std::move(*parsed.book);
    c.OutputFormat = fmt;
    c.FootnotesMode = mode;
    c.IDsIndex = fb2::BuildIDIndex(*c.Book);
    c.FootnotesIndex = fb2::BuildFootnotesIndex(*c.Book, {});
    c.WorkDir = tb->work.Path().string();
    c.SrcName = std::move(srcName);
    return tb;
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
            if (ch.Doc && ch.Filename == file) return Serialize(*ch.Doc);
        ADD_FAILURE() << "no document " << file;
        return {};
    }
    std::vector<std::string> Files() const {
        std::vector<std::string> out;
        for (const auto& ch : chapters)
            if (ch.Doc) out.push_back(ch.Filename);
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

}  // namespace zevo::epub_testing
