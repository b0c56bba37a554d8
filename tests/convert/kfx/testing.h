// Small books for the KFX writer tests: FB2 text read by the real reader into a Content
// filled the way preparation fills it, with a run environment and a logger kept in memory.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "common/context.h"
#include "content/content.h"
#include "fb2/indexes.h"
#include "fb2/testing.h"
#include "state/local_env.h"
#include "support/temp_dir.h"
#include "utils/log/log.h"

namespace zevo::kfx_testing {

struct TestBook {
    std::unique_ptr<state::LocalEnv> env = state::LocalEnv::New();
    common::Context ctx;
    std::unique_ptr<content::Content> c = std::make_unique<content::Content>();
    std::shared_ptr<utils::log::MemorySink> sink = std::make_shared<utils::log::MemorySink>();
    utils::log::Logger log{{sink}};
    test_support::TempDir work;

    TestBook() { ctx = state::ContextWithEnv({}, env.get()); }
};

// A book of a description and bodies of the test's own.
inline std::unique_ptr<TestBook> MakeBook(std::string_view description, std::string_view bodies,
                                          common::OutputFmt fmt = common::OutputFmtKfx) {
    const std::string text = std::string(R"(<?xml version="1.0" encoding="UTF-8"?>)") +
                             R"(<FictionBook xmlns="http://www.gribuser.ru/xml/fictionbook/2.0" )" +
                             R"(xmlns:l="http://www.w3.org/1999/xlink"><description>)" + std::string(description) +
                             "</description>" + std::string(bodies) + "</FictionBook>";
    auto tb = std::make_unique<TestBook>();
    auto parsed = fb2::testing::ParseText(text);
    EXPECT_TRUE(parsed.book.has_value()) << (parsed.book ? "" : parsed.book.error().Message());
    if (!parsed.book) return tb;
    content::Content& c = *tb->c;
    c.Book = std::move(*parsed.book);
    c.OutputFormat = fmt;
    c.IDsIndex = fb2::BuildIDIndex(*c.Book);
    c.FootnotesIndex = fb2::BuildFootnotesIndex(*c.Book, {});
    c.WorkDir = tb->work.Path().string();
    c.SrcName = "/books/test-book.fb2";
    return tb;
}

}  // namespace zevo::kfx_testing
