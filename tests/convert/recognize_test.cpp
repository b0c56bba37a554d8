/*
 * Checks how FB2 books and ZIP archives are told apart from other files, first on raw header
 * bytes, then on files in a scratch directory and on archive entries. Both the name and the
 * content have to fit: the tables pair good content with wrong names and good names with wrong
 * content. A file of another kind gives a successful negative answer, while a missing file, or an
 * empty one in the book check, gives an error.
 */
#include "convert/recognize.h"

#include <gtest/gtest.h>

#include "support/scratch.h"
#include "support/zip_builder.h"

namespace cv = zevo::convert;
using zevo::testing::Fb2Text;
using zevo::testing::ScratchDir;
using zevo::testing::WriteFileBytes;
using zevo::testing::WriteZip;

namespace {

// Puts the byte order mark FF FE first and a zero byte after each character, so '<' becomes 3C 00.
// This is correct for ASCII input only.
std::string Utf16LE(std::string_view ascii) {
    std::string out = "\xFF\xFE";
    for (char c : ascii) {
        out += c;
        out += '\0';
    }
    return out;
}

}  // namespace

TEST(Recognize, HeaderAndSignatureTests) {
    const std::pair<std::string_view, std::string_view> heads[] = {
        {"<?xml version=\"1.0\"?>\n<FictionBook xmlns=\"x\">", ""},
        {"<FictionBook xmlns=\"x\">", ""},  // the declaration is optional
        {" <?xml?><FictionBook>", "no XML declaration or FictionBook element at the start"},
        {"\n<FictionBook>", "no XML declaration or FictionBook element at the start"},
        {"<fictionbook>", "no XML declaration or FictionBook element at the start"},
        {"<?xml?><fictionbook>", "no FictionBook element in its first 512 bytes"},
    };
    for (const auto& [head, problem] : heads) {
        // An empty problem text means the header is accepted, and IsFB2Header has to agree with it
        // for each head.
        EXPECT_EQ(cv::FB2HeaderProblem(head), problem) << head;
        EXPECT_EQ(cv::IsFB2Header(head), problem.empty()) << head;
    }

    using B = std::array<unsigned char, 4>;
    // The third and fourth bytes are judged independently, so mixed pairs such as 3 and 8 pass
    // too.
    for (unsigned char c : {3, 5, 7})
        for (unsigned char d : {4, 6, 8}) EXPECT_TRUE(cv::IsZipSignature(B{'P', 'K', c, d}));
    EXPECT_FALSE(cv::IsZipSignature(B{'P', 'K', 3, 3}));
    EXPECT_FALSE(cv::IsZipSignature(B{'P', 'K', 1, 2}));
    EXPECT_FALSE(cv::IsZipSignature(B{'p', 'k', 3, 4}));
}

TEST(Recognize, BookFiles) {
    ScratchDir dir;
    // The header is 22 bytes long. In late.fb2 485 spaces follow, so the element starts at 507 and
    // only "<Fict" falls within the first 512 bytes. In fits.fb2 478 spaces put it at 500, and
    // "<FictionBook" ends exactly at 512; the closing bracket is not needed.
    const std::string header = "<?xml version=\"1.0\"?>\n";
    struct Case {
        const char* name;
        std::string data;
        bool book;
        cv::SrcEncoding kind;
    } cases[] = {
        {"plain.fb2", Fb2Text(), true, cv::encUnknown},
        {"upper.FB2", Utf16LE(Fb2Text()), true, cv::encUTF16LittleEndian},
        {"bom.fb2", "\xEF\xBB\xBF" + Fb2Text(), true, cv::encUTF8},
        {"space.fb2", " " + Fb2Text(), false, cv::encUnknown},
        {"bare.fb2", Fb2Text().substr(Fb2Text().find("<FictionBook")), true, cv::encUnknown},
        {"bare16.fb2", Utf16LE(Fb2Text().substr(Fb2Text().find("<FictionBook"))), true, cv::encUTF16LittleEndian},
        {"late.fb2", header + std::string(512 - header.size() - 5, ' ') + "<FictionBook>", false, cv::encUnknown},
        {"fits.fb2", header + std::string(512 - header.size() - 12, ' ') + "<FictionBook>", true, cv::encUnknown},
        // 512 decoded bytes are looked at, not 512 bytes of the file.
        {"wide.fb2", Utf16LE(header + std::string(400, ' ') + "<FictionBook>"), true, cv::encUTF16LittleEndian},
        {"tiny.fb2", "<?", false, cv::encUnknown},
        {"book.txt", Fb2Text(), false, cv::encUnknown},
        {"book.fb2.zip", Fb2Text(), false, cv::encUnknown},
    };
    for (const auto& c : cases) {
        WriteFileBytes(dir / c.name, c.data);
        auto r = cv::IsBookFile(dir / c.name);
        ASSERT_TRUE(r) << c.name << ": " << r.error().Message();
        EXPECT_EQ(r->is_book, c.book) << c.name;
        // A reason is given exactly for the candidates by name that are no books.
        EXPECT_EQ(r->reason.empty(), c.book || !std::string_view(c.name).ends_with(".fb2")) << c.name;
        // The encoding is compared for books only, so the value in the rejected rows has no
        // effect.
        if (c.book) {
            EXPECT_EQ(r->encoding, c.kind) << c.name;
        }
    }

    WriteFileBytes(dir / "empty.fb2", "");
    auto empty = cv::IsBookFile(dir / "empty.fb2");
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().Message(), "read " + (dir / "empty.fb2") + ": file is empty");
    auto missing = cv::IsBookFile(dir / "missing.fb2");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().Message(), "open " + (dir / "missing.fb2") + ": no such file or directory");
}

TEST(Recognize, ArchiveFilesAndEntries) {
    ScratchDir dir;
    WriteZip(dir / "real.ZIP", {{"a/book.FB2", Utf16LE(Fb2Text())}, {"notes.fb2", "hello"}, {"b.txt", Fb2Text()}});
    WriteFileBytes(dir / "fake.zip", "not an archive");
    // Three bytes are fewer than a signature needs, yet the answer is a plain false and not an
    // error.
    WriteFileBytes(dir / "short.zip", "PK\x03");
    // The same bytes as the real archive under another extension: the name alone rules it out.
    WriteFileBytes(dir / "real.bin", zevo::testing::ReadFileBytes(dir / "real.ZIP"));
    for (auto [name, want] : {std::pair{"real.ZIP", true}, {"fake.zip", false}, {"short.zip", false}, {"real.bin", false}}) {
        auto r = cv::IsArchiveFile(dir / name);
        ASSERT_TRUE(r) << name;
        EXPECT_EQ(*r, want) << name;
    }
    EXPECT_FALSE(cv::IsArchiveFile(dir / "missing.zip"));

    auto a = zevo::archive::Archive::Open(dir / "real.ZIP");
    ASSERT_TRUE(a);
    auto book = cv::IsBookInArchive(*a, a->Entries()[0]);
    ASSERT_TRUE(book);
    EXPECT_TRUE(book->is_book);
    EXPECT_EQ(book->encoding, cv::encUTF16LittleEndian);
    // Entry 1 has a book's name without its content, entry 2 the content without the name.
    for (std::size_t i : {1u, 2u}) {
        auto other = cv::IsBookInArchive(*a, a->Entries()[i]);
        ASSERT_TRUE(other);
        EXPECT_FALSE(other->is_book) << a->Entries()[i].name;
    }
}
