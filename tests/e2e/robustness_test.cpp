// Hostile and broken input through the zevo binary: each such book ends with a clear
// error of its own (or is handled as designed), the program never crashes or trips a
// sanitizer, and nothing is lost or left behind. Large inputs are made at test time in
// the scratch folder, as cheaply as they can be.
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "e2e/pdf_check.h"
#include "e2e/testing.h"
#include "support/run_zevo.h"

namespace {

namespace fs = std::filesystem;
using zevo::testing::ReadFileBytes;
using zevo::testing::RunResult;
using zevo::testing::ZevoSandbox;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// Both paths are joined at compile time from macros the build must define as string literals, so
// the tests do not depend on the folder they run in.
const std::string kSample = ZEVO_SOURCE_DIR "/samples/sample.fb2";
const std::string kPNG = ZEVO_TEST_FIXTURES "/images/png-rgb8.png";

// The root element is left open here. Book closes it, while the zip bomb test deliberately does
// not. The l prefix is declared because the image references use l:href.
constexpr std::string_view kHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<FictionBook xmlns=\"http://www.gribuser.ru/xml/fictionbook/2.0\" xmlns:l=\"http://www.w3.org/1999/xlink\">";
// The giant image test looks for the closing title-info tag in this text to slip a cover page in,
// so that tag has to stay.
constexpr std::string_view kDescription =
    "<description><title-info><author><first-name>Ann</first-name><last-name>Writer</last-name></author>"
    "<book-title>Hostile</book-title><lang>en</lang></title-info><document-info>"
    "<id>0193e8a4-6c1d-7b2e-9f00-5a3b2c1d0e01</id></document-info></description>";

// A small book: optional stylesheet, the body's inner markup, then the binaries.
std::string Book(std::string_view body, std::string_view binaries = "", std::string_view stylesheet = "") {
    // The arguments go in unescaped, so callers can pass markup, broken or not. The stylesheet
    // comes before the description, and the binaries come after the body.
    std::string out(kHead);
    if (!stylesheet.empty()) out += "<stylesheet type=\"text/css\">" + std::string(stylesheet) + "</stylesheet>";
    out += std::string(kDescription) + "<body><section>" + std::string(body) + "</section></body>" +
           std::string(binaries) + "</FictionBook>\n";
    return out;
}

// Takes three bytes at a time as one 24-bit number and writes it as four 6-bit digits, with '='
// for digits that have no input byte behind them. The single byte "A" (0x41) makes v 0x410000,
// whose first two digits are both 16, giving "QQ==".
std::string Base64(std::string_view data) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < data.size(); i += 3) {
        // The cast to unsigned char matters for bytes from 0x80 up, such as the first byte of a
        // PNG: a negative char would set the high bits of v and spoil the digits.
        std::uint32_t v = static_cast<unsigned char>(data[i]) << 16;
        if (i + 1 < data.size()) v |= static_cast<unsigned char>(data[i + 1]) << 8;
        if (i + 2 < data.size()) v |= static_cast<unsigned char>(data[i + 2]);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += i + 1 < data.size() ? kAlphabet[(v >> 6) & 63] : '=';
        out += i + 2 < data.size() ? kAlphabet[v & 63] : '=';
    }
    return out;
}

// Writes the low byte first and drops whatever does not fit in the given number of bytes: 20 in
// two bytes becomes 14 00 in hex. ZIP fields use this order.
void PutLE(std::string& s, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
}
// Writes the high byte first, the order PNG uses: 60000 is 0xEA60 and becomes 00 00 EA 60.
void PutBE32(std::string& s, std::uint32_t v) {
    for (int i = 3; i >= 0; --i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// A PNG whose header claims width x height pixels, followed by a token of data.
std::string PNGHeader(std::uint32_t width, std::uint32_t height) {
    std::string png = "\x89PNG\r\n\x1a\n";
    // Appends one chunk to png: length, type, data, checksum. The length counts the data alone,
    // while the checksum covers type and data together, which is why body is put together first.
    // Correct checksums leave the claimed dimensions as the reason for a reader to refuse the
    // image.
    auto chunk = [&](std::string_view type, std::string_view data) {
        PutBE32(png, static_cast<std::uint32_t>(data.size()));
        std::string body = std::string(type) + std::string(data);
        png += body;
        PutBE32(png, static_cast<std::uint32_t>(
                         crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
    };
    std::string ihdr;
    PutBE32(ihdr, width);
    PutBE32(ihdr, height);
    // The explicit length keeps the zero bytes. Built from the bare literal, the string would stop
    // after two bytes and IHDR would come out too short.
    ihdr += std::string("\x08\x06\x00\x00\x00", 5);  // 8-bit RGBA, no interlace
    chunk("IHDR", ihdr);
    // Nine bytes stand for the whole picture, so the file stays tiny whatever size the header
    // claims. The length is given because the data holds zero bytes.
    chunk("IDAT", std::string("\x78\x9c\x63\x00\x00\x00\x01\x00\x01", 9));
    chunk("IEND", "");
    return png;
}

// A one-entry ZIP archive whose entry inflates to head followed by `fill` MiB of
// spaces while its directory declares `declared` bytes. The deflate stream is made of
// one compressed MiB repeated (each flushed in full, so each compresses alike): a few
// hundred kilobytes hold gigabytes.
std::string InflatingZip(const std::string& name, const std::string& head, std::uint32_t fill,
                         std::uint64_t declared) {
    // Zeroing the struct leaves the allocator hooks null, which makes zlib use its own.
    z_stream zs{};
    // Negative window bits give a raw deflate stream without the zlib header and trailer, which is
    // the form a ZIP entry holds.
    deflateInit2(&zs, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
    // Compresses one piece and returns the bytes it adds. The calls share zs, so their results
    // joined in call order form a single stream. A completely filled buffer means more output may
    // be waiting, so the loop goes on until a call leaves room in it.
    auto deflate_all = [&](std::string_view in, int flush) {
        std::string out;
        // The cast removes const because next_in is a plain pointer in zlib's default interface;
        // deflate does not write through it.
        zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
        zs.avail_in = static_cast<uInt>(in.size());
        char buf[1 << 16];
        do {
            zs.next_out = reinterpret_cast<Bytef*>(buf);
            zs.avail_out = sizeof buf;
            deflate(&zs, flush);
            out.append(buf, sizeof buf - zs.avail_out);
        } while (zs.avail_out == 0);
        return out;
    };
    const std::string mib(1 << 20, ' ');
    // A full flush ends on a byte boundary and forgets the earlier data. The block made next
    // therefore refers to nothing before itself and can be repeated at will; with an ordinary
    // flush it could point back into the head.
    std::string data = deflate_all(head, Z_FULL_FLUSH);
    const std::string block = deflate_all(mib, Z_FULL_FLUSH);
    for (std::uint32_t i = 0; i < fill; ++i) data += block;
    // Writes the final block. Without it the stream would have no end marker, and a reader would
    // see a truncated entry instead of an oversized one.
    data += deflate_all("", Z_FINISH);
    deflateEnd(&zs);

    uLong crc = crc32(0, reinterpret_cast<const Bytef*>(head.data()), static_cast<uInt>(head.size()));
    const uLong mib_crc = crc32(0, reinterpret_cast<const Bytef*>(mib.data()), static_cast<uInt>(mib.size()));
    // Works out the checksum of the full content from the checksums of its parts, so gigabytes of
    // spaces need not be run through crc32. Since it matches what the entry inflates to, a
    // checksum mismatch cannot be what gets the entry refused.
    for (std::uint32_t i = 0; i < fill; ++i) crc = crc32_combine(crc, mib_crc, static_cast<z_off_t>(mib.size()));

    // The local header and the directory entry share the middle fields in the same order, so one
    // function writes both. The directory form adds the "made by" version in front and five more
    // fields at the end. Both carry the same declared size.
    auto header = [&](bool central) {
        std::string h = central ? "PK\x01\x02" : "PK\x03\x04";
        if (central) PutLE(h, 20, 2);  // made by
        PutLE(h, 20, 2);               // needed
        PutLE(h, 0, 2);                // flags
        PutLE(h, 8, 2);                // deflate
        PutLE(h, 0, 4);                // time and date
        PutLE(h, crc, 4);
        PutLE(h, data.size(), 4);
        // Four bytes hold sizes below 4 GiB. The larger value in use, 1610612736, fits, so no
        // ZIP64 fields are needed.
        PutLE(h, declared, 4);
        PutLE(h, name.size(), 2);
        PutLE(h, 0, 2);  // extra
        if (central) {
            PutLE(h, 0, 2);   // comment
            PutLE(h, 0, 2);   // disk
            PutLE(h, 0, 2);   // internal attributes
            PutLE(h, 0, 4);   // external attributes
            // Zero, because the only entry starts at the very beginning of the archive.
            PutLE(h, 0, 4);   // local header offset
        }
        return h + name;
    };
    std::string zip = header(false) + data;
    // Taken before the directory is appended: the end record must give both where the directory
    // starts and how long it is.
    const std::size_t cd_at = zip.size();
    zip += header(true);
    const std::size_t cd_size = zip.size() - cd_at;
    zip += "PK\x05\x06";
    // The end record: disk numbers, then the entry count twice (on this disk and in total), the
    // directory's size and offset, and an empty archive comment.
    PutLE(zip, 0, 4);
    PutLE(zip, 1, 2);
    PutLE(zip, 1, 2);
    PutLE(zip, cd_size, 4);
    PutLE(zip, cd_at, 4);
    PutLE(zip, 0, 2);
    return zip;
}

// What every run must keep to, whatever its input: no crash, no sanitizer report, no
// temporary output below the working directory, no work directory left.
void ExpectCleanRun(const ZevoSandbox& box, const RunResult& r) {
    // Accepts success and ordinary failure alike. Which of the two a run should give is for the
    // test to check. These are EXPECTs, so one broken rule does not hide the others.
    EXPECT_TRUE(r.status == 0 || r.status == 1) << "status " << r.status << "\n" << r.err;
    EXPECT_THAT(r.err, Not(HasSubstr("Sanitizer")));
    // Undefined behaviour reports use this wording and need not contain the word "Sanitizer", so
    // they are looked for separately.
    EXPECT_THAT(r.err, Not(HasSubstr("runtime error:")));
    EXPECT_THAT(r.out + r.err, Not(HasSubstr("Conversion ended with panic")));
    std::vector<std::string> temporary;
    for (const std::string& name : ZevoSandbox::Listing(box.Work()))
        if (fs::path(name).filename().string().starts_with(".zevo-")) temporary.push_back(name);
    EXPECT_THAT(temporary, IsEmpty());
    EXPECT_THAT(ZevoSandbox::Listing(box.Tmp()), IsEmpty());
}

// The regular files below a folder of the sandbox.
std::vector<std::string> Outputs(const ZevoSandbox& box, const std::string& dir = "out") {
    std::vector<std::string> out;
    // A refused book may never create its output folder, and iterating over a missing one would
    // throw. A missing folder counts as no outputs.
    if (!fs::exists(box.WorkFile(dir))) return out;
    for (const auto& e : fs::recursive_directory_iterator(box.WorkFile(dir)))
        if (e.is_regular_file()) out.push_back(fs::relative(e.path(), box.WorkFile(dir)).string());
    // Directory iteration has no fixed order; sorting makes the list comparable and files[0]
    // predictable.
    std::sort(out.begin(), out.end());
    return out;
}

// Whether the run failed only because this build has no writer for the format.
bool WriterMissing(const RunResult& r) { return r.err.find("output is not supported by this build") != std::string::npos; }

// For these formats the tests search the raw file bytes for text, so such runs pass
// "--kfx-compression none".
bool KindleFormat(std::string_view format) { return format == "kfx" || format == "azw8"; }

// The sandbox's configuration: outputs named after their sources.
void Configure(const ZevoSandbox& box) { box.Write("cfg.yaml", "version: 1\ndocument:\n  output_name_template: ''\n"); }

// Each cut must give the same outcome: status 1, an error naming both the source path and the
// parser, no output, and an unchanged source.
TEST(Robustness, TruncatedBookFailsWithTheReaderError) {
    ZevoSandbox box;
    Configure(box);
    const std::string sample = ReadFileBytes(kSample);
    ASSERT_FALSE(sample.empty());
    // Cut in the description, in the middle of the body, and inside an image binary.
    const std::size_t in_binary = sample.find("<binary id=\"picture.png\"") + 200;
    for (std::size_t cut : {std::size_t{300}, sample.size() / 3, in_binary, sample.size() - 20}) {
        SCOPED_TRACE(cut);
        // Clears what an earlier round may have written, so that the check for an empty output
        // speaks for this cut alone.
        fs::remove_all(box.WorkFile("out"));
        box.Write("in/cut.fb2", sample.substr(0, cut));
        RunResult r = box.Run({"-c", "cfg.yaml", "convert", "in/cut.fb2", "out"});
        ExpectCleanRun(box, r);
        EXPECT_EQ(r.status, 1);
        // The error is logged inside a quoted field, so its own quotes appear with a backslash in
        // front. The escapes here spell exactly that.
        EXPECT_THAT(r.err, HasSubstr("unable to process file \\\"" + box.WorkFile("in/cut.fb2") +
                                     "\\\": unable to parse fb2 source (cut.fb2): "));
        EXPECT_THAT(Outputs(box), IsEmpty());
        EXPECT_EQ(ReadFileBytes(box.WorkFile("in/cut.fb2")), sample.substr(0, cut));  // the source untouched
    }
}

TEST(Robustness, DeepNestingIsRefusedPastTheLimitAndConvertedBelowIt) {
    ZevoSandbox box;
    Configure(box);
    // Opens depth sections, one inside the other, titled from "Level 0", puts the text in the
    // innermost and closes them. With the root, body and section that Book adds, 1000 levels put
    // the last title's paragraph at depth 1005, inside the limit of 1024, while 2000 go well past
    // it.
    auto nested = [](int depth) {
        std::string body;
        for (int i = 0; i < depth; ++i) body += "<section><title><p>Level " + std::to_string(i) + "</p></title>";
        body += "<p>deepest words</p>";
        for (int i = 0; i < depth; ++i) body += "</section>";
        return Book(body);
    };
    box.Write("deep.fb2", nested(2000));
    RunResult r = box.Run({"-c", "cfg.yaml", "convert", "deep.fb2", "out"});
    ExpectCleanRun(box, r);
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, HasSubstr("unable to parse fb2 source (deep.fb2): "));
    EXPECT_THAT(r.err, HasSubstr("element nesting exceeds the maximum depth of 1024"));
    EXPECT_THAT(Outputs(box), IsEmpty());

    // Just inside the limit the book goes the whole way in every format this build
    // writes: the deepest text arrives, nothing overflows the stack.
    box.Write("deep.fb2", nested(1000));
    for (const char* format : {"epub2", "epub3", "kepub", "txt", "md", "kfx", "azw8", "pdf"}) {
        SCOPED_TRACE(format);
        fs::remove_all(box.WorkFile("out"));
        r = box.Run({"-c", "cfg.yaml", "convert", "--to", format, "--kfx-compression", "none", "deep.fb2", "out"});
        // Runs before the writer check, so a format this build cannot write must still fail
        // cleanly.
        ExpectCleanRun(box, r);
        if (WriterMissing(r)) continue;
        ASSERT_EQ(r.status, 0) << r.err;
        const std::vector<std::string> files = Outputs(box);
        // Fatal on purpose: files[0] is used just below and must exist.
        ASSERT_EQ(files.size(), 1u);
        const std::string path = box.WorkFile("out/" + files[0]);
        if (KindleFormat(format)) {
            // A bare container holds each paragraph's text as one Ion string.
            const std::string bytes = ReadFileBytes(path);
            EXPECT_THAT(bytes, HasSubstr("deepest words"));
            EXPECT_THAT(bytes, HasSubstr("Level 999"));
            continue;
        }
        // The conversion to std::string compares the characters; two char pointers would be
        // compared by address.
        if (std::string(format) == "pdf") {
            // The outline nests as deep as the sections do.
            using zevo::e2e::testing::RunPDFTool;
            // The PDF tools are optional. Where one is not installed its check is passed over, and
            // the conversion itself has still been tested.
            if (zevo::e2e::testing::HavePDFTool("/usr/bin/qpdf")) {
                const auto check = RunPDFTool("/usr/bin/qpdf --check " + zevo::e2e::testing::Quoted(path));
                EXPECT_EQ(check.status, 0) << check.output;
                EXPECT_THAT(check.output, Not(HasSubstr("WARNING")));
            }
            if (!zevo::e2e::testing::HavePDFTool("/usr/bin/pdftotext")) continue;
            const auto text = RunPDFTool("/usr/bin/pdftotext " + zevo::e2e::testing::Quoted(path) + " -");
            EXPECT_THAT(text.output, HasSubstr("deepest words"));
            EXPECT_THAT(text.output, HasSubstr("Level 999"));
            continue;
        }
        const zevo::e2e::testing::WordCounts words = zevo::e2e::testing::OutputWords(path, ReadFileBytes(path));
        // Words are looked up one by one, so the last title, "Level 999", is recognised by its
        // number.
        EXPECT_TRUE(words.contains("deepest") && words.contains("999"));
    }
}

TEST(Robustness, HugeBinaryIsRefusedBeforeItIsDecoded) {
    ZevoSandbox box;
    Configure(box);
    // 400 MiB of base64 text: a declared 300 MiB image, written in pieces.
    {
        // The stream lives in its own block, so it is flushed and closed before zevo reads the
        // file.
        std::ofstream f(box.WorkFile("big.fb2"), std::ios::binary);
        // The "@" marks where the binaries go and occurs nowhere else in the book. Splitting there
        // lets the huge element be written straight to disk instead of being built in memory.
        const std::string book = Book("<p>text</p>", "@");
        const std::size_t at = book.find('@');
        f << book.substr(0, at) << "<binary id=\"big.png\" content-type=\"image/png\">";
        const std::string chunk(1 << 20, 'A');
        // 400 MiB are 419430400 characters, and four characters decode to three bytes: 314572800,
        // the estimate the error quotes, against a limit of 268435456 (256 MiB).
        for (int i = 0; i < 400; ++i) f.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        f << "</binary>" << book.substr(at + 1);
        ASSERT_TRUE(f.good());
    }
    RunResult r = box.Run({"-c", "cfg.yaml", "convert", "--to", "txt", "big.fb2", "out"});
    ExpectCleanRun(box, r);
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, HasSubstr("unable to parse fb2 source (big.fb2): "));
    EXPECT_THAT(r.err, HasSubstr("binary \\\"big.png\\\": base64 payload (314572800 bytes estimated decoded) "
                                 "exceeds maximum allowed size (268435456 bytes)"));
    EXPECT_THAT(Outputs(box), IsEmpty());
}

TEST(Robustness, ZipBombEntriesAreRefusedAndTheOtherBooksConverted) {
    // Ends inside an open paragraph, so the spaces that follow are ordinary text to a parser. The
    // book is never closed, but the expected error is about size, not markup.
    const std::string head = std::string(kHead) + std::string(kDescription) + "<body><section><p>";
    struct Case {
        std::string what;
        std::uint64_t declared;  // what the directory says the entry inflates to
        std::string error;
    };
    // Large enough that the real content passes the 1 GiB limit in both cases, whatever the
    // directory declares.
    constexpr std::uint32_t kFill = 1536;  // MiB: 1.5 GiB of spaces
    for (const Case& tc : {
             Case{"honest size past the limit", std::uint64_t{kFill} << 20,
                  "uncompressed size 1610612736 exceeds the limit of 1073741824 bytes"},
             Case{"small declared size", 4096, "data exceeds its declared size of 4096 bytes"},
         }) {
        // The first case declares 1536 << 20 = 1610612736 bytes and can be refused from the
        // directory alone. The second declares 4096, which is under the limit, so the excess shows
        // only while the entry is being inflated.
        SCOPED_TRACE(tc.what);
        ZevoSandbox box;
        Configure(box);
        box.Write("in/bomb.zip", InflatingZip("bomb.fb2", head, kFill, tc.declared));
        box.Write("in/good.fb2", Book("<p>good words</p>"));
        // Guards the test itself: if the blocks stopped compressing well, the input would no
        // longer be a small file with huge contents.
        ASSERT_LT(fs::file_size(box.WorkFile("in/bomb.zip")), 4u << 20);

        RunResult r = box.Run({"-c", "cfg.yaml", "convert", "--to", "txt", "in", "out"});
        ExpectCleanRun(box, r);
        // One refused entry makes the whole run fail, even though the other book is converted.
        EXPECT_EQ(r.status, 1);
        EXPECT_THAT(r.err, HasSubstr("\tUnable to process file in archive\t"));
        EXPECT_THAT(r.err, HasSubstr("zip entry \\\"bomb.fb2\\\": " + tc.error));
        if (!WriterMissing(r)) {
            // An exact match: the good book is there, and nothing of the refused entry was
            // written.
            EXPECT_THAT(Outputs(box), ElementsAre("good.txt"));
        }
    }
}

TEST(Robustness, ImageClaimingGiantDimensionsIsReplacedNotDecoded) {
    ZevoSandbox box;
    Configure(box);
    // 3600 megapixels against the limit of 100. At four bytes a pixel, decoding would need about
    // 14 GB.
    const std::string png = PNGHeader(60000, 60000);
    std::string book = Book("<p>before</p><image l:href=\"#giant.png\"/><p>after</p>",
                            "<binary id=\"giant.png\" content-type=\"image/png\">" + Base64(png) + "</binary>");
    // The cover too, which Kobo and resizing settings treat apart.
    book.insert(book.find("</title-info>"), "<coverpage><image l:href=\"#giant.png\"/></coverpage>");
    box.Write("giant.fb2", book);
    for (const char* format : {"epub2", "kepub", "txt", "md", "kfx", "azw8", "pdf"}) {
        SCOPED_TRACE(format);
        fs::remove_all(box.WorkFile("out"));
        RunResult r =
            box.Run({"-c", "cfg.yaml", "convert", "--to", format, "--kfx-compression", "none", "giant.fb2", "out"});
        ExpectCleanRun(box, r);
        // Preparation tells why the image cannot be used, whatever writer follows.
        EXPECT_THAT(r.out, HasSubstr("\tUnable to decode image\t{\"id\": \"giant.png\", \"content-type\": "
                                     "\"image/png\", \"error\": \"png: image too large: 60000x60000 pixels "
                                     "exceeds 100 megapixels\"}"));
        if (WriterMissing(r)) continue;
        EXPECT_EQ(r.status, 0) << r.err;
        const std::vector<std::string> files = Outputs(box);
        ASSERT_FALSE(files.empty());
        // The book keeps its text; a package holds a placeholder in the image's place.
        const std::string path = box.WorkFile("out/" + files[0]);
        if (KindleFormat(format)) {
            const std::string bytes = ReadFileBytes(path);
            EXPECT_THAT(bytes, HasSubstr("before"));
            EXPECT_THAT(bytes, HasSubstr("after"));
            // The unusable picture must not be passed through unchanged either, so its exact bytes
            // are searched for.
            EXPECT_EQ(bytes.find(png), std::string::npos);
            continue;
        }
        // For PDF the test stops here: a clean run, the logged reason, status 0 and an output file
        // are what it asks for.
        if (std::string(format) == "pdf") continue;
        const zevo::e2e::testing::WordCounts words = zevo::e2e::testing::OutputWords(path, ReadFileBytes(path));
        EXPECT_TRUE(words.contains("before") && words.contains("after"));
        for (const auto& [name, data] : zevo::e2e::testing::ZipEntries(path, {""})) EXPECT_NE(data, png) << name;
    }
}

TEST(Robustness, TableCellSpanningATrillionColumnsIsBounded) {
    ZevoSandbox box;
    Configure(box);
    // The count does not fit in 32 bits. The cell after it would start beyond the trillionth
    // column, and the short second row leaves that width unfilled, so code that allocates or loops
    // per column would show up here.
    box.Write("span.fb2", Book("<p>before</p><table><tr><td colspan=\"1000000000000\">wide</td><td>next</td></tr>"
                               "<tr><td>below</td></tr></table><p>after</p>"));
    for (const char* format : {"epub2", "txt", "md", "kfx", "azw8", "pdf"}) {
        SCOPED_TRACE(format);
        fs::remove_all(box.WorkFile("out"));
        RunResult r = box.Run({"-c", "cfg.yaml", "convert", "--to", format, "span.fb2", "out"});
        ExpectCleanRun(box, r);
        if (WriterMissing(r)) continue;
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(Outputs(box).size(), 1u);
    }
}

TEST(Robustness, TableRowTallerThanAnyPageIsPlacedWithAWarning) {
    ZevoSandbox box;
    Configure(box);
    std::string words;
    // word0 to word2999 in a single cell make the row far taller than a page.
    for (int i = 0; i < 3000; ++i) words += "word" + std::to_string(i) + " ";
    box.Write("tall.fb2", Book("<p>before</p><table id=\"tall\"><tr><td>" + words + "</td></tr>"
                               "<tr><td>below</td></tr></table><p>after</p>"));
    RunResult r = box.Run({"-c", "cfg.yaml", "convert", "--to", "pdf", "tall.fb2", "out"});
    ExpectCleanRun(box, r);
    if (WriterMissing(r)) GTEST_SKIP() << "no pdf writer in this build";
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Outputs(box).size(), 1u);
    // Once for the table, however far it runs.
    const std::string warning = "\tPDF content runs off the page\t{\"block\": ";
    const std::size_t at = r.out.find(warning);
    ASSERT_NE(at, std::string::npos) << r.out;
    // Searching again from one character further on finds a second warning if there is one.
    EXPECT_EQ(r.out.find(warning, at + 1), std::string::npos) << r.out;
    // Looks from the warning onwards, so an id logged earlier cannot satisfy it. The closing brace
    // pins the id as the last field.
    EXPECT_THAT(r.out.substr(at), HasSubstr("\"id\": \"tall\"}"));
}

TEST(Robustness, StylesheetReachesNoFileOutsideTheBookFolder) {
    ZevoSandbox box;
    Configure(box);
    const std::string png = ReadFileBytes(kPNG);
    ASSERT_FALSE(png.empty());
    // Starts as a real PNG, so it cannot be turned down merely for not being an image. The marker
    // at the end gives it away if its bytes reach an output.
    const std::string secret = png + "ZEVO-SECRET-BYTES";
    box.Write("secret.png", secret);
    box.Write("book/inside.png", png);
    // The link's own path lies inside the book folder and only its target is outside, so comparing
    // path text would not catch it.
    fs::create_symlink(box.WorkFile("secret.png"), box.WorkFile("book/link.png"));
    // One permitted file and three ways out: a parent path, a symbolic link and an absolute path.
    const std::string css =
        ".a { background: url(\"inside.png\") }\n"
        ".b { background: url(\"../secret.png\") }\n"
        ".c { background: url(link.png) }\n"
        ".d { background: url('" +
        box.WorkFile("secret.png") + "') }\n";
    box.Write("book/book.fb2", Book("<p>styled words</p>", "", css));

    for (const char* format : {"epub2", "txt", "kfx"}) {
        SCOPED_TRACE(format);
        fs::remove_all(box.WorkFile("out"));
        RunResult r = box.Run(
            {"-c", "cfg.yaml", "convert", "--to", format, "--kfx-compression", "none", "book/book.fb2", "out"});
        ExpectCleanRun(box, r);
        if (WriterMissing(r)) continue;
        ASSERT_EQ(r.status, 0) << r.err;
        // Each reference that leads out of the folder is refused on its own, and the
        // book converts without it.
        for (const std::string& url : std::vector<std::string>{"../secret.png", "link.png", box.WorkFile("secret.png")}) {
            SCOPED_TRACE(url);
            const std::size_t at = r.out.find("\tUnable to load stylesheet resource from file\t{\"url\": \"" + url);
            EXPECT_NE(at, std::string::npos) << r.out;
        }
        // The counterpart to the refusals: a file beside the book still loads, so the test would
        // not pass if loading were simply switched off.
        EXPECT_THAT(r.out, HasSubstr("\tLoaded stylesheet resource from file\t{\"url\": \"inside.png\""));
        const std::vector<std::string> files = Outputs(box);
        ASSERT_EQ(files.size(), 1u);
        std::string everything;
        for (const auto& [name, data] : zevo::e2e::testing::ZipEntries(box.WorkFile("out/" + files[0]), {""})) {
            everything += name + "\n" + data;
        }
        // Entries are searched inflated, because compression would hide the marker. The file's raw
        // bytes are added for outputs that are not ZIP archives.
        everything += ReadFileBytes(box.WorkFile("out/" + files[0]));
        EXPECT_THAT(everything, Not(HasSubstr("ZEVO-SECRET-BYTES")));
        if (std::string(format) == "epub2") {
            EXPECT_THAT(everything, HasSubstr("inside.png"));
        }
    }
}

// Makes a folder unwritable for the duration: by its mode, or for root, whom modes do
// not stop, by the immutable attribute.
class Unwritable {
public:
    explicit Unwritable(std::string dir) : dir_(std::move(dir)) {
        if (::geteuid() == 0) {
            // Setting the attribute can fail, for instance on a file system without it. ok_ then
            // stays false and the test is skipped. immutable_ records that the destructor has an
            // attribute to clear.
            ok_ = std::system(("chattr +i '" + dir_ + "' 2>/dev/null").c_str()) == 0;
            immutable_ = ok_;
        } else {
            // 0555 removes writing but keeps reading and searching, so the folder can still be
            // listed and its subfolder reached.
            ok_ = ::chmod(dir_.c_str(), 0555) == 0;
        }
    }
    // Restores write access even when a test ends early, so that the folder can be removed
    // afterwards.
    ~Unwritable() {
        if (immutable_) std::system(("chattr -i '" + dir_ + "'").c_str());
        else ::chmod(dir_.c_str(), 0755);
    }
    bool ok() const { return ok_; }

private:
    std::string dir_;
    bool ok_ = false;
    bool immutable_ = false;
};

TEST(Robustness, UnwritableDestinationFailsTheBookAndLeavesNothing) {
    ZevoSandbox box;
    Configure(box);
    box.Write("book.fb2", Book("<p>words</p>"));
    // Has to come before the guards: once ro is locked, nothing can be created in it.
    fs::create_directories(box.WorkFile("ro/existing"));
    // Both guards are declared after box and so are destroyed before it, which makes the folders
    // writable again by the time the sandbox goes away. Each folder needs its own guard, since
    // locking ro does not lock what is inside existing.
    Unwritable ro(box.WorkFile("ro"));
    Unwritable existing(box.WorkFile("ro/existing"));
    if (!ro.ok() || !existing.ok()) GTEST_SKIP() << "cannot make a folder unwritable here";
    struct Case {
        std::vector<std::string> args;
        std::string error;
    };
    // Three places where writing can fail: the temporary file in an existing folder, the creation
    // of a new folder, and the temporary file beside an exact output path. The expected texts stop
    // after ".zevo-output-", so the rest of the name is not compared.
    for (const Case& tc : {
             Case{{"book.fb2", "ro/existing"}, "unable to create temporary output file: open " + box.WorkFile("ro/existing/.zevo-output-")},
             Case{{"book.fb2", "ro/new"}, "unable to create output directory: mkdir " + box.WorkFile("ro/new") + ": "},
             Case{{"-o", "ro/exact.txt", "book.fb2"}, "unable to create temporary output file: open " + box.WorkFile("ro/.zevo-output-")},
         }) {
        SCOPED_TRACE(tc.error);
        std::vector<std::string> args = {"-c", "cfg.yaml", "convert", "--to", "txt"};
        args.insert(args.end(), tc.args.begin(), tc.args.end());
        RunResult r = box.Run(args);
        ExpectCleanRun(box, r);
        EXPECT_EQ(r.status, 1);
        if (WriterMissing(r)) continue;
        EXPECT_THAT(r.err, HasSubstr("\tConversion failed\t"));
        EXPECT_THAT(r.err, HasSubstr("\tProgram ended with error\t{\"error\": \"unable to process file \\\"" +
                                     box.WorkFile("book.fb2") + "\\\": " + tc.error));
        EXPECT_THAT(Outputs(box, "ro"), IsEmpty());
        // Outputs sees regular files alone, so this listing also rules out a leftover folder such
        // as ro/new.
        EXPECT_THAT(ZevoSandbox::Listing(box.WorkFile("ro")), ElementsAre("existing"));
    }
}

}  // namespace
