/*
 * Builds small zip files in scratch directories and checks how the archive reader walks, names,
 * limits and refuses their entries. One helper collects the names a walk visits along with the
 * walk's final status, and the other drains an entry through its stream and passes on the error
 * that stopped it. Entry data is read by opening the archive, taking an entry from its list and
 * handing that entry back to the same archive. Damaged input is made by rewriting the bytes of a
 * finished zip.
 */
#include "archive/archive.h"
#include "common/quote.h"

#include <gtest/gtest.h>

#include "support/scratch.h"
#include "support/zip_builder.h"

namespace ar = zevo::archive;
using zevo::common::Quote;
using zevo::testing::ReadFileBytes;
using zevo::testing::ScratchDir;
using zevo::testing::WriteFileBytes;
using zevo::testing::WriteZip;
using zevo::testing::ZipItem;

namespace {

// Names are collected in the order of the calls, so comparing the vector also checks the visiting
// order. Pass result to tell a prefix that matches nothing from an archive that was refused, since
// both can give an empty list.
std::vector<std::string> Visited(const std::string& path, std::string_view prefix, zevo::common::Status* result = nullptr) {
    std::vector<std::string> names;
    auto st = ar::Walk(path, prefix, nullptr, [&](ar::Archive&, const ar::Entry& e) {
        names.push_back(e.name);
        return zevo::common::Ok();
    });
    if (result) *result = st;
    return names;
}

// A failed open gives an empty string, while a failed read gives the bytes received before the
// failure. err is written only on failure, so without it a broken entry looks just like a short
// one.
std::string ReadEntry(ar::Archive& a, const ar::Entry& e, std::uint64_t limit, zevo::common::Error* err = nullptr) {
    auto s = a.OpenEntry(e, limit);
    if (!s) {
        if (err) *err = s.error();
        return {};
    }
    std::string out;
    char buf[1000];
    for (;;) {
        auto n = s->Read(buf);
        if (!n) {
            if (err) *err = n.error();
            return out;
        }
        // Zero bytes mark the end of the entry; a read error was already caught above as a missing
        // result.
        if (*n == 0) break;
        out.append(buf, *n);
    }
    return out;
}

}  // namespace

TEST(IsSafePath, RefusesAbsoluteAndClimbingNames) {
    // ".." counts only as a whole component between slashes, so "..book.fb2" and "a/..b/c" pass
    // while "a/.." does not. A backslash matters only at the start of the name: "\abs.fb2" is
    // refused, but "a\..\b" is one plain component. "a/../b.fb2" is refused even though it would
    // resolve to a place inside the root.
    struct Case {
        const char* name;
        bool safe;
    } cases[] = {
        {"book.fb2", true},         {"a/b/c.fb2", true},      {"..book.fb2", true}, {"a/..b/c", true},
        {"a\\..\\b", true},         {"../evil.fb2", false},   {"a/../b.fb2", false}, {"a/..", false},
        {"/abs.fb2", false},        {"\\abs.fb2", false},     {"..", false},         {"a//../b", false},
    };
    for (const auto& c : cases) EXPECT_EQ(ar::IsSafePath(c.name), c.safe) << c.name;
}

TEST(ArchiveWalk, VisitsFilesInDirectoryOrderByBytePrefixSkippingFolders) {
    ScratchDir dir;
    const std::string zip = dir / "a.zip";
    WriteZip(zip, {{"books/", "", true},
                   {"books/z.fb2", "z"},
                   {"books/sub/a.fb2", "a"},
                   {"books2/b.fb2", "b"},
                   {"booksale.fb2", "s"},
                   {"other/c.fb2", "c"}});
    // "books/z.fb2" comes before "books/sub/a.fb2" because the walk keeps the stored order and
    // does not sort.
    EXPECT_EQ(Visited(zip, ""),
              (std::vector<std::string>{"books/z.fb2", "books/sub/a.fb2", "books2/b.fb2", "booksale.fb2", "other/c.fb2"}));
    // The prefix is compared as bytes, not as a folder name, so "books" also selects
    // "books2/b.fb2" and "booksale.fb2".
    EXPECT_EQ(Visited(zip, "books"),
              (std::vector<std::string>{"books/z.fb2", "books/sub/a.fb2", "books2/b.fb2", "booksale.fb2"}));
    EXPECT_EQ(Visited(zip, "books/sub/a.fb2"), (std::vector<std::string>{"books/sub/a.fb2"}));
    EXPECT_TRUE(Visited(zip, "none").empty());

    // A visit error stops the walk and is its result.
    int calls = 0;
    auto st = ar::Walk(zip, "", nullptr, [&](ar::Archive&, const ar::Entry&) {
        ++calls;
        return zevo::common::Status(zevo::common::Fail(zevo::common::Error("stop")));
    });
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Message(), "stop");
    // Five files match the empty prefix, so a count of 1 shows that the remaining four were
    // skipped.
    EXPECT_EQ(calls, 1);
}

TEST(ArchiveWalk, UnsafeNameRefusesTheWholeArchiveBeforeAnyVisit) {
    for (const char* bad : {"../evil.fb2", "/abs.fb2", "\\abs.fb2", "x/../../evil.fb2"}) {
        SCOPED_TRACE(bad);
        ScratchDir dir;
        const std::string zip = dir / "a.zip";
        // The unsafe entry comes after good books and outside the selected prefix.
        WriteZip(zip, {{"books/a.fb2", "a"}, {"books/b.fb2", "b"}, {bad, "evil"}});
        zevo::common::Status st;
        // Two good entries match "books" and are stored first, so an empty list means that the
        // names were checked before the first call, including names the prefix leaves out.
        EXPECT_TRUE(Visited(zip, "books", &st).empty());
        ASSERT_FALSE(st);
        EXPECT_EQ(st.error().Message(),
                  "zip entry " + Quote(bad) + ": unsafe path (absolute or contains path traversal)");
    }
}

TEST(Archive, JudgesWhetherNamesAreUTF8) {
    ScratchDir dir;
    const std::string zip = dir / "a.zip";
    const std::string cyr = "\xD0\x9A\xD0\xBD\xD0\xB8\xD0\xB3\xD0\xB0.fb2";  // "Книга.fb2" in UTF-8
    const std::string cp866 = "\x8A\xAD\xA8\xA3\xA0.fb2";                    // the same in IBM866
    // The third field of an item makes it a folder, and the fourth stores the name without the
    // UTF-8 mark.
    WriteZip(zip, {{"plain.fb2", "1"},
                   {cyr, "2"},
                   {"u/" + cyr, "3", false, true},
                   {cp866, "4", false, true}});
    auto a = ar::Archive::Open(zip);
    ASSERT_TRUE(a) << a.error().Message();
    const auto& es = a->Entries();
    ASSERT_EQ(es.size(), 4u);
    EXPECT_EQ(es[0].name, "plain.fb2");
    EXPECT_FALSE(es[0].non_utf8);
    EXPECT_EQ(es[1].name, cyr) << "names are handed out as stored";
    EXPECT_TRUE(es[1].utf8_flag);
    EXPECT_FALSE(es[1].non_utf8);
    EXPECT_FALSE(es[2].utf8_flag);
    // The bytes of this name are valid UTF-8, yet it counts as non-UTF-8: for text beyond ASCII
    // the mark decides, not the content.
    EXPECT_TRUE(es[2].non_utf8) << "non-ASCII text without the UTF-8 mark";
    EXPECT_EQ(es[3].name, cp866);
    EXPECT_TRUE(es[3].non_utf8);
    EXPECT_FALSE(es[3].decoded) << "no code page given";
}

TEST(Archive, StreamsEntriesAndEnforcesTheSizeLimit) {
    ScratchDir dir;
    const std::string zip = dir / "a.zip";
    std::string big;
    // This makes 208890 bytes, so the 1000-byte buffer of the read helper needs at least 209 reads
    // to return it.
    for (int i = 0; i < 20000; ++i) big += "line " + std::to_string(i) + "\n";
    WriteZip(zip, {{"big.fb2", big}, {"small.fb2", "tiny"}});
    auto a = ar::Archive::Open(zip);
    ASSERT_TRUE(a);
    const ar::Entry& e = a->Entries()[0];
    EXPECT_EQ(e.size, big.size());
    // A smaller stored size proves that the entry was compressed, so the read below has to inflate
    // it.
    EXPECT_LT(e.compressed_size, e.size);
    EXPECT_EQ(ReadEntry(*a, e, UINT64_MAX), big);

    zevo::common::Error err;
    // The limit is below the declared size, and the empty result shows that no byte is handed out
    // before the refusal.
    EXPECT_EQ(ReadEntry(*a, e, 1000, &err), "");
    EXPECT_EQ(err.Message(), "zip entry \"big.fb2\": uncompressed size " + std::to_string(big.size()) +
                                 " exceeds the limit of 1000 bytes");
    EXPECT_EQ(ReadEntry(*a, a->Entries()[1], 4), "tiny") << "a limit equal to the size admits the entry";
}

TEST(Archive, EntryInflatingBeyondItsDeclaredSizeFails) {
    ScratchDir dir;
    const std::string zip = dir / "a.zip";
    const std::string data(200000, 'x');
    WriteZip(zip, {{"bomb.fb2", data}});
    // Make both headers claim 10 bytes.
    std::string bytes = ReadFileBytes(zip);
    // Overwrites the four-byte little-endian uncompressed size, found off bytes after the header
    // signature, with 10, 0, 0, 0. The archive has one entry, so the first match of each signature
    // is the right header.
    auto patch = [&](std::string_view sig, std::size_t off) {
        auto p = bytes.find(sig);
        ASSERT_NE(p, std::string::npos);
        bytes[p + off] = 10;
        bytes[p + off + 1] = bytes[p + off + 2] = bytes[p + off + 3] = 0;
    };
    // The size sits at offset 22 in the local header and at offset 24 in the central directory.
    // Both are changed so that the headers agree with each other and only the data contradicts
    // them.
    patch(std::string_view("PK\x03\x04", 4), 22);
    patch(std::string_view("PK\x01\x02", 4), 24);
    WriteFileBytes(zip, bytes);

    auto a = ar::Archive::Open(zip);
    // Opening succeeds because the contradiction shows up only once the data is inflated.
    ASSERT_TRUE(a) << a.error().Message();
    ASSERT_EQ(a->Entries()[0].size, 10u);
    zevo::common::Error err;
    // With the largest possible limit, the size limit cannot be what stops this read.
    std::string got = ReadEntry(*a, a->Entries()[0], UINT64_MAX, &err);
    EXPECT_LT(got.size(), data.size());
    EXPECT_EQ(err.Message(), "zip entry \"bomb.fb2\": data exceeds its declared size of 10 bytes");
}

TEST(Archive, OpenFailuresNameTheFile) {
    ScratchDir dir;
    // The file begins with a local header signature but has no central directory, so the signature
    // alone must not make it an archive.
    WriteFileBytes(dir / "not.zip", "PK\x03\x04 but nothing else");
    auto bad = ar::Archive::Open(dir / "not.zip");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().Message(), "open " + (dir / "not.zip") + ": not a zip archive");
    auto missing = ar::Archive::Open(dir / "missing.zip");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().Message(), "open " + (dir / "missing.zip") + ": no such file or directory");
}
