// The text writer behind the convert command: the zevo binary writes txt and md, and
// publishes the external image folder beside the book, over the fixture and over the
// whole corpus (its archive included).
#include <filesystem>
#include <set>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/run_zevo.h"

namespace zevo::convert::text {
namespace {

namespace fs = std::filesystem;
using zevo::testing::RunResult;
using zevo::testing::ZevoSandbox;
using ::testing::HasSubstr;

const fs::path kCorpus = ZEVO_SOURCE_DIR "/../shared/corpus/public";
constexpr const char* kImagesDir = "images-0191d5c8-5f3a-7c00-8000-000000000001";

// Names come from the source files; Markdown images go into the folder beside the book.
constexpr const char* kConfig =
    "version: 1\n"
    "document:\n"
    "  output_name_template: \"\"\n"
    "  images:\n"
    "    markdown: external\n";

// Leftovers of a run: temporary outputs and their staged companions.
std::set<std::string> Leftovers(const std::string& dir) {
    std::set<std::string> out;
    for (const std::string& name : ZevoSandbox::Listing(dir)) {
        if (fs::path(name).filename().string().starts_with(".zevo-")) out.insert(name);
    }
    return out;
}

// The external image links of a Markdown file that name no file beside it.
std::vector<std::string> MissingImages(const std::string& md, const fs::path& dir) {
    std::vector<std::string> out;
    for (std::size_t at = md.find("](images-"); at != std::string::npos; at = md.find("](images-", at + 1)) {
        const std::string target = md.substr(at + 2, md.find(')', at) - at - 2);
        if (!fs::is_regular_file(dir / target)) out.push_back(target);
    }
    return out;
}

TEST(TextDriverTest, ConvertCommandWritesTextAndMarkdownWithTheirImages) {
    ZevoSandbox box;
    box.Write("cfg.yaml", kConfig);
    box.Write("in/book.fb2", zevo::testing::ReadFileBytes(ZEVO_TEST_FIXTURES "/fb2/text-writer.fb2"));
    for (const char* format : {"txt", "md"}) {
        SCOPED_TRACE(format);
        RunResult r = box.Run({"-c", "cfg.yaml", "convert", "--to", format, "in/book.fb2", "out"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_THAT(box.Read(std::string("out/book.") + format), HasSubstr("First Chapter"));
    }
    const std::string md = box.Read("out/book.md");
    EXPECT_THAT(md, HasSubstr(std::string("![A loom](") + kImagesDir + "/img00001.png)"));
    EXPECT_TRUE(MissingImages(md, box.WorkFile("out")).empty());
    EXPECT_TRUE(Leftovers(box.Work()).empty());

    // Without overwrite the existing book and its images stay; with it both are replaced.
    RunResult again = box.Run({"-c", "cfg.yaml", "convert", "--to", "md", "in/book.fb2", "out"});
    EXPECT_EQ(again.status, 1);
    EXPECT_THAT(again.err, HasSubstr("output file already exists"));
    RunResult over = box.Run({"-c", "cfg.yaml", "convert", "--overwrite", "--to", "md", "in/book.fb2", "out"});
    ASSERT_EQ(over.status, 0) << over.err;
    EXPECT_TRUE(fs::is_regular_file(box.WorkFile(std::string("out/") + kImagesDir + "/img00001.png")));
    EXPECT_TRUE(Leftovers(box.Work()).empty());
}

TEST(TextDriverTest, BooksOfOneIdInOneRunKeepTheirOwnImageFolders) {
    // Two books with one id and different pictures, converted into one folder.
    const std::string a = zevo::testing::ReadFileBytes(ZEVO_TEST_FIXTURES "/fb2/text-writer.fb2");
    const std::string other_png = "iVBORw0KGgoAAAANSUhEUgAAAAIAAAABCAIAAAB7QOjdAAAADUlEQVR4nGP4zwAE/wEHAAH/4iOeWQAAAABJRU5ErkJggg==";
    const std::size_t data = a.find('>', a.find("<binary id=\"pic.png\"")) + 1;
    std::string b = a;
    b.replace(data, a.find("</binary>", data) - data, other_png);
    ZevoSandbox box;
    box.Write("cfg.yaml", kConfig);
    box.Write("in/a.fb2", a);
    box.Write("in/b.fb2", b);
    for (int run = 0; run < 2; ++run) {  // the second run replaces both folders alike
        SCOPED_TRACE(run);
        RunResult r = box.Run({"-c", "cfg.yaml", "convert", "--overwrite", "--to", "md", "in", "out"});
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string first = std::string(kImagesDir) + "/img00001.png";
        const std::string second = std::string(kImagesDir) + "-2/img00001.png";
        EXPECT_THAT(box.Read("out/a.md"), HasSubstr("![A loom](" + first + ")"));
        EXPECT_THAT(box.Read("out/b.md"), HasSubstr("![A loom](" + second + ")"));
        for (const char* md : {"out/a.md", "out/b.md"})
            EXPECT_TRUE(MissingImages(box.Read(md), box.WorkFile("out")).empty()) << md;
        EXPECT_NE(box.Read("out/" + first), box.Read("out/" + second));
        EXPECT_TRUE(Leftovers(box.Work()).empty());
    }
}

TEST(TextDriverTest, ConvertCommandConvertsTheWholeCorpus) {
    if (!fs::is_directory(kCorpus)) GTEST_SKIP() << "corpus not found at " << kCorpus;
    // Every book of the folder and of its archive; the archive holds a second copy of
    // one book, whose images go into a folder of their own.
    std::set<std::string> want;
    for (const auto& e : fs::directory_iterator(kCorpus)) {
        const std::string name = e.path().filename().string();
        if (name.ends_with(".fb2") && name != "fb2document-test-invalid.fb2") want.insert(e.path().stem().string());
    }
    want.insert("test2.1");  // inside gribov-example-2.1-cp1251.fb2.zip
    for (const char* format : {"txt", "md"}) {
        SCOPED_TRACE(format);
        ZevoSandbox box;
        box.Write("cfg.yaml", kConfig);
        RunResult r = box.Run({"-c", "cfg.yaml", "convert", "--overwrite", "--to", format, kCorpus.string(), "out"});
        // The one book that is not well-formed fails; the others convert.
        EXPECT_EQ(r.status, 1);
        const std::size_t failed = r.err.find("\tConversion failed\t");
        ASSERT_NE(failed, std::string::npos);
        EXPECT_EQ(r.err.find("\tConversion failed\t", failed + 1), std::string::npos) << r.err;
        EXPECT_THAT(r.err.substr(failed, r.err.find('\n', failed) - failed), HasSubstr("fb2document-test-invalid.fb2"));
        std::set<std::string> got;
        for (const std::string& name : ZevoSandbox::Listing(box.WorkFile("out"))) {
            const fs::path p(name);
            if (p.extension() != std::string(".") + format) continue;
            got.insert(p.stem().string());
            if (std::string(format) == "md") {
                EXPECT_THAT(MissingImages(box.Read("out/" + name), box.WorkFile("out")), ::testing::IsEmpty())
                    << name;
            }
        }
        EXPECT_EQ(got, want);
        EXPECT_TRUE(Leftovers(box.Work()).empty());
    }
}

}  // namespace
}  // namespace zevo::convert::text
