/*
 * Checks how an output path is put together from a source name, an expanded name template, an
 * extension and two switches. RelativeDir takes the folder part from the source name, and the
 * tests pass it with the other values to BuildOutputPath, which cleans, shortens and joins the
 * pieces under the destination. SplitPathSegments, which cuts a template expansion into folders
 * and a file name, is also tested alone. Expected results are literal paths, so a change in any
 * cleaning rule shows up here.
 */
#include "convert/naming.h"

#include <gtest/gtest.h>

#include "common/utf8.h"

namespace cv = zevo::convert;

namespace {

// A stand-in slug maker: lower-cases ASCII and maps the Cyrillic letters used here.
std::string Slug(std::string_view s) {
    std::string out;
    for (std::size_t i = 0, sz = 0; i < s.size(); i += sz) {
        // Decode reports the character's length in sz, which is the loop's step; stepping by one
        // byte would land inside the two-byte Cyrillic letters.
        char32_t r = zevo::common::utf8::Decode(s, i, sz);
        // Anything not matched in this chain becomes a single hyphen, never at the start and never
        // doubled, so "Том 1" gives "tom-1". The r < 0x80 test comes before isalnum because that
        // function accepts only values that fit an unsigned char.
        if (r == U'Т') out += "t";
        else if (r == U'о') out += "o";
        else if (r == U'м') out += "m";
        else if (r < 0x80 && std::isalnum(static_cast<int>(r))) out += static_cast<char>(std::tolower(static_cast<int>(r)));
        else if (!out.empty() && out.back() != '-') out += '-';
    }
    return out;
}

}  // namespace

TEST(OutputNaming, BuildsPathsFromSourceFoldersTemplateAndFormat) {
    struct Case {
        const char* source;     // source name
        // A std::string and not a C string, because one case carries a NUL byte inside its eight
        // bytes.
        std::string expanded;   // template expansion ("" = none)
        const char* ext;
        // Drops the folders of the source only; folders from the template stay, as in
        // "/out/Author/Title.epub".
        bool no_dirs;
        // Applies to template segments and the file name, not to source folders: "Том/x.fb2" keeps
        // its folder "Том".
        bool translit;
        const char* want;
    } cases[] = {
        {"sub/book.fb2", "", ".epub", false, false, "/out/sub/book.epub"},
        {"sub/book.fb2", "", ".epub", true, false, "/out/book.epub"},
        {"Book.fb2", "", ".kepub.epub", false, false, "/out/Book.kepub.epub"},
        {"a.b.fb2", "", ".txt", false, false, "/out/a.b.txt"},
        {"book", "", ".epub", false, false, "/out/book.epub"},
        {".hidden.fb2", "", ".epub", false, false, "/out/hidden.epub"},
        {"...fb2", "", ".epub", false, false, "/out/_bad_file_name_.epub"},
        {"/sub/folder/book.fb2", "", ".md", false, false, "/out/sub/folder/book.md"},
        {"sub/book.fb2", "Author/Series 1/Title", ".pdf", false, false, "/out/sub/Author/Series 1/Title.pdf"},
        {"book.fb2", "Author//Title", ".pdf", false, false, "/out/Title.pdf"},
        {"book.fb2", "Author/Title/", ".pdf", false, false, "/out/Author/Title.pdf"},
        {"book.fb2", "/Author/Title", ".pdf", false, false, "/out/Author/Title.pdf"},
        {"book.fb2", "//", ".pdf", false, false, "/out/book.pdf"},
        {"book.fb2", "../x", ".epub", false, false, "/out/_bad_file_name_/x.epub"},
        {"book.fb2", "./x", ".epub", false, false, "/out/_bad_file_name_/x.epub"},
        {"book.fb2", std::string("A:B/.t\0x", 8), ".epub", false, false, "/out/AB/tx.epub"},
        {"book.fb2", "Title.epub", ".epub", false, false, "/out/Title.epub.epub"},
        {"sub/book.fb2", "Author/Title", ".epub", true, false, "/out/Author/Title.epub"},
        {"Том.fb2", "", ".epub", false, true, "/out/tom.epub"},
        {"Том/x.fb2", "Том 1/Том", ".epub", false, true, "/out/Том/tom-1/tom.epub"},
        // Folders that come from the source are cleaned too and never climb out.
        {"../../etc/x.fb2", "", ".epub", false, false, "/out/_bad_file_name_/_bad_file_name_/etc/x.epub"},
        {"/.cfg/a:b/x.fb2", "", ".epub", false, false, "/out/cfg/ab/x.epub"},
    };
    for (const auto& c : cases) {
        cv::OutputNameParams p;
        p.destination = "/out";
        p.source_name = c.source;
        const std::string rel = cv::RelativeDir(c.source);
        p.rel_dir = rel;
        p.ext = c.ext;
        p.no_dirs = c.no_dirs;
        p.expanded = c.expanded;
        // Without a transliterate function the names keep their own letters.
        if (c.translit) p.transliterate = Slug;
        EXPECT_EQ(cv::BuildOutputPath(p), c.want) << c.source << " | " << c.expanded;
    }
}

// One trailing slash is forgiven, but any other empty segment discards everything before it:
// "A//B/C" leaves B and C. "A/B//" loses one slash, still ends in an empty segment, and so leaves
// nothing.
TEST(OutputNaming, SplitsTemplateSegments) {
    using V = std::vector<std::string_view>;
    EXPECT_EQ(cv::SplitPathSegments("A/B/C"), (V{"A", "B", "C"}));
    EXPECT_EQ(cv::SplitPathSegments("/A/B"), (V{"A", "B"}));
    EXPECT_EQ(cv::SplitPathSegments("A/B/"), (V{"A", "B"}));
    EXPECT_EQ(cv::SplitPathSegments("A//B/C"), (V{"B", "C"}));
    EXPECT_EQ(cv::SplitPathSegments("A/B//"), V{});
    EXPECT_EQ(cv::SplitPathSegments(""), V{});
}

TEST(OutputNaming, ShortensLongSegmentsAtCharacterBoundariesKeepingTheExtension) {
    std::string cyr;
    for (int i = 0; i < 200; ++i) cyr += "Ж";  // 400 bytes
    cv::OutputNameParams p;
    p.destination = "/out";
    p.ext = ".kepub.epub";
    p.expanded = "";
    const std::string source = cyr + "/" + cyr + ".fb2";
    const std::string rel = cv::RelativeDir(source);
    p.source_name = source;
    p.rel_dir = rel;
    const std::string path = cv::BuildOutputPath(p);
    ASSERT_TRUE(path.starts_with("/out/"));
    // The 5 is the length of "/out/", so this cuts out the first folder.
    const std::string folder = path.substr(5, path.find('/', 5) - 5);
    const std::string file = path.substr(path.rfind('/') + 1);
    // Each letter takes two bytes, so 127 of them make 254 and the next would pass the limit of
    // 255.
    EXPECT_EQ(folder.size(), 254u) << "255 would split a character";
    EXPECT_TRUE(zevo::common::utf8::Valid(folder));
    EXPECT_LE(file.size(), 255u);
    EXPECT_GE(file.size(), 254u);
    EXPECT_TRUE(file.ends_with(".kepub.epub"));
    EXPECT_TRUE(zevo::common::utf8::Valid(file));

    const std::string tpl = std::string(300, 'a') + "/" + std::string(300, 'b');
    p.expanded = tpl;
    const std::string t = cv::BuildOutputPath(p);
    // The source folder stays in front, while the template replaces the source's file name. These
    // letters are one byte each, so the limit is met exactly: 255 for the folder, and 244 plus the
    // 11 bytes of ".kepub.epub" for the file.
    EXPECT_EQ(t, "/out/" + folder + "/" + std::string(255, 'a') + "/" + std::string(255 - 11, 'b') + ".kepub.epub");
}

