// A small book for the writer tests: FB2 text read by the real reader into a Content
// filled the way preparation fills it (format, footnote mode, id and footnote indexes,
// work folder, source name), with a run environment in the context, a writer state
// over the content and a logger kept in memory.
#pragma once

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "common/context.h"
#include "content/content.h"
#include "content/writer_state.h"
#include "fb2/indexes.h"
#include "fb2/testing.h"
#include "state/local_env.h"
#include "support/scratch.h"
#include "utils/log/log.h"

namespace zevo::testing {

struct TestBook {
    std::unique_ptr<state::LocalEnv> env = state::LocalEnv::New();
    common::Context ctx;
    std::unique_ptr<content::Content> c = std::make_unique<content::Content>();
    // A writer state over c for tests that render parts of the book (a writer's
    // Generate makes its own).
    std::unique_ptr<content::WriterState> st = std::make_unique<content::WriterState>(*c);
    std::shared_ptr<utils::log::MemorySink> sink = std::make_shared<utils::log::MemorySink>();
    utils::log::Logger log{{sink}};
    ScratchDir work;

    TestBook() { ctx = state::ContextWithEnv({}, env.get()); }
};

// A book from a whole FB2 text, named srcName.
inline std::unique_ptr<TestBook> BookFromText(const std::string& text, common::OutputFmt fmt,
                                              common::FootnotesMode mode, std::string srcName) {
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
    c.WorkDir = tb->work.Path();
    c.SrcName = std::move(srcName);
    return tb;
}

}  // namespace zevo::testing
