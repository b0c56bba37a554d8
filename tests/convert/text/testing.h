// Test helpers for the text writer: the built-in configuration, prepared content made
// by hand from a book text (the model, its footnote index and prepared images named as
// preparation names them), so that pinned outputs depend on the writer alone, and the
// Markdown readers no one here wrote, run as programs when installed (cmark, the
// CommonMark reference reader, and pandoc reading GitHub-flavoured Markdown): a
// Markdown text in, the text a reader would see out (the HTML the tool makes, without
// its tags, entities decoded, white space runs as one space).
#pragma once

#include <sys/wait.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "fb2/testing.h"
#include "support/scratch.h"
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



struct MarkdownReader {
    std::string name;
    std::string command;  // the input file's path is appended

    std::optional<std::string> ReadHTML(const std::string& markdown) const {
        zevo::testing::ScratchDir dir;
        const std::string in = dir / "in.md";
        zevo::testing::WriteFileBytes(in, markdown);
        std::FILE* p = ::popen((command + " '" + in + "'").c_str(), "r");
        if (p == nullptr) return std::nullopt;
        std::string out;
        char buf[65536];
        for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
        if (::pclose(p) != 0) return std::nullopt;
        return out;
    }

    std::optional<std::string> ReadText(const std::string& markdown) const {
        auto html = ReadHTML(markdown);
        if (!html) return std::nullopt;
        return HTMLText(*html);
    }

    static std::string HTMLText(const std::string& html) {
        // Block elements end words; inline ones (links, emphasis, code) do not.
        static const std::set<std::string> kBlocks = {"p",     "h1", "h2", "h3", "h4",   "h5",    "h6",
                                                      "li",    "ul", "ol", "br", "pre",  "hr",    "div",
                                                      "table", "tr", "td", "th", "thead", "tbody", "blockquote"};
        std::string text;
        for (std::size_t i = 0; i < html.size();) {
            if (html[i] != '<') {
                text.push_back(html[i++]);
                continue;
            }
            std::size_t end = html.find('>', i);
            if (end == std::string::npos) break;
            std::size_t b = i + 1;
            if (b < end && html[b] == '/') ++b;
            std::size_t e = b;
            while (e < end && std::isalnum(static_cast<unsigned char>(html[e]))) ++e;
            if (kBlocks.contains(html.substr(b, e - b))) text.push_back(' ');
            i = end + 1;
        }
        std::string decoded;
        static const std::pair<const char*, const char*> kEntities[] = {
            {"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}};
        for (std::size_t i = 0; i < text.size();) {
            bool hit = false;
            for (auto [from, to] : kEntities) {
                if (text.compare(i, std::char_traits<char>::length(from), from) == 0) {
                    decoded += to;
                    i += std::char_traits<char>::length(from);
                    hit = true;
                    break;
                }
            }
            if (!hit) decoded.push_back(text[i++]);
        }
        std::string out;
        for (char c : decoded) {
            const bool space = c == ' ' || c == '\n' || c == '\t' || c == '\r';
            if (space) {
                if (!out.empty() && out.back() != ' ') out.push_back(' ');
            } else {
                out.push_back(c);
            }
        }
        while (!out.empty() && out.back() == ' ') out.pop_back();
        return out;
    }
};

// The readers installed on this machine (none: the checks that need one skip).
inline const std::vector<MarkdownReader>& AvailableReaders() {
    static const std::vector<MarkdownReader> readers = [] {
        std::vector<MarkdownReader> out;
        auto have = [](const char* tool) {
            return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
        };
        if (have("cmark")) out.push_back({"cmark", "cmark -t html"});
        if (have("pandoc")) out.push_back({"pandoc", "pandoc -f gfm -t html"});
        return out;
    }();
    return readers;
}

}  // namespace zevo::convert::text::testing
