// Content preparation over the corpus of real books: each prepares (or fails with the
// error its defect calls for), and books in legacy encodings and in UTF-16 read as
// proper Cyrillic text.
#include <filesystem>
#include <map>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/utf8.h"
#include "content/testing.h"
#include "support/corpus.h"

using namespace zevo;
using namespace zevo::content;
using ::testing::StartsWith;

namespace fs = std::filesystem;

namespace {

using zevo::testing::CorpusBook;
using zevo::testing::CorpusBooks;
using zevo::testing::LoadCorpusBook;

const fs::path& kCorpus = zevo::testing::CorpusDir();

std::string BodyText(const fb2::FictionBook& book) {
    std::string out;
    for (const fb2::Body& b : book.Bodies) {
        for (const fb2::Section& s : b.Sections) {
            out += s.AsPlainText();
            out += '\n';
        }
    }
    return out;
}

}  // namespace

TEST(PrepareCorpus, EveryBookPreparesOrFailsAsItShould) {
    if (!fs::is_directory(kCorpus)) GTEST_SKIP() << "corpus not found at " << kCorpus;
    // Books whose defects make preparation fail, with the error they fail with.
    const std::map<std::string, std::string> failing = {
        {"fb2document-test-invalid.fb2", "unable to read FB2: "},
    };
    for (const fs::path& p : CorpusBooks()) {
        CorpusBook book = LoadCorpusBook(p);
        const std::string name = p.filename().string();
        for (common::OutputFmt format : {common::OutputFmtEpub2, common::OutputFmtKepub}) {
            content::testing::PrepareEnv env;
            auto got = env.Run(book.data, format, book.bom);
            if (auto it = failing.find(name); it != failing.end()) {
                ASSERT_FALSE(got) << name;
                EXPECT_THAT(got.error().Message(), StartsWith(it->second)) << name;
                continue;
            }
            ASSERT_TRUE(got) << name << ": " << got.error().Message();
            EXPECT_FALSE((*got)->Book->Bodies.empty()) << name;
        }
    }
}

// Optimisation never makes a picture larger: every picture of every book comes out
// at most as large as without it.
TEST(PrepareCorpus, OptimisedPicturesAreNeverLarger) {
    if (!fs::is_directory(kCorpus)) GTEST_SKIP() << "corpus not found at " << kCorpus;
    for (const fs::path& p : CorpusBooks()) {
        const std::string name = p.filename().string();
        CorpusBook book = LoadCorpusBook(p);
        content::testing::PrepareEnv optimised, plain;
        plain.Doc().Images.Optimize = false;
        ASSERT_TRUE(optimised.Doc().Images.Optimize);
        auto a = optimised.Run(book.data, common::OutputFmtEpub2, book.bom);
        auto b = plain.Run(book.data, common::OutputFmtEpub2, book.bom);
        ASSERT_EQ(a.has_value(), b.has_value()) << name;
        if (!a) continue;
        const content::BookImages& with = (*a)->ImagesIndex;
        const content::BookImages& without = (*b)->ImagesIndex;
        ASSERT_EQ(with.size(), without.size()) << name;
        for (const auto& [id, image] : with) {
            auto other = without.find(id);
            ASSERT_NE(other, without.end()) << name << ": " << id;
            EXPECT_LE(image->Data.size(), other->second->Data.size()) << name << ": " << id;
            EXPECT_EQ(image->Filename, other->second->Filename) << name << ": " << id;
        }
    }
}

TEST(PrepareCorpus, LegacyAndUTF16BooksReadAsCyrillic) {
    if (!fs::is_directory(kCorpus)) GTEST_SKIP() << "corpus not found at " << kCorpus;
    const char* const books[] = {
        "fbreader-akunin-cp1251.fb2",          "fbreader-karenina-cover-cp1251.fb2",
        "fbreader-karenina-nodesc-cp1251.fb2", "fbreader-whiteguard-nons-cp1251.fb2",
        "gribov-example-2.1-cp1251.fb2",       "krapivin-begstvo-vikingov-utf16.fb2",
    };
    std::map<std::string, std::string> texts;
    for (const char* name : books) {
        CorpusBook book = LoadCorpusBook(kCorpus / name);
        content::testing::PrepareEnv env;
        auto got = env.Run(book.data, common::OutputFmtEpub2, book.bom);
        ASSERT_TRUE(got) << name << ": " << got.error().Message();
        const std::string text = BodyText(*(*got)->Book);

        // Real Russian text: mostly Cyrillic letters, led by the common vowels; text
        // decoded from the wrong encoding is dominated by "Р" and "С" instead.
        std::map<char32_t, int> counts;
        int cyrillic = 0;
        for (std::size_t i = 0, size = 0; i < text.size(); i += size) {
            char32_t r = common::utf8::Decode(text, i, size);
            EXPECT_NE(r, common::utf8::kRuneError) << name << " at byte " << i;
            if (r >= U'\u0400' && r <= U'\u04FF') {
                ++cyrillic;
                ++counts[r];
            }
        }
        EXPECT_GT(cyrillic, 200) << name;
        auto top = std::max_element(counts.begin(), counts.end(),
                                    [](const auto& a, const auto& b) { return a.second < b.second; });
        ASSERT_NE(top, counts.end()) << name;
        EXPECT_TRUE(top->first == U'о' || top->first == U'е' || top->first == U'а' || top->first == U'и')
            << name << ": most frequent letter U+" << std::hex << static_cast<std::uint32_t>(top->first);
        texts[name] = text;
    }

    // The UTF-16 book is the UTF-8 one re-encoded: the same text comes out.
    CorpusBook utf8 = LoadCorpusBook(kCorpus / "krapivin-begstvo-vikingov.fb2");
    content::testing::PrepareEnv env;
    auto got = env.Run(utf8.data);
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(BodyText(*(*got)->Book), texts["krapivin-begstvo-vikingov-utf16.fb2"]);
}
