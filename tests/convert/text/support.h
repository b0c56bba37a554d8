// Test helpers for the text writer: the built-in configuration, and prepared content
// made by hand from a book text (the model, its footnote index and prepared images
// named as preparation names them), so that pinned outputs depend on the writer alone.
#pragma once

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "../../fb2/testing.h"
#include "config/config.h"
#include "content/content.h"
#include "fb2/indexes.h"
#include "support/builtin_config.h"

namespace zevo::convert::text::testing {

using zevo::testing::BuiltinConfig;

inline std::unique_ptr<content::Content> HandContent(const std::string& xml, common::OutputFmt format,
                                                     common::FootnotesMode mode = common::FootnotesModeDefault,
                                                     std::string srcName = "text-writer.fb2") {
    auto parsed = fb2::testing::ParseText(xml);
    EXPECT_TRUE(parsed.book.has_value()) << (parsed.book ? "" : parsed.book.error().Message());
    auto c = std::make_unique<content::Content>();
    if (!parsed.book) return c;
    c->Book = std::move(*parsed.book);
    c->SrcName = std::move(srcName);
    c->OutputFormat = format;
    c->FootnotesMode = mode;
    c->BacklinkTemplate = BuiltinConfig().Document.Footnotes.BacklinkTemplate;
    c->FootnotesIndex = fb2::BuildFootnotesIndex(*c->Book, {});
    int n = 0;
    for (const fb2::BinaryObject& b : c->Book->Binaries) {
        auto img = std::make_shared<content::BookImage>();
        img->MimeType = b.ContentType;
        img->Data = b.Data;
        img->Filename = fmt::format("images/img{:05d}.{}", ++n, b.ContentType == "image/png" ? "png" : "jpg");
        c->ImagesIndex.emplace(b.ID, std::move(img));
    }
    return c;
}

inline std::string ReadFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace zevo::convert::text::testing
