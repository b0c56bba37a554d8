// The stylesheets of the real books in the shared corpus parse without trouble. The
// <stylesheet> elements are found by a plain text search (the book reader is not
// needed for that); the archived book of the corpus is also present as a plain file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "css/parser.h"
#include "support/scratch.h"

namespace zevo::css {
namespace {

namespace fs = std::filesystem;

// UTF-16 books: keeps the low byte of each ASCII code unit, enough to find the markup.
std::string CrudeNarrow(const std::string& data) {
    if (data.size() < 2) return data;
    const auto b0 = static_cast<unsigned char>(data[0]), b1 = static_cast<unsigned char>(data[1]);
    const bool le = b0 == 0xFF && b1 == 0xFE, be = b0 == 0xFE && b1 == 0xFF;
    if (!le && !be) return data;
    std::string out;
    for (std::size_t i = 2; i + 1 < data.size(); i += 2) {
        const char lo = le ? data[i] : data[i + 1], hi = le ? data[i + 1] : data[i];
        out += hi == 0 ? lo : '?';
    }
    return out;
}

std::vector<std::string> StylesheetTexts(const std::string& book) {
    std::vector<std::string> out;
    std::size_t pos = 0;
    while ((pos = book.find("<stylesheet", pos)) != std::string::npos) {
        const std::size_t open_end = book.find('>', pos);
        if (open_end == std::string::npos) break;
        const std::size_t close = book.find("</stylesheet>", open_end);
        if (close == std::string::npos) break;
        out.push_back(book.substr(open_end + 1, close - open_end - 1));
        pos = close;
    }
    return out;
}

TEST(Corpus, BookStylesheetsParse) {
    const fs::path dir = fs::path(ZEVO_SOURCE_DIR) / ".." / "shared" / "corpus" / "public";
    if (!fs::is_directory(dir)) GTEST_SKIP() << "corpus not found at " << dir;
    int books = 0, sheets = 0;
    const Parser parser;
    for (const auto& entry : fs::directory_iterator(dir)) {
        if (entry.path().extension() != ".fb2") continue;
        const std::string book = CrudeNarrow(zevo::testing::ReadFileBytes(entry.path()));
        ++books;
        for (const std::string& css : StylesheetTexts(book)) {
            ++sheets;
            const Stylesheet sheet = parser.Parse(css, entry.path().filename().string());
            std::ostringstream out;
            EXPECT_TRUE(sheet.WriteTo(out).status.has_value()) << entry.path();
            // What was written reads back as the same items.
            EXPECT_EQ(parser.Parse(out.str()).Items.size(), sheet.Items.size()) << entry.path();
        }
    }
    EXPECT_GT(books, 0);
    EXPECT_GT(sheets, 0) << "no <stylesheet> found in the corpus";
}

}  // namespace
}  // namespace zevo::css
