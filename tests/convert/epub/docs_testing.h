// Books with a description of the test's own for the package-document tests, and a
// whole run of the writer whose archive entries can be read back.
#pragma once

#include <functional>
#include <string>

#include "convert/epub/generate.h"
#include "epub_testing.h"
#include "zip_entry.h"

namespace zevo::docs_testing {

// A book from a whole title-info (and whatever follows it in the description: the
// document-info is added when absent) and the bodies.
inline std::unique_ptr<epub_testing::TestBook> MakeBook(std::string_view description, std::string_view bodies,
                                                        common::OutputFmt fmt,
                                                        common::FootnotesMode mode = common::FootnotesModeDefault) {
    std::string desc(description);
    if (desc.find("<document-info>") == std::string::npos)
        desc += "<document-info><id>0190a0a0-0000-7000-8000-000000000001</id></document-info>";
    std::string text = std::string(R"(<?xml version="1.0" encoding="UTF-8"?>)") +
                       R"(<FictionBook xmlns="http://www.gribuser.ru/xml/fictionbook/2.0" )" +
                       R"(xmlns:l="http://www.w3.org/1999/xlink"><description>)" + desc + "</description>" +
                       std::string(bodies) + "</FictionBook>";
    return epub_testing::FromText(text, fmt, mode, "/books/test-book.fb2");
}

inline std::string TitleInfo(std::string_view inner) {
    return "<title-info>" + std::string(inner) + "</title-info>";
}

// One run of Generate into a temporary folder.
struct Run {
    std::unique_ptr<epub_testing::TestBook> tb;
    test_support::TempDir out;
    std::string path;
    common::Status status;

    std::string Entry(const std::string& file) const { return epub_testing::Entry(path, "OEBPS/" + file); }
};

inline std::unique_ptr<Run> Generate(std::unique_ptr<epub_testing::TestBook> tb, const config::DocumentConfig& cfg) {
    auto run = std::make_unique<Run>();
    run->tb = std::move(tb);
    run->path = (run->out.Path() / "book.epub").string();
    run->status = convert::epub::Generate(run->tb->ctx, *run->tb->c, run->path, run->path, cfg, false, run->tb->log);
    EXPECT_TRUE(run->status) << run->status.error().Message();
    return run;
}

}  // namespace zevo::docs_testing
