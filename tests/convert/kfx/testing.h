// Small books for the KFX writer tests, of a description and bodies of the test's own.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "support/test_book.h"

namespace zevo::convert::kfx::testing {

using zevo::testing::TestBook;

// A book of a description and bodies of the test's own.
inline std::unique_ptr<TestBook> MakeBook(std::string_view description, std::string_view bodies,
                                          common::OutputFmt fmt = common::OutputFmtKfx) {
    const std::string text = std::string(R"(<?xml version="1.0" encoding="UTF-8"?>)") +
                             R"(<FictionBook xmlns="http://www.gribuser.ru/xml/fictionbook/2.0" )" +
                             R"(xmlns:l="http://www.w3.org/1999/xlink"><description>)" + std::string(description) +
                             "</description>" + std::string(bodies) + "</FictionBook>";
    return zevo::testing::BookFromText(text, fmt, common::FootnotesModeDefault, "/books/test-book.fb2");
}

}  // namespace zevo::convert::kfx::testing
