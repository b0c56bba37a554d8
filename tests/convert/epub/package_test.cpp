// The package as a file: entry order, compression and times, the re-pack, the copy,
// the images and stylesheet entries, and the failures of Generate.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include <zip.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "convert/epub/generate.h"
#include "convert/epub/package.h"
#include "convert/epub/package_docs.h"
#include "convert/epub/testing.h"

using namespace zevo;
using convert::epub::testing::AddImage;
using convert::epub::testing::Make;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;
using ::testing::UnorderedElementsAre;

namespace {

using zevo::testing::ReadFileBytes;

// Assembles a little-endian value, so the bytes 50 4B 03 04 give 0x04034b50. Each byte goes
// through uint8_t first because char may be signed: a byte such as 0xFF would otherwise widen to
// 0xFFFFFFFF and spill ones over the higher bytes. The bounds are not checked, so the caller must
// make sure that at + 3 lies inside the string.
std::uint32_t U32(const std::string& b, std::size_t at) {
    return std::uint32_t(std::uint8_t(b[at])) | std::uint32_t(std::uint8_t(b[at + 1])) << 8 |
           std::uint32_t(std::uint8_t(b[at + 2])) << 16 | std::uint32_t(std::uint8_t(b[at + 3])) << 24;
}
// Same byte order as U32 for two bytes. The operands of the shift and the OR are promoted to int,
// hence the cast back to 16 bits.
std::uint16_t U16(const std::string& b, std::size_t at) {
    return static_cast<std::uint16_t>(std::uint8_t(b[at]) | std::uint8_t(b[at + 1]) << 8);
}

// One entry as its local header and data give it.
struct Local {
    std::string name;
    // Raw header values: method 0 is stored and 8 is deflate, time and date are in the DOS format,
    // and bit 3 of flags (0x0008) says that the sizes follow the data instead of standing in the
    // header.
    std::uint16_t flags = 0, method = 0, time = 0, date = 0;
    // The extra field as raw bytes, with the id and length of each of its blocks still in place.
    std::string extra;
    std::string data;  // compressed bytes
};

// Walks the local headers front to back; relies on the sizes being in the headers.
std::vector<Local> Locals(const std::string& zip) {
    std::vector<Local> out;
    std::size_t at = 0;
    // The fixed part of a local header is 30 bytes, and the loop ends at the first signature that
    // is not a local header's. Were the sizes left to a data descriptor, the compressed size would
    // read as 0, the next step would land inside the data and the walk would stop early.
    while (at + 30 <= zip.size() && U32(zip, at) == 0x04034b50) {
        Local l;
        l.flags = U16(zip, at + 6);
        l.method = U16(zip, at + 8);
        l.time = U16(zip, at + 10);
        l.date = U16(zip, at + 12);
        std::uint32_t csize = U32(zip, at + 18);
        std::uint16_t nlen = U16(zip, at + 26), xlen = U16(zip, at + 28);
        // The name, the extra field and the data follow the fixed part in this order. For the
        // mimetype entry that is 8 bytes of name, no extra field and 20 bytes of data, so the next
        // header is looked for at 30 + 8 + 0 + 20 = 58.
        l.name = zip.substr(at + 30, nlen);
        l.extra = zip.substr(at + 30 + nlen, xlen);
        l.data = zip.substr(at + 30 + nlen + xlen, csize);
        at += 30 + nlen + xlen + csize;
        out.push_back(std::move(l));
    }
    // An EXPECT and not an ASSERT, since a fatal assertion cannot be used in a function that
    // returns a value. On a mismatch the entries found so far are still returned and the test goes
    // on with them.
    EXPECT_EQ(U32(zip, at), 0x02014b50u) << "central directory right after the last entry";
    return out;
}

std::vector<std::string> Names(const std::vector<Local>& locals) {
    std::vector<std::string> out;
    for (const Local& l : locals) out.push_back(l.name);
    return out;
}

// The uncompressed content of an entry, read back through libzip.
std::string Entry(const std::string& path, const std::string& name) {
    // Opens the archive anew on each call. Failures come back as marker texts, "<no archive>" and
    // "<missing>", so they show up in the caller's comparison, and an entry that exists but is
    // empty ("") can be told from one that is not there.
    int err = 0;
    zip_t* za = zip_open(path.c_str(), ZIP_RDONLY, &err);
    if (za == nullptr) return "<no archive>";
    zip_stat_t st;
    std::string out;
    if (zip_stat(za, name.c_str(), 0, &st) == 0) {
        zip_file_t* f = zip_fopen(za, name.c_str(), 0);
        out.resize(st.size);
        zip_fread(f, out.data(), st.size);
        zip_fclose(f);
    } else {
        out = "<missing>";
    }
    zip_close(za);
    return out;
}

// The only image reference is to "pic", in the first content paragraph of the only section.
// KeptImages relies on that place when it clears the paragraph to get a book without references.
const std::string kBook =
    "<body><section id=\"s1\"><title><p>One</p></title><p>text <image l:href=\"#pic\"/></p>"
    "</section></body>";

// Keeps the book with its log sink, the output folder and the result together, so that a test can
// look into the archive and the log after the generation has ended.
struct Run {
    std::unique_ptr<convert::epub::testing::TestBook> tb;
    zevo::testing::ScratchDir out;
    std::string path;
    common::Status status;
};

// Builds the book, adds two images and one stylesheet, and only then calls setup, so that setup
// can replace or clear what was added. The configuration is made afterwards and handed to
// configure once FixZip is set. The status is returned unchecked; the tests look at it themselves.
std::unique_ptr<Run> Generate(common::OutputFmt fmt, bool fixZip = false,
                              const std::function<void(convert::epub::testing::TestBook&)>& setup = {},
                              const std::function<void(config::DocumentConfig&)>& configure = {}) {
    auto run = std::make_unique<Run>();
    run->tb = Make(kBook, fmt);
    AddImage(*run->tb->c, "pic", "images/img00001.png");
    // Nothing in kBook refers to this image, which makes it the probe for dropping pictures: it
    // appears in the package only when a test makes it the cover or removes the other reference.
    AddImage(*run->tb->c, "unused", "images/img00002.png");
    fb2::Stylesheet css;
    css.Type = "text/css";
    css.Data = "p { margin: 0 }";
    run->tb->c->Book->Stylesheets.push_back(css);
    if (setup) setup(*run->tb);
    config::DocumentConfig cfg;
    cfg.FixZip = fixZip;
    if (configure) configure(cfg);
    // The folder "sub" is not made here, so each run also depends on Generate creating the missing
    // parent folder.
    run->path = (run->out / "sub/book.epub");
    run->status = convert::epub::Generate(run->tb->ctx, *run->tb->c, run->path, "/final/book.epub", cfg, false, run->tb->log);
    return run;
}

}  // namespace

TEST(Generate, ArchiveLayoutAndEntryHeaders) {
    auto run = Generate(common::OutputFmtEpub2);
    ASSERT_TRUE(run->status) << run->status.error().Message();
    std::string zip = ReadFileBytes(run->path);
    auto locals = Locals(zip);
    // The order is compared as well as the set of names. The second image is absent because no
    // text refers to it, and the package documents come last, behind the content they list.
    EXPECT_THAT(Names(locals),
                ElementsAre("mimetype", "META-INF/container.xml", "OEBPS/index00001.xhtml", "OEBPS/images/img00001.png",
                            "OEBPS/stylesheet.css", "OEBPS/content.opf", "OEBPS/toc.ncx"));
    // The mimetype entry must be first, stored and without an extra field: its name then starts at
    // byte 30 of the file and its content at byte 38, where a reader can recognise an EPUB without
    // unpacking anything.
    const Local& mt = locals[0];
    EXPECT_EQ(mt.method, 0);
    EXPECT_EQ(mt.data, "application/epub+zip");
    EXPECT_EQ(mt.time, 0);
    EXPECT_EQ(mt.date, 0);
    EXPECT_THAT(mt.extra, IsEmpty());
    // Starts at 1 because the mimetype entry is the exception: the other entries carry a date and
    // a timestamp, and all but the PNG are deflated.
    for (std::size_t i = 1; i < locals.size(); ++i) {
        SCOPED_TRACE(locals[i].name);
        EXPECT_EQ(locals[i].method, locals[i].name.ends_with(".png") ? 0 : 8);
        EXPECT_NE(locals[i].date, 0);
        // The extended timestamp: id 0x5455, 5 bytes, flags 1.
        ASSERT_GE(locals[i].extra.size(), 9u);
        // The 9 bytes asked for above are 2 for the id, 2 for the length and 5 of content: the
        // flags byte and a 4-byte time. Flags 1 means that only the modification time is present.
        EXPECT_EQ(U16(locals[i].extra, 0), 0x5455);
        EXPECT_EQ(U16(locals[i].extra, 2), 5);
        EXPECT_EQ(locals[i].extra[4], 1);
    }
    // With this bit set the local headers could not be relied on for the sizes, and a reader going
    // front to back, as Locals does, would not find the next entry.
    for (const Local& l : locals) EXPECT_EQ(l.flags & 0x0008, 0) << l.name << " has a data descriptor";

    EXPECT_EQ(Entry(run->path, "META-INF/container.xml"),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?><container version=\"1.0\" "
              "xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\"><rootfiles><rootfile "
              "full-path=\"OEBPS/content.opf\" media-type=\"application/oebps-package+xml\"/></rootfiles></container>");
    // The expected text is the stylesheet as it is written out again after parsing, not the input
    // "p { margin: 0 }": one declaration to a line, a semicolon added and a blank line at the end.
    EXPECT_EQ(Entry(run->path, "OEBPS/stylesheet.css"), "p {\n  margin: 0;\n}\n\n");
    // The work file is gone; the final path is only named in the log.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(run->tb->c->WorkDir) / "book.epub.tmp"));
    auto start = run->tb->sink->Find("EPUB generation starting");
    ASSERT_EQ(start.size(), 1u);
    EXPECT_EQ(utils::log::FieldText(start[0], "output"), "/final/book.epub");
    EXPECT_EQ(utils::log::FieldText(start[0], "temporary_file"), run->path);
    EXPECT_EQ(utils::log::FieldText(start[0], "format"), "epub2");
    EXPECT_EQ(run->tb->sink->Find("EPUB generation completed").size(), 1u);
}

// Entries are compressed together before the archive is written: each keeps its
// place, is deflated (JPEG and PNG pictures are stored as they are), and reads back
// whole with a matching CRC-32.
TEST(ZipWriter, DeflatedEntriesReadBackInOrder) {
    zevo::testing::ScratchDir dir;
    const std::string path = (dir / "a.zip");
    std::string text;
    for (int i = 0; i < 20000; ++i) text += "<p>line " + std::to_string(i) + "</p>\n";
    std::string noise(300000, '\0');
    std::uint32_t x = 12345;
    // A linear congruential generator whose top byte is used. Unsigned arithmetic wraps by
    // definition, so the bytes are the same on each run, and they are irregular enough that
    // deflate cannot shorten them.
    for (char& c : noise) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
    // Declared before the writer and alive until after Close, as AddView is given this string to
    // refer to and not to own.
    const std::string kept = "kept by the caller";
    // The names and contents are crossed on purpose: "c.PNG" holds plain text and is still stored,
    // so the extension decides, whatever its case, and not the content. "b.gif" holds noise and is
    // still deflated. The list also covers an empty entry and one of three bytes.
    const std::vector<std::pair<std::string, std::string>> entries = {
        {"OEBPS/empty.xhtml", ""}, {"OEBPS/text.xhtml", text}, {"OEBPS/images/a.jpg", noise},
        {"OEBPS/view.txt", kept},  {"OEBPS/small.css", "p{}"},   {"OEBPS/images/b.gif", noise},
        {"OEBPS/images/c.PNG", text}};
    {
        auto zw = convert::epub::ZipWriter::Create(path);
        ASSERT_TRUE(zw.has_value());
        ASSERT_TRUE(convert::epub::WriteMimetype(**zw));
        for (const auto& [name, data] : entries) {
            if (name == "OEBPS/view.txt")
                ASSERT_TRUE((*zw)->AddView(name, kept));
            else
                ASSERT_TRUE((*zw)->Add(name, data));
        }
        // Close completes the archive and CloseFile then closes the file beneath it. The bytes are
        // read back only after both, and the two results are checked separately.
        ASSERT_TRUE((*zw)->Close());
        ASSERT_TRUE((*zw)->CloseFile());
    }
    auto locals = Locals(ReadFileBytes(path));
    ASSERT_EQ(locals.size(), entries.size() + 1);
    EXPECT_EQ(locals[0].method, 0);
    int err = 0;
    // ZIP_CHECKCONS makes libzip compare the central directory with the local headers while
    // opening, so a disagreement between the two fails here and not at some later read.
    zip_t* za = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &err);
    ASSERT_NE(za, nullptr) << err;
    // Entry i of the list is at i + 1 in the archive, behind the mimetype entry.
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& [name, data] = entries[i];
        SCOPED_TRACE(name);
        EXPECT_EQ(locals[i + 1].name, name);
        const bool stored = name.ends_with(".jpg") || name.ends_with(".PNG");
        EXPECT_EQ(locals[i + 1].method, stored ? 0 : 8);
        if (stored) {
            EXPECT_EQ(locals[i + 1].data, data);
        }
        // Deflate may make incompressible data slightly longer. The 300000 bytes of noise in
        // "b.gif" may take up to 301023 bytes, which leaves room for block headers but not for
        // real growth.
        if (!data.empty()) {
            EXPECT_LT(locals[i + 1].data.size(), data.size() + 1024);
        }
        zip_file_t* f = zip_fopen(za, name.c_str(), 0);
        ASSERT_NE(f, nullptr);
        // One byte more than the entry holds, so that the read has to reach the end of the data;
        // an entry that is too long would also show up as a larger count.
        std::string got(data.size() + 1, '\0');
        // A CRC-32 that does not match fails the read at its end.
        const zip_int64_t n = zip_fread(f, got.data(), got.size());
        zip_fclose(f);
        ASSERT_EQ(n, static_cast<zip_int64_t>(data.size()));
        got.resize(data.size());
        EXPECT_TRUE(got == data);
    }
    zip_close(za);
    // Index 2 is "OEBPS/text.xhtml", behind the mimetype and the empty entry.
    EXPECT_LT(locals[2].data.size(), text.size() / 4) << "text is compressed at the default level";
}

TEST(ZipWriter, PackingAsEntriesArriveGivesTheSameArchive) {
    // Texts of several megabytes in all, so that packing on the way takes batches, and
    // an entry the caller keeps between them.
    std::vector<std::pair<std::string, std::string>> entries;
    // Twelve texts of at least 1 MiB each. The factor i + 1 gives each its own run of line
    // numbers, so a mix-up of two entries would change the bytes.
    for (int i = 0; i < 12; ++i) {
        std::string text;
        for (int k = 0; text.size() < (1u << 20); ++k) text += fmt::format("<p>{} line {}</p>\n", i, k * (i + 1));
        entries.emplace_back(fmt::format("OEBPS/c{}.xhtml", i), std::move(text));
    }
    const std::string kept = "kept by the caller";
    // The same entries are written in both modes; only the PackPending call after each one
    // differs. A failed ASSERT leaves just this lambda and not the test, so the archives are
    // checked again by their entry counts below.
    auto write = [&](const std::string& path, bool onTheWay) {
        auto zw = convert::epub::ZipWriter::Create(path);
        ASSERT_TRUE(zw.has_value());
        for (std::size_t i = 0; i < entries.size(); ++i) {
            ASSERT_TRUE((*zw)->Add(entries[i].first, entries[i].second));
            // The view goes in behind the sixth text and so stands at index 6 of the archive,
            // among owned entries on both sides.
            if (i == 5) {
                ASSERT_TRUE((*zw)->AddView("OEBPS/view.txt", kept));
            }
            if (onTheWay) {
                ASSERT_TRUE((*zw)->PackPending({}));
            }
        }
        ASSERT_TRUE((*zw)->Close());
        ASSERT_TRUE((*zw)->CloseFile());
    };
    zevo::testing::ScratchDir dir;
    const std::string atClose = (dir / "a.zip"), onTheWay = (dir / "b.zip");
    write(atClose, false);
    write(onTheWay, true);
    auto a = Locals(ReadFileBytes(atClose)), b = Locals(ReadFileBytes(onTheWay));
    // The added one is the view; this archive has no mimetype entry.
    ASSERT_EQ(a.size(), entries.size() + 1);
    ASSERT_EQ(b.size(), a.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        SCOPED_TRACE(a[i].name);
        EXPECT_EQ(b[i].name, a[i].name);
        EXPECT_EQ(b[i].method, 8);
        // Equal compressed bytes show that the moment of packing has no influence on the deflate
        // output. The comparison sits inside EXPECT_TRUE because EXPECT_EQ would print both large
        // strings on a mismatch.
        EXPECT_TRUE(b[i].data == a[i].data);
    }
    int err = 0;
    zip_t* za = zip_open(onTheWay.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &err);
    ASSERT_NE(za, nullptr) << err;
    zip_file_t* f = zip_fopen(za, entries[11].first.c_str(), 0);
    ASSERT_NE(f, nullptr);
    std::string got(entries[11].second.size() + 1, '\0');
    const zip_int64_t n = zip_fread(f, got.data(), got.size());  // a wrong CRC-32 fails here
    zip_fclose(f);
    zip_close(za);
    ASSERT_EQ(n, static_cast<zip_int64_t>(entries[11].second.size()));
    got.resize(entries[11].second.size());
    EXPECT_TRUE(got == entries[11].second);
}

// More entries than the classic end record counts: the ZIP64 end records carry the
// count, and every entry still reads back.
TEST(ZipWriter, ManyEntriesGetZip64EndRecords) {
    zevo::testing::ScratchDir dir;
    const std::string path = (dir / "many.zip");
    // The classic end record has 16 bits for the count, at most 65535. Together with the mimetype
    // entry there are 70001 entries here, which would wrap to 4465 in that field.
    constexpr int kEntries = 70000;
    {
        auto zw = convert::epub::ZipWriter::Create(path);
        ASSERT_TRUE(zw.has_value());
        ASSERT_TRUE(convert::epub::WriteMimetype(**zw));
        for (int i = 0; i < kEntries; ++i) {
            ASSERT_TRUE((*zw)->Add(fmt::format("OEBPS/c{}.xhtml", i), fmt::format("<p>{}</p>", i)));
            // Called after each entry, so packing on the way is also exercised with very many tiny
            // entries and not only with a few large ones.
            ASSERT_TRUE((*zw)->PackPending({}));
        }
        ASSERT_TRUE((*zw)->Close());
        ASSERT_TRUE((*zw)->CloseFile());
    }
    const std::string zip = ReadFileBytes(path);
    // The end of the archive, from the back: 22 bytes of classic end record without a comment, 20
    // bytes of ZIP64 locator and 56 bytes of ZIP64 end record. The check keeps the subtractions
    // below from wrapping.
    ASSERT_GE(zip.size(), 22u + 20u + 56u);
    const std::size_t eocd = zip.size() - 22;
    EXPECT_EQ(U32(zip, eocd), 0x06054b50u);
    // 0xFFFF is not a count but the mark that the real number is in the ZIP64 record.
    EXPECT_EQ(U16(zip, eocd + 8), 0xFFFF);
    EXPECT_EQ(U32(zip, eocd - 20), 0x07064b50u) << "ZIP64 locator";
    const std::size_t record = eocd - 20 - 56;
    EXPECT_EQ(U32(zip, record), 0x06064b50u) << "ZIP64 end record";
    // The locator holds the position of the ZIP64 end record as 64 bits at its offset 8. Only the
    // low half is read, which is enough for an archive of this size.
    EXPECT_EQ(U32(zip, eocd - 20 + 8), record);
    // Offset 32 holds the total number of entries, again a 64-bit field of which the low half is
    // compared: 70000 plus the mimetype entry.
    EXPECT_EQ(U32(zip, record + 32), kEntries + 1u);
    int err = 0;
    zip_t* za = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &err);
    ASSERT_NE(za, nullptr) << err;
    EXPECT_EQ(zip_get_num_entries(za, 0), kEntries + 1);
    zip_close(za);
    EXPECT_EQ(Entry(path, "OEBPS/c69999.xhtml"), "<p>69999</p>");
    EXPECT_EQ(Entry(path, "mimetype"), "application/epub+zip");
}

// Cancelled while closing: no archive is left behind, only an empty file.
TEST(ZipWriter, CancelledCloseDiscardsTheArchive) {
    zevo::testing::ScratchDir dir;
    const std::string path = (dir / "c.zip");
    auto zw = convert::epub::ZipWriter::Create(path);
    ASSERT_TRUE(zw.has_value());
    ASSERT_TRUE(convert::epub::WriteMimetype(**zw));
    std::string text;
    for (int i = 0; text.size() < (5u << 20); ++i) text += fmt::format("<p>{}</p>", i);
    ASSERT_TRUE((*zw)->Add("OEBPS/a.xhtml", text));
    ASSERT_TRUE((*zw)->PackPending({}));  // written into the file
    // Left in the queue, so that Close meets both data already in the file and an entry still
    // waiting when it finds the cancellation.
    ASSERT_TRUE((*zw)->Add("OEBPS/b.xhtml", "later"));
    std::stop_source stop;
    // The stop is requested before Close is called, which makes the outcome independent of timing.
    stop.request_stop();
    common::Context ctx;
    ctx.stop = stop.get_token();
    auto s = (*zw)->Close(ctx);
    ASSERT_FALSE(s);
    EXPECT_TRUE(s.error().Is(common::ErrCanceled()));
    // The file can still be closed in the normal way after a failed Close. What PackPending had
    // written is gone by then, the mimetype entry included.
    ASSERT_TRUE((*zw)->CloseFile());
    EXPECT_EQ(ReadFileBytes(path), "");
}

// Reads an entry back through libzip, past its end, so that a CRC-32 that does not
// match fails the read.
std::optional<std::string> CheckedEntry(const std::string& path, const std::string& name) {
    // Gives nothing if the archive does not open, the entry is missing, or the read fails or
    // returns another length than the directory states. For "<p>after</p>" the buffer has 13 bytes
    // and the read must return 12; libzip returns -1 on an error. The nested conditions let
    // zip_close run on each path once the archive is open.
    int err = 0;
    zip_t* za = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &err);
    if (za == nullptr) return std::nullopt;
    std::optional<std::string> out;
    zip_stat_t st;
    if (zip_stat(za, name.c_str(), 0, &st) == 0) {
        if (zip_file_t* f = zip_fopen(za, name.c_str(), 0)) {
            std::string got(st.size + 1, '\0');
            const zip_int64_t n = zip_fread(f, got.data(), got.size());
            zip_fclose(f);
            if (n == static_cast<zip_int64_t>(st.size)) out = got.substr(0, st.size);
        }
    }
    zip_close(za);
    return out;
}

// A central directory moved out of memory in pieces (a few bytes at a time here, many
// records per piece and a piece cut inside a record) comes back whole behind the
// entries: the same archive as one kept in memory, with ZIP64 end records as well.
TEST(ZipWriter, SpooledCentralDirectoryGivesTheSameArchive) {
    zevo::testing::ScratchDir dir;
    auto write = [](const std::string& path, std::size_t spoolAbove, int entries) {
        auto zw = convert::epub::ZipWriter::Create(path, spoolAbove);
        ASSERT_TRUE(zw.has_value());
        ASSERT_TRUE(convert::epub::WriteMimetype(**zw));
        for (int i = 0; i < entries; ++i) {
            ASSERT_TRUE((*zw)->Add(fmt::format("OEBPS/c{}.xhtml", i), fmt::format("<p>{}</p>", i)));
            ASSERT_TRUE((*zw)->PackPending({}));
        }
        ASSERT_TRUE((*zw)->Close());
        ASSERT_TRUE((*zw)->CloseFile());
    };
    // 300 entries fit the classic end record and 70000 need the ZIP64 ones, so the spooled
    // directory is tried in front of both kinds of ending.
    for (const int entries : {300, 70000}) {
        SCOPED_TRACE(entries);
        const std::string kept = (dir / "kept.zip"), spooled = (dir / "spooled.zip");
        // The largest value of size_t, a limit the directory cannot reach, so this archive keeps
        // it in memory and serves as the reference.
        write(kept, std::size_t(-1), entries);
        // A central record takes 46 bytes plus the name, at least 60 for "OEBPS/c0.xhtml", so the
        // limit of 1000 bytes is passed within the first 17 or so records and then again and
        // again.
        write(spooled, 1000, entries);
        auto a = Locals(ReadFileBytes(kept)), b = Locals(ReadFileBytes(spooled));
        ASSERT_EQ(a.size(), entries + 1u);
        ASSERT_EQ(b.size(), a.size());
        for (std::size_t i = 0; i < a.size(); ++i) {
            ASSERT_EQ(b[i].name, a[i].name);
            ASSERT_TRUE(b[i].data == a[i].data);
        }
        int err = 0;
        zip_t* za = zip_open(spooled.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &err);
        ASSERT_NE(za, nullptr) << err;
        ASSERT_EQ(zip_get_num_entries(za, 0), entries + 1);
        // Runs up to and including entries because the mimetype entry takes index 0. The names
        // come from the local headers of the archive kept in memory, those compared with them from
        // the central directory of the spooled one.
        for (zip_int64_t i = 0; i <= entries; ++i) {
            // The central record names each entry in order, at its local header.
            ASSERT_STREQ(zip_get_name(za, static_cast<zip_uint64_t>(i), 0), a[i].name.c_str());
        }
        zip_close(za);
        const std::string last = fmt::format("OEBPS/c{}.xhtml", entries - 1);
        EXPECT_EQ(CheckedEntry(spooled, last), fmt::format("<p>{}</p>", entries - 1));
        // The loops above compare entries; the total size also covers the central directory and
        // the end records behind them.
        EXPECT_EQ(ReadFileBytes(spooled).size(), ReadFileBytes(kept).size());
    }
    // Nothing but the archive is left in its folder.
    std::size_t files = 0;
    // Both rounds write to the same two paths, so two files are expected. A spool file left in
    // this folder would raise the count.
    for (const auto& e : std::filesystem::directory_iterator(dir.Path())) files += e.is_regular_file();
    EXPECT_EQ(files, 2u);
}

// A streamed entry keeps its place among queued ones, carries its CRC-32 and sizes in
// its local header (the headers can be walked front to back) and reads back whole; no
// other entry is taken while it is open.
TEST(ZipWriter, StreamedEntryKeepsItsPlaceAndReadsBack) {
    zevo::testing::ScratchDir dir;
    const std::string path = (dir / "s.zip");
    std::string text;
    // The multiplication scatters the numbers (0, 7919, 15838 and so on, with 13 giving 2944), so
    // the text is not one plain repetition. Some 137000 rounds fill 3 MiB, and the product stays
    // near 1.1 billion, below the limit of int.
    for (int i = 0; text.size() < (3u << 20); ++i) text += fmt::format("<navPoint id=\"n{}\"/>", i * 7919 % 100003);
    {
        auto zw = convert::epub::ZipWriter::Create(path);
        ASSERT_TRUE(zw.has_value());
        ASSERT_TRUE(convert::epub::WriteMimetype(**zw));
        ASSERT_TRUE((*zw)->Add("OEBPS/before.xhtml", "<p>before</p>"));
        EXPECT_FALSE((*zw)->EndStream()) << "nothing is being streamed";
        ASSERT_TRUE((*zw)->BeginStream("OEBPS/toc.ncx"));
        // Both calls must fail without harm to the open stream: the pieces written afterwards
        // still make up the whole entry, and neither refused name appears in the archive.
        EXPECT_FALSE((*zw)->BeginStream("OEBPS/other.ncx"));
        EXPECT_FALSE((*zw)->Add("OEBPS/during.xhtml", "x"));
        ASSERT_TRUE((*zw)->PackPending({}));
        // Pieces of uneven sizes, an empty one among them.
        for (std::size_t at = 0, k = 0; at < text.size(); ++k) {
            // The piece sizes double from 1 byte to 1 MiB over 21 rounds and then start again at
            // 1. One such cycle makes 2097151 bytes, so the text of 3 MiB reaches into a second
            // one, and the minimum cuts the last piece to what is left.
            const std::size_t n = std::min(text.size() - at, std::size_t{1} << (k % 21));
            ASSERT_TRUE((*zw)->WriteStream(std::string_view(text).substr(at, n)));
            if (k == 3) ASSERT_TRUE((*zw)->WriteStream(""));
            at += n;
        }
        ASSERT_TRUE((*zw)->EndStream());
        ASSERT_TRUE((*zw)->Add("OEBPS/after.xhtml", "<p>after</p>"));
        ASSERT_TRUE((*zw)->Close());
        ASSERT_TRUE((*zw)->CloseFile());
    }
    auto locals = Locals(ReadFileBytes(path));
    EXPECT_THAT(Names(locals), ElementsAre("mimetype", "OEBPS/before.xhtml", "OEBPS/toc.ncx", "OEBPS/after.xhtml"));
    ASSERT_EQ(locals.size(), 4u);
    EXPECT_EQ(locals[2].method, 8);
    EXPECT_LT(locals[2].data.size(), text.size() / 4);
    // Compared with entry 1, since the mimetype entry at index 0 has no extra field.
    EXPECT_EQ(locals[2].extra.size(), locals[1].extra.size()) << "stamped with a time like the others";
    auto got = CheckedEntry(path, "OEBPS/toc.ncx");
    ASSERT_TRUE(got.has_value());
    EXPECT_TRUE(*got == text);
    EXPECT_EQ(CheckedEntry(path, "OEBPS/after.xhtml"), "<p>after</p>");
}

// An entry packed ahead of its turn goes where AddPacked is called, behind what was
// queued, and reads back whole; its text can be read while it is still being packed.
TEST(ZipWriter, PackedEntryKeepsItsPlaceAndReadsBack) {
    zevo::testing::ScratchDir dir;
    const std::string path = (dir / "p.zip");
    std::string text;
    for (int i = 0; text.size() < (3u << 20); ++i) text += fmt::format("<p id=\"n{}\">note</p>", i * 7919 % 100003);
    convert::epub::PackedText packed;
    // A view into text, which is not changed again, so it can be compared with the unpacked half
    // and used to find where the second half begins.
    const std::string_view half = std::string_view(text).substr(0, text.size() / 2);
    ASSERT_TRUE(packed.Write(half));
    // Unpacked must give back all that was written so far, even though the compression has not
    // been finished, and must leave the object able to take more text.
    auto head = packed.Unpacked();
    ASSERT_TRUE(head.has_value());
    EXPECT_TRUE(*head == half);
    ASSERT_TRUE(packed.Write(""));
    ASSERT_TRUE(packed.Write(std::string_view(text).substr(half.size())));
    {
        auto zw = convert::epub::ZipWriter::Create(path);
        ASSERT_TRUE(zw.has_value());
        ASSERT_TRUE(convert::epub::WriteMimetype(**zw));
        ASSERT_TRUE((*zw)->Add("OEBPS/before.xhtml", "<p>before</p>"));
        // Only a finished text is taken. The refused call leaves no trace: its name is missing
        // from the list of entries checked below.
        EXPECT_FALSE((*zw)->AddPacked("OEBPS/early.xhtml", convert::epub::PackedText())) << "not finished";
        // Finish has to come between the last Write and AddPacked. The Write after it is refused
        // and does not count, as RawSize still equals the length of text.
        ASSERT_TRUE(packed.Finish());
        EXPECT_FALSE(packed.Write("more")) << "finished";
        EXPECT_EQ(packed.RawSize(), text.size());
        EXPECT_LT(packed.PackedSize(), text.size() / 4);
        // The packed text is moved into the writer, which is why both sizes are read before this
        // call.
        ASSERT_TRUE((*zw)->AddPacked("OEBPS/footnotes.xhtml", std::move(packed)));
        ASSERT_TRUE((*zw)->Add("OEBPS/after.xhtml", "<p>after</p>"));
        ASSERT_TRUE((*zw)->Close());
        ASSERT_TRUE((*zw)->CloseFile());
    }
    auto locals = Locals(ReadFileBytes(path));
    EXPECT_THAT(Names(locals),
                ElementsAre("mimetype", "OEBPS/before.xhtml", "OEBPS/footnotes.xhtml", "OEBPS/after.xhtml"));
    ASSERT_EQ(locals.size(), 4u);
    EXPECT_EQ(locals[2].method, 8);
    EXPECT_EQ(locals[2].extra.size(), locals[1].extra.size()) << "stamped with a time like the others";
    auto got = CheckedEntry(path, "OEBPS/footnotes.xhtml");
    ASSERT_TRUE(got.has_value());
    EXPECT_TRUE(*got == text);
    EXPECT_EQ(CheckedEntry(path, "OEBPS/after.xhtml"), "<p>after</p>");
}

// An archive closed while an entry streams is discarded, not left with a broken entry.
TEST(ZipWriter, CloseWhileStreamingDiscardsTheArchive) {
    zevo::testing::ScratchDir dir;
    const std::string path = (dir / "u.zip");
    auto zw = convert::epub::ZipWriter::Create(path);
    ASSERT_TRUE(zw.has_value());
    ASSERT_TRUE(convert::epub::WriteMimetype(**zw));
    ASSERT_TRUE((*zw)->BeginStream("OEBPS/toc.ncx"));
    ASSERT_TRUE((*zw)->WriteStream("<ncx>"));
    // The stream was begun and never ended, so its entry is incomplete. Close reports the failure,
    // and the whole content goes, including the mimetype entry that was complete.
    EXPECT_FALSE((*zw)->Close());
    ASSERT_TRUE((*zw)->CloseFile());
    EXPECT_EQ(ReadFileBytes(path), "");
}

// Package documents past the streaming size go into the archive as they are made and
// read back as the text the same document gives whole.
TEST(Generate, LargePackageDocumentsAreStreamedWhole) {
    struct Case {
        common::OutputFmt fmt;
        std::string entry;
    };
    for (const Case& tc : {Case{common::OutputFmtEpub2, "toc.ncx"}, Case{common::OutputFmtEpub3, "nav.xhtml"},
                           Case{common::OutputFmtEpub2, "content.opf"}}) {
        SCOPED_TRACE(tc.entry);
        auto tb = convert::epub::testing::MakeBook(
            convert::epub::testing::TitleInfo("<book-title>Many</book-title><lang>en</lang>"),
            "<body><section id=\"s\"><p>x</p></section></body>", tc.fmt);
        // Enough chapters that each document's estimate passes the streaming size.
        std::vector<convert::epub::ChapterData> chapters;
        const std::size_t count = convert::epub::DocumentOut::kStreamAbove / 64;
        chapters.reserve(count);
        for (std::size_t i = 0; i < count; ++i) {
            convert::epub::ChapterData ch;
            ch.SetPlace(fmt::format("index{:05d}.xhtml", i + 1));
            // The ampersand has to be escaped in the markup, so the whole and the streamed form
            // must also agree on escaping.
            ch.SetTitle(fmt::format("Chapter & {}", i + 1));
            ch.IncludeInTOC = true;
            chapters.push_back(std::move(ch));
        }
        convert::epub::IDToFileMap idToFile;
        config::DocumentConfig cfg;
        convert::epub::IDMap ids(&tb->c->IDsIndex);
        std::string whole;
        if (tc.entry == "toc.ncx") whole = convert::epub::BuildNCX(*tb->c, *tb->st, chapters, cfg, idToFile, ids);
        if (tc.entry == "nav.xhtml") whole = convert::epub::BuildNav(*tb->c, *tb->st, cfg, chapters, idToFile, ids);
        if (tc.entry == "content.opf") whole = convert::epub::BuildOPF(*tb->c, {}, cfg, chapters, tb->log);
        // Guards the test itself: with a short document the comparison below could pass without
        // streaming having been put to use.
        ASSERT_GT(whole.size(), std::size_t{4} << 20);

        zevo::testing::ScratchDir dir;
        const std::string path = (dir / "p.zip");
        auto zw = convert::epub::ZipWriter::Create(path);
        ASSERT_TRUE(zw.has_value());
        // A fresh map over the same index, so that the streamed document starts from the same
        // state as the whole one did and ids handed out in the first build cannot change the
        // second.
        convert::epub::IDMap ids2(&tb->c->IDsIndex);
        common::Status s = common::Ok();
        if (tc.entry == "toc.ncx") s = convert::epub::WriteNCX(**zw, *tb->c, *tb->st, chapters, cfg, idToFile, ids2);
        if (tc.entry == "nav.xhtml") s = convert::epub::WriteNav(**zw, *tb->c, *tb->st, cfg, chapters, idToFile, ids2);
        if (tc.entry == "content.opf") s = convert::epub::WriteOPF(**zw, *tb->c, {}, cfg, chapters, tb->log);
        ASSERT_TRUE(s) << s.error().Message();
        // Streamed: the entry is in the file before the archive is closed.
        EXPECT_GT(std::filesystem::file_size(path), whole.size() / 64);
        ASSERT_TRUE((*zw)->Close());
        ASSERT_TRUE((*zw)->CloseFile());
        auto got = CheckedEntry(path, "OEBPS/" + tc.entry);
        ASSERT_TRUE(got.has_value());
        EXPECT_TRUE(*got == whole);
    }
}

TEST(Generate, FixZipRepacksTheSameEntries) {
    auto plain = Generate(common::OutputFmtEpub3);
    auto fixed = Generate(common::OutputFmtEpub3, true);
    ASSERT_TRUE(fixed->status) << fixed->status.error().Message();
    auto a = Locals(ReadFileBytes(plain->path));
    auto b = Locals(ReadFileBytes(fixed->path));
    ASSERT_EQ(Names(a), Names(b));
    EXPECT_EQ(b.back().name, "OEBPS/nav.xhtml");
    EXPECT_EQ(b[0].time, 0);
    EXPECT_EQ(b[0].date, 0);
    EXPECT_EQ(b[0].method, 0);
    EXPECT_THAT(b[0].extra, IsEmpty());
    for (std::size_t i = 0; i < b.size(); ++i) {
        SCOPED_TRACE(b[i].name);
        EXPECT_EQ(b[i].method, a[i].method);
        EXPECT_EQ(b[i].flags & 0x0008, 0);
        if (i > 0) {
            // Only the length is compared: the two books are generated one after the other, so the
            // times in their extra fields may differ. The mimetype entry is left out, its extra
            // field having been checked as empty above.
            EXPECT_EQ(b[i].extra.size(), a[i].extra.size());
        }
    }
    // Same compressed bytes as the work archive: the chapters are equal in both runs.
    EXPECT_EQ(Entry(fixed->path, "OEBPS/index00001.xhtml"), Entry(plain->path, "OEBPS/index00001.xhtml"));
}

TEST(Generate, RawCopyKeepsCompressedBytes) {
    zevo::testing::ScratchDir dir;
    std::string from = (dir / "a.zip"), to = (dir / "b.zip");
    {
        auto zw = convert::epub::ZipWriter::Create(from);
        ASSERT_TRUE(zw.has_value());
        ASSERT_TRUE(convert::epub::WriteMimetype(**zw));
        ASSERT_TRUE((*zw)->Add("OEBPS/x.txt", std::string(5000, 'x')));
        ASSERT_TRUE((*zw)->Close());
        ASSERT_TRUE((*zw)->CloseFile());
    }
    // The target exists (as the driver reserves it) and is truncated, not refused.
    dir.Write("b.zip", "old content that is longer than nothing");
    ASSERT_TRUE(convert::epub::CopyZipWithoutDataDescriptors(from, to));
    auto a = Locals(ReadFileBytes(from)), b = Locals(ReadFileBytes(to));
    ASSERT_EQ(a.size(), 2u);
    ASSERT_EQ(b.size(), 2u);
    // Equal compressed bytes, times and extra field show that the entry is carried over as it is,
    // without being unpacked and stamped again.
    EXPECT_EQ(a[1].data, b[1].data);
    EXPECT_EQ(a[1].time, b[1].time);
    EXPECT_EQ(a[1].date, b[1].date);
    EXPECT_EQ(a[1].extra, b[1].extra);
}

// The image entries of the package.
std::vector<std::string> ImageEntries(const std::string& path) {
    std::vector<std::string> out;
    // Names returns a new vector, which the loop keeps alive until its end, so its strings can be
    // moved out instead of copied.
    for (std::string& name : Names(Locals(ReadFileBytes(path)))) {
        if (name.starts_with("OEBPS/images/")) out.push_back(std::move(name));
    }
    return out;
}

TEST(Generate, KeptImages) {
    // Once any image is referenced, unreferenced ones are dropped.
    auto used = Generate(common::OutputFmtEpub2);
    ASSERT_TRUE(used->status);
    EXPECT_THAT(ImageEntries(used->path), ElementsAre("OEBPS/images/img00001.png"));
    EXPECT_THAT(Entry(used->path, "OEBPS/content.opf"), Not(HasSubstr("img00002")));

    // Without any referenced image or cover every prepared image is kept.
    auto none = Generate(common::OutputFmtEpub2, false, [](convert::epub::testing::TestBook& tb) {
        // Clears the paragraph that holds the only reference to "pic"; with no cover set either,
        // no image counts as used.
        tb.c->Book->Bodies[0].Sections[0].Content[0].Paragraph()->Text.clear();
    });
    ASSERT_TRUE(none->status);
    EXPECT_THAT(ImageEntries(none->path), UnorderedElementsAre("OEBPS/images/img00001.png", "OEBPS/images/img00002.png"));

    // The cover counts as used and gets its page.
    auto cover = Generate(common::OutputFmtEpub3, false, [](convert::epub::testing::TestBook& tb) { tb.c->CoverID = "unused"; });
    ASSERT_TRUE(cover->status);
    EXPECT_THAT(ImageEntries(cover->path), UnorderedElementsAre("OEBPS/images/img00001.png", "OEBPS/images/img00002.png"));
    EXPECT_THAT(Entry(cover->path, "OEBPS/cover.xhtml"), HasSubstr("xlink:href=\"images/img00002.png\""));

    // A cover id without an image gives no cover page.
    auto missing = Generate(common::OutputFmtEpub3, false, [](convert::epub::testing::TestBook& tb) { tb.c->CoverID = "gone"; });
    ASSERT_TRUE(missing->status);
    EXPECT_EQ(Entry(missing->path, "OEBPS/cover.xhtml"), "<missing>");
    EXPECT_THAT(Entry(missing->path, "OEBPS/content.opf"), Not(HasSubstr("cover.xhtml")));
    EXPECT_EQ(missing->tb->sink->Find("Cover image not found in images index").size(), 1u);
}

TEST(Generate, StylesheetResourcesAndTypes) {
    auto run = Generate(common::OutputFmtEpub2, false, [](convert::epub::testing::TestBook& tb) {
        auto& sheets = tb.c->Book->Stylesheets;
        sheets.clear();
        fb2::Stylesheet css;
        css.Type = "text/css";
        css.Data = "@font-face { font-family: F; src: url(\"my font.ttf\") }";
        fb2::StylesheetResource font;
        // The same text as in the url() of the stylesheet. That match lets the reference be
        // replaced by the Filename below, under which the font is also stored in the package.
        font.OriginalURL = "my font.ttf";
        font.Filename = "fonts/font00001.ttf";
        font.MimeType = "font/ttf";
        font.Data = "TTF";
        css.Resources.push_back(font);
        sheets.push_back(css);
        fb2::Stylesheet other;
        // A sheet of another type than text/css adds nothing to the stylesheet entry.
        other.Type = "text/x-other";
        other.Data = "ignored";
        sheets.push_back(other);
    });
    ASSERT_TRUE(run->status) << run->status.error().Message();
    EXPECT_EQ(Entry(run->path, "OEBPS/fonts/font00001.ttf"), "TTF");
    std::string css = Entry(run->path, "OEBPS/stylesheet.css");
    EXPECT_THAT(css, HasSubstr("fonts/font00001.ttf"));
    EXPECT_THAT(css, Not(HasSubstr("my font")));
    EXPECT_THAT(css, Not(HasSubstr("ignored")));
    EXPECT_TRUE(css.ends_with("\n"));

    auto empty =
        Generate(common::OutputFmtEpub2, false, [](convert::epub::testing::TestBook& tb) { tb.c->Book->Stylesheets.clear(); });
    ASSERT_TRUE(empty->status);
    // An empty result and not "<missing>": the entry is there even for a book without stylesheets.
    EXPECT_EQ(Entry(empty->path, "OEBPS/stylesheet.css"), "");
}

TEST(Generate, Failures) {
    // A context cancelled at entry gives its own error.
    auto tb = Make(kBook, common::OutputFmtEpub2);
    std::stop_source stop;
    stop.request_stop();
    tb->ctx.stop = stop.get_token();
    zevo::testing::ScratchDir out;
    std::string path = (out / "x.epub");
    auto s = convert::epub::Generate(tb->ctx, *tb->c, path, path, {}, false, tb->log);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().Message(), common::ErrCanceled().Message());
    // The cancellation is noticed before the first log line, so a run that was never begun leaves
    // no start message.
    EXPECT_TRUE(tb->sink->Find("EPUB generation starting").empty());

    // An output folder that cannot be made.
    auto tb2 = Make(kBook, common::OutputFmtEpub2);
    // A regular file stands where a folder would be needed, so creating the folder fails whatever
    // rights the test runs with.
    std::string blocker = out.Write("file", "x");
    auto s2 = convert::epub::Generate(tb2->ctx, *tb2->c, blocker + "/sub/x.epub", "", {}, false, tb2->log);
    ASSERT_FALSE(s2);
    EXPECT_THAT(s2.error().Message(), StartsWith("unable to create output directory: "));
    EXPECT_TRUE(tb2->sink->Find("EPUB generation completed").empty());

    // A work directory that is gone.
    auto tb3 = Make(kBook, common::OutputFmtEpub2);
    tb3->c->WorkDir = (out / "missing");
    auto s3 = convert::epub::Generate(tb3->ctx, *tb3->c, path, "", {}, false, tb3->log);
    ASSERT_FALSE(s3);
    EXPECT_THAT(s3.error().Message(), StartsWith("unable to create output file: "));
    // The archive is first made in the work directory, so a failure there must leave nothing at
    // the output path.
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(CopyFile, CopiesAndReportsItsFailures) {
    zevo::testing::ScratchDir dir;
    std::string src = dir.Write("a", std::string(200000, 'z'));
    // The target exists beforehand, so the copy has to replace its content and not refuse or
    // append.
    std::string dst = dir.Write("b", "previous content");
    ASSERT_TRUE(convert::epub::CopyFile(src, dst));
    EXPECT_EQ(ReadFileBytes(dst), std::string(200000, 'z'));

    auto missing = convert::epub::CopyFile((dir / "none"), dst);
    ASSERT_FALSE(missing);
    EXPECT_THAT(missing.error().Message(), StartsWith("failed to open source file: "));
    // Besides the message, the error keeps its kind, so a caller can tell a missing source from
    // other failures without reading the text.
    EXPECT_TRUE(missing.error().Is(common::ErrNotExist()));

    // CopyFile does not create the parent folder "no"; the caller has to provide it.
    auto target = convert::epub::CopyFile(src, (dir / "no/dir"));
    ASSERT_FALSE(target);
    EXPECT_THAT(target.error().Message(), StartsWith("failed to create destination file: "));
}

TEST(Generate, PageMapReservesGeneratedPages) {
    auto run = Generate(
        common::OutputFmtEpub2, false,
        [](convert::epub::testing::TestBook& tb) {
            tb.c->PageSize = 500;
            tb.c->CoverID = "unused";
            auto ann = fb2::MakePtr<fb2::Flow>();
            fb2::FlowItem item;
            item.Kind = std::string(fb2::kFlowParagraph);
            item.SetParagraph(fb2::MakePtr<fb2::Paragraph>());
            fb2::InlineSegment text;
            text.Kind = std::string(fb2::kInlineText);
            // 600 characters against a page size of 500: the annotation is longer than one page
            // and must still count as a single page in the list.
            text.Text = std::string(600, 'a');
            item.Paragraph()->Text.push_back(text);
            ann->Items.push_back(item);
            tb.c->Book->Description.TitleInfo.Annotation = ann;
        },
        [](config::DocumentConfig& cfg) {
            cfg.Annotation.Enable = true;
            cfg.Annotation.Title = "About";
        });
    ASSERT_TRUE(run->status) << run->status.error().Message();
    // Cover, annotation, then the text, one page each; the annotation page holds no
    // page markers.
    const std::string ncx = Entry(run->path, "OEBPS/toc.ncx");
    EXPECT_THAT(ncx, HasSubstr(R"(<meta name="dtb:totalPageCount" content="3"/>)"));
    // Builds one entry of the page list; the number appears three times, as the id, the value and
    // the label.
    auto page = [](int n, std::string_view src) {
        return fmt::format(R"(<pageTarget id="page-{0}" type="normal" value="{0}"><navLabel><text>{0}</text>)"
                           R"(</navLabel><content src="{1}"/></pageTarget>)",
                           n, src);
    };
    // The three targets are compared as one unbroken text between the pageList tags, so an extra
    // page or another order would fail, not only a missing one.
    EXPECT_THAT(ncx, HasSubstr("<pageList>" + page(1, "cover.xhtml") + page(2, "annotation-page.xhtml") +
                               page(3, "index00001.xhtml") + "</pageList>"));
    std::string ann = Entry(run->path, "OEBPS/annotation-page.xhtml");
    EXPECT_THAT(ann, HasSubstr("<div class=\"annotation-body\" id=\"annotation-page\"><h1 class=\"annotation-title\">"
                               "About</h1><div class=\"annotation\"><p>"));
    EXPECT_THAT(ann, Not(HasSubstr("page-marker")));
    EXPECT_THAT(Entry(run->path, "OEBPS/content.opf"), HasSubstr("<itemref idref=\"annotation-page\"/>"));
}
