/*
 * Checks how a source path (a book file, a folder, an archive or a path inside an archive) is
 * turned into a series of books handed to a callback. The tests write files into a scratch folder,
 * run ProcessSource or ProcessOutputFile through the Intake fixture, and then look at the copies
 * the callback left in seen_, the text of the returned error and the entries in the memory log.
 * seen_ and the sink carry over between runs inside one test, so they are cleared wherever a later
 * run is counted afresh. Error messages are compared in full, so rewording one in the converter
 * means changing it here too.
 */
#include "convert/sources.h"

#include <filesystem>
#include <stop_token>
#include <unistd.h>

#include <gtest/gtest.h>

#include "common/quote.h"
#include "support/scratch.h"
#include "support/zip_builder.h"

namespace cv = zevo::convert;
namespace lg = zevo::utils::log;
using zevo::common::Context;
using zevo::common::Error;
using zevo::common::Quote;
using zevo::common::Status;
using zevo::testing::Fb2Text;
using zevo::testing::ScratchDir;
using zevo::testing::WriteFileBytes;
using zevo::testing::WriteZip;

namespace {

// Holds copies of the fields of a BookSource plus the text read from it, so a test can check them
// after the callback has returned. Recorder fills it by position, so the order of the members must
// match the push_back there.
struct Seen {
    std::string name, rel_dir, path, entry, destination, output_file, text;
};

// Records every book it is given and reads its bytes; fails the books whose text
// holds "FAIL".
class Intake : public ::testing::Test {
protected:
    Intake() : sink_(std::make_shared<lg::MemorySink>()) { opts_.log = lg::Logger({sink_}).Named("convert"); }

    // The order of steps inside matters: the book is read and recorded first, then the hook runs,
    // then the context is checked, and only then is the text searched for "FAIL". A book that
    // fails or is cancelled therefore still shows up in seen_, while one that cannot be opened or
    // read does not.
    cv::BookFn Recorder() {
        return [this](const Context& ctx, cv::BookSource& b) -> Status {
            auto text = cv::ReadAll(*b.reader);
            if (!text) return zevo::common::Fail(text.error());
            seen_.push_back({b.name, b.rel_dir, b.path, b.entry, b.destination, b.output_file, *text});
            // Running the hook before the context check lets a hook that requests a stop end this
            // very book with the context's error.
            if (on_book_) on_book_(b);
            if (auto c = ctx.Err(); !c) return c;
            if (text->find("FAIL") != std::string::npos) return zevo::common::Failf("broken book {}", b.name);
            return zevo::common::Ok();
        };
    }

    Status Run(const std::string& source, const std::string& dest = "/dest") {
        return cv::ProcessSource(ctx_, source, dest, opts_, Recorder());
    }
    // Goes through the entry point that takes a full output file path instead of a destination
    // folder.
    Status RunExact(const std::string& source, const std::string& out) {
        return cv::ProcessOutputFile(ctx_, source, out, opts_, Recorder());
    }

    std::vector<std::string> Names() const {
        std::vector<std::string> n;
        for (const auto& s : seen_) n.push_back(s.name);
        return n;
    }
    // Matches the whole message, not its beginning: the walk test finds one "Skipping file"
    // although longer messages that start the same way are in the log too.
    std::vector<lg::Entry> Logged(std::string_view msg) const { return sink_->Find(msg); }

    ScratchDir dir_;
    std::shared_ptr<lg::MemorySink> sink_;
    cv::IntakeOptions opts_;
    // Must stay declared before ctx_, whose initializer takes its token from here; members are
    // initialized in the order of declaration.
    std::stop_source stop_;
    Context ctx_{stop_.get_token(), nullptr};
    std::vector<Seen> seen_;
    std::function<void(cv::BookSource&)> on_book_;
};

using V = std::vector<std::string>;

}  // namespace

TEST_F(Intake, SingleBookFileIsDecodedAndNamedByItsBaseName) {
    // The two bytes are the big-endian UTF-16 byte order mark, which tells the reader how to
    // decode what follows.
    std::string utf16 = "\xFE\xFF";
    for (char32_t r : std::u32string(U"<?xml version=\"1.0\"?><FictionBook><p>Ж</p></FictionBook>")) {
        // Writes the high byte, then the low byte, so Ж (U+0416) becomes 04 16 and "<" becomes 00
        // 3C. This holds only for code points up to U+FFFF, as no surrogate pairs are made.
        utf16 += static_cast<char>(r >> 8);
        utf16 += static_cast<char>(r & 0xFF);
    }
    // The upper-case extension is part of the check: the file must be taken as a book and keep its
    // spelling in the name.
    WriteFileBytes(dir_ / "in/Book.FB2", utf16);
    ASSERT_TRUE(Run(dir_ / "in/Book.FB2"));
    ASSERT_EQ(seen_.size(), 1u);
    EXPECT_EQ(seen_[0].name, "Book.FB2");
    EXPECT_EQ(seen_[0].rel_dir, "");
    EXPECT_EQ(seen_[0].destination, "/dest");
    EXPECT_EQ(seen_[0].text, "<?xml version=\"1.0\"?><FictionBook><p>Ж</p></FictionBook>");

    // An error from the callback must come back with the quoted path of the source in front of it.
    WriteFileBytes(dir_ / "in/bad.fb2", Fb2Text("FAIL"));
    auto st = Run(dir_ / "in/bad.fb2");
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Message(), "unable to process file " + Quote(dir_ / "in/bad.fb2") + ": broken book bad.fb2");
}

// Each case ends before a book is reached. A path that does not exist is reported as the longest
// part that does, then the rest: for d/no/such/book.fb2 that is (d) => (/no/such/book.fb2). When
// nothing of the path exists, it is shown whole and without an arrow.
TEST_F(Intake, ResolutionErrorsNameWhatWasMissing) {
    WriteFileBytes(dir_ / "book.fb2", Fb2Text());
    WriteFileBytes(dir_ / "empty.fb2", "");
    // The pipe made after this file has no writer, so opening it for reading would block. The run
    // can only return if the file mode is examined before the content.
    WriteFileBytes(dir_ / "notes.txt", "text");
    ::mkfifo((dir_ / "pipe").c_str(), 0600);
    const std::string d = dir_.Path();
    // In the case with "/extra" the path runs on below a plain file. The message names the file
    // itself, since that is where the existing part ends.
    struct Case {
        std::string source;
        std::string want;
    } cases[] = {
        {d + "/missing.fb2", "input source was not found (" + d + ") => (/missing.fb2)"},
        {d + "/no/such/book.fb2", "input source was not found (" + d + ") => (/no/such/book.fb2)"},
        {"/zevo-no-such-root/x/y", "input source was not found (/zevo-no-such-root/x/y)"},
        {d + "/book.fb2/extra", "input was not recognized as FB2 book (" + d + "/book.fb2)"},
        {d + "/notes.txt", "input was not recognized as FB2 book (" + d + "/notes.txt)"},
        {d + "/empty.fb2", "unable to check file type: read " + d + "/empty.fb2: file is empty"},
        {d + "/pipe", "unexpected path mode for (" + d + "/pipe) => ()"},
    };
    for (const auto& c : cases) {
        auto st = Run(c.source);
        ASSERT_FALSE(st) << c.source;
        EXPECT_EQ(st.error().Message(), c.want);
    }
    EXPECT_TRUE(seen_.empty());
}

TEST_F(Intake, DirectoryWalkIsSortedRecursiveAndSkipsLinksAndNonBooks) {
    const std::string src = dir_ / "src";
    WriteFileBytes(src + "/b.fb2", Fb2Text("b"));
    WriteFileBytes(src + "/a/z.fb2", Fb2Text("az"));
    WriteFileBytes(src + "/a/c/d.fb2", Fb2Text("acd"));
    WriteFileBytes(src + "/C.fb2", Fb2Text("C"));
    WriteFileBytes(src + "/notes.txt", "x");
    WriteFileBytes(src + "/empty.fb2", "");
    WriteFileBytes(src + "/fake.zip", "not a zip");
    WriteFileBytes(dir_ / "outside/o.fb2", Fb2Text("o"));
    // Both links lead to real books, so following them would show up as a second copy of b.fb2 and
    // as o.fb2 in the list of names.
    std::filesystem::create_symlink(src + "/b.fb2", src + "/link.fb2");
    std::filesystem::create_directory_symlink(dir_ / "outside", src + "/linkdir");
    // The archive holds a folder entry, a book and a text file; only the book may reach the
    // callback, and the folder entry adds nothing to the "not recognized" count below.
    WriteZip(src + "/sub/pack.zip", {{"folder/", "", true}, {"folder/book.fb2", Fb2Text("zipped")}, {"x.txt", "x"}});

    ASSERT_TRUE(Run(src, "/dest"));
    // The order is by bytes, which puts "C" (0x43) before "a" (0x61). A loose file is named by its
    // path below the source, while a book from an archive gets a leading slash, the archive's
    // folder and then the entry path, so sub/pack.zip with folder/book.fb2 gives
    // /sub/folder/book.fb2.
    ASSERT_EQ(Names(), (V{"C.fb2", "a/c/d.fb2", "a/z.fb2", "b.fb2", "/sub/folder/book.fb2"}));
    EXPECT_EQ(seen_[1].rel_dir, "a/c");
    EXPECT_EQ(seen_[4].rel_dir, "/sub/folder");
    EXPECT_EQ(seen_[4].path, src + "/sub/pack.zip");
    EXPECT_EQ(seen_[4].entry, "folder/book.fb2");
    EXPECT_EQ(seen_[4].text, Fb2Text("zipped"));

    auto skipped = Logged("Skipping file");
    // An empty file gets a warning of its own, apart from the files that were read and not
    // recognized, and does not make the run fail.
    ASSERT_EQ(skipped.size(), 1u);
    EXPECT_EQ(lg::FieldText(skipped[0], "file"), src + "/empty.fb2");
    EXPECT_EQ(skipped[0].level, lg::Level::Warn);
    EXPECT_EQ(Logged("Skipping file, not recognized as book or archive").size(), 2u);  // notes.txt, fake.zip
    EXPECT_EQ(Logged("Skipping file, not recognized as book").size(), 1u);            // x.txt in the archive
    EXPECT_TRUE(Logged("Nothing to process").empty());

    // A SOURCE that is itself a link to a folder is walked; links below it are not.
    std::filesystem::create_directory_symlink(src, dir_ / "srclink");
    seen_.clear();
    ASSERT_TRUE(Run(dir_ / "srclink"));
    EXPECT_EQ(Names(), (V{"C.fb2", "a/c/d.fb2", "a/z.fb2", "b.fb2", "/sub/folder/book.fb2"}));
}

// A batch carries on past failures and returns them joined by line breaks, in the order of the
// walk. Each nested step adds its own prefix, so the failure of x.fb2 names the archive twice:
// once for the archive and once for the file in it.
TEST_F(Intake, FailedBooksInABatchAreCollectedInOrderAndTheRestConverted) {
    const std::string src = dir_ / "src";
    WriteFileBytes(src + "/1.fb2", Fb2Text("FAIL one"));
    WriteFileBytes(src + "/2.fb2", Fb2Text("two"));
    WriteZip(src + "/3.zip", {{"x.fb2", Fb2Text("FAIL x")}, {"y.fb2", Fb2Text("y")}});
    // The good entry comes first on purpose of the check: it may not be handed over either, which
    // holds only if the entry names are examined before the first book is processed.
    WriteZip(src + "/4.zip", {{"good.fb2", Fb2Text()}, {"../evil.fb2", Fb2Text()}});
    WriteFileBytes(src + "/5.fb2", Fb2Text("five"));

    auto st = Run(src);
    ASSERT_FALSE(st);
    EXPECT_EQ(Names(), (V{"1.fb2", "2.fb2", "/x.fb2", "/y.fb2", "5.fb2"})) << "nothing of the unsafe archive";
    const std::string zip3 = src + "/3.zip", zip4 = src + "/4.zip";
    EXPECT_EQ(st.error().Message(),
              "unable to process directory: unable to process file " + Quote(src + "/1.fb2") +
                  ": broken book 1.fb2\n"
                  "unable to process archive " + Quote(zip3) + ": unable to process file \"x.fb2\" in archive " +
                  Quote(zip3) + ": broken book /x.fb2\n"
                  "unable to process archive " + Quote(zip4) +
                  ": zip entry \"../evil.fb2\": unsafe path (absolute or contains path traversal)");
    EXPECT_EQ(Logged("Unable to process file").size(), 1u);
    EXPECT_EQ(Logged("Unable to process file in archive").size(), 1u);
    auto arch = Logged("Unable to process archive");
    // 3.zip counts here as well, since a failed book inside makes the archive fail; its book was
    // already logged once as a file in an archive.
    ASSERT_EQ(arch.size(), 2u);
    EXPECT_EQ(arch[0].level, lg::Level::Error);
    EXPECT_EQ(lg::FieldText(arch[1], "file"), zip4);
}

TEST_F(Intake, ArchiveSourceSelectsEntriesByPrefix) {
    const std::string zip = dir_ / "lib.zip";
    WriteZip(zip, {{"books/a.fb2", Fb2Text()}, {"books2/b.fb2", Fb2Text()}, {"other/c.fb2", Fb2Text()},
                   {"books/./d.fb2", Fb2Text()}});
    struct Case {
        std::string suffix;
        V want;
    } cases[] = {
        {"", {"books/a.fb2", "books2/b.fb2", "other/c.fb2", "books/d.fb2"}},
        {"/", {"books/a.fb2", "books2/b.fb2", "other/c.fb2", "books/d.fb2"}},
        {"/books", {"books/a.fb2", "books2/b.fb2", "books/d.fb2"}},
        {"/books/a.fb2", {"books/a.fb2"}},
    };
    for (const auto& c : cases) {
        seen_.clear();
        ASSERT_TRUE(Run(zip + c.suffix)) << c.suffix;
        EXPECT_EQ(Names(), c.want) << c.suffix;
    }
    // The log still holds the entries of the four runs above; clearing it ties the count below to
    // this run.
    sink_->Clear();
    seen_.clear();
    // A prefix that matches nothing is a success with a log entry, unlike in ProcessOutputFile,
    // where it is an error.
    ASSERT_TRUE(Run(zip + "/nothing"));
    EXPECT_TRUE(seen_.empty());
    ASSERT_EQ(Logged("Nothing to process").size(), 1u);
    EXPECT_EQ(lg::FieldText(Logged("Nothing to process")[0], "archive"), zip);

    WriteZip(zip, {{"a.fb2", Fb2Text()}, {"/abs.fb2", Fb2Text()}});
    seen_.clear();
    auto st = Run(zip);
    ASSERT_FALSE(st);
    EXPECT_TRUE(seen_.empty());
    EXPECT_EQ(st.error().Message(),
              "unable to process archive: zip entry \"/abs.fb2\": unsafe path (absolute or contains path traversal)");
}

TEST_F(Intake, ForcedCodePageDecodesEntryNamesForOutput) {
    const std::string zip = dir_ / "ru.zip";
    // The hex escapes end at the dot only because it is not a hex digit. A name going on with a
    // digit or a letter from a to f would be swallowed by the last escape and need a split
    // literal.
    WriteZip(zip, {{"\x8A\xAD\xA8\xA3\xA0.fb2", Fb2Text(), false, true}, {"plain.fb2", Fb2Text()}});
    auto ibm = zevo::archive::CodePage::Lookup("IBM866");
    auto sjis = zevo::archive::CodePage::Lookup("Shift_JIS");
    // Two checks for each lookup: that it succeeded, and that it gave a code page, since both are
    // dereferenced below.
    ASSERT_TRUE(ibm && *ibm && sjis && *sjis);

    // The options hold a bare pointer, so ibm and sjis must live until the runs that use them are
    // over.
    opts_.code_page = &**ibm;
    ASSERT_TRUE(Run(zip));
    ASSERT_EQ(seen_.size(), 2u);
    EXPECT_EQ(seen_[0].name, "Книга.fb2");
    EXPECT_EQ(seen_[0].entry, "\x8A\xAD\xA8\xA3\xA0.fb2") << "the stored name stays for messages";

    seen_.clear();
    // In Shift_JIS the byte 81 opens a two-byte character, and the dot (2E) cannot complete it.
    // The book must still be processed, under its stored name and with a warning.
    WriteZip(zip, {{"bad\x81.fb2", Fb2Text(), false, true}});
    opts_.code_page = &**sjis;  // "bad\x81" ends with a lone lead byte
    ASSERT_TRUE(Run(zip));
    ASSERT_EQ(seen_.size(), 1u);
    EXPECT_EQ(seen_[0].name, "bad\x81.fb2");
    auto warn = Logged("Unable to convert name in archive from specified encoding");
    ASSERT_EQ(warn.size(), 1u);
    EXPECT_EQ(lg::FieldText(warn[0], "charset"), "Shift_JIS");
    EXPECT_EQ(lg::FieldText(warn[0], "path"), "bad\x81.fb2");
}

TEST_F(Intake, OversizedArchiveBookFailsAloneWithAClearError) {
    const std::string zip = dir_ / "big.zip";
    // The first book has 5000 characters of filler against a limit of 1000 bytes, and the limit
    // applies to the unpacked size, so good compression does not help it through.
    WriteZip(zip, {{"big.fb2", Fb2Text(std::string(5000, 'x'))}, {"small.fb2", Fb2Text()}});
    opts_.max_archive_book_size = 1000;
    auto st = Run(zip);
    ASSERT_FALSE(st);
    // big.fb2 is missing because it fails when its entry is opened, before the callback could
    // record it; the book after it is still converted.
    EXPECT_EQ(Names(), (V{"small.fb2"}));
    EXPECT_EQ(st.error().Message(),
              "unable to process archive: unable to process file \"big.fb2\" in archive " + Quote(zip) +
                  ": open archive entry: zip entry \"big.fb2\": uncompressed size " +
                  std::to_string(Fb2Text(std::string(5000, 'x')).size()) + " exceeds the limit of 1000 bytes");
}

TEST_F(Intake, ExactOutputFileNeedsExactlyOneBook) {
    WriteFileBytes(dir_ / "book.fb2", Fb2Text());
    const std::string out = dir_ / "out/exact.file";
    ASSERT_TRUE(RunExact(dir_ / "book.fb2", out));
    ASSERT_EQ(seen_.size(), 1u);
    EXPECT_EQ(seen_[0].name, "book.fb2");
    // The destination is derived from the output path by dropping the file name.
    EXPECT_EQ(seen_[0].destination, dir_ / "out");
    EXPECT_EQ(seen_[0].output_file, out);

    const std::string zip = dir_ / "lib.zip";
    const std::string cp866 = "one/\x8A\xAD\xA8\xA3\xA0.fb2";
    WriteZip(zip, {{"two/a.fb2", Fb2Text()}, {"two/b.fb2", Fb2Text()}, {cp866, Fb2Text(), false, true}, {"x.txt", "x"}});
    auto ibm = zevo::archive::CodePage::Lookup("IBM866");
    ASSERT_TRUE(ibm && *ibm);
    opts_.code_page = &**ibm;
    seen_.clear();
    // The prefix leaves one of the three books, which is what this mode needs. The code page is
    // set, yet the name must stay undecoded here, unlike in ProcessSource.
    ASSERT_TRUE(RunExact(zip + "/one", out));
    ASSERT_EQ(seen_.size(), 1u);
    EXPECT_EQ(seen_[0].name, cp866) << "the stored name, undecoded";
    EXPECT_EQ(seen_[0].output_file, out);

    seen_.clear();
    WriteFileBytes(dir_ / "notes.fb2", "hello");
    WriteZip(dir_ / "notes.zip", {{"notes.fb2", "hello"}});
    const std::string reason = "no XML declaration or FictionBook element at the start";
    // In lib.zip, x.txt does not count as a book: the whole archive gives 3, "/two" gives 2, and
    // "/x" matches only the text file and so gives none.
    struct Case {
        std::string source;
        std::string want;
    } cases[] = {
        {dir_.Path(), "--output-file requires SOURCE to resolve to a single FB2 book, not a directory"},
        {dir_ / "notes.fb2", "input was not recognized as a single FB2 book (" + (dir_ / "notes.fb2") + "): " + reason},
        {dir_ / "notes.zip", "unable to process archive: no FB2 books found in archive path \"\""},
        {zip, "unable to process archive: --output-file requires archive SOURCE to resolve to one FB2 book, found 3"},
        {zip + "/two", "unable to process archive: --output-file requires archive SOURCE to resolve to one FB2 book, found 2"},
        {zip + "/x", "unable to process archive: no FB2 books found in archive path \"x\""},
        {dir_ / "lib.txt", "input source was not found (" + dir_.Path() + ") => (/lib.txt)"},
        {dir_ / "book.fb2/x", "input was not recognized as a single FB2 book (" + (dir_ / "book.fb2") + ")"},
    };
    for (const auto& c : cases) {
        auto st = RunExact(c.source, out);
        ASSERT_FALSE(st) << c.source;
        EXPECT_EQ(st.error().Message(), c.want);
    }
    // The entry named as a book that is none is named in a warning.
    auto skipped = Logged("Skipping file in archive");
    // The sink was not cleared in this test, so the count of one also shows that x.txt, which is
    // not named as a book, causes no such warning.
    ASSERT_EQ(skipped.size(), 1u);
    EXPECT_EQ(lg::FieldText(skipped[0], "path"), "notes.fb2");
    EXPECT_EQ(lg::FieldText(skipped[0], "error"), "not recognized as FB2 book: " + reason);

    // The unsafe entry is neither a book nor selected by the path, and the run must fail all the
    // same: names are checked across the whole archive before the selection.
    WriteZip(zip, {{"a.fb2", Fb2Text()}, {"../b.txt", "x"}});
    auto unsafe = RunExact(zip + "/a.fb2", out);
    ASSERT_FALSE(unsafe);
    EXPECT_EQ(unsafe.error().Message(),
              "unable to process archive: zip entry \"../b.txt\": unsafe path (absolute or contains path traversal)");
    // Nothing was recorded since the clear above, so the refused archives did not hand over a
    // first book before the count was known.
    EXPECT_TRUE(seen_.empty());
}

TEST_F(Intake, CancellationEndsTheWalkWithTheContextErrorAlone) {
    const std::string src = dir_ / "src";
    WriteFileBytes(src + "/1.fb2", Fb2Text("FAIL"));
    WriteFileBytes(src + "/2.fb2", Fb2Text());
    WriteZip(src + "/3.zip", {{"a.fb2", Fb2Text()}, {"b.fb2", Fb2Text()}});
    WriteFileBytes(src + "/4.fb2", Fb2Text());

    // The two stops cover a loose file and a book inside an archive. In both passes 1.fb2 has
    // already failed, so there is a collected error that must give way to the cancellation.
    for (std::string_view cancel_at : {"2.fb2", "/a.fb2"}) {
        SCOPED_TRACE(cancel_at);
        // A stop source cannot be reset once a stop is requested, so each pass needs a new one and
        // a context built on its token.
        stop_ = std::stop_source();
        ctx_ = Context{stop_.get_token(), nullptr};
        seen_.clear();
        sink_->Clear();
        on_book_ = [&](cv::BookSource& b) {
            if (b.name == cancel_at) stop_.request_stop();
        };
        auto st = Run(src);
        ASSERT_FALSE(st);
        EXPECT_TRUE(st.error().Is(zevo::common::ErrCanceled()));
        EXPECT_EQ(st.error().Message(), "unable to process directory: context canceled") << "the failure of 1.fb2 is dropped";
        // The book that was running is the last one seen: neither b.fb2 in the archive nor 4.fb2
        // may follow.
        EXPECT_EQ(Names().back(), cancel_at);
        EXPECT_TRUE(Logged("Unable to process archive").empty());
    }

    stop_ = std::stop_source();
    // With the stop requested beforehand, the book is not handed over, and the error comes back
    // without the "unable to process file" prefix.
    stop_.request_stop();
    ctx_ = Context{stop_.get_token(), nullptr};
    seen_.clear();
    auto st = Run(src + "/2.fb2");
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Message(), "context canceled");
    EXPECT_TRUE(seen_.empty());
}
