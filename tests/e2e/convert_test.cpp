// The convert command as a user runs it: the whole road of a book, command-line
// mistakes, existing output, and an interrupt in the middle of a batch.
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/run_zevo.h"
#include "support/zip_builder.h"

using zevo::testing::ReadFileBytes;
using zevo::testing::RunResult;
using zevo::testing::ZevoSandbox;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::UnorderedElementsAre;

namespace {

// The path is handed to the program and expected back unchanged inside its error message, so both
// sides have to use this same string.
const std::string kSample = ZEVO_SOURCE_DIR "/samples/sample.fb2";

// The author and the title matter to the tests: with the default settings they give the output
// name "Writer Ann - Small".
constexpr std::string_view kSmallBook =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<FictionBook xmlns=\"http://www.gribuser.ru/xml/fictionbook/2.0\"><description><title-info>"
    "<author><first-name>Ann</first-name><last-name>Writer</last-name></author><book-title>Small</book-title>"
    "<lang>en</lang></title-info><document-info><id>0190a1b2-c3d4-7e5f-8a6b-7c8d9e0f1a01</id></document-info>"
    "</description><body><section><p>text</p></section></body></FictionBook>\n";

// Names below dir that a run must never leave behind: temporary outputs.
std::vector<std::string> TemporaryOutputs(const std::string& dir) {
    std::vector<std::string> out;
    // A run that fails early may not have created the directory, and the iterator throws on a path
    // that does not exist. No directory counts as nothing left behind.
    if (!std::filesystem::exists(dir)) return out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
        if (e.path().filename().string().starts_with(".zevo-output-")) out.push_back(e.path().string());
    return out;
}

// Paths are relative to dir and directories are left out. The iterator promises no order, so a
// test that expects more than one file has to compare without regard to it.
std::vector<std::string> Files(const std::string& dir) {
    std::vector<std::string> out;
    if (!std::filesystem::exists(dir)) return out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
        if (e.is_regular_file()) out.push_back(std::filesystem::relative(e.path(), dir).string());
    return out;
}

// Counts matches that do not overlap, because the search goes on behind each one: "aa" in "aaaa"
// is found at 0 and at 2, which gives 2. The text looked for must not be empty, or the position
// would not advance and the loop would not end.
std::size_t Count(const std::string& text, std::string_view what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

TEST(Convert, SampleBookTravelsTheWholeRoad) {
    ZevoSandbox box;
    // An unknown format falls back to epub2 with a warning.
    RunResult r = box.Run({"convert", "--to", "mobi", kSample, "out"});
    EXPECT_THAT(r.out, HasSubstr("\tWARN\tzevo.convert\tUnknown output format requested, switching to epub2\t"));
    EXPECT_THAT(r.out, HasSubstr("\"format\": \"epub2\""));
    EXPECT_THAT(r.out, HasSubstr("\tConversion starting\t{\"from\": \"sample.fb2\"}"));
    EXPECT_THAT(r.out, HasSubstr("\tProcessing completed\t"));
    // The status follows the outcome, whichever writers this build has: a written
    // book and status 0, or nothing written and status 1 with the writer's reason.
    const auto files = Files(box.WorkFile("out"));
    if (r.status == 0) {
        EXPECT_THAT(files, ElementsAre(EndsWith(".epub")));
    } else {
        EXPECT_EQ(r.status, 1);
        EXPECT_THAT(files, IsEmpty());
        EXPECT_THAT(r.err, HasSubstr("\tConversion failed\t"));
        // The log writes the error as a JSON string, so the quotes around the path appear with a
        // backslash before them.
        EXPECT_THAT(r.err, HasSubstr("\tProgram ended with error\t{\"error\": \"unable to process file \\\"" +
                                     kSample + "\\\": unable to generate output: "));
    }
    EXPECT_THAT(TemporaryOutputs(box.WorkFile("out")), IsEmpty());
    EXPECT_THAT(ZevoSandbox::Listing(box.Tmp()), IsEmpty());  // no work directory
}

// The books on disk are valid, so where a row names one, the run fails for the mistake on its
// command line and not for its source. Each row must leave neither x.epub nor out behind, which
// lets all of them share a sandbox.
TEST(Convert, CommandLineMistakesEndTheRunWithTheirReason) {
    ZevoSandbox box;
    box.Write("book.fb2", kSmallBook);
    box.Write("dir/book.fb2", kSmallBook);
    box.Write("dir/other.fb2", kSmallBook);
    struct Case {
        std::vector<std::string> args;
        // Written as it stands in the JSON log record, hence the escaped quotes in the LZMA row.
        std::string error;
    };
    for (const Case& tc : {
             Case{{"convert"}, "no input source has been specified"},
             Case{{"convert", "--asin", "abc", "book.fb2"}, "invalid --asin: asin must be 10 characters, got 3"},
             Case{{"convert", "--to", "kfx", "--kfx-compression", "LZMA", "book.fb2"},
                  "invalid --kfx-compression \\\"LZMA\\\": expected none or lzma"},
             Case{{"convert", "-o", "x.epub", "book.fb2", "out"}, "--output-file cannot be used with DESTINATION"},
             Case{{"convert", "-o", "x.epub", "dir"},
                  "--output-file requires SOURCE to resolve to a single FB2 book, not a directory"},
             Case{{"convert", "-o", "x.epub", "dir/missing.fb2"},
                  "input source was not found (" + box.WorkFile("dir") + ") => (/missing.fb2)"},
         }) {
        SCOPED_TRACE(tc.error);
        RunResult r = box.Run(tc.args);
        EXPECT_EQ(r.status, 1);
        // The closing quote and brace pin the end of the message, so the reason must be the whole
        // error with nothing wrapped around it.
        EXPECT_THAT(r.err, HasSubstr("\tProgram ended with error\t{\"error\": \"" + tc.error + "\"}"));
        EXPECT_FALSE(box.Exists("x.epub") || box.Exists("out"));
    }
    // A kfx compression in other formats is only a warning.
    RunResult r = box.Run({"convert", "--to", "pdf", "--kfx-compression", "LZMA", "missing.fb2"});
    EXPECT_THAT(r.out, HasSubstr("\tIgnoring --kfx-compression for non-Kindle output\t{\"format\": \"pdf\"}"));
    EXPECT_THAT(r.err, HasSubstr("input source was not found"));
}

// The XML declaration is optional: a book starting with its FictionBook element is read
// whatever its byte-order mark, as one file, in a folder and in an archive. A file named
// as a book that is none is refused with the reason, never skipped unseen.
TEST(Convert, BooksAreRecognisedWithAndWithoutDeclaration) {
    // Puts the little-endian byte-order mark first and a zero byte after each character, so "<"
    // becomes 3C 00. That is right for ASCII input alone, which is what book() produces.
    auto utf16le = [](std::string_view ascii) {
        std::string out = "\xFF\xFE";
        for (char c : ascii) out += {c, '\0'};
        return out;
    };
    // The word given is the whole text of the book, which makes it possible to tell later which
    // output came from which source.
    auto book = [](std::string_view word, bool declared) {
        return std::string(declared ? "<?xml version=\"1.0\"?>\n" : "") +
               "<FictionBook xmlns=\"http://www.gribuser.ru/xml/fictionbook/2.0\"><body><section><p>" +
               std::string(word) + "</p></section></body></FictionBook>\n";
    };
    struct Row {
        std::string name, data, word;
    };
    // Six books: three encodings, each with and without the declaration. No word is part of
    // another, and the words differ from the file names ("declutf8" against "decl-utf8"), so a
    // name repeated in an output is not counted as the text.
    std::vector<Row> rows;
    for (bool declared : {true, false}) {
        const std::string tag = declared ? "decl" : "bare";
        rows.push_back({tag + "-utf8.fb2", book(tag + "utf8", declared), tag + "utf8"});
        rows.push_back({tag + "-bom.fb2", "\xEF\xBB\xBF" + book(tag + "bom", declared), tag + "bom"});
        rows.push_back({tag + "-utf16.fb2", utf16le(book(tag + "wide", declared)), tag + "wide"});
    }
    // The leading space is the one thing wrong with this book: it has a declaration, but not at
    // the very start.
    const std::string refused = " " + book("spaced", true);
    const std::string reason = "no XML declaration or FictionBook element at the start";

    ZevoSandbox box;
    std::vector<zevo::testing::ZipItem> entries;
    for (const Row& row : rows) {
        box.Write("in/" + row.name, row.data);
        entries.push_back({row.name, row.data});
    }
    box.Write("in/spaced.fb2", refused);
    entries.push_back({"spaced.fb2", refused});
    zevo::testing::WriteZip(box.WorkFile("books.zip"), entries);

    // All single runs write to the same directory, so that it can be checked below just like the
    // outputs of the folder and the archive.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RunResult r = box.Run({"convert", "--to", "txt", "in/" + row.name, "single"});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
    }
    // Named as the source, the refused file ends the run with status 1. In the folder and archive
    // runs that follow it is skipped with a warning and the status stays 0.
    RunResult r = box.Run({"convert", "--to", "txt", "in/spaced.fb2", "single"});
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, HasSubstr("input was not recognized as FB2 book (" + box.WorkFile("in/spaced.fb2") + "): " +
                                 reason));

    r = box.Run({"convert", "--to", "txt", "in", "folder"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("\tWARN\tzevo.convert\tSkipping file\t{\"file\": \"" + box.WorkFile("in/spaced.fb2") +
                                 "\", \"error\": \"not recognized as FB2 book: " + reason + "\"}"));
    r = box.Run({"convert", "--to", "txt", "books.zip", "archive"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("\tWARN\tzevo.convert\tSkipping file in archive\t{\"archive\": \"" +
                                 box.WorkFile("books.zip") + "\", \"path\": \"spaced.fb2\", \"error\": \"not "
                                 "recognized as FB2 book: " + reason + "\"}"));

    // Every book's word is in exactly one output of each run.
    for (const std::string dest : {"single", "folder", "archive"}) {
        const auto written = Files(box.WorkFile(dest));
        // Six outputs for seven inputs: the refused file must not have produced one.
        EXPECT_EQ(written.size(), rows.size()) << dest;
        std::string all;
        // The line break keeps the end of one output and the start of the next from forming a word
        // together.
        for (const std::string& f : written) all += box.Read(dest + "/" + f) + "\n";
        for (const Row& row : rows) EXPECT_EQ(Count(all, row.word), 1u) << dest << " " << row.name;
    }
}

// The empty name template makes the output take the name of its source, so book.fb2 meets the
// out/book.epub placed there beforehand. Its content "earlier" shows afterwards whether it was
// touched.
TEST(Convert, ExistingOutputIsKeptWithoutOverwrite) {
    ZevoSandbox box;
    box.Write("cfg.yaml", "version: 1\ndocument:\n    output_name_template: ''\n");
    box.Write("book.fb2", kSmallBook);
    box.Write("out/book.epub", "earlier");
    RunResult r = box.Run({"convert", "-c", "cfg.yaml", "book.fb2", "out"});
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, HasSubstr("output file already exists: " + box.WorkFile("out/book.epub")));
    EXPECT_EQ(box.Read("out/book.epub"), "earlier");
    EXPECT_THAT(Files(box.WorkFile("out")), ElementsAre("book.epub"));
    EXPECT_THAT(ZevoSandbox::Listing(box.Tmp()), IsEmpty());

    // With overwrite the run goes past the test and warns.
    r = box.Run({"convert", "-c", "cfg.yaml", "--overwrite", "book.fb2", "out"});
    EXPECT_THAT(r.out, HasSubstr("\tOverwriting existing file\t{\"file\": \"" + box.WorkFile("out/book.epub")));
    EXPECT_THAT(r.err, Not(HasSubstr("output file already exists")));
    EXPECT_THAT(TemporaryOutputs(box.WorkFile("out")), IsEmpty());
    EXPECT_THAT(ZevoSandbox::Listing(box.Tmp()), IsEmpty());
}

TEST(Convert, InterruptEndsABatchWithNothingLeftBehind) {
    ZevoSandbox box;
    const std::string sample = ReadFileBytes(kSample);
    // An unreadable sample would come back empty and fill the batch with files that are no books.
    ASSERT_FALSE(sample.empty());
    constexpr int kBooks = 30;
    // Counting from 100 gives names of equal length, b100 to b129.
    for (int i = 0; i < kBooks; ++i) box.Write("in/b" + std::to_string(100 + i) + ".fb2", sample);

    pid_t pid = box.Start({"convert", "in", "out"});
    // This has to stop the test: kill() with 0 or -1 would send the signal to the test's own
    // process group or to all processes it may signal.
    ASSERT_GT(pid, 0);
    // Interrupt as soon as the first book is on its way.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Polls every 2 ms and gives up after 60 seconds. The signal is sent in either case, so a
    // program that hangs is still interrupted and waited for.
    while (box.OutSoFar().find("\tConversion starting\t") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_EQ(::kill(pid, SIGINT), 0);
    RunResult r = box.Wait(pid);

    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, HasSubstr("\tProgram ended with error\t{\"error\": \"unable to process directory: context "
                                 "canceled\"}"));
    // Fewer starts than books proves that the signal ended the batch early, and not after its last
    // book.
    EXPECT_LT(Count(r.out, "\tConversion starting\t"), static_cast<std::size_t>(kBooks));
    EXPECT_THAT(TemporaryOutputs(box.WorkFile("out")), IsEmpty());
    EXPECT_THAT(ZevoSandbox::Listing(box.Tmp()), IsEmpty());
}

}  // namespace

TEST(Convert, KindleBooksWithTheirDebugFiles) {
    ZevoSandbox box;
    box.Write("book.fb2", kSmallBook);
    RunResult r = box.Run({"convert", "--to", "kfx", "book.fb2", "out"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(Files(box.WorkFile("out")), ElementsAre("Writer Ann - Small.kfx"));

    // The same destination is used again without --overwrite. The other extension keeps the two
    // books apart, so both are there afterwards.
    r = box.Run({"-d", "convert", "--to", "azw8", "--kfx-compression", "lzma", "book.fb2", "out"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("\tKFX envelope encoded\t"));
    EXPECT_THAT(Files(box.WorkFile("out")),
                UnorderedElementsAre("Writer Ann - Small.azw8", "Writer Ann - Small.kfx"));
    // The literal is split after \xEA because a hex escape takes in as many hex digits as follow,
    // and the D of DRMION is one. The bytes add up to 1 + 6 + 1 = 8.
    EXPECT_EQ(box.Read("out/Writer Ann - Small.azw8").substr(0, 8), std::string("\xEA" "DRMION" "\xEE", 8));
    const std::vector<std::string> names = zevo::testing::ZipNames(box.WorkFile("zevo-report.zip"));
    // The slash in front makes the whole file name match, whatever directory of the report the
    // file is in.
    for (const char* file : {"book.debug.txt", "book.stylesheet.css", "book.envelope.txt", "book.inner.kfx"})
        EXPECT_THAT(names, Contains(EndsWith(std::string("/") + file))) << ::testing::PrintToString(names);
    EXPECT_THAT(TemporaryOutputs(box.WorkFile("out")), IsEmpty());
    EXPECT_THAT(ZevoSandbox::Listing(box.Tmp()), IsEmpty());
}
